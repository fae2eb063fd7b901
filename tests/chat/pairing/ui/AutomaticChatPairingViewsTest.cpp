/*
 * These tests check the pairing cards and the comparison sheet, first as plain rules over strings,
 * then as widgets fed by the flows of two or three computers. A widget test makes computers with
 * the fixture, gives one computer's flow to an overlay, and polls so that the relay's state
 * reaches the widgets. It then finds cards by object name and controls by text, clicks them, and
 * checks the flow behind them. Order matters: a computer has to poll before its request can reach
 * another one, and the receiving side has to poll after that.
 */
#include "AutomaticChatPairingFixture.h"

#include "chat/e2ee/ChatE2EE.h"
#include "chat/pairing/ui/AutomaticChatPairingOverlay.h"
#include "chat/pairing/ui/ChatPairingComparisonSheet.h"
#include "chat/pairing/ui/PairingCard.h"
#include "chat/pairing/ui/PairingViewRules.h"
#include "chat/store/ChatKeychain.h"
#include "core/Graphemes.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace {

using Item = ChatPairingRelay::Item;
using PairingViewRules::OutgoingCard;

// --- Rules without a window -------------------------------------------------------------------------

struct StatusCase {
    // Becomes the last part of the test name, so it has to be unique in the suite and hold only
    // letters, digits or underscores.
    const char* name;
    const char* status;
    OutgoingCard card;
};

class OutgoingCardRuleTest : public ::testing::TestWithParam<StatusCase> {};

// Every status is compared whole and exactly; anything unknown waits.
TEST_P(OutgoingCardRuleTest, ChoosesTheCardByTheExactStatus) {
    EXPECT_EQ(PairingViewRules::outgoingCard(QString::fromUtf8(GetParam().status)), GetParam().card);
}

// Rejected and expired lead to the same card, so the card kind alone cannot tell the user which
// one happened; refusedText does that from the same status. The capitalised and trailing-space
// rows would fail if the rule began to fold case or trim.
INSTANTIATE_TEST_SUITE_P(
    Statuses, OutgoingCardRuleTest,
    ::testing::Values(StatusCase{"Approved", "approved", OutgoingCard::AnswerReceived},
                      StatusCase{"Rejected", "rejected", OutgoingCard::Refused},
                      StatusCase{"Expired", "expired", OutgoingCard::Refused},
                      StatusCase{"Pending", "pending", OutgoingCard::Waiting},
                      StatusCase{"CapitalisedApproved", "Approved", OutgoingCard::Waiting},
                      StatusCase{"ApprovedWithSpace", "approved ", OutgoingCard::Waiting},
                      StatusCase{"Unknown", "cancelled", OutgoingCard::Waiting},
                      StatusCase{"Empty", "", OutgoingCard::Waiting}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PairingViewRulesTest, RefusedCardNamesExpiryOrRejection) {
    EXPECT_EQ(PairingViewRules::refusedText(QStringLiteral("expired")),
              QStringLiteral("Срок привязки истёк"));
    EXPECT_EQ(PairingViewRules::refusedText(QStringLiteral("rejected")),
              QStringLiteral("Привязка отклонена"));
    // The count is set after a colon, so the sentence stays the same for one request and for many.
    EXPECT_EQ(PairingViewRules::incomingText(2), QStringLiteral("Запрос на привязку устройства: 2"));
}

// One label as it arrives from the other computer and the text expected on screen. Both are
// QString rather than char pointers because several rows are built at run time by repeated().
struct LabelCase {
    const char* name;
    QString received;
    QString shown;
};

// Appends the unit whole each time, so a character made of several code points stays intact; a
// count of zero gives an empty string.
QString repeated(const QString& unit, int times) {
    QString text;
    for (int i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

// Three emoji joined by two zero-width joiners take eight UTF-16 units, so 80 of them fill 640
// units. A limit that counted units or code points would cut a text that has only 80 visible
// characters.
const QString kFamily = QStringLiteral("👩‍👩‍👧"); // one character of five code points
// The letter e with a combining acute accent: two code points that read as one character, so a cut
// between them would leave a bare letter.
const QString kAccented = QStringLiteral("e\u0301");

class DeviceLabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(DeviceLabelTest, ShowsAReceivedLabelSafely) {
    const QString shown = PairingViewRules::sanitizedLabel(GetParam().received);
    EXPECT_EQ(shown, GetParam().shown);
    // The limit applies to the finished text, ellipsis included: 81 letters become 79 letters and
    // the ellipsis, which makes 80 characters again.
    EXPECT_LE(graphemes::count(shown), PairingViewRules::kLabelLimit);
}

// The rows fix the order of the steps. Control and direction characters are removed, not replaced
// by spaces, so "Mac\nmini\tM2" closes up to "MacminiM2", while an ordinary inner space stays.
// Counting comes after the removal: 80 pairs of x and U+202A are 160 code points, yet 80 letters
// remain and nothing is cut. A label with nothing visible left gets the fallback name.
INSTANTIATE_TEST_SUITE_P(
    Labels, DeviceLabelTest,
    ::testing::Values(
        LabelCase{"Plain", QStringLiteral("Рабочий ноутбук"), QStringLiteral("Рабочий ноутбук")},
        LabelCase{"Empty", QString(), QStringLiteral("Новое устройство")},
        LabelCase{"OnlySpaces", QStringLiteral("   "), QStringLiteral("Новое устройство")},
        LabelCase{"OnlyControls", QStringLiteral("\n\t\r\u0007"), QStringLiteral("Новое устройство")},
        LabelCase{"LineBreaksAndTabs", QStringLiteral("Mac\nmini\tM2"), QStringLiteral("MacminiM2")},
        LabelCase{"C1Control", QStringLiteral("Mac\u0085Pro"), QStringLiteral("MacPro")},
        LabelCase{"RightToLeftOverride", QStringLiteral("Mac \u202Egnp.exe"), QStringLiteral("Mac gnp.exe")},
        LabelCase{"IsolatesAndMarks", QStringLiteral("\u2066A\u2069\u200E\u200FB\u061C"),
                  QStringLiteral("AB")},
        LabelCase{"LineSeparator", QStringLiteral("A\u2028B\u2029C"), QStringLiteral("ABC")},
        LabelCase{"Exactly80", repeated(QStringLiteral("x"), 80), repeated(QStringLiteral("x"), 80)},
        LabelCase{"81IsCut", repeated(QStringLiteral("x"), 81),
                  repeated(QStringLiteral("x"), 79) + QStringLiteral("…")},
        LabelCase{"EmojiCountOnce", repeated(kFamily, 80), repeated(kFamily, 80)},
        LabelCase{"EmojiCutWhole", repeated(kFamily, 81), repeated(kFamily, 79) + QStringLiteral("…")},
        LabelCase{"CombiningMarksCutWhole", repeated(kAccented, 90),
                  repeated(kAccented, 79) + QStringLiteral("…")},
        LabelCase{"ControlsDoNotCount", repeated(QStringLiteral("x\u202A"), 80),
                  repeated(QStringLiteral("x"), 80)}),
    [](const auto& info) { return std::string(info.param.name); });

// The request has the right prefix and a pending status, but its payload does not pass, so there
// is no device name to take from it. The label falls back to the same text as an empty name.
TEST(PairingViewRulesTest, ARequestThatFailsItsChecksIsANewDevice) {
    const Item item{QStringLiteral("b1d6ab43-5d8c-4a3a-9d33-0e4f8e6f7a10"),
                    QStringLiteral("velarin-chat-pair-request-v1:AAAA"), QStringLiteral("pending"),
                    QStringLiteral("2026-12-01T12:10:00Z"), std::nullopt};
    EXPECT_EQ(PairingViewRules::deviceLabel(item), QStringLiteral("Новое устройство"));
}

// --- The overlay and the sheet over two computers ----------------------------------------------------

class AutomaticChatPairingViewsTest : public AutomaticChatPairingFixture {
protected:
    // Moves the computer's flow into a new overlay inside a hidden host window. Afterwards the
    // flow has to be reached through overlay.modifier(), because c.flow has been given away. The
    // returned reference is good until TearDown clears the hosts.
    AutomaticChatPairingOverlay& overlayOf(PairingComputer& c) {
        // The overlay takes the flow over; the computer keeps a plain pointer to it through `flows`.
        auto host = std::make_unique<QWidget>();
        host->resize(900, 600);
        // The host is the overlay's Qt parent and deletes it, which is why a plain new is enough
        // here.
        auto* overlay = new AutomaticChatPairingOverlay(std::move(c.flow), host.get());
        flows.push_back(&overlay->modifier());
        hosts.push_back(std::move(host));
        return *overlay;
    }
    // Runs one poll to its end for the account now signed in; without an account there is no id to
    // dereference. A failed ASSERT leaves this helper only, and the calling test goes on.
    static void poll(AutomaticChatPairingModifier& flow) {
        ASSERT_TRUE(run(flow.poll(*flow.currentAccountID())).ok());
    }
    // Finds the first descendant of type W whose text matches exactly, hidden ones included. Null
    // means there is no such widget, and some tests check for just that.
    template <class W>
    static W* child(QWidget* in, const QString& text) {
        for (W* widget : in->findChildren<W*>()) {
            if (widget->text() == text) {
                return widget;
            }
        }
        return nullptr;
    }
    // Collects the label lines a user would see in a widget. isVisibleTo(in) answers as if the
    // widget itself were shown, so this works though most hosts are never opened. Texts of buttons
    // and check boxes are not QLabels and so are missing from the list.
    static QStringList texts(QWidget* in) {
        QStringList all;
        for (QLabel* label : in->findChildren<QLabel*>()) {
            if (!label->text().isEmpty() && label->isVisibleTo(in)) {
                all.append(label->text());
            }
        }
        return all;
    }
    // Clearing the hosts deletes the overlays, and with them the flows they took over, while the
    // fixture's computers still exist. The pointers in flows are stale from then on and are
    // dropped straight after.
    void TearDown() override {
        hosts.clear();
        flows.clear();
    }

    std::vector<std::unique_ptr<QWidget>> hosts;
    // Pointers without ownership; each is valid as long as its overlay's host is in hosts.
    std::vector<AutomaticChatPairingModifier*> flows;
};

TEST_F(AutomaticChatPairingViewsTest, ShowsNothingWithoutRequestOrFailure) {
    PairingComputer& trusted = trustedComputer();
    AutomaticChatPairingOverlay& overlay = overlayOf(trusted);
    poll(overlay.modifier());
    EXPECT_EQ(overlay.outgoingCard(), nullptr);
    EXPECT_EQ(overlay.incomingCard(), nullptr);
    // The overlay hides itself as well as its cards. The question is put relative to the parent,
    // since the host was never shown and isVisible() would be false in any case.
    EXPECT_FALSE(overlay.isVisibleTo(overlay.parentWidget()));
}

TEST_F(AutomaticChatPairingViewsTest, WaitingCardShowsTheCodeAndRecordsTheConfirmation) {
    trustedComputer();
    PairingComputer& requester = newComputer();
    AutomaticChatPairingOverlay& overlay = overlayOf(requester);
    AutomaticChatPairingModifier& flow = overlay.modifier();
    // The first poll of a new computer is what creates its request: outgoing() has a value right
    // after it.
    poll(flow);
    ASSERT_NE(overlay.outgoingCard(), nullptr);
    EXPECT_EQ(overlay.outgoingCard()->objectName(), QStringLiteral("pairingWaiting"));
    ASSERT_TRUE(flow.relay().outgoing().has_value());
    const Item outgoing = *flow.relay().outgoing();
    const QString code = *flow.verificationCode(outgoing);
    // filter() below matches parts of lines, so the sentence that ends in the code counts as one
    // hit, and a second label with the bare code would make two.
    const QStringList shown = texts(overlay.outgoingCard());
    EXPECT_TRUE(shown.contains(QStringLiteral("Откройте Velarin на доверенном устройстве")));
    // The code shows once, in the code line, with the switch below.
    EXPECT_EQ(shown.filter(code).size(), 1);
    EXPECT_TRUE(shown.contains(QStringLiteral("Сверьте весь код: ") + code));

    auto* match =
        child<QCheckBox>(overlay.outgoingCard(), QStringLiteral("Код совпадает с доверенным устройством"));
    ASSERT_NE(match, nullptr);
    EXPECT_FALSE(match->isChecked());
    // A tick records the transcript of this very request, not a bare yes, so the confirmation can
    // be compared with the request later.
    match->click();
    EXPECT_EQ(flow.confirmedRequesterTranscript(), flow.transcript(outgoing));
    // The check box is searched for again rather than reused, so the test holds even if the change
    // replaced the card's widgets.
    match =
        child<QCheckBox>(overlay.outgoingCard(), QStringLiteral("Код совпадает с доверенным устройством"));
    ASSERT_NE(match, nullptr);
    EXPECT_TRUE(match->isChecked());
    // A second click takes the confirmation back completely: the flow holds no transcript at all,
    // not an empty one.
    match->click();
    EXPECT_EQ(flow.confirmedRequesterTranscript(), std::nullopt);
}

TEST_F(AutomaticChatPairingViewsTest, WaitingCardWithoutCodeSaysItIsBeingPrepared) {
    trustedComputer();
    PairingComputer& requester = newComputer();
    AutomaticChatPairingOverlay& overlay = overlayOf(requester);
    poll(overlay.modifier());
    ASSERT_NE(overlay.outgoingCard(), nullptr);
    // Without account data no code can be computed.
    std::optional<LiveSnapshot> snapshot = requester.client->session->snapshot();
    snapshot->account.id = QStringLiteral("not-a-uuid");
    // No poll follows, so the card has to react to the change of session data by itself. The
    // request still exists, which is why the card stays and only its code line changes.
    LiveSessionTestPeer::setSnapshot(*requester.client->session, snapshot);
    ASSERT_NE(overlay.outgoingCard(), nullptr);
    EXPECT_TRUE(texts(overlay.outgoingCard()).contains(QStringLiteral("Код сверки готовится…")));
    // The switch is absent, not just disabled: without a code there is nothing the user could have
    // compared.
    EXPECT_EQ(
        child<QCheckBox>(overlay.outgoingCard(), QStringLiteral("Код совпадает с доверенным устройством")),
        nullptr);
}

TEST_F(AutomaticChatPairingViewsTest, RelayFailureCardShowsOnlyWithoutAnOwnRequestAndRetries) {
    PairingComputer& trusted = trustedComputer();
    AutomaticChatPairingOverlay& overlay = overlayOf(trusted);
    AutomaticChatPairingModifier& flow = overlay.modifier();
    pairings.failRequest("GET", "/mobile/chat/pairings", 1, devservice::Response::json(500, "{}"));
    // The helper still expects the poll to succeed, because a failed read of the pairings is
    // reported through the relay's error and not through the result of poll.
    poll(flow);
    ASSERT_TRUE(flow.relay().error().has_value());
    ASSERT_NE(overlay.outgoingCard(), nullptr);
    EXPECT_EQ(overlay.outgoingCard()->objectName(), QStringLiteral("pairingRelayFailure"));
    // The card shows its own text, never the relay's description.
    EXPECT_EQ(texts(overlay.outgoingCard()),
              QStringList{QStringLiteral("Не удалось обновить привязку устройства.")});

    QPushButton* retry = child<QPushButton>(overlay.outgoingCard(), QStringLiteral("Повторить"));
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isEnabled());
    // Reads have already been counted by now, so the check after the retry is relative: exactly
    // one more than before the click.
    const int reads = sent("GET", "/mobile/chat/pairings");
    retry->click();
    // The click only starts the request. The failure was set up for a single call, so this read
    // succeeds, clears the error and takes the card away.
    until([&] { return !flow.relay().error().has_value(); });
    EXPECT_EQ(sent("GET", "/mobile/chat/pairings"), reads + 1);
    EXPECT_EQ(overlay.outgoingCard(), nullptr);
}

TEST_F(AutomaticChatPairingViewsTest, AnOwnRequestHidesTheFailureCardAndSitsAboveTheIncomingCard) {
    PairingComputer& trusted = trustedComputer();
    PairingComputer& requester = newComputer();
    AutomaticChatPairingOverlay& overlay = overlayOf(requester);
    AutomaticChatPairingModifier& flow = overlay.modifier();
    poll(flow);
    // A request of another new computer reaches this one's inbox too.
    PairingComputer& another = newComputer();
    // This computer has no overlay, so its flow is still its own and can be polled directly; that
    // puts its request on the server before the next poll here.
    ASSERT_TRUE(run(another.flow->poll(another.accountID())).ok());
    poll(flow);
    // The error is set by hand after the last poll, so all three states exist at once: an own
    // request, an incoming one and a failure.
    flow.relay().setError(QStringLiteral("failure"));
    ASSERT_NE(overlay.outgoingCard(), nullptr);
    EXPECT_EQ(overlay.outgoingCard()->objectName(), QStringLiteral("pairingWaiting"));
    ASSERT_NE(overlay.incomingCard(), nullptr);
    // The count is 1 although two requests are open on the account: a computer's own request does
    // not count as incoming.
    EXPECT_TRUE(texts(overlay.incomingCard()).contains(QStringLiteral("Запрос на привязку устройства: 1")));

    overlay.parentWidget()->show();
    // Positions mean something only once the window is shown and laid out, so the geometry checks
    // wait for this.
    until([&] { return overlay.isVisible(); });
    EXPECT_LT(overlay.outgoingCard()->geometry().top(), overlay.incomingCard()->geometry().top());
    EXPECT_EQ(overlay.outgoingCard()->geometry().top(), AutomaticChatPairingOverlay::kPadding);
    EXPECT_EQ(overlay.geometry().top(), 0);
    EXPECT_EQ(overlay.geometry().center().x(), overlay.parentWidget()->rect().center().x());
    EXPECT_LE(overlay.outgoingCard()->width(), PairingCard::kMaximumWidth);
    (void)trusted;
}

TEST_F(AutomaticChatPairingViewsTest, AnswerReceivedCardOpensTheChatsOnlyOnceConfirmed) {
    PairingComputer& trusted = trustedComputer();
    // The chat lock is on so that the test can count how many times opening the chats asks for an
    // unlock.
    PairingComputer& requester = newComputer(/*chatLockOn=*/true);
    AutomaticChatPairingOverlay& overlay = overlayOf(requester);
    AutomaticChatPairingModifier& flow = overlay.modifier();
    poll(flow);
    ASSERT_TRUE(run(trusted.flow->poll(trusted.accountID())).ok());
    // value(0) gives a default Item when the list is empty, so a missing request shows up as a
    // failed approval and not as an access outside the list.
    const Item incoming = trusted.flow->pendingIncoming().value(0);
    // The review comes before the confirmation because a new opening drops an earlier one; in the
    // other order the approval below would have no confirmation to rely on.
    trusted.flow->review();
    trusted.flow->setConfirmedIncomingTranscript(trusted.flow->transcript(incoming));
    ASSERT_TRUE(run(trusted.flow->approve(incoming)).ok());
    // The requester learns of the approval only by polling again.
    poll(flow);

    ASSERT_NE(overlay.outgoingCard(), nullptr);
    EXPECT_EQ(overlay.outgoingCard()->objectName(), QStringLiteral("pairingAnswerReceived"));
    ASSERT_TRUE(flow.relay().outgoing().has_value());
    const QString code = *flow.verificationCode(*flow.relay().outgoing());
    EXPECT_TRUE(texts(overlay.outgoingCard()).contains(QStringLiteral("Сверьте весь код: ") + code));
    QPushButton* open = child<QPushButton>(overlay.outgoingCard(), QStringLiteral("Открыть чаты"));
    ASSERT_NE(open, nullptr);
    // The trusted side's approval is not enough: this side has to confirm the code too before the
    // chats can be opened.
    EXPECT_FALSE(open->isEnabled());

    child<QCheckBox>(overlay.outgoingCard(), QStringLiteral("Код совпадает с доверенным устройством"))
        ->click();
    // Looked up again after the tick, for the same reason as any control whose card may have been
    // rebuilt.
    open = child<QPushButton>(overlay.outgoingCard(), QStringLiteral("Открыть чаты"));
    ASSERT_TRUE(open->isEnabled());
    open->click();
    until([&] { return !requester.store().pairingRequired(); });
    // The whole opening costs one unlock prompt, however many protected items it reads.
    EXPECT_EQ(*requester.unlockPrompts, 1);
    // A wait of its own, because the card may go a little later than the store's pairing flag.
    until([&] { return overlay.outgoingCard() == nullptr; });
}

TEST_F(AutomaticChatPairingViewsTest, RefusedCardStartsAgain) {
    PairingComputer& trusted = trustedComputer();
    PairingComputer& requester = newComputer();
    AutomaticChatPairingOverlay& overlay = overlayOf(requester);
    AutomaticChatPairingModifier& flow = overlay.modifier();
    poll(flow);
    ASSERT_TRUE(run(trusted.flow->poll(trusted.accountID())).ok());
    ASSERT_TRUE(run(trusted.flow->reject(trusted.flow->pendingIncoming().value(0))).ok());
    poll(flow);
    ASSERT_NE(overlay.outgoingCard(), nullptr);
    EXPECT_EQ(overlay.outgoingCard()->objectName(), QStringLiteral("pairingRefused"));
    EXPECT_TRUE(texts(overlay.outgoingCard()).contains(QStringLiteral("Привязка отклонена")));
    ASSERT_TRUE(flow.relay().outgoing().has_value());
    // Kept as a copy, since the restart below removes the request it came from.
    const QString firstCode = flow.relay().outgoing()->requestCode;

    child<QPushButton>(overlay.outgoingCard(), QStringLiteral("Начать заново"))->click();
    // The card goes at the click, without a poll. The next poll then creates a fresh request,
    // whose code has to differ from the refused one.
    EXPECT_EQ(overlay.outgoingCard(), nullptr);
    poll(flow);
    ASSERT_TRUE(flow.relay().outgoing().has_value());
    EXPECT_NE(flow.relay().outgoing()->requestCode, firstCode);
    EXPECT_EQ(overlay.outgoingCard()->objectName(), QStringLiteral("pairingWaiting"));
}

TEST_F(AutomaticChatPairingViewsTest, SheetComparesApprovesAndCloses) {
    PairingComputer& trusted = trustedComputer();
    PairingComputer& first = newComputer();
    PairingComputer& second = newComputer();
    // The order of these two polls matters: the sheet is expected to open on the request of the
    // computer that asked first.
    ASSERT_TRUE(run(first.flow->poll(first.accountID())).ok());
    ASSERT_TRUE(run(second.flow->poll(second.accountID())).ok());
    ASSERT_TRUE(first.relay().outgoing().has_value());
    const QString firstID = first.relay().outgoing()->id;
    AutomaticChatPairingOverlay& overlay = overlayOf(trusted);
    AutomaticChatPairingModifier& flow = overlay.modifier();
    poll(flow);
    ASSERT_NE(overlay.incomingCard(), nullptr);
    EXPECT_TRUE(texts(overlay.incomingCard()).contains(QStringLiteral("Запрос на привязку устройства: 2")));

    // An earlier confirmation never carries over into a new opening.
    flow.setConfirmedIncomingTranscript(QStringLiteral("earlier"));
    child<QPushButton>(overlay.incomingCard(), QStringLiteral("Проверить"))->click();
    ChatPairingComparisonSheet* sheet = overlay.sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->item().id, firstID);
    EXPECT_EQ(sheet->deviceLabel()->text(), QStringLiteral("Устройство: Test computer"));
    // The name was chosen on the other computer, so any markup in it has to appear as typed and
    // not be rendered.
    EXPECT_EQ(sheet->deviceLabel()->textFormat(), Qt::PlainText);
    const QString code = *flow.verificationCode(sheet->item());
    EXPECT_EQ(sheet->codeLabel()->text(), code);
    EXPECT_TRUE(sheet->codeLabel()->isVisibleTo(sheet));
    // The button for opening the chats is offered only when the code is missing; here the code is
    // ready.
    EXPECT_FALSE(sheet->openChatsButton()->isVisibleTo(sheet));
    EXPECT_FALSE(sheet->matchSwitch()->isChecked());
    EXPECT_TRUE(sheet->matchSwitch()->isEnabled());
    EXPECT_FALSE(sheet->approveButton()->isEnabled());
    EXPECT_TRUE(sheet->rejectButton()->isEnabled());
    EXPECT_FALSE(sheet->errorLine()->isVisibleTo(sheet));

    // The tick passes through the flow: it records the transcript of the shown request, and that
    // in turn enables the approve button.
    sheet->matchSwitch()->click();
    EXPECT_EQ(flow.confirmedIncomingTranscript(), flow.transcript(sheet->item()));
    EXPECT_TRUE(sheet->approveButton()->isEnabled());
    sheet->approveButton()->click();
    until([&] { return flow.approvedIncomingID() == firstID; });
    // Approved: the sheet stays, with "Закрыть" and a disabled "Разрешено".
    ASSERT_EQ(overlay.sheet(), sheet);
    EXPECT_TRUE(sheet->approvedLine()->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->closeButton()->isVisibleTo(sheet));
    // After the approval there is nothing left to refuse, so the close button takes over.
    EXPECT_FALSE(sheet->rejectButton()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->approveButton()->text(), QStringLiteral("Разрешено"));
    EXPECT_FALSE(sheet->approveButton()->isEnabled());

    // Closing clears the flow's selection, and the overlay then lets go of the sheet, so the local
    // pointer must not be used after this click.
    sheet->closeButton()->click();
    EXPECT_EQ(flow.selectedIncoming(), std::nullopt);
    EXPECT_EQ(overlay.sheet(), nullptr);
}

TEST_F(AutomaticChatPairingViewsTest, DismissingTheSheetClearsTheSelection) {
    PairingComputer& trusted = trustedComputer();
    PairingComputer& requester = newComputer();
    ASSERT_TRUE(run(requester.flow->poll(requester.accountID())).ok());
    AutomaticChatPairingOverlay& overlay = overlayOf(trusted);
    poll(overlay.modifier());
    // The selection is made on the flow and not with the card's button, which shows that the sheet
    // follows the flow's state.
    overlay.modifier().review();
    ASSERT_NE(overlay.sheet(), nullptr);
    // QDialog calls reject() for the Escape key and for closing the window, so this covers leaving
    // the sheet without its own buttons.
    overlay.sheet()->reject();
    EXPECT_EQ(overlay.modifier().selectedIncoming(), std::nullopt);
    EXPECT_EQ(overlay.sheet(), nullptr);
}

TEST_F(AutomaticChatPairingViewsTest, SheetWithoutCodeAsksToOpenTheChatsFirst) {
    PairingComputer& trusted = trustedComputer(/*chatLockOn=*/true);
    PairingComputer& requester = newComputer();
    ASSERT_TRUE(run(requester.flow->poll(requester.accountID())).ok());
    AutomaticChatPairingOverlay& overlay = overlayOf(trusted);
    AutomaticChatPairingModifier& flow = overlay.modifier();
    poll(flow);
    // Without the trusted computer's stored trust (no pinned root) there is no code yet.
    trusted.client->keychain->items.remove(
        {ChatKeychain::service(ChatKeychain::kTrust), ChatE2EE::canonicalUUID(trusted.client->accountID)});
    // The sheet opens even without a code. It then offers the way to get one and keeps both the
    // switch and the approval locked.
    flow.review();
    ChatPairingComparisonSheet* sheet = overlay.sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->codeLabel()->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->openChatsHint()->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->openChatsButton()->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->openChatsButton()->isEnabled());
    EXPECT_FALSE(sheet->matchSwitch()->isEnabled());
    EXPECT_FALSE(sheet->approveButton()->isEnabled());

    // Opening the chats loads the identity again, which pins the root: the code appears.
    sheet->openChatsButton()->click();
    // Two conditions, because the code can appear while the store is still loading, and the checks
    // below need the finished state.
    until([&] { return flow.verificationCode(sheet->item()).has_value() && !trusted.store().isLoading(); });
    // Makes the sheet read the flow once more, so the checks do not depend on which update reached
    // it last.
    sheet->refresh();
    EXPECT_EQ(*trusted.unlockPrompts, 1);
    EXPECT_TRUE(sheet->codeLabel()->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->matchSwitch()->isEnabled());
}

TEST_F(AutomaticChatPairingViewsTest, SheetSwitchTurnsOffWhenTheTranscriptChanges) {
    PairingComputer& trusted = trustedComputer();
    PairingComputer& requester = newComputer();
    ASSERT_TRUE(run(requester.flow->poll(requester.accountID())).ok());
    AutomaticChatPairingOverlay& overlay = overlayOf(trusted);
    AutomaticChatPairingModifier& flow = overlay.modifier();
    poll(flow);
    flow.review();
    ChatPairingComparisonSheet* sheet = overlay.sheet();
    sheet->matchSwitch()->click();
    ASSERT_TRUE(sheet->approveButton()->isEnabled());

    // Another account id makes another transcript: the recorded one no longer counts.
    std::optional<LiveSnapshot> other = trusted.client->session->snapshot();
    // The account id is part of the transcript, so changing it alone is enough to make the
    // recorded confirmation out of date.
    other->account.id = bob.id;
    LiveSessionTestPeer::setSnapshot(*trusted.client->session, other);
    // The switch is on only while the recorded transcript equals the present one. A plain stored
    // flag would stay on here and leave the approval open for something the user never compared.
    EXPECT_FALSE(sheet->matchSwitch()->isChecked());
    EXPECT_FALSE(sheet->approveButton()->isEnabled());
}

TEST_F(AutomaticChatPairingViewsTest, SheetShowsARelayFailureAndNamesAnUnreadableRequestANewDevice) {
    PairingComputer& trusted = trustedComputer();
    AutomaticChatPairingOverlay& overlay = overlayOf(trusted);
    AutomaticChatPairingModifier& flow = overlay.modifier();
    poll(flow);
    const Item unreadable{QStringLiteral("b1d6ab43-5d8c-4a3a-9d33-0e4f8e6f7a10"),
                          QStringLiteral("velarin-chat-pair-request-v1:AAAA"), QStringLiteral("pending"),
                          QStringLiteral("2026-12-01T12:10:00Z"), std::nullopt};
    // The item is selected directly although the relay never delivered it, which brings an
    // unreadable request into the sheet.
    flow.setSelectedIncoming(unreadable);
    ChatPairingComparisonSheet* sheet = overlay.sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->deviceLabel()->text(), QStringLiteral("Устройство: Новое устройство"));
    EXPECT_FALSE(sheet->codeLabel()->isVisibleTo(sheet));
    // The sheet answers at once with its own sentence; the word given here does not appear in it.
    flow.relay().setError(QStringLiteral("failure"));
    EXPECT_TRUE(sheet->errorLine()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->errorLine()->text(),
              QStringLiteral("Не удалось выполнить привязку. Повторите попытку."));
}

} // namespace
