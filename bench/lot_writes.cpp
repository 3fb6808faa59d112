// The lot writes, through the real server on loopback unless said:
// (1) the pages they add at 1,000 and 20,000 orders of the synthetic
//     business, each beside the bare read of its main query on the same file:
//     the new-lot form (products and vendors), the lot-edit form (the lot's
//     v_lot row, products and vendors), Receiving, QC and opening stock;
// (2) a lot-edit save with its rebuild of that lot's movements beside a
//     rebuild of the whole movement log, at about 100,000 order lines;
// (3) opening stock's giving of waiting lines their lots, called directly
//     in one transaction (rolled back after each run) with 200 new lots and
//     500, 1,000 and 2,000 waiting lines: its time and its statements per
//     waiting line.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "access/access.h"
#include "calc/stock/movements.h"
#include "db/db.h"
#include "lots/opening.h"
#include "serving.h"
#include "support/statements.h"
#include "synthetic_business.h"
#include "upgrade/upgrade.h"
#include "web/session.h"

namespace {

constexpr const char* CODE = "bench-form-code";

struct Picked {
  std::string lot, cookie;
  kr::Map session;  // the owner's, signed into `cookie` once the server runs
  double lines = 0;
};
using Served = kr::bench::Served<Picked>;

Served& served(int orders) {
  Served& s = kr::bench::served<Picked>("lot-writes", orders, [](kr::bench::SyntheticBusiness& b, Picked& p) {
    auto c = kr::db::connect(b.db);
    // A lot from the middle of the business, with sales.
    p.lot = c->execute(
                 "SELECT lot_id FROM lots l WHERE EXISTS (SELECT 1 FROM order_lines ol WHERE ol.lot_id = "
                 "l.lot_id) ORDER BY lot_id LIMIT 1 OFFSET (SELECT COUNT(*) / 2 FROM lots)")
                .scalar()
                .str();
    if (p.lot.empty()) p.lot = c->execute("SELECT MIN(lot_id) FROM lots").scalar().str();
    p.lines = c->execute("SELECT COUNT(*) FROM order_lines").scalar().as_real();
    // The owner's session with the form code, for the saves.
    kr::Map& session = p.session;
    session.set("csrf", CODE);
    kr::Value owner =
        c->execute("SELECT id FROM users WHERE role = 'owner' AND active = 1 ORDER BY id LIMIT 1").scalar();
    if (owner.is_number()) {
      session.set("uid", owner);
      session.set("ver", c->execute("SELECT session_ver FROM users WHERE id = ?", {owner}).scalar());
      session.set("sid", kr::access::new_sid());
      session.set("ep", kr::access::session_epoch(*c));
    }
  });
  if (s.cookie.empty()) s.cookie = kr::web::encode_session(s.server->app->signer(), s.session);
  return s;
}

void page(benchmark::State& state, const std::string& path) {
  Served& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  const std::string target = path == "edit" ? "/lots/" + s.lot + "/edit" : path;
  for (auto _ : state) {
    auto r = client.Get(target);
    if (!r || r->status != 200) state.SkipWithError(("no 200 from " + target).c_str());
  }
}

void bare(benchmark::State& state, const std::vector<std::string>& sql, bool lot_param = false) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  size_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    for (const auto& q : sql)
      rows += (lot_param && q.find('?') != std::string::npos ? c->execute(q, {kr::Value(s.lot)}) : c->execute(q))
                  .fetchall()
                  .size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}

#define BOTH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()

const std::vector<std::string> CHOICES{"SELECT * FROM products ORDER BY sku",
                                       "SELECT * FROM vendors ORDER BY vendor_name"};

void BM_NewLotForm(benchmark::State& state) { page(state, "/lots/new"); }
BOTH(BM_NewLotForm);
void BM_NewLotFormBare(benchmark::State& state) { bare(state, CHOICES); }
BOTH(BM_NewLotFormBare);

void BM_LotEditForm(benchmark::State& state) { page(state, "edit"); }
BOTH(BM_LotEditForm);
void BM_LotEditFormBare(benchmark::State& state) {
  std::vector<std::string> sql{"SELECT * FROM v_lot WHERE lot_id = ?"};
  sql.insert(sql.end(), CHOICES.begin(), CHOICES.end());
  bare(state, sql, true);
}
BOTH(BM_LotEditFormBare);

void BM_Receiving(benchmark::State& state) { page(state, "/receiving"); }
BOTH(BM_Receiving);
void BM_ReceivingBare(benchmark::State& state) {
  bare(state, {"SELECT * FROM v_lot WHERE status IN ('On Order', 'Quarantine') ORDER BY status, lot_id"});
}
BOTH(BM_ReceivingBare);

void BM_Qc(benchmark::State& state) { page(state, "/qc"); }
BOTH(BM_Qc);
void BM_QcBare(benchmark::State& state) {
  bare(state, {"SELECT * FROM v_qc ORDER BY COALESCE(date, '') = '', date DESC, id DESC",
               "SELECT lot_id, product_name, vials_available FROM v_lot ORDER BY lot_id"});
}
BOTH(BM_QcBare);

void BM_OpeningStock(benchmark::State& state) { page(state, "/inventory/opening-stock"); }
BOTH(BM_OpeningStock);
void BM_OpeningStockBare(benchmark::State& state) {
  bare(state, {"SELECT p.sku, p.product_name, p.retail_price FROM products p WHERE COALESCE(p.not_for_sale, 0) = 0 "
               "AND p.product_type = 'Vial' AND NOT EXISTS (SELECT 1 FROM lots l WHERE l.sku = p.sku) "
               "ORDER BY lower(p.product_name)",
               "SELECT ol.sku, SUM(ol.quantity) FROM order_lines ol JOIN orders o ON o.order_id = ol.order_id "
               "WHERE COALESCE(ol.lot_id, '') = '' AND o.status = 'Pending' AND COALESCE(o.ship_date, '') = '' "
               "AND ol.sku IS NOT NULL GROUP BY ol.sku"});
}
BOTH(BM_OpeningStockBare);

// ---- (2) a lot-edit save beside a whole rebuild, at about 100,000 order lines ----

constexpr int BIG = 40000;

void BM_LotEditSave(benchmark::State& state) {
  Served& s = served(BIG);
  httplib::Client client("127.0.0.1", s.server->port());
  int n = 0;
  for (auto _ : state) {
    httplib::Params form{{"csrf_token", CODE}, {"notes", "bench " + std::to_string(++n)}};
    auto r = client.Post("/lots/" + s.lot + "/edit", {{"Cookie", "kr_session=" + s.cookie}}, form);
    if (!r || r->status != 302 || r->get_header_value("Location") != "/lots/" + s.lot)
      state.SkipWithError("the save was not answered with the lot page");
  }
  state.counters["order_lines"] = s.lines;
}
BENCHMARK(BM_LotEditSave)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_WholeRebuild(benchmark::State& state) {
  Served& s = served(BIG);
  auto c = kr::db::connect(s.business->db);
  for (auto _ : state) kr::calc::regenerate_movements(*c);
  state.counters["order_lines"] = s.lines;
}
BENCHMARK(BM_WholeRebuild)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// ---- (3) waiting lines given the lots opening stock made ----

struct Waiting : kr::bench::EmptyBusiness {
  explicit Waiting(int lines) : EmptyBusiness("waiting", lines) {}
  std::unique_ptr<kr::db::Connection> conn;
};

// 200 products, each with one new lot of 100 vials, and `lines` waiting
// lines of 3 vials spread over them, one line an order.
Waiting& waiting(int lines) {
  static std::map<int, std::unique_ptr<Waiting>> made;
  auto& w = made[lines];
  if (!w) {
    w = std::make_unique<Waiting>(lines);
    w->conn = kr::upgrade::init_db(w->db);
    auto& c = *w->conn;
    c.execute("BEGIN");
    std::vector<kr::db::Params> products, lots, orders, order_lines;
    for (int p = 0; p < 200; ++p) {
      const std::string sku = "OS-" + std::to_string(p);
      products.push_back({kr::Value(sku), kr::Value("Product " + std::to_string(p))});
      lots.push_back({kr::Value(sku + "-1217"), kr::Value(sku)});
    }
    for (int i = 0; i < lines; ++i) {
      const std::string id = "ORD-" + std::to_string(10000 + i);
      orders.push_back({kr::Value(id), kr::Value("2026-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 9))});
      order_lines.push_back({kr::Value(id), kr::Value("OS-" + std::to_string(i % 200))});
    }
    c.executemany("INSERT INTO products (sku, product_name) VALUES (?, ?)", products);
    c.executemany(
        "INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES (?, ?, 100, "
        "'Available', '2026-12-17')",
        lots);
    c.executemany("INSERT INTO orders (order_id, order_date, status) VALUES (?, ?, 'Pending')", orders);
    c.executemany("INSERT INTO order_lines (order_id, seq, sku, quantity) VALUES (?, 1, ?, 3)", order_lines);
    c.commit();
  }
  kr::bench::use_data_dir(w->dir);
  return *w;
}

void BM_GiveWaitingLines(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  Waiting& w = waiting(lines);
  kr::testing::StatementCounter counter(*w.conn);
  int64_t statements = 0, given = 0;
  for (auto _ : state) {
    counter.reset();
    w.conn->execute("BEGIN");
    given = kr::lots::_give_waiting_lines(*w.conn);
    statements = counter.count();
    state.PauseTiming();
    w.conn->rollback();
    state.ResumeTiming();
  }
  state.counters["given"] = static_cast<double>(given);
  state.counters["statements_per_line"] = static_cast<double>(statements) / lines;
  state.counters["us_per_line"] = benchmark::Counter(
      static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GiveWaitingLines)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace

KR_BENCHMARK_MAIN();
