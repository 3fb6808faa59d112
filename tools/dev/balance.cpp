// kestrum-dev money: the balance sheet and its parts on a database file.
//
//   money balance DB DAY              the balance sheet as JSON, keys and lines in order
//   money position DB DAY             owed, owed back and commission earned on the orders
//   money flows DB DAY [--start D]    the cash-flow lines as [label, amount] pairs
//   money stock-history DB DAY        sold, out and taken at each lot's cost now
//   money entries DB KIND DAY         the owner's entries of a kind up to the day
//   money iso-day TEXT                the day, or null when the text is not one
//
// An error prints its text and exits 1.
#include <iostream>

#include "balance/flows.h"
#include "balance/history.h"
#include "balance/position.h"
#include "balance/sheet.h"
#include "core/json.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"

namespace balance_verbs {

namespace {

namespace balance = kr::balance;

void print(const nlohmann::ordered_json& j) { std::cout << kr::json::dumps(j) << "\n"; }

int run(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  const std::string& cmd = a[0];
  if (cmd == "iso-day") {
    const auto d = balance::iso_day(a[1]);
    print(d ? nlohmann::ordered_json(*d) : nlohmann::ordered_json());
    return 0;
  }
  if (a.size() < 3) return 2;
  auto conn = kr::db::connect(a[1]);
  const std::string& day = a[2];
  if (cmd == "balance") {
    std::cout << kr::json::dumps(balance::balance_sheet(*conn, day).to_json(), {.indent = 2, .item_sep = ","}) << "\n";
    return 0;
  }
  if (cmd == "position") {
    const balance::OrdersPosition p = balance::orders_position(*conn, day);
    print({{"owed", p.owed}, {"owed_back", p.owed_back}, {"commission", p.commission}});
    return 0;
  }
  if (cmd == "flows") {
    nlohmann::ordered_json j = nlohmann::ordered_json::array();
    for (const auto& [label, amount] : balance::_cash_flows(*conn, kr::dev::option(a, "--start"), day))
      j.push_back({label, amount});
    print(j);
    return 0;
  }
  if (cmd == "stock-history") {
    const balance::StockHistory h = balance::stock_history(*conn, day);
    print({{"sold", h.sold}, {"out", h.out}, {"taken", h.taken}});
    return 0;
  }
  if (cmd == "entries") {
    if (a.size() < 4) return 2;
    nlohmann::ordered_json j = nlohmann::ordered_json::array();
    for (const auto& e : balance::_entries(*conn, a[2], a[3])) j.push_back(e.to_json());
    print(j);
    return 0;
  }
  return 2;
}

int balance_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

}  // namespace

KR_DEV_COMMAND("money",
               "balance DB DAY\nposition DB DAY\nflows DB DAY [--start D]\nstock-history DB DAY\n"
               "entries DB KIND DAY\niso-day TEXT",
               balance_cmd, "balance", "position", "flows", "stock-history", "entries", "iso-day");

}  // namespace balance_verbs
