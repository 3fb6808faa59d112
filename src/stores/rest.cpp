// The REST client over the one outgoing exchange of kr::net.
#include "stores/rest.h"

#include <mutex>
#include <unordered_set>

#include "core/crypto.h"
#include "core/json.h"
#include "core/num.h"
#include "core/text.h"
#include "core/url.h"
#include "net/exchange.h"
#include "secrets/secrets.h"
#include "stores/settings.h"

namespace kr::stores {

namespace {

// Hops followed in a row before the last redirect ends the exchange.
constexpr int MAX_REDIRECTS = 10;

// The store refused the keys (401 or 403); caught by _call, never seen by callers.
class KeysRefused : public kr::Error {
 public:
  using kr::Error::Error;
};

// Stores that refused the keys in the header and took them in the query
// string, by their exact url; only ever added to.
std::mutex auth_in_query_mu;
std::unordered_set<std::string> auth_in_query;

// The lock covers the lookup alone, never a request. Two first calls to one store may therefore
// both try the header and both add the url, which the set keeps once.
bool keys_in_query(const std::string& url) {
  std::lock_guard<std::mutex> lock(auth_in_query_mu);
  return auth_in_query.count(url) > 0;
}

void remember_keys_in_query(const std::string& url) {
  std::lock_guard<std::mutex> lock(auth_in_query_mu);
  auth_in_query.insert(url);
}

std::string text_field(const Map& s, const char* name) {
  const Value v = s.get(name);
  return v.is_string() ? v.str() : std::string();
}

// What must never reach a message: the key, the secret, their Basic form
// and their query forms.
std::vector<std::string> hidden(const std::string& key, const std::string& secret) {
  std::vector<std::string> out{key, secret, crypto::b64encode(key + ":" + secret)};
  // The encoded form is added where it differs from the plain one, since a key sent in the query
  // string could come back in that form inside an error text.
  for (const auto& s : {key, secret})
    if (const std::string q = text::url_quote_plus(s); q != s) out.push_back(q);
  return out;
}

// The store's own message from an error body: its JSON "message" with
// every tag removed, cut to 200 characters; "" when there is none.
std::string store_message(const std::string& body) {
  if (body.empty()) return {};
  // Bad bytes are replaced before parsing, so one broken character doesn't cost the owner the
  // store's explanation. A successful answer is held to strict UTF-8 in _send instead.
  auto j = json::parse(text::valid_utf8_or_replaced(body));
  if (!j || !j->is_object()) return {};
  auto it = j->find("message");
  if (it == j->end() || !it->is_string()) return {};
  const std::string said = it->get<std::string>();
  std::string plain;
  plain.reserve(said.size());
  for (size_t i = 0; i < said.size(); ++i) {
    if (said[i] == '<') {
      const size_t close = said.find('>', i + 1);
      // A "<" with no ">" after it, and the pair "<>", stay as text. "<b>Error</b>: a < b" becomes
      // "Error: a < b". The cut to 200 comes after this, so tags don't use up the length.
      if (close != std::string::npos && close > i + 1) {
        i = close;
        continue;
      }
    }
    plain += said[i];
  }
  return text::cut(plain, 200);
}

// Where a redirect sent the app, for its message: scheme and authority, or
// "another address".
std::string sent_on_target(const std::string& location) {
  try {
    const url::Parts p = url::split(location);
    if (p.has_netloc && !p.netloc.empty()) {
      std::string authority = p.netloc;
      // Anything up to the last "@" is a user name or password carried in the address, and must
      // not show in the message.
      if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
      if (!authority.empty()) return p.scheme + "://" + authority;
    }
  } catch (const url::BadUrl&) {
  }
  return "another address";
}

// Other 3xx answers, such as 300 and 304, are not followed; they leave the loop in _send and end
// in its "sent this app on" error.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool digits_only(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// Makes one attempt with the keys in one place, header or query string, and turns every outcome
// but success into an exception. A refusal of the keys leaves as KeysRefused, which _call needs to
// decide on a second attempt.
Answer _send(const Map& s, const std::string& secret, const std::string& method, const std::string& path,
             const Params& params, const std::optional<nlohmann::ordered_json>& body,
             const std::optional<std::string>& raw_path, bool use_query) {
  const std::string base = text_field(s, "url");
  const std::string key = text_field(s, "key");
  const std::vector<std::string> hide = hidden(key, secret);

  Params query = params;
  if (use_query) {
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"consumer_key", key},
                                      std::pair<std::string, std::string>{"consumer_secret", secret}}) {
      bool replaced = false;
      // A parameter of the caller's with the same name is overwritten where it stands, repeats
      // included, so the store never gets two different values for a key.
      for (auto& [k, v] : query)
        if (k == name) {
          v = value;
          replaced = true;
        }
      if (!replaced) query.emplace_back(name, value);
    }
  }
  std::string address = base + (raw_path ? "/wp-json/" + *raw_path : std::string(API) + path);
  if (!query.empty()) address += "?" + query_text(query);

  net::Request req;
  req.method = method;
  req.headers = {"Accept: application/json", "User-Agent: Kestrum", "Expect:"};
  std::string sent_body;
  if (body) {
    sent_body = json::dumps(*body);
    req.headers.push_back("Content-Type: application/json");
  }
  if (!use_query) req.headers.push_back("Authorization: Basic " + crypto::b64encode(key + ":" + secret));
  req.connect_seconds = TIMEOUT;
  req.idle_seconds = TIMEOUT;
  req.max_body = MAX_ANSWER;
  req.max_error_body = MAX_ERROR_ANSWER;
  req.body = sent_body;
  req.has_body = body.has_value();

  net::Answer got;
  std::string current = address;
  // Hop 0 is the request itself, so at most 11 exchanges are made: the first and 10 redirects. A
  // redirect that isn't followed breaks out with its 3xx answer still in `got`, and the status
  // checks below report it.
  for (int hop = 0;; ++hop) {
    req.url = current;
    got = net::exchange(req);
    if (got.stage != net::Answer::Stage::Done || !is_redirect(got.status)) break;
    const auto location = got.header("Location");
    if (!location || location->empty()) break;
    // A relative Location counts from the address that sent it, so it is joined to `current` and
    // not to the first address.
    const std::string next = url::join(current, *location);
    // The same request, Authorization header included, goes to every hop, so each step has to pass
    // redirect_allowed against the one before it; otherwise the keys could go to another host.
    if (hop >= MAX_REDIRECTS || !redirect_allowed(method, current, next)) break;
    current = next;
  }

  using Stage = net::Answer::Stage;
  // TooBig is also a stage other than Done, so it must be tested first. It is a plain WooError
  // because the store did answer, and WooUnreachable would say that it didn't.
  if (got.stage == Stage::TooBig) throw WooError("The store's answer was too big to read (over 50 MB).", hide);
  if (got.stage != Stage::Done) {
    if (net::cert_failed(&got.error))
      throw WooUnreachable("Couldn't connect to " + base + ". " + net::cert_words(base), hide);
    std::string reason = got.cut_short ? std::string("IncompleteRead") : got.error.message;
    if (reason.empty()) reason = "no answer";
    throw WooUnreachable("Couldn't reach " + base + " (" + reason + "). Check the address and the internet connection.",
                         hide);
  }
  if (got.status >= 200 && got.status <= 299) {
    const auto declared = got.header("Content-Length");
    const std::string length = declared ? text::strip(*declared) : std::string();
    // Fewer than 20 digits always fit std::stoull: the largest, 19 nines, is below 2^64, so it
    // can't throw. The test stands before the empty-body return, so a body that was announced but
    // never came isn't taken for null data.
    if (digits_only(length) && length.size() < 20 && std::stoull(length) > got.body.size())
      throw WooUnreachable(
          "Couldn't reach " + base + " (IncompleteRead). Check the address and the internet connection.", hide);
    Answer out{nullptr, Headers(got.headers)};
    if (got.body.empty()) return out;
    const bool bom = text::starts_with(got.body, "\xEF\xBB\xBF");
    std::optional<nlohmann::ordered_json> parsed;
    if (!bom && text::valid_utf8(got.body)) parsed = json::parse(got.body);
    if (!parsed) throw WooError("The store's answer wasn't WooCommerce data. Check the address.", hide);
    out.data = std::move(*parsed);
    return out;
  }
  const std::string said = store_message(got.body);
  if (got.status >= 300 && got.status <= 399)
    throw WooError("The store sent this app on to " + sent_on_target(got.header("Location").value_or("")) +
                       ". Put the store's current address in Settings \u2192 WooCommerce (starting https://).",
                   hide);
  // The text is built through a WooError with `hide` and copied from its what(), because _call
  // later throws it again without the list of hidden values.
  if (got.status == 401 || got.status == 403)
    throw KeysRefused(WooError("The store didn't accept the keys (" +
                                   (said.empty() ? std::to_string(got.status) : said) +
                                   "). Check the key is Read/Write and both are copied in full. WordPress shows a "
                                   "key's secret only once: if you don't have it, make a new key (WooCommerce -> "
                                   "Settings -> Advanced -> REST API -> Add key).",
                               hide)
                          .what());
  if (got.status == 404)
    throw WooNotFound("No WooCommerce found at " + base +
                          " (check the address, and that WordPress permalinks aren't set to 'Plain').",
                      hide);
  throw WooError(
      "The store answered with an error (" + std::to_string(got.status) + (said.empty() ? "" : ": " + said) + ").",
      hide);
}

}  // namespace

// Assignment lets a later item replace an earlier one of the same name, letter case aside; an
// insert would keep the first.
Headers::Headers(const std::vector<std::pair<std::string, std::string>>& items) {
  for (const auto& [k, v] : items) items_[text::ascii_lower(k)] = v;
}

std::optional<std::string> Headers::get(std::string_view name) const {
  auto it = items_.find(text::ascii_lower(name));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

// The fallback stands in for an absent header only; one that is present but empty gives "".
std::string Headers::get(std::string_view name, std::string_view fallback) const {
  return get(name).value_or(std::string(fallback));
}

bool Headers::contains(std::string_view name) const { return items_.count(text::ascii_lower(name)) > 0; }

std::string Headers::operator[](std::string_view name) const { return get(name).value_or(""); }

// Flattens the values into text pairs before encoding: status [a, b] and page 2 give
// status=a&status=b&page=2. An empty list adds no pair, so its name isn't sent at all.
std::string query_text(const Params& params) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [k, v] : params) {
    if (const auto* list = std::get_if<std::vector<std::string>>(&v)) {
      for (const auto& item : *list) pairs.emplace_back(k, item);
    } else if (const auto* n = std::get_if<int64_t>(&v)) {
      pairs.emplace_back(k, std::to_string(*n));
    } else if (const auto* r = std::get_if<double>(&v)) {
      pairs.emplace_back(k, num::repr(*r));
    } else {
      pairs.emplace_back(k, std::get<std::string>(v));
    }
  }
  return url::form_encode(pairs);
}

bool redirect_allowed(std::string_view method, std::string_view from, std::string_view to) {
  if (method != "GET") return false;
  try {
    const url::Parts a = url::split(from), b = url::split(to);
    if (!a.has_netloc || !b.has_netloc) return false;
    // The authorities are compared as text, port included, so on https a move from "host" to
    // "host:443" is refused although both mean the same port.
    if (a.scheme == b.scheme && text::ascii_lower(a.netloc) == text::ascii_lower(b.netloc)) return true;
    if (a.scheme == "http" && b.scheme == "https" && a.hostname() && b.hostname() && *a.hostname() == *b.hostname()) {
      const auto pa = a.port(), pb = b.port();
      // The upgrade to https is for default ports: from http on 8080 it is refused, since another
      // port may be another server. No rule lets https go down to http.
      return (!pa || *pa == 80) && (!pb || *pb == 443);
    }
  } catch (const url::BadUrl&) {
  }
  return false;
}

Answer _call(const Map& s, const std::string& method, const std::string& path, const Params& params,
             const std::optional<nlohmann::ordered_json>& body, const std::optional<std::string>& raw_path) {
  const std::string secret = _secret(s);
  const std::string stored = text_field(s, "secret");
  const std::string url = text_field(s, "url");
  const std::string key = text_field(s, "key");
  // _secret gives "" for a secret it can't unlock, so this test has to come before the one for
  // empty fields; after it, the owner would be told the store isn't connected instead of to type
  // the secret again.
  if (!stored.empty() && secrets::locked_away(stored))
    throw WooError(
        "The store's consumer secret was saved with a different data key (settings.env changed): type it again in "
        "Settings -> WooCommerce.");
  if (url.empty() || key.empty() || secret.empty())
    throw WooError("WooCommerce isn't connected yet: add the store address and both keys in Settings.");
  // Keys never go over plain http to another computer, whatever the record
  // holds (a restored backup, an older database).
  if (!_url_ok(url))
    throw WooError("Use the store's https:// address (WooCommerce only hands out orders over a secure connection).",
                   hidden(key, secret));
  const bool use_query = keys_in_query(url);
  try {
    return _send(s, secret, method, path, params, body, raw_path, use_query);
  } catch (const KeysRefused& first) {
    // The query string was already used, so there is no other place left to try. The refusal is
    // thrown on as a WooError, the type callers are told to expect.
    if (use_query) throw WooError(first.what());
    try {
      // Sending again, even a POST, follows only a 401 or 403. The url is remembered after this
      // attempt succeeds; a 404 or a lost connection here goes to the caller as it is, and the
      // next call starts with the header again.
      Answer second = _send(s, secret, method, path, params, body, raw_path, true);
      remember_keys_in_query(url);
      return second;
    } catch (const KeysRefused&) {
      throw WooError(first.what());
    }
  }
}

}  // namespace kr::stores
