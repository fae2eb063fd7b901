#pragma once

#include "calls/core/CallState.h"
#include "chat/store/ChatStore.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <optional>

class CallService;
class ChatMediaCapture;

// Rules of the open conversation's header: the safety-number line, the call buttons' state and the
// call start from a conversation.
namespace chat_header {

struct SafetyNumberLine {
    QString text;    // "Safety number: " + the first 16 characters + "…"
    QString tooltip; // the whole number

    friend bool operator==(const SafetyNumberLine&, const SafetyNumberLine&) = default;
};
// None until the peer's registry has been verified.
[[nodiscard]] std::optional<SafetyNumberLine> safetyNumberLine(const ChatSafetyNumbers& numbers,
                                                               const QUuid& peerID);

// Any call of the tab, in any phase up to its reset, disables both buttons in every conversation.
[[nodiscard]] bool callButtonsEnabled(const CallState& state);

} // namespace chat_header

// What a conversation needs of the tab's call service: an outgoing call that never fails visibly.
class ChatCallStarter {
public:
    virtual ~ChatCallStarter() = default;
    virtual QCoro::Task<void> startOutgoing(QUuid peerID, QString peerName, CallState::Media media) = 0;
};

class CallServiceChatCallStarter final : public ChatCallStarter {
public:
    explicit CallServiceChatCallStarter(CallService* calls);
    QCoro::Task<void> startOutgoing(QUuid peerID, QString peerName, CallState::Media media) override;

private:
    QPointer<CallService> m_calls;
};

// A call button's click: the composer's recording and pending attachments go first, synchronously,
// so camera and microphone are free before the call asks for them; the call then runs on its own,
// its progress and failure showing only through the call state.
void startConversationCall(ChatMediaCapture& capture, ChatCallStarter& calls, const QUuid& peerID,
                           const QString& peerName, CallState::Media media);
