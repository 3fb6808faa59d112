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
