// kestrum-dev layout: the dashboard layout from the command line.
//
//   layout resolve [RAW] [--without CAP]...          the resolved layout as JSON
//   layout rows [RAW] [--without CAP]...             its rows, as JSON
//   layout from-form FORM [RAW] [--without CAP]...   the stored text a Customize
//                                                    form (url-encoded) makes
//   layout load DB [--user ID]                       the stored text, or null
//   layout save DB [--user ID] [TEXT]                stores TEXT (none: reset), commits
//
// RAW is a stored layout text (absent: none stored). Without --user the
// shared layout of sign-in off is read or written. An error prints its text
// and exits 1.
#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "access/access.h"
#include "core/json.h"
#include "core/num.h"
#include "dashboard_layout/dashboard_layout.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "web/http.h"
#include "web/routing.h"

namespace layout_verbs {

namespace {

namespace dl = kr::dashboard_layout;

// The positional arguments after the verb, options and their values left out.
std::vector<std::string> positional(const std::vector<std::string>& a) {
  std::vector<std::string> out;
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i].rfind("--", 0) == 0) {
      ++i;
      continue;
    }
    out.push_back(a[i]);
  }
  return out;
}

dl::Can can_from(const std::vector<std::string>& a) {
  std::vector<std::string> without;
  for (size_t i = 1; i + 1 < a.size(); ++i)
    if (a[i] == "--without") without.push_back(a[i + 1]);
  return [without](std::string_view cap) { return std::find(without.begin(), without.end(), cap) == without.end(); };
}

nlohmann::ordered_json layout_json(const dl::ResolvedLayout& r) {
  nlohmann::ordered_json j;
  j["order"] = r.order;
  j["hidden"] = r.hidden;
  j["tiles_hidden"] = r.tiles_hidden;
  nlohmann::ordered_json tiles = nlohmann::ordered_json::object();
  for (const auto& [group, list] : r.tiles) {
    nlohmann::ordered_json g = nlohmann::ordered_json::array();
    for (const auto& [key, label] : list) g.push_back({key, label.str()});
    tiles[group] = std::move(g);
  }
  j["tiles"] = std::move(tiles);
  return j;
}

int run(const std::vector<std::string>& a) {
  if (a.empty()) return 2;
  const std::string& cmd = a[0];
  const std::vector<std::string> pos = positional(a);
  auto raw_at = [&](size_t i) { return i < pos.size() ? std::optional<std::string>(pos[i]) : std::nullopt; };
  if (cmd == "resolve") {
    std::cout << kr::json::dumps(layout_json(dl::resolve(raw_at(0), can_from(a)))) << "\n";
    return 0;
  }
  if (cmd == "rows") {
    std::cout << kr::json::dumps(nlohmann::ordered_json(dl::rows(dl::resolve(raw_at(0), can_from(a))))) << "\n";
    return 0;
  }
  if (cmd == "from-form" && !pos.empty()) {
    const kr::web::MultiDict form(kr::web::parse_query(pos[0]));
    std::cout << dl::from_form(form, dl::resolve(raw_at(1), can_from(a))) << "\n";
    return 0;
  }
  if ((cmd == "load" || cmd == "save") && !pos.empty()) {
    auto conn = kr::db::connect(pos[0]);
    std::optional<kr::access::User> person;
    if (auto id = kr::dev::option(a, "--user")) {
      auto n = kr::num::parse_int(*id);
      if (!n) throw kr::Error("--user takes a number.");
      person.emplace(*n, std::nullopt, "", "owner");
    }
    const kr::access::User* user = person ? &*person : &kr::access::NO_SIGN_IN();
    if (cmd == "load") {
      auto text = dl::load(*conn, user);
      std::cout << (text ? *text : "null") << "\n";
    } else {
      dl::save(*conn, user, raw_at(1));
      conn->commit();
      std::cout << "ok\n";
    }
    return 0;
  }
  return 2;
}

int layout_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

}  // namespace

KR_DEV_COMMAND("layout",
               "resolve [RAW] [--without CAP]...\nrows [RAW] [--without CAP]...\n"
               "from-form FORM [RAW] [--without CAP]...\nload DB [--user ID]\nsave DB [--user ID] [TEXT]",
               layout_cmd, "resolve", "rows", "from-form", "load", "save");

}  // namespace layout_verbs
