/*
 * Changes the simulated machine at set times, using single-shot timers on the Qt loop. Start arms
 * the timer for the first event; ApplyNext then applies each one that is due, emits its
 * description and arms the timer for the next. The events must be in order of time, because the
 * walk stops at the first that is not yet due. Wave-in devices are addressed by number, so a list
 * of the present ones is kept in step with the simulation.
 */
#include "Timeline.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace SonaraRec {

Timeline::Timeline(const MachineDescription& machine, QObject* parent)
    : QObject(parent), m_events(machine.timeline), m_endpoints(machine.endpoints), m_waveIns(machine.waveIns)
{
    // A name's index here is later used as its device number, so absent devices must be left out.
    for (const auto& w : m_waveIns) {
        if (w.present) {
            m_presentWaveIns.push_back(w.config.productName);
        }
    }
}

void Timeline::Start()
{
    m_clock.start();
    m_next = 0;
    if (!m_events.empty()) {
        const auto first = static_cast<int>(std::llround(m_events.front().at * 1000.0));
        QTimer::singleShot(first, Qt::PreciseTimer, this, &Timeline::ApplyNext);
    }
}

void Timeline::ApplyNext()
{
    // Every event that is due (events at the same time come together).
    const double now = static_cast<double>(m_clock.elapsed()) / 1000.0;
    // The clock counts whole milliseconds, hence the tolerance: an event at 1.2504 s gets a 1250
    // ms timer, and at 1.250 it already counts as due instead of needing another timer.
    while (m_next < m_events.size() && m_events[m_next].at <= now + 0.001) {
        const TimelineEvent& event = m_events[m_next++];
        Apply(event);
        emit EventApplied(event.at, Describe(event));
    }
    if (m_next < m_events.size()) {
        // Measured from the clock, not from the previous event, so lateness does not add up:
        // running at 1.02 s, an event at 3.0 s waits 1980 ms.
        const auto wait = static_cast<int>(std::llround((m_events[m_next].at - now) * 1000.0));
        QTimer::singleShot(std::max(wait, 0), Qt::PreciseTimer, this, &Timeline::ApplyNext);
    }
}

void Timeline::Apply(const TimelineEvent& event)
{
    if (!event.waveIn.empty()) {
        auto it = std::find(m_presentWaveIns.begin(), m_presentWaveIns.end(), event.waveIn);
        if (event.action == EventAction::Unplug && it != m_presentWaveIns.end()) {
            // The number must be taken before the erase. With A, B, C present, unplugging B passes
            // 1, and C then becomes number 1.
            WinSim::UnplugWaveInDevice(static_cast<unsigned>(it - m_presentWaveIns.begin()));
            m_presentWaveIns.erase(it);
        } else if (event.action == EventAction::Plug && it == m_presentWaveIns.end()) {
            for (const auto& w : m_waveIns) {
                if (w.config.productName == event.waveIn) {
                    WinSim::PlugWaveInDevice(w.config); // a plugged device comes last
                    m_presentWaveIns.push_back(event.waveIn);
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
        // The data flow comes from the endpoint's description; an id not described there changes
        // nothing.
        for (const auto& e : m_endpoints) {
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
    // The id stands in for an endpoint that has no name.
    QString name = QString::fromStdString(event.endpoint);
    for (const auto& e : m_endpoints) {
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
