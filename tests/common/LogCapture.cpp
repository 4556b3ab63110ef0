/*
 * Collects glog messages by registering as a sink for the object's lifetime, and answers questions
 * about them from one list guarded by one mutex. The verbosity scope is separate: it swaps a
 * process-wide flag and puts the old value back.
 */
#include "LogCapture.h"

namespace testsupport {

LogCapture::LogCapture() { google::AddLogSink(this); }

LogCapture::~LogCapture() { google::RemoveLogSink(this); }

void LogCapture::send(google::LogSeverity severity, const char*, const char*, int, const struct ::tm*,
                      const char* message, size_t messageLen)
{
    // Logging threads may arrive here while a test reads the list.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(LogLine{severity, std::string(message, messageLen)});
}

std::vector<LogLine> LogCapture::Lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<std::string> LogCapture::Texts(google::LogSeverity severity) const
{
    std::vector<std::string> texts;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& line : m_lines) {
        if (line.severity == severity) {
            texts.push_back(line.text);
        }
    }
    return texts;
}

bool LogCapture::Contains(google::LogSeverity severity, const std::string& text) const
{
    // Takes no lock itself: Count locks the same non-recursive mutex.
    return Count(severity, text) > 0;
}

int LogCapture::Count(google::LogSeverity severity, const std::string& text) const
{
    int count = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& line : m_lines) {
        if (line.severity == severity && line.text == text) {
            ++count;
        }
    }
    return count;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

// The old level is saved before the body overwrites it, so nested scopes must end in reverse
// order.
ScopedVerbosity::ScopedVerbosity(int level) : m_previous(FLAGS_v) { FLAGS_v = level; }

ScopedVerbosity::~ScopedVerbosity() { FLAGS_v = m_previous; }

} // namespace testsupport
