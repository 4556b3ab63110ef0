// The Windows build's timeline: the system's devices change only when the
// user changes them, so it holds no events. In place of core/Timeline.h.
#pragma once

#include "MachineFile.h"

#include <QObject>
#include <QString>

namespace SonaraRec {

class Timeline : public QObject {
    Q_OBJECT
public:
    explicit Timeline(const MachineDescription&, QObject* parent = nullptr) : QObject(parent) {}

    void Start() {}
    bool IsEmpty() const { return true; }

signals:
    void EventApplied(double at, const QString& description);
};

} // namespace SonaraRec
