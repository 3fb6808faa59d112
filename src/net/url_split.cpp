#include "net/url_split.h"

#include "core/text.h"
#include "net/curl.h"

namespace kr::net {

std::optional<UrlParts> split_url(std::string_view address) {
  const CurlApi* c = nullptr;
  try {
    c = &curl();
  } catch (const CurlUnavailable&) {
    return std::nullopt;
  }
  CURLU* u = c->url();
  if (!u) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* got = nullptr;
    if (c->url_get(u, which, &got, 0) != CURLUE_OK || !got) return std::nullopt;
    std::string out(got);
    // libcurl allocated this string, so its own free has to release it, after the copy is made.
    c->free(got);
    return out;
  };
  std::optional<UrlParts> out;
  // Only an address with its scheme is taken: no guessing of one.
  if (c->url_set(u, CURLUPART_URL, std::string(address).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    UrlParts p;
    p.scheme = text::ascii_lower(part(CURLUPART_SCHEME).value_or(""));
    p.host = text::ascii_lower(part(CURLUPART_HOST).value_or(""));
    if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']')
      p.host = p.host.substr(1, p.host.size() - 2);
    p.has_user = part(CURLUPART_USER).has_value() || part(CURLUPART_PASSWORD).has_value();
    out = std::move(p);
  }
  // Reached whether or not the parse succeeded; a return added above would leak the handle.
  c->url_cleanup(u);
  return out;
}

}  // namespace kr::net
