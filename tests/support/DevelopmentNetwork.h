#pragma once

#include "dev/service/DevelopmentNetwork.h"

namespace testing_support {
using devservice::DevelopmentNetwork;
} // namespace testing_support
