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
#include "ezformz/ezformz.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/json.h"
#include "core/num.h"
#include "dev.h"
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

int run(const std::vector<std::string>& a) {
  if (a.empty()) return 2;
  const std::string& verb = a[0];
  if (verb == "fit") {
    if (a.size() < 2 || a.size() > 3) return 2;
    std::ifstream in(a[1], std::ios::binary);
    if (!in) throw kr::Error("Can't read " + a[1]);
    std::stringstream text;
    text << in.rdbuf();
    auto result = kr::json::parse(text.str());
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
               "forms DB\nmark-watched DB\ntest DB\nfit FILE [LIMIT]",
               ezformz_cmd, "settings", "save", "forget", "call", "forms", "mark-watched", "test", "fit");

}  // namespace

}  // namespace ezformz_verbs
