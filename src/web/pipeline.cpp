// The application's own hooks: address checks, upload limits, form codes,
// script nonces and the security headers.
#include "web/pipeline.h"

#include <cstring>

#include "core/crypto.h"
#include "core/log.h"
#include "core/re.h"
#include "core/text.h"
#include "db/db.h"

namespace kr::web {

namespace {

// protect_pages fills in {nonce} for each response. Scripts from this site run without it, but an
// inline script needs the nonce on its tag; inline styles are allowed.
const char* CSP_TEMPLATE =
    "default-src 'self'; script-src 'self' 'nonce-{nonce}'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
    "base-uri 'self'; form-action 'self'; frame-ancestors 'self'";

const char* ROBOTS = "noindex, nofollow, noarchive, noai, noimageai";

// ASCII only and independent of the locale; other bytes pass through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive search for a lower-case word. A word that starts with a
// character other than a letter ("<form") jumps from one of those to the next.
size_t find_ci(std::string_view s, std::string_view word, size_t from) {
  if (word.empty()) return from <= s.size() ? from : std::string_view::npos;
  // A word that starts with a letter can't jump, because the page may hold that letter in either
  // case and memchr looks for one byte.
  const bool jump = !(word[0] >= 'a' && word[0] <= 'z');
  for (size_t i = from; i + word.size() <= s.size(); ++i) {
    if (jump) {
      // The search covers only positions where the whole word still fits. With 10 bytes, a 5-byte
      // word and i = 2 that is 10 - 5 + 1 - 2 = 4 positions, 2 to 5.
      const void* at = std::memchr(s.data() + i, word[0], s.size() - word.size() + 1 - i);
      if (!at) return std::string_view::npos;
      i = static_cast<size_t>(static_cast<const char*>(at) - s.data());
    }
    size_t k = 0;
    while (k < word.size() && lower(s[i + k]) == word[k]) ++k;
    if (k == word.size()) return i;
  }
  return std::string_view::npos;
}

// The opening tag of a form that posts (group 1), and a script tag's start
// that carries no nonce yet. Pages are matched as bytes: their text isn't ours.
const re::Pattern& post_form() {
  // `<form method=post>` and `<FORM action="/a" METHOD='post'>` both match. [^>]* keeps the search
  // for the method inside the one tag.
  static const re::Pattern p(R"((<form\b[^>]*\bmethod\s*=\s*["']?post["']?[^>]*>))", re::IGNORECASE | re::BYTES);
  return p;
}
const re::Pattern& script_tag() {
  // The lookahead scans the rest of the tag without consuming it, so only `<script` itself gets
  // replaced and the other attributes stay in place.
  static const re::Pattern p(R"(<script\b(?![^>]*\bnonce=))", re::IGNORECASE | re::BYTES);
  return p;
}

}  // namespace

// The field goes directly after the opening tag, ahead of the form's own fields. That order
// matters: csrf_form_check reads the form while the code is pending, and a file part before the
// code would stop it. The code is inserted as it stands, without escaping.
std::string add_form_codes(const std::string& html, const std::string& code) {
  const std::string field = "<input type=\"hidden\" name=\"csrf_token\" value=\"" + code + "\">";
  return post_form().sub([&](const re::Match& m) { return m.group(1) + field; }, html);
}

std::string add_nonces(const std::string& html, const std::string& nonce) {
  // The opening quote and the `>` of the tag aren't touched: `<script src="a.js">` becomes
  // `<script nonce="..." src="a.js">`.
  const std::string start = "<script nonce=\"" + nonce + "\"";
  return script_tag().sub([&](const re::Match&) { return start; }, html);
}

// Wires the hooks of this file into the application. csrf_check can only mark a request whose code
// is in the form; csrf_form_check has to run later to settle it, and it isn't among the hooks
// registered here.
void App::register_core() {
  route("/static/<path:filename>", "static", {"GET"}, serve_static);
  url_defaults([this](const std::string& endpoint, Map& values) { stamp_static(*this, endpoint, values); });

  before_request("_sane_address", sane_address);
  before_request("_only_own_address", only_own_address);
  before_request("_big_uploads", ::kr::web::big_uploads);
  before_request("_csrf_check", csrf_check);

  // Registered first so they run last, after every hook added later.
  after_request("_keep_static", keep_static);
  after_request("_protect_pages", protect_pages);
  after_request("_not_for_search_engines", not_for_search_engines);

  on_error<NumberTooBig>([](Request& r, const NumberTooBig&) { return number_too_big(r); });
  on_error<db::IntegrityError>([](Request& r, const db::IntegrityError& e) { return rejected_save(r, e.what()); });
  on_error<db::BadValue>([](Request& r, const db::BadValue& e) { return bad_value(r, e.what()); });
  on_status(413, [](Request& r, const HttpError&) { return too_large(r); });
  on_status(404, [](Request& r, const HttpError&) { return not_found(r); });
  on_status(405, [](Request& r, const HttpError&) { return wrong_method(r); });
}

std::function<std::unique_ptr<db::Connection>()> default_connector() {
  return []() { return db::connect(); };
}

Map standard_context(Request& req) {
  App& app = req.app();
  // The functions below keep this pointer and a reference to the app, so the context must not be
  // used after the request has ended.
  Request* r = &req;
  Map request{
      {"path", req.path},          {"full_path", req.full_path()},
      {"method", req.method},      {"endpoint", req.endpoint.empty() ? Value() : Value(req.endpoint)},
      {"args", req.args.to_map()}, {"host", req.host},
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
         // Anything but a list leaves the filter empty.
         if (f.is_list())
           for (const auto& c : f.as_list()) filter.push_back(c.str());
         return Value(get_flashed_messages(*r, a.get(0, "with_categories").truthy(), filter));
       }))},
      {"csrf_token", Value(Function([r](Args&) { return Value(csrf_token(*r)); }))},
  };
  return ctx;
}

// ---- before-request hooks ----

std::optional<Response> sane_address(Request& req) {
  std::vector<std::string> seen;
  for (const auto& [name, value] : req.args.items()) {
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    // A length of exactly 2000 passes; 2001 is answered with 400.
    if (text::length(value) > 2000) return Response::html(TOO_LONG_TEXT, 400);
  }
  return std::nullopt;
}

// Outside server mode the request's host must pass own_address, otherwise it gets 403 before later
// hooks see it.
std::optional<Response> only_own_address(Request& req) {
  if (req.app().server_mode()) return std::nullopt;
  if (own_address(req.host)) return std::nullopt;
  // The host is text from the client: cutting it to 80 keeps a huge one from filling the log.
  log::warning("refused a request addressed to " + text::repr(text::cut(req.host, 80)));
  return Response::html(NOT_OWN_TEXT, 403);
}

// Never refuses anything itself. It replaces the size limit for endpoints listed in the app's
// table, which has to happen before the body is read.
std::optional<Response> big_uploads(Request& req) {
  const auto& table = req.app().big_uploads;
  auto it = table.find(req.endpoint);
  if (!req.endpoint.empty() && it != table.end()) req.max_content_length = it->second;
  return std::nullopt;
}

namespace {

// The common answer of both form code checks, with status 400 either way: a JSON error for callers
// that want JSON, the expired page for the others.
Response csrf_refusal(Request& req) {
  log::warning("refused a save without its form code: " + req.method + " " + req.path);
  if (req.wants_json()) {
    return Response::json(Map{{"error", "This page had expired, so nothing was saved. Reload it and try again."}}, 400);
  }
  return req.app().render(req, "expired.html", {}, 400);
}

}  // namespace

// First half of the form code check, done without reading the body. Reading methods and exempt
// endpoints pass. A code in the header is settled here; otherwise the request goes on with
// csrf_pending set, and nothing may be saved until csrf_form_check has run.
std::optional<Response> csrf_check(Request& req) {
  const std::string& m = req.method;
  if (m == "GET" || m == "HEAD" || m == "OPTIONS" || req.app().csrf_exempt.count(req.endpoint)) return std::nullopt;
  // No page answers this address or method: nothing can be saved, and the
  // not-found answer never reads the body.
  if (req.endpoint.empty()) return std::nullopt;
  // Stands before the options are looked at, so a cross-site save is refused even where the code
  // check is switched off.
  if (req.header("Sec-Fetch-Site") == "cross-site") {
    log::warning("refused a save from another website: " + m + " " + req.path);
    if (req.wants_json())
      return Response::json(Map{{"error", "That came from another website, so nothing was saved."}}, 400);
    return req.app().render(req, "expired.html", {}, 400);
  }
  const AppOptions& o = req.app().options();
  // With testing on, codes are checked only if csrf_in_tests is set too; csrf_check switched off
  // skips them in either case.
  if ((o.testing && !o.csrf_in_tests) || !o.csrf_check) return std::nullopt;
  Value stored = req.session.get("csrf");
  std::string expected = stored.is_text() ? stored.text() : std::string();
  // A session without a code matches nothing: refused before the body is read.
  if (expected.empty()) return csrf_refusal(req);
  // The code comes from the header or the body, never from the query.
  std::string sent = req.header("X-CSRF-Token");
  if (!sent.empty()) {
    // A header code decides alone: a wrong one is refused without falling back to the form field.
    if (crypto::compare_digest(sent, expected)) return std::nullopt;
    return csrf_refusal(req);
  }
  // The code is in the form: read only once the other checks (the sign-in
  // gate among them) have let the request through.
  req.csrf_pending = true;
  return std::nullopt;
}

// Second half of the check, for requests csrf_check left pending; others pass untouched. It reads
// the form, so the size limit must be set by now.
std::optional<Response> csrf_form_check(Request& req) {
  if (!req.csrf_pending) return std::nullopt;
  // Read while still pending, so a file part ahead of the code stops the
  // form (Request::read_body).
  std::string sent = req.form().value("csrf_token");
  req.csrf_pending = false;
  Value stored = req.session.get("csrf");
  std::string expected = stored.is_text() ? stored.text() : std::string();
  // Both sides must be non-empty, so a missing field can't match a missing session code.
  if (!sent.empty() && !expected.empty() && crypto::compare_digest(sent, expected)) return std::nullopt;
  return csrf_refusal(req);
}

// The code is made when first needed and then reused for the session, so forms open in several
// tabs stay valid together.
std::string csrf_token(Request& req) {
  Value v = req.session.get("csrf");
  if (v.is_text() && !v.text().empty()) return v.text();
  std::string code = crypto::token_urlsafe(32);
  req.session.set("csrf", code);
  return code;
}

// ---- after-request hooks ----

void protect_pages(Request& req, Response& resp) {
  // Only a buffered HTML body can be rewritten here; other kinds of response pass unchanged.
  if (resp.mimetype != "text/html" || resp.kind != Response::Kind::Buffered) return;
  std::string body = resp.take_body();
  // csrf_token may store a new code in the session, so it is called only for pages that hold a
  // form.
  if (find_ci(body, "<form", 0) != std::string::npos) body = add_form_codes(body, csrf_token(req));
  // A fresh nonce for each response. The tags and the policy header must carry the same one, or
  // the browser blocks the page's inline scripts.
  std::string nonce = crypto::token_urlsafe(16);
  resp.set_body(add_nonces(body, nonce));
  // A policy set earlier for this response is kept as it is.
  if (!resp.has_header("Content-Security-Policy")) {
    resp.set_header("Content-Security-Policy", text::replace(CSP_TEMPLATE, "{nonce}", nonce));
  }
}

// Most headers here are defaults that give way to a value already set. X-Robots-Tag is the
// exception: with a login password it replaces an earlier one.
void not_for_search_engines(Request& req, Response& resp) {
  App& app = req.app();
  if (!resp.has_header("X-Content-Type-Options")) resp.set_header("X-Content-Type-Options", "nosniff");
  if (!resp.has_header("Referrer-Policy")) resp.set_header("Referrer-Policy", "same-origin");
  if (app.login_password()) {
    resp.set_header("X-Robots-Tag", ROBOTS);
    if (!resp.has_header("X-Frame-Options")) resp.set_header("X-Frame-Options", "DENY");
  }
  // Tied to secure cookies because the header makes browsers insist on HTTPS for this host for
  // 31536000 seconds, or 365 days. A site served over plain HTTP would become unreachable for
  // them.
  if (app.cookie_secure() && !resp.has_header("Strict-Transport-Security")) {
    resp.set_header("Strict-Transport-Security", "max-age=31536000");
  }
}

void keep_static(Request& req, Response& resp) {
  if (req.endpoint != "static" || (resp.status != 200 && resp.status != 304)) return;
  // Long caching needs an address with a `v` value or a .woff2 font. Browsers don't ask again for
  // immutable content, so a changed file must get a new address to be seen.
  if (req.args.value("v").empty() && !text::ends_with(req.path, ".woff2")) return;
  resp.set_header("Cache-Control", "public, max-age=31536000, immutable");
}

Response number_too_big(Request&) { return Response::html("That number is too big.", 400); }

}  // namespace kr::web
