#include "PeopleTestFixture.h"

#include "screens/ErrorText.h"
#include "screens/InviteView.h"
#include "support/QtWarnings.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPushButton>
#include <QToolButton>

using testing_support::waitUntil;

namespace {

QString inviteText(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Stands in for the system's URL opener.
class OpenedLinks final : public QObject {
    Q_OBJECT
public:
    // The handler is registered for the whole process and calls the slot by its name, so renaming
    // open() would break it without a compile error. The destructor removes it, or later links
    // would go to a destroyed object.
    OpenedLinks() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~OpenedLinks() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> links;

public Q_SLOTS:
    void open(const QUrl& link) { links.append(link); }
};

class InviteViewTest : public PeopleTestFixture {
protected:
    // Opens the screen once and then asks it for a sheet on every call, so a test can reopen the
    // sheet after closing it without signing in again.
    InviteView* sheet() {
        if (!view) {
            open(bound());
        }
        view->openInvite();
        return view->inviteSheet();
    }

    static QPushButton* createButton(InviteView* s) {
        return s->findChild<QPushButton*>(QStringLiteral("createInviteButton"));
    }

    // Returns an empty string when the line is hidden, whatever text the label still holds.
    // Visibility is asked relative to the sheet, so it does not depend on the sheet itself being
    // on screen.
    static QString linkShown(InviteView* s) {
        auto* link = s->findChild<QLabel*>(QStringLiteral("inviteLink"));
        return link->isVisibleTo(s) ? link->text() : QString();
    }

    // Replaces the service's answer for creating invitations from the next click on; the action
    // itself is still recorded. The function is kept and called later, so what it captures by
    // reference must outlive the clicks.
    void answerInvites(std::function<Response()> answer) {
        accounts.setActionHandler(QStringLiteral("create_invite"),
                                  [answer = std::move(answer)](const PerformedAction&) { return answer(); });
    }
};

// The sheet opens and changes its hours without a link: its empty line asks for no height of its
// own, as an empty label has none for a width.
TEST_F(InviteViewTest, WithoutALinkTheEmptyLinkLineIsNotSized) {
    // Created before the sheet, so that warnings from its first layout are collected too.
    const testing_support::QtWarnings qtWarnings;
    InviteView* s = sheet();
    ASSERT_NE(s, nullptr);
    s->setHours(2);
    EXPECT_TRUE(linkShown(s).isEmpty());
    EXPECT_EQ(qtWarnings.containing(QStringLiteral("Negative sizes")), QStringList());
}

TEST_F(InviteViewTest, OpensAtADayAndTheStepperStopsAtOneHourAndAWeek) {
    InviteView* s = sheet();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->titleLabel()->text(), inviteText("Пригласить друга"));
    auto* label = child<QLabel>(s, "hoursLabel");
    auto* down = child<QToolButton>(s, "hoursDecrement");
    auto* up = child<QToolButton>(s, "hoursIncrement");
    EXPECT_EQ(label->text(), inviteText("Ссылка действует 24 ч"));
    EXPECT_TRUE(linkShown(s).isEmpty());
    EXPECT_FALSE(child<QPushButton>(s, "shareLinkButton")->isVisibleTo(s));

    up->click();
    EXPECT_EQ(label->text(), inviteText("Ссылка действует 25 ч"));
    // 168 hours are the 7 * 24 of a week. The extra click is made on a disabled button, which Qt
    // ignores, so the value stays at the limit.
    s->setHours(168);
    EXPECT_FALSE(up->isEnabled());
    up->click();
    EXPECT_EQ(s->hours(), 168);
    // Starts one step above the lower limit, so a single click reaches 1 and disables the button.
    // The action below must then carry the number 1, not the 24 the sheet opened with.
    s->setHours(2);
    down->click();
    EXPECT_EQ(label->text(), inviteText("Ссылка действует 1 ч"));
    EXPECT_FALSE(down->isEnabled());
    EXPECT_TRUE(up->isEnabled());

    createButton(s)->click();
    ASSERT_TRUE(actionsDone(*session, 1));
    EXPECT_EQ(accounts.performedActions()[0].kind, QStringLiteral("create_invite"));
    EXPECT_EQ(accounts.performedActions()[0].data, (QJsonObject{{QStringLiteral("hours"), 1}}));
    EXPECT_EQ(presence->reasons, QStringList{inviteText("Создать приглашение в Velarin")});
}

TEST_F(InviteViewTest, SheetShowsOnlyTheLatestLinkAndKeepsAnEarlierError) {
    InviteView* s = sheet();
    int serial = 0;
    // The counter is raised before it is used, so the first link ends in 1. The handlers set below
    // replace this one, so it answers just one click.
    answerInvites([&serial] {
        return Response::json(
            200,
            QStringLiteral(R"({"invite_url":"https://velarin.invalid/invite/%1"})").arg(++serial).toUtf8());
    });
    createButton(s)->click();
    ASSERT_TRUE(waitUntil([&] { return !linkShown(s).isEmpty(); }));
    EXPECT_EQ(linkShown(s), QStringLiteral("https://velarin.invalid/invite/1"));
    EXPECT_TRUE(s->isVisible()); // the sheet stays open

    answerInvites([] { return Response::json(429, R"({"error":"Слишком много приглашений."})"); });
    createButton(s)->click();
    ASSERT_TRUE(waitUntil([&] { return s->errorText()->text().has_value(); }));
    EXPECT_EQ(s->errorText()->text(), inviteText("Слишком много приглашений."));
    // A refused creation adds its error but keeps the link from before, which is still a valid
    // invitation.
    EXPECT_EQ(linkShown(s), QStringLiteral("https://velarin.invalid/invite/1"));

    answerInvites([] { return Response::json(200, R"({"invite_url":"https://velarin.invalid/invite/2"})"); });
    createButton(s)->click();
    // Waits for the new ending, since the first link is still shown and a test for any link would
    // pass at once.
    ASSERT_TRUE(waitUntil([&] { return linkShown(s).endsWith(QStringLiteral("/2")); }));
    EXPECT_EQ(s->errorText()->text(), inviteText("Слишком много приглашений."));

    // An answer without a link takes the shown one away.
    answerInvites([] { return Response::json(200, R"({"message":"ok"})"); });
    createButton(s)->click();
    ASSERT_TRUE(waitUntil([&] { return linkShown(s).isEmpty(); }));
    EXPECT_FALSE(child<QPushButton>(s, "shareLinkButton")->isVisibleTo(s));
    // All four clicks reached the service, the one answered with 429 included.
    EXPECT_EQ(accounts.performedActions().size(), 4);
}

TEST_F(InviteViewTest, LinkIsCopiedOrOpenedInTheBrowserOnlyWhenItIsHttps) {
    // In place before anything is opened, so the https link goes to the recorder instead of the
    // real browser.
    OpenedLinks opened;
    InviteView* s = sheet();
    answerInvites(
        [] { return Response::json(200, R"({"invite_url":"https://velarin.invalid/invite/abc"})"); });
    createButton(s)->click();
    ASSERT_TRUE(waitUntil([&] { return !linkShown(s).isEmpty(); }));
    EXPECT_TRUE(child<QPushButton>(s, "shareLinkButton")->isVisibleTo(s));
    child<QAction>(s, "copyLinkAction")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://velarin.invalid/invite/abc"));
    child<QAction>(s, "openLinkAction")->trigger();
    EXPECT_EQ(opened.links, QList<QUrl>{QUrl(QStringLiteral("https://velarin.invalid/invite/abc"))});

    // A link of another scheme is shown and copied, never handed to the system.
    answerInvites([] { return Response::json(200, R"({"invite_url":"file:///etc/passwd"})"); });
    createButton(s)->click();
    ASSERT_TRUE(waitUntil([&] { return linkShown(s).startsWith(QStringLiteral("file:")); }));
    EXPECT_FALSE(child<QAction>(s, "openLinkAction")->isEnabled());
    // Calls the method directly, past the disabled action, so the scheme has to be checked in
    // openLink() as well. The count stays at the 1 from the https link.
    s->openLink();
    EXPECT_EQ(opened.links.size(), 1);
}

// The invitation exists once the service answered: a failed reload afterwards must not hide its
// link. The session shows that failure itself; the sheet shows the link and no error.
TEST_F(InviteViewTest, ReloadFailingAfterTheCreationStillShowsTheLink) {
    InviteView* s = sheet();
    answerInvites(
        [] { return Response::json(200, R"({"invite_url":"https://velarin.invalid/invite/kept"})"); });
    // Queued once the sheet is open, so that the reload after the creation takes it and not a load
    // made while signing in.
    fake.enqueue("GET", "/mobile/data", Response::json(503, {}));
    createButton(s)->click();
    ASSERT_TRUE(waitUntil([&] { return !linkShown(s).isEmpty(); }));
    EXPECT_EQ(linkShown(s), QStringLiteral("https://velarin.invalid/invite/kept"));
    EXPECT_FALSE(s->errorText()->text().has_value());
    EXPECT_EQ(session->error(), inviteText("Сервер временно недоступен."));
}

TEST_F(InviteViewTest, CreateIsDisabledWhileBusyAndACancelChangesNothing) {
    InviteView* s = sheet();
    auto held = fake.hold("POST", "/mobile/device/actions/finish");
    createButton(s)->click();
    ASSERT_TRUE(held.waitForArrival());
    EXPECT_FALSE(createButton(s)->isEnabled());
    // The held request is answered by the test itself, so the link comes from here and not from a
    // handler.
    held.release(Response::json(200, R"({"invite_url":"https://velarin.invalid/invite/x"})"));
    ASSERT_TRUE(waitUntil([&] { return !linkShown(s).isEmpty(); }));
    EXPECT_TRUE(createButton(s)->isEnabled());

    presence->refuseWith(LocalAuthenticationError::kUserCancel);
    createButton(s)->click();
    ASSERT_TRUE(waitUntil([&] { return !session->isBusy(); }));
    // Lets any remaining work on the sheet run first; without it, a change made after the session
    // became idle could be missed.
    QCoreApplication::processEvents();
    EXPECT_EQ(linkShown(s), QStringLiteral("https://velarin.invalid/invite/x"));
    EXPECT_FALSE(s->errorText()->text().has_value());
}

TEST_F(InviteViewTest, SheetClosedWhileCreatingIsLeftAloneAndReopensFresh) {
    InviteView* s = sheet();
    QPointer<InviteView> closed(s);
    // Differs from the 24 a new sheet starts with, so the check at the end can tell a fresh sheet
    // from one that took over the old value.
    s->setHours(5);
    auto held = fake.hold("POST", "/mobile/device/actions/finish");
    createButton(s)->click();
    ASSERT_TRUE(held.waitForArrival());
    child<QPushButton>(s, "inviteCloseButton")->click();
    EXPECT_EQ(view->inviteSheet(), nullptr);
    // Destroys the closed sheet while its request is still held, so the answer below finds it
    // gone.
    flushDeletes();
    EXPECT_TRUE(closed.isNull());

    // Opened before the late answer is let through. The link must not appear here, although this
    // sheet now stands where the sender stood.
    InviteView* next = sheet();
    held.release(Response::json(200, R"({"invite_url":"https://velarin.invalid/invite/late"})"));
    ASSERT_TRUE(waitUntil([&] { return !session->isBusy(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(view->inviteSheet(), next);
    EXPECT_EQ(next->hours(), 24);
    EXPECT_TRUE(linkShown(next).isEmpty());
    EXPECT_FALSE(next->errorText()->text().has_value());
}

} // namespace

#include "InviteViewTest.moc"
