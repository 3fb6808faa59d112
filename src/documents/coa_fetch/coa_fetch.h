// kr::coa_fetch: a certificate fetched from a laboratory's link, either the
// file itself (a PDF or a picture) or a page that shows one.
//
// The link comes from the operator, and a server copy runs inside someone's
// local network, so a fetch keeps to the public internet: http and https on
// ports 80 and 443 only; every address of the name must be public (see
// net::public_address), checked again when the connection is opened, and
// the connection goes only to the address just checked; every redirect is
// checked the same way before anything is sent to it; no proxy, cookies or
// credentials; 25 seconds for each network step and 25 MiB at most.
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

inline constexpr uint64_t MAX_BYTES = 26214400;  // a document's limit (25 MiB)
inline constexpr long TIMEOUT = 25;              // seconds for each network step

struct Fetched {
  std::string data;        // the file's bytes, as the site sent them
  std::string filename;    // a stem chosen by the naming rule, then `ext`
  std::string source_url;  // the link as given (trimmed, "https://" put in front where needed)
  std::string ext;         // ".pdf", ".png", ".jpg", ".gif" or ".webp", from the bytes
};

// The certificate behind `url` (what the operator typed or pasted): a
// known laboratory's own pattern first, else the link itself, which is the
// file or a page whose first six candidate links are tried (PDFs first,
// then pictures that look like reports, over 40,960 bytes). Throws
// FetchError with a message for the operator.
Fetched fetch(const std::string& url);

}  // namespace kr::coa_fetch
