// Addresses a request may be sent back to, the answers to refused saves and
// the error pages.
#include <arpa/inet.h>

#include "core/log.h"
#include "core/re.h"
#include "core/text.h"
#include "core/url.h"
#include "web/pipeline.h"

namespace kr::web {

namespace {

// "unit_price" -> "Unit price".
std::string readable(std::string_view column) { return text::capitalize(text::replace(column, "_", " ")); }

// Held in the program itself, so plain_error can still answer when drawing a template has failed.
const char* PLAIN_ERROR_HEAD =
    "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
// Inline, so the page needs no second request; the style-src rule in CSP_TEMPLATE allows it.
const char* PLAIN_ERROR_STYLE =
    "<style>\n"
    "body{font-family:Inter,system-ui,sans-serif;background:#f6f7f9;color:#1b2430;margin:0;padding:48px 16px}\n"
    "main{max-width:560px;margin:0 auto;background:#fff;border:1px solid #dde2e8;border-radius:10px;"
    "padding:24px 28px}\n"
    "h1{font-size:22px;margin:0 0 8px}\n"
    "p{line-height:1.5}\n"
    "a{color:#1f5fa8}\n"
    "@media (prefers-color-scheme: dark){body{background:#14181d;color:#e6e9ee}"
    "main{background:#1c2128;border-color:#2d343d}a{color:#8ab8ee}}\n"
    "</style>\n";

}  // namespace

// Lets a caller name an endpoint that may not be registered, and gives the root instead of asking
// url_for for it.
std::string endpoint_or_root(const App& app, const std::string& endpoint) {
  if (app.router().has(endpoint)) return app.url_for(endpoint);
  return "/";
}

// An exact text comparison with the two usual loopback addresses; sign_in_gate refuses everyone
// else, static files apart.
bool from_this_pc(const Request& req) { return req.remote_addr == "127.0.0.1" || req.remote_addr == "::1"; }

// Strips the port and brackets, then accepts localhost or any literal IP address, not just this
// machine's. "localhost:5000" becomes "localhost", and "[::1]:5000" is cut at "]" to "[::1" and
// then to "::1". Other names fail without being looked up.
bool own_address(std::string_view host) {
  std::string name;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    name = std::string(host.substr(0, close == std::string_view::npos ? host.size() : close));
    size_t k = name.find_first_not_of('[');
    name = k == std::string::npos ? std::string() : name.substr(k);
  } else {
    size_t colon = host.rfind(':');
    name = std::string(colon == std::string_view::npos ? host : host.substr(0, colon));
  }
  std::string low = text::ascii_lower(name);
  if (low == "localhost" || low == "127.0.0.1" || low == "::1") return true;
  // Sixteen bytes hold an IPv6 address, the larger of the two forms inet_pton writes.
  unsigned char buf[16];
  if (inet_pton(AF_INET, name.c_str(), buf) == 1) return true;
  // inet_pton takes no zone, so "fe80::1%eth0" is tested as "fe80::1".
  std::string v6 = name.substr(0, name.find('%'));  // a zone index is allowed
  return !v6.empty() && inet_pton(AF_INET6, v6.c_str(), buf) == 1;
}

std::optional<std::string> local(const Request& req, std::string_view target) {
  // Browsers drop tabs and line breaks inside an address and skip leading
  // controls and blanks, so "/\t/evil" would lead to another site: clean the
  // same way before checking.
  std::string t;
  for (char c : target)
    if (c != '\t' && c != '\r' && c != '\n') t += c;
  size_t start = 0;
  while (start < t.size() && static_cast<unsigned char>(t[start]) <= 0x20) ++start;
  t = t.substr(start);
  if (t.empty()) return std::nullopt;
  // Any other control character has no place in an address to go back to.
  for (unsigned char c : t)
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  // Browsers read a backslash as a slash in web addresses, so "/\evil" would mean "//evil".
  if (t.find('\\') != std::string::npos) return std::nullopt;
  url::Parts p;
  try {
    p = url::split(t);
  } catch (const url::BadUrl&) {
    return std::nullopt;
  }
  // The port is part of the comparison, so the same name on another port counts as another site.
  if (!p.netloc.empty() && p.netloc != req.host) return std::nullopt;
  // A browser reads "http:/x" as the host x: a scheme without a host is no
  // place inside this application.
  if (!p.scheme.empty() && p.netloc.empty()) return std::nullopt;
  if (!p.scheme.empty() && p.scheme != "http" && p.scheme != "https") return std::nullopt;
  std::string path = p.path.empty() ? "/" : p.path;
  if (path[0] != '/' || text::starts_with(path, "//")) return std::nullopt;
  if (!p.query.empty()) path += "?" + p.query;
  if (!p.fragment.empty()) path += "#" + p.fragment;
  return path;
}

// An absent or foreign referrer leads to the home endpoint, so refusals have somewhere to redirect
// to.
std::string back(Request& req) {
  if (auto to = local(req, req.referrer())) return *to;
  return endpoint_or_root(req.app(), req.app().home_endpoint);
}

// Turns SQLite's constraint text into the end of a sentence. "NOT NULL constraint failed:
// items.unit_price" gives "Unit price is required."; a message that fits no case comes back
// unchanged.
std::string explain_constraint(const std::string& message) {
  const std::string& t = message;
  if (text::contains(t, "FOREIGN KEY")) return "it refers to a record that doesn't exist.";
  static const re::Pattern not_null(R"(NOT NULL constraint failed: \w+\.(\w+))");
  if (auto m = not_null.search(t)) return readable(m->group(1)) + " is required.";
  if (text::contains(t, "CHECK constraint")) {
    // The name after the colon is shown to the user as a field name, so "CHECK constraint failed:
    // kind" reads "Kind isn't one of the allowed choices."
    static const re::Pattern check(R"(CHECK constraint failed: (\w+))");
    auto m = check.search(t);
    return (m ? readable(m->group(1)) : std::string("A value")) + " isn't one of the allowed choices.";
  }
  if (text::contains(t, "UNIQUE")) return "that ID is already in use.";
  return t;
}

Response rejected_save(Request& req, const std::string& err) {
  // Only a connection already open is rolled back, dropping the half-done save. A failing rollback
  // is swallowed so the user still gets the message and the redirect.
  if (auto* c = req.conn_if_open()) {
    try {
      c->rollback();
    } catch (const std::exception&) {
    }
  }
  req.refused = true;
  const auto& explain = req.app().explain_refusal;
  // The application's own explanation replaces the whole text, "Not saved: " included.
  flash(req, explain ? explain(req, err) : "Not saved: " + explain_constraint(err), "error");
  return Response::redirect(back(req));
}

// Same steps as rejected_save, but `err` is already worded for the user and is shown as it stands.
Response bad_value(Request& req, const std::string& err) {
  if (auto* c = req.conn_if_open()) {
    try {
      c->rollback();
    } catch (const std::exception&) {
    }
  }
  req.refused = true;
  flash(req, "Not saved: " + err, "error");
  return Response::redirect(back(req));
}

namespace {

// The page a refused form came from, when it is one this application
// shows: a page of ours that answers GET.
std::optional<std::string> page_to_return_to(const Request& req) {
  auto to = local(req, req.referrer());
  if (!to) return std::nullopt;
  // The router matches paths only, so the query and fragment are cut off for the lookup; the
  // caller still gets the full address.
  const std::string path = to->substr(0, to->find_first_of("?#"));
  // Without the GET check, the redirect could land on an address that only takes posts and end in
  // wrong_method.
  if (req.app().router().match(text::url_unquote(path), "GET").result != RouteMatch::Result::Found) return std::nullopt;
  return to;
}

}  // namespace

// Sends the user back to the form with a message when that page can be opened again, and otherwise
// shows a 413 page. Both ways close the connection.
Response too_large(Request& req) {
  req.refused = true;
  const uint64_t declared = req.declared_length();
  log::warning("refused a request body over its limit of " + std::to_string(req.max_content_length) +
               " bytes: " + req.method + " " + req.path +
               (declared ? " (" + std::to_string(declared) + " bytes declared)" : std::string(" (sent in chunks)")));
  const std::string message =
      "That upload is too large: " + std::to_string(req.max_content_length / 1048576) + " MB at most in one go.";
  Response r;
  if (auto to = page_to_return_to(req)) {
    flash(req, message, "error");
    r = Response::redirect(*to);
  } else {
    r = error_page(req, 413, "That Was Too Large to Send", message + " Nothing was saved.",
                   std::string("Go back and send less at a time: a shorter text, or a smaller file."));
  }
  // The rest of the body is read only to be dropped; the connection can't
  // carry another request.
  r.close_connection = true;
  return r;
}

Response not_found(Request& req) { return req.app().render(req, "404.html", {}, 404); }

Response wrong_method(Request& req) {
  return error_page(req, 405, "That Page Opens From a Button",
                    "This address belongs to a button or form in the app, so it can't be opened from the address bar "
                    "or a bookmark. Nothing was changed.",
                    std::string("Go back and use the button on the page instead."));
}

Response error_page(Request& req, int status, const std::string& heading, const std::string& message,
                    const std::optional<std::string>& hint) {
  try {
    Value back_to;
    if (auto to = local(req, req.referrer())) {
      // Compared without the query, so the page doesn't offer a link back to the very address that
      // just failed.
      if (to->substr(0, to->find('?')) != req.path) back_to = *to;
    }
    Map ctx{{"heading", heading}, {"message", message}, {"hint", hint ? Value(*hint) : Value()}, {"back", back_to}};
    return req.app().render(req, "error.html", std::move(ctx), status);
  } catch (const std::exception& e) {
    log::exception("the error page couldn't be drawn in the app's layout", e);
    // The hint and the link back are left out here; the plain page has only its link to the root.
    Response r = Response::html(plain_error(heading, message), status);
    return r;
  }
}

std::string plain_error(const std::string& title, const std::string& message) {
  // Escaped once and used in both the title and the heading, so callers pass plain text, not
  // markup.
  std::string t = text::escape_html(title);
  return std::string(PLAIN_ERROR_HEAD) + "<title>" + t + " \xE2\x80\x94 Kestrum</title>\n" + PLAIN_ERROR_STYLE +
         "</head>\n<body>\n<main>\n<h1>" + t + "</h1>\n<p>" + text::escape_html(message) +
         "</p>\n<p><a href=\"/\">Back to the app</a></p>\n</main>\n</body>\n</html>\n";
}

// Answers a request that failed before normal handling. An address that is too long (414) gets the
// same text and status 400 as in sane_address; other statuses are kept.
Response answer_transport_error(App& app, Request& req, int status) {
  Response resp = status == 414
                      ? Response::html(TOO_LONG_TEXT, 400)
                      : Response::html(plain_error("That Request Couldn't Be Read",
                                                   "The app couldn't read that request. Nothing was changed."),
                                       status);
  try {
    // Run by hand so that these answers get the security headers too; if a hook throws, the
    // response is still sent.
    app.run_after(req, resp);
  } catch (const std::exception& e) {
    log::exception("an after-request hook failed on a refused request", e);
  }
  resp.close_connection = true;
  return resp;
}

}  // namespace kr::web
