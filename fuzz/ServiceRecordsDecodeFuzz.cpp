#include "chat/store/ChatServiceRecords.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <exception>

// Outside bytes as one of the chat service's answers: the first byte picks the record, the rest is
// the answer body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const QByteArray body =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    try {
        switch (data[0] % 6) {
        case 0: {
            // Decoding is a pure function of the bytes.
            const ChatRecords::BundleResponse bundle = ChatRecords::BundleResponse::decode(body);
            if (!(ChatRecords::BundleResponse::decode(body) == bundle)) {
                __builtin_trap();
            }
            break;
        }
        case 1:
            (void)ChatRecords::Mutation::decode(body);
            break;
        case 2:
            (void)ChatRecords::ConversationPage::decode(body);
            break;
        case 3:
            (void)ChatRecords::MessagePage::decode(body);
            break;
        case 4:
            (void)ChatRecords::SendReceipt::decode(body);
            break;
        default:
            (void)ChatRecords::MediaStartResponse::decode(body);
            break;
        }
    } catch (const std::exception&) {
    }
    return 0;
}
