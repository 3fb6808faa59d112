// The sign-in, 2-step code and sign-out pages.
#include "pages/signin/routes.h"

#include <chrono>
#include <semaphore>
#include <thread>

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "db/connection.h"
#include "mfa/mfa.h"
#include "pages/shared/placeholder.h"
#include "site/effects.h"
#include "site/gate.h"
#include "site/signin_limit.h"
#include "web/pipeline.h"

namespace kr::pages::routes_pages {

using web::Request;
using web::Response;

namespace {

// At most two threads sleep after a wrong password or code; a burst of
// wrong tries beyond that is answered at once rather than tying up workers.
std::counting_semaphore<2> wrong_waits(2);

// Fractional seconds since the clock's epoch. login_code subtracts the stored "at" from a later
// reading to get the age of a pending sign-in.
double now_seconds() { return std::chrono::duration<double>(clock::now().time_since_epoch()).count(); }

std::string home(const Request& req) { return web::endpoint_or_root(req.app(), "dashboard"); }

// A cookie of the sign-in pages: whole site, script-proof, and Secure when
// the request came over HTTPS or session cookies are Secure anyway.
void set_cookie(const Request& req, Response& resp, const std::string& name, const std::string& value,
                int64_t max_age) {
  // Name and value are joined as they stand, so both must already be fit for a cookie header.
  std::string c = name + "=" + value + "; Max-Age=" + std::to_string(max_age) + "; Path=/; HttpOnly; SameSite=Lax";
  if (req.scheme == "https" || req.app().cookie_secure()) c += "; Secure";
  resp.add_header("Set-Cookie", c);
}

std::string wait_message(int minutes) {
  return "Too many sign-in attempts from this network. Try again in " + std::to_string(minutes) + " minute" +
         (minutes == 1 ? "" : "s") + ".";
}

std::optional<std::string> form_field(Request& req, std::string_view name) { return req.form().get(name); }

// The user's session_ver as stored now. It is copied into the pending entry and into the session;
// login_code drops a pending entry whose copy no longer matches the row.
Value session_ver(db::Connection& c, int64_t uid) {
  return c.execute("SELECT session_ver FROM users WHERE id = ?", {Value(uid)}).scalar();
}

// `next` is the text as received, not the checked form. share_login runs it through web::local
// again when the form comes back, and redirects to that result alone.
Response render_login(Request& req, const Value& error, const std::string& next) {
  Map ctx{{"error", error},
          {"next", next},
          {"mode", Value(std::string("users"))},
          {"server_mode", Value(req.app().server_mode())}};
  return req.app().render(req, "login.html", std::move(ctx));
}

Response render_code(Request& req, const Value& error) {
  return req.app().render(req, "login_code.html",
                          Map{{"error", error}, {"remember_days", Value(int64_t{mfa::REMEMBER_DAYS})}});
}

Response to_login(Request& req) { return Response::redirect(req.app().url_for("share_login")); }

}  // namespace

// ---------------------------------------------------------------- helpers

std::string _two_step_cookie(int64_t uid) { return "kr_2step_" + std::to_string(uid); }

// Signs the id as decimal text, for example "42". That is also a complete JSON document, which is
// how _known_device reads it back.
std::string _known_token(const web::App& app, int64_t uid) {
  return app.signer().sign(std::to_string(uid), KNOWN_SALT);
}

bool _known_device(const Request& req, int64_t uid) {
  std::string token = req.cookie("kr_known_" + std::to_string(uid));
  if (token.empty()) return false;
  // The age limit is 180 * 86400 = 15,552,000 seconds, the same as the cookie's Max-Age, so a
  // browser that keeps the cookie longer gains nothing.
  auto raw = req.app().signer().unsign(token, KNOWN_SALT, int64_t{KNOWN_DAYS} * 86400);
  if (!raw) return false;
  // A good signature is not enough: the signed id must equal `uid`, or one account's token kept
  // under another account's cookie name would count.
  auto j = json::parse(*raw);
  // Only a JSON integer names an account; true or 1.0 do not.
  return j && j->is_number_integer() && j->get<int64_t>() == uid;
}

void _wrong_wait() {
  if (!wrong_waits.try_acquire()) return;
  // Gives the slot back however the scope ends. A slot that was not returned would be gone for the
  // life of the process, and after two of those no wrong try would pause again.
  struct Give {
    ~Give() { wrong_waits.release(); }
  } give;
  std::this_thread::sleep_for(std::chrono::seconds(1));
}

Response _signed_in(Request& req, db::Connection& c, const access::User& user,
                    const std::optional<std::string>& safe_next, const std::string& how) {
  const int64_t uid = *user.id;
  Value ver = session_ver(c, uid);
  web::Session& s = req.session;
  // Clearing comes first so that nothing from before the sign-in survives, the pending "two_step"
  // entry included. The fields set below are then the whole session record.
  s.clear();
  s.set("uid", Value(uid));
  s.set("ver", ver);
  s.set("seen", Value(now_seconds()));
  // The id of this one sign-in; share_logout reads it back from the session and passes it to
  // access::sign_out.
  s.set("sid", Value(access::new_sid()));
  s.set("ep", Value(access::session_epoch(c)));
  s.set_permanent(req.app().server_mode());
  access::log(c, &user, std::nullopt, how, std::nullopt, "ok");
  c.commit();
  Response resp = Response::redirect(safe_next && !safe_next->empty() ? *safe_next : home(req));
  set_cookie(req, resp, "kr_known_" + std::to_string(uid), _known_token(req.app(), uid), int64_t{KNOWN_DAYS} * 86400);
  return resp;
}

// ---------------------------------------------------------------- pages

Response share_login(Request& req) {
  db::Connection& c = req.conn();
  if (!site::sign_in_mode(req.app(), c)) return Response::redirect(home(req));
  const bool post = req.method == "POST";
  // The form's own target wins; an empty one falls back to the query string, so a form posted to
  // /login?next=... without the field still keeps its target.
  std::string next = post ? req.form().value("next") : std::string();
  if (next.empty()) next = req.args.value("next");
  const std::optional<std::string> safe_next = web::local(req, next);
  if (!post) return render_login(req, Value(), next);

  // Comes before the address limit and the password check, so a waiting reset already applies to
  // this attempt. Merely opening the page does not trigger it.
  access::apply_reset_file(c);
  const std::string username = text::strip(req.form().value("username"));
  const std::string ip = site::client_ip(req);
  // Zero means no wait. During a wait the password is not looked at, and the try is neither
  // counted nor logged again.
  if (int wait = site::ip_wait_minutes(req.app(), ip)) {
    site::keep_typed(req);
    return render_login(req, Value(wait_message(wait)), next);
  }

  // At this point the page has a typed name but no account id. The callback lets authenticate ask
  // about the device cookie once it has found the id.
  auto known = [&req](int64_t uid) { return _known_device(req, uid); };
  access::SignIn got = access::authenticate(c, username, form_field(req, "password"), known);
  if (got.user) {
    site::ip_forgive(ip);
    const int64_t uid = *got.user->id;
    std::string token = req.cookie(_two_step_cookie(uid));
    if (access::two_step_on(c, uid) &&
        !access::two_step_trusted(c, uid, token.empty() ? std::nullopt : std::optional<std::string>(token))) {
      // A right password alone does not sign the person in here: the session is emptied and holds
      // just the pending entry, with no "uid" of its own, until login_code accepts a code.
      req.session.clear();
      Map pending{{"uid", Value(uid)},
                  {"ver", session_ver(c, uid)},
                  {"at", Value(now_seconds())},
                  {"next", Value(safe_next.value_or(""))}};
      req.session.set("two_step", Value(std::move(pending)));
      return Response::redirect(req.app().url_for("login_code"));
    }
    return _signed_in(req, c, *got.user, safe_next);
  }
  site::ip_failed(ip);
  access::log(c, nullptr, username.empty() ? std::string("(blank)") : username, "Sign-in failed", std::nullopt,
              "denied");
  // Committed before the pause, so no transaction stays open while the thread sleeps. Nothing
  // later on this path commits, so the log entry depends on it.
  c.commit();
  _wrong_wait();
  // The user name stays in its box (the password never does).
  site::keep_typed(req);
  return render_login(req, got.message ? Value(*got.message) : Value(), next);
}

Response login_code(Request& req) {
  db::Connection& c = req.conn();
  // A missing or malformed entry becomes an empty map. Then there is no uid, and the visitor goes
  // back to /login with "Sign in first." rather than the message about time.
  Value entry = req.session.get("two_step");
  Map pending = entry.is_map() ? entry.as_map() : Map();
  const auto uid = access::session_int(pending.get("uid"));
  const Value at = pending.get("at");
  // A missing time counts as 0, the epoch itself, so such an entry is decades old and is treated
  // as expired.
  const double since = now_seconds() - (at.is_number() ? at.as_real() : 0.0);
  if (!uid || since > mfa::PENDING_MINUTES * 60.0) {
    req.session.erase("two_step");
    web::flash(req,
               pending.empty() ? std::string("Sign in first.")
                               : "Sign in again: the code wasn't entered within " +
                                     std::to_string(mfa::PENDING_MINUTES) + " minutes.",
               "error");
    return to_login(req);
  }
  // The row is read afresh on each request: an account switched off, deleted or given a new
  // session_ver between password and code voids the pending sign-in.
  auto row = c.execute("SELECT * FROM users WHERE id = ?", {Value(*uid)}).fetchone();
  if (!row || !(*row)["active"].truthy() ||
      access::session_int((*row)["session_ver"]) != access::session_int(pending.get("ver"))) {
    req.session.erase("two_step");
    web::flash(req, "Sign in again.", "error");
    return to_login(req);
  }
  if (req.method != "POST") return render_code(req, Value());

  const std::string ip = site::client_ip(req);
  if (int wait = site::ip_wait_minutes(req.app(), ip)) return render_code(req, Value(wait_message(wait)));

  access::CodeCheck check = access::check_two_step(c, *uid, form_field(req, "code").value_or(""));
  if (check.ok) {
    site::ip_forgive(ip);
    access::User user = access::user_from_row(*row);
    // The token is made before _signed_in so that whatever two_step_remember writes falls under
    // that function's commit. Its cookie has to wait until the response exists.
    std::optional<std::string> token;
    if (req.form().value("remember") == "1") token = access::two_step_remember(c, *uid);
    // Read again after check_two_step instead of taken from `row`, which was fetched before the
    // code was checked and may hold the older list.
    Value backup = c.execute("SELECT mfa_backup FROM users WHERE id = ?", {Value(*uid)}).scalar();
    const int left = mfa::backups_left(backup.is_text() ? std::optional<std::string>(backup.text()) : std::nullopt);
    // share_login already passed this through web::local before storing it; an empty text stands
    // for no target.
    Value next = pending.get("next");
    std::optional<std::string> safe_next;
    if (next.is_text() && !next.text().empty()) safe_next = next.text();
    Response resp = _signed_in(req, c, user, safe_next,
                               check.used_backup ? "Signed in (2-step, backup code)" : "Signed in (2-step)");
    // The message is set after _signed_in, whose clear() empties the session. With 3 or fewer
    // codes left it is shown as a warning.
    if (check.used_backup) {
      web::flash(req,
                 "Signed in with a backup code: " + std::to_string(left) +
                     " left. Make new ones under My 2-step sign-in if you're running low.",
                 left <= 3 ? "warn" : "ok");
    }
    if (token) set_cookie(req, resp, _two_step_cookie(*uid), *token, int64_t{mfa::REMEMBER_DAYS} * 86400);
    return resp;
  }

  site::ip_failed(ip);
  access::log(c, nullptr, (*row)["username"].str(), "Sign-in code wrong", std::nullopt, "denied");
  c.commit();
  _wrong_wait();
  const std::string message = check.message.value_or("");
  // The case is recognised by the opening words of the message, so rewording it in access would
  // leave the visitor on the code page with the pending entry still in place.
  if (text::starts_with(message, "Too many wrong codes")) {
    req.session.erase("two_step");
    web::flash(req, message, "error");
    return to_login(req);
  }
  return render_code(req, Value(message));
}

Response share_logout(Request& req) {
  // /logout answers a plain GET, so a link or image on another site could otherwise sign the
  // person out. The session is left as it was.
  if (req.header("Sec-Fetch-Site") == "cross-site") return Response::redirect(home(req));
  // Without a uid there is nothing to log or end on the server, but the session is still cleared
  // below. The "sid" must be read before that.
  if (auto uid = access::session_int(req.session.get("uid"))) {
    db::Connection& c = req.conn();
    Value name = c.execute("SELECT username FROM users WHERE id = ?", {Value(*uid)}).scalar();
    access::log(c, nullptr, name.is_text() ? std::optional<std::string>(name.text()) : std::nullopt, "Signed out");
    Value sid = req.session.get("sid");
    access::sign_out(c, sid.is_text() ? std::optional<std::string>(sid.text()) : std::nullopt);
    c.commit();
  }
  req.session.clear();
  return to_login(req);
}

// The endpoint names are what url_for looks up in to_login and share_login, so a name changed here
// must change there too.
void register_routes(web::App& app) {
  add_routes(app, {
                      {"/login", "share_login", {"GET", "POST"}, share_login},
                      {"/login/code", "login_code", {"GET", "POST"}, login_code},
                      {"/logout", "share_logout", {"GET"}, share_logout},
                  });
}

}  // namespace kr::pages::routes_pages
