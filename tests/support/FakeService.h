#pragma once

#include "dev/service/FakeService.h"

namespace testing_support {
using devservice::FakeService;
using devservice::Handler;
using devservice::HeldRequest;
using devservice::HttpHeader;
using devservice::RecordedRequest;
using devservice::Response;
using devservice::StreamedResponse;
} // namespace testing_support
