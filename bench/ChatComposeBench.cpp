// The composer and the image preview on the main thread:
//  1. a keystroke in the message field holding a 10,000-character draft (typing one character, then
//     erasing it, each with the relayout and repaint it causes), as one long paragraph and as lines;
//     and a pasted 10 MB text (filled in slices: the longest slice and the time to the whole text);
//  2. the image preview of a 24-megapixel photo (6000 × 4000 JPEG): its opening until the quick
//     picture and until the full one is painted (the decodes run on the thread pool: the main
//     thread's CPU time is counted apart as main_ms), and each zoom step with the repaint of the
//     visible area, on the full picture.
//
//   velarin_bench_chat_compose [--benchmark_repetitions=N]

#include "chat/compose/ChatComposer.h"
#include "chat/compose/ChatComposerStore.h"
#include "chat/compose/ui/ChatComposerTextField.h"
#include "chat/compose/ui/ChatComposerView.h"
#include "chat/compose/ui/ChatImagePreviewView.h"
#include "chat/workspace/ChatTabState.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "BenchReport.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

namespace {

qint64 threadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

class BenchComposerStore final : public ChatComposerStore {
public:
    [[nodiscard]] std::optional<QUuid> selectedPeerID() const override { return peer; }
    [[nodiscard]] std::optional<QString> error() const override { return std::nullopt; }
    [[nodiscard]] QList<ChatDisplayedMessage> selectedMessages() const override { return {}; }
    bool enqueueSend(const QString&, const std::optional<QUuid>&, const QList<ChatPendingAttachment>&,
                     bool) override {
        return true;
    }
    void openFile(const QUrl&) override {}
    QUuid peer = QUuid::createUuid();
};

QString draftText(bool lines) {
    QString text;
    const QString word = QStringLiteral("слово ");
    while (text.size() < 10'000) {
        text += word;
        if (lines && text.size() % 80 < word.size()) {
            text += QLatin1Char('\n');
        }
    }
    text.truncate(10'000);
    return text;
}

void sendKey(QWidget* field, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &release);
    // The relayout and repaint the key asked for.
    QApplication::processEvents();
}

void BM_ComposerKeystroke(benchmark::State& state) {
    const bool lines = state.range(0) != 0;
    BenchComposerStore store;
    ChatTabState tabChat;
    ChatWorkspaceState workspace;
    ChatComposer composer(&store, &tabChat, &workspace);
    composer.setText(draftText(lines));
    ChatComposerView view(composer, nullptr);
    view.resize(720, 260);
    view.show();
    QApplication::processEvents();
    ChatComposerTextField* field = view.field();
    field->setFocus();
    field->moveCursor(QTextCursor::End);
    qint64 cpu = 0;
    for (auto _ : state) {
        const qint64 before = threadCpuNanoseconds();
        sendKey(field, Qt::Key_A, QStringLiteral("ы"));
        sendKey(field, Qt::Key_Backspace, QString());
        cpu += threadCpuNanoseconds() - before;
    }
    state.counters["main_ms_per_key"] = double(cpu) / 1e6 / double(state.iterations()) / 2.0;
    if (composer.composerState().text.size() != 10'000) {
        state.SkipWithError("draft length moved");
    }
}
BENCHMARK(BM_ComposerKeystroke)->Arg(0)->Arg(1)->ArgNames({"lines"})->Unit(benchmark::kMillisecond);

// A 10 MB text, in lines of 80 characters, pasted through the clipboard (shown:0) or shown as a
// conversation's draft (shown:1): the main thread's longest pass, the paste or the draft's change
// itself (paste_ms) or one event-loop pass while the field fills, painting included
// (longest_pass_ms), and the time until the whole text is in the field and painted.
void BM_ComposerPasteLargeText(benchmark::State& state) {
    const bool shown = state.range(0) != 0;
    QString pasted;
    const QString line =
        QStringLiteral("строка вставленного текста ").repeated(3).left(79) + QLatin1Char('\n');
    while (pasted.size() < 10'000'000) {
        pasted += line;
    }
    QApplication::clipboard()->setText(pasted);
    qint64 longest = 0;
    qint64 pasteCall = 0;
    int passes = 0;
    for (auto _ : state) {
        BenchComposerStore store;
        ChatTabState tabChat;
        ChatWorkspaceState workspace;
        ChatComposer composer(&store, &tabChat, &workspace);
        ChatComposerView view(composer, nullptr);
        view.resize(720, 260);
        view.show();
        QApplication::processEvents();
        QElapsedTimer total;
        total.start();
        QElapsedTimer pass;
        pass.start();
        if (shown) {
            composer.setText(pasted);
        } else {
            view.field()->paste();
        }
        pasteCall = std::max(pasteCall, pass.nsecsElapsed());
        do {
            pass.restart();
            QApplication::processEvents();
            longest = std::max(longest, pass.nsecsElapsed());
            ++passes;
        } while (view.field()->isFilling());
        state.SetIterationTime(double(total.nsecsElapsed()) / 1e9);
        if (composer.composerState().text != pasted) {
            state.SkipWithError("the draft is not the pasted text");
        }
    }
    state.counters["paste_ms"] = double(pasteCall) / 1e6;
    state.counters["longest_pass_ms"] = double(longest) / 1e6;
    state.counters["passes"] = double(passes) / double(state.iterations());
}
BENCHMARK(BM_ComposerPasteLargeText)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"shown"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

const QString& photoPath() {
    static QTemporaryDir folder;
    static const QString path = [] {
        const QString file = folder.filePath(QStringLiteral("photo.jpg"));
        QImage image(6000, 4000, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 6000, 4000);
        gradient.setColorAt(0, Qt::darkBlue);
        gradient.setColorAt(1, Qt::yellow);
        painter.fillRect(image.rect(), gradient);
        painter.end();
        image.save(file, "JPEG", 90);
        return file;
    }();
    return path;
}

void waitLoaded(ChatImagePreviewView& view) {
    if (view.isLoaded()) {
        return;
    }
    QEventLoop loop;
    QObject::connect(&view, &ChatImagePreviewView::loaded, &loop, &QEventLoop::quit);
    loop.exec();
}

// From the dialog's construction to the first picture painted (first_ms, the quick decode) and to
// the full picture painted (the iteration's time); main_ms is the main thread's CPU time in all.
void BM_ImagePreviewOpen(benchmark::State& state) {
    const QUrl url = QUrl::fromLocalFile(photoPath());
    qint64 cpu = 0;
    qint64 first = 0;
    for (auto _ : state) {
        const qint64 before = threadCpuNanoseconds();
        QElapsedTimer timer;
        timer.start();
        ChatImagePreviewView view(url);
        qint64 shown = -1;
        QObject::connect(&view, &ChatImagePreviewView::pictureShown, &view, [&] {
            if (shown < 0) {
                view.canvas()->repaint();
                shown = timer.nsecsElapsed();
            }
        });
        view.show();
        waitLoaded(view);
        view.canvas()->repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        cpu += threadCpuNanoseconds() - before;
        first += shown;
        state.counters["decoded_MB"] = double(view.canvas()->picture().bytes()) / (1 << 20);
    }
    state.counters["main_ms"] = double(cpu) / 1e6 / double(state.iterations());
    state.counters["first_ms"] = double(first) / 1e6 / double(state.iterations());
}
BENCHMARK(BM_ImagePreviewOpen)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// The pool's share of an opening: the plain decode of the file, and the preview's decode with its
// halved copies.
void BM_ImagePreviewDecode(benchmark::State& state) {
    const bool withLevels = state.range(0) == 1;
    for (auto _ : state) {
        if (withLevels) {
            benchmark::DoNotOptimize(ChatImagePreviewView::decode(photoPath()));
        } else if (state.range(0) == 2) {
            benchmark::DoNotOptimize(ChatImagePreviewView::decodeQuick(photoPath()));
        } else {
            QImageReader reader(photoPath());
            benchmark::DoNotOptimize(reader.read());
        }
    }
}
// levels: 0 the plain decode, 1 the preview's full decode, 2 its quick decode.
BENCHMARK(BM_ImagePreviewDecode)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"levels"})->Unit(benchmark::kMillisecond);

void BM_ImagePreviewZoomStep(benchmark::State& state) {
    ChatImagePreviewView view(QUrl::fromLocalFile(photoPath()));
    view.show();
    waitLoaded(view);
    view.actualSizeButton()->click();
    view.canvas()->repaint();
    bool zoomingIn = true;
    for (auto _ : state) {
        // 25 % to 600 % and back: fitted-size copies and the full picture are both drawn.
        if (zoomingIn && !view.zoomInButton()->isEnabled()) {
            zoomingIn = false;
        } else if (!zoomingIn && !view.zoomOutButton()->isEnabled()) {
            zoomingIn = true;
        }
        (zoomingIn ? view.zoomInButton() : view.zoomOutButton())->click();
        view.imageArea()->viewport()->repaint();
    }
}
BENCHMARK(BM_ImagePreviewZoomStep)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return BenchReport::run(argc, argv);
}
