#include "chat/store/ChatPersistedState.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <exception>

// Outside bytes as the keychain item "trust".
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QByteArray written;
    try {
        written = PersistedState::decode(bytes).encoded();
    } catch (const std::exception&) {
        return 0;
    }
    // A state that was read is saved again on the next change: what is written must read back and
    // write the same bytes, or a save would lose or change trust.
    try {
        if (PersistedState::decode(written).encoded() != written) {
            __builtin_trap();
        }
    } catch (const std::exception&) {
        __builtin_trap();
    }
    return 0;
}
