#pragma once

#include "core/OnDemandLibrary.h"

#include <array>

// The library behind CryptoFunctions.cpp and CryptoCertificateFunctions.cpp: the same copy libssl and
// Qt's TLS support load, when they do.
inline constexpr std::array kCryptoLibraries{"libcrypto.so.3"};

#define VELARIN_CRYPTO_FUNCTION(name) VELARIN_ON_DEMAND_FUNCTION(kCryptoLibraries, name)
// Where zero would read as success (equal, no error, nothing missing), the failure the library gives.
#define VELARIN_CRYPTO_FUNCTION_OR(name, failure)                                                            \
    VELARIN_ON_DEMAND_FUNCTION_OR(kCryptoLibraries, name, failure)
