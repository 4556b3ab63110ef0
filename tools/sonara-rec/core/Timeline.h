// Plays a machine file's timeline on the running Qt loop: each event changes
// the simulated machine at its time after Start(), as a user plugging and
// unplugging devices would.
#pragma once

#include "MachineFile.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <vector>

namespace SonaraRec {

class Timeline : public QObject {
    Q_OBJECT
public:
    explicit Timeline(const MachineDescription& machine, QObject* parent = nullptr);

    void Start();
    bool IsEmpty() const { return m_events.empty(); }

signals:
    // After an event has been applied: e.g. "unplug endpoint Line In".
    void EventApplied(double at, const QString& description);

private:
    void ApplyNext();
    void Apply(const TimelineEvent& event);
    QString Describe(const TimelineEvent& event) const;

    std::vector<TimelineEvent> m_events;
    std::vector<EndpointDescription> m_endpoints;
    std::vector<WaveInDescription> m_waveIns;
    std::vector<std::wstring> m_presentWaveIns; // in device-number order
    std::size_t m_next = 0;
    QElapsedTimer m_clock;
};

} // namespace SonaraRec
