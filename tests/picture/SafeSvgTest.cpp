/*
 * Tests the verdict on whether an SVG may be shown, then what comes of drawings read from real
 * files. The table passes the bytes each row builds straight to SafeSvg::isSafe and compares the
 * answer. The decode tests go the longer way: they write a drawing into a temporary folder, read
 * it through BoundedImage::read and look at the pixels, which tells whether a picture from outside
 * the drawing came through.
 */
#include "picture/SafeSvg.h"
#include "support/CraftedImages.h"
#include "ui/BoundedImage.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray smallSvg(const QByteArray& body) {
    return crafted_images::svg(body, 64, 48);
}

// The picture is as large as the drawing, so an address that was followed would show plainly. The
// address goes in unescaped between single quotes, so it must not hold a quote, an ampersand or a
// less-than sign.
QByteArray imageAt(const QByteArray& address, const char* attribute = "xlink:href") {
    return smallSvg(QByteArray("<image width='64' height='48' ") + attribute + "='" + address + "'/>");
}

// Solid red is the marker the decode test searches for; PNG is lossless, so the colour is stored
// exactly.
QByteArray pngOf(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

// make is a plain function pointer, so a row's lambda can't capture anything. The document is
// built when its test runs, not when the table is registered.
struct DocumentRow {
    const char* name;
    QByteArray (*make)();
    bool safe;
};

class SafeSvgDocumentTest : public ::testing::TestWithParam<DocumentRow> {};

TEST_P(SafeSvgDocumentTest, OnlyADrawingThatReachesNothingOutsideItselfWithinItsCountsIsSafe) {
    EXPECT_EQ(SafeSvg::isSafe(GetParam().make()), GetParam().safe);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, SafeSvgDocumentTest,
    ::testing::Values(
        DocumentRow{"Shapes", [] { return smallSvg("<rect width='10' height='10' fill='red'/>"); }, true},
        DocumentRow{"FragmentReferences",
                    [] {
                        // Both spellings of href are covered, and the style value has spaces and
                        // quotes inside url(): a check that looked for # right after the bracket
                        // would refuse this drawing.
                        return smallSvg(
                            "<defs><linearGradient id='g'><stop offset='0'/></linearGradient>"
                            "<rect id='r' width='4' height='4'/></defs>"
                            "<use xlink:href='#r'/><use href='#r'/><rect fill='url(#g)' width='9' "
                            "height='9' style='stroke: url( \"#g\" )'/>");
                    },
                    true},
        DocumentRow{"SmallEmbeddedPng",
                    [] { return imageAt("data:image/png;base64," + pngOf(16, 16).toBase64()); }, true},
        DocumentRow{
            "LinkToAPage",
            [] { return smallSvg("<a href='https://example.org/'><rect width='5' height='5'/></a>"); }, true},
        DocumentRow{"AbsolutePath", [] { return imageAt("/home/someone/Pictures/private.png"); }, false},
        DocumentRow{"RelativePath", [] { return imageAt("private.png"); }, false},
        DocumentRow{"FileAddress", [] { return imageAt("file:///etc/hostname"); }, false},
        DocumentRow{"WebAddress", [] { return imageAt("http://example.org/a.png"); }, false},
        DocumentRow{"PlainHref", [] { return imageAt("/tmp/a.png", "href"); }, false},
        DocumentRow{"UseOfAnotherFile", [] { return smallSvg("<use xlink:href='other.svg#a'/>"); }, false},
        DocumentRow{"FillFromAnotherFile",
                    [] { return smallSvg("<rect width='9' height='9' fill='url(other.svg#g)'/>"); }, false},
        DocumentRow{
            "StyleImport",
            [] { return smallSvg("<style>@import url(other.css);</style><rect width='1' height='1'/>"); },
            false},
        DocumentRow{"StyleUrlOutside",
                    [] { return smallSvg("<style>rect { fill: url(/tmp/a.svg#g) }</style>"); }, false},
        DocumentRow{
            "Stylesheet",
            [] { return "<?xml-stylesheet href='/tmp/a.css'?>" + smallSvg("<rect width='1' height='1'/>"); },
            false},
        DocumentRow{"EmbeddedPictureOverTheBound",
                    [] {
                        // The drawing around it stays 64 by 48, so only the embedded picture can
                        // give it away: 5792 * 5792 is 33,547,264 pixels, against 256 in the small
                        // PNG that passes.
                        return imageAt("data:image/png;base64," +
                                       crafted_images::zeroPng(5792, 5792, 16, 6).toBase64());
                    },
                    false},
        DocumentRow{"EmbeddedDrawing",
                    [] { return imageAt("data:image/svg+xml;base64," + smallSvg({}).toBase64()); }, false},
        DocumentRow{"EmbeddedUnknownBytes", [] { return imageAt("data:image/webp;base64,UklGRgAAAABXRUJQ"); },
                    false},
        DocumentRow{"Entities",
                    [] {
                        // Fully expanded, the text is just 10 * 10 = 100 characters, so the
                        // refusal expected here can't depend on the expansion being large.
                        return QByteArray("<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY a 'aaaaaaaaaa'>"
                                          "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>]>") +
                               smallSvg("<text>&b;</text>");
                    },
                    false},
        DocumentRow{"AmplifiedUses",
                    [] {
                        // Each level uses the one below ten times, so 60 use elements make l6
                        // alone draw 10^6 rectangles. The references are all fragments without a
                        // loop, which leaves the count after expansion as the reason to refuse.
                        QByteArray body = "<rect id='l0' width='1' height='1'/>";
                        for (int level = 1; level <= 6; ++level) {
                            body += "<g id='l" + QByteArray::number(level) + "'>";
                            for (int i = 0; i < 10; ++i) {
                                body += "<use xlink:href='#l" + QByteArray::number(level - 1) + "'/>";
                            }
                            body += "</g>";
                        }
                        return smallSvg(body);
                    },
                    false},
        DocumentRow{"UseInALoop",
                    [] {
                        // Following these references without remembering the path taken would
                        // never end: a leads to b and b back to a.
                        return smallSvg(
                            "<g id='a'><use xlink:href='#b'/></g><g id='b'><use xlink:href='#a'/></g>");
                    },
                    false},
        DocumentRow{
            "DeepNesting",
            [] { return smallSvg(QByteArray("<g>").repeated(300) + QByteArray("</g>").repeated(300)); },
            false},
        DocumentRow{"NotWellFormed", [] { return smallSvg("<rect>"); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A drawing in the attachment folder naming a picture of this computer (here, one beside it) by
// every kind of address: the picture never shows in the drawing.
TEST(SafeSvgDecodeTest, ADrawingNeverShowsAPictureOfThisComputer) {
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("secret.png"));
    // The picture must really exist, or the search for red would pass merely because there was
    // nothing to load.
    ASSERT_TRUE(crafted_images::writeFile(secret, pngOf(64, 48)));
    const QByteArray absolute = QDir(dir.path()).absoluteFilePath(QStringLiteral("secret.png")).toUtf8();
    const QList<QByteArray> addresses = {"secret.png", "./secret.png", absolute, "file://" + absolute};
    for (const QByteArray& address : addresses) {
        for (const char* attribute : {"xlink:href", "href"}) {
            const QString path = dir.filePath(QStringLiteral("drawing.svg"));
            ASSERT_TRUE(crafted_images::writeFile(path, imageAt(address, attribute)));
            // Returning the natural size asks for no scaling, so the pixels searched below are not
            // blended by a resize.
            const BoundedImage::Decoded decoded =
                BoundedImage::read(path, [](QSize natural) { return natural; });
            // A null image has height 0, so the loops don't run and a drawing that was refused
            // outright passes as well.
            bool red = false;
            for (int y = 0; y < decoded.image.height() && !red; ++y) {
                for (int x = 0; x < decoded.image.width() && !red; ++x) {
                    // Pure red is 255, 0, 0. The green limit keeps a white background, 255, 255,
                    // 255, from counting, and the margins allow for small colour shifts.
                    red = qRed(decoded.image.pixel(x, y)) > 200 && qGreen(decoded.image.pixel(x, y)) < 50;
                }
            }
            EXPECT_FALSE(red) << address.constData() << " " << attribute;
        }
    }
}

// A compressed drawing is told by its bytes, whatever its name, and shows when it is small.
TEST(SafeSvgDecodeTest, ACompressedDrawingIsReadByItsBytes) {
    QTemporaryDir dir;
    const QByteArray drawing = smallSvg("<rect width='64' height='48' fill='#2050c0'/>");
    const QByteArray compressed = crafted_images::svgz(drawing, " ", 0, {});
    // One name fits the content, one claims another format and one has no suffix; the result must
    // be the same for all three.
    for (const char* name : {"a.svgz", "a.png", "a"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(crafted_images::writeFile(path, compressed));
        const BoundedImage::Decoded decoded = BoundedImage::read(path, [](QSize natural) { return natural; });
        ASSERT_FALSE(decoded.isNull()) << name;
        EXPECT_EQ(decoded.naturalSize, QSize(64, 48)) << name;
        // The point is the middle of a rectangle that fills the drawing, away from smoothed edges,
        // so the blue part of #2050c0 can be compared exactly.
        EXPECT_EQ(qBlue(decoded.image.pixel(32, 24)), 0xc0) << name;
    }
}

} // namespace
