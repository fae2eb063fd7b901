#pragma once

#include "dev/service/TestNetwork.h"

namespace testing_support {
using devservice::TestNetwork;
} // namespace testing_support
