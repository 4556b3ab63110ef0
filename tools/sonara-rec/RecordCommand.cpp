/*
 * Records one source into an audio file, or to standard output, while a status line, the machine's
 * timeline and Ctrl-C are served on the Qt thread. RunRecord opens the file and the reader, starts
 * a worker thread on ReadBlocks and sits in the Qt loop; the worker moves blocks from the stream
 * to the writer. The two threads share Progress: atomics for the counts, a mutex for the error
 * text. A finished worker, an interrupt or a stalled source ends the loop; then the stream is
 * stopped and the worker joined before the file is finished.
 */
#include "Commands.h"
#include "DeviceText.h"
#include "Interrupt.h"
#include "RecordingReport.h"
#include "Timeline.h"

#include <Quorvex/Proc/Data.h>
#include <Quorvex/Sonara/AudioDeviceManager.h>
#include <Quorvex/Sonara/AudioReader.h>
#include <Quorvex/Sonara/RecordingStream.h>
#include <Quorvex/Time/IChronometer.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <tuple>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace SonaraRec {

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;
using Quorvex::Sonara::AudioMetrics;

namespace {

// The host's clock: microseconds of the steady clock since the run began.
class SteadyChronometer : public Quorvex::Time::IChronometer {
public:
    std::int64_t GetTime() const override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    // Fixed when the object is made. The reader and the report use the same instance, so block
    // stamps and GetTime can be subtracted from each other.
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// What the reading thread tells the Qt thread. Counters are written by the
// reading thread only.
struct Progress {
    // Frames that went into the file, so the block that reaches the target counts with its cut
    // length.
    std::atomic<std::int64_t> frames{0};
    std::atomic<int> blocks{0};
    std::atomic<std::int64_t> filledFrames{0}; // silence the reader filled in, in the blocks read
    std::atomic<int> silentBlocks{0};          // blocks silent throughout, filled or delivered so
    std::atomic<int> peak{0};                  // the highest of the blocks since the meter last showed it, 0 to 32768
    // Blocks whose stamp was off by more than kStampTolerance.
    std::atomic<int> gaps{0};
    std::atomic<std::int64_t> largestGap{0}; // microseconds, either way
    std::atomic<bool> finished{false};
    std::atomic<std::int64_t> lastBlockMs{0}; // run time of the latest block
    std::mutex errorMutex;
    QString error;            // a failure that ends the recording
    bool writeFailed = false; // the file (or the stream) did not take a block
};

// Two stamps further apart than the block between them lasts, give or take
// the reader's whole-millisecond positions.
constexpr std::int64_t kStampTolerance = 2000;

// What the reading thread is given: the recording's parts, and the page to
// fill in block by block when one is asked for (null otherwise).
struct Reading {
    // None of the pointers is owned. They point to objects held by RunRecord, which joins the
    // thread before those go away.
    Quorvex::Sonara::RecordingStream* stream;
    const Quorvex::Sonara::AudioReader* reader;
    const Quorvex::Time::IChronometer* chronometer;
    AudioFileWriter* writer;
    AudioMetrics metrics;
    // 0 means no limit: recording goes on until it is stopped.
    std::int64_t targetFrames;
    const QElapsedTimer* clock;
    RecordingReport* report;
};

// Runs on the worker thread until the stream is stopped, a block has the wrong format, a write
// fails or the target is reached. A block is checked, its stamp compared with the expected one,
// then written, and after that added to frames and blocks, so those two cover just what the writer
// took. However the loop ends, the Quit event at the bottom wakes the Qt thread.
void ReadBlocks(Reading reading, Progress* progress)
{
    Quorvex::Sonara::RecordingStream* const stream = reading.stream;
    const Quorvex::Sonara::AudioReader* const reader = reading.reader;
    AudioFileWriter* const writer = reading.writer;
    const AudioMetrics& metrics = reading.metrics;
    const std::int64_t targetFrames = reading.targetFrames;
    const QElapsedTimer* const clock = reading.clock;
    // Where the time line stood against the wall clock at the first block:
    // the report shows how it moved from there.
    std::int64_t firstLead = 0;
    Quorvex::Sonara::AudioReader::SourceHistory history;
    std::int64_t expectedStamp = 0;
    bool first = true;
    // The reader's count of filled silence runs ahead of the blocks read (it
    // counts what is queued too): each block takes its share in turn.
    std::int64_t filledCounted = 0; // microseconds
    std::int64_t filledPending = 0; // frames
    // Both fields are set under one lock, so a text is never seen without its matching
    // writeFailed. Each call below is followed by a break, so the first failure is the one
    // reported.
    auto fail = [&](const QString& text, bool writing = false) {
        std::lock_guard<std::mutex> lock(progress->errorMutex);
        progress->error = text;
        progress->writeFailed = writing;
    };
    for (;;) {
        const boost::intrusive_ptr<Quorvex::Proc::IDataAudio> block = stream->Read();
        if (!block) {
            break; // the reader was stopped
        }
        // The writer was opened with this rate and channel count, and the cast to int16_t below
        // holds just for 16-bit samples in a single plane, so a block of another shape ends the
        // recording.
        if (block->GetSampleRate() != metrics.sampleRate || block->GetChannels() != metrics.channels ||
            block->GetSampleFormat() != Quorvex::Conf::SampleFormatS16 || block->GetPlaneCount() != 1) {
            fail(QStringLiteral("the reader delivered %1 Hz with %2 channels, not the %3 Hz with %4 channels asked for")
                     .arg(block->GetSampleRate())
                     .arg(block->GetChannels())
                     .arg(metrics.sampleRate)
                     .arg(metrics.channels));
            break;
        }
        const std::int64_t frames = block->GetFrameCount();
        const auto* samples = static_cast<const std::int16_t*>(block->GetBuffer()->GetData());
        const std::int64_t stamp = block->GetTimeStamp();
        if (!first) {
            // At 48000 Hz a block of 480 frames lasts 10000 microseconds, so after a stamp of
            // 1000000 the next is expected at 1010000. A stamp of 1013000 is 3000 off and counts
            // as a gap; 1011500 is within the tolerance and can still raise largestGap.
            const std::int64_t gap = std::llabs(stamp - expectedStamp);
            if (gap > kStampTolerance) {
                progress->gaps.fetch_add(1);
            }
            // A plain load and store is enough, as no other thread writes this value.
            progress->largestGap.store(std::max(progress->largestGap.load(), gap));
        }
        first = false;
        // Counts the whole block, even when the file takes less of it. Starting from the real
        // stamp each time keeps the fraction lost in the division from adding up, and lets one
        // jump count as one gap.
        expectedStamp = stamp + frames * 1000000 / metrics.sampleRate;

        // The last block is cut to hit the target exactly: with 95760 of 96000 frames recorded, a
        // block of 480 gives 240.
        const std::int64_t take = targetFrames > 0 ? std::min(frames, targetFrames - progress->frames.load()) : frames;
        const std::int64_t count = take * metrics.channels;
        int peak = 0;
        for (std::int64_t i = 0; i < count; ++i) {
            // Worked out as int, because -32768 gives 32768, one more than int16_t can hold. That
            // is why the peak's range ends at 32768.
            peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
        }
        if (!writer->Write(samples, take)) {
            fail(writer->Error(), true);
            break;
        }
        const std::int64_t filledUs = reader->GetFilledSilenceUs();
        // Growth too small to round to a whole frame stays uncounted until it adds up. At 48000
        // Hz, 10 microseconds are 0.48 frames and give 0, leaving filledCounted alone; once the
        // total is 30 microseconds, 1.44 frames give 1 and filledCounted moves on.
        const std::int64_t newFrames =
            static_cast<std::int64_t>(std::llround(static_cast<double>(filledUs) * metrics.sampleRate / 1e6 -
                                                   static_cast<double>(filledCounted) * metrics.sampleRate / 1e6));
        if (newFrames > 0) {
            filledPending += newFrames;
            filledCounted = filledUs;
        }
        // A block cannot hold more filled frames than it has, so the rest waits for the next ones:
        // 1000 pending frames spread over blocks of 480 as 480, 480 and 40.
        const std::int64_t filled = std::min(take, filledPending);
        filledPending -= filled;
        progress->filledFrames.fetch_add(filled);
        if (peak == 0) {
            progress->silentBlocks.fetch_add(1);
        }
        if (reading.report != nullptr) {
            // Where the block's end stands on the time line, against now.
            const std::int64_t lead = expectedStamp - reading.chronometer->GetTime();
            if (progress->blocks.load() == 0) {
                firstLead = lead;
            }
            // Read before this block is added to frames, so it is the position of the block's
            // first frame in the file.
            const std::int64_t at = progress->frames.load();
            reading.report->AddBlock(at, samples, take, metrics.channels, filled,
                                     static_cast<double>(lead - firstLead) / 1000.0, reader->GetClockDrift());
            const Quorvex::Sonara::AudioReader::SourceHistory now = reader->GetSourceHistory();
            using Event = RecordingReport::SourceEvent;
            for (const auto& [before, after, kind] :
                 {std::tuple<unsigned, unsigned, Event>{history.lost, now.lost, Event::Lost},
                  std::tuple<unsigned, unsigned, Event>{history.resumed, now.resumed, Event::Resumed},
                  std::tuple<unsigned, unsigned, Event>{history.followed, now.followed, Event::Moved}}) {
                // The history holds running totals, so a rise since the last block may stand for
                // several events. If lost went from 1 to 3, events number 2 and 3 are both added
                // at this block's position.
                for (unsigned n = before; n < after; ++n) {
                    reading.report->AddSourceEvent(at, kind, n + 1);
                }
            }
            history = now;
        }
        int shown = progress->peak.load();
        // Raises the shared peak, never lowers it. The status timer may reset it to 0 in between;
        // the exchange then fails, puts the current value into `shown`, and the loop tests again.
        while (peak > shown && !progress->peak.compare_exchange_weak(shown, peak)) {
        }
        // Added after the peak is stored, because the status timer takes a new block count as the
        // sign that a new peak is ready.
        progress->blocks.fetch_add(1);
        progress->frames.fetch_add(take);
        progress->lastBlockMs.store(clock->elapsed());
        if (targetFrames > 0 && progress->frames.load() >= targetFrames) {
            break;
        }
    }
    progress->finished.store(true);
    // A posted quit event: it travels under the event queue's lock, which
    // every thread checker sees, unlike the reference count of a queued slot.
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
}

QString Seconds(double s) { return QString::number(s, 'f', 2) + QStringLiteral(" s"); }

// "[########------------]  -6.0 dBFS" for a peak of 0 to 32768.
QString Meter(int peak)
{
    constexpr int width = 20;
    const double level = peak / 32768.0;
    // The logarithm of 0 is minus infinity, which cannot be rounded to a bar length, so silence
    // uses -120 and the clamp turns that into an empty bar. The bar spans -60 to 0 dBFS: a peak of
    // 16384 is about -6.0 dB and fills 18 of the 20 places.
    const double db = level > 0.0 ? 20.0 * std::log10(level) : -120.0;
    const int filled = std::clamp(static_cast<int>(std::lround((db + 60.0) / 60.0 * width)), 0, width);
    return QStringLiteral("[%1%2] %3 dBFS")
        .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('-')))
        .arg(level > 0.0 ? QString::number(db, 'f', 1) : QStringLiteral("-inf"), 5);
}

// The one resume option drives two reader settings, coming back to a source that returns and
// following the default output, so --no-resume turns off both.
Quorvex::Sonara::AudioReaderOptions ReaderOptions(const Options& options)
{
    Quorvex::Sonara::AudioReaderOptions reader;
    reader.compensateClockDrift = options.followClock;
    reader.lowLatency = options.lowLatency;
    reader.resumeWhenSourceReturns = options.resume;
    reader.followDefaultOutput = options.resume;
    return reader;
}

QString Times(unsigned count) { return QString::number(count) + (count == 1 ? " time" : " times"); }

} // namespace

// Must run on the thread of the Qt loop, which it enters itself. Steps that can fail before any
// audio flows come first: finding the source, opening the file, making the reader. From the start
// of the worker on, every ending goes through the same teardown, and kExitOk is returned only when
// the file and any requested report were both written.
int RunRecord(const Options& options, Console& console, Timeline& timeline)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    QString error;
    const AudioDeviceInfo device = ResolveSource(manager, options.source, &error);
    if (device.IsNull()) {
        console.Error(QStringLiteral("record: ") + error);
        return kExitFailure;
    }
    const AudioMetrics metrics(options.quality);

    AudioFileWriter writer;
    // Opened before the reader is made, so a bad output path is reported without touching the
    // source.
    if (!writer.Open(options.output, options.format, metrics.sampleRate, metrics.channels)) {
        console.Error(QStringLiteral("record: %1 (check that its folder exists and can be written to, and has room)")
                          .arg(writer.Error()));
        return kExitFailure;
    }
    const auto chronometer = std::make_shared<SteadyChronometer>();
    const std::shared_ptr<Quorvex::Sonara::AudioReader> reader =
        manager.CreateReader(device, options.quality, chronometer, ReaderOptions(options));
    if (!reader) {
        // The output is already open here, so it has to be given up before returning.
        writer.Discard();
        console.Error(QStringLiteral("record: cannot record from %1 (%2)")
                          .arg(QString::fromStdString(device.name), QString::fromStdString(device.uid)));
        return kExitFailure;
    }
    const boost::intrusive_ptr<Quorvex::Sonara::RecordingStream> stream(new Quorvex::Sonara::RecordingStream(reader));

    // 2 seconds at 48000 Hz are 96000 frames. Rounding, not cutting, keeps a product that lands
    // just under a whole number from losing a frame.
    const std::int64_t targetFrames =
        options.seconds > 0.0 ? static_cast<std::int64_t>(std::llround(options.seconds * metrics.sampleRate)) : 0;
    if (options.quiet) {
        // Errors only: no banner, no meter, no summary.
    } else if (options.json) {
        QJsonObject o;
        o[QStringLiteral("event")] = QStringLiteral("recording");
        o[QStringLiteral("source")] = ToJson(device);
        o[QStringLiteral("output")] = options.output;
        o[QStringLiteral("quality")] = QualityName(options.quality);
        o[QStringLiteral("fileFormat")] =
            options.format == FileFormat::Flac ? QStringLiteral("flac") : QStringLiteral("wav");
        // Null tells a JSON reader that the recording has no set length.
        o[QStringLiteral("seconds")] = targetFrames > 0 ? QJsonValue(options.seconds) : QJsonValue(QJsonValue::Null);
        JsonLine(console, o);
    } else {
        console.out << "Recording " << OneLine(device) << '\n'
                    << "  into " << options.output << " (" << QualityName(options.quality) << ", 16-bit"
                    << (options.format == FileFormat::Flac ? " FLAC" : " WAV") << ")";
        if (targetFrames > 0) {
            console.out << " for " << options.seconds << " s";
        }
        console.out << "; Ctrl-C stops\n";
        console.out.flush();
    }

    QElapsedTimer clock;
    // Started before the worker, which stamps each block with it. As lastBlockMs begins at 0, the
    // wait for the first block is timed from here.
    clock.start();
    Progress progress;
    RecordingReport report(metrics.sampleRate);
    bool interrupted = false;
    Interrupt interrupt;
    // With the application as context object, the lambda runs on its thread, so a plain bool is
    // enough. `interrupt` is declared after `interrupted` and destroyed before it, and the
    // connection goes with it.
    QObject::connect(&interrupt, &Interrupt::Interrupted, QCoreApplication::instance(), [&] {
        interrupted = true;
        QCoreApplication::quit();
    });

    const bool statusLine = console.statusLine && !options.quiet;
    auto clearStatus = [&] {
        if (statusLine) {
            // Returns to the start of the line and erases to its end. Nothing is sent when there
            // is no status line, which keeps escape codes out of a redirected error output.
            console.err << "\r\033[K";
            console.err.flush();
        }
    };
    QObject::connect(&timeline, &Timeline::EventApplied, &timeline, [&](double at, const QString& text) {
        // Recorded ahead of the quiet test, so the report lists machine events even when nothing
        // is printed.
        report.AddMachineEvent(at, text);
        clearStatus();
        if (options.quiet) {
            return;
        }
        if (options.json) {
            QJsonObject o;
            o[QStringLiteral("event")] = QStringLiteral("machine");
            o[QStringLiteral("at")] = at;
            o[QStringLiteral("change")] = text;
            JsonLine(console, o);
            return;
        }
        console.out << "  machine at " << Seconds(at) << ": " << text << '\n';
        console.out.flush();
    });

    // The live status line, and a watchdog for a source that never delivers.
    QTimer status;
    bool stalled = false;
    int meterBlocks = 0;
    int meterPeak = 0;
    QObject::connect(&status, &QTimer::timeout, &status, [&] {
        const double recorded = static_cast<double>(progress.frames.load()) / metrics.sampleRate;
        // The loudest block since the last look; the same level while no
        // block came.
        const int blocks = progress.blocks.load();
        if (blocks != meterBlocks) {
            meterBlocks = blocks;
            // Takes the peak and resets it in one step, so a block that arrives at the same moment
            // is shown either now or at the next look.
            meterPeak = progress.peak.exchange(0);
        }
        if (statusLine) {
            console.err << QStringLiteral("\r\033[K  %1  %2 blocks  %3")
                               .arg(Seconds(recorded), 8)
                               .arg(blocks, 4)
                               .arg(Meter(meterPeak));
            console.err.flush();
        }
        // Applies throughout the recording, not just at its start. With the last block at 12000
        // ms, the first tick after 17000 ms ends the loop, so the timer's interval adds a little
        // to the 5 seconds.
        if (clock.elapsed() - progress.lastBlockMs.load() > 5000) {
            stalled = true;
            QCoreApplication::quit();
        }
    });
    // On a terminal the meter follows the blocks' cadence (it shows no
    // finer than 20 ms); without one only the watchdog runs.
    status.start(options.lowLatency && statusLine ? 20 : 200);

    // Started ahead of the worker, whose first step is a Read on this stream.
    stream->Start();
    const Reading reading{stream.get(),
                          reader.get(),
                          chronometer.get(),
                          &writer,
                          metrics,
                          targetFrames,
                          &clock,
                          options.report.isEmpty() ? nullptr : &report};
    // The thread gets its own copy of `reading` but works on this function's `progress`, which
    // therefore has to stay alive until the join.
    std::thread worker(ReadBlocks, reading, &progress);
    timeline.Start();
    // Returns on the worker's Quit event, on Ctrl-C or from the watchdog. If the worker ends
    // before the loop starts, its posted event waits in the queue and ends the loop at once.
    QCoreApplication::exec();
    // Read while the reader is still running, ahead of Stop.
    const double drift = reader->GetClockDrift();
    // Stopping the reader also releases a Read that is waiting for audio.
    stream->Stop();
    // Has to follow Stop, or a worker waiting in Read might never end. From here on no other
    // thread touches `progress`, `writer` or `report`.
    worker.join();
    status.stop();
    // The timeline belongs to the caller and outlives this function, while the lambda connected to
    // it refers to local variables. This drops every connection made from the timeline's signals.
    QObject::disconnect(&timeline, nullptr, nullptr, nullptr);
    clearStatus();

    bool writeFailed = false;
    {
        std::lock_guard<std::mutex> lock(progress.errorMutex);
        error = progress.error;
        writeFailed = progress.writeFailed;
    }
    // A failure noted by the worker says more than the stall, so it wins when both happened.
    if (error.isEmpty() && stalled) {
        error = QStringLiteral("%1 delivered no audio for 5 s").arg(QString::fromStdString(device.name));
    }
    // Finish is called only when nothing failed before; after an earlier error the branch below
    // uses Keep instead.
    if (error.isEmpty() && !writer.Finish()) {
        error = writer.Error(); // what was written is kept
        writeFailed = true;
    }
    // The page of --report, with the summary's figures.
    const Quorvex::Sonara::AudioReader::SourceHistory history = reader->GetSourceHistory();
    const double recorded = static_cast<double>(progress.frames.load()) / metrics.sampleRate;
    const double silent = static_cast<double>(progress.filledFrames.load()) / metrics.sampleRate;
    // Called on the failure path as well as on success, so a recording that broke off still gets
    // its page. Without --report it does nothing and returns true.
    auto writeReport = [&](QString* reportError) {
        if (options.report.isEmpty()) {
            return true;
        }
        RecordingReport::Summary summary;
        summary.source =
            QStringLiteral("%1  %2").arg(QString::fromStdString(device.name), QString::fromStdString(device.uid));
        summary.output = options.output;
        summary.quality = QualityName(options.quality);
        summary.followClock = options.followClock;
        summary.resume = options.resume;
        summary.interrupted = interrupted;
        summary.seconds = recorded;
        summary.frames = progress.frames.load();
        summary.blocks = progress.blocks.load();
        summary.silenceSeconds = silent;
        summary.silentBlocks = progress.silentBlocks.load();
        summary.discontinuities = progress.gaps.load();
        summary.largestDeviationMs = static_cast<double>(progress.largestGap.load()) / 1000.0;
        summary.clockDriftPpm = drift;
        summary.sourceLost = history.lost;
        summary.sourceResumed = history.resumed;
        summary.movedToNewOutput = history.followed;
        return report.Write(options.report, summary, reportError);
    };

    if (!error.isEmpty()) {
        // What was recorded before the failure stays: a valid file of every
        // frame that reached the disk.
        const bool kept = writer.IsOpen() ? writer.Keep() : writer.Kept();
        // Four outcomes are told apart: a broken stream on standard output, a file that could not
        // be kept, one with no frames, and one that holds the first part.
        QString text;
        if (options.output == kStandardOutput) {
            text = QStringLiteral("record: %1; the stream on standard output is incomplete").arg(error);
        } else if (!kept) {
            // When the failure is already the writer's own message, adding the writer's error
            // again would say it twice.
            text = error.endsWith(writer.Error()) ? QStringLiteral("record: ") + error
                                                  : QStringLiteral("record: %1; %2").arg(error, writer.Error());
        } else if (writer.FramesWritten() == 0) {
            text = QStringLiteral("record: %1; nothing was recorded before it, so %2 was not left behind")
                       .arg(error, options.output);
        } else {
            // 120000 frames at 48000 Hz are reported as "the first 2.50 s recorded".
            text = QStringLiteral("record: %1; the first %2 recorded are kept in %3")
                       .arg(error, Seconds(static_cast<double>(writer.FramesWritten()) / metrics.sampleRate),
                            options.output);
        }
        if (writeFailed && options.output != kStandardOutput) {
            text += QStringLiteral(" (make room on its disk, or record to another place)");
        }
        QString reportError;
        if (!writeReport(&reportError)) {
            // A report that fails here is added to the message, so the user gets both reasons in
            // one error.
            text += QStringLiteral("; ") + reportError;
        }
        console.Error(text);
        return kExitFailure;
    }
    QString reportError;
    // The audio is finished by now, yet a missing report still gives kExitFailure, so a script
    // that asked for the page notices.
    if (!writeReport(&reportError)) {
        console.Error(
            QStringLiteral("record: %1 (the recording itself is complete in %2)").arg(reportError, options.output));
        return kExitFailure;
    }
    // Tested after the error paths, so quiet hides the summary but no failure.
    if (options.quiet) {
        return kExitOk;
    }
    if (options.json) {
        QJsonObject o;
        // Stopping with Ctrl-C is a normal ending: the file was finished the same way and the exit
        // code is kExitOk; just the event's name differs.
        o[QStringLiteral("event")] = interrupted ? QStringLiteral("interrupted") : QStringLiteral("done");
        o[QStringLiteral("seconds")] = recorded;
        o[QStringLiteral("frames")] = static_cast<double>(progress.frames.load());
        o[QStringLiteral("blocks")] = progress.blocks.load();
        o[QStringLiteral("output")] = options.output;
        o[QStringLiteral("silenceSeconds")] = silent;
        o[QStringLiteral("silentBlocks")] = progress.silentBlocks.load();
        o[QStringLiteral("discontinuities")] = progress.gaps.load();
        o[QStringLiteral("largestDeviationMs")] = static_cast<double>(progress.largestGap.load()) / 1000.0;
        // A drift of exactly 0.0 is taken as not measured and becomes null here; the text form
        // below follows the same rule.
        o[QStringLiteral("clockDriftPpm")] = drift == 0.0 ? QJsonValue(QJsonValue::Null) : QJsonValue(drift);
        o[QStringLiteral("followClock")] = options.followClock;
        o[QStringLiteral("lowLatency")] = options.lowLatency;
        o[QStringLiteral("sourceLost")] = static_cast<int>(history.lost);
        o[QStringLiteral("sourceResumed")] = static_cast<int>(history.resumed);
        o[QStringLiteral("movedToNewOutput")] = static_cast<int>(history.followed);
        o[QStringLiteral("resume")] = options.resume;
        o[QStringLiteral("report")] =
            options.report.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(options.report);
        JsonLine(console, o);
        return kExitOk;
    }
    console.out << (interrupted ? "Interrupted" : "Done") << ": " << Seconds(recorded) << " in "
                << progress.blocks.load() << " blocks written to " << options.output << '\n'
                << "  silence filled in: " << Seconds(silent) << " (" << progress.silentBlocks.load()
                << " silent blocks)\n"
                << "  time stamps: ";
    if (progress.gaps.load() == 0) {
        console.out << "continuous";
    } else {
        console.out << progress.gaps.load() << " discontinuities";
    }
    console.out << " (largest deviation "
                << QString::number(static_cast<double>(progress.largestGap.load()) / 1000.0, 'f', 1) << " ms)\n";
    console.out << "  source clock: ";
    if (drift == 0.0) {
        console.out << "drift not measured";
    } else {
        // number() writes a minus sign itself, so just the plus is added: 12.34 is shown as "+12.3
        // ppm".
        console.out << (drift > 0.0 ? "+" : "") << QString::number(drift, 'f', 1) << " ppm against the wall clock"
                    << (options.followClock ? ", followed" : "");
    }
    console.out << '\n';
    console.out << "  source: lost " << Times(history.lost) << ", resumed " << Times(history.resumed)
                << ", moved to a new default output " << Times(history.followed);
    if (!options.resume) {
        console.out << " (--no-resume)";
    }
    console.out << '\n';
    console.out.flush();
    return kExitOk;
}

} // namespace SonaraRec
