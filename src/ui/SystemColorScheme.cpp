/*
 * Asks the desktop portal over the session bus for the colour scheme and keeps the answer current.
 * The constructor subscribes to changes and sends one asynchronous read; both paths unwrap the
 * value with fromPortalValue and end in setPreference, which announces it only when it differs.
 * Without a session bus, or when the read fails, the stored preference stays as it was.
 */
#include "ui/SystemColorScheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVariant>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

} // namespace

PortalColorScheme::PortalColorScheme(QObject* parent)
    : SystemColorScheme(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // Subscribed before the read goes out, so a change made while the answer is under way is not
    // missed. The slot is looked up by its text at run time, so this signature must match
    // settingChanged.
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << kGroup << kKey;
    // Never activate a portal just for this: when none runs, the system states no preference.
    read.setAutoStartService(false);
    // As a child of this object the watcher dies with it, so the lambda never runs on a destroyed
    // object.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QVariant> reply = *call;
        if (!reply.isError()) {
            setPreference(fromPortalValue(reply.value()));
        }
    });
}

SystemColorScheme::Preference PortalColorScheme::fromPortalValue(const QVariant& value) {
    QVariant inner = value;
    // The Read method answers a variant inside a variant.
    for (int depth = 0; depth < 4 && inner.userType() == qMetaTypeId<QDBusVariant>(); ++depth) {
        inner = inner.value<QDBusVariant>().variant();
    }
    // Two wrappers round an unsigned 1 take two passes and give Dark; a string, or a value wrapped
    // five deep, gives None.
    const int type = inner.userType();
    if (type != QMetaType::UInt && type != QMetaType::Int) {
        return Preference::None;
    }
    const uint number = inner.toUInt();
    switch (number) {
    case 1:
        return Preference::Dark;
    case 2:
        return Preference::Light;
    default:
        return Preference::None;
    }
}

void PortalColorScheme::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group == kGroup && key == kKey) {
        setPreference(fromPortalValue(value.variant()));
    }
}

void PortalColorScheme::setPreference(Preference preference) {
    if (preference == m_preference) {
        return;
    }
    // Stored before the signal, so a listener that calls preference() sees the new value.
    m_preference = preference;
    emit preferenceChanged();
}
