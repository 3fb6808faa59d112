// kr::web::App: the one application object. Every page, form post and API
// call passes through it.
//
// A request goes: match the address to its endpoint; before-hooks in the
// order they were registered (the first that answers ends the chain); the
// page handler; on a failure the error handler for its kind; after-hooks in
// the reverse order of registration (so hooks registered later run
// earlier), on every answer alike; then the session cookie is written; last
// the teardown, which closes the request's database connection.
//
// The application registers its own hooks when it is made:
//   before: _sane_address, _only_own_address, _big_uploads, _csrf_check
//           (others add theirs after these);
//   after:  _keep_static, _protect_pages, _not_for_search_engines (so they
//           run last, after anything registered later).
// Registration happens before serving; serve() freezes the registries.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "db/pool.h"
#include "tmpl/tmpl.h"
#include "web/http.h"
#include "web/routing.h"
#include "web/session.h"

namespace kr::web {

using Handler = std::function<Response(Request&)>;
using BeforeHook = std::function<std::optional<Response>(Request&)>;
using AfterHook = std::function<void(Request&, Response&)>;
using Teardown = std::function<void(Request&)>;
using ContextProcessor = std::function<void(Request&, Map&)>;
using UrlDefaults = std::function<void(const std::string& endpoint, Map& values)>;
using RequestScope = std::function<std::shared_ptr<void>(Request&)>;

struct AppOptions {
  std::filesystem::path template_dir;  // empty: paths::template_dir()
  std::filesystem::path static_dir;    // empty: paths::static_dir()
  std::filesystem::path data_dir;      // empty: paths::data_dir()
  // Set: the program runs as a server for browsers (KR_PASSWORD).
  std::optional<std::string> server_password;
  bool https_only = true;  // KR_HTTPS_ONLY == "1" (its default)
  // The installation's data key, when it has one; unset: none.
  std::function<std::optional<std::string>()> data_key;
  // Opens a database connection for a request; default: the data folder's database.
  // A caller's own `connect` owns its connections: each closes when its request ends.
  std::function<std::unique_ptr<db::Connection>()> connect;
  // Without `connect`: opens each new connection of the App's own pool, which
  // keeps a thread's connection for its next request; default: db::connect().
  std::function<std::unique_ptr<db::Connection>()> open;
  // Test seams: the form-code comparison is off in testing mode unless
  // csrf_in_tests; csrf_check false turns it off everywhere.
  bool testing = false;
  bool csrf_check = true;
  bool csrf_in_tests = false;
  // The per-address sign-in limit: false switches it off; in testing mode
  // it counts only with signin_limit_in_tests.
  bool signin_limit = true;
  bool signin_limit_in_tests = false;
};

// Reads KR_PASSWORD and KR_HTTPS_ONLY.
AppOptions options_from_environment();

class App {
 public:
  explicit App(AppOptions options = options_from_environment());
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The request this thread is answering, or null outside one (a
  // background job, a tool). For the few writers below the pages that keep
  // something for the request's end, such as the files it stored.
  static Request* current();

  // ---- registration (before serving) ----
  // Adds a page. Methods upper case; empty means GET. Throws on a taken endpoint.
  void route(const std::string& rule, const std::string& endpoint, std::vector<std::string> methods, Handler handler);
  // Adds one more address rule to an endpoint already registered (url_for
  // builds the first rule whose values are all given). Throws when the
  // endpoint has no rule yet.
  void route_also(const std::string& rule, const std::string& endpoint, std::vector<std::string> methods,
                  Handler handler);
  void before_request(const std::string& name, BeforeHook hook);
  void after_request(const std::string& name, AfterHook hook);
  void teardown(const std::string& name, Teardown fn);
  void context_processor(const std::string& name, ContextProcessor fn);
  void url_defaults(UrlDefaults fn);
  // Something held for the whole of each request, from before the first
  // hook to after the teardown (made in registration order, dropped in reverse).
  void around_request(const std::string& name, RequestScope scope);
  // An error handler for exceptions of type E (and types derived from it).
  // Handlers are tried in registration order; the first whose type matches answers.
  template <class E>
  void on_error(std::function<Response(Request&, const E&)> fn) {
    errors_.push_back({[](const std::exception& e) { return dynamic_cast<const E*>(&e) != nullptr; },
                       [fn](Request& r, const std::exception& e) { return fn(r, dynamic_cast<const E&>(e)); }});
  }
  // The answer for an HTTP status raised with HttpError (413, 404, 405, 500).
  void on_status(int status, std::function<Response(Request&, const HttpError&)> fn);
  // Names of the hooks in the order they run.
  std::vector<std::string> before_names() const;
  std::vector<std::string> after_run_names() const;
  void freeze() { frozen_ = true; }
  bool frozen() const { return frozen_; }

  // ---- requests ----
  // Runs one request through the whole pipeline; never throws.
  Response handle(Request& req);

  // ---- addresses ----
  // The address of an endpoint: rule values filled in, the rest as the
  // query string, "_anchor" as the fragment, "_external" for scheme and host.
  std::string url_for(const std::string& endpoint, Map values = {}) const;
  const Router& router() const { return router_; }

  // ---- pages ----
  // Draws a template with the context processors' values under the page's
  // own. The template's functions reach the request through request_of.
  std::string render_template(Request& req, const std::string& name, Map context = {});
  Response render(Request& req, const std::string& name, Map context = {}, int status = 200);
  // The page-template environment (the templates folder, trim_blocks and
  // lstrip_blocks); add extensions, filters and globals before serving.
  tmpl::Environment& templates() { return *env_; }
  // Draws pages some other way (tests); by default the environment above,
  // with the request as the render's user pointer.
  using Renderer = std::function<std::string(const std::string& name, const Map& context)>;
  using RequestRenderer = std::function<std::string(Request& req, const std::string& name, const Map& context)>;
  void set_renderer(Renderer r);
  void set_renderer(RequestRenderer r) { renderer_ = std::move(r); }

  // ---- configuration ----
  const AppOptions& options() const { return opt_; }
  bool server_mode() const { return opt_.server_password.has_value(); }
  const std::optional<std::string>& server_password() const { return opt_.server_password; }
  bool cookie_secure() const { return server_mode() && opt_.https_only; }
  bool testing() const { return opt_.testing; }
  // The sign-in password pages compare with; starts as the server password.
  std::optional<std::string> login_password() const;
  void set_login_password(std::optional<std::string> pw);

  // ---- what the product tells the framework ----
  // The sentence flashed when the database refuses a save (a constraint or
  // a guard the write broke), given the refusal's text. Unset: "Not saved: "
  // and explain_constraint's generic wording.
  std::function<std::string(Request&, const std::string& err)> explain_refusal;
  // The page back() falls back to when the request has no local Referer:
  // the endpoint's address, or "/" while it is empty or no page has it.
  std::string home_endpoint;
  // The last line of the page shown when a request fails unexpectedly.
  std::string failure_hint = "Try again.";
  const std::filesystem::path& static_dir() const { return opt_.static_dir; }
  const std::filesystem::path& template_dir() const { return opt_.template_dir; }
  const std::filesystem::path& data_dir() const { return opt_.data_dir; }
  const std::string& secret_key() const { return secret_; }
  const Signer& signer() const { return signer_; }
  std::unique_ptr<db::Connection> connect() const;
  // Hands a request's connection back when the request ends: kept for this
  // thread's next request when the App opens its own connections, else closed.
  void give_back(std::unique_ptr<db::Connection> conn) const;
  // Keeps a connection to the database opened before the App (the start's
  // own) for the first request, when the App opens its own connections;
  // else closes it.
  void keep_connection(std::unique_ptr<db::Connection> conn) const;
  // Closes a request's connection for good (a close failure is thrown)
  // and every connection kept for later requests (their failures ignored).
  void discard_connection(std::unique_ptr<db::Connection> conn) const;
  void close_kept_connections() const;

  // The request-body limit of every endpoint but those of big_uploads.
  uint64_t max_content_length = 104857600;
  std::map<std::string, uint64_t> big_uploads;

  // What the product keeps between requests (its request side effects
  // own the type); the framework only holds it for the App's lifetime.
  std::shared_ptr<void> run_state;

  // Endpoints that take a POST without the session's form code: requests
  // whose sender proves itself some other way.
  std::set<std::string> csrf_exempt;

 private:
  struct ErrorEntry {
    std::function<bool(const std::exception&)> matches;
    std::function<Response(Request&, const std::exception&)> answer;
  };
  void register_core();
  // The page of the route `m` the request's address and method matched.
  Response dispatch(Request& req, RouteMatch& m);
  Response answer_error(Request& req, const std::exception& e, bool unhandled_logged);
  Response went_wrong(Request& req, const std::exception* original);
  void run_after(Request& req, Response& resp);
  void save_session(Request& req, Response& resp);
  void check_open(const std::string& what) const;
  friend Response answer_transport_error(App& app, Request& req, int status);

  AppOptions opt_;
  std::shared_ptr<db::Pool> pool_;  // set when the App opens its own connections
  std::string secret_;
  Signer signer_;
  Router router_;
  std::vector<Handler> handlers_;  // by rule index
  std::vector<std::pair<std::string, BeforeHook>> before_;
  std::vector<std::pair<std::string, AfterHook>> after_;  // registration order
  std::vector<std::pair<std::string, Teardown>> teardown_;
  std::vector<std::pair<std::string, ContextProcessor>> context_;
  std::vector<UrlDefaults> url_defaults_;
  std::vector<ErrorEntry> errors_;
  std::map<int, std::function<Response(Request&, const HttpError&)>> status_handlers_;
  std::unique_ptr<tmpl::Environment> env_;
  RequestRenderer renderer_;
  std::vector<std::pair<std::string, RequestScope>> scopes_;
  // Flashed messages too many for the cookie, kept here under a random id
  // the session holds until they are shown.
  struct HeldFlashes {
    List items;
    std::chrono::steady_clock::time_point until;
  };
  mutable std::mutex flash_mu_;
  std::map<std::string, HeldFlashes> held_flashes_;
  void hold_flashes(Session& s);
  List take_held_flashes(Session& s);
  friend List get_flashed_messages(Request& req, bool with_categories, const std::vector<std::string>& filter);
  mutable std::mutex login_mu_;
  std::optional<std::string> login_password_;
  std::atomic<bool> frozen_{false};
};

// ---- shared helpers of the pipeline (each works on the given request) ----

// The request whose page the calling template draws (a function a template
// calls gets its Args): null for other renders and other callers.
Request* request_of(const Args& args);

// Lists a file a document store has just written where none stood before
// (its store's root and its name there) on the request this thread is
// answering; outside a request it does nothing.
void note_stored_file(const std::filesystem::path& root, const std::string& stored_name);

// Queues a message for the next page the browser shows. Text is escaped
// when the page draws it.
void flash(Request& req, const std::string& message, const std::string& category = "message");
// Queues a message of safe HTML (a link in it stays a link): it stays
// markup through the session cookie and is drawn as it is. Whoever builds
// it escapes every value filled into it.
void flash_html(Request& req, const Markup& html, const std::string& category = "message");
// The waiting messages, taken from the session on the first call in a
// request: [message...] or, with categories, [(category, message)...].
List get_flashed_messages(Request& req, bool with_categories = false, const std::vector<std::string>& filter = {});
// This session's form code, made on first need.
std::string csrf_token(Request& req);
// True when the peer is this computer itself ("127.0.0.1" or "::1", exactly).
bool from_this_pc(const Request& req);
// Lets go of every connection the request and the App keep, before the
// live database is written over: the request's (a shared read would stall
// the copy) closed outright, the kept ones closed and forgotten, so the
// next connection opens the new file with fresh views. Connections that
// background threads opened for themselves stay.
void drop_connections(Request& req);
// Whether a Host header names this computer (loopback names, IP literals).
bool own_address(std::string_view host);
// `target` reduced to a place inside this application, or nothing.
std::optional<std::string> local(const Request& req, std::string_view target);
// The page the form was on (a local Referer), else the home endpoint's.
std::string back(Request& req);
// A database refusal in generic plain words: a missing required column, a
// value outside its allowed choices, a taken ID, a reference to nothing;
// any other refusal's own text.
std::string explain_constraint(const std::string& message);
// The error page with the layout, or the plain page if the layout fails.
Response error_page(Request& req, int status, const std::string& heading, const std::string& message,
                    const std::optional<std::string>& hint = {});
// The fallback page: both fields are escaped here.
std::string plain_error(const std::string& title, const std::string& message);

// Static files.
// The 10-hex-character content stamp of a static file, or nothing.
std::optional<std::string> static_stamp(const App& app, const std::string& filename);
// A static file's path, confined to the static folder, or nothing.
std::optional<std::filesystem::path> static_path(const std::filesystem::path& static_dir, std::string_view name);

// The answer to a request the HTTP layer refused before the pipeline saw it
// (an address too long to read, a malformed request), with the usual headers.
Response answer_transport_error(App& app, Request& req, int status);

// ---- serving ----

// How a listener treats its connections. Connections wait on one network
// thread (epoll) and cost no worker while they are idle or still sending
// their head; a worker takes a request only once its head is complete.
struct ListenerLimits {
  int threads = 8;                 // workers that run requests through the App
  int head_deadline_seconds = 10;  // a request head must be complete by then
  int idle_seconds = 30;           // a kept-alive connection may wait this long
  size_t head_bytes = 64 * 1024;   // a bigger head is refused (431)
  size_t head_lines = 100;         // more header lines are refused (431)
  int connections = 1000;          // open connections in all
  int per_address = 0;             // open connections from one address; 0: no limit
};

// The limits for an App: in server mode one address may hold 64 connections.
ListenerLimits limits_for(const App& app, int threads = 8);

// One HTTP listener for the application (GNU libmicrohttpd on one epoll
// thread, and a pool of workers that answer the requests).
class Listener {
 public:
  Listener(App& app, std::string host, int threads = 8);
  Listener(App& app, std::string host, ListenerLimits limits);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // Binds to `port` (0: any free port); returns the port. Throws when it can't.
  int bind(int port = 0);
  // start() serves in the background and returns once connections are
  // taken; run() serves until stop(); stop() closes every connection after
  // the requests being answered are done.
  void run();
  void start();
  void stop();
  int port() const { return port_; }
  std::string address() const;  // http://host:port/
  const ListenerLimits& limits() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// Serves the application on 127.0.0.1 (8 worker threads) until it is
// stopped: binds, prints "Kestrum is running at http://127.0.0.1:PORT/" to
// `out`, and calls `ready` with the listener (so the caller can stop it).
// Returns once the listener stops.
void serve(App& app, int port, std::ostream& out, const std::function<void(Listener&)>& ready = {});

}  // namespace kr::web
