#pragma once

#include <QString>

#include <QCoroTask>

#include <stop_token>

// Squares a recorded circle for streaming into a new file in the drafts folder; the source is left.
class ChatVideoSquaring {
public:
    virtual ~ChatVideoSquaring() = default;
    [[nodiscard]] virtual QCoro::Task<QString> squareVideoForStreaming(const QString& path,
                                                                       std::stop_token stop) = 0;
};

// What the finishing of a circle reads of a file: its length and how many audio tracks it has.
struct ChatMediaProbe {
    double durationSeconds = 0;
    int audioTracks = 0;
};

class ChatMediaProbing {
public:
    virtual ~ChatMediaProbing() = default;
    [[nodiscard]] virtual QCoro::Task<ChatMediaProbe> probe(const QString& path, std::stop_token stop) = 0;
};
