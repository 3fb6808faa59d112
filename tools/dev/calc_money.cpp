// kestrum-dev money: the money reports on a database file.
//
//   money pnl DB [--start D] [--end D]                 the P&L as JSON, keys in order, opex as pairs
//   money refunds DB [--start D] [--end D] [--by-order] what refunds took back (per order: one JSON line each)
//   money cash DB [--start D] [--end D]                cash received, its sales part and store credit used
//   money bounds PERIOD [OF]                           a report period's window and label
//   money periods DB                                   the months, quarters and years the records hold
//   money method-costs DB [METHOD]                     every method's costs, or one method's surcharge
//   money by-method DB [--start D] [--end D] [--top N] the P&L by payment method (null when none)
//   money by-store DB [--start D] [--end D]            the P&L by store (null when none)
//   money close DB DAY | accept DB | open DB           close, accept the figures as they are now, reopen;
//                                                      commits, or prints the refusal and exits 1
//   money drift DB START END                           kept figures that moved: [label, kept, now] (null when none)
//   money books-message DB [TEXT]                      the sentence for a refused change
//
// JSON is written as Python's json.dumps writes it. An error prints its text
// and exits 1.
#include <iostream>

#include "calc/reports/books.h"
#include "calc/reports/cash.h"
#include "calc/reports/periods.h"
#include "calc/reports/pnl.h"
#include "calc/reports/refunds.h"
#include "calc/reports/splits.h"
#include "core/json.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"

namespace calc_money_verbs {

namespace {

namespace calc = kr::calc;

nlohmann::ordered_json parts_json(const calc::RefundParts& parts) {
  nlohmann::ordered_json j;
  for (const auto& [name, amount] : parts.items()) j[std::string(name)] = amount;
  return j;
}

nlohmann::ordered_json or_null(const std::string& s) {
  return s.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(s);
}

nlohmann::ordered_json choices_json(const calc::PeriodChoices& list) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& [value, label] : list) j.push_back({value, label});
  return j;
}

void print(const nlohmann::ordered_json& j) { std::cout << kr::json::dumps(j) << "\n"; }

// Commits after a closing or opening that went through; else the refusal.
int closing(kr::db::Connection& conn, const std::optional<std::string>& refused) {
  if (refused) {
    std::cout << *refused << "\n";
    return 1;
  }
  conn.commit();
  return 0;
}

int run(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  const std::string& cmd = a[0];
  if (cmd == "bounds") {
    const calc::Period p = calc::period_bounds(a[1], a.size() > 2 ? a[2] : "");
    print({{"start", or_null(p.window.start)}, {"end", or_null(p.window.end)}, {"label", p.label}});
    return 0;
  }
  auto conn = kr::db::connect(a[1]);
  const calc::Window w{kr::dev::option(a, "--start").value_or(""), kr::dev::option(a, "--end").value_or("")};
  if (cmd == "pnl") {
    std::cout << kr::json::dumps(calc::pnl(*conn, w).to_json(), {.indent = 2, .item_sep = ","}) << "\n";
    return 0;
  }
  if (cmd == "refunds") {
    if (kr::dev::flag(a, "--by-order")) {
      for (const auto& [order, parts] : calc::_refunds_by_order(*conn, w))
        std::cout << kr::json::dumps(nlohmann::ordered_json{{"order", order}, {"parts", parts_json(parts)}}) << "\n";
    } else {
      std::cout << kr::json::dumps(parts_json(calc::refund_totals(*conn, w))) << "\n";
    }
    return 0;
  }
  if (cmd == "cash") {
    nlohmann::ordered_json j;
    j["cash_received"] = calc::cash_received(*conn, w);
    j["cash_sales"] = calc::cash_sales(*conn, w);
    j["store_credit_used"] = calc::store_credit_used(*conn, w);
    std::cout << kr::json::dumps(j) << "\n";
    return 0;
  }
  if (cmd == "periods") {
    const calc::PeriodOptions o = calc::period_options(*conn);
    print({{"month", choices_json(o.month)}, {"quarter", choices_json(o.quarter)}, {"year", choices_json(o.year)}});
    return 0;
  }
  if (cmd == "method-costs") {
    if (a.size() > 2) {
      print(calc::payment_surcharge(*conn, a[2]));
      return 0;
    }
    kr::Map costs;
    for (const auto& [method, c] : calc::payment_method_costs(*conn))
      costs.set(method, kr::Value(kr::Map{
                            {"cost_pct", c.cost_pct}, {"cost_flat", c.cost_flat}, {"surcharge_pct", c.surcharge_pct}}));
    std::cout << kr::json::dumps(kr::Value(std::move(costs))) << "\n";
    return 0;
  }
  if (cmd == "by-method" || cmd == "by-store") {
    const auto top = kr::dev::option(a, "--top");
    auto t =
        cmd == "by-method" ? calc::pnl_by_method(*conn, w, top ? std::stoi(*top) : 5) : calc::pnl_by_store(*conn, w);
    print(t ? t->to_json() : nlohmann::ordered_json());
    return 0;
  }
  if (cmd == "close") return a.size() > 2 ? closing(*conn, calc::close_books(*conn, a[2])) : 2;
  if (cmd == "accept") return closing(*conn, calc::close_books(*conn, calc::books_closed(*conn).value_or(""), true));
  if (cmd == "open") return closing(*conn, calc::close_books(*conn, ""));
  if (cmd == "drift") {
    if (a.size() < 4) return 2;
    auto rows = calc::books_drift(*conn, a[2], a[3]);
    nlohmann::ordered_json j;
    if (rows) {
      j = nlohmann::ordered_json::array();
      for (const auto& r : *rows) j.push_back({r.label, r.kept, r.now});
    }
    print(j);
    return 0;
  }
  if (cmd == "books-message") {
    std::cout << calc::books_message(*conn, a.size() > 2 ? a[2] : "") << "\n";
    return 0;
  }
  return 2;
}

int money_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

}  // namespace

KR_DEV_COMMAND("money",
               "pnl DB [--start D] [--end D]\nrefunds DB [--start D] [--end D] [--by-order]\n"
               "cash DB [--start D] [--end D]\nbounds PERIOD [OF]\nperiods DB\nmethod-costs DB [METHOD]\n"
               "by-method DB [--start D] [--end D] [--top N]\nby-store DB [--start D] [--end D]\nclose DB DAY\n"
               "accept DB\nopen DB\ndrift DB START END\nbooks-message DB [TEXT]",
               money_cmd, "pnl", "refunds", "cash", "bounds", "periods", "method-costs", "by-method", "by-store",
               "close", "accept", "open", "drift", "books-message");

}  // namespace calc_money_verbs
