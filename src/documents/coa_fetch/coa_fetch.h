// kr::coa_fetch: a certificate fetched from a laboratory's link, either the
// file itself (a PDF or a picture) or a page that links one.
//
// The address comes from the operator, so the fetch keeps to the public
// internet: http and https only; the name is resolved here and refused when
// any of its addresses is loopback, private, link-local, shared (CGNAT),
// multicast, reserved or unspecified; the connection goes to the address
// checked (never resolved again); every redirect is checked the same way;
// redirects, size and time are capped.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace kr::coa_fetch {

// Why a link gave no certificate; its text is for the operator.
class FetchError : public kr::Error {
 public:
  using kr::Error::Error;
};

inline constexpr int MAX_REDIRECTS = 5;
inline constexpr uint64_t MAX_BYTES = 26214400;  // a document's limit (25 MiB)
inline constexpr long TIMEOUT_SECONDS = 30;

struct Fetched {
  std::string data;        // the file's bytes
  std::string filename;    // its name: from the answer, else the address, with an extension
  std::string source_url;  // the address the file came from (after redirects)
  std::string ext;         // ".pdf", ".png", ".jpg", ".webp" or ".gif"
};

// The certificate behind `url`: the answer itself when it is a PDF or a
// picture, else the first PDF or picture a page links (one step). Throws
// FetchError when the link can't be used or gives no such file.
Fetched fetch(const std::string& url);

// Whether a fetch may reach this computer's own loopback addresses: off
// unless a test turns it on (the other refused ranges stay refused).
void allow_loopback(bool allowed);
bool loopback_allowed();

// Whether the numeric address (IPv4 or IPv6 text) is one a fetch may reach.
bool public_address(const std::string& ip);

}  // namespace kr::coa_fetch
