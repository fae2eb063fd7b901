#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// base64url without padding: the text form of every byte string on the wire.
[[nodiscard]] QString base64UrlEncode(QByteArrayView bytes);

// Strict inverse of base64UrlEncode: no padding, only the url alphabet, and the canonical form only
// (leftover low bits must be zero). The empty text is zero bytes.
[[nodiscard]] std::optional<QByteArray> base64UrlDecode(QStringView text);
