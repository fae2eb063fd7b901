/*
 * Shows the account's sign-in credentials and device keys in one scrolling column, under two cards
 * that each start a browser handoff. Rows are not updated in place: rebuildLists() discards them
 * and builds new ones from the session's security data, once at construction and again on each
 * securityChanged. Clicks and showEvent() pass coroutines to start(), while setError() and
 * setOpeningBrowser() keep a stored value, its widgets and its signal in step. Each showing of the
 * view has its own stop source, created in showEvent() and stopped in hideEvent() or the
 * destructor, so the automatic reload is asked to stop once the view is gone.
 */
#include "screens/SecurityView.h"
#include "core/Async.h"
#include "core/PlatformWording.h"

#include "core/Errors.h"
#include "live/LiveSession.h"
#include "screens/CredentialRenameSheet.h"
#include "screens/ErrorText.h"
#include "screens/UnavailableContent.h"
#include "screens/logic/SecurityPresentation.h"
#include "ui/ActivitySpinner.h"
#include "ui/FocusRing.h"
#include "ui/ThemeBinding.h"
#include "ui/PlainLabel.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kSecurityInset = 34;
constexpr int kSecuritySpacing = 24;
constexpr int kSecurityMaximumWidth = 900;
constexpr int kRowInset = 12;
constexpr int kSecurityRowSpacing = 14;
constexpr int kRowSymbolSide = 22;
constexpr int kCardMinimumHeight = 150;
constexpr int kSecurityCardInset = 16;
constexpr qreal kCardRadius = 14;
// Doubled while a card is pressed, here to 0.5, so a value above 0.5 would go past full opacity.
constexpr qreal kCardFillOpacity = 0.25;
constexpr int kEmptyCredentialsHeight = 150;
constexpr int kEmptyDevicesHeight = 120;
constexpr int kSecuritySpinnerSide = 16;

void dim(QLabel* label, VelarinTheme::Role role) {
    ThemeBinding::foreground(label, role);
}

QLabel* symbolLabel(QLatin1StringView symbol, VelarinTheme::Role tint, int side, QWidget* parent) {
    auto* label = new QLabel(parent);
    ThemeBinding::symbol(label, symbol, tint, side);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setObjectName(QStringLiteral("rowDivider"));
    return line;
}

// takeAt() hands over the layout item, and deleting that item does not delete its widget. The
// widget is hidden at once, because it stays a child of the group box until the event loop deletes
// it; the delay lets a button in the row finish its own click. Entries must be widgets: for a
// nested layout only the layout would go, and its widgets would stay.
void clear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// A card that opens one of the service's pages: symbol, title and description on a faint rounded
// background; the whole card is the button.
class AddCard final : public QPushButton {
public:
    AddCard(const QString& title, const QString& description, QLatin1StringView symbol, QWidget* parent)
        : QPushButton(parent) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(kCardMinimumHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        // The button has no text of its own, since the title sits in a child label, so screen
        // readers need the name set here.
        setAccessibleName(title);

        auto* icon = symbolLabel(symbol, VelarinTheme::Role::AccentMark, kRowSymbolSide, this);
        auto* heading = plainLabel(title, this);
        heading->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font()));
        auto* text = plainLabel(description, this);
        text->setWordWrap(true);
        text->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
        dim(text, VelarinTheme::Role::Secondary);

        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(kSecurityCardInset, kSecurityCardInset, kSecurityCardInset,
                                   kSecurityCardInset);
        column->setSpacing(10);
        for (QWidget* child :
             {static_cast<QWidget*>(icon), static_cast<QWidget*>(heading), static_cast<QWidget*>(text)}) {
            // Lets presses over the labels land on the button beneath, so the whole card reacts.
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
            // The description fills the width, so it wraps to the card rather than to a guess.
            column->addWidget(child, 0, child == text ? Qt::Alignment() : Qt::AlignLeft);
        }
        column->addStretch();
        FocusRing::attach(this);
    }

    // QPushButton's own hint counts the button's text and icon, both empty here, so the layout
    // with the labels is asked instead.
    QSize sizeHint() const override { return layout()->sizeHint().expandedTo(QSize(0, kCardMinimumHeight)); }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // The description wraps, so a narrower card needs more height. The minimum is a floor: if the
    // layout needs 120 the card gets 150, if it needs 190 it gets 190.
    [[nodiscard]] int heightForWidth(int width) const override {
        return std::max(layout()->totalHeightForWidth(width), kCardMinimumHeight);
    }

protected:
    // The base class is not called, so the style draws no button face, and the pressed and
    // disabled looks have to be painted here.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset keeps the smoothed edge inside the widget: a 300 by 150 card is
        // filled from 0.5 to 299.5 across and from 0.5 to 149.5 down.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
        painter.fillPath(path, VelarinTheme::withOpacity(VelarinTheme::quaternary(palette()),
                                                         isDown() ? kCardFillOpacity * 2 : kCardFillOpacity));
        if (!isEnabled()) {
            painter.fillPath(path, VelarinTheme::withOpacity(palette().color(QPalette::Window), 0.5));
        }
    }
};

} // namespace

// The list layouts, the progress row and the error label are created before the closing
// rebuildLists(), which fills the lists with what the session already holds. Links go through the
// stored function m_openUrl, which starts out as a call to QDesktopServices.
SecurityView::SecurityView(LiveSession& session, QWidget* parent)
    : QWidget(parent)
    , m_session(&session)
    , m_openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kSecurityInset, kSecurityInset, kSecurityInset, kSecurityInset);
    column->setSpacing(kSecuritySpacing);
    column->addWidget(makeHeader());

    auto* addGroup = new QGroupBox(QStringLiteral("Добавить способ входа"), content);
    auto* addRow = new QHBoxLayout(addGroup);
    addRow->setContentsMargins(8, 8, 8, 8);
    addRow->setSpacing(kSecurityRowSpacing);
    addRow->addWidget(makeAddCards());
    column->addWidget(addGroup);

    auto* credentialGroup = new QGroupBox(QStringLiteral("Passkey и ключи безопасности"), content);
    m_credentials = new QVBoxLayout(credentialGroup);
    m_credentials->setContentsMargins(6, 6, 6, 6);
    m_credentials->setSpacing(0);
    column->addWidget(credentialGroup);

    auto* deviceGroup =
        new QGroupBox(PlatformWording::text(PlatformWording::Phrase::SecurityDevicesGroup), content);
    m_devices = new QVBoxLayout(deviceGroup);
    m_devices->setContentsMargins(6, 6, 6, 6);
    m_devices->setSpacing(0);
    column->addWidget(deviceGroup);

    m_progress = new QWidget(content);
    auto* progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->addWidget(new ActivitySpinner(kSecuritySpinnerSide, m_progress));
    progressRow->addWidget(plainLabel(QStringLiteral("Открываем защищённый раздел…"), m_progress));
    progressRow->addStretch();
    m_progress->setVisible(false);
    column->addWidget(m_progress);

    m_errorText = new ErrorText(content);
    m_errorText->setObjectName(QStringLiteral("securityError"));
    column->addWidget(m_errorText);
    column->addStretch();
    // Works with the resizable, left-aligned scroll area below: the content follows the viewport's
    // width up to 900, and in a viewport 1200 wide the remaining 300 stay empty on the right.
    content->setMaximumWidth(kSecurityMaximumWidth);

    auto* scroll = new QScrollArea(this);

    // A frame for its content, not a control: the focus goes to the controls inside, which it

    // scrolls into view.

    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of the content, whose layout has to be in place before this
    // call.
    scroll->setWidget(content);
    scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    connect(&session, &LiveSession::securityChanged, this, &SecurityView::rebuildLists);
    rebuildLists();
}

// Once QWidget's destructor runs, this class's hideEvent() can no longer be called, so a view
// destroyed while showing has to request the stop here.
SecurityView::~SecurityView() {
    if (m_appearance) {
        m_appearance->request_stop();
    }
}

QWidget* SecurityView::makeHeader() {
    auto* header = new QWidget;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = plainLabel(QStringLiteral("Ключи и вход"), header);
    title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::LargeTitle, QFont::Bold, font()));
    auto* subtitle = plainLabel(PlatformWording::text(PlatformWording::Phrase::SecuritySubtitle), header);
    dim(subtitle, VelarinTheme::Role::Secondary);
    titles->addWidget(title);
    titles->addWidget(subtitle);

    auto* reloadButton =
        new QPushButton(Symbols::icon(Symbols::arrowClockwise), QStringLiteral("Обновить"), header);
    reloadButton->setObjectName(QStringLiteral("securityReloadButton"));
    // Unlike the reload in showEvent(), this one is not handed m_appearance's token.
    connect(reloadButton, &QPushButton::clicked, this, [this] { start(reload()); });

    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addLayout(titles);
    row->addStretch();
    row->addWidget(reloadButton, 0, Qt::AlignVCenter);
    return header;
}

QWidget* SecurityView::makeAddCards() {
    struct Card {
        QString title;
        QString description;
        QLatin1StringView symbol;
        QString target;
    };
    // The last field of each entry serves twice: it ends the button's object name and is the
    // argument of openHandoff().
    const Card cards[] = {
        {QStringLiteral("YubiKey или passkey"),
         QStringLiteral(
             "Откроется защищённое окно сайта. Выберите ключ безопасности или passkey этого устройства."),
         Symbols::keyHorizontal, QStringLiteral("keys")},
        {PlatformWording::text(PlatformWording::Phrase::SecurityOtherDeviceCard),
         QStringLiteral("Получите одноразовый QR-код и создайте passkey на другом устройстве."),
         Symbols::iphoneAndArrowForward, QStringLiteral("device-enrollment")},
    };
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSecurityRowSpacing);
    for (const Card& card : cards) {
        auto* button = new AddCard(card.title, card.description, card.symbol, row);
        button->setObjectName(QStringLiteral("addCard-") + card.target);
        // The target is copied into the handler because the cards array is gone when this method
        // returns.
        connect(button, &QPushButton::clicked, this,
                [this, target = card.target] { start(openHandoff(target)); });
        m_addCards.append(button);
        layout->addWidget(button, 1);
    }
    return row;
}

QWidget* SecurityView::makeCredentialRow(const LiveCredential& credential, bool canRevoke) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("credentialRow"));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* name = plainLabel(credential.name, row);
    name->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font()));
    texts->addWidget(name);
    if (const std::optional<QString> details = SecurityPresentation::credentialDetails(credential)) {
        auto* detailsLabel = plainLabel(*details, row);
        detailsLabel->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
        dim(detailsLabel, VelarinTheme::Role::Secondary);
        texts->addWidget(detailsLabel);
    }
    auto* dates = plainLabel(SecurityPresentation::credentialDates(credential), row);
    dates->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption2, QFont::Normal, font()));
    dim(dates, VelarinTheme::Role::Tertiary);
    texts->addWidget(dates);

    auto* renameButton = new QPushButton(QStringLiteral("Переименовать"), row);
    renameButton->setObjectName(QStringLiteral("renameButton"));
    // Both handlers hold their own copy of the credential: the row outlives the snapshot it is
    // built from, which is a local of rebuildLists(), so a captured reference would dangle.
    connect(renameButton, &QPushButton::clicked, this, [this, credential] { openRenameSheet(credential); });
    auto* revokeButton = new QPushButton(QStringLiteral("Отключить"), row);
    revokeButton->setObjectName(QStringLiteral("revokeCredentialButton"));
    // The button stays visible when revoking is not allowed. The same answer applies to every
    // credential row, as rebuildLists() works it out once for the whole list.
    revokeButton->setEnabled(canRevoke);
    connect(revokeButton, &QPushButton::clicked, this, [this, credential] { confirmRevoke(credential); });

    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kRowInset, kRowInset, kRowInset, kRowInset);
    layout->setSpacing(kSecurityRowSpacing);
    auto* symbol = symbolLabel(SecurityPresentation::credentialSymbol(credential),
                               VelarinTheme::Role::AccentMark, kRowSymbolSide, row);
    symbol->setObjectName(QStringLiteral("credentialSymbol"));
    symbol->setAccessibleName(QString(SecurityPresentation::credentialSymbol(credential)));
    layout->addWidget(symbol, 0, Qt::AlignVCenter);
    layout->addLayout(texts);
    layout->addStretch();
    layout->addWidget(renameButton, 0, Qt::AlignVCenter);
    layout->addWidget(revokeButton, 0, Qt::AlignVCenter);
    return row;
}

QWidget* SecurityView::makeDeviceRow(const LiveDeviceKey& key) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("deviceRow"));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* label = plainLabel(key.label, row);
    label->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font()));
    auto* line = plainLabel(SecurityPresentation::deviceKeyLine(key), row);
    line->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    dim(line, VelarinTheme::Role::Secondary);
    texts->addWidget(label);
    texts->addWidget(line);

    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kRowInset, kRowInset, kRowInset, kRowInset);
    layout->setSpacing(kSecurityRowSpacing);
    layout->addWidget(
        symbolLabel(Symbols::laptopcomputerAndArrowDown, VelarinTheme::Role::AccentMark, kRowSymbolSide, row),
        0, Qt::AlignVCenter);
    layout->addLayout(texts);
    layout->addStretch();
    // The current device gets a label in place of the button, so its key cannot be revoked from
    // this list.
    if (key.current) {
        auto* current = plainLabel(PlatformWording::text(PlatformWording::Phrase::SecurityThisDevice), row);
        current->setObjectName(QStringLiteral("currentDeviceLabel"));
        current->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Medium, font()));
        dim(current, VelarinTheme::Role::Positive);
        layout->addWidget(current, 0, Qt::AlignVCenter);
    } else {
        auto* revokeButton = new QPushButton(QStringLiteral("Отключить"), row);
        revokeButton->setObjectName(QStringLiteral("revokeDeviceButton"));
        connect(revokeButton, &QPushButton::clicked, this, [this, key] { confirmRevokeDevice(key); });
        layout->addWidget(revokeButton, 0, Qt::AlignVCenter);
    }
    return row;
}

void SecurityView::rebuildLists() {
    clear(m_credentials);
    clear(m_devices);
    // A missing session counts as missing data: the credentials group then shows its empty state,
    // just as it does for an empty list.
    const std::optional<LiveSecuritySnapshot> security =
        m_session ? m_session->security() : std::optional<LiveSecuritySnapshot>();

    if (security && !security->credentials.empty()) {
        const bool canRevoke = SecurityPresentation::canRevokeCredentials(security);
        for (size_t i = 0; i < security->credentials.size(); ++i) {
            // A divider goes before each row but the first, so three rows get two dividers and
            // none trails at the end. It needs no parent, as the layout gives it one.
            if (i > 0) {
                m_credentials->addWidget(divider(nullptr));
            }
            m_credentials->addWidget(makeCredentialRow(security->credentials[i], canRevoke));
        }
    } else {
        auto* empty =
            new UnavailableContent(QStringLiteral("Ключи не найдены"), Symbols::keySlash,
                                   QStringLiteral("Обновите список или добавьте новый способ входа."));
        empty->setMinimumHeight(kEmptyCredentialsHeight);
        m_credentials->addWidget(empty);
    }

    // The rows come from this result rather than straight from the snapshot, so it is also what
    // decides whether the empty state shows.
    const std::vector<LiveDeviceKey> keys = SecurityPresentation::listedDeviceKeys(security);
    if (!keys.empty()) {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i > 0) {
                m_devices->addWidget(divider(nullptr));
            }
            m_devices->addWidget(makeDeviceRow(keys[i]));
        }
    } else {
        auto* empty =
            new UnavailableContent(PlatformWording::text(PlatformWording::Phrase::SecurityNoDevices),
                                   Symbols::laptopcomputerSlash, std::nullopt);
        empty->setMinimumHeight(kEmptyDevicesHeight);
        m_devices->addWidget(empty);
    }
}

// nullopt clears the error. The new value is stored before the label and the signal, so a slot
// that reads it back sees the new one; setting an equal value emits nothing.
void SecurityView::setError(std::optional<QString> error) {
    if (error == m_error) {
        return;
    }
    m_error = std::move(error);
    m_errorText->setText(m_error);
    emit errorChanged();
}

// While a page is opening the progress row shows and all the cards are disabled, so a click cannot
// start a second handoff alongside the first. A call with the current value changes nothing and
// emits nothing.
void SecurityView::setOpeningBrowser(bool opening) {
    if (opening == m_openingBrowser) {
        return;
    }
    m_openingBrowser = opening;
    m_progress->setVisible(opening);
    // as_const keeps the loop from detaching the list, which would copy it if it were shared.
    for (QPushButton* card : std::as_const(m_addCards)) {
        card->setEnabled(!opening);
    }
    emit openingBrowserChanged();
}

// Click handlers and event handlers are plain functions that cannot await, so they hand their
// coroutine over here. Ownership of the task moves on to async::detach, and the caller gets no
// result back.
void SecurityView::start(QCoro::Task<void>&& task) {
    async::detach(*this, std::move(task));
}

void SecurityView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show event that arrives while a stop source exists starts no second reload. The source has
    // to be created first, since the reload takes its token.
    if (!m_appearance) {
        m_appearance.emplace();
        start(reload(m_appearance->get_token()));
    }
}

void SecurityView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The stop is requested before the source is dropped, because dropping it alone would not
    // signal the reload that holds its token. With the source gone, the next showing starts a
    // fresh reload.
    if (m_appearance) {
        m_appearance->request_stop();
        m_appearance.reset();
    }
}
