#pragma once

// The console table as usual, keeping the fastest time per iteration of every benchmark, and a
// summary printed after it; see runWithSummary.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace BenchReport {

class FastestReporter : public benchmark::ConsoleReporter {
public:
    // CPU time is steadier on a shared machine, where the wall clock also counts the waits for a core.
    enum class Measure { CpuTime, RealTime };
    // Under --benchmark_display_aggregates_only only the aggregates reach the table; the median then
    // stands in for the fastest run.
    enum class Aggregates { Ignored, MedianStandsIn };

    FastestReporter(OutputOptions options, Measure measure, Aggregates aggregates = Aggregates::Ignored)
        : ConsoleReporter(options)
        , m_measure(measure)
        , m_aggregates(aggregates) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        for (const Run& run : reports) {
            if (run.error_occurred || run.iterations <= 0) {
                continue;
            }
            // Without any repetition suffix, so every repetition counts for its benchmark.
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) {
                name += '/' + run.run_name.args;
            }
            const double accumulated =
                m_measure == Measure::CpuTime ? run.cpu_accumulated_time : run.real_accumulated_time;
            const double seconds = accumulated / static_cast<double>(run.iterations);
            if (run.run_type == Run::RT_Iteration) {
                auto [it, added] = m_fastest.try_emplace(name, seconds);
                if (!added) {
                    it->second = std::min(it->second, seconds);
                }
            } else if (m_aggregates == Aggregates::MedianStandsIn && run.aggregate_name == "median") {
                m_median[name] = seconds;
            }
        }
        ConsoleReporter::ReportRuns(reports);
    }

    virtual void printSummary(std::ostream& out) const = 0;

protected:
    // Seconds per iteration of the named benchmark ("BM_Name" or "BM_Name/arg:1"); 0 when it did not run.
    [[nodiscard]] double fastest(const std::string& name) const {
        if (const auto it = m_fastest.find(name); it != m_fastest.end()) {
            return it->second;
        }
        const auto it = m_median.find(name);
        return it == m_median.end() ? 0 : it->second;
    }

private:
    Measure m_measure;
    Aggregates m_aggregates;
    std::map<std::string, double> m_fastest;
    std::map<std::string, double> m_median;
};

// The benchmarks the command line names, with the library's own flags and table; 1 on an argument it
// does not know.
inline int run(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The body of a benchmark's main(): runs what the command line selects through a Reporter (a
// FastestReporter constructible from the console's output options), then prints its summary.
template <typename Reporter>
int runWithSummary(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Reporter reporter(isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_Color
                                                 : benchmark::ConsoleReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary(reporter.GetOutputStream());
    benchmark::Shutdown();
    return 0;
}

} // namespace BenchReport
