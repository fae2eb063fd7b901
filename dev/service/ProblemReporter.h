#pragma once

#include <QString>

#include <functional>

namespace devservice {

// Where the development service reports a misuse by its caller (an unknown browser page, a held
// request read before it arrived, a handler that threw). Tests install one that fails the running
// test; the launcher may show it. Without one, problems are dropped.
using ProblemReporter = std::function<void(const QString&)>;

void setProblemReporter(ProblemReporter reporter);
void reportProblem(const QString& problem);

} // namespace devservice
