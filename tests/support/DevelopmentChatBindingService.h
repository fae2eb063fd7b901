#pragma once

#include "dev/service/DevelopmentChatBindingService.h"
#include "support/DevelopmentService.h"

namespace testing_support {
using devservice::DevelopmentChatBindingService;
using devservice::EventStreamScript;
} // namespace testing_support
