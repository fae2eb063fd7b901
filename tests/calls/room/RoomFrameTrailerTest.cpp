#include "RoomCallFixture.h"

#include "calls/e2ee/FrameCryptor.h"
#include "calls/e2ee/FrameKeyRing.h"

#include <QSignalSpy>

// The trailer the media server names in its join answer marks its blank frames: it reaches the key
// ring that every transport's cryptors read, a resume keeps it and a new join replaces it.
namespace {

using namespace room_test;
using CallE2EE::FrameCryptor;
using CallE2EE::FrameKind;
using CallE2EE::FrameResult;
using testing_support::waitUntil;

const QByteArray kFirstTrailer = QByteArray::fromHex("6a1f0e93c2b7d4585e0c");
const QByteArray kSecondTrailer = QByteArray::fromHex("f3e2d1c0b9a8978675645342");
const QString kSolo = QStringLiteral("solo");

std::vector<std::uint8_t> bytesOf(const QByteArray& bytes) {
    return {bytes.begin(), bytes.end()};
}

// An Opus silence frame as the server injects it.
std::vector<std::uint8_t> blankFrame(const QByteArray& trailer) {
    return bytesOf(QByteArray::fromHex("f8fffe0000000000") + trailer);
}

class RoomFrameTrailerTest : public RoomCallFixture {
protected:
    void SetUp() override {
        RoomOptions options;
        RoomEncryptionOptions encryption;
        encryption.keyProvider.sharedKey = true;
        encryption.keyProvider.ratchetSalt =
            QByteArray(CallE2EE::kFrameRatchetSalt.data(), qsizetype(CallE2EE::kFrameRatchetSalt.size()));
        encryption.keyProvider.uncryptedMagicBytes = QByteArray(kRoomDefaultUncryptedMagicBytes);
        encryption.sharedKey = key('k');
        options.encryption = encryption;
        room = side->rooms->makeRoom(options);
        client = dynamic_cast<LiveKitRoomClient*>(room.get());
        ASSERT_NE(client, nullptr);
        ASSERT_NE(client->keyRing(), nullptr);
    }

    void TearDown() override {
        if (client) {
            (void)testing_support::run(client->disconnect());
        }
    }

    [[nodiscard]] bool connect() {
        RoomConnectOptions options;
        options.autoSubscribe = false;
        options.reconnectAttempts = 3;
        options.reconnectAttemptDelay = std::chrono::milliseconds(300);
        return testing_support::run(
                   client->connect(server.route(kMediaURL).toString(),
                                   server.mintToken(kRoom, kSolo, clock.wallNow().addSecs(600)), options))
            .ok();
    }

    [[nodiscard]] bool reconnectCompletes(const std::function<void()>& cause) {
        QSignalSpy completed(client, &RoomClient::reconnectCompleted);
        cause();
        return waitUntil([&] {
            clock.advance(std::chrono::milliseconds(100));
            return completed.count() > 0;
        });
    }

    // What a receiving cryptor of the room does with a blank frame that carries `trailer`.
    [[nodiscard]] FrameResult received(const QByteArray& trailer) const {
        FrameCryptor receiver(client->keyRing(), [this](auto state) { reports.push_back(state); });
        std::vector<std::uint8_t> out;
        return receiver.decrypt(FrameKind::Audio, blankFrame(trailer), out);
    }

    std::unique_ptr<Side> side = makeSide(kAliceDevice, kBobDevice, 440, 660);
    std::shared_ptr<RoomClient> room;
    LiveKitRoomClient* client = nullptr;
    mutable std::vector<CallE2EE::FrameCryptorState> reports;
};

TEST_F(RoomFrameTrailerTest, TheJoinsTrailerMarksServerFramesUntilANewJoinNamesAnother) {
    server.setFrameTrailer(kFirstTrailer);
    ASSERT_TRUE(connect());
    EXPECT_EQ(*client->keyRing()->serverFrameTrailer(), bytesOf(kFirstTrailer));
    EXPECT_EQ(received(kFirstTrailer), FrameResult::DroppedUnencrypted);

    // A resume goes on in the same server session: its answer names no trailer and the join's stays.
    server.setFrameTrailer(kSecondTrailer);
    ASSERT_TRUE(reconnectCompletes([&] { server.dropSocket(kSolo); }));
    EXPECT_EQ(server.resumes(), 1);
    EXPECT_EQ(received(kFirstTrailer), FrameResult::DroppedUnencrypted);

    // A full reconnect joins a new session, whose trailer replaces the old one.
    const int joins = server.joins();
    ASSERT_TRUE(reconnectCompletes([&] { server.leaveWithReconnect(kSolo); }));
    EXPECT_EQ(server.joins(), joins + 1);
    EXPECT_EQ(*client->keyRing()->serverFrameTrailer(), bytesOf(kSecondTrailer));
    EXPECT_EQ(received(kSecondTrailer), FrameResult::DroppedUnencrypted);
    EXPECT_EQ(received(kFirstTrailer), FrameResult::Failed);
    EXPECT_EQ(reports, std::vector{CallE2EE::FrameCryptorState::DecryptionFailed});
}

TEST_F(RoomFrameTrailerTest, AJoinWithoutATrailerMarksNothing) {
    server.setFrameTrailer({});
    ASSERT_TRUE(connect());
    EXPECT_TRUE(client->keyRing()->serverFrameTrailer()->empty());
    EXPECT_EQ(received(kFirstTrailer), FrameResult::Failed);
}

} // namespace
