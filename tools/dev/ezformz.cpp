// kestrum-dev ezformz: the EZFormz connection's library functions on a data
// folder (or its database file), with KR_EZFORMZ_BASE read as the program
// reads it. Answers print as JSON; the writers commit as the Settings tab
// does.
//
//   ezformz settings DB                    the settings view
//   ezformz save DB FIELD=VALUE...         saves the Settings form: nothing printed, or the problem (status 1)
//   ezformz forget DB                      Disconnect
//   ezformz call DB METHOD PATH [--param K=V]... [--body JSON]
//        {"data", "headers"}, or {"error", "code", "message"} with status 1
//   ezformz forms DB                       the remembered forms
//   ezformz mark-watched DB                the watched flags brought in line with the settings
//   ezformz test DB                        Test connection: the sentence, or the error's message (status 1)
//   ezformz fit FILE [LIMIT]               the result in FILE as kept: at most LIMIT characters
//   ezformz keep DB FILE [--col NAME=VALUE]...  the order in FILE kept (VALUE read as JSON, else text); the row
//   ezformz seen DB FILE                   the row refreshed from the order in FILE; the row
//   ezformz row DB EZ_ID                   the order's row, or null
//   ezformz unchanged DB EZ_ID FILE        whether the order in FILE is what the row keeps
//   ezformz created DB VALUE               the placing time of created_at VALUE (JSON, else text)
//   ezformz forms-here DB                  the forms map as the tables hold it
//   ezformz form-of DB FILE                {"form", "submission"} of the order in FILE
//   ezformz lines DB FILE                  the order's product lines, or null
//   ezformz stock-wait DB FILE             {"import_first", "needs_stock", "takes_stock"}
//   ezformz news DB EZ_ID FILE             the flag lines the order in FILE adds to the row
//   ezformz paid DB EZ_ID FILE             a payment on EZFormz against the row's kept copy; the tally
#include "ezformz/ezformz.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/json.h"
#include "core/num.h"
#include "dev.h"
#include "exchange/ezforms/records.h"
#include "fixtures.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"

namespace ezformz_verbs {

namespace {

namespace ez = kr::ezformz;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::unique_ptr<kr::db::Connection> open(const std::string& db) {
  const fs::path file = kr::dev::db_file(db);
  const std::string folder = fs::is_directory(db) ? db : file.parent_path().string();
  ::setenv("KR_DATA_DIR", folder.c_str(), 1);
  kr::paths::load();
  return kr::upgrade::init_db(file);
}

std::string read_text(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw kr::Error("Can't read " + file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string error_class(const ez::EzError& e) {
  if (dynamic_cast<const ez::EzKeyRefused*>(&e)) return "EzKeyRefused";
  if (dynamic_cast<const ez::EzUnreachable*>(&e)) return "EzUnreachable";
  return "EzError";
}

int call(kr::db::Connection& conn, const std::vector<std::string>& a) {
  if (a.size() < 4) return 2;
  Json params = Json::object();
  std::optional<Json> body;
  for (size_t i = 4; i < a.size(); ++i) {
    if (a[i] == "--param" && i + 1 < a.size()) {
      const std::string& kv = a[++i];
      const size_t eq = kv.find('=');
      if (eq == std::string::npos) return 2;
      params[kv.substr(0, eq)] = kv.substr(eq + 1);
    } else if (a[i] == "--body" && i + 1 < a.size()) {
      body = kr::json::parse(a[++i]);
      if (!body) throw kr::Error("--body takes JSON text");
    } else {
      return 2;
    }
  }
  try {
    const ez::Answer got = ez::_call(ez::_meta(conn), a[2], a[3], params, body);
    Json out = Json::object();
    out["data"] = got.data;
    out["headers"] = Json::object();
    for (const auto& [k, v] : got.headers) out["headers"][k] = v;
    std::cout << kr::json::dumps(out) << "\n";
    return 0;
  } catch (const ez::EzError& e) {
    Json out = Json::object();
    out["error"] = error_class(e);
    out["code"] = e.code ? Json(*e.code) : Json();
    out["message"] = e.what();
    std::cout << kr::json::dumps(out) << "\n";
    return 1;
  }
}

Json read_order(const std::string& file) {
  auto o = kr::json::parse(read_text(file));
  if (!o) throw kr::Error(file + " doesn't hold JSON");
  return *o;
}

// A command-line value: JSON when it reads as JSON, else the text itself.
Json loose(const std::string& v) {
  auto j = kr::json::parse(v);
  return j ? *j : Json(v);
}

Json row_json(const std::optional<kr::db::Row>& r) { return r ? r->to_value().to_json() : Json(); }

kr::db::Row need_row(kr::db::Connection& conn, const std::string& ez_id) {
  auto r = ez::_row(conn, ez_id);
  if (!r) throw kr::Error("No EZFormz order " + ez_id + " is kept here");
  return *r;
}

// The verbs over kept copies, submissions, stock waits, changes and payments.
int orders_verb(kr::db::Connection& conn, const std::vector<std::string>& a) {
  const std::string& verb = a[0];
  auto print = [](const Json& j) {
    std::cout << kr::json::dumps(j) << "\n";
    return 0;
  };
  if (verb == "keep" && a.size() >= 3) {
    const Json o = read_order(a[2]);
    ez::Cols cols;
    for (size_t i = 3; i < a.size(); ++i) {
      if (a[i] != "--col" || i + 1 >= a.size()) return 2;
      const std::string& kv = a[++i];
      const size_t eq = kv.find('=');
      if (eq == std::string::npos) return 2;
      const auto col = ez::col_named(kv.substr(0, eq));
      if (!col) throw kr::Error("ezformz_orders has no column " + kv.substr(0, eq));
      cols.emplace_back(*col, kr::Value::from_json(loose(kv.substr(eq + 1))));
    }
    const auto [form, sub] = ez::_form_of(conn, o, nullptr);
    ez::_keep(conn, o, sub, cols);
    conn.commit();
    return print(row_json(ez::_row(conn, ez::order_id_of(o))));
  }
  if (verb == "seen" && a.size() == 3) {
    const Json o = read_order(a[2]);
    ez::_seen(conn, o);
    conn.commit();
    return print(row_json(ez::_row(conn, ez::order_id_of(o))));
  }
  if (verb == "row" && a.size() == 3) return print(row_json(ez::_row(conn, a[2])));
  if (verb == "unchanged" && a.size() == 4) return print(ez::_unchanged(conn, need_row(conn, a[2]), read_order(a[3])));
  if (verb == "created" && a.size() == 3) {
    Json o = Json::object();
    o["created_at"] = loose(a[2]);
    return print(ez::_created(o));
  }
  if (verb == "forms-here" && a.size() == 2) return print(ez::_forms_here(conn).to_json());
  if (verb == "form-of" && a.size() == 3) {
    const auto forms = ez::_forms_here(conn);
    const auto [form, sub] = ez::_form_of(conn, read_order(a[2]), &forms);
    Json out = Json::object();
    out["form"] = kr::ezforms::json_of(form);
    out["submission"] = kr::ezforms::json_of(sub);
    return print(out);
  }
  if (verb == "lines" && a.size() == 3) {
    const auto forms = ez::_forms_here(conn);
    const auto lines = ez::_lines(conn, read_order(a[2]), &forms);
    if (!lines) return print(Json());
    Json out = Json::object();
    for (const auto& [k, v] : *lines) out[k] = Json::array({v.name, v.qty});
    return print(out);
  }
  if (verb == "stock-wait" && a.size() == 3) {
    const Json o = read_order(a[2]);
    const auto forms = ez::_forms_here(conn);
    Json out = Json::object();
    out["import_first"] = ez::_import_first(conn);
    out["needs_stock"] = ez::_needs_stock(conn, o, &forms);
    out["takes_stock"] = ez::_takes_stock(conn, o);
    return print(out);
  }
  if (verb == "news" && a.size() == 4) {
    const auto added = ez::_news(conn, need_row(conn, a[2]), read_order(a[3]));
    conn.commit();
    return print(Json(added));
  }
  if (verb == "paid" && a.size() == 4) {
    const kr::db::Row row = need_row(conn, a[2]);
    Json before = Json::object();
    if (const std::string data = row["data"].text_or_empty(); !data.empty())
      if (auto kept = kr::json::parse(data)) before = *kept;
    auto [form, sub] = ez::_form_of(conn, read_order(a[3]), nullptr);
    ez::Tally tally;
    ez::_paid_there(conn, a[2], row["order_id"].text_or_empty(), before, sub, &tally);
    conn.commit();
    return print(tally.to_json());
  }
  return 2;
}

int run(const std::vector<std::string>& a) {
  if (a.empty()) return 2;
  const std::string& verb = a[0];
  if (verb == "fit") {
    if (a.size() < 2 || a.size() > 3) return 2;
    auto result = kr::json::parse(read_text(a[1]));
    if (!result || !result->is_object()) throw kr::Error(a[1] + " doesn't hold a JSON object");
    size_t limit = ez::RESULT_MAX;
    if (a.size() == 3) {
      const auto n = kr::num::parse_int(a[2]);
      if (!n || *n < 0) throw kr::Error("LIMIT takes a whole number, not " + a[2]);
      limit = static_cast<size_t>(*n);
    }
    std::cout << ez::_fit(*result, limit) << "\n";
    return 0;
  }
  if (a.size() < 2) return 2;
  auto conn = open(a[1]);
  if (verb == "settings") {
    std::cout << kr::json::dumps(ez::settings(*conn)) << "\n";
    return 0;
  }
  if (verb == "save") {
    ez::Form form;
    for (size_t i = 2; i < a.size(); ++i) {
      const size_t eq = a[i].find('=');
      if (eq == std::string::npos) return 2;
      form.emplace_back(a[i].substr(0, eq), a[i].substr(eq + 1));
    }
    if (const auto problem = ez::save_settings(*conn, form)) {
      std::cout << *problem << "\n";
      return 1;
    }
    conn->commit();
    return 0;
  }
  if (verb == "forget") {
    ez::forget(*conn);
    conn->commit();
    return 0;
  }
  if (verb == "call") return call(*conn, a);
  if (verb == "keep" || verb == "seen" || verb == "row" || verb == "unchanged" || verb == "created" ||
      verb == "forms-here" || verb == "form-of" || verb == "lines" || verb == "stock-wait" || verb == "news" ||
      verb == "paid")
    return orders_verb(*conn, a);
  if (verb == "forms") {
    std::cout << kr::json::dumps(ez::known_forms(*conn)) << "\n";
    return 0;
  }
  if (verb == "mark-watched") {
    ez::mark_watched(*conn);
    conn->commit();
    return 0;
  }
  if (verb == "test") {
    try {
      const std::string said = ez::test(*conn);
      conn->commit();
      std::cout << said << "\n";
      return 0;
    } catch (const ez::EzError& e) {
      std::cout << e.what() << "\n";
      return 1;
    }
  }
  return 2;
}

int ezformz_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("ezformz",
               "settings DB\nsave DB FIELD=VALUE...\nforget DB\ncall DB METHOD PATH [--param K=V]... [--body JSON]\n"
               "forms DB\nmark-watched DB\ntest DB\nfit FILE [LIMIT]\nkeep DB FILE [--col NAME=VALUE]...\n"
               "seen DB FILE\nrow DB EZ_ID\nunchanged DB EZ_ID FILE\ncreated DB VALUE\nforms-here DB\nform-of DB FILE\n"
               "lines DB FILE\nstock-wait DB FILE\nnews DB EZ_ID FILE\npaid DB EZ_ID FILE",
               ezformz_cmd, "settings", "save", "forget", "call", "forms", "mark-watched", "test", "fit", "keep",
               "seen", "row", "unchanged", "created", "forms-here", "form-of", "lines", "stock-wait", "news", "paid");

}  // namespace

}  // namespace ezformz_verbs
