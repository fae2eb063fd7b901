// Opening a conversation of 60 messages: 50 voice messages and 10 video circles against the same 60
// messages as text. Times the build of the message views up to their first picture, and reports the
// resident memory each adds and how many media players exist afterwards: voice messages make none
// until played, video circles make theirs once shown (to have their first picture ready).
//
//   velarin_bench_chat_inline_players [--benchmark_repetitions=N]

#include "chat/e2ee/ChatAttachmentManifest.h"
#include "chat/media/playback/ChatInlinePlaybackGroup.h"
#include "chat/media/playback/QtChatMediaPlayerFactory.h"
#include "chat/media/ui/ChatVideoCirclePlayerView.h"
#include "chat/media/ui/ChatVoicePlayerView.h"
#include "core/Clock.h"
#include "BenchReport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <memory>

namespace {

// The label set in BM_OpenConversation spells out 60, 50 and 10 by hand, so a change here or in
// isCircle has to be carried over there.
constexpr int kMessages = 60;

// Every sixth message is a video circle: 10 circles and 50 voice messages.
bool isCircle(int index) {
    // Indexes run from 0 to 59, so this holds for 5, 11, 17 and on to 59: the circles are spread
    // evenly down the column instead of standing together.
    return index % 6 == 5;
}

// A player that plays nothing: separates the views' own cost from the media engine's.
class SilentPlayer final : public ChatMediaPlayer {
public:
    void playAtRate(float) override {}
    void pause() override {}
    void setRate(float) override {}
    void seek(double) override {}
    // Calls back before returning, so whoever waits for the seek goes on without a turn of the
    // event loop.
    void seekToStart(std::function<void()> done) override { done(); }
    [[nodiscard]] double currentTime() const override { return 0; }
    [[nodiscard]] double itemDuration() const override { return 5; }
    [[nodiscard]] bool itemFailed() const override { return false; }
    [[nodiscard]] std::optional<QString> itemError() const override { return std::nullopt; }
    [[nodiscard]] bool isPlaying() const override { return false; }
    // Drops the callback: no frame ever comes from this player.
    void setVideoOutput(std::function<void(const QImage&)>) override {}
};

// Stands between the views and the media engine, so one set of views can run over either kind of
// player while every creation is counted.
class CountingPlayers final : public ChatMediaPlayerFactory {
public:
    std::unique_ptr<ChatMediaPlayer> create(const QUrl& file) override {
        // Counted before the kind is chosen, so silent players show up in the figure just as real
        // ones do.
        ++created;
        if (silent) {
            return std::make_unique<SilentPlayer>();
        }
        return m_real.create(file);
    }
    int created = 0;
    // Read at each create call: it must be set before a conversation is opened and does not change
    // players that already exist.
    bool silent = false;

private:
    QtChatMediaPlayerFactory m_real;
};

// What all the conversations share. The group is built from the clock and the players, so both are
// declared above it: members are initialised in order of declaration and destroyed in reverse.
struct World {
    SystemClock clock;
    CountingPlayers players;
    ChatInlinePlaybackGroup group{clock, players};
    QTemporaryDir dir;
    QUrl circleFile;
    QUrl voiceFile;

    World() {
        circleFile = QUrl::fromLocalFile(dir.filePath(QStringLiteral("circle.mov")));
        voiceFile = QUrl::fromLocalFile(dir.filePath(QStringLiteral("voice.m4a")));
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        // Without ffmpeg the two URLs stay set but name files that were never written; the text
        // run does not use them.
        if (ffmpeg.isEmpty()) {
            return;
        }
        // Waits for ffmpeg to exit, so the clip is complete before any view can ask for it.
        QProcess::execute(ffmpeg,
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc=size=480x480:rate=30:duration=3"), QStringLiteral("-f"),
                           QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=3"),
                           QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-c:a"),
                           QStringLiteral("aac"), QStringLiteral("-shortest"), circleFile.toLocalFile()});
        QProcess::execute(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("sine=duration=5"), QStringLiteral("-c:a"),
                                   QStringLiteral("aac"), voiceFile.toLocalFile()});
    }
};

World& world() {
    // Built on the first call, which main makes before the benchmarks run, so encoding the clips
    // falls into no figure.
    static World instance;
    return instance;
}

// Each call draws a new id, so no two messages share one, even though all circles play one file
// and all voice messages another.
ChatE2EE::AttachmentManifest manifest(ChatE2EE::AttachmentKind kind) {
    return ChatE2EE::AttachmentManifest(QUuid::createUuid(), kind,
                                        ChatCrypto::SecretBytes(QByteArray(32, '\x01')),
                                        QByteArray(32, '\x02'), 3, 3, 1, std::nullopt, std::nullopt, 5000);
}

ChatInlineLoad loadOf(QUrl file) {
    // The body awaits nothing, so a load ends without waiting and adds next to nothing to the
    // time. The captured file lives in the closure, not in the coroutine, so the closure must
    // exist while the body runs.
    return [file]() -> QCoro::Task<std::optional<QUrl>> {
        std::optional<QUrl> given = file;
        co_return given;
    };
}

// The conversation as a scrolling column of message bubbles, shown and painted once.
std::unique_ptr<QScrollArea> openConversation(bool media) {
    World& w = world();
    auto scroll = std::make_unique<QScrollArea>();
    scroll->resize(900, 700);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    for (int i = 0; i < kMessages; ++i) {
        auto* bubble = new QWidget(content);
        auto* inner = new QVBoxLayout(bubble);
        inner->addWidget(new QLabel(
            QStringLiteral("Сообщение %1 · 12:%2").arg(i).arg(i % 60, 2, 10, QLatin1Char('0')), bubble));
        if (media && isCircle(i)) {
            inner->addWidget(new ChatVideoCirclePlayerView(manifest(ChatE2EE::AttachmentKind::VideoCircle),
                                                           ChatNextPlayback(), loadOf(w.circleFile), w.group,
                                                           bubble));
        } else if (media) {
            inner->addWidget(new ChatVoicePlayerView(manifest(ChatE2EE::AttachmentKind::Voice),
                                                     ChatNextPlayback(), loadOf(w.voiceFile), w.group,
                                                     bubble));
        } else {
            auto* text =
                new QLabel(QStringLiteral("Текст сообщения номер %1, вместо вложения.").arg(i), bubble);
            text->setWordWrap(true);
            inner->addWidget(text);
        }
        column->addWidget(bubble);
    }
    // The scroll area takes ownership of content here, and through it of every bubble: destroying
    // the returned pointer frees the whole conversation.
    scroll->setWidget(content);
    scroll->show();
    // Renders the widgets within this call instead of leaving it to a later paint event, so the
    // first picture is part of the measured time.
    static_cast<void>(scroll->grab());
    QApplication::processEvents();
    return scroll;
}

// Bytes of the heap in use: steadier than the resident size for small differences.
double heapMiB() {
    const struct mallinfo2 info = mallinfo2();
    // Blocks the allocator maps on their own are counted in hblkhd and not in uordblks; without
    // the sum, large buffers such as pictures could be missed.
    return double(info.uordblks + info.hblkhd) / (1 << 20);
}

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    // The second field is the resident size in pages: 25600 pages of 4096 bytes give 100 MiB. If
    // the file cannot be read, the result is 0.
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Keeps the event loop turning instead of sleeping, so timers and queued calls from the players
// still run; the 10 ms limit on a turn lets the elapsed time be checked again.
void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// Resident growth can come out smaller than heap growth, since pages the allocator kept from an
// earlier conversation are used again without raising it.
struct Added {
    double residentMiB = 0;
    double heapMiB = 0;
};

// Memory the open conversation adds, after its players (if any) settled.
Added added(bool media) {
    settle(200);
    const double residentBefore = residentMiB();
    const double heapBefore = heapMiB();
    auto conversation = openConversation(media);
    settle(500);
    // Read while the conversation is still open; after the reset below, its memory would no longer
    // be in the difference.
    const Added result{residentMiB() - residentBefore, heapMiB() - heapBefore};
    conversation.reset();
    settle(200);
    return result;
}

// media: 0 text only, 1 players over the Qt Multimedia engine, 2 the same views over silent players.
void BM_OpenConversation(benchmark::State& state) {
    const bool media = state.range(0) != 0;
    World& w = world();
    // Set before added, which already opens a conversation and so creates players.
    w.players.silent = state.range(0) == 2;
    const Added memory = added(media);
    // Taken after the memory run, so the players that run created are left out of the count.
    const int playersBefore = w.players.created;
    int playersPerOpen = 0;
    for (auto _ : state) {
        auto conversation = openConversation(media);
        state.PauseTiming();
        // A running total over all openings so far, not the count of one; the division after the
        // loop makes it an average.
        playersPerOpen = w.players.created - playersBefore;
        conversation.reset();
        // Handles what the teardown left queued while the clock is stopped, so the next opening
        // does not pay for it.
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["added_resident_MiB"] = memory.residentMiB;
    state.counters["added_heap_MiB"] = memory.heapMiB;
    // If each of the 10 circles makes one player, ten openings count 100, and 100 / 10 reports 10.
    // The lower bound of 1 keeps the divisor from being zero.
    state.counters["players_after_open"] =
        double(playersPerOpen) / std::max<double>(1, double(state.iterations()));
    state.SetLabel(
        !media ? "60 text messages"
               : (w.players.silent ? "50 voice + 10 circles, silent players" : "50 voice + 10 circles"));
}
// Real time also covers waits and work on other threads, which the main thread's CPU time would
// leave out.
BENCHMARK(BM_OpenConversation)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("media")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Set before the first widget exists, so the layout and painting measured do not depend on the
    // desktop's own style.
    QApplication::setStyle(QStringLiteral("Fusion"));
    static_cast<void>(world());
    // Warm fonts, styles and the media back end once, outside every figure.
    openConversation(true).reset();
    settle(300);
    return BenchReport::run(argc, argv);
}
