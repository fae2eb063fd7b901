#include "live/CallServerSentEvent.h"

#include <QStringDecoder>

#include <cstring>
#include <initializer_list>

namespace {

// Keeps a leading byte-order mark, which QString::fromUtf8 would drop.
QString decodeText(QByteArrayView utf8) {
    if (!utf8.startsWith("\xEF\xBB\xBF")) {
        return QString::fromUtf8(utf8);
    }
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

} // namespace

CallServerSentEvent::CallServerSentEvent(QStringView id, QStringView event, QByteArrayView data)
    : CallServerSentEvent(fromUtf8(id.toUtf8(), event.toUtf8(), data)) {}

CallServerSentEvent CallServerSentEvent::fromUtf8(QByteArrayView id, QByteArrayView event,
                                                  QByteArrayView data) {
    QByteArray bytes(id.size() + event.size() + data.size(), Qt::Uninitialized);
    char* to = bytes.data();
    // An empty view may hold no pointer at all, which memcpy refuses.
    for (const QByteArrayView part : {id, event, data}) {
        if (!part.isEmpty()) {
            std::memcpy(to, part.data(), std::size_t(part.size()));
            to += part.size();
        }
    }
    return CallServerSentEvent(std::move(bytes), id.size(), id.size() + event.size());
}

QString CallServerSentEvent::id() const {
    return decodeText(QByteArrayView(m_bytes).first(m_nameAt));
}

QString CallServerSentEvent::event() const {
    return decodeText(QByteArrayView(m_bytes).sliced(m_nameAt, m_dataAt - m_nameAt));
}
