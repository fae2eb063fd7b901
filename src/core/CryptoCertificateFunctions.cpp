// libcrypto's certificate, key-file, BIO and big-number functions as this program calls them, opened
// on first use like those in CryptoFunctions.cpp.

#include "core/CryptoFunctions_p.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

extern "C" {

// The signatures here must agree with the OpenSSL headers: functions with C linkage cannot be
// overloaded, so a differing parameter type is a compile error.
void BIO_clear_flags(BIO* a0, int a1) {
    VELARIN_CRYPTO_FUNCTION(BIO_clear_flags)(a0, a1);
}

// BIO_flush, BIO_pending and BIO_get_mem_data are macros over this call, so they arrive here as a
// command number in a1 and need no definition of their own.
long BIO_ctrl(BIO* a0, int a1, long a2, void* a3) {
    return VELARIN_CRYPTO_FUNCTION(BIO_ctrl)(a0, a1, a2, a3);
}

int BIO_free(BIO* a0) {
    return VELARIN_CRYPTO_FUNCTION(BIO_free)(a0);
}

void* BIO_get_data(BIO* a0) {
    return VELARIN_CRYPTO_FUNCTION(BIO_get_data)(a0);
}

// Makes the empty method table that the BIO_meth_set_ calls fill. A BIO keeps a pointer to its
// table, so the table must outlive every BIO made from it.
BIO_METHOD* BIO_meth_new(int a0, const char* a1) {
    return VELARIN_CRYPTO_FUNCTION(BIO_meth_new)(a0, a1);
}

// The create callback runs inside BIO_new, so it has to be set before a BIO is made from the
// table; if it returns 0, BIO_new gives null.
int BIO_meth_set_create(BIO_METHOD* a0, int (*a1)(BIO*)) {
    return VELARIN_CRYPTO_FUNCTION(BIO_meth_set_create)(a0, a1);
}

int BIO_meth_set_ctrl(BIO_METHOD* a0, long (*a1)(BIO*, int, long, void*)) {
    return VELARIN_CRYPTO_FUNCTION(BIO_meth_set_ctrl)(a0, a1);
}

int BIO_meth_set_destroy(BIO_METHOD* a0, int (*a1)(BIO*)) {
    return VELARIN_CRYPTO_FUNCTION(BIO_meth_set_destroy)(a0, a1);
}

int BIO_meth_set_puts(BIO_METHOD* a0, int (*a1)(BIO*, const char*)) {
    return VELARIN_CRYPTO_FUNCTION(BIO_meth_set_puts)(a0, a1);
}

int BIO_meth_set_read(BIO_METHOD* a0, int (*a1)(BIO*, char*, int)) {
    return VELARIN_CRYPTO_FUNCTION(BIO_meth_set_read)(a0, a1);
}

int BIO_meth_set_write(BIO_METHOD* a0, int (*a1)(BIO*, const char*, int)) {
    return VELARIN_CRYPTO_FUNCTION(BIO_meth_set_write)(a0, a1);
}

BIO* BIO_new(const BIO_METHOD* a0) {
    return VELARIN_CRYPTO_FUNCTION(BIO_new)(a0);
}

// The BIO reads directly from a0 without a copy, so the buffer must outlive it. A negative a1
// means that a0 is a null-terminated string.
BIO* BIO_new_mem_buf(const void* a0, int a1) {
    return VELARIN_CRYPTO_FUNCTION(BIO_new_mem_buf)(a0, a1);
}

const BIO_METHOD* BIO_s_mem() {
    return VELARIN_CRYPTO_FUNCTION(BIO_s_mem)();
}

void BIO_set_data(BIO* a0, void* a1) {
    VELARIN_CRYPTO_FUNCTION(BIO_set_data)(a0, a1);
}

void BIO_set_flags(BIO* a0, int a1) {
    VELARIN_CRYPTO_FUNCTION(BIO_set_flags)(a0, a1);
}

// A BIO with its own create callback must be marked initialised through this call, or reads and
// writes on it fail.
void BIO_set_init(BIO* a0, int a1) {
    VELARIN_CRYPTO_FUNCTION(BIO_set_init)(a0, a1);
}

void BIO_set_shutdown(BIO* a0, int a1) {
    VELARIN_CRYPTO_FUNCTION(BIO_set_shutdown)(a0, a1);
}

// -1 is a value BIO_write itself uses for an error, so callers need no extra case for it.
int BIO_write(BIO* a0, const void* a1, int a2) {
    return VELARIN_CRYPTO_FUNCTION_OR(BIO_write, -1)(a0, a1, a2);
}

void BN_free(BIGNUM* a0) {
    VELARIN_CRYPTO_FUNCTION(BN_free)(a0);
}

BIGNUM* BN_new() {
    return VELARIN_CRYPTO_FUNCTION(BN_new)();
}

// a1 is the number of bits. With a2 at 0 the top bit is set, so 64 bits give at least 2^63; a2 at
// -1 leaves it random. A nonzero a3 makes the number odd.
int BN_pseudo_rand(BIGNUM* a0, int a1, int a2, int a3) {
    return VELARIN_CRYPTO_FUNCTION(BN_pseudo_rand)(a0, a1, a2, a3);
}

int BN_set_word(BIGNUM* a0, unsigned long a1) {
    return VELARIN_CRYPTO_FUNCTION(BN_set_word)(a0, a1);
}

// ASN1_INTEGER and ASN1_STRING name the same struct, hence the types. With a null a1 the result is
// newly allocated and the caller's to free.
ASN1_STRING* BN_to_ASN1_INTEGER(const BIGNUM* a0, ASN1_STRING* a1) {
    return VELARIN_CRYPTO_FUNCTION(BN_to_ASN1_INTEGER)(a0, a1);
}

void EC_KEY_free(EC_KEY* a0) {
    VELARIN_CRYPTO_FUNCTION(EC_KEY_free)(a0);
}

int EC_KEY_generate_key(EC_KEY* a0) {
    return VELARIN_CRYPTO_FUNCTION(EC_KEY_generate_key)(a0);
}

// Sets only the curve; the key has no private or public part until EC_KEY_generate_key fills them
// in.
EC_KEY* EC_KEY_new_by_curve_name(int a0) {
    return VELARIN_CRYPTO_FUNCTION(EC_KEY_new_by_curve_name)(a0);
}

void EC_KEY_set_asn1_flag(EC_KEY* a0, int a1) {
    VELARIN_CRYPTO_FUNCTION(EC_KEY_set_asn1_flag)(a0, a1);
}

// With a null a2, a non-null a3 is taken as the passphrase string itself. With both null, an
// encrypted key makes OpenSSL's default callback ask on the terminal.
EVP_PKEY* PEM_read_bio_PrivateKey(BIO* a0, EVP_PKEY** a1, int (*a2)(char*, int, int, void*), void* a3) {
    return VELARIN_CRYPTO_FUNCTION(PEM_read_bio_PrivateKey)(a0, a1, a2, a3);
}

X509* PEM_read_bio_X509(BIO* a0, X509** a1, int (*a2)(char*, int, int, void*), void* a3) {
    return VELARIN_CRYPTO_FUNCTION(PEM_read_bio_X509)(a0, a1, a2, a3);
}

int PEM_write_bio_PUBKEY(BIO* a0, const EVP_PKEY* a1) {
    return VELARIN_CRYPTO_FUNCTION(PEM_write_bio_PUBKEY)(a0, a1);
}

// A null a2 writes the private key unencrypted, whatever passphrase arguments follow.
int PEM_write_bio_PrivateKey(BIO* a0, const EVP_PKEY* a1, const EVP_CIPHER* a2, const unsigned char* a3,
                             int a4, int (*a5)(char*, int, int, void*), void* a6) {
    return VELARIN_CRYPTO_FUNCTION(PEM_write_bio_PrivateKey)(a0, a1, a2, a3, a4, a5, a6);
}

int PEM_write_bio_X509(BIO* a0, const X509* a1) {
    return VELARIN_CRYPTO_FUNCTION(PEM_write_bio_X509)(a0, a1);
}

void RSA_free(RSA* a0) {
    VELARIN_CRYPTO_FUNCTION(RSA_free)(a0);
}

int RSA_generate_key_ex(RSA* a0, int a1, BIGNUM* a2, BN_GENCB* a3) {
    return VELARIN_CRYPTO_FUNCTION(RSA_generate_key_ex)(a0, a1, a2, a3);
}

RSA* RSA_new() {
    return VELARIN_CRYPTO_FUNCTION(RSA_new)();
}

// a4 is the length of a3, or -1 for a null-terminated string; a5 at -1 appends the entry, and a6
// at 0 starts a new name component.
int X509_NAME_add_entry_by_NID(X509_NAME* a0, int a1, int a2, const unsigned char* a3, int a4, int a5,
                               int a6) {
    return VELARIN_CRYPTO_FUNCTION(X509_NAME_add_entry_by_NID)(a0, a1, a2, a3, a4, a5, a6);
}

void X509_NAME_free(X509_NAME* a0) {
    VELARIN_CRYPTO_FUNCTION(X509_NAME_free)(a0);
}

X509_NAME* X509_NAME_new() {
    return VELARIN_CRYPTO_FUNCTION(X509_NAME_new)();
}

char* X509_NAME_oneline(const X509_NAME* a0, char* a1, int a2) {
    return VELARIN_CRYPTO_FUNCTION(X509_NAME_oneline)(a0, a1, a2);
}

// The context keeps ownership of this certificate and of the current one below; take a reference
// with X509_up_ref to hold either beyond the context.
X509* X509_STORE_CTX_get0_cert(const X509_STORE_CTX* a0) {
    return VELARIN_CRYPTO_FUNCTION(X509_STORE_CTX_get0_cert)(a0);
}

X509* X509_STORE_CTX_get_current_cert(const X509_STORE_CTX* a0) {
    return VELARIN_CRYPTO_FUNCTION(X509_STORE_CTX_get_current_cert)(a0);
}

// X509_V_OK is 0, so a zero fallback would read as a verified chain; X509_V_ERR_UNSPECIFIED reads
// as a failure.
int X509_STORE_CTX_get_error(const X509_STORE_CTX* a0) {
    return VELARIN_CRYPTO_FUNCTION_OR(X509_STORE_CTX_get_error, X509_V_ERR_UNSPECIFIED)(a0);
}

int X509_STORE_CTX_get_error_depth(const X509_STORE_CTX* a0) {
    return VELARIN_CRYPTO_FUNCTION(X509_STORE_CTX_get_error_depth)(a0);
}

void* X509_STORE_CTX_get_ex_data(const X509_STORE_CTX* a0, int a1) {
    return VELARIN_CRYPTO_FUNCTION(X509_STORE_CTX_get_ex_data)(a0, a1);
}

void X509_STORE_CTX_set_error(X509_STORE_CTX* a0, int a1) {
    VELARIN_CRYPTO_FUNCTION(X509_STORE_CTX_set_error)(a0, a1);
}

// The store takes its own reference, so the caller still has to free its X509.
int X509_STORE_add_cert(X509_STORE* a0, X509* a1) {
    return VELARIN_CRYPTO_FUNCTION(X509_STORE_add_cert)(a0, a1);
}

// 1 is a match, 0 is none and a negative value is an error, so a test for nonzero would take an
// error for a match.
int X509_check_host(X509* a0, const char* a1, unsigned long a2, unsigned int a3, char** a4) {
    return VELARIN_CRYPTO_FUNCTION(X509_check_host)(a0, a1, a2, a3, a4);
}

// 0 means the certificates are equal, so the fallback must be nonzero; -2 is the function's own
// error value.
int X509_cmp(const X509* a0, const X509* a1) {
    return VELARIN_CRYPTO_FUNCTION_OR(X509_cmp, -2)(a0, a1);
}

int X509_digest(const X509* a0, const EVP_MD* a1, unsigned char* a2, unsigned int* a3) {
    return VELARIN_CRYPTO_FUNCTION(X509_digest)(a0, a1, a2, a3);
}

void X509_free(X509* a0) {
    VELARIN_CRYPTO_FUNCTION(X509_free)(a0);
}

// Points into the certificate, as do the serial number, subject and validity getters below: do not
// free the result or use it after the certificate is gone.
X509_NAME* X509_get_issuer_name(const X509* a0) {
    return VELARIN_CRYPTO_FUNCTION(X509_get_issuer_name)(a0);
}

ASN1_STRING* X509_get_serialNumber(X509* a0) {
    return VELARIN_CRYPTO_FUNCTION(X509_get_serialNumber)(a0);
}

int X509_get_signature_nid(const X509* a0) {
    return VELARIN_CRYPTO_FUNCTION(X509_get_signature_nid)(a0);
}

X509_NAME* X509_get_subject_name(const X509* a0) {
    return VELARIN_CRYPTO_FUNCTION(X509_get_subject_name)(a0);
}

ASN1_STRING* X509_getm_notAfter(const X509* a0) {
    return VELARIN_CRYPTO_FUNCTION(X509_getm_notAfter)(a0);
}

ASN1_STRING* X509_getm_notBefore(const X509* a0) {
    return VELARIN_CRYPTO_FUNCTION(X509_getm_notBefore)(a0);
}

X509* X509_new() {
    return VELARIN_CRYPTO_FUNCTION(X509_new)();
}

int X509_print_ex(BIO* a0, X509* a1, unsigned long a2, unsigned long a3) {
    return VELARIN_CRYPTO_FUNCTION(X509_print_ex)(a0, a1, a2, a3);
}

// The name is copied into the certificate, so the caller still owns and frees a1.
int X509_set_issuer_name(X509* a0, const X509_NAME* a1) {
    return VELARIN_CRYPTO_FUNCTION(X509_set_issuer_name)(a0, a1);
}

int X509_set_pubkey(X509* a0, EVP_PKEY* a1) {
    return VELARIN_CRYPTO_FUNCTION(X509_set_pubkey)(a0, a1);
}

int X509_set_subject_name(X509* a0, const X509_NAME* a1) {
    return VELARIN_CRYPTO_FUNCTION(X509_set_subject_name)(a0, a1);
}

// Versions count from zero: 2 makes an X.509 v3 certificate.
int X509_set_version(X509* a0, long a1) {
    return VELARIN_CRYPTO_FUNCTION(X509_set_version)(a0, a1);
}

// Gives the signature's size in bytes, or 0 on failure, so success is not simply 1. Sign last: a
// field set afterwards is not covered by the signature.
int X509_sign(X509* a0, EVP_PKEY* a1, const EVP_MD* a2) {
    return VELARIN_CRYPTO_FUNCTION(X509_sign)(a0, a1, a2);
}

// a1 is an offset in seconds from *a2, or from the current time when a2 is null: 86'400 gives one
// day ahead. Passing the pointer from X509_getm_notAfter changes the certificate in place.
ASN1_STRING* X509_time_adj(ASN1_STRING* a0, long a1, long* a2) {
    return VELARIN_CRYPTO_FUNCTION(X509_time_adj)(a0, a1, a2);
}

int X509_up_ref(X509* a0) {
    return VELARIN_CRYPTO_FUNCTION(X509_up_ref)(a0);
}

const char* X509_verify_cert_error_string(long a0) {
    return VELARIN_CRYPTO_FUNCTION(X509_verify_cert_error_string)(a0);
}

// Moves *a1 past the bytes it parsed, so pass a copy of the pointer if the start of the buffer is
// needed later.
X509* d2i_X509(X509** a0, const unsigned char** a1, long a2) {
    return VELARIN_CRYPTO_FUNCTION(d2i_X509)(a0, a1, a2);
}

int i2d_X509_bio(BIO* a0, const X509* a1) {
    return VELARIN_CRYPTO_FUNCTION(i2d_X509_bio)(a0, a1);
}

} // extern "C"
