/*
 * Turns a displayed message into a column of widgets and keeps that column in step as the message
 * changes. setMessage is the way in for content: it returns early when nothing drawn differs, and
 * otherwise asks ChatBubblePresentation which sections to show and fills them. The ensure methods
 * build optional parts on first need; afterwards these are hidden rather than deleted, so a
 * pointer such as m_quote tells that the part exists, not that it shows. User input leaves through
 * ChatBubbleActions, with the id read from m_message at the time of the click.
 */
#include "chat/pane/ChatMessageBubble.h"

#include "chat/pane/ChatBubbleActions.h"
#include "chat/pane/ChatBubbleMediaFactory.h"
#include "chat/pane/ChatRichTextView.h"
#include "chat/pane/ChatWrappedLabel.h"
#include "chat/timeline/ChatBubblePresentation.h"
#include "ui/ActivitySpinner.h"
#include "ui/ElidedLabel.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHash>
#include <QImage>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

namespace Bubble = ChatBubblePresentation;

constexpr int kSideSpace = 70;
constexpr int kContentWidth = 440;
constexpr int kPadding = 10;
// A quoted text is one line: only its beginning is ever drawn, so only that much is handed on.
constexpr qsizetype kQuoteCharacters = 300;

// A circle of the bubble's corner radius in `fill`, its quarters being the corners: made once per
// colour and scale, since rasterising the rounded shape was most of a scrolling frame's painting.
QImage cornerImage(const QColor& fill, qreal scale, int radius) {
    // Shared by the bubbles of the whole process. The key has the colour and the scale in
    // hundredths (1.25 becomes 125) but not the radius, which works because the one caller passes
    // the same kRadius each time; a second radius would have to join the key.
    static QHash<std::pair<QRgb, int>, QImage> cache;
    const std::pair<QRgb, int> key(fill.rgba(), qRound(scale * 100));
    if (const auto found = cache.constFind(key); found != cache.cend()) {
        return *found;
    }
    // The image is sized in device pixels: radius 12 at scale 2 gives 48 by 48, holding four
    // quarters of 24 by 24.
    QImage image(QSize(2 * radius, 2 * radius) * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addRoundedRect(QRectF(0, 0, 2 * radius, 2 * radius), radius, radius);
    painter.fillPath(circle, fill);
    painter.end();
    // Images returned earlier stay valid after the clearing, because QImage copies share their
    // pixels by reference count.
    if (cache.size() >= 16) {
        cache.clear(); // a few theme colours at most; never grows with use
    }
    cache.insert(key, image);
    return image;
}

// The bubble's background: accent at 15 % for own messages, the secondary colour at 10 % for the
// friend's, nothing for a lone video circle.
class BubbleBackground final : public QWidget {
public:
    using QWidget::QWidget;
    bool outgoing = false;
    bool transparent = false;

protected:
    void paintEvent(QPaintEvent* event) override {
        if (transparent) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor fill = outgoing ? VelarinTheme::withOpacity(VelarinTheme::accent(), 0.15)
                                     : VelarinTheme::withOpacity(VelarinTheme::secondary(palette()), 0.1);
        const int w = width();
        const int h = height();
        // Below 24 in either direction the four 12-point corners would overlap, and the
        // translucent fill would come out darker where they do. The plain path has no such seams.
        if (w < 2 * kRadius || h < 2 * kRadius) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
            painter.fillPath(shape, fill);
            return;
        }
        // The rounded shape as its four corners and plain rectangles, which give the same pixels.
        // Rectangles go in low strips: the paint engine hands a fill of more than about a hundred
        // lines to its worker threads, and waiting for one to be scheduled costs a scrolling frame
        // more than the fill itself.
        const qreal scale = devicePixelRatioF();
        const QImage corners = cornerImage(fill, scale, kRadius);
        // The source rectangle of drawImage counts image pixels while the target point counts
        // widget points, so the source alone is multiplied by the scale.
        const QRectF quarter(0, 0, kRadius * scale, kRadius * scale);
        painter.drawImage(QPointF(0, 0), corners, quarter);
        painter.drawImage(QPointF(w - kRadius, 0), corners, quarter.translated(kRadius * scale, 0));
        painter.drawImage(QPointF(0, h - kRadius), corners, quarter.translated(0, kRadius * scale));
        painter.drawImage(QPointF(w - kRadius, h - kRadius), corners,
                          quarter.translated(kRadius * scale, kRadius * scale));
        // The two bands between the corners and the middle below must meet without overlapping,
        // since the fill is translucent and a pixel painted twice would show as a line.
        painter.fillRect(QRect(kRadius, 0, w - 2 * kRadius, kRadius), fill);
        painter.fillRect(QRect(kRadius, h - kRadius, w - 2 * kRadius, kRadius), fill);
        // Limited to the exposed part, so a tall bubble scrolled by a few lines fills just those.
        // With a height of 200 fully exposed, the middle runs from 12 to 187 and is filled in
        // strips at 12, 76 and 140, the last one 48 high. An empty intersection has its bottom
        // above its top, and the loop does not run.
        const QRect middle = event->rect() & QRect(0, kRadius, w, h - 2 * kRadius);
        for (int y = middle.top(); y <= middle.bottom(); y += kStrip) {
            painter.fillRect(
                QRect(middle.left(), y, middle.width(), std::min(kStrip, middle.bottom() + 1 - y)), fill);
        }
    }

private:
    static constexpr int kRadius = 12;
    static constexpr int kStrip = 64;
};

// The quote's bar: 2 wide, as tall as the line, in the secondary colour.
class QuoteBar final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), VelarinTheme::secondary(palette()));
    }
};

QToolButton* footerButton(const QString& text, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setText(text);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    return button;
}

// Two lists match when they have the same length and the same blob ids in the same order. Other
// manifest fields are not compared, so a change in those alone does not refresh the bubble.
bool sameAttachments(const QList<ChatE2EE::AttachmentManifest>& a,
                     const QList<ChatE2EE::AttachmentManifest>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x.blobID() == y.blobID(); });
}

// Everything of a message the bubble draws.
bool sameShown(const ChatDisplayedMessage& a, const ChatDisplayedMessage& b) {
    // setMessage skips its whole update when this holds, so a field that the bubble starts to draw
    // must be added here or its changes will not reach the screen.
    return a.id == b.id && a.text == b.text && a.sentAt == b.sentAt && a.outgoing == b.outgoing &&
           a.replyTo == b.replyTo && a.deliveryState == b.deliveryState &&
           a.pendingMediaKind == b.pendingMediaKind && a.failureMessage == b.failureMessage &&
           sameAttachments(a.attachments, b.attachments);
}

} // namespace

// Builds just the text and the footer, which the column holds from the start. The frame is not yet
// put into m_row, because its side depends on the first message; setMessage does that.
ChatMessageBubble::ChatMessageBubble(ChatBubbleActions* actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(actions) {
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);

    auto* background = new BubbleBackground(this);
    // m_frame is declared as a plain QWidget, but setMessage casts it back to BubbleBackground, so
    // it must not be given another type here.
    m_frame = background;
    m_frame->setObjectName(QStringLiteral("chatBubbleFrame"));
    // The padding is added on top of the content width: 440 + 2 * 10 makes the frame at most 460
    // wide.
    m_frame->setMaximumWidth(kContentWidth + 2 * kPadding);
    m_frame->installEventFilter(this);
    m_column = new QVBoxLayout(m_frame);
    m_column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_column->setSpacing(6);

    m_text = new ChatRichTextView(m_frame);
    m_column->addWidget(m_text);

    m_footer = new QWidget(m_frame);
    auto* footerRow = new QHBoxLayout(m_footer);
    footerRow->setContentsMargins(0, 0, 0, 0);
    footerRow->setSpacing(8);
    m_time = new QLabel(m_footer);
    m_time->setTextFormat(Qt::PlainText);
    m_time->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption2, QFont::Normal, font()));
    ThemeBinding::foreground(m_time, VelarinTheme::Role::Secondary);
    footerRow->addWidget(m_time);
    footerRow->addStretch(1);
    m_column->addWidget(m_footer);
}

// The parts a message may lack are made when it first needs them: most bubbles never show a quote,
// a failure or an attachment, and ten widgets less per row is what keeps scrolling smooth.
int ChatMessageBubble::slotBefore(const QWidget* next) const {
    // The column runs quote, text, spinner, attachments, failure, footer. Inserting at the index
    // of the part that should follow pushes it down, and a null `next` means the footer, which
    // always exists. Hidden parts keep their place in the layout, so the index is right for them
    // as well.
    return next ? m_column->indexOf(next) : m_column->indexOf(m_footer);
}

void ChatMessageBubble::ensureQuote() {
    if (m_quote) {
        return;
    }
    m_quote = new QWidget(m_frame);
    auto* quoteRow = new QHBoxLayout(m_quote);
    quoteRow->setContentsMargins(0, 0, 0, 0);
    quoteRow->setSpacing(6);
    auto* bar = new QuoteBar(m_quote);
    bar->setFixedWidth(2);
    m_quoteText = new ElidedLabel(QString(), m_quote);
    m_quoteText->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    ThemeBinding::foreground(m_quoteText, VelarinTheme::Role::Secondary);
    quoteRow->addWidget(bar);
    quoteRow->addWidget(m_quoteText, 1);
    m_column->insertWidget(0, m_quote);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly;
    // the other ensure methods do the same.
    m_quote->show();
}

void ChatMessageBubble::ensureAttachments() {
    if (m_attachments) {
        return;
    }
    m_attachments = new QWidget(m_frame);
    m_attachmentColumn = new QVBoxLayout(m_attachments);
    m_attachmentColumn->setContentsMargins(0, 0, 0, 0);
    m_attachmentColumn->setSpacing(6);
    m_column->insertWidget(slotBefore(m_failure), m_attachments);
    m_attachments->show();
}

void ChatMessageBubble::ensureFailure() {
    if (m_failure) {
        return;
    }
    m_failure = new QWidget(m_frame);
    auto* failureColumn = new QVBoxLayout(m_failure);
    failureColumn->setContentsMargins(0, 0, 0, 0);
    failureColumn->setSpacing(8);
    // Narrower than the content by 24, as the icon and the spacing stand on the same line.
    m_failureText = new ChatWrappedLabel(kContentWidth - 24, m_failure);
    m_failureText->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    ThemeBinding::foreground(m_failureText, VelarinTheme::Role::Negative);
    auto* failureLine = new QHBoxLayout;
    failureLine->setSpacing(4);
    auto* failureIcon = new QLabel(QStringLiteral("\u26A0"), m_failure);
    failureIcon->setAccessibleDescription(Bubble::failureSymbol());
    failureLine->addWidget(failureIcon, 0, Qt::AlignTop);
    failureLine->addWidget(m_failureText, 1);
    auto* retry = new QPushButton(Bubble::retryTitle(), m_failure);
    retry->setObjectName(QStringLiteral("chatRetry"));
    connect(retry, &QPushButton::clicked, this, [this] { m_actions->retry(m_message.id); });
    failureColumn->addLayout(failureLine);
    failureColumn->addWidget(retry, 0, Qt::AlignLeft);
    m_column->insertWidget(slotBefore(nullptr), m_failure);
    m_failure->show();
}

void ChatMessageBubble::ensureActions() {
    // The three buttons are made together, so m_reply stands for all of them, here as well as in
    // setMessage and refreshMarks.
    if (m_reply) {
        return;
    }
    auto* footerRow = static_cast<QHBoxLayout*>(m_footer->layout());
    m_reply = footerButton(QStringLiteral("\u21A9"), Bubble::replyTooltip(), m_footer);
    m_reply->setObjectName(QStringLiteral("chatReply"));
    connect(m_reply, &QToolButton::clicked, this, [this] { m_actions->reply(m_message.id); });
    m_reaction = footerButton(QString(), Bubble::reactionTooltip(), m_footer);
    m_reaction->setObjectName(QStringLiteral("chatReaction"));
    connect(m_reaction, &QToolButton::clicked, this, [this] {
        // A new menu for each click, so its removal entry follows the reaction of that moment.
        // popup returns at once, and the menu deletes itself when it closes.
        auto* menu = new QMenu(m_reaction);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        fillReactionMenu(menu);
        menu->popup(m_reaction->mapToGlobal(QPoint(0, m_reaction->height())));
    });
    m_pin = footerButton(QString(), QString(), m_footer);
    m_pin->setObjectName(QStringLiteral("chatPin"));
    m_pin->setCheckable(true);
    // A checkable button flips its own mark before this runs. What the pin finally shows is set by
    // refreshMarks from isPinned.
    connect(m_pin, &QToolButton::clicked, this, [this] { m_actions->togglePinned(m_message.id); });
    // Index 0 is the time and the stretch stood at 1. These inserts move the stretch to 4, so the
    // buttons follow the time directly and the free space stays at the right.
    footerRow->insertWidget(1, m_reply);
    footerRow->insertWidget(2, m_reaction);
    footerRow->insertWidget(3, m_pin);
    m_reply->show();
    m_reaction->show();
    m_pin->show();
}

bool ChatMessageBubble::setMessage(const ChatDisplayedMessage& message, const ChatDisplayedMessage* replied) {
    std::optional<QString> quoted;
    if (replied) {
        // Only the beginning of a long text can show on one line.
        ChatDisplayedMessage head = *replied;
        if (head.text && head.text->size() > kQuoteCharacters) {
            head.text = head.text->left(kQuoteCharacters);
        }
        quoted = Bubble::quoteText(head);
    }
    // The quote is compared apart from the message, because it can appear or change while the
    // message stays the same, for instance once the answered message is loaded. m_hasMessage makes
    // the first call go through even if the message equals a default one.
    if (m_hasMessage && quoted == m_quoted && sameShown(message, m_message)) {
        m_message = message; // the sequence may have come; nothing drawn depends on it
        return false;
    }
    m_quoted = quoted;
    if (!m_hasMessage) {
        // The side never changes for one message: the free space goes left of own messages.
        if (message.outgoing) {
            // The fixed space keeps a wide bubble at least 70 from the opposite edge, and the
            // stretch takes up what a narrow one leaves free.
            m_row->addSpacing(kSideSpace);
            m_row->addStretch(1);
            m_row->addWidget(m_frame);
        } else {
            m_row->addWidget(m_frame);
            m_row->addStretch(1);
            m_row->addSpacing(kSideSpace);
        }
        static_cast<BubbleBackground*>(m_frame)->outgoing = message.outgoing;
    }
    m_hasMessage = true;
    // Stored before the sections are filled, since updateAttachments and refreshMarks read
    // m_message rather than the argument.
    m_message = message;

    const Bubble::Sections sections = Bubble::sections(message);
    m_transparent = sections.transparent;
    static_cast<BubbleBackground*>(m_frame)->transparent = m_transparent;
    // A transparent bubble paints no background, so it needs no distance between its edge and the
    // content.
    const int padding = m_transparent ? 0 : kPadding;
    m_column->setContentsMargins(padding, padding, padding, padding);

    if (quoted) {
        ensureQuote();
        m_quoteText->setText(*quoted);
    }
    // Runs also when there is no quote now, to hide one that was shown before. The attachments,
    // the failure notice and the buttons follow the same pattern of filling first and then setting
    // visibility.
    if (m_quote) {
        m_quote->setVisible(quoted.has_value());
    }

    m_text->setVisible(sections.text);
    if (message.text) {
        m_text->setText(*message.text);
    }

    if (sections.sendingIndicatorSide) {
        // The spinner gets its side when it is constructed, so another side needs a new one. With
        // the same side the running spinner is left alone and its animation goes on.
        if (!m_spinner || m_spinnerSide != *sections.sendingIndicatorSide) {
            delete m_spinner;
            m_spinnerSide = *sections.sendingIndicatorSide;
            m_spinner = new ActivitySpinner(m_spinnerSide, m_frame);
            m_spinner->setAccessibleName(Bubble::sendingLabel());
            m_spinner->setObjectName(QStringLiteral("chatSending"));
            // It goes before the attachments if they exist, else before the failure notice, else
            // before the footer, which is what slotBefore makes of null.
            m_column->insertWidget(slotBefore(m_attachments ? m_attachments : m_failure), m_spinner, 0,
                                   Qt::AlignLeft);
            m_spinner->show();
        }
    } else if (m_spinner) {
        delete m_spinner;
        m_spinner = nullptr;
    }
    // When this is false the container is hidden but its views stay in m_media, so they are found
    // again if the attachments come back.
    const bool attachments = sections.attachments && !message.attachments.isEmpty();
    if (attachments) {
        ensureAttachments();
        updateAttachments();
    }
    if (m_attachments) {
        m_attachments->setVisible(attachments);
    }

    if (sections.failureNotice) {
        ensureFailure();
        m_failureText->setText(Bubble::failureText(message));
    }
    if (m_failure) {
        m_failure->setVisible(sections.failureNotice);
    }

    m_time->setText(m_actions->time(message.sentAt));
    if (sections.actions) {
        ensureActions();
    }
    if (m_reply) {
        m_reply->setVisible(sections.actions);
        m_reaction->setVisible(sections.actions);
        m_pin->setVisible(sections.actions);
    }
    // Must come after ensureActions, since refreshMarks returns at once while there are no
    // buttons.
    refreshMarks();
    // The background's two flags are plain fields that cause no repaint by themselves.
    m_frame->update();
    return true;
}

bool ChatMessageBubble::keepsAlive() const {
    if (m_text->hasSelection()) {
        return true; // the user is copying from it
    }
    // The property is read from the views on each call, so a player can set and clear it freely. A
    // view that has not set it gives an invalid value, which counts as false.
    return std::any_of(m_media.cbegin(), m_media.cend(), [](const QWidget* view) {
        return view->property(ChatBubbleMediaFactory::kKeepAliveProperty).toBool();
    });
}

bool ChatMessageBubble::showsQuote() const {
    // isVisibleTo answers for the bubble alone: the quote counts as shown even while the pane or
    // the bubble itself is hidden.
    return m_quote && m_quote->isVisibleTo(this);
}

void ChatMessageBubble::refreshMarks() {
    if (!m_hasMessage || !m_reply || !Bubble::offersMessageActions(m_message)) {
        return;
    }
    m_reaction->setText(Bubble::reactionLabel(m_actions->reaction(m_message.id)));
    const bool pinned = m_actions->isPinned(m_message.id);
    const Bubble::PinControl pin = Bubble::pinControl(pinned);
    // setChecked does not emit clicked, so updating the mark here cannot lead back into
    // togglePinned.
    m_pin->setChecked(pinned);
    // A filled flag for a pinned message, an outlined one otherwise.
    m_pin->setText(pinned ? QStringLiteral("\u2691") : QStringLiteral("\u2690"));
    m_pin->setToolTip(pin.tooltip);
    m_pin->setAccessibleName(pin.tooltip);
    m_pin->setAccessibleDescription(pin.symbol);
}

void ChatMessageBubble::updateAttachments() {
    QHash<QUuid, QWidget*> kept;
    for (const auto& manifest : std::as_const(m_message.attachments)) {
        const QUuid id = manifest.blobID();
        if (kept.contains(id)) {
            continue; // one view per attachment, even when a list names it twice
        }
        // Taking a view out of m_media leaves there only what the message no longer lists. With
        // views for A and B and a message listing B and C, B is moved over, C is made, and A
        // remains to be deleted below.
        QWidget* view = m_media.take(id);
        if (!view) {
            view = m_actions->mediaView(m_message.id, manifest, m_attachments);
        }
        // An attachment for which no view was made is left out, and the next update asks for it
        // again.
        if (view) {
            kept.insert(id, view);
        }
    }
    qDeleteAll(m_media);
    m_media = kept;
    // Deleting a layout item does not delete its widget. The views remain children of
    // m_attachments and are added again in the order of the message, so a player that is running
    // is not interrupted by a change of order.
    while (QLayoutItem* item = m_attachmentColumn->takeAt(0)) {
        delete item;
    }
    QSet<QUuid> placed;
    for (const auto& manifest : std::as_const(m_message.attachments)) {
        QWidget* view = m_media.value(manifest.blobID());
        if (view && !placed.contains(manifest.blobID())) {
            placed.insert(manifest.blobID());
            m_attachmentColumn->addWidget(view, 0, Qt::AlignLeft);
            view->show();
        }
    }
}

void ChatMessageBubble::fillReactionMenu(QMenu* menu) {
    menu->clear();
    for (const QString& reaction : Bubble::reactionSet()) {
        menu->addAction(reaction, this, [this, reaction] {
            // The current reaction is read when the entry is chosen, not when the menu was filled,
            // because it may have changed while the menu was open.
            const auto change = Bubble::chooseReaction(reaction, m_actions->reaction(m_message.id));
            m_actions->setReaction(change.reaction, m_message.id);
        });
    }
    if (Bubble::menuOffersRemoval(m_actions->reaction(m_message.id))) {
        menu->addSeparator();
        menu->addAction(Bubble::removeReactionTitle(), this,
                        [this] { m_actions->setReaction(std::nullopt, m_message.id); });
    }
}

// The menu belongs to `parent`, and the caller decides when it goes; contextMenuEvent lets it
// delete itself on closing. The pin entry's wording is fixed when the menu is made, while its
// action toggles whatever state holds at the click.
QMenu* ChatMessageBubble::createContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Копировать"), this, [this] { copy(); });
    if (Bubble::offersMessageActions(m_message)) {
        menu->addAction(Bubble::replyTooltip(), this, [this] { m_actions->reply(m_message.id); });
        auto* reactions = menu->addMenu(Bubble::reactionTooltip());
        fillReactionMenu(reactions);
        menu->addAction(Bubble::pinControl(m_actions->isPinned(m_message.id)).tooltip, this,
                        [this] { m_actions->togglePinned(m_message.id); });
    }
    return menu;
}

void ChatMessageBubble::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

bool ChatMessageBubble::eventFilter(QObject* watched, QEvent* event) {
    // A double click that a child widget does not accept is passed up to the frame and arrives
    // here. Returning true ends its handling, and other events go on untouched.
    if (watched == m_frame && event->type() == QEvent::MouseButtonDblClick) {
        toggleHeart();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ChatMessageBubble::toggleHeart() {
    const auto change = Bubble::heartToggle(m_message, m_actions->reaction(m_message.id));
    // No value means that this message takes no heart now, and its reaction is left as it is.
    if (change) {
        m_actions->setReaction(change->reaction, m_message.id);
    }
}

void ChatMessageBubble::copy() {
    // Text selected in the bubble goes before the full text of the message.
    QString text = m_text->selectedText();
    if (text.isEmpty()) {
        text = m_message.text.value_or(QString());
    }
    if (auto* clipboard = QApplication::clipboard()) {
        clipboard->setText(text);
    }
}
