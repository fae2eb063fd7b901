/*
 * Shows one received image as a stack of pages: picture, spinner, retry button and, when needed, a
 * file row. Being shown queues resolve(), which detaches resolveFile(); that coroutine awaits the
 * loader, then the cache, and writes m_url, m_image, m_loading and m_tried. refresh() derives the
 * visible page and the stack's size from these fields and m_fileRow, so it has to run after they
 * change. Both waits are followed by a staleness check before any member is touched.
 */
#include "chat/media/ui/ChatInlineImageView.h"

#include "chat/media/ui/ChatFileRowView.h"
#include "chat/media/ui/ChatImageCache.h"
#include "chat/media/ui/ChatMediaGlyphs.h"
#include "core/Async.h"
#include "core/Staleness.h"
#include "ui/ActivitySpinner.h"
#include "ui/FocusRing.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>

namespace {

constexpr qreal kCornerRadius = 14;
constexpr QSize kSpinnerBox{150, 110};

// The picture itself as a flat button with rounded corners.
class InlineImageButton final : public QAbstractButton {
public:
    explicit InlineImageButton(QWidget* parent)
        : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

    void setImage(const QImage& image) {
        m_image = image;
        const qreal ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
        // Pixel size divided by the ratio gives logical size: 640 × 480 at ratio 2 becomes a 320 ×
        // 240 button. At least 1 × 1, so a null image gives no empty widget.
        setFixedSize((QSizeF(image.size()) / ratio).toSize().expandedTo(QSize(1, 1)));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath corners;
        corners.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        // The clip also rounds the pressed shade painted below, not just the picture.
        painter.setClipPath(corners);
        painter.drawImage(QRectF(rect()), m_image);
        if (isDown()) {
            painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.15F));
        }
    }

private:
    QImage m_image;
};

} // namespace

ChatInlineImageView::ChatInlineImageView(ChatInlineLoad load, Preview preview, const QString& fileTitle,
                                         Open open, ChatImageCache& cache, QWidget* parent)
    : QWidget(parent)
    , m_load(std::move(load))
    , m_preview(std::move(preview))
    , m_fileTitle(fileTitle)
    , m_open(std::move(open))
    , m_cache(cache) {
    m_stack = new QStackedWidget(this);

    auto* imageButton = new InlineImageButton(m_stack);
    imageButton->setObjectName(QStringLiteral("inlineImage"));
    imageButton->setToolTip(QStringLiteral("Открыть фото в Velarin"));
    // The picture covers the whole button: its focus is a ring drawn over it.
    FocusRing::attach(imageButton);
    m_imageButton = imageButton;

    auto* spinnerBox = new QWidget(m_stack);
    spinnerBox->setObjectName(QStringLiteral("inlineImageSpinner"));
    auto* spinnerLayout = new QHBoxLayout(spinnerBox);
    spinnerLayout->addWidget(new ActivitySpinner(20, spinnerBox), 0, Qt::AlignCenter);

    auto* retryBox = new QWidget(m_stack);
    auto* retryLayout = new QHBoxLayout(retryBox);
    retryLayout->setContentsMargins(0, 0, 0, 0);
    m_retryButton = new QPushButton(QStringLiteral("Показать изображение"), retryBox);
    m_retryButton->setObjectName(QStringLiteral("inlineImageRetry"));
    ThemeBinding::follow(m_retryButton, [button = m_retryButton] {
        button->setIcon(
            ChatMediaGlyphs::icon(ChatMediaGlyphs::Glyph::photo,
                                  VelarinTheme::color(VelarinTheme::Role::Text, ThemeBinding::isDark()), 16));
    });
    retryLayout->addWidget(m_retryButton, 0, Qt::AlignLeft);

    // The order matters: refresh() selects these pages by index, 0 for the picture, 1 for the
    // spinner, 2 for retry. A file row is added later, behind them, so it leaves the indexes as
    // they are.
    m_stack->addWidget(m_imageButton);
    m_stack->addWidget(spinnerBox);
    m_stack->addWidget(retryBox);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack, 0, Qt::AlignLeft);

    connect(m_imageButton, &QAbstractButton::clicked, this, [this] {
        if (m_url && m_preview) {
            m_preview(*m_url);
        }
    });
    connect(m_retryButton, &QPushButton::clicked, this, &ChatInlineImageView::resolve);
    refresh();
}

ChatInlineImageView::~ChatInlineImageView() = default;

void ChatInlineImageView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The timeline shows only rows near the visible area: the picture loads, and takes its size,
    // before it is scrolled to.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The view may have been hidden again before the queued call runs; then nothing is
            // loaded until the next show.
            if (isVisible()) {
                resolve();
            }
        },
        Qt::QueuedConnection);
}

QSize ChatInlineImageView::pictureSize() const {
    if (m_image.isNull()) {
        return {};
    }
    const qreal ratio = m_image.devicePixelRatio() > 0 ? m_image.devicePixelRatio() : 1.0;
    return (QSizeF(m_image.size()) / ratio).toSize().expandedTo(QSize(1, 1));
}

void ChatInlineImageView::reserve(QSize size) {
    // An invalid or empty size clears the reservation, and the spinner falls back to kSpinnerBox.
    // A larger one is cut per side, not scaled: 400 × 300 becomes 320 × 300.
    m_reserved = size.isValid() && !size.isEmpty() ? size.boundedTo(kMaximumSize) : QSize();
    refresh();
}

void ChatInlineImageView::startAsFile() {
    // While a load runs this does nothing, as resolveFile() will decide between picture and file
    // row itself.
    if (!m_loading) {
        m_tried = true;
        offerAsFile(false);
    }
}

void ChatInlineImageView::resolve() {
    // m_url stays empty after a load that found nothing, so the retry button gets past this check.
    // m_loading keeps a second show or click from starting a parallel load.
    if (m_url || m_loading || m_fileRow) {
        return; // a file that is no picture is not loaded again
    }
    async::detach(*this, resolveFile());
}

QCoro::Task<void> ChatInlineImageView::resolveFile() {
    const async::Staleness alive(this, {});
    // Set before the first suspension, so a resolve() during the wait returns early; the refresh
    // brings up the spinner page.
    m_loading = true;
    refresh();
    std::optional<QUrl> url;
    try {
        auto loading = m_load();
        url = co_await std::move(loading);
    } catch (...) {
        url.reset(); // a failing loader is a load that found nothing
    }
    // The view may be gone or the call outdated after the wait, so this comes before the first
    // write to a member.
    if (!alive.isCurrent()) {
        co_return;
    }
    m_url = url;
    if (m_url && m_url->isLocalFile()) {
        const qreal ratio = devicePixelRatioF();
        QImage image;
        try {
            // The bound is in device pixels: at ratio 2 it is 640 × 720, which the ratio set on
            // the result below turns back into at most 320 × 360 on screen.
            auto decoding = m_cache.image(m_url->toLocalFile(), kMaximumSize * ratio);
            image = co_await std::move(decoding);
        } catch (...) {
            image = QImage(); // the cache went away first
        }
        if (!alive.isCurrent()) {
            co_return;
        }
        image.setDevicePixelRatio(ratio);
        m_image = image;
    }
    m_loading = false;
    m_tried = true;
    // Reached with a null image when the decode gave none or threw, and also when the URL is not a
    // local file, since the cache is then not asked. m_loading is already cleared, so the refresh
    // inside offerAsFile() ends in the final state.
    if (m_url && m_image.isNull()) {
        offerAsFile(true);
        co_return;
    }
    refresh();
}

// Made only for the rare file that needs it; it fetches the file anew on each click, as any file row.
void ChatInlineImageView::offerAsFile(bool found) {
    // One row per view at most; this also keeps shownAsFile from being emitted twice.
    if (m_fileRow) {
        return;
    }
    auto* row = new ChatFileRowView(m_fileTitle, m_load, m_open, m_stack);
    row->setObjectName(QStringLiteral("inlineImageFile"));
    m_fileRow = row;
    m_stack->addWidget(row);
    refresh();
    if (found) {
        Q_EMIT shownAsFile();
    }
}

void ChatInlineImageView::refresh() {
    // The cases are tried in order of precedence: a file row wins over everything, a held picture
    // over the spinner, and retry is left for a finished load without a URL.
    if (m_fileRow) {
        // Narrower where there is less room (a tile of the materials), the name cut to fit.
        m_stack->setCurrentWidget(m_fileRow);
        const QSize row = m_fileRow->sizeHint();
        // Minimum and maximum differ here, unlike the fixed sizes below, so the row can shrink in
        // width while its height stays put.
        m_stack->setMinimumSize(m_fileRow->minimumSizeHint().width(), row.height());
        m_stack->setMaximumSize(row);
    } else if (m_url && !m_image.isNull()) {
        // Goes first, because setImage() fixes the button's size, which the stack then copies.
        static_cast<InlineImageButton*>(m_imageButton)->setImage(m_image);
        m_stack->setCurrentIndex(0);
        m_stack->setFixedSize(m_imageButton->size());
    } else if (m_loading || !m_tried) {
        // Not loaded yet: it loads as soon as it is shown, in the place the picture will take.
        m_stack->setCurrentIndex(1);
        m_stack->setFixedSize(m_reserved.isValid() ? m_reserved : kSpinnerBox);
    } else {
        m_stack->setCurrentIndex(2);
        m_stack->setFixedSize(m_retryButton->sizeHint());
    }
    // Emitted on each refresh, even when page and size are the same as before.
    Q_EMIT stateChanged();
}
