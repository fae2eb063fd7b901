// The NSS functions libsrtp's archive calls for its ciphers and digests, defined here instead of
// linked: they open NSS when first called, so a launch that makes no call never loads NSS and the
// four NSPR libraries under it. The archive is linked without NSS (CMakeLists.txt), so these
// definitions are the ones it gets. A function that cannot be found answers as NSS does for a
// failure: libsrtp's initialisation then fails and the call with it.

#include "core/OnDemandLibrary.h"

#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>

#include <array>
#include <stdexcept>

namespace {

// NSS answers for NSPR too, which it depends on.
constexpr std::array kSrtpCryptoLibraries{"libnss3.so"};

template <class Function>
Function* srtpCryptoFunction(const char* name) {
    try {
        return onDemandFunction<Function>(kSrtpCryptoLibraries, name);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

} // namespace

// Looked up once per function; null when NSS is missing.
#define VELARIN_SRTP_CRYPTO_FUNCTION(name)                                                                   \
    ([] {                                                                                                    \
        static auto* const resolved = srtpCryptoFunction<decltype(::name)>(#name);                           \
        return resolved;                                                                                     \
    }())

extern "C" {

NSSInitContext* NSS_InitContext(const char* configdir, const char* certPrefix, const char* keyPrefix,
                                const char* secmodName, NSSInitParameters* initParams, PRUint32 flags) {
    auto* const function = VELARIN_SRTP_CRYPTO_FUNCTION(NSS_InitContext);
    return function ? function(configdir, certPrefix, keyPrefix, secmodName, initParams, flags) : nullptr;
}

SECStatus NSS_ShutdownContext(NSSInitContext* context) {
    auto* const function = VELARIN_SRTP_CRYPTO_FUNCTION(NSS_ShutdownContext);
    return function ? function(context) : SECFailure;
}

PRErrorCode PR_GetError() {
    auto* const function = VELARIN_SRTP_CRYPTO_FUNCTION(PR_GetError);
    return function ? function() : PR_UNKNOWN_ERROR;
}

PK11SlotInfo* PK11_GetBestSlot(CK_MECHANISM_TYPE type, void* wincx) {
    auto* const function = VELARIN_SRTP_CRYPTO_FUNCTION(PK11_GetBestSlot);
    return function ? function(type, wincx) : nullptr;
}

void PK11_FreeSlot(PK11SlotInfo* slot) {
    if (auto* const function = VELARIN_SRTP_CRYPTO_FUNCTION(PK11_FreeSlot)) {
        function(slot);
    }
}

PK11SymKey* PK11_ImportSymKey(PK11SlotInfo* slot, CK_MECHANISM_TYPE type, PK11Origin origin,
                              CK_ATTRIBUTE_TYPE operation, SECItem* key, void* wincx) {
    auto* const function = VELARIN_SRTP_CRYPTO_FUNCTION(PK11_ImportSymKey);
    return function ? function(slot, type, origin, operation, key, wincx) : nullptr;
}

void PK11_FreeSymKey(PK11SymKey* key) {
    if (auto* const function = VELARIN_SRTP_CRYPTO_FUNCTION(PK11_FreeSymKey)) {
        function(key);
    }
}

PK11Context* PK11_CreateContextBySymKey(CK_MECHANISM_TYPE type, CK_ATTRIBUTE_TYPE operation,
                                        PK11SymKey* symKey, const SECItem* param) {
    auto* const function = VELARIN_SRTP_CRYPTO_FUNCTION(PK11_CreateContextBySymKey);
    return function ? function(type, operation, symKey, param) : nullptr;
}

void PK11_DestroyContext(PK11Context* context, PRBool freeit) {
    if (auto* const function = VELARIN_SRTP_CRYPTO_FUNCTION(PK11_DestroyContext)) {
        function(context, freeit);
    }
}

SECStatus PK11_CipherOp(PK11Context* context, unsigned char* out, int* outlen, int maxout,
                        const unsigned char* in, int inlen) {
    auto* const function = VELARIN_SRTP_CRYPTO_FUNCTION(PK11_CipherOp);
    return function ? function(context, out, outlen, maxout, in, inlen) : SECFailure;
}

SECStatus PK11_Encrypt(PK11SymKey* symKey, CK_MECHANISM_TYPE mechanism, SECItem* param, unsigned char* out,
                       unsigned int* outLen, unsigned int maxLen, const unsigned char* data,
                       unsigned int dataLen) {
    auto* const function = VELARIN_SRTP_CRYPTO_FUNCTION(PK11_Encrypt);
    return function ? function(symKey, mechanism, param, out, outLen, maxLen, data, dataLen) : SECFailure;
}

SECStatus PK11_Decrypt(PK11SymKey* symkey, CK_MECHANISM_TYPE mechanism, SECItem* param, unsigned char* out,
                       unsigned int* outLen, unsigned int maxLen, const unsigned char* enc,
                       unsigned int encLen) {
    auto* const function = VELARIN_SRTP_CRYPTO_FUNCTION(PK11_Decrypt);
    return function ? function(symkey, mechanism, param, out, outLen, maxLen, enc, encLen) : SECFailure;
}

SECStatus PK11_DigestBegin(PK11Context* cx) {
    auto* const function = VELARIN_SRTP_CRYPTO_FUNCTION(PK11_DigestBegin);
    return function ? function(cx) : SECFailure;
}

SECStatus PK11_DigestOp(PK11Context* context, const unsigned char* in, unsigned len) {
    auto* const function = VELARIN_SRTP_CRYPTO_FUNCTION(PK11_DigestOp);
    return function ? function(context, in, len) : SECFailure;
}

SECStatus PK11_DigestFinal(PK11Context* context, unsigned char* data, unsigned int* outLen,
                           unsigned int length) {
    auto* const function = VELARIN_SRTP_CRYPTO_FUNCTION(PK11_DigestFinal);
    return function ? function(context, data, outLen, length) : SECFailure;
}

} // extern "C"
