/*
 * Sends one request to the EZFormz service with the saved key, and turns the reply into parsed
 * JSON with lower-case header names or into an exception that says what went wrong. _call checks
 * the key first, builds the address through _url and BASE, makes the exchange, then sorts the
 * outcome by stage and status. The base address is vetted by _safe_base on first use and kept
 * under a mutex. Failure reasons and the service's own error text pass through _quiet, so the key
 * doesn't show up in them.
 */
#include "ezformz/call.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "core/json.h"
#include "core/text.h"
#include "core/url.h"
#include "core/value.h"
#include "db/connection.h"
#include "net/certs.h"
#include "net/exchange.h"
#include "net/url_split.h"
#include "secrets/secrets.h"

namespace kr::ezformz {

namespace {

constexpr uint64_t ERROR_BODY_MAX = 65536;

// Guards base_kept, which stays empty until BASE is first called.
std::mutex base_mu;
std::optional<std::string> base_kept;
// Zero means no override, and _call then uses TIMEOUT.
std::atomic<long> wait_seconds{0};

std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : Value::from_json(v).str(); }

// What can stand in a header value as it is: visible ASCII only, so a key
// can never end the header line or start another.
bool sendable(std::string_view key) {
  // The unsigned type makes bytes above 0x7F compare as large values and not as negative ones. An
  // empty key passes this test, so _call checks for that before.
  for (const unsigned char c : key)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

// EZFormz's own reason in an error body: `error`, else `message`, and the
// `message` of either when it is an object.
std::string refusal_text(const std::string& body) {
  auto parsed = json::parse(text::valid_utf8_or_replaced(body));
  if (!parsed || !parsed->is_object()) return "";
  Json msg = "";
  // The first name with a truthy value wins: an empty "error" beside a "message" of "Bad id" gives
  // "Bad id".
  for (const char* name : {"error", "message"}) {
    auto it = parsed->find(name);
    if (it != parsed->end() && json::truthy(*it)) {
      msg = *it;
      break;
    }
  }
  if (msg.is_object()) {
    auto it = msg.find("message");
    // The iterator points into msg itself. The conditional yields a copy before the assignment
    // starts, so msg can be overwritten. An object without a usable message becomes empty text and
    // isn't shown raw.
    msg = it != msg.end() && json::truthy(*it) ? *it : Json("");
  }
  return text_of(msg);
}

}  // namespace

// Falls back to API for anything it doesn't accept: blank text, an address that can't be split,
// one with a user part or one without a host. An accepted address is returned as typed, less its
// outer blanks.
std::string _safe_base(std::optional<std::string_view> v) {
  const std::string typed = text::strip(v.value_or(""));
  if (typed.empty()) return std::string(API);
  // An address typed without a host ("https:///x") is refused as typed,
  // however leniently the parser reads it.
  const size_t scheme_end = typed.find("://");
  if (scheme_end != std::string::npos && typed.compare(scheme_end + 3, 1, "/") == 0) return std::string(API);
  const auto parts = net::split_url(typed);
  if (!parts || parts->has_user || parts->host.empty()) return std::string(API);
  if (parts->scheme == "https") return typed;
  // Over plain http the key would travel unencrypted, so that is accepted only for this same
  // machine.
  if (parts->scheme == "http" && (parts->host == "127.0.0.1" || parts->host == "localhost" || parts->host == "::1"))
    return typed;
  return std::string(API);
}

// The environment is read once and the result kept, so a later change to the variable has no
// effect until the reset. A copy is returned because the lock ends with the call.
std::string BASE() {
  std::lock_guard<std::mutex> hold(base_mu);
  if (!base_kept) {
    const char* env = std::getenv("KR_EZFORMZ_BASE");
    base_kept = _safe_base(env ? std::optional<std::string_view>(env) : std::nullopt);
  }
  return *base_kept;
}

void reset_base_for_tests() {
  std::lock_guard<std::mutex> hold(base_mu);
  base_kept.reset();
}

void set_wait_for_tests(long seconds) { wait_seconds.store(seconds); }

// Joins base and path with exactly one slash, however many either side has. Null values are
// skipped and an array repeats its name: a = [1, 2] with b = null gives "?a=1&a=2".
std::string _url(std::string_view path, const Json& params) {
  std::string out = text::rstrip(BASE(), "/") + "/" + text::lstrip(path, "/");
  std::vector<std::pair<std::string, std::string>> pairs;
  if (params.is_object())
    for (const auto& [name, value] : params.items()) {
      if (value.is_null()) continue;
      if (value.is_array()) {
        for (const auto& one : value)
          if (!one.is_null()) pairs.emplace_back(name, text_of(one));
      } else {
        pairs.emplace_back(name, text_of(value));
      }
    }
  if (!pairs.empty()) out += "?" + url::form_encode(pairs);
  return out;
}

std::string _quiet(std::string_view text, std::string_view key) {
  std::string out(text);
  // Replaced before the cut: cutting first could leave the front part of the key at the end, where
  // it no longer matches.
  if (!key.empty()) out = text::replace(out, key, "(the key)");
  return text::cut(out, 200);
}

Answer _call(const Record& s, std::string_view method, std::string_view path, const Json& params,
             const std::optional<Json>& body) {
  const auto stored = s.is_object() && s.contains("key") && s["key"].is_string() ? s["key"].get<std::string>() : "";
  // Checked on the stored text before _key is asked, so that a key saved under another data key
  // gets its own message and not the one for no key at all.
  if (!stored.empty() && secrets::locked_away(stored))
    throw EzError(
        "The EZFormz key was saved with a different data key (settings.env changed): type it again in Settings → "
        "EZFormz.");
  const std::string key = _key(s);
  if (key.empty()) throw EzError("EZFormz isn't connected yet: type the key in Settings → EZFormz.");
  if (!sendable(key))
    throw EzError("The saved EZFormz key can't be sent as it is: type it again in Settings → EZFormz.");
  // Done before the network wait, which can last as long as the timeouts allow.
  db::let_go_of_reads();

  net::Request req;
  req.url = _url(path, params);
  req.method = std::string(method);
  req.headers = {"Accept: application/json", "User-Agent: Kestrum", "Authorization: Bearer " + key};
  if (body) {
    req.body = json::dumps(*body);
    req.has_body = true;
    req.headers.push_back("Content-Type: application/json");
  }
  req.connect_seconds = TIMEOUT;
  const long wait = wait_seconds.load();
  // The override changes only the idle wait; the connect limit stays at TIMEOUT.
  req.idle_seconds = wait > 0 ? wait : TIMEOUT;
  req.max_body = MAX_ANSWER;
  req.max_error_body = ERROR_BODY_MAX;
  const net::Answer a = net::exchange(req);

  // Tested before the general case below, which would report an oversized answer as a connection
  // problem.
  if (a.stage == net::Answer::Stage::TooBig) throw EzError("EZFormz's answer was too big to read (over 50 MB).");
  if (a.stage != net::Answer::Stage::Done) {
    // A transfer cut short got past connecting, so it isn't put down to the certificate.
    if (!a.cut_short && net::cert_failed(a.error))
      throw EzUnreachable("Couldn't connect to EZFormz. " + net::cert_words(std::string(API_HOST)));
    const std::string reason = a.cut_short ? "IncompleteRead" : a.error.message.empty() ? "error" : a.error.message;
    throw EzUnreachable("Couldn't reach EZFormz (" + _quiet(reason, key) + "). Check the internet connection.");
  }
  const int code = static_cast<int>(a.status);
  if (code < 200 || code > 299) {
    const std::string status = std::to_string(code);
    // The order matters: the codes with their own advice come first, and what is left over falls
    // to the general refusal at the end.
    if (code == 401 || code == 403)
      throw EzKeyRefused(
          "EZFormz didn't accept the key. Make a new one on your EZFormz Account page and type it in Settings → "
          "EZFormz.",
          code);
    if (code == 404)
      throw EzError("EZFormz has no such page (" + std::string(path) + "). The connection may be out of date.", code);
    if (code == 429 || code >= 500)
      throw EzError("EZFormz is busy (" + status + "); the next check tries again.", code);
    if (code >= 300 && code <= 399)
      throw EzError("EZFormz sent this app to another address (" + status + "). The connection may be out of date.",
                    code);
    // When the body was dropped there is no reason to read, and the message then carries only the
    // status.
    const std::string msg = _quiet(a.body_dropped ? std::string() : refusal_text(a.body), key);
    throw EzError("EZFormz refused the request (" + status + (msg.empty() ? "" : ": " + msg) + ").", code);
  }
  Answer out;
  // Lower-case names let callers look a header up without minding its case. If a name comes twice,
  // the later value replaces the earlier.
  for (const auto& [name, value] : a.headers) out.headers[text::ascii_lower(name)] = value;
  // An empty body on a success is not an error: the answer goes back with its headers and data
  // left at its default.
  if (a.body.empty()) return out;
  // Stricter than refusal_text, which repairs bad bytes: there the text is only shown, while here
  // it would be taken as data.
  if (!text::valid_utf8(a.body)) throw EzError(NOT_THE_DATA);
  auto parsed = json::parse(a.body);
  if (!parsed) throw EzError(NOT_THE_DATA);
  out.data = std::move(*parsed);
  return out;
}

std::string _fit(const Json& result, size_t limit) { return json::fit(result, limit); }

}  // namespace kr::ezformz
