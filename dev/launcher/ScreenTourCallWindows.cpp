/*
 * Puts the call window before the visitor in staged call states, with no real call behind it. Each
 * of the two walks goes through the chosen appearances and its own table of stops, and passes
 * visitCallWindow a callback that fills in the staged service's media sources or failure text
 * before setting its stage. visitCallWindow runs that callback on a new service for each window
 * size, shows a window on it, lets it settle and calls the visitor. A stop that cannot be staged
 * is added to m_missing instead.
 */
#include "dev/launcher/ScreenTour.h"

#include "calls/ui/CallWindow.h"
#include "shell/AccountTabs.h"
#include "windows/VelarinApplication.h"

#include "MockCallMediaSession.h"
#include "StagedCallService.h"

#include "calls/CallVideoFrameSource.h"

#include <QImage>
#include <QPainter>

namespace devlauncher {

using namespace Qt::StringLiterals;

namespace {

// A failure the service passes on word for word, longer than the call window is wide: it must wrap.
const QString kLongFailure = u"У собеседника ещё не настроены защищённые чаты. Попросите его открыть раздел "
                             u"«Чаты» в Velarin, затем повторите отправку."_s;

// A source whose latest frame is `image`.
std::shared_ptr<CallVideoFrameSource> showing(const QImage& image) {
    auto source = std::make_shared<CallVideoFrameSource>();
    source->present(image);
    return source;
}

// A dim picture of a room, standing in for a camera's frame.
std::shared_ptr<CallVideoFrameSource> stillVideo(const QColor& wall) {
    QImage image(640, 360, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient light(0, 0, 0, image.height());
    // darker(n) divides the colour's brightness by n/100, so the top is darker than the bottom: a
    // wall whose brightest channel is 140 peaks at about 46 above, 87 below and 116 in the figure.
    light.setColorAt(0, wall.darker(300));
    light.setColorAt(1, wall.darker(160));
    painter.fillRect(image.rect(), light);
    painter.setBrush(wall.darker(120));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(320, 170), 70, 80);
    // Starts at row 250 and is 140 high, so it would end at 390: the image's 360 rows cut its
    // rounded bottom off, and the figure runs out of the frame.
    painter.drawRoundedRect(QRect(200, 250, 240, 140), 60, 60);
    // Painting ends before the image is handed over, so the source gets finished pixels that no
    // painter still holds.
    painter.end();
    return showing(image);
}

// A bright picture, white where the header and the control bar stand: the hardest ground for the
// texts over the peer's video.
std::shared_ptr<CallVideoFrameSource> brightVideo() {
    QImage image(640, 360, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient light(0, 0, 0, image.height());
    light.setColorAt(0, Qt::white);
    light.setColorAt(0.5, QColor(236, 238, 240));
    light.setColorAt(1, Qt::white);
    painter.fillRect(image.rect(), light);
    painter.setBrush(QColor(214, 206, 196));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(320, 160), 60, 70);
    painter.end();
    return showing(image);
}

// What a peer's switched-off camera sends, if anything: black frames.
std::shared_ptr<CallVideoFrameSource> cameraOffVideo() {
    QImage image(640, 360, QImage::Format_RGB32);
    image.fill(Qt::black);
    return showing(image);
}

} // namespace

void ScreenTour::walkCallWindowsOverPictures(const Visitor& visit) {
    struct PictureStop {
        const char* name;
        // A function and not a ready source: the table can stay constexpr, and each staging draws
        // a source of its own.
        std::shared_ptr<CallVideoFrameSource> (*remote)();
    };
    static constexpr PictureStop kStops[] = {
        {"call-video-bright-picture", brightVideo},
        {"call-video-camera-off", cameraOffVideo},
    };
    for (const QString& appearance : m_options.appearances) {
        applyAppearance(appearance);
        for (const PictureStop& call : kStops) {
            visitCallWindow(visit, call.name, appearance, [&call](StagedCallService& staged) {
                // Both sources are set before stage() is called, so they are in place when the
                // call becomes connected.
                staged.media().remoteSource = call.remote();
                staged.media().localSource = stillVideo(QColor(140, 110, 90));
                return staged.stage(StagedCallService::Stage::Connected, CallState::Media::Video);
            });
        }
    }
}

// Five stops at two sizes make ten visits for each appearance when all of them can be staged.
void ScreenTour::walkCallWindows(const Visitor& visit) {
    using Stage = StagedCallService::Stage;
    struct CallStop {
        const char* name;
        Stage stage;
        CallState::Media media;
    };
    static constexpr CallStop kStops[] = {
        {"call-ringing", Stage::IncomingRinging, CallState::Media::Audio},
        {"call-connecting", Stage::Connecting, CallState::Media::Audio},
        {"call-connected-audio", Stage::Connected, CallState::Media::Audio},
        {"call-connected-video", Stage::Connected, CallState::Media::Video},
        {"call-failed", Stage::Failed, CallState::Media::Audio},
    };
    for (const QString& appearance : m_options.appearances) {
        applyAppearance(appearance);
        // The call window is dark whatever the application's appearance: it is looked at as dark,
        // once over each appearance.
        for (const CallStop& call : kStops) {
            visitCallWindow(visit, call.name, appearance, [&call](StagedCallService& staged) {
                // The text has to be set before stage() below puts the service into the failed
                // stage.
                if (call.stage == Stage::Failed) {
                    staged.setFailureText(kLongFailure);
                }
                if (call.media == CallState::Media::Video) {
                    staged.media().remoteSource = stillVideo(QColor(90, 110, 140));
                    staged.media().localSource = stillVideo(QColor(140, 110, 90));
                }
                return staged.stage(call.stage, call.media);
            });
        }
    }
}

// Calls `stage` once for each size, so the callback must work on a fresh service every time. If it
// returns false, that size is skipped and the stop's name noted; a stop that fails at both sizes
// is noted twice.
void ScreenTour::visitCallWindow(const Visitor& visit, const char* stopName, const QString& appearance,
                                 const std::function<bool(StagedCallService&)>& stage) {
    Clock& clock = m_application.accounts().clock();
    for (const QSize size : {CallWindow::kDefaultSize, CallWindow::kMinimumSize}) {
        // Declared before the window, so it is destroyed after it: the window never outlives the
        // service it was built on.
        StagedCallService staged(clock);
        if (!stage(staged)) {
            m_missing.append(QLatin1StringView(stopName));
            continue;
        }
        CallWindow window(staged.service(), clock, u"Velarin — Анна"_s);
        window.resize(size);
        window.show();
        // The application's appearance goes into the name, and the smaller size adds its width and
        // height: "call-failed-over-light", then the same with "-<width>x<height>" behind it.
        QString name = QLatin1StringView(stopName) + u"-over-"_s + appearance;
        if (size != CallWindow::kDefaultSize) {
            name += u"-%1x%2"_s.arg(size.width()).arg(size.height());
        }
        settle();
        // The stop's own appearance is dark in both cases, so the screenshot tool writes
        // "call-failed-over-light-dark.png". The window is a local, so the visitor may use the
        // pointer only during this call.
        visit(Stop{&window, name, u"dark"_s, size});
        window.hide();
    }
}

} // namespace devlauncher
