#include "support/SoftwareDeviceKey.h"
