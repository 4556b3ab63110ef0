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
    bool IsEmpty() const { return events_.empty(); }

signals:
    // After an event has been applied: e.g. "unplug endpoint Line In".
    void EventApplied(double at, const QString& description);

private:
    void ApplyNext();
    void Apply(const TimelineEvent& event);
    QString Describe(const TimelineEvent& event) const;

    std::vector<TimelineEvent> events_;
    std::vector<EndpointDescription> endpoints_;
    std::vector<WaveInDescription> waveIns_;
    std::vector<std::wstring> presentWaveIns_; // in device-number order
    std::size_t next_ = 0;
    QElapsedTimer clock_;
};

} // namespace SonaraRec
