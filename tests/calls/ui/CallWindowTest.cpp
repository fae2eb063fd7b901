// The call window at the sizes it opens at and shrinks to.

#include "calls/ui/CallWindow.h"

#include "calls/ui/CallStatusView.h"
#include "calls/ui/CallWindowView.h"

#include "support/PostedEvents.h"
#include "support/StagedCallService.h"
#include "support/VirtualClock.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace {

using Stage = StagedCallService::Stage;
using Media = CallState::Media;

// A failure the service passes on word for word: longer than any window is wide.
const QString kLongFailure =
    QStringLiteral("У собеседника ещё не настроены защищённые чаты. Попросите его открыть раздел «Чаты» в "
                   "Velarin, затем повторите отправку.");

struct FailureCase {
    const char* name;
    QSize size;
    Media media; // a video call also names its status in the header
};

void PrintTo(const FailureCase& row, std::ostream* out) {
    *out << row.name;
}

class CallWindowFailureTextTest : public ::testing::TestWithParam<FailureCase> {
protected:
    VirtualClock clock;
    StagedCallService staged{clock};
};

TEST_P(CallWindowFailureTextTest, ALongFailureWrapsWithinTheWindowAndShowsWhole) {
    const FailureCase& c = GetParam();
    staged.setFailureText(kLongFailure);
    ASSERT_TRUE(staged.stage(Stage::Failed, c.media));
    CallWindow window(staged.service(), clock, QStringLiteral("Velarin — Борис"));
    window.resize(c.size);
    window.show();
    testing_support::runPosted();
    ASSERT_EQ(window.size(), c.size);

    QList<const QLabel*> statuses{window.statusLabel()};
    if (c.media == Media::Video) {
        statuses << window.view()->headerStatusView()->label();
    }
    for (const QLabel* label : statuses) {
        ASSERT_TRUE(label->isVisible());
        EXPECT_EQ(label->text(), kLongFailure);
        const QRect shown(label->mapTo(&window, QPoint()), label->size());
        EXPECT_TRUE(window.rect().contains(shown))
            << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
        // Every line of it inside the label, as it is drawn there.
        const QRect room = label->contentsRect();
        const int flags = int(label->alignment()) | (label->wordWrap() ? int(Qt::TextWordWrap) : 0);
        const QRect needed = label->fontMetrics().boundingRect(room, flags, label->text());
        EXPECT_LE(needed.width(), room.width());
        EXPECT_LE(needed.height(), room.height());
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        }
    }
    // The stage's line stays centred across the window.
    const QLabel* stage = window.statusLabel();
    EXPECT_NEAR(stage->mapTo(&window, stage->rect().center()).x(), window.rect().center().x(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CallWindowFailureTextTest,
    ::testing::Values(FailureCase{"AudioAtTheMinimumSize", CallWindow::kMinimumSize, Media::Audio},
                      FailureCase{"AudioAtTheDefaultSize", CallWindow::kDefaultSize, Media::Audio},
                      FailureCase{"VideoAtTheMinimumSize", CallWindow::kMinimumSize, Media::Video}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
