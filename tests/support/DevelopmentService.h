#pragma once

#include "dev/service/DevelopmentService.h"

namespace testing_support {
using devservice::DevelopmentService;
using devservice::Handler;
using devservice::HeldRequest;
using devservice::HttpHeader;
using devservice::RecordedRequest;
using devservice::Response;
using devservice::StreamedResponse;
} // namespace testing_support
