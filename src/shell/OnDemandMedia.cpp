#include "shell/OnDemandMedia.h"

#include "calls/CallDeviceInventory.h"
#include "calls/MediaBackendWarmUp.h"
#include "calls/media/RoomClient.h"
#include "calls/room/LiveKitRoomClientFactory.h"
#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/RtcTypes.h"
#include "chat/capture/ChatCameraSession.h"
#include "chat/capture/ChatVoiceRecorder.h"
#include "chat/media/playback/ChatMediaPlayer.h"
#include "core/ProgramModule.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cmath>

namespace {

// No warm-up at all counts as loaded, so the lists are then made at the first question.
bool backendLoaded(const std::shared_ptr<MediaBackendWarmUp>& backend) {
    return !backend || backend->isFinished();
}

// A lasting object that callers can connect to and query before the module's devices exist. When
// those arrive it forwards to them, so nobody has to reconnect or swap a reference.
class OnDemandRoomDevices final : public RoomMediaDevices {
public:
    // The module's devices from now on: what they announce is announced here. `listed` when they list
    // at once, so the lists changed from empty now.
    void follow(RoomMediaDevices& devices, bool listed) {
        // Set before anything is emitted: a receiver that reads the lists from inside its slot
        // must already reach the module's devices, not the empty lists.
        m_devices = &devices;
        // These connect signal to signal, so a later change in the module's devices goes out from
        // this object with no code here. Qt drops the connections when either side is destroyed.
        connect(&devices, &RoomMediaDevices::audioDevicesChanged, this,
                &RoomMediaDevices::audioDevicesChanged);
        connect(&devices, &RoomMediaDevices::camerasChanged, this, &RoomMediaDevices::camerasChanged);
        connect(&devices, &RoomMediaDevices::currentAudioChanged, this,
                &RoomMediaDevices::currentAudioChanged);
        if (listed) {
            Q_EMIT audioDevicesChanged();
            Q_EMIT camerasChanged();
        }
    }

    [[nodiscard]] QList<CallMediaDevice> audioInputs() const override {
        return m_devices ? m_devices->audioInputs() : QList<CallMediaDevice>();
    }
    [[nodiscard]] QList<CallMediaDevice> audioOutputs() const override {
        return m_devices ? m_devices->audioOutputs() : QList<CallMediaDevice>();
    }
    [[nodiscard]] std::optional<QString> currentAudioInput() const override {
        return m_devices ? m_devices->currentAudioInput() : std::nullopt;
    }
    [[nodiscard]] std::optional<QString> currentAudioOutput() const override {
        return m_devices ? m_devices->currentAudioOutput() : std::nullopt;
    }
    // Nothing is listed before the module's devices exist, so nothing can be chosen either.
    void setCurrentAudioInput(const QString& id) override {
        if (m_devices) {
            m_devices->setCurrentAudioInput(id);
        }
    }
    void setCurrentAudioOutput(const QString& id) override {
        if (m_devices) {
            m_devices->setCurrentAudioOutput(id);
        }
    }
    [[nodiscard]] QList<CallMediaDevice> cameras() const override {
        return m_devices ? m_devices->cameras() : QList<CallMediaDevice>();
    }

private:
    RoomMediaDevices* m_devices = nullptr; // the module's, owned by the rooms' factory
};

// Two events lead to loaded(): the end of the warm-up and the first makeRoom. Whichever comes
// first makes the module's rooms and attaches their devices; the other finds them made. Without a
// warm-up only makeRoom does it, so the devices stay empty until the first room.
class OnDemandRoomClients final : public RoomClientFactory {
public:
    OnDemandRoomClients(Clock& clock, std::shared_ptr<MediaBackendWarmUp> backend, MediaModuleSource media)
        : m_clock(clock)
        , m_backend(std::move(backend))
        , m_media(std::move(media)) {
        if (m_backend) {
            // m_devices is the connection's context because this class is no QObject. The warm-up
            // is shared and may outlive this object; destroying m_devices cuts the connection, so
            // the captured `this` is not used afterwards. A signal from another thread is queued
            // to the thread m_devices lives in.
            QObject::connect(m_backend.get(), &MediaBackendWarmUp::finished, &m_devices, [this] {
                // A slot must not throw: without the module the devices list nothing, and the room
                // asked for later fails its call.
                try {
                    loaded();
                } catch (const ProgramModuleUnavailable&) {
                }
            });
        }
    }

    RoomMediaDevices& devices() override { return m_devices; }

    std::shared_ptr<RoomClient> makeRoom(const RoomOptions& options) override {
        try {
            // Both opening the module and making the room are inside the try, but only
            // ProgramModuleUnavailable is translated; any other exception reaches the caller
            // unchanged.
            return loaded().makeRoom(options);
        } catch (const ProgramModuleUnavailable&) {
            // The call fails as one whose media cannot start.
            throw RtcError(RtcError::Case::EngineUnavailable);
        }
    }

private:
    // Makes the module's rooms once and returns the same ones from then on. It may throw
    // ProgramModuleUnavailable, which both callers catch. m_loaded is then still empty, so the
    // next call tries the module again.
    RoomClientFactory& loaded() {
        if (!m_loaded) {
            // Example: a room is asked for while the warm-up still runs. The devices are followed
            // with `listed` false, so nothing is announced here; when the warm-up finishes,
            // loaded() finds m_loaded set and does nothing more. Had the warm-up ended first,
            // `listed` would be true and both lists would be announced at once.
            m_loaded = makeRoomClients(m_clock, m_media().makeRoomMedia(m_backend), RtcEngineOptions{});
            // Devices made before the warm-up ended announce their lists themselves when it does.
            m_devices.follow(m_loaded->devices(), backendLoaded(m_backend));
        }
        return *m_loaded;
    }

    // Held by reference, so the clock must outlive this factory.
    Clock& m_clock;
    const std::shared_ptr<MediaBackendWarmUp> m_backend;
    const MediaModuleSource m_media;
    // Owns the devices that m_devices points to, so it is not replaced or reset once set.
    std::shared_ptr<RoomClientFactory> m_loaded;
    // After the module's rooms, so it goes first and stops following their devices before they go.
    OnDemandRoomDevices m_devices;
};

// Answers each question through listed(), which makes the module's inventory at the first question
// after the warm-up has ended. Nothing is announced from here: a caller waits with whenListed or
// asks again.
class OnDemandDeviceInventory final : public CallDeviceInventory {
public:
    OnDemandDeviceInventory(std::shared_ptr<MediaBackendWarmUp> backend, MediaModuleSource media)
        : m_backend(std::move(backend))
        , m_media(std::move(media)) {}

    [[nodiscard]] QList<CallMediaDevice> microphones() const override {
        const CallDeviceInventory* const devices = listed();
        return devices ? devices->microphones() : QList<CallMediaDevice>();
    }
    [[nodiscard]] QList<CallMediaDevice> speakers() const override {
        const CallDeviceInventory* const devices = listed();
        return devices ? devices->speakers() : QList<CallMediaDevice>();
    }
    [[nodiscard]] QList<CallMediaDevice> cameras() const override {
        const CallDeviceInventory* const devices = listed();
        return devices ? devices->cameras() : QList<CallMediaDevice>();
    }
    // False while nothing is listed yet, so "not known yet" is not mistaken for a refusal;
    // isListed tells the two apart.
    [[nodiscard]] bool refusesMicrophones() const override {
        const CallDeviceInventory* const devices = listed();
        return devices && devices->refusesMicrophones();
    }
    [[nodiscard]] bool refusesCameras() const override {
        const CallDeviceInventory* const devices = listed();
        return devices && devices->refusesCameras();
    }
    // More than a plain query: the first call after the warm-up opens the module and makes the
    // inventory.
    [[nodiscard]] bool isListed() const override { return listed() != nullptr; }
    [[nodiscard]] QCoro::Task<void> whenListed(std::stop_token stop) const override {
        // Waits for the warm-up only and makes no inventory; the next question does that. Without
        // a warm-up there is nothing to wait for and the task just completes.
        if (m_backend) {
            auto loading = m_backend->ready(std::move(stop));
            co_await std::move(loading);
        }
    }

private:
    // The module's inventory once the warm-up has ended; none before. Without the module, an
    // inventory that lists nothing: calls and recordings find no device.
    [[nodiscard]] const CallDeviceInventory* listed() const {
        // Null means "not yet" and is returned only while the warm-up runs. After that the outcome
        // is settled once: a module that cannot be opened is remembered as NoDevices and not asked
        // for again, unlike in FirstUse, which retries.
        if (!m_loaded && backendLoaded(m_backend)) {
            try {
                m_loaded = m_media().makeDeviceInventory(m_backend);
            } catch (const ProgramModuleUnavailable&) {
                m_loaded = std::make_unique<NoDevices>();
            }
        }
        return m_loaded.get();
    }

    // Takes the place of the module's inventory for good. Being an object rather than null, it
    // makes the outer isListed true, so empty lists read as the final answer and not as lists
    // still to come.
    class NoDevices final : public CallDeviceInventory {
    public:
        [[nodiscard]] QList<CallMediaDevice> microphones() const override { return {}; }
        [[nodiscard]] QList<CallMediaDevice> speakers() const override { return {}; }
        [[nodiscard]] QList<CallMediaDevice> cameras() const override { return {}; }
        [[nodiscard]] bool refusesMicrophones() const override { return false; }
        [[nodiscard]] bool refusesCameras() const override { return false; }
        [[nodiscard]] bool isListed() const override { return true; }
        [[nodiscard]] QCoro::Task<void> whenListed(std::stop_token) const override { co_return; }
    };

    const std::shared_ptr<MediaBackendWarmUp> m_backend;
    const MediaModuleSource m_media;
    // Mutable because the const questions above fill it on demand.
    mutable std::unique_ptr<CallDeviceInventory> m_loaded;
};

// The module's `make` part, made at its first use.
template <class Part, std::unique_ptr<Part> (MediaModule::*make)()>
class FirstUse {
public:
    explicit FirstUse(MediaModuleSource media)
        : m_media(std::move(media)) {}

    // Throws ProgramModuleUnavailable when the module cannot be opened; asked again next time.
    Part& get() {
        // When opening the module or making the part throws, the assignment does not happen and
        // m_part stays empty; that is what makes the next call try again.
        if (!m_part) {
            // `make` is a member function fixed by the template argument: with
            // &MediaModule::makeVoiceRecording this line is m_media().makeVoiceRecording().
            m_part = (m_media().*make)();
        }
        return *m_part;
    }

private:
    const MediaModuleSource m_media;
    std::unique_ptr<Part> m_part;
};

// Making this object opens nothing; the module is first asked for when a recorder is.
class OnDemandVoiceRecording final : public ChatVoiceRecording {
public:
    explicit OnDemandVoiceRecording(MediaModuleSource media)
        : m_loaded(std::move(media)) {}
    std::unique_ptr<ChatVoiceRecorder> makeRecorder(const QString& path) override {
        try {
            return m_loaded.get().makeRecorder(path);
        } catch (const ProgramModuleUnavailable&) {
            throw ChatCameraSetupError(ChatCameraSetupError::Kind::DevicesMissing);
        }
    }

private:
    FirstUse<ChatVoiceRecording, &MediaModule::makeVoiceRecording> m_loaded;
};

class OnDemandCameraDevices final : public ChatCameraDevices {
public:
    explicit OnDemandCameraDevices(MediaModuleSource media)
        : m_loaded(std::move(media)) {}
    std::unique_ptr<ChatCameraSession> makeSession(const Limits& limits) override {
        try {
            return m_loaded.get().makeSession(limits);
        } catch (const ProgramModuleUnavailable&) {
            throw ChatCameraSetupError(ChatCameraSetupError::Kind::DevicesMissing);
        }
    }

private:
    FirstUse<ChatCameraDevices, &MediaModule::makeCameraDevices> m_loaded;
};

// Unlike the recorder and the camera, a missing module is no exception here: the caller gets a
// player that reports failure.
class OnDemandPlayers final : public ChatMediaPlayerFactory {
public:
    explicit OnDemandPlayers(MediaModuleSource media)
        : m_loaded(std::move(media)) {}
    std::unique_ptr<ChatMediaPlayer> create(const QUrl& file) override {
        try {
            return m_loaded.get().create(file);
        } catch (const ProgramModuleUnavailable&) {
            // Made anew for each file. FirstUse has kept nothing, so the next create tries the
            // module again and may return a real player.
            return std::make_unique<FailedPlayer>();
        }
    }

private:
    // A player whose item failed: the inline view shows the item's failure.
    class FailedPlayer final : public ChatMediaPlayer {
    public:
        // Tells calls still queued by seekToStart that the player is gone; they share this flag,
        // so it outlives the player.
        ~FailedPlayer() override { *m_alive = false; }
        void playAtRate(float) override {}
        void pause() override {}
        void setRate(float) override {}
        void seek(double) override {}
        // `done` runs later from the event loop, not inside this call, so a caller may finish its
        // own work first. An empty `done` is allowed.
        void seekToStart(std::function<void()> done) override {
            // The call is queued on the application object, so destroying the player does not
            // cancel it. Example: seekToStart is called and the player is deleted before the event
            // loop turns; the lambda then reads false from the flag and skips `done`.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [alive = m_alive, done = std::move(done)] {
                    if (*alive && done) {
                        done();
                    }
                },
                Qt::QueuedConnection);
        }
        [[nodiscard]] double currentTime() const override { return 0; }
        // Not a number stands for "unknown", where 0 would claim an empty item. It compares
        // unequal even to itself, so test it with std::isnan.
        [[nodiscard]] double itemDuration() const override { return NAN; }
        [[nodiscard]] bool itemFailed() const override { return true; }
        // No text goes with the failure; itemFailed alone reports it.
        [[nodiscard]] std::optional<QString> itemError() const override { return std::nullopt; }
        [[nodiscard]] bool isPlaying() const override { return false; }
        void setVideoOutput(std::function<void(const QImage&)>) override {}

    private:
        const std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    };

    FirstUse<ChatMediaPlayerFactory, &MediaModule::makePlayers> m_loaded;
};

} // namespace

std::shared_ptr<MediaBackendWarmUp> makeMediaWarmUp(MediaModuleSource media) {
    return std::make_shared<MediaBackendWarmUp>([media = std::move(media)] {
        // The exception is stopped here so that the step after it still runs.
        try {
            media().loadBackend();
        } catch (const ProgramModuleUnavailable&) {
            // Nothing to load: the devices list nothing and the rooms fail when asked for.
        }
        // Runs after the back end's load, and also when the module is missing; its result is the
        // result of the whole warm-up.
        return RtcEngine::startSharedServices();
    });
}

std::shared_ptr<RoomClientFactory>
makeOnDemandRoomClients(Clock& clock, std::shared_ptr<MediaBackendWarmUp> backend, MediaModuleSource media) {
    return std::make_shared<OnDemandRoomClients>(clock, std::move(backend), std::move(media));
}

// Inventories may share one warm-up, but each makes and keeps a module inventory of its own.
std::shared_ptr<CallDeviceInventory> makeOnDemandDeviceInventory(std::shared_ptr<MediaBackendWarmUp> backend,
                                                                 MediaModuleSource media) {
    return std::make_shared<OnDemandDeviceInventory>(std::move(backend), std::move(media));
}

std::shared_ptr<ChatVoiceRecording> makeOnDemandVoiceRecording(MediaModuleSource media) {
    return std::make_shared<OnDemandVoiceRecording>(std::move(media));
}

std::shared_ptr<ChatCameraDevices> makeOnDemandCameraDevices(MediaModuleSource media) {
    return std::make_shared<OnDemandCameraDevices>(std::move(media));
}

std::unique_ptr<ChatMediaPlayerFactory> makeOnDemandPlayers(MediaModuleSource media) {
    return std::make_unique<OnDemandPlayers>(std::move(media));
}
