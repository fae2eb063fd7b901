/*
 * Builds the two-sided welcome screen and keeps its action side in step with the session. The
 * constructor makes the widgets once; after that refresh() rewrites their texts and visibility, on
 * the session's signals and whenever the screen is shown. What to offer comes from
 * WelcomeRules::state(), worked out from two facts about the session, and run() works it out again
 * on a click before starting a sign-in or the registration. Results come back through the
 * session's signals, not through return values.
 */
#include "screens/AccountWelcomeView.h"
#include "core/Async.h"
#include "core/PlatformWording.h"

#include "live/LiveSession.h"
#include "screens/ErrorText.h"
#include "screens/RegistrationView.h"
#include "screens/logic/RootViewRules.h"
#include "screens/logic/WelcomeRules.h"
#include "ui/ActivitySpinner.h"
#include "ui/ThemeBinding.h"
#include "ui/BrandMark.h"
#include "ui/PlainLabel.h"
#include "ui/PrimaryButtonStyle.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QCoroTask>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr QSize kMinimumSize{820, 560};
constexpr int kPanelPadding = 52;
// Fixed, so the brand side takes what is left: at the minimum width of 820 that is 370, and 266
// for its text after the padding of 52 on both sides.
constexpr int kActionPanelWidth = 450;
// The action side's own side padding: the longest primary title with its symbol fits in one line.
constexpr int kActionSidePadding = 28;
constexpr qreal kWelcomeBrandSize = 48;
constexpr qreal kHeadlineSize = 46;
// The offset moves the disc past the corner, so its bounding square starts 300 from the panel's
// right edge (440 - 140) and 260 from its bottom edge (440 - 180). The rest falls outside the
// panel and is clipped.
constexpr qreal kCircleSide = 440;
constexpr QPointF kCircleOffset{140, 180};
constexpr int kWelcomeSpinnerSide = 16;
constexpr int kWelcomeSymbolSide = 18;

// The brand side: forest green running to a slightly lighter shade, and a faint accent disc that
// leaves the panel at its bottom-trailing corner.
class BrandPanel final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Gradient and disc are both worked out from the current size on every paint, so a resize
    // needs no handling of its own.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        const QColor brand = VelarinTheme::color(VelarinTheme::Role::Brand, palette());
        gradient.setColorAt(0, brand);
        // The same colour at a lower opacity, so the shade at this end also depends on what is
        // painted behind the panel.
        gradient.setColorAt(1, VelarinTheme::withOpacity(brand, 0.92));
        painter.fillRect(rect(), gradient);
        const QRectF circle(width() - kCircleSide + kCircleOffset.x(),
                            height() - kCircleSide + kCircleOffset.y(), kCircleSide, kCircleSide);
        // Without this the painter's default pen would draw an outline round the disc.
        painter.setPen(Qt::NoPen);
        painter.setBrush(VelarinTheme::withOpacity(VelarinTheme::accent(), 0.11));
        painter.drawEllipse(circle);
    }
};

} // namespace

AccountWelcomeView::AccountWelcomeView(LiveSession& session, QWidget* parent)
    : QWidget(parent)
    , m_session(session) {
    setObjectName(QStringLiteral("welcomeView"));
    setMinimumSize(kMinimumSize);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The stretch factor gives all spare width to the brand side; the action side has a fixed
    // width.
    row->addWidget(makeBrandPanel(), 1);
    row->addWidget(makeActionPanel());

    for (const auto signal : {&LiveSession::legacySessionChanged, &LiveSession::busyChanged,
                              &LiveSession::errorChanged, &LiveSession::tokenChanged}) {
        // With this view as the receiver, Qt drops the connections when the view is destroyed, so
        // a session that lives longer never calls into a dead one.
        connect(&m_session, signal, this, &AccountWelcomeView::refresh);
    }
    // The signals report changes only, so the first state is read here. It has to come after both
    // panels are made, because refresh() writes to the labels and buttons they create.
    refresh();
}

QWidget* AccountWelcomeView::makeBrandPanel() {
    auto* panel = new BrandPanel(this);
    // Made without a parent: addLayout() below hands it to the column, which then owns it.
    auto* brandRow = new QHBoxLayout;
    brandRow->setSpacing(12);
    auto* name = plainLabel(QStringLiteral("VELARIN"), panel);
    QFont nameFont = VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Bold, font());
    nameFont.setLetterSpacing(QFont::AbsoluteSpacing, 2.4);
    name->setFont(nameFont);
    ThemeBinding::foreground(name, VelarinTheme::Role::OnBrand);
    // Kept in a member because showEvent() sets the text again.
    m_version = plainLabel(RootViewRules::versionLabel(), panel);
    m_version->setObjectName(QStringLiteral("welcomeVersion"));
    m_version->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    ThemeBinding::foreground(m_version, VelarinTheme::Role::OnBrandSecondary);
    brandRow->addWidget(new BrandMark(kWelcomeBrandSize, panel));
    brandRow->addWidget(name);
    brandRow->addWidget(m_version);
    brandRow->addStretch();

    auto* headline = plainLabel(QStringLiteral("Договорились.\nИ это точно."), panel);
    headline->setFont(VelarinTheme::fontOfPixelSize(kHeadlineSize, QFont::Bold, font()));
    // A narrow window wraps the headline rather than cutting it.
    headline->setWordWrap(true);
    ThemeBinding::foreground(headline, VelarinTheme::Role::OnBrand);
    auto* subtitle = plainLabel(PlatformWording::text(PlatformWording::Phrase::WelcomeSubtitle), panel);
    subtitle->setWordWrap(true);
    subtitle->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Title3, QFont::Normal, font()));
    ThemeBinding::foreground(subtitle, VelarinTheme::Role::OnBrandSecondary);

    auto* promise = new QWidget(panel);
    auto* promiseRow = new QHBoxLayout(promise);
    // A layout set on a widget starts with the style's margins; zero keeps the lock in line with
    // the left edge of the texts above.
    promiseRow->setContentsMargins(0, 0, 0, 0);
    auto* lock = new QLabel(promise);
    ThemeBinding::symbol(lock, Symbols::lockShieldFill, VelarinTheme::Role::OnBrandSecondary,
                         kWelcomeSymbolSide);
    auto* promiseText = plainLabel(PlatformWording::text(PlatformWording::Phrase::WelcomePromise), promise);
    promiseText->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Callout, QFont::Normal, font()));
    ThemeBinding::foreground(promiseText, VelarinTheme::Role::OnBrandSecondary);
    promiseRow->addWidget(lock);
    promiseRow->addWidget(promiseText);
    promiseRow->addStretch();

    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(kPanelPadding, kPanelPadding, kPanelPadding, kPanelPadding);
    column->setSpacing(26);
    column->addLayout(brandRow);
    // Takes up the spare height, which holds the brand row at the top and pushes the headline,
    // subtitle and promise to the bottom.
    column->addStretch();
    column->addWidget(headline);
    column->addWidget(subtitle);
    column->addWidget(promise);
    return panel;
}

// Makes the action side with its title, explanation and button texts still empty; refresh() fills
// them in. The column's side padding leaves 394 of the 450 for content.
QWidget* AccountWelcomeView::makeActionPanel() {
    auto* panel = new QWidget(this);
    panel->setFixedWidth(kActionPanelWidth);
    m_title = plainLabel(QString(), panel);
    m_title->setObjectName(QStringLiteral("welcomeTitle"));
    m_title->setWordWrap(true);
    m_title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::LargeTitle, QFont::Bold, font()));
    m_explanation = plainLabel(QString(), panel);
    m_explanation->setObjectName(QStringLiteral("welcomeExplanation"));
    m_explanation->setWordWrap(true);
    ThemeBinding::foreground(m_explanation, VelarinTheme::Role::Secondary);

    m_primary = new QPushButton(panel);
    m_primary->setObjectName(QStringLiteral("welcomePrimaryButton"));
    PrimaryButtonStyle::apply(m_primary);
    // The buttons pass on just which of them was clicked. What a click does is decided in run(),
    // so the connections stay valid when the state changes the buttons' meaning.
    connect(m_primary, &QPushButton::clicked, this, [this] { run(true); });
    m_second = new QPushButton(panel);
    m_second->setObjectName(QStringLiteral("welcomeSecondButton"));
    m_second->setMinimumHeight(34);
    connect(m_second, &QPushButton::clicked, this, [this] { run(false); });

    // One widget around the spinner and its text, so refresh() shows or hides both with a single
    // call. While hidden it takes no room in the column.
    m_busy = new QWidget(panel);
    m_busy->setObjectName(QStringLiteral("welcomeBusy"));
    auto* busyRow = new QHBoxLayout(m_busy);
    busyRow->setContentsMargins(0, 0, 0, 0);
    busyRow->addWidget(new ActivitySpinner(kWelcomeSpinnerSide, m_busy));
    busyRow->addWidget(plainLabel(QStringLiteral("Ожидаем подтверждение…"), m_busy));
    busyRow->addStretch();

    m_error = new ErrorText(panel);
    m_error->setObjectName(QStringLiteral("welcomeError"));
    auto* divider = new QFrame(panel);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    auto* note = plainLabel(PlatformWording::text(PlatformWording::Phrase::WelcomeKeyNote), panel);
    note->setWordWrap(true);
    note->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    ThemeBinding::foreground(note, VelarinTheme::Role::Secondary);

    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(kActionSidePadding, kPanelPadding, kActionSidePadding, kPanelPadding);
    column->setSpacing(24);
    // This stretch and the one at the end share the spare height equally, which centres the block
    // vertically.
    column->addStretch();
    column->addWidget(m_title);
    column->addWidget(m_explanation);
    column->addWidget(m_primary);
    column->addWidget(m_second);
    column->addWidget(m_busy);
    column->addWidget(m_error);
    column->addWidget(divider);
    column->addWidget(note);
    column->addStretch();
    return panel;
}

RegistrationView* AccountWelcomeView::registration() const {
    return m_registration;
}

void AccountWelcomeView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_version->setText(RootViewRules::versionLabel());
    // The device key's binding has no change signal: it is read again whenever the screen comes up.
    refresh();
}

// Reads everything afresh from the session and keeps nothing between calls, so it may run on any
// of the signals, in any order and repeatedly.
void AccountWelcomeView::refresh() {
    const WelcomeRules::State state =
        WelcomeRules::state(m_session.hasLegacySession(), m_session.hasDeviceKey());
    m_title->setText(state.title);
    m_explanation->setText(state.explanation);
    m_primary->setText(state.primary.title);
    // A state without a symbol sets an empty icon, which clears the one left by the state before.
    m_primary->setIcon(
        state.primary.symbol
            ? Symbols::icon(*state.primary.symbol, VelarinTheme::color(VelarinTheme::Role::OnAccent, false))
            : QIcon());
    // While the button is hidden it keeps its old text, which is replaced before it matters: the
    // next state with a second action sets a new one.
    m_second->setVisible(state.second.has_value());
    if (state.second) {
        m_second->setText(state.second->title);
    }
    m_busy->setVisible(m_session.isBusy());
    m_error->setText(m_session.error());
}

// Works the state out at the time of the click instead of remembering what refresh() showed, since
// the device key can change without a signal and the labels may be older than the session.
void AccountWelcomeView::run(bool primary) {
    const WelcomeRules::State state =
        WelcomeRules::state(m_session.hasLegacySession(), m_session.hasDeviceKey());
    // The second action may have gone since the button was drawn. Returning here also keeps the
    // switch below from dereferencing an empty optional.
    if (!primary && !state.second) {
        return;
    }
    // No button is ever disabled: the session itself refuses a second sign-in while one runs. The
    // tasks are not kept; they report through the session's state.
    switch (primary ? state.primary.action : state.second->action) {
    case WelcomeRules::Action::BrowserSignIn:
        async::detach(*this, m_session.authenticate(false));
        break;
    case WelcomeRules::Action::DeviceSignIn:
        async::detach(*this, m_session.deviceAuthenticate());
        break;
    case WelcomeRules::Action::Register:
        // One registration view at a time: while one exists, another click opens that same one
        // again.
        if (!m_registration) {
            m_registration = new RegistrationView(m_session, this);
            // The view deletes itself on closing, so the check above relies on m_registration
            // reading as null from then on; the next click then makes a new view.
            m_registration->setAttribute(Qt::WA_DeleteOnClose);
        }
        m_registration->open();
        break;
    }
}
