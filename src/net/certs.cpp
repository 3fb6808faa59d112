/*
 * Recognises a connection that failed for want of a local issuer certificate, by walking from an
 * error to those behind it, and words the message for the user.
 */
#include "net/certs.h"

#include <string_view>

#include "core/text.h"
#include "paths/paths.h"

namespace kr::net {

namespace {

// X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
constexpr long kIssuerNotFoundLocally = 20;
// Looked for whatever the error's kind, so a failure that carries only text is recognised too.
constexpr std::string_view kIssuerText = "unable to get local issuer certificate";

}  // namespace

bool cert_failed(const ConnError* err) {
  // Looks at the error itself and at most three behind it, which also ends the walk if the links
  // form a loop. Each step follows a single link: a cause is not looked at when there is a reason.
  for (int looked = 0; looked < 4 && err; ++looked) {
    if (err->kind == ConnError::Kind::CertVerify && err->verify_code == kIssuerNotFoundLocally) return true;
    if (err->message.find(kIssuerText) != std::string::npos) return true;
    if (err->reason)
      err = err->reason.get();
    else if (err->cause)
      err = err->cause.get();
    else
      err = err->context.get();
  }
  return false;
}

std::string cert_words(const std::string& site) {
  return text::fill(
      paths::pc_words("This PC couldn't check the security certificate of {}, so it didn't connect (your internet "
                      "connection is fine). Check this PC's date and time are right; if they are, update Kestrum or "
                      "contact support."),
      {site});
}

}  // namespace kr::net
