#include "chat/media/ui/ChatFileRowView.h"

#include "chat/media/ui/ChatMediaGlyphs.h"
#include "core/Async.h"
#include "core/Staleness.h"
#include "ui/PlainToolTip.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QCoroTask>
#include <QFontMetricsF>
#include <QtMath>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

ChatFileRowView::ChatFileRowView(const QString& title, ChatInlineLoad load, Open open, QWidget* parent)
    : QPushButton(parent)
    , m_title(title.isEmpty() ? QStringLiteral("Файл") : title)
    , m_load(std::move(load))
    , m_open(std::move(open)) {
    // Drawn again in the new text colour after every appearance change.
    ThemeBinding::follow(this, [this] {
        setIcon(ChatMediaGlyphs::icon(ChatMediaGlyphs::Glyph::doc,
                                      VelarinTheme::color(VelarinTheme::Role::Text, ThemeBinding::isDark()),
                                      16));
    });
    setMaximumWidth(kMaximumWidth);
    setToolTip(plainToolTip(m_title));
    setAccessibleName(m_title);
    elide(kMaximumWidth);
    connect(this, &QPushButton::clicked, this, [this] { async::detach(*this, fetchAndOpen()); });
}

void ChatFileRowView::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    elide(width());
}

QSize ChatFileRowView::sizeAround(int textWidth) const {
    QStyleOptionButton option;
    initStyleOption(&option);
    const QSize text = fontMetrics().size(Qt::TextSingleLine, QStringLiteral("X"));
    const QSize content(iconSize().width() + 4 + textWidth, std::max(iconSize().height(), text.height()));
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this);
}

QSize ChatFileRowView::sizeHint() const {
    // Rounded up, and a pixel more: the eliding measures the name in fractions of a pixel.
    const QSize whole = sizeAround(qCeil(QFontMetricsF(font()).horizontalAdvance(m_title)) + 1);
    return {std::min(whole.width(), kMaximumWidth), whole.height()};
}

QSize ChatFileRowView::minimumSizeHint() const {
    return sizeAround(fontMetrics().horizontalAdvance(QStringLiteral("…")));
}

void ChatFileRowView::elide(int width) {
    // The name is outside text: shown as written, cut with "…" when it does not fit. A button reads
    // "&" as its shortcut's mark, so each one is doubled.
    // The style widens a short button to a minimum: the frame around the text is measured on a wide one.
    constexpr int kWide = 1000;
    const int frame = sizeAround(kWide).width() - kWide;
    const int room = std::max(0, std::min(width, kMaximumWidth) - frame);
    QString shown = fontMetrics().elidedText(m_title, Qt::ElideMiddle, room);
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    setText(shown);
}

QCoro::Task<void> ChatFileRowView::fetchAndOpen() {
    const async::Staleness alive(this, {});
    std::optional<QUrl> url;
    try {
        auto loading = m_load();
        url = co_await std::move(loading);
    } catch (...) {
        url.reset();
    }
    if (alive.ownerAlive() && url && m_open) {
        m_open(*url);
    }
}
