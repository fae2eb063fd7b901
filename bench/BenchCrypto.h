#pragma once

// The owning handles and small helpers the benchmarks' OpenSSL baselines use.

#include "core/OpenSslHandles.h"

#include <QByteArray>

#include <stdexcept>

namespace BenchCrypto {

using ossl::Cipher;
using ossl::CipherCtx;
using ossl::KdfCtx;
using ossl::MdCtx;
using ossl::Pkey;
using ossl::PkeyCtx;

inline void check(bool ok) {
    if (!ok) {
        throw std::runtime_error("OpenSSL failed");
    }
}

inline const unsigned char* u(const QByteArray& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}
inline unsigned char* u(QByteArray& bytes) {
    return reinterpret_cast<unsigned char*>(bytes.data());
}

} // namespace BenchCrypto
