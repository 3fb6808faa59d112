// kestrum-dev sales: own sales and incoming shipments, run as the pages run
// them. Every verb takes DB (a database file or a data folder) first and
// --today YYYY-MM-DD to pin the clock, and prints JSON.
//
//   own-new DB PID CUSTOMER [--by NAME]                 the new sale's row
//   own-lots DB PID SKU                                 [[lot, theirs], ...] in the order a sale takes them
//   own-add DB SALE SKU QTY [--price P] [--as PID]      the sale, its lines and settlement movements
//   own-remove DB SALE LINE [--as PID]                  the same after the line came off
//   own-ship DB SALE [--tracking T] [--carrier C] [--day D] [--as PID]
//   own-cancel DB SALE [--as PID]
//   own-paid DB SALE AMOUNT [--as PID]
//   own-sales DB PID                                    the person's own sales with their sums
//   shipment-new DB PID [--tracking T] [--supplier S] [--notes N] [--by NAME] [SKU:KITS[:SIZE] ...]
//   shipment-receive DB SID [--day D] [--by NAME] [LINE=COUNT ...]
//   shipment-split DB SID [--by NAME] [LINE=BIZ[:COST] ...]   the lot ids made
//   shipment DB SID                                     the shipment and its lines
//   shipments DB [PID]                                  shipments with their sums
//
// A writer takes the write lock, calls the library and commits; a refusal
// rolls back, prints its text as it is and exits 1. With --as, a step runs
// only on that person's own sale, as their pages run it: another's sale is
// "not found", with nothing changed.
#include <algorithm>
#include <iostream>

#include "calc/stock/movements.h"
#include "core/json.h"
#include "core/num.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "sales/own.h"
#include "sales/sales.h"
#include "sales/shipments.h"

namespace sales_own_verbs {

namespace {

namespace sales = kr::sales;
using kr::List;
using kr::Map;
using kr::Value;

const char* const VALUED[] = {"--today",   "--by",  "--price",    "--as",   "--tracking",
                              "--carrier", "--day", "--supplier", "--notes"};

std::vector<std::string> plain(const std::vector<std::string>& a) {
  std::vector<std::string> out;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].rfind("--", 0) == 0) {
      if (std::find(std::begin(VALUED), std::end(VALUED), a[i]) != std::end(VALUED)) ++i;
      continue;
    }
    out.push_back(a[i]);
  }
  return out;
}

void print(const Value& v) { std::cout << kr::json::dumps(v) << "\n"; }

// "A:B:C" split at its colons.
std::vector<std::string> parts_of(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

std::string settlement_of(kr::db::Connection& conn, int64_t sale) {
  return conn.execute("SELECT settlement_order_id FROM own_sales WHERE id = ?", {Value(sale)}).scalar().text_or_empty();
}

Value movements_of(kr::db::Connection& conn, const std::string& order) {
  return Value(
      conn.execute("SELECT * FROM movements WHERE reference = ? ORDER BY id", {Value(order)}).fetchall_values());
}

// Runs one own-sale step as the pages do: for --as its person only, then
// commit and the movement rows of the settlement order before and after
// the step rebuilt.
int own_step(kr::db::Connection& conn, const std::vector<std::string>& args, int64_t sale,
             const std::function<void()>& step) {
  const std::string before = settlement_of(conn, sale);
  if (auto as = kr::dev::option(args, "--as")) {
    auto pid = kr::num::parse_int(*as);
    if (!pid) return 2;
    if (!sales::as_person(conn, sale, *pid, step)) {
      conn.rollback();
      std::cout << "not found\n";
      return 1;
    }
  } else {
    step();
  }
  conn.commit();
  const std::string after = settlement_of(conn, sale);
  kr::calc::regenerate_movements(conn, kr::calc::Ids{before, after}, kr::calc::Ids{});
  auto row = sales::own_sale(conn, sale);
  print(Value(
      Map{{"sale", row ? Value(*row) : Value()},
          {"lines", Value(conn.execute("SELECT * FROM own_sale_lines WHERE sale_id = ? ORDER BY id", {Value(sale)})
                              .fetchall_values())},
          {"movements_before", before.empty() ? Value(List{}) : movements_of(conn, before)},
          {"movements_after", after.empty() ? Value(List{}) : movements_of(conn, after)}}));
  return 0;
}

Value shipment_value(kr::db::Connection& conn, int64_t sid) {
  auto s = sales::shipment(conn, sid);
  if (!s) return Value();
  return Value(Map{{"shipment", Value(*s)}, {"lines", Value(sales::shipment_lines(conn, sid))}});
}

int run(const std::vector<std::string>& args) {
  const auto pin = kr::dev::pin_today(args);
  const auto a = plain(args);
  if (a.size() < 2) return 2;
  const std::string& cmd = a[0];
  auto conn = kr::db::connect(kr::dev::db_file(a[1]));
  if (cmd == "shipments") {
    std::optional<int64_t> pid;
    if (a.size() == 3) pid = kr::num::parse_int(a[2]);
    if (a.size() > 3 || (a.size() == 3 && !pid)) return 2;
    print(Value(sales::shipments_of(*conn, pid)));
    return 0;
  }
  if (a.size() < 3) return 2;
  auto id = kr::num::parse_int(a[2]);
  if (!id) return 2;
  const bool writer = cmd.rfind("own-", 0) == 0
                          ? cmd != "own-lots" && cmd != "own-sales"
                          : cmd == "shipment-new" || cmd == "shipment-receive" || cmd == "shipment-split";
  if (writer) kr::db::_write_lock(*conn);
  try {
    if (cmd == "own-new" && a.size() == 4) {
      const int64_t sale = sales::own_sale_new(*conn, *id, Value(a[3]), kr::dev::option(args, "--by"));
      conn->commit();
      print(Value(*sales::own_sale(*conn, sale)));
      return 0;
    }
    if (cmd == "own-lots" && a.size() == 4) {
      List out;
      for (const auto& [lot, theirs] : sales::own_lots_for(*conn, *id, a[3]))
        out.push_back(Value::list({Value(lot), Value(theirs)}));
      print(Value(out));
      return 0;
    }
    if (cmd == "own-sales" && a.size() == 3) {
      print(Value(sales::own_sales_of(*conn, *id)));
      return 0;
    }
    if (cmd == "own-add" && a.size() == 5) {
      auto price = kr::dev::option(args, "--price");
      return own_step(*conn, args, *id,
                      [&] { sales::own_sale_add(*conn, *id, a[3], Value(a[4]), price ? Value(*price) : Value()); });
    }
    if (cmd == "own-remove" && a.size() == 4) {
      auto line = kr::num::parse_int(a[3]);
      if (!line) return 2;
      return own_step(*conn, args, *id, [&] { sales::own_sale_remove(*conn, *id, *line); });
    }
    if (cmd == "own-ship" && a.size() == 3) {
      return own_step(*conn, args, *id, [&] {
        sales::own_sale_ship(*conn, *id, kr::dev::option(args, "--tracking").value_or(""),
                             kr::dev::option(args, "--carrier").value_or(""),
                             kr::dev::option(args, "--day").value_or(""));
      });
    }
    if (cmd == "own-cancel" && a.size() == 3)
      return own_step(*conn, args, *id, [&] { sales::own_sale_cancel(*conn, *id); });
    if (cmd == "own-paid" && a.size() == 4)
      return own_step(*conn, args, *id, [&] { sales::own_sale_paid(*conn, *id, Value(a[3])); });
    if (cmd == "shipment-new") {
      std::vector<sales::ShipmentRow> rows;
      for (size_t i = 3; i < a.size(); ++i) {
        auto p = parts_of(a[i], ':');
        sales::ShipmentRow r{p[0], p.size() > 1 ? std::optional(p[1]) : std::nullopt,
                             p.size() > 2 ? std::optional(p[2]) : std::nullopt};
        rows.push_back(r);
      }
      const int64_t sid =
          sales::shipment_new(*conn, *id, kr::dev::option(args, "--tracking"), kr::dev::option(args, "--supplier"),
                              rows, kr::dev::option(args, "--by"), kr::dev::option(args, "--notes"));
      conn->commit();
      print(shipment_value(*conn, sid));
      return 0;
    }
    if (cmd == "shipment-receive" || cmd == "shipment-split") {
      std::map<int64_t, Value> counts;
      std::map<int64_t, std::pair<Value, Value>> split;
      for (size_t i = 3; i < a.size(); ++i) {
        auto eq = parts_of(a[i], '=');
        auto line = kr::num::parse_int(eq[0]);
        if (!line || eq.size() != 2) return 2;
        auto v = parts_of(eq[1], ':');
        counts[*line] = Value(eq[1]);
        split[*line] = {Value(v[0]), v.size() > 1 ? Value(v[1]) : Value()};
      }
      if (cmd == "shipment-receive") {
        sales::shipment_receive(*conn, *id, counts, kr::dev::option(args, "--day"), kr::dev::option(args, "--by"));
        conn->commit();
        print(shipment_value(*conn, *id));
        return 0;
      }
      List made;
      for (const auto& lot : sales::shipment_split(*conn, *id, split, kr::dev::option(args, "--by")))
        made.push_back(Value(lot));
      conn->commit();
      print(Value(made));
      return 0;
    }
    if (cmd == "shipment" && a.size() == 3) {
      print(shipment_value(*conn, *id));
      return 0;
    }
  } catch (const sales::MoveError& e) {
    conn->rollback();
    std::cout << e.what() << "\n";
    return 1;
  }
  return 2;
}

int own_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

}  // namespace

KR_DEV_COMMAND("sales",
               "own-new DB PID CUSTOMER [--by NAME] [--today DAY]\n"
               "own-lots DB PID SKU\n"
               "own-add DB SALE SKU QTY [--price P] [--as PID] [--today DAY]\n"
               "own-remove DB SALE LINE [--as PID] [--today DAY]\n"
               "own-ship DB SALE [--tracking T] [--carrier C] [--day D] [--as PID] [--today DAY]\n"
               "own-cancel DB SALE [--as PID] [--today DAY]\n"
               "own-paid DB SALE AMOUNT [--as PID]\n"
               "own-sales DB PID\n"
               "shipment-new DB PID [--tracking T] [--supplier S] [--notes N] [--by NAME] [SKU:KITS[:SIZE] ...]\n"
               "shipment-receive DB SID [--day D] [--by NAME] [LINE=COUNT ...] [--today DAY]\n"
               "shipment-split DB SID [--by NAME] [LINE=BIZ[:COST] ...] [--today DAY]\n"
               "shipment DB SID\n"
               "shipments DB [PID]",
               own_cmd, "own-new", "own-lots", "own-add", "own-remove", "own-ship", "own-cancel", "own-paid",
               "own-sales", "shipment-new", "shipment-receive", "shipment-split", "shipment", "shipments");

}  // namespace sales_own_verbs
