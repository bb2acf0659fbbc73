/*
 * Passes SIGTERM and SIGINT from signal context to the event loop. onSignal writes the signal
 * number as one byte into a socket pair, and the notifier at the other end reads it and emits
 * terminationRequested. The pair is shared by the whole process, since a C handler gets no object,
 * so only one SignalHandler may live at a time.
 */
#include "core/SignalHandler.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

// Runs in signal context: only async-signal-safe calls.
void onSignal(int number)
{
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[0], &byte, 1);
}
} // namespace

SignalHandler::SignalHandler(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        ssize_t count = 0;
        // Drains the non-blocking socket until it is empty; the latest byte wins, so 15 followed
        // by 2 leaves 2.
        while ((count = ::read(g_pipe[1], buffer, sizeof buffer)) > 0)
            m_nLastSignal = static_cast<unsigned char>(buffer[count - 1]);
        emit terminationRequested();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

SignalHandler::~SignalHandler()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}
