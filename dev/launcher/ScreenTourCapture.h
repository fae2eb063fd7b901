#pragma once

#include "shell/SessionFactory.h"

namespace devlauncher {

// Gives the tabs a chat capture whose microphone and camera record nothing, so the screen walk can
// show the composer while a voice message or a circle is recorded on a computer without devices.
void useSilentChatCapture(SessionFactory::Services& services);

} // namespace devlauncher
