// kestrum-dev summary: the weekly summary email over a database, with the
// day pinned by --today YYYY-MM-DD (local noon of that day).
//
//   summary figures DB START END      the figures of START..END as JSON
//   summary build DB START END        {subject, text, html} as JSON
//   summary period DAY                the week a summary sent on weekday DAY covers
//   summary settings DB               the stored settings as JSON
//   summary save DB NAME=VALUE...     a settings form saved (the problem, exit 1)
//   summary due DB                    "due" or "not due"
//   summary send DB [--test]          {to, refused}; a refusal prints its text, exit 1
//   summary upkeep DB                 one upkeep pass (what it logs goes to stderr)
#include <iostream>

#include "core/json.h"
#include "db/db.h"
#include "dev.h"
#include "documents/mailer/send.h"
#include "documents/summary/figures.h"
#include "documents/summary/schedule.h"
#include "fixtures.h"
#include "wording/wording.h"

namespace summary_verbs {

namespace {

namespace summary = kr::summary;
using json = nlohmann::ordered_json;

// Runs one verb of the summary code against a database and prints what comes back, mostly as one
// JSON object. Control enters at summary_cmd, which passes run to run_guarded; run strips the
// options, opens the database once and compares the verb with each branch in turn. For figures and
// build it reads the two days with day_of and computes the figures once; the first prints them
// through figures_json, the second makes a message of them. Of the branches here only save
// commits. Words that fit no branch give exit status 2.
kr::clock::Day day_of(const std::string& s) {
  auto d = kr::clock::parse_day(s);
  if (!d) throw kr::Error("expected a day like 2025-12-01, got " + s);
  return *d;
}

// Used for both this and before, so the two objects carry the same keys and can be compared field
// by field.
json week_json(const summary::Week& w) {
  return json{{"orders", w.orders},
              {"revenue", w.revenue},
              {"profit", w.profit},
              {"vials", w.vials},
              {"cash", w.cash},
              {"refunds", w.refunds},
              {"new_customers", w.new_customers}};
}

json figures_json(const summary::Figures& f) {
  // Made as arrays from the start: a default json value is null, so figures with nothing low would
  // print null where a reader expects [].
  json top = json::array(), low = json::array(), expiring = json::array();
  for (const auto& s : f.top) top.push_back({{"sku", s.sku}, {"name", s.name}, {"vials", s.vials}, {"sales", s.sales}});
  for (const auto& l : f.low)
    low.push_back({{"sku", l.sku},
                   {"vials_on_hand", l.vials_on_hand},
                   {"reorder_point_vials", l.reorder_point_vials},
                   {"on_order", l.on_order}});
  for (const auto& e : f.expiring)
    expiring.push_back(
        {{"lot_id", e.lot_id}, {"expiration_date", e.expiration_date}, {"vials_on_hand", e.vials_on_hand}});
  return json{{"start", kr::clock::iso(f.start)},
              {"end", kr::clock::iso(f.end)},
              {"this", week_json(f.this_week)},
              {"before", week_json(f.before)},
              {"owed_n", f.owed_n},
              {"owed", f.owed},
              {"to_ship", f.to_ship},
              {"low", low},
              {"top", top},
              {"expiring", expiring},
              {"exceptions", f.exceptions}};
}

// Starts from an array for the same reason as in figures_json: a send with nobody refused prints
// [], not null.
json list(const std::vector<std::string>& v) {
  json out = json::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

int run(const std::vector<std::string>& all) {
  // Reads the full argument list, since the loop below drops --today, and stays in a local until
  // run returns.
  const auto pin = kr::dev::pin_today(all);
  std::vector<std::string> a;
  // Leaves just the words that are counted by position. From send DB --test --today DAY it keeps
  // send and DB, so a.size() == 2 holds wherever the options stand. The inner ++i skips the day as
  // well; a closing --today with no day simply ends the loop.
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == "--today") {
      ++i;
      continue;
    }
    if (all[i] != "--test") a.push_back(all[i]);
  }
  if (a.empty()) return 2;
  const std::string& verb = a[0];
  // Answered before the database is opened, because its second word is a weekday number and not a
  // file.
  if (verb == "period" && a.size() == 2) {
    const auto p = summary::period(static_cast<int>(std::stol(a[1])));
    std::cout << kr::clock::iso(p.first) << " " << kr::clock::iso(p.second) << "\n";
    return 0;
  }
  if (a.size() < 2) return 2;
  auto conn = kr::db::connect(kr::dev::db_file(a[1]));
  // Declared after conn and so destroyed before it: the lambda holds a reference to conn, which
  // has to outlive this scope.
  kr::wording::RequestScope words([&conn]() -> kr::db::Connection& { return *conn; });
  if ((verb == "figures" || verb == "build") && a.size() == 4) {
    const summary::Figures f = summary::figures(*conn, day_of(a[2]), day_of(a[3]));
    if (verb == "figures") {
      std::cout << kr::json::dumps(figures_json(f)) << "\n";
      return 0;
    }
    // A company name that isn't truthy goes to build as nullopt, not as text.
    const kr::Value company = kr::db::get_meta(*conn, "company_name");
    const summary::Message m =
        summary::build(f, company.truthy() ? std::optional<std::string>(company.str()) : std::nullopt);
    std::cout << kr::json::dumps(json{{"subject", m.subject}, {"text", m.text}, {"html", m.html}}) << "\n";
    return 0;
  }
  if (verb == "settings" && a.size() == 2) {
    const summary::Settings s = summary::settings(*conn);
    std::cout << kr::json::dumps(json{{"on", s.on},
                                      {"to", s.to},
                                      {"day", s.day},
                                      {"last_sent", s.last_sent ? json(*s.last_sent) : json(nullptr)},
                                      {"recipients", list(summary::recipients(*conn, s))}})
              << "\n";
    return 0;
  }
  if (verb == "save") {
    summary::Form form;
    for (size_t i = 2; i < a.size(); ++i) {
      // Splits at the first equals sign, so a value may hold more of them: to=a=b gives the name
      // to and the value a=b.
      const size_t eq = a[i].find('=');
      if (eq == std::string::npos) throw kr::Error("expected NAME=VALUE, got " + a[i]);
      form[a[i].substr(0, eq)] = a[i].substr(eq + 1);
    }
    // A problem returns ahead of the commit below, so a refused form is not committed here.
    if (auto problem = summary::save(*conn, form)) {
      std::cout << *problem << "\n";
      return 1;
    }
    conn->commit();
    // Read back from the database, so the output shows what was stored and not the form as typed.
    std::cout << kr::db::get_meta(*conn, summary::KEY).str() << "\n";
    return 0;
  }
  if (verb == "due" && a.size() == 2) {
    std::cout << (summary::due(*conn) ? "due" : "not due") << "\n";
    return 0;
  }
  if (verb == "send" && a.size() == 2) {
    // Looks in all, because --test was left out of a.
    const summary::Sent sent = summary::send(*conn, std::nullopt, kr::dev::flag(all, "--test"));
    std::cout << kr::json::dumps(json{{"to", list(sent.to)}, {"refused", list(sent.refused)}}) << "\n";
    return 0;
  }
  if (verb == "upkeep" && a.size() == 2) {
    summary::upkeep(*conn);
    return 0;
  }
  return 2;
}

int summary_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

// The usage text and the verb names repeat by hand what run accepts, so a new verb needs its
// branch there and both entries here.
KR_DEV_COMMAND("summary",
               "figures DB START END [--today D]\nbuild DB START END [--today D]\nperiod DAY [--today D]\n"
               "settings DB\nsave DB NAME=VALUE...\ndue DB [--today D]\nsend DB [--test] [--today D]\n"
               "upkeep DB [--today D]",
               summary_cmd, "figures", "build", "period", "settings", "save", "due", "send", "upkeep");

}  // namespace

}  // namespace summary_verbs
