#pragma once

#include "ui/VelarinTheme.h"

#include <QPixmap>

#include <functional>

class QPainter;
class QWidget;

// The call window is dark in every appearance: its parts take the theme's dark colours by role,
// whatever the application's appearance is.
namespace CallStage {

[[nodiscard]] QColor colour(VelarinTheme::Role role);
// The widget's text in `role` of the dark appearance.
void paintIn(QWidget* widget, VelarinTheme::Role role);

// A picture of `size` at `scale` that `draw` paints once per process for each `key`, size and scale,
// then copied from a cache (a window-sized one: the last one made). A large antialiased shape or
// gradient painted straight onto the window hands its spans to worker threads and waits for them;
// copying a finished picture does not. Main thread only.
[[nodiscard]] QPixmap picture(const QString& key, QSize size, qreal scale,
                              const std::function<void(QPainter&)>& draw);

} // namespace CallStage
