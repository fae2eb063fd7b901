#pragma once

#include <QObject>

class QDBusVariant;
class QVariant;

// The desktop's light or dark preference, as far as the desktop states one.
class SystemColorScheme : public QObject {
    Q_OBJECT
public:
    enum class Preference { None, Dark, Light };

    using QObject::QObject;
    ~SystemColorScheme() override = default;

    [[nodiscard]] virtual Preference preference() const = 0;

signals:
    void preferenceChanged();
};

// The preference from the desktop portal's "color-scheme" setting. It is read once without waiting
// for the answer (a desktop without a portal must not slow the start), and followed afterwards
// through the portal's change signal. No portal, or no answer yet, states no preference.
class PortalColorScheme final : public SystemColorScheme {
    Q_OBJECT
public:
    explicit PortalColorScheme(QObject* parent = nullptr);

    [[nodiscard]] Preference preference() const override { return m_preference; }

    // The portal's value (1 prefers dark, 2 prefers light, anything else none), however deeply the
    // answer wraps it in variants.
    [[nodiscard]] static Preference fromPortalValue(const QVariant& value);

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void setPreference(Preference preference);

    Preference m_preference = Preference::None;
};
