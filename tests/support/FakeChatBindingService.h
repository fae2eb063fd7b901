#pragma once

#include "dev/service/FakeChatBindingService.h"
#include "support/FakeService.h"

namespace testing_support {
using devservice::EventStreamScript;
using devservice::FakeChatBindingService;
} // namespace testing_support
