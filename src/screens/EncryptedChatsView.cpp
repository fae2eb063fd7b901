#include "screens/EncryptedChatsView.h"
#include "core/PlatformWording.h"

#include "chat/pairing/ChatPrivacyGate.h"
#include "chat/store/ChatStore.h"
#include "screens/ErrorText.h"
#include "ui/PrimaryButtonStyle.h"
#include "ui/ThemeBinding.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

constexpr int kSymbolSide = 44;
constexpr int kPanelWidth = 420;

QLabel* centredLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

EncryptedChatsView::EncryptedChatsView(ChatPrivacyGate& gate, ChatStore& store, QWidget* parent)
    : QWidget(parent)
    , m_gate(gate)
    , m_store(store)
    , m_wasUnlocked(gate.isUnlocked()) {
    setObjectName(QStringLiteral("encryptedChats"));

    m_lockScreen = new QWidget(this);
    m_lockScreen->setObjectName(QStringLiteral("chatsLockScreen"));
    auto* symbol = new QLabel(m_lockScreen);
    ThemeBinding::symbol(symbol, Symbols::lockShield, VelarinTheme::Role::Secondary, kSymbolSide);
    auto* title = centredLabel(QStringLiteral("Чаты закрыты"), m_lockScreen);
    title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Title2, QFont::Bold, font()));
    auto* description =
        centredLabel(PlatformWording::text(PlatformWording::Phrase::ChatsUnlockDescription), m_lockScreen);
    description->setFixedWidth(kPanelWidth);
    // Centred in the column, the label gets its guessed height, not the one its width needs.
    description->setMinimumHeight(description->heightForWidth(kPanelWidth));
    ThemeBinding::foreground(description, VelarinTheme::Role::Secondary);
    m_unlock = new QPushButton(m_lockScreen);
    m_unlock->setObjectName(QStringLiteral("unlockChatsButton"));
    PrimaryButtonStyle::apply(m_unlock);
    connect(m_unlock, &QPushButton::clicked, this, &EncryptedChatsView::unlock);
    m_error = new ErrorText(m_lockScreen);
    m_error->setObjectName(QStringLiteral("chatsError"));
    m_error->setFixedWidth(kPanelWidth);

    auto* column = new QVBoxLayout(m_lockScreen);
    column->setSpacing(12);
    column->addStretch();
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addWidget(description, 0, Qt::AlignHCenter);
    column->addWidget(m_unlock, 0, Qt::AlignHCenter);
    column->addWidget(m_error, 0, Qt::AlignHCenter);
    column->addStretch();

    // The chat workspace takes this place once it exists.
    m_chats = centredLabel(QStringLiteral("Чаты"), this);
    m_chats->setObjectName(QStringLiteral("chatsPlaceholder"));

    m_pages = new QStackedLayout(this);
    m_pages->addWidget(m_lockScreen);
    m_pages->addWidget(m_chats);

    connect(&m_gate, &ChatPrivacyGate::isUnlockedChanged, this, &EncryptedChatsView::unlockedChanged);
    connect(&m_gate, &ChatPrivacyGate::errorChanged, this, &EncryptedChatsView::refresh);
    refresh();
}

bool EncryptedChatsView::showsLockScreen() const {
    return m_pages->currentWidget() == m_lockScreen;
}

void EncryptedChatsView::refresh() {
    m_pages->setCurrentWidget(m_gate.isUnlocked() ? m_chats : m_lockScreen);
    const bool authenticating = m_gate.isAuthenticating();
    m_unlock->setText(authenticating ? QStringLiteral("Проверяем…") : QStringLiteral("Открыть чаты"));
    m_unlock->setEnabled(!authenticating);
    m_error->setText(m_gate.error());
}

void EncryptedChatsView::unlockedChanged() {
    const bool unlocked = m_gate.isUnlocked();
    // Decrypted data never outlive the open gate: purged before anything else is redrawn.
    if (m_wasUnlocked && !unlocked) {
        m_store.purgePlaintext();
    }
    m_wasUnlocked = unlocked;
    refresh();
}

void EncryptedChatsView::unlock() {
    // The unlock belongs to the gate: it runs to its end whether or not this view is still there.
    auto unlocking = m_gate.unlock();
    refresh();
    QCoro::connect(std::move(unlocking), this, [this] { refresh(); });
}
