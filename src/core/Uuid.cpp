#include "core/Uuid.h"

namespace {
// Value of one hexadecimal digit, or -1.
int hexValue(char16_t c, UuidCase rule) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (rule == UuidCase::AnyCase && c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

char16_t unit(QChar c) {
    return c.unicode();
}

char16_t unit(char c) {
    return static_cast<unsigned char>(c);
}

// Either view of text: a byte above ASCII is no hexadecimal digit, as its character is not.
template <class View>
std::optional<QUuid> parseUuidText(View text, UuidCase rule) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    // Decoded straight into the 16 bytes: snapshots carry thousands of ids.
    char bytes[16];
    int out = 0;
    for (qsizetype i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (unit(text[i]) != u'-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        const int high = hexValue(unit(text[i]), rule);
        const int low = hexValue(unit(text[i + 1]), rule);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[out++] = static_cast<char>(high << 4 | low);
        i += 2;
    }
    return QUuid::fromRfc4122(QByteArrayView(bytes, 16));
}

} // namespace

QString canonicalUuid(const QUuid& uuid) {
    return uuid.toString(QUuid::WithoutBraces);
}

QString upperUuid(const QUuid& uuid) {
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(QStringView text, UuidCase rule) {
    return parseUuidText(text, rule);
}

std::optional<QUuid> parseUuid(QByteArrayView text, UuidCase rule) {
    return parseUuidText(text, rule);
}

QByteArray uuidBytes(const QUuid& uuid) {
    return uuid.toRfc4122();
}
