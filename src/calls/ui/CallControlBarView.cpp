#include "calls/ui/CallControlBarView.h"

#include "calls/CallService.h"
#include "calls/ui/CallDeviceMenu.h"
#include "calls/ui/CallRoundButton.h"
#include "calls/ui/CallStage.h"
#include "core/Async.h"
#include "ui/PlainLabel.h"
#include "ui/VelarinTheme.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kBarSpacing = 14;
constexpr int kAnswerSpacing = 22;
constexpr int kTerminalSpacing = 12;
constexpr int kHelpSpacing = 8;
constexpr int kWarningHorizontal = 12;
constexpr int kWarningVertical = 7;
constexpr qreal kWarningFill = 0.55;
constexpr int kWarningMaximumWidth = 560;

// A line of text on a dark capsule; it wraps rather than cut a long warning.
class WarningCapsule final : public QLabel {
public:
    explicit WarningCapsule(QWidget* parent)
        : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setAlignment(Qt::AlignCenter);
        setContentsMargins(kWarningHorizontal, kWarningVertical, kWarningHorizontal, kWarningVertical);
        setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
        CallStage::paintIn(this, VelarinTheme::Role::Text);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor::fromRgbF(0, 0, 0, float(kWarningFill)));
            const qreal radius = std::min<qreal>(height() / 2.0, 14);
            painter.drawRoundedRect(QRectF(rect()), radius, radius);
        }
        QLabel::paintEvent(event);
    }
};

} // namespace

CallControlBarView::CallControlBarView(CallService* calls, QWidget* parent)
    : QWidget(parent)
    , m_calls(calls) {
    m_warning = new WarningCapsule(this);
    m_row = new QWidget(this);
    new QHBoxLayout(m_row);
    m_row->layout()->setContentsMargins(0, 0, 0, 0);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kBarSpacing);
    column->addWidget(m_warning, 0, Qt::AlignHCenter);
    column->addWidget(m_row, 0, Qt::AlignHCenter);

    if (m_calls) {
        connect(m_calls, &CallService::stateChanged, this, &CallControlBarView::refresh);
        connect(m_calls, &CallService::canControlMediaChanged, this, &CallControlBarView::refresh);
        connect(m_calls, &CallService::signalingWarningChanged, this, &CallControlBarView::refreshWarning);
        connect(m_calls, &CallService::permissionStateChanged, this,
                &CallControlBarView::refreshPermissionHelp);
    }
    refresh();
}

QWidget* CallControlBarView::makeTerminalColumn() {
    auto* column = new QWidget(this);
    m_permissionHelp = new QWidget(column);
    auto* help =
        plainLabel(QStringLiteral("Разрешите доступ в Системных настройках, затем начните звонок снова."),
                   m_permissionHelp, PlainLabel::Wrapped | PlainLabel::Centred);
    help->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Callout, QFont::Normal, font()));
    CallStage::paintIn(help, VelarinTheme::Role::Secondary);
    m_microphoneSettings = new QPushButton(QStringLiteral("Настройки микрофона"), m_permissionHelp);
    m_cameraSettings = new QPushButton(QStringLiteral("Настройки камеры"), m_permissionHelp);
    connect(m_microphoneSettings, &QPushButton::clicked, this, [this] {
        if (m_calls) {
            m_calls->openSystemSettings(CallPermission::Microphone);
        }
    });
    connect(m_cameraSettings, &QPushButton::clicked, this, [this] {
        if (m_calls) {
            m_calls->openSystemSettings(CallPermission::Camera);
        }
    });
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kHelpSpacing);
    buttons->addStretch();
    buttons->addWidget(m_microphoneSettings);
    buttons->addWidget(m_cameraSettings);
    buttons->addStretch();
    auto* helpColumn = new QVBoxLayout(m_permissionHelp);
    helpColumn->setContentsMargins(0, 0, 0, 0);
    helpColumn->setSpacing(kHelpSpacing);
    helpColumn->addWidget(help);
    helpColumn->addLayout(buttons);

    m_close = new QPushButton(QStringLiteral("Закрыть"), column);
    m_close->setDefault(false);
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_calls) {
            m_calls->dismissTerminal();
        }
    });
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kTerminalSpacing);
    layout->addWidget(m_permissionHelp);
    layout->addWidget(m_close, 0, Qt::AlignHCenter);
    return column;
}

void CallControlBarView::ensureTerminalColumn() {
    // Only an ended call shows it: left out of the first frame of the others, it costs neither
    // building nor layout. Made while the bar is on screen, it stays hidden until shown.
    if (!m_terminal) {
        m_terminal = makeTerminalColumn();
        static_cast<QVBoxLayout*>(layout())->addWidget(m_terminal, 0, Qt::AlignHCenter);
        m_terminal->setVisible(false);
    }
}

QPushButton* CallControlBarView::closeButton() {
    ensureTerminalColumn();
    return m_close;
}

QWidget* CallControlBarView::permissionHelp() {
    ensureTerminalColumn();
    return m_permissionHelp;
}

QPushButton* CallControlBarView::microphoneSettingsButton() {
    ensureTerminalColumn();
    return m_microphoneSettings;
}

QPushButton* CallControlBarView::cameraSettingsButton() {
    ensureTerminalColumn();
    return m_cameraSettings;
}

CallRoundButton* CallControlBarView::button(CallControl::Kind kind) const {
    for (CallRoundButton* candidate : m_buttons) {
        if (candidate->control().kind == kind) {
            return candidate;
        }
    }
    return nullptr;
}

void CallControlBarView::refresh() {
    const CallControlBar bar =
        m_calls ? CallControlBar::of(m_calls->state(), m_calls->canControlMedia()) : CallControlBar{};
    const auto kinds = [](const CallControlBar& of) {
        QList<CallControl::Kind> list;
        for (const CallControl& control : of.buttons) {
            list.append(control.kind);
        }
        return list;
    };
    if (bar.layout != m_bar.layout || kinds(bar) != kinds(m_bar)) {
        m_bar = bar;
        rebuildRow();
    } else {
        m_bar = bar;
        for (qsizetype i = 0; i < m_buttons.size(); ++i) {
            m_buttons[i]->setControl(m_bar.buttons[i]);
        }
    }
    m_row->setVisible(!m_buttons.isEmpty());
    if (m_bar.layout == CallControlBar::Layout::Answer && !m_answerSymbolsPrepared) {
        m_answerSymbolsPrepared = true;
        // In a turn of its own while the call rings, not in the answer's repaint.
        QMetaObject::invokeMethod(this, &CallControlBarView::prepareAnswerSymbols, Qt::QueuedConnection);
    }
    const bool terminal = m_bar.layout == CallControlBar::Layout::Terminal;
    if (terminal) {
        ensureTerminalColumn();
    }
    if (m_terminal) {
        m_terminal->setVisible(terminal);
    }
    refreshWarning();
    refreshPermissionHelp();
}

void CallControlBarView::rebuildRow() {
    // Buttons are made anew only when the set changes, so focus stays on a button whose caption
    // changes (the microphone turning into "Включить звук").
    qDeleteAll(m_buttons);
    m_buttons.clear();
    auto* row = static_cast<QHBoxLayout*>(m_row->layout());
    row->setSpacing(m_bar.layout == CallControlBar::Layout::Answer ? kAnswerSpacing : kBarSpacing);
    for (const CallControl& control : std::as_const(m_bar.buttons)) {
        auto* button = new CallRoundButton(m_row);
        button->setControl(control);
        if (control.kind == CallControl::Kind::Devices) {
            button->setCaptionWraps(true);
        }
        const CallControl::Kind kind = control.kind;
        connect(button, &CallRoundButton::clicked, this, [this, kind] { clicked(kind); });
        row->addWidget(button, 0, Qt::AlignTop);
        m_buttons.append(button);
    }
}

void CallControlBarView::prepareAnswerSymbols() {
    if (!m_calls) {
        return;
    }
    for (const QLatin1StringView symbol :
         CallControlBar::inCallSymbols(m_calls->state().media.value_or(CallState::Media::Audio))) {
        CallRoundButton::prepareSymbol(symbol, devicePixelRatioF());
    }
}

void CallControlBarView::refreshWarning() {
    const std::optional<QString> warning = m_calls ? m_calls->signalingWarning() : std::nullopt;
    m_warning->setText(warning.value_or(QString()));
    const bool shown = warning.has_value() && !warning->isEmpty();
    if (!shown) {
        // An empty label has no height for a width (-1): sized only while it has a text.
        m_warning->setVisible(false);
        return;
    }
    // Centred in the bar, the capsule is as wide as its text up to its limit and as tall as the
    // text wrapped to that width: a layout would give it the height of a line at the bar's width.
    const QMargins margins = m_warning->contentsMargins();
    const int width =
        std::min(kWarningMaximumWidth, m_warning->fontMetrics().horizontalAdvance(m_warning->text()) +
                                           margins.left() + margins.right() + 2);
    m_warning->setFixedSize(width, m_warning->heightForWidth(width));
    // Shown in every phase, for as long as the service keeps it.
    m_warning->setVisible(true);
}

void CallControlBarView::refreshPermissionHelp() {
    const bool shown = m_calls && m_bar.permissionHelp;
    if (!shown) {
        if (m_permissionHelp) {
            m_permissionHelp->hide();
        }
        return;
    }
    ensureTerminalColumn();
    m_permissionHelp->show();
    const QList<CallPermission> settings =
        CallControlBar::settingsFor(m_calls->permissionState(), m_calls->state().media);
    m_microphoneSettings->setVisible(settings.contains(CallPermission::Microphone));
    m_cameraSettings->setVisible(settings.contains(CallPermission::Camera));
}

void CallControlBarView::clicked(CallControl::Kind kind) {
    if (!m_calls) {
        return;
    }
    using Kind = CallControl::Kind;
    CallService& calls = *m_calls;
    // Started here and not awaited: each runs to its end, also when the window closes meanwhile.
    switch (kind) {
    case Kind::Accept:
        async::detach(*this, calls.accept());
        return;
    case Kind::Decline:
        async::detach(*this, calls.decline());
        return;
    case Kind::Microphone:
        async::detach(*this, calls.toggleMute());
        return;
    case Kind::Camera:
        async::detach(*this, calls.toggleCamera());
        return;
    case Kind::CameraSwitch:
        async::detach(*this, calls.switchCamera());
        return;
    case Kind::End:
        async::detach(*this, calls.end());
        return;
    case Kind::Devices:
        openDeviceMenu();
        return;
    }
}

void CallControlBarView::openDeviceMenu() {
    CallRoundButton* anchor = button(CallControl::Kind::Devices);
    if (!m_calls || !anchor) {
        return;
    }
    delete m_deviceMenu.data();
    m_deviceMenu = new QMenu(this);
    m_deviceMenu->setAttribute(Qt::WA_DeleteOnClose);
    const auto sections = CallDeviceMenuSection::of(m_calls->devices(), m_calls->state().media);
    for (const CallDeviceMenuSection& section : sections) {
        // A titled block: the style draws no section titles of its own.
        if (!m_deviceMenu->actions().isEmpty()) {
            m_deviceMenu->addSeparator();
        }
        QAction* title = m_deviceMenu->addAction(section.title);
        title->setEnabled(false);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        if (section.rows.isEmpty()) {
            m_deviceMenu->addAction(CallDeviceMenuSection::emptyText())->setEnabled(false);
            continue;
        }
        for (const CallDeviceMenuSection::Row& row : section.rows) {
            // Device names come from the system: a menu item shows its text as it stands, and an
            // ampersand would otherwise be read as a mnemonic.
            QAction* action =
                m_deviceMenu->addAction(QString(row.name).replace(QLatin1Char('&'), QStringLiteral("&&")));
            action->setCheckable(true);
            action->setChecked(row.selected);
            action->setData(row.id);
            const CallState::DeviceKind kind = section.kind;
            const QString id = row.id;
            // Choosing the selected device again selects it again. Queued: a switch may run the
            // event loop (Qt's sound back end does as it closes a stream), which inside the menu's
            // own handler would delete the menu, closed on choosing, from under it.
            connect(
                action, &QAction::triggered, this,
                [this, kind, id] {
                    if (m_calls) {
                        async::detach(*this, m_calls->selectDevice(kind, id));
                    }
                },
                Qt::QueuedConnection);
        }
    }
    m_deviceMenu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}
