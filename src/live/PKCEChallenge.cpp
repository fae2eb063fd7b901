/*
 * Makes the verifier and state of a browser step, derives the challenge from the verifier, and
 * later extracts the code from the callback URL. The same object must live from the start request
 * to the exchange, since code() compares the callback with its own state and the exchange needs
 * the verifier behind the challenge already sent. A failed draw, digest or check throws LiveError.
 */
#include "live/PKCEChallenge.h"

#include "core/Base64Url.h"
#include "core/Errors.h"
#include "core/Utf8Text.h"

#include <QTextBoundaryFinder>
#include <QUrlQuery>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <optional>

namespace {
constexpr int kRandomSize = 32;
constexpr qsizetype kMaxCodeLength = 256;
const QString kCallbackScheme = QStringLiteral("velarinwire.ios");
const QString kCallbackHost = QStringLiteral("callback");

QString randomText(const PKCEChallenge::RandomSource& random) {
    unsigned char bytes[kRandomSize];
    if (!random(bytes, kRandomSize)) {
        throw LiveError(text("Не удалось подготовить безопасную привязку."));
    }
    const QString encoded = PKCEChallenge::base64URL(QByteArrayView(bytes, kRandomSize));
    // Wipes the raw bytes off the stack; a plain memset before return could be optimised away. The
    // encoded text, 43 characters for 32 bytes, lives on.
    OPENSSL_cleanse(bytes, sizeof bytes);
    return encoded;
}

// User-perceived characters, as the limit is meant.
qsizetype graphemeCount(const QString& value) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, value);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

// The value of the one item named `name`; none when there is no such item, or more than one.
std::optional<QString> onlyItem(const QList<QPair<QString, QString>>& items, const QString& name) {
    std::optional<QString> found;
    for (const auto& [key, value] : items) {
        if (key == name) {
            // A repeated name counts as absent, so a callback with two states or two codes is
            // refused rather than decided by item order.
            if (found) {
                return std::nullopt;
            }
            found = value;
        }
    }
    return found;
}
} // namespace

PKCEChallenge::PKCEChallenge(QString verifier, QString state)
    : m_verifier(std::move(verifier))
    , m_state(std::move(state)) {}

PKCEChallenge PKCEChallenge::make() {
    // RAND_bytes can also return -1, which would convert to true, hence the comparison with 1.
    return make([](unsigned char* out, int size) { return RAND_bytes(out, size) == 1; });
}

PKCEChallenge PKCEChallenge::make(const RandomSource& random) {
    // Two statements fix the order of the draws; as constructor arguments they could be evaluated
    // in either order.
    QString verifier = randomText(random);
    QString state = randomText(random);
    return PKCEChallenge(std::move(verifier), std::move(state));
}

QString PKCEChallenge::challenge() const {
    const QByteArray utf8 = m_verifier.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(utf8.constData(), size_t(utf8.size()), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw LiveError(text("Не удалось подготовить безопасную привязку."));
    }
    return base64URL(QByteArrayView(digest, length));
}

QString PKCEChallenge::code(const QUrl& callback) const {
    const LiveError invalid(text("Не удалось проверить ответ привязки. Начните заново."));
    if (!callback.isValid() || callback.scheme() != kCallbackScheme || callback.host() != kCallbackHost ||
        !callback.path().isEmpty()) {
        throw invalid;
    }
    // The authority must be the bare host: this also refuses an empty user ("@callback").
    if (!callback.userInfo().isEmpty() || callback.port() != -1 || callback.hasFragment() ||
        callback.authority(QUrl::FullyEncoded) != callback.host(QUrl::FullyEncoded)) {
        throw invalid;
    }
    if (!callback.hasQuery()) {
        throw invalid;
    }
    const auto items = QUrlQuery(callback).queryItems(QUrl::FullyDecoded);
    const std::optional<QString> state = onlyItem(items, QStringLiteral("state"));
    if (!state || *state != m_state) {
        throw invalid;
    }
    const std::optional<QString> code = onlyItem(items, QStringLiteral("code"));
    // The limit is inclusive: 256 characters pass, 257 do not. The state was checked first, so a
    // code is looked at only in an answer to this pair.
    if (!code || code->isEmpty() || graphemeCount(*code) > kMaxCodeLength) {
        throw invalid;
    }
    return *code;
}

QString PKCEChallenge::base64URL(QByteArrayView bytes) {
    return base64UrlEncode(bytes);
}
