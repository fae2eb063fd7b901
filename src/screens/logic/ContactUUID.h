#pragma once

#include <QString>

// The UUID a user types to add a friend. One normalised text serves both the warning under the
// field and the request, so what is checked is exactly what is sent.
namespace ContactUUID {

// Trimmed of white space and line breaks at both ends, then lower case.
[[nodiscard]] QString normalized(const QString& typed);
// Exactly 8-4-4-4-12 hexadecimal digits, 36 characters, nothing around them.
[[nodiscard]] bool isValid(const QString& normalized);

// The warning shows as soon as anything is typed that does not normalise to a valid UUID.
[[nodiscard]] bool showsWarning(const QString& typed);
// Sending (the button and the field's Return) needs a valid UUID and an idle session.
[[nodiscard]] bool canSend(const QString& typed, bool sessionBusy);

} // namespace ContactUUID
