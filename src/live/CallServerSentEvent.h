#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <utility>

class CallEventStreamParser;

// One event of the call event stream, the one form in which call events travel through the program.
//
// The id, the name and the data lie one after another in one buffer of UTF-8 bytes, so an event costs
// one allocation however many parts it has; the id and the name become text when asked for.
class CallServerSentEvent final {
public:
    CallServerSentEvent() = default;
    CallServerSentEvent(QStringView id, QStringView event, QByteArrayView data);

    // From parts the caller knows to be UTF-8.
    [[nodiscard]] static CallServerSentEvent fromUtf8(QByteArrayView id, QByteArrayView event,
                                                      QByteArrayView data);

    // Decoded on every call; a leading byte-order mark stays a character, as every character counts.
    [[nodiscard]] QString id() const;
    [[nodiscard]] QString event() const;
    // The data lines joined with "\n", as UTF-8; the view lasts as long as the event (or a copy of it).
    [[nodiscard]] QByteArrayView data() const { return QByteArrayView(m_bytes).sliced(m_dataAt); }

    friend bool operator==(const CallServerSentEvent&, const CallServerSentEvent&) = default;

private:
    // The parser writes the parts straight into the buffer, the data from lines that lie apart.
    friend class CallEventStreamParser;
    CallServerSentEvent(QByteArray bytes, qsizetype nameAt, qsizetype dataAt)
        : m_bytes(std::move(bytes))
        , m_nameAt(nameAt)
        , m_dataAt(dataAt) {}

    QByteArray m_bytes; // id, name, data
    qsizetype m_nameAt = 0;
    qsizetype m_dataAt = 0;
};
