// Short ways to drive the real server as a signed-in person: accounts, a
// session cookie carrying the form code, and reading back what a request
// left behind (flashed messages, log rows).
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "access/access.h"
#include "app/app.h"
#include "core/json.h"
#include "db/db.h"
#include "support/server.h"
#include "web/app.h"
#include "web/session.h"

namespace kr::integration {

using kr::testing::AppServer;
using kr::testing::Browser;

// The form code every session below carries.
inline constexpr const char* CODE = "test-form-code";

// Makes an account with the role; turns sign-in on.
inline int64_t make_user(const std::string& username, const std::string& role) {
  auto c = db::connect();
  auto made = access::create_user(*c, username, "correct-horse-9", role);
  EXPECT_FALSE(made.problem) << *made.problem;
  db::set_meta(*c, "require_login", Value("1"));
  c->commit();
  return *made.id;
}

// A browser whose session holds the form code and, when given, the person.
inline Browser browser(AppServer& s, std::optional<int64_t> uid = std::nullopt) {
  Browser b(s);
  Map session{{"csrf", CODE}};
  if (uid) {
    auto c = db::connect();
    session.set("uid", *uid);
    session.set("ver", 1);
    session.set("sid", access::new_sid());
    session.set("ep", access::session_epoch(*c));
  }
  b.set_cookie(web::encode_session(s.app().signer(), session));
  return b;
}

// A form post with the session's form code.
inline httplib::Result send(Browser& b, const std::string& path, httplib::Params fields = {},
                            httplib::Headers headers = {}) {
  fields.emplace("csrf_token", CODE);
  return b.post(path, fields, std::move(headers));
}

// Registers GET / (the dashboard) answering the waiting messages as JSON
// [[category, message], ...], which takes them out of the session.
inline void flashes_page(web::App& app) {
  app.route("/", "dashboard", {"GET"},
            [](web::Request& r) { return web::Response::json(Value(web::get_flashed_messages(r, true))); });
}

// Every page of the program, with GET / answering the waiting messages
// (registered first, so the dashboard leaves "/" to it).
inline void every_page(web::App& app) {
  flashes_page(app);
  app::add_pages(app);
  app::add_placeholders(app);
}

// Draws every page as JSON: {"template": its name, and each of `keys` the
// page handed its template} (the rest of a context holds functions).
inline void draw_as_json(web::App& app, std::vector<std::string> keys) {
  app.set_renderer([keys = std::move(keys)](const std::string& name, const Map& ctx) {
    Map out{{"template", Value(name)}};
    for (const auto& k : keys)
      if (ctx.contains(k)) out.set(k, ctx.get(k));
    return json::dumps(Value(out));
  });
}

using Files = std::vector<std::pair<std::string, std::string>>;  // name, bytes

// A multipart post with the session's form code, `fields` in order and each
// file under `field`; keeps the session the answer carries.
inline httplib::Result post_files(Browser& b, const std::string& path, const httplib::Params& fields,
                                  const std::string& field, const Files& files) {
  httplib::MultipartFormDataItems items{{"csrf_token", CODE, "", ""}};
  for (const auto& [k, v] : fields) items.push_back({k, v, "", ""});
  for (const auto& [name, bytes] : files) items.push_back({field, bytes, name, "application/octet-stream"});
  auto r = b.client().Post(path, httplib::Headers{{"Cookie", "kr_session=" + b.cookie()}}, items);
  for (size_t i = 0; r && i < r->get_header_value_count("Set-Cookie"); ++i) {
    const std::string c = r->get_header_value("Set-Cookie", i);
    if (c.rfind("kr_session=", 0) == 0) b.set_cookie(c.substr(11, c.find(';') - 11));
  }
  return r;
}

// The messages a response left in the browser's session, as
// [[category, message], ...], read from its cookie without a request.
inline nlohmann::ordered_json flashed(AppServer& s, const Browser& b) {
  Map session = web::decode_session(s.app().signer(), b.cookie());
  auto j = json::parse(json::dumps(session.get("_flashes")));
  return j && j->is_array() ? *j : nlohmann::ordered_json::array();
}

inline nlohmann::ordered_json flashes(Browser& b) {
  auto r = b.get("/");
  EXPECT_TRUE(r);
  auto j = json::parse(r ? r->body : "[]");
  return j ? *j : nlohmann::ordered_json::array();
}

inline nlohmann::ordered_json flash(const std::string& category, const std::string& message) {
  return nlohmann::ordered_json::array({category, message});
}

inline Value scalar(const std::string& sql, const db::Params& params = {}) {
  auto c = db::connect();
  return c->execute(sql, params).scalar();
}

inline void run(const std::string& sql, const db::Params& params = {}) {
  auto c = db::connect();
  c->execute(sql, params);
  c->commit();
}

// A meta row's text as stored: "<none>" for no row.
inline std::string meta_text(const std::string& key) {
  auto c = db::connect();
  auto v = db::meta_row(*c, key);
  return v ? v->text_or_empty() : "<none>";
}

// A meta row's JSON read and written again, so that key order and spacing
// don't matter; "(not JSON)" when it isn't.
inline std::string meta_json(const std::string& key) {
  auto parsed = json::parse(meta_text(key));
  return parsed ? json::dumps(Value::from_json(*parsed)) : "(not JSON)";
}

// Lot L1 of product P, Available, with both of its vials on order ORD-0001:
// the sold-out rule changes it at the next check.
inline void lot_all_sold() {
  auto c = db::connect();
  c->execute("INSERT INTO products (sku, product_name) VALUES ('P', 'Product P')");
  c->execute("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('L1', 'P', 2, 'Available')");
  c->execute("INSERT INTO orders (order_id, order_date) VALUES ('ORD-0001', '2026-02-01')");
  c->execute("INSERT INTO order_lines (order_id, sku, lot_id, quantity) VALUES ('ORD-0001', 'P', 'L1', 2)");
  c->commit();
}

// The activity log as "action|target|outcome", oldest first.
inline std::vector<std::string> log_rows() {
  auto c = db::connect();
  std::vector<std::string> out;
  for (const auto& r : c->execute("SELECT action, target, outcome FROM activity_log ORDER BY id").fetchall()) {
    out.push_back(r["action"].str() + "|" + (r["target"].is_none() ? "-" : r["target"].str()) + "|" +
                  r["outcome"].str());
  }
  return out;
}

}  // namespace kr::integration
