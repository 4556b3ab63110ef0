/*
 * Prints device changes and the timeline's machine events as they happen, until Ctrl-C or the end
 * of the requested time. One Printer serves both sources: the device manager calls it as an
 * observer, and the timeline reaches it through a connected lambda. Both therefore share one
 * console, one clock and one choice between text and JSON lines. RunWatch prints the opening line,
 * attaches the sources, starts the timeline and enters the Qt loop, where the events arrive. Once
 * the loop ends it detaches both before the closing line.
 */
#include "Commands.h"
#include "DeviceText.h"
#include "Interrupt.h"
#include "Timeline.h"

#include <Quorvex/Sonara/IAudioDeviceManagerObserver.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cmath>

namespace SonaraRec {

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;

namespace {

// Prints each registry notification with what it carries: as text, or
// with --json as one JSON object a line ({"event": ..., "at": SECONDS, ...}).
// Calls arrive on the Qt thread, the thread that prints.
class Printer : public Quorvex::Sonara::IAudioDeviceManagerObserver {
public:
    // Keeps references to the console and the clock, so both must outlive the printer, and the
    // clock must be running before the first stamp.
    Printer(Console& console, const QElapsedTimer& clock, bool json) : m_console(console), m_clock(clock), m_json(json)
    {}

    void OnDevicesChanged(const std::vector<AudioDeviceInfo>& previousDevices) override
    {
        // The callback brings only the earlier list; the current one is fetched here, at the time
        // of printing.
        const std::vector<AudioDeviceInfo> now = AudioDeviceManager::Instance().GetDevices();
        if (m_json) {
            QJsonObject o = Event(QStringLiteral("devicesChanged"));
            o[QStringLiteral("before")] = List(previousDevices);
            o[QStringLiteral("now")] = List(now);
            Emit(o);
            return;
        }
        Stamp() << "devices changed; before the change " << previousDevices.size() << " sources:\n";
        PrintList(previousDevices);
        m_console.out << "          now " << now.size() << " sources:\n";
        PrintList(now);
        m_console.out.flush();
    }

    void OnDeviceAdded(const AudioDeviceInfo& device) override { OneDevice("added", "added    ", device); }
    void OnDeviceRemoved(const AudioDeviceInfo& device) override { OneDevice("removed", "removed  ", device); }

    void Started(std::size_t sources, double seconds)
    {
        if (m_json) {
            QJsonObject o = Event(QStringLiteral("watching"));
            o[QStringLiteral("sources")] = static_cast<int>(sources);
            // Zero or less means no time limit, which JSON shows as null and the text form by
            // leaving the duration out.
            o[QStringLiteral("seconds")] = seconds > 0.0 ? QJsonValue(seconds) : QJsonValue(QJsonValue::Null);
            Emit(o);
            return;
        }
        m_console.out << "Watching " << sources << " sources";
        if (seconds > 0.0) {
            m_console.out << " for " << seconds << " s";
        }
        m_console.out << " (Ctrl-C stops)\n";
        m_console.out.flush();
    }

    void MachineEvent(const QString& text)
    {
        if (m_json) {
            QJsonObject o = Event(QStringLiteral("machine"));
            o[QStringLiteral("change")] = text;
            Emit(o);
            return;
        }
        Stamp() << "machine: " << text << '\n';
        m_console.out.flush();
    }

    void Stopped()
    {
        if (m_json) {
            Emit(Event(QStringLiteral("stopped")));
            return;
        }
        m_console.out << "Stopped after " << QString::number(Seconds(), 'f', 1) << " s\n";
        m_console.out.flush();
    }

private:
    double Seconds() const { return static_cast<double>(m_clock.elapsed()) / 1000.0; }

    // Starts a text line and leaves it open for the caller to finish and flush. The six-wide field
    // keeps lines aligned: 3.5 seconds gives "[  3.50 s] ".
    QTextStream& Stamp() { return m_console.out << QStringLiteral("[%1 s] ").arg(Seconds(), 6, 'f', 2); }

    void OneDevice(const char* event, const char* words, const AudioDeviceInfo& device)
    {
        if (m_json) {
            QJsonObject o = Event(QString::fromLatin1(event));
            o[QStringLiteral("source")] = ToJson(device);
            Emit(o);
            return;
        }
        Stamp() << words << OneLine(device) << '\n';
        m_console.out.flush();
    }

    // The common start of every JSON line; callers add their own fields. Times are in seconds to
    // the millisecond, so 1234 ms becomes 1.234.
    QJsonObject Event(const QString& name) const
    {
        QJsonObject o;
        o[QStringLiteral("event")] = name;
        o[QStringLiteral("at")] = std::round(Seconds() * 1000.0) / 1000.0;
        return o;
    }

    static QJsonArray List(const std::vector<AudioDeviceInfo>& devices)
    {
        QJsonArray list;
        for (const AudioDeviceInfo& d : devices) {
            list.append(ToJson(d));
        }
        return list;
    }

    void Emit(const QJsonObject& o)
    {
        // The compact form holds no line breaks, which keeps one object to a line; the flush lets
        // a reader on a pipe see each event at once.
        m_console.out << QJsonDocument(o).toJson(QJsonDocument::Compact) << '\n';
        m_console.out.flush();
    }

    void PrintList(const std::vector<AudioDeviceInfo>& devices)
    {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            m_console.out << QStringLiteral("          %1  ").arg(i, 2) << OneLine(devices[i]) << '\n';
        }
    }

    Console& m_console;
    const QElapsedTimer& m_clock;
    bool m_json;
};

} // namespace

int RunWatch(const Options& options, Console& console, Timeline& timeline)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    QElapsedTimer clock;
    clock.start();
    Printer printer(console, clock, options.json);
    printer.Started(manager.GetDevices().size(), options.seconds);

    // The lambda holds the local printer by reference, so this connection must be gone before
    // RunWatch returns.
    QObject::connect(&timeline, &Timeline::EventApplied, &timeline,
                     [&](double, const QString& text) { printer.MachineEvent(text); });

    manager.RegisterEventHandler(&printer);
    Interrupt interrupt;
    QObject::connect(&interrupt, &Interrupt::Interrupted, QCoreApplication::instance(), &QCoreApplication::quit);
    if (options.seconds > 0.0) {
        // Precise: a coarse timer of some seconds may fire a twentieth early.
        QTimer::singleShot(static_cast<int>(std::llround(options.seconds * 1000.0)), Qt::PreciseTimer,
                           QCoreApplication::instance(), &QCoreApplication::quit);
    }
    // Started only once the printer, the interrupt and the time limit are in place, so that its
    // first event is already printed.
    timeline.Start();
    QCoreApplication::exec();
    // The printer is a local object, so the manager must let go of it before it is destroyed.
    manager.UnregisterEventHandler(&printer);
    QObject::disconnect(&timeline, nullptr, nullptr, nullptr);
    printer.Stopped();
    return kExitOk;
}

} // namespace SonaraRec
