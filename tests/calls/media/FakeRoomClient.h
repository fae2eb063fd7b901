#pragma once

#include "calls/media/RoomClient.h"
#include "core/Async.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// A render source that only remembers which publication it was made for.
class FakeVideoSource final : public CallVideoRenderSource {
    Q_OBJECT
public:
    explicit FakeVideoSource(RoomPublicationID publication)
        : publication(publication) {}
    void mount(CallVideoHost&, bool) override {}
    void unmount(CallVideoHost&) override {}

    const RoomPublicationID publication;
};

// A scripted room: its state is set by the test, its operations are recorded in `calls`, each can
// be held until the test releases it or made to fail, and its signals are emitted by the test.
// Publishing the microphone or the camera adds a local publication with a fresh id; unpublishing
// removes it.
class FakeRoomClient final : public RoomClient {
    Q_OBJECT
public:
    explicit FakeRoomClient(RoomOptions options);
    ~FakeRoomClient() override;

    QCoro::Task<void> connect(QString url, QString token, RoomConnectOptions options) override;
    QCoro::Task<void> disconnect() override;
    [[nodiscard]] std::optional<QString> name() const override { return roomName; }
    [[nodiscard]] bool isRecording() const override { return recording; }
    [[nodiscard]] RoomParticipant localParticipant() const override { return local; }
    [[nodiscard]] QList<RoomParticipant> remoteParticipants() const override { return remotes; }
    QCoro::Task<void> setSubscribed(RoomPublicationID publication, bool subscribed) override;
    QCoro::Task<void> setMicrophoneEnabled(bool enabled, std::optional<RoomAudioCaptureOptions> capture,
                                           std::optional<RoomAudioPublishOptions> publish) override;
    QCoro::Task<void> setCameraEnabled(bool enabled, std::optional<RoomCameraCaptureOptions> capture,
                                       std::optional<RoomVideoPublishOptions> publish) override;
    [[nodiscard]] bool hasCameraCapturer() const override;
    QCoro::Task<void> setCameraCaptureOptions(RoomCameraCaptureOptions options) override;
    [[nodiscard]] std::shared_ptr<CallVideoRenderSource>
    makeVideoSource(RoomPublicationID publication) override;

    // A fresh publication id, unique in the process.
    [[nodiscard]] static RoomPublicationID nextID();
    // A remote publication, encrypted with GCM unless told otherwise.
    [[nodiscard]] static RoomPublication
    remotePublication(RoomTrackKind kind, RoomTrackSource source,
                      RoomEncryptionType encryption = RoomEncryptionType::Gcm);
    // The local publication of that source, if any.
    [[nodiscard]] std::optional<RoomPublication> localPublication(RoomTrackSource source) const;
    // Every local publication is replaced by one with a fresh id (what a full reconnect does).
    void republishLocal();

    // Lets held operations go on, oldest first; false when none was held.
    bool releaseConnect();
    bool releaseSubscribe();
    bool releaseMicrophone();
    [[nodiscard]] int heldSubscribes() const { return int(m_heldSubscribes.size()); }

    // Script.
    std::optional<QString> roomName;
    bool recording = false;
    RoomParticipant local;
    QList<RoomParticipant> remotes;
    bool holdConnect = false;
    bool holdSubscribe = false;
    bool holdMicrophone = false;
    std::optional<QString> connectError;
    std::optional<QString> subscribeError;
    std::optional<QString> microphoneError;
    std::optional<QString> cameraError;
    bool cameraCapturer = true;

    // Record.
    const RoomOptions options;
    RoomConnectOptions connectOptions;
    QString url;
    QString token;
    QStringList calls;
    QList<RoomPublicationID> subscribed;
    QList<RoomCameraCaptureOptions> cameraCaptures;
    int disconnects = 0;

private:
    QCoro::Task<void> hold(std::shared_ptr<async::Waiter>& slot);
    static bool release(std::shared_ptr<async::Waiter>& slot);
    void setLocal(RoomTrackKind kind, RoomTrackSource source, bool enabled);

    std::shared_ptr<async::Waiter> m_heldConnect;
    std::shared_ptr<async::Waiter> m_heldMicrophone;
    QList<std::shared_ptr<async::Waiter>> m_heldSubscribes;
};

// The process's devices as a test sets them; change signals are emitted by the test.
class FakeRoomMediaDevices final : public RoomMediaDevices {
    Q_OBJECT
public:
    [[nodiscard]] QList<CallMediaDevice> audioInputs() const override { return inputs; }
    [[nodiscard]] QList<CallMediaDevice> audioOutputs() const override { return outputs; }
    [[nodiscard]] std::optional<QString> currentAudioInput() const override { return currentInput; }
    [[nodiscard]] std::optional<QString> currentAudioOutput() const override { return currentOutput; }
    void setCurrentAudioInput(const QString& id) override {
        if (currentInput != id) {
            currentInput = id;
            Q_EMIT currentAudioChanged();
        }
    }
    void setCurrentAudioOutput(const QString& id) override {
        if (currentOutput != id) {
            currentOutput = id;
            Q_EMIT currentAudioChanged();
        }
    }
    [[nodiscard]] QList<CallMediaDevice> cameras() const override { return videoInputs; }

    QList<CallMediaDevice> inputs;
    QList<CallMediaDevice> outputs;
    QList<CallMediaDevice> videoInputs;
    std::optional<QString> currentInput;
    std::optional<QString> currentOutput;
};

// Makes FakeRoomClients, each scripted by `prepare` before the session sees it.
class FakeRoomClientFactory final : public RoomClientFactory {
public:
    [[nodiscard]] RoomMediaDevices& devices() override { return mediaDevices; }
    [[nodiscard]] std::shared_ptr<RoomClient> makeRoom(const RoomOptions& options) override;

    FakeRoomMediaDevices mediaDevices;
    std::function<void(FakeRoomClient&)> prepare;
    QList<std::shared_ptr<FakeRoomClient>> rooms;
};
