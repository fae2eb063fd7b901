/*
 * Turns bytes into unpadded base64url text and back; decoding must pass an alphabet check, a
 * length check, Qt's decoder and a re-encoding that reproduces the input.
 */
#include "core/Base64Url.h"

namespace {
constexpr auto kOptions = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

bool isUrlAlphabet(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-' ||
           u == u'_';
}
} // namespace

QString base64UrlEncode(QByteArrayView bytes) {
    // fromRawData wraps the caller's bytes without copying them; they need to last only through
    // this expression.
    return QString::fromLatin1(QByteArray::fromRawData(bytes.data(), bytes.size()).toBase64(kOptions));
}

std::optional<QByteArray> base64UrlDecode(QStringView text) {
    for (QChar c : text) {
        if (!isUrlAlphabet(c)) {
            return std::nullopt;
        }
    }
    // Each character carries 6 bits: a tail of 2 or 3 yields 1 or 2 bytes, but a lone character
    // cannot fill one.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    const QByteArray latin = text.toLatin1();
    auto result = QByteArray::fromBase64Encoding(latin, QByteArray::Base64UrlEncoding |
                                                            QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    // Re-encoding refuses texts whose unused low bits are not zero.
    if (result.decoded.toBase64(kOptions) != latin) {
        return std::nullopt;
    }
    return std::move(result.decoded);
}
