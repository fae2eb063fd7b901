#pragma once

#include "dev/service/FakeAccountService.h"
#include "support/FakeService.h"

namespace testing_support {

// The development account service as the client's mechanics tests use it: their actions carry
// placeholder data, which the service then accepts without effect instead of refusing.
class FakeAccountService final : public devservice::FakeAccountService {
public:
    explicit FakeAccountService(FakeService& fake)
        : devservice::FakeAccountService(fake) {
        acceptAnyActionData = true;
    }
};

} // namespace testing_support
