#pragma once

#include "StoreSeeds.h"

// Seeds of the body decoder: gzip, zlib and bare deflate bodies, whole and broken, each after the
// byte that picks the coding (0: deflate, 1: gzip).
void writeBodyDecoderSeeds(const SeedWriter& write);
