/*
 * Builds clickable search hits and keeps a column of them in step with a result list.
 * fillSearchHitRows and searchHitRow share one rule: the last item of the layout is a stretch, not
 * a hit, so both leave it out of their counts.
 */
#include "chat/ui/ChatSearchHitButton.h"

#include "ui/FocusRing.h"
#include "ui/PlainToolTip.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int kMaxTextLines = 2;

} // namespace

ChatSearchHitButton::ChatSearchHitButton(const QString& title, const QString& text, bool captionText,
                                         QWidget* parent)
    : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Bold, font()));
    m_text = new QLabel(text, this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setToolTip(plainToolTip(text));
    if (captionText) {
        m_text->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
        ThemeBinding::foreground(m_text, VelarinTheme::Role::Secondary);
    }
    // Two lines at most; a longer text is cut at the bottom and stands whole in the tooltip.
    m_text->setMaximumHeight(m_text->fontMetrics().lineSpacing() * kMaxTextLines);
    for (QLabel* label : {m_title, m_text}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    }
    FocusRing::attach(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 3, 4, 3);
    column->setSpacing(captionText ? 3 : 2);
    column->addWidget(m_title);
    column->addWidget(m_text);
}

QSize ChatSearchHitButton::sizeHint() const {
    return layout()->sizeHint();
}

void ChatSearchHitButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (isDown() || underMouse()) {
        painter.fillRect(rect(), VelarinTheme::color(VelarinTheme::Role::Fill, palette()));
    }
}

void fillSearchHitRows(QVBoxLayout* rows, QWidget* column, const QList<chat_search::Hit>& hits,
                       const ChatPeerList& peers, bool captionText,
                       const std::function<void(const chat_search::Hit&)>& chosen) {
    // Stops at one item, which spares the closing stretch. takeAt hands over the layout item but
    // not its widget, so the two are deleted separately.
    while (rows->count() > 1) {
        QLayoutItem* item = rows->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (qsizetype index = 0; index < hits.size(); ++index) {
        const chat_search::Hit& hit = hits[index];
        auto* button = new ChatSearchHitButton(chat_search::hitTitle(peers, hit.peerID),
                                               chat_search::hitText(hit.message), captionText, column);
        // The hit and the callback are captured by value: the click comes long after this call,
        // when the caller's list may be gone.
        QObject::connect(button, &QAbstractButton::clicked, button, [chosen, hit] { chosen(hit); });
        // Inserting at the hit's own index keeps the order of `hits` and pushes the stretch down.
        rows->insertWidget(int(index), button);
    }
}

QWidget* searchHitRow(QVBoxLayout* rows, int index) {
    // With three hits the layout counts four items, so indexes 0 to 2 give buttons and 3, the
    // stretch, gives null. For a negative index itemAt itself returns null.
    QLayoutItem* item = index < rows->count() - 1 ? rows->itemAt(index) : nullptr;
    return item ? item->widget() : nullptr;
}
