#include "support/FakeChatBindingService.h"
