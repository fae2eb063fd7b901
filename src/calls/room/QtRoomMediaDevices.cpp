#include "calls/room/QtRoomMediaDevices.h"

#include "calls/MediaBackendWarmUp.h"
#include "calls/rtc/QtAudioDevice.h"

#include <QAudioDevice>
#include <QCameraDevice>
#include <QMediaDevices>

namespace {

QList<CallMediaDevice> listed(const QList<QAudioDevice>& devices) {
    QList<CallMediaDevice> result;
    for (const QAudioDevice& device : devices) {
        result.append(CallMediaDevice{QString::fromUtf8(device.id()), device.description()});
    }
    return result;
}

QAudioDevice named(const QList<QAudioDevice>& devices, const std::optional<QString>& id) {
    for (const QAudioDevice& device : devices) {
        if (id && QString::fromUtf8(device.id()) == *id) {
            return device;
        }
    }
    return {};
}

} // namespace

QtRoomMediaDevices::QtRoomMediaDevices(std::shared_ptr<MediaBackendWarmUp> backend, QObject* parent)
    : RoomMediaDevices(parent)
    , m_backend(std::move(backend))
    , m_audio(std::make_unique<QtAudioDevice>()) {
    if (isListed()) {
        watchDevices();
    } else {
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
    return result;
}

void QtRoomMediaDevices::setCurrentAudioInput(const QString& id) {
    m_input = id;
    if (m_started) {
        m_audio->setInput(named(QMediaDevices::audioInputs(), m_input));
    }
}

void QtRoomMediaDevices::setCurrentAudioOutput(const QString& id) {
    m_output = id;
    if (m_started) {
        m_audio->setOutput(named(QMediaDevices::audioOutputs(), m_output));
    }
}

void QtRoomMediaDevices::start() {
    if (m_started) {
        return;
    }
    m_started = true;
    // A null device is the system default.
    m_audio->setInput(named(QMediaDevices::audioInputs(), m_input));
    m_audio->setOutput(named(QMediaDevices::audioOutputs(), m_output));
}

QList<CallMediaDevice> SyntheticRoomMediaDevices::audioInputs() const {
    return {CallMediaDevice{QStringLiteral("synthetic-input"), QStringLiteral("Тестовый сигнал")}};
}

QList<CallMediaDevice> SyntheticRoomMediaDevices::audioOutputs() const {
    return {CallMediaDevice{QStringLiteral("synthetic-output"), QStringLiteral("Тестовый вывод")}};
}

QList<CallMediaDevice> SyntheticRoomMediaDevices::cameras() const {
    return {CallMediaDevice{QStringLiteral("synthetic-camera"), QStringLiteral("Тестовая картинка")}};
}
