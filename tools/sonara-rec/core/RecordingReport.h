// A picture of a recording: one self-contained HTML page (inline SVG, no
// scripts, nothing fetched) with the summary's figures, the level over time
// with the stretches of filled-in silence and the source's losses,
// resumptions and moves, the time line's deviation from the wall clock, and
// the source clock's drift.
//
// RecordingReport gathers what the page shows block by block as the
// recording is read (one thread), and writes the page at the end.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace SonaraRec {

class RecordingReport {
public:
    // What the summary says; the page shows these same figures, each in an
    // element whose id is the name of the summary's JSON field.
    struct Summary {
        QString source; // "Name  {uid}"
        QString output;
        QString quality;
        bool followClock = false;
        bool resume = true;
        bool interrupted = false;
        double seconds = 0.0;
        std::int64_t frames = 0;
        int blocks = 0;
        double silenceSeconds = 0.0;
        int silentBlocks = 0;
        int discontinuities = 0;
        double largestDeviationMs = 0.0;
        double clockDriftPpm = 0.0; // 0: not measured
        unsigned sourceLost = 0;
        unsigned sourceResumed = 0;
        unsigned movedToNewOutput = 0;
    };

    enum class SourceEvent { Lost, Resumed, Moved };

    explicit RecordingReport(int sampleRate);

    // One block as written: its first frame's place in the file, its frames
    // (interleaved, `channels` a frame), how many of them the reader filled
    // in, how far the time line stood from the wall clock after it
    // (milliseconds, positive: ahead) and the drift as then measured (ppm,
    // 0: not yet).
    void AddBlock(std::int64_t firstFrame, const std::int16_t* samples, std::int64_t frames, int channels,
                  std::int64_t filledFrames, double deviationMs, double driftPpm);
    // The source's history moved on at `frame` of the file.
    void AddSourceEvent(std::int64_t frame, SourceEvent event, unsigned count);
    // A change of the (simulated) machine, at `at` seconds of its time line.
    void AddMachineEvent(double at, const QString& text);

    QString Html(const Summary& summary) const;
    // Writes the page; false with `error` naming the problem.
    bool Write(const QString& path, const Summary& summary, QString* error) const;

    // What the page is drawn from, for its tests.
    struct Point {
        double at; // seconds into the file
        double value;
    };
    struct Stretch {
        double from;
        double to;
    };
    struct Event {
        double at;
        SourceEvent kind;
        unsigned count;
    };
    const std::vector<Stretch>& FilledStretches() const { return m_filled; }
    const std::vector<Event>& SourceEvents() const { return m_events; }

private:
    int m_rate;
    std::vector<Point> m_level;     // peak dBFS of each block
    std::vector<Point> m_deviation; // ms
    std::vector<Point> m_drift;     // ppm, where measured
    std::vector<Stretch> m_filled;
    std::vector<Event> m_events;
    struct MachineEvent {
        double at;
        QString text;
    };
    std::vector<MachineEvent> m_machine;
    double m_end = 0.0;
};

} // namespace SonaraRec
