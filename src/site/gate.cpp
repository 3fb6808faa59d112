// Who is asking, and whether they may.
#include "site/gate.h"

#include <chrono>
#include <cstdlib>

#include "access/access.h"
#include "core/clock.h"
#include "db/db.h"
#include "paths/paths.h"
#include "platform/peer_user.h"
#include "site/viewer.h"
#include "web/pipeline.h"

namespace kr::site {

using web::App;
using web::Request;
using web::Response;

namespace {

const int64_t IDLE_SIGN_OUT = 3600;

// How stale `seen` may grow before a request stamps it again. Each stamp
// rewrites the whole session cookie, and a cookie written by one request
// puts back the session as that request saw it: a background fetch answered
// just after a save would wipe out the save's message. So `seen` is stamped
// at most once a minute, and never by a page's own background requests.
const double SEEN_STEP = 60;

double now_seconds() { return std::chrono::duration<double>(clock::now().time_since_epoch()).count(); }

// With sign-in off the person at this computer is the owner; on a computer
// shared by several accounts that means the account running the program, not
// any program of another account that reaches the loopback address. A
// request handed to the pipeline without a socket (in-process) has no peer
// to ask about.
bool same_account(const Request& req) {
  if (req.peer_port < 0) return true;
  // The account at the other end of a connection doesn't change: asked once
  // per connection.
  if (req.connection_facts)
    if (const Value* known = req.connection_facts->find("same_account")) return known->truthy();
  bool us = platform::loopback_peer_is_us(req.peer_addr, req.peer_port, req.local_port);
  if (req.connection_facts) req.connection_facts->set("same_account", us);
  return us;
}

std::string sign_in_url(Request& req, const std::optional<std::string>& next) {
  const App& app = req.app();
  Map values;
  if (next) values.set("next", *next);
  if (app.router().has("share_login")) return app.url_for("share_login", values);
  std::string q = web::encode_query(values);
  return "/login" + (q.empty() ? std::string() : "?" + q);
}

std::optional<Response> sign_in_check(Request& req) {
  set_user(req, nullptr);
  App& app = req.app();
  if (app.server_mode() && req.endpoint != "static") {
    // The sign-in page too needs the owner a server makes from its settings
    // (the start-up has made it already; this covers an emptied table).
    const char* admin = std::getenv("KR_ADMIN_USER");
    access::ensure_server_owner(req.conn(), *app.server_password(),
                                admin && *admin ? std::optional<std::string>(admin) : std::nullopt);
  }
  if (!req.endpoint.empty() && access::PUBLIC().count(req.endpoint)) return std::nullopt;
  db::Connection& c = req.conn();
  if (!sign_in_mode(req.app(), c)) {
    if (from_this_pc(req) && same_account(req)) {
      set_user(req, std::shared_ptr<const access::User>(std::shared_ptr<const access::User>(), &access::NO_SIGN_IN()));
      return std::nullopt;
    }
    return req.app().render(req, "network_refused.html", {}, 403);
  }
  access::apply_reset_file(c);
  std::shared_ptr<const access::User> user;
  if (auto u = access::session_user(c, req.session.data())) user = std::make_shared<const access::User>(*u);
  Value seen = req.session.get("seen");
  double now = now_seconds();
  bool idle = !app.server_mode() && seen.is_number() && seen.as_real() != 0 && now - seen.as_real() > IDLE_SIGN_OUT;
  if (!user || idle) {
    req.session.erase("uid");
    return to_sign_in(req, std::nullopt);
  }
  if (!req.wants_json() && (!seen.is_number() || now - seen.as_real() >= SEEN_STEP)) req.session.set("seen", now);
  set_user(req, user);
  std::optional<std::string> asked;
  if (!req.endpoint.empty()) asked = req.endpoint;
  if (auto why = access::sales_gate(c, *user, asked)) {
    if (*why == "home") return Response::redirect("/my");
    return to_sign_in(req, *why);
  }
  std::optional<std::string> endpoint;
  if (!req.endpoint.empty()) endpoint = req.endpoint;
  if (access::allowed(*user, endpoint, req.method)) return std::nullopt;
  return forbidden(req);
}

}  // namespace

std::optional<std::string> sign_in_mode(const App& app, db::Connection& c) {
  return sign_in_mode(app.server_mode(), c);
}

std::optional<std::string> sign_in_mode(bool server_mode, db::Connection& c) {
  if (server_mode) return "users";
  Value flag = db::get_meta(c, "require_login");
  if (flag.is_text() && flag.text() == "1" && access::active_owner_count(c) > 0) return "users";
  return std::nullopt;
}

Response to_sign_in(Request& req, const std::optional<std::string>& why) {
  if (why) {
    req.session.erase("uid");
    flash(req, *why, "error");
  }
  if (req.wants_json()) return Response::json(Map{{"error", "Please sign in."}}, 401);
  std::optional<std::string> next;
  if (req.method == "GET") {
    std::string full = req.full_path();
    while (!full.empty() && full.back() == '?') full.pop_back();
    if (!full.empty()) next = full;
  }
  return Response::redirect(sign_in_url(req, next));
}

Response forbidden(Request& req) {
  if (req.wants_json()) return Response::json(Map{{"error", "Your role doesn't allow that."}}, 403);
  std::optional<std::string> endpoint;
  if (!req.endpoint.empty()) endpoint = req.endpoint;
  List missing;
  for (const auto& key : access::missing_caps(*user_of(req), endpoint, req.method)) {
    missing.push_back(access::cap_description(key));
  }
  return req.app().render(req, "forbidden.html", Map{{"missing", Value(std::move(missing))}}, 403);
}

std::optional<Response> sign_in_gate(Request& req) {
  struct WatchMoney {
    Request& req;
    ~WatchMoney() {
      db::Connection* c = req.conn_if_open();
      if (!c || req.method != "POST") return;
      std::string who;
      if (const access::User* u = user_of(req); u && !u->implicit) {
        who = !u->name.empty() ? u->name : u->username.value_or("");
      } else {
        who = req.app().server_mode() ? "Server" : paths::pc_words("This PC");
      }
      try {
        db::watch_money(*c, who);
      } catch (const std::exception&) {
      }
    }
  } watch{req};
  return sign_in_check(req);
}

}  // namespace kr::site
