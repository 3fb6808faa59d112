// kestrum-dev home: the home pages' Today cards from the command line, so
// they can be checked without a browser.
//
//   home today DB [--caps CAP,CAP...] [--hidden TILE,TILE...]   the owner's Today cards
//   home role DB ROLE                                          a staff home's cards (order_entry, shipping)
//   home exceptions DB                                         the Exceptions page's checks: key, severity,
//                                                              rows, "off" when switched off, title, then why
//   home robots                                                the robots.txt answer
//
// DB is a database file or a data folder (its kestrum.db). Without --caps
// the person holds every capability. Each card prints as its key, title,
// total, tile, style, tile link, summary and buttons, then one indented
// line per row.
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "access/access.h"
#include "app/app.h"
#include "calc/reports/dashboard_values.h"
#include "calc/reports/exceptions.h"
#include "calc/stock/reorder.h"
#include "core/error.h"
#include "core/text.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "helpers/helpers.h"
#include "helpers/looking.h"
#include "pages/home/routes.h"
#include "paths/paths.h"
#include "shipping/queue.h"
#include "wording/wording.h"

namespace home_verbs {

namespace {

using kr::Value;
namespace home = kr::pages::home;

std::unique_ptr<kr::db::Connection> open_db(const std::string& where) {
  std::filesystem::path p(where);
  if (std::filesystem::is_directory(p)) p /= "kestrum.db";
  if (!std::filesystem::exists(p)) throw kr::Error("no database at " + p.string());
  return kr::db::connect(p);
}

std::set<std::string> split(const std::optional<std::string>& list) {
  std::set<std::string> out;
  if (!list) return out;
  std::stringstream in(*list);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.insert(item);
  return out;
}

void print(const std::vector<home::TodayCard>& cards) {
  for (const auto& c : cards) {
    std::cout << c.key << "\t" << c.title << "\ttotal " << static_cast<int64_t>(c.total) << "\ttile " << c.tile
              << (c.tile_note.empty() ? "" : " (" + c.tile_note + ")") << "\tstyle " << c.cls << "\tlink " << c.href
              << "\n  summary: " << c.summary << "\n";
    for (const auto& b : c.buttons)
      std::cout << "  button: " << b.label << " -> " << b.href << (b.primary ? " *" : "") << "\n";
    for (const auto& r : c.rows) {
      std::vector<std::string> parts;
      for (const auto* f : {&r.ref, &r.name, &r.detail, &r.flag, &r.right, &r.action})
        if (*f && !(*f)->empty()) parts.push_back(**f);
      std::cout << "  row: " << kr::text::join(parts, " | ") << (r.link ? " -> " + *r.link : "") << "\n";
    }
    if (c.more) std::cout << "  more: " << c.more << (c.more_note.empty() ? "" : " · " + c.more_note) << "\n";
  }
}

int run(const std::vector<std::string>& a) {
  if (a.size() == 1 && a[0] == "robots") {
    std::cout << home::ROBOTS_TXT();
    return 0;
  }
  if (a.size() < 2) return 2;
  const std::string& cmd = a[0];
  kr::paths::load();
  auto app = kr::app::make_app();
  auto conn = open_db(a[1]);
  kr::wording::RequestScope words([&conn]() -> kr::db::Connection& { return *conn; });
  if (cmd == "today") {
    kr::access::User person(std::nullopt, std::nullopt, "kestrum-dev", "owner", true);
    if (auto caps = kr::dev::option(a, "--caps")) {
      person.caps = {};
      for (const auto& cap : split(caps)) person.caps = person.caps.with(cap);
    }
    const kr::access::Viewer looking{&person};
    kr::List queue;
    if (looking.can("ship"))
      for (const auto& e : kr::shipping::_ship_queue(*conn)) queue.push_back(e.to_value());
    const Value low = kr::calc::to_value(kr::calc::low_stock(*conn));
    print(home::_today(*app, *conn, looking, home::waiting_queue(Value(queue)), low.as_list(),
                       split(kr::dev::option(a, "--hidden"))));
    return 0;
  }
  if (cmd == "exceptions") {
    const Value ex = kr::calc::to_value(kr::calc::exceptions(*conn));
    for (const auto& c : home::exception_checks(*conn, ex))
      std::cout << c.get("key").str() << "\t" << c.get("sev").str() << "\t" << c.get("rows").as_list().size()
                << (c.get("off").truthy() ? "\toff" : "") << "\t" << kr::wording::say(c.get("title")).str() << "\n  "
                << kr::wording::say(c.get("why")).str() << "\n";
    return 0;
  }
  if (cmd == "role") {
    if (a.size() < 3) return 2;
    const std::string& role = a[2];
    auto caps = kr::access::ROLE_CAPS().find(role);
    if (caps == kr::access::ROLE_CAPS().end()) throw kr::Error("no role " + role);
    kr::access::User person(std::nullopt, std::nullopt, "kestrum-dev", role);
    person.caps = caps->second;
    const auto cards = home::role_cards(*app, *conn, kr::access::Viewer{&person}, role);
    print(cards);
    std::cout << "attention\t" << static_cast<int64_t>(home::n_attention(cards)) << "\n";
    return 0;
  }
  return 2;
}

int home_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("home", "today DB [--caps CAP,CAP...] [--hidden TILE,TILE...]\nrole DB ROLE\nexceptions DB\nrobots",
               home_cmd, "today", "role", "exceptions", "robots");

}  // namespace

}  // namespace home_verbs
