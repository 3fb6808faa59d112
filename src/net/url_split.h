// An address split by libcurl's own parser, so that whatever judges an
// address (scheme, host, user part) reads it exactly as the connection will.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kr::net {

struct UrlParts {
  std::string scheme;     // lower case
  std::string host;       // lower case; an IPv6 address without its brackets
  bool has_user = false;  // a user name or password stands before the host
};

// None when libcurl can't split the text as an absolute address (or can't
// be loaded). Never throws.
std::optional<UrlParts> split_url(std::string_view address);

}  // namespace kr::net
