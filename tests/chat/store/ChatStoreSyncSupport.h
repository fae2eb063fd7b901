#pragma once

#include "ChatStoreFixture.h"

#include "chat/e2ee/ChatEnvelope.h"
#include "chat/e2ee/ChatPlaintext.h"

#include <QJsonDocument>
#include <QJsonObject>

// Messages put on the service as another client would have sent them, for the page loader to read.
class ChatStoreSyncFixture : public ChatStoreFixture {
protected:
    struct Sealed {
        QUuid messageID;
        QString ciphertext; // for the recipient's first device
        QString senderUserID;
        QString senderDeviceID;
    };

    // `from` seals a message for every active device of `to`'s account.
    Sealed seal(ChatStoreClient& from, ChatStoreClient& to, const QString& text, bool safety = false,
                std::optional<QUuid> messageID = std::nullopt) {
        const auto registry =
            run(Peer::verifiedRegistry(*from.store, to.accountID, from.accountID == to.accountID));
        EXPECT_TRUE(registry.ok()) << errorOf(registry).toStdString();
        const ChatE2EE::LocalDevice& sender = *from.store->localDevice();
        const QUuid id = messageID.value_or(QUuid::createUuid());
        const ChatE2EE::MessagePlaintext plaintext(id, QStringLiteral("2026-12-01T12:00:00.000Z"), text,
                                                   std::nullopt, {}, safety);
        Sealed sealed{
            id, {}, ChatE2EE::canonicalUUID(from.accountID), ChatE2EE::canonicalUUID(sender.deviceID())};
        m_lastEnvelopes.clear();
        // A message of this account seen from its own computers names the other party as peer.
        const QUuid peer = from.accountID == to.accountID ? m_peerOfOwnCopies : from.accountID;
        for (const ChatE2EE::VerifiedDevice& device : registry.value->devices()) {
            const ChatE2EE::Routing routing{from.accountID,    to.accountID,      peer,
                                            sender.deviceID(), device.deviceID(), id};
            const QString text64 = ChatE2EE::base64URLEncodedString(
                ChatE2EE::seal(plaintext, routing, sender, device).encoded());
            m_lastEnvelopes.append({ChatE2EE::canonicalUUID(device.deviceID()), text64});
            if (sealed.ciphertext.isEmpty() && device.deviceID() == to.store->localDevice()->deviceID()) {
                sealed.ciphertext = text64;
            }
        }
        return sealed;
    }

    // Seals and stores; returns the sequence the service gave it.
    std::int64_t deliver(ChatStoreClient& from, ChatStoreClient& to, const QString& text,
                         bool safety = false) {
        const Sealed sealed = seal(from, to, text, safety);
        return deliverSealed(sealed, to, safety);
    }

    std::int64_t deliverSealed(const Sealed& sealed, ChatStoreClient& to, bool safety = false) {
        devservice::DevelopmentChatService::Message message;
        message.senderUserID = sealed.senderUserID;
        message.senderDeviceID = sealed.senderDeviceID;
        // A copy of this account's own message belongs to the conversation with the other party.
        message.recipientUserID = ChatE2EE::canonicalUUID(
            sealed.senderUserID == ChatE2EE::canonicalUUID(to.accountID) ? m_peerOfOwnCopies : to.accountID);
        message.clientMessageID = ChatE2EE::canonicalUUID(sealed.messageID);
        message.safety = safety;
        message.envelopes = m_lastEnvelopes;
        return chat.deliver(message);
    }

    // One page envelope in the service's form.
    static QJsonObject envelopeJson(const Sealed& sealed, qint64 sequence) {
        return QJsonObject{{QStringLiteral("sequence"), sequence},
                           {QStringLiteral("client_message_id"), ChatE2EE::canonicalUUID(sealed.messageID)},
                           {QStringLiteral("sender_user_id"), sealed.senderUserID},
                           {QStringLiteral("sender_device_id"), sealed.senderDeviceID},
                           {QStringLiteral("ciphertext"), sealed.ciphertext}};
    }

    static QByteArray json(const QJsonObject& object) {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    static QList<qint64> sequencesOf(const ChatStore& store, const QUuid& peer) {
        QList<qint64> sequences;
        for (const ChatDisplayedMessage& message : store.messages().value(peer)) {
            sequences.append(message.sequence.value_or(-1));
        }
        return sequences;
    }

    QUuid m_peerOfOwnCopies;
    QList<devservice::DevelopmentChatService::Envelope> m_lastEnvelopes;
};
