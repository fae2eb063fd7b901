#pragma once

#include "live/LiveModel.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <optional>
#include <stop_token>

// What the chat layer may use of the signed-in session, which implements it: its snapshot and profile,
// and the chat request paths. Answers come back undecoded; a failing request throws the session's error.
class ChatSession {
public:
    virtual ~ChatSession() = default;

    [[nodiscard]] virtual const std::optional<LiveSnapshot>& snapshot() const = 0;
    // Present for a session of a named profile (not the legacy one).
    [[nodiscard]] virtual const std::optional<QUuid>& profileID() const = 0;

    virtual QCoro::Task<QByteArray> chatJSON(QString path, QByteArray method, std::optional<QByteArray> body,
                                             std::stop_token stop) = 0;
    virtual QCoro::Task<void> chatUploadChunk(QUuid blobID, int index, QByteArray bytes, QString sha256,
                                              std::stop_token stop) = 0;
    virtual QCoro::Task<QByteArray> chatDownloadChunk(QUuid blobID, int index, std::stop_token stop) = 0;

protected:
    ChatSession() = default;
    ChatSession(const ChatSession&) = default;
    ChatSession& operator=(const ChatSession&) = default;
};
