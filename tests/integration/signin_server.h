// The real application server with the sign-in pages, a browser that keeps
// every cookie it is given, and helpers to fill the server's database.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/clock.h"
#include "db/connection.h"
#include "db/db.h"
#include "pages/signin/routes.h"
#include "site/signin_limit.h"
#include "site/viewer.h"
#include "support/fixture.h"
#include "support/server.h"
#include "web/app.h"

namespace kr::testing {

// A browser: keeps every cookie, sends them all back, drops one a server
// expires.
class Jar {
 public:
  explicit Jar(const AppServer& s) : client_("127.0.0.1", s.port()) { client_.set_read_timeout(30, 0); }

  httplib::Result get(const std::string& path, httplib::Headers h = {}) {
    auto r = client_.Get(path, with(std::move(h)));
    keep(r);
    return r;
  }
  // Posts the fields with the form code of the last page seen.
  httplib::Result post(const std::string& path, httplib::Params fields, httplib::Headers h = {}) {
    fields.emplace("csrf_token", code_);
    auto r = client_.Post(path, with(std::move(h)), fields);
    keep(r);
    return r;
  }
  std::optional<std::string> cookie(const std::string& name) const {
    auto it = cookies_.find(name);
    return it == cookies_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void set(const std::string& name, const std::string& value) { cookies_[name] = value; }
  void forget(const std::string& name) { cookies_.erase(name); }
  std::map<std::string, std::string>& cookies() { return cookies_; }

  // The Set-Cookie line for a cookie in the last answer, or "".
  std::string set_line(const std::string& name) const {
    auto it = lines_.find(name);
    return it == lines_.end() ? std::string() : it->second;
  }

 private:
  httplib::Headers with(httplib::Headers h) const {
    std::string all;
    for (const auto& [k, v] : cookies_) all += (all.empty() ? "" : "; ") + k + "=" + v;
    if (!all.empty()) h.emplace("Cookie", all);
    return h;
  }
  void keep(const httplib::Result& r) {
    if (!r) return;
    lines_.clear();
    for (size_t i = 0; i < r->get_header_value_count("Set-Cookie"); ++i) {
      std::string line = r->get_header_value("Set-Cookie", i);
      size_t eq = line.find('=');
      std::string name = line.substr(0, eq);
      std::string value = line.substr(eq + 1, line.find(';') - eq - 1);
      lines_[name] = line;
      if (value.empty() || line.find("Max-Age=0") != std::string::npos)
        cookies_.erase(name);
      else
        cookies_[name] = value;
    }
    std::string code = form_code_in(r->body);
    if (!code.empty()) code_ = code;
  }
  httplib::Client client_;
  std::map<std::string, std::string> cookies_;
  std::map<std::string, std::string> lines_;
  std::string code_;
};

// The server with the sign-in pages and a home page that says who asked;
// `server_password` set runs it in server mode, otherwise sign-in is
// switched on at this computer.
class SignInTest : public ::testing::Test {
 protected:
  void start(std::optional<std::string> server_password = std::nullopt, bool with_owner = true) {
    site::ip_forget_all();
    web::AppOptions opt;
    opt.server_password = server_password;
    opt.csrf_in_tests = true;
    server = std::make_unique<AppServer>(
        [](web::App& app) {
          pages::routes_pages::register_routes(app);
          app.route("/", "dashboard", {"GET"}, [](web::Request& r) {
            return web::Response::text("home:" +
                                       (site::user_of(r) ? site::user_of(r)->username.value_or("") : std::string()));
          });
          app.route("/orders", "orders", {"GET"},
                    [](web::Request& r) { return web::Response::text("orders:" + r.args.value("x")); });
          app.route("/peer", "peer", {"GET"}, [](web::Request& r) {
            return web::Response::text(r.remote_addr + " " + r.scheme + " " + site::client_ip(r));
          });
        },
        opt);
    conn = db::connect();
    if (!server_password) conn->execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('require_login', '1')");
    if (with_owner) owner = add_user("ann");
    conn->commit();
  }

  void TearDown() override {
    if (server) server->stop();
  }

  int64_t add_user(const std::string& name, const std::string& role = "owner", const std::string& hash = CHEAP_HASH) {
    return testing::add_user(*conn, name, role, 1, hash);
  }

  // Signs in through the form; returns the answer to the POST.
  httplib::Result sign_in(Jar& b, const std::string& name, const std::string& password = CHEAP_PASSWORD,
                          const std::string& next = "", httplib::Headers h = {}) {
    b.get("/login", h);
    return b.post("/login", {{"username", name}, {"password", password}, {"next", next}}, h);
  }

  // The newest activity-log entries as "username|action|outcome", oldest first.
  std::vector<std::string> activity() {
    std::vector<std::string> out;
    for (auto& row : conn->execute("SELECT username, action, outcome FROM activity_log ORDER BY id").fetchall()) {
      out.push_back((row[0].is_text() ? row[0].text() : std::string("-")) + "|" + row[1].str() + "|" + row[2].str());
    }
    return out;
  }

  std::unique_ptr<AppServer> server;
  std::unique_ptr<db::Connection> conn;
  int64_t owner = 0;
};

inline std::string location(const httplib::Result& r) { return r ? r->get_header_value("Location") : std::string(); }

}  // namespace kr::testing
