#pragma once

#include <QIcon>

#include <functional>

// An icon whose image is made the first time it is drawn or measured. Qt's built-in style images
// are files without a format hint, and reading the first of them loads every image format plugin
// to ask each whether it reads the file: a widget that never shows such an image (the menu bar's
// overflow button) should not pay that at start-up.
namespace DeferredIcon {

[[nodiscard]] QIcon make(std::function<QIcon()> build);

} // namespace DeferredIcon
