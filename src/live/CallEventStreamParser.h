#pragma once

#include "live/CallServerSentEvent.h"

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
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
// A piece is scanned from where the last one stopped, every line end of a 64-byte block at once;
// a line cut off by the end of a piece is carried over, not scanned again.
class CallEventStreamParser final {
public:
    // Written out so that a value-initialised parser (as `std::optional::emplace()` makes) is not
    // zero-filled first, inline buffers included.
    CallEventStreamParser() noexcept {}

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
                                                          qsizetype* consumed = nullptr) {
        // A byte trickling in alone mostly only extends the line being read: kept here, without a call.
        if (piece.size() == 1 && !m_skipLF) {
            const char c = piece.front();
            if (c != '\n' && c != '\r' && m_line.size() < std::size_t(kMaxLineBytes)) {
                m_line.push_back(c);
                if (consumed) {
                    *consumed = 1;
                }
                return std::nullopt;
            }
        }
        return read(piece, consumed);
    }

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
            std::memcpy(to + m_size, from, count);
            m_size += count;
        }
        void push_back(char c) {
            if (m_size == m_capacity) {
                grow(m_size + 1);
            }
            (m_heap ? m_heap.get() : m_inline)[m_size++] = c;
        }
        void assign(std::string_view bytes) {
            m_size = 0;
            append(bytes.data(), bytes.size());
        }
        void clear() { m_size = 0; }
        [[nodiscard]] bool empty() const { return m_size == 0; }
        [[nodiscard]] std::size_t size() const { return m_size; }
        [[nodiscard]] std::string_view view() const { return {data(), m_size}; }
        [[nodiscard]] std::size_t capacity() const { return m_capacity; }

    private:
        [[nodiscard]] const char* data() const { return m_heap ? m_heap.get() : m_inline; }
        // The callers' bounds keep the size within Max; doubling is capped there too.
        void grow(std::size_t needed) {
            const std::size_t capacity = std::max(needed, std::min(2 * m_capacity, Max));
            auto grown = std::make_unique_for_overwrite<char[]>(capacity);
            std::memcpy(grown.get(), data(), m_size);
            m_heap = std::move(grown);
            m_capacity = capacity;
        }

        char m_inline[Inline];
        std::unique_ptr<char[]> m_heap;
        std::size_t m_size = 0;
        std::size_t m_capacity = Inline;
    };

    // An id or a name: pointed at while the piece it was read from lasts, and copied into its own
    // bytes only when it must outlive that piece, so a value read within one piece is copied once,
    // into the event.
    class Field {
    public:
        void set(std::string_view value, bool inPiece) {
            m_set = true;
            m_pointed = inPiece;
            if (inPiece) {
                m_value = value;
            } else {
                m_kept.assign(value);
                m_value = m_kept.view();
            }
        }
        void keep() {
            if (m_pointed) {
                set(m_value, false);
            }
        }
        void reset() {
            m_set = false;
            m_pointed = false;
            m_value = {};
        }
        [[nodiscard]] bool isSet() const { return m_set; }
        [[nodiscard]] std::string_view value() const { return m_value; }
        [[nodiscard]] std::size_t capacity() const { return m_kept.capacity(); }

    private:
        Bytes<32, std::size_t(kMaxLineBytes)> m_kept;
        std::string_view m_value;
        bool m_set = false;
        bool m_pointed = false;
    };

    // Data lines read straight from the current piece are only pointed at, and copied once, into the
    // event, when it completes; whatever is still pointed at when the piece ends is kept first.
    static constexpr int kViewedDataLines = 4;

    std::optional<CallServerSentEvent> read(QByteArrayView piece, qsizetype* consumed);
    const char* takeCarriedLine(const char* from, const char* end);
    // A line that is not empty; one read from the piece (`InPiece`) rather than put together from
    // several is pointed at rather than copied.
    template <bool InPiece>
    void takeField(std::string_view line);
    [[nodiscard]] bool isComplete() const;
    CallServerSentEvent takeEvent();
    void takeData(std::string_view value, bool inPiece);
    void keepData(std::string_view value);
    void keepViewedData();
    void appendPending(const char* from, const char* to);
    void resetEvent();

    Bytes<128, std::size_t(kMaxLineBytes)> m_line; // a line cut off by the end of a piece
    bool m_skipLF = false; // the last piece ended with CR: an LF starting the next one belongs to it

    Field m_id;
    Field m_event;
    Bytes<256, std::size_t(kMaxDataBytes + kMaxDataLines)> m_data; // kept values, joined with "\n"
    std::array<std::string_view, kViewedDataLines> m_viewed;       // the values after those kept
    int m_viewedCount = 0;
    qsizetype m_dataLines = 0; // kept and viewed
    qsizetype m_dataBytes = 0;
};
