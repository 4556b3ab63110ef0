/*
 * Carries a termination request out of a signal handler, which may run at almost any instant, into
 * ordinary Qt code. The constructor publishes the write end before it installs the handler, and
 * the destructor goes back in the opposite order. In between, the notifier calls Drain(), which
 * turns however many bytes have piled up into one Interrupted().
 */
#include "Interrupt.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace SonaraRec {

namespace {

std::atomic<int> writeEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the pipe's end without a lock");

extern "C" void OnSignal(int)
{
    // write() may change errno, and the code that was interrupted may be about to read its own
    // value.
    const int saved = errno;
    const int fd = writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up; losing this byte is harmless.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void Install(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

Interrupt::Interrupt(QObject* parent) : QObject(parent)
{
    if (::pipe(m_fds) != 0) {
        m_fds[0] = m_fds[1] = -1;
        return;
    }
    for (int fd : m_fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Interrupt::Drain);
    writeEnd.store(m_fds[1]);
    Install(&OnSignal);
    m_installed = true;
}

Interrupt::~Interrupt()
{
    // Default handling comes back first, so that a later signal is not sent to a descriptor about
    // to be closed.
    if (m_installed) {
        Install(SIG_DFL);
        writeEnd.store(-1);
    }
    for (int fd : m_fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void Interrupt::Drain()
{
    char buffer[16];
    bool any = false;
    // The read end does not block, so the loop ends once the pipe is empty.
    while (::read(m_fds[0], buffer, sizeof(buffer)) > 0) {
        any = true;
    }
    if (any) {
        emit Interrupted();
    }
}

} // namespace SonaraRec
