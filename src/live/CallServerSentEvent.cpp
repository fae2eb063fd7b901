/*
 * Builds, copies and decodes events whose id, name and data lie back to back in one buffer.
 * Construction from parts and copying both end in the private sizing constructor, which allocates
 * the buffer and writes its closing zero, after which put fills in the parts. Two offsets mark
 * where the name and the data begin, and the id and name are cut out by them when asked for.
 */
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

// An empty view may hold no pointer at all, which memcpy refuses.
char* put(char* to, QByteArrayView part) {
    if (!part.isEmpty()) {
        std::memcpy(to, part.data(), std::size_t(part.size()));
    }
    return to + part.size();
}

} // namespace

CallServerSentEvent::CallServerSentEvent(QStringView id, QStringView event, QByteArrayView data)
    : CallServerSentEvent(fromUtf8(id.toUtf8(), event.toUtf8(), data)) {}

CallServerSentEvent::CallServerSentEvent(const CallServerSentEvent& other)
    : CallServerSentEvent(other.m_size, other.m_nameAt, other.m_dataAt) {
    put(m_bytes.get(), other.bytes());
}

CallServerSentEvent& CallServerSentEvent::operator=(const CallServerSentEvent& other) {
    // The copy is made in full before this event changes, so a failed allocation leaves it as it
    // was.
    if (this != &other) {
        *this = CallServerSentEvent(other);
    }
    return *this;
}

CallServerSentEvent CallServerSentEvent::fromUtf8(QByteArrayView id, QByteArrayView event,
                                                  QByteArrayView data) {
    // Id "7", name "ring" and data "{}" give size 7, name at 1 and data at 5.
    CallServerSentEvent out(id.size() + event.size() + data.size(), id.size(), id.size() + event.size());
    char* to = out.m_bytes.get();
    for (const QByteArrayView part : {id, event, data}) {
        to = put(to, part);
    }
    return out;
}

QString CallServerSentEvent::id() const {
    return decodeText(bytes().first(m_nameAt));
}

QString CallServerSentEvent::event() const {
    return decodeText(bytes().sliced(m_nameAt, m_dataAt - m_nameAt));
}
