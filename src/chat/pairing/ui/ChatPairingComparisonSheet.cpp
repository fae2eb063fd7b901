/*
 * Shows one incoming pairing request and passes the user's decision on to the modifier. The sheet
 * keeps no pairing state of its own: its buttons and checkbox act on the modifier, and signals
 * from there and from the relay, gate, store and session lead back to refresh(). That method has
 * PairingViewRules work out the whole appearance and then applies it to the widgets. The request
 * is fixed for the sheet's lifetime, so a different one needs a new sheet.
 */
#include "chat/pairing/ui/ChatPairingComparisonSheet.h"

#include "chat/pairing/AutomaticChatPairingModifier.h"
#include "chat/pairing/ChatPrivacyGate.h"
#include "chat/pairing/ui/PairingViewRules.h"
#include "chat/store/ChatStore.h"
#include "core/Async.h"
#include "live/LiveSession.h"
#include "ui/DefaultButton.h"
#include "ui/PlainLabel.h"
#include "ui/PrimaryButtonStyle.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QCheckBox>
#include <QCoroTask>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kComparisonPadding = 28;
constexpr int kComparisonSpacing = 18;

} // namespace

// The modifier is held by reference and has to outlive the sheet. The request is the sheet's own
// copy, so what the user compares does not change when the relay updates its list.
ChatPairingComparisonSheet::ChatPairingComparisonSheet(AutomaticChatPairingModifier& modifier,
                                                       ChatPairingRelay::Item item, QWidget* parent)
    : QDialog(parent)
    , m_modifier(modifier)
    , m_item(std::move(item)) {
    setObjectName(QStringLiteral("pairingComparisonSheet"));
    setFixedWidth(kWidth);
    const QFont base = font();
    const QFont footnote = VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, base);

    auto* title = plainLabel(QStringLiteral("Новое устройство"), this, PlainLabel::Wrapped);
    title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Title2, QFont::Bold, base));
    // Created blank, like the code below; refresh() at the end of the constructor fills in both.
    m_device = plainLabel(QString(), this, PlainLabel::Wrapped);
    m_device->setObjectName(QStringLiteral("pairingDevice"));

    m_codePrompt = plainLabel(QStringLiteral("Полностью сравните все группы кода на обоих устройствах:"),
                              this, PlainLabel::Wrapped);
    ThemeBinding::foreground(m_codePrompt, VelarinTheme::Role::Secondary);
    m_code = plainLabel(QString(), this, PlainLabel::Wrapped);
    m_code->setObjectName(QStringLiteral("pairingCode"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(int(VelarinTheme::pixelSize(VelarinTheme::TextStyle::Title3)));
    mono.setWeight(QFont::DemiBold);
    m_code->setFont(mono);
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // This hint and the button after it take the place of the prompt and the code: refresh() shows
    // one pair or the other, depending on whether there is a code.
    m_openChatsHint =
        plainLabel(QStringLiteral("Для сверки кода сначала откройте чаты на доверенном устройстве."), this,
                   PlainLabel::Wrapped);
    ThemeBinding::foreground(m_openChatsHint, VelarinTheme::Role::Secondary);
    m_openChats = new QPushButton(QStringLiteral("Открыть чаты на доверенном устройстве"), this);

    m_match = new QCheckBox(QStringLiteral("Код совпадает с новым устройством"), this);
    m_approvedLine = plainLabel(QStringLiteral("Разрешено. Подтвердите совпадение кода на новом устройстве."),
                                this, PlainLabel::Wrapped);
    ThemeBinding::foreground(m_approvedLine, VelarinTheme::Role::Positive);
    auto* warning =
        plainLabel(QStringLiteral("Не подтверждайте запрос, если вы не начали привязку этого устройства."),
                   this, PlainLabel::Wrapped);
    warning->setFont(footnote);
    ThemeBinding::foreground(warning, VelarinTheme::Role::Secondary);
    m_errorLine = plainLabel(QStringLiteral("Не удалось выполнить привязку. Повторите попытку."), this,
                             PlainLabel::Wrapped);
    m_errorLine->setFont(footnote);
    ThemeBinding::foreground(m_errorLine, VelarinTheme::Role::Negative);

    m_reject = new QPushButton(QStringLiteral("Отклонить"), this);
    m_close = new QPushButton(QStringLiteral("Закрыть"), this);
    m_approve = new QPushButton(QStringLiteral("Разрешить"), this);
    PrimaryButtonStyle::apply(m_approve);
    auto* buttons = new QHBoxLayout;
    // Reject and close are both in the row, but only one is visible at a time: reject before the
    // approval, close after it.
    buttons->addWidget(m_reject);
    buttons->addWidget(m_close);
    buttons->addStretch(1);
    buttons->addWidget(m_approve);
    // Declining is not the default: Return only ever lets the device in.
    DefaultButton::set(this, m_approve);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kComparisonPadding, kComparisonPadding, kComparisonPadding,
                               kComparisonPadding);
    column->setSpacing(kComparisonSpacing);
    column->addWidget(title);
    column->addWidget(m_device);
    column->addWidget(m_codePrompt);
    column->addWidget(m_code);
    column->addWidget(m_openChatsHint);
    column->addWidget(m_openChats, 0, Qt::AlignLeft);
    column->addWidget(m_match);
    column->addWidget(m_approvedLine);
    column->addWidget(warning);
    column->addWidget(m_errorLine);
    column->addLayout(buttons);

    // Operations belong to the modifier and run to their end even when the sheet closes meanwhile.
    connect(m_openChats, &QPushButton::clicked, this,
            [this] { async::detach(m_modifier, m_modifier.prepareVerification()); });
    connect(m_reject, &QPushButton::clicked, this,
            [this] { async::detach(m_modifier, m_modifier.reject(m_item)); });
    connect(m_approve, &QPushButton::clicked, this,
            [this] { async::detach(m_modifier, m_modifier.approve(m_item)); });
    // The sheet does not close itself here. Clearing the selection is enough, as the overlay
    // watches it and then hides and deletes the sheet.
    connect(m_close, &QPushButton::clicked, this, [this] { m_modifier.setSelectedIncoming(std::nullopt); });
    connect(m_match, &QCheckBox::toggled, this, &ChatPairingComparisonSheet::matchToggled);

    // The appearance is computed only on demand, so anything it depends on needs a signal among
    // these connections; otherwise a button could stay enabled or disabled after its reason has
    // gone.
    const auto update = [this] { refresh(); };
    ChatPairingRelay& relay = modifier.relay();
    connect(&relay, &ChatPairingRelay::busyChanged, this, update);
    connect(&relay, &ChatPairingRelay::errorChanged, this, update);
    connect(&modifier.gate(), &ChatPrivacyGate::isAuthenticatingChanged, this, update);
    connect(&modifier.gate(), &ChatPrivacyGate::isUnlockedChanged, this, update);
    ChatStore& store = modifier.store();
    for (const auto signal : {&ChatStore::pairingChanged, &ChatStore::loadingChanged,
                              &ChatStore::localDeviceChanged, &ChatStore::pairingRequiredChanged}) {
        connect(&store, signal, this, update);
    }
    connect(&modifier.session(), &LiveSession::snapshotChanged, this, update);
    connect(&modifier, &AutomaticChatPairingModifier::confirmedIncomingTranscriptChanged, this, update);
    connect(&modifier, &AutomaticChatPairingModifier::approvedIncomingIDChanged, this, update);
    // Comes last because it needs all the widgets created above.
    refresh();
}

void ChatPairingComparisonSheet::refresh() {
    // One result serves the whole pass, so the code, the checkbox and the approve button reflect
    // the same moment.
    const PairingViewRules::Sheet shown = PairingViewRules::sheet(m_modifier, m_item);
    m_device->setText(QStringLiteral("Устройство: ") + shown.deviceLabel);
    m_codePrompt->setVisible(shown.code.has_value());
    m_code->setVisible(shown.code.has_value());
    // Without a code the text is emptied as well as hidden, so no outdated code stays in the
    // label.
    m_code->setText(shown.code.value_or(QString()));
    m_openChatsHint->setVisible(!shown.code);
    m_openChats->setVisible(!shown.code);
    m_openChats->setEnabled(shown.prepareEnabled);
    // setChecked() emits toggled whenever the value changes, for example when a confirmation has
    // lapsed and the tick is removed. Without this flag matchToggled() would take that for a click
    // by the user and overwrite the modifier's record.
    m_refreshing = true;
    m_match->setChecked(shown.switchOn);
    m_refreshing = false;
    m_match->setEnabled(shown.switchEnabled);
    m_approvedLine->setVisible(shown.approved);
    m_errorLine->setVisible(shown.showsError);
    m_reject->setVisible(!shown.approved);
    m_reject->setEnabled(shown.rejectEnabled);
    m_close->setVisible(shown.approved);
    m_approve->setText(shown.approved ? QStringLiteral("Разрешено") : QStringLiteral("Разрешить"));
    m_approve->setEnabled(shown.approveEnabled);
    // Lines appear and disappear above, which changes the height needed; the width is fixed, so
    // only the height adapts.
    adjustSize();
}

void ChatPairingComparisonSheet::matchToggled(bool on) {
    if (m_refreshing) {
        return;
    }
    // The record holds the transcript of this moment; it stops counting as soon as it differs.
    m_modifier.setConfirmedIncomingTranscript(on ? m_modifier.transcript(m_item) : std::nullopt);
    // Needed even when the modifier reports no change. If there is no transcript to record, the
    // box the user has just ticked would otherwise stay ticked with nothing behind it; this sets
    // it back to what the rules say.
    refresh();
}

void ChatPairingComparisonSheet::keyPressEvent(QKeyEvent* event) {
    // Return is tried on the default button first. Other keys go to QDialog, where Escape rejects
    // the sheet; the overlay hears of that through finished and clears the selection.
    if (!DefaultButton::handleReturn(this, event)) {
        QDialog::keyPressEvent(event);
    }
}
