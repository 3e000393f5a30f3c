#include "platform/shutdownsignals.h"

#include <QSocketNotifier>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace dc {

#ifndef Q_OS_WIN
namespace {
int g_pipe[2] = {-1, -1};

extern "C" void onSignal(int sig)
{
    const char byte = static_cast<char>(sig);
    // Only async-signal-safe work here: hand the number to the event loop.
    [[maybe_unused]] auto n = ::write(g_pipe[0], &byte, 1);
}
} // namespace
#endif

ShutdownSignals::ShutdownSignals(QObject *parent) : QObject(parent)
{
#ifndef Q_OS_WIN
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ShutdownSignals::onReadable);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    // A hang-up (the terminal closed, a supervisor's reload) ends the run
    // in order too, instead of killing it without its end stamp.
    ::sigaction(SIGHUP, &sa, nullptr);
#endif
}

ShutdownSignals::~ShutdownSignals()
{
#ifndef Q_OS_WIN
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
#endif
}

void ShutdownSignals::onReadable()
{
#ifndef Q_OS_WIN
    char byte = 0;
    if (::read(g_pipe[1], &byte, 1) == 1)
        Q_EMIT shutdownRequested(static_cast<int>(byte));
#endif
}

void ignoreBrokenPipes()
{
#ifndef Q_OS_WIN
    ::signal(SIGPIPE, SIG_IGN);
#endif
}

} // namespace dc
