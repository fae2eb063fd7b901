/*
 * Replays a sequence of server messages against a fresh LiveKitSignalHandler and traps when its
 * events contradict its state. The first input byte holds flags that choose the setup: a ready
 * join, a local track, subscribing after each message, and a resume. The rest is a run of
 * messages, each behind a two-byte big-endian length, and all of them pass through feed().
 */
#include "LiveKitSignalSeeds.h"
#include "calls/livekit/LiveKitSignalHandler.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// Feeds the signalling handler a session's worth of server messages (see LiveKitSignalSeeds.h). Every
// message must be refused whole or taken whole, and an offer may only ever name tracks that were
// announced and subscribed to.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    using namespace livekit;
    const char flags = char(data[0]);
    LiveKitSignalHandler handler;
    handler.beginJoin();
    if (flags & 0x2) {
        handler.noteAddTrack(QStringLiteral("mic"));
    }
    const auto feed = [&](const QByteArray& message) {
        const std::vector<Event> events = handler.handle(message);
        for (const Event& event : events) {
            // A refusal must be the sole event of its message; any companion would mean that part
            // of it was applied.
            if (std::holds_alternative<InputRefused>(event) && events.size() != 1) {
                __builtin_trap();
            }
            if (const auto* offer = std::get_if<SubscriberOffer>(&event)) {
                // Judged against subscriptions made before this message, since noteSubscription
                // runs below, after the events.
                const QStringList subscribed = handler.subscribedTracks();
                for (const auto& [mid, track] : offer->offer.midToTrackID) {
                    if (!handler.isAnnounced(track) || !subscribed.contains(track)) {
                        __builtin_trap();
                    }
                }
            }
            if (const auto* joined = std::get_if<Joined>(&event)) {
                if (joined->info.others.size() > LiveKitSignalHandler::kMaxParticipants) {
                    __builtin_trap();
                }
            }
        }
        if (flags & 0x4) {
            QStringList all;
            for (const char* sid : {"TR_audio", "TR_video", "TR_mine"}) {
                if (handler.isAnnounced(QString::fromLatin1(sid))) {
                    all.append(QString::fromLatin1(sid));
                }
            }
            handler.noteSubscription(all, true);
        }
    };
    if (flags & 0x1) {
        feed(liveKitJoinMessage());
    }
    std::size_t at = 1;
    bool first = true;
    while (at + 2 <= size) {
        const std::size_t length = (std::size_t(data[at]) << 8) | data[at + 1];
        at += 2;
        // A length beyond the input is cut to what remains: 01 00 followed by three bytes asks for
        // 256 and feeds 3.
        const std::size_t take = std::min(length, size - at);
        feed(QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(take)));
        at += take;
        // Resuming starts once, after the first framed message; the ready join does not count.
        if (first && (flags & 0x8)) {
            handler.beginResume();
        }
        first = false;
    }
    return 0;
}
