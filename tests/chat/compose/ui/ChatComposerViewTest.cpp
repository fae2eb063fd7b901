/*
 * Drives a shown composer view through key events, clicks and direct changes to the store, capture
 * and workspace state, then checks both the widgets and what reached the fakes. Key events are
 * delivered synchronously, so text can be checked at once. Recording, imports and thumbnails
 * finish later, so those tests call settle(), waitForImports() or wait on a signal first. File
 * dialogs never open: a fake picker keeps the callback and the test calls it with the chosen file.
 */
#include "ComposerFixture.h"

#include "chat/compose/ui/ChatAttachmentChip.h"
#include "chat/compose/ui/ChatComposerTextField.h"
#include "chat/compose/ui/ChatComposerView.h"
#include "chat/compose/ui/ChatFilePicker.h"
#include "support/CraftedFileNames.h"
#include "support/CraftedImages.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

using namespace std::chrono_literals;

namespace {

// Counts the dialogs asked for and keeps each callback instead of showing anything. The test plays
// the user by calling pendingFiles or pendingPhoto, which is valid only after the matching pick
// call, since an empty std::function throws when called.
class FakeFilePicker final : public ChatFilePicker {
public:
    void pickFiles(QWidget*, std::function<void(QList<QUrl>)> done) override {
        ++fileDialogs;
        pendingFiles = std::move(done);
    }
    void pickPhoto(QWidget*, std::function<void(std::optional<QUrl>)> done) override {
        ++photoDialogs;
        pendingPhoto = std::move(done);
    }
    int fileDialogs = 0;
    int photoDialogs = 0;
    std::function<void(QList<QUrl>)> pendingFiles;
    std::function<void(std::optional<QUrl>)> pendingPhoto;
};

// Encodes a real picture in memory, so that the code under test has something it can decode,
// unlike the "data" bytes that attach() writes.
QByteArray pngBytes(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ChatComposerViewTest : public ComposerFixture {
protected:
    ChatComposerViewTest() {
        // Anna is selected before the view exists, so every test starts with an open conversation
        // and the store can accept sends.
        store.select(anna);
        view = std::make_unique<ChatComposerView>(*composer, picker);
        view->resize(640, 240);
        view->show();
    }
    // The view refers to the composer, so it must be gone before the base destructor resets the
    // composer.
    ~ChatComposerViewTest() override { view.reset(); }

    // Sends a press without a release, straight to the field whether or not it has focus. With the
    // default empty text the field can act only on the key and its modifiers.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = QString()) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(view->field(), &event);
    }
    // Key by key, as a keyboard types it (Cyrillic included, which QTest's ASCII table lacks).
    void type(const QString& text) {
        for (const QChar c : text) {
            // The key code is Qt::Key_A for every character; the field takes what to insert from
            // the event's text. Use press() where the key itself matters.
            QKeyEvent pressed(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(c));
            QApplication::sendEvent(view->field(), &pressed);
            QKeyEvent released(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString(c));
            QApplication::sendEvent(view->field(), &released);
        }
    }

    // Shared with the view, so the test can still reach the counters and callbacks. It is
    // initialised before the constructor body hands it over.
    std::shared_ptr<FakeFilePicker> picker = std::make_shared<FakeFilePicker>();
    std::unique_ptr<ChatComposerView> view;
};

// One key combination and whether it should send; the name becomes the suffix of the test's name.
struct KeyRow {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool sends;
};

class ChatComposerKeysTest : public ChatComposerViewTest, public ::testing::WithParamInterface<KeyRow> {};

const KeyRow kKeyRows[] = {
    {"Return", Qt::Key_Return, Qt::NoModifier, true},
    {"CtrlReturn", Qt::Key_Return, Qt::ControlModifier, true},
    {"KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier, true},
    {"ShiftReturn", Qt::Key_Return, Qt::ShiftModifier, false},
    {"CtrlShiftReturn", Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, false},
    {"AltReturn", Qt::Key_Return, Qt::AltModifier, false},
};

// Test name suffixes must be unique and hold only ASCII letters, digits and underscores, which
// limits what a row may be called.
INSTANTIATE_TEST_SUITE_P(Keys, ChatComposerKeysTest, ::testing::ValuesIn(kKeyRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Text is typed on both sides of the key to show what the key did. If it sends, the store has the
// first word and the field only the second; if not, both words stay in one draft.
TEST_P(ChatComposerKeysTest, ReturnSendsAndAnyOtherModifierNeverPutsALineSeparatorInTheText) {
    type(QStringLiteral("привет"));
    press(GetParam().key, GetParam().modifiers, QStringLiteral("\r"));
    type(QStringLiteral("мир"));
    if (GetParam().sends) {
        ASSERT_EQ(store.sent.size(), 1);
        EXPECT_EQ(store.sent[0].text, QStringLiteral("привет"));
        EXPECT_EQ(view->field()->text(), QStringLiteral("мир"));
    } else {
        EXPECT_TRUE(store.sent.isEmpty());
        const QString draft = composer->composerState().text;
        // Qt's text widgets insert U+2028 for Shift+Return by default. Such a character would look
        // like a line break but travel in the message as something else, so the draft must not
        // contain one.
        EXPECT_FALSE(draft.contains(QChar::LineSeparator));
        EXPECT_FALSE(draft.contains(QChar::ParagraphSeparator));
        EXPECT_TRUE(draft.startsWith(QStringLiteral("привет")));
        EXPECT_TRUE(draft.endsWith(QStringLiteral("мир")));
    }
    // An exact comparison: only the row with Shift alone must give a plain line feed. The rows
    // with Ctrl+Shift and Alt are held just to the checks above.
    if (GetParam().modifiers == Qt::ShiftModifier) {
        EXPECT_EQ(composer->composerState().text, QStringLiteral("привет\nмир"));
    }
}

// The button is disabled for blank text, but Return still goes through to the store, whose refusal
// must leave the draft as it was.
TEST_F(ChatComposerViewTest, ReturnOnBlankTextAsksTheStoreWhichRefusesAndTheSpacesStay) {
    type(QStringLiteral("   "));
    EXPECT_FALSE(view->sendButton()->isEnabled());
    press(Qt::Key_Return);
    EXPECT_EQ(store.sendCalls, 1);
    EXPECT_EQ(view->field()->text(), QStringLiteral("   "));
    // An attachment makes the same blank text sendable. The accepted send then clears both the
    // chips and the three spaces.
    attach(QStringLiteral("a.txt"), QStringLiteral("text/plain"));
    EXPECT_TRUE(view->sendButton()->isEnabled());
    view->sendButton()->click();
    EXPECT_EQ(store.sent.size(), 1);
    EXPECT_TRUE(view->chips().isEmpty());
    EXPECT_EQ(view->field()->text(), QString());
}

TEST_F(ChatComposerViewTest, CtrlVImportsAnImageInsteadOfPastingAndPastesTextOtherwise) {
    // The clipboard takes ownership of the mime data, so it is not deleted here.
    auto* image = new QMimeData;
    image->setData(QStringLiteral("image/png"), pngBytes(QSize(8, 8)));
    QGuiApplication::clipboard()->setMimeData(image);
    type(QStringLiteral("x"));
    press(Qt::Key_V, Qt::ControlModifier);
    waitForImports();
    EXPECT_EQ(view->field()->text(), QStringLiteral("x"));
    ASSERT_EQ(capture().attachments().size(), 1);
    EXPECT_EQ(view->chips().size(), 1);

    // Full: the key is still taken and the limit shows in the error row.
    for (int i = 0; i < 3; ++i) {
        attach(QStringLiteral("a%1.txt").arg(i), QStringLiteral("text/plain"));
    }
    // The image is still on the clipboard. One imported and three attached make four, so this
    // paste adds nothing and shows the limit text instead.
    press(Qt::Key_V, Qt::ControlModifier);
    waitForImports();
    EXPECT_EQ(view->field()->text(), QStringLiteral("x"));
    EXPECT_EQ(capture().attachments().size(), 4);
    EXPECT_EQ(view->errorLabel()->text(), kPendingAttachmentsLimitText);

    // Text takes no attachment slot, so it is pasted even while the list is full.
    QGuiApplication::clipboard()->setText(QStringLiteral("вставка"));
    press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(view->field()->text(), QStringLiteral("xвставка"));
    EXPECT_EQ(capture().attachments().size(), 4);
}

TEST_F(ChatComposerViewTest, TheFieldGrowsFromOneToSixLinesThenScrolls) {
    // Heights are compared with each other, not with pixel counts, because line height depends on
    // the font.
    const int oneLine = view->field()->height();
    EXPECT_EQ(view->field()->visibleLines(), 1);
    type(QStringLiteral("a"));
    for (int line = 2; line <= 3; ++line) {
        press(Qt::Key_Return, Qt::ShiftModifier);
        type(QStringLiteral("a"));
    }
    EXPECT_EQ(view->field()->visibleLines(), 3);
    const int threeLines = view->field()->height();
    EXPECT_GT(threeLines, oneLine);
    // Lines four to ten are added here, yet visibleLines() stops at six. The eleventh line below
    // must then leave the height unchanged.
    for (int line = 4; line <= 10; ++line) {
        press(Qt::Key_Return, Qt::ShiftModifier);
        type(QStringLiteral("a"));
    }
    EXPECT_EQ(view->field()->visibleLines(), 6);
    const int sixLines = view->field()->height();
    press(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(view->field()->height(), sixLines);
    // An accepted send empties the field, which has to shrink back to the height it had before any
    // typing.
    composer->send();
    EXPECT_EQ(view->field()->height(), oneLine);
}

TEST_F(ChatComposerViewTest, SwitchingConversationsShowsEachDraftWithItsToggleAndBanner) {
    ChatDisplayedMessage answered;
    answered.id = QUuid::createUuid();
    answered.text = QStringLiteral("вопрос\nвторая строка");
    // setReplyTo() gets only an id, so the message has to be in the store for the banner to find
    // its text. Of its two lines the banner shows the first.
    store.messages = {answered};
    type(QStringLiteral("Анне"));
    view->oneTimeToggle()->click();
    composer->setReplyTo(answered.id);
    EXPECT_TRUE(view->replyBanner()->isVisible());
    EXPECT_EQ(view->replyText()->text(), QStringLiteral("вопрос"));

    // Boris has no draft yet, so text, toggle and banner must all be back at their defaults and
    // not carried over from Anna.
    store.select(boris);
    EXPECT_EQ(view->field()->text(), QString());
    EXPECT_FALSE(view->oneTimeToggle()->isChecked());
    EXPECT_FALSE(view->replyBanner()->isVisible());
    type(QStringLiteral("Борису"));

    store.select(anna);
    EXPECT_EQ(view->field()->text(), QStringLiteral("Анне"));
    EXPECT_TRUE(view->oneTimeToggle()->isChecked());
    EXPECT_TRUE(view->replyBanner()->isVisible());
    // Read from the tab's state, since the field now shows Anna's draft: leaving Boris must not
    // have lost his.
    EXPECT_EQ(tabChat->draft(boris).text, QStringLiteral("Борису"));
}

TEST_F(ChatComposerViewTest, TheVoiceButtonFollowsTheCaptureAndACallDisablesBoth) {
    EXPECT_EQ(view->voiceButton()->toolTip(), QStringLiteral("Записать войс"));
    view->voiceButton()->click();
    settle();
    ASSERT_TRUE(capture().isRecordingVoice());
    EXPECT_EQ(view->voiceButton()->toolTip(), QStringLiteral("Остановить запись"));
    // The same button stops the recording, which leaves one voice attachment as a chip. That chip
    // is needed further down.
    view->voiceButton()->click();
    settle();
    EXPECT_FALSE(capture().isRecordingVoice());
    ASSERT_EQ(view->chips().size(), 1);
    EXPECT_EQ(view->chips()[0]->attachment().kind, ChatPendingMediaKind::voice);

    // A call takes away only what records: voice and video are disabled with a tooltip that says
    // why, while picking a photo and sending still work.
    composer->setCallUsesMedia(true);
    EXPECT_FALSE(view->voiceButton()->isEnabled());
    EXPECT_FALSE(view->videoButton()->isEnabled());
    EXPECT_EQ(view->voiceButton()->toolTip(), QStringLiteral("Недоступно во время звонка"));
    EXPECT_EQ(view->videoButton()->toolTip(), QStringLiteral("Недоступно во время звонка"));
    EXPECT_TRUE(view->photoButton()->isEnabled());
    // The field is empty here, so it is the voice chip that keeps sending possible.
    EXPECT_TRUE(view->sendButton()->isEnabled());
    composer->setCallUsesMedia(false);
    EXPECT_TRUE(view->voiceButton()->isEnabled());
}

TEST_F(ChatComposerViewTest, TheCameraBlockFollowsACircleFromPreparingToRecording) {
    // Holds the fake camera session in its start, so the preparing state lasts long enough to be
    // checked.
    camera->configure = [](capture_fakes::FakeCameraSession& session) { session.holdStart = true; };
    view->videoButton()->click();
    settle();
    ASSERT_TRUE(capture().isPreparingVideo());
    EXPECT_TRUE(view->cameraBlock()->isVisible());
    EXPECT_EQ(view->cameraStatus()->text(), QStringLiteral("Готовим камеру…"));
    EXPECT_EQ(view->cameraFinish()->text(), QStringLiteral("Подождите…"));
    EXPECT_FALSE(view->cameraFinish()->isEnabled());
    // Pressed while preparing, the circle button cancels.
    view->videoButton()->click();
    settle();
    EXPECT_FALSE(capture().isPreparingVideo());
    EXPECT_FALSE(view->cameraBlock()->isVisible());
    EXPECT_TRUE(capture().attachments().isEmpty());

    // Without the hook the next session starts normally, and the same click goes on to recording.
    camera->configure = {};
    view->videoButton()->click();
    settle();
    ASSERT_TRUE(capture().isRecordingVideo());
    // Moves the fake clock, so three seconds of recording take no real time.
    advance(3s);
    EXPECT_EQ(view->cameraStatus()->text(), QStringLiteral("3 с"));
    EXPECT_EQ(view->cameraFinish()->text(), QStringLiteral("Завершить"));
    EXPECT_TRUE(view->cameraFinish()->isEnabled());
    view->cameraCancel()->click();
    settle();
    EXPECT_FALSE(capture().isRecordingVideo());
}

TEST_F(ChatComposerViewTest, ChipsOpenImagesInThePreviewAndOtherFilesOutside) {
    const QUrl photoURL = capture().draftsFolder().draftURL(QStringLiteral("png"));
    {
        // The inner scope closes the file, so all its bytes are on disk before a chip tries to
        // read it.
        QFile file(photoURL.toLocalFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pngBytes(QSize(64, 32)));
    }
    capture().appendAttachment(ChatPendingAttachment{QUuid::createUuid(), ChatPendingMediaKind::file,
                                                     photoURL, QStringLiteral("p.png"),
                                                     QStringLiteral("image/png"), 10, std::nullopt});
    // Named and typed as a picture, but attach() writes bytes that are no PNG, so this chip must
    // go without a thumbnail.
    const ChatPendingAttachment broken = attach(QStringLiteral("broken.png"), QStringLiteral("image/png"));
    const ChatPendingAttachment pdf = attach(QStringLiteral("a.pdf"), QStringLiteral("application/pdf"));
    const QList<ChatAttachmentChip*> chips = view->chips();
    ASSERT_EQ(chips.size(), 3);
    QSignalSpy thumbnail(chips[0], &ChatAttachmentChip::thumbnailShown);
    ASSERT_TRUE(thumbnail.wait(5000));
    settle();
    EXPECT_FALSE(chips[1]->showsThumbnail());
    EXPECT_EQ(chips[0]->openButton()->toolTip(), QStringLiteral("Открыть фото в Velarin"));
    EXPECT_EQ(chips[2]->openButton()->toolTip(), QStringLiteral("Открыть файл"));

    chips[0]->openButton()->click();
    // A picture opens through the workspace state, inside the app, and not through the store.
    ASSERT_TRUE(state.previewImage());
    EXPECT_EQ(state.previewImage()->url, photoURL);
    chips[2]->openButton()->click();
    // The list holds the PDF alone, which also shows that the click on the picture did not reach
    // openFile().
    EXPECT_EQ(store.opened, QList{pdf.url});

    // Removing the chip also deletes its draft file. The local list was copied earlier and still
    // has the removed chip's pointer, so chips[1] is not used after this click.
    chips[1]->removeButton()->click();
    EXPECT_EQ(view->chips().size(), 2);
    EXPECT_FALSE(QFile::exists(broken.url.toLocalFile()));
    // The chips kept are the same widgets.
    EXPECT_EQ(view->chips()[0], chips[0]);
}

class ChatComposerChipNameTest : public ChatComposerViewTest,
                                 public ::testing::WithParamInterface<crafted_names::NameCase> {};

// A file saved from a friend keeps the name the friend gave it; its chip must not reverse it either.
TEST_P(ChatComposerChipNameTest, AChipShowsTheNameWithoutWhatCouldReverseOrHideIt) {
    const crafted_names::NameCase& row = GetParam();
    // A row whose shown name is empty has nothing left to display, and the chip falls back to a
    // generic word.
    const QString expected = row.shown.isEmpty() ? QStringLiteral("Файл") : row.shown;
    attach(row.sent, QStringLiteral("application/octet-stream"));
    const QList<ChatAttachmentChip*> chips = view->chips();
    ASSERT_EQ(chips.size(), 1);
    EXPECT_EQ(chips[0]->openButton()->text(), expected);
    // The accessible name must match the cleaned text, so that a screen reader is given the same
    // name.
    EXPECT_EQ(chips[0]->openButton()->accessibleName(), expected);
}

INSTANTIATE_TEST_SUITE_P(Names, ChatComposerChipNameTest, ::testing::ValuesIn(crafted_names::kNames),
                         [](const auto& info) { return std::string(info.param.name); });

// U+202E makes the text after it display right to left, so "invoice", the mark and "gnp.exe" would
// look like "invoiceexe.png". With the mark dropped the chip reads "invoicegnp.exe" and the real
// extension shows. This name comes in through the picker and the imports, not through attach().
TEST_F(ChatComposerViewTest, AFilePickedWithAnOverrideInItsNameShowsItUnreversedOnItsChip) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("invoice\u202Egnp.exe"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("MZ");
    // Closed before the picker answers, so the import finds the whole content on disk.
    file.close();
    // Asks for the file dialog; the view calls the picker during this call, so pendingFiles is set
    // by the next line.
    state.setImporting(true);
    picker->pendingFiles({QUrl::fromLocalFile(path)});
    waitForImports();
    const QList<ChatAttachmentChip*> chips = view->chips();
    ASSERT_EQ(chips.size(), 1);
    EXPECT_EQ(chips[0]->openButton()->text(), QStringLiteral("invoicegnp.exe"));
}

// A picture over the bound keeps the chip's file icon, like one that does not load.
TEST_F(ChatComposerViewTest, AChipOfAPictureOverTheBoundKeepsTheFileIcon) {
    for (const crafted_images::CraftedFile& file : crafted_images::overTheBound()) {
        const QUrl url = capture().draftsFolder().draftURL(QStringLiteral("png"));
        ASSERT_TRUE(crafted_images::writeFile(url.toLocalFile(), file.bytes));
        capture().appendAttachment(ChatPendingAttachment{QUuid::createUuid(), ChatPendingMediaKind::file, url,
                                                         QStringLiteral("friend.png"),
                                                         QStringLiteral("image/png"), 81, std::nullopt});
    }
    // A picture that loads after them tells when their decodes have ended too.
    const QUrl photoURL = capture().draftsFolder().draftURL(QStringLiteral("png"));
    ASSERT_TRUE(crafted_images::writeFile(photoURL.toLocalFile(), pngBytes(QSize(64, 32))));
    capture().appendAttachment(ChatPendingAttachment{QUuid::createUuid(), ChatPendingMediaKind::file,
                                                     photoURL, QStringLiteral("p.png"),
                                                     QStringLiteral("image/png"), 10, std::nullopt});
    const QList<ChatAttachmentChip*> chips = view->chips();
    // The indexes below rely on the order of appending: two crafted pictures, then the photo.
    ASSERT_EQ(chips.size(), 3);
    // wait() sees only signals emitted while it waits, so a thumbnail already shown would make it
    // time out.
    if (!chips[2]->showsThumbnail()) {
        QSignalSpy thumbnail(chips[2], &ChatAttachmentChip::thumbnailShown);
        ASSERT_TRUE(thumbnail.wait(10000));
    }
    // Pool tasks can finish out of order, so the photo's thumbnail alone does not prove that the
    // earlier decodes are done. This blocks until the pool is idle, and settle() then delivers
    // what was posted back. Without both, the two checks below could pass merely by running too
    // early.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    settle();
    EXPECT_FALSE(chips[0]->showsThumbnail());
    EXPECT_FALSE(chips[1]->showsThumbnail());
}

TEST_F(ChatComposerViewTest, TheMenuAndPickersReachTheWorkspaceAndTheImports) {
    state.setImporting(true);
    ASSERT_EQ(picker->fileDialogs, 1);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("отчёт.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hi");
    file.close();
    picker->pendingFiles({QUrl::fromLocalFile(path)});
    // Once the picker has answered the flag is cleared, so that setting it again can open another
    // dialog.
    EXPECT_FALSE(state.importing());
    waitForImports();
    ASSERT_EQ(capture().attachments().size(), 1);
    EXPECT_EQ(capture().attachments()[0].filename, QStringLiteral("отчёт.txt"));

    view->photoButton()->click();
    ASSERT_EQ(picker->photoDialogs, 1);
    // The photo path is given the text file from above, which is no image, so an error appears
    // instead of a second attachment.
    picker->pendingPhoto(QUrl::fromLocalFile(path));
    waitForImports();
    EXPECT_EQ(view->errorLabel()->text(),
              QStringLiteral("Буфер или медиатека не содержат поддерживаемое изображение."));
    // isVisibleTo() asks about the label relative to the view, whatever the state of the window
    // around it.
    EXPECT_TRUE(view->errorLabel()->isVisibleTo(view.get()));
    EXPECT_EQ(view->errorLabel()->textFormat(), Qt::PlainText);

    // The text means "cancelled". It hides the error row even in capitals and with spaces around
    // it, because a cancelled action is not shown as an error.
    capture().setError(QStringLiteral(" ОТМЕНЕНО "));
    EXPECT_FALSE(view->errorLabel()->isVisibleTo(view.get()));
    state.setRequestActionError(QStringLiteral("<b>Заявка</b> не найдена"));
    EXPECT_TRUE(view->requestErrorLabel()->isVisibleTo(view.get()));
    // Plain text format shows the tags in the message as typed characters instead of rendering
    // them as markup.
    EXPECT_EQ(view->requestErrorLabel()->textFormat(), Qt::PlainText);
}

} // namespace
