// The sales people pages at 1,000 and 20,000 orders of the synthetic
// business with 30 sales people, through the real server on loopback with
// sign-in on, each beside its own statements run bare on the same file:
// the page of a person paid up front with 50 moves (each with its order),
// the list, and a commission sales person's home and stock under their own
// sign-in. Each page reports p50_ms and p95_ms over its iterations. The
// list query's plan is printed first: each person's held vials must read
// only that person's lots.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "access/access.h"
#include "calc/stock/movements.h"
#include "db/db.h"
#include "page_timing.h"
#include "sales/pages.h"
#include "sales/sales.h"
#include "serving.h"
#include "signed_in_pages.h"
#include "support/statements.h"
#include "synthetic_business.h"
#include "web/session.h"

namespace {

using kr::Map;
using kr::Value;

struct Picked {
  int64_t upfront = 0, rep = 0;
  std::string owner_cookie, rep_cookie;
};
using Served = kr::bench::Served<Picked>;

constexpr const char* LIST_SQL =
    "SELECT sp.*, (SELECT COALESCE(SUM(v.vials_on_hand), 0) FROM v_lot v WHERE v.holder = sp.id) AS vials_held, "
    "a.earned, a.pending, a.owed, (SELECT COUNT(*) FROM orders o WHERE o.sales_person_id = sp.id AND o.status <> "
    "'Cancelled') AS order_count, (SELECT u.username FROM users u WHERE u.sales_person_id = sp.id AND u.active = 1 "
    "LIMIT 1) AS sign_in FROM sales_people sp LEFT JOIN v_affiliate a ON a.affiliate_id = sp.affiliate_id ORDER BY "
    "sp.active DESC, sp.name";

// 28 more people beside the fixture's two, one of them paid up front with
// 50 moves out, each vial sold to them on an order of its own, as a move
// out up front records it; and some of the business's stock held by the
// fixture's commission person.
void add_sales_people(kr::bench::SyntheticBusiness& b, Picked& p) {
  auto c = kr::db::connect(b.db);
  c->execute("BEGIN");
  static const char* modes[] = {"commission", "consign", "upfront"};
  for (int i = 0; i < 28; ++i) {
    kr::sales::NewPerson np;
    np.name = "Bench Person " + std::to_string(i + 1);
    np.money_mode = modes[i % 3];
    np.commission_value = 8;
    const int64_t id = kr::sales::add_person(*c, np);
    if (i == 2) p.upfront = id;
  }
  p.rep = c->execute("SELECT id FROM sales_people WHERE name = 'Jordan Reyes'").scalar().as_int();
  c->execute("INSERT INTO customers (customer_id, name, status) VALUES ('C-UPFRONT', 'Bench Person 3', 'Active')");
  c->execute("UPDATE sales_people SET customer_id = 'C-UPFRONT' WHERE id = ?", {Value(p.upfront)});
  auto lots = c->execute(
                   "SELECT lot_id, sku FROM v_lot WHERE holder IS NULL AND status = 'Available' AND vials_available "
                   ">= 2 ORDER BY lot_id LIMIT 60")
                  .fetchall();
  for (size_t i = 0; i < lots.size(); ++i) {
    const std::string lot = lots[i][0].str(), sku = lots[i][1].str();
    const bool upfront = i < 50;
    const int64_t holder = upfront ? p.upfront : p.rep;
    const std::string mine = lot + (upfront ? "-P" : "-S") + std::to_string(holder);
    c->execute(
        "INSERT INTO lots (lot_id, sku, vials_received, status, holder, owned_by_holder, parent_lot_id, "
        "date_received) VALUES (?, ?, 1, 'Available', ?, ?, ?, '2026-01-15')",
        {Value(mine), Value(sku), Value(holder), Value(int64_t{upfront ? 1 : 0}), Value(lot)});
    Value order;
    if (upfront) {
      const std::string oid = kr::db::next_id(*c, "orders", "order_id", "ORD-", 4);
      c->execute(
          "INSERT INTO orders (order_id, order_date, customer_id, status, ship_date) VALUES (?, '2026-01-15', "
          "'C-UPFRONT', 'Delivered', '2026-01-15')",
          {Value(oid)});
      c->execute("INSERT INTO order_lines (order_id, sku, lot_id, quantity, price_override) VALUES (?, ?, ?, 1, 10)",
                 {Value(oid), Value(sku), Value(lot)});
      order = Value(oid);
    }
    c->execute(
        "INSERT INTO stock_moves (date, kind, from_lot, to_lot, sales_person_id, vials, money_mode, unit_price, "
        "created_at, created_by, order_id) VALUES ('2026-01-15', 'out', ?, ?, ?, 1, ?, ?, '2026-01-15T10:00:00', "
        "'owner', ?)",
        {Value(lot), Value(mine), Value(holder), Value(upfront ? "upfront" : "commission"),
         upfront ? Value(10.0) : Value(), order});
  }
  kr::db::set_meta(*c, "require_login", Value("1"));
  c->commit();
  kr::calc::regenerate_movements(*c);
  std::cout << "query plan of the sales people list:\n";
  for (const auto& row : c->execute(std::string("EXPLAIN QUERY PLAN ") + LIST_SQL).fetchall())
    std::cout << "  " << row[0].str() << "|" << row[1].str() << "|" << row[3].str() << "\n";
}

Served& served(int orders) {
  Served& s = kr::bench::served<Picked>("sales", orders, add_sales_people);
  kr::bench::sign_in_owner_and_rep(s);
  return s;
}

void page(benchmark::State& state, const std::string& path, bool as_rep) {
  Served& s = served(static_cast<int>(state.range(0)));
  const std::string target = path == "person" ? "/sales-people/" + std::to_string(s.upfront) : path;
  kr::bench::timed_page(state, *s.server, target, as_rep ? s.rep_cookie : s.owner_cookie);
}

template <class Call>
void bare(benchmark::State& state, Call&& call) {
  kr::bench::timed_bare(state, served(static_cast<int>(state.range(0))), call);
}

#define BOTH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()

void BM_PersonPage(benchmark::State& state) { page(state, "person", false); }
BOTH(BM_PersonPage);
void BM_PersonPageBare(benchmark::State& state) {
  bare(state,
       [](kr::db::Connection& c, Served& s) { kr::sales::person_page(c, *kr::sales::person(c, s.upfront), true); });
}
BOTH(BM_PersonPageBare);
void BM_PeopleList(benchmark::State& state) { page(state, "/sales-people", false); }
BOTH(BM_PeopleList);
void BM_PeopleListBare(benchmark::State& state) {
  bare(state, [](kr::db::Connection& c, Served&) { kr::sales::people_page(c); });
}
BOTH(BM_PeopleListBare);
void BM_MyHome(benchmark::State& state) { page(state, "/my", true); }
BOTH(BM_MyHome);
void BM_MyHomeBare(benchmark::State& state) {
  bare(state, [](kr::db::Connection& c, Served& s) { kr::sales::my_home(c, *kr::sales::person(c, s.rep)); });
}
BOTH(BM_MyHomeBare);
void BM_MyStock(benchmark::State& state) { page(state, "/my/stock", true); }
BOTH(BM_MyStock);
void BM_MyStockBare(benchmark::State& state) {
  bare(state, [](kr::db::Connection& c, Served& s) { kr::sales::held_lots(c, s.rep); });
}
BOTH(BM_MyStockBare);

}  // namespace

KR_BENCHMARK_MAIN();
