#include "live/LiveSession.h"
