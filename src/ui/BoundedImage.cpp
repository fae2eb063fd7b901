/*
 * Opens a file for the shared bounded decoder and gives an empty result when opening fails.
 */
#include "ui/BoundedImage.h"

#include <QFile>

namespace BoundedImage {

Decoded read(const QString& path, const Bound& bound) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return BoundedDecode::read(file, bound);
}

} // namespace BoundedImage
