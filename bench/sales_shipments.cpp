// Incoming shipments and own sales at 1,000 and 20,000 orders of the
// synthetic business: the sales person's shipment list and one shipment's
// page through the real server with sign-in on (the commission person's
// 50 shipments added), each beside its own statements run bare; an own
// sale's add spreading one quantity over 50 of the business's lots beside
// 50 one-lot adds of the same vials, with the statements each lot costs;
// and splitting a 50-line shipment, whose movement rebuild touches only
// the lots it made. Each reports p50_ms and p95_ms over its iterations.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "access/access.h"
#include "calc/stock/movements.h"
#include "core/clock.h"
#include "db/db.h"
#include "page_timing.h"
#include "sales/own.h"
#include "sales/pages.h"
#include "sales/sales.h"
#include "sales/shipments.h"
#include "serving.h"
#include "signed_in_pages.h"
#include "support/statements.h"
#include "synthetic_business.h"
#include "web/session.h"

namespace {

using kr::Map;
using kr::Value;

constexpr int SHIPMENTS = 50;
constexpr int LOTS = 50;

struct Picked {
  int64_t rep = 0, consign = 0, sid = 0;
  std::string owner_cookie, rep_cookie;
};
using Served = kr::bench::Served<Picked>;

std::vector<std::string> vial_skus(kr::db::Connection& c, int n) {
  std::vector<std::string> out;
  for (const auto& r :
       c.execute("SELECT sku FROM products WHERE product_type = 'Vial' ORDER BY sku LIMIT ?", {Value(int64_t{n})})
           .fetchall())
    out.push_back(r[0].str());
  return out;
}

// The commission person's 50 shipments of three lines, a third of them
// counted; a consign person, with a price list, holding one vial of each
// of 50 business lots of one product.
void add_shipments(kr::bench::SyntheticBusiness& b, Picked& p) {
  auto c = kr::db::connect(b.db);
  c->execute("BEGIN");
  p.rep = c->execute("SELECT id FROM sales_people WHERE name = 'Jordan Reyes'").scalar().as_int();
  const auto skus = vial_skus(*c, 3);
  for (int i = 0; i < SHIPMENTS; ++i) {
    std::vector<kr::sales::ShipmentRow> rows;
    for (const auto& sku : skus) rows.push_back({sku, std::to_string(1 + i % 4), "10"});
    const int64_t sid =
        kr::sales::shipment_new(*c, p.rep, "1Z" + std::to_string(i), "Bench Supplier", rows, std::string("bench"));
    if (i % 3 == 0) {
      std::map<int64_t, Value> got;
      for (const auto& l : kr::sales::shipment_lines(*c, sid)) got[l.get("id").as_int()] = l.get("expected_vials");
      kr::sales::shipment_receive(*c, sid, got, kr::clock::today(), std::string("bench"));
    }
    p.sid = sid;
  }
  const std::string sku = skus.front();
  const Value list = c->execute("SELECT id FROM price_lists ORDER BY id LIMIT 1").scalar();
  c->execute("INSERT OR IGNORE INTO price_list_items (price_list_id, sku, price) VALUES (?, ?, 30)",
             {list, Value(sku)});
  kr::sales::NewPerson np;
  np.name = "Bench Consign";
  np.money_mode = "consign";
  np.price_list_id = list;
  p.consign = kr::sales::add_person(*c, np);
  c->execute(
      "INSERT INTO customers (customer_id, name, sales_person_id, status) VALUES ('C-BENCH', 'Bench Buyer', ?, "
      "'Active')",
      {Value(p.consign)});
  for (int i = 0; i < LOTS; ++i) {
    const std::string lot = "BENCH-HELD-" + std::to_string(100 + i);
    c->execute(
        "INSERT INTO lots (lot_id, sku, vials_received, status, holder, owned_by_holder, date_received) "
        "VALUES (?, ?, 1, 'Available', ?, 0, '2026-01-15')",
        {Value(lot), Value(sku), Value(p.consign)});
  }
  kr::db::set_meta(*c, "require_login", Value("1"));
  c->commit();
  kr::calc::regenerate_movements(*c);
}

Served& served(int orders) {
  Served& s = kr::bench::served<Picked>("sales_shipments", orders, add_shipments);
  kr::bench::sign_in_owner_and_rep(s);
  return s;
}

void page(benchmark::State& state, bool mine) {
  Served& s = served(static_cast<int>(state.range(0)));
  const std::string target = mine ? "/my/shipments" : "/sales-people/shipments/" + std::to_string(s.sid);
  kr::bench::timed_page(state, *s.server, target, mine ? s.rep_cookie : s.owner_cookie);
}

template <class Call>
void bare(benchmark::State& state, Call&& call) {
  kr::bench::timed_bare(state, served(static_cast<int>(state.range(0))), call);
}

// One own sale's add of `per_call` vials, `calls` times, each in a
// transaction rolled back after: the file stays as it was between runs.
void adds(benchmark::State& state, int calls, int per_call) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  const std::string sku = c->execute("SELECT sku FROM lots WHERE lot_id = 'BENCH-HELD-100'").scalar().str();
  std::vector<int64_t> statements;
  kr::bench::timed(state, [&] {
    kr::db::_write_lock(*c);
    const int64_t sale = kr::sales::own_sale_new(*c, s.consign, Value("C-BENCH"));
    for (int i = 0; i < calls; ++i) {
      kr::testing::StatementCounter n(*c);
      kr::sales::own_sale_add(*c, sale, sku, Value(int64_t{per_call}));
      if (statements.size() < 3 && calls > 1 && (i <= 1 || i == calls - 1)) statements.push_back(n.count());
    }
    c->rollback();
  });
  // The first add also makes the sale's settlement order (and the person's
  // customer); from the second on, each costs the same whatever came before.
  if (statements.size() == 3) {
    state.counters["statements_first_lot"] = static_cast<double>(statements[0]);
    state.counters["statements_second_lot"] = static_cast<double>(statements[1]);
    state.counters["statements_last_lot"] = static_cast<double>(statements[2]);
  }
}

#define BOTH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()

void BM_MyShipments(benchmark::State& state) { page(state, true); }
BOTH(BM_MyShipments);
void BM_MyShipmentsBare(benchmark::State& state) {
  bare(state, [](kr::db::Connection& c, Served& s) {
    for (const auto& sh : kr::sales::shipments_of(c, s.rep)) kr::sales::shipment_lines(c, sh.get("id").as_int());
    kr::sales::vial_products(c);
  });
}
BOTH(BM_MyShipmentsBare);
void BM_ShipmentPage(benchmark::State& state) { page(state, false); }
BOTH(BM_ShipmentPage);
void BM_ShipmentPageBare(benchmark::State& state) {
  bare(state, [](kr::db::Connection& c, Served& s) {
    auto sh = kr::sales::shipment(c, s.sid);
    kr::sales::person(c, sh->get("sales_person_id").as_int());
    kr::sales::shipment_lines(c, s.sid);
  });
}
BOTH(BM_ShipmentPageBare);

void BM_OwnAddSpread50(benchmark::State& state) { adds(state, 1, LOTS); }
BOTH(BM_OwnAddSpread50);
void BM_OwnAdd50OneLotAdds(benchmark::State& state) { adds(state, LOTS, 1); }
BOTH(BM_OwnAdd50OneLotAdds);

// A 50-line shipment counted, then split half and half, on a copy of the
// file each time (the split commits); the movement rows rebuilt are
// counted against the lots it made.
void BM_Split50Lines(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  const auto skus = vial_skus(*c, 1);
  double touched = 0, made_lots = 0;
  for (auto _ : state) {
    state.PauseTiming();
    kr::db::_write_lock(*c);
    const std::vector<kr::sales::ShipmentRow> rows(LOTS, {skus.front(), "2", "10"});
    std::map<int64_t, Value> got;
    std::map<int64_t, std::pair<Value, Value>> parts;
    const int64_t sid = kr::sales::shipment_new(*c, s.rep, "", "", rows);
    for (const auto& l : kr::sales::shipment_lines(*c, sid)) {
      got[l.get("id").as_int()] = Value(20);
      parts[l.get("id").as_int()] = {Value(10), Value("2.5")};
    }
    kr::sales::shipment_receive(*c, sid, got, kr::clock::today());
    const int64_t before = c->execute("SELECT COUNT(*) FROM movements").scalar().as_int();
    state.ResumeTiming();
    auto made = kr::sales::shipment_split(*c, sid, parts);
    state.PauseTiming();
    touched = static_cast<double>(c->execute("SELECT COUNT(*) FROM movements").scalar().as_int() - before);
    made_lots = static_cast<double>(made.size());
    // Put the file back as it was.
    c->execute("BEGIN");
    for (const auto& lot : made) {
      c->execute("DELETE FROM movements WHERE lot_id = ?", {Value(lot)});
      c->execute("DELETE FROM lots WHERE lot_id = ?", {Value(lot)});
    }
    c->execute("DELETE FROM inbound_lines WHERE shipment_id = ?", {Value(sid)});
    c->execute("DELETE FROM inbound_shipments WHERE id = ?", {Value(sid)});
    c->commit();
    state.ResumeTiming();
  }
  state.counters["lots_made"] = made_lots;
  state.counters["movement_rows_added"] = touched;
}
BENCHMARK(BM_Split50Lines)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

}  // namespace

KR_BENCHMARK_MAIN();
