// kestrum-dev sales: the sales library's people, terms and stock moves, run
// as the pages run them. Every verb takes DB (a database file or a data
// folder) first and --today YYYY-MM-DD to pin the clock, and prints JSON.
//
//   add-person DB NAME MODE [--type T] [--value V] [--rep-pays] [--email E] [--phone P]
//              [--price-list ID] [--notes TEXT]                the new person's row
//   set-commission DB PID [--type T] [--value V] [--rep-pays]  the person's row and code
//   set-store DB PID [STORE]                                   what was set (null: any store)
//   person DB PID                                              the person's row, or null
//   lots-for DB PID                                            the lots that can move to them
//   move-out DB LOT PID VIALS [--by NAME] [--note TEXT]        the split lot's id
//   move-back DB LOT VIALS [--by NAME] [--note TEXT]           the lot's row afterwards
//   undo-problem DB MOVE [--person PID]                        the reason, or null
//   undo-move DB MOVE PID                                      what was undone
//   held-order DB ORDER                                        the reason and whose stock, or nulls
//   orders-to DB PID                                           the orders to the person, their six figures
//   owed DB PID                                                [owed, paid]
//   held-lots DB PID [--all]                                   the lots they hold
//
// A writer takes the write lock, calls the library and commits; a refusal
// rolls back, prints its text as it is and exits 1.
#include <algorithm>
#include <iostream>

#include "core/json.h"
#include "core/num.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "sales/sales.h"

namespace sales_moves_verbs {

namespace {

namespace sales = kr::sales;
using kr::List;
using kr::Map;
using kr::Value;

// Options that take a value; the others are bare flags.
const char* const VALUED[] = {"--today", "--by",    "--note",  "--person",     "--type",
                              "--value", "--email", "--phone", "--price-list", "--notes"};

// The arguments that are not options, in order.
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

std::optional<int64_t> whole(const std::string& s) { return kr::num::parse_int(s); }

void print(const Value& v) { std::cout << kr::json::dumps(v) << "\n"; }

Value opt_value(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

Value person_value(kr::db::Connection& conn, int64_t pid) {
  auto p = sales::person(conn, pid);
  return p ? Value(*p) : Value();
}

int run(const std::vector<std::string>& args) {
  const auto pin = kr::dev::pin_today(args);
  const auto a = plain(args);
  if (a.size() < 2) return 2;
  const std::string& cmd = a[0];
  auto conn = kr::db::connect(kr::dev::db_file(a[1]));
  const bool writer = cmd == "add-person" || cmd == "set-commission" || cmd == "set-store" || cmd == "move-out" ||
                      cmd == "move-back" || cmd == "undo-move";
  if (writer) kr::db::_write_lock(*conn);
  try {
    if (cmd == "add-person" && a.size() == 4) {
      sales::NewPerson p;
      p.name = a[2];
      p.money_mode = a[3];
      p.commission_type = kr::dev::option(args, "--type").value_or("percent");
      p.commission_value = kr::num::parse_float(kr::dev::option(args, "--value").value_or("0")).value_or(0);
      p.rep_pays = kr::dev::flag(args, "--rep-pays");
      p.email = kr::dev::option(args, "--email").value_or("");
      p.phone = kr::dev::option(args, "--phone").value_or("");
      p.price_list_id = opt_value(kr::dev::option(args, "--price-list"));
      p.notes = kr::dev::option(args, "--notes").value_or("");
      const int64_t id = sales::add_person(*conn, p);
      conn->commit();
      print(person_value(*conn, id));
      return 0;
    }
    if (cmd == "move-out" && a.size() == 5) {
      auto pid = whole(a[3]);
      if (!pid) return 2;
      const std::string lot = sales::move_out(*conn, a[2], *pid, Value(a[4]), kr::dev::option(args, "--by"),
                                              kr::dev::option(args, "--note"));
      conn->commit();
      print(Value(lot));
      return 0;
    }
    if (cmd == "move-back" && a.size() == 4) {
      sales::move_back(*conn, a[2], Value(a[3]), kr::dev::option(args, "--by"), kr::dev::option(args, "--note"));
      conn->commit();
      auto row = conn->execute("SELECT * FROM v_lot WHERE lot_id = ?", {Value(a[2])}).fetchone();
      print(row ? row->to_value() : Value());
      return 0;
    }
    if (cmd == "held-order" && a.size() == 3) {
      auto why = sales::held_order(*conn, a[2]);
      auto whose = sales::held_order_person(*conn, a[2]);
      print(Value(Map{{"reason", opt_value(why)}, {"person", opt_value(whose)}}));
      return 0;
    }
    if (a.size() < 3) return 2;
    auto id = whole(a[2]);
    if (!id) return 2;
    if (cmd == "set-store" && (a.size() == 3 || a.size() == 4)) {
      auto set = sales::set_store(*conn, *id, a.size() == 4 ? Value(a[3]) : Value());
      conn->commit();
      print(set ? Value(*set) : Value());
      return 0;
    }
    if (cmd == "undo-move" && a.size() == 4) {
      auto pid = whole(a[3]);
      if (!pid) return 2;
      const sales::Undone u = sales::undo_move(*conn, *id, *pid);
      conn->commit();
      print(Value(Map{{"vials", Value(u.vials)},
                      {"batch", Value(u.batch)},
                      {"lot", Value(u.lot)},
                      {"order_id", Value(u.order_id)},
                      {"cancelled", Value(u.cancelled)}}));
      return 0;
    }
    if (cmd == "undo-problem" && a.size() == 3) {
      auto row = conn->execute("SELECT * FROM stock_moves WHERE id = ?", {Value(*id)}).fetchone();
      std::optional<int64_t> pid;
      if (auto typed = kr::dev::option(args, "--person")) {
        pid = whole(*typed);
        if (!pid) return 2;
      }
      print(opt_value(sales::undo_problem(*conn, row ? std::optional<Map>(row->to_map()) : std::nullopt, pid)));
      return 0;
    }
    if (a.size() != 3) return 2;
    if (cmd == "set-commission") {
      sales::set_commission(*conn, *id, kr::dev::option(args, "--type").value_or("percent"),
                            kr::num::parse_float(kr::dev::option(args, "--value").value_or("0")).value_or(0),
                            kr::dev::flag(args, "--rep-pays"));
      conn->commit();
      Value p = person_value(*conn, *id);
      auto code = conn->execute("SELECT * FROM promo_codes WHERE code = ?", {p.get("promo_code")}).fetchone();
      print(Value(Map{{"person", p}, {"code", code ? code->to_value() : Value()}}));
      return 0;
    }
    if (cmd == "person") {
      print(person_value(*conn, *id));
      return 0;
    }
    if (cmd == "lots-for") {
      print(Value(sales::lots_they_can_get(*conn, *id)));
      return 0;
    }
    if (cmd == "orders-to") {
      List out;
      for (const auto& o : sales::orders_to_person(*conn, sales::person(*conn, *id))) out.push_back(Value(o.to_map()));
      print(Value(out));
      return 0;
    }
    if (cmd == "owed") {
      auto [owed, paid] = sales::owed_by(*conn, sales::person(*conn, *id));
      print(Value::list({Value(owed), Value(paid)}));
      return 0;
    }
    if (cmd == "held-lots") {
      print(Value(sales::held_lots(*conn, *id, !kr::dev::flag(args, "--all"))));
      return 0;
    }
  } catch (const sales::MoveError& e) {
    conn->rollback();
    std::cout << e.what() << "\n";
    return 1;
  }
  return 2;
}

int sales_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

}  // namespace

KR_DEV_COMMAND("sales",
               "add-person DB NAME MODE [--type T] [--value V] [--rep-pays] [--email E] [--phone P] "
               "[--price-list ID] [--notes TEXT] [--today DAY]\n"
               "set-commission DB PID [--type T] [--value V] [--rep-pays]\n"
               "set-store DB PID [STORE]\n"
               "person DB PID\n"
               "lots-for DB PID\n"
               "move-out DB LOT PID VIALS [--by NAME] [--note TEXT] [--today DAY]\n"
               "move-back DB LOT VIALS [--by NAME] [--note TEXT] [--today DAY]\n"
               "undo-problem DB MOVE [--person PID]\n"
               "undo-move DB MOVE PID [--today DAY]\n"
               "held-order DB ORDER\n"
               "orders-to DB PID\n"
               "owed DB PID\n"
               "held-lots DB PID [--all]",
               sales_cmd, "add-person", "set-commission", "set-store", "person", "lots-for", "move-out", "move-back",
               "undo-problem", "undo-move", "held-order", "orders-to", "owed", "held-lots");

}  // namespace sales_moves_verbs
