// A throw-away certificate authority for tests of secure connections: keys,
// certificates signed by a test authority (or by themselves), PEM text, and
// a TLS server context made from them.
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace kr::testing {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// A certificate for `key` valid from `from` to `to` seconds from now, signed
// by `issuer` with `issuer_key` (or by itself). An authority gets the CA
// constraints; a leaf gets `names` as its subject alternative names
// ("IP:127.0.0.1", "DNS:localhost,IP:127.0.0.1").
Cert make_cert(EVP_PKEY* key, const char* cn, long from, long to, bool ca, X509* issuer = nullptr,
               EVP_PKEY* issuer_key = nullptr, const char* names = "IP:127.0.0.1");
std::string pem(X509* c);
std::string key_pem(EVP_PKEY* k);  // unencrypted PKCS#8

// A test authority and a key for the leaves it signs.
struct Pki {
  Key ca_key{EVP_EC_gen("P-256")};
  Cert ca = make_cert(ca_key.get(), "Test Authority", -3600, 86400, true);
  Key leaf_key{EVP_EC_gen("P-256")};
  // A leaf for `names`, valid now, signed by the authority.
  Cert leaf(const char* names, const char* cn = "localhost") const {
    return make_cert(leaf_key.get(), cn, -3600, 86400, false, ca.get(), ca_key.get(), names);
  }
};

// A TLS server context serving `cert` with `key`; the caller frees it.
SSL_CTX* server_context(X509* cert, EVP_PKEY* key);

}  // namespace kr::testing
