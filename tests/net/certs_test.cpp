// Telling a site's refused certificate from a computer that can't check it,
// on real TLS handshakes with a test authority.
#include "net/certs.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <thread>

#include "net/curl.h"
#include "support/pki.h"
#include "support/testing.h"

namespace net = kr::net;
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
    // The socket is listening and port_ is set before the thread starts, so a client can connect
    // as soon as the constructor returns.
    fd_ = kr::testing::listen_loopback(port_);
    thread_ = std::thread([this] {
      while (true) {
        int c = ::accept(fd_, nullptr, nullptr);
        // The destructor's shutdown of the listening socket makes the blocked accept fail, which
        // is how the loop ends.
        if (c < 0) return;
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, c);
        // OpenSSL doesn't allow SSL_shutdown after a failed handshake, which is what a client
        // refusing the certificate causes.
        if (SSL_accept(ssl) == 1) SSL_shutdown(ssl);
        // SSL_set_fd leaves the socket with the caller, so freeing the SSL doesn't close it.
        SSL_free(ssl);
        ::close(c);
      }
    });
  }
  ~TlsServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The thread uses ctx_ for each connection, so it has to finish before the context is freed.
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
std::optional<net::ConnError> fetch(const std::string& url) {
  CURL* h = curl_easy_init();
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);
  net::trust_for_curl(h);
  CURLcode rc = curl_easy_perform(h);
  std::optional<net::ConnError> err;
  // Reads the handle and errbuf, so it comes before the cleanup. An accepted certificate ends in
  // an error too, because the server closes without answering; the tests therefore check the kind.
  if (rc != CURLE_OK) err = net::curl_error(rc, h, errbuf);
  curl_easy_cleanup(h);
  return err;
}

}  // namespace

TEST(Certificates, AnUnknownAuthorityIsThisComputersProblem) {
  Pki pki;
  // Valid from an hour ago until a day ahead, which leaves the unknown authority as the only
  // reason to refuse it.
  Cert leaf = make_cert(pki.leaf_key.get(), "127.0.0.1", -3600, 86400, false, pki.ca.get(), pki.ca_key.get());
  TlsServer server(leaf.get(), pki.leaf_key.get());
  EnvVar file("SSL_CERT_FILE", std::nullopt), dir("SSL_CERT_DIR", std::nullopt);
  auto err = fetch(server.url());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, net::ConnError::Kind::CertVerify);
  EXPECT_EQ(err->verify_code, 20);
  EXPECT_TRUE(net::cert_failed(*err)) << err->message;

  // The same failure wrapped by the caller's own error is still recognised.
  auto inner = std::make_shared<net::ConnError>(*err);
  // The outer error has kind Other, code 0 and a message that doesn't mention certificates, so
  // only the inner one can give the match.
  net::ConnError outer{net::ConnError::Kind::Other, 0, "store request failed", inner, nullptr, nullptr};
  EXPECT_TRUE(net::cert_failed(outer));
}

TEST(Certificates, AnExpiredCertificateIsTheSitesProblem) {
  Pki pki;
  // The validity ended a day ago, after starting seven days ago.
  Cert leaf = make_cert(pki.leaf_key.get(), "127.0.0.1", -7 * 86400, -86400, false, pki.ca.get(), pki.ca_key.get());
  TlsServer server(leaf.get(), pki.leaf_key.get());
  TempDir tmp;
  write_file(tmp / "ca.pem", pem(pki.ca.get()));
  // With the test authority trusted, the date is the only fault left. tmp is declared earlier, so
  // the file outlives the variable naming it.
  EnvVar file("SSL_CERT_FILE", (tmp / "ca.pem").string()), dir("SSL_CERT_DIR", std::nullopt);
  auto err = fetch(server.url());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, net::ConnError::Kind::CertVerify);
  EXPECT_NE(err->verify_code, 20);
  EXPECT_FALSE(net::cert_failed(*err)) << err->message;
}
