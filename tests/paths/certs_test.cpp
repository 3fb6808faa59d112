#include "paths/certs.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "paths/paths.h"
#include "support/pki.h"
#include "support/testing.h"

namespace paths = kr::paths;
using kr::testing::Cert;
using kr::testing::EnvVar;
using kr::testing::make_cert;
using kr::testing::pem;
using kr::testing::Pki;
using kr::testing::TempDir;
using kr::testing::write_file;

namespace {

// A TLS server on 127.0.0.1 that completes (or fails) handshakes and says nothing.
class TlsServer {
 public:
  TlsServer(X509* cert, EVP_PKEY* key) {
    ctx_ = kr::testing::server_context(cert, key);
    fd_ = kr::testing::listen_loopback(port_);
    thread_ = std::thread([this] {
      while (true) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(c);
      }
    });
  }
  ~TlsServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Fetches `url` with the trusted authorities in force; the failure, if any.
std::optional<paths::ConnError> fetch(const std::string& url) {
  CURL* h = curl_easy_init();
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);
  paths::trust_for_curl(h);
  CURLcode rc = curl_easy_perform(h);
  std::optional<paths::ConnError> err;
  if (rc != CURLE_OK) err = paths::curl_error(rc, h, errbuf);
  curl_easy_cleanup(h);
  return err;
}

}  // namespace

TEST(Certificates, AnUnknownAuthorityIsThisComputersProblem) {
  Pki pki;
  Cert leaf = make_cert(pki.leaf_key.get(), "127.0.0.1", -3600, 86400, false, pki.ca.get(), pki.ca_key.get());
  TlsServer server(leaf.get(), pki.leaf_key.get());
  EnvVar file("SSL_CERT_FILE", std::nullopt), dir("SSL_CERT_DIR", std::nullopt);
  auto err = fetch(server.url());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, paths::ConnError::Kind::CertVerify);
  EXPECT_EQ(err->verify_code, 20);
  EXPECT_TRUE(paths::cert_failed(*err)) << err->message;

  // The same failure wrapped by the caller's own error is still recognised.
  auto inner = std::make_shared<paths::ConnError>(*err);
  paths::ConnError outer{paths::ConnError::Kind::Other, 0, "store request failed", inner, nullptr, nullptr};
  EXPECT_TRUE(paths::cert_failed(outer));
}

TEST(Certificates, AnExpiredCertificateIsTheSitesProblem) {
  Pki pki;
  Cert leaf = make_cert(pki.leaf_key.get(), "127.0.0.1", -7 * 86400, -86400, false, pki.ca.get(), pki.ca_key.get());
  TlsServer server(leaf.get(), pki.leaf_key.get());
  TempDir tmp;
  write_file(tmp / "ca.pem", pem(pki.ca.get()));
  EnvVar file("SSL_CERT_FILE", (tmp / "ca.pem").string()), dir("SSL_CERT_DIR", std::nullopt);
  auto err = fetch(server.url());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, paths::ConnError::Kind::CertVerify);
  EXPECT_NE(err->verify_code, 20);
  EXPECT_FALSE(paths::cert_failed(*err)) << err->message;
}

TEST(Certificates, CertFailedLooksAtFourErrorsAtMost) {
  using E = paths::ConnError;
  auto verify = [](long code, std::string text) {
    return std::make_shared<E>(E{E::Kind::CertVerify, code, std::move(text), nullptr, nullptr, nullptr});
  };
  auto wrap = [](std::shared_ptr<const E> behind, int how) {
    E e;
    e.message = "wrapper";
    if (how == 0)
      e.reason = behind;
    else if (how == 1)
      e.cause = behind;
    else
      e.context = behind;
    return std::make_shared<const E>(e);
  };
  auto match = verify(20, "certificate verify failed");
  // Third error behind the given one (the fourth looked at): found; one further: not.
  EXPECT_TRUE(paths::cert_failed(*wrap(wrap(wrap(match, 0), 1), 2)));
  EXPECT_FALSE(paths::cert_failed(*wrap(wrap(wrap(wrap(match, 0), 1), 2), 0)));
  // A plain text reason is tested by its text alone.
  EXPECT_TRUE(paths::cert_failed(
      *wrap(std::make_shared<E>(E{E::Kind::Other, 0, "[SSL] unable to get local issuer certificate (_ssl.c)", nullptr,
                                  nullptr, nullptr}),
            0)));
  // The reason comes before the cause.
  E both;
  both.reason = verify(10, "certificate has expired");
  both.cause = match;
  EXPECT_FALSE(paths::cert_failed(both));
  for (long code : {10L, 18L, 19L, 62L}) EXPECT_FALSE(paths::cert_failed(*verify(code, "certificate problem")));
  EXPECT_FALSE(paths::cert_failed(nullptr));
}

TEST(Certificates, ShippedListOnlyWhenNoListIsNamedOrFound) {
  TempDir tmp;
  auto shipped = tmp / "cacert.pem";
  write_file(shipped, "-----BEGIN CERTIFICATE-----\n");
  auto empty_dir = tmp / "empty";
  std::filesystem::create_directories(empty_dir);
  auto full_dir = tmp / "full";
  write_file(full_dir / "a.pem", "x");
  auto own = tmp / "own.pem";
  write_file(own, "x");

  EnvVar f("SSL_CERT_FILE", std::nullopt), d("SSL_CERT_DIR", std::nullopt), k("KR_SHIPPED_CERTS", std::nullopt);
  // The library has a default file, or a folder with entries: nothing changes.
  EXPECT_EQ(paths::use_shipped_certificates(own, empty_dir, shipped), std::nullopt);
  EXPECT_EQ(paths::use_shipped_certificates(tmp / "none.pem", full_dir, shipped), std::nullopt);
  // No shipped list: nothing changes.
  EXPECT_EQ(paths::use_shipped_certificates(tmp / "none.pem", empty_dir, tmp / "missing.pem"), std::nullopt);
  EXPECT_EQ(std::getenv("SSL_CERT_FILE"), nullptr);

  // Nothing of the library's own: the shipped list is put in force, and a second load finds it again.
  EXPECT_EQ(paths::use_shipped_certificates(tmp / "none.pem", empty_dir, shipped), shipped.string());
  EXPECT_EQ(std::string(std::getenv("SSL_CERT_FILE")), shipped.string());
  EXPECT_EQ(std::string(std::getenv("KR_SHIPPED_CERTS")), shipped.string());
  EXPECT_EQ(paths::use_shipped_certificates(own, full_dir, tmp / "other.pem"), shipped.string());

  // A list somebody else named is respected.
  EnvVar mine("SSL_CERT_FILE", own.string());
  EXPECT_EQ(paths::use_shipped_certificates(tmp / "none.pem", empty_dir, shipped), std::nullopt);
  EXPECT_EQ(std::string(std::getenv("SSL_CERT_FILE")), own.string());
  EnvVar no_file("SSL_CERT_FILE", std::nullopt), only_dir("SSL_CERT_DIR", full_dir.string());
  EXPECT_EQ(paths::use_shipped_certificates(tmp / "none.pem", empty_dir, shipped), std::nullopt);
}

TEST(Certificates, Words) {
  std::string w = paths::cert_words("this PC shop.example");
  EXPECT_EQ(w,
            "This PC couldn't check the security certificate of this PC shop.example, so it didn't connect "
            "(your internet connection is fine). Check this PC's date and time are right; if they are, update "
            "Kestrum or contact support.");
}
