#include "core/Utf8Decode.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <random>
#include <string>

namespace {

// Well-formed exactly when Qt decodes the bytes without replacing any: its text encodes back to the
// same bytes. (A letter goes first, as Qt drops a byte-order mark at the start.)
bool qtTakesWhole(const QByteArray& bytes) {
    const QByteArray guarded = 'a' + bytes;
    return QString::fromUtf8(guarded).toUtf8() == guarded;
}

// Same text and same nullness as Qt's own decoder, written out when they differ; the check of
// well-formed text agrees with Qt too.
void expectSameAsQt(const QByteArray& bytes) {
    const QString expected = QString::fromUtf8(bytes);
    const QString decoded = wire::decodeUtf8(bytes);
    EXPECT_EQ(decoded, expected) << bytes.toHex(' ').toStdString();
    EXPECT_EQ(decoded.isNull(), expected.isNull()) << bytes.toHex(' ').toStdString();
    EXPECT_EQ(wire::isWellFormedUtf8(bytes), qtTakesWhole(bytes)) << bytes.toHex(' ').toStdString();
}

QByteArray encoded(char32_t c) {
    return QString::fromUcs4(&c, 1).toUtf8();
}

struct Utf8Case {
    const char* name;
    QByteArray bytes;
};

void PrintTo(const Utf8Case& c, std::ostream* out) {
    *out << c.name;
}

class Utf8DecodeTest : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8DecodeTest, GivesWhatQtGives) {
    const QByteArray& bytes = GetParam().bytes;
    expectSameAsQt(bytes);
    // The same bytes behind every length of ASCII, so each byte meets both the block and the
    // byte-by-byte path.
    for (int pad = 1; pad <= 20; ++pad) {
        expectSameAsQt(QByteArray(pad, 'a') + bytes);
        expectSameAsQt(QByteArray(pad, 'a') + bytes + QByteArray(pad, 'z'));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8DecodeTest,
    testing::Values(Utf8Case{"Empty", QByteArray("")},
                    Utf8Case{"Ascii", "plain ascii, longer than sixteen bytes"},
                    Utf8Case{"Cyrillic", "Оплата счёта № 1842"},
                    // One fault a row: any fault hands the whole text to Qt.
                    Utf8Case{"OverlongInsideACyrillicRun", "жжжж\xC1\xBFжжжжжжжж"},
                    Utf8Case{"CutSequenceInsideACyrillicRun", "жжжж\xD0жжжжжжжж"},
                    Utf8Case{"ThreeAndFourBytes", "48 300 ₽ — пиши 🙂 \xF4\x8F\xBF\xBD"},
                    Utf8Case{"ByteOrderMarkAtStart", "\xEF\xBB\xBFtext"},
                    Utf8Case{"ByteOrderMarkInside", "te\xEF\xBB\xBFxt"},
                    Utf8Case{"Noncharacters", "\xEF\xBF\xBE \xEF\xBF\xBF \xEF\xB7\x90 \xF0\x9F\xBF\xBF"},
                    Utf8Case{"Overlong", "\xC0\x80 \xC1\xBF \xE0\x80\x80 \xF0\x80\x80\x80"},
                    Utf8Case{"Surrogates", "\xED\xA0\x80\xED\xB0\x80"},
                    Utf8Case{"BeyondTheLastCodePoint", "\xF4\x90\x80\x80 \xF5\x80\x80\x80 \xFF"},
                    Utf8Case{"StrayContinuation", "a\x80 \xBF"}, Utf8Case{"CutShortAtTheEnd", "ok \xD0"},
                    Utf8Case{"CutShortThree", "ok \xE2\x82"}, Utf8Case{"CutShortFour", "ok \xF0\x9F\x99"},
                    Utf8Case{"NulAndControls", QByteArray("a\0b\x01\x7f", 5)}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs of 31 consecutive code points, so a fault in any one shows.
TEST(Utf8DecodeCodePointTest, EveryCodePointGivesWhatQtGives) {
    QByteArray run;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c < 0xD800 || c > 0xDFFF) {
            run += encoded(c);
        }
        if (c % 31 == 30 || c == 0x10FFFF) {
            if (wire::decodeUtf8(run) != QString::fromUtf8(run) || !wire::isWellFormedUtf8(run)) {
                ADD_FAILURE() << "a run ending at U+" << std::hex << std::uint32_t(c);
                return;
            }
            run.clear();
        }
    }
}

// Random mixtures of whole sequences, their pieces and bytes Qt replaces.
TEST(Utf8DecodeRandomTest, MixturesGiveWhatQtGives) {
    const QByteArray pieces[] = {"a",
                                 " ",
                                 "0123456789abcdef0123",
                                 "Ж",
                                 "ё",
                                 "₽",
                                 "🙂",
                                 "\xEF\xBB\xBF",
                                 "\x80",
                                 "\xD0",
                                 "\xE2\x82",
                                 "\xF0\x9F",
                                 "\xC0",
                                 "\xED\xA0\x80",
                                 "\xF4\x90\x80\x80",
                                 "\xEF\xBF\xBF",
                                 "\xFF"};
    std::mt19937 random(20261216);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 24);
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes;
        for (int i = length(random); i > 0; --i) {
            bytes += pieces[pick(random)];
        }
        const QString decoded = wire::decodeUtf8(bytes);
        if (decoded != QString::fromUtf8(bytes) || wire::isWellFormedUtf8(bytes) != qtTakesWhole(bytes)) {
            ADD_FAILURE() << bytes.toHex(' ').toStdString();
            return;
        }
    }
}

} // namespace
