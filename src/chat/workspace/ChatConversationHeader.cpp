/*
 * Turns the verified safety numbers and the call state into what the conversation header shows,
 * and starts outgoing calls by discarding the capture first and then detaching the starter's task.
 */
#include "chat/workspace/ChatConversationHeader.h"

#include "calls/CallService.h"
#include "chat/capture/ChatMediaCapture.h"
#include "core/Async.h"
#include "core/Errors.h"

namespace chat_header {

namespace {

constexpr qsizetype kSafetyNumberShown = 16;

} // namespace

std::optional<SafetyNumberLine> safetyNumberLine(const ChatSafetyNumbers& numbers, const QUuid& peerID) {
    const auto found = numbers.constFind(peerID);
    if (found == numbers.cend()) {
        return std::nullopt;
    }
    // A number of 16 characters or fewer appears whole and still gets the ellipsis; the tooltip
    // carries the full value either way.
    return SafetyNumberLine{
        QStringLiteral("Safety number: ") + found->left(kSafetyNumberShown) + QChar(0x2026), *found};
}

bool callButtonsEnabled(const CallState& state) {
    // The phase is not looked at: the buttons stay off for as long as the state holds a call ID.
    return !state.callID.has_value();
}

} // namespace chat_header

CallServiceChatCallStarter::CallServiceChatCallStarter(CallService* calls)
    : m_calls(calls) {}

QCoro::Task<void> CallServiceChatCallStarter::startOutgoing(QUuid peerID, QString peerName,
                                                            CallState::Media media) {
    // The QPointer turns null once the service is destroyed; the task then finishes without a call
    // or an error.
    if (!m_calls) {
        co_return;
    }
    auto starting = m_calls->startOutgoing(peerID, std::move(peerName), media);
    co_await std::move(starting);
}

void startConversationCall(ChatMediaCapture& capture, ChatCallStarter& calls, const QUuid& peerID,
                           const QString& peerName, CallState::Media media) {
    capture.discardAll();
    // The service reports through its state; the tab's capture outlives the view that asked.
    async::detach(capture, calls.startOutgoing(peerID, peerName, media));
}
