#pragma once

#include <QByteArrayView>
#include <QString>

namespace wire {

// Exactly what QString::fromUtf8 gives for the same bytes, in one pass and one allocation for
// well-formed text (runs of ASCII are widened 16 bytes at a time). What Qt treats specially —
// malformed sequences, a byte-order mark at the start — is handed to QString::fromUtf8 whole.
[[nodiscard]] QString decodeUtf8(QByteArrayView bytes);

// True when every sequence is well-formed UTF-8 (no overlong form, surrogate or code point past
// U+10FFFF, nothing cut short): the text QString::fromUtf8 decodes without a replacement character.
[[nodiscard]] bool isWellFormedUtf8(QByteArrayView bytes);

} // namespace wire
