/*
 * Holds one process-wide callback, created empty on first use; installing replaces it, and a
 * report runs it synchronously on the calling thread.
 */
#include "dev/service/ProblemReporter.h"

namespace devservice {

namespace {

ProblemReporter& installed() {
    static ProblemReporter reporter;
    return reporter;
}

} // namespace

void setProblemReporter(ProblemReporter reporter) {
    installed() = std::move(reporter);
}

void reportProblem(const QString& problem) {
    if (const ProblemReporter& reporter = installed()) {
        reporter(problem);
    }
}

} // namespace devservice
