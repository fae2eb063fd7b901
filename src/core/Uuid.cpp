#include "core/Uuid.h"

namespace {
bool isHex(char16_t c, UuidCase rule)
{
    if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')) {
        return true;
    }
    return rule == UuidCase::AnyCase && c >= u'A' && c <= u'F';
}
} // namespace

QString canonicalUuid(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces);
}

QString upperUuid(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(QStringView text, UuidCase rule)
{
    if (text.size() != 36) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool hyphenSlot = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenSlot ? c != u'-' : !isHex(c, rule)) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(text);
}

QByteArray uuidBytes(const QUuid& uuid)
{
    return uuid.toRfc4122();
}
