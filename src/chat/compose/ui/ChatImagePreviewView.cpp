/*
 * Shows one image file in a dialog with zoom controls, or a failure panel when no picture can be
 * made of it. The constructor builds the widgets and then starts load(), which decodes on the
 * thread pool, first a reduced JPEG if that is cheap and then the full picture. Both results go
 * through showPicture() to the canvas or the failure page. The zoom state lives in m_zoom, and
 * each control changes it and then calls applyZoom(), which brings buttons, status text and canvas
 * in line with it.
 */
#include "chat/compose/ui/ChatImagePreviewView.h"

#include "core/ShownName.h"
#include "core/Staleness.h"
#include "core/ThreadPool.h"
#include "ui/BoundedImage.h"
#include "ui/ElidedLabel.h"
#include "ui/PlainLabel.h"
#include "ui/Symbols.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Levels are halved down to this longer side.
constexpr int kSmallestLevelSide = 512;

QFrame* previewDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    ThemeBinding::foreground(line, VelarinTheme::Role::Tertiary);
    return line;
}

// `openFile` may be null, and then the panel has no button. Otherwise the button is reparented, so
// the panel owns it and it shows only with the failure page.
QWidget* failureView(QPushButton* openFile, QWidget* parent) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("imagePreviewFailure"));
    auto* symbol = new QLabel(panel);
    ThemeBinding::symbol(symbol, Symbols::photoBadgeExclamationmark, VelarinTheme::Role::Secondary, 40);
    auto* title = plainLabel(QStringLiteral("Не удалось открыть фото"), panel);
    title->setObjectName(QStringLiteral("imagePreviewFailureTitle"));
    title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Title3, QFont::DemiBold, panel->font()));
    auto* description = plainLabel(QStringLiteral("Файл изображения недоступен или повреждён."), panel,
                                   PlainLabel::Wrapped | PlainLabel::Centred);
    ThemeBinding::foreground(description, VelarinTheme::Role::Secondary);
    auto* column = new QVBoxLayout(panel);
    column->addStretch();
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addWidget(description);
    if (openFile) {
        openFile->setParent(panel);
        column->addSpacing(8);
        column->addWidget(openFile, 0, Qt::AlignHCenter);
    }
    column->addStretch();
    return panel;
}

} // namespace

ChatImagePreviewView::ChatImagePreviewView(QUrl url, QString name, QWidget* parent, OpenFile openFile)
    : QDialog(parent)
    , m_url(std::move(url)) {
    setObjectName(QStringLiteral("imagePreview"));
    setWindowTitle(QStringLiteral("Предпросмотр"));
    setMinimumSize(640, 500);
    resize(860, 680);

    auto* top = new QWidget(this);
    auto* title = new QLabel(top);
    ThemeBinding::symbol(title, Symbols::photo, VelarinTheme::Role::Text, 16);
    auto* heading = plainLabel(QStringLiteral("Предпросмотр"), top);
    heading->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font()));
    // The name, or the file's own, may be a friend's: shown without what could reverse or hide it.
    QString shown = ::shownName(name);
    if (shown.isEmpty()) {
        shown = ::shownName(QFileInfo(m_url.toLocalFile()).fileName());
    }
    m_name = new ElidedLabel(shown, top);
    m_name->setObjectName(QStringLiteral("imagePreviewFileName"));
    ThemeBinding::foreground(m_name, VelarinTheme::Role::Secondary);
    m_close = new QPushButton(QStringLiteral("Закрыть"), top);
    m_close->setObjectName(QStringLiteral("imagePreviewClose"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // one of them.
    m_close->setAutoDefault(false);
    // Escape rejects the dialog too.
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(14, 14, 14, 14);
    topRow->setSpacing(12);
    auto* label = new QHBoxLayout;
    label->setSpacing(6);
    label->addWidget(title);
    label->addWidget(heading);
    topRow->addLayout(label);
    topRow->addWidget(m_name, 1);
    topRow->addWidget(m_close);

    m_content = new QWidget(this);
    m_area = new QScrollArea(m_content);
    m_area->setObjectName(QStringLiteral("imagePreviewArea"));
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setAlignment(Qt::AlignCenter);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_area->setBackgroundRole(QPalette::Dark);
    m_canvas = new ChatImagePreviewCanvas;
    // The scroll area takes ownership of the canvas. It is not set to resize its widget, so the
    // canvas keeps the size its own relayout() gives it, and scroll bars appear once that exceeds
    // the viewport.
    m_area->setWidget(m_canvas);
    // Installed only after m_area and m_canvas are set, since the filter uses both as soon as a
    // resize arrives.
    m_area->viewport()->installEventFilter(this);
    connect(m_canvas, &ChatImagePreviewCanvas::doubleClicked, this, [this] {
        // The canvas only reports the double click. The zoom is changed here, so buttons and
        // status follow as they do for the bar.
        m_zoom.toggleOnDoubleClick();
        applyZoom();
    });

    // Has to come before applyZoom(), which writes to the buttons and the label made in it.
    QWidget* bar = buildZoomBar();

    auto* contentColumn = new QVBoxLayout(m_content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(0);
    contentColumn->addWidget(m_area, 1);
    contentColumn->addWidget(previewDivider(m_content));
    contentColumn->addWidget(bar);

    // A file no picture can be made of is still the friend's file: it opens like any other.
    if (openFile) {
        m_openFile = new QPushButton(QStringLiteral("Открыть файл"), this);
        m_openFile->setObjectName(QStringLiteral("imagePreviewOpenFile"));
        m_openFile->setAutoDefault(false);
        connect(m_openFile, &QPushButton::clicked, this, [this, open = std::move(openFile)] { open(m_url); });
    }
    m_failure = failureView(m_openFile, this);
    m_body = new QStackedWidget(this);
    // The first page added becomes the current one, so the dialog opens on the still empty canvas
    // and not on the failure panel.
    m_body->addWidget(m_content);
    m_body->addWidget(m_failure);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(top);
    column->addWidget(previewDivider(this));
    column->addWidget(m_body, 1);
    applyZoom();
    // Started last, when every widget that showPicture() touches exists. Being detached, it can
    // outlast this dialog, which is why load() checks for that after each wait.
    async::detach(*this, load());
}

ChatImagePreviewView::~ChatImagePreviewView() = default;

// Zoom out, fit, actual size, zoom in and the zoom status.
QWidget* ChatImagePreviewView::buildZoomBar() {
    // Child of m_content, so the bar disappears together with the canvas when the failure page is
    // shown.
    auto* bar = new QWidget(m_content);
    m_zoomOut = new QToolButton(bar);
    m_zoomOut->setObjectName(QStringLiteral("zoomOut"));
    m_zoomOut->setToolTip(QStringLiteral("Уменьшить"));
    ThemeBinding::symbol(m_zoomOut, Symbols::minusMagnifyingglass, VelarinTheme::Role::Text);
    m_fit = new QPushButton(QStringLiteral("По размеру"), bar);
    m_fit->setObjectName(QStringLiteral("zoomFit"));
    m_fit->setAutoDefault(false);
    m_actualSize = new QPushButton(QStringLiteral("100%"), bar);
    m_actualSize->setObjectName(QStringLiteral("zoomActualSize"));
    m_actualSize->setAutoDefault(false);
    m_zoomIn = new QToolButton(bar);
    m_zoomIn->setObjectName(QStringLiteral("zoomIn"));
    m_zoomIn->setToolTip(QStringLiteral("Увеличить"));
    ThemeBinding::symbol(m_zoomIn, Symbols::plusMagnifyingglass, VelarinTheme::Role::Text);
    m_status = plainLabel(QString(), bar);
    m_status->setObjectName(QStringLiteral("zoomStatus"));
    m_status->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    // Wide enough for every status, so the bar does not move as the digits change.
    m_status->setMinimumWidth(m_status->fontMetrics().horizontalAdvance(QStringLiteral("Вписано в окно")));
    m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ThemeBinding::foreground(m_status, VelarinTheme::Role::Secondary);
    connect(m_zoomOut, &QToolButton::clicked, this, [this] {
        m_zoom.zoomOut();
        applyZoom();
    });
    connect(m_zoomIn, &QToolButton::clicked, this, [this] {
        m_zoom.zoomIn();
        applyZoom();
    });
    connect(m_fit, &QPushButton::clicked, this, [this] {
        m_zoom.fit();
        applyZoom();
    });
    connect(m_actualSize, &QPushButton::clicked, this, [this] {
        m_zoom.actualSize();
        applyZoom();
    });
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 12, 12, 12);
    barRow->setSpacing(12);
    barRow->addWidget(m_zoomOut);
    barRow->addWidget(m_fit);
    barRow->addWidget(m_actualSize);
    barRow->addWidget(m_zoomIn);
    barRow->addStretch();
    barRow->addWidget(m_status);
    return bar;
}

QString ChatImagePreviewView::shownName() const {
    return m_name->text();
}

// False while the file is still loading too, because the content page is current until a full
// decode fails.
bool ChatImagePreviewView::showsFailure() const {
    return m_body->currentWidget() == m_failure;
}

// Runs on a pool thread and touches no member of the view. The size to decode to is chosen by the
// callback from the file's natural size, so a picture above the pixel limit is decoded smaller
// while naturalSize still records the original. An empty result means failure.
ChatPreviewPicture ChatImagePreviewView::decode(const QString& path, qint64 maximumPixels) {
    BoundedImage::Decoded decoded = BoundedImage::read(
        path, [maximumPixels](QSize natural) { return BoundedImage::atMostPixels(natural, maximumPixels); });
    if (decoded.isNull()) {
        return {};
    }
    ChatPreviewPicture picture;
    picture.naturalSize = decoded.naturalSize;
    picture.levels.append(std::move(decoded.image));
    // Halving goes on while the longer side is above 1024, so a larger picture ends with a last
    // level between 512 and 1024. For 4000x3000 the levels are 4000x3000, 2000x1500 and 1000x750.
    // A picture of 1024 or less keeps its single level.
    while (std::max(picture.levels.last().width(), picture.levels.last().height()) > kSmallestLevelSide * 2) {
        const QImage& last = picture.levels.last();
        // The scaled copy is complete before append() can reallocate the list, so `last` is still
        // valid while it is read. The minimum of 1 keeps a very thin picture, such as 5000x1, from
        // halving to a height of 0.
        picture.levels.append(
            BoundedImage::scaled(last, QSize(std::max(1, last.width() / 2), std::max(1, last.height() / 2))));
    }
    return picture;
}

// An empty result here is no error: load() then shows nothing early and waits for the full decode.
// Like decode(), it runs on a pool thread without the view.
ChatPreviewPicture ChatImagePreviewView::decodeQuick(const QString& path) {
    BoundedImage::limitAllocations();
    // Only a JPEG that comes out a row at a time: a progressive one is read whole before its first
    // row, which is the full decode's to bound.
    QFile file(path);
    // The check has read from the file, so it is rewound before the reader starts at the header.
    if (!file.open(QIODevice::ReadOnly) || !BoundedImage::decodesQuickly(file) || !file.seek(0)) {
        return {};
    }
    QImageReader reader(&file, "jpeg");
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    // Read from the header, before any rotation the file asks for is applied.
    const QSize stored = reader.size();
    if (!stored.isValid() || !reader.supportsOption(QImageIOHandler::ScaledSize)) {
        return {};
    }
    // JPEG decodes at these fractions without reading the full-size picture.
    const int longer = std::max(stored.width(), stored.height());
    int divisor = 8;
    // Starts at an eighth and takes larger fractions until the longer side reaches kQuickSide. For
    // 4000x3000 the candidates are 500x375, 1000x750 and 2000x1500, and the first whose longer
    // side is not below the limit is used.
    while (divisor > 1 && longer / divisor < kQuickSide) {
        divisor /= 2;
    }
    const QSize scaled(std::max(1, stored.width() / divisor), std::max(1, stored.height() / divisor));
    // A divisor of 1 means even half size is too small, so this pass would be a full decode and
    // save nothing. The pixel limit catches the rest, with the product taken in 64 bits so it
    // cannot overflow an int.
    if (divisor == 1 || qint64(scaled.width()) * scaled.height() > kQuickMaximumPixels) {
        return {};
    }
    reader.setScaledSize(scaled);
    // The scaled size is in stored orientation; the automatic transform is applied to the result
    // afterwards.
    QImage image = reader.read();
    // Only a picture that came out as asked: anything else is the full decode's to judge.
    if (image.isNull() || qint64(image.width()) * image.height() > qint64(scaled.width()) * scaled.height()) {
        return {};
    }
    QSize natural = stored;
    // This bit is also set in the 270 degree and the mirrored quarter-turn values, so all of them
    // swap the sides. A file stored as 4000x3000 then has a natural size of 3000x4000, matching
    // the turned image.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
        natural.transpose();
    }
    ChatPreviewPicture picture;
    picture.naturalSize = natural;
    picture.levels.append(std::move(image));
    return picture;
}

QCoro::Task<void> ChatImagePreviewView::load() {
    // The dialog can be closed and destroyed while a decode is running. Members may be used after
    // a wait only once this says the view is still current.
    const async::Staleness alive(this, {});
    // Copied out up front, so the pool tasks capture the path alone and never the view.
    const QString path = m_url.toLocalFile();
    // One after the other: the quick picture is not slowed down by the full decode. Each task is
    // made before its wait, so no temporary lives across the suspension.
    ChatPreviewPicture quick;
    try {
        auto quickDecoding = async::runInThreadPool([path] { return decodeQuick(path); }, {});
        quick = co_await std::move(quickDecoding);
    } catch (...) {
        // A failed quick pass is treated like a skipped one, and the full decode still follows.
        quick = {};
    }
    if (!alive.isCurrent()) {
        co_return;
    }
    if (!quick.isNull()) {
        // Only a usable quick picture is shown. An empty one would switch to the failure page
        // before the full decode had its say.
        showPicture(std::move(quick), false);
    }
    ChatPreviewPicture picture;
    try {
        auto decoding = async::runInThreadPool([path] { return decode(path); }, {});
        picture = co_await std::move(decoding);
    } catch (...) {
        // An exception ends as an empty picture, which showPicture() turns into the failure page,
        // so nothing escapes the detached task.
        picture = {};
    }
    if (alive.isCurrent()) {
        showPicture(std::move(picture), true);
    }
}

// Called once or twice per file: perhaps with the quick picture, then with the full result. m_zoom
// is not reset, so a zoom chosen on the quick picture carries over to the full one.
void ChatImagePreviewView::showPicture(ChatPreviewPicture picture, bool full) {
    m_loaded = full;
    if (picture.isNull()) {
        // Also reached when a quick picture was already on show but the full decode failed; the
        // failure page then replaces it.
        m_body->setCurrentWidget(m_failure);
    } else {
        m_canvas->setPicture(std::move(picture));
        applyZoom();
        Q_EMIT pictureShown();
    }
    if (full) {
        // Emitted for a failure as well, so it marks the end of loading and not success;
        // pictureShown is the signal for a visible picture.
        Q_EMIT loaded();
    }
}

// Call after every change to m_zoom, since nothing watches it. The viewport size is passed along
// because the canvas computes its box from the zoom and the area together.
void ChatImagePreviewView::applyZoom() {
    m_zoomOut->setEnabled(m_zoom.canZoomOut());
    m_zoomIn->setEnabled(m_zoom.canZoomIn());
    m_fit->setEnabled(m_zoom.canFit());
    m_status->setText(m_zoom.statusText());
    m_canvas->setVisibleArea(m_area->viewport()->size());
    m_canvas->setZoom(m_zoom);
}

bool ChatImagePreviewView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_area->viewport() && event->type() == QEvent::Resize) {
        // Only the canvas needs the new size: the buttons and the status text are taken from
        // m_zoom alone.
        m_canvas->setVisibleArea(m_area->viewport()->size());
    }
    // The event is passed on and not consumed, so the viewport still handles its own resize.
    return QDialog::eventFilter(watched, event);
}
