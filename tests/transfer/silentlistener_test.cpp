// The silent listener that stands for an unreachable store: a connect to
// it neither completes nor fails (it is still pending after a connect to a
// closed port has long been refused), or, in the second form, completes
// and then nothing ever arrives.
#include "support/freeport.h"
#include "support/silentlistener.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace dc::test;

namespace {

// A connect under way; closed at the end of the scope.
struct PendingConnect {
    int fd = -1;
    int started = 0; // 0, or the errno of a connect that failed at once

    PendingConnect(const char *ip, quint16 port)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip, &a.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS)
            started = errno;
    }
    ~PendingConnect() { ::close(fd); }

    // Waits until the connect completes or fails: 0 for connected, the
    // errno of a failure, or -1 when it is still pending after `ms`.
    int outcome(int ms) const
    {
        if (started)
            return started;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, ms) != 1)
            return -1;
        int error = 0;
        socklen_t len = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
        return error;
    }
};

TEST(SilentListenerTest, AConnectToItStaysPendingWhileOneToAClosedPortIsRefused)
{
    SilentListener silent(QHostAddress(QStringLiteral("127.0.0.55")));
    ASSERT_TRUE(silent.ok()) << silent.error().toStdString();
    PendingConnect toSilent("127.0.0.55", silent.port());
    PendingConnect toClosed("127.0.0.1", freePort());

    EXPECT_EQ(toClosed.outcome(30000), ECONNREFUSED);
    // Started first, the silent one has had its SYN dropped: no answer at
    // all, not even a refusal, while the refusal has already come back.
    EXPECT_EQ(toSilent.outcome(0), -1);
}

TEST(SilentListenerTest, AListenerThatNeverGreetsTakesTheConnectionAndSendsNothing)
{
    SilentListener mute(QHostAddress(QStringLiteral("127.0.0.56")), SilentListener::Mode::NeverGreets);
    ASSERT_TRUE(mute.ok()) << mute.error().toStdString();
    PendingConnect toMute("127.0.0.56", mute.port());
    ASSERT_EQ(toMute.outcome(30000), 0);
    char c = 0;
    EXPECT_EQ(::recv(toMute.fd, &c, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
}

} // namespace
