#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

enum class UuidCase {
    LowerOnly, // the canonical wire form: lower case only
    AnyCase,   // either letter case, otherwise strictly 8-4-4-4-12
};

// 36 characters, lower case: the form written on the wire.
[[nodiscard]] QString canonicalUuid(const QUuid& uuid);
// 36 characters, upper case: the form of identifiers the program stores for itself.
[[nodiscard]] QString upperUuid(const QUuid& uuid);
// Exactly 8-4-4-4-12 hexadecimal digits, nothing around them; the nil UUID is valid.
[[nodiscard]] std::optional<QUuid> parseUuid(QStringView text, UuidCase rule);
[[nodiscard]] std::optional<QUuid> parseUuid(QByteArrayView text, UuidCase rule);
// The 16 raw bytes in text order.
[[nodiscard]] QByteArray uuidBytes(const QUuid& uuid);
