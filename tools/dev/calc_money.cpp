// kestrum-dev money: the money reports on a database file.
//
//   money pnl DB [--start D] [--end D]                 the P&L as JSON, keys in order, opex as pairs
//   money refunds DB [--start D] [--end D] [--by-order] what refunds took back (per order: one JSON line each)
//   money cash DB [--start D] [--end D]                cash received, its sales part and store credit used
//
// JSON is written as Python's json.dumps writes it. An error prints its text
// and exits 1.
#include <iostream>

#include "calc/cash.h"
#include "calc/pnl.h"
#include "calc/refunds.h"
#include "core/json.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"

namespace {

namespace calc = kr::calc;

nlohmann::ordered_json parts_json(const calc::RefundParts& parts) {
  nlohmann::ordered_json j;
  for (const auto& [name, amount] : parts.items()) j[std::string(name)] = amount;
  return j;
}

int run(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  const std::string& cmd = a[0];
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
  return 2;
}

int money_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

}  // namespace

KR_DEV_COMMAND("money",
               "pnl DB [--start D] [--end D]\nrefunds DB [--start D] [--end D] [--by-order]\n"
               "cash DB [--start D] [--end D]",
               money_cmd, "pnl", "refunds", "cash");
