// Strict decoding of a large account snapshot against the bare JSON parse of the same bytes.

#include "live/LiveModel.h"

#include "core/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

namespace {

using namespace Qt::StringLiterals;

// Also the count BM_StrictDecode expects back from the decoder, so both sides change together.
constexpr int kRequestCount = 5000;
constexpr int kContactCount = 1000;
constexpr int kFriendRequestCount = 40;

// Deterministic so that runs compare.
class Random {
public:
    // A 64-bit linear congruential step; the unsigned state wraps modulo 2^64 by design. The low
    // bits of such a generator repeat after short periods, so the top 31 bits are returned, a
    // value from 0 to 2^31 - 1.
    std::uint32_t next() {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(m_state >> 33);
    }
    QString uuid() {
        QByteArray bytes(16, Qt::Uninitialized);
        for (char& byte : bytes) {
            byte = static_cast<char>(next());
        }
        // RFC 4122 marks for a random UUID: the high half of byte 6 becomes version 4 and the top
        // two bits of byte 8 become 10. For example 0xAB in byte 6 turns into 0x4B, and 0xFF in
        // byte 8 into 0xBF.
        bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
        bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
        return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces);
    }
    // Gives 0 to bound - 1. The bound must be positive: zero would divide by zero.
    int below(int bound) { return static_cast<int>(next() % static_cast<std::uint32_t>(bound)); }
    template <class T, std::size_t N>
    const T& pick(const std::array<T, N>& items) {
        return items[next() % N];
    }

private:
    // A fixed seed: every Random starts the same sequence, so an added, removed or moved draw
    // changes all values drawn after it.
    std::uint64_t m_state = 0x9e3779b97f4a7c15ULL;
};

// In these tables the stated size must match the list. A shorter list still compiles and leaves
// empty strings at the end, which pick would then return.
const std::array<QString, 8> kFirstNames{u"Анна"_s,  u"Иван"_s,   u"Мария"_s, u"Дмитрий"_s,
                                         u"Ольга"_s, u"Сергей"_s, u"alex"_s,  u"Екатерина"_s};
const std::array<QString, 6> kLastNames{u"Петрова"_s, u"Смирнов"_s, u"Кузнецова"_s,
                                        u"Orlov"_s,   u"Волков"_s,  u"Соколова"_s};
const std::array<QString, 6> kTitles{u"Оплата счёта"_s,          u"Отпуск с 12 по 19 мая"_s,
                                     u"Покупка ноутбука"_s,      u"Доступ к репозиторию"_s,
                                     u"Командировка в Казань"_s, u"Approve deploy"_s};
const std::array<QString, 4> kBodies{
    u"Прошу подтвердить оплату по счёту № 1842 от поставщика, сумма 48 300 ₽. Документы во вложении чата."_s,
    u"Нужен доступ на запись, чтобы выложить исправление до конца недели."_s, u"Коротко: да или нет?"_s,
    u"Детали обсудили вчера по телефону; здесь фиксирую решение для истории. Если есть вопросы — пиши 🙂"_s};
const std::array<QString, 4> kStatuses{u"pending"_s, u"approved"_s, u"rejected"_s, u"cancelled"_s};

// Yields one of three shapes: six fraction digits with Z, whole seconds with Z, or whole seconds
// with a +03:00 offset.
QString timestamp(Random& random, bool withFraction) {
    const QString base = u"2026-%1-%2T%3:%4:%5"_s.arg(1 + random.below(12), 2, 10, QChar(u'0'))
                             .arg(1 + random.below(28), 2, 10, QChar(u'0'))
                             .arg(random.below(24), 2, 10, QChar(u'0'))
                             .arg(random.below(60), 2, 10, QChar(u'0'))
                             .arg(random.below(60), 2, 10, QChar(u'0'));
    if (withFraction) {
        // Padded to six digits: a draw of 42 gives ".000042Z".
        return base + u".%1Z"_s.arg(random.below(1000000), 6, 10, QChar(u'0'));
    }
    return base + (random.below(3) == 0 ? u"+03:00"_s : u"Z"_s);
}

// The index fixes only id and short_id; the nickname and contact_uuid are drawn anew on each call.
// Two persons with the same index therefore share an id but usually differ in the rest.
QJsonObject personJson(Random& random, int index, bool withAlias) {
    const QString nickname = random.pick(kFirstNames) + u' ' + random.pick(kLastNames);
    QJsonObject out{{"id"_L1, u"user_%1"_s.arg(index)},
                    {"nickname"_L1, nickname},
                    {"short_id"_L1, u"VX%1"_s.arg(index, 6, 10, QChar(u'0'))},
                    {"contact_uuid"_L1, random.uuid()},
                    {"avatar_color"_L1, u"#3a7bd5"_s}}; // a key the client does not read
    if (withAlias) {
        // Half of the aliases are present but empty, a different case from a missing key.
        out.insert("alias"_L1, random.below(2) == 0 ? u"Коллега "_s + random.pick(kFirstNames) : u""_s);
    }
    // The second draw happens only if the first fails: about 5% get "admin", 19/20 of a quarter
    // (about 24%) get an explicit null, and the rest have no role key.
    if (random.below(20) == 0) {
        out.insert("role"_L1, u"admin"_s);
    } else if (random.below(4) == 0) {
        out.insert("role"_L1, QJsonValue::Null);
    }
    return out;
}

QByteArray makeSnapshot() {
    Random random;
    QJsonArray contacts;
    for (int i = 0; i < kContactCount; ++i) {
        contacts.append(personJson(random, i, random.below(3) == 0));
    }
    QJsonArray friendRequests;
    for (int i = 0; i < kFriendRequestCount; ++i) {
        // Indexes from 100000 up keep the senders' ids apart from the contacts, which use 0 to
        // 999.
        friendRequests.append(
            QJsonObject{{"id"_L1, u"fr_%1"_s.arg(i)}, {"sender"_L1, personJson(random, 100000 + i, false)}});
    }
    QJsonArray requests;
    for (int i = 0; i < kRequestCount; ++i) {
        const QString status = random.pick(kStatuses);
        QString id = random.uuid();
        // QUuid writes lowercase hex, so about one id in ten is raised to uppercase to have both
        // spellings in the input.
        if (random.below(10) == 0) {
            id = id.toUpper();
        }
        // Braced initializers are evaluated left to right, so the draws follow the order of these
        // members; reordering them changes the generated data.
        QJsonObject request{
            {"id"_L1, id},
            {"title"_L1, random.pick(kTitles)},
            {"body"_L1, random.pick(kBodies)},
            {"status"_L1, status},
            {"direction"_L1, random.below(2) == 0 ? u"incoming"_s : u"outgoing"_s},
            {"created_at"_L1, timestamp(random, random.below(2) == 0)},
            {"person"_L1, personJson(random, random.below(kContactCount), random.below(3) == 0)}};
        // A decided request has a decided_at time; a pending one has null or no key at all, about
        // half each. The time is drawn independently of created_at and may precede it.
        if (status != "pending"_L1) {
            request.insert("decided_at"_L1, timestamp(random, random.below(2) == 0));
        } else if (random.below(2) == 0) {
            request.insert("decided_at"_L1, QJsonValue::Null);
        }
        requests.append(request);
    }
    QJsonObject account = personJson(random, 0, false);
    // Replaces whatever role personJson drew, or adds the missing one.
    account.insert("role"_L1, u"admin"_s);
    const QJsonObject root{{"account"_L1, account},
                           {"contacts"_L1, contacts},
                           {"contact_requests"_L1, friendRequests},
                           {"requests"_L1, requests},
                           {"meta"_L1, QJsonObject{{"contacts_has_more"_L1, false},
                                                   {"contact_requests_has_more"_L1, false},
                                                   {"requests_has_more"_L1, true}}}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Built on the first call and then shared, so the benchmarks read identical bytes. They call it
// before their loops, which keeps the generation out of the measured time.
const QByteArray& snapshotBytes() {
    static const QByteArray bytes = makeSnapshot();
    return bytes;
}

void BM_BareParse(benchmark::State& state) {
    const QByteArray& bytes = snapshotBytes();
    for (auto _ : state) {
        // The document is also destroyed within each iteration, so the time includes releasing it.
        QJsonDocument document = QJsonDocument::fromJson(bytes);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

void BM_StrictDecode(benchmark::State& state) {
    const QByteArray& bytes = snapshotBytes();
    // One untimed decode first: a decoder that dropped requests would do less work and show a
    // flattering time.
    if (decodeSnapshot(bytes).requests.size() != kRequestCount) {
        state.SkipWithError("the generated snapshot did not decode whole");
        return;
    }
    for (auto _ : state) {
        LiveSnapshot snapshot = decodeSnapshot(bytes);
        benchmark::DoNotOptimize(snapshot);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(BM_StrictDecode)->Unit(benchmark::kMillisecond);

// The decoder's own share: the same document already parsed.
void BM_DecodeParsedDocument(benchmark::State& state) {
    // Parsed once, outside the timed loop; the iterations reuse the same reader. No bytes are
    // parsed in the loop, so no byte rate is set.
    const wire::ObjectReader root = wire::rootObject(snapshotBytes());
    for (auto _ : state) {
        LiveSnapshot snapshot = LiveSnapshot::fromJson(root);
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_DecodeParsedDocument)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
