#include "windows/AccountTabsView.h"
#include "ui/DefaultButton.h"
#include "ui/ThemeBinding.h"

#include "live/LiveSession.h"
#include "shell/AccountTab.h"
#include "windows/AccountTabBar.h"
#include "windows/AccountTabContent.h"
#include "windows/AccountTabPresentation.h"
#include "calls/CallNotificationBus.h"
#include "calls/ui/CallOpenRequest.h"
#include "calls/ui/CallWindowLifecycleBridge.h"
#include "calls/ui/CallWindowRouter.h"
#include "ui/PlainLabel.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {

constexpr int kWarningSymbolSide = 40;

} // namespace

AccountTabsView::AccountTabsView(AccountTabs& accounts, UpdateController& updater,
                                 CallWindowRouter& callWindows, AccountTabs::PresentProfile present,
                                 QWidget* parent, AccountScreens* screens)
    : QWidget(parent)
    , m_accounts(accounts)
    , m_callWindows(callWindows)
    , m_screens(screens)
    , m_present(std::move(present)) {
    setMinimumSize(kMinimumSize);
    m_bar = new AccountTabBar(accounts, updater, this);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    divider->setForegroundRole(QPalette::Mid);

    m_body = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_bar);
    layout->addWidget(divider);
    layout->addWidget(m_body, 1);

    connect(m_bar, &AccountTabBar::closeRequested, this, &AccountTabsView::requestClose);
    connect(&m_accounts, &AccountTabs::selectionChanged, this, &AccountTabsView::showSelected);
    connect(&m_accounts, &AccountTabs::tabsChanged, this, &AccountTabsView::showSelected);
    connect(&m_accounts, &AccountTabs::tabsChanged, this, &AccountTabsView::syncBridges);
    connect(&m_accounts, &AccountTabs::storageErrorChanged, this, &AccountTabsView::refreshStorageError);
    connect(&m_accounts, &AccountTabs::noticeChanged, this, &AccountTabsView::showNotice);
    // Every tab sees every open-call request; only a tab holding that call, and named when a tab is
    // named, answers.
    connect(&m_accounts.callBus(), &CallNotificationBus::velarinOpenCall, this,
            [this](const QUuid& callID, const std::optional<QUuid>& profileID) {
                QVariantMap userInfo;
                if (profileID) {
                    userInfo.insert(CallOpenRequest::kProfileKey, profileID->toString(QUuid::WithoutBraces));
                }
                for (CallWindowLifecycleBridge* bridge : std::as_const(m_bridges)) {
                    bridge->openCallRequested(QVariant::fromValue(callID), userInfo);
                }
            });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &AccountTabsView::reportActivity);

    refreshStorageError();
    showSelected();
    syncBridges();
    showNotice();
}

AccountTabsView::~AccountTabsView() {
    // The callback reaches into this window; the tabs must not call it once the window is gone.
    m_accounts.setPresentProfile({});
}

QWidget* AccountTabsView::makeStorageErrorView() {
    auto* view = new QWidget(m_body);
    auto* symbol = new QLabel(view);
    ThemeBinding::symbol(symbol, Symbols::exclamationmarkTriangle, VelarinTheme::Role::Secondary,
                         kWarningSymbolSide);
    auto* title = plainLabel(QStringLiteral("Не удалось открыть вкладки"), view,
                             PlainLabel::Wrapped | PlainLabel::Centred);
    title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font()));
    m_storageErrorText = plainLabel(QString(), view, PlainLabel::Wrapped | PlainLabel::Centred);
    m_storageRetry = new QPushButton(QStringLiteral("Повторить"), view);
    connect(m_storageRetry, &QPushButton::clicked, &m_accounts, &AccountTabs::restoreCatalog);

    auto* column = new QVBoxLayout(view);
    column->setSpacing(10);
    column->addStretch();
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addWidget(m_storageErrorText, 0, Qt::AlignHCenter);
    column->addWidget(m_storageRetry, 0, Qt::AlignHCenter);
    column->addStretch();
    return view;
}

void AccountTabsView::refreshStorageError() {
    if (!m_storageError) {
        return;
    }
    // The error text is the controller's own sentence, shown as it stands.
    m_storageErrorText->setText(m_accounts.storageError().value_or(QStringLiteral("Вкладки недоступны.")));
}

void AccountTabsView::showSelected() {
    AccountTab* selected = m_accounts.selected();
    if (m_content && m_content->tab() == selected) {
        return;
    }
    // Another tab: its screens are built anew, and the previous tab's screens and their loops end.
    delete m_content.data();
    if (selected) {
        m_content = new AccountTabContent(*selected, m_body, m_screens,
                                          [this](const QUuid& tabID) { m_callWindows.open(tabID); });
        m_body->layout()->addWidget(m_content);
    }
    // Made the first time no tab can be shown: a launch that shows a tab never builds it.
    if (!selected && !m_storageError) {
        m_storageError = makeStorageErrorView();
        m_body->layout()->addWidget(m_storageError);
        refreshStorageError();
    }
    if (m_storageError) {
        m_storageError->setVisible(!selected);
    }
}

AccountTab* AccountTabsView::closingTab() const {
    return m_closingTab;
}

void AccountTabsView::requestClose(AccountTab* tab) {
    if (!tab) {
        return;
    }
    if (!tab->session().hasSession()) {
        m_accounts.close(tab);
        return;
    }
    m_closingTab = tab;
    delete m_closing.data();
    m_closing = new QMessageBox(this);
    m_closing->setAttribute(Qt::WA_DeleteOnClose);
    m_closing->setIcon(QMessageBox::NoIcon);
    m_closing->setWindowTitle(QStringLiteral("Velarin"));
    m_closing->setTextFormat(Qt::PlainText);
    m_closing->setText(AccountTabTexts::closingTitle(tab->title()));
    m_closing->setInformativeText(AccountTabTexts::closingMessage());
    QPushButton* confirm =
        m_closing->addButton(QStringLiteral("Выйти и закрыть вкладку"), QMessageBox::DestructiveRole);
    QPushButton* cancel = m_closing->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    DefaultButton::set(m_closing, nullptr, cancel);
    m_closing->setEscapeButton(cancel);
    QMessageBox* box = m_closing;
    connect(box, &QMessageBox::finished, this,
            [this, box, confirm] { closingAnswered(box->clickedButton() == confirm); });
    m_closing->open();
}

void AccountTabsView::closingAnswered(bool confirmed) {
    // Whichever way the question ends, it is no longer asked; the tab asked about is the one closed.
    const QPointer<AccountTab> tab = std::exchange(m_closingTab, nullptr);
    if (confirmed && tab) {
        m_accounts.close(tab);
    }
}

void AccountTabsView::showNotice() {
    const std::optional<QString>& notice = m_accounts.notice();
    if (!notice) {
        if (m_notice) {
            m_notice->close();
        }
        return;
    }
    if (!m_notice) {
        m_notice = new QMessageBox(this);
        m_notice->setAttribute(Qt::WA_DeleteOnClose);
        m_notice->setIcon(QMessageBox::NoIcon);
        m_notice->setWindowTitle(QStringLiteral("Аккаунты"));
        m_notice->setTextFormat(Qt::PlainText);
        DefaultButton::set(m_notice, m_notice->addButton(QStringLiteral("Понятно"), QMessageBox::AcceptRole));
        // However the alert goes, the notice goes with it.
        connect(m_notice, &QMessageBox::finished, this, [this] {
            if (m_accounts.notice()) {
                m_accounts.setNotice(std::nullopt);
            }
        });
    }
    // The message goes in the plain-text part of the box; its informative part would guess at markup.
    m_notice->setText(*notice);
    m_notice->open();
}

void AccountTabsView::syncBridges() {
    QHash<QUuid, CallWindowLifecycleBridge*> kept;
    QHash<QUuid, QPointer<AccountTab>> keptTabs;
    for (AccountTab* tab : m_accounts.tabs()) {
        CallWindowLifecycleBridge* existing = m_bridges.value(tab->id());
        if (existing && m_bridgedTabs.value(tab->id()) == tab) {
            m_bridges.remove(tab->id());
            kept.insert(tab->id(), existing);
        } else {
            kept.insert(tab->id(), new CallWindowLifecycleBridge(*tab, m_callWindows, this));
        }
        keptTabs.insert(tab->id(), tab);
    }
    qDeleteAll(m_bridges);
    m_bridges = kept;
    m_bridgedTabs = keptTabs;
}

void AccountTabsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the content comes on screen: install the window callback, then start the tabs
    // (once per run: the selected one first, the others a moment later). The start waits until the window is
    // really on screen and then runs on a later turn, as a task of its own: the restores it begins read the
    // keychain, which may block for a moment, and the window is mapped and painted first.
    m_accounts.setPresentProfile(m_present);
    m_startPending = true;
    QWindow* handle = window()->windowHandle();
    if (handle && handle != m_watchedWindow) {
        handle->installEventFilter(this);
        m_watchedWindow = handle;
    }
    if (!handle || handle->isExposed()) {
        startWhenIdle();
    }
}

bool AccountTabsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watchedWindow && event->type() == QEvent::Expose && m_startPending &&
        m_watchedWindow->isExposed()) {
        startWhenIdle();
    }
    return QWidget::eventFilter(watched, event);
}

void AccountTabsView::startWhenIdle() {
    m_startPending = false;
    QTimer::singleShot(0, this, [this] {
        m_accounts.startSelectedFirst();
        reportActivity();
    });
}

void AccountTabsView::reportActivity() {
    m_accounts.setApplicationActive(QGuiApplication::applicationState() == Qt::ApplicationActive);
}
