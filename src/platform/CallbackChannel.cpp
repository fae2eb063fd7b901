#include "platform/CallbackChannel.h"

#include <QCryptographicHash>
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

// The sending process waits on the socket itself, before any event loop exists; a local socket
// answers at once, so these bounds only keep a wedged instance from holding the browser's launch or
// the user's second start.
constexpr auto kConnectTimeout = 2s;
constexpr auto kWriteTimeout = 2s;
// A full backlog refuses a nonblocking connect at once rather than queueing it, and an instance that
// has just taken the lock opens its socket a moment later: asked again shortly.
constexpr auto kRetryInterval = 10ms;
// After an accept fails for want of descriptors, so the level-triggered notifier does not spin.
constexpr auto kAcceptPause = 100ms;
constexpr int kBacklog = 50;
// A lock file replaced under a start that opened the old one is opened again; more replacements in a
// row than this are not a race but a fault.
constexpr int kLockAttempts = 8;

constexpr char kServerFilePrefix[] = "velarin-";
constexpr char kLockSuffix[] = ".lock";
constexpr char kCallbackScheme[] = "velarinwire.ios";
constexpr char kPresentRequest[] = "present";

// Owns one descriptor and closes it.
class ChannelDescriptor {
public:
    ChannelDescriptor() = default;
    explicit ChannelDescriptor(int fd)
        : m_fd(fd) {}
    ChannelDescriptor(ChannelDescriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)) {}
    ChannelDescriptor& operator=(ChannelDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ChannelDescriptor(const ChannelDescriptor&) = delete;
    ChannelDescriptor& operator=(const ChannelDescriptor&) = delete;
    ~ChannelDescriptor() { reset(); }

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

ChannelDescriptor openSocket() {
    return ChannelDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

// A bare name lives in the temporary folder, as it did for Qt's local sockets.
QByteArray socketPath(const QString& serverName) {
    return QFile::encodeName(QDir::isAbsolutePath(serverName) ? serverName
                                                              : QDir::temp().absoluteFilePath(serverName));
}

QByteArray lockPathOf(const QByteArray& socketPath) {
    return socketPath + kLockSuffix;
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

bool isSameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Removes `path` unless another file has taken its place since `file` was made there.
void removeIfSame(const QByteArray& path, const struct stat& file) {
    struct stat now {};
    if (::lstat(path.constData(), &now) == 0 && isSameFile(now, file)) {
        ::unlink(path.constData());
    }
}

// The whole file, for writing. A lock of the open file description: it conflicts with every other
// description's, in this process too, and ends with the last descriptor, however the process ends.
struct flock wholeFileLock() {
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    return request;
}

// Whether a live instance holds the name's lock; asked without taking it, so that a start asking
// at the same moment never finds the lock held by the one that only asked.
bool isLockHeld(const QByteArray& lockPath) {
    const ChannelDescriptor file(::open(lockPath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.isValid()) {
        return false;
    }
    struct flock request = wholeFileLock();
    return ::fcntl(file.get(), F_OFD_GETLK, &request) == 0 && request.l_type != F_UNLCK;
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

// A socket connected to the instance that holds the name at `path`, or an invalid one. A missing or
// refused socket is asked again only while the name's lock is held: the instance opens its socket
// just after taking the lock and removes it just before letting the lock go.
ChannelDescriptor connectToHolder(const QByteArray& path, const sockaddr_un& address,
                                  SteadyClock::time_point deadline) {
    ChannelDescriptor socket = openSocket();
    while (socket.isValid()) {
        switch (connectOnce(socket.get(), address)) {
        case Reach::Connected:
            return socket;
        case Reach::Nobody:
            if (!isLockHeld(lockPathOf(path))) {
                return {};
            }
            // A refused connect leaves the socket unusable for another.
            socket.reset();
            break;
        case Reach::Busy:
            break;
        }
        if (SteadyClock::now() >= deadline) {
            return {};
        }
        std::this_thread::sleep_for(kRetryInterval);
        if (!socket.isValid()) {
            socket = openSocket();
        }
    }
    return {};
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

// Sends one message to the instance holding `serverName`; needs no event loop.
bool sendToHolder(const QString& serverName, const QByteArray& message) {
    if (serverName.isEmpty()) {
        return false;
    }
    const QByteArray path = socketPath(serverName);
    const std::optional<sockaddr_un> address = addressOf(path);
    if (!address) {
        return false;
    }
    // Never bound: a socket that only connects leaves nothing on the file system.
    const ChannelDescriptor socket = connectToHolder(path, *address, SteadyClock::now() + kConnectTimeout);
    return socket.isValid() && writeBy(socket.get(), message + '\n', SteadyClock::now() + kWriteTimeout);
}

bool isActivationToken(QByteArrayView token) {
    return !token.isEmpty() && token.size() <= CallbackChannel::kMaxActivationTokenBytes &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < '\x7f'; });
}

// The activation token a present request carries (empty when it came without one), when the message
// is one.
std::optional<QByteArray> presentRequestToken(const QByteArray& message) {
    const QByteArray request(kPresentRequest);
    if (message == request) {
        return QByteArray();
    }
    if (message.startsWith(request + ' ') &&
        isActivationToken(QByteArrayView(message).sliced(request.size() + 1))) {
        return message.sliced(request.size() + 1);
    }
    return std::nullopt;
}

// A listening socket at `path` that only this user may connect to. Its mode is set before it
// listens, and `path` lies in a folder private to the user, so no one else can ever reach it.
ChannelDescriptor listenAt(const QByteArray& path) {
    const std::optional<sockaddr_un> address = addressOf(path);
    if (!address) {
        return {};
    }
    ChannelDescriptor socket = openSocket();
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

    Connection(ChannelDescriptor socket, Deliver deliver, QObject* parent)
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

    ChannelDescriptor m_socket;
    const Deliver m_deliver;
    QByteArray m_received;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

// The claim on the name: the lock, then the listening socket, each with the file it was given, and
// once listening the watch for connections. Let go in reverse: the socket file goes while the lock
// still keeps another instance from putting its own at the name.
class CallbackChannel::Listener {
public:
    Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    ~Listener() {
        m_acceptor.reset(); // stops watching before the socket closes
        if (m_socket >= 0) {
            removeIfSame(m_path, m_file);
            ::close(m_socket);
        }
        if (m_lock >= 0) {
            removeIfSame(m_lockPath, m_lockFile);
            ::close(m_lock);
        }
    }

    [[nodiscard]] ListenResult lock(const QByteArray& lockPath);
    [[nodiscard]] ListenResult open(const QByteArray& path);

    [[nodiscard]] int socket() const { return m_socket; }
    [[nodiscard]] bool isAccepting() const { return m_acceptor != nullptr; }
    QSocketNotifier& startAccepting() {
        m_acceptor = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
        return *m_acceptor;
    }
    [[nodiscard]] QSocketNotifier& acceptor() { return *m_acceptor; }

private:
    QByteArray m_lockPath;
    struct stat m_lockFile {};
    int m_lock = -1;
    QByteArray m_path;
    struct stat m_file {};
    int m_socket = -1;
    std::unique_ptr<QSocketNotifier> m_acceptor;
};

CallbackChannel::ListenResult CallbackChannel::Listener::lock(const QByteArray& lockPath) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        // Made private to the user, and refused when someone else's or a link: the lock decides who
        // serves the user's callbacks.
        ChannelDescriptor file(
            ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
        struct stat opened {};
        if (!file.isValid() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_uid != ::geteuid()) {
            return ListenResult::Failed;
        }
        struct flock request = wholeFileLock();
        if (::fcntl(file.get(), F_OFD_SETLK, &request) != 0) {
            return errno == EAGAIN || errno == EACCES ? ListenResult::ServedElsewhere : ListenResult::Failed;
        }
        // The holder removes the file as it ends: a lock taken on a file no longer at the path is
        // nobody's, and the path is opened again.
        struct stat current {};
        if (::lstat(lockPath.constData(), &current) == 0 && isSameFile(current, opened)) {
            m_lockPath = lockPath;
            m_lockFile = opened;
            m_lock = file.release();
            return ListenResult::Listening;
        }
    }
    return ListenResult::Failed;
}

CallbackChannel::ListenResult CallbackChannel::Listener::open(const QByteArray& path) {
    // Every instance holds the lock while its socket is at the name: a socket found there now was
    // left by one that ended without removing it.
    struct stat existing {};
    if (::lstat(path.constData(), &existing) == 0 &&
        (!S_ISSOCK(existing.st_mode) || ::unlink(path.constData()) != 0)) {
        return ListenResult::Failed;
    }
    // Bound and made private in a fresh folder only this user can enter, and only then moved onto its
    // name: at no moment can anyone else connect to it.
    QByteArray folder = path + ".XXXXXX";
    if (!::mkdtemp(folder.data())) {
        return ListenResult::Failed;
    }
    const QByteArray staged = folder + "/s";
    ChannelDescriptor socket = listenAt(staged);
    // Not over an existing file, which only a program that takes no lock can have put there.
    bool moved = socket.isValid() &&
                 ::renameat2(AT_FDCWD, staged.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE) == 0;
    if (socket.isValid() && !moved && errno == EINVAL) {
        moved = ::rename(staged.constData(), path.constData()) == 0; // a file system that cannot refuse
    }
    ::unlink(staged.constData()); // still there unless moved
    ::rmdir(folder.constData());
    struct stat file {};
    if (!moved || ::lstat(path.constData(), &file) != 0) {
        return ListenResult::Failed;
    }
    m_path = path;
    m_file = file;
    m_socket = socket.release();
    return ListenResult::Listening;
}

QString CallbackChannel::defaultServerName() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        return {};
    }
    // A run on other settings and data folders is another profile, with an instance of its own.
    QCryptographicHash profile(QCryptographicHash::Sha256);
    for (const auto location : {QStandardPaths::GenericConfigLocation, QStandardPaths::GenericDataLocation}) {
        profile.addData(QFile::encodeName(
            QDir::cleanPath(QDir(QStandardPaths::writableLocation(location)).absolutePath())));
        profile.addData(QByteArrayView("\0", 1));
    }
    return folder + u'/' + QLatin1String(kServerFilePrefix) +
           QString::fromLatin1(profile.result().toHex().left(16));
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
    return acceptedUrl(url) && sendToHolder(serverName, url);
}

bool CallbackChannel::present(const QString& serverName, const QByteArray& activationToken) {
    // A token the instance would refuse is left out: the request still counts without it.
    QByteArray request(kPresentRequest);
    if (isActivationToken(activationToken)) {
        request += ' ' + activationToken;
    }
    return sendToHolder(serverName, request);
}

CallbackChannel::CallbackChannel(QString serverName, QObject* parent)
    : QObject(parent)
    , m_serverName(std::move(serverName)) {}

CallbackChannel::~CallbackChannel() = default;

CallbackChannel::ListenResult CallbackChannel::claim() {
    if (m_listener) {
        return ListenResult::Listening;
    }
    if (m_serverName.isEmpty()) {
        return ListenResult::Failed;
    }
    const QByteArray path = socketPath(m_serverName);
    if (!addressOf(path)) {
        return ListenResult::Failed;
    }
    auto listener = std::make_unique<Listener>();
    ListenResult result = listener->lock(lockPathOf(path));
    if (result == ListenResult::Listening) {
        result = listener->open(path);
    }
    if (result == ListenResult::Listening) {
        m_listener = std::move(listener);
    }
    return result;
}

CallbackChannel::ListenResult CallbackChannel::listen() {
    const ListenResult result = claim();
    if (result == ListenResult::Listening && !m_listener->isAccepting()) {
        connect(&m_listener->startAccepting(), &QSocketNotifier::activated, this, &CallbackChannel::accept);
    }
    return result;
}

bool CallbackChannel::isListening() const {
    return m_listener && m_listener->isAccepting();
}

void CallbackChannel::accept() {
    while (true) {
        ChannelDescriptor socket(
            ::accept4(m_listener->socket(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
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
            std::move(socket), [this](const QByteArray& message) { deliver(message); }, this);
    }
}

void CallbackChannel::deliver(const QByteArray& message) {
    if (const std::optional<QUrl> url = acceptedUrl(message)) {
        emit callbackReceived(*url);
    } else if (const std::optional<QByteArray> token = presentRequestToken(message)) {
        emit presentRequested(QString::fromLatin1(*token));
    }
}
