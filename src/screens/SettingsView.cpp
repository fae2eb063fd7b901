/*
 * Builds a fixed-width form for appearance, update checks and notifications, and wires each
 * control to the object behind it. State is pulled in by refresh(), which runs at the end of
 * construction, on each show and whenever the notification controller reports a new authorization
 * status. The appearance goes the other way: the picker is set from user defaults once, and
 * choose() writes a new choice back before telling the application. The picker's rows and the list
 * from AccountSettingsRules must keep the same order, because choose() uses the row number as an
 * index into that list.
 */
#include "screens/SettingsView.h"

#include "core/Async.h"
#include "platform/UserDefaults.h"
#include "screens/logic/AccountSettingsRules.h"
#include "shell/NotificationController.h"
#include "shell/UpdateController.h"
#include "ui/AppearanceController.h"
#include "ui/PlainLabel.h"

#include <QComboBox>
#include <QCoroTask>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr int kSettingsPadding = 24;

} // namespace

SettingsView::SettingsView(UpdateController& updater, NotificationController& notifications,
                           UserDefaults& defaults, std::function<void()> appearanceChosen, QWidget* parent)
    : QWidget(parent)
    , m_updater(updater)
    , m_notifications(notifications)
    , m_defaults(defaults)
    , m_appearanceChosen(std::move(appearanceChosen)) {
    setObjectName(QStringLiteral("settingsView"));
    setFixedWidth(kWidth);

    m_appearance = new QComboBox(this);
    m_appearance->setObjectName(QStringLiteral("appearancePicker"));
    // Rows are added in list order, which choose() relies on. The tag, not the visible title, is
    // what gets stored in user defaults.
    for (const auto& choice : AccountSettingsRules::appearanceChoices()) {
        m_appearance->addItem(choice.title, QString(choice.tag));
    }
    m_appearance->setCurrentIndex(
        AccountSettingsRules::appearanceIndex(m_defaults.string(AppearanceController::defaultsKey())));
    // activated comes only from a user's choice, not from setCurrentIndex(), so showing the stored
    // value does not write it back.
    connect(m_appearance, &QComboBox::activated, this, &SettingsView::choose);

    m_checkUpdates = new QPushButton(QStringLiteral("Проверить сейчас"), this);
    m_checkUpdates->setObjectName(QStringLiteral("checkUpdatesButton"));
    connect(m_checkUpdates, &QPushButton::clicked, &m_updater, &UpdateController::checkForUpdates);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    // The value and the button start without text; the refresh() that ends the constructor fills
    // both.
    m_notificationValue = plainLabel(QString(), this);
    m_notificationValue->setObjectName(QStringLiteral("notificationValue"));
    m_notificationButton = new QPushButton(this);
    m_notificationButton->setObjectName(QStringLiteral("notificationButton"));
    connect(m_notificationButton, &QPushButton::clicked, this, &SettingsView::notificationAction);

    auto* form = new QFormLayout(this);
    form->setContentsMargins(kSettingsPadding, kSettingsPadding, kSettingsPadding, kSettingsPadding);
    form->setSizeConstraint(QLayout::SetMinimumSize);
    form->addRow(QStringLiteral("Оформление"), m_appearance);
    form->addRow(QStringLiteral("Обновления"),
                 plainLabel(QStringLiteral("Приходят через менеджер пакетов системы"), this));
    // The empty label puts the button in the field column, under the text it belongs to.
    form->addRow(QString(), m_checkUpdates);
    // A row given as a single widget spans both columns, so the line crosses the whole form.
    form->addRow(divider);
    form->addRow(QStringLiteral("Уведомления"), m_notificationValue);
    form->addRow(QString(), m_notificationButton);

    connect(&m_notifications, &NotificationController::authorizationStatusChanged, this,
            &SettingsView::refresh);
    refresh();
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void SettingsView::refresh() {
    // The updater's flag is no observed state: it is read whenever the form is drawn anew.
    m_checkUpdates->setEnabled(m_updater.canCheckForUpdates());
    const auto row = AccountSettingsRules::settingsNotificationRow(m_notifications.isAuthorized());
    m_notificationValue->setText(row.value);
    m_notificationButton->setText(row.buttonTitle);
}

void SettingsView::choose(int index) {
    const auto choices = AccountSettingsRules::appearanceChoices();
    // Checked before indexing, since a combo box uses -1 for no row. With three choices, 0 to 2
    // pass while -1 and 3 leave the stored value alone.
    if (index < 0 || index >= static_cast<int>(choices.size())) {
        return;
    }
    m_defaults.setString(AppearanceController::defaultsKey(), QString(choices[index].tag));
    // The callback is optional, and calling an empty std::function throws.
    if (m_appearanceChosen) {
        m_appearanceChosen();
    }
}

void SettingsView::notificationAction() {
    // Neither task is kept: each runs to its end, and the row follows the controller's state.
    const auto row = AccountSettingsRules::settingsNotificationRow(m_notifications.isAuthorized());
    // The row is worked out again at the click with the same rule refresh() uses, so the action
    // follows the authorization as it is now and not the button's text.
    if (row.action == AccountSettingsRules::NotificationAction::SendTest) {
        async::detach(*this, m_notifications.sendTest());
    } else {
        async::detach(*this, m_notifications.requestAuthorization());
    }
}
