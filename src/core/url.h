// kr::url: web addresses taken apart and put together, the one splitter of
// the program. Percent coding itself is text::url_quote / url_unquote.
//
// The split is lenient, the way browsers and most servers read an address:
// tabs and line breaks anywhere are dropped and leading blanks and controls
// skipped first; a scheme is taken only when letters, digits, "+", "-" and
// "." lead up to the first ":" and the first is a letter; "//" then starts
// the network location, which runs to the next "/", "?" or "#"; the
// fragment follows the first "#", the query the first "?" before it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace kr::url {

// An address that can't be split (an unbalanced "[" or "]" in the network
// location) or whose port isn't a whole number from 0 to 65535.
class BadUrl : public kr::Error {
 public:
  using kr::Error::Error;
};

struct Parts {
  std::string scheme;  // lower-cased; "" when none
  std::string netloc;  // as written: user information, host, port
  std::string path, query, fragment;
  bool has_netloc = false;  // "//" was written, even with nothing after it

  // The host: user information, brackets and port removed, lower-cased;
  // none when the network location names none.
  std::optional<std::string> hostname() const;
  // The port when one is written; none for no port or an empty one.
  // Throws BadUrl when it isn't a number from 0 to 65535.
  std::optional<int> port() const;
  // What stands before the last "@" of the network location, if any.
  std::optional<std::string> userinfo() const;
};

// Throws BadUrl for an unbalanced bracket in the network location.
Parts split(std::string_view address);

// The address again from its parts: "scheme:", "//netloc" when there is a
// network location, the path ("/" put before a path that needs one), "?query"
// and "#fragment" when not empty.
std::string unsplit(const Parts& p);

// `ref` made absolute against `base` by the rules of RFC 3986 (section 5.2,
// dot segments removed). A `ref` with a scheme other than the base's is
// returned as written; one with the base's scheme is read as relative.
std::string join(std::string_view base, std::string_view ref);
// The same against a base already split (many references, one base).
std::string join(const Parts& base, std::string_view ref);

// The pairs of a query string in order, "+" read as a blank and percent
// escapes decoded as UTF-8; pairs with an empty value are dropped, and so
// is a pair without "=".
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// The pairs as an HTML form sends them: "key=value" joined by "&", in the
// given order, each side percent-encoded with a blank as "+" and every byte
// other than ASCII letters, digits and "-._~" escaped.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace kr::url
