/*
 * Points OpenSSL at the program's own certificate list through the environment when neither the
 * environment nor the library's default places offer one. The overload without arguments asks
 * OpenSSL for those places and passes them on.
 */
#include "paths/certs.h"

#include <openssl/x509.h>
#include <stdlib.h>

#include <cstdlib>
#include <system_error>

#include "paths/paths.h"

namespace kr::paths {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::optional<std::string> use_shipped_certificates(const std::filesystem::path& default_file,
                                                    const std::filesystem::path& default_dir,
                                                    const std::filesystem::path& shipped) {
  namespace fs = std::filesystem;
  std::string cert_file = env("SSL_CERT_FILE");
  // Equal values are the mark of an earlier call, perhaps inherited from a parent process, so they
  // do not count as somebody's own choice.
  if (!cert_file.empty() && cert_file == env("KR_SHIPPED_CERTS")) return cert_file;
  if (!cert_file.empty() || !env("SSL_CERT_DIR").empty()) return std::nullopt;
  try {
    std::error_code ec;
    if (!default_file.empty() && fs::is_regular_file(default_file, ec)) return std::nullopt;
    if (!default_dir.empty() && fs::is_directory(default_dir, ec)) {
      fs::directory_iterator it(default_dir, ec);
      // A folder that exists but can't be listed may still hold certificates, so it is left in
      // charge. One entry of any kind counts as filled.
      if (ec) return std::nullopt;
      if (it != fs::directory_iterator()) return std::nullopt;
    }
    if (shipped.empty() || !fs::is_regular_file(shipped, ec)) return std::nullopt;
    std::string path = shipped.string();
    ::setenv("SSL_CERT_FILE", path.c_str(), 1);
    ::setenv("KR_SHIPPED_CERTS", path.c_str(), 1);
    return path;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> use_shipped_certificates() {
  const char* file = X509_get_default_cert_file();
  const char* dir = X509_get_default_cert_dir();
  return use_shipped_certificates(file ? file : "", dir ? dir : "", resource_dir() / SHIPPED_CERTS_NAME);
}

}  // namespace kr::paths
