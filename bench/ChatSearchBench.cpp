// Message search and the materials sheet on the main thread, offscreen:
//  - one keystroke of the in-conversation search over 10,000 messages: the hits, and the hits with
//    the panel's rows rebuilt;
//  - one evaluation of the search over 50 loaded conversations of 1,000 messages each, with the
//    list's 50 rows;
//  - the materials sheet handed 10,000 messages that carry one link each (the lists derived and the
//    link list filled), and deriving the lists alone.
//
//   QT_QPA_PLATFORM=offscreen velarin_bench_chat_search [--benchmark_filter=…]

#include "chat/ui/ChatGlobalSearchView.h"
#include "chat/ui/ChatSearchPanelView.h"
#include "chat/ui/ChatSharedContentView.h"
#include "chat/workspace/ChatMessageSearch.h"
#include "chat/workspace/ChatSharedContent.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "BenchReport.h"

#include <QApplication>
#include <QListWidget>

#include <benchmark/benchmark.h>

namespace {

// Ten entries, a size the index formula in conversation() relies on: it steps through the list by
// 3, which shares no factor with 10, so twelve steps reach all ten words. A size divisible by 3
// would leave words out of some messages.
const QStringList kWords{QStringLiteral("встреча"),   QStringLiteral("завтра"), QStringLiteral("Привет"),
                         QStringLiteral("документы"), QStringLiteral("café"),   QStringLiteral("отчёт"),
                         QStringLiteral("позвони"),   QStringLiteral("Hello"),  QStringLiteral("договор"),
                         QStringLiteral("ёлка")};

// Builds the same texts, ids and times for the same arguments, so runs can be compared. Ids are
// unique within a list and differ between seeds, because n and seed fill separate fields of the
// QUuid.
QList<ChatDisplayedMessage> conversation(int seed, int count, bool withLink = false) {
    QList<ChatDisplayedMessage> messages;
    messages.reserve(count);
    for (int n = 0; n < count; ++n) {
        ChatDisplayedMessage m;
        m.id = QUuid(uint(n), ushort(seed), 0, 0, 0, 0, 0, 0, 0, 0, 1);
        QString text;
        for (int w = 0; w < 12; ++w) {
            // For n = 1 and seed = 0 the indexes run 7, 0, 3, 6, 9, 2, 5, 8, 1, 4, 7, 0: the whole
            // list and two repeats. The text depends on n and seed only modulo 10, so messages 0
            // and 10 differ in id and time but not in words.
            text += kWords[(n * 7 + w * 3 + seed) % kWords.size()] + QLatin1Char(' ');
        }
        if (withLink) {
            // The number gives each message of a list its own link; without it, all 10,000 would
            // carry the same one.
            text += QStringLiteral("https://example.com/page/%1?ref=chat.").arg(n);
        }
        m.text = text;
        // The day stays within 1 to 28, so it exists in any month. n = 30 gives month 07, day 03,
        // minute 30. The times do not rise with n: n = 11 falls in month 12 and n = 12 in month
        // 01.
        m.sentAt = QStringLiteral("2026-%1-%2T10:%3:00Z")
                       .arg(1 + n % 12, 2, 10, QLatin1Char('0'))
                       .arg(1 + n % 28, 2, 10, QLatin1Char('0'))
                       .arg(n % 60, 2, 10, QLatin1Char('0'));
        messages.append(m);
    }
    return messages;
}

const QUuid kPeer = QUuid(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
// Each entry is a prefix of "документы", which each generated message contains, so no step of the
// typing runs out of matching text.
const QStringList kKeystrokes{QStringLiteral("д"),    QStringLiteral("до"),    QStringLiteral("док"),
                              QStringLiteral("доку"), QStringLiteral("докум"), QStringLiteral("документ")};

void BM_ConversationSearchKeystroke(benchmark::State& state) {
    const QList<ChatDisplayedMessage> messages = conversation(0, 10'000);
    qsizetype index = 0;
    for (auto _ : state) {
        // The index wraps after six passes, so the reported time is a mean over short and long
        // queries, not the cost of one of them.
        const auto hits =
            chat_search::searchResults(kKeystrokes[index++ % kKeystrokes.size()], kPeer, messages);
        benchmark::DoNotOptimize(hits.size());
    }
}
BENCHMARK(BM_ConversationSearchKeystroke)->Unit(benchmark::kMillisecond);

// The matching alone: a query that no message holds.
void BM_ConversationSearchWithoutHits(benchmark::State& state) {
    const QList<ChatDisplayedMessage> messages = conversation(0, 10'000);
    for (auto _ : state) {
        const auto hits = chat_search::searchResults(QStringLiteral("нигде"), kPeer, messages);
        benchmark::DoNotOptimize(hits.size());
    }
}
BENCHMARK(BM_ConversationSearchWithoutHits)->Unit(benchmark::kMillisecond);

void BM_ConversationSearchKeystrokeWithPanel(benchmark::State& state) {
    const QList<ChatDisplayedMessage> messages = conversation(0, 10'000);
    ChatWorkspaceState workspace;
    // The panel is given a pointer to workspace, which is declared first and therefore destroyed
    // after it.
    ChatSearchPanelView panel(&workspace);
    panel.resize(600, 300);
    panel.show();
    const ChatPeerList peers{ChatPeer{kPeer, QStringLiteral("Борис"), QStringLiteral("#b"), 1}};
    qsizetype index = 0;
    for (auto _ : state) {
        const QString typed = kKeystrokes[index++ % kKeystrokes.size()];
        workspace.setSearchText(typed);
        // The hit limit is passed here but not in BM_ConversationSearchKeystroke, so the
        // difference between the two times need not be the panel's work alone.
        panel.setHits(
            chat_search::searchResults(typed, kPeer, messages, QLocale(), chat_search::kPanelHitLimit),
            peers);
        // The loop never returns to an event loop, so events that Qt has posted, such as layout
        // requests, are delivered here and counted in the pass that caused them.
        QCoreApplication::sendPostedEvents();
    }
}
BENCHMARK(BM_ConversationSearchKeystrokeWithPanel)->Unit(benchmark::kMillisecond);

void BM_GlobalSearch50x1000(benchmark::State& state) {
    ChatMessagesByPeer byPeer;
    ChatPeerList peers;
    for (int c = 0; c < 50; ++c) {
        // Peer ids end in 7 and message ids in 1, so the two kinds cannot coincide.
        const QUuid peer(uint(c), 0, 0, 0, 0, 0, 0, 0, 0, 0, 7);
        byPeer.insert(peer, conversation(c, 1'000));
        peers.append(ChatPeer{peer, QStringLiteral("Друг %1").arg(c), QStringLiteral("#%1").arg(c), c});
    }
    ChatWorkspaceState workspace;
    QWidget host;
    // view is handed pointers to workspace and host; both are declared before it and so outlive
    // it.
    ChatGlobalSearchView view(&workspace, &host);
    host.resize(280, 600);
    host.show();
    qsizetype index = 0;
    for (auto _ : state) {
        const QString typed = kKeystrokes[index++ % kKeystrokes.size()];
        workspace.setGlobalSearchText(typed);
        view.setHits(chat_search::globalSearchResults(typed, byPeer, QLocale(), chat_search::kGlobalHitLimit),
                     peers);
        QCoreApplication::sendPostedEvents();
    }
}
BENCHMARK(BM_GlobalSearch50x1000)->Unit(benchmark::kMillisecond);

void BM_MaterialsListsOf10000Links(benchmark::State& state) {
    const QList<ChatDisplayedMessage> messages = conversation(3, 10'000, true);
    for (auto _ : state) {
        const chat_shared::Lists lists =
            chat_shared::deriveLists(messages, [](const QUuid&) { return false; });
        benchmark::DoNotOptimize(lists.links.size());
    }
}
BENCHMARK(BM_MaterialsListsOf10000Links)->Unit(benchmark::kMillisecond);

// Alternates two conversations so every pass fills the link list anew.
void BM_MaterialsSheetWith10000Links(benchmark::State& state) {
    const QList<ChatDisplayedMessage> first = conversation(3, 10'000, true);
    // Seed 4 changes the message ids and shifts the words by one place, while the links stay equal
    // to those of seed 3.
    const QList<ChatDisplayedMessage> second = conversation(4, 10'000, true);
    ChatSharedContentView::Inputs inputs;
    inputs.isPinned = [](const QUuid&) { return false; };
    ChatSharedContentView sheet(std::move(inputs));
    sheet.select(ChatSharedContentTab::links);
    sheet.show();
    bool flip = false;
    for (auto _ : state) {
        // flip turns true before it is tested, so the first pass shows first, the next second, and
        // so on.
        sheet.setMessages((flip = !flip) ? first : second);
        QCoreApplication::sendPostedEvents();
        benchmark::DoNotOptimize(sheet.linkList()->count());
    }
}
BENCHMARK(BM_MaterialsSheetWith10000Links)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin while it is constructed.
    // It also replaces a value set by the caller.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return BenchReport::run(argc, argv);
}
