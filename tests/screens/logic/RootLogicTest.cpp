/*
 * Checks the rules behind the main window as plain functions from values to values: which sidebar
 * sections exist and are shown, what their counters say, what happens on a section change or
 * activation, what the welcome screen offers, and how the settings rows read. A section is stored
 * by its visible title, so text read from storage or a route is turned into an item first, with
 * the requests as the fallback. Rows and counters then come from an optional snapshot, where no
 * snapshot means that nothing is loaded yet. Most rules are driven by tables, one test per row.
 */
#include "screens/logic/AccountSettingsRules.h"
#include "screens/logic/RootViewRules.h"
#include "screens/logic/SidebarItem.h"
#include "screens/logic/WelcomeRules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Shared by the table tests below. GoogleTest accepts only letters, digits and underscores in
// these names and needs them to be unique within one instantiation, so a row's name can't contain
// spaces.
auto caseName = [](const auto& info) { return std::string(info.param.name); };

// --- The six stored titles ---------------------------------------------------------------------

struct ItemCase {
    const char* name;
    SidebarItem item;
    const char* title; // UTF-8
    const char* symbol;
};

class SidebarItemContractTest : public ::testing::TestWithParam<ItemCase> {};

// The same string serves as title and as stored value, so it is checked in both directions: item
// to text through rawValue and section, text to item through sidebarItemFromRaw and selection.
// Changing a title would therefore also change what a saved selection is compared with.
TEST_P(SidebarItemContractTest, TitleIsTheStoredSectionAndReadsBack) {
    const ItemCase& c = GetParam();
    EXPECT_EQ(rawValue(c.item), QString::fromUtf8(c.title));
    EXPECT_EQ(symbol(c.item), QLatin1StringView(c.symbol));
    EXPECT_EQ(sidebarItemFromRaw(QString::fromUtf8(c.title)), c.item);
    EXPECT_EQ(SidebarRules::selection(QString::fromUtf8(c.title)), c.item);
    EXPECT_EQ(SidebarRules::section(c.item), QString::fromUtf8(c.title));
}

// The titles are the stored form, so an edit here is more than a change of wording: a section
// saved under the old title would no longer be recognized and would open the requests.
INSTANTIATE_TEST_SUITE_P(
    Items, SidebarItemContractTest,
    ::testing::Values(ItemCase{"Requests", SidebarItem::Requests, "Заявки", "square.stack.3d.up"},
                      ItemCase{"Chats", SidebarItem::Chats, "Чаты", "bubble.left.and.bubble.right"},
                      ItemCase{"People", SidebarItem::People, "Друзья", "person.2"},
                      ItemCase{"Security", SidebarItem::Security, "Ключи и вход", "key.horizontal"},
                      ItemCase{"Graph", SidebarItem::Graph, "Граф", "point.3.connected.trianglepath.dotted"},
                      ItemCase{"Profile", SidebarItem::Profile, "Профиль", "person.crop.circle"}),
    caseName);

struct UnknownSectionCase {
    const char* name;
    const char* section; // UTF-8
};

class UnknownSectionTest : public ::testing::TestWithParam<UnknownSectionCase> {};

// The two readers differ on purpose: sidebarItemFromRaw reports unknown text as no item, while
// selection always gives an item to show and falls back to the requests.
TEST_P(UnknownSectionTest, SelectsTheRequestsAndNamesNoItem) {
    const QString section = QString::fromUtf8(GetParam().section);
    EXPECT_EQ(sidebarItemFromRaw(section), std::nullopt);
    EXPECT_EQ(SidebarRules::selection(section), SidebarItem::Requests);
}

// Matching is exact, so a known title in lower case or with one space too many counts as unknown.
INSTANTIATE_TEST_SUITE_P(Sections, UnknownSectionTest,
                         ::testing::Values(UnknownSectionCase{"Empty", ""},
                                           UnknownSectionCase{"LowerCase", "заявки"},
                                           UnknownSectionCase{"LeadingSpace", " Друзья"},
                                           UnknownSectionCase{"TrailingSpace", "Чаты "},
                                           UnknownSectionCase{"EnglishWord", "people"},
                                           UnknownSectionCase{"Other", "Настройки"}),
                         caseName);

// The reverse of the fallback above: having no selected item is stored as the requests title, not
// as an empty string.
TEST(SidebarSectionTest, NoItemStoresTheRequests) {
    EXPECT_EQ(SidebarRules::section(std::nullopt), QString::fromUtf8("Заявки"));
}

// --- Rows and counters -------------------------------------------------------------------------

LivePerson person(const QString& id, std::optional<QString> role = std::nullopt) {
    // The values are given by position and several neighbours are strings, so reordering the
    // fields of LivePerson could swap them without a compile error.
    return LivePerson{
        id, id, std::nullopt, QStringLiteral("A1"), QStringLiteral("uuid-") + id, std::move(role)};
}

LiveRequest request(ApprovalDirection direction, ApprovalStatus status) {
    LiveRequest made;
    made.id = QUuid::createUuid();
    made.direction = direction;
    made.status = status;
    made.person = person(QStringLiteral("other"));
    return made;
}

// Only the account is filled in. The role belongs to the signed-in account, not to the other
// people in the snapshot.
LiveSnapshot snapshotOf(std::optional<QString> role) {
    LiveSnapshot snapshot;
    snapshot.account = person(QStringLiteral("me"), std::move(role));
    return snapshot;
}

struct RowsCase {
    const char* name;
    // Tells a missing snapshot from a loaded one whose account has no role; when it is false, the
    // role is ignored.
    bool loaded;
    std::optional<QString> role;
    std::vector<SidebarItem> rows;
};

class SidebarRowsTest : public ::testing::TestWithParam<RowsCase> {};

// The graph row needs both a snapshot and the exact role "admin". Every other combination in the
// table gives the same five rows.
TEST_P(SidebarRowsTest, TrustGraphOnlyForALoadedAdministrator) {
    const RowsCase& c = GetParam();
    const std::optional<LiveSnapshot> snapshot = c.loaded ? std::optional(snapshotOf(c.role)) : std::nullopt;
    EXPECT_EQ(SidebarRules::items(snapshot), c.rows);
}

using S = SidebarItem;
// In display order. The administrator's list is this one with the graph inserted between security
// and profile, not added at the end.
const std::vector<SidebarItem> kFiveRows{S::Requests, S::Chats, S::People, S::Security, S::Profile};

// "Admin" with a capital letter gives only five rows, because the role is compared with its case.
INSTANTIATE_TEST_SUITE_P(
    Rows, SidebarRowsTest,
    ::testing::Values(RowsCase{"NoSnapshot", false, std::nullopt, kFiveRows},
                      RowsCase{"NoRole", true, std::nullopt, kFiveRows},
                      RowsCase{"Member", true, QStringLiteral("member"), kFiveRows},
                      RowsCase{"AdminInOtherCase", true, QStringLiteral("Admin"), kFiveRows},
                      RowsCase{"Admin",
                               true,
                               QStringLiteral("admin"),
                               {S::Requests, S::Chats, S::People, S::Security, S::Graph, S::Profile}}),
    caseName);

// The counters are given different expected values, 2 and 3, so one that read the wrong collection
// would not pass by chance.
TEST(SidebarBadgeTest, RequestsCountOnlyPendingIncomingAndPeopleCountFriendRequests) {
    LiveSnapshot snapshot = snapshotOf(std::nullopt);
    using D = ApprovalDirection;
    using A = ApprovalStatus;
    // Of the six requests only the first two are both incoming and pending. Three incoming ones
    // are already decided and the last is pending but outgoing, so the requests counter must say
    // 2.
    for (const auto& [direction, status] :
         {std::pair{D::Incoming, A::Pending}, std::pair{D::Incoming, A::Pending},
          std::pair{D::Incoming, A::Approved}, std::pair{D::Incoming, A::Rejected},
          std::pair{D::Incoming, A::Cancelled}, std::pair{D::Outgoing, A::Pending}}) {
        snapshot.requests.push_back(request(direction, status));
    }
    snapshot.contactRequests.push_back(LiveFriendRequest{QStringLiteral("f1"), person(QStringLiteral("a"))});
    snapshot.contactRequests.push_back(LiveFriendRequest{QStringLiteral("f2"), person(QStringLiteral("b"))});
    snapshot.contactRequests.push_back(LiveFriendRequest{QStringLiteral("f3"), person(QStringLiteral("c"))});
    // Copies the snapshot, so everything that is to be counted has to be added before this line.
    const std::optional<LiveSnapshot> loaded(snapshot);

    EXPECT_EQ(SidebarRules::badge(S::Requests, loaded), 2);
    EXPECT_EQ(SidebarRules::badge(S::People, loaded), 3);
    // Sections without a counter give 0 even when the snapshot is full.
    for (const SidebarItem other : {S::Chats, S::Security, S::Graph, S::Profile}) {
        EXPECT_EQ(SidebarRules::badge(other, loaded), 0) << rawValue(other).toStdString();
    }
    // With no snapshot each section counts 0, including the two that have counters.
    for (const SidebarItem any : sidebarItemAllCases()) {
        EXPECT_EQ(SidebarRules::badge(any, std::nullopt), 0) << rawValue(any).toStdString();
    }
}

// --- The chat lock around section changes and activation ----------------------------------------

struct SectionChangeCase {
    const char* name;
    SidebarItem from;
    SidebarItem to;
    RootViewRules::SectionChange steps;
};

class SectionChangeTest : public ::testing::TestWithParam<SectionChangeCase> {};

// The result depends on the pair of sections, not just on the new one: leaving the chats needs a
// step as well as entering them.
TEST_P(SectionChangeTest, LocksAroundTheChats) {
    EXPECT_EQ(RootViewRules::sectionChange(GetParam().from, GetParam().to), GetParam().steps);
}

// The first flag is set when either side of the change is the chats, the second only when the
// chats are being entered. Requests to chats gives {true, true}, chats to people gives {true,
// false}, and a change that doesn't touch the chats sets neither.
INSTANTIATE_TEST_SUITE_P(
    Changes, SectionChangeTest,
    ::testing::Values(SectionChangeCase{"IntoChats", S::Requests, S::Chats, {true, true}},
                      SectionChangeCase{"OutOfChats", S::Chats, S::People, {true, false}},
                      SectionChangeCase{"BetweenOthers", S::Requests, S::People, {false, false}},
                      SectionChangeCase{"GraphToProfile", S::Graph, S::Profile, {false, false}}),
    caseName);

struct ActivationCase {
    const char* name;
    SidebarItem selection;
    bool unlocked;
    bool authenticating;
    bool busy;
    RootViewRules::Activation tasks;
};

class ActivationTest : public ::testing::TestWithParam<ActivationCase> {};

// The two tasks are decided independently, so one can be due without the other.
TEST_P(ActivationTest, ReopensShownChatsAndRefreshesUnlessBusy) {
    const ActivationCase& c = GetParam();
    EXPECT_EQ(RootViewRules::activation(c.selection, c.unlocked, c.authenticating, c.busy), c.tasks);
}

// The first flag needs the chats to be selected, still locked and not already being authenticated;
// without the last condition a second prompt could start while one is open. Being busy doesn't
// hold it back, as "LockedChatsWhileBusy" gives {true, false}. The second flag is simply the
// opposite of busy.
INSTANTIATE_TEST_SUITE_P(
    Activations, ActivationTest,
    ::testing::Values(ActivationCase{"LockedChats", S::Chats, false, false, false, {true, true}},
                      ActivationCase{"OpenChats", S::Chats, true, false, false, {false, true}},
                      ActivationCase{"ChatsBeingOpened", S::Chats, false, true, false, {false, true}},
                      ActivationCase{"LockedChatsWhileBusy", S::Chats, false, false, true, {true, false}},
                      ActivationCase{"OtherSection", S::Requests, false, false, false, {false, true}},
                      ActivationCase{
                          "OtherSectionWhileBusy", S::Profile, false, false, true, {false, false}}),
    caseName);

struct RouteCase {
    const char* name;
    const char* route;
    SidebarItem target;
};

class NavigationTargetTest : public ::testing::TestWithParam<RouteCase> {};

// A route is a different text from a stored section title: here the key is the English "people",
// which the sidebar itself doesn't recognize as a section.
TEST_P(NavigationTargetTest, PeopleRouteOpensFriendsAndAnyOtherTheRequests) {
    EXPECT_EQ(SidebarRules::navigationTarget(QString::fromUtf8(GetParam().route)), GetParam().target);
}

// Only the exact lower-case "people" leads to the friends. "People", an empty route and "call" all
// end at the requests, so an unknown route still opens a section.
INSTANTIATE_TEST_SUITE_P(Routes, NavigationTargetTest,
                         ::testing::Values(RouteCase{"People", "people", S::People},
                                           RouteCase{"Requests", "requests", S::Requests},
                                           RouteCase{"PeopleInOtherCase", "People", S::Requests},
                                           RouteCase{"Empty", "", S::Requests},
                                           RouteCase{"Call", "call", S::Requests}),
                         caseName);

// A null string, as for an application without a version set, is shown as a dash so that the row
// is never blank. A real version passes through unchanged.
TEST(AppVersionTest, MissingVersionReadsAsAnEmDash) {
    EXPECT_EQ(RootViewRules::appVersion(QString()), QString::fromUtf8("—"));
    EXPECT_EQ(RootViewRules::appVersion(QStringLiteral("2.4.1")), QStringLiteral("2.4.1"));
}

// --- Welcome and registration --------------------------------------------------------------------

struct WelcomeCase {
    const char* name;
    bool legacy;
    bool deviceKey;
    const char* title;
    const char* primary;
    WelcomeRules::Action primaryAction;
    const char* second; // empty: none
    // Read only when the second title is not empty; the rows without a second button fill it with
    // an arbitrary value.
    WelcomeRules::Action secondAction;
};

class WelcomeStateTest : public ::testing::TestWithParam<WelcomeCase> {};

// Checks the whole screen for each pair of flags: the heading, the main button and an optional
// second one.
TEST_P(WelcomeStateTest, LegacySessionWinsOverDeviceKey) {
    const WelcomeCase& c = GetParam();
    const WelcomeRules::State state = WelcomeRules::state(c.legacy, c.deviceKey);
    EXPECT_EQ(state.title, QString::fromUtf8(c.title));
    EXPECT_EQ(state.primary.title, QString::fromUtf8(c.primary));
    EXPECT_EQ(state.primary.action, c.primaryAction);
    // An empty title in the table means that the state must have no second button at all, which is
    // not the same as a button with an empty title.
    if (*c.second == '\0') {
        EXPECT_FALSE(state.second.has_value());
    } else {
        // Stops the test before the optional is dereferenced, which would be undefined behaviour
        // if it were empty.
        ASSERT_TRUE(state.second.has_value());
        EXPECT_EQ(state.second->title, QString::fromUtf8(c.second));
        EXPECT_EQ(state.second->action, c.secondAction);
    }
}

using WA = WelcomeRules::Action;
// Used as the second button when there is a device key and as the main one when there is not; the
// action is the same in both places.
const char* const kBrowser = "Войти с passkey или ключом безопасности";
// The device sign-in button names this build's confirmation (the wording table's row).
const char* const kDeviceSignIn = "Войти с подтверждением в браузере";

// All four combinations of the two flags are listed. With a legacy session the device key makes no
// difference, and there is just one button. Without one, a device key puts the device sign-in
// first and the browser second; with neither, the browser comes first and creating an account
// second.
INSTANTIATE_TEST_SUITE_P(
    States, WelcomeStateTest,
    ::testing::Values(WelcomeCase{"Legacy", true, false, "Продолжим с того же места", "Продолжить с passkey",
                                  WA::BrowserSignIn, "", WA::BrowserSignIn},
                      WelcomeCase{"LegacyWithDeviceKey", true, true, "Продолжим с того же места",
                                  "Продолжить с passkey", WA::BrowserSignIn, "", WA::BrowserSignIn},
                      WelcomeCase{"DeviceKey", false, true, "Добро пожаловать", kDeviceSignIn,
                                  WA::DeviceSignIn, kBrowser, WA::BrowserSignIn},
                      WelcomeCase{"Neither", false, false, "Добро пожаловать", kBrowser, WA::BrowserSignIn,
                                  "Создать аккаунт", WA::Register}),
    caseName);

struct LabelCase {
    const char* name;
    const char* label;
    bool valid;
};

class RegistrationLabelTest : public ::testing::TestWithParam<LabelCase> {};

// With an idle session canCreate follows the label check exactly, and with a busy one it is false
// even for a good label. The second argument is the busy flag.
TEST_P(RegistrationLabelTest, CreateNeedsANameAndAnIdleSession) {
    const QString label = QString::fromUtf8(GetParam().label);
    EXPECT_EQ(WelcomeRules::registrationValid(label), GetParam().valid);
    EXPECT_EQ(WelcomeRules::canCreate(label, false), GetParam().valid);
    EXPECT_FALSE(WelcomeRules::canCreate(label, true));
}

// A label is valid when something is left besides white space, and the no-break space U+00A0
// counts as white space. Blanks around a name don't spoil it, so "  Рабочий Mac \n" passes, and a
// single letter is enough.
INSTANTIATE_TEST_SUITE_P(Labels, RegistrationLabelTest,
                         ::testing::Values(LabelCase{"Empty", "", false}, LabelCase{"Spaces", "   ", false},
                                           LabelCase{"LineBreaks", "\n\r\n", false},
                                           LabelCase{"TabsAndNoBreakSpace", "\t\u00a0 ", false},
                                           LabelCase{"OneLetter", "a", true},
                                           LabelCase{"SpacesAround", "  Рабочий Mac \n", true}),
                         caseName);

// The argument is the busy flag, so the answer is its opposite: while a registration is running it
// can't be cancelled.
TEST(RegistrationCancelTest, CancelIsOnlyForAnIdleSession) {
    EXPECT_TRUE(WelcomeRules::canCancelRegistration(false));
    EXPECT_FALSE(WelcomeRules::canCancelRegistration(true));
}

// --- Profile and settings rows -------------------------------------------------------------------

TEST(NotificationRowsTest, PermissionDecidesStatusAndTheOneButton) {
    using AccountSettingsRules::NotificationAction;
    // With permission the button sends a test notification; without it the button asks for
    // permission. The symbol, its accent and the texts change together with the action.
    const auto on = AccountSettingsRules::profileNotificationRow(true);
    EXPECT_EQ(on.symbol, QLatin1StringView("bell.badge.fill"));
    EXPECT_TRUE(on.accentSymbol);
    EXPECT_EQ(on.status, QString::fromUtf8("Системные уведомления включены"));
    EXPECT_EQ(on.buttonTitle, QString::fromUtf8("Проверить"));
    EXPECT_EQ(on.action, NotificationAction::SendTest);
    const auto off = AccountSettingsRules::profileNotificationRow(false);
    EXPECT_EQ(off.symbol, QLatin1StringView("bell.slash.fill"));
    EXPECT_FALSE(off.accentSymbol);
    EXPECT_EQ(off.status, QString::fromUtf8("Системные уведомления выключены"));
    EXPECT_EQ(off.buttonTitle, QString::fromUtf8("Включить"));
    EXPECT_EQ(off.action, NotificationAction::RequestAuthorization);

    // The settings row has its own wording but must lead to the same action as the profile row for
    // the same permission.
    const auto settingsOn = AccountSettingsRules::settingsNotificationRow(true);
    EXPECT_EQ(settingsOn.value, QString::fromUtf8("Включены"));
    EXPECT_EQ(settingsOn.buttonTitle, QString::fromUtf8("Отправить тестовое уведомление"));
    EXPECT_EQ(settingsOn.action, NotificationAction::SendTest);
    const auto settingsOff = AccountSettingsRules::settingsNotificationRow(false);
    EXPECT_EQ(settingsOff.value, QString::fromUtf8("Выключены"));
    EXPECT_EQ(settingsOff.buttonTitle, QString::fromUtf8("Разрешить уведомления"));
    EXPECT_EQ(settingsOff.action, NotificationAction::RequestAuthorization);
}

struct AppearanceCase {
    const char* name;
    std::optional<QString> stored;
    int index;
};

class AppearanceIndexTest : public ::testing::TestWithParam<AppearanceCase> {};

// Turns the stored tag into a position in the picker. The result is always a usable index, so a
// missing or unknown tag needs no separate handling.
TEST_P(AppearanceIndexTest, UnknownOrMissingChoiceIsTheSystems) {
    EXPECT_EQ(AccountSettingsRules::appearanceIndex(GetParam().stored), GetParam().index);
}

// Tags are compared with their case, so "Dark" is unknown and gives 0, the same as "sepia" or no
// stored value, while "dark" gives 2.
INSTANTIATE_TEST_SUITE_P(Choices, AppearanceIndexTest,
                         ::testing::Values(AppearanceCase{"Missing", std::nullopt, 0},
                                           AppearanceCase{"System", QStringLiteral("system"), 0},
                                           AppearanceCase{"Light", QStringLiteral("light"), 1},
                                           AppearanceCase{"Dark", QStringLiteral("dark"), 2},
                                           AppearanceCase{"OtherCase", QStringLiteral("Dark"), 0},
                                           AppearanceCase{"Unknown", QStringLiteral("sepia"), 0}),
                         caseName);

// The positions must agree with appearanceIndex: 0 is the system's choice, 1 light and 2 dark.
// Reordering the choices without changing that function would make the picker highlight the wrong
// entry.
TEST(AppearanceChoicesTest, TagsAndTitlesInPickerOrder) {
    const auto choices = AccountSettingsRules::appearanceChoices();
    EXPECT_EQ(choices[0].tag, QLatin1StringView("system"));
    EXPECT_EQ(choices[0].title, QString::fromUtf8("Как в системе"));
    EXPECT_EQ(choices[1].tag, QLatin1StringView("light"));
    EXPECT_EQ(choices[1].title, QString::fromUtf8("Светлое"));
    EXPECT_EQ(choices[2].tag, QLatin1StringView("dark"));
    EXPECT_EQ(choices[2].title, QString::fromUtf8("Тёмное"));
}

} // namespace
