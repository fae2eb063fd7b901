/*
 * Rebuilds an OpenSSL key from the raw point on every call, so both entry points reject a bad key
 * by the same path, and turns each OpenSSL failure into false.
 */
#include "dev/service/DeviceSignature.h"

#include "core/OpenSslHandles.h"

#include <QByteArray>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace devservice::device_signature {

namespace {

// One 0x04 prefix byte, then 32-byte X and Y coordinates: 1 + 32 + 32 = 65.
constexpr qsizetype kPublicKeySize = 65;

using ossl::MdCtx;
using ossl::Pkey;
using ossl::PkeyCtx;

const unsigned char* bytesOf(QByteArrayView view) {
    return reinterpret_cast<const unsigned char*>(view.data());
}

Pkey publicKeyFromX963(QByteArrayView x963) {
    // The size is tested first because front() needs a non-empty view.
    if (x963.size() != kPublicKeySize || x963.front() != '\x04') {
        return nullptr;
    }
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) {
        return nullptr;
    }
    // The parameters store pointers to these two buffers, not copies, so both must stay alive
    // until EVP_PKEY_fromdata returns.
    char group[] = "prime256v1";
    QByteArray point = x963.toByteArray();
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), size_t(point.size())),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* key = nullptr;
    // Decoding the point checks that it lies on the curve.
    if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) != 1) {
        return nullptr;
    }
    return Pkey(key);
}

} // namespace

bool isPublicKey(QByteArrayView x963) {
    return publicKeyFromX963(x963) != nullptr;
}

bool verify(QByteArrayView publicKeyX963, QByteArrayView message, QByteArrayView derSignature) {
    const Pkey key = publicKeyFromX963(publicKeyX963);
    if (!key || derSignature.isEmpty()) {
        return false;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        return false;
    }
    // A mismatch gives 0 and other errors may give a negative value, which would convert to true,
    // so the result is compared with exactly 1.
    return EVP_DigestVerify(ctx.get(), bytesOf(derSignature), size_t(derSignature.size()), bytesOf(message),
                            size_t(message.size())) == 1;
}

} // namespace devservice::device_signature
