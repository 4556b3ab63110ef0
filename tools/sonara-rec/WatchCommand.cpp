#include "Commands.h"
#include "DeviceText.h"
#include "Interrupt.h"
#include "Timeline.h"

#include <Quorvex/Sonara/IAudioDeviceManagerObserver.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cmath>

namespace SonaraRec {

using Quorvex::Sonara::AudioDeviceInfo;
using Quorvex::Sonara::AudioDeviceManager;

namespace {

// Prints each registry notification with what it carries. Calls arrive on
// the Qt thread, the thread that prints.
class Printer : public Quorvex::Sonara::IAudioDeviceManagerObserver {
public:
    Printer(Console& console, const QElapsedTimer& clock) : console_(console), clock_(clock) {}

    void OnDevicesChanged(const std::vector<AudioDeviceInfo>& previousDevices) override
    {
        Stamp() << "devices changed; before the change " << previousDevices.size() << " sources:\n";
        PrintList(previousDevices);
        const std::vector<AudioDeviceInfo> now = AudioDeviceManager::Instance().GetDevices();
        console_.out << "          now " << now.size() << " sources:\n";
        PrintList(now);
        console_.out.flush();
    }

    void OnDeviceAdded(const AudioDeviceInfo& device) override
    {
        Stamp() << "added    " << OneLine(device) << '\n';
        console_.out.flush();
    }

    void OnDeviceRemoved(const AudioDeviceInfo& device) override
    {
        Stamp() << "removed  " << OneLine(device) << '\n';
        console_.out.flush();
    }

private:
    QTextStream& Stamp()
    {
        return console_.out << QStringLiteral("[%1 s] ").arg(static_cast<double>(clock_.elapsed()) / 1000.0, 6, 'f', 2);
    }

    void PrintList(const std::vector<AudioDeviceInfo>& devices)
    {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            console_.out << QStringLiteral("          %1  ").arg(i, 2) << OneLine(devices[i]) << '\n';
        }
    }

    Console& console_;
    const QElapsedTimer& clock_;
};

} // namespace

int RunWatch(const Options& options, Console& console, Timeline& timeline)
{
    AudioDeviceManager& manager = AudioDeviceManager::Instance();
    QElapsedTimer clock;
    clock.start();
    Printer printer(console, clock);

    console.out << "Watching " << manager.GetDevices().size() << " sources";
    if (options.seconds > 0.0) {
        console.out << " for " << options.seconds << " s";
    }
    console.out << " (Ctrl-C stops)\n";
    console.out.flush();

    QObject::connect(&timeline, &Timeline::EventApplied, &timeline, [&](double, const QString& text) {
        console.out << QStringLiteral("[%1 s] ").arg(static_cast<double>(clock.elapsed()) / 1000.0, 6, 'f', 2)
                    << "machine: " << text << '\n';
        console.out.flush();
    });

    manager.RegisterEventHandler(&printer);
    Interrupt interrupt;
    QObject::connect(&interrupt, &Interrupt::Interrupted, QCoreApplication::instance(), &QCoreApplication::quit);
    if (options.seconds > 0.0) {
        // Precise: a coarse timer of some seconds may fire a twentieth early.
        QTimer::singleShot(static_cast<int>(std::llround(options.seconds * 1000.0)), Qt::PreciseTimer,
                           QCoreApplication::instance(), &QCoreApplication::quit);
    }
    timeline.Start();
    QCoreApplication::exec();
    manager.UnregisterEventHandler(&printer);
    QObject::disconnect(&timeline, nullptr, nullptr, nullptr);
    console.out << "Stopped after " << QString::number(static_cast<double>(clock.elapsed()) / 1000.0, 'f', 1)
                << " s\n";
    console.out.flush();
    return kExitOk;
}

} // namespace SonaraRec
