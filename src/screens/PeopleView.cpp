#include "screens/PeopleView.h"

#include "core/Async.h"
#include "live/LiveSession.h"
#include "screens/AddFriendView.h"
#include "screens/AliasEditorView.h"
#include "screens/InviteView.h"
#include "screens/PeopleRows.h"
#include "screens/logic/FriendList.h"
#include "screens/logic/ActionOutcome.h"
#include "ui/PrimaryButtonStyle.h"
#include "ui/ThemeBinding.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <QCoroTask>

namespace {

constexpr int kPeoplePadding = 28;
constexpr int kPeopleSpacing = 18;
constexpr int kRequestRowSpacing = 10;
constexpr int kRequestPadding = 6;
constexpr int kSearchWidth = 240;
constexpr int kPeopleCardInset = 10;
constexpr int kCardCornerRadius = 10;

// Rows leave their layout at once but are deleted later: the click that led here may still be
// on the stack of one of their buttons.
template <class Row>
void dropRows(QList<Row*>& rows) {
    for (Row* row : rows) {
        row->hide();
        row->deleteLater();
    }
    rows.clear();
}

// Sheets are made anew for every presentation and deleted when they close, so each one starts
// from its initial state and a late result of a closed one reaches nothing.
template <class Sheet>
void present(QPointer<Sheet>& slot, Sheet* sheet) {
    slot = sheet;
    // The slot empties as the sheet closes, not when it is deleted: the header buttons work again at once.
    QObject::connect(sheet, &QDialog::finished, sheet, [&slot, sheet] {
        if (slot == sheet) {
            slot = nullptr;
        }
        sheet->deleteLater();
    });
    sheet->open();
}

} // namespace

PeopleView::PeopleView(LiveSession& session, QWidget* parent)
    : QWidget(parent)
    , m_session(session) {
    setObjectName(QStringLiteral("peopleView"));

    // The search field sits where a toolbar would hold it: top right, above the title.
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("peopleSearch"));
    m_search->setPlaceholderText(QString::fromUtf8("Имя или ID"));
    m_search->setClearButtonEnabled(true);
    m_search->setFixedWidth(kSearchWidth);
    connect(m_search, &QLineEdit::textChanged, this, &PeopleView::applyQuery);
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, m_search, [this] { m_search->setFocus(Qt::ShortcutFocusReason); });
    auto* toolbar = new QHBoxLayout;
    toolbar->addStretch();
    toolbar->addWidget(m_search);

    auto* title = new QLabel(QString::fromUtf8("Друзья"), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::LargeTitle, QFont::Bold, font()));
    auto* subtitle = new QLabel(QString::fromUtf8("Люди, с которыми можно создавать договорённости"), this);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setWordWrap(true);
    ThemeBinding::foreground(subtitle, VelarinTheme::Role::Secondary);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(title);
    titles->addWidget(subtitle);

    auto* invite =
        new QPushButton(Symbols::icon(Symbols::linkBadgePlus), QString::fromUtf8("Пригласить ссылкой"), this);
    invite->setObjectName(QStringLiteral("inviteButton"));
    invite->setAutoDefault(false);
    connect(invite, &QPushButton::clicked, this, &PeopleView::openInvite);
    auto* add = new QPushButton(Symbols::icon(Symbols::personBadgePlus, VelarinTheme::forest()),
                                QString::fromUtf8("Добавить друга"), this);
    add->setObjectName(QStringLiteral("addFriendButton"));
    add->setAutoDefault(false);
    PrimaryButtonStyle::apply(add);
    connect(add, &QPushButton::clicked, this, &PeopleView::openAddFriend);

    auto* header = new QHBoxLayout;
    header->addLayout(titles);
    header->addStretch();
    header->addWidget(invite, 0, Qt::AlignVCenter);
    header->addWidget(add, 0, Qt::AlignVCenter);

    m_requests = new QGroupBox(QString::fromUtf8("Хотят добавить вас"), this);
    m_requests->setObjectName(QStringLiteral("friendRequests"));
    m_requestRows = new QVBoxLayout(m_requests);
    m_requestRows->setContentsMargins(kRequestPadding, kRequestPadding, kRequestPadding, kRequestPadding);
    m_requestRows->setSpacing(kRequestRowSpacing);

    // The friends list, an inset list: rows on a rounded card that shows only when it has rows.
    m_friendsCard = new QFrame;
    m_friendsCard->setObjectName(QStringLiteral("friendsCard"));
    m_friendRows = new QVBoxLayout(m_friendsCard);
    m_friendRows->setContentsMargins(kPeopleCardInset, kPeopleCardInset / 2, kPeopleCardInset,
                                     kPeopleCardInset / 2);
    m_friendRows->setSpacing(0);
    auto* listContent = new QWidget;
    // Followed from the parent: a widget with a style sheet of its own, and the rows inside it, no
    // longer hear the application's palette change. A new sheet polishes the rows again in the new
    // appearance.
    ThemeBinding::follow(listContent, [card = m_friendsCard] {
        card->setStyleSheet(QStringLiteral("QFrame#friendsCard { background: %1; border-radius: %2px; }")
                                .arg(VelarinTheme::color(VelarinTheme::Role::Card, ThemeBinding::isDark())
                                         .name(QColor::HexArgb))
                                .arg(kCardCornerRadius));
    });
    auto* listColumn = new QVBoxLayout(listContent);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->addWidget(m_friendsCard);
    m_noFriends = new QLabel(listContent);
    m_noFriends->setObjectName(QStringLiteral("friendsEmpty"));
    m_noFriends->setTextFormat(Qt::PlainText);
    ThemeBinding::foreground(m_noFriends, VelarinTheme::Role::Secondary);
    listColumn->addWidget(m_noFriends);
    listColumn->addStretch();
    auto* list = new QScrollArea(this);
    // A frame for its content, not a control: the focus goes to the controls inside, which it
    // scrolls into view.
    list->setFocusPolicy(Qt::NoFocus);
    list->setObjectName(QStringLiteral("friendsList"));
    list->setFrameShape(QFrame::NoFrame);
    list->setWidgetResizable(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setWidget(listContent);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPeoplePadding, kPeoplePadding, kPeoplePadding, kPeoplePadding);
    column->setSpacing(kPeopleSpacing);
    column->addLayout(toolbar);
    column->addLayout(header);
    column->addWidget(m_requests);
    column->addWidget(list, 1);

    connect(&m_session, &LiveSession::snapshotChanged, this, &PeopleView::showSnapshot);
    showSnapshot();
}

QString PeopleView::query() const {
    return m_search->text();
}

void PeopleView::setQuery(const QString& query) {
    m_search->setText(query); // applied through textChanged
}

AddFriendView* PeopleView::addFriendSheet() const {
    return m_adding;
}

InviteView* PeopleView::inviteSheet() const {
    return m_inviting;
}

AliasEditorView* PeopleView::aliasEditor() const {
    return m_aliasEditor;
}

void PeopleView::openAddFriend() {
    if (!m_adding) {
        present(m_adding, new AddFriendView(m_session, this));
    }
}

void PeopleView::openInvite() {
    if (!m_inviting) {
        present(m_inviting, new InviteView(m_session, this));
    }
}

void PeopleView::openAliasEditor(const LivePerson& person) {
    if (m_aliasEditor) {
        m_aliasEditor->reject();
    }
    present(m_aliasEditor, new AliasEditorView(m_session, person, this));
}

void PeopleView::decide(const QString& requestID, bool accept) {
    const QJsonObject data{{QStringLiteral("id"), requestID}, {QStringLiteral("accept"), accept}};
    async::detach(*this, outcomeOf(m_session.action(QStringLiteral("decide_contact"), data)),
                  [](const ActionOutcome&) {});
}

void PeopleView::showSnapshot() {
    dropRows(m_requestWidgets);
    dropRows(m_friendWidgets);
    const std::optional<LiveSnapshot>& snapshot = m_session.snapshot();
    if (snapshot) {
        for (const LiveFriendRequest& request : snapshot->contactRequests) {
            auto* row = new FriendRequestRow(request, m_requests);
            connect(row, &FriendRequestRow::decided, this,
                    [this, id = request.id](bool accept) { decide(id, accept); });
            m_requestRows->addWidget(row);
            m_requestWidgets.append(row);
        }
        for (const LivePerson& person : snapshot->contacts) {
            auto* row = new FriendRow(person, m_friendsCard);
            connect(row, &FriendRow::editAlias, this, [this, row] { openAliasEditor(row->person()); });
            m_friendRows->addWidget(row);
            m_friendWidgets.append(row);
        }
    }
    m_requests->setVisible(!m_requestWidgets.isEmpty());
    applyQuery();
}

void PeopleView::applyQuery() {
    const QString query = m_search->text();
    bool any = false;
    for (FriendRow* row : std::as_const(m_friendWidgets)) {
        const bool listed = FriendList::matches(row->person(), query);
        row->setVisible(listed);
        any = any || listed;
    }
    m_friendsCard->setVisible(any);
    m_noFriends->setText(FriendList::emptyText(query));
    m_noFriends->setVisible(!any && m_session.snapshot().has_value());
}
