#include "live/CallEventStreamParser.h"
