#pragma once

#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <functional>

// The pair that ties one browser step to the request that started it: the start request carries
// challenge() and state(), the exchange carries verifier(). Both values are base64url of 32 fresh
// random bytes.
class PKCEChallenge final {
public:
    // Fills `size` bytes at `out`; false when the generator failed.
    using RandomSource = std::function<bool(unsigned char* out, int size)>;

    // Draws the verifier first, then the state. Throws LiveError when the generator fails.
    [[nodiscard]] static PKCEChallenge make();
    [[nodiscard]] static PKCEChallenge make(const RandomSource& random);

    PKCEChallenge(QString verifier, QString state);

    [[nodiscard]] const QString& verifier() const { return m_verifier; }
    [[nodiscard]] const QString& state() const { return m_state; }
    // S256: base64url of the SHA-256 of the verifier's UTF-8 bytes.
    [[nodiscard]] QString challenge() const;

    // The one-time code of a callback URL that answers this pair's state; throws LiveError for any
    // other URL.
    [[nodiscard]] QString code(const QUrl& callback) const;

    // base64url without padding.
    [[nodiscard]] static QString base64URL(QByteArrayView bytes);

private:
    QString m_verifier;
    QString m_state;
};
