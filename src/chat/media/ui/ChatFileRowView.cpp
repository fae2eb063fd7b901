#include "chat/media/ui/ChatFileRowView.h"

#include "chat/media/ui/ChatMediaGlyphs.h"
#include "core/Async.h"
#include "core/Staleness.h"
#include "ui/PlainToolTip.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QCoroTask>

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
    elide();
    connect(this, &QPushButton::clicked, this, [this] { async::detach(*this, fetchAndOpen()); });
}

void ChatFileRowView::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    elide();
}

void ChatFileRowView::elide() {
    // The name is outside text: shown as written, cut with "…" when it does not fit. A button reads
    // "&" as its shortcut's mark, so each one is doubled.
    const int room = kMaximumWidth - iconSize().width() - 32;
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
