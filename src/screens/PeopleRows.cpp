/*
 * Builds the rows of the friends screen, each filled once in its constructor from the request or
 * person it is given. A row never calls the session: a button press leaves it as a signal, and
 * PeopleView connects that signal to the action or the editor. Rows have no update method, so
 * PeopleView replaces them whenever the snapshot changes.
 */
#include "screens/PeopleRows.h"

#include "screens/logic/FriendList.h"
#include "ui/ElidedLabel.h"
#include "ui/PersonAvatar.h"
#include "ui/ThemeBinding.h"
#include "ui/PlainLabel.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kFriendRowSpacing = 12;
constexpr int kFriendRowVerticalPadding = 5;
constexpr int kPencilSide = 16;

// Makes a small label in the secondary colour. The caption font is derived from the parent's font,
// and the monospaced variant swaps the family but keeps the caption's size.
QLabel* secondaryCaption(const QString& text, QWidget* parent, bool monospaced) {
    QLabel* label = plainLabel(text, parent);
    QFont font = VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, parent->font());
    if (monospaced) {
        // The size is read before the font is replaced, as the system font brings its own.
        const qreal size = font.pointSizeF();
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSizeF(size);
    }
    label->setFont(font);
    ThemeBinding::foreground(label, VelarinTheme::Role::Secondary);
    return label;
}

} // namespace

// Only the request's id is kept; the nickname and the avatar are handed to the child widgets here.
FriendRequestRow::FriendRequestRow(const LiveFriendRequest& request, QWidget* parent)
    : QWidget(parent)
    , m_requestID(request.id) {
    setObjectName(QStringLiteral("friendRequestRow"));
    // The sender is shown by account nickname: an alias is the user's name for a friend.
    // The name gives way to the buttons: it ends in "…" rather than cutting "Принять".
    auto* name = new ElidedLabel(request.sender.nickname, this);
    name->setObjectName(QStringLiteral("friendRequestName"));
    name->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font()));

    m_accept = new QPushButton(QString::fromUtf8("Принять"), this);
    m_accept->setObjectName(QStringLiteral("acceptFriendButton"));
    m_accept->setAutoDefault(false);
    m_decline = new QPushButton(QString::fromUtf8("Отклонить"), this);
    m_decline->setObjectName(QStringLiteral("declineFriendButton"));
    m_decline->setAutoDefault(false);
    ThemeBinding::foreground(m_decline, VelarinTheme::Role::Negative);
    // Both buttons share one signal, with the answer as its argument. The row stays as it is after
    // a click and goes when the screen next rebuilds its rows.
    connect(m_accept, &QPushButton::clicked, this, [this] { Q_EMIT decided(true); });
    connect(m_decline, &QPushButton::clicked, this, [this] { Q_EMIT decided(false); });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new PersonAvatar(request.sender, PersonAvatar::kDefaultSize, this));
    // The only stretch in the row: the name takes the spare width and pushes the buttons to the
    // far edge.
    row->addWidget(name, 1);
    row->addWidget(m_accept);
    row->addWidget(m_decline);
}

// The argument is moved into m_person, so the body must read the member and not the parameter.
FriendRow::FriendRow(LivePerson person, QWidget* parent)
    : QWidget(parent)
    , m_person(std::move(person)) {
    setObjectName(QStringLiteral("friendRow"));
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    QLabel* name = plainLabel(m_person.displayName(), this);
    name->setObjectName(QStringLiteral("friendName"));
    name->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font()));
    lines->addWidget(name);
    // Without an account line no label is created, so the short id follows the name directly.
    if (const auto account = FriendList::accountLine(m_person)) {
        QLabel* accountLabel = secondaryCaption(*account, this, false);
        accountLabel->setObjectName(QStringLiteral("friendAccount"));
        lines->addWidget(accountLabel);
    }
    QLabel* shortID = secondaryCaption(FriendList::shortIDLine(m_person), this, true);
    shortID->setObjectName(QStringLiteral("friendShortID"));
    lines->addWidget(shortID);

    m_aliasButton = new QToolButton(this);
    m_aliasButton->setObjectName(QStringLiteral("aliasButton"));
    m_aliasButton->setAutoRaise(true);
    m_aliasButton->setIcon(Symbols::icon(Symbols::pencil));
    m_aliasButton->setIconSize(QSize(kPencilSide, kPencilSide));
    m_aliasButton->setToolTip(QString::fromUtf8("Личный псевдоним"));
    // The button shows only an icon, so assistive tools need this text to announce it.
    m_aliasButton->setAccessibleName(QString::fromUtf8("Личный псевдоним"));
    // One signal is forwarded to another without arguments; the receiver reads person() from the
    // row.
    connect(m_aliasButton, &QToolButton::clicked, this, &FriendRow::editAlias);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, kFriendRowVerticalPadding, 0, kFriendRowVerticalPadding);
    row->setSpacing(kFriendRowSpacing);
    row->addWidget(new PersonAvatar(m_person, PersonAvatar::kDefaultSize, this));
    row->addLayout(lines);
    // Absorbs the spare width, which keeps the pencil at the far edge.
    row->addStretch();
    row->addWidget(m_aliasButton);
}
