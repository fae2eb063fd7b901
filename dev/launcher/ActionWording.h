#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace devlauncher {

// What the confirmation page says about a signed action: its kind as a phrase and its data as
// labelled lines, with the ids it names turned into names where the service knows them. Every key of
// the data appears: a key this wording does not know is listed as it came.
class ActionWording final {
public:
    struct Line {
        QString label;
        QString value;
        friend bool operator==(const Line&, const Line&) = default;
    };

    // Looks up what an id names; none when unknown (the id is then shown itself).
    struct Names {
        std::function<std::optional<QString>(const QString& accountID)> person;
        std::function<std::optional<QString>(const QString& contactUUID)> personByContactUUID;
        std::function<std::optional<QString>(const QString& requestID)> request;
        std::function<std::optional<QString>(const QString& credentialID)> credential;
    };

    explicit ActionWording(Names names = {});

    [[nodiscard]] QString title(const QString& kind, const QJsonObject& data) const;
    [[nodiscard]] QList<Line> lines(const QString& kind, const QJsonObject& data) const;

    // A JSON value as plain text: text as it is, Booleans as "да"/"нет", whole numbers without a
    // fraction, anything else as compact JSON.
    [[nodiscard]] static QString plain(const QJsonValue& value);

private:
    [[nodiscard]] QString named(const std::function<std::optional<QString>(const QString&)>& lookup,
                                const QJsonValue& value) const;

    Names m_names;
};

} // namespace devlauncher
