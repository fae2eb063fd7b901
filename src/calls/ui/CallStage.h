#pragma once

#include "ui/VelarinTheme.h"

class QWidget;

// The call window is dark in every appearance: its parts take the theme's dark colours by role,
// whatever the application's appearance is.
namespace CallStage {

[[nodiscard]] QColor colour(VelarinTheme::Role role);
// The widget's text in `role` of the dark appearance.
void paintIn(QWidget* widget, VelarinTheme::Role role);

} // namespace CallStage
