// Trusted authorities for outgoing secure connections, and telling a
// connection that failed because this computer couldn't check the site's
// certificate from one that failed for any other reason.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kr::paths {

// Puts the shipped list of trusted authorities in force when, and only
// when, nobody named a list (SSL_CERT_FILE, SSL_CERT_DIR) and the TLS
// library has none of its own (its default file is missing and its default
// folder is missing or empty). Then SSL_CERT_FILE and KR_SHIPPED_CERTS both
// name the shipped list, and its path is returned; a later call that finds
// its own earlier setting returns the same path. Otherwise none, with
// nothing changed. Never throws. Runs from load(), before any thread starts.
std::optional<std::string> use_shipped_certificates();
// The same, with the library's default places and the shipped list given.
std::optional<std::string> use_shipped_certificates(const std::filesystem::path& default_file,
                                                    const std::filesystem::path& default_dir,
                                                    const std::filesystem::path& shipped);

// A failed outgoing connection as the connection code describes it: what
// kind of failure, the TLS verification code, the text, and the failures
// behind it (the reason it wraps, the error it was raised from, the error
// being handled when it arose).
struct ConnError {
  enum class Kind { Other, CertVerify };
  Kind kind = Kind::Other;
  long verify_code = 0;  // OpenSSL's X509_V_ERR_* for CertVerify
  std::string message;
  std::shared_ptr<const ConnError> reason;
  std::shared_ptr<const ConnError> cause;
  std::shared_ptr<const ConnError> context;
};

// True when `err`, or one of the three failures behind it (reason first,
// then cause, then context), says this computer couldn't check the site's
// certificate: a verification failure with code 20 (issuer not found
// locally), or any text holding "unable to get local issuer certificate".
// An expired, self-signed or misnamed certificate is the site's problem: false.
bool cert_failed(const ConnError* err);
inline bool cert_failed(const ConnError& err) { return cert_failed(&err); }

// The message for that case, naming `site`, in this computer's words.
std::string cert_words(const std::string& site);

}  // namespace kr::paths
