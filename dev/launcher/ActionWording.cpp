/*
 * Turns an action's kind and JSON data into a Russian title and a list of labelled lines. A
 * constant table gives each known kind its title and its fields in display order, and both public
 * steps start by searching it. The lines come in two passes: first the table's fields, whose ids
 * may be replaced through the lookups given at construction, then the remaining keys of the data
 * under their raw names. An unknown kind thus still gets a title and shows all its data.
 */
#include "dev/launcher/ActionWording.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <cmath>

namespace devlauncher {

namespace {

// The key is read as Latin-1 and the label as UTF-8, so a key must stay ASCII while a label may be
// Cyrillic.
struct Field {
    const char* key;
    const char* label;
    // Which lookup names the value, if any.
    enum class Lookup { None, Person, ContactUUID, Request, Credential, Hours, Approve, Accept } lookup;
};

// The order of the fields is the order of the lines on the page, whatever the order in the data.
struct Kind {
    const char* kind;
    const char* title;
    QList<Field> fields;
};

using L = Field::Lookup;

// Built on first use and never changed afterwards, so the pointers findKind returns into it stay
// valid.
const QList<Kind>& kinds() {
    static const QList<Kind> all = {
        {"create_request",
         "Создать заявку",
         {{"recipient_id", "Получатель", L::Person},
          {"title", "Заголовок", L::None},
          {"body", "Текст", L::None}}},
        {"decide_request",
         "Ответить на заявку",
         {{"id", "Заявка", L::Request}, {"approve", "Решение", L::Approve}}},
        {"cancel_request", "Отменить заявку", {{"id", "Заявка", L::Request}}},
        {"send_contact", "Отправить запрос в друзья", {{"contact_uuid", "Кому", L::ContactUUID}}},
        {"decide_contact",
         "Ответить на запрос дружбы",
         {{"id", "Запрос", L::None}, {"accept", "Решение", L::Accept}}},
        {"set_contact_alias",
         "Изменить личный псевдоним",
         {{"contact_id", "Друг", L::Person}, {"alias", "Псевдоним", L::None}}},
        {"create_invite", "Создать приглашение", {{"hours", "Срок действия", L::Hours}}},
        {"rename_credential",
         "Переименовать способ входа",
         {{"credential_id", "Способ входа", L::Credential}, {"label", "Новое название", L::None}}},
        {"revoke_credential", "Отозвать способ входа", {{"credential_id", "Способ входа", L::Credential}}},
        {"revoke_device_key", "Отозвать ключ устройства", {{"device_key_id", "Ключ", L::None}}},
        {"unlock_chats", "Открыть зашифрованные чаты", {}},
        {"set_chat_lock", "Изменить защиту чатов", {{"enabled", "Защита включена", L::None}}},
    };
    return all;
}

// An exact, case-sensitive match; null for a kind outside the table, which callers must check.
const Kind* findKind(const QString& kind) {
    for (const Kind& known : kinds()) {
        if (kind == QLatin1StringView(known.kind)) {
            return &known;
        }
    }
    return nullptr;
}

} // namespace

// Any of the lookups may be left empty: named tests them before calling.
ActionWording::ActionWording(Names names)
    : m_names(std::move(names)) {}

QString ActionWording::title(const QString& kind, const QJsonObject& data) const {
    const Kind* known = findKind(kind);
    if (!known) {
        return QStringLiteral("Действие «%1»").arg(kind);
    }
    // The decision is the point of these two: say it in the title, not only in a line below.
    if (kind == QLatin1String("decide_request") && data.value(QLatin1String("approve")).isBool()) {
        return data.value(QLatin1String("approve")).toBool() ? QStringLiteral("Подтвердить заявку")
                                                             : QStringLiteral("Отклонить заявку");
    }
    if (kind == QLatin1String("decide_contact") && data.value(QLatin1String("accept")).isBool()) {
        return data.value(QLatin1String("accept")).toBool() ? QStringLiteral("Принять запрос дружбы")
                                                            : QStringLiteral("Отклонить запрос дружбы");
    }
    // Also reached when approve or accept is missing or not a Boolean. toBool would read such a
    // value as false and announce a refusal, so the neutral title from the table stands instead.
    return QString::fromUtf8(known->title);
}

QList<ActionWording::Line> ActionWording::lines(const QString& kind, const QJsonObject& data) const {
    QList<Line> out;
    QSet<QString> shown;
    if (const Kind* known = findKind(kind)) {
        for (const Field& field : known->fields) {
            const QString key = QString::fromLatin1(field.key);
            // An absent field gets no line. A key present with null does get one, with the text
            // "null".
            if (!data.contains(key)) {
                continue;
            }
            // Marks the key as handled, so that the second pass does not list it again under its
            // raw name.
            shown.insert(key);
            const QJsonValue value = data.value(key);
            QString text;
            switch (field.lookup) {
            case L::Person:
                text = named(m_names.person, value);
                break;
            case L::ContactUUID:
                text = named(m_names.personByContactUUID, value);
                break;
            case L::Request:
                text = named(m_names.request, value);
                break;
            case L::Credential:
                text = named(m_names.credential, value);
                break;
            case L::Hours:
                // Only a JSON number gets the unit: 24 becomes "24 ч.", while the string "24"
                // stays "24".
                text = value.isDouble() ? QStringLiteral("%1 ч.").arg(plain(value)) : plain(value);
                break;
            case L::Approve:
                // A value that is not a Boolean is shown as it came; toBool would turn it into a
                // refusal nobody sent.
                text = !value.isBool()  ? plain(value)
                       : value.toBool() ? QStringLiteral("подтвердить")
                                        : QStringLiteral("отклонить");
                break;
            case L::Accept:
                text = !value.isBool()  ? plain(value)
                       : value.toBool() ? QStringLiteral("принять")
                                        : QStringLiteral("отклонить");
                break;
            case L::None:
                text = plain(value);
                break;
            }
            // An empty alias removes the alias: say so rather than show nothing.
            if (key == QLatin1String("alias") && text.isEmpty()) {
                text = QStringLiteral("(убрать псевдоним)");
            }
            out.append(Line{QString::fromUtf8(field.label), text});
        }
    }
    // For an unknown kind nothing has been marked as shown, so this pass lists the whole data. It
    // also catches extra keys sent with a known kind, so the reader sees them before confirming.
    for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
        if (!shown.contains(it.key())) {
            out.append(Line{it.key(), plain(it.value())});
        }
    }
    return out;
}

QString ActionWording::plain(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("да") : QStringLiteral("нет");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Below 1e15 a double holds whole numbers exactly and the cast to qint64 cannot overflow,
        // so 3.0 prints as "3" and 1000000 keeps all its digits instead of turning into exponent
        // form.
        if (std::floor(number) == number && std::abs(number) < 1e15) {
            return QString::number(qint64(number));
        }
        return QString::number(number);
    }
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
        // Gives empty text. The lines never get here, as they read only keys the data contains.
        break;
    }
    return {};
}

// Tries a name first and falls back step by step: a value that is not a string goes through plain,
// and an id with an empty lookup or without a result is shown itself. The reader therefore sees
// what was sent even when no name is found.
QString ActionWording::named(const std::function<std::optional<QString>(const QString&)>& lookup,
                             const QJsonValue& value) const {
    if (!value.isString()) {
        return plain(value);
    }
    const QString id = value.toString();
    if (lookup) {
        if (const std::optional<QString> name = lookup(id)) {
            return *name;
        }
    }
    return id;
}

} // namespace devlauncher
