#include "dev/launcher/DevelopmentCallMediaSession.h"

#include "calls/CallVideoFrameSource.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "dev/launcher/DevelopmentCallDevices.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace devlauncher {

namespace {

constexpr int kLocalHue = 90;
constexpr int kRemoteHue = 210;

// The listed id a choice names, the first listed device for none, or a failure for one not listed.
std::optional<QString> chosen(const QList<CallMediaDevice>& devices, const std::optional<QString>& id,
                              const QString& unavailable) {
    if (!id) {
        return devices.isEmpty() ? std::nullopt : std::optional(devices.first().id);
    }
    const bool listed = std::any_of(devices.begin(), devices.end(),
                                    [&id](const CallMediaDevice& device) { return device.id == *id; });
    if (!listed) {
        throw LiveError(unavailable);
    }
    return id;
}

QString microphoneUnavailable() {
    return QStringLiteral("Микрофон недоступен.");
}
QString speakerUnavailable() {
    return QStringLiteral("Устройство вывода звука недоступно.");
}
QString cameraUnavailable() {
    return QStringLiteral("Камера недоступна.");
}

} // namespace

DevelopmentCallMediaSession::DevelopmentCallMediaSession(Clock& clock, std::function<QString()> tabTitle,
                                                         QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_tabTitle(std::move(tabTitle))
    , m_devices(std::make_unique<DevelopmentCallDevices>()) {
    m_catalog.microphones = m_devices->microphones();
    m_catalog.speakers = m_devices->speakers();
    m_catalog.cameras = m_devices->cameras();
    m_catalog.selectedMicrophoneID = m_catalog.microphones.first().id;
    m_catalog.selectedSpeakerID = m_catalog.speakers.first().id;
    m_catalog.selectedCameraID = m_catalog.cameras.first().id;
}

DevelopmentCallMediaSession::~DevelopmentCallMediaSession() = default;

std::shared_ptr<CallVideoRenderSource> DevelopmentCallMediaSession::localVideoSource() const {
    return m_local;
}

std::shared_ptr<CallVideoRenderSource> DevelopmentCallMediaSession::remoteVideoSource() const {
    return m_remote;
}

QCoro::Task<void> DevelopmentCallMediaSession::connect(CallJoinCredentials credentials, QByteArray mediaKey,
                                                       CallState::Media media,
                                                       CallDeviceState preferredDevices,
                                                       std::stop_token stop) {
    if (mediaKey.size() != 32 || credentials.localDeviceID == credentials.remoteDeviceID) {
        throw CallTransportFailure::invalidResponse();
    }
    leave();
    const async::Staleness context(this, m_generation, std::move(stop));
    auto joining = m_clock.sleep(kJoinDelay, context.stop());
    co_await std::move(joining);
    context.check();

    m_catalog.selectedMicrophoneID =
        chosen(m_catalog.microphones, preferredDevices.selectedMicrophoneID, microphoneUnavailable());
    m_catalog.selectedSpeakerID =
        chosen(m_catalog.speakers, preferredDevices.selectedSpeakerID, speakerUnavailable());
    m_catalog.selectedCameraID =
        chosen(m_catalog.cameras, preferredDevices.selectedCameraID, cameraUnavailable());
    m_connected = true;
    m_muted = false;
    m_media = media;
    m_remoteLabel = QStringLiteral("Собеседник · %1")
                        .arg(credentials.remoteDeviceID.toString(QUuid::WithoutBraces).left(8));
    if (media == CallState::Media::Video) {
        makeLocalSource();
        m_remote = std::make_shared<CallVideoFrameSource>();
        draw(*m_remote, m_remoteLabel, kRemoteHue);
        deliver(CallMediaSessionEvent::VideoChanged{});
        context.check();
    }
    m_running = async::TaskHandle::start([this, generation = &m_generation](std::stop_token token) {
        return run(async::Staleness(this, *generation, std::move(token)));
    });
}

QCoro::Task<void> DevelopmentCallMediaSession::run(async::Staleness context) {
    auto settling = m_clock.sleep(kReadyDelay, context.stop());
    co_await std::move(settling);
    context.check();
    deliver(CallMediaSessionEvent::Ready{});
    // An audio call has nothing to draw: no frame loop keeps the clock busy.
    for (;;) {
        context.check();
        if (!m_local && !m_remote) {
            co_return;
        }
        auto tick = m_clock.sleep(kFrameInterval, context.stop());
        co_await std::move(tick);
        context.check();
        drawFrames();
    }
}

QCoro::Task<void> DevelopmentCallMediaSession::disconnect() {
    leave();
    co_return;
}

void DevelopmentCallMediaSession::leave() {
    m_generation.advance();
    m_running.cancel();
    m_running = async::TaskHandle();
    m_connected = false;
    m_local.reset();
    m_remote.reset();
}

QCoro::Task<void> DevelopmentCallMediaSession::setMuted(bool muted, std::stop_token stop) {
    async::throwIfCancelled(stop);
    m_muted = muted;
    co_return;
}

QCoro::Task<void> DevelopmentCallMediaSession::setCameraEnabled(bool enabled, std::stop_token stop) {
    async::throwIfCancelled(stop);
    if (!m_connected || enabled == (m_local != nullptr)) {
        co_return;
    }
    if (enabled) {
        makeLocalSource();
    } else {
        m_local.reset();
    }
    deliver(CallMediaSessionEvent::VideoChanged{});
}

void DevelopmentCallMediaSession::selectMicrophone(std::optional<QString> id) {
    m_catalog.selectedMicrophoneID = chosen(m_catalog.microphones, id, microphoneUnavailable());
}

void DevelopmentCallMediaSession::selectSpeaker(std::optional<QString> id) {
    m_catalog.selectedSpeakerID = chosen(m_catalog.speakers, id, speakerUnavailable());
}

QCoro::Task<void> DevelopmentCallMediaSession::selectCamera(std::optional<QString> id, std::stop_token stop) {
    async::throwIfCancelled(stop);
    m_catalog.selectedCameraID = chosen(m_catalog.cameras, id, cameraUnavailable());
    co_return;
}

QCoro::Task<void> DevelopmentCallMediaSession::switchCamera(std::stop_token stop) {
    async::throwIfCancelled(stop);
    co_return;
}

void DevelopmentCallMediaSession::refreshDevices() {
    deliver(CallMediaSessionEvent::DevicesChanged{m_catalog});
}

void DevelopmentCallMediaSession::makeLocalSource() {
    m_local = std::make_shared<CallVideoFrameSource>();
    draw(*m_local, m_tabTitle ? m_tabTitle() : QString(), kLocalHue);
}

void DevelopmentCallMediaSession::drawFrames() {
    // Only what is on screen is drawn: a call left running for minutes of virtual time stays cheap.
    if (m_local && m_local->hostCount() > 0) {
        draw(*m_local, m_tabTitle ? m_tabTitle() : QString(), kLocalHue);
    }
    if (m_remote && m_remote->hostCount() > 0) {
        draw(*m_remote, m_remoteLabel, kRemoteHue);
    }
}

void DevelopmentCallMediaSession::draw(CallVideoFrameSource& source, const QString& label, int hue) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now()).count();
    QImage image(kFrameSize, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, kFrameSize.width(), kFrameSize.height());
    const int shift = int((elapsed / 40) % 60);
    gradient.setColorAt(0, QColor::fromHsv((hue + shift) % 360, 140, 90));
    gradient.setColorAt(1, QColor::fromHsv((hue + 180 + shift) % 360, 160, 40));
    painter.fillRect(image.rect(), gradient);

    // A ball crossing the frame, so a frozen picture is easy to tell from a moving one.
    const int period = 4000;
    const double phase = double(elapsed % period) / period;
    const double across = phase < 0.5 ? phase * 2 : 2 - phase * 2;
    const int radius = kFrameSize.height() / 10;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 180));
    painter.drawEllipse(
        QPoint(radius + int(across * (kFrameSize.width() - 2 * radius)), kFrameSize.height() * 3 / 4), radius,
        radius);

    QFont font = painter.font();
    font.setPixelSize(kFrameSize.height() / 8);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QRect upper(0, 0, kFrameSize.width(), kFrameSize.height() / 2);
    painter.drawText(upper, Qt::AlignCenter, label);
    if (&source == m_local.get() && m_muted) {
        font.setPixelSize(kFrameSize.height() / 14);
        font.setBold(false);
        painter.setFont(font);
        painter.drawText(image.rect().adjusted(8, 8, -8, -8), Qt::AlignTop | Qt::AlignLeft,
                         QStringLiteral("Микрофон выключен"));
    }
    painter.end();
    source.present(CallVideoFrameSource::frameFromImage(image));
    ++m_framesDrawn;
}

} // namespace devlauncher
