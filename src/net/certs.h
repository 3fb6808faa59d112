// Telling a connection that failed because this computer couldn't check the
// site's certificate from one that failed for any other reason, and the
// words for that case.
#pragma once

#include <memory>
#include <string>

namespace kr::net {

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

}  // namespace kr::net
