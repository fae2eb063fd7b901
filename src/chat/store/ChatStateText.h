#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// JSON strings of the trust state, written as the canonical writer writes them. Most texts there
// (ids, digests) are ASCII with nothing to escape: those go straight into the output in one pass,
// with no UTF-8 copy; anything else takes the canonical writer, so both give the same bytes.
namespace ChatStateText {

void appendString(QByteArray& out, const QString& text);
void appendUtf8(QByteArray& out, QByteArrayView utf8);
// True when `utf8` goes into a JSON string as it is, with nothing to escape.
[[nodiscard]] bool isPlainUtf8(QByteArrayView utf8);

} // namespace ChatStateText
