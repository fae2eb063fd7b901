/*
 * Checks the table that pairs texts naming another platform's facilities with the texts shown in
 * their place, and the device name offered by default. The rows are checked against the phrase
 * enum, against a list of forbidden names and against each other.
 */
#include "core/PlatformWording.h"

#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

using PlatformWording::Phrase;

// Matched as case-sensitive substrings: "Mac" also catches "MacBook", while "macOS" needs an entry
// of its own.
const QStringList kReplacedFacilities{QStringLiteral("Touch ID"),       QStringLiteral("Mac"),
                                      QStringLiteral("Secure Enclave"), QStringLiteral("iCloud"),
                                      QStringLiteral("iPhone"),         QStringLiteral("macOS")};

TEST(PlatformWordingTest, EveryRowReplacesAFacilityAndShowsNoneOfThem) {
    int index = 0;
    for (const PlatformWording::Entry& entry : PlatformWording::table()) {
        EXPECT_EQ(int(entry.phrase), index++) << "the table follows the enum: text() indexes it";
        const QString replaced = QString::fromUtf8(entry.replaced);
        const QString shown = QString::fromUtf8(entry.shown);
        // One facility in the replaced text is enough, whereas the shown text may contain none of
        // them.
        bool names = false;
        for (const QString& facility : kReplacedFacilities) {
            names = names || replaced.contains(facility);
            EXPECT_FALSE(shown.contains(facility)) << shown.toStdString();
        }
        EXPECT_TRUE(names) << "a row that replaces nothing: " << replaced.toStdString();
        EXPECT_EQ(PlatformWording::text(entry.phrase), shown);
    }
    // After the loop index is the number of rows, so this holds only while
    // PairingRequiredExplanation is the last enumerator. A phrase added after it has to be named
    // here instead.
    EXPECT_EQ(index, int(Phrase::PairingRequiredExplanation) + 1) << "every phrase has its row";
}

TEST(PlatformWordingTest, ShownTextsAreDistinctAndKeepTheirSentenceEnds) {
    QSet<QString> seen;
    for (const PlatformWording::Entry& entry : PlatformWording::table()) {
        const QString replaced = QString::fromUtf8(entry.replaced);
        const QString shown = QString::fromUtf8(entry.shown);
        EXPECT_FALSE(seen.contains(shown)) << shown.toStdString();
        seen.insert(shown);
        // A sentence stays a sentence and a prefix stays a prefix ("… · добавлен " goes before a date).
        if (replaced.back().isLetterOrNumber()) {
            // Any letter or digit will do, since the wording may differ. Both texts must be
            // non-empty, as back() requires.
            EXPECT_TRUE(shown.back().isLetterOrNumber()) << shown.toStdString();
        } else {
            // Other endings must match exactly, so a replaced prefix that ends in a space needs a
            // shown text that does too.
            EXPECT_EQ(replaced.back(), shown.back()) << shown.toStdString();
        }
    }
}

// The name depends on the machine running the test, so only what holds on any host is checked.
TEST(PlatformWordingTest, DefaultDeviceNameIsNeverEmptyNorTheOtherPlatformsName) {
    const QString name = PlatformWording::defaultDeviceName();
    EXPECT_FALSE(name.trimmed().isEmpty());
    EXPECT_NE(name, QStringLiteral("MacBook"));
}

TEST(PlatformWordingTest, DeviceNameIsTheHostAsGivenOrComputerWithoutOne) {
    EXPECT_EQ(PlatformWording::deviceName(QString()), QStringLiteral("Компьютер"));
    EXPECT_EQ(PlatformWording::deviceName(QStringLiteral("anna-laptop")), QStringLiteral("anna-laptop"));
    // What the system gives is sent as it is: only a field's suggestion is trimmed.
    EXPECT_EQ(PlatformWording::deviceName(QStringLiteral(" anna ")), QStringLiteral(" anna "));
}

} // namespace
