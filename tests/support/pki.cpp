/*
 * Makes X.509 certificates with OpenSSL and turns them, and their keys, into PEM text or a TLS
 * server context. One function builds both authorities and leaves: with no issuer given, a
 * certificate names and signs itself.
 */
#include "support/pki.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace kr::testing {

Cert make_cert(EVP_PKEY* key, const char* cn, long from, long to, bool ca, X509* issuer, EVP_PKEY* issuer_key,
               const char* names) {
  // Counts on across calls, so certificates from one authority don't share a serial number.
  static int serial = 1;
  Cert c(X509_new());
  // Versions count from 0, so 2 means v3, the one that allows extensions.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), from);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), to);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // The name is copied, so a self-signed certificate needs its CN added before this.
  X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : c.get(), c.get(), nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // The certificate takes a copy, so the extension is freed here.
    X509_add_ext(c.get(), ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_subject_alt_name, names);
  }
  // The signature covers the fields above, so signing comes last.
  X509_sign(c.get(), issuer_key ? issuer_key : key, EVP_sha256());
  return c;
}

std::string pem(X509* c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  // The data belongs to the BIO and must be copied before it is freed.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

std::string key_pem(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(b);
  return out;
}

// The context takes its own references, so the caller still owns the certificate and key.
SSL_CTX* server_context(X509* cert, EVP_PKEY* key) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  return ctx;
}

}  // namespace kr::testing
