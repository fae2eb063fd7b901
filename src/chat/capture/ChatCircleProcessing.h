#pragma once

#include <QString>

#include <QCoroTask>

#include <functional>
#include <stop_token>

// Squares a recorded circle for streaming into a new file named by `draftPath` (a fresh drafts
// file; may throw); the source is left. Removes its output when it fails.
class ChatVideoSquaring {
public:
    using DraftPath = std::function<QString()>;
    virtual ~ChatVideoSquaring() = default;
    [[nodiscard]] virtual QCoro::Task<QString> squareVideoForStreaming(QString path, DraftPath draftPath,
                                                                       std::stop_token stop) = 0;
};

// What the finishing of a circle reads of a file: its length and how many audio tracks it has.
struct ChatCircleProbe {
    double durationSeconds = 0;
    int audioTrackCount = 0;
};

class ChatMediaProbing {
public:
    virtual ~ChatMediaProbing() = default;
    [[nodiscard]] virtual QCoro::Task<ChatCircleProbe> probe(QString path, std::stop_token stop) = 0;
};
