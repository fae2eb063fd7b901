/*
 * Holds the error texts, id and base64url conversions and length-prefixed framing that the rest of
 * the protocol layer builds on. Text conversions go to the core helpers, and rejected text becomes
 * a Failure naming the kind of input. frame() and decodeFrame() are inverses only when the reader
 * knows the part count, because the count is not in the bytes.
 */
#include "chat/e2ee/ChatE2EE.h"

#include "core/Base64Url.h"
#include "core/Uuid.h"

#include <QtEndian>

#include <limits>

namespace ChatE2EE {

QString Failure::description() const {
    switch (m_case) {
    case Case::Invalid:
        return QStringLiteral("Некорректное поле E2EE: ") + m_field + u'.';
    case Case::UnsupportedVersion:
        return QStringLiteral("Эта версия протокола E2EE не поддерживается.");
    case Case::UntrustedRoot:
        return QStringLiteral("Корневой ключ собеседника не совпадает с сохранённым.");
    case Case::InvalidDeviceChain:
        return QStringLiteral("Цепочка доверия устройств недействительна.");
    case Case::WrongRecipient:
        return QStringLiteral("Сообщение предназначено другому устройству.");
    case Case::InvalidSignature:
        return QStringLiteral("Подпись зашифрованного сообщения недействительна.");
    case Case::DecryptionFailed:
        return QStringLiteral("Не удалось расшифровать сообщение.");
    case Case::Replay:
        return QStringLiteral("Повторно доставленное сообщение отклонено.");
    case Case::CryptoFailure:
        return QStringLiteral("Ошибка криптографической библиотеки.");
    }
    // Reached only by a value outside the enum, since each case above returns.
    return {};
}

QString canonicalUUID(const QUuid& uuid) {
    return canonicalUuid(uuid);
}

QUuid parseCanonicalUUID(const QString& text) {
    const auto parsed = parseUuid(text, UuidCase::LowerOnly);
    if (!parsed) {
        throw Failure::invalid(QStringLiteral("uuid"));
    }
    return *parsed;
}

QByteArray uuidBytes(const QUuid& uuid) {
    // The leading :: selects the global helper; without it this function would call itself.
    return ::uuidBytes(uuid);
}

QString base64URLEncodedString(QByteArrayView bytes) {
    return base64UrlEncode(bytes);
}

QByteArray decodeBase64URL(const QString& text, std::optional<qsizetype> exactLength) {
    auto bytes = base64UrlDecode(text);
    // exactLength counts decoded bytes, not characters of text.
    if (!bytes || (exactLength && bytes->size() != *exactLength)) {
        throw Failure::invalid(QStringLiteral("base64url"));
    }
    return std::move(*bytes);
}

QByteArray frame(const QList<QByteArray>& parts) {
    qsizetype total = 0;
    for (const QByteArray& part : parts) {
        if (static_cast<quint64>(part.size()) > std::numeric_limits<std::uint32_t>::max()) {
            throw Failure::invalid(QStringLiteral("frame"));
        }
        // Each part costs four bytes beyond its content, even an empty one: parts of 3 and 0 bytes
        // give 7 + 4 = 11.
        total += 4 + part.size();
    }
    QByteArray out;
    out.reserve(total);
    for (const QByteArray& part : parts) {
        char prefix[4];
        qToBigEndian(static_cast<std::uint32_t>(part.size()), prefix);
        out.append(prefix, 4);
        out.append(part);
    }
    return out;
}

QList<QByteArray> decodeFrame(QByteArrayView data, qsizetype expectedParts) {
    QList<QByteArray> parts;
    qsizetype offset = 0;
    // Every pass consumes at least the four prefix bytes, so empty parts cannot stall the loop.
    while (offset < data.size()) {
        if (data.size() - offset < 4) {
            throw Failure::invalid(QStringLiteral("frame"));
        }
        const quint64 length = readUInt32(data, offset);
        offset += 4;
        // Comparing with the bytes left, rather than adding length to offset, avoids overflow: a
        // prefix of 2 with one byte left fails as 2 > 1. The count test runs before the copy, so
        // surplus parts are never stored.
        if (length > static_cast<quint64>(data.size() - offset) || parts.size() >= expectedParts) {
            throw Failure::invalid(QStringLiteral("frame"));
        }
        parts.append(data.sliced(offset, static_cast<qsizetype>(length)).toByteArray());
        offset += static_cast<qsizetype>(length);
    }
    // The loop refuses too many parts; this catches too few, including empty data when parts are
    // expected.
    if (parts.size() != expectedParts) {
        throw Failure::invalid(QStringLiteral("frame"));
    }
    return parts;
}

std::uint32_t readUInt32(QByteArrayView data, qsizetype offset) {
    return qFromBigEndian<std::uint32_t>(data.data() + offset);
}

} // namespace ChatE2EE
