/*
 * Reads a store record's secret and judges its address for _call. An unlocking failure becomes ""
 * and an address that can't be split becomes false, so the caller tests plain results and words
 * the message itself.
 */
#include "stores/record.h"

#include "core/url.h"
#include "secrets/secrets.h"

namespace kr::stores {

std::string _secret(const Map& s) {
  const Value stored = s.get("secret");
  if (!stored.is_string() || stored.str().empty()) return {};
  try {
    return secrets::unlock(stored.str());
  } catch (const std::exception&) {
    return {};
  }
}

bool _url_ok(std::string_view address) {
  try {
    const url::Parts p = url::split(address);
    const auto host = p.hostname();
    if (!host || host->empty()) return false;
    if (p.scheme == "https") return true;
    return p.scheme == "http" && (*host == "localhost" || *host == "127.0.0.1" || *host == "::1");
  } catch (const url::BadUrl&) {
    return false;
  }
}

}  // namespace kr::stores
