#include "platform/CallbackChannel.h"

#include "support/Coro.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <thread>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
        ASSERT_EQ(channel->listen(), CallbackChannel::ListenResult::Listening);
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
    EXPECT_EQ(second.listen(), CallbackChannel::ListenResult::ServedElsewhere);
    EXPECT_FALSE(second.isListening());

    ASSERT_TRUE(CallbackChannel::forward(name, kCallback));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
}

TEST_F(CallbackChannelTest, SocketLeftByAnEndedInstanceIsTakenOver) {
    channel.reset();
    // What a crashed instance leaves: a socket file with nobody listening behind it, and its lock
    // file, which nobody holds any more.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = socketAddress(name);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    QFile lock(name + QStringLiteral(".lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    ASSERT_TRUE(QFileInfo::exists(name));
    // Nobody to wait for: both senders give up at once.
    EXPECT_FALSE(CallbackChannel::forward(name, kCallback));
    EXPECT_FALSE(CallbackChannel::present(name));

    channel = std::make_unique<CallbackChannel>(name);
    ASSERT_EQ(channel->listen(), CallbackChannel::ListenResult::Listening);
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
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("callback"), QStringLiteral("callback.lock")}));

    channel.reset();
    EXPECT_EQ(entries(), QStringList());
}

// The lock decides who serves the name, not the socket file: a socket file removed under the serving
// instance does not let another start serve it too.
TEST_F(CallbackChannelTest, NameStaysClaimedUntilTheChannelEndsEvenWithoutItsSocketFile) {
    ASSERT_TRUE(QFile::remove(name));
    CallbackChannel successor(name);
    EXPECT_EQ(successor.listen(), CallbackChannel::ListenResult::ServedElsewhere);
    EXPECT_FALSE(QFileInfo::exists(name));

    channel.reset();
    EXPECT_EQ(successor.listen(), CallbackChannel::ListenResult::Listening);
    QSignalSpy successorReceived(&successor, &CallbackChannel::callbackReceived);
    ASSERT_TRUE(CallbackChannel::forward(name, kCallback));
    EXPECT_TRUE(waitUntil([&] { return successorReceived.size() == 1; }));
}

// The product claims the name before its application object exists: what arrives meanwhile waits
// on the socket and is taken once the channel listens.
TEST(CallbackChannelClaimTest, RequestsSentBeforeListeningArriveOnceItListens) {
    QTemporaryDir dir;
    const QString name = dir.path() + QStringLiteral("/callback");
    CallbackChannel channel(name);
    ASSERT_EQ(channel.claim(), CallbackChannel::ListenResult::Listening);
    EXPECT_FALSE(channel.isListening());
    CallbackChannel second(name);
    EXPECT_EQ(second.claim(), CallbackChannel::ListenResult::ServedElsewhere);
    QSignalSpy presented(&channel, &CallbackChannel::presentRequested);
    ASSERT_TRUE(CallbackChannel::present(name, "token-1"));

    ASSERT_EQ(channel.listen(), CallbackChannel::ListenResult::Listening);
    ASSERT_TRUE(waitUntil([&] { return presented.size() == 1; }));
    EXPECT_EQ(presented.at(0).at(0).toString(), QStringLiteral("token-1"));
}

// A start that finds the name locked but no socket yet (the instance took the lock a moment ago)
// waits for the socket instead of giving up.
TEST(CallbackChannelClaimTest, PresentRequestWaitsForTheSocketOfTheLockHolder) {
    QTemporaryDir dir;
    const QString name = dir.path() + QStringLiteral("/callback");
    const int lock = ::open(QFile::encodeName(name + QStringLiteral(".lock")).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(lock, F_OFD_SETLK, &request), 0);

    bool sent = false;
    std::thread sender([&] { sent = CallbackChannel::present(name); });
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = socketAddress(name);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    // Only a watchdog: the sender gives up long before.
    pollfd waiting{server, POLLIN, 0};
    const int accepted = ::poll(&waiting, 1, 10000) == 1 ? ::accept(server, nullptr, nullptr) : -1;
    QByteArray message(64, '\0');
    const ssize_t count = accepted >= 0 ? ::recv(accepted, message.data(), message.size(), MSG_WAITALL) : -1;
    sender.join();
    ::close(accepted);
    ::close(server);
    ::close(lock);

    EXPECT_TRUE(sent);
    EXPECT_EQ(message.left(std::max<ssize_t>(count, 0)), QByteArray("present\n"));
}

struct PresentCase {
    const char* name;
    // What a further start sends, and what reaches the instance.
    QByteArray token;
    QString delivered;
};

void PrintTo(const PresentCase& c, std::ostream* os) {
    *os << c.name;
}

class CallbackChannelPresentTest : public CallbackChannelTest,
                                   public ::testing::WithParamInterface<PresentCase> {};

// A token the instance would refuse is left out by the sender: the window still comes forward.
TEST_P(CallbackChannelPresentTest, RequestArrivesWithItsActivationTokenWhenItIsOne) {
    QSignalSpy presented(channel.get(), &CallbackChannel::presentRequested);
    ASSERT_TRUE(CallbackChannel::present(name, GetParam().token));

    ASSERT_TRUE(waitUntil([&] { return presented.size() == 1; }));
    EXPECT_EQ(presented.at(0).at(0).toString(), GetParam().delivered);
    EXPECT_TRUE(received.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, CallbackChannelPresentTest,
    ::testing::Values(PresentCase{"None", "", ""},
                      PresentCase{"Wayland", "kwin-4711_TIME123", "kwin-4711_TIME123"},
                      PresentCase{"Longest", QByteArray(CallbackChannel::kMaxActivationTokenBytes, 'a'),
                                  QString(CallbackChannel::kMaxActivationTokenBytes, u'a')},
                      PresentCase{"TooLong", QByteArray(CallbackChannel::kMaxActivationTokenBytes + 1, 'a'),
                                  ""},
                      PresentCase{"WithSpace", "a b", ""}, PresentCase{"WithNewline", "a\npresent evil", ""},
                      PresentCase{"NotAscii", "\xd1\x82", ""}),
    [](const ::testing::TestParamInfo<PresentCase>& info) { return std::string(info.param.name); });

// What another client of the same user sends is held to the same form; only the first line counts.
TEST_F(CallbackChannelTest, MalformedPresentRequestsAreDropped) {
    QSignalSpy presented(channel.get(), &CallbackChannel::presentRequested);
    for (const QByteArray& message :
         {QByteArray("presentx\n"), QByteArray("present \n"), QByteArray("present a b\n"),
          QByteArray("Present\n"), QByteArray("present " + QByteArray(600, 'a') + "\n")}) {
        sendRaw(message, true);
    }
    sendRaw("present last\npresent extra\n", true);

    ASSERT_TRUE(waitUntil([&] { return !presented.isEmpty(); }));
    ASSERT_TRUE(CallbackChannel::forward(name, kCallback));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    ASSERT_EQ(presented.size(), 1);
    EXPECT_EQ(presented.at(0).at(0).toString(), QStringLiteral("last"));
}

TEST(CallbackChannelWithoutInstanceTest, ForwardFailsWithoutCreatingAnything) {
    QTemporaryDir dir;
    const QString name = dir.path() + QStringLiteral("/callback");

    EXPECT_FALSE(CallbackChannel::forward(name, kCallback));
    EXPECT_FALSE(CallbackChannel::forward(QString(), kCallback));
    EXPECT_FALSE(CallbackChannel::present(name));
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// Restores an environment variable as the test found it.
class EnvironmentVariable {
public:
    explicit EnvironmentVariable(const char* name)
        : m_name(name)
        , m_was(qgetenv(name))
        , m_wasSet(qEnvironmentVariableIsSet(name)) {}
    ~EnvironmentVariable() {
        if (m_wasSet) {
            qputenv(m_name, m_was);
        } else {
            qunsetenv(m_name);
        }
    }
    void set(const QString& value) const { qputenv(m_name, QFile::encodeName(value)); }

private:
    const char* m_name;
    const QByteArray m_was;
    const bool m_wasSet;
};

TEST(CallbackChannelNameTest, ProductSocketLivesInTheUsersRuntimeFolderOnePerProfile) {
    QTemporaryDir folders;
    const EnvironmentVariable config("XDG_CONFIG_HOME");
    const EnvironmentVariable data("XDG_DATA_HOME");
    config.set(folders.filePath(QStringLiteral("config")));
    data.set(folders.filePath(QStringLiteral("data")));
    const QString name = CallbackChannel::defaultServerName();
    EXPECT_EQ(QFileInfo(name).absolutePath(), qEnvironmentVariable("XDG_RUNTIME_DIR"));
    // The same folders spelt differently are the same profile.
    data.set(folders.filePath(QStringLiteral("data/")));
    EXPECT_EQ(CallbackChannel::defaultServerName(), name);

    data.set(folders.filePath(QStringLiteral("other-data")));
    const QString otherData = CallbackChannel::defaultServerName();
    data.set(folders.filePath(QStringLiteral("data")));
    config.set(folders.filePath(QStringLiteral("other-config")));
    const QString otherConfig = CallbackChannel::defaultServerName();
    EXPECT_EQ(QStringList({name, otherData, otherConfig}).removeDuplicates(), 0);

    EXPECT_TRUE(CallbackChannel::isCallbackArgument("velarinwire.ios://callback?state=a"));
    EXPECT_FALSE(CallbackChannel::isCallbackArgument("--release-smoke-test"));
}

} // namespace
