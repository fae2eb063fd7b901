#include "platform/CallbackChannel.h"

#include "core/Clock.h"
#include "core/Staleness.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace std::chrono_literals;

namespace {

using SteadyClock = std::chrono::steady_clock;

// The forwarding process waits on the socket itself, before any event loop exists; a local socket
// answers at once, so these bounds only keep a wedged instance from holding the browser's launch.
constexpr auto kConnectTimeout = 2s;
constexpr auto kWriteTimeout = 2s;
// A full backlog refuses a nonblocking connect at once rather than queueing it: asked again shortly.
constexpr auto kBusyRetryInterval = 10ms;
// An instance whose backlog stays full is asked again on the event loop, for as long as a local
// socket's own connect timeout; past that it is taken for gone.
constexpr auto kProbeRetryInterval = 100ms;
constexpr auto kBusyInstanceBound = 30s;
// After an accept fails for want of descriptors, so the level-triggered notifier does not spin.
constexpr auto kAcceptPause = 100ms;
constexpr int kBacklog = 50;

constexpr char kServerFileName[] = "velarin-callback";
constexpr char kCallbackScheme[] = "velarinwire.ios";

// Owns one descriptor and closes it.
class SocketHandle {
public:
    SocketHandle() = default;
    explicit SocketHandle(int fd)
        : m_fd(fd) {}
    SocketHandle(SocketHandle&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)) {}
    SocketHandle& operator=(SocketHandle&&) = delete;
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    ~SocketHandle() { reset(); }

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool isValid() const { return m_fd >= 0; }
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }
    void reset() {
        // Not retried on EINTR: Linux has released the descriptor either way.
        if (m_fd >= 0) {
            ::close(std::exchange(m_fd, -1));
        }
    }

private:
    int m_fd = -1;
};

SocketHandle openSocket() {
    return SocketHandle(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

// A bare name lives in the temporary folder, as it did for Qt's local sockets.
QByteArray socketPath(const QString& serverName) {
    return QFile::encodeName(QDir::isAbsolutePath(serverName) ? serverName
                                                              : QDir::temp().absoluteFilePath(serverName));
}

// Empty when the path does not fit a socket address.
std::optional<sockaddr_un> addressOf(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || path.contains('\0') || path.size() >= qsizetype(sizeof(address.sun_path))) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    return address;
}

enum class Reach {
    Connected,
    // The instance lives but has not taken its waiting connections yet.
    Busy,
    // Nothing listens behind the name (or the name cannot be reached at all).
    Nobody,
};

Reach connectOnce(int fd, const sockaddr_un& address) {
    int result = 0;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result == 0 || errno == EISCONN) {
        return Reach::Connected;
    }
    // A local socket answers EAGAIN on a full backlog; the other two only if it ever queued the
    // connect, which asking again completes.
    if (errno == EAGAIN || errno == EINPROGRESS || errno == EALREADY) {
        return Reach::Busy;
    }
    return Reach::Nobody;
}

bool connectBy(int fd, const sockaddr_un& address, SteadyClock::time_point deadline) {
    while (true) {
        switch (connectOnce(fd, address)) {
        case Reach::Connected:
            return true;
        case Reach::Nobody:
            return false;
        case Reach::Busy:
            break;
        }
        if (SteadyClock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kBusyRetryInterval);
    }
}

bool waitWritable(int fd, SteadyClock::time_point deadline) {
    pollfd entry{fd, POLLOUT, 0};
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left <= 0ms) {
            return false;
        }
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return true; // an error or hang-up too: the next send reports it
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

bool writeBy(int fd, QByteArrayView bytes, SteadyClock::time_point deadline) {
    while (!bytes.isEmpty()) {
        // MSG_NOSIGNAL: an instance that closed early must not kill the forwarding process.
        const ssize_t sent = ::send(fd, bytes.data(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
        if (sent >= 0) {
            bytes = bytes.sliced(sent);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitWritable(fd, deadline)) {
                return false;
            }
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// The clock of the probe's retries, whose waits end with CancellationError on a stop.
Clock& probeClock() {
    static SystemClock clock;
    return clock;
}

// Whether a socket file left behind still has a live instance behind it; nothing when it could not
// be asked. A live instance mostly answers the first connect; one whose backlog is full is asked
// again on the event loop, so the main thread is never blocked on it.
QCoro::Task<std::optional<bool>> isServed(sockaddr_un address, std::stop_token stop) {
    const SocketHandle probe = openSocket();
    if (!probe.isValid()) {
        co_return std::nullopt;
    }
    Clock& clock = probeClock();
    const Clock::Duration deadline = clock.now() + kBusyInstanceBound;
    while (true) {
        switch (connectOnce(probe.get(), address)) {
        case Reach::Connected:
            co_return true;
        case Reach::Nobody:
            co_return false;
        case Reach::Busy:
            break;
        }
        if (clock.now() >= deadline) {
            co_return false;
        }
        auto later = clock.sleep(kProbeRetryInterval, stop);
        co_await std::move(later);
    }
}

// A listening socket at `path` that only this user may connect to. Its mode is set before it
// listens, and `path` lies in a folder private to the user, so no one else can ever reach it.
SocketHandle listenAt(const QByteArray& path) {
    const std::optional<sockaddr_un> address = addressOf(path);
    if (!address) {
        return {};
    }
    SocketHandle socket = openSocket();
    if (!socket.isValid() ||
        ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
        ::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(socket.get(), kBacklog) != 0) {
        return {};
    }
    return socket;
}

// One accepted connection. Its first line is its message: the connection is closed as soon as that
// line is in, and dropped when it ends before one or passes the bound without one.
class Connection final : public QObject {
public:
    using Deliver = std::function<void(const QByteArray&)>;

    Connection(SocketHandle socket, Deliver deliver, QObject* parent)
        : QObject(parent)
        , m_socket(std::move(socket))
        , m_deliver(std::move(deliver))
        , m_notifier(std::make_unique<QSocketNotifier>(m_socket.get(), QSocketNotifier::Read)) {
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { read(); });
    }

private:
    void read() {
        // Room for the longest accepted URL and its newline, never more.
        const qsizetype held = m_received.size();
        const qsizetype room = CallbackChannel::kMaxUrlBytes + 1 - held;
        m_received.resize(held + room);
        ssize_t count = 0;
        do {
            count = ::read(m_socket.get(), m_received.data() + held, static_cast<size_t>(room));
        } while (count < 0 && errno == EINTR);
        const int error = count < 0 ? errno : 0;
        m_received.truncate(held + std::max<ssize_t>(count, 0));
        if (error == EAGAIN || error == EWOULDBLOCK) {
            return;
        }
        if (count <= 0) {
            close(); // ended before its newline: the sender may have died half-way
            return;
        }
        const qsizetype newline = m_received.indexOf('\n', held);
        if (newline >= 0) {
            const QByteArray message = m_received.left(newline);
            // Copied out: the receiver may destroy the channel, and this connection with it.
            const Deliver deliver = m_deliver;
            close(); // whatever follows the first line is not read
            deliver(message);
        } else if (m_received.size() > CallbackChannel::kMaxUrlBytes) {
            close();
        }
    }

    void close() {
        // Disabled before the descriptor goes, so the event loop never watches a closed one.
        m_notifier->setEnabled(false);
        m_socket.reset();
        deleteLater();
    }

    SocketHandle m_socket;
    const Deliver m_deliver;
    QByteArray m_received;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

// The open listening socket and the file it was given.
class CallbackChannel::Listener {
public:
    Listener(int socket, QByteArray path, const struct stat& file)
        : m_socket(socket)
        , m_path(std::move(path))
        , m_file(file)
        , m_acceptor(std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read)) {}
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    ~Listener() {
        // The file goes with the socket, unless another instance has put its own in its place since.
        struct stat now {};
        if (::lstat(m_path.constData(), &now) == 0 && now.st_dev == m_file.st_dev &&
            now.st_ino == m_file.st_ino) {
            ::unlink(m_path.constData());
        }
        m_acceptor.reset(); // stops watching before the socket closes
        ::close(m_socket);
    }

    [[nodiscard]] int socket() const { return m_socket; }
    [[nodiscard]] QSocketNotifier& acceptor() { return *m_acceptor; }

private:
    const int m_socket;
    const QByteArray m_path;
    const struct stat m_file;
    std::unique_ptr<QSocketNotifier> m_acceptor;
};

QString CallbackChannel::defaultServerName() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        return {};
    }
    return folder + u'/' + QLatin1String(kServerFileName);
}

bool CallbackChannel::isCallbackArgument(const QByteArray& argument) {
    return argument.startsWith(kCallbackPrefix);
}

std::optional<QUrl> CallbackChannel::acceptedUrl(const QByteArray& message) {
    if (message.size() > kMaxUrlBytes || !isCallbackArgument(message)) {
        return std::nullopt;
    }
    QUrl url(QString::fromUtf8(message), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String(kCallbackScheme)) {
        return std::nullopt;
    }
    return url;
}

bool CallbackChannel::forward(const QString& serverName, const QByteArray& url) {
    if (serverName.isEmpty() || !acceptedUrl(url)) {
        return false;
    }
    const std::optional<sockaddr_un> address = addressOf(socketPath(serverName));
    if (!address) {
        return false;
    }
    // Never bound: a socket that only connects leaves nothing on the file system.
    const SocketHandle socket = openSocket();
    return socket.isValid() && connectBy(socket.get(), *address, SteadyClock::now() + kConnectTimeout) &&
           writeBy(socket.get(), url + '\n', SteadyClock::now() + kWriteTimeout);
}

CallbackChannel::CallbackChannel(QString serverName, QObject* parent)
    : QObject(parent)
    , m_serverName(std::move(serverName)) {}

CallbackChannel::~CallbackChannel() = default;

QCoro::Task<CallbackChannel::ListenResult> CallbackChannel::listen(std::stop_token stop) {
    if (m_listener) {
        co_return ListenResult::Listening;
    }
    if (m_serverName.isEmpty()) {
        co_return ListenResult::Failed;
    }
    const QByteArray path = socketPath(m_serverName);
    const std::optional<sockaddr_un> address = addressOf(path);
    if (!address) {
        co_return ListenResult::Failed;
    }
    // A file at the name is asked about before it is replaced: it may belong to an instance that
    // still runs, whose callbacks would be stolen.
    struct stat existing {};
    if (::lstat(path.constData(), &existing) == 0) {
        const async::Staleness alive(this, {});
        auto asking = isServed(*address, std::move(stop));
        const std::optional<bool> served = co_await std::move(asking);
        if (!alive.isCurrent()) {
            co_return ListenResult::Failed;
        }
        if (m_listener) {
            co_return ListenResult::Listening; // another listen() got there first
        }
        if (!served) {
            co_return ListenResult::Failed; // not replaced unasked
        }
        if (*served) {
            co_return ListenResult::ServedElsewhere;
        }
        // Left by an instance that ended without removing it.
        ::unlink(path.constData());
    }
    co_return startListening(path);
}

CallbackChannel::ListenResult CallbackChannel::startListening(const QByteArray& path) {
    // Bound and made private in a fresh folder only this user can enter, and only then moved onto its
    // name: at no moment can anyone else connect to it.
    QByteArray folder = path + ".XXXXXX";
    if (!::mkdtemp(folder.data())) {
        return ListenResult::Failed;
    }
    const QByteArray staged = folder + "/s";
    SocketHandle socket = listenAt(staged);
    ListenResult result = ListenResult::Failed;
    if (socket.isValid()) {
        // Not over an existing file: an instance that started since the check keeps its socket.
        if (::renameat2(AT_FDCWD, staged.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE) == 0) {
            result = ListenResult::Listening;
        } else if (errno == EEXIST) {
            result = ListenResult::ServedElsewhere;
        } else if (errno == EINVAL && ::rename(staged.constData(), path.constData()) == 0) {
            result = ListenResult::Listening; // a file system that cannot refuse to replace
        }
    }
    ::unlink(staged.constData()); // still there unless moved
    ::rmdir(folder.constData());
    if (result != ListenResult::Listening) {
        return result;
    }
    struct stat file {};
    if (::lstat(path.constData(), &file) != 0) {
        return ListenResult::Failed;
    }
    m_listener = std::make_unique<Listener>(socket.release(), path, file);
    connect(&m_listener->acceptor(), &QSocketNotifier::activated, this, &CallbackChannel::accept);
    return ListenResult::Listening;
}

bool CallbackChannel::isListening() const {
    return m_listener != nullptr;
}

void CallbackChannel::accept() {
    while (true) {
        SocketHandle socket(::accept4(m_listener->socket(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket.isValid()) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors: the waiting connection stays queued and is taken after a pause.
                QSocketNotifier* acceptor = &m_listener->acceptor();
                acceptor->setEnabled(false);
                QTimer::singleShot(kAcceptPause, acceptor, [acceptor] { acceptor->setEnabled(true); });
            }
            return;
        }
        // A child of the channel: it closes with the channel at the latest.
        new Connection(
            std::move(socket),
            [this](const QByteArray& message) {
                if (const std::optional<QUrl> url = acceptedUrl(message)) {
                    emit callbackReceived(*url);
                }
            },
            this);
    }
}
