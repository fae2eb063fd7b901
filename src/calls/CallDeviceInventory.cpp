/*
 * Ends at once, ignoring the stop token: the default suits lists that need no loading.
 */
#include "calls/CallDeviceInventory.h"

QCoro::Task<void> CallDeviceInventory::whenListed(std::stop_token) const {
    co_return;
}
