#pragma once

#include "live/CallServerSentEvent.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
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
    // Bytes held inline up to `Inline` and on the heap beyond, growing to at most `Max`: a fresh
    // parser, as every read of the stream makes, takes the usual line and event without allocating.
    // Clearing keeps what was allocated.
    template <std::size_t Inline, std::size_t Max>
    class Bytes {
    public:
        void append(const char* from, std::size_t count) {
            if (count == 0) { // an empty value's view may hold no pointer at all, which memcpy refuses
                return;
            }
            if (count > m_capacity - m_size) {
                grow(m_size + count);
            }
            char* const to = m_heap ? m_heap.get() : m_inline;
            if (count == 1) { // bytes trickling in one by one
                to[m_size++] = *from;
                return;
            }
            std::memcpy(to + m_size, from, count);
            m_size += count;
        }
        void push_back(char c) { append(&c, 1); }
        void clear() { m_size = 0; }
        [[nodiscard]] bool empty() const { return m_size == 0; }
        [[nodiscard]] std::string_view view() const { return {data(), m_size}; }
        [[nodiscard]] std::size_t capacity() const { return m_capacity; }

    private:
        [[nodiscard]] const char* data() const { return m_heap ? m_heap.get() : m_inline; }
        void grow(std::size_t needed);

        char m_inline[Inline];
        std::unique_ptr<char[]> m_heap;
        std::size_t m_size = 0;
        std::size_t m_capacity = Inline;
    };

    // Data lines read straight from the current piece are only pointed at, and copied once, into the
    // event, when it completes; whatever is still pointed at when the piece ends is kept first.
    static constexpr int kViewedDataLines = 4;

    std::optional<CallServerSentEvent> takeLine(std::string_view line, bool inPiece);
    void takeData(std::string_view value, bool inPiece);
    void keepViewedData();
    [[nodiscard]] QByteArray eventData() const;
    void appendPending(const char* from, const char* to);
    void resetEvent();

    Bytes<128, std::size_t(kMaxLineBytes)> m_line; // a line cut off by the end of a piece
    bool m_skipLF = false; // the last piece ended with CR: an LF starting the next one belongs to it

    // Plain strings: short ids and names stay inline.
    std::string m_id;
    std::string m_event;
    Bytes<256, std::size_t(kMaxDataBytes + kMaxDataLines)> m_data; // kept values, joined with "\n"
    std::array<std::string_view, kViewedDataLines> m_viewed;       // the values after those kept
    int m_viewedCount = 0;
    bool m_hasId = false;
    bool m_hasEvent = false;
    qsizetype m_dataLines = 0; // kept and viewed
    qsizetype m_dataBytes = 0;
    unsigned char m_seen = 0; // every byte read since the event began, OR-ed: below 0x80 is all ASCII
};
