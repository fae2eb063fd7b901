/*
 * Exercises the image preview sheet at three levels: the static decoder on its own, the dialog
 * with its canvas and buttons, and the presenter that opens and closes the dialog as the workspace
 * state changes. The fixture writes real files into a temporary folder, and a test then either
 * decodes one directly or builds a view on its URL. A view loads on its own time, so tests show it
 * and wait for the load before reading buttons, failure or picture. A decoded picture carries its
 * natural size apart from its levels, and the zoom is measured on the natural size even where the
 * levels are smaller.
 */
#include "chat/compose/ui/ChatImagePreviewPresenter.h"
#include "chat/compose/ui/ChatImagePreviewView.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "support/CraftedFileNames.h"
#include "support/CraftedImages.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// A PNG that claims `width` × `height` pixels and holds almost nothing: a decoder that believed it
// would try to allocate gigabytes.
QByteArray claimedPng(quint32 width, quint32 height) {
    // The header is 13 bytes: two sizes of four bytes and five more. No chunk with pixel data
    // follows it.
    QByteArray header;
    crafted_images::appendBig32(header, width);
    crafted_images::appendBig32(header, height);
    // The explicit length is needed because the literal contains zero bytes, at which a plain C
    // string would end.
    header.append("\x08\x02\x00\x00\x00", 5);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    crafted_images::appendPngChunk(png, "IHDR", header);
    return png;
}

// Gives each test its own folder and the helpers that put files there and wait for a view.
class ChatImagePreviewViewTest : public ::testing::Test {
protected:
    // Returns the full path of the written file. The file object closes at the end of the call, so
    // the bytes are flushed before a caller opens the path. Writing the same name again replaces
    // the earlier content.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // The format follows from the .png ending. The name is fixed, so a second call in one test
    // replaces the first picture.
    QString writeImage(QSize size) {
        const QString path = folder.filePath(QStringLiteral("picture.png"));
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkBlue);
        EXPECT_TRUE(image.save(path));
        return path;
    }
    // A failed load must count as loaded too, since the failure tests wait here as well. The
    // assertion returns only from this helper: after a timeout the failure is recorded and the
    // calling test goes on.
    static void waitLoaded(ChatImagePreviewView& view) {
        // Asked first, because a signal that has already been sent would never reach a spy made
        // now and the wait would run out.
        if (!view.isLoaded()) {
            QSignalSpy loaded(&view, &ChatImagePreviewView::loaded);
            ASSERT_TRUE(loaded.wait(10000));
        }
    }

    // Belongs to the fixture, so it outlives the views made in a test body and is removed with its
    // files afterwards.
    QTemporaryDir folder;
};

class ChatImagePreviewNameTest : public ChatImagePreviewViewTest,
                                 public ::testing::WithParamInterface<crafted_names::NameCase> {};

// The title names a friend's picture; with no name left, the file's own (itself made safe) stands in.
TEST_P(ChatImagePreviewNameTest, TheTitleShowsTheNameWithoutWhatCouldReverseOrHideIt) {
    // The file is never created, as only the name is read. Its U+202E turns the direction of what
    // follows, so "gnp.exe" would be drawn as "exe.png" and the program would look like a picture.
    const crafted_names::NameCase& row = GetParam();
    const QUrl url = QUrl::fromLocalFile(folder.filePath(QStringLiteral("a\u202Egnp.exe")));
    ChatImagePreviewView view(url, row.sent);
    // An empty expected name marks a row where nothing of the sent name is left. The local name
    // without its direction mark, "agnp.exe", is then required.
    EXPECT_EQ(view.shownName(), row.shown.isEmpty() ? QStringLiteral("agnp.exe") : row.shown);
}

INSTANTIATE_TEST_SUITE_P(Names, ChatImagePreviewNameTest, ::testing::ValuesIn(crafted_names::kNames),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatImagePreviewViewTest, OpensFittedThenZoomsByStepsBetweenTheLimits) {
    // The picture is meant to be larger than the image area in both directions, so that fitting
    // has to shrink it and 100 % has to scroll.
    ChatImagePreviewView view(QUrl::fromLocalFile(writeImage(QSize(1200, 900))));
    view.show();
    waitLoaded(view);
    ASSERT_FALSE(view.showsFailure());
    EXPECT_EQ(view.statusLabel()->text(), QStringLiteral("Вписано в окно"));
    // While fitted, neither zoom step is offered, nor is fitting again. The way out is the jump to
    // 100 %, which is why the steps below start from there.
    EXPECT_FALSE(view.zoomInButton()->isEnabled());
    EXPECT_FALSE(view.zoomOutButton()->isEnabled());
    EXPECT_FALSE(view.fitButton()->isEnabled());
    EXPECT_TRUE(view.actualSizeButton()->isEnabled());
    const QSize area = view.imageArea()->viewport()->size();
    // The image rectangle has fractional sides, so half a pixel of slack is allowed for rounding.
    EXPECT_LE(view.canvas()->imageRect().width(), area.width() + 0.5);
    EXPECT_LE(view.canvas()->imageRect().height(), area.height() + 0.5);

    view.actualSizeButton()->click();
    EXPECT_EQ(view.statusLabel()->text(), QStringLiteral("100%"));
    EXPECT_EQ(view.canvas()->imageRect().size().toSize(), QSize(1200, 900));
    // Larger than the area: both ways scroll.
    EXPECT_GT(view.imageArea()->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(view.imageArea()->verticalScrollBar()->maximum(), 0);

    // A click on a disabled button does nothing, so the number of clicks only has to be enough to
    // reach the upper limit, and any spare ones are harmless.
    for (int step = 0; step < 9; ++step) {
        view.zoomInButton()->click();
    }
    EXPECT_EQ(view.statusLabel()->text(), QStringLiteral("600%"));
    EXPECT_FALSE(view.zoomInButton()->isEnabled());
    // Six times the natural size: 1200 × 6 = 7200 and 900 × 6 = 5400. At this zoom the canvas is
    // exactly as large as the picture.
    EXPECT_EQ(view.canvas()->size(), QSize(7200, 5400));
    // Painting a zoomed view draws only what is exposed.
    view.canvas()->repaint();

    view.fitButton()->click();
    EXPECT_EQ(view.statusLabel()->text(), QStringLiteral("Вписано в окно"));
    // A double click switches between the two modes: from fitted to 100 %, and from there back to
    // fitted.
    QTest::mouseDClick(view.canvas(), Qt::LeftButton);
    EXPECT_EQ(view.statusLabel()->text(), QStringLiteral("100%"));
    QTest::mouseDClick(view.canvas(), Qt::LeftButton);
    EXPECT_EQ(view.statusLabel()->text(), QStringLiteral("Вписано в окно"));
}

TEST_F(ChatImagePreviewViewTest, AFileThatIsNoImageShowsTheFailureAndStillCloses) {
    ChatImagePreviewView view(QUrl::fromLocalFile(write(QStringLiteral("a.png"), "not an image")));
    view.show();
    // Returns for a failed decode as well, since a view is loaded once its outcome is known, good
    // or bad.
    waitLoaded(view);
    EXPECT_TRUE(view.showsFailure());
    // Found by object name, so renaming the label in the view breaks this lookup.
    const QLabel* title = view.findChild<QLabel*>(QStringLiteral("imagePreviewFailureTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Не удалось открыть фото"));
    // Asks about visibility relative to the view, so the answer does not depend on whether the
    // window itself is on screen.
    EXPECT_FALSE(view.zoomInButton()->isVisibleTo(&view));
    EXPECT_EQ(view.openFileButton(), nullptr) << "no file opener, nothing offered";
    QSignalSpy finished(&view, &QDialog::finished);
    view.closeButton()->click();
    EXPECT_EQ(finished.size(), 1);
    // The same dialog is opened again, so closing it must leave it usable. The spy keeps counting,
    // and Escape brings the total to two.
    view.open();
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(finished.size(), 2);
}

TEST_F(ChatImagePreviewViewTest, AHugeClaimedImageIsRefusedWithoutAllocatingIt) {
    // 60000 × 60000 is 3.6 billion pixels, or 14.4 GB at four bytes each.
    const QString path = write(QStringLiteral("huge.png"), claimedPng(60000, 60000));
    QElapsedTimer timer;
    timer.start();
    // Called directly and not through a view, so the timer covers the decoding alone. The file has
    // no pixel data and would give a null picture anyway, so the time limit is what speaks against
    // a large buffer being filled first.
    const ChatPreviewPicture picture = ChatImagePreviewView::decode(path);
    EXPECT_TRUE(picture.isNull());
    EXPECT_LT(timer.elapsed(), 2000);
}

// What cannot be shown is still the friend's file: the failure offers it to the desktop's application.
TEST_F(ChatImagePreviewViewTest, AFileThatIsNoImageIsOfferedToTheFileOpener) {
    const QUrl file = QUrl::fromLocalFile(write(QStringLiteral("b.png"), QByteArray()));
    // Declared before the view because the callback given to the view writes into it.
    QList<QUrl> opened;
    ChatImagePreviewView view(file, QStringLiteral("море.png"), nullptr,
                              [&](const QUrl& url) { opened.append(url); });
    view.show();
    waitLoaded(view);
    ASSERT_TRUE(view.showsFailure());
    ASSERT_NE(view.openFileButton(), nullptr);
    EXPECT_TRUE(view.openFileButton()->isVisible());
    EXPECT_EQ(view.openFileButton()->text(), QStringLiteral("Открыть файл"));
    view.openFileButton()->click();
    // The opener gets the URL the view was made with, once, and not the name shown in the title.
    EXPECT_EQ(opened, QList<QUrl>{file});
}

// Pictures of a few bytes whose real size is over the bound: the sheet shows its failure, not a
// black area, and nothing of their size is decoded.
TEST_F(ChatImagePreviewViewTest, APictureOverTheBoundShowsTheFailure) {
    QList<crafted_images::CraftedFile> files = crafted_images::overTheBound();
    // One side of 2 and the other of 50 or 65 million make 100 and 130 million pixels, added to
    // the shared list of oversized files.
    files.append({"50M.bmp", crafted_images::monoBitmap(2, 50'000'000)});
    files.append({"65M.bmp", crafted_images::monoBitmap(2, 65'000'000)});
    // Each file gets a fresh view. The name goes into the message because one test walks through
    // them all.
    for (const crafted_images::CraftedFile& file : files) {
        const QString path = write(QString::fromLatin1(file.name), file.bytes);
        ChatImagePreviewView view(QUrl::fromLocalFile(path));
        view.show();
        waitLoaded(view);
        EXPECT_TRUE(view.showsFailure()) << file.name;
    }
}

// Strips as long as the bound allows: their levels are halved down to the smallest one like any
// other picture's.
TEST_F(ChatImagePreviewViewTest, AStripAsLongAsTheBoundAllowsKeepsItsSizeAndGetsItsLevels) {
    // Both directions are tried, since width and height could be limited or halved differently.
    for (const QSize size : {QSize(BoundedImage::kMaximumSide, 1), QSize(1, BoundedImage::kMaximumSide)}) {
        const QString path =
            write(QStringLiteral("strip.png"), crafted_images::blankPng(size.width(), size.height()));
        const ChatPreviewPicture picture = ChatImagePreviewView::decode(path);
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.naturalSize, size);
        // With the default budget nothing is scaled down, so the first level has the file's own
        // size.
        EXPECT_EQ(picture.levels.first().size(), size);
        // A side of 1 cannot be halved further, so the levels have to go on shrinking the long
        // side alone until it is at most 1024.
        EXPECT_LE(std::max(picture.levels.last().width(), picture.levels.last().height()), 1024);
    }
}

TEST_F(ChatImagePreviewViewTest, ALargeImageIsDecodedWithinThePixelBudgetKeepingItsNaturalSize) {
    // Over the budget: decoded scaled, the zoom still measured on the file's own size.
    constexpr qint64 kBudget = 1'000'000;
    const QString path = folder.filePath(QStringLiteral("large.jpg"));
    QImage image(QSize(3000, 2000), QImage::Format_RGB32);
    image.fill(Qt::gray);
    ASSERT_TRUE(image.save(path, "JPEG", 50));
    // Frees the source pixels, about 24 MB, before the decoder makes its own.
    image = QImage();
    const ChatPreviewPicture picture = ChatImagePreviewView::decode(path, kBudget);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.naturalSize, QSize(3000, 2000));
    const QImage& decoded = picture.levels.first();
    EXPECT_LE(qint64(decoded.width()) * decoded.height(), kBudget);
    // The lower bound demands that the budget is really used. For 3000 × 2000, halving gives 1500
    // × 1000, which is over a million pixels, and halving again gives 750 × 500, or 375,000, which
    // is under half the budget. Scaling by powers of two alone would therefore fail here.
    EXPECT_GT(qint64(decoded.width()) * decoded.height(), kBudget / 2);
    EXPECT_LE(std::max(picture.levels.last().width(), picture.levels.last().height()), 1024);
}

// A header that tells no size, or names a small entry holding a large picture: the budget holds for
// what is decoded, and the zoom's 100 % is the picture's own size, not the header's.
struct CraftedRow {
    const char* name;
    const char* file;
    // A plain function pointer, so the bytes are built when the test runs and not when the table
    // of rows is set up.
    QByteArray (*make)();
    // The size of the picture inside the file, which the decoder must report whatever the header
    // says.
    QSize natural;
};

class ChatImagePreviewCraftedTest : public ChatImagePreviewViewTest,
                                    public ::testing::WithParamInterface<CraftedRow> {};

TEST_P(ChatImagePreviewCraftedTest, TheBudgetHoldsForWhatIsDecodedAndTheNaturalSizeIsThePictures) {
    constexpr qint64 kBudget = 1'000'000;
    const QString path = write(QString::fromLatin1(GetParam().file), GetParam().make());
    const ChatPreviewPicture picture = ChatImagePreviewView::decode(path, kBudget);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.naturalSize, GetParam().natural);
    const QImage& decoded = picture.levels.first();
    EXPECT_LE(qint64(decoded.width()) * decoded.height(), kBudget);
    // For the icon this also rules out decoding at the size its header names: an icon entry tells
    // at most 256 × 256, or 65,536 pixels, far below half the budget.
    EXPECT_GT(qint64(decoded.width()) * decoded.height(), kBudget / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ChatImagePreviewCraftedTest,
    ::testing::Values(CraftedRow{"TopDownBitmap", "a.bmp",
                                 [] { return crafted_images::topDownBitmap(3000, 3000); }, QSize(3000, 3000)},
                      CraftedRow{"IconHidingALargePicture", "a.ico",
                                 [] { return crafted_images::iconHidingLargePng(2000, 1500); },
                                 QSize(2000, 1500)}),
    [](const auto& info) { return std::string(info.param.name); });

// What the canvas held each time a picture was shown, and what a 100 % view drew from then.
struct ShownPicture {
    // Size of the first level, the largest one the canvas held at that moment.
    QSize decoded;
    // Whether the view already counted as loaded when it announced this picture: false for a quick
    // one, true for the last.
    bool loaded;
    // Size of the level the canvas picks when asked to draw at the natural size.
    QSize drawnFrom;
};

struct QuickRow {
    const char* format;
    QSize size;
    QList<QSize> decoded; // each picture shown, in order
};

TEST_F(ChatImagePreviewViewTest, ALargeJpegShowsAQuickPictureFirstAndTheFullDecodeReplacesIt) {
    // The quick picture is a whole fraction of the file: 2400 × 1600 is first shown at a half,
    // 1600 × 4200 at a quarter, and then each at full size.
    const QuickRow rows[] = {
        {"JPEG", QSize(2400, 1600), {QSize(1200, 800), QSize(2400, 1600)}},
        {"JPEG", QSize(1600, 4200), {QSize(400, 1050), QSize(1600, 4200)}},
        // Small, or read whole by its decoder anyway: the full decode only.
        {"JPEG", QSize(1500, 1000), {QSize(1500, 1000)}},
        {"PNG", QSize(2400, 1600), {QSize(2400, 1600)}},
    };
    for (const QuickRow& row : rows) {
        SCOPED_TRACE(row.format);
        // The format doubles as the file ending, so rows of the same format overwrite each other's
        // file.
        const QString path = folder.filePath(QStringLiteral("photo.%1").arg(QLatin1String(row.format)));
        QImage image(row.size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(path, row.format, 50));

        ChatImagePreviewView view(QUrl::fromLocalFile(path));
        QList<ShownPicture> shown;
        // Connected before the view is shown and waited for, so that the quick picture is recorded
        // and not just the final one.
        QObject::connect(&view, &ChatImagePreviewView::pictureShown, &view, [&] {
            // The user zooms to 100 % while the first picture shows; the zoom stays.
            if (shown.isEmpty()) {
                view.actualSizeButton()->click();
            }
            // Holds for the quick picture too: a level of 1200 × 800 is laid out as 2400 × 1600,
            // so nothing jumps when the full decode arrives.
            EXPECT_EQ(view.canvas()->imageRect().size().toSize(), row.size);
            shown.append({view.canvas()->picture().levels.first().size(), view.isLoaded(),
                          view.canvas()->levelFor(QSizeF(row.size)).size()});
        });
        view.show();
        waitLoaded(view);
        ASSERT_TRUE(view.showsFullPicture());
        // Stops the test on a wrong count, as the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(shown.size(), row.decoded.size());
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const bool last = i + 1 == shown.size();
            EXPECT_EQ(shown[i].decoded, row.decoded[i]);
            EXPECT_EQ(shown[i].loaded, last);
            EXPECT_EQ(shown[i].drawnFrom, row.decoded[i]);
        }
        // The zoom chosen during the first picture has survived the replacement.
        EXPECT_EQ(view.statusLabel()->text(), QStringLiteral("100%"));
        EXPECT_EQ(view.canvas()->picture().naturalSize, row.size);
    }
}

TEST(ChatImagePreviewPresenterTest, TheSheetFollowsTheStateBothWays) {
    QTemporaryDir folder;
    QWidget window;
    ChatWorkspaceState state;
    // Holds on to the state and the window, so both are declared before it and destroyed after it.
    ChatImagePreviewPresenter presenter(state, &window);
    // The file does not exist. The sheet has to appear all the same, as opening it does not depend
    // on a successful load.
    const QUrl url = QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing.png")));

    state.setPreviewImage(ChatImagePreview{QUuid::createUuid(), url});
    ASSERT_NE(presenter.sheet(), nullptr);
    EXPECT_TRUE(presenter.sheet()->isVisible());
    // A guarded pointer turns null when the sheet is destroyed, which lets the test observe the
    // deletion without touching a dead object.
    QPointer<ChatImagePreviewView> first = presenter.sheet();

    // The same file again is a fresh sheet.
    state.setPreviewImage(ChatImagePreview{QUuid::createUuid(), url});
    // The old sheet is deleted later, by a posted event. No event loop runs here, so that event is
    // delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(presenter.sheet(), nullptr);
    // Closing a sheet clears the state, as the end of this test shows. Replacing one must not do
    // so, or the old sheet's end would wipe out the new preview.
    EXPECT_TRUE(state.previewImage().has_value());

    // Clearing closes.
    QPointer<ChatImagePreviewView> second = presenter.sheet();
    state.setPreviewImage(std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());

    // The attachment's own name heads the sheet, not the local file's internal one; a draft without
    // one shows its file's name.
    state.setPreviewImage(ChatImagePreview{QUuid::createUuid(), url, QStringLiteral("море.png")});
    ASSERT_NE(presenter.sheet(), nullptr);
    EXPECT_EQ(presenter.sheet()->shownName(), QStringLiteral("море.png"));
    state.setPreviewImage(std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.setPreviewImage(ChatImagePreview{QUuid::createUuid(), url, QString()});
    ASSERT_NE(presenter.sheet(), nullptr);
    EXPECT_EQ(presenter.sheet()->shownName(), QStringLiteral("missing.png"));
    state.setPreviewImage(std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Closing clears.
    state.setPreviewImage(ChatImagePreview{QUuid::createUuid(), url});
    ASSERT_NE(presenter.sheet(), nullptr);
    // Stands for the user closing the sheet. The state and the presenter must both be empty at
    // once, without waiting for the deferred deletion.
    presenter.sheet()->reject();
    EXPECT_FALSE(state.previewImage().has_value());
    EXPECT_EQ(presenter.sheet(), nullptr);
}

} // namespace
