#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

class CallEventStreamParser;

// One event of the call event stream, the one form in which call events travel through the program.
//
// The id, the name and the data lie one after another in one buffer of UTF-8 bytes that the event
// owns, so an event costs one allocation however many parts it has; the id and the name become text
// when asked for. A copy has a buffer of its own.
class CallServerSentEvent final {
public:
    CallServerSentEvent() = default;
    CallServerSentEvent(QStringView id, QStringView event, QByteArrayView data);

    CallServerSentEvent(const CallServerSentEvent& other);
    CallServerSentEvent& operator=(const CallServerSentEvent& other);
    // A moved-from event is an empty one.
    CallServerSentEvent(CallServerSentEvent&& other) noexcept
        : m_bytes(std::move(other.m_bytes))
        , m_size(std::exchange(other.m_size, 0))
        , m_nameAt(std::exchange(other.m_nameAt, 0))
        , m_dataAt(std::exchange(other.m_dataAt, 0)) {}
    CallServerSentEvent& operator=(CallServerSentEvent&& other) noexcept {
        m_bytes = std::move(other.m_bytes);
        m_size = std::exchange(other.m_size, 0);
        m_nameAt = std::exchange(other.m_nameAt, 0);
        m_dataAt = std::exchange(other.m_dataAt, 0);
        return *this;
    }
    ~CallServerSentEvent() = default;

    // From parts the caller knows to be UTF-8.
    [[nodiscard]] static CallServerSentEvent fromUtf8(QByteArrayView id, QByteArrayView event,
                                                      QByteArrayView data);

    // Decoded on every call; a leading byte-order mark stays a character, as every character counts.
    [[nodiscard]] QString id() const;
    [[nodiscard]] QString event() const;
    // The data lines joined with "\n", as UTF-8; the view lasts as long as this event.
    [[nodiscard]] QByteArrayView data() const { return bytes().sliced(m_dataAt); }

    // The same parts: equal bytes, split in the same places.
    friend bool operator==(const CallServerSentEvent& a, const CallServerSentEvent& b) {
        return a.m_nameAt == b.m_nameAt && a.m_dataAt == b.m_dataAt && a.bytes() == b.bytes();
    }

private:
    // The parser writes the parts straight into the buffer, the data from lines that lie apart.
    friend class CallEventStreamParser;
    // A zero byte follows the data, as it does in a QByteArray, for readers that look one past it.
    CallServerSentEvent(qsizetype size, qsizetype nameAt, qsizetype dataAt)
        : m_bytes(allocate(std::size_t(size) + 1))
        , m_size(size)
        , m_nameAt(nameAt)
        , m_dataAt(dataAt) {
        m_bytes[std::size_t(size)] = '\0';
    }

    [[nodiscard]] QByteArrayView bytes() const { return QByteArrayView(m_bytes.get(), m_size); }

    // Straight from the C allocator: the new-expression's layers cost an event as much again.
    struct FreeBytes {
        void operator()(char* bytes) const noexcept { std::free(bytes); }
    };
    static char* allocate(std::size_t size) {
        if (void* bytes = std::malloc(size)) {
            return static_cast<char*>(bytes);
        }
        throw std::bad_alloc();
    }

    std::unique_ptr<char[], FreeBytes> m_bytes; // id, name, data
    qsizetype m_size = 0;
    qsizetype m_nameAt = 0;
    qsizetype m_dataAt = 0;
};
