#include "chat/compose/ui/ChatAttachmentChip.h"

#include "chat/compose/ChatComposerRules.h"
#include "core/Async.h"
#include "core/Staleness.h"
#include "core/ThreadPool.h"
#include "ui/BoundedImage.h"
#include "ui/Symbols.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// The picture scaled to fill the square and cut to it with rounded corners; null when the file
// holds no picture. Runs on the pool.
QImage chipThumbnail(const QString& path, int side) {
    // Filling the square, though never more than a long strip of it: a picture far longer than wide
    // is cut to its middle anyway.
    const BoundedImage::Decoded decoded = BoundedImage::read(path, [side](QSize natural) {
        const double factor = std::max(double(side) / natural.width(), double(side) / natural.height());
        const auto filled = [factor, longest = side * 16](int length) {
            return int(std::clamp(std::round(length * factor), 1.0, double(longest)));
        };
        return QSize(filled(natural.width()), filled(natural.height())).boundedTo(natural);
    });
    if (decoded.isNull()) {
        return {};
    }
    const QImage& picture = decoded.image;
    QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), 8, 8);
    painter.setClipPath(clip);
    const QSize filled = picture.size().scaled(side, side, Qt::KeepAspectRatioByExpanding);
    painter.drawImage(QRect(QPoint((side - filled.width()) / 2, (side - filled.height()) / 2), filled),
                      picture);
    return square;
}

} // namespace

ChatAttachmentChip::ChatAttachmentChip(ChatPendingAttachment attachment, QWidget* parent)
    : QFrame(parent)
    , m_attachment(std::move(attachment)) {
    setObjectName(QStringLiteral("attachmentChip"));
    setFrameShape(QFrame::StyledPanel);
    ThemeBinding::background(this, VelarinTheme::Role::Fill);
    setAutoFillBackground(true);

    m_open = new QToolButton(this);
    m_open->setObjectName(QStringLiteral("attachmentOpen"));
    m_open->setAutoRaise(true);
    m_open->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_open->setToolTip(chat_composer::chipTooltip(m_attachment.mediaType));
    const QString name = chat_composer::chipName(m_attachment.filename);
    m_open->setAccessibleName(name);
    // The name is elided to fit. A button reads "&" as its shortcut's mark (and would make one of
    // it), so each one is doubled.
    QString shown = m_open->fontMetrics().elidedText(name, Qt::ElideMiddle, kNameWidth);
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    m_open->setText(shown);
    // Followed by hand: an appearance change must not put the icon back over a thumbnail.
    ThemeBinding::follow(m_open, [this] {
        if (!m_showsThumbnail) {
            m_open->setIcon(
                Symbols::icon(chat_composer::chipSymbol(m_attachment.kind),
                              VelarinTheme::color(VelarinTheme::Role::Text, ThemeBinding::isDark())));
            m_open->setIconSize(QSize(kThumbnailSide / 2, kThumbnailSide / 2));
        }
    });
    connect(m_open, &QToolButton::clicked, this, [this] { Q_EMIT openRequested(m_attachment); });

    m_remove = new QToolButton(this);
    m_remove->setObjectName(QStringLiteral("attachmentRemove"));
    m_remove->setAutoRaise(true);
    m_remove->setToolTip(QStringLiteral("Убрать"));
    m_remove->setAccessibleName(QStringLiteral("Убрать"));
    ThemeBinding::symbol(m_remove, Symbols::xmarkCircleFill, VelarinTheme::Role::Secondary);
    connect(m_remove, &QToolButton::clicked, this, [this] { Q_EMIT removeRequested(m_attachment); });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(7, 7, 7, 7);
    row->setSpacing(6);
    row->addWidget(m_open);
    row->addWidget(m_remove);

    if (chat_composer::isImageType(m_attachment.mediaType)) {
        loadThumbnail();
    }
}

void ChatAttachmentChip::loadThumbnail() {
    auto loading = [](ChatAttachmentChip* chip, QString path) -> QCoro::Task<void> {
        const async::Staleness alive(chip, {});
        QImage thumbnail;
        try {
            auto decoding =
                async::runInThreadPool([path] { return chipThumbnail(path, kThumbnailSide); }, {});
            thumbnail = co_await std::move(decoding);
        } catch (...) {
            co_return;
        }
        // An image that does not load keeps the document icon.
        if (!alive.isCurrent() || thumbnail.isNull()) {
            co_return;
        }
        chip->m_open->setIcon(QIcon(QPixmap::fromImage(thumbnail)));
        chip->m_open->setIconSize(QSize(kThumbnailSide, kThumbnailSide));
        chip->m_showsThumbnail = true;
        Q_EMIT chip->thumbnailShown();
    }(this, m_attachment.url.toLocalFile());
    async::detach(*this, std::move(loading));
}
