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
} // namespace

QString canonicalUuid(const QUuid& uuid) {
    return uuid.toString(QUuid::WithoutBraces);
}

QString upperUuid(const QUuid& uuid) {
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(QStringView text, UuidCase rule) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    // Decoded straight into the 16 bytes: snapshots carry thousands of ids.
    char bytes[16];
    int out = 0;
    for (qsizetype i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i].unicode() != u'-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        const int high = hexValue(text[i].unicode(), rule);
        const int low = hexValue(text[i + 1].unicode(), rule);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[out++] = static_cast<char>(high << 4 | low);
        i += 2;
    }
    return QUuid::fromRfc4122(QByteArrayView(bytes, 16));
}

QByteArray uuidBytes(const QUuid& uuid) {
    return uuid.toRfc4122();
}
