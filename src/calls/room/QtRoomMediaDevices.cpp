#include "calls/room/QtRoomMediaDevices.h"

#include "calls/rtc/QtAudioDevice.h"

#include <QAudioDevice>
#include <QCameraDevice>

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

QtRoomMediaDevices::QtRoomMediaDevices(QObject* parent)
    : RoomMediaDevices(parent)
    , m_audio(std::make_unique<QtAudioDevice>()) {
    QObject::connect(&m_devices, &QMediaDevices::audioInputsChanged, this,
                     &RoomMediaDevices::audioDevicesChanged);
    QObject::connect(&m_devices, &QMediaDevices::audioOutputsChanged, this,
                     &RoomMediaDevices::audioDevicesChanged);
    QObject::connect(&m_devices, &QMediaDevices::videoInputsChanged, this, &RoomMediaDevices::camerasChanged);
}

QtRoomMediaDevices::~QtRoomMediaDevices() = default;

QList<CallMediaDevice> QtRoomMediaDevices::audioInputs() const {
    return listed(QMediaDevices::audioInputs());
}

QList<CallMediaDevice> QtRoomMediaDevices::audioOutputs() const {
    return listed(QMediaDevices::audioOutputs());
}

QList<CallMediaDevice> QtRoomMediaDevices::cameras() const {
    QList<CallMediaDevice> result;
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
