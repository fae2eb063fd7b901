/*
 * Builds the inside of the call window and keeps it in step with the call service. A state change
 * refills the texts and then goes on to the video; a video revision enters at that second step.
 * From there the surfaces are made, updated or deleted to match the sources, the stage page is
 * chosen, and the surfaces are laid out by hand, since they overlap the widgets that the layout
 * manages. The header's peer block and the remote placeholder are built on first need, so code
 * that touches them must allow for null. Without a service the view stays blank.
 */
#include "calls/ui/CallWindowView.h"

#include "calls/CallService.h"
#include "calls/ui/CallControlBarView.h"
#include "calls/ui/CallScrim.h"
#include "calls/ui/CallStatusView.h"
#include "calls/ui/CallVideoSurface.h"
#include "calls/ui/CallWindowText.h"
#include "calls/ui/CallStage.h"
#include "ui/ElidedLabel.h"
#include "ui/PaintBands.h"
#include "ui/PlainLabel.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

constexpr int kHeaderPadding = 20;
constexpr int kAudioSpacing = 18;
constexpr int kCircleSide = 150;
constexpr int kInitialPixels = 64;
constexpr qreal kCircleOpacity = 0.12;
constexpr int kPlaceholderSymbol = 56;
constexpr int kPlaceholderSpacing = 12;
constexpr int kHeaderLockSymbol = 12;
// How far past the texts the solid shade reaches before it fades: the header's bottom padding and
// the bar's top padding less this.
constexpr int kScrimReach = 8;

// The peer's initial on a faint disc.
class InitialCircle final : public QLabel {
public:
    // The fixed square side makes the ellipse drawn over the whole rect a true circle, and the
    // centred alignment puts the letter in its middle.
    explicit InitialCircle(QWidget* parent)
        : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setFixedSize(kCircleSide, kCircleSide);
        setFont(VelarinTheme::fontOfPixelSize(kInitialPixels, QFont::DemiBold, font()));
        CallStage::paintIn(this, VelarinTheme::Role::Text);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The disc goes first so that the letter lands on top. The enclosing block ends this
            // painter before QLabel opens its own: a widget takes one active painter at a time.
            const QRect disc = rect();
            const QPixmap picture = CallStage::picture(
                QStringLiteral("initial"), disc.size(), devicePixelRatioF(), [disc](QPainter& on) {
                    on.setRenderHint(QPainter::Antialiasing);
                    on.setPen(Qt::NoPen);
                    on.setBrush(VelarinTheme::withOpacity(CallStage::colour(VelarinTheme::Role::Text),
                                                          kCircleOpacity));
                    on.drawEllipse(disc);
                });
            QPainter painter(this);
            painter.drawPixmap(0, 0, picture);
        }
        QLabel::paintEvent(event);
    }
};

} // namespace

CallWindowView::CallWindowView(CallService* calls, Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_calls(calls)
    , m_clock(clock) {
    auto* stageHost = new QWidget(this);
    // A stacked layout makes the first widget added its current one, so the audio stage is what
    // shows until refreshStage chooses otherwise.
    m_stages = new QStackedLayout(stageHost);
    m_audioStage = makeAudioStage();
    m_stages->addWidget(m_audioStage);
    // An empty page: with it current, the peer's picture, which lies behind the stage as a child
    // of the view, can be seen through.
    m_videoStage = new QWidget(this);
    m_stages->addWidget(m_videoStage);
    m_controls = new CallControlBarView(calls, this);

    QWidget* header = makeHeader();
    // The scrim takes the header and the control bar, so both have to exist by now. It joins no
    // layout; placeSurfaces gives it its geometry.
    m_scrim = new CallScrim(header, m_controls, this);
    // The shade's inset is the padding less the reach: for the header 20 - 8 = 12 pixels.
    m_scrim->setInsets(kHeaderPadding - kScrimReach, CallControlBarView::kPadding - kScrimReach);
    m_scrim->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(stageHost, 1);
    layout->addWidget(m_controls);

    if (m_calls) {
        connect(m_calls, &CallService::stateChanged, this, &CallWindowView::refreshState);
        connect(m_calls, &CallService::videoRevisionChanged, this, &CallWindowView::refreshVideo);
    }
    // Comes last because it writes to the stage labels and, with a service, reaches the scrim and
    // the stacked layout, all made above.
    refreshState();
}

CallWindowView::~CallWindowView() {
    // The surfaces unmount their sources while the service that lent them still lives.
    delete m_remoteSurface;
    // Both deletes run before the base destructor gets to the remaining children, and either
    // pointer may be null, which delete accepts.
    delete m_localSurface;
}

QWidget* CallWindowView::makeAudioStage() {
    auto* stage = new QWidget(this);
    m_initial = new InitialCircle(stage);
    m_name = new ElidedLabel(QString(), stage);
    m_name->setAlignment(Qt::AlignCenter);
    QFont title = VelarinTheme::font(VelarinTheme::TextStyle::LargeTitle, QFont::DemiBold, font());
    title.setStyleHint(QFont::SansSerif);
    m_name->setFont(title);
    CallStage::paintIn(m_name, VelarinTheme::Role::Text);
    m_status = new CallStatusView(m_clock, stage);
    m_status->setTextFont(VelarinTheme::font(VelarinTheme::TextStyle::Body, QFont::Normal, font()));

    // The equal stretches at both ends keep the disc, name and status together in the vertical
    // middle, whatever the height.
    auto* column = new QVBoxLayout(stage);
    column->setSpacing(kAudioSpacing);
    column->addStretch();
    column->addWidget(m_initial, 0, Qt::AlignHCenter);
    column->addWidget(m_name);
    column->addWidget(m_status);
    column->addStretch();
    return stage;
}

QWidget* CallWindowView::remotePlaceholder() {
    // Most windows never show it: left out of the first frame, it costs neither building nor layout.
    if (!m_remotePlaceholder) {
        m_remotePlaceholder = makeRemotePlaceholder();
        // Adding a page to a stack that already has one does not switch to it, so building the
        // placeholder early leaves the current stage showing.
        m_stages->addWidget(m_remotePlaceholder);
    }
    return m_remotePlaceholder;
}

QWidget* CallWindowView::makeRemotePlaceholder() {
    auto* holder = new QWidget(this);
    auto* content = new QWidget(holder);
    auto* symbol = new QLabel(content);
    symbol->setPixmap(
        Symbols::icon(Symbols::personCropRectangle, CallStage::colour(VelarinTheme::Role::Tertiary))
            .pixmap(kPlaceholderSymbol, kPlaceholderSymbol));
    CallStage::paintIn(symbol, VelarinTheme::Role::Tertiary);
    auto* text = plainLabel(QStringLiteral("Ожидаем видео собеседника"), content, PlainLabel::Centred);
    CallStage::paintIn(text, VelarinTheme::Role::Secondary);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(kPlaceholderSpacing);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(text, 0, Qt::AlignHCenter);
    // The stretches centre the content within the holder's margins. placeSurfaces later replaces
    // the margins of this outer layout, so the holder must keep its layout and the content must
    // stay between the two stretches.
    auto* centre = new QVBoxLayout(holder);
    centre->addStretch();
    centre->addWidget(content, 0, Qt::AlignHCenter);
    centre->addStretch();
    return holder;
}

QWidget* CallWindowView::makeHeader() {
    auto* header = new QWidget(this);
    auto* lock = new QLabel(header);
    lock->setPixmap(Symbols::icon(Symbols::lockShieldFill, CallStage::colour(VelarinTheme::Role::Text))
                        .pixmap(kHeaderLockSymbol, kHeaderLockSymbol));
    CallStage::paintIn(lock, VelarinTheme::Role::Text);
    auto* title = plainLabel(QStringLiteral("End-to-end шифрование"), header);
    title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::DemiBold, font()));
    CallStage::paintIn(title, VelarinTheme::Role::Text);
    auto* subtitle =
        plainLabel(QStringLiteral("Ключ привязан к проверенному устройству · Velarin не записывает звонок"),
                   header, PlainLabel::Wrapped);
    subtitle->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption2, QFont::Normal, font()));
    CallStage::paintIn(subtitle, VelarinTheme::Role::Secondary);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(4);
    titleRow->addWidget(lock, 0, Qt::AlignVCenter);
    titleRow->addWidget(title, 0, Qt::AlignVCenter);
    titleRow->addStretch();
    auto* security = new QVBoxLayout;
    security->setSpacing(4);
    security->addLayout(titleRow);
    security->addWidget(subtitle);

    m_headerRow = new QHBoxLayout(header);
    m_headerRow->setContentsMargins(kHeaderPadding, kHeaderPadding, kHeaderPadding, kHeaderPadding);
    // The stretch of 3 counts once the peer block joins with its 2: the free width is then shared
    // about three to two, and until then the security texts have it to themselves.
    m_headerRow->addLayout(security, 3);
    m_headerRow->addSpacing(kHeaderPadding);
    return header;
}

// Makes the block with blank texts and hidden. Each caller follows with the filling done in
// refreshHeaderPeer, and makeHeader must have run before, as the parent is found through its row.
void CallWindowView::makeHeaderPeer() {
    // Only a video call names its peer up here: an audio call's first frame goes without it. Added
    // last to the row, where it always stood; while hidden it takes no room, as before it was made.
    auto* header = m_headerRow->parentWidget();
    m_headerPeer = new QWidget(header);
    m_headerName = new ElidedLabel(QString(), m_headerPeer);
    m_headerName->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_headerName->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font()));
    CallStage::paintIn(m_headerName, VelarinTheme::Role::Text);
    m_headerStatus = new CallStatusView(m_clock, m_headerPeer);
    m_headerStatus->setTextFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    auto* peer = new QVBoxLayout(m_headerPeer);
    peer->setContentsMargins(0, 0, 0, 0);
    peer->setSpacing(3);
    peer->addWidget(m_headerName);
    peer->addWidget(m_headerStatus, 0, Qt::AlignRight);
    m_headerPeer->setVisible(false);
    m_headerRow->addWidget(m_headerPeer, 2, Qt::AlignTop);
}

// Builds the block on request even for an audio call. The pointer is set before the refresh, so
// refreshHeaderPeer does not take its early return and fills the texts, leaving the block hidden
// when there is no video.
QWidget* CallWindowView::headerPeer() {
    if (!m_headerPeer) {
        makeHeaderPeer();
        refreshHeaderPeer();
    }
    return m_headerPeer;
}

ElidedLabel* CallWindowView::headerNameLabel() {
    static_cast<void>(headerPeer());
    return m_headerName;
}

CallStatusView* CallWindowView::headerStatusView() {
    static_cast<void>(headerPeer());
    return m_headerStatus;
}

void CallWindowView::refreshHeaderPeer() {
    const CallState state = m_calls ? m_calls->state() : CallState{};
    // In every phase of a video call: a finished one shows both places.
    const bool video = m_calls && state.media == CallState::Media::Video;
    // An audio call that never had the block needs no work. Once it exists it is refreshed in
    // every case, so that it is hidden again when the media is no longer video.
    if (!video && !m_headerPeer) {
        return;
    }
    if (!m_headerPeer) {
        makeHeaderPeer();
    }
    const CallWindowText::Status status = CallWindowText::status(state);
    m_headerName->setText(CallWindowText::headerName(state));
    m_headerStatus->setStatus(status);
    m_headerStatus->setVisible(video && !status.isEmpty());
    m_headerPeer->setVisible(video);
}

// Decides both the stage and the surfaces: when it turns false, refreshVideo gets no sources and
// drops the surfaces, and refreshStage goes back to the audio page.
bool CallWindowView::showsVideoStage() const {
    return m_calls && m_calls->state().media == CallState::Media::Video && m_calls->state().isActive();
}

void CallWindowView::refreshState() {
    const CallState state = m_calls ? m_calls->state() : CallState{};
    // This path ends before refreshVideo, so no surface is made, the audio page stays current and
    // the scrim stays hidden as the constructor left it.
    if (!m_calls) {
        // A tab that is gone leaves the stage empty.
        m_initial->clear();
        m_name->setText(QString());
        m_status->setStatus({});
        refreshHeaderPeer();
        return;
    }
    m_initial->setText(CallWindowText::initial(state));
    m_name->setText(CallWindowText::peerName(state));
    const CallWindowText::Status status = CallWindowText::status(state);
    m_status->setStatus(status);
    m_status->setVisible(!status.isEmpty());
    refreshHeaderPeer();
    if (state.media == CallState::Media::Video) {
        // Made with a video call's window rather than in the turn its video starts.
        static_cast<void>(remotePlaceholder());
    }
    // A state change can switch the camera, the media or the activity of the call, which decide
    // the sources, so the video part is always run after the texts.
    refreshVideo();
}

// Brings each surface in line with its source in one of three ways: no source deletes it, an
// existing surface is handed the current source, and otherwise one is created. It may therefore
// run any number of times, whichever signal came.
void CallWindowView::refreshVideo() {
    const bool video = showsVideoStage();
    std::shared_ptr<CallVideoRenderSource> remote = video ? m_calls->remoteVideoSource() : nullptr;
    // The preview needs the camera switched on as well as the video stage, so turning the camera
    // off removes it while the peer's picture can stay.
    std::shared_ptr<CallVideoRenderSource> local =
        video && m_calls->state().isCameraEnabled ? m_calls->localVideoSource() : nullptr;
    if (!remote) {
        delete m_remoteSurface;
        // The pointer is cleared with the delete because refreshStage and placeSurfaces, which run
        // next, test it for null.
        m_remoteSurface = nullptr;
    } else if (m_remoteSurface) {
        m_remoteSurface->setSource(remote);
    } else {
        m_remoteSurface = new CallVideoSurface(remote, false, m_clock, this);
        // A picture that comes or goes changes the page and the shade but not the sources, so the
        // signal leads to refreshStage and skips refreshVideo.
        connect(m_remoteSurface, &CallVideoSurface::hasPictureChanged, this, &CallWindowView::refreshStage);
    }
    if (!local) {
        delete m_localSurface;
        m_localSurface = nullptr;
    } else if (m_localSurface) {
        m_localSurface->setSource(local);
    } else {
        m_localSurface = new CallVideoSurface(local, true, m_clock, this);
        // A child made after its parent is on screen stays hidden until shown. The remote surface
        // gets no such call here, as refreshStage sets its visibility by whether it has a picture.
        m_localSurface->show();
    }
    refreshStage();
}

bool CallWindowView::showsRemotePicture() const {
    return m_remoteSurface && m_remoteSurface->hasPicture();
}

void CallWindowView::refreshStage() {
    const bool picture = showsRemotePicture();
    // With the peer's picture on screen the stage has nothing else to show. A surface without one
    // stays mounted, hidden, to notice the picture coming back.
    m_stages->setCurrentWidget(!showsVideoStage() ? m_audioStage
                               : picture          ? m_videoStage
                                                  : remotePlaceholder());
    if (m_remoteSurface) {
        m_remoteSurface->setVisible(picture);
    }
    // The shade goes with the picture it lies on; over the plain backdrop it is hidden.
    m_scrim->setVisible(picture);
    placeSurfaces();
}

void CallWindowView::placeSurfaces() {
    // From the back: the peer's picture, the shade over it, then the stage, header and bar.
    m_scrim->setGeometry(rect());
    // lower() sends a widget beneath all its siblings, so the one lowered last ends up at the
    // back. The scrim has to go first: in the other order it would lie under the picture and shade
    // nothing.
    m_scrim->lower();
    if (m_remoteSurface) {
        m_remoteSurface->setGeometry(rect());
        m_remoteSurface->lower();
    }
    if (m_localSurface) {
        // Measured from the right and bottom edges of the view, so the preview keeps its corner
        // and its size when the window is resized.
        m_localSurface->setGeometry(width() - kLocalPreviewInsetRight - kLocalPreviewWidth,
                                    height() - kLocalPreviewInsetBottom - kLocalPreviewHeight,
                                    kLocalPreviewWidth, kLocalPreviewHeight);
        // Rounded like a card: the corners of the video are cut away.
        QPainterPath corners;
        corners.addRoundedRect(QRectF(m_localSurface->rect()), kLocalPreviewRadius, kLocalPreviewRadius);
        // The mask is in the surface's own coordinates and built from its rect, so it follows the
        // geometry set above.
        m_localSurface->setMask(QRegion(corners.toFillPolygon().toPolygon()));
        m_localSurface->raise();
    }
    if (m_remotePlaceholder) {
        // The placeholder centres in the part of the stage above the preview, which would cover it
        // in a small window.
        const QWidget* stage = m_stages->parentWidget();
        // Both rectangles are in the view's coordinates, as the stage host and the preview are its
        // children. QRect::bottom() is the last row inside, hence the + 1. With the stage ending
        // at 500 and the preview starting at 420, 80 pixels are covered, and that bottom margin
        // moves the centre up by 40. A preview that starts below the stage gives 0.
        const int covered =
            m_localSurface ? std::max(0, stage->geometry().bottom() + 1 - m_localSurface->geometry().top())
                           : 0;
        m_remotePlaceholder->layout()->setContentsMargins(0, 0, 0, covered);
    }
}

void CallWindowView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The scrim and the video surfaces belong to no layout, so without this call they would keep
    // their old geometry.
    placeSurfaces();
}

void CallWindowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the window comes up: permissions granted in the system meanwhile show at once.
    if (m_calls) {
        m_calls->refreshPermissions();
    }
}

void CallWindowView::paintEvent(QPaintEvent* event) {
    const QRect area = rect();
    const QPixmap backdrop = CallStage::picture(
        QStringLiteral("backdrop"), area.size(), devicePixelRatioF(), [area](QPainter& on) {
            // The gradient runs over the full height of the view, not the exposed part, so a
            // partial repaint copies the slice that matches its surroundings. It goes from black
            // at the top to a dark blue-grey at the bottom.
            QLinearGradient stage(0, 0, 0, area.height());
            stage.setColorAt(0, Qt::black);
            stage.setColorAt(1, QColor::fromRgbF(0.08f, 0.10f, 0.14f));
            on.fillRect(area, stage);
        });
    QPainter painter(this);
    // Copied in bands as well: see PaintBands.
    PaintBands::paint(painter, event->rect(), [&backdrop](QPainter& on) { on.drawPixmap(0, 0, backdrop); });
}
