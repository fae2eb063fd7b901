/*
 * Keeps a row of tab buttons in step with the account list and its selection. When the list
 * changes, rebuild matches buttons to tab objects by id, lays them out again and has each one
 * refreshed; when a single tab, its session or its calls change, only that tab's button is
 * refreshed. Clicks travel the other way, to the tabs controller or out as a signal. The two
 * hashes share their keys and are replaced together. Centring is put off to the event loop after a
 * rebuild or a show, because it needs final geometry.
 */
#include "windows/AccountTabBar.h"

#include "calls/CallService.h"
#include "live/LiveSession.h"
#include "shell/AccountTab.h"
#include "shell/AccountTabs.h"
#include "shell/UpdateController.h"
#include "windows/AccountTabButton.h"
#include "windows/AccountTabPresentation.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>

#include <chrono>

namespace {

using namespace std::chrono_literals;

constexpr int kItemSpacing = 8;
constexpr int kButtonSpacing = 6;
constexpr int kHorizontalPadding = 12;
constexpr int kBarVerticalPadding = 8;
constexpr int kAddSymbolSide = 14;
constexpr int kAddPadding = 8;
constexpr auto kScrollDuration = 150ms;

} // namespace

AccountTabBar::AccountTabBar(AccountTabs& accounts, UpdateController& updater, QWidget* parent)
    : QWidget(parent)
    , m_accounts(accounts)
    , m_updater(updater) {
    m_row = new QWidget;
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setSpacing(kButtonSpacing);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_strip = new QScrollArea(this);
    // A frame for its content, not a control: the focus goes to the controls inside, which it
    // scrolls into view.
    m_strip->setFocusPolicy(Qt::NoFocus);
    m_strip->setWidget(m_row);
    m_strip->setWidgetResizable(true);
    m_strip->setFrameShape(QFrame::NoFrame);
    // Hidden, but still in use: the bar keeps the scroll range and position that centreSelected
    // reads and writes.
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The strip shows the bar's own background.
    m_strip->viewport()->setAutoFillBackground(false);
    m_row->setAutoFillBackground(false);

    m_add = new QToolButton(this);
    m_add->setAutoRaise(true);
    m_add->setIconSize(QSize(kAddSymbolSide, kAddSymbolSide));
    m_add->setFixedSize(kAddSymbolSide + 2 * kAddPadding, kAddSymbolSide + 2 * kAddPadding);
    m_add->setAccessibleName(AccountTabTexts::addAccessibleName());
    // The shortcut named in the tooltip is the menu command's, so the button has none.
    connect(m_add, &QToolButton::clicked, &m_accounts, &AccountTabs::add);

    m_update = new QPushButton(QStringLiteral("Обновить"), this);
    connect(m_update, &QPushButton::clicked, &m_updater, &UpdateController::installAvailableUpdate);

    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(kItemSpacing);
    layout->setContentsMargins(kHorizontalPadding, kBarVerticalPadding, kHorizontalPadding,
                               kBarVerticalPadding);
    layout->addWidget(m_strip, 1, Qt::AlignVCenter);
    layout->addWidget(m_add, 0, Qt::AlignVCenter);
    layout->addWidget(m_update, 0, Qt::AlignVCenter);

    m_scroll = new QVariantAnimation(this);
    m_scroll->setDuration(int(kScrollDuration.count()));
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
    // The animation only produces numbers; this moves the strip to each of them.
    connect(m_scroll, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { m_strip->horizontalScrollBar()->setValue(value.toInt()); });

    connect(&m_accounts, &AccountTabs::tabsChanged, this, &AccountTabBar::rebuild);
    // All buttons are refreshed because a new selection alters two of them, the one that loses the
    // mark and the one that gains it.
    connect(&m_accounts, &AccountTabs::selectionChanged, this, [this] {
        refreshAll();
        centreSelected(true);
    });
    connect(&m_accounts, &AccountTabs::canAddChanged, this, &AccountTabBar::refreshAdd);
    connect(&m_updater, &UpdateController::updateAvailableChanged, this, &AccountTabBar::refreshUpdate);
    // The signals report later changes only, so the first state is pulled in by hand.
    rebuild();
    refreshAdd();
    refreshUpdate();
    applyColours();
}

QList<AccountTabButton*> AccountTabBar::buttons() const {
    QList<AccountTabButton*> ordered;
    // The hash has no order of its own, so the order comes from the account list; a tab without a
    // button is left out.
    for (const AccountTab* tab : m_accounts.tabs()) {
        if (AccountTabButton* found = m_buttons.value(tab->id())) {
            ordered.append(found);
        }
    }
    return ordered;
}

void AccountTabBar::rebuild() {
    // Buttons are kept per tab object: a tab that stays keeps its button, a new one gets its own.
    QHash<QUuid, AccountTabButton*> kept;
    QHash<QUuid, QPointer<AccountTab>> keptTabs;
    for (AccountTab* tab : m_accounts.tabs()) {
        AccountTabButton* existing = m_buttons.value(tab->id());
        // The id alone is not enough: the button's connections are bound to one tab object, so a
        // different object under the same id needs a new button.
        if (existing && m_tabs.value(tab->id()) == tab) {
            kept.insert(tab->id(), existing);
            // Taken out of the old hash, so that whatever remains there after the loop belongs to
            // no current tab object and can be deleted.
            m_buttons.remove(tab->id());
        } else {
            auto* created = new AccountTabButton(m_row);
            // The handlers hold a weak pointer, so a click or a late signal after the tab is
            // destroyed does nothing.
            const QPointer<AccountTab> guard(tab);
            connect(created, &AccountTabButton::selectClicked, this, [this, guard] {
                if (guard) {
                    m_accounts.select(guard->id());
                }
            });
            connect(created, &AccountTabButton::closeClicked, this, [this, guard] {
                if (guard) {
                    emit closeRequested(guard);
                }
            });
            const auto changed = [this, guard] {
                if (guard) {
                    refresh(guard);
                }
            };
            LiveSession& session = tab->session();
            for (const auto signal : {&AccountTab::titleChanged, &AccountTab::activityCountChanged,
                                      &AccountTab::canCloseChanged, &AccountTab::readyChanged}) {
                // The button is the context object, so deleting it also ends these connections and
                // no refresh is run on its behalf afterwards.
                connect(tab, signal, created, changed);
            }
            for (const auto signal : {&LiveSession::tokenChanged, &LiveSession::snapshotChanged,
                                      &LiveSession::busyChanged, &LiveSession::restoringChanged}) {
                connect(&session, signal, created, changed);
            }
            connect(&tab->calls(), &CallService::stateChanged, created, changed);
            kept.insert(tab->id(), created);
        }
        keptTabs.insert(tab->id(), tab);
    }
    // Must come before the assignment below, which would drop the last pointers to the leftover
    // buttons.
    qDeleteAll(m_buttons);
    m_buttons = kept;
    m_tabs = keptTabs;
    // Laid out again in catalogue order; taking the items out leaves the buttons themselves alone.
    while (QLayoutItem* item = m_rowLayout->takeAt(0)) {
        delete item;
    }
    for (AccountTab* tab : m_accounts.tabs()) {
        m_rowLayout->addWidget(m_buttons.value(tab->id()));
    }
    // Needs the new hash in place, since refresh finds each button through it; new buttons get
    // their first presentation here.
    refreshAll();
    // The strip is exactly as tall as its buttons: a scroll area would otherwise claim its own height.
    m_strip->setFixedHeight(qMax(m_row->sizeHint().height(), m_add->height()));
    // Once laid out, the selected button can be centred.
    QTimer::singleShot(0, this, [this] { centreSelected(false); });
}

void AccountTabBar::refresh(AccountTab* tab) {
    // A tab that has no button is passed over.
    if (AccountTabButton* found = m_buttons.value(tab->id())) {
        found->setPresentation(AccountTabPresentation::of(*tab, tab->id() == m_accounts.selectedID()));
    }
}

void AccountTabBar::refreshAll() {
    // Goes through refresh for every tab; buttons whose presentation has not changed return early,
    // so this is cheap to call.
    for (AccountTab* tab : m_accounts.tabs()) {
        refresh(tab);
    }
}

void AccountTabBar::refreshAdd() {
    const bool canAdd = m_accounts.canAdd();
    m_add->setEnabled(canAdd);
    m_add->setToolTip(AccountTabTexts::addToolTip(canAdd));
}

void AccountTabBar::refreshUpdate() {
    m_update->setVisible(m_updater.updateAvailable());
}

void AccountTabBar::centreSelected(bool animated) {
    const AccountTabButton* selected = m_buttons.value(m_accounts.selectedID());
    if (!selected) {
        return;
    }
    // Brings the row to its current size first, so that the button's position and the scroll range
    // below fit its present content.
    m_row->adjustSize();
    QScrollBar* bar = m_strip->horizontalScrollBar();
    const int centre = selected->geometry().center().x();
    // The button's centre is in row coordinates, the same as the scroll value. With a viewport 300
    // wide and a range of 0 to 600, a centre at 500 gives 500 - 150 = 350, while a centre at 80
    // gives -70, which is held at 0, so the first and last buttons may stay off centre.
    const int target = qBound(bar->minimum(), centre - m_strip->viewport()->width() / 2, bar->maximum());
    // A run still in progress would go on writing its own positions over the new target.
    m_scroll->stop();
    // Nobody sees a hidden bar move, so it jumps as well.
    if (!animated || !isVisible()) {
        bar->setValue(target);
        return;
    }
    // Starts from where the strip is now, so a change of selection in mid-scroll carries on
    // without a jump.
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(target);
    m_scroll->start();
}

void AccountTabBar::paintEvent(QPaintEvent*) {
    // A bar slightly set off from the content below, in either appearance.
    QPainter painter(this);
    const QColor base = VelarinTheme::canvas(palette());
    const QColor ink = palette().color(QPalette::WindowText);
    // Each channel is 96% canvas and 4% text colour, which darkens a light canvas and lightens a
    // dark one: 1.0 with ink 0 gives 0.96, 0.1 with ink 1 gives 0.136.
    painter.fillRect(rect(), QColor::fromRgbF(base.redF() * 0.96f + ink.redF() * 0.04f,
                                              base.greenF() * 0.96f + ink.greenF() * 0.04f,
                                              base.blueF() * 0.96f + ink.blueF() * 0.04f));
}

void AccountTabBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Delayed by one turn of the event loop, so that the layout that comes with showing is done
    // before positions are read.
    QTimer::singleShot(0, this, [this] { centreSelected(false); });
}

void AccountTabBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The icons are made in fixed colours and do not follow the palette, so they are made anew.
    // applyColours sets a palette on the update button only, not on the bar, so it does not lead
    // back here.
    if (event->type() == QEvent::PaletteChange) {
        applyColours();
    }
}

void AccountTabBar::applyColours() {
    m_add->setIcon(Symbols::icon(Symbols::plus, palette().color(QPalette::WindowText)));
    const bool dark = VelarinTheme::isDark(palette());
    m_update->setIcon(
        Symbols::icon(Symbols::arrowDownCircleFill, VelarinTheme::color(VelarinTheme::Role::OnAccent, dark)));
    // The prominent, filled look: the accent behind forest-green text.
    QPalette prominent = m_update->palette();
    // Only these two roles are replaced in a copy of the button's palette; the others stay as they
    // were.
    prominent.setColor(QPalette::Button, VelarinTheme::color(VelarinTheme::Role::Accent, dark));
    prominent.setColor(QPalette::ButtonText, VelarinTheme::color(VelarinTheme::Role::OnAccent, dark));
    m_update->setPalette(prominent);
}
