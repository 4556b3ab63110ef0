/*
 * Carries out a machine's timed changes on the simulated machine while a run goes on. Start sets
 * the clock going and arms a one-shot timer; each firing applies the events that are due, reports
 * each through EventApplied and arms the timer for the next, until the list is used up. This
 * relies on the events being in time order. The wave-in devices now present are tracked by name
 * alongside, because the simulator unplugs them by index.
 */
#include "Timeline.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace SonaraRec {

Timeline::Timeline(const MachineDescription& machine, QObject* parent)
    : QObject(parent), events_(machine.timeline), endpoints_(machine.endpoints), waveIns_(machine.waveIns)
{
    // Same order as BuildMachine adds them, so a name's position here is the device's index in the
    // simulator.
    for (const auto& w : waveIns_) {
        if (w.present) {
            presentWaveIns_.push_back(w.config.productName);
        }
    }
}

void Timeline::Start()
{
    clock_.start();
    next_ = 0;
    if (!events_.empty()) {
        const auto first = static_cast<int>(std::llround(events_.front().at * 1000.0));
        QTimer::singleShot(first, Qt::PreciseTimer, this, &Timeline::ApplyNext);
    }
}

void Timeline::ApplyNext()
{
    // Every event that is due (events at the same time come together).
    const double now = static_cast<double>(clock_.elapsed()) / 1000.0;
    // The clock counts whole milliseconds and the wait is rounded, so a timer can fire just before
    // its event: one at 0.5004 s is armed for 500 ms, and the extra millisecond lets it count as
    // due.
    while (next_ < events_.size() && events_[next_].at <= now + 0.001) {
        const TimelineEvent& event = events_[next_++];
        Apply(event);
        emit EventApplied(event.at, Describe(event));
    }
    if (next_ < events_.size()) {
        // Measured from the start of the run, so lateness does not add up: if the event at 1.0 s
        // is handled at 1.02 s, one at 1.5 s gets a wait of 480 ms.
        const auto wait = static_cast<int>(std::llround((events_[next_].at - now) * 1000.0));
        QTimer::singleShot(std::max(wait, 0), Qt::PreciseTimer, this, &Timeline::ApplyNext);
    }
}

void Timeline::Apply(const TimelineEvent& event)
{
    if (!event.waveIn.empty()) {
        auto it = std::find(presentWaveIns_.begin(), presentWaveIns_.end(), event.waveIn);
        // Unplugging an absent device or plugging a present one changes nothing, though ApplyNext
        // still reports the event.
        if (event.action == EventAction::Unplug && it != presentWaveIns_.end()) {
            WinSim::UnplugWaveInDevice(static_cast<unsigned>(it - presentWaveIns_.begin()));
            // Later devices move down one index: with A, B and C present, unplugging B puts C at
            // 1, and B comes back at 2.
            presentWaveIns_.erase(it);
        } else if (event.action == EventAction::Plug && it == presentWaveIns_.end()) {
            for (const auto& w : waveIns_) {
                if (w.config.productName == event.waveIn) {
                    WinSim::PlugWaveInDevice(w.config); // a plugged device comes last
                    presentWaveIns_.push_back(event.waveIn);
                }
            }
        }
        return;
    }
    switch (event.action) {
    case EventAction::Plug:
        WinSim::PlugEndpoint(event.endpoint);
        break;
    case EventAction::Unplug:
        WinSim::UnplugEndpoint(event.endpoint);
        break;
    case EventAction::Remove:
        WinSim::RemoveEndpoint(event.endpoint);
        break;
    case EventAction::Enable:
        WinSim::EnableEndpoint(event.endpoint);
        break;
    case EventAction::Disable:
        WinSim::DisableEndpoint(event.endpoint);
        break;
    case EventAction::Default:
        // The event carries no flow, so it is looked up from the endpoint's description.
        for (const auto& e : endpoints_) {
            if (e.id == event.endpoint) {
                for (ERole role : event.roles) {
                    WinSim::SetDefaultEndpoint(e.flow, role, e.id);
                }
            }
        }
        break;
    case EventAction::Play:
        WinSim::SetPlaying(event.endpoint, true);
        break;
    case EventAction::Stop:
        WinSim::SetPlaying(event.endpoint, false);
        break;
    }
}

QString Timeline::Describe(const TimelineEvent& event) const
{
    if (!event.waveIn.empty()) {
        return QStringLiteral("%1 wave-in device %2")
            .arg(EventActionName(event.action), QString::fromStdWString(event.waveIn));
    }
    // The id stands in when the endpoint has no name.
    QString name = QString::fromStdString(event.endpoint);
    for (const auto& e : endpoints_) {
        if (e.id == event.endpoint && !e.name.empty()) {
            name = QString::fromStdWString(e.name);
        }
    }
    QString text = QStringLiteral("%1 endpoint %2").arg(EventActionName(event.action), name);
    if (event.action == EventAction::Default) {
        QStringList roles;
        for (ERole r : event.roles) {
            roles << RoleName(r);
        }
        text += QStringLiteral(" (%1)").arg(roles.join(QStringLiteral(", ")));
    }
    return text;
}

} // namespace SonaraRec
