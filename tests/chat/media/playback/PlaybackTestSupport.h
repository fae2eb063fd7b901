#pragma once

#include "chat/media/playback/ChatInlinePlayback.h"
#include "core/Wakeup.h"

#include <QUrl>

#include <optional>

// Load closures for playback tests: one that answers at once, one the test releases.
struct CountedLoad {
    std::optional<QUrl> answer = QUrl::fromLocalFile(QStringLiteral("/drafts/voice.m4a"));
    int calls = 0;

    ChatInlineLoad closure() {
        return [this]() -> QCoro::Task<std::optional<QUrl>> {
            ++calls;
            std::optional<QUrl> given = answer; // a member named in co_return would be moved from
            co_return given;
        };
    }
};

struct HeldLoad {
    std::optional<QUrl> answer = QUrl::fromLocalFile(QStringLiteral("/drafts/circle.mov"));
    int calls = 0;
    async::Wakeup gate;

    ChatInlineLoad closure() {
        return [this]() -> QCoro::Task<std::optional<QUrl>> {
            ++calls;
            auto opened = gate.wait({});
            co_await std::move(opened);
            std::optional<QUrl> given = answer;
            co_return given;
        };
    }
};
