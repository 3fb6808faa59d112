// Signed update documents ({"payload", "sig"}, both base64url without
// padding) and build stamps with their sortable versions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "updates/release_key.h"
#include "updates/updates.h"

namespace kr::updates {

// The body a payload is signed as: keys sorted at every level, no blanks,
// every non-ASCII character as a lower-case \u escape (surrogate pairs
// above U+FFFF). Plain ASCII.
std::string canonical_body(const Json& payload);

// The signed document {payload, sig} for a payload, signed with a 32-byte
// Ed25519 private key over LABEL and the body. For the release tool and the
// tests; the program never signs.
Json sign(std::string_view secret, const Json& payload);

// The payload of a document already parsed as JSON, checked in this order:
// both members decode ("The update information is damaged." otherwise), the
// signature over LABEL and the received body checks with `public_key` (the
// release key when empty: "That update isn't signed by Kestrum, so it won't
// be installed."), and only then the body parses as UTF-8 JSON (damaged
// again otherwise). Throws UpdateError.
Json open_signed(const Json& document, std::string_view public_key = {});

// The release signer's public key, 32 bytes.
const std::string& release_key();

// The sortable version "YYYY-MM-DDTHH:MM" of a build stamp such as
// "12 Oct 2026, 1:55 PM" (blanks around it ignored, the month and AM/PM in
// any case, a real day, the hour 1 to 12); nothing for anything else.
// Never throws.
std::optional<std::string> version_of(std::optional<std::string_view> stamp);

// This copy: its build stamp and that stamp's version, either nothing.
struct Current {
  std::optional<std::string> stamp;
  std::optional<std::string> version;
};
Current current();
// The same for a given build stamp.
Current current_of(std::optional<std::string> stamp);

}  // namespace kr::updates
