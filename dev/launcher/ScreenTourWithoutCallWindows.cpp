#include "dev/launcher/ScreenTour.h"

namespace devlauncher {

// Built without the test stand-ins: there is no call service to stage, so the walk has no call
// window stops.
void ScreenTour::walkCallWindows(const Visitor&) {}
void ScreenTour::walkCallWindowsOverPictures(const Visitor&) {}

} // namespace devlauncher
