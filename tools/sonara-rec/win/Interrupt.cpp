// Ctrl-C, Ctrl-Break and the console's closing as a Qt signal on Windows:
// the system calls the console handler on a thread of its own, which only
// queues the signal's emission onto the Qt loop of the object's thread.
// In place of core/Interrupt.cpp.
#include "Interrupt.h"
#include "WindowsApi.h"

#include <QMetaObject>

#include <atomic>

namespace SonaraRec {

namespace {

std::atomic<Interrupt*> live{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (Interrupt* target = live.load()) {
            QMetaObject::invokeMethod(target, &Interrupt::Interrupted, Qt::QueuedConnection);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace

Interrupt::Interrupt(QObject* parent) : QObject(parent)
{
    if (SetConsoleCtrlHandler(&OnConsoleEvent, TRUE)) {
        live.store(this);
        m_installed = true;
    }
}

Interrupt::~Interrupt()
{
    if (m_installed) {
        live.store(nullptr);
        SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
    }
}

void Interrupt::Drain() {}

} // namespace SonaraRec
