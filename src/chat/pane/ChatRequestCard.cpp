/*
 * Shows one approval request as a card that can be folded, and reports the user's choice without
 * acting on it. setRequest() and setExpanded() store their argument and go through render(), which
 * asks ChatRequestCardPresentation what to show and writes it to widgets built once in the
 * constructor; only the decision buttons are made anew. Title and body each exist twice, as an
 * elided and as a wrapped label, and render() picks which is visible. Clicks and keys on the title
 * row arrive through eventFilter() and toggle the fold.
 */
#include "chat/pane/ChatRequestCard.h"

#include "chat/pane/ChatWrappedLabel.h"
#include "chat/timeline/ChatRequestCardPresentation.h"
#include "ui/ElidedLabel.h"
#include "ui/FocusRing.h"
#include "ui/StatusPill.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

namespace Card = ChatRequestCardPresentation;

// The card's background and accent outline.
class CardBackground final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The outline is 1 wide and centred on the path, so the path is inset by half of that; on
        // the bare rectangle the outer half would be clipped.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11, 11);
        painter.fillPath(path, VelarinTheme::card(palette()));
        painter.setPen(QPen(VelarinTheme::withOpacity(VelarinTheme::accent(), 0.18), 1));
        painter.drawPath(path);
    }
};

// The label and the status pill on one line when they fit with 12 between them, else the pill under
// the label, 6 apart.
class CardHeader final : public QWidget {
public:
    CardHeader(QWidget* label, QWidget* pill, QWidget* parent)
        : QWidget(parent)
        , m_label(label)
        , m_pill(pill) {
        label->setParent(this);
        pill->setParent(this);
        // The policy must announce height-for-width, or the enclosing column would not ask
        // heightForWidth() and the stacked form would get the height of one line.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    [[nodiscard]] bool fits(int width) const {
        return Card::headerFitsOnOneLine(m_label->sizeHint().width(), m_pill->sizeHint().width(), width);
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // With a label 14 high and a pill 20 high this gives 20 on one line and 14 + 6 + 20 = 40 when
    // stacked.
    [[nodiscard]] int heightForWidth(int width) const override {
        const int label = m_label->sizeHint().height();
        const int pill = m_pill->sizeHint().height();
        return fits(width) ? std::max(label, pill) : label + 6 + pill;
    }
    [[nodiscard]] QSize sizeHint() const override {
        const int width = m_label->sizeHint().width() + int(Card::kHeaderGap) + m_pill->sizeHint().width();
        return {width, heightForWidth(width)};
    }
    // The minimum is the wider of the two, not their sum, so that a layout may narrow the header
    // until the pill moves under the label.
    [[nodiscard]] QSize minimumSizeHint() const override {
        const int width = std::max(m_label->sizeHint().width(), m_pill->sizeHint().width());
        return {width, heightForWidth(width)};
    }

protected:
    // The children sit in no layout and are placed here by hand. The choice of form goes through
    // the same fits() as heightForWidth(), so the height granted matches the arrangement; change
    // both together.
    void resizeEvent(QResizeEvent*) override {
        const QSize label = m_label->sizeHint();
        const QSize pill = m_pill->sizeHint();
        if (fits(width())) {
            const int line = std::max(label.height(), pill.height());
            m_label->setGeometry(0, (line - label.height()) / 2, label.width(), label.height());
            m_pill->setGeometry(width() - pill.width(), (line - pill.height()) / 2, pill.width(),
                                pill.height());
        } else {
            m_label->setGeometry(0, 0, label.width(), label.height());
            m_pill->setGeometry(0, label.height() + 6, pill.width(), pill.height());
        }
    }

private:
    QWidget* const m_label;
    QWidget* const m_pill;
};

QPushButton* decisionButton(const Card::DecisionButton& button, QWidget* parent) {
    auto* push = new QPushButton(button.title, parent);
    push->setDefault(button.prominent);
    if (button.destructive) {
        ThemeBinding::foreground(push, VelarinTheme::Role::Negative);
    }
    return push;
}

} // namespace

ChatRequestCard::ChatRequestCard(QWidget* parent)
    : QWidget(parent) {
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(0);

    // The card is a child from the start but joins m_row only in setRequest(), because its side
    // depends on the direction of the request.
    m_card = new CardBackground(this);
    m_card->setObjectName(QStringLiteral("chatRequestCard"));
    m_card->setMaximumWidth(int(Card::kMaximumWidth));
    m_column = new QVBoxLayout(m_card);
    m_column->setContentsMargins(10, 10, 10, 10);
    m_column->setSpacing(7);

    m_label = new QLabel;
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Bold, font()));
    ThemeBinding::foreground(m_label, VelarinTheme::Role::AccentMark);
    m_pill = new StatusPill(ApprovalStatus::Pending);
    // CardHeader takes over the label and the pill as its children, which is why both are created
    // without a parent.
    m_column->addWidget(new CardHeader(m_label, m_pill, m_card));

    m_titleRow = new QWidget(m_card);
    m_titleRow->setObjectName(QStringLiteral("chatRequestToggle"));
    m_titleRow->setCursor(Qt::PointingHandCursor);
    m_titleRow->setFocusPolicy(Qt::StrongFocus);
    // The title row is a plain QWidget without a click signal, so its mouse and key events are
    // caught by eventFilter(); the strong focus policy above lets it receive keys at all.
    m_titleRow->installEventFilter(this);
    FocusRing::attach(m_titleRow);
    auto* titleLine = new QHBoxLayout(m_titleRow);
    titleLine->setContentsMargins(0, 0, 0, 0);
    titleLine->setSpacing(6);
    const QFont titleFont = VelarinTheme::font(VelarinTheme::TextStyle::Callout, QFont::DemiBold, font());
    m_foldedTitle = new ElidedLabel(QString(), m_titleRow);
    m_foldedTitle->setFont(titleFont);
    m_wholeTitle = new ChatWrappedLabel(int(Card::kMaximumWidth) - 40, m_titleRow);
    m_wholeTitle->setFont(titleFont);
    m_chevron = new QLabel(m_titleRow);
    titleLine->addWidget(m_foldedTitle, 1);
    titleLine->addWidget(m_wholeTitle, 1);
    titleLine->addSpacing(4);
    titleLine->addWidget(m_chevron, 0, Qt::AlignVCenter);
    m_column->addWidget(m_titleRow);

    m_foldedBody = new ElidedLabel(QString(), m_card);
    m_foldedBody->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    ThemeBinding::foreground(m_foldedBody, VelarinTheme::Role::Secondary);
    // The 20 taken off are the column's left and right margins of 10 each.
    m_wholeBody = new ChatWrappedLabel(int(Card::kMaximumWidth) - 20, m_card);
    m_wholeBody->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_wholeBody->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Callout, QFont::Normal, font()));
    ThemeBinding::foreground(m_wholeBody, VelarinTheme::Role::Secondary);
    m_column->addWidget(m_foldedBody);
    m_column->addWidget(m_wholeBody);

    m_buttons = new QWidget(m_card);
    m_buttonRow = new QHBoxLayout(m_buttons);
    m_buttonRow->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(m_buttons);
}

// The first request fixes the side: an outgoing one gets the stretch before the card and sits
// right, any other sits left. Later calls replace the content only, so the row never collects a
// second stretch.
void ChatRequestCard::setRequest(const LiveRequest& request) {
    if (!m_hasRequest) {
        if (request.direction == ApprovalDirection::Outgoing) {
            m_row->addStretch(1);
            m_row->addWidget(m_card);
        } else {
            m_row->addWidget(m_card);
            m_row->addStretch(1);
        }
    }
    m_hasRequest = true;
    m_request = request;
    render();
}

// An unchanged value returns early, without a render or a signal. Otherwise the card is rendered
// before expandedChanged(), so a listener that measures it meets the new content.
void ChatRequestCard::setExpanded(bool expanded) {
    if (m_expanded == expanded) {
        return;
    }
    m_expanded = expanded;
    render();
    Q_EMIT expandedChanged(expanded);
}

// Brings every widget in line with m_request and m_expanded. It relies on nothing from the
// previous pass except the body text it compares, so it may be called after any change of the two.
void ChatRequestCard::render() {
    const Card::Card card = Card::card(m_request, m_expanded);
    m_label->setText(QStringLiteral("\u2714 ") + card.label);
    m_pill->setStatus(m_request.status);
    m_foldedTitle->setVisible(card.titleOnOneLine);
    m_wholeTitle->setVisible(!card.titleOnOneLine);
    if (card.titleOnOneLine) {
        m_foldedTitle->setText(card.title);
    } else {
        m_wholeTitle->setText(card.title);
    }
    m_chevron->setText(m_expanded ? QStringLiteral("\u2303") : QStringLiteral("\u2304"));
    m_chevron->setAccessibleDescription(QString(card.chevronSymbol));
    m_titleRow->setAccessibleName(card.toggleAccessibilityLabel);
    m_foldedBody->setVisible(card.bodyStyle == Card::BodyStyle::firstLine);
    m_wholeBody->setVisible(card.bodyStyle == Card::BodyStyle::whole);
    if (card.bodyStyle == Card::BodyStyle::firstLine) {
        m_foldedBody->setText(card.body);
    } else if (card.bodyStyle == Card::BodyStyle::whole && m_wholeBody->text() != card.body) {
        // An unchanged body is not set again, for instance when only the status of the request
        // moved.
        m_wholeBody->setText(card.body);
    }
    // The row also holds the stretch added at the end of the last pass; its item has no widget,
    // and deleting null does nothing. Taking an item out of a layout deletes neither item nor
    // widget, hence both deletes.
    while (QLayoutItem* item = m_buttonRow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const Card::DecisionButton& button : card.buttons) {
        QPushButton* push = decisionButton(button, m_buttons);
        // The lambda outlives `card`, which is local to this call, so it captures a copy of the
        // decision.
        const ApprovalStatus status = button.decision;
        connect(push, &QPushButton::clicked, this, [this, status] { Q_EMIT decided(status); });
        m_buttonRow->addWidget(push);
    }
    m_buttonRow->addStretch(1);
    // A hidden row takes no part in the column, so a request without decisions leaves no gap of 7
    // at the bottom.
    m_buttons->setVisible(!card.buttons.empty());
}

bool ChatRequestCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_titleRow) {
        // The type is tested first in both conditions, and only then is the event cast to the
        // class that belongs to it.
        const bool click = event->type() == QEvent::MouseButtonRelease &&
                           static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        const bool key =
            event->type() == QEvent::KeyPress && (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space ||
                                                  static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return);
        if (click || key) {
            setExpanded(!m_expanded);
            // Returning true consumes the event, so the title row does not handle it a second
            // time; everything else passes on to the base class.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
