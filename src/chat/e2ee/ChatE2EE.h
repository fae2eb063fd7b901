#pragma once

#include "core/Errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

// The protocol layer of the encrypted chat: pure functions over bytes, callable from any thread.
// Every signed, hashed or key-derivation input is a length-prefixed frame:
//   part := u32 big-endian length ‖ bytes      frame := part*
namespace ChatE2EE {

inline constexpr std::uint32_t protocolVersion = 1;
inline constexpr std::int64_t attachmentChunkSize = 768 * 1024;
inline constexpr std::int64_t maximumEnvelopeSize = 32768;

// The one error of the chat protocol; each case has a fixed Russian text, which is its description()
// and its what().
class Failure final : public VelarinError {
public:
    enum class Case {
        Invalid,
        UnsupportedVersion,
        UntrustedRoot,
        InvalidDeviceChain,
        WrongRecipient,
        InvalidSignature,
        DecryptionFailed,
        Replay,
        // Not a protocol outcome: the crypto library refused an operation (a key it cannot load, a
        // failed random source). Kept last so the protocol's cases keep their order.
        CryptoFailure,
    };

    static Failure invalid(QString field) { return Failure(Case::Invalid, std::move(field)); }
    static Failure unsupportedVersion() { return Failure(Case::UnsupportedVersion); }
    static Failure untrustedRoot() { return Failure(Case::UntrustedRoot); }
    static Failure invalidDeviceChain() { return Failure(Case::InvalidDeviceChain); }
    static Failure wrongRecipient() { return Failure(Case::WrongRecipient); }
    static Failure invalidSignature() { return Failure(Case::InvalidSignature); }
    static Failure decryptionFailed() { return Failure(Case::DecryptionFailed); }
    static Failure replay() { return Failure(Case::Replay); }
    static Failure cryptoFailure() { return Failure(Case::CryptoFailure); }

    [[nodiscard]] Case failureCase() const { return m_case; }
    // The field word of an invalid failure; empty for the other cases.
    [[nodiscard]] const QString& field() const { return m_field; }
    [[nodiscard]] QString description() const override;

    friend bool operator==(const Failure& a, const Failure& b) {
        return a.m_case == b.m_case && a.m_field == b.m_field;
    }

private:
    explicit Failure(Case c, QString field = {})
        : m_case(c)
        , m_field(std::move(field)) {}
    Case m_case;
    QString m_field;
};

[[nodiscard]] QString canonicalUUID(const QUuid& uuid);
// Lower-case canonical text only; throws invalid("uuid").
[[nodiscard]] QUuid parseCanonicalUUID(const QString& text);
[[nodiscard]] QByteArray uuidBytes(const QUuid& uuid);

[[nodiscard]] QString base64URLEncodedString(QByteArrayView bytes);
// Strict inverse of the encoder; throws invalid("base64url").
[[nodiscard]] QByteArray decodeBase64URL(const QString& text,
                                         std::optional<qsizetype> exactLength = std::nullopt);

// Throws invalid("frame") for a part longer than 2^32-1 bytes.
[[nodiscard]] QByteArray frame(const QList<QByteArray>& parts);
// Exactly `expectedParts` whole parts, nothing left over; throws invalid("frame").
[[nodiscard]] QList<QByteArray> decodeFrame(QByteArrayView data, qsizetype expectedParts);
// Big-endian u32 at `offset`; the caller guarantees the four bytes are there.
[[nodiscard]] std::uint32_t readUInt32(QByteArrayView data, qsizetype offset);

} // namespace ChatE2EE
