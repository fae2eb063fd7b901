/*
 * Lists the machine's audio devices and cameras, remembers which microphone and speaker were
 * chosen, and points one audio device at them while a call is live. Choice and stream are kept
 * apart: an id picked while the streams are closed is only stored, and openStreams() looks it up
 * among the devices present at that moment. The lists stay empty until the warm-up has finished,
 * and from then on Qt's change notices are passed on as this object's signals. A second class
 * offers fixed entries behind the same interface, touching no hardware.
 */
#include "calls/room/QtRoomMediaDevices.h"

#include "calls/MediaBackendWarmUp.h"
#include "calls/rtc/QtAudioDevice.h"

#include <QAudioDevice>
#include <QCameraDevice>
#include <QMediaDevices>

namespace {

// Device ids are bytes in Qt and strings here. named() decodes them the same way, so an id taken
// from this list compares equal later.
QList<CallMediaDevice> listed(const QList<QAudioDevice>& devices) {
    QList<CallMediaDevice> result;
    for (const QAudioDevice& device : devices) {
        result.append(CallMediaDevice{QString::fromUtf8(device.id()), device.description()});
    }
    return result;
}

// Gives a null device both when no id was chosen and when the chosen one is not in the list. A
// headset picked earlier and since unplugged therefore falls back as if nothing had been picked,
// while the stored id stays as it was.
QAudioDevice named(const QList<QAudioDevice>& devices, const std::optional<QString>& id) {
    for (const QAudioDevice& device : devices) {
        if (id && QString::fromUtf8(device.id()) == *id) {
            return device;
        }
    }
    return {};
}

CallMediaDevice testPicture() {
    return {QStringLiteral("synthetic-camera"), QStringLiteral("Тестовая картинка")};
}

} // namespace

QtRoomMediaDevices::QtRoomMediaDevices(std::shared_ptr<MediaBackendWarmUp> backend, NoCamera noCamera,
                                       QObject* parent)
    : RoomMediaDevices(parent)
    , m_backend(std::move(backend))
    , m_noCamera(noCamera)
    , m_audio(std::make_unique<QtAudioDevice>()) {
    // Without a warm-up, or with one already finished, the lists can be read at once, so watching
    // starts here and no signal is needed.
    if (isListed()) {
        watchDevices();
    } else {
        // With `this` as context, Qt drops the connection when this object is destroyed, so a
        // warm-up that outlives it calls nothing.
        QObject::connect(m_backend.get(), &MediaBackendWarmUp::finished, this, [this] {
            watchDevices();
            // The lists were empty until now.
            Q_EMIT audioDevicesChanged();
            Q_EMIT camerasChanged();
        });
    }
}

QtRoomMediaDevices::~QtRoomMediaDevices() = default;

bool QtRoomMediaDevices::isListed() const {
    return !m_backend || m_backend->isFinished();
}

void QtRoomMediaDevices::watchDevices() {
    // Made only once the back end is loaded: its construction would load it here.
    m_devices = std::make_unique<QMediaDevices>();
    // Inputs and outputs share one signal, so a listener has to read both lists again when it
    // fires.
    QObject::connect(m_devices.get(), &QMediaDevices::audioInputsChanged, this,
                     &RoomMediaDevices::audioDevicesChanged);
    QObject::connect(m_devices.get(), &QMediaDevices::audioOutputsChanged, this,
                     &RoomMediaDevices::audioDevicesChanged);
    QObject::connect(m_devices.get(), &QMediaDevices::videoInputsChanged, this,
                     &RoomMediaDevices::camerasChanged);
}

QList<CallMediaDevice> QtRoomMediaDevices::audioInputs() const {
    return isListed() ? listed(QMediaDevices::audioInputs()) : QList<CallMediaDevice>();
}

QList<CallMediaDevice> QtRoomMediaDevices::audioOutputs() const {
    return isListed() ? listed(QMediaDevices::audioOutputs()) : QList<CallMediaDevice>();
}

QList<CallMediaDevice> QtRoomMediaDevices::cameras() const {
    QList<CallMediaDevice> result;
    if (!isListed()) {
        return result;
    }
    for (const QCameraDevice& camera : QMediaDevices::videoInputs()) {
        result.append(CallMediaDevice{QString::fromUtf8(camera.id()), camera.description()});
    }
    // The test picture appears only once the real list is known to be empty. Before the warm-up
    // ends the early return above gives no entry at all, even with ListTestPicture.
    if (result.isEmpty() && m_noCamera == NoCamera::ListTestPicture) {
        return {testPicture()};
    }
    return result;
}

// An open stream is pointed at the device again even when the id is the same, since the device
// behind it may have come or gone. The signal follows only a real change: with nothing chosen yet,
// the first id always counts as one.
void QtRoomMediaDevices::setCurrentAudioInput(const QString& id) {
    const bool changed = m_input != id;
    m_input = id;
    if (m_open) {
        m_audio->setInput(named(QMediaDevices::audioInputs(), m_input));
    }
    if (changed) {
        Q_EMIT currentAudioChanged();
    }
}

void QtRoomMediaDevices::setCurrentAudioOutput(const QString& id) {
    const bool changed = m_output != id;
    m_output = id;
    if (m_open) {
        m_audio->setOutput(named(QMediaDevices::audioOutputs(), m_output));
    }
    if (changed) {
        Q_EMIT currentAudioChanged();
    }
}

// Repeated calls do nothing, so streams already running are not restarted.
void QtRoomMediaDevices::openStreams() {
    if (m_open) {
        return;
    }
    m_open = true;
    // A null device is the system default; a side that cannot open stays silent, and the call goes on.
    m_audio->setInput(named(QMediaDevices::audioInputs(), m_input));
    m_audio->setOutput(named(QMediaDevices::audioOutputs(), m_output));
}

void QtRoomMediaDevices::closeStreams() {
    if (!m_open) {
        return;
    }
    m_open = false;
    m_audio->stop();
}

QList<CallMediaDevice> SyntheticRoomMediaDevices::audioInputs() const {
    return {CallMediaDevice{QStringLiteral("synthetic-input"), QStringLiteral("Тестовый сигнал")}};
}

QList<CallMediaDevice> SyntheticRoomMediaDevices::audioOutputs() const {
    return {CallMediaDevice{QStringLiteral("synthetic-output"), QStringLiteral("Тестовый вывод")}};
}

// With no stream to redirect, choosing the same id twice has no effect at all. Ids are stored
// unchecked, including ones the lists do not contain.
void SyntheticRoomMediaDevices::setCurrentAudioInput(const QString& id) {
    if (m_input != id) {
        m_input = id;
        Q_EMIT currentAudioChanged();
    }
}

void SyntheticRoomMediaDevices::setCurrentAudioOutput(const QString& id) {
    if (m_output != id) {
        m_output = id;
        Q_EMIT currentAudioChanged();
    }
}

QList<CallMediaDevice> SyntheticRoomMediaDevices::cameras() const {
    return {testPicture()};
}
