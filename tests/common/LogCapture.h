// Captures the glog lines written while it lives, so a test can compare the
// system's texts exactly.
#pragma once

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct LogLine {
    google::LogSeverity severity;
    // The message text only: no prefix, no trailing line break.
    std::string text;
};

class LogCapture : public google::LogSink {
public:
    LogCapture();
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
              const struct ::tm* tmTime, const char* message, size_t messageLen) override;

    std::vector<LogLine> Lines() const;
    // The texts of the lines of one severity, in order.
    std::vector<std::string> Texts(google::LogSeverity severity) const;
    // Whether a line of that severity has exactly this text.
    bool Contains(google::LogSeverity severity, const std::string& text) const;
    // How many lines of that severity have exactly this text.
    int Count(google::LogSeverity severity, const std::string& text) const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<LogLine> m_lines;
};

// Sets glog's verbosity flag (FLAGS_v) for its lifetime, so that VLOG(30)
// (and VLOG(10)) lines are written or not.
class ScopedVerbosity {
public:
    explicit ScopedVerbosity(int level);
    ~ScopedVerbosity();
    ScopedVerbosity(const ScopedVerbosity&) = delete;
    ScopedVerbosity& operator=(const ScopedVerbosity&) = delete;

private:
    int m_previous;
};

} // namespace testsupport
