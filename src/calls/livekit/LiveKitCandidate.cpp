/*
 * Turns an ICE candidate into compact JSON text and back. Encoding checks nothing, while decoding
 * treats the text as foreign input: a VelarinError raised by the reader and a failed check both
 * end as an empty optional.
 */
#include "calls/livekit/LiveKitCandidate.h"

#include "calls/livekit/LiveKitSignalHandler.h"
#include "core/Json.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace livekit {

QString encodeCandidate(const IceCandidate& candidate) {
    const QJsonObject init{{QStringLiteral("candidate"), candidate.candidate},
                           {QStringLiteral("sdpMid"), candidate.sdpMid},
                           {QStringLiteral("sdpMLineIndex"), candidate.sdpMLineIndex}};
    return QString::fromUtf8(QJsonDocument(init).toJson(QJsonDocument::Compact));
}

std::optional<IceCandidate> decodeCandidate(const QString& candidateInit) {
    try {
        const QJsonValue value = wire::parse(candidateInit.toUtf8());
        if (!value.isObject()) {
            return std::nullopt;
        }
        const wire::ObjectReader init(value.toObject());
        IceCandidate candidate;
        candidate.candidate = init.string(QLatin1StringView("candidate"));
        candidate.sdpMid = init.optionalString(QLatin1StringView("sdpMid")).value_or(QString());
        // An absent index becomes -1, to tell it from a real 0: with the mid "0" such a candidate
        // passes, with an empty mid it is refused.
        const qint64 index = init.optionalInteger(QLatin1StringView("sdpMLineIndex")).value_or(-1);
        // One line, naming its section by mid or by index within the limit the offers are held to.
        if (!candidate.candidate.startsWith(QLatin1StringView("candidate:")) ||
            candidate.candidate.contains(u'\r') || candidate.candidate.contains(u'\n') ||
            index >= LiveKitSignalHandler::kMaxMediaSections || (index < 0 && candidate.sdpMid.isEmpty()) ||
            candidate.sdpMid.size() > 32) {
            return std::nullopt;
        }
        // Without a usable index 0 is stored, and the mid, which cannot be empty here, names the
        // section.
        candidate.sdpMLineIndex = index < 0 ? 0 : int(index);
        return candidate;
    } catch (const VelarinError&) {
        return std::nullopt;
    }
}

} // namespace livekit
