#include "calls/ui/CallWindow.h"

#include "calls/CallService.h"
#include "shell/AccountTab.h"
#include "shell/AccountTabs.h"
#include "ui/PlainLabel.h"
#include "ui/VelarinTheme.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <type_traits>
#include <variant>

namespace {

constexpr QSize kDefaultSize(900, 620);

QString terminalText(CallState::TerminalReason::Kind kind) {
    using Kind = CallState::TerminalReason::Kind;
    switch (kind) {
    case Kind::Declined:
        return QStringLiteral("Звонок отклонён");
    case Kind::Ended:
        return QStringLiteral("Звонок завершён");
    case Kind::Missed:
        return QStringLiteral("Пропущенный звонок");
    case Kind::Busy:
        return QStringLiteral("Собеседник занят");
    case Kind::Cancelled:
        return QStringLiteral("Звонок отменён");
    case Kind::PermissionDenied:
        return QStringLiteral("Нет доступа к камере или микрофону");
    case Kind::Failed:
        return QStringLiteral("Не удалось установить соединение");
    }
    return {};
}

} // namespace

QString CallWindow::statusText(const AccountTab& tab) {
    const CallState& state = tab.calls().state();
    const bool video = state.media == CallState::Media::Video;
    return std::visit(
        [video](const auto& phase) -> QString {
            using P = std::decay_t<decltype(phase)>;
            if constexpr (std::is_same_v<P, CallState::OutgoingRinging>) {
                return QStringLiteral("Вызываем…");
            } else if constexpr (std::is_same_v<P, CallState::IncomingRinging>) {
                return video ? QStringLiteral("Входящий видеозвонок")
                             : QStringLiteral("Входящий аудиозвонок");
            } else if constexpr (std::is_same_v<P, CallState::Connecting>) {
                return QStringLiteral("Защищённое соединение…");
            } else if constexpr (std::is_same_v<P, CallState::Reconnecting>) {
                return QStringLiteral("Восстанавливаем сеть");
            } else if constexpr (std::is_same_v<P, CallState::Terminal>) {
                return terminalText(phase.reason.kind);
            } else {
                return {}; // idle and connected show no status line
            }
        },
        state.phase);
}

CallWindow::CallWindow(const QUuid& tabID, AccountTabs& accounts, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_tabID(tabID)
    , m_tab(accounts.tab(tabID)) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Dark in every appearance: the palette is the window's own, not the application's.
    setPalette(VelarinTheme::darkPalette());
    setAutoFillBackground(true);
    resize(kDefaultSize);

    m_name = plainLabel(QString(), this, PlainLabel::Centred);
    m_name->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font()));
    m_status = plainLabel(QString(), this, PlainLabel::Centred);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(m_name);
    layout->addWidget(m_status);
    layout->addStretch();

    if (m_tab) {
        connect(m_tab, &AccountTab::titleChanged, this, &CallWindow::refresh);
        connect(&m_tab->calls(), &CallService::stateChanged, this, &CallWindow::refresh);
        // A tab that goes leaves the window empty.
        connect(m_tab, &QObject::destroyed, this, &CallWindow::refresh, Qt::QueuedConnection);
    }
    refresh();
}

AccountTab* CallWindow::tab() const {
    return m_tab;
}

void CallWindow::refresh() {
    if (!m_tab) {
        setWindowTitle(QStringLiteral("Velarin — звонок"));
        m_name->clear();
        m_status->clear();
        return;
    }
    setWindowTitle(QStringLiteral("Velarin — ") + m_tab->title());
    // The call's peer is the call layer's to name; until it does, the call has no name of its own.
    m_name->setText(m_tab->calls().state().callID ? QStringLiteral("Звонок") : QString());
    m_status->setText(statusText(*m_tab));
}

void CallWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The application's appearance change reaches every window; this one stays dark.
    if (event->type() == QEvent::PaletteChange && palette() != VelarinTheme::darkPalette()) {
        setPalette(VelarinTheme::darkPalette());
    }
}
