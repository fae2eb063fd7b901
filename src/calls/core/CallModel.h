#pragma once

#include "calls/core/CallState.h"
#include "core/Errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

// The values that pass between the call service, its transport and its key provider. Only client
// call ids appear here; server call ids stay inside the HTTPS transport.

// This computer in the call layer: the signed-in user and this computer's chat device.
struct CallLocalIdentity {
    QUuid userID;
    QUuid deviceID;
    friend bool operator==(const CallLocalIdentity&, const CallLocalIdentity&) = default;
};

// The media key sealed for one device of the callee; `ciphertext` is one key envelope's JSON text.
struct CallMediaKeyEnvelope {
    QUuid recipientDeviceID;
    QByteArray ciphertext;
    friend bool operator==(const CallMediaKeyEnvelope&, const CallMediaKeyEnvelope&) = default;
};

struct CallMediaKeyOffer {
    QUuid senderDeviceID;
    std::uint64_t senderRegistryVersion = 0;
    std::uint64_t recipientRegistryVersion = 0;
    QList<CallMediaKeyEnvelope> envelopes; // in sealing order, distinct recipients
    friend bool operator==(const CallMediaKeyOffer&, const CallMediaKeyOffer&) = default;
};

struct PreparedCallMediaKey {
    // Every active verified device of the callee → the call's one 32-byte media key.
    QHash<QUuid, QByteArray> keysByRecipientDeviceID;
    CallMediaKeyOffer offer;
    friend bool operator==(const PreparedCallMediaKey&, const PreparedCallMediaKey&) = default;
};

struct OutgoingCallRequest {
    QUuid callID; // the client call id, fresh and random
    QUuid peerID;
    CallState::Media media = CallState::Media::Audio;
    CallMediaKeyOffer keyOffer;
    friend bool operator==(const OutgoingCallRequest&, const OutgoingCallRequest&) = default;
};

struct IncomingCallKeyEnvelope {
    QUuid senderDeviceID;
    QUuid recipientDeviceID;
    QByteArray ciphertext;
    friend bool operator==(const IncomingCallKeyEnvelope&, const IncomingCallKeyEnvelope&) = default;
};

// A call that rings for this user.
struct IncomingCallInvite {
    QUuid callID;
    QUuid peerID;
    QString peerName; // the caller's id text from the transport; the call service puts the contact name
    CallState::Media media = CallState::Media::Audio;
    IncomingCallKeyEnvelope keyEnvelope;
    QDateTime expiresAt; // the end of ringing
    friend bool operator==(const IncomingCallInvite&, const IncomingCallInvite&) = default;
};

struct AcceptedCallInfo {
    QUuid callID;
    QUuid callerDeviceID;
    QUuid acceptedDeviceID;
    QDateTime startedAt;
    friend bool operator==(const AcceptedCallInfo&, const AcceptedCallInfo&) = default;
};

// A checked grant to the call's media room.
struct CallJoinCredentials {
    QUrl serverURL;
    QString participantToken;
    QString roomName;
    QUuid localDeviceID;
    QUuid remoteDeviceID;
    std::optional<QDateTime> startedAt;
    QDateTime expiresAt;
    friend bool operator==(const CallJoinCredentials&, const CallJoinCredentials&) = default;
};

// One change of a call as the transport reports it.
struct CallTransportEvent {
    struct Incoming {
        IncomingCallInvite invite;
        friend bool operator==(const Incoming&, const Incoming&) = default;
    };
    struct Accepted {
        AcceptedCallInfo info;
        friend bool operator==(const Accepted&, const Accepted&) = default;
    };
    struct Declined {
        QUuid callID;
        friend bool operator==(const Declined&, const Declined&) = default;
    };
    struct Ended {
        QUuid callID;
        friend bool operator==(const Ended&, const Ended&) = default;
    };
    struct Expired {
        QUuid callID;
        friend bool operator==(const Expired&, const Expired&) = default;
    };
    using Value = std::variant<Incoming, Accepted, Declined, Ended, Expired>;
    Value value;

    // Only the five cases convert: an unconstrained converting constructor makes the friend == below
    // a candidate for unrelated comparisons found through this type (QCoro's handle != nullptr in a
    // Task<QList<CallTransportEvent>>), which then fail as ambiguous.
    template <class T>
    requires(std::is_same_v<T, Incoming> || std::is_same_v<T, Accepted> || std::is_same_v<T, Declined> ||
             std::is_same_v<T, Ended> || std::is_same_v<T, Expired>)
        CallTransportEvent(T event) // NOLINT(google-explicit-constructor): written as their case
        : value(std::move(event)) {}
    friend bool operator==(const CallTransportEvent&, const CallTransportEvent&) = default;
};

// One read of the event feed.
struct CallEventPage {
    std::optional<QString> cursor; // decimal text of an unsigned 64-bit event id
    QList<CallTransportEvent> events;
    friend bool operator==(const CallEventPage&, const CallEventPage&) = default;
};

// An answer of the service that the call layer cannot use.
class CallTransportFailure final : public VelarinError {
public:
    enum class Kind { InvalidResponse };
    explicit CallTransportFailure(Kind kind = Kind::InvalidResponse)
        : m_kind(kind) {}
    [[nodiscard]] static CallTransportFailure invalidResponse() { return CallTransportFailure(); }
    [[nodiscard]] Kind kind() const { return m_kind; }
    // "Сервер вернул некорректные параметры звонка."
    [[nodiscard]] QString description() const override;
    friend bool operator==(const CallTransportFailure& a, const CallTransportFailure& b) {
        return a.m_kind == b.m_kind;
    }

private:
    Kind m_kind;
};
