// The application's own hooks: address checks, upload limits, form codes,
// script nonces and the security headers.
#include "web/app_pipeline.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/wording.h"

namespace kr::web {

namespace {

// Wires up the application's routes, hooks and error answers, and holds the hooks that run around
// a request. A before-request hook returns nullopt to let the request go on, or a response that
// answers it on the spot. Afterwards protect_pages rewrites buffered HTML, putting the session's
// form code into posting forms and a new nonce into script tags, while the other after-request
// hooks only set headers. When a form comes back, csrf_check compares its code with the one
// csrf_token stored, so both sides depend on the session key "csrf" and the field name
// "csrf_token".
const char* CSP_TEMPLATE =
    "default-src 'self'; script-src 'self' 'nonce-{nonce}'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
    "base-uri 'self'; form-action 'self'; frame-ancestors 'self'";

const char* ROBOTS = "noindex, nofollow, noarchive, noai, noimageai";

// Bytes from 0x80 up count as word characters, so a UTF-8 letter right after a tag name makes it a
// different name. The parameter is unsigned because a plain char may be negative there and would
// miss that test.
bool word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

bool space_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive: does `s` hold `word` (lower case) at `i`?
bool at_ci(std::string_view s, size_t i, std::string_view word) {
  // Also covers an `i` at or past the end, which posts() can pass when a tag stops right after
  // "=".
  if (i + word.size() > s.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (lower(s[i + k]) != word[k]) return false;
  return true;
}

size_t find_ci(std::string_view s, std::string_view word, size_t from) {
  for (size_t i = from; i + word.size() <= s.size(); ++i)
    if (at_ci(s, i, word)) return i;
  return std::string_view::npos;
}

// Within one tag's text: a "method" that starts a word, "=", an optional
// quote and "post", blanks allowed around "=".
bool posts(std::string_view tag) {
  // For ` method="post"` the match is at 1, "=" at 7, the quote at 8 and "post" at 9. A match
  // inside a longer word, such as "formmethod", is passed over and the search goes on, so a later
  // real attribute still counts.
  for (size_t i = find_ci(tag, "method", 0); i != std::string_view::npos; i = find_ci(tag, "method", i + 1)) {
    if (i > 0 && word_char(static_cast<unsigned char>(tag[i - 1]))) continue;
    size_t k = i + 6;
    while (k < tag.size() && space_char(tag[k])) ++k;
    if (k >= tag.size() || tag[k] != '=') continue;
    ++k;
    while (k < tag.size() && space_char(tag[k])) ++k;
    if (k < tag.size() && (tag[k] == '"' || tag[k] == '\'')) ++k;
    if (at_ci(tag, k, "post")) return true;
  }
  return false;
}

bool has_nonce(std::string_view rest) {
  for (size_t i = find_ci(rest, "nonce=", 0); i != std::string_view::npos; i = find_ci(rest, "nonce=", i + 1)) {
    if (i == 0 || !word_char(static_cast<unsigned char>(rest[i - 1]))) return true;
  }
  return false;
}

}  // namespace

// Copies the page in stretches, adding the hidden field right after the opening tag of a posting
// form. `pos` marks the first character not yet copied and `i` the candidate tag. The code goes in
// unescaped, so it must hold nothing that could end the attribute.
std::string add_form_codes(const std::string& html, const std::string& code) {
  const std::string field = "<input type=\"hidden\" name=\"csrf_token\" value=\"" + code + "\">";
  std::string out;
  out.reserve(html.size() + 256);
  size_t pos = 0;
  size_t i = find_ci(html, "<form", 0);
  while (i != std::string::npos) {
    size_t after = i + 5;
    // Keeps longer names such as "<format" from being taken for a form.
    bool boundary = after >= html.size() || !word_char(static_cast<unsigned char>(html[after]));
    size_t close = boundary ? html.find('>', after) : std::string::npos;
    if (close != std::string::npos && posts(std::string_view(html).substr(after, close - after))) {
      // With `<form method="post">` at the start, `close` is 19, so 20 characters are copied, the
      // field follows and copying resumes at 20.
      out.append(html, pos, close + 1 - pos);
      out += field;
      pos = close + 1;
      i = find_ci(html, "<form", pos);
    } else {
      // `pos` stays put here: a form that doesn't post, or a tag that is never closed, is copied
      // unchanged with the next stretch.
      i = find_ci(html, "<form", i + 1);
    }
  }
  out.append(html, pos, std::string::npos);
  return out;
}

// Replaces the seven characters "<script" with the same tag plus a nonce and leaves its other
// attributes in place, so `<script src="a.js">` becomes `<script nonce="..." src="a.js">`. Closing
// tags don't match, because "/" follows their "<".
std::string add_nonces(const std::string& html, const std::string& nonce) {
  const std::string start = "<script nonce=\"" + nonce + "\"";
  std::string out;
  out.reserve(html.size() + 64);
  size_t pos = 0;
  for (size_t i = find_ci(html, "<script", 0); i != std::string::npos; i = find_ci(html, "<script", i + 1)) {
    size_t after = i + 7;
    if (after < html.size() && word_char(static_cast<unsigned char>(html[after]))) continue;
    size_t close = html.find('>', after);
    std::string_view rest = std::string_view(html).substr(after, close == std::string::npos ? std::string::npos
                                                                                            : close - after);
    // A second nonce attribute would be ignored by the browser, so a tag that brings its own is
    // left as it is.
    if (has_nonce(rest)) continue;
    out.append(html, pos, i - pos);
    out += start;
    pos = after;
  }
  out.append(html, pos, std::string::npos);
  return out;
}

void App::register_core() {
  route("/static/<path:filename>", "static", {"GET"}, serve_static);
  url_defaults([this](const std::string& endpoint, Map& values) { stamp_static(*this, endpoint, values); });

  // The order matters: big_uploads sets the body limit before csrf_check may read the form, and
  // the address checks come before both, so a badly addressed request is refused without looking
  // at its body.
  before_request("_sane_address", sane_address);
  before_request("_only_own_address", only_own_address);
  before_request("_big_uploads", ::kr::web::big_uploads);
  before_request("_csrf_check", csrf_check);
  before_request("_sign_in_gate", sign_in_gate);

  // Registered first so they run last, after every hook added later.
  after_request("_keep_static", keep_static);
  after_request("_protect_pages", protect_pages);
  after_request("_not_for_search_engines", not_for_search_engines);

  // Exceptions that escape a handler become answers here; a database constraint failure turns into
  // a message and a redirect instead of an error page.
  on_error<NumberTooBig>([](Request& r, const NumberTooBig&) { return number_too_big(r); });
  on_error<db::IntegrityError>([](Request& r, const db::IntegrityError& e) { return rejected_save(r, e.what()); });
  on_status(413, [](Request& r, const HttpError&) { return too_large(r); });
  on_status(404, [](Request& r, const HttpError&) { return not_found(r); });
  on_status(405, [](Request& r, const HttpError&) { return wrong_method(r); });
}

std::function<std::unique_ptr<db::Connection>()> default_connector() {
  return []() { return db::Connection::open(paths::db_path()); };
}

// Builds the names a template can use. The functions keep a pointer to the request or a reference
// to its app, so the map must not be used after the request is gone.
Map standard_context(Request& req) {
  App& app = req.app();
  Request* r = &req;
  Map request{
      {"path", req.path},
      {"full_path", req.full_path()},
      {"method", req.method},
      {"endpoint", req.endpoint.empty() ? Value() : Value(req.endpoint)},
      {"args", req.args.to_map()},
      {"host", req.host},
      {"scheme", req.scheme},
  };
  Map view_args;
  for (const auto& [k, v] : req.view_args) view_args.set(k, v);
  request.set("view_args", std::move(view_args));
  Map ctx{
      {"request", std::move(request)},
      {"session", req.session.data()},
      {"g", Value(req.g)},
      {"url_for", Value(Function([&app](Args& a) {
         Map values;
         for (const auto& [k, v] : a.kw) values.set(k, v);
         return Value(app.url_for(a.get(0, "endpoint").str(), std::move(values)));
       }))},
      {"get_flashed_messages", Value(Function([r](Args& a) {
         std::vector<std::string> filter;
         Value f = a.get(1, "category_filter");
         if (f.is_list())
           for (const auto& c : f.as_list()) filter.push_back(c.str());
         return Value(get_flashed_messages(*r, a.get(0, "with_categories").truthy(), filter));
       }))},
      {"csrf_token", Value(Function([r](Args&) { return Value(csrf_token(*r)); }))},
      {"say", Value(Function([](Args& a) { return wording::say(a.get(0, "text")); }))},
      {"in_units", Value(Function([](Args&) { return Value(wording::in_units()); }))},
      {"kit_label", Value(Function([](Args& a) { return Value(wording::kit_label(a.get(0, "size"))); }))},
  };
  return ctx;
}

// ---- before-request hooks ----

std::optional<Response> sane_address(Request& req) {
  std::vector<std::string> seen;
  for (const auto& [name, value] : req.args.items()) {
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    // Counted per value, not over the whole query: 2000 passes and 2001 is refused.
    if (text::length(value) > 2000) return Response::html(TOO_LONG_TEXT, 400);
  }
  return std::nullopt;
}

std::optional<Response> only_own_address(Request& req) {
  if (req.app().server_mode()) return std::nullopt;
  // Outside server mode only localhost and literal IP addresses are accepted as the host. Another
  // site's name that has been pointed at this PC still arrives under that name and is refused.
  if (own_address(req.host)) return std::nullopt;
  log::warning("refused a request addressed to " + text::repr(text::cut(req.host, 80)));
  return Response::html(NOT_OWN_TEXT, 403);
}

std::optional<Response> big_uploads(Request& req) {
  const auto& table = req.app().big_uploads;
  auto it = table.find(req.endpoint);
  if (!req.endpoint.empty() && it != table.end()) req.max_content_length = it->second;
  return std::nullopt;
}

std::optional<Response> csrf_check(Request& req) {
  const std::string& m = req.method;
  if (m == "GET" || m == "HEAD" || m == "OPTIONS" || req.endpoint == "desktop_show") return std::nullopt;
  // Stands before the test options below, so a request the browser marks as cross-site is refused
  // even when form codes are switched off.
  if (req.header("Sec-Fetch-Site") == "cross-site") {
    log::warning("refused a save from another website: " + m + " " + req.path);
    if (req.wants_json()) return Response::json(Map{{"error", "That came from another website, so nothing was saved."}}, 400);
    return req.app().render(req, "expired.html", {}, 400);
  }
  const AppOptions& o = req.app().options();
  if ((o.testing && !o.csrf_in_tests) || !o.csrf_check) return std::nullopt;
  // The code comes from the header or the body, never from the query.
  std::string sent = req.header("X-CSRF-Token");
  // The form is read only when the header is empty, so a script that sends the header needs no
  // form field.
  if (sent.empty()) sent = req.form().value("csrf_token");
  Value stored = req.session.get("csrf");
  std::string expected = stored.is_text() ? stored.text() : std::string();
  // Both empty checks are needed: without them a session that has no code yet would match a
  // request that sends none.
  if (!sent.empty() && !expected.empty() && constant_time_equal(sent, expected)) return std::nullopt;
  log::warning("refused a save without its form code: " + m + " " + req.path);
  if (req.wants_json()) {
    return Response::json(Map{{"error", "This page had expired, so nothing was saved. Reload it and try again."}}, 400);
  }
  return req.app().render(req, "expired.html", {}, 400);
}

std::string csrf_token(Request& req) {
  Value v = req.session.get("csrf");
  // One code serves the whole session, so forms open in several tabs stay valid together. A
  // missing, empty or non-text value is replaced by a new code.
  if (v.is_text() && !v.text().empty()) return v.text();
  std::string code = random_token(32);
  req.session.set("csrf", code);
  return code;
}

// ---- after-request hooks ----

void protect_pages(Request& req, Response& resp) {
  // Only a buffered body can be rewritten as a whole; other kinds pass through without codes,
  // nonces or this policy.
  if (resp.mimetype != "text/html" || resp.kind != Response::Kind::Buffered) return;
  std::string body = resp.body();
  // The check keeps pages without a form from creating a session code just to be shown.
  if (find_ci(body, "<form", 0) != std::string::npos) body = add_form_codes(body, csrf_token(req));
  // Drawn anew for each response, and the same value must go into both the tags and the header, or
  // the browser would block the page's inline scripts.
  std::string nonce = random_token(16);
  resp.set_body(add_nonces(body, nonce));
  if (!resp.has_header("Content-Security-Policy")) {
    resp.set_header("Content-Security-Policy", text::replace(CSP_TEMPLATE, "{nonce}", nonce));
  }
}

void not_for_search_engines(Request& req, Response& resp) {
  App& app = req.app();
  if (!resp.has_header("X-Content-Type-Options")) resp.set_header("X-Content-Type-Options", "nosniff");
  if (!resp.has_header("Referrer-Policy")) resp.set_header("Referrer-Policy", "same-origin");
  if (app.login_password()) {
    // Set without looking for an earlier value, unlike the other headers here.
    resp.set_header("X-Robots-Tag", ROBOTS);
    if (!resp.has_header("X-Frame-Options")) resp.set_header("X-Frame-Options", "DENY");
  }
  // Tied to secure cookies because this header makes browsers insist on HTTPS for the host for a
  // year, which would cut off an app served over plain HTTP.
  if (app.cookie_secure() && !resp.has_header("Strict-Transport-Security")) {
    resp.set_header("Strict-Transport-Security", "max-age=31536000");
  }
}

void keep_static(Request& req, Response& resp) {
  if (req.endpoint != "static" || (resp.status != 200 && resp.status != 304)) return;
  // "immutable" tells the browser not to ask again for a year, so a changed file is only picked up
  // under a new address. That is why a "v" value is required, except for fonts.
  if (req.args.value("v").empty() && !text::ends_with(req.path, ".woff2")) return;
  resp.set_header("Cache-Control", "public, max-age=31536000, immutable");
}

Response number_too_big(Request&) { return Response::html("That number is too big.", 400); }

}  // namespace kr::web
