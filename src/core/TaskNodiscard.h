#pragma once

// QCoro's task is eager: a dropped one keeps running with nobody to see how it ends. Declared here
// before QCoro's own headers (the build includes this file first in every file that links core), the
// attribute makes the compiler warn wherever a task's result is dropped; hand such work to
// async::detach instead.
namespace QCoro {
template <typename T>
class [[nodiscard]] Task;
} // namespace QCoro
