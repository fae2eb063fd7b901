#pragma once

#include "dev/service/DevelopmentAccountService.h"
#include "support/DevelopmentService.h"

namespace testing_support {

// The development account service as the client's mechanics tests use it: their actions carry
// placeholder data, which the service then accepts without effect instead of refusing.
class DevelopmentAccountService final : public devservice::DevelopmentAccountService {
public:
    explicit DevelopmentAccountService(DevelopmentService& fake)
        : devservice::DevelopmentAccountService(fake) {
        acceptAnyActionData = true;
    }
};

} // namespace testing_support
