/*
 * Carries chat requests to the service and turns a user's device registry into a verified one. A
 * registry goes from request() through fetchBundle(), which decodes it, and
 * fetchPublishedBundle(), which makes a 404 an empty result; registry() then checks whose it is
 * and passes it to verifyAndStore(). A coroutine that must not act on a late answer takes a
 * Staleness before its first wait and checks it after the wait, and a step added after another
 * wait needs its own check.
 */
#include "chat/store/ChatServiceChannel.h"

#include "chat/e2ee/ChatE2EE.h"
#include "core/Errors.h"
#include "core/Uuid.h"
#include "live/ChatSession.h"

#include <QScopeGuard>

#include <exception>

namespace {

using namespace Qt::StringLiterals;

constexpr int kBundleNotFound = 404;

const QString kOwnIdentityMissing = u"E2EE-личность недоступна."_s;
const QString kPeerIdentityMissing =
    u"У собеседника ещё не настроены защищённые чаты. Попросите его открыть раздел "
    u"«Чаты» в Velarin, затем повторите отправку."_s;

} // namespace

// The first four arguments are kept as references, so they must outlive the channel and every task
// it has started; only the callback is owned.
ChatServiceChannel::ChatServiceChannel(const QObject& owner, const async::Generation& generation,
                                       ChatSession& session, ChatTrust& trust, Publish publish)
    : m_owner(owner)
    , m_generation(generation)
    , m_session(session)
    , m_trust(trust)
    , m_publish(std::move(publish)) {}

async::Staleness ChatServiceChannel::staleness(std::stop_token stop) const {
    return async::Staleness(&m_owner, m_generation, std::move(stop));
}

QCoro::Task<QByteArray> ChatServiceChannel::request(QString path, QByteArray method,
                                                    std::optional<QByteArray> body, std::stop_token stop) {
    const async::Staleness stale = staleness(stop);
    std::exception_ptr failure;
    try {
        auto requesting = m_session.chatJSON(std::move(path), std::move(method), std::move(body), stop);
        QByteArray answer = co_await std::move(requesting);
        // If this throws, the handler below catches it too, and the check or the rethrow after the
        // handler passes it on, so a stale answer is never returned.
        stale.check();
        co_return answer;
    } catch (...) {
        failure = std::current_exception();
    }
    // A purge meanwhile turns any failure into a cancellation, which is never shown.
    stale.check();
    std::rethrow_exception(failure);
}

QCoro::Task<void> ChatServiceChannel::upload(QUuid blobID, int index, QByteArray bytes, QString sha256,
                                             std::stop_token stop) {
    // Not a coroutine: the session's task goes back as it is, so the staleness check after the
    // wait is the caller's.
    return m_session.chatUploadChunk(blobID, index, std::move(bytes), std::move(sha256), stop);
}

void ChatServiceChannel::requireRegistryOf(const ChatRecords::BundleResponse& bundle, const QUuid& userID) {
    // The text is parsed before it is compared, so an id sent in capitals still matches the same
    // user.
    if (parseUuid(bundle.userID, UuidCase::AnyCase) != userID) {
        throw ChatE2EE::Failure::invalidDeviceChain();
    }
}

QCoro::Task<ChatRecords::BundleResponse> ChatServiceChannel::fetchBundle(QUuid userID, std::stop_token stop) {
    const async::Staleness stale = staleness(stop);
    auto requesting = request(u"/mobile/chat/devices?user_id="_s + ChatE2EE::canonicalUUID(userID), "GET",
                              std::nullopt, stop);
    const QByteArray body = co_await std::move(requesting);
    stale.check();
    // Decoded only after the check, so a malformed answer that comes too late ends as a
    // cancellation and not as a decoding error.
    co_return ChatRecords::BundleResponse::decode(body);
}

QCoro::Task<std::optional<ChatRecords::BundleResponse>>
ChatServiceChannel::fetchPublishedBundle(QUuid userID, std::stop_token stop) {
    const async::Staleness stale = staleness(stop);
    std::optional<ChatRecords::BundleResponse> bundle;
    try {
        auto fetching = fetchBundle(userID, stop);
        bundle = co_await std::move(fetching);
    } catch (const LiveHTTPError& error) {
        // A 404 leaves `bundle` empty; another status, such as 500, goes on to the caller, so an
        // outage is not taken for a user without an identity.
        if (error.status() != kBundleNotFound) {
            throw;
        }
    }
    stale.check();
    co_return bundle;
}

QCoro::Task<ChatE2EE::VerifiedRegistry> ChatServiceChannel::registry(QUuid userID, bool isOwn,
                                                                     std::stop_token stop) {
    auto fetching = fetchPublishedBundle(userID, stop);
    std::optional<ChatRecords::BundleResponse> bundle = co_await std::move(fetching);
    if (!bundle) {
        throw LiveError(isOwn ? kOwnIdentityMissing : kPeerIdentityMissing);
    }
    requireRegistryOf(*bundle, userID);
    auto storing = verifyAndStore(std::move(*bundle), isOwn, stop);
    co_return co_await std::move(storing);
}

QCoro::Task<ChatE2EE::VerifiedRegistry> ChatServiceChannel::verifyAndStore(ChatRecords::BundleResponse bundle,
                                                                           bool isOwn, std::stop_token stop) {
    const async::Staleness stale = staleness(stop);
    ChatTrust::Verified verified = verify(bundle, isOwn);
    // Trust that did not advance needs no save and no wait. When persist() throws, the exception
    // leaves here and the registry is not returned.
    if (verified.advanced) {
        auto storing = m_trust.persist();
        co_await std::move(storing);
        stale.check();
    }
    // The move is written out because a member of a local is not moved by itself on return.
    co_return std::move(verified.registry);
}

ChatTrust::Verified ChatServiceChannel::verify(const ChatRecords::BundleResponse& answer, bool isOwn) {
    // Declared before the guard, so it is still alive when the guard moves it out. The guard runs
    // once the return value is built or the exception is on its way, and m_publish must not throw
    // there: an exception leaving a destructor ends the program.
    ChatTrust::Notes notes;
    // Published however the verification ends: a refused root shows its warning, a failed chain the
    // number of the root it presented.
    const auto publish = qScopeGuard([this, &notes] { m_publish(std::move(notes)); });
    return m_trust.verify(answer, isOwn, notes);
}
