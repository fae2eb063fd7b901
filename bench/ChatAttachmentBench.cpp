// A 75 MiB attachment through the chat store: preparing it from its file (encryption into sealed
// chunk files) against the protocol library's encryptAttachment of the same bytes in memory, and
// downloading it over loopback from the development service (fetch, open, digest, write) against
// the library's decryptAttachment. Where the service takes part, it runs on a thread of its own. While the
// store works, a probe timer on the main thread records the longest gap between its ticks: how long the main
// thread was held at a stretch.
//
// After the table it prints the two ratios (best repetition of each) and the longest gaps.
#include "ChatStoreFixture.h"
#include "MainThreadGapProbe.h"

#include "chat/e2ee/ChatAttachmentCrypto.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <string>

namespace {

constexpr qint64 kSize = 75LL * 1024 * 1024;

// Best seconds per benchmark, and the longest main-thread gaps seen.
std::map<std::string, double> g_best;
std::map<std::string, double> g_longestGapMs;

void record(const benchmark::State& state, const std::string& name, double seconds) {
    (void)state;
    auto [it, inserted] = g_best.try_emplace(name, seconds);
    if (!inserted) {
        it->second = std::min(it->second, seconds);
    }
}

QByteArray plaintext() {
    QByteArray bytes(kSize, Qt::Uninitialized);
    for (qint64 i = 0; i < kSize; ++i) {
        bytes[i] = char((i * 131 + (i >> 13)) & 0xff);
    }
    return bytes;
}

// Runs the development service on a thread of its own while it lives, so its hashing and socket work
// stay out of the main-thread probe. Only the store talks to it meanwhile (over loopback); it comes
// back to the main thread before anyone else touches it.
class ServiceThread final {
public:
    explicit ServiceThread(QObject& service)
        : m_service(service) {
        m_thread.start();
        m_service.moveToThread(&m_thread);
    }
    ~ServiceThread() {
        QThread* main = QCoreApplication::instance()->thread();
        QMetaObject::invokeMethod(
            &m_service, [this, main] { m_service.moveToThread(main); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;

private:
    QObject& m_service;
    QThread m_thread;
};

class Scenario final : public ChatStoreFixture {
public:
    void TestBody() override {}

    void setUp() {
        a = &client(alice);
        ready(*a);
        if (!a->store->localDevice()) {
            throw std::runtime_error("the computer did not get its chat device");
        }
        bytes = plaintext();
        source = QDir(drafts.path()).filePath(QStringLiteral("source.bin"));
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != kSize) {
            throw std::runtime_error("cannot write the source file");
        }
    }

    // Every upload start is answered as for a blob already finished.
    void answerUploadsReady() {
        fake.on("POST", "/mobile/chat/media/uploads", [](const devservice::RecordedRequest& request) {
            const QByteArray id =
                QJsonDocument::fromJson(request.body).object().value("client_upload_id").toString().toUtf8();
            return devservice::Response::json(200, "{\"blob_id\":\"" + id + "\",\"state\":\"ready\"}");
        });
    }

    [[nodiscard]] ChatPendingAttachment pending() const {
        return ChatPendingAttachment{QUuid::createUuid(),
                                     ChatPendingMediaKind::file,
                                     QUrl::fromLocalFile(source),
                                     QStringLiteral("big.bin"),
                                     QStringLiteral("application/octet-stream"),
                                     kSize,
                                     std::nullopt};
    }

    [[nodiscard]] QObject& service() { return fake; }

    QTemporaryDir drafts;
    ChatStoreClient* a = nullptr;
    QByteArray bytes;
    QString source;
};

// The control: the same probe over an idle main thread for half a second. On a loaded machine the
// scheduler alone makes gaps; the store's figures mean something only next to this one.
void BM_IdleMainThreadProbe(benchmark::State& state) {
    for (auto _ : state) {
        MainThreadGapProbe probe;
        QElapsedTimer idle;
        idle.start();
        testing_support::waitUntil([&] { return idle.elapsed() >= 500; }, 5000);
        double& longest = g_longestGapMs["idle (control)"];
        longest = std::max(longest, probe.longestMs());
    }
}
BENCHMARK(BM_IdleMainThreadProbe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LibraryEncryptAttachment75MiB(benchmark::State& state) {
    const QByteArray bytes = plaintext();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto encrypted = ChatE2EE::encryptAttachment(bytes, std::nullopt, ChatE2EE::AttachmentKind::File);
        record(state, "encrypt", double(timer.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(encrypted);
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_LibraryEncryptAttachment75MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibraryDecryptAttachment75MiB(benchmark::State& state) {
    const QByteArray bytes = plaintext();
    const auto encrypted = ChatE2EE::encryptAttachment(bytes, std::nullopt, ChatE2EE::AttachmentKind::File);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray opened = ChatE2EE::decryptAttachment(encrypted);
        record(state, "decrypt", double(timer.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_LibraryDecryptAttachment75MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The store's encryption of the file into sealed chunk files (what runs on the pool).
void BM_StorePrepare75MiB(benchmark::State& state) {
    Scenario scenario;
    scenario.setUp();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const ChatStore::PreparedUpload prepared =
            ChatStoreTestPeer::prepare(scenario.pending(), scenario.a->uploadRoot());
        record(state, "prepare", double(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        QDir(scenario.a->uploadRoot()).removeRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_StorePrepare75MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Encryption as the send queue runs it, on the pool, with the probe on the main thread. The service
// answers that the blob is already there, so the probe sees the store's own work only.
void BM_StorePrepareOffTheMainThread75MiB(benchmark::State& state) {
    Scenario scenario;
    scenario.setUp();
    scenario.answerUploadsReady();
    for (auto _ : state) {
        MainThreadGapProbe probe;
        const auto done = testing_support::run(
            ChatStoreTestPeer::prepareAndUpload(*scenario.a->store, {scenario.pending()}), 120000);
        if (!done.ok()) {
            state.SkipWithError("the preparation failed");
            break;
        }
        double& longest = g_longestGapMs["encryption on the pool"];
        longest = std::max(longest, probe.longestMs());
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_StorePrepareOffTheMainThread75MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Encryption and upload as the send queue runs them, with the probe on the main thread. The
// development service runs on a thread of its own (it hashes every chunk and, at completion, the
// whole blob), so the probe sees the store's own work.
void BM_StorePrepareAndUpload75MiB(benchmark::State& state) {
    Scenario scenario;
    scenario.setUp();
    const ServiceThread service(scenario.service());
    for (auto _ : state) {
        MainThreadGapProbe probe;
        const auto done = testing_support::run(
            ChatStoreTestPeer::prepareAndUpload(*scenario.a->store, {scenario.pending()}), 120000);
        if (!done.ok()) {
            state.SkipWithError("the upload failed");
            break;
        }
        double& longest = g_longestGapMs["prepare and upload (service on its own thread)"];
        longest = std::max(longest, probe.longestMs());
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_StorePrepareAndUpload75MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// A download of the uploaded blob over loopback into the opened-media folder, the service on a
// thread of its own.
void BM_StoreDownload75MiB(benchmark::State& state) {
    Scenario scenario;
    scenario.setUp();
    const auto uploaded = testing_support::run(
        ChatStoreTestPeer::prepareAndUpload(*scenario.a->store, {scenario.pending()}), 120000);
    if (!uploaded.ok()) {
        state.SkipWithError("the upload failed");
        return;
    }
    const ChatE2EE::AttachmentManifest manifest = uploaded.value->first();
    const ServiceThread service(scenario.service());
    for (auto _ : state) {
        state.PauseTiming();
        QDir(QDir(scenario.a->openedRoot()).filePath(ChatE2EE::canonicalUUID(scenario.a->accountID)))
            .removeRecursively();
        state.ResumeTiming();
        MainThreadGapProbe probe;
        QElapsedTimer timer;
        timer.start();
        const auto done =
            testing_support::run(ChatStoreTestPeer::download(*scenario.a->store, manifest), 120000);
        record(state, "download", double(timer.nsecsElapsed()) / 1e9);
        if (!done.ok()) {
            state.SkipWithError("the download failed");
            break;
        }
        double& longest = g_longestGapMs["download (service on its own thread)"];
        longest = std::max(longest, probe.longestMs());
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_StoreDownload75MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

double mibPerSecond(const std::string& name) {
    const auto it = g_best.find(name);
    return it == g_best.end() ? 0.0 : double(kSize) / (1024.0 * 1024.0) / it->second;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double encrypt = mibPerSecond("encrypt");
    const double decrypt = mibPerSecond("decrypt");
    const double prepare = mibPerSecond("prepare");
    const double download = mibPerSecond("download");
    std::printf("\nbest throughput, MiB/s: encryptAttachment %.0f, prepare %.0f, decryptAttachment %.0f, "
                "download %.0f\n",
                encrypt, prepare, decrypt, download);
    if (encrypt > 0 && prepare > 0) {
        std::printf("prepare / encryptAttachment   %.2f (target >= 0.70)\n", prepare / encrypt);
    }
    if (decrypt > 0 && download > 0) {
        std::printf("download / decryptAttachment  %.2f (target >= 0.50)\n", download / decrypt);
    }
    for (const auto& [name, gap] : g_longestGapMs) {
        std::printf("longest main-thread gap during %s: %.1f ms (target <= 16)\n", name.c_str(), gap);
    }
    return 0;
}
