#pragma once

#include "shell/SessionFactory.h"

namespace devlauncher {

// Gives the tabs a chat capture whose microphone records nothing, so the screen walk can show the
// composer while a voice message is being recorded on a computer without a sound server.
void useSilentChatCapture(SessionFactory::Services& services);

} // namespace devlauncher
