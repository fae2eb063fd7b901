#include "windows/AccountTabContent.h"
#include "ui/ThemeBinding.h"

#include "calls/ui/CallCompactBanner.h"
#include "live/BrowserWebAuthorizer.h"
#include "chat/pairing/ChatPrivacyGate.h"
#include "calls/CallService.h"
#include "core/Async.h"
#include "live/LiveSession.h"
#include "shell/AccountTab.h"
#include "screens/AccountScreens.h"
#include "ui/ActivitySpinner.h"
#include "windows/BrowserWaitPanel.h"
#include "ui/PlainLabel.h"
#include "ui/VelarinTheme.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

constexpr int kOpeningSpacing = 14;
constexpr int kContentSpinnerSide = 20;
// The widest the reason a tab cannot open runs before it wraps.
constexpr int kReasonWidth = 480;

} // namespace

AccountTabContent::Page AccountTabContent::pageFor(bool restoring, bool hasSession, bool ready) {
    if (restoring || (hasSession && !ready)) {
        return Page::Opening;
    }
    return ready ? Page::SignedIn : Page::Welcome;
}

AccountTabContent::AccountTabContent(AccountTab& tab, QWidget* parent, AccountScreens* screens,
                                     OpenCallWindow openCallWindow)
    : QWidget(parent)
    , m_tab(&tab)
    , m_screens(screens) {
    m_opening = makeOpeningView();

    // Without a screen factory, both the welcome and the signed-in page show the tab's title in
    // their place.
    m_placeholder = new QWidget(this);
    auto* placeholderLayout = new QVBoxLayout(m_placeholder);
    m_title = plainLabel(QString(), m_placeholder, PlainLabel::Centred);
    m_title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font()));
    placeholderLayout->addStretch();
    placeholderLayout->addWidget(m_title);
    placeholderLayout->addStretch();

    auto* pageHost = new QWidget(this);
    m_pages = new QStackedLayout(pageHost);
    m_pages->addWidget(m_opening);
    m_pages->addWidget(m_placeholder);

    // Only the browser authorizer has a step to wait on; another authorizer shows no panel.
    // The same browser step signs in, signs actions and opens the chats: the panel says which.
    m_browserWait = new BrowserWaitPanel(
        dynamic_cast<BrowserWebAuthorizer*>(&tab.session().enrollment()), this, [tab = QPointer(&tab)] {
            if (!tab || !tab->session().hasSession()) {
                return BrowserWaitPanel::Purpose::SignIn;
            }
            return tab->chatGate().isAuthenticating() ? BrowserWaitPanel::Purpose::Chats
                                                      : BrowserWaitPanel::Purpose::Action;
        });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Over the page, not above it: the page stays where it is while a browser step waits.
    m_browserWait->setAutoFillBackground(true);
    ThemeBinding::background(m_browserWait, VelarinTheme::Role::Card);
    installEventFilter(m_browserWait);
    layout->addWidget(pageHost, 1);
    // Over every page and over the browser panel: a call is the one thing that may not be missed.
    m_callBanner = new CallCompactBanner(tab.id(), tab.calls(), std::move(openCallWindow), this);

    LiveSession& session = tab.session();
    for (const auto signal : {&LiveSession::restoringChanged, &LiveSession::tokenChanged,
                              &LiveSession::snapshotChanged, &LiveSession::errorChanged}) {
        connect(&session, signal, this, &AccountTabContent::refresh);
    }
    connect(&tab, &AccountTab::readyChanged, this, &AccountTabContent::refresh);
    connect(&tab, &AccountTab::titleChanged, this, &AccountTabContent::refresh);
    refresh();
}

QWidget* AccountTabContent::makeOpeningView() {
    auto* view = new QWidget(this);
    auto* spinner = new ActivitySpinner(kContentSpinnerSide, view);
    auto* caption = plainLabel(QStringLiteral("Открываем аккаунт…"), view, PlainLabel::Centred);
    m_error = plainLabel(QString(), view, PlainLabel::Centred | PlainLabel::Wrapped);
    m_error->setMaximumWidth(kReasonWidth);
    m_error->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ThemeBinding::foreground(m_error, VelarinTheme::Role::Secondary);
    m_retry = new QPushButton(QStringLiteral("Повторить"), view);
    m_logout = new QPushButton(QStringLiteral("Выйти из этой вкладки"), view);

    // The tasks belong to the session, not to this view: they run to their end if it goes.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_tab) {
            async::detach(*this, m_tab->session().refresh());
        }
    });
    connect(m_logout, &QPushButton::clicked, this, [this] {
        if (m_tab) {
            async::detach(*this, m_tab->session().logout());
        }
    });

    auto* column = new QVBoxLayout(view);
    column->setSpacing(kOpeningSpacing);
    column->addStretch();
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addWidget(caption, 0, Qt::AlignHCenter);
    // Centred by the stretches beside it, not by an alignment: an aligned wrapped label gets the
    // height its text needs at the column's width, less than at its own, and is cut.
    auto* reason = new QHBoxLayout;
    reason->addStretch();
    reason->addWidget(m_error, 1);
    reason->addStretch();
    column->addLayout(reason);
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    column->addWidget(m_logout, 0, Qt::AlignHCenter);
    column->addStretch();
    return view;
}

AccountTab* AccountTabContent::tab() const {
    return m_tab;
}

void AccountTabContent::refresh() {
    if (!m_tab) {
        return;
    }
    const LiveSession& session = m_tab->session();
    m_page = pageFor(session.isRestoring(), session.hasSession(), m_tab->isReady());
    if (m_screens) {
        showScreen(m_page);
    } else {
        m_pages->setCurrentWidget(m_page == Page::Opening ? m_opening : m_placeholder);
    }

    const std::optional<QString>& error = session.error();
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    m_retry->setVisible(error.has_value());
    m_logout->setVisible(error.has_value());

    m_title->setText(m_tab->title());
}

void AccountTabContent::showScreen(Page page) {
    if (page == m_screenPage && (m_screen || page == Page::Opening)) {
        return;
    }
    // A page that is left goes with everything it runs; later, because the change may come from
    // inside one of its own handlers (a sign-out button).
    if (m_screen) {
        m_pages->removeWidget(m_screen);
        m_screen->hide();
        m_screen->deleteLater();
        m_screen = nullptr;
    }
    m_screenPage = page;
    if (page == Page::Opening) {
        m_pages->setCurrentWidget(m_opening);
        return;
    }
    m_screen =
        page == Page::Welcome ? m_screens->makeWelcome(*m_tab, this) : m_screens->makeSignedIn(*m_tab, this);
    m_pages->addWidget(m_screen);
    m_pages->setCurrentWidget(m_screen);
}
