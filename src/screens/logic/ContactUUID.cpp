/*
 * Normalises the typed text before each check, because isValid asks the parser for lower case
 * only.
 */
#include "screens/logic/ContactUUID.h"

#include "core/Uuid.h"

namespace ContactUUID {

QString normalized(const QString& typed) {
    return typed.trimmed().toLower();
}

bool isValid(const QString& normalized) {
    return parseUuid(normalized, UuidCase::LowerOnly).has_value();
}

bool showsWarning(const QString& typed) {
    // The raw text is tested for emptiness, so spaces alone already warn.
    return !typed.isEmpty() && !isValid(normalized(typed));
}

bool canSend(const QString& typed, bool sessionBusy) {
    return !sessionBusy && isValid(normalized(typed));
}

} // namespace ContactUUID
