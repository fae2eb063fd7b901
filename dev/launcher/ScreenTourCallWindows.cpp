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

// A dim picture of a room, standing in for a camera's frame.
std::shared_ptr<CallVideoFrameSource> stillVideo(const QColor& wall) {
    QImage image(640, 360, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient light(0, 0, 0, image.height());
    light.setColorAt(0, wall.darker(300));
    light.setColorAt(1, wall.darker(160));
    painter.fillRect(image.rect(), light);
    painter.setBrush(wall.darker(120));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(320, 170), 70, 80);
    painter.drawRoundedRect(QRect(200, 250, 240, 140), 60, 60);
    painter.end();
    auto source = std::make_shared<CallVideoFrameSource>();
    source->present(CallVideoFrameSource::frameFromImage(image));
    return source;
}

} // namespace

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
    Clock& clock = m_application.accounts().clock();
    const QString applicationSize = u"-%1x%2"_s;
    for (const QString& appearance : m_options.appearances) {
        applyAppearance(appearance);
        // The call window is dark whatever the application's appearance: it is looked at as dark,
        // once over each appearance.
        for (const CallStop& call : kStops) {
            for (const QSize size : {CallWindow::kDefaultSize, CallWindow::kMinimumSize}) {
                StagedCallService staged(clock);
                if (call.media == CallState::Media::Video) {
                    staged.media().remoteSource = stillVideo(QColor(90, 110, 140));
                    staged.media().localSource = stillVideo(QColor(140, 110, 90));
                }
                if (!staged.stage(call.stage, call.media)) {
                    m_missing.append(QLatin1StringView(call.name));
                    continue;
                }
                CallWindow window(staged.service(), clock, u"Velarin — Анна"_s);
                window.resize(size);
                window.show();
                QString name = QLatin1StringView(call.name) + u"-over-"_s + appearance;
                if (size != CallWindow::kDefaultSize) {
                    name += applicationSize.arg(size.width()).arg(size.height());
                }
                settle();
                visit(Stop{&window, name, u"dark"_s, size});
                window.hide();
            }
        }
    }
}

} // namespace devlauncher
