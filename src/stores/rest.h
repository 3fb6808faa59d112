// kr::stores, the REST client: every request this system sends to a
// WooCommerce store goes through _call, which answers with the store's
// JSON data and the answer's headers, or with a WooError the owner can act
// on. The keys travel in the Authorization header, or in the query string
// for a store that refuses the header; never over plain http to another
// computer, and never in any message.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/value.h"
#include "stores/woo.h"

namespace kr::stores {

inline constexpr const char* API = "/wp-json/wc/v3/";
// Seconds for connecting, and for each wait for data (never the whole exchange).
inline constexpr long TIMEOUT = 20;
// Most bytes of an answer body that are read (50 MiB).
inline constexpr uint64_t MAX_ANSWER = 52428800;
// Most bytes of an error answer's body that are read: only the first 200
// characters of its message are ever used.
inline constexpr uint64_t MAX_ERROR_ANSWER = 1048576;

// The store answered that what was asked for isn't there (404).
class WooNotFound : public WooError {
 public:
  using WooError::WooError;
};

// No answer from the store at all, as opposed to an answer that says no.
class WooUnreachable : public WooError {
 public:
  using WooError::WooError;
};

// The headers of a successful answer: names lower-cased, the last value of
// a repeated name kept; every lookup lower-cases the name asked for.
class Headers {
 public:
  Headers() = default;
  explicit Headers(const std::vector<std::pair<std::string, std::string>>& items);
  std::optional<std::string> get(std::string_view name) const;
  std::string get(std::string_view name, std::string_view fallback) const;
  bool contains(std::string_view name) const;
  // The value of `name`; "" when absent.
  std::string operator[](std::string_view name) const;
  const std::map<std::string, std::string>& items() const { return items_; }

 private:
  std::map<std::string, std::string> items_;
};

// The data (null for an empty body) and the headers of a successful answer.
struct Answer {
  nlohmann::ordered_json data;
  Headers headers;
};

// A query value: text, a whole number, a real (shortest decimal form), or
// a list that repeats its key once per element.
using ParamValue = std::variant<std::string, int64_t, double, std::vector<std::string>>;
// Query parameters in the order they are sent.
using Params = std::vector<std::pair<std::string, ParamValue>>;

// One request to the store `s` (its settings record, as _meta gives it):
// `method` "GET", "POST" or "PUT"; `path` under API without a leading
// slash, or, when `raw_path` is given, that path under "/wp-json/"; `body`
// sent as JSON when given. Throws WooError (WooNotFound for a 404,
// WooUnreachable when no answer came) with a message naming the store by
// its url only. Nothing is sent for a record that isn't connected, whose
// secret is locked with another data key, or whose address is plain http
// to another computer. Waits on the network: a caller inside a request
// lets go of its shared read first (db::let_go_of_reads).
Answer _call(const Map& s, const std::string& method, const std::string& path, const Params& params = {},
             const std::optional<nlohmann::ordered_json>& body = std::nullopt,
             const std::optional<std::string>& raw_path = std::nullopt);

// Whether a redirect of a `method` request from `from` to `to` (absolute)
// is followed: GET only, and the same scheme and authority (letter case
// aside), or http to https on the same host from port 80 (or none) to 443
// (or none).
bool redirect_allowed(std::string_view method, std::string_view from, std::string_view to);

// The query text of `params` (without "?"): the caller's order, a list as
// one pair per element, reals in their shortest decimal form.
std::string query_text(const Params& params);

}  // namespace kr::stores
