#pragma once

#include "chat/e2ee/ChatRegistry.h"
#include "chat/store/ChatServiceRecords.h"
#include "chat/store/ChatTrust.h"
#include "core/Staleness.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <stop_token>

class ChatSession;

// The chat service as the store's parts reach it: JSON requests, verified registries and chunk
// uploads, each judged stale by its owner's staleness (the owner gone, the token stopped or a purge),
// so a late answer never reaches a purged account.
//
//   registry(user)   GET devices?user_id= -> verify against the pinned trust -> advanced trust stored
//   request(path)    the service's answer, or CancellationError once stale (a failure included)
//   upload(chunk)    PUT one sealed chunk
class ChatServiceChannel final {
public:
    // What a verification leaves for the user; the owner shows it, also when the verification fails.
    using Publish = std::function<void(ChatTrust::Notes)>;

    // `owner` and `generation` make the staleness; `trust` is what registries are verified against.
    ChatServiceChannel(const QObject& owner, const async::Generation& generation, ChatSession& session,
                       ChatTrust& trust, Publish publish);

    // Taken before an operation's first wait; check() after each wait.
    [[nodiscard]] async::Staleness staleness(std::stop_token stop = {}) const;

    // A JSON request; its answer undecoded. A result that arrives stale becomes CancellationError.
    QCoro::Task<QByteArray> request(QString path, QByteArray method, std::optional<QByteArray> body,
                                    std::stop_token stop = {});
    QCoro::Task<void> upload(QUuid blobID, int index, QByteArray bytes, QString sha256, std::stop_token stop);

    // The account's registry fetched, verified and the advanced trust saved: the registry only once
    // it is stored. An account that never published an identity fails with the side's own text.
    QCoro::Task<ChatE2EE::VerifiedRegistry> registry(QUuid userID, bool isOwn, std::stop_token stop = {});
    QCoro::Task<ChatRecords::BundleResponse> fetchBundle(QUuid userID, std::stop_token stop = {});
    // The same, with an account that never published an identity (404) as nullopt.
    QCoro::Task<std::optional<ChatRecords::BundleResponse>> fetchPublishedBundle(QUuid userID,
                                                                                 std::stop_token stop);
    // ChatTrust::verify(), its notes published however it ends.
    [[nodiscard]] ChatTrust::Verified verify(const ChatRecords::BundleResponse& bundle, bool isOwn);
    // verify(), then the advanced trust saved: the registry only once it is stored.
    QCoro::Task<ChatE2EE::VerifiedRegistry> verifyAndStore(ChatRecords::BundleResponse bundle, bool isOwn,
                                                           std::stop_token stop);

    // A registry answer names its user; one naming another user than the one asked for is refused
    // before anything is pinned or shown, or the service could make one user's registry speak for
    // another.
    static void requireRegistryOf(const ChatRecords::BundleResponse& bundle, const QUuid& userID);

private:
    const QObject& m_owner;
    const async::Generation& m_generation;
    ChatSession& m_session;
    ChatTrust& m_trust;
    const Publish m_publish;
};
