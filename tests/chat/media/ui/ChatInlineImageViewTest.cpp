/*
 * Checks how a picture in a chat is loaded, shown, retried or turned into a file row, with real
 * image files written to a temporary directory. Views sit in one window and share one decode
 * cache; showing the window starts their loads, and the event loop must run before a result can be
 * seen. Counted and held loads stand for the fetch, so tests can tell how often it ran or stop it
 * midway. Further tests call the cache's decoding directly with crafted files, and the last one
 * covers the file row alone.
 */
#include "chat/media/ui/ChatFileRowView.h"
#include "chat/media/ui/ChatImageCache.h"
#include "chat/media/ui/ChatInlineImageView.h"

#include "chat/media/playback/PlaybackTestSupport.h"
#include "support/Coro.h"
#include "support/CraftedImages.h"
#include "support/PostedEvents.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using testing_support::runPosted;
using testing_support::waitUntil;

namespace {

// A picture file in `dir`; `turn` is stored as the picture's orientation.
QString writePicture(const QTemporaryDir& dir, const QString& name, QSize size,
                     QImageIOHandler::Transformations turn = {}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = dir.filePath(name);
    QImageWriter writer(path, "JPEG");
    // Has to precede the write: the turn goes into the file as metadata while the pixels stay as
    // given, so an 800 × 200 picture is still stored as 800 × 200.
    writer.setTransformation(turn);
    EXPECT_TRUE(writer.write(image));
    return path;
}

class ChatInlineImageViewTest : public ::testing::Test {
protected:
    // Adds a view that belongs to the window and reports into the fixture: a preview request lands
    // in `previewed`, a file to open in `opened`, so a test can tell which of the two ways a click
    // took.
    ChatInlineImageView* add(ChatInlineLoad load, const QString& fileTitle = QStringLiteral("фото.png")) {
        auto* view = new ChatInlineImageView(
            std::move(load), [this](const QUrl& url) { previewed.append(url); }, fileTitle,
            [this](const QUrl& url) { opened.append(url); }, cache, &window);
        layout->addWidget(view);
        return view;
    }
    // Also true before a load has begun, so waits pair it with a second condition such as the call
    // count or a picture.
    static bool settled(const ChatInlineImageView* view) { return !view->isLoading(); }

    QTemporaryDir dir;
    // Declared before the window and so destroyed after it: the views, which are children of the
    // window, go while the cache they were given still exists.
    ChatImageCache cache;
    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
    QList<QUrl> previewed;
    QList<QUrl> opened;
    std::vector<std::unique_ptr<CountedLoad>> loads;
};

TEST_F(ChatInlineImageViewTest, ShownItLoadsByItselfAndAClickOpensThePreviewWithTheLocalFile) {
    CountedLoad load;
    load.answer = QUrl::fromLocalFile(writePicture(dir, QStringLiteral("a.jpg"), {1000, 500}));
    auto* view = add(load.closure());
    // Building the view and adding it to the layout must not fetch; only showing it does.
    EXPECT_EQ(load.calls, 0);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return settled(view) && !view->image().isNull(); }));
    EXPECT_EQ(load.calls, 1);
    auto* image = view->findChild<QAbstractButton*>(QStringLiteral("inlineImage"));
    ASSERT_TRUE(image->isVisible());
    // The width decides: 320/1000 = 0.32 is less than 360/500 = 0.72, and 500 × 0.32 = 160.
    EXPECT_EQ(image->size(), QSize(320, 160)) << "fitted within 320 × 360";
    EXPECT_EQ(image->toolTip(), QStringLiteral("Открыть фото в Velarin"));
    image->click();
    EXPECT_EQ(previewed, QList<QUrl>{*load.answer});
}

TEST_F(ChatInlineImageViewTest, FailedLoadOffersTheButtonAndALaterPressThatSucceedsShowsThePicture) {
    CountedLoad load;
    const QUrl picture = QUrl::fromLocalFile(writePicture(dir, QStringLiteral("b.jpg"), {40, 30}));
    // Without an answer the load finishes but yields no file, which the view treats as a failed
    // fetch.
    load.answer.reset();
    auto* view = add(load.closure());
    window.show();
    // The call count matters here: a view that has not started is not loading either, and the wait
    // would end before the failure.
    ASSERT_TRUE(waitUntil([&] { return load.calls == 1 && settled(view); }));
    auto* retry = view->findChild<QPushButton*>(QStringLiteral("inlineImageRetry"));
    ASSERT_TRUE(retry->isVisible());
    EXPECT_EQ(retry->text(), QStringLiteral("Показать изображение"));
    EXPECT_FALSE(view->showsAsFile()) << "a file not fetched is no file row";
    // The load reads its answer when it is called, so the same closure succeeds on the next press.
    load.answer = picture;
    retry->click();
    ASSERT_TRUE(waitUntil([&] { return !view->image().isNull(); }));
    EXPECT_EQ(view->image().size(), QSize(40, 30)) << "never enlarged";
}

TEST_F(ChatInlineImageViewTest, SpinnerWhileTheFileLoads) {
    // The held load does not finish until its gate is notified, which keeps the view in its
    // loading state for as long as the checks need.
    HeldLoad held;
    held.answer = QUrl::fromLocalFile(writePicture(dir, QStringLiteral("c.jpg"), {20, 20}));
    auto* view = add(held.closure());
    window.show();
    runPosted();
    EXPECT_TRUE(view->isLoading());
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("inlineImageSpinner"))->isVisible());
    held.gate.notify();
    ASSERT_TRUE(waitUntil([&] { return !view->image().isNull(); }));
}

// Files a friend may send as pictures that hold none that can be shown: each one, once fetched,
// becomes a file row with the friend's name for it, opened with the desktop's application, instead of
// a button that changes nothing. The same view stands in a bubble and in the materials sheet.
struct UnshownRow {
    const char* name;
    const char* file;
    // A function and not the bytes, so each file is built only when its own test runs; lambdas
    // that capture nothing convert to it.
    QByteArray (*make)();
};

// A GIF whose screen is 65,535 × 65,535 around one 1 × 1 frame: 35 bytes on disk.
QByteArray gifWithAHugeScreen() {
    QByteArray gif("GIF89a");
    crafted_images::appendLittle16(gif, 65535);
    crafted_images::appendLittle16(gif, 65535);
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    // All the parts add up to the 35 bytes: 6 + 4 + 3 + 6 + 1 + 8 + 1 + 5 + 1.
    gif.append("\x80\x00\x00", 3);             // a global palette of two colours
    gif.append("\x00\x00\x00\xff\xff\xff", 6); // black, white
    gif.append(',');
    crafted_images::appendLittle16(gif, 0);
    crafted_images::appendLittle16(gif, 0);
    crafted_images::appendLittle16(gif, 1);
    crafted_images::appendLittle16(gif, 1);
    gif.append('\0');
    gif.append("\x02\x02\x44\x01\x00", 5); // one pixel of colour 0
    gif.append(';');
    return gif;
}

// Takes the window, cache and recorders from the plain fixture and adds the row, so these tests
// build their views with the same add().
class ChatInlineImageUnshownTest : public ChatInlineImageViewTest,
                                   public ::testing::WithParamInterface<UnshownRow> {};

TEST_P(ChatInlineImageUnshownTest, AFetchedFileThatHoldsNoPictureBecomesAFileRowThatOpensIt) {
    const QString path = dir.filePath(QString::fromLatin1(GetParam().file));
    ASSERT_TRUE(crafted_images::writeFile(path, GetParam().make()));
    CountedLoad load;
    load.answer = QUrl::fromLocalFile(path);
    // Markup and an ampersand in the name show whether it is displayed literally: tags must stay
    // visible as text.
    auto* view = add(load.closure(), QStringLiteral("<b>отпуск</b> & море.png"));
    // Connected before the window is shown, so that a signal sent during the first load is counted
    // too.
    QSignalSpy shownAsFile(view, &ChatInlineImageView::shownAsFile);
    // Wide enough that the name is not shortened, since the text is compared in full below.
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return load.calls == 1 && settled(view) && view->showsAsFile(); }));
    EXPECT_TRUE(view->image().isNull());
    EXPECT_FALSE(view->findChild<QPushButton*>(QStringLiteral("inlineImageRetry"))->isVisible())
        << "no button that changes nothing";
    auto* row = view->findChild<ChatFileRowView*>(QStringLiteral("inlineImageFile"));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(row->title(), QStringLiteral("<b>отпуск</b> & море.png"));
    // A button takes a single ampersand as the mark of a shortcut key, so the row doubles it in
    // its text while title() keeps the name as given.
    EXPECT_EQ(row->text(), QStringLiteral("<b>отпуск</b> && море.png")) << "plain text, no shortcut mark";
    EXPECT_GE(view->height(), row->height()) << "the row is not cut";
    EXPECT_EQ(shownAsFile.count(), 1);

    row->click();
    // The click only starts another fetch, and the file is opened when that ends, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(path)});
    EXPECT_EQ(load.calls, 2) << "fetched again, as any file row";
    EXPECT_TRUE(previewed.isEmpty());
    // Opening the row must not announce the change to a file row a second time.
    EXPECT_EQ(shownAsFile.count(), 1);
}

// The rows go from no data at all, through text under a picture's name, to small files that claim
// far too much: 2 × 60,000,000 is 120 million pixels, and 8000 × 8000 is 64 million. The last
// argument makes each row's name the suffix of its test, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, ChatInlineImageUnshownTest,
    ::testing::Values(
        UnshownRow{"EmptyPng", "empty.png", [] { return QByteArray(); }},
        UnshownRow{"WordsNamedAsAPicture", "words.jpg", [] { return QByteArray("plain words"); }},
        UnshownRow{"HeaderOnlyBitmap", "header.bmp",
                   [] { return crafted_images::bitmap(640, 480, 24, {}, {}); }},
        UnshownRow{"BitmapOf81BytesClaimingTooManyPixels", "friend.bmp",
                   [] { return crafted_images::monoBitmap(2, 60'000'000); }},
        UnshownRow{"IconAroundAHugePicture", "friend.ico",
                   [] { return crafted_images::iconAround(crafted_images::blankPng(8000, 8000)); }},
        UnshownRow{"GifWithAHugeScreen", "screen.gif", &gifWithAHugeScreen}),
    [](const auto& info) { return std::string(info.param.name); });

// In a narrow place (a tile of the materials) the row takes the room there is and cuts the name,
// never clipping it; with more room it shows more. A view known to hold no picture is not fetched.
TEST_F(ChatInlineImageViewTest, AFileRowInANarrowPlaceCutsTheNameToFit) {
    const QString name = QStringLiteral("очень длинное имя файла, присланного другом с моря.bmp");
    CountedLoad load;
    auto* view = add(load.closure(), name);
    // Has to come before the window is shown, as showing an ordinary view starts its fetch; the
    // zero call count below depends on this order.
    view->startAsFile();
    window.setFixedWidth(180);
    window.show();
    testing_support::runPosted();
    EXPECT_EQ(load.calls, 0);
    auto* row = view->findChild<ChatFileRowView*>(QStringLiteral("inlineImageFile"));
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->isVisible());
    // The row's right edge is converted to window coordinates, so margins and parents in between
    // are counted as well.
    EXPECT_LE(row->mapTo(&window, QPoint(row->width(), 0)).x(), 180);
    // U+2026 is the ellipsis that marks a shortened name.
    EXPECT_TRUE(row->text().contains(QChar(0x2026))) << row->text().toStdString();
    // Measures the text in the row's own font: an ellipsis alone would not prove that the
    // shortened name fits.
    EXPECT_LE(row->fontMetrics().horizontalAdvance(row->text()), row->width());

    const QString cut = row->text();
    window.setFixedWidth(600);
    testing_support::runPosted();
    // With room to spare the row keeps its preferred width and does not stretch across the window.
    EXPECT_EQ(row->width(), row->sizeHint().width());
    EXPECT_GT(row->text().size(), cut.size());
    EXPECT_LE(row->fontMetrics().horizontalAdvance(row->text()), row->width());
}

// --- the decode cache -----------------------------------------------------------------------------

TEST_F(ChatInlineImageViewTest, EachFileAndSizeIsDecodedOnceEvenWhenAskedForTogether) {
    // Both requests begin before the event loop runs, so the second finds no finished picture and
    // has to join the decode already under way. The result is 320 × 240, because 320/800 = 0.4 is
    // less than 360/600 = 0.6.
    const QString path = writePicture(dir, QStringLiteral("d.jpg"), {800, 600});
    auto first = testing_support::start(cache.image(path, {320, 360}));
    auto second = testing_support::start(cache.image(path, {320, 360}));
    ASSERT_TRUE(waitUntil([&] { return first->finished && second->finished; }));
    EXPECT_EQ(cache.decodeCount(), 1);
    EXPECT_EQ(first->value->size(), QSize(320, 240));
    EXPECT_EQ(second->value->size(), QSize(320, 240));
    ASSERT_TRUE(cache.cached(path, {320, 360}).has_value());
    // The bound is part of the key: a lookup with twice the size misses although the file is the
    // same.
    EXPECT_FALSE(cache.cached(path, {640, 720}).has_value()) << "another size is another picture";

    // Many views of one file cost one decode.
    for (int i = 0; i < 5; ++i) {
        // Each load is allocated on its own, so it keeps its address when the vector grows and its
        // closure stays usable.
        auto& load = loads.emplace_back(std::make_unique<CountedLoad>());
        load->answer = QUrl::fromLocalFile(path);
        add(load->closure());
    }
    window.show();
    ASSERT_TRUE(waitUntil([&] {
        const auto views = window.findChildren<ChatInlineImageView*>();
        return std::all_of(views.begin(), views.end(), [](auto* v) { return !v->image().isNull(); });
    }));
    // At a pixel ratio of 1 the views want the very size decoded above, so the count stays 1. At
    // another ratio they share one further size, which makes 2.
    EXPECT_EQ(cache.decodeCount(), window.devicePixelRatioF() == 1.0 ? 1 : 2);
}

TEST(ChatImageCacheDecodeTest, OrientationIsAppliedAndTheTurnedPictureFits) {
    QTemporaryDir dir;
    // Stored 800 × 200, shown turned a quarter: 200 × 800, fitted into 320 × 360 as 90 × 360.
    const QString path =
        writePicture(dir, QStringLiteral("turned.jpg"), {800, 200}, QImageIOHandler::TransformationRotate90);
    // After the turn the height decides: 360/800 = 0.45 is less than 320/200 = 1.6, and 200 × 0.45
    // = 90. Fitting without the turn would give 320 × 80.
    EXPECT_EQ(ChatImageCache::decode(path, {320, 360}).size(), QSize(90, 360));
    // A file that cannot be read gives a null image, not an exception.
    EXPECT_TRUE(ChatImageCache::decode(dir.filePath(QStringLiteral("missing.jpg")), {320, 360}).isNull());
}

// Files a friend can make: a header that tells no size, or one that names another picture than the
// one inside. What is decoded stays within the bound, and past the allocation limit nothing is.
struct CraftedRow {
    const char* name;
    const char* file;
    QByteArray (*make)();
    // The size expected within 320 × 360; 0 × 0 is the size of a null image and means that nothing
    // was decoded.
    QSize decoded;
};

class ChatImageCacheCraftedTest : public ::testing::TestWithParam<CraftedRow> {};

// Calls the decoder directly, without a view or a cache, so only the crafted bytes and the bound
// influence the result.
TEST_P(ChatImageCacheCraftedTest, TheBoundHoldsForWhatIsDecodedWhateverTheHeaderClaims) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(GetParam().file));
    ASSERT_TRUE(crafted_images::writeFile(path, GetParam().make()));
    EXPECT_EQ(ChatImageCache::decode(path, {320, 360}).size(), GetParam().decoded);
}

// 3000 × 3000 is limited by the width to 320 × 320, and 2000 × 1500 shrinks by 0.16 to 320 × 240.
// 20000 × 20000 would need 400 million pixels and must give no image.
INSTANTIATE_TEST_SUITE_P(
    Files, ChatImageCacheCraftedTest,
    ::testing::Values(CraftedRow{"TopDownBitmap", "a.bmp",
                                 [] { return crafted_images::topDownBitmap(3000, 3000); }, QSize(320, 320)},
                      CraftedRow{"IconHidingALargePicture", "a.ico",
                                 [] { return crafted_images::iconHidingLargePng(2000, 1500); },
                                 QSize(320, 240)},
                      CraftedRow{"TopDownBitmapBeyondTheAllocationLimit", "b.bmp",
                                 [] { return crafted_images::topDownBitmap(20000, 20000); }, QSize(0, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// --- file rows ----------------------------------------------------------------------------------

TEST(ChatFileRowViewTest, ClickFetchesAndOpensAndAFailedFetchDoesNothing) {
    CountedLoad load;
    QList<QUrl> opened;
    ChatFileRowView row(QString(), load.closure(), [&](const QUrl& url) { opened.append(url); });
    // An empty name falls back to a general title, so the row is never blank.
    EXPECT_EQ(row.title(), QStringLiteral("Файл"));
    row.click();
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl>{*load.answer});
    load.answer.reset();
    row.click();
    // The failed fetch opens nothing that could be waited for, so the posted events are run once
    // and the count is checked to be unchanged.
    runPosted();
    EXPECT_EQ(opened.size(), 1);
    // The failed fetch counts as well: one call for each of the two clicks.
    EXPECT_EQ(load.calls, 2) << "every click fetches anew";

    // The opener may be left empty here because this row is never clicked.
    ChatFileRowView named(QStringLiteral("отчёт.pdf"), load.closure(), {});
    EXPECT_EQ(named.title(), QStringLiteral("отчёт.pdf"));
    EXPECT_TRUE(named.toolTip().contains(QStringLiteral("отчёт.pdf")));
}

} // namespace
