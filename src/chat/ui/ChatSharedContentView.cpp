/*
 * Presents a conversation's shared media, pinned messages, files, links and voice messages as tabs
 * of one dialog. setMessages stores the messages, and rebuild derives all the lists from them,
 * refreshes each page and ends in showSelection, which picks the chosen tab's page or the common
 * empty page. Choosing a tab only switches pages, since the lists are ready. Opening a file runs
 * through the functions in m_inputs: load yields a URL and openFile receives it. A media view can
 * report that its attachment is shown as a file, which queues another rebuild.
 */
#include "chat/ui/ChatSharedContentView.h"

#include "chat/timeline/ChatDatePresentation.h"
#include "chat/ui/ChatLinkOpener.h"
#include "chat/ui/ChatSharedMediaGrid.h"
#include "chat/workspace/ChatLinkDetector.h"
#include "core/Async.h"
#include "core/ShownName.h"
#include "ui/FocusRing.h"
#include "ui/Symbols.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kSheetEmptySymbolSide = 44;
constexpr int kVideoSymbolSide = 42;
constexpr int kTileMinimumHeight = 180;
constexpr int kCircleMinimumHeight = 190;

// A tab of the bar: its title over a 2 px bar, in the accent colour while chosen.
class TabButton final : public QAbstractButton {
public:
    TabButton(const QString& title, QWidget* parent)
        : QAbstractButton(parent) {
        setText(title);
        // A click toggles the check before clicked is emitted, so a second click on the chosen tab
        // would uncheck it. The handler leads to showSelection, which sets the check of each tab
        // again.
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(title);
        // Around the tab, clear of its title.
        FocusRing::attach(this);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // Title height, a gap of 8, then 2 for the bar and 2 spare. With a 16 px font the height
        // is 28: paintEvent draws the title in rows 0 to 15 and the bar in rows 26 and 27.
        // Changing one of the two methods means changing the other.
        return {metrics.horizontalAdvance(text()) + 4, metrics.height() + 8 + 2 + 2};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor accent = VelarinTheme::color(VelarinTheme::Role::AccentMark, palette());
        painter.setPen(isChecked() ? accent : VelarinTheme::secondary(palette()));
        const QFontMetrics metrics(font());
        painter.drawText(QRect(0, 0, width(), metrics.height()), Qt::AlignCenter, text());
        if (isChecked()) {
            painter.fillRect(QRect(0, height() - 2, width(), 2), accent);
        }
    }
};

// A friend's file name on a button: an ampersand is shown, never taken as a shortcut mark.
QString buttonText(QString name) {
    // "A&B.pdf" becomes "A&&B.pdf", which Qt draws as "A&B.pdf".
    return name.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QScrollArea* scrolling(QWidget* content, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which matters because the horizontal scroll bar is
    // switched off. setWidget below also makes the area the content's owner, so callers may pass a
    // widget without a parent.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(content);
    return area;
}

QFrame* sheetDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    ThemeBinding::foreground(line, VelarinTheme::Role::Tertiary);
    return line;
}

QListWidget* plainList(const QString& name, QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    list->setFrameShape(QFrame::NoFrame);
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideRight);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    return list;
}

// The load answers a failure with no file, so what escapes here is unexpected: the detaching owner
// hands it to the unhandled-error report.
QCoro::Task<void> openWhenLoaded(QCoro::Task<std::optional<QUrl>> loading,
                                 std::function<void(const QUrl&)> open) {
    // Both parameters are taken by value, so they live in the coroutine frame and outlast the
    // caller while the load is suspended.
    const std::optional<QUrl> url = co_await std::move(loading);
    if (url && open) {
        open(*url);
    }
}

} // namespace

ChatSharedContentView::ChatSharedContentView(Inputs inputs, QWidget* parent)
    : QDialog(parent)
    , m_inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("sharedContentSheet"));
    setWindowTitle(QStringLiteral("Материалы диалога"));
    setMinimumSize(720, 520);
    resize(860, 620);

    auto* title = new QLabel(QStringLiteral("Материалы диалога"), this);
    title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font()));
    auto* done = new QPushButton(QStringLiteral("Готово"), this);
    done->setObjectName(QStringLiteral("sharedContentDone"));
    // Push buttons in a QDialog are auto-default, and Return pressed elsewhere in the sheet could
    // then trigger this one and close it.
    done->setAutoDefault(false);
    m_done = done;
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 14, 14, 14);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(done);

    auto* tabBar = new QHBoxLayout;
    tabBar->setContentsMargins(18, 12, 18, 0);
    tabBar->setSpacing(24);
    for (ChatSharedContentTab tab : chat_shared::kTabs) {
        auto* button = new TabButton(chat_shared::tabTitle(tab), this);
        connect(button, &QAbstractButton::clicked, this, [this, tab] { select(tab); });
        // showSelection finds the buttons through this map, and tabButton answers from it.
        m_tabs.insert(tab, button);
        tabBar->addWidget(button, 0, Qt::AlignVCenter);
    }
    tabBar->addStretch();

    m_pages = new QStackedWidget(this);
    m_empty = new QWidget(m_pages);
    m_emptySymbol = new QLabel(m_empty);
    m_emptyTitle = new QLabel(m_empty);
    m_emptyTitle->setObjectName(QStringLiteral("sharedContentEmptyTitle"));
    m_emptyTitle->setTextFormat(Qt::PlainText);
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    m_emptyTitle->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Title3, QFont::DemiBold, font()));
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->addStretch();
    emptyColumn->addWidget(m_emptySymbol, 0, Qt::AlignHCenter);
    emptyColumn->addWidget(m_emptyTitle);
    emptyColumn->addStretch();
    m_pages->addWidget(m_empty);

    // The grid gets one function that builds a tile's view and one that gives its minimum height.
    // The heights repeat those mediaView sets on the view, 190 for a video circle and 180
    // otherwise, so both places must change together.
    m_media = new ChatSharedMediaGrid([this](const ChatE2EE::AttachmentManifest& manifest,
                                             QWidget* grid) { return mediaView(manifest, grid); },
                                      [](const ChatE2EE::AttachmentManifest& manifest) {
                                          return chat_shared::mediaTile(manifest) ==
                                                         chat_shared::MediaTile::videoCircle
                                                     ? kCircleMinimumHeight
                                                     : kTileMinimumHeight;
                                      });
    m_media->setObjectName(QStringLiteral("sharedContentMedia"));
    // The map holds what the stack shows for a tab, here the scroll area and not the grid inside
    // it.
    m_lists_pages.insert(ChatSharedContentTab::media, scrolling(m_media, m_pages));

    m_pinned = plainList(QStringLiteral("sharedContentPinned"), m_pages);
    m_pinned->setSelectionMode(QAbstractItemView::NoSelection);
    m_lists_pages.insert(ChatSharedContentTab::pinned, m_pinned);

    m_filesColumn = new QWidget;
    m_filesLayout = new QVBoxLayout(m_filesColumn);
    // The stretch stays last and holds the rows at the top; refreshFiles inserts its rows before
    // it. The voice column works the same way.
    m_filesLayout->addStretch();
    m_lists_pages.insert(ChatSharedContentTab::files, scrolling(m_filesColumn, m_pages));

    buildLinksPage();

    m_voiceColumn = new QWidget;
    m_voiceLayout = new QVBoxLayout(m_voiceColumn);
    m_voiceLayout->addStretch();
    m_lists_pages.insert(ChatSharedContentTab::voice, scrolling(m_voiceColumn, m_pages));

    // The order of the pages in the stack does not matter, because showSelection switches by
    // widget and not by index.
    for (QWidget* page : m_lists_pages) {
        m_pages->addWidget(page);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(sheetDivider(this));
    layout->addLayout(tabBar);
    layout->addWidget(sheetDivider(this));
    layout->addWidget(m_pages, 1);
    // Must come last: it fills the grid, both lists and both row columns, and then picks a page,
    // so all of them have to exist.
    rebuild();
}

ChatSharedContentView::~ChatSharedContentView() = default;

// Links open on a click or Return and copy through the menu or the copy key.
void ChatSharedContentView::buildLinksPage() {
    m_links = plainList(QStringLiteral("sharedContentLinks"), m_pages);
    m_links->setContextMenuPolicy(Qt::CustomContextMenu);
    ThemeBinding::follow(m_links, [this] { colourLinks(); });
    // Return and the keypad's Enter are separate keys in Qt, so each needs its own shortcut.
    // WidgetShortcut limits them to the time the list itself has the focus.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* open = new QShortcut(key, m_links, nullptr, nullptr, Qt::WidgetShortcut);
        // currentRow is -1 when no row is current; activateLink ignores it, as copyLink does for
        // the copy key.
        connect(open, &QShortcut::activated, this, [this] { activateLink(m_links->currentRow()); });
    }
    connect(m_links, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { activateLink(m_links->row(item)); });
    connect(m_links, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Below the last link itemAt finds nothing, the row comes out as -1, and no menu appears.
        const int row = m_links->row(m_links->itemAt(at));
        if (row < 0) {
            return;
        }
        auto* menu = new QMenu(m_links);
        // popup returns at once, so the menu has to live on the heap and delete itself when it
        // closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Копировать ссылку"), this, [this, row] { copyLink(row); });
        // A scroll area reports the position in its viewport's coordinates, so the viewport does
        // the mapping, not the list.
        menu->popup(m_links->viewport()->mapToGlobal(at));
    });
    auto* copy = new QShortcut(QKeySequence::Copy, m_links, nullptr, nullptr, Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this, [this] { copyLink(m_links->currentRow()); });
    m_lists_pages.insert(ChatSharedContentTab::links, m_links);
}

QAbstractButton* ChatSharedContentView::tabButton(ChatSharedContentTab tab) const {
    return m_tabs.value(tab);
}

void ChatSharedContentView::setMessages(const QList<ChatDisplayedMessage>& messages) {
    m_messages = messages;
    rebuild();
}

// Derives everything again from the stored messages, for when the answers of isPinned or
// shownAsFile have changed but the messages have not.
void ChatSharedContentView::refresh() {
    rebuild();
}

void ChatSharedContentView::select(ChatSharedContentTab tab) {
    m_selection = tab;
    showSelection();
}

// Gives the empty page's title while that page is up, and nullopt while a tab's own page is shown.
std::optional<QString> ChatSharedContentView::shownEmptyState() const {
    if (m_pages->currentWidget() != m_empty) {
        return std::nullopt;
    }
    return m_emptyTitle->text();
}

void ChatSharedContentView::rebuild() {
    // An attachment counts as shown as a file if this sheet has noted it or if the owner's
    // function says so. That function may be unset, and calling an empty std::function would
    // throw, hence the check.
    m_lists = chat_shared::deriveLists(m_messages, m_inputs.isPinned, [this](const QUuid& blobID) {
        return m_shownAsFiles.contains(blobID) || (m_inputs.shownAsFile && m_inputs.shownAsFile(blobID));
    });
    m_media->setEntries(m_lists.media);
    refreshPinned();
    refreshLinks();
    refreshFiles();
    refreshVoice();
    // Runs after the lists have changed, because the chosen tab may have just become empty or
    // gained its first entry and then needs the other page.
    showSelection();
}

void ChatSharedContentView::showSelection() {
    for (auto it = m_tabs.cbegin(); it != m_tabs.cend(); ++it) {
        it.value()->setChecked(it.key() == m_selection);
    }
    // One empty page serves all the tabs; its title and symbol are set anew for the chosen tab
    // each time it is needed.
    if (m_lists.isEmpty(m_selection)) {
        const chat_shared::EmptyState empty = chat_shared::emptyState(m_selection);
        m_emptyTitle->setText(empty.title);
        ThemeBinding::symbol(m_emptySymbol, empty.symbol, VelarinTheme::Role::Secondary,
                             kSheetEmptySymbolSide);
        m_pages->setCurrentWidget(m_empty);
    } else {
        m_pages->setCurrentWidget(m_lists_pages.value(m_selection));
    }
}

void ChatSharedContentView::refreshPinned() {
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // Pinned rows are built from scratch on each rebuild, unlike file and voice rows, which are
    // carried over.
    m_pinned->clear();
    for (const ChatDisplayedMessage& message : m_lists.pinnedMessages) {
        auto* row = new QWidget(m_pinned);
        auto* text = new QLabel(chat_shared::pinnedRowText(message), row);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        // Three lines at most: with a line spacing of 17 px the label stops at 51.
        text->setMaximumHeight(text->fontMetrics().lineSpacing() * 3);
        auto* time = new QLabel(ChatDatePresentation::time(message.sentAt, zone), row);
        time->setTextFormat(Qt::PlainText);
        time->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
        ThemeBinding::foreground(time, VelarinTheme::Role::Secondary);
        for (QLabel* label : {text, time}) {
            label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        }
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(12, 6, 12, 6);
        column->setSpacing(5);
        column->addWidget(text);
        column->addWidget(time);
        auto* item = new QListWidgetItem(m_pinned);
        // A list item does not take its size from the widget placed on it, so the row's hint is
        // copied. It is read here, after the labels are in the layout, or it would not count them.
        item->setSizeHint(row->sizeHint());
        m_pinned->setItemWidget(item, row);
    }
}

void ChatSharedContentView::refreshLinks() {
    QStringList shown;
    shown.reserve(m_lists.links.size());
    for (const chat_links::Link& link : m_lists.links) {
        shown.append(link.text);
    }
    // If the texts are unchanged the list is left alone, which keeps the current row and the
    // scroll position across rebuilds. Comparing the sizes first also keeps shown[row] within
    // range in the loop.
    bool same = shown.size() == m_links->count();
    for (int row = 0; same && row < m_links->count(); ++row) {
        same = m_links->item(row)->text() == shown[row];
    }
    if (same) {
        return;
    }
    m_links->clear();
    // Row numbers match indexes in m_lists.links. colourLinks, activateLink and copyLink rely on
    // this, so the list must not be sorted or filtered on its own.
    for (qsizetype index = 0; index < shown.size(); ++index) {
        auto* item = new QListWidgetItem(shown[index], m_links);
        // Shown as text only; a scheme the desktop must not handle says so instead of opening.
        if (!chat_links::opensInDesktop(m_lists.links[index].url)) {
            item->setToolTip(QStringLiteral("Эта ссылка не открывается отсюда; её можно скопировать"));
        }
    }
    colourLinks();
}

// Again after every appearance change: an item keeps the colour it was given.
void ChatSharedContentView::colourLinks() {
    const bool dark = ThemeBinding::isDark();
    // Bounded by both sizes, because rebuild replaces m_lists before refreshLinks fills the
    // widget, and in between the two can differ in length.
    for (int row = 0; row < m_links->count() && row < m_lists.links.size(); ++row) {
        const bool opens = chat_links::opensInDesktop(m_lists.links[row].url);
        m_links->item(row)->setForeground(
            VelarinTheme::color(opens ? VelarinTheme::Role::Link : VelarinTheme::Role::Secondary, dark));
    }
}

void ChatSharedContentView::refreshFiles() {
    QHash<QUuid, QWidget*> kept;
    for (const ChatE2EE::AttachmentManifest& manifest : m_lists.files) {
        // Rows are reused by blob id. With rows A and B and new files B and C, B is taken out and
        // placed first, C is built and placed second, and A stays behind in m_fileRows to be
        // deleted below.
        QWidget* row = m_fileRows.take(manifest.blobID());
        if (row) {
            // Taken out of the layout first, because it is inserted again at a position that may
            // be new.
            m_filesLayout->removeWidget(row);
        }
        // A blob id listed twice gets one row: the second time take finds nothing, but `kept`
        // already holds the id, so nothing is built and the first position stands.
        if (!row && !kept.contains(manifest.blobID())) {
            auto* button = new QPushButton(buttonText(chat_shared::fileRowTitle(manifest)), m_filesColumn);
            button->setAutoDefault(false);
            ThemeBinding::symbol(button, Symbols::doc, VelarinTheme::Role::Text);
            connect(button, &QPushButton::clicked, this, [this, manifest] { openAttachment(manifest); });
            row = button;
        }
        if (row) {
            kept.insert(manifest.blobID(), row);
            // The new row has just been counted in `kept`, so size minus one is its position: 0
            // for the first, 1 for the second, and the stretch stays last.
            m_filesLayout->insertWidget(int(kept.size()) - 1, row, 0, Qt::AlignLeft);
        }
    }
    // What is left belongs to files no longer in the list. This has to happen before the map is
    // overwritten, or those widgets would stay on the page.
    qDeleteAll(m_fileRows);
    m_fileRows = kept;
}

// Follows refreshFiles step by step. Reuse matters more here, since a row holds a media view that
// would otherwise be torn down and made again on every rebuild.
void ChatSharedContentView::refreshVoice() {
    QHash<QUuid, QWidget*> kept;
    for (const ChatE2EE::AttachmentManifest& manifest : m_lists.voiceMessages) {
        QWidget* row = m_voiceRows.take(manifest.blobID());
        if (row) {
            m_voiceLayout->removeWidget(row);
        }
        if (!row && !kept.contains(manifest.blobID())) {
            row = new QWidget(m_voiceColumn);
            auto* inner = new QVBoxLayout(row);
            inner->setContentsMargins(12, 5, 12, 5);
            // The row is passed as the parent, and since that is not m_media, mediaView asks for a
            // voice player.
            inner->addWidget(mediaView(manifest, row));
        }
        if (row) {
            kept.insert(manifest.blobID(), row);
            m_voiceLayout->insertWidget(int(kept.size()) - 1, row);
        }
    }
    qDeleteAll(m_voiceRows);
    m_voiceRows = kept;
}

QWidget* ChatSharedContentView::mediaView(const ChatE2EE::AttachmentManifest& manifest, QWidget* parent) {
    // The parent decides as well as the kind: a voice attachment placed directly in the media grid
    // is treated as a tile, and anywhere else as a player row.
    const bool isVoice = manifest.kind() == ChatE2EE::AttachmentKind::Voice && parent != m_media;
    const chat_shared::MediaTile tile = chat_shared::mediaTile(manifest);
    // A plain video gets a button instead of an embedded view, and its file is loaded only when
    // the button is clicked.
    if (!isVoice && tile == chat_shared::MediaTile::video) {
        auto* button = new QToolButton(parent);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setText(buttonText(chat_shared::videoTileTitle(manifest)));
        button->setIconSize(QSize(kVideoSymbolSide, kVideoSymbolSide));
        button->setMinimumHeight(kTileMinimumHeight);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        button->setAutoFillBackground(true);
        ThemeBinding::background(button, VelarinTheme::Role::Fill);
        ThemeBinding::symbol(button, Symbols::playRectangleFill, VelarinTheme::Role::Secondary);
        connect(button, &QToolButton::clicked, this, [this, manifest] { openAttachment(manifest); });
        return button;
    }
    ChatSharedContentMedia media{manifest, ChatSharedContentMedia::View::voicePlayer, {}, {}};
    if (!isVoice) {
        media.view = tile == chat_shared::MediaTile::videoCircle
                         ? ChatSharedContentMedia::View::videoCirclePlayer
                         : ChatSharedContentMedia::View::inlineImage;
    }
    // Copied so that the lambda below does not capture `this`; a view may then ask for its file
    // without reaching into the sheet.
    auto load = m_inputs.load;
    media.load = [load, manifest]() -> QCoro::Task<std::optional<QUrl>> {
        if (!load) {
            co_return std::nullopt;
        }
        // A coroutine lambda's captures live in the closure, not in the coroutine frame. A QCoro
        // task starts at once, so load is called before the first suspension, and afterwards this
        // coroutine uses only the local `loading`, even if the closure is gone by then.
        auto loading = load(manifest);
        co_return co_await std::move(loading);
    };
    QPointer<ChatWorkspaceState> state = m_inputs.state;
    // The state is held weakly, so a preview asked for after it is destroyed does nothing. Each
    // request gets a fresh id, so opening the same image twice gives two distinct previews.
    media.previewImage = [state, name = chat_shared::fileRowTitle(manifest)](const QUrl& url) {
        if (state) {
            state->setPreviewImage(ChatImagePreview{QUuid::createUuid(), url, name});
        }
    };
    media.open = m_inputs.openFile;
    // The view may call this after the sheet has closed, so the sheet is held through a QPointer
    // and the blob id by value.
    media.shownAsFile = [sheet = QPointer<ChatSharedContentView>(this), blobID = manifest.blobID()] {
        if (sheet) {
            sheet->noteShownAsFile(blobID);
        }
    };
    // The factory may be unset or may return null. Either way a label takes the view's place, with
    // the file's name or, if that is empty, the title of the tab, so callers get a widget in every
    // case.
    QWidget* view = m_inputs.mediaViews ? m_inputs.mediaViews(media, parent) : nullptr;
    if (!view) {
        QString name = shownName(manifest.filename().value_or(QString()));
        if (name.isEmpty()) {
            name = chat_shared::tabTitle(isVoice ? ChatSharedContentTab::voice : ChatSharedContentTab::media);
        }
        auto* label = new QLabel(name, parent);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        view = label;
    }
    // Tiles get a minimum height and a filled background; voice rows keep the height their view
    // asks for.
    if (!isVoice) {
        view->setMinimumHeight(tile == chat_shared::MediaTile::videoCircle ? kCircleMinimumHeight
                                                                           : kTileMinimumHeight);
        view->setAutoFillBackground(true);
        ThemeBinding::background(view, VelarinTheme::Role::Fill);
    }
    return view;
}

void ChatSharedContentView::openAttachment(const ChatE2EE::AttachmentManifest& manifest) {
    if (!m_inputs.load) {
        return;
    }
    // Not tied to the sheet: a file still loading when the sheet closes opens all the same.
    auto opening = openWhenLoaded(m_inputs.load(manifest), m_inputs.openFile);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        async::detach(*app, std::move(opening));
    }
}

void ChatSharedContentView::noteShownAsFile(const QUuid& blobID) {
    // A repeated report for the same blob returns here and queues no second rebuild.
    if (m_shownAsFiles.contains(blobID)) {
        return;
    }
    m_shownAsFiles.insert(blobID);
    // After the tile's own step: the lists are derived again, its row joins "Файлы".
    QMetaObject::invokeMethod(this, &ChatSharedContentView::rebuild, Qt::QueuedConnection);
}

void ChatSharedContentView::activateLink(int row) {
    if (row < 0 || row >= m_lists.links.size()) {
        return;
    }
    const QUrl& url = m_lists.links[row].url;
    // Clicks and keys both come through here, so this is where links the desktop must not handle
    // are stopped; on those, as without an opener, nothing happens.
    if (chat_links::opensInDesktop(url) && m_inputs.linkOpener) {
        m_inputs.linkOpener->openLink(url);
    }
}

void ChatSharedContentView::copyLink(int row) {
    if (row < 0 || row >= m_lists.links.size()) {
        return;
    }
    // Copies the text as the list shows it, not the parsed URL, and has no scheme check, so links
    // that do not open can still be copied.
    QGuiApplication::clipboard()->setText(m_lists.links[row].text);
}
