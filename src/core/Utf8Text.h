#pragma once

#include <QString>

// Russian texts are written as UTF-8 literals; one spelling of their conversion for every file.
[[nodiscard]] inline QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}
