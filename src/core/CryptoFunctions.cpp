// libcrypto's functions as this program calls them (its own code and the media engine's), defined
// here instead of linked: the library opens on the first call, so a launch that signs, verifies or
// encrypts nothing before its first window never maps libcrypto nor binds its thousands of symbols.
// The product's libraries do not link libcrypto (CMakeLists.txt); a program that links it as well (a
// test that calls OpenSSL itself) still sends the product's calls here. They are hidden, so neither
// the library nor any other binds to them: only this program's calls come here. A function the
// product calls for the first time fails to link the product until it is added here or in
// CryptoCertificateFunctions.cpp.

#include "core/CryptoFunctions_p.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

extern "C" {

// 0 means equal, so the fallback is 1: a failed comparison must not pass as a matching tag or
// digest.
int CRYPTO_memcmp(const void* a0, const void* a1, unsigned long a2) {
    return VELARIN_CRYPTO_FUNCTION_OR(CRYPTO_memcmp, 1)(a0, a1, a2);
}

// Writes at most a2 bytes including the terminator, so a long message is cut rather than
// overrunning a1.
void ERR_error_string_n(unsigned long a0, char* a1, unsigned long a2) {
    VELARIN_CRYPTO_FUNCTION(ERR_error_string_n)(a0, a1, a2);
}

// Removes the oldest entry from the calling thread's error queue; 0 means it is empty, so looping
// until 0 clears it.
unsigned long ERR_get_error() {
    return VELARIN_CRYPTO_FUNCTION(ERR_get_error)();
}

unsigned long ERR_get_error_line(const char** a0, int* a1) {
    return VELARIN_CRYPTO_FUNCTION(ERR_get_error_line)(a0, a1);
}

int ERR_load_BIO_strings() {
    return VELARIN_CRYPTO_FUNCTION(ERR_load_BIO_strings)();
}

// Looks at the oldest entry and leaves it queued, while ERR_peek_last_error looks at the newest.
unsigned long ERR_peek_error() {
    return VELARIN_CRYPTO_FUNCTION(ERR_peek_error)();
}

unsigned long ERR_peek_last_error() {
    return VELARIN_CRYPTO_FUNCTION(ERR_peek_last_error)();
}

// Gives null when no text is known for the code, so check the result before using it as a string.
const char* ERR_reason_error_string(unsigned long a0) {
    return VELARIN_CRYPTO_FUNCTION(ERR_reason_error_string)(a0);
}

// For GCM this carries the tag: the expected one is set before EVP_DecryptFinal_ex, and the
// computed one is read after EVP_EncryptFinal_ex.
int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* a0, int a1, int a2, void* a3) {
    return VELARIN_CRYPTO_FUNCTION(EVP_CIPHER_CTX_ctrl)(a0, a1, a2, a3);
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* a0) {
    VELARIN_CRYPTO_FUNCTION(EVP_CIPHER_CTX_free)(a0);
}

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new() {
    return VELARIN_CRYPTO_FUNCTION(EVP_CIPHER_CTX_new)();
}

EVP_CIPHER* EVP_CIPHER_fetch(OSSL_LIB_CTX* a0, const char* a1, const char* a2) {
    return VELARIN_CRYPTO_FUNCTION(EVP_CIPHER_fetch)(a0, a1, a2);
}

// a4 is 1 to encrypt, 0 to decrypt and -1 to keep the direction. A null cipher, key or IV keeps
// what was set earlier, so one key schedule can serve many messages with a new IV each.
int EVP_CipherInit_ex2(EVP_CIPHER_CTX* a0, const EVP_CIPHER* a1, const unsigned char* a2,
                       const unsigned char* a3, int a4, const OSSL_PARAM* a5) {
    return VELARIN_CRYPTO_FUNCTION(EVP_CipherInit_ex2)(a0, a1, a2, a3, a4, a5);
}

// In an AEAD mode a null a1 feeds a3 in as associated data: authenticated, but with no output.
int EVP_CipherUpdate(EVP_CIPHER_CTX* a0, unsigned char* a1, int* a2, const unsigned char* a3, int a4) {
    return VELARIN_CRYPTO_FUNCTION(EVP_CipherUpdate)(a0, a1, a2, a3, a4);
}

// In GCM the tag is checked here and not in EVP_DecryptUpdate, so plaintext already written must
// be discarded unless this succeeds.
int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* a0, unsigned char* a1, int* a2) {
    return VELARIN_CRYPTO_FUNCTION(EVP_DecryptFinal_ex)(a0, a1, a2);
}

int EVP_DecryptInit_ex2(EVP_CIPHER_CTX* a0, const EVP_CIPHER* a1, const unsigned char* a2,
                        const unsigned char* a3, const OSSL_PARAM* a4) {
    return VELARIN_CRYPTO_FUNCTION(EVP_DecryptInit_ex2)(a0, a1, a2, a3, a4);
}

int EVP_DecryptUpdate(EVP_CIPHER_CTX* a0, unsigned char* a1, int* a2, const unsigned char* a3, int a4) {
    return VELARIN_CRYPTO_FUNCTION(EVP_DecryptUpdate)(a0, a1, a2, a3, a4);
}

int EVP_Digest(const void* a0, unsigned long a1, unsigned char* a2, unsigned int* a3, const EVP_MD* a4,
               ENGINE* a5) {
    return VELARIN_CRYPTO_FUNCTION(EVP_Digest)(a0, a1, a2, a3, a4, a5);
}

int EVP_DigestFinal_ex(EVP_MD_CTX* a0, unsigned char* a1, unsigned int* a2) {
    return VELARIN_CRYPTO_FUNCTION(EVP_DigestFinal_ex)(a0, a1, a2);
}

int EVP_DigestInit_ex(EVP_MD_CTX* a0, const EVP_MD* a1, ENGINE* a2) {
    return VELARIN_CRYPTO_FUNCTION(EVP_DigestInit_ex)(a0, a1, a2);
}

int EVP_DigestInit_ex2(EVP_MD_CTX* a0, const EVP_MD* a1, const OSSL_PARAM* a2) {
    return VELARIN_CRYPTO_FUNCTION(EVP_DigestInit_ex2)(a0, a1, a2);
}

// With a null a1 it only stores the needed size in *a2. Otherwise *a2 must hold the buffer's
// capacity on entry, and it returns the length written.
int EVP_DigestSign(EVP_MD_CTX* a0, unsigned char* a1, unsigned long* a2, const unsigned char* a3,
                   unsigned long a4) {
    return VELARIN_CRYPTO_FUNCTION(EVP_DigestSign)(a0, a1, a2, a3, a4);
}

// Ed25519 hashes internally, so its keys need a null a2 and the one-shot EVP_DigestSign. A context
// returned through a1 belongs to a0 and is not freed separately.
int EVP_DigestSignInit(EVP_MD_CTX* a0, EVP_PKEY_CTX** a1, const EVP_MD* a2, ENGINE* a3, EVP_PKEY* a4) {
    return VELARIN_CRYPTO_FUNCTION(EVP_DigestSignInit)(a0, a1, a2, a3, a4);
}

int EVP_DigestUpdate(EVP_MD_CTX* a0, const void* a1, unsigned long a2) {
    return VELARIN_CRYPTO_FUNCTION(EVP_DigestUpdate)(a0, a1, a2);
}

// Only 1 means a valid signature. A mismatch gives 0 and other errors may be negative, so a test
// for nonzero would accept an error.
int EVP_DigestVerify(EVP_MD_CTX* a0, const unsigned char* a1, unsigned long a2, const unsigned char* a3,
                     unsigned long a4) {
    return VELARIN_CRYPTO_FUNCTION(EVP_DigestVerify)(a0, a1, a2, a3, a4);
}

int EVP_DigestVerifyInit(EVP_MD_CTX* a0, EVP_PKEY_CTX** a1, const EVP_MD* a2, ENGINE* a3, EVP_PKEY* a4) {
    return VELARIN_CRYPTO_FUNCTION(EVP_DigestVerifyInit)(a0, a1, a2, a3, a4);
}

// GCM adds no ciphertext here, but the tag is complete only after this call.
int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* a0, unsigned char* a1, int* a2) {
    return VELARIN_CRYPTO_FUNCTION(EVP_EncryptFinal_ex)(a0, a1, a2);
}

int EVP_EncryptInit_ex2(EVP_CIPHER_CTX* a0, const EVP_CIPHER* a1, const unsigned char* a2,
                        const unsigned char* a3, const OSSL_PARAM* a4) {
    return VELARIN_CRYPTO_FUNCTION(EVP_EncryptInit_ex2)(a0, a1, a2, a3, a4);
}

int EVP_EncryptUpdate(EVP_CIPHER_CTX* a0, unsigned char* a1, int* a2, const unsigned char* a3, int a4) {
    return VELARIN_CRYPTO_FUNCTION(EVP_EncryptUpdate)(a0, a1, a2, a3, a4);
}

void EVP_KDF_CTX_free(EVP_KDF_CTX* a0) {
    VELARIN_CRYPTO_FUNCTION(EVP_KDF_CTX_free)(a0);
}

// The context takes its own reference to a0, so the fetched EVP_KDF may be freed as soon as the
// context exists.
EVP_KDF_CTX* EVP_KDF_CTX_new(EVP_KDF* a0) {
    return VELARIN_CRYPTO_FUNCTION(EVP_KDF_CTX_new)(a0);
}

// a2 is the number of bytes wanted, not a capacity to be reported back; a3 must end with the
// OSSL_PARAM_construct_end element.
int EVP_KDF_derive(EVP_KDF_CTX* a0, unsigned char* a1, unsigned long a2, const OSSL_PARAM* a3) {
    return VELARIN_CRYPTO_FUNCTION(EVP_KDF_derive)(a0, a1, a2, a3);
}

EVP_KDF* EVP_KDF_fetch(OSSL_LIB_CTX* a0, const char* a1, const char* a2) {
    return VELARIN_CRYPTO_FUNCTION(EVP_KDF_fetch)(a0, a1, a2);
}

void EVP_KDF_free(EVP_KDF* a0) {
    VELARIN_CRYPTO_FUNCTION(EVP_KDF_free)(a0);
}

void EVP_MD_CTX_free(EVP_MD_CTX* a0) {
    VELARIN_CRYPTO_FUNCTION(EVP_MD_CTX_free)(a0);
}

EVP_MD_CTX* EVP_MD_CTX_new() {
    return VELARIN_CRYPTO_FUNCTION(EVP_MD_CTX_new)();
}

int EVP_MD_CTX_reset(EVP_MD_CTX* a0) {
    return VELARIN_CRYPTO_FUNCTION(EVP_MD_CTX_reset)(a0);
}

EVP_MD* EVP_MD_fetch(OSSL_LIB_CTX* a0, const char* a1, const char* a2) {
    return VELARIN_CRYPTO_FUNCTION(EVP_MD_fetch)(a0, a1, a2);
}

// -1 is the function's own error value; callers must rule it out before using the result as a
// length, where it would turn into a huge unsigned size.
int EVP_MD_get_size(const EVP_MD* a0) {
    return VELARIN_CRYPTO_FUNCTION_OR(EVP_MD_get_size, -1)(a0);
}

int EVP_MD_get_type(const EVP_MD* a0) {
    return VELARIN_CRYPTO_FUNCTION(EVP_MD_get_type)(a0);
}

void EVP_PKEY_CTX_free(EVP_PKEY_CTX* a0) {
    VELARIN_CRYPTO_FUNCTION(EVP_PKEY_CTX_free)(a0);
}

EVP_PKEY_CTX* EVP_PKEY_CTX_new(EVP_PKEY* a0, ENGINE* a1) {
    return VELARIN_CRYPTO_FUNCTION(EVP_PKEY_CTX_new)(a0, a1);
}

EVP_PKEY_CTX* EVP_PKEY_CTX_new_from_name(OSSL_LIB_CTX* a0, const char* a1, const char* a2) {
    return VELARIN_CRYPTO_FUNCTION(EVP_PKEY_CTX_new_from_name)(a0, a1, a2);
}

// On success a0 owns the RSA or EC_KEY in a2, which is then freed with it; only after a failure
// must the caller free a2.
int EVP_PKEY_assign(EVP_PKEY* a0, int a1, void* a2) {
    return VELARIN_CRYPTO_FUNCTION(EVP_PKEY_assign)(a0, a1, a2);
}

// 1 means the same key, the reverse of X509_cmp, where 0 is a match; 0 and the negative results
// are not matches.
int EVP_PKEY_cmp(const EVP_PKEY* a0, const EVP_PKEY* a1) {
    return VELARIN_CRYPTO_FUNCTION(EVP_PKEY_cmp)(a0, a1);
}

// Call EVP_PKEY_derive_init and EVP_PKEY_derive_set_peer first. *a2 is the capacity on entry and
// the secret's length on return: 32 for X25519.
int EVP_PKEY_derive(EVP_PKEY_CTX* a0, unsigned char* a1, unsigned long* a2) {
    return VELARIN_CRYPTO_FUNCTION(EVP_PKEY_derive)(a0, a1, a2);
}

int EVP_PKEY_derive_init(EVP_PKEY_CTX* a0) {
    return VELARIN_CRYPTO_FUNCTION(EVP_PKEY_derive_init)(a0);
}

int EVP_PKEY_derive_set_peer(EVP_PKEY_CTX* a0, EVP_PKEY* a1) {
    return VELARIN_CRYPTO_FUNCTION(EVP_PKEY_derive_set_peer)(a0, a1);
}

void EVP_PKEY_free(EVP_PKEY* a0) {
    VELARIN_CRYPTO_FUNCTION(EVP_PKEY_free)(a0);
}

// Needs EVP_PKEY_fromdata_init on the same context first; a2 selects which parts, such as the
// public key or the whole pair, are taken from a3.
int EVP_PKEY_fromdata(EVP_PKEY_CTX* a0, EVP_PKEY** a1, int a2, OSSL_PARAM* a3) {
    return VELARIN_CRYPTO_FUNCTION(EVP_PKEY_fromdata)(a0, a1, a2, a3);
}

int EVP_PKEY_fromdata_init(EVP_PKEY_CTX* a0) {
    return VELARIN_CRYPTO_FUNCTION(EVP_PKEY_fromdata_init)(a0);
}

// *a2 is the capacity on entry and the length on return, 32 for an X25519 or Ed25519 key.
int EVP_PKEY_get_raw_public_key(const EVP_PKEY* a0, unsigned char* a1, unsigned long* a2) {
    return VELARIN_CRYPTO_FUNCTION(EVP_PKEY_get_raw_public_key)(a0, a1, a2);
}

// 1 means parameters are missing, so the fallback keeps the key from passing as complete.
int EVP_PKEY_missing_parameters(const EVP_PKEY* a0) {
    return VELARIN_CRYPTO_FUNCTION_OR(EVP_PKEY_missing_parameters, 1)(a0);
}

EVP_PKEY* EVP_PKEY_new() {
    return VELARIN_CRYPTO_FUNCTION(EVP_PKEY_new)();
}

EVP_PKEY* EVP_PKEY_new_raw_private_key(int a0, ENGINE* a1, const unsigned char* a2, unsigned long a3) {
    return VELARIN_CRYPTO_FUNCTION(EVP_PKEY_new_raw_private_key)(a0, a1, a2, a3);
}

EVP_PKEY* EVP_PKEY_new_raw_public_key(int a0, ENGINE* a1, const unsigned char* a2, unsigned long a3) {
    return VELARIN_CRYPTO_FUNCTION(EVP_PKEY_new_raw_public_key)(a0, a1, a2, a3);
}

int EVP_PKEY_up_ref(EVP_PKEY* a0) {
    return VELARIN_CRYPTO_FUNCTION(EVP_PKEY_up_ref)(a0);
}

// This cipher and the digests below are static objects of the library, not fetched ones, so
// callers need not free them.
const EVP_CIPHER* EVP_aes_128_gcm() {
    return VELARIN_CRYPTO_FUNCTION(EVP_aes_128_gcm)();
}

const EVP_MD* EVP_md5() {
    return VELARIN_CRYPTO_FUNCTION(EVP_md5)();
}

const EVP_MD* EVP_sha1() {
    return VELARIN_CRYPTO_FUNCTION(EVP_sha1)();
}

const EVP_MD* EVP_sha224() {
    return VELARIN_CRYPTO_FUNCTION(EVP_sha224)();
}

const EVP_MD* EVP_sha256() {
    return VELARIN_CRYPTO_FUNCTION(EVP_sha256)();
}

const EVP_MD* EVP_sha384() {
    return VELARIN_CRYPTO_FUNCTION(EVP_sha384)();
}

const EVP_MD* EVP_sha512() {
    return VELARIN_CRYPTO_FUNCTION(EVP_sha512)();
}

// Wipes secrets in a way the compiler may not drop, unlike a plain memset on memory that is not
// read again.
void OPENSSL_cleanse(void* a0, unsigned long a1) {
    VELARIN_CRYPTO_FUNCTION(OPENSSL_cleanse)(a0, a1);
}

int OPENSSL_init_crypto(unsigned long a0, const OPENSSL_INIT_SETTINGS* a1) {
    return VELARIN_CRYPTO_FUNCTION(OPENSSL_init_crypto)(a0, a1);
}

// Frees only the calling thread's OpenSSL state, so it has to run on the thread that is ending.
void OPENSSL_thread_stop() {
    VELARIN_CRYPTO_FUNCTION(OPENSSL_thread_stop)();
}

OSSL_PARAM OSSL_PARAM_construct_end() {
    return VELARIN_CRYPTO_FUNCTION(OSSL_PARAM_construct_end)();
}

// The OSSL_PARAM stores the pointers a0 and a1, not copies, so both must stay valid until the call
// that reads the array has returned. The same holds for the two builders below.
OSSL_PARAM OSSL_PARAM_construct_int(const char* a0, int* a1) {
    return VELARIN_CRYPTO_FUNCTION(OSSL_PARAM_construct_int)(a0, a1);
}

OSSL_PARAM OSSL_PARAM_construct_octet_string(const char* a0, void* a1, unsigned long a2) {
    return VELARIN_CRYPTO_FUNCTION(OSSL_PARAM_construct_octet_string)(a0, a1, a2);
}

// A length of 0 makes OpenSSL measure a1 with strlen, so an explicit length is needed when a1 is
// not null-terminated.
OSSL_PARAM OSSL_PARAM_construct_utf8_string(const char* a0, char* a1, unsigned long a2) {
    return VELARIN_CRYPTO_FUNCTION(OSSL_PARAM_construct_utf8_string)(a0, a1, a2);
}

// Only 1 means that a0 was filled with random bytes; after any other result the buffer must not
// serve as a key or nonce.
int RAND_bytes(unsigned char* a0, int a1) {
    return VELARIN_CRYPTO_FUNCTION(RAND_bytes)(a0, a1);
}

int RAND_poll() {
    return VELARIN_CRYPTO_FUNCTION(RAND_poll)();
}

} // extern "C"
