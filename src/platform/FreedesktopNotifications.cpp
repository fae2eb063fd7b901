#include "platform/FreedesktopNotifications.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "core/Staleness.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kBusInterface = QStringLiteral("org.freedesktop.DBus");
const QString kDefaultAction = QStringLiteral("default");
const QString kBodyMarkup = QStringLiteral("body-markup");
const QString kApplicationName = QStringLiteral("Velarin");
const QString kDesktopEntry = QStringLiteral("velarin");
constexpr int kServerDefaultTimeout = -1;

// One call, answered on a later turn of the event loop. The pending call belongs to the
// connection, so the answer arrives even if the caller went away meanwhile.
QCoro::Task<QDBusMessage> send(QDBusConnection connection, QDBusMessage message) {
    QDBusPendingCallWatcher watcher(connection.asyncCall(message));
    async::WaitAwaitable answered({}, [&watcher](const std::shared_ptr<async::Waiter>& waiter) {
        if (watcher.isFinished()) {
            waiter->complete();
            return;
        }
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [waiter] { waiter->complete(); });
    });
    co_await std::move(answered);
    co_return watcher.reply();
}

CodedError failure(const QDBusMessage& reply) {
    return CodedError(int(reply.type()), reply.errorMessage());
}
} // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection connection, QObject* parent)
    : LocalNotificationCenter(parent)
    , m_connection(std::move(connection)) {}

void FreedesktopNotifications::listen() {
    if (m_listening) {
        return;
    }
    m_listening = true;
    // Each subscription waits for Qt's bus thread, so it is made at the first notification rather
    // than at launch: no signal concerns this process before then. The rules go out on this
    // connection ahead of the Notify that follows, so the bus applies them first.
    // No sender filter here: the sender is checked per signal against the ids' server.
    m_connection.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                         SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    m_connection.connect(QString(), kPath, kInterface, QStringLiteral("ActivationToken"), this,
                         SLOT(onActivationToken(uint, QString, QDBusMessage)));
    m_connection.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                         SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
}

FreedesktopNotifications::~FreedesktopNotifications() = default;

QString FreedesktopNotifications::escapedBody(const QString& body) {
    QString escaped;
    escaped.reserve(body.size());
    for (const QChar c : body) {
        if (c == u'&') {
            escaped += u"&amp;";
        } else if (c == u'<') {
            escaped += u"&lt;";
        } else if (c == u'>') {
            escaped += u"&gt;";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

QCoro::Task<std::optional<QStringList>> FreedesktopNotifications::readCapabilities(QString destination) {
    auto asked = send(m_connection, QDBusMessage::createMethodCall(destination, kPath, kInterface,
                                                                   QStringLiteral("GetCapabilities")));
    const QDBusMessage reply = co_await std::move(asked);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
        reply.arguments().constFirst().typeId() != QMetaType::QStringList) {
        co_return std::nullopt;
    }
    co_return reply.arguments().constFirst().toStringList();
}

QCoro::Task<std::optional<QString>> FreedesktopNotifications::currentOwner() {
    QDBusMessage question =
        QDBusMessage::createMethodCall(kBusService, kBusPath, kBusInterface, QStringLiteral("GetNameOwner"));
    question << kService;
    auto asked = send(m_connection, question);
    const QDBusMessage reply = co_await std::move(asked);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
        reply.arguments().constFirst().typeId() != QMetaType::QString) {
        co_return std::nullopt;
    }
    co_return reply.arguments().constFirst().toString();
}

QCoro::Task<LocalNotificationCenter::AuthorizationStatus> FreedesktopNotifications::authorizationStatus() {
    // Asked by name: a server that the bus starts on demand counts.
    auto read = readCapabilities(kService);
    const std::optional<QStringList> capabilities = co_await std::move(read);
    co_return capabilities ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
}

QCoro::Task<void> FreedesktopNotifications::requestAuthorization() {
    co_return;
}

QCoro::Task<void> FreedesktopNotifications::add(Request request) {
    const async::Staleness alive(this, {});
    auto owner = currentOwner();
    std::optional<QString> server = co_await std::move(owner);
    alive.check();
    if (!server) {
        // The bus may start a server on the first call by name.
        auto started = readCapabilities(kService);
        co_await std::move(started);
        alive.check();
        auto ownerNow = currentOwner();
        server = co_await std::move(ownerNow);
        alive.check();
        if (!server) {
            throw CodedError(int(QDBusMessage::ErrorMessage), QString());
        }
    }
    // Capabilities of another instance say nothing about this one.
    if (!m_capabilities || m_capabilities->server != *server) {
        auto read = readCapabilities(*server);
        const std::optional<QStringList> list = co_await std::move(read);
        alive.check();
        if (!list) {
            throw CodedError(int(QDBusMessage::ErrorMessage), QString());
        }
        m_capabilities = Capabilities{*server, *list};
    }
    const Capabilities capabilities = *m_capabilities;
    if (m_server != capabilities.server) {
        // Ids of an earlier instance name nothing, or someone else's notification, on this one.
        m_ids.clear();
        m_shown.clear();
        m_server = capabilities.server;
    }
    const bool markup = capabilities.list.contains(kBodyMarkup);
    const uint replaces = m_ids.value(request.identifier, 0);

    // Addressed to the instance itself, so the id it answers belongs to the instance checked above.
    QDBusMessage message =
        QDBusMessage::createMethodCall(capabilities.server, kPath, kInterface, QStringLiteral("Notify"));
    message << kApplicationName << replaces << QString() << request.title
            << (markup ? escapedBody(request.body) : request.body)
            // The default action is the click on the notification itself; it has no button to label.
            << QStringList{kDefaultAction, QString()}
            << QVariantMap{{QStringLiteral("desktop-entry"), kDesktopEntry}} << qint32(kServerDefaultTimeout);
    listen();
    auto sent = send(m_connection, message);
    const QDBusMessage reply = co_await std::move(sent);
    alive.check();
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw failure(reply);
    }
    if (reply.arguments().size() != 1 || reply.arguments().constFirst().typeId() != QMetaType::UInt) {
        throw CodedError(int(QDBusMessage::InvalidMessage), QString());
    }
    if (m_server != capabilities.server) {
        co_return; // another instance took over meanwhile; this id means nothing to it
    }
    const uint id = reply.arguments().constFirst().toUInt();
    if (replaces != 0 && replaces != id) {
        forget(replaces);
    }
    // A server may hand out a closed entry's id again.
    if (const auto earlier = m_shown.constFind(id); earlier != m_shown.constEnd()) {
        m_ids.remove(earlier->identifier);
    }
    m_ids.insert(request.identifier, id);
    m_shown.insert(id, Shown{request.identifier, std::move(request.userInfo), QString()});
}

FreedesktopNotifications::Shown* FreedesktopNotifications::shownBySender(uint id, const QDBusMessage& message,
                                                                         bool ownerOnly) {
    const auto found = m_shown.find(id);
    if (found == m_shown.end() || message.service().isEmpty() || message.service() != m_server) {
        return nullptr;
    }
    if (ownerOnly) {
        // A blocking question to the bus daemon itself (never to a server), asked only per click.
        const QDBusConnectionInterface* bus = m_connection.interface();
        if (!bus) {
            return nullptr;
        }
        const QDBusReply<QString> owner = bus->serviceOwner(kService);
        if (!owner.isValid() || owner.value() != message.service()) {
            return nullptr;
        }
    }
    return &*found;
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString& actionKey,
                                               const QDBusMessage& message) {
    if (actionKey != kDefaultAction) {
        return;
    }
    Shown* shown = shownBySender(id, message, true);
    if (!shown) {
        return;
    }
    const QVariantMap userInfo = shown->userInfo;
    const QString token = std::exchange(shown->activationToken, QString());
    Q_EMIT activated(userInfo, token);
}

void FreedesktopNotifications::onActivationToken(uint id, const QString& token, const QDBusMessage& message) {
    if (Shown* shown = shownBySender(id, message, true)) {
        shown->activationToken = token;
    }
}

void FreedesktopNotifications::onNotificationClosed(uint id, uint reason, const QDBusMessage& message) {
    Q_UNUSED(reason);
    if (shownBySender(id, message, false)) {
        forget(id);
    }
}

void FreedesktopNotifications::forget(uint id) {
    if (const auto found = m_shown.constFind(id); found != m_shown.constEnd()) {
        if (m_ids.value(found->identifier) == id) {
            m_ids.remove(found->identifier);
        }
        m_shown.erase(found);
    }
}
