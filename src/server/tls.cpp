/*
 * Turns a PKCS#12 file and its password into a TLS server context. load_pkcs12_context reads the
 * structure, decrypts it into an Identity, sets the protocol limits and algorithms, then installs
 * the certificate, key and chain. Failures come back as text, with OpenSSL's reason where its
 * calls failed. During later handshakes the context calls select_protocol to settle ALPN.
 */
#include "server/tls.hpp"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace quernix::server {

namespace {

constexpr const char* kCiphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";
// TLS 1.3 suites are configured apart from the older ciphers: kCiphers governs TLS 1.2 only, so a
// change to one list leaves the other version as it was.
constexpr const char* kSuites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// The protocols the listener offers, in its order of preference: HTTP/2 to a client that
// offers it, else HTTP/1.1. A client that offers neither is answered without ALPN, as one
// that offers none, and speaks HTTP/1.1.
constexpr unsigned char kProtocols[] = "\x02h2\x08http/1.1";

int select_protocol(SSL*, const unsigned char** out, unsigned char* out_size,
                    const unsigned char* offered, unsigned int offered_size, void*) {
  unsigned char* chosen = nullptr;
  // Passing the server's list first makes its order win: a client offering http/1.1 before h2
  // still gets h2. The size drops the literal's closing zero, 13 - 1 = 12 bytes, which would
  // otherwise read as an empty protocol name.
  if (SSL_select_next_proto(&chosen, out_size, kProtocols, sizeof kProtocols - 1, offered,
                            offered_size) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

// Takes the oldest queued error, usually the nearest to the cause, and empties the rest so that
// they cannot be blamed on a later call.
std::string openssl_reason() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Owns what PKCS12_parse hands out, so every return path releases it; members still null are fine
// to free.
struct Identity {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509) * chain = nullptr;
  ~Identity() {
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(chain, X509_free);
  }
};

// The file's PKCS#12 structure, which the caller frees.
util::Result<PKCS12*, std::string> read_pkcs12(const std::string& path) {
  BIO* bio = BIO_new_file(path.c_str(), "rb");
  if (!bio) return "cannot read " + path + ": " + openssl_reason();
  PKCS12* p12 = d2i_PKCS12_bio(bio, nullptr);
  BIO_free(bio);
  if (!p12) return path + " is not a PKCS#12 file: " + openssl_reason();
  return p12;
}

bool parse_identity(PKCS12* p12, const std::string& password, Identity& id) {
  if (PKCS12_parse(p12, password.c_str(), &id.key, &id.cert, &id.chain) == 1) return true;
  // Files made by older tools use ciphers that only the legacy provider has.
  ERR_clear_error();
  // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so both
  // are named here. They stay loaded for the process.
  if (OSSL_PROVIDER_load(nullptr, "legacy") && OSSL_PROVIDER_load(nullptr, "default")) {
    return PKCS12_parse(p12, password.c_str(), &id.key, &id.cert, &id.chain) == 1;
  }
  return false;
}

}  // namespace

util::Result<std::shared_ptr<boost::asio::ssl::context>, std::string> load_pkcs12_context(
    const std::string& path, const std::string& password) {
  auto p12 = read_pkcs12(path);
  if (!p12) return std::move(p12).error();
  Identity id;
  bool parsed = parse_identity(*p12, password, id);
  PKCS12_free(*p12);
  if (!parsed) return "cannot decrypt " + path + " (wrong password?): " + openssl_reason();
  // Parsing can succeed on a file that lacks either one.
  if (!id.cert || !id.key) return path + " holds no certificate with its private key";

  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_cipher_list(ctx, kCiphers);
  SSL_CTX_set_ciphersuites(ctx, kSuites);
  SSL_CTX_set1_groups_list(ctx, "X25519:prime256v1:secp384r1");
  // Without DH parameters the DHE ciphers could not be chosen; OpenSSL picks them to suit the key.
  SSL_CTX_set_dh_auto(ctx, 1);
  SSL_CTX_set_alpn_select_cb(ctx, select_protocol, nullptr);
  if (SSL_CTX_use_certificate(ctx, id.cert) != 1 || SSL_CTX_use_PrivateKey(ctx, id.key) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    return "cannot use the identity of " + path + ": " + openssl_reason();
  }
  for (int i = 0; id.chain && i < sk_X509_num(id.chain); ++i) {
    // The context takes its own reference, leaving Identity to free the chain.
    if (SSL_CTX_add1_chain_cert(ctx, sk_X509_value(id.chain, i)) != 1) {
      return "cannot use the certificate chain of " + path + ": " + openssl_reason();
    }
  }
  return context;
}

}  // namespace quernix::server
