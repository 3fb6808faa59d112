// The store connection for the lot pages: the current store per thread,
// settings records, item matching and the catalogue over the REST API.
#include "stores/woo.h"

#include <atomic>
#include <nlohmann/json.hpp>

#include "core/crypto.h"
#include "core/json.h"
#include "core/text.h"
#include "core/url.h"
#include "db/db.h"
#include "net/curl.h"
#include "paths/certs.h"
#include "secrets/secrets.h"
#include "stores/current.h"
#include "stores/internal/json_fields.h"

namespace kr::stores {

namespace {

using internal::text_of;

// The store set by the innermost open using_store of this thread; none
// (or 0) when no store was chosen.
thread_local std::optional<int64_t> current_store;

std::atomic<bool> plain_http_on_loopback{false};

constexpr const char* API = "/wp-json/wc/v3/";
constexpr long TIMEOUT = 20;
constexpr size_t MAX_ANSWER = 52428800;

std::string blanked(std::string message, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    for (size_t at = message.find(s); at != std::string::npos; at = message.find(s, at))
      message.replace(at, s.size(), "\u2026");
  }
  return message;
}

Value value_of(const nlohmann::ordered_json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? Value() : Value::from_json(*it);
}

std::string norm(std::string_view v) { return text::lower(text::strip(v)); }

// The scheme and host name (lower case, without port or brackets) of an
// address; both empty when it names no host or can't be split.
std::pair<std::string, std::string> scheme_host(const std::string& address) {
  try {
    const url::Parts p = url::split(address);
    if (!p.has_netloc) return {};
    return {p.scheme, p.hostname().value_or("")};
  } catch (const url::BadUrl&) {
    return {};
  }
}

bool may_call(const std::string& url) {
  auto [scheme, host] = scheme_host(url);
  if (host.empty()) return false;
  if (scheme == "https") return true;
  return scheme == "http" && plain_http_on_loopback.load() &&
         (host == "localhost" || host == "127.0.0.1" || host == "::1");
}

struct Answer {
  nlohmann::ordered_json data;
  std::map<std::string, std::string> headers;  // names in lower case, the last of a name
};

size_t collect_body(char* data, size_t size, size_t n, void* out) {
  auto* body = static_cast<std::string*>(out);
  if (body->size() + size * n > MAX_ANSWER + 1) return 0;  // stops the transfer
  body->append(data, size * n);
  return size * n;
}

size_t collect_header(char* data, size_t size, size_t n, void* out) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(out);
  std::string line(data, size * n);
  if (auto colon = line.find(':'); colon != std::string::npos)
    (*headers)[text::ascii_lower(text::strip(line.substr(0, colon)))] = text::strip(line.substr(colon + 1));
  return size * n;
}

std::string form_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// One GET of `path` under the REST root of store `s`, with the keys in the
// Authorization header. Redirects are never followed: an answer that sends
// the app elsewhere is reported, so the keys never travel to another host.
Answer call(const Map& s, const std::string& path, const std::vector<std::pair<std::string, std::string>>& params) {
  const std::string url = s.get("url").is_string() ? s.get("url").str() : "";
  const std::string key = s.get("key").is_string() ? s.get("key").str() : "";
  const std::string stored = s.get("secret").is_string() ? s.get("secret").str() : "";
  if (!stored.empty() && secrets::locked_away(stored))
    throw WooError(
        "The store's consumer secret was saved with a different data key (settings.env changed): type it again in "
        "Settings -> WooCommerce.");
  const std::string secret = stored.empty() ? std::string() : secrets::unlock(stored);
  if (url.empty() || key.empty() || secret.empty())
    throw WooError("WooCommerce isn't connected yet: add the store address and both keys in Settings.");
  const std::vector<std::string> hide{key, secret, crypto::b64encode(key + ":" + secret)};
  if (!may_call(url))
    throw WooError("Use the store's https:// address (WooCommerce only hands out orders over a secure connection).",
                   hide);

  std::string target = url + API + path;
  for (size_t i = 0; i < params.size(); ++i)
    target += (i ? "&" : "?") + form_encode(params[i].first) + "=" + form_encode(params[i].second);

  std::optional<net::CurlHandle> handle;
  try {
    handle.emplace();
  } catch (const net::CurlUnavailable& e) {
    throw WooError("Couldn't reach " + url + " (" + e.what() + "). Check the address and the internet connection.",
                   hide);
  }
  CURL* h = handle->get();
  const net::CurlApi& curl = handle->api();
  if (!h) throw WooError("Couldn't reach " + url + " (no HTTP client). Check the address and the internet connection.");
  std::string body;
  Answer answer;
  curl_slist* head = nullptr;
  head = curl.slist_append(head, "Accept: application/json");
  head = curl.slist_append(head, "User-Agent: Kestrum");
  head = curl.slist_append(head, ("Authorization: Basic " + crypto::b64encode(key + ":" + secret)).c_str());
  curl.easy_setopt(h, CURLOPT_URL, target.c_str());
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, head);
  curl.easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, TIMEOUT);
  curl.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, TIMEOUT);
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &answer.headers);
  net::trust_for_curl(h);
  char error[CURL_ERROR_SIZE] = {0};
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl.easy_perform(h);
  curl.slist_free_all(head);
  if (rc == CURLE_WRITE_ERROR && body.size() + 1 > MAX_ANSWER)
    throw WooError("The store's answer was too big to read (over 50 MB).");
  if (rc != CURLE_OK) {
    const paths::ConnError why = net::curl_error(rc, h, error);
    if (paths::cert_failed(why)) throw WooError("Couldn't connect to " + url + ". " + paths::cert_words(url), hide);
    const std::string reason = rc == CURLE_PARTIAL_FILE ? "IncompleteRead" : (error[0] ? error : why.message);
    throw WooError("Couldn't reach " + url + " (" + reason + "). Check the address and the internet connection.", hide);
  }
  long status = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status < 300) {
    if (body.size() > MAX_ANSWER) throw WooError("The store's answer was too big to read (over 50 MB).");
    if (body.empty()) return answer;
    auto parsed = json::parse(body);
    if (!parsed) throw WooError("The store's answer wasn't WooCommerce data. Check the address.");
    answer.data = std::move(*parsed);
    return answer;
  }
  std::string said;
  if (auto j = json::parse(body); j && j->is_object()) said = text_of(*j, "message");
  std::string plain;
  for (size_t i = 0; i < said.size(); ++i) {
    if (said[i] == '<') {
      const size_t close = said.find('>', i + 1);
      if (close != std::string::npos && close > i + 1) {
        i = close;
        continue;
      }
    }
    plain += said[i];
  }
  if (plain.size() > 200) plain.resize(200);
  if (status >= 300 && status < 400) {
    auto where = answer.headers.find("location");
    auto [scheme, host] = scheme_host(where == answer.headers.end() ? "" : where->second);
    throw WooError("The store sent this app on to " + (host.empty() ? "another address" : scheme + "://" + host) +
                       ". Put the store's current address in Settings \u2192 WooCommerce (starting https://).",
                   hide);
  }
  if (status == 401 || status == 403)
    throw WooError("The store didn't accept the keys (" + (plain.empty() ? std::to_string(status) : plain) +
                       "). Check the key is Read/Write and both are copied in full. WordPress shows a key's secret "
                       "only once: if you don't have it, make a new key (WooCommerce -> Settings -> Advanced -> "
                       "REST API -> Add key).",
                   hide);
  if (status == 404)
    throw WooError(
        "No WooCommerce found at " + url + " (check the address, and that WordPress permalinks aren't set to 'Plain').",
        hide);
  throw WooError(
      "The store answered with an error (" + std::to_string(status) + (plain.empty() ? "" : ": " + plain) + ").", hide);
}

int64_t pages_of(const Answer& a) {
  auto it = a.headers.find("x-wp-totalpages");
  if (it == a.headers.end() || it->second.empty()) return 1;
  try {
    return std::stoll(it->second);
  } catch (const std::exception&) {
    return 1;
  }
}

Map record(const nlohmann::ordered_json& item) {
  Map r;
  std::string regular = text_of(item, "regular_price");
  r.set("price", regular.empty() ? value_of(item, "price") : Value(regular));
  r.set("regular", value_of(item, "regular_price"));
  r.set("sale", value_of(item, "sale_price"));
  const std::string status = text_of(item, "status");
  r.set("status", Value(status.empty() ? std::string("publish") : status));
  auto ms = item.find("manage_stock");
  r.set("manage_stock", Value(ms != item.end() && ms->is_boolean() && ms->get<bool>()));
  r.set("stock", value_of(item, "stock_quantity"));
  return r;
}

}  // namespace

WooError::WooError(const std::string& message, const std::vector<std::string>& secrets)
    : kr::Error(blanked(message, secrets)) {}

std::vector<int64_t> store_ids(db::Connection& conn) {
  std::vector<int64_t> ids;
  try {
    for (const auto& r : conn.execute("SELECT id FROM woo_stores WHERE active = 1 ORDER BY id").fetchall())
      if (r[0].is_int()) ids.push_back(r[0].as_int());
  } catch (const db::DbError&) {
    ids.clear();
  }
  if (ids.empty()) ids.push_back(1);
  return ids;
}

int64_t default_store(db::Connection& conn) {
  try {
    auto r = conn.execute("SELECT id FROM woo_stores WHERE active = 1 ORDER BY id LIMIT 1").fetchone();
    if (r && (*r)[0].is_int()) return (*r)[0].as_int();
  } catch (const db::DbError&) {
  }
  return 1;
}

int64_t _sid(db::Connection& conn) {
  if (current_store && *current_store != 0) return *current_store;
  return default_store(conn);
}

std::optional<int64_t> current_raw() {
  if (current_store && *current_store != 0) return current_store;
  return std::nullopt;
}

bool scope_left_open() {
  const bool open = current_store.has_value();
  current_store.reset();
  return open;
}

UsingStore::UsingStore(int64_t store_id) : before_(current_store) { current_store = store_id; }
UsingStore::~UsingStore() { current_store = before_; }

std::string _mkey(db::Connection& conn, std::string_view name) {
  const int64_t sid = _sid(conn);
  return sid == 1 ? std::string(name) : std::string(name) + ":" + std::to_string(sid);
}

Map _meta(db::Connection& conn) {
  const Value raw = db::get_meta(conn, _mkey(conn, "woo_settings"));
  if (!raw.is_string() || raw.str().empty()) return {};
  auto parsed = json::parse(raw.str());
  if (!parsed || !parsed->is_object()) return {};
  return Value::from_json(*parsed).as_map();
}

bool connected(db::Connection& conn) {
  const Map s = _meta(conn);
  for (const char* f : {"url", "key", "secret"})
    if (!s.get(f).truthy()) return false;
  return true;
}

std::optional<int64_t> any_connected(db::Connection& conn) {
  for (int64_t id : store_ids(conn)) {
    auto in = using_store(id);
    if (connected(conn)) return id;
  }
  return std::nullopt;
}

std::string item_key(const Map& item) {
  auto id_of = [&](const char* f) -> int64_t {
    const Value v = item.get(f);
    return v.is_number() ? static_cast<int64_t>(v.as_real()) : 0;
  };
  const int64_t vid = id_of("variation_id"), pid = id_of("product_id");
  if (item.get("sku_inherited").truthy() && vid) return "product:" + std::to_string(vid);
  const std::string sku = item.get("sku").is_string() ? item.get("sku").str() : "";
  if (!text::strip(sku).empty()) return "sku:" + norm(sku);
  if (vid || pid) return "product:" + std::to_string(vid ? vid : pid);
  return "name:" + norm(item.get("name").is_string() ? item.get("name").str() : "");
}

std::optional<std::string> match_sku(db::Connection& conn, const Map& item) {
  const int64_t sid = _sid(conn);
  std::string key = item_key(item);
  const Value vid = item.get("variation_id");
  if (vid.is_number() && vid.as_real() != 0 && !item.get("sku_inherited").truthy()) {
    const std::string own = "product:" + std::to_string(static_cast<int64_t>(vid.as_real()));
    if (conn.execute("SELECT 1 FROM woo_sku_map WHERE store_id = ? AND woo_key = ?", {Value(sid), Value(own)})
            .fetchone())
      key = own;
  }
  if (auto r = conn.execute("SELECT sku FROM woo_sku_map WHERE store_id = ? AND woo_key = ?", {Value(sid), Value(key)})
                   .fetchone();
      r && !(*r)[0].is_none())
    return (*r)[0].str();
  const std::string sku = item.get("sku").is_string() ? text::strip(item.get("sku").str()) : "";
  if (sku.empty()) return std::nullopt;
  if (auto r = conn.execute("SELECT sku FROM products WHERE lower(sku) = lower(?) ORDER BY sku LIMIT 1", {Value(sku)})
                   .fetchone())
    return (*r)[0].str();
  return std::nullopt;
}

std::optional<std::string> store_unit(db::Connection& conn, std::string_view key,
                                      const std::optional<std::string>& old_key) {
  const int64_t sid = _sid(conn);
  auto row = conn.execute("SELECT unit FROM woo_sku_map WHERE store_id = ? AND woo_key = ?", {Value(sid), Value(key)})
                 .fetchone();
  if (!row && old_key)
    row = conn.execute("SELECT unit FROM woo_sku_map WHERE store_id = ? AND woo_key = ?", {Value(sid), Value(*old_key)})
              .fetchone();
  if (!row || (*row)[0].is_none() || (*row)[0].str().empty()) return std::nullopt;
  return (*row)[0].str();
}

std::optional<int64_t> item_kit(db::Connection& conn, const std::optional<std::string>& sku,
                                const std::optional<std::string>& unit) {
  const std::string u = unit.value_or("");
  if (u == "vial") return std::nullopt;
  if (!sku || sku->empty()) return std::nullopt;
  auto row =
      conn.execute("SELECT sell_unit, kit_size, product_type FROM products WHERE sku = ?", {Value(*sku)}).fetchone();
  if (!row || ((*row)[2].is_string() && (*row)[2].str() == "Testing service")) return std::nullopt;
  const Value size_v = (*row)[1];
  int64_t size = size_v.is_number() ? static_cast<int64_t>(size_v.as_real()) : 0;
  if (size == 0) size = 10;
  if (u == "kit") return size;
  const std::string sell = (*row)[0].is_string() ? (*row)[0].str() : "vial";
  if (sell == "kit") return size;
  return std::nullopt;
}

List store_products(const Map& s) {
  List out;
  for (int64_t page = 1; page <= MAX_PAGES; ++page) {
    const Answer products = call(s, "products", {{"per_page", "100"}, {"page", std::to_string(page)}});
    if (products.data.is_array()) {
      for (const auto& p : products.data) {
        if (!p.is_object()) continue;
        const Value pid = value_of(p, "id");
        if (text_of(p, "type") == "variable") {
          const std::string parent_sku = text_of(p, "sku");
          const std::string parent_name = text_of(p, "name");
          for (int64_t m = 1; m <= MAX_PAGES; ++m) {
            const Answer vars =
                call(s, "products/" + pid.str() + "/variations", {{"per_page", "100"}, {"page", std::to_string(m)}});
            if (vars.data.is_array())
              for (const auto& v : vars.data) {
                if (!v.is_object()) continue;
                Map r = record(v);
                const std::string sku = text::strip(text_of(v, "sku"));
                std::vector<std::string> options;
                if (auto a = v.find("attributes"); a != v.end() && a->is_array())
                  for (const auto& at : *a) {
                    const std::string o = at.is_object() ? text_of(at, "option") : "";
                    if (!o.empty()) options.push_back(o);
                  }
                const std::string label = text::join(options, " / ");
                const bool inherited = !sku.empty() && norm(sku) == norm(parent_sku);
                r.set("sku", Value(sku));
                r.set("name", Value(label.empty() ? parent_name : parent_name + " \u2014 " + label));
                r.set("product_id", pid);
                r.set("variation_id", value_of(v, "id"));
                r.set("sku_inherited", Value(inherited));
                r.set("old_key", inherited ? Value("sku:" + norm(sku)) : Value());
                out.push_back(Value(std::move(r)));
              }
            if (m >= pages_of(vars)) break;
          }
          continue;
        }
        Map r = record(p);
        r.set("sku", Value(text_of(p, "sku")));
        r.set("name", Value(text_of(p, "name")));
        r.set("product_id", pid);
        r.set("variation_id", Value());
        r.set("old_key", Value());
        out.push_back(Value(std::move(r)));
      }
    }
    if (page >= pages_of(products)) break;
  }
  for (auto& v : out) v.as_map().set("key", Value(item_key(v.as_map())));
  return out;
}

void allow_plain_http_on_loopback(bool allow) { plain_http_on_loopback = allow; }

}  // namespace kr::stores
