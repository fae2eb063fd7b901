/*
 * These tests cover pairing by hand, where codes travel as text: the new computer's view shows a
 * request code and takes an approval, and the trusted computer's sheet takes the request and shows
 * the approval. Simple tests build a view over an untouched store and set the store's state
 * through Peer. The others activate stores, click the real buttons and wait until the store has
 * finished pairing. Widgets are found by object name, so renaming one in a view breaks its tests
 * here. The last test walks the whole way through the clipboard.
 */
#include "chat/pairing/ui/ChatPairingApprovalView.h"
#include "chat/pairing/ui/ChatPairingRequiredView.h"

#include "chat/e2ee/ChatPairing.h"
#include "chat/pairing/ui/PairingViewParts.h"
#include "ui/VelarinTheme.h"

#include "ChatStoreFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

using testing_support::waitUntil;

namespace {

// Taken from the production constant, while the request table further down spells the prefix out,
// so a change of the prefix fails there.
const QString kPrefix = QString(ChatPairing::requestPrefix);

// Looks a widget up by object name. A miss is reported with that name and does not stop the test,
// so the output says which part was absent.
template <class W>
W* part(QWidget& view, const char* name) {
    W* found = view.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

class ManualPairingViewsTest : public ChatStoreFixture {
protected:
    // A computer of Alice whose store is untouched; the views' store states are set directly.
    ChatStore& store() {
        // The client is made on first use and then kept, so several views in one test share one
        // store and see the same state changes.
        if (!m_client) {
            m_client = &client(alice);
        }
        return *m_client->store;
    }

    // What shows on screen: visible to the view itself (which is never shown on a screen here).
    static bool shows(QWidget* widget, QWidget& view) { return widget && widget->isVisibleTo(&view); }

    // Types `text` into a field as the user would leave it.
    static void type(QPlainTextEdit* field, const QString& text) { field->setPlainText(text); }

private:
    ChatStoreClient* m_client = nullptr;
};

// --- the view on the new computer ----------------------------------------------------------------

TEST_F(ManualPairingViewsTest, RequiredViewWithoutCodesFoldsAwayOnlyTheApprovalField) {
    ChatPairingRequiredView view(store());
    auto* disclosure = part<QToolButton>(view, "manualPairingDisclosure");
    auto* manual = part<QWidget>(view, "manualPairing");
    EXPECT_EQ(disclosure->text(), QStringLiteral("Ручной перенос для старой версии"));
    EXPECT_FALSE(shows(manual, view)) << "collapsed at first";

    disclosure->click();
    EXPECT_TRUE(shows(manual, view));
    // The section is open now, so a hidden part is hidden for its own reason: there is no request
    // code to show. With the fold closed these checks would pass whatever the view did, since
    // visibility takes every parent up to the view into account.
    EXPECT_FALSE(shows(part<QWidget>(view, "pairingFingerprintRow"), view));
    EXPECT_FALSE(shows(part<QWidget>(view, "pairingRequestCodeBox"), view));
    EXPECT_FALSE(shows(part<QPushButton>(view, "copyRequestButton"), view));
    EXPECT_FALSE(shows(part<QPushButton>(view, "shareRequestButton"), view));
    EXPECT_TRUE(shows(part<QPlainTextEdit>(view, "approvalField"), view));
    EXPECT_TRUE(shows(part<QPushButton>(view, "finishPairingButton"), view));
    EXPECT_FALSE(shows(part<QLabel>(view, "pairingError"), view));

    disclosure->click();
    EXPECT_FALSE(shows(manual, view));
}

TEST_F(ManualPairingViewsTest, RequiredViewShowsTheStoresCodeAndCopyReplacesTheClipboard) {
    ChatPairingRequiredView view(store());
    const QString code = kPrefix + QStringLiteral("eyJ2IjoxfQ");
    // The code and its fingerprint are set together, and the view has to pick both up after it was
    // built.
    Peer::setPairingRequest(store(), code, ChatPairing::fingerprint(code));
    EXPECT_EQ(part<QLabel>(view, "pairingFingerprint")->text(), ChatPairing::fingerprint(code));
    EXPECT_EQ(part<PairingCodeText>(view, "pairingRequestCode")->code(), code);

    // Whatever the clipboard held, rich text included, goes.
    auto* held = new QMimeData;
    held->setHtml(QStringLiteral("<b>старое</b>"));
    held->setText(QStringLiteral("старое"));
    QGuiApplication::clipboard()->setMimeData(held);
    part<QPushButton>(view, "copyRequestButton")->click();
    // Read anew after the click, as the old data object no longer belongs to the clipboard. Were
    // only the plain text replaced, the HTML set above would still be there.
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(copied->text(), code);
    EXPECT_FALSE(copied->hasHtml());

    // Emptied first, so that the text found afterwards can only come from the second button.
    QGuiApplication::clipboard()->clear();
    part<QPushButton>(view, "shareRequestButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code) << "passing it on copies it here";

    // The store drops the pending device: the code goes with it.
    Peer::setPairingRequest(store(), std::nullopt, std::nullopt);
    // Opens the section before the check, because in the closed state the code box would count as
    // hidden anyway.
    view.findChild<QToolButton*>(QStringLiteral("manualPairingDisclosure"))->click();
    EXPECT_FALSE(shows(part<QWidget>(view, "pairingRequestCodeBox"), view));
}

// One combination of typed approval text and store state, with the button state and title it has
// to lead to.
struct FinishCase {
    const char* name;
    QString approval;
    bool isPairing;
    bool enabled;
    QString title;
};

class RequiredViewFinishTest : public ManualPairingViewsTest,
                               public ::testing::WithParamInterface<FinishCase> {};

// The button needs some text other than spaces and line breaks, and a store that is not pairing.
// Blank lines around a code do no harm. In the last row the text alone would enable the button,
// but the running pairing disables it and changes its title.
const FinishCase kFinishCases[] = {
    {"Empty", QString(), false, false, QStringLiteral("Завершить привязку")},
    {"OnlySpacesAndLineBreaks", QStringLiteral("  \n\t\n  "), false, false,
     QStringLiteral("Завершить привязку")},
    {"CodeBetweenBlankLines", QStringLiteral("\n\nvelarin-approval\n\n"), false, true,
     QStringLiteral("Завершить привязку")},
    {"WhilePairing", QStringLiteral("velarin-approval"), true, false, QStringLiteral("Проверяем…")},
};

TEST_P(RequiredViewFinishTest, ButtonFollowsTheTextAndTheStore) {
    const FinishCase& c = GetParam();
    ChatPairingRequiredView view(store());
    type(part<QPlainTextEdit>(view, "approvalField"), c.approval);
    // Set after the typing, so the button has to follow the store as well as the field.
    Peer::setPairing(store(), c.isPairing);
    auto* finish = part<QPushButton>(view, "finishPairingButton");
    EXPECT_EQ(finish->isEnabled(), c.enabled);
    EXPECT_EQ(finish->text(), c.title);
}

INSTANTIATE_TEST_SUITE_P(Approval, RequiredViewFinishTest, ::testing::ValuesIn(kFinishCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManualPairingViewsTest, StoreFailuresShowAsPlainTextInTheNegativeColour) {
    ChatPairingRequiredView required(store());
    ChatPairingApprovalView approval(store());
    // The message holds markup on purpose: the label has to show the tags as characters.
    const QString text = QStringLiteral("<b>На этом Mac нет ожидающего запроса привязки.</b>");
    Peer::setError(store(), text);
    // Both views watch the same store, so one error has to reach both, and clearing it has to hide
    // both lines.
    for (QWidget* view : {static_cast<QWidget*>(&required), static_cast<QWidget*>(&approval)}) {
        auto* error = part<QLabel>(*view, "pairingError");
        EXPECT_TRUE(shows(error, *view));
        EXPECT_EQ(error->text(), text);
        EXPECT_EQ(error->textFormat(), Qt::PlainText);
        EXPECT_EQ(error->palette().color(QPalette::WindowText),
                  VelarinTheme::color(VelarinTheme::Role::Negative, QApplication::palette()));
    }
    Peer::setError(store(), std::nullopt);
    EXPECT_FALSE(shows(part<QLabel>(required, "pairingError"), required));
    EXPECT_FALSE(shows(part<QLabel>(approval, "pairingError"), approval));
}

TEST_F(ManualPairingViewsTest, ColoursFollowAnAppearanceChangeAfterTheViewsWereBuilt) {
    QApplication::setPalette(VelarinTheme::lightPalette());
    ChatPairingRequiredView required(store());
    ChatPairingApprovalView approval(store());
    Peer::setError(store(), QStringLiteral("Сбой"));
    // Starting from the light palette, dark comes first, so that each pass is a real change.
    // Ending with light also leaves the application in the palette the test began with.
    for (const bool dark : {true, false}) {
        QApplication::setPalette(dark ? VelarinTheme::darkPalette() : VelarinTheme::lightPalette());
        // Lets queued change events run, so that the views have updated their colours before they
        // are read.
        QApplication::processEvents();
        const QString appearance = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (QWidget* view : {static_cast<QWidget*>(&required), static_cast<QWidget*>(&approval)}) {
            EXPECT_EQ(part<QLabel>(*view, "pairingError")->palette().color(QPalette::WindowText),
                      VelarinTheme::color(VelarinTheme::Role::Negative, dark))
                << appearance.toStdString();
        }
        // The request field's outline is drawn from the style sheet, which is rebuilt with the colour.
        const QString outline = VelarinTheme::color(VelarinTheme::Role::Fill, dark).name(QColor::HexArgb);
        // The colour is looked for as text in the #AARRGGBB form, so the style sheet has to write
        // it with its alpha part.
        EXPECT_TRUE(part<QPlainTextEdit>(approval, "requestField")->styleSheet().contains(outline))
            << appearance.toStdString();
    }
}

TEST_F(ManualPairingViewsTest, FailedFinishKeepsThePastedTextForAnotherTry) {
    ChatStoreClient& trusted = client(alice);
    // The trusted computer has to be set up before the second one is activated; that is what puts
    // the second one into the state where it needs pairing.
    ready(trusted);
    ChatStoreClient& newComputer = client(alice);
    ASSERT_TRUE(run(newComputer.store->activate()).ok());
    ChatPairingRequiredView view(*newComputer.store);
    auto* field = part<QPlainTextEdit>(view, "approvalField");
    // The outer line breaks are there on purpose: the check below compares the whole text, so
    // trimming the field after a failure would show.
    const QString pasted = QStringLiteral("\nне подтверждение\n");
    type(field, pasted);

    part<QPushButton>(view, "finishPairingButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !newComputer.store->isPairing(); }));
    ASSERT_TRUE(newComputer.store->error().has_value());
    EXPECT_EQ(part<QLabel>(view, "pairingError")->text(), *newComputer.store->error());
    EXPECT_EQ(PairingViewParts::typedText(field), pasted);
    EXPECT_TRUE(part<QPushButton>(view, "finishPairingButton")->isEnabled());
    // A failed try changes nothing about the state: the computer still has to be paired, and the
    // button can be used again.
    EXPECT_TRUE(newComputer.store->pairingRequired());
}

// --- the sheet on the trusted device ---------------------------------------------------------------

struct RequestCase {
    const char* name;
    QString request;
    bool looksLikeRequest;
};

class ApprovalViewRequestTest : public ManualPairingViewsTest,
                                public ::testing::WithParamInterface<RequestCase> {};

// The test is a plain prefix match on the text as typed. A leading space, a leading line break or
// another letter case fails it, while the prefix alone passes, since the sheet leaves the rest of
// the code to the store.
const RequestCase kRequestCases[] = {
    {"Empty", QString(), false},
    {"LeadingSpace", QStringLiteral(" velarin-chat-pair-request-v1:abc"), false},
    {"LeadingLineBreak", QStringLiteral("\nvelarin-chat-pair-request-v1:abc"), false},
    {"OtherLetterCase", QStringLiteral("Velarin-chat-pair-request-v1:abc"), false},
    {"PrefixAlone", QStringLiteral("velarin-chat-pair-request-v1:"), true},
    {"TrailingLineBreakCounts", QStringLiteral("velarin-chat-pair-request-v1:abc\n"), true},
};

TEST_P(ApprovalViewRequestTest, FingerprintAndConfirmFollowTheTextAsTyped) {
    const RequestCase& c = GetParam();
    ChatPairingApprovalView sheet(store());
    type(part<QPlainTextEdit>(sheet, "requestField"), c.request);
    auto* confirm = part<QPushButton>(sheet, "confirmDeviceButton");
    EXPECT_EQ(shows(part<QWidget>(sheet, "requestFingerprintRow"), sheet), c.looksLikeRequest);
    EXPECT_EQ(confirm->isEnabled(), c.looksLikeRequest);
    EXPECT_EQ(confirm->text(), QStringLiteral("Подтвердить устройство"));
    if (c.looksLikeRequest) {
        // In the row with a trailing line break the fingerprint covers that line break too, so it
        // differs from the one for the same code without it.
        EXPECT_EQ(part<QLabel>(sheet, "requestFingerprint")->text(), ChatPairing::fingerprint(c.request))
            << "over the text as typed, not trimmed";
    }
    // Runs for each row: while the store is pairing, the button is off and has its busy title,
    // whatever the field holds.
    Peer::setPairing(store(), true);
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_EQ(confirm->text(), QStringLiteral("Подтверждаем…"));
}

INSTANTIATE_TEST_SUITE_P(Request, ApprovalViewRequestTest, ::testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManualPairingViewsTest, FingerprintFollowsEveryEditAndClosingForgetsBothTexts) {
    ChatPairingApprovalView sheet(store());
    auto* field = part<QPlainTextEdit>(sheet, "requestField");
    auto* fingerprint = part<QLabel>(sheet, "requestFingerprint");
    type(field, kPrefix + QStringLiteral("a"));
    const QString first = fingerprint->text();
    // setPlainText leaves the cursor at the start, and the insertion happens at the cursor, so
    // without this move the new character would land before the prefix.
    field->moveCursor(QTextCursor::End);
    field->insertPlainText(QStringLiteral("\u00a0")); // a no-break space is a character of its own
    // Qt's toPlainText() turns a no-break space into an ordinary one. A fingerprint taken from
    // that would cover another text than the one typed, so the exact character is checked here.
    EXPECT_NE(fingerprint->text(), first);
    EXPECT_EQ(fingerprint->text(), ChatPairing::fingerprint(kPrefix + QStringLiteral("a\u00a0")));

    sheet.open();
    // Closing clears the request as well as the approval, so the next opening starts empty.
    sheet.reject();
    EXPECT_TRUE(field->toPlainText().isEmpty());
    EXPECT_EQ(sheet.approval(), std::nullopt);
}

TEST_F(ManualPairingViewsTest, MalformedRequestShowsTheStoresFailureAndOffersTheButtonAgain) {
    ChatStoreClient& trusted = client(alice);
    ready(trusted);
    ChatPairingApprovalView sheet(*trusted.store);
    // The prefix is right and the rest is not valid, so the sheet lets it through and the store
    // has to refuse it.
    type(part<QPlainTextEdit>(sheet, "requestField"), kPrefix + QStringLiteral("!!not-base64!!"));
    auto* confirm = part<QPushButton>(sheet, "confirmDeviceButton");
    ASSERT_TRUE(confirm->isEnabled());
    EXPECT_TRUE(shows(part<QWidget>(sheet, "requestFingerprintRow"), sheet));

    confirm->click();
    ASSERT_TRUE(waitUntil([&] { return !trusted.store->isPairing(); }));
    // The store can be done before the sheet has handled the last queued updates, so these run
    // first.
    QCoreApplication::processEvents();
    ASSERT_TRUE(trusted.store->error().has_value());
    EXPECT_EQ(part<QLabel>(sheet, "pairingError")->text(), *trusted.store->error());
    EXPECT_EQ(sheet.approval(), std::nullopt);
    EXPECT_FALSE(shows(part<QWidget>(sheet, "approvedSection"), sheet));
    EXPECT_TRUE(shows(confirm, sheet));
    // After a failure the confirm button is back with its first title, so the user can correct the
    // text and try again.
    EXPECT_TRUE(confirm->isEnabled());
    EXPECT_EQ(confirm->text(), QStringLiteral("Подтвердить устройство"));
}

// --- both together --------------------------------------------------------------------------------

TEST_F(ManualPairingViewsTest, TwoComputersOfOneAccountPairByHand) {
    ChatStoreClient& trusted = client(alice);
    ready(trusted);
    ChatStoreClient& newComputer = client(alice);
    ASSERT_TRUE(run(newComputer.store->activate()).ok());
    ASSERT_TRUE(newComputer.store->pairingRequired());

    // The new computer: its request code goes to the clipboard.
    ChatPairingRequiredView required(*newComputer.store);
    part<QToolButton>(required, "manualPairingDisclosure")->click();
    part<QPushButton>(required, "copyRequestButton")->click();
    const QString request = QGuiApplication::clipboard()->text();
    // What was copied is compared with the store's own code, which shows that the view passes it
    // on unchanged.
    ASSERT_EQ(request, *newComputer.store->pairingRequestCode());

    // The trusted computer: pasted, compared, confirmed.
    ChatPairingApprovalView sheet(*trusted.store);
    sheet.open();
    type(part<QPlainTextEdit>(sheet, "requestField"), request);
    // This is the comparison the user makes by eye: both sides compute the fingerprint from the
    // same request text, so equal values mean the code arrived whole.
    EXPECT_EQ(part<QLabel>(sheet, "requestFingerprint")->text(),
              part<QLabel>(required, "pairingFingerprint")->text());
    part<QPushButton>(sheet, "confirmDeviceButton")->click();
    ASSERT_TRUE(waitUntil([&] { return sheet.approval().has_value(); }))
        << trusted.store->error().value_or(QString()).toStdString();
    // The approval itself adds the second device to the registry, before the new computer has
    // pasted anything.
    EXPECT_EQ(chat.registry(alice.id)->devices.size(), 2);
    EXPECT_TRUE(shows(part<QWidget>(sheet, "approvedSection"), sheet));
    EXPECT_FALSE(shows(part<QPushButton>(sheet, "confirmDeviceButton"), sheet))
        << "only the close button remains";
    EXPECT_TRUE(shows(part<QPushButton>(sheet, "closeButton"), sheet));
    auto* code = part<PairingCodeText>(sheet, "approvalCode");
    EXPECT_EQ(code->code(), *sheet.approval());
    EXPECT_TRUE(code->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));

    // Editing the request afterwards keeps the approval.
    part<QPlainTextEdit>(sheet, "requestField")->insertPlainText(QStringLiteral("x"));
    // The approval belongs to the request that was confirmed, so a later edit of the field must
    // not throw it away.
    EXPECT_TRUE(sheet.approval().has_value());
    part<QPushButton>(sheet, "shareApprovalButton")->click();
    // Kept in a variable before the sheet is closed, because closing makes the sheet forget its
    // approval.
    const QString approval = QGuiApplication::clipboard()->text();
    ASSERT_EQ(approval, *sheet.approval());
    part<QPushButton>(sheet, "closeButton")->click();
    EXPECT_FALSE(sheet.isVisible());

    // Back on the new computer: pasted between blank lines, finished.
    type(part<QPlainTextEdit>(required, "approvalField"),
         QStringLiteral("\n\n") + approval + QStringLiteral("\n\n"));
    auto* finish = part<QPushButton>(required, "finishPairingButton");
    ASSERT_TRUE(finish->isEnabled());
    finish->click();
    // The busy title is there as soon as the click returns, so pairing has already begun and the
    // wait below cannot end before it started.
    EXPECT_EQ(finish->text(), QStringLiteral("Проверяем…"));
    ASSERT_TRUE(waitUntil([&] { return !newComputer.store->isPairing(); }));
    EXPECT_FALSE(newComputer.store->pairingRequired())
        << newComputer.store->error().value_or(QString()).toStdString();
    // Finishing uses the pending request up: its code is gone, no error remains, and the store no
    // longer asks for pairing.
    EXPECT_EQ(newComputer.store->pairingRequestCode(), std::nullopt);
    EXPECT_EQ(newComputer.store->error(), std::nullopt);
    EXPECT_FALSE(shows(part<QLabel>(required, "pairingError"), required));
}

} // namespace
