#pragma once

#include "calls/media/RoomClient.h"

#include <memory>

class MediaBackendWarmUp;
class QMediaDevices;
class QtAudioDevice;

// The machine's microphones, speakers and cameras as Qt Multimedia lists them; capture and playback
// go through one QtAudioDevice, which the media engine is built over. Its streams are open only while
// a call's media are live: the engine meanwhile reads silence and its playout goes nowhere. Given the
// process's warm-up, nothing is listed before it has loaded Qt Multimedia's back end (then both changed
// signals fire), so making or asking this object never loads the back end on the main thread.
class QtRoomMediaDevices final : public RoomMediaDevices {
    Q_OBJECT
public:
    // What the camera list holds on a machine without a camera: nothing, or the test picture that
    // openCameraOrSynthetic() sends then (development).
    enum class NoCamera { ListNone, ListTestPicture };

    explicit QtRoomMediaDevices(std::shared_ptr<MediaBackendWarmUp> backend = {},
                                NoCamera noCamera = NoCamera::ListNone, QObject* parent = nullptr);
    ~QtRoomMediaDevices() override;

    [[nodiscard]] QList<CallMediaDevice> audioInputs() const override;
    [[nodiscard]] QList<CallMediaDevice> audioOutputs() const override;
    [[nodiscard]] std::optional<QString> currentAudioInput() const override { return m_input; }
    [[nodiscard]] std::optional<QString> currentAudioOutput() const override { return m_output; }
    void setCurrentAudioInput(const QString& id) override;
    void setCurrentAudioOutput(const QString& id) override;
    [[nodiscard]] QList<CallMediaDevice> cameras() const override;

    [[nodiscard]] QtAudioDevice& audio() { return *m_audio; }
    void openStreams() override;
    void closeStreams() override;
    [[nodiscard]] bool isOpen() const { return m_open; }

private:
    [[nodiscard]] bool isListed() const;
    void watchDevices();

    const std::shared_ptr<MediaBackendWarmUp> m_backend;
    const NoCamera m_noCamera;
    std::unique_ptr<QMediaDevices> m_devices;
    std::unique_ptr<QtAudioDevice> m_audio;
    std::optional<QString> m_input;
    std::optional<QString> m_output;
    bool m_open = false;
};

// Stand-ins for machines without sound or camera (development, tests): one microphone (the engine
// is fed a test tone or silence), one speaker and one camera (a test picture).
class SyntheticRoomMediaDevices final : public RoomMediaDevices {
    Q_OBJECT
public:
    using RoomMediaDevices::RoomMediaDevices;
    [[nodiscard]] QList<CallMediaDevice> audioInputs() const override;
    [[nodiscard]] QList<CallMediaDevice> audioOutputs() const override;
    [[nodiscard]] std::optional<QString> currentAudioInput() const override { return m_input; }
    [[nodiscard]] std::optional<QString> currentAudioOutput() const override { return m_output; }
    void setCurrentAudioInput(const QString& id) override;
    void setCurrentAudioOutput(const QString& id) override;
    [[nodiscard]] QList<CallMediaDevice> cameras() const override;

private:
    std::optional<QString> m_input;
    std::optional<QString> m_output;
};
