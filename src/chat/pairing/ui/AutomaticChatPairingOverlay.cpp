/*
 * Keeps up to two pairing cards and one comparison sheet in step with the modifier's state.
 * Changes in the relay, the privacy gate, the store and the live session lead to refresh(), which
 * sums up each slot as a string and rebuilds a card only when that string differs from the last
 * one. The buttons on the cards act on the modifier and leave the cards alone; the new state comes
 * back through signals. The sheet has its own path: a changed selection in the modifier runs
 * syncSheet(). No layout of the host is involved, so place() works out the geometry after each
 * refresh and each resize of the host.
 */
#include "chat/pairing/ui/AutomaticChatPairingOverlay.h"

#include "chat/pairing/AutomaticChatPairingModifier.h"
#include "chat/pairing/ChatPrivacyGate.h"
#include "chat/pairing/ui/ChatPairingComparisonSheet.h"
#include "chat/pairing/ui/PairingCard.h"
#include "chat/pairing/ui/PairingViewRules.h"
#include "chat/store/ChatStore.h"
#include "core/Async.h"
#include "live/LiveSession.h"
#include "ui/PlainLabel.h"
#include "ui/PrimaryButtonStyle.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QCheckBox>
#include <QCoroTask>
#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using Item = ChatPairingRelay::Item;
using PairingViewRules::OutgoingCard;

constexpr int kWaitingSpacing = 3;

QFont captionFont(const QFont& base) {
    return VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, base);
}

// "Сверьте весь код: " and the code, monospaced; wraps rather than being cut.
QLabel* codeLine(const QString& code, QWidget* parent) {
    auto* label = plainLabel(QStringLiteral("Сверьте весь код: ") + code, parent, PlainLabel::Wrapped);
    // The waiting card gives its placeholder the same name, so a lookup by this name finds
    // whichever of the two lines is there.
    label->setObjectName(QStringLiteral("pairingCodeLine"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // setPixelSize() takes whole pixels, so a fractional size is cut down, for example 12.5 to 12.
    mono.setPixelSize(int(VelarinTheme::pixelSize(VelarinTheme::TextStyle::Caption)));
    label->setFont(mono);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// Signatures are plain text, so a boolean becomes one fixed character, and a change of it changes
// the joined string.
QString flag(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

// The modifier must not be null: its relay, gate, store and session are all reached through it
// while connecting.
AutomaticChatPairingOverlay::AutomaticChatPairingOverlay(
    std::unique_ptr<AutomaticChatPairingModifier> modifier, QWidget* host)
    : QWidget(host)
    , m_modifier(std::move(modifier))
    , m_host(host) {
    setObjectName(QStringLiteral("automaticPairingOverlay"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_column->setSpacing(kSpacing);
    // A null host is accepted here and in place(); there is then no edge to follow and no geometry
    // is set.
    if (host) {
        host->installEventFilter(this);
    }

    const auto update = [this] { refresh(); };
    // The parameter was emptied by the move in the initialiser list, so from here on everything
    // goes through m_modifier.
    AutomaticChatPairingModifier& flow = *m_modifier;
    ChatPairingRelay& relay = flow.relay();
    // The loop needs signals that share one member-pointer type; a signal with another signature
    // would not fit the list and needs its own connect().
    for (const auto signal : {&ChatPairingRelay::requestsChanged, &ChatPairingRelay::outgoingChanged,
                              &ChatPairingRelay::busyChanged, &ChatPairingRelay::errorChanged}) {
        connect(&relay, signal, this, update);
    }
    connect(&flow.gate(), &ChatPrivacyGate::isAuthenticatingChanged, this, update);
    ChatStore& store = flow.store();
    for (const auto signal :
         {&ChatStore::pairingChanged, &ChatStore::loadingChanged, &ChatStore::localDeviceChanged,
          &ChatStore::pairingRequiredChanged, &ChatStore::pairingRequestChanged}) {
        connect(&store, signal, this, update);
    }
    connect(&flow.session(), &LiveSession::snapshotChanged, this, update);
    connect(&flow, &AutomaticChatPairingModifier::confirmedRequesterTranscriptChanged, this, update);
    // A selection changes the sheet and not the cards, so it bypasses refresh().
    connect(&flow, &AutomaticChatPairingModifier::selectedIncomingChanged, this,
            &AutomaticChatPairingOverlay::syncSheet);
    // The signals report only later changes; this call shows what is already pending.
    refresh();
}

// The sheet reads the modifier: it goes first.
AutomaticChatPairingOverlay::~AutomaticChatPairingOverlay() {
    // Members are destroyed before the QWidget base deletes its children, so a sheet left to its
    // parent would outlive the modifier it refers to. With no sheet open this deletes a null
    // pointer, which does nothing.
    delete m_sheet.data();
}

PairingCard* AutomaticChatPairingOverlay::outgoingCard() const {
    return m_outgoing;
}

PairingCard* AutomaticChatPairingOverlay::incomingCard() const {
    return m_incoming;
}

ChatPairingComparisonSheet* AutomaticChatPairingOverlay::sheet() const {
    return m_sheet;
}

// An empty string stands for an empty slot. Anything new that makeOutgoingCard() reads from
// changing state has to be added here as well, or a change of it alone would leave the old card
// up. For a relay failure only the retry button can change: "failure 0" becomes "failure 1" once a
// retry is allowed.
QString AutomaticChatPairingOverlay::outgoingSignature() const {
    const AutomaticChatPairingModifier& flow = *m_modifier;
    switch (PairingViewRules::firstSlot(flow)) {
    case PairingViewRules::FirstSlot::None:
        return {};
    case PairingViewRules::FirstSlot::RelayFailure:
        return QStringLiteral("failure ") + flag(PairingViewRules::retryEnabled(flow));
    case PairingViewRules::FirstSlot::Outgoing:
        break;
    }
    // Only FirstSlot::Outgoing gets this far, so the dereference relies on that value being
    // reported solely while the relay holds an outgoing request.
    const Item& item = *flow.relay().outgoing();
    const std::optional<PairingViewRules::RequesterConsent> consent =
        PairingViewRules::requesterConsent(flow, item);
    // A request "a1" with status "s", no consent yet, chats not to be opened and a restart allowed
    // gives the fields outgoing, a1, s, -, 0, 0, 1. The separator keeps neighbouring fields apart,
    // so "ab" and "c" do not compare equal to "a" and "bc".
    return QStringList{QStringLiteral("outgoing"),
                       item.id,
                       item.status,
                       consent ? consent->code : QStringLiteral("-"),
                       flag(consent && consent->confirmed),
                       flag(PairingViewRules::openChatsEnabled(flow, item)),
                       flag(PairingViewRules::restartEnabled(flow))}
        .join(QChar(0x1F));
}

QString AutomaticChatPairingOverlay::incomingSignature() const {
    // The card shows nothing but the number of requests, so one request taking another's place
    // does not rebuild it. Two pending requests give "2", none gives the empty string.
    const qsizetype count = m_modifier->pendingIncoming().size();
    return count == 0 ? QString() : QString::number(count);
}

void AutomaticChatPairingOverlay::refresh() {
    const QString outgoing = outgoingSignature();
    // The second test catches a card that was deleted elsewhere: the QPointer is then null
    // although the signature still matches, and the card is built again.
    if (outgoing != m_outgoingShown || (!outgoing.isEmpty() && !m_outgoing)) {
        m_outgoingShown = outgoing;
        // Index 0 puts this card on top and moves an incoming card already in the column down.
        replace(m_outgoing, outgoing.isEmpty() ? nullptr : makeOutgoingCard(), 0);
    }
    const QString incoming = incomingSignature();
    if (incoming != m_incomingShown || (!incoming.isEmpty() && !m_incoming)) {
        m_incomingShown = incoming;
        // Slot one has to be settled first, because the index depends on whether an outgoing card
        // now stands above: 1 below it, 0 alone.
        replace(m_incoming, incoming.isEmpty() ? nullptr : makeIncomingCard(), m_outgoing ? 1 : 0);
    }
    setVisible(m_outgoing || m_incoming);
    place();
}

void AutomaticChatPairingOverlay::replace(QPointer<PairingCard>& slot, PairingCard* card, int index) {
    // Later, not now: the old card may be the sender of the signal that led here.
    if (slot) {
        // deleteLater() takes effect only in the event loop. Until then the old card would still
        // be seen and take up room in the column, so it is hidden and removed from the layout at
        // once.
        slot->hide();
        m_column->removeWidget(slot);
        slot->deleteLater();
    }
    // The slot does not own the card: the overlay is its parent and deletes it at the latest with
    // itself.
    slot = card;
    if (card) {
        m_column->insertWidget(index, card, 0, Qt::AlignHCenter);
    }
}

// Runs only for a non-empty signature, so slot one holds a failure or a request. The controls get
// their state once, here; a later change replaces the whole card.
PairingCard* AutomaticChatPairingOverlay::makeOutgoingCard() {
    AutomaticChatPairingModifier& flow = *m_modifier;
    // Symbols on the card: the accent as a mark, and the warning colour for what went wrong.
    constexpr auto accent = VelarinTheme::Role::AccentMark;
    constexpr auto orange = VelarinTheme::Role::Warning;
    if (PairingViewRules::firstSlot(flow) == PairingViewRules::FirstSlot::RelayFailure) {
        auto* card = new PairingCard(Symbols::exclamationmarkTriangleFill, orange, this);
        card->setObjectName(QStringLiteral("pairingRelayFailure"));
        card->addElement(plainLabel(QStringLiteral("Не удалось обновить привязку устройства."), card,
                                    PlainLabel::Wrapped));
        auto* retry = new QPushButton(QStringLiteral("Повторить"), card);
        retry->setEnabled(PairingViewRules::retryEnabled(flow));
        connect(retry, &QPushButton::clicked, this, [this] {
            // The account is read at the click rather than when the card was built; without one
            // nothing is polled.
            if (const std::optional<QString> account = m_modifier->currentAccountID()) {
                async::detach(*m_modifier, m_modifier->poll(*account));
            }
        });
        card->addElement(retry);
        return card;
    }

    // A copy, because the handlers below capture it and may run after the relay's own request has
    // changed or gone.
    const Item item = *flow.relay().outgoing();
    const std::optional<PairingViewRules::RequesterConsent> consent =
        PairingViewRules::requesterConsent(flow, item);
    // The new computer's switch records the transcript of this moment, or nothing.
    const auto addConsent = [&](QVBoxLayout* stack, QWidget* card, bool withCode) {
        if (!consent) {
            return;
        }
        if (withCode) {
            stack->addWidget(codeLine(consent->code, card));
        }
        auto* match = new QCheckBox(QStringLiteral("Код совпадает с доверенным устройством"), card);
        match->setFont(captionFont(card->font()));
        // Set before the signal is connected, so that building a card does not itself record or
        // clear a confirmation.
        match->setChecked(consent->confirmed);
        connect(match, &QCheckBox::toggled, this, [this, item](bool on) {
            // The modifier's change signal can replace this very card while its checkbox is still
            // emitting, which the delayed deletion in replace() allows for.
            m_modifier->setConfirmedRequesterTranscript(on ? m_modifier->transcript(item) : std::nullopt);
        });
        stack->addWidget(match);
    };

    switch (PairingViewRules::outgoingCard(item.status)) {
    case OutgoingCard::AnswerReceived: {
        auto* card = new PairingCard(Symbols::keyHorizontalFill, accent, this);
        card->setObjectName(QStringLiteral("pairingAnswerReceived"));
        auto* stack = new QVBoxLayout;
        stack->addWidget(plainLabel(QStringLiteral("Получен ответ. Сверьте код на доверенном устройстве."),
                                    card, PlainLabel::Wrapped));
        // This card has no other code line, so the consent brings the code along. The waiting card
        // shows its code line with or without a consent and therefore passes false.
        addConsent(stack, card, true);
        card->addElement(stack);
        auto* open = new QPushButton(QStringLiteral("Открыть чаты"), card);
        PrimaryButtonStyle::apply(open);
        open->setEnabled(PairingViewRules::openChatsEnabled(flow, item));
        // The captured item ties the button to the request whose code is on this card, even if the
        // relay has moved on by the time of the click.
        connect(open, &QPushButton::clicked, this,
                [this, item] { async::detach(*m_modifier, m_modifier->finishOutgoing(item, std::nullopt)); });
        card->addElement(open);
        return card;
    }
    case OutgoingCard::Refused: {
        auto* card = new PairingCard(Symbols::lockShieldFill, orange, this);
        card->setObjectName(QStringLiteral("pairingRefused"));
        card->addElement(plainLabel(PairingViewRules::refusedText(item.status), card, PlainLabel::Wrapped));
        auto* restart = new QPushButton(QStringLiteral("Начать заново"), card);
        restart->setEnabled(PairingViewRules::restartEnabled(flow));
        connect(restart, &QPushButton::clicked, this, [this] { m_modifier->restartOutgoing(); });
        card->addElement(restart);
        return card;
    }
    // Waiting leaves the switch, and its card is built below it.
    case OutgoingCard::Waiting:
        break;
    }
    auto* card = new PairingCard(Symbols::arrowClockwise, accent, this);
    card->setObjectName(QStringLiteral("pairingWaiting"));
    auto* stack = new QVBoxLayout;
    stack->setSpacing(kWaitingSpacing);
    stack->addWidget(
        plainLabel(QStringLiteral("Откройте Velarin на доверенном устройстве"), card, PlainLabel::Wrapped));
    if (const std::optional<QString> code = flow.verificationCode(item)) {
        stack->addWidget(codeLine(*code, card));
    } else {
        auto* preparing = plainLabel(QStringLiteral("Код сверки готовится…"), card, PlainLabel::Wrapped);
        preparing->setObjectName(QStringLiteral("pairingCodeLine"));
        preparing->setFont(captionFont(card->font()));
        stack->addWidget(preparing);
    }
    addConsent(stack, card, false);
    card->addElement(stack);
    return card;
}

PairingCard* AutomaticChatPairingOverlay::makeIncomingCard() {
    auto* card = new PairingCard(Symbols::iphoneAndArrowForward, VelarinTheme::Role::AccentMark, this);
    card->setObjectName(QStringLiteral("pairingIncoming"));
    card->addElement(plainLabel(PairingViewRules::incomingText(m_modifier->pendingIncoming().size()), card,
                                PlainLabel::Wrapped));
    auto* review = new QPushButton(QStringLiteral("Проверить"), card);
    PrimaryButtonStyle::apply(review);
    // The card stands for all pending requests, so the choice of one is left to the modifier; a
    // selection it makes reaches the sheet through syncSheet().
    connect(review, &QPushButton::clicked, this, [this] { m_modifier->review(); });
    card->addElement(review);
    return card;
}

// An open sheet stays when the selected id is unchanged, gives way to a new one when the id
// differs, and goes when nothing is selected. Repeated signals for one request therefore do not
// disturb the user.
void AutomaticChatPairingOverlay::syncSheet() {
    const std::optional<Item>& selected = m_modifier->selectedIncoming();
    if (m_sheet && (!selected || m_sheet->item().id != selected->id)) {
        ChatPairingComparisonSheet* closing = m_sheet;
        // Emptied before the old sheet is hidden: should that sheet still report finished, it no
        // longer matches m_sheet and cannot clear the selection that replaced it.
        m_sheet = nullptr;
        closing->hide();
        // The sheet's own close button may have cleared the selection, so the sheet can be in the
        // middle of handling a click and must not be deleted yet.
        closing->deleteLater();
    }
    if (!selected || m_sheet) {
        return;
    }
    m_sheet = new ChatPairingComparisonSheet(*m_modifier, *selected, this);
    // Dismissing the sheet in any way clears the selection.
    connect(m_sheet, &QDialog::finished, this, [this, sheet = m_sheet.data()] {
        if (m_sheet == sheet) {
            m_modifier->setSelectedIncoming(std::nullopt);
        }
    });
    // open() returns at once instead of waiting for the user, so the result arrives through the
    // connection made above.
    m_sheet->open();
}

bool AutomaticChatPairingOverlay::eventFilter(QObject* watched, QEvent* event) {
    // The host's events are only watched; they still go on to the host, which handles its resize
    // as usual.
    if (watched == m_host && event->type() == QEvent::Resize) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void AutomaticChatPairingOverlay::place() {
    if (!m_host) {
        return;
    }
    // The host's width, but no more than the widest card plus the padding on both sides. If that
    // maximum were 400, a host 1000 wide would give min(1000, 420) = 420 and a left edge of (1000
    // - 420) / 2 = 290, while a host 300 wide would be covered from edge to edge.
    const int width = std::min(m_host->width(), PairingCard::kMaximumWidth + 2 * kPadding);
    // Wrapped labels grow taller as they get narrower, so the height is asked for at this exact
    // width. A layout whose height does not depend on width gives no positive answer, and its size
    // hint is used instead.
    const int height = m_column->totalHeightForWidth(width) > 0 ? m_column->totalHeightForWidth(width)
                                                                : m_column->totalSizeHint().height();
    setGeometry((m_host->width() - width) / 2, 0, width, height);
    // Widgets added to the host since the last placement would otherwise lie over the cards.
    raise();
}
