#pragma once

#include "live/CallServerSentEvent.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <string>
#include <string_view>

// Reads the call event stream as it arrives, in pieces cut at any byte, up to a complete event.
//
// Lines end at LF, CR or CRLF (also when the CR ends one piece and the LF starts the next); an empty
// line completes an event that has an id, an event name and at least one data line, and discards
// anything less. Lines starting with ":" are comments. After a field name and ":" one leading space
// of the value is dropped; a line without ":" is a field with an empty value.
//
// What it keeps is bounded whatever the stream sends: the data of one event, the line being read,
// and the number of data lines, so a server that never ends a line or an event cannot grow memory.
// Every byte is looked at once: a piece is scanned from where the last one stopped.
class CallEventStreamParser final {
public:
    // Sum of the data values of one event, joining line feeds not counted.
    static constexpr qsizetype kMaxDataBytes = 65536;
    // A line may carry a whole event's data and a field name; anything longer is refused as it grows.
    static constexpr qsizetype kMaxLineBytes = kMaxDataBytes + 1024;
    // Empty data lines add only joining line feeds; this keeps those bounded too.
    static constexpr qsizetype kMaxDataLines = kMaxDataBytes;

    // Reads `piece` up to the end of the first event it completes and returns that event; otherwise
    // reads all of it. `consumed`, when given, receives how many bytes were read. Reading may go on
    // with the rest of the piece: the next event starts fresh.
    //
    // Throws LiveError "Событие звонка превышает допустимый размер." when an event or a line grows
    // past its bound, and "Сервер вернул повреждённое событие звонка." when a completed event is not
    // UTF-8 text (a stream's bytes are never patched up into another event).
    [[nodiscard]] std::optional<CallServerSentEvent> feed(QByteArrayView piece,
                                                          qsizetype* consumed = nullptr);

    // Bytes held between pieces (allocated, not only used): flat in the length of the stream.
    [[nodiscard]] qsizetype retainedCapacity() const;

private:
    std::optional<CallServerSentEvent> takeLine(std::string_view line);
    void appendPending(const char* from, const char* to);
    void resetEvent();

    // Plain strings: clearing keeps their allocation (and short ids and names stay inline), so a
    // stream of many events allocates only for what it hands out.
    std::string m_line;    // a line cut off by the end of a piece
    bool m_skipLF = false; // the last piece ended with CR: an LF starting the next one belongs to it

    std::string m_id;
    std::string m_event;
    std::string m_data; // the values so far, joined with "\n"
    bool m_hasId = false;
    bool m_hasEvent = false;
    qsizetype m_dataLines = 0;
    qsizetype m_dataBytes = 0;
    unsigned char m_seen = 0; // every byte read since the event began, OR-ed: below 0x80 is all ASCII
};
