#include "live/PKCEChallenge.h"
