// The application object: registration, the request pipeline, addresses,
// pages and flashed messages.
#include "web/app.h"

#include <algorithm>
#include <cstdlib>

#include "core/crypto.h"
#include "core/log.h"
#include "core/text.h"
#include "paths/paths.h"
#include "web/pipeline.h"

namespace kr::web {

namespace {

// Turns one request into one response for a web application. Pages and hooks are registered first
// and locked by check_open once frozen_ is set; handle then decodes the session cookie, matches
// the address, runs the before-hooks, the form check and the page, and passes the result through
// the after-hooks, session saving and teardown. Failures before the after-hooks go to
// answer_error, whose last resort is went_wrong. Messages queued by flash live in the session, or
// in held_flashes_ when the cookie would grow too big. t_current lets code without a Request
// parameter find the one its thread is answering.
thread_local Request* t_current = nullptr;

// A routing failure carries the methods the address accepts.
class MethodNotAllowed : public HttpError {
 public:
  explicit MethodNotAllowed(std::vector<std::string> allowed) : HttpError(405), allowed_(std::move(allowed)) {}
  const std::vector<std::string>& allowed() const { return allowed_; }

 private:
  std::vector<std::string> allowed_;
};

// The first cookie with the name wins, and a missing cookie gives the same empty text as an empty
// one. Only the first '=' splits a part: from a=1; kr_session="x=y" the name kr_session gives x=y,
// with the surrounding quotes removed.
std::string cookie_value(const std::string& header, std::string_view name) {
  for (const auto& part : text::split(header, ";")) {
    std::string item = text::strip(part);
    size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    if (text::strip(item.substr(0, eq)) == name) {
      std::string v = text::strip(item.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
  }
  return {};
}

const char* SESSION_COOKIE = "kr_session";
// The longest session cookie value browsers keep (about 4 KB with its name).
const size_t COOKIE_KEPT = 4093 - 11;
// Sessions whose messages may wait on the server at once.
const size_t FLASHES_HELD_MAX = 10000;

}  // namespace

std::string Request::cookie(std::string_view name) const { return cookie_value(header("Cookie"), name); }

AppOptions options_from_environment() {
  AppOptions o;
  // An empty KR_PASSWORD counts as unset, so it doesn't switch on server mode.
  const char* pw = std::getenv("KR_PASSWORD");
  if (pw && *pw) o.server_password = pw;
  const char* https = std::getenv("KR_HTTPS_ONLY");
  // Unset or exactly "1" keeps this on; any other text, "true" and the empty text included, turns
  // it off.
  o.https_only = !https || std::string(https) == "1";
  return o;
}

// The order matters: the folders get their defaults before install_secret reads data_dir, and
// signer_ is a placeholder until that secret exists. register_core comes last, when the signer,
// the template environment and the renderer are in place.
App::App(AppOptions options) : opt_(std::move(options)), signer_("") {
  if (opt_.template_dir.empty()) opt_.template_dir = paths::template_dir();
  if (opt_.static_dir.empty()) opt_.static_dir = paths::static_dir();
  if (opt_.data_dir.empty()) opt_.data_dir = paths::data_dir();
  if (!opt_.connect) {
    pool_ = std::make_shared<db::Pool>(opt_.open ? opt_.open : default_connector());
    // The lambda holds a plain pointer, and pool_ keeps the pool alive for it. Setting
    // opt_.connect here lets connect() work the same way with or without a pool; whether pool_ is
    // set decides how connections are handed back.
    opt_.connect = [pool = pool_.get()]() { return pool->take(); };
  }
  std::optional<std::string> key = opt_.data_key ? opt_.data_key() : std::nullopt;
  secret_ = install_secret(opt_.data_dir, key);
  signer_ = Signer(secret_);
  // A separate copy from here on: set_login_password changes what pages compare with, while
  // server_mode() keeps following opt_.server_password.
  login_password_ = opt_.server_password;
  tmpl::Options topt;
  topt.trim_blocks = true;
  topt.lstrip_blocks = true;
  env_ = std::make_unique<tmpl::Environment>(std::vector<std::filesystem::path>{opt_.template_dir}, topt);
  renderer_ = [this](Request& req, const std::string& name, const Map& ctx) { return env_->render(name, ctx, &req); };
  register_core();
}

App::~App() = default;

std::optional<std::string> App::login_password() const {
  // The password can be replaced while other threads answer requests, so it is read under the lock
  // and returned as a copy, not a reference.
  std::lock_guard lock(login_mu_);
  return login_password_;
}

void App::set_login_password(std::optional<std::string> pw) {
  std::lock_guard lock(login_mu_);
  login_password_ = std::move(pw);
}

void App::check_open(const std::string& what) const {
  if (frozen_) throw kr::Error("can't add " + what + " once the application is serving");
}

void App::route(const std::string& rule, const std::string& endpoint, std::vector<std::string> methods,
                Handler handler) {
  // Checked before the router is touched, so a refused registration leaves no rule without a
  // handler.
  check_open("page " + endpoint);
  size_t index = router_.add(rule, endpoint, std::move(methods));
  // The router's rule index is also the handler's place in handlers_, which dispatch relies on
  // when it calls handlers_[m.rule]. Both registration methods must keep the two in step.
  if (handlers_.size() <= index) handlers_.resize(index + 1);
  handlers_[index] = std::move(handler);
}

void App::route_also(const std::string& rule, const std::string& endpoint, std::vector<std::string> methods,
                     Handler handler) {
  check_open("page " + endpoint);
  size_t index = router_.add(rule, endpoint, std::move(methods), true);
  if (handlers_.size() <= index) handlers_.resize(index + 1);
  handlers_[index] = std::move(handler);
}

void App::before_request(const std::string& name, BeforeHook hook) {
  check_open("hook " + name);
  before_.emplace_back(name, std::move(hook));
}

void App::after_request(const std::string& name, AfterHook hook) {
  check_open("hook " + name);
  after_.emplace_back(name, std::move(hook));
}

void App::teardown(const std::string& name, Teardown fn) {
  check_open("teardown " + name);
  teardown_.emplace_back(name, std::move(fn));
}

void App::context_processor(const std::string& name, ContextProcessor fn) {
  check_open("context processor " + name);
  context_.emplace_back(name, std::move(fn));
}

void App::url_defaults(UrlDefaults fn) {
  check_open("address defaults");
  url_defaults_.push_back(std::move(fn));
}

void App::around_request(const std::string& name, RequestScope scope) {
  check_open("request scope " + name);
  scopes_.emplace_back(name, std::move(scope));
}

void App::on_status(int status, std::function<Response(Request&, const HttpError&)> fn) {
  check_open("an error page");
  status_handlers_[status] = std::move(fn);
}

std::vector<std::string> App::before_names() const {
  std::vector<std::string> out;
  for (const auto& [n, h] : before_) out.push_back(n);
  return out;
}

std::vector<std::string> App::after_run_names() const {
  std::vector<std::string> out;
  // Walks backwards as run_after does, so the names come out in running order.
  for (auto it = after_.rbegin(); it != after_.rend(); ++it) out.push_back(it->first);
  return out;
}

std::unique_ptr<db::Connection> App::connect() const { return opt_.connect(); }

void App::give_back(std::unique_ptr<db::Connection> conn) const {
  if (!conn) return;
  // Must be the counterpart of how connect() got the connection: one from the pool returns to it,
  // one from a caller's own connect is closed here. Null is accepted and does nothing.
  if (pool_)
    pool_->give_back(std::move(conn));
  else
    conn->close();
}

void App::discard_connection(std::unique_ptr<db::Connection> conn) const {
  if (!conn) return;
  if (pool_)
    pool_->discard(std::move(conn));
  else
    conn->close();
}

void App::close_kept_connections() const {
  if (pool_) pool_->close_kept();
}

void drop_connections(Request& req) {
  // The request lets go of its own connection first, then the pool closes the ones it kept.
  req.drop_conn();
  req.app().close_kept_connections();
}

void App::keep_connection(std::unique_ptr<db::Connection> conn) const {
  // Without a pool the connection simply closes as it goes.
  if (pool_) pool_->adopt(std::move(conn));
}

void App::set_renderer(Renderer r) {
  renderer_ = [r = std::move(r)](Request&, const std::string& name, const Map& ctx) { return r(name, ctx); };
}

Request* request_of(const Args& args) {
  const tmpl::Context* ctx = tmpl::context_of(args);
  // Only page renders (render_template's default renderer) are given a
  // user pointer by this framework, and it is always the request.
  return ctx ? static_cast<Request*>(ctx->user()) : nullptr;
}

Response App::dispatch(Request& req, RouteMatch& m) {
  // An OPTIONS request reaches this point after the before-hooks and the form check, like any
  // other. An unknown address is left to the 404 below.
  if (req.method == "OPTIONS" && m.result != RouteMatch::Result::NotFound) {
    // Answered for every address: the methods it takes.
    RouteMatch all = router_.match(req.path, "\x01");
    Response r("", 200);
    r.set_header("Allow", text::join(all.allowed, ", "));
    return r;
  }
  // Answered as if thrown, without the cost of unwinding on every unknown address.
  if (m.result == RouteMatch::Result::NotFound) return answer_error(req, HttpError(404), false);
  // The list is moved out of the match, so m.allowed must not be read after this.
  if (m.result == RouteMatch::Result::MethodNotAllowed) throw MethodNotAllowed(std::move(m.allowed));
  return handlers_[m.rule](req);
}

Request* App::current() { return t_current; }

void note_stored_file(const std::filesystem::path& root, const std::string& stored_name) {
  if (t_current) t_current->created_files.push_back({root, stored_name});
}

Response App::handle(Request& req) {
  // For url_for's external addresses, which name the request's host.
  struct Answering {
    // Restored by the destructor, so a request handled inside another on the same thread gives the
    // outer one back its place, on every way out.
    Request* outer = t_current;
    explicit Answering(Request& r) { t_current = &r; }
    ~Answering() { t_current = outer; }
  } answering(req);
  std::vector<std::shared_ptr<void>> held;
  held.reserve(scopes_.size());
  for (const auto& [name, scope] : scopes_) {
    try {
      held.push_back(scope(req));
    } catch (const std::exception& e) {
      // A scope that fails to open is logged and the request goes on without it.
      log::exception("request scope " + name + " failed", e);
    }
  }
  // Dropped in the reverse order they were made.
  struct ReleaseInReverse {
    std::vector<std::shared_ptr<void>>& v;
    // Emptied by hand because a vector's own destructor promises no order for its elements. This
    // object is destroyed before `answering`, so App::current() still names the request while the
    // scopes are let go.
    ~ReleaseInReverse() {
      while (!v.empty()) v.pop_back();
    }
  } release{held};
  Response resp;
  try {
    req.session = Session(decode_session(signer_, cookie_value(req.header("Cookie"), SESSION_COOKIE)));
    RouteMatch m = router_.match(req.path, req.method);
    if (m.result == RouteMatch::Result::Found) {
      // Set before the hooks run, so they can decide by endpoint. For an unknown address or a
      // wrong method both fields stay as they were, and the hooks still run.
      req.endpoint = m.endpoint;
      req.view_args = m.view_args;
    }
    std::optional<Response> early;
    for (const auto& [name, hook] : before_) {
      early = hook(req);
      if (early) break;
    }
    // The form check runs only if no hook has answered, and before dispatch, so a refused form
    // never reaches its page.
    if (!early) early = csrf_form_check(req);
    resp = early ? std::move(*early) : dispatch(req, m);
  } catch (const std::exception& e) {
    resp = answer_error(req, e, false);
  }
  try {
    // Runs for early answers and error pages too, since both arrive here as an ordinary response.
    run_after(req, resp);
  } catch (const std::exception& e) {
    log::exception("Exception on " + req.path + " [" + req.method + "]", e);
    // The failed answer is replaced whole and the hooks start again from the first, so a hook may
    // run twice for one request. If they fail again, the error page goes out with whatever they
    // had done to it.
    resp = went_wrong(req, &e);
    try {
      run_after(req, resp);
    } catch (const std::exception& e2) {
      log::exception("an after-request hook failed on the error page", e2);
    }
  }
  try {
    // Comes after the after-hooks so that their session changes reach the cookie. On a failure the
    // answer still goes out, without the new cookie.
    save_session(req, resp);
  } catch (const std::exception& e) {
    log::exception("the session couldn't be saved", e);
  }
  for (const auto& [name, fn] : teardown_) {
    // Caught one by one, so that a failing teardown skips neither the others nor the closing of
    // the connection below, which waits until they have all had their turn with it.
    try {
      fn(req);
    } catch (const std::exception& e) {
      log::exception("teardown " + name + " failed", e);
    }
  }
  try {
    req.close_conn();
  } catch (const std::exception& e) {
    log::exception("the request's database connection didn't close", e);
  }
  // On a kept-alive connection, leftover body bytes would be read as the start of the next
  // request.
  if (req.body_abandoned()) resp.close_connection = true;
  return resp;
}

Response App::answer_error(Request& req, const std::exception& e, bool /*unhandled_logged*/) {
  try {
    // Handlers by exception type come before those by status, so one registered for HttpError
    // itself would answer ahead of every on_status handler.
    for (const auto& entry : errors_) {
      if (entry.matches(e)) return entry.answer(req, e);
    }
    if (auto* h = dynamic_cast<const HttpError*>(&e)) {
      // Null tells went_wrong that no exception has been logged, so it writes a log line of its
      // own.
      if (h->status() == 500) return went_wrong(req, nullptr);
      auto it = status_handlers_.find(h->status());
      if (it != status_handlers_.end()) {
        Response r = it->second(req, *h);
        // HTTP requires a 405 answer to list the accepted methods. They travel in the exception,
        // so the status handler needn't know them.
        if (auto* m = dynamic_cast<const MethodNotAllowed*>(h)) r.set_header("Allow", text::join(m->allowed(), ", "));
        return r;
      }
      return Response::html(plain_error("Error " + std::to_string(h->status()), "That request couldn't be answered."),
                            h->status());
    }
    log::exception("Exception on " + req.path + " [" + req.method + "]", e);
    return went_wrong(req, &e);
  } catch (const std::exception& e2) {
    // The error handler itself failed: its exception is the one logged, and the general page
    // replaces its answer.
    log::exception("Exception on " + req.path + " [" + req.method + "]", e2);
    return went_wrong(req, &e2);
  }
}

Response App::went_wrong(Request& req, const std::exception* original) {
  if (!original) log::error("Error page shown for " + req.method + " " + req.path);
  // Unfinished writes are undone before the error page is drawn. Only a connection already open is
  // touched, and a failing rollback is ignored so that the page can still be shown.
  if (auto* c = req.conn_if_open()) {
    try {
      c->rollback();
    } catch (const std::exception&) {
    }
  }
  return error_page(req, 500, "Something Went Wrong",
                    "The app ran into a problem it didn't expect, so this page couldn't be shown. Anything that "
                    "wasn't finished saving was not saved.",
                    failure_hint);
}

void App::run_after(Request& req, Response& resp) {
  for (auto it = after_.rbegin(); it != after_.rend(); ++it) it->second(req, resp);
}

void App::save_session(Request& req, Response& resp) {
  const Session& s = req.session;
  // Only a changed session is written back: an answer that repeated an
  // unchanged cookie could land after another request's change and undo it.
  if (!s.modified()) return;
  std::string attrs = "; Path=/; HttpOnly; SameSite=Lax";
  if (cookie_secure()) attrs += "; Secure";
  // An emptied session deletes the cookie: the date in the past and Max-Age=0 make the browser
  // drop it. Path must be the same as when it was set, or the browser would treat it as a
  // different cookie.
  if (s.data().empty()) {
    if (s.modified()) {
      resp.add_header("Set-Cookie",
                      std::string(SESSION_COOKIE) + "=; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0" + attrs);
    }
    return;
  }
  std::string value = encode_session(signer_, s.data());
  // COOKIE_KEPT is 4082: 4093 less the 11 characters of "kr_session=". A value of exactly 4082
  // still fits.
  if (value.size() > COOKIE_KEPT && req.session.contains("_flashes")) {
    // Messages waiting for the next page would push the cookie past what
    // browsers keep: they wait here instead, and the cookie names them.
    hold_flashes(req.session);
    // s refers to req.session, so this second encoding sees the messages gone and the short
    // reference in their place.
    value = encode_session(signer_, s.data());
  }
  if (value.size() > COOKIE_KEPT) {
    log::warning("the session cookie is " + std::to_string(value.size()) +
                 " bytes, more than browsers keep; it may be dropped");
  }
  std::string cookie = std::string(SESSION_COOKIE) + "=" + value;
  // Without Max-Age the browser keeps the cookie just until its own session ends.
  if (s.permanent()) cookie += "; Max-Age=" + std::to_string(SESSION_LIFETIME);
  resp.add_header("Set-Cookie", cookie + attrs);
}

std::string App::url_for(const std::string& endpoint, Map values) const {
  // The defaults run first, on this call's own copy of the values, so they may also set the
  // underscore keys read below.
  for (const auto& fn : url_defaults_) fn(endpoint, values);
  std::optional<std::string> anchor;
  if (const Value* a = values.find("_anchor"); a && !a->is_none()) anchor = a->str();
  bool external = values.get("_external").truthy();
  std::string scheme = values.get("_scheme").is_none() ? std::string() : values.get("_scheme").str();
  // Removed before the build, or they would land in the query string with the other values the
  // rule doesn't use. For a rule whose one value is id, id=5, page=2 and _anchor=top give the path
  // for 5, then ?page=2#top.
  values.erase("_anchor");
  values.erase("_external");
  values.erase("_scheme");
  Map rest;
  std::string url = router_.build(endpoint, values, rest);
  std::string q = encode_query(rest);
  if (!q.empty()) url += "?" + q;
  if (anchor) url += "#" + text::url_quote(*anchor, "!$&'()*+,/:;=?@");
  if (external || !scheme.empty()) {
    Request* r = t_current;
    std::string host = r ? r->host : "127.0.0.1";
    if (scheme.empty()) scheme = r ? r->scheme : "http";
    url = scheme + "://" + host + url;
  }
  return url;
}

std::string App::render_template(Request& req, const std::string& name, Map context) {
  if (!renderer_) throw kr::Error("no template engine is set up to draw " + name);
  // Later values replace earlier ones: the standard context, then the processors in registration
  // order, then the page's own.
  Map full = standard_context(req);
  for (const auto& [pname, fn] : context_) fn(req, full);
  // The page's own values are moved in: the caller handed them over.
  for (auto& [k, v] : context) full.set(std::move(k), std::move(v));
  return renderer_(req, name, full);
}

Response App::render(Request& req, const std::string& name, Map context, int status) {
  return Response::html(render_template(req, name, std::move(context)), status);
}

// ---- flashed messages ----

void App::hold_flashes(Session& s) {
  Value list = s.get("_flashes");
  List items = list.is_list() ? list.as_list() : List();
  s.erase("_flashes");
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(flash_mu_);
  for (auto it = held_flashes_.begin(); it != held_flashes_.end();) {
    // Expired entries are cleared only here, when another session needs the space; no timer does
    // it. take_held_flashes doesn't look at the time, so late messages are still shown if nothing
    // has swept them yet.
    if (it->second.until < now)
      it = held_flashes_.erase(it);
    else
      ++it;
  }
  // Bounded: past this many waiting sessions the oldest messages go.
  while (held_flashes_.size() >= FLASHES_HELD_MAX) held_flashes_.erase(held_flashes_.begin());
  // A session that already has messages waiting adds to the same entry. A reference whose entry is
  // gone gets a fresh id, and the session is pointed at that.
  Value ref = s.get("_flash_ref");
  std::string id = ref.is_text() ? ref.text() : std::string();
  auto it = id.empty() ? held_flashes_.end() : held_flashes_.find(id);
  if (it == held_flashes_.end()) {
    id = crypto::token_urlsafe(16);
    it = held_flashes_.emplace(id, HeldFlashes{}).first;
    s.set("_flash_ref", id);
  }
  for (auto& item : items) it->second.items.push_back(std::move(item));
  // Each addition restarts the ten minutes for the whole entry.
  it->second.until = now + std::chrono::minutes(10);
}

List App::take_held_flashes(Session& s) {
  Value ref = s.get("_flash_ref");
  if (!ref.is_text()) return {};
  // Dropped before the lookup, so a reference to messages that have since gone doesn't linger in
  // the cookie.
  s.erase("_flash_ref");
  std::lock_guard lock(flash_mu_);
  auto it = held_flashes_.find(ref.text());
  if (it == held_flashes_.end()) return {};
  List items = std::move(it->second.items);
  // Moved out and erased under one lock, so two requests carrying the same reference can't both
  // show the messages.
  held_flashes_.erase(it);
  return items;
}

namespace {

// A safe-HTML message travels in the session as {" m": html} (the cookie
// holds JSON, which has no markup of its own); the session is signed, so
// no one else can make one.
constexpr const char* MARKUP_TAG = " m";

void queue_flash(Request& req, const std::string& category, Value message) {
  Value list = req.session.get("_flashes");
  // Anything stored there that isn't a list is replaced by a new one. Each entry is a pair,
  // category first, which get_flashed_messages reads by position.
  List items = list.is_list() ? list.as_list() : List();
  items.push_back(Value::list({Value(category), std::move(message)}));
  req.session.set("_flashes", Value(std::move(items)));
}

}  // namespace

void flash(Request& req, const std::string& message, const std::string& category) {
  queue_flash(req, category, Value(message));
}

void flash_html(Request& req, const Markup& html, const std::string& category) {
  queue_flash(req, category, Value(Map{{MARKUP_TAG, Value(html.html)}}));
}

List get_flashed_messages(Request& req, bool with_categories, const std::vector<std::string>& filter) {
  // The first call empties both stores into req.flashes and later calls read that, so a template
  // can ask once per category. A message queued after the first call stays in the session for the
  // next page.
  if (!req.flashes) {
    // Those held on the server came first.
    List all = req.app().take_held_flashes(req.session);
    Value list = req.session.get("_flashes");
    if (list.is_list())
      for (const auto& item : list.as_list()) all.push_back(item);
    req.flashes = std::move(all);
    // Erased only when present, so a page without messages leaves the session untouched and causes
    // no new cookie.
    if (req.session.contains("_flashes")) req.session.erase("_flashes");
  }
  List out;
  for (const auto& item : *req.flashes) {
    std::string category = item.at(0).str();
    Value message = item.at(1);
    // Only a map with this single key becomes markup again; anything else stays an ordinary value.
    if (message.is_map() && message.as_map().size() == 1 && message.get(MARKUP_TAG).is_text())
      message = Value::markup(message.get(MARKUP_TAG).text());
    // Filtering skips a message for this call alone: it stays in req.flashes for other calls in
    // the request, but isn't kept for the next page.
    if (!filter.empty() && std::find(filter.begin(), filter.end(), category) == filter.end()) continue;
    out.push_back(with_categories ? Value::tuple({category, message}) : message);
  }
  return out;
}

}  // namespace kr::web
