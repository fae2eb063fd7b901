// What a friend controls (their name, message texts, file names) and what the service says, shown in
// the real chat section with the application's own attachment views: every label, button text,
// tooltip, accessible name and window title of the open conversation and its materials shows it as
// written, never as markup.

#include "RootViewFixture.h"

#include "ChatStoreFixture.h"

#include "calls/CallNotificationBus.h"
#include "chat/capture/ChatMediaCapture.h"
#include "chat/compose/ChatComposer.h"
#include "chat/media/bubbles/ChatBubbleMediaViews.h"
#include "chat/media/playback/QtChatMediaPlayerFactory.h"
#include "chat/ui/ChatSharedContentView.h"
#include "chat/ui/ChatWorkspaceView.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "screens/EncryptedChatsView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>

#include <gtest/gtest.h>

using testing_support::waitUntil;

namespace {

// Each outside text is short markup that a rich-text reading would swallow (the italics, the image,
// the entity; no "/", which a file name cannot hold), with an "&" that a button would take as its
// shortcut's mark right before its id, and the window title's unsaved-changes mark.
QString markup(const QString& id) {
    return QStringLiteral("<i>&") + id + QStringLiteral("<img src=x>&amp;[*]");
}
// What a reading that shows the text as written always keeps around the id.
QString asWritten(const QString& id) {
    return QStringLiteral("<i>&") + id;
}

const QStringList kIDs{QStringLiteral("IDXTITLE"), QStringLiteral("IDXTEXT"),    QStringLiteral("IDXFILE"),
                       QStringLiteral("IDXERROR"), QStringLiteral("IDXWARNING"), QStringLiteral("IDXCHIP")};

QString richToPlain(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

// A label's text as the label draws it.
QString shownLabel(const QLabel& label) {
    switch (label.textFormat()) {
    case Qt::PlainText:
        return label.text();
    case Qt::RichText:
        return richToPlain(label.text());
    case Qt::MarkdownText: {
        QTextDocument document;
        document.setMarkdown(label.text());
        return document.toPlainText();
    }
    case Qt::AutoText:
        break;
    }
    return Qt::mightBeRichText(label.text()) ? richToPlain(label.text()) : label.text();
}

// A button's text without its shortcut marks: "&&" draws one "&", a lone "&" draws nothing.
QString shownButtonText(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        shown += text[i];
    }
    return shown;
}

// The tooltip as QToolTip draws it: read as rich text whenever it might be.
QString shownToolTip(const QString& tip) {
    return Qt::mightBeRichText(tip) ? richToPlain(tip) : tip;
}

// A window title as the window shows it: "[*]" is the unsaved-changes mark, "[*][*]" a literal one.
QString shownWindowTitle(QString title) {
    title.replace(QStringLiteral("[*][*]"), QStringLiteral("\u0001"));
    title.remove(QStringLiteral("[*]"));
    title.replace(QStringLiteral("\u0001"), QStringLiteral("[*]"));
    return title;
}

struct Shown {
    QString where;
    QString text;
};

// Every text the windows show, widget by widget.
QList<Shown> shownTexts() {
    QList<Shown> all;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) {
            continue;
        }
        QList<QWidget*> widgets = window->findChildren<QWidget*>();
        widgets.prepend(window);
        for (QWidget* widget : std::as_const(widgets)) {
            const QString name = QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') +
                                 widget->objectName();
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                all.append({name + QStringLiteral(" text"), shownLabel(*label)});
            }
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                all.append({name + QStringLiteral(" text"), shownButtonText(button->text())});
            }
            all.append({name + QStringLiteral(" tooltip"), shownToolTip(widget->toolTip())});
            all.append({name + QStringLiteral(" accessible name"), widget->accessibleName()});
            if (widget->isWindow()) {
                all.append({name + QStringLiteral(" window title"), shownWindowTitle(widget->windowTitle())});
            }
        }
    }
    return all;
}

class ChatPeerMarkupTest : public RootViewFixture {
protected:
    ChatPeerMarkupTest() {
        SessionFactory::Services withMedia = services();
        withMedia.callBus = bus;
        withMedia.bubbleMedia = std::make_shared<ChatBubbleMediaViews>(
            clock, bus.get(), std::make_unique<QtChatMediaPlayerFactory>());
        factory = SessionFactory(withMedia);
    }

    std::shared_ptr<CallNotificationBus> bus = std::make_shared<CallNotificationBus>();
};

TEST_F(ChatPeerMarkupTest, PeerMarkupIsShownAsWrittenEverywhere) {
    signedInTab(anna);
    tab->ui().setSection(QStringLiteral("Чаты"));
    showRoot();
    auto* chats = qobject_cast<EncryptedChatsView*>(view->detail());
    ASSERT_NE(chats, nullptr);
    chats->unlockButton()->click();
    ASSERT_TRUE(confirmBrowserStep(anna.id));
    ASSERT_TRUE(waitUntil([&] { return chats->workspace() != nullptr; }));
    ChatWorkspaceView* workspace = chats->workspace();

    const QUuid friendID = QUuid::fromString(boris.id);
    ChatDisplayedMessage said;
    said.id = QUuid::createUuid();
    said.text = markup(QStringLiteral("IDXTEXT"));
    said.sentAt = QStringLiteral("2025-03-05T10:00:00Z");
    said.sequence = 1;
    ChatDisplayedMessage file;
    file.id = QUuid::createUuid();
    file.sentAt = QStringLiteral("2025-03-05T10:01:00Z");
    file.sequence = 2;
    file.replyTo = said.id;
    file.attachments = {ChatE2EE::AttachmentManifest(
        QUuid::createUuid(), ChatE2EE::AttachmentKind::File, ChatCrypto::SecretBytes(QByteArray(32, '\x01')),
        QByteArray(32, '\x02'), 3, 3, 1, markup(QStringLiteral("IDXFILE")) + QStringLiteral(".txt"),
        QStringLiteral("text/plain"), std::nullopt)};
    ChatStore& store = tab->chatStore();
    ChatStoreTestPeer::setPeers(
        store, {ChatPeer{friendID, markup(QStringLiteral("IDXTITLE")), QStringLiteral("#b"), 2}});
    ChatStoreTestPeer::setMessages(store, {{friendID, {said, file}}});
    ChatStoreTestPeer::setSelectedPeerID(store, friendID);
    ChatStoreTestPeer::setRootWarning(store, markup(QStringLiteral("IDXWARNING")));
    workspace->composer()->setReplyTo(said.id);
    tab->chatState().media().setError(markup(QStringLiteral("IDXERROR")));
    // A pending file of the user's own, named by whoever made it; short, so the chip shows it uncut.
    ChatMediaCapture& capture = tab->chatState().media();
    const QUrl draft = capture.draftsFolder().draftURL(QStringLiteral("bin"));
    capture.appendAttachment(ChatPendingAttachment{
        QUuid::createUuid(), ChatPendingMediaKind::file, draft, asWritten(QStringLiteral("IDXCHIP")),
        QStringLiteral("application/octet-stream"), 4, std::nullopt});
    // The hits of both searches show the message too.
    workspace->state().setShowsSearch(true);
    workspace->state().setSearchText(QStringLiteral("IDXTEXT"));
    workspace->state().setGlobalSearchText(QStringLiteral("IDXTEXT"));
    workspace->state().setShowingSharedContent(true);
    ChatSharedContentView* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        sheet = workspace->sharedContent();
        return sheet && sheet->isVisible();
    }));
    sheet->select(ChatSharedContentTab::files);
    QCoreApplication::processEvents();

    QStringList faults;
    QHash<QString, int> seen;
    for (const Shown& shown : shownTexts()) {
        for (const QString& id : kIDs) {
            if (!shown.text.contains(id)) {
                continue;
            }
            ++seen[id];
            if (!shown.text.contains(asWritten(id))) {
                faults.append(shown.where + QStringLiteral(": ") + shown.text);
            }
        }
    }
    EXPECT_TRUE(faults.isEmpty()) << qPrintable(faults.join(QLatin1Char('\n')));
    // A walk that reached none of them would pass by itself.
    for (const QString& id : kIDs) {
        EXPECT_GE(seen.value(id), 1) << qPrintable(id) << " is shown nowhere";
    }
}

} // namespace
