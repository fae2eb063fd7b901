#include "calls/ui/CallStage.h"

#include <QWidget>

namespace CallStage {

QColor colour(VelarinTheme::Role role) {
    return VelarinTheme::color(role, true);
}

void paintIn(QWidget* widget, VelarinTheme::Role role) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour(role));
    widget->setPalette(palette);
}

} // namespace CallStage
