#pragma once

#include <QString>

// "m:ss" of whole seconds; minutes are not folded into hours (4503 s is "75:03"). A value that is
// not finite or is negative reads "0:00".
[[nodiscard]] QString chatClock(double seconds);
