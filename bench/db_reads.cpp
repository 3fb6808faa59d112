// The database layer's read-side speed-ups and the start-up sequence, on the
// fixture business (one to three lines an order, a customer for every six
// orders): the one-record reads (one order, a customer's orders, one
// customer, an order's lines, one lot) through their fast form beside a
// hand-written indexed query for the same figures at three sizes (the fast
// time should stay flat as orders grow), and through the plain view; a
// dashboard-like batch of view reads held and not held, taking a snapshot,
// and init_db on a file that is already up to date.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "paths/paths.h"
#include "synthetic_business.h"
#include "upgrade/upgrade.h"

namespace {

namespace fs = std::filesystem;
using kr::Value;

kr::bench::SyntheticBusiness& business(int orders) {
  static std::map<int, std::unique_ptr<kr::bench::SyntheticBusiness>> made;
  auto& b = made[orders];
  if (!b) b = std::make_unique<kr::bench::SyntheticBusiness>("reads", orders);
  ::setenv("KR_DATA_DIR", b->dir.c_str(), 1);
  kr::paths::load();
  return *b;
}

struct Shape {
  const char* sql;
  char by;  // keyed by an order ('o'), a customer ('c') or a lot ('l') id
  // The floor: a hand-written query over the indexes giving the same
  // figures for the same key.
  const char* floor;
};

// Per line: cost from the lot's batch with its QC entries.
#define KR_QC(what) "COALESCE((SELECT SUM(" what ") FROM qc_entries WHERE lot_id = b.lot_id), 0)"
#define KR_LINE_COST \
  "COALESCE((SELECT CASE WHEN b.vials_received - " KR_QC("vials") " > 0 THEN (b.vials_received * "    \
  "b.vial_cost + COALESCE(b.shipping_and_fees, 0) + " KR_QC("lab_fee") ") / (b.vials_received - " KR_QC( \
      "vials") ") END FROM lots lt JOIN lots b ON b.lot_id = COALESCE(NULLIF(lt.parent_lot_id, ''), "        \
               "lt.lot_id) WHERE lt.lot_id = ol.lot_id), p.est_vial_cost, 0)"
#define KR_LINES_OF_O "FROM order_lines ol LEFT JOIN products p ON p.sku = ol.sku WHERE ol.order_id = o.order_id"
#define KR_ORDER_FIGURES                                                                                               \
  "SELECT x.*, ROUND(COALESCE(x.subtotal, 0) - COALESCE(x.discount, 0) + COALESCE(x.shipping, 0) "                     \
  "- COALESCE(x.paid, 0) + COALESCE(x.refunded, 0), 2) AS balance_due FROM (SELECT o.*, "                              \
  "(SELECT SUM(ROUND(ol.quantity * COALESCE(ol.price_override, ol.price_list_price, ol.retail_at_sale, "               \
  "p.retail_price, 0), 2)) " KR_LINES_OF_O ") AS subtotal, (SELECT SUM(ol.quantity * " KR_LINE_COST ") " KR_LINES_OF_O \
  ") AS cogs, (SELECT SUM(amount) FROM payments WHERE order_id = o.order_id) AS paid, "                                \
  "(SELECT SUM(amount) FROM refunds WHERE order_id = o.order_id) AS refunded, c.name AS customer_name "                \
  "FROM orders o LEFT JOIN customers c ON c.customer_id = o.customer_id "

// A lot's stock as the lot view counts it, from the lot's own rows: lines
// sold less those on cancelled and draft orders (asked of the small index of
// such orders), own sales, QC entries unless overridden, restocked returns
// of its lines or put back into it, and stock moved out and (for a lot that
// is not split from a batch) in.
#define KR_NOT_COUNTED(col)                                                                     \
  "NOT EXISTS (SELECT 1 FROM orders o INDEXED BY ix_orders_not_counted WHERE o.order_id = " col \
  " AND (o.status "                                                                             \
  "= 'Cancelled' OR o.draft <> 0))"
#define KR_LOT_PARTS \
  "(SELECT COALESCE(SUM(ol.quantity), 0) FROM order_lines ol WHERE ol.lot_id = lf.lot_id AND " KR_NOT_COUNTED(    \
      "ol.order_id") ") AS sold, (SELECT COALESCE(SUM(sl.quantity), 0) FROM own_sale_lines sl JOIN own_sales s ON " \
                     "s.id = sl.sale_id WHERE sl.lot_id = lf.lot_id AND sl.counts_stock = 1 AND COALESCE(s.status, "   \
                     "'') <> 'Cancelled') AS own, COALESCE(lf.test_vials_override, (SELECT SUM(CASE WHEN category = "  \
                     "'QC / Testing' THEN vials ELSE 0 END) FROM qc_entries WHERE lot_id = lf.lot_id), 0) AS "          \
                     "test_vials, COALESCE(lf.writeoff_vials_override, (SELECT SUM(CASE WHEN COALESCE(category, '') "   \
                     "<> 'QC / Testing' THEN vials ELSE 0 END) FROM qc_entries WHERE lot_id = lf.lot_id), 0) AS "       \
                     "writeoff_vials, (SELECT COALESCE(SUM(ri.quantity), 0) FROM returned_items ri LEFT JOIN "          \
                     "order_lines rl ON rl.id = ri.order_line_id WHERE ri.restock = 1 AND (ri.lot_id = lf.lot_id OR "   \
                     "ri.order_line_id IN (SELECT id FROM order_lines WHERE lot_id = lf.lot_id)) AND "                  \
                     "COALESCE(ri.lot_id, rl.lot_id) = lf.lot_id AND " KR_NOT_COUNTED(                                  \
                         "rl.order_id") ") AS restocked, (SELECT COALESCE(SUM(vials), 0) FROM stock_moves WHERE "      \
                                        "from_lot = lf.lot_id AND NOT (kind = 'out' AND COALESCE(order_id, '') <> '')) AS moved_out, (SELECT COALESCE(SUM(vials), 0) FROM "     \
                                        "stock_moves WHERE to_lot = lf.lot_id) AS moved_in"
// A lot still On Order holds nothing yet.
#define KR_ON_HAND                                                                                                 \
  "CASE WHEN l.status = 'On Order' THEN 0 ELSE COALESCE(l.vials_received, 0) - COALESCE(l.prior_depletion_vials, " \
  "0) - f.sold - f.own - f.test_vials - f.writeoff_vials + f.restocked - f.moved_out + CASE WHEN "                 \
  "COALESCE(l.parent_lot_id, '') <> '' THEN 0 ELSE f.moved_in END END"
// The lot page's figures: stock, what was sold, returned and taken in, QC.
#define KR_LOT_FIGURES                                                                                            \
  "SELECT l.*, " KR_ON_HAND                                                                                       \
  " AS on_hand, f.sold + f.own AS sold, f.restocked AS returned, ROUND(f.revenue, 2) "                            \
  "AS revenue, f.test_vials, f.writeoff_vials, p.product_name FROM lots l LEFT JOIN products p ON p.sku = l.sku " \
  "JOIN (SELECT lf.lot_id, " KR_LOT_PARTS                                                                         \
  ", (SELECT COALESCE(SUM(ROUND(ol.quantity * "                                                                   \
  "COALESCE(ol.price_override, ol.price_list_price, ol.retail_at_sale, pp.retail_price, 0), 2)), 0) FROM "        \
  "order_lines ol LEFT JOIN products pp ON pp.sku = ol.sku WHERE ol.lot_id = lf.lot_id AND " KR_NOT_COUNTED(      \
      "ol.order_id") ") AS revenue FROM lots lf) f ON f.lot_id = l.lot_id "
// A line's stock check needs the lot's stock alone.
#define KR_LOT_STOCK                                                                             \
  "SELECT l.lot_id, " KR_ON_HAND " AS on_hand FROM lots l JOIN (SELECT lf.lot_id, " KR_LOT_PARTS \
  " FROM "                                                                                       \
  "lots lf) f ON f.lot_id = l.lot_id "

const Shape kShapes[] = {
    {"SELECT * FROM v_order WHERE order_id = ?", 'o', KR_ORDER_FIGURES "WHERE o.order_id = ?1) x"},
    {"SELECT * FROM v_order WHERE customer_id = ? ORDER BY order_date DESC", 'c',
     KR_ORDER_FIGURES "WHERE o.customer_id = ?1) x ORDER BY x.order_date DESC"},
    {"SELECT * FROM v_customer WHERE customer_id = ?", 'c',
     "SELECT c.*, COUNT(o.order_id), MIN(o.order_date), MAX(o.order_date), ROUND(SUM(o.balance_due), 2) FROM "
     "customers c LEFT JOIN (" KR_ORDER_FIGURES "WHERE o.customer_id = ?1) x) o WHERE c.customer_id = ?1"},
    {"SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number", 'o',
     "SELECT ol.*, p.product_name, ROUND(ol.quantity * COALESCE(ol.price_override, ol.price_list_price, "
     "ol.retail_at_sale, p.retail_price, 0), 2), ol.quantity * " KR_LINE_COST ", lf.on_hand FROM order_lines ol "
     "LEFT JOIN products p ON p.sku = ol.sku LEFT JOIN (" KR_LOT_STOCK
     "WHERE l.lot_id IN (SELECT lot_id FROM order_lines WHERE order_id = ?1)) lf ON lf.lot_id = ol.lot_id "
     "WHERE ol.order_id = ?1 ORDER BY ol.seq, ol.id"},
    {"SELECT * FROM v_lot WHERE lot_id = ?", 'l', KR_LOT_FIGURES "WHERE l.lot_id = ?1"},
};

// The work SQLite does for one statement and key, counted rather than
// timed: virtual-machine steps, rows stepped through in full scans, and the
// statement's length, and rows put into automatic indexes.
struct Work {
  double vm_steps = 0, scan_steps = 0, sql_chars = 0, autoindex = 0;
};
// Temporary tables the statement's program opens (materialised subqueries,
// automatic indexes, IN lists, sorters): each costs an allocation of its
// own on every run, whatever the rows.
int temp_tables(kr::db::Connection& c, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  int n = 0;
  if (sqlite3_prepare_v2(c.handle(), ("EXPLAIN " + sql).c_str(), -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string op = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      n += op == "OpenEphemeral" || op == "OpenAutoindex" || op == "SorterOpen" || op == "OpenDup";
    }
  sqlite3_finalize(st);
  return n;
}
Work work_of(kr::db::Connection& c, const std::string& sql, const std::string& key) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(c.handle(), sql.c_str(), -1, &st, nullptr);
  if (rc != SQLITE_OK) return {};
  sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(st) == SQLITE_ROW) {
  }
  Work w{static_cast<double>(sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 0)),
         static_cast<double>(sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0)),
         static_cast<double>(sql.size()), static_cast<double>(sqlite3_stmt_status(st, SQLITE_STMTSTATUS_AUTOINDEX, 0))};
  sqlite3_finalize(st);
  return w;
}

// The hand-written lot figures beside the lot view's, for one key: how many
// differ (the floor must give the same figures to be a floor).
int figures_differ(kr::db::Connection& c, const Shape& s, const std::string& key) {
  // The lot view's one-lot read (its fast form), and the figures compared.
  const char* lot = "SELECT * FROM v_lot WHERE lot_id = ?";
  auto view_figures = [](const kr::db::Row& v) {
    return std::vector<Value>{v["vials_on_hand"], v["vials_sold"], v["vials_returned"],
                              v["lot_revenue"],   v["test_vials"], v["writeoff_vials"]};
  };
  int differ = 0;
  for (const auto& r : c.execute_plain(s.floor, {Value(key)}).fetchall()) {
    if (s.by == 'l') {
      auto view = c.execute(lot, {Value(key)}).fetchall();
      std::vector<Value> mine{r["on_hand"], r["sold"],       r["returned"],
                              r["revenue"], r["test_vials"], r["writeoff_vials"]};
      differ += view.size() != 1 || view_figures(view[0]) != mine;
    } else if (s.by == 'o' && !r["lot_id"].is_none()) {
      auto view = c.execute(lot, {r["lot_id"]}).fetchall();
      differ += view.empty() ? !r["on_hand"].is_none() : view[0]["vials_on_hand"] != r["on_hand"];
    }
  }
  return differ;
}

// range(0): the shape; range(1): the order count; range(2): 0 the plain
// view, 1 the fast read, 2 the hand-written floor, 3 the fast read's
// statement run as given (what the rewrite itself costs is 1 less 3).
void BM_OneRecordRead(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  auto& b = business(static_cast<int>(state.range(1)));
  auto c = kr::db::connect(b.db);
  const auto& keys = s.by == 'c' ? b.made.customer_ids : s.by == 'l' ? b.made.lot_ids : b.made.order_ids;
  // The statement SQLite runs, and its work for every tenth key on average.
  std::string ran = state.range(2) == 2 ? s.floor : s.sql;
  if (state.range(2) == 1 || state.range(2) == 3) {
    auto fast = kr::db::fast_rewrite(*c, s.sql, {Value(keys[0])});
    if (fast) ran = fast->sql;
  }
  Work sum;
  size_t sampled = 0;
  int differ = 0;
  for (size_t k = 0; k < keys.size(); k += 10, ++sampled) {
    Work w = work_of(*c, ran, keys[k]);
    sum.vm_steps += w.vm_steps;
    sum.scan_steps += w.scan_steps;
    sum.autoindex += w.autoindex;
    if (state.range(2) == 2 && (s.by == 'l' || state.range(0) == 3)) differ += figures_differ(*c, s, keys[k]);
  }
  if (state.range(2) == 2) state.counters["differ"] = differ;
  size_t i = 0;
  for (auto _ : state) {
    Value key(keys[(i++ * 7919) % keys.size()]);
    std::vector<kr::db::Row> rows;
    if (state.range(2) == 0) rows = c->execute_plain(s.sql, {key}).fetchall();
    if (state.range(2) == 1) rows = c->execute(s.sql, {key}).fetchall();
    if (state.range(2) == 2) rows = c->execute_plain(s.floor, {key}).fetchall();
    if (state.range(2) == 3) rows = c->execute_plain(ran, {key}).fetchall();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["vm_steps"] = sum.vm_steps / static_cast<double>(sampled);
  state.counters["scan_steps"] = sum.scan_steps / static_cast<double>(sampled);
  state.counters["autoindex"] = sum.autoindex / static_cast<double>(sampled);
  state.counters["sql_chars"] = static_cast<double>(ran.size());
  state.counters["temp_tables"] = temp_tables(*c, ran);
}
// Fast read and floor side by side, per shape and size.
BENCHMARK(BM_OneRecordRead)
    ->ArgNames({"shape", "orders", "way"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1000, 5000, 20000}, {1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneRecordRead)
    ->ArgNames({"shape", "orders", "way"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {5000, 20000}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// A dashboard-like page: 24 reads over the four heavy views.
void dashboard(kr::db::Connection& c, const kr::fixture::Business& made) {
  for (int k = 0; k < 3; ++k) {
    c.execute_plain("SELECT COUNT(*), SUM(order_total), SUM(balance_due) FROM v_order WHERE status = ?",
                    {Value(k ? "Pending" : "Delivered")})
        .fetchall();
    c.execute_plain("SELECT * FROM v_order ORDER BY order_date DESC, order_id DESC LIMIT 10").fetchall();
    c.execute_plain("SELECT * FROM v_order WHERE customer_id = ?",
                    {Value(made.customer_ids[static_cast<size_t>(k + 17)])})
        .fetchall();
    c.execute_plain(
         "SELECT lot_id, vials_on_hand FROM v_lot WHERE status = 'Available' ORDER BY vials_on_hand LIMIT 20")
        .fetchall();
    c.execute_plain("SELECT * FROM v_lot WHERE lot_id = ?", {Value(made.lot_ids[static_cast<size_t>(k + 5)])})
        .fetchall();
    c.execute_plain("SELECT sku, SUM(quantity) FROM v_order_line GROUP BY sku ORDER BY 2 DESC LIMIT 10").fetchall();
    c.execute_plain("SELECT * FROM v_order_line WHERE order_id = ?",
                    {Value(made.order_ids[static_cast<size_t>(k + 99)])})
        .fetchall();
    c.execute_plain("SELECT * FROM v_sku ORDER BY sku").fetchall();
  }
}

void BM_DashboardBatch(benchmark::State& state) {
  auto& b = business(20000);
  auto c = kr::db::connect(b.db);
  for (auto _ : state) {
    const kr::db::HeldViews held(*c, state.range(0) != 0);
    dashboard(*c, b.made);
  }
}
BENCHMARK(BM_DashboardBatch)->ArgName("held")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HoldViews(benchmark::State& state) {
  auto& b = business(20000);
  auto c = kr::db::connect(b.db);
  for (auto _ : state) {
    auto held = kr::db::hold_views(*c);
    state.PauseTiming();
    kr::db::release_views(*c, held);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HoldViews)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Snapshot(benchmark::State& state) {
  auto& b = business(20000);
  auto c = kr::db::connect(b.db);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(b.db)) / (1024.0 * 1024.0);
  for (auto _ : state) {
    auto snap = kr::db::snapshot(*c);
    benchmark::DoNotOptimize(snap.get());
  }
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_InitDbUpToDate(benchmark::State& state) {
  auto& b = business(20000);
  kr::upgrade::init_db(b.db)->close();
  for (auto _ : state) kr::upgrade::init_db(b.db)->close();
}
BENCHMARK(BM_InitDbUpToDate)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
