/*
 * Plays the media side of a call without network or devices. connect() waits, makes the frame
 * sources for a video call and starts run(), which reports Ready and then draws a frame per tick.
 * A picture starts as a pattern snapshot taken from the session, is drawn on a pool thread by
 * drawn() and handed over by show(). The coroutines that wait check a staleness context
 * afterwards, and leave() advances m_generation, so work begun before it ends at its next check.
 */
#include "dev/launcher/DevelopmentCallMediaSession.h"

#include "calls/CallVideoFrameSource.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/ThreadPool.h"
#include "dev/launcher/DevelopmentCallDevices.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

namespace devlauncher {

namespace {

// Starting hues in degrees. Both sides shift by the same amount over time, so they stay 120
// degrees apart.
constexpr int kLocalHue = 90;
constexpr int kRemoteHue = 210;

// The listed id a choice names, the first listed device for none, or a failure for one not listed.
std::optional<QString> chosen(const QList<CallMediaDevice>& devices, const std::optional<QString>& id,
                              const QString& unavailable) {
    if (!id) {
        // An empty list gives no selection rather than an error; only an explicit id can fail.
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
    // first() needs a non-empty list, which DevelopmentCallDevices gives for all three kinds.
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
    // The key must be exactly 32 bytes and the two ends different devices. This is checked before
    // leave(), so refused arguments do not disturb a call already running.
    if (mediaKey.size() != 32 || credentials.localDeviceID == credentials.remoteDeviceID) {
        throw CallTransportFailure::invalidResponse();
    }
    // The old call ends before the context is made: leave() advances the generation, and a context
    // taken earlier would be stale at its first check.
    leave();
    const async::Staleness context(this, m_generation, std::move(stop));
    auto joining = m_clock.sleep(kJoinDelay, context.stop());
    co_await std::move(joining);
    context.check();

    // An id that is not listed throws here, before m_connected is set and before any source
    // exists.
    m_catalog.selectedMicrophoneID =
        chosen(m_catalog.microphones, preferredDevices.selectedMicrophoneID, microphoneUnavailable());
    m_catalog.selectedSpeakerID =
        chosen(m_catalog.speakers, preferredDevices.selectedSpeakerID, speakerUnavailable());
    m_catalog.selectedCameraID =
        chosen(m_catalog.cameras, preferredDevices.selectedCameraID, cameraUnavailable());
    // The first eight hex digits are enough to tell devices apart on screen:
    // 1b4e28ba-2fa1-11d2-883f-0016d3cca427 shows as 1b4e28ba.
    const QString remoteLabel = QStringLiteral("Собеседник · %1")
                                    .arg(credentials.remoteDeviceID.toString(QUuid::WithoutBraces).left(8));
    std::vector<QImage> firstFrames;
    if (media == CallState::Media::Video) {
        // Both first frames are drawn before anything is published, so each source already holds a
        // picture when VideoChanged goes out. The local pattern comes first, matching front() and
        // back() below.
        auto drawing = drawn({localPattern(false), pattern(remoteLabel, kRemoteHue, false)}, context.stop());
        firstFrames = co_await std::move(drawing);
        context.check();
    }
    m_connected = true;
    m_muted = false;
    m_media = media;
    m_remoteLabel = remoteLabel;
    if (media == CallState::Media::Video) {
        m_local = std::make_shared<CallVideoFrameSource>();
        m_remote = std::make_shared<CallVideoFrameSource>();
        show(*m_local, firstFrames.front());
        show(*m_remote, firstFrames.back());
        deliver(CallMediaSessionEvent::VideoChanged{});
        // A handler of the event may have disconnected; without this check the frame loop would
        // start for a call that has ended.
        context.check();
    }
    // The loop runs under the handle's own stop token, not the one given to connect(), since it
    // outlives the join. leave() ends it.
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
        // Catches a disconnect made by a handler of Ready before the loop waits for its first
        // tick.
        context.check();
        // In a video call m_remote stays set until leave(), so turning the camera off does not end
        // the loop.
        if (!m_local && !m_remote) {
            co_return;
        }
        auto tick = m_clock.sleep(kFrameInterval, context.stop());
        co_await std::move(tick);
        context.check();
        // Only what is on screen is drawn: a call left running for minutes of virtual time stays cheap.
        std::vector<std::shared_ptr<CallVideoFrameSource>> sources;
        // The two vectors run in parallel: the frame at index i belongs to sources[i]. The shared
        // pointers keep a source alive while its frame is drawn.
        std::vector<Pattern> patterns;
        if (m_local && m_local->hostCount() > 0) {
            sources.push_back(m_local);
            patterns.push_back(localPattern(m_muted));
        }
        if (m_remote && m_remote->hostCount() > 0) {
            sources.push_back(m_remote);
            patterns.push_back(pattern(m_remoteLabel, kRemoteHue, false));
        }
        if (patterns.empty()) {
            // With nothing on screen the loop only waits for the next tick, so drawing resumes
            // once a source has a host again.
            continue;
        }
        auto drawing = drawn(std::move(patterns), context.stop());
        const std::vector<QImage> frames = co_await std::move(drawing);
        context.check();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // A source dropped or replaced meanwhile (the camera turned off) gets nothing more.
            if (sources[i] == m_local || sources[i] == m_remote) {
                show(*sources[i], frames[i]);
            }
        }
    }
}

QCoro::Task<void> DevelopmentCallMediaSession::disconnect() {
    leave();
    co_return;
}

void DevelopmentCallMediaSession::leave() {
    // The generation stops joins and camera changes that m_running does not hold, while cancel()
    // reaches only the frame loop. No event is delivered, and calling this with no call running is
    // harmless.
    m_generation.advance();
    m_running.cancel();
    m_running = async::TaskHandle();
    m_connected = false;
    m_local.reset();
    m_remote.reset();
}

QCoro::Task<void> DevelopmentCallMediaSession::setMuted(bool muted, std::stop_token stop) {
    async::throwIfCancelled(stop);
    // There is no sound to stop: the flag only adds a note to the local frames drawn from now on,
    // and connect() clears it.
    m_muted = muted;
    co_return;
}

QCoro::Task<void> DevelopmentCallMediaSession::setCameraEnabled(bool enabled, std::stop_token stop) {
    async::throwIfCancelled(stop);
    // A non-null m_local is what camera on means here, so asking for the present state does
    // nothing and sends no event.
    if (!m_connected || enabled == (m_local != nullptr)) {
        co_return;
    }
    if (!enabled) {
        m_local.reset();
        deliver(CallMediaSessionEvent::VideoChanged{});
        co_return;
    }
    const async::Staleness context(this, m_generation, std::move(stop));
    auto drawing = drawn({localPattern(m_muted)}, context.stop());
    const std::vector<QImage> frames = co_await std::move(drawing);
    context.check();
    // Checked again after the wait: another call may have turned the camera on meanwhile, and that
    // does not advance the generation.
    if (!m_connected || m_local) {
        co_return;
    }
    m_local = std::make_shared<CallVideoFrameSource>();
    show(*m_local, frames.front());
    deliver(CallMediaSessionEvent::VideoChanged{});
}

void DevelopmentCallMediaSession::selectMicrophone(std::optional<QString> id) {
    // If chosen() throws, the assignment never happens and the previous selection stays.
    m_catalog.selectedMicrophoneID = chosen(m_catalog.microphones, id, microphoneUnavailable());
}

void DevelopmentCallMediaSession::selectSpeaker(std::optional<QString> id) {
    m_catalog.selectedSpeakerID = chosen(m_catalog.speakers, id, speakerUnavailable());
}

QCoro::Task<void> DevelopmentCallMediaSession::selectCamera(std::optional<QString> id, std::stop_token stop) {
    async::throwIfCancelled(stop);
    // The drawn picture does not depend on the camera, so only the catalog changes.
    m_catalog.selectedCameraID = chosen(m_catalog.cameras, id, cameraUnavailable());
    co_return;
}

QCoro::Task<void> DevelopmentCallMediaSession::switchCamera(std::stop_token stop) {
    async::throwIfCancelled(stop);
    co_return;
}

void DevelopmentCallMediaSession::refreshDevices() {
    // Sends the list taken at construction with the current selections; the devices are not
    // queried again.
    deliver(CallMediaSessionEvent::DevicesChanged{m_catalog});
}

DevelopmentCallMediaSession::Pattern DevelopmentCallMediaSession::pattern(const QString& label, int hue,
                                                                          bool mutedNote) const {
    // Time is read from the session's clock, so the picture moves only as that clock does.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now()).count();
    return {label, hue, elapsed, mutedNote};
}

DevelopmentCallMediaSession::Pattern DevelopmentCallMediaSession::localPattern(bool mutedNote) const {
    return pattern(m_tabTitle ? m_tabTitle() : QString(), kLocalHue, mutedNote);
}

// Static, with the patterns passed by value, because the session may be destroyed while the worker
// still draws.
QCoro::Task<std::vector<QImage>> DevelopmentCallMediaSession::drawn(std::vector<Pattern> patterns,
                                                                    std::stop_token stop) {
    // On a pool thread, as a real session's frames are converted off the main thread and only handed
    // on there: the stand-in must not cost the window's thread what a camera would not.
    return async::runInThreadPool(
        [patterns = std::move(patterns)] {
            std::vector<QImage> frames;
            frames.reserve(patterns.size());
            for (const Pattern& each : patterns) {
                frames.push_back(draw(each));
            }
            return frames;
        },
        std::move(stop));
}

void DevelopmentCallMediaSession::show(CallVideoFrameSource& source, const QImage& picture) {
    source.present(picture);
    // Counts frames handed to a source; one drawn but then discarded is not counted.
    ++m_framesDrawn;
}

QImage DevelopmentCallMediaSession::draw(const Pattern& pattern) {
    // Qt allows painting on a QImage outside the GUI thread, so a pixmap must not take its place
    // here.
    QImage image(kFrameSize, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, kFrameSize.width(), kFrameSize.height());
    // Grows by one every 40 ms and restarts after 2400 ms. At 1000 ms it is 25: the remote hue 210
    // becomes 235 and its opposite 415, which wraps to 55 because a hue must stay below 360.
    const int shift = int((pattern.elapsedMs / 40) % 60);
    gradient.setColorAt(0, QColor::fromHsv((pattern.hue + shift) % 360, 140, 90));
    gradient.setColorAt(1, QColor::fromHsv((pattern.hue + 180 + shift) % 360, 160, 40));
    painter.fillRect(image.rect(), gradient);

    // A ball crossing the frame, so a frozen picture is easy to tell from a moving one.
    const int period = 4000;
    // The phase runs from 0 to 1 every four seconds and is folded into a way there and back. At
    // 5000 ms it is 0.25, so across is 0.5; with a radius of 18 the centre is at 18 + 142 = 160,
    // the middle of the 320 pixel frame.
    const double phase = double(pattern.elapsedMs % period) / period;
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
    // The label keeps to the upper half; the ball, centred at height 135 with radius 18, stays
    // below it.
    const QRect upper(0, 0, kFrameSize.width(), kFrameSize.height() / 2);
    painter.drawText(upper, Qt::AlignCenter, pattern.label);
    if (pattern.mutedNote) {
        font.setPixelSize(kFrameSize.height() / 14);
        font.setBold(false);
        painter.setFont(font);
        painter.drawText(image.rect().adjusted(8, 8, -8, -8), Qt::AlignTop | Qt::AlignLeft,
                         QStringLiteral("Микрофон выключен"));
    }
    // Until this call the painter is still attached to the image, so painting ends before the
    // image is returned.
    painter.end();
    return image;
}

} // namespace devlauncher
