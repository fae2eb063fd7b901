// libssl's functions the media engine calls for its DTLS handshake, defined here instead of linked:
// libssl opens on the first call, so a launch that makes no call never maps it. The engine's archive
// is linked without it (CMakeLists.txt), and they are hidden, so only this program's calls come here.

#include "RtcTlsLibraries_p.h"

#include "core/OnDemandLibrary.h"

#include <openssl/ssl.h>

#include <array>

namespace {

// libssl answers for libcrypto, which it depends on, by opening the same copy.
constexpr std::array kTlsLibraries{"libssl.so.3"};

} // namespace

// The && skips libcrypto when libssl does not open, so true means both names opened. Ask before
// starting an engine: the forwarders below can only hand back a failure value, not say that a
// library is missing.
bool rtcTlsLibrariesAvailable() {
    // libssl brings the libcrypto it was built with; both are asked for by name, as the engine's calls
    // look them up.
    return onDemandOpen(kTlsLibraries[0]) && onDemandOpen("libcrypto.so.3");
}

// For functions whose zero or null already reads as failure or as nothing there, and for those
// returning void. A new forwarder where zero means success, or is a valid index, needs the second
// macro instead.
#define VELARIN_TLS_FUNCTION(name) VELARIN_ON_DEMAND_FUNCTION(kTlsLibraries, name)
// Where zero would read as success, the failure the library itself gives.
#define VELARIN_TLS_FUNCTION_OR(name, failure) VELARIN_ON_DEMAND_FUNCTION_OR(kTlsLibraries, name, failure)

extern "C" {

// openssl/ssl.h declares these names too, so a signature here that differs from the header's does
// not compile.
const SSL_METHOD* DTLS_method() {
    return VELARIN_TLS_FUNCTION(DTLS_method)();
}

// The header has uint64_t here and size_t in SSL_export_keying_material; unsigned long matches
// them only on platforms where they are that same type, such as 64-bit Linux.
int OPENSSL_init_ssl(unsigned long a0, const OPENSSL_INIT_SETTINGS* a1) {
    return VELARIN_TLS_FUNCTION(OPENSSL_init_ssl)(a0, a1);
}

unsigned int SSL_CIPHER_get_id(const SSL_CIPHER* a0) {
    return VELARIN_TLS_FUNCTION(SSL_CIPHER_get_id)(a0);
}

// Some calls that look like functions, such as SSL_CTX_set_min_proto_version, are header macros
// that arrive here with a command number in a1, so they need no forwarder of their own.
long SSL_CTX_ctrl(SSL_CTX* a0, int a1, long a2, void* a3) {
    return VELARIN_TLS_FUNCTION(SSL_CTX_ctrl)(a0, a1, a2, a3);
}

void SSL_CTX_free(SSL_CTX* a0) {
    VELARIN_TLS_FUNCTION(SSL_CTX_free)(a0);
}

X509_STORE* SSL_CTX_get_cert_store(const SSL_CTX* a0) {
    return VELARIN_TLS_FUNCTION(SSL_CTX_get_cert_store)(a0);
}

SSL_CTX* SSL_CTX_new(const SSL_METHOD* a0) {
    return VELARIN_TLS_FUNCTION(SSL_CTX_new)(a0);
}

void SSL_CTX_sess_set_new_cb(SSL_CTX* a0, int (*a1)(SSL*, SSL_SESSION*)) {
    VELARIN_TLS_FUNCTION(SSL_CTX_sess_set_new_cb)(a0, a1);
}

void SSL_CTX_set_cert_verify_callback(SSL_CTX* a0, int (*a1)(X509_STORE_CTX*, void*), void* a2) {
    VELARIN_TLS_FUNCTION(SSL_CTX_set_cert_verify_callback)(a0, a1, a2);
}

int SSL_CTX_set_cipher_list(SSL_CTX* a0, const char* a1) {
    return VELARIN_TLS_FUNCTION(SSL_CTX_set_cipher_list)(a0, a1);
}

void SSL_CTX_set_info_callback(SSL_CTX* a0, void (*a1)(const SSL*, int, int)) {
    VELARIN_TLS_FUNCTION(SSL_CTX_set_info_callback)(a0, a1);
}

// Returns 0 on success, unlike its neighbours, so the fallback is 1: a zero would tell the caller
// that the SRTP profiles were set.
int SSL_CTX_set_tlsext_use_srtp(SSL_CTX* a0, const char* a1) {
    return VELARIN_TLS_FUNCTION_OR(SSL_CTX_set_tlsext_use_srtp, 1)(a0, a1);
}

void SSL_CTX_set_verify(SSL_CTX* a0, int a1, int (*a2)(int, X509_STORE_CTX*)) {
    VELARIN_TLS_FUNCTION(SSL_CTX_set_verify)(a0, a1, a2);
}

void SSL_CTX_set_verify_depth(SSL_CTX* a0, int a1) {
    VELARIN_TLS_FUNCTION(SSL_CTX_set_verify_depth)(a0, a1);
}

int SSL_CTX_up_ref(SSL_CTX* a0) {
    return VELARIN_TLS_FUNCTION(SSL_CTX_up_ref)(a0);
}

int SSL_CTX_use_PrivateKey(SSL_CTX* a0, EVP_PKEY* a1) {
    return VELARIN_TLS_FUNCTION(SSL_CTX_use_PrivateKey)(a0, a1);
}

int SSL_CTX_use_certificate(SSL_CTX* a0, X509* a1) {
    return VELARIN_TLS_FUNCTION(SSL_CTX_use_certificate)(a0, a1);
}

void SSL_SESSION_free(SSL_SESSION* a0) {
    VELARIN_TLS_FUNCTION(SSL_SESSION_free)(a0);
}

// 1 is a finished handshake, 0 a controlled shutdown and a negative value a failure. After the
// fallback of -1, a caller that asks SSL_get_error gets that function's own fallback,
// SSL_ERROR_SSL.
int SSL_accept(SSL* a0) {
    return VELARIN_TLS_FUNCTION_OR(SSL_accept, -1)(a0);
}

const char* SSL_alert_desc_string_long(int a0) {
    return VELARIN_TLS_FUNCTION(SSL_alert_desc_string_long)(a0);
}

const char* SSL_alert_type_string_long(int a0) {
    return VELARIN_TLS_FUNCTION(SSL_alert_type_string_long)(a0);
}

int SSL_connect(SSL* a0) {
    return VELARIN_TLS_FUNCTION_OR(SSL_connect, -1)(a0);
}

long SSL_ctrl(SSL* a0, int a1, long a2, void* a3) {
    return VELARIN_TLS_FUNCTION(SSL_ctrl)(a0, a1, a2, a3);
}

int SSL_export_keying_material(SSL* a0, unsigned char* a1, unsigned long a2, const char* a3, unsigned long a4,
                               const unsigned char* a5, unsigned long a6, int a7) {
    return VELARIN_TLS_FUNCTION(SSL_export_keying_material)(a0, a1, a2, a3, a4, a5, a6, a7);
}

void SSL_free(SSL* a0) {
    VELARIN_TLS_FUNCTION(SSL_free)(a0);
}

// The header's SSL_get_peer_certificate macro leads here. The certificate comes with a reference
// that the caller must release; null covers both no certificate and no library.
X509* SSL_get1_peer_certificate(const SSL* a0) {
    return VELARIN_TLS_FUNCTION(SSL_get1_peer_certificate)(a0);
}

const SSL_CIPHER* SSL_get_current_cipher(const SSL* a0) {
    return VELARIN_TLS_FUNCTION(SSL_get_current_cipher)(a0);
}

// SSL_ERROR_NONE is 0, so a zero fallback would turn the -1 of a failed SSL_read into "no error".
int SSL_get_error(const SSL* a0, int a1) {
    return VELARIN_TLS_FUNCTION_OR(SSL_get_error, SSL_ERROR_SSL)(a0, a1);
}

void* SSL_get_ex_data(const SSL* a0, int a1) {
    return VELARIN_TLS_FUNCTION(SSL_get_ex_data)(a0, a1);
}

// 0 can be a real index, so only a negative value can stand for failure.
int SSL_get_ex_data_X509_STORE_CTX_idx() {
    return VELARIN_TLS_FUNCTION_OR(SSL_get_ex_data_X509_STORE_CTX_idx, -1)();
}

SRTP_PROTECTION_PROFILE* SSL_get_selected_srtp_profile(SSL* a0) {
    return VELARIN_TLS_FUNCTION(SSL_get_selected_srtp_profile)(a0);
}

// X509_V_OK is 0: with the plain macro, a library that did not open would read as a verified peer
// certificate.
long SSL_get_verify_result(const SSL* a0) {
    return VELARIN_TLS_FUNCTION_OR(SSL_get_verify_result, X509_V_ERR_UNSPECIFIED)(a0);
}

SSL* SSL_new(SSL_CTX* a0) {
    return VELARIN_TLS_FUNCTION(SSL_new)(a0);
}

int SSL_pending(const SSL* a0) {
    return VELARIN_TLS_FUNCTION(SSL_pending)(a0);
}

int SSL_read(SSL* a0, void* a1, int a2) {
    return VELARIN_TLS_FUNCTION_OR(SSL_read, -1)(a0, a1, a2);
}

int SSL_session_reused(const SSL* a0) {
    return VELARIN_TLS_FUNCTION(SSL_session_reused)(a0);
}

// As with SSL_CTX_set_tlsext_use_srtp, 0 means success here, hence the fallback of 1.
int SSL_set_alpn_protos(SSL* a0, const unsigned char* a1, unsigned int a2) {
    return VELARIN_TLS_FUNCTION_OR(SSL_set_alpn_protos, 1)(a0, a1, a2);
}

void SSL_set_bio(SSL* a0, BIO* a1, BIO* a2) {
    VELARIN_TLS_FUNCTION(SSL_set_bio)(a0, a1, a2);
}

int SSL_set_ex_data(SSL* a0, int a1, void* a2) {
    return VELARIN_TLS_FUNCTION(SSL_set_ex_data)(a0, a1, a2);
}

void SSL_set_read_ahead(SSL* a0, int a1) {
    VELARIN_TLS_FUNCTION(SSL_set_read_ahead)(a0, a1);
}

int SSL_set_session(SSL* a0, SSL_SESSION* a1) {
    return VELARIN_TLS_FUNCTION(SSL_set_session)(a0, a1);
}

// 0 means that the closing alert went out and the peer's is still awaited, which would invite a
// second call; -1 reports an error.
int SSL_shutdown(SSL* a0) {
    return VELARIN_TLS_FUNCTION_OR(SSL_shutdown, -1)(a0);
}

const char* SSL_state_string_long(const SSL* a0) {
    return VELARIN_TLS_FUNCTION(SSL_state_string_long)(a0);
}

int SSL_version(const SSL* a0) {
    return VELARIN_TLS_FUNCTION(SSL_version)(a0);
}

int SSL_write(SSL* a0, const void* a1, int a2) {
    return VELARIN_TLS_FUNCTION_OR(SSL_write, -1)(a0, a1, a2);
}

const SSL_METHOD* TLS_method() {
    return VELARIN_TLS_FUNCTION(TLS_method)();
}

} // extern "C"
