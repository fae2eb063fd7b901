// The async runtime's own costs on the main thread:
//  - starting a task whose body ends at once, as a TaskHandle and as a TaskGroup child;
//  - one round trip of a small job through the thread pool and back to the main thread.
//
//   velarin_bench_async_runtime [--benchmark_filter=…]

#include "core/Async.h"
#include "core/TaskGroup.h"
#include "core/ThreadPool.h"
#include "BenchReport.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_TaskHandleStart(benchmark::State& state) {
    const std::string label(32, 'x');
    for (auto _ : state) {
        auto handle = async::TaskHandle::start([label](std::stop_token) -> QCoro::Task<void> {
            benchmark::DoNotOptimize(label.size());
            co_return;
        });
        benchmark::DoNotOptimize(handle.isRunning());
    }
}
BENCHMARK(BM_TaskHandleStart);

void BM_TaskGroupSpawn(benchmark::State& state) {
    async::TaskGroup group;
    for (auto _ : state) {
        auto child = group.spawn<int>([](std::stop_token) -> QCoro::Task<int> { co_return 1; });
        benchmark::DoNotOptimize(child.isFinished());
    }
}
BENCHMARK(BM_TaskGroupSpawn);

QCoro::Task<void> roundTrip(QThreadPool* pool, bool* done) {
    auto work = async::runInThreadPool([] { return 1; }, {}, pool);
    benchmark::DoNotOptimize(co_await std::move(work));
    *done = true;
}

void BM_ThreadPoolRoundTrip(benchmark::State& state) {
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    for (auto _ : state) {
        bool done = false;
        auto trip = roundTrip(&pool, &done);
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
}
BENCHMARK(BM_ThreadPoolRoundTrip);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return BenchReport::run(argc, argv);
}
