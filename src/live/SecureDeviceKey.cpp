#include "live/SecureDeviceKey.h"
