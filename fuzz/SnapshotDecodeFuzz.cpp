#include "SnapshotJson.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "live/LiveModel.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>

namespace {

// What one reader made of the bytes: the snapshot, or its fault written out.
struct Outcome {
    std::optional<LiveSnapshot> snapshot;
    QString fault;
};

template <class Decode>
Outcome outcomeOf(Decode decode) {
    try {
        return Outcome{decode(), {}};
    } catch (const DecodingError& e) {
        return Outcome{std::nullopt, QString::number(int(e.kind())) + u' ' + e.path()};
    } catch (const LiveError& e) {
        return Outcome{std::nullopt, e.message()};
    } catch (const std::exception&) {
        return Outcome{std::nullopt, QStringLiteral("other")};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const Outcome indexed = outcomeOf([&] { return decodeSnapshot(body); });
    // The reader of the indexed text must agree with the tree reader on any input, fault and place
    // included.
    const Outcome tree = outcomeOf([&] { return LiveSnapshot::fromJson(wire::rootObject(body)); });
    if (indexed.fault != tree.fault || indexed.snapshot.has_value() != tree.snapshot.has_value() ||
        (indexed.snapshot && !SnapshotJson::same(*indexed.snapshot, *tree.snapshot))) {
        __builtin_trap();
    }
    if (!indexed.snapshot) {
        return 0;
    }
    const LiveSnapshot& snapshot = *indexed.snapshot;
    // What was decoded is complete and valid, so written back it decodes again, to an equal value.
    try {
        if (!SnapshotJson::same(decodeSnapshot(SnapshotJson::encode(snapshot)), snapshot)) {
            __builtin_trap();
        }
    } catch (const std::exception&) {
        __builtin_trap();
    }
    return 0;
}
