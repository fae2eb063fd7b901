#include "platform/CallbackChannel.h"

#include "core/Async.h"
#include "core/Errors.h"

#include "support/Coro.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using testing_support::run;
using testing_support::waitUntil;

namespace {

const QByteArray kCallback = "velarinwire.ios://callback?state=s-1&code=c-1";

// The address of the socket file `name`, as another process would reach it.
sockaddr_un socketAddress(const QString& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(name);
    std::memcpy(address.sun_path, path.constData(), path.size());
    return address;
}

// A URL of the callback scheme exactly `size` bytes long.
QByteArray callbackOfSize(qsizetype size) {
    QByteArray url = "velarinwire.ios://callback?state=s-1&code=";
    url.append(QByteArray(size - url.size(), 'a'));
    return url;
}

class CallbackChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        channel = std::make_unique<CallbackChannel>(name);
        ASSERT_EQ(run(channel->listen()).value, CallbackChannel::ListenResult::Listening);
        connect();
    }

    void connect() {
        received.clear();
        QObject::connect(channel.get(), &CallbackChannel::callbackReceived,
                         [this](const QUrl& url) { received.append(url); });
    }

    // Writes raw bytes as another process would and waits until either side closed the connection.
    void sendRaw(const QByteArray& bytes, bool closeAfterwards) {
        QLocalSocket socket;
        socket.connectToServer(name);
        ASSERT_TRUE(socket.waitForConnected(1000));
        socket.write(bytes);
        ASSERT_TRUE(socket.waitForBytesWritten(1000));
        if (closeAfterwards) {
            socket.disconnectFromServer();
        }
        EXPECT_TRUE(waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    }

    QTemporaryDir dir;
    const QString name = dir.path() + QStringLiteral("/callback");
    std::unique_ptr<CallbackChannel> channel;
    QList<QUrl> received;
};

TEST_F(CallbackChannelTest, ForwardedCallbackArrivesUnchanged) {
    ASSERT_TRUE(CallbackChannel::forward(name, kCallback));

    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QList<QUrl>{QUrl(QString::fromUtf8(kCallback))});
}

TEST_F(CallbackChannelTest, SocketIsPrivateToTheUser) {
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFileInfo(name).permissions() & others, QFile::Permissions());
}

struct MessageCase {
    const char* name;
    QByteArray message;
    bool accepted;
};

void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.name;
}

class CallbackChannelMessageTest : public CallbackChannelTest,
                                   public ::testing::WithParamInterface<MessageCase> {};

// Both ends apply the same filter: the forwarding process refuses to send, and the instance drops
// what a foreign client sends it.
TEST_P(CallbackChannelMessageTest, FilterHoldsOnBothEnds) {
    const MessageCase& c = GetParam();
    EXPECT_EQ(CallbackChannel::acceptedUrl(c.message).has_value(), c.accepted);
    EXPECT_EQ(CallbackChannel::forward(name, c.message), c.accepted);

    sendRaw(c.message + '\n', true);
    // A known-good message behind it shows the server read what came before.
    ASSERT_TRUE(CallbackChannel::forward(name, kCallback));
    ASSERT_TRUE(waitUntil([&] { return received.contains(QUrl(QString::fromUtf8(kCallback))); }));
    const QUrl url(QString::fromUtf8(c.message));
    EXPECT_EQ(received.count(url), c.accepted ? 2 : 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, CallbackChannelMessageTest,
    ::testing::Values(MessageCase{"LongestAccepted", callbackOfSize(CallbackChannel::kMaxUrlBytes), true},
                      MessageCase{"OneByteTooLong", callbackOfSize(CallbackChannel::kMaxUrlBytes + 1), false},
                      MessageCase{"WebPage", "https://callback.example/?state=s-1&code=c-1", false},
                      MessageCase{"SchemeWithSuffix", "velarinwire.iosx://callback?state=s-1", false},
                      MessageCase{"SchemeInCapitals", "VELARINWIRE.IOS://callback?state=s-1", false},
                      MessageCase{"InvalidUrl", "velarinwire.ios://call back?state=s-1", false},
                      MessageCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

TEST_F(CallbackChannelTest, MessageEndedOnlyByDisconnectOrOverflowingTheBoundIsDropped) {
    // Cut off before its newline: the sender may have died half-way.
    sendRaw(kCallback, true);
    // Never ends within the bound: the instance stops reading and closes the connection itself.
    sendRaw(callbackOfSize(3 * CallbackChannel::kMaxUrlBytes), false);

    const QByteArray good = "velarinwire.ios://callback?state=s-2&code=c-2";
    ASSERT_TRUE(CallbackChannel::forward(name, good));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QList<QUrl>{QUrl(QString::fromUtf8(good))});
}

TEST_F(CallbackChannelTest, OnlyTheFirstLineOfAConnectionCounts) {
    sendRaw(kCallback + "\nvelarinwire.ios://callback?state=s-2&code=c-2\n", true);

    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    const QByteArray good = "velarinwire.ios://callback?state=s-3&code=c-3";
    ASSERT_TRUE(CallbackChannel::forward(name, good));
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 2; }));
    EXPECT_EQ(received, (QList<QUrl>{QUrl(QString::fromUtf8(kCallback)), QUrl(QString::fromUtf8(good))}));
}

TEST_F(CallbackChannelTest, SecondInstanceLeavesTheServingOneInPlace) {
    CallbackChannel second(name);
    EXPECT_EQ(run(second.listen()).value, CallbackChannel::ListenResult::ServedElsewhere);
    EXPECT_FALSE(second.isListening());

    ASSERT_TRUE(CallbackChannel::forward(name, kCallback));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
}

TEST_F(CallbackChannelTest, SocketLeftByAnEndedInstanceIsTakenOver) {
    channel.reset();
    // What a crashed instance leaves: a socket file with nobody listening behind it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = socketAddress(name);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(name));
    EXPECT_FALSE(CallbackChannel::forward(name, kCallback));

    channel = std::make_unique<CallbackChannel>(name);
    ASSERT_EQ(run(channel->listen()).value, CallbackChannel::ListenResult::Listening);
    connect();
    ASSERT_TRUE(CallbackChannel::forward(name, kCallback));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
}

// The sender's writes may reach the instance in several reads; the line is whole only at its newline.
TEST_F(CallbackChannelTest, MessageArrivingInPiecesIsReadWhole) {
    const QByteArray message = kCallback + '\n';
    for (const qsizetype split : {qsizetype(20), kCallback.size()}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address = socketAddress(name);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::send(fd, message.constData(), split, MSG_NOSIGNAL), split);
        // The instance reads the first piece on its own: a local socket's output queue holds what
        // its peer has not read yet.
        ASSERT_TRUE(waitUntil([fd] {
            int unread = -1;
            return ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
        }));
        ASSERT_EQ(::send(fd, message.constData() + split, message.size() - split, MSG_NOSIGNAL),
                  message.size() - split);
        ::close(fd);
    }

    ASSERT_TRUE(waitUntil([&] { return received.size() >= 2; }));
    EXPECT_EQ(received, QList<QUrl>(2, QUrl(QString::fromUtf8(kCallback))));
}

TEST_F(CallbackChannelTest, ChannelLeavesOnlyItsSocketAndTakesItAlongWhenItEnds) {
    const auto entries = [&] {
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    EXPECT_EQ(entries(), QStringList{QStringLiteral("callback")});

    channel.reset();
    EXPECT_EQ(entries(), QStringList());
}

// An instance that took over the name meanwhile keeps its socket when the old channel ends.
TEST_F(CallbackChannelTest, EndingChannelLeavesTheSocketThatReplacedItsOwn) {
    ASSERT_TRUE(QFile::remove(name));
    CallbackChannel successor(name);
    ASSERT_EQ(run(successor.listen()).value, CallbackChannel::ListenResult::Listening);
    QSignalSpy successorReceived(&successor, &CallbackChannel::callbackReceived);

    channel.reset();
    ASSERT_TRUE(QFileInfo::exists(name));
    ASSERT_TRUE(CallbackChannel::forward(name, kCallback));
    EXPECT_TRUE(waitUntil([&] { return successorReceived.size() == 1; }));
}

// An instance that is alive but does not take connections: its backlog is full.
class CallbackChannelProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        address = socketAddress(name);
        server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(server, 0);
        ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(server, 0), 0);
        bool full = false;
        for (int i = 0; i < 16 && !full; ++i) {
            const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers.push_back(filler);
            full = ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
                   errno == EAGAIN;
        }
        ASSERT_TRUE(full);
    }

    void TearDown() override {
        for (const int fd : fillers) {
            ::close(fd);
        }
        ::close(server);
    }

    // Takes the connections waiting in the backlog (all fillers but the refused last one), as an
    // instance does once it is answering again.
    void takeWaitingConnections() {
        const std::size_t waiting = fillers.size() - 1;
        for (std::size_t i = 0; i < waiting; ++i) {
            const int accepted = ::accept(server, nullptr, nullptr);
            ASSERT_GE(accepted, 0);
            fillers.push_back(accepted);
        }
    }

    QTemporaryDir dir;
    const QString name = dir.path() + QStringLiteral("/callback");
    sockaddr_un address{};
    int server = -1;
    std::vector<int> fillers;
};

// The question whether a busy instance serves the socket is a wait on the event loop, not a block of
// the main thread, and a stop ends it.
TEST_F(CallbackChannelProbeTest, AskingABusyInstanceLeavesTheEventLoopRunningAndEndsOnStop) {
    CallbackChannel channel(name);
    std::stop_source stop;
    auto pending = testing_support::start(channel.listen(stop.get_token()));
    // The next turn of the event loop comes while the question is still open; it gives it up there.
    std::optional<bool> openWhenTheLoopRan;
    async::post([&] {
        openWhenTheLoopRan = !pending->finished;
        stop.request_stop();
    });
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));
    EXPECT_EQ(openWhenTheLoopRan, true);
    EXPECT_TRUE(pending->errorAs<CancellationError>());
    EXPECT_FALSE(channel.isListening());
    EXPECT_TRUE(QFileInfo::exists(name)); // not taken over from an instance that may still run
}

TEST_F(CallbackChannelProbeTest, BusyInstanceThatAnswersLaterKeepsItsSocket) {
    struct stat before {};
    ASSERT_EQ(::lstat(QFile::encodeName(name).constData(), &before), 0);
    CallbackChannel channel(name);
    auto pending = testing_support::start(channel.listen());
    ASSERT_FALSE(pending->finished);

    takeWaitingConnections();
    ASSERT_TRUE(waitUntil([&] { return pending->finished; }));
    EXPECT_EQ(pending->value, CallbackChannel::ListenResult::ServedElsewhere);
    EXPECT_FALSE(channel.isListening());
    struct stat after {};
    ASSERT_EQ(::lstat(QFile::encodeName(name).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST(CallbackChannelWithoutInstanceTest, ForwardFailsWithoutCreatingAnything) {
    QTemporaryDir dir;
    const QString name = dir.path() + QStringLiteral("/callback");

    EXPECT_FALSE(CallbackChannel::forward(name, kCallback));
    EXPECT_FALSE(CallbackChannel::forward(QString(), kCallback));
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(CallbackChannelNameTest, ProductSocketLivesInTheUsersRuntimeFolder) {
    const QString name = CallbackChannel::defaultServerName();
    EXPECT_EQ(QFileInfo(name).absolutePath(), qEnvironmentVariable("XDG_RUNTIME_DIR"));
    EXPECT_TRUE(CallbackChannel::isCallbackArgument("velarinwire.ios://callback?state=a"));
    EXPECT_FALSE(CallbackChannel::isCallbackArgument("--release-smoke-test"));
}

} // namespace
