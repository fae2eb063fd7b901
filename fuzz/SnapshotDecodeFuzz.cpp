#include "SnapshotJson.h"
#include "live/LiveModel.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    LiveSnapshot snapshot;
    try {
        snapshot = decodeSnapshot(body);
    } catch (const std::exception&) {
        return 0;
    }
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
