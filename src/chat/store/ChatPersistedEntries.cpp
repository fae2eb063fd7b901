#include "chat/store/ChatPersistedState.h"

#include "chat/store/ChatStateText.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace persisted_detail {

namespace {

// Small enough that copying one on a change is cheap, large enough that a state of 300,000 entries
// is a few thousand pointers.
constexpr qsizetype kMaximumChunk = 512;

} // namespace

// Every key and value of a chunk sits in one block, so writing or copying it reads memory in order
// instead of chasing one allocation per text (a state of hundreds of thousands of entries would
// otherwise cost a cache miss or two per entry), and a write goes straight into the document's
// buffer, which the writer reuses: pieces kept per chunk would be fresh memory on every first write.
// Immutable once another copy holds it: only a chunk that one collection alone holds is changed in
// place, so copies on other threads read it without a lock.
struct ChunkedEntries::Chunk {
    struct Entry {
        quint32 keyAt = 0;
        quint32 keySize = 0;
        quint32 valueAt = 0;
        quint32 valueSize = 0;
        bool escaped = false; // key or value needs an escape in JSON
    };

    bool mapped = false;
    // Keys and values, UTF-8, in the order they came; `entries` (sorted by key) says where each is.
    QByteArray bytes;
    std::vector<Entry> entries;
    // Bytes of `bytes` that no entry points at any more (removed keys, replaced values).
    qsizetype dead = 0;
    qsizetype escapedEntries = 0;

    explicit Chunk(bool withValues)
        : mapped(withValues) {}

    // Entries [begin, end) of `from`, packed in key order.
    Chunk(const Chunk& from, std::size_t begin, std::size_t end)
        : mapped(from.mapped) {
        qsizetype size = 0;
        for (std::size_t i = begin; i < end; ++i) {
            size += from.entries[i].keySize + from.entries[i].valueSize;
        }
        bytes.reserve(size);
        entries.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            entries.push_back(packed(from.key(i), from.value(i)));
        }
    }

    [[nodiscard]] QByteArrayView key(std::size_t i) const {
        return QByteArrayView(bytes.constData() + entries[i].keyAt, entries[i].keySize);
    }
    [[nodiscard]] QByteArrayView value(std::size_t i) const {
        return QByteArrayView(bytes.constData() + entries[i].valueAt, entries[i].valueSize);
    }
    [[nodiscard]] QByteArrayView firstKey() const { return key(0); }

    // The position of `k`, or of the first key above it.
    [[nodiscard]] std::size_t lowerBound(QByteArrayView k) const {
        const auto at = std::lower_bound(
            entries.cbegin(), entries.cend(), k, [this](const Entry& e, QByteArrayView wanted) {
                return QByteArrayView(bytes.constData() + e.keyAt, e.keySize) < wanted;
            });
        return std::size_t(at - entries.cbegin());
    }

    Entry packed(QByteArrayView k, QByteArrayView v) {
        Entry entry;
        entry.keyAt = quint32(bytes.size());
        entry.keySize = quint32(k.size());
        bytes.append(k);
        entry.valueAt = quint32(bytes.size());
        entry.valueSize = quint32(v.size());
        bytes.append(v);
        entry.escaped = !ChatStateText::isPlainUtf8(k) || !ChatStateText::isPlainUtf8(v);
        escapedEntries += entry.escaped ? 1 : 0;
        return entry;
    }

    void forget(const Entry& entry) {
        dead += entry.keySize + entry.valueSize;
        escapedEntries -= entry.escaped ? 1 : 0;
    }

    void insertAt(std::size_t at, QByteArrayView k, QByteArrayView v) {
        entries.insert(entries.begin() + std::ptrdiff_t(at), packed(k, v));
    }

    void replaceValue(std::size_t at, QByteArrayView v) {
        const QByteArray k = key(at).toByteArray();
        forget(entries[at]);
        entries[at] = packed(k, v);
    }

    void removeAt(std::size_t at) {
        forget(entries[at]);
        entries.erase(entries.begin() + std::ptrdiff_t(at));
    }

    // Bounded: the block never holds more dead bytes than live ones for long.
    void compactIfWasteful() {
        if (dead > 4096 && dead * 2 > bytes.size()) {
            Chunk fresh(*this, 0, entries.size());
            *this = std::move(fresh);
        }
    }

    void appendJson(QByteArray& out) const {
        if (escapedEntries > 0) {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (i > 0) {
                    out.append(',');
                }
                ChatStateText::appendUtf8(out, key(i));
                if (mapped) {
                    out.append(':');
                    ChatStateText::appendUtf8(out, value(i));
                }
            }
            return;
        }
        // Nothing to escape: every text is copied between its quotes into room made once.
        const qsizetype start = out.size();
        const qsizetype room = bytes.size() - dead + qsizetype(entries.size()) * (mapped ? 6 : 3);
        out.resize(start + room);
        char* to = out.data() + start;
        const char* from = bytes.constData();
        const auto copy = [&to](const char* text, quint32 size) {
            *to++ = '"';
            if (size > 0) {
                std::memcpy(to, text, size);
                to += size;
            }
            *to++ = '"';
        };
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& entry = entries[i];
            if (i > 0) {
                *to++ = ',';
            }
            copy(from + entry.keyAt, entry.keySize);
            if (mapped) {
                *to++ = ':';
                copy(from + entry.valueAt, entry.valueSize);
            }
        }
        out.resize(to - out.constData());
    }
};

std::size_t ChunkedEntries::chunkFor(QByteArrayView key) const {
    // The last chunk whose first key is not above `key`; the first chunk for a key below them all.
    const auto after =
        std::upper_bound(m_chunks.cbegin(), m_chunks.cend(), key,
                         [](QByteArrayView k, const auto& chunk) { return k < chunk->firstKey(); });
    return after == m_chunks.cbegin() ? 0 : std::size_t(after - m_chunks.cbegin()) - 1;
}

ChunkedEntries::Chunk& ChunkedEntries::writable(std::size_t index) {
    // Nobody else can take a new reference to a chunk only this collection holds, so a count of one
    // stays one while it changes.
    if (m_chunks[index].use_count() != 1) {
        const Chunk& shared = *m_chunks[index];
        m_chunks[index] = std::make_shared<Chunk>(shared, 0, shared.entries.size());
    }
    return *m_chunks[index];
}

bool ChunkedEntries::insert(QByteArrayView key, const QString* value) {
    const QByteArray valueUtf8 = value ? value->toUtf8() : QByteArray();
    if (m_chunks.empty()) {
        auto first = std::make_shared<Chunk>(value != nullptr);
        first->insertAt(0, key, valueUtf8);
        m_chunks.push_back(std::move(first));
        m_size = 1;
        return true;
    }
    const std::size_t index = chunkFor(key);
    const Chunk& current = *m_chunks[index];
    const std::size_t at = current.lowerBound(key);
    const bool present = at < current.entries.size() && current.key(at) == key;
    if (present && (!value || current.value(at) == QByteArrayView(valueUtf8))) {
        return false;
    }
    Chunk& chunk = writable(index);
    if (present) {
        chunk.replaceValue(at, valueUtf8);
    } else {
        chunk.insertAt(at, key, valueUtf8);
        ++m_size;
    }
    chunk.compactIfWasteful();
    if (qsizetype(chunk.entries.size()) > kMaximumChunk) {
        const std::size_t half = chunk.entries.size() / 2;
        auto lower = std::make_shared<Chunk>(chunk, 0, half);
        auto upper = std::make_shared<Chunk>(chunk, half, chunk.entries.size());
        m_chunks[index] = std::move(lower);
        m_chunks.insert(m_chunks.begin() + std::ptrdiff_t(index) + 1, std::move(upper));
    }
    return true;
}

bool ChunkedEntries::remove(QByteArrayView key) {
    if (m_chunks.empty()) {
        return false;
    }
    const std::size_t index = chunkFor(key);
    const Chunk& current = *m_chunks[index];
    const std::size_t at = current.lowerBound(key);
    if (at == current.entries.size() || current.key(at) != key) {
        return false;
    }
    Chunk& chunk = writable(index);
    chunk.removeAt(at);
    --m_size;
    if (chunk.entries.empty()) {
        m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(index));
    } else {
        chunk.compactIfWasteful();
    }
    return true;
}

std::optional<QByteArrayView> ChunkedEntries::find(QByteArrayView key) const {
    if (m_chunks.empty()) {
        return std::nullopt;
    }
    const Chunk& chunk = *m_chunks[chunkFor(key)];
    const std::size_t at = chunk.lowerBound(key);
    if (at == chunk.entries.size() || chunk.key(at) != key) {
        return std::nullopt;
    }
    return chunk.value(at);
}

void ChunkedEntries::appendJson(QByteArray& out) const {
    bool first = true;
    for (const auto& chunk : m_chunks) {
        if (!first) {
            out.append(',');
        }
        first = false;
        chunk->appendJson(out);
    }
}

QList<QByteArray> ChunkedEntries::keys() const {
    QList<QByteArray> all;
    all.reserve(m_size);
    for (const auto& chunk : m_chunks) {
        for (std::size_t i = 0; i < chunk->entries.size(); ++i) {
            all.append(chunk->key(i).toByteArray());
        }
    }
    return all;
}

QList<QString> ChunkedEntries::values() const {
    QList<QString> all;
    for (const auto& chunk : m_chunks) {
        if (!chunk->mapped) {
            continue;
        }
        for (std::size_t i = 0; i < chunk->entries.size(); ++i) {
            all.append(QString::fromUtf8(chunk->value(i)));
        }
    }
    return all;
}

bool operator==(const ChunkedEntries& a, const ChunkedEntries& b) {
    return a.size() == b.size() &&
           (a.sharesChunksWith(b) || (a.keys() == b.keys() && a.values() == b.values()));
}

} // namespace persisted_detail

Utf8OrderedSet::Utf8OrderedSet(std::initializer_list<QString> texts) {
    for (const QString& text : texts) {
        insert(text);
    }
}

bool Utf8OrderedSet::insert(const QString& text) {
    return m_entries.insert(text.toUtf8(), nullptr);
}
