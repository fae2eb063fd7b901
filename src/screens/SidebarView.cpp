/*
 * Shows the sections the session's snapshot allows, with their counters, and the account below
 * them. The constructor leaves the list empty and the footer hidden; refresh() fills both and has
 * to be called again when the snapshot or the selection changes. It stores each row's section and
 * counter under item roles: the delegate paints the counter, and the selection handler turns the
 * section back into an item for itemClicked. m_refreshing separates the two directions, so that
 * changes made by refresh() are not reported as clicks.
 */
#include "screens/SidebarView.h"

#include "live/LiveSession.h"
#include "screens/logic/RootViewRules.h"
#include "ui/BrandMark.h"
#include "ui/ThemeBinding.h"
#include "ui/PersonAvatar.h"
#include "ui/PlainLabel.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

constexpr int kSidebarPadding = 14;
constexpr int kHeaderSpacing = 11;
constexpr int kFooterSpacing = 10;
constexpr qreal kSidebarBrandSize = 34;
constexpr qreal kSidebarAvatarSize = 32;
constexpr int kRowLeadingPadding = 8;
constexpr int kRowHeight = 32;
constexpr int kSidebarIconSide = 16;

// Draws the row as usual, then its counter as a capsule at the trailing edge; 0 draws none.
class BadgeDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem shifted(option);
        // Only the left edge moves, so icon and text start 8 pixels further in while the right
        // edge stays. The capsule below is placed by the original rectangle.
        shifted.rect.adjust(kRowLeadingPadding, 0, 0, 0);
        QStyledItemDelegate::paint(painter, shifted, index);
        // A row without counter data yields an invalid variant, which toInt() reads as 0, so it
        // gets no capsule either.
        const int count = index.data(SidebarView::kBadgeRole).toInt();
        if (count <= 0) {
            return;
        }
        const QString text = QString::number(count);
        QFont font = VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::DemiBold, option.font);
        const QFontMetrics metrics(font);
        const int height = metrics.height() + 4;
        // The width is at least the height, so a short number gets a circle and not a narrow pill.
        // With a font height of 14 the capsule is 18 high: a digit 5 wide needs 17 and gets 18,
        // while a number 14 wide gets 26.
        const int width = std::max(height, metrics.horizontalAdvance(text) + 12);
        // In a row whose right edge is 249, a capsule 26 wide starts at 249 - 26 - 8 = 215 and
        // covers pixels 215 to 240.
        const QRect capsule(option.rect.right() - width - 8, option.rect.center().y() - height / 2, width,
                            height);
        // The view paints its rows with a shared painter, so the font, pen and render hint set
        // here must not leak into the next row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(capsule, height / 2.0, height / 2.0);
        painter->fillPath(path, VelarinTheme::quaternary(option.palette));
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(capsule, Qt::AlignCenter, text);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // refresh() gives its rows a stored size hint of this height, which the base class returns
        // as it is. The maximum keeps 32 as the floor for a row without a hint and lets a taller
        // one grow.
        size.setHeight(std::max(size.height(), kRowHeight));
        return size;
    }
};

void setSecondary(QLabel* label) {
    ThemeBinding::foreground(label, VelarinTheme::Role::Secondary);
}

QFont monospacedFont(QFont font) {
    font.setFamily(QStringLiteral("monospace"));
    // Where no family goes by that name, the hint steers font matching towards a fixed-pitch one.
    font.setStyleHint(QFont::Monospace);
    return font;
}

} // namespace

SidebarView::SidebarView(LiveSession& session, QWidget* parent)
    : QWidget(parent)
    , m_session(session) {
    setObjectName(QStringLiteral("sidebar"));
    setFixedWidth(kWidth);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("sidebarList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setIconSize(QSize(kSidebarIconSide, kSidebarIconSide));
    // A view does not take ownership of its delegate, so the list is made its parent to have it
    // deleted along with the list.
    m_list->setItemDelegate(new BadgeDelegate(m_list));
    m_list->viewport()->setAutoFillBackground(false);
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        // The signal also fires for changes made by refresh(), and with a null item when the list
        // loses its current row. Neither is a choice to report. Moving with the keyboard does
        // count as one.
        if (m_refreshing || !current) {
            return;
        }
        // A stored string that matches no section gives an empty result, and nothing is emitted.
        if (const auto item = sidebarItemFromRaw(current->data(kSectionRole).toString())) {
            Q_EMIT itemClicked(*item);
        }
    });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    // The stretch gives the list all spare height, which holds the header at the top and the
    // footer at the bottom.
    column->addWidget(m_list, 1);
    column->addWidget(makeFooter());
}

QWidget* SidebarView::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(kSidebarPadding, kSidebarPadding, kSidebarPadding, kSidebarPadding);
    row->setSpacing(kHeaderSpacing);
    auto* name = plainLabel(QStringLiteral("Velarin"), header);
    name->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Title3, QFont::DemiBold, font()));
    m_version = plainLabel(RootViewRules::versionLabel(), header);
    m_version->setObjectName(QStringLiteral("sidebarVersion"));
    m_version->setFont(
        monospacedFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font())));
    setSecondary(m_version);
    row->addWidget(new BrandMark(kSidebarBrandSize, header));
    row->addWidget(name);
    row->addWidget(m_version);
    row->addStretch();
    return header;
}

QWidget* SidebarView::makeFooter() {
    m_footer = new QWidget(this);
    m_footer->setObjectName(QStringLiteral("sidebarFooter"));
    m_footer->setAutoFillBackground(true);
    ThemeBinding::background(m_footer, VelarinTheme::Role::Card);

    // An empty person stands in until refresh() has an account to show; the footer stays hidden up
    // to then.
    m_avatar = new PersonAvatar(LivePerson{}, kSidebarAvatarSize, m_footer);
    m_nickname = plainLabel(QString(), m_footer);
    m_nickname->setObjectName(QStringLiteral("sidebarNickname"));
    m_shortID = plainLabel(QString(), m_footer);
    m_shortID->setObjectName(QStringLiteral("sidebarShortID"));
    m_shortID->setFont(
        monospacedFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font())));
    setSecondary(m_shortID);

    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    names->addWidget(m_nickname);
    names->addWidget(m_shortID);
    auto* row = new QHBoxLayout(m_footer);
    row->setContentsMargins(kSidebarPadding, kSidebarPadding, kSidebarPadding, kSidebarPadding);
    row->setSpacing(kFooterSpacing);
    row->addWidget(m_avatar, 0, Qt::AlignVCenter);
    row->addLayout(names);
    row->addStretch();
    m_footer->setVisible(false);
    return m_footer;
}

void SidebarView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The text set while building the header is replaced at each show by what versionLabel()
    // returns at that moment.
    m_version->setText(RootViewRules::versionLabel());
}

void SidebarView::refresh(SidebarItem selection) {
    // Rebuilding or reselecting rows moves the list's current item; that is no click of the user's.
    m_refreshing = true;
    const std::optional<LiveSnapshot>& snapshot = m_session.snapshot();
    const std::vector<SidebarItem> items = SidebarRules::items(snapshot);
    // The rows are rebuilt only when they change: a click reaches here while the list is still
    // inside its own selection signal, and its rows must then stay where they are.
    bool same = m_list->count() == static_cast<int>(items.size());
    // A difference in count has already made the flag false, so items[index] is not read past its
    // end: with five rows and six items the loop does not start. Otherwise it stops at the first
    // row that differs.
    for (int index = 0; same && index < m_list->count(); ++index) {
        const QListWidgetItem* row = m_list->item(index);
        same = row->data(kSectionRole).toString() == rawValue(items[index]);
    }
    if (!same) {
        m_list->clear();
        for (const SidebarItem item : items) {
            // Passing the list as parent appends the row, so rows follow the order of the items.
            auto* row = new QListWidgetItem(Symbols::icon(symbol(item)), rawValue(item), m_list);
            // The section is kept apart from the visible text, and both the click handler and the
            // comparison above read it from this role.
            row->setData(kSectionRole, rawValue(item));
            row->setSizeHint(QSize(0, kRowHeight));
        }
    }
    QListWidgetItem* selected = nullptr;
    for (int index = 0; index < m_list->count(); ++index) {
        QListWidgetItem* row = m_list->item(index);
        // Counters are written on every refresh, also when the rows were kept. By now row and item
        // numbers agree, so one index serves both.
        row->setData(kBadgeRole, SidebarRules::badge(items[index], snapshot));
        if (items[index] == selection) {
            selected = row;
        }
    }
    // A selected section without a row (the trust graph of a non-administrator) highlights none.
    if (selected) {
        m_list->setCurrentItem(selected);
    } else {
        // Clearing the current row and clearing the selection are separate steps in a list view,
        // and both are needed for no row to look chosen.
        m_list->setCurrentRow(-1);
        m_list->clearSelection();
    }
    // Lowered only after the last change to the current row; any earlier, the selection above
    // would go out as a click.
    m_refreshing = false;

    // Without a snapshot the footer is just hidden. Its labels keep their previous texts until the
    // next account arrives.
    m_footer->setVisible(snapshot.has_value());
    if (snapshot) {
        m_avatar->setPerson(snapshot->account);
        m_nickname->setText(snapshot->account.nickname);
        m_shortID->setText(QStringLiteral("#") + snapshot->account.shortID);
    }
}
