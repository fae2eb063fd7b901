#include "support/FakeAccountService.h"
