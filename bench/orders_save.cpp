// The order save (POST /orders/<id>/save, a changed note and discount with
// their "__was" companions) through the real server on the synthetic
// business at 500 orders and at 50,000 orders (topped up to 200,000 lines
// and 300,000 movement rows), side by side in one run. The save rebuilds
// only the saved order's movement rows, so the two sizes should cost about
// the same: the goal is the large business's p95 within 1.5 times the small
// one's, with no movement row of any other order changed. Beside each, the
// floor: the save's own writes and rebuild called straight on a connection.
//
//   bench_orders_save [repetitions=60]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "calc/stock/movements.h"
#include "db/db.h"
#include "orders/orders.h"
#include "serving.h"
#include "synthetic_business.h"
#include "web/session.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* CODE = "bench-form-code";

struct Stats {
  double median, p95, min, max;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)], v.front(), v.back()};
}
void print(const char* name, const std::vector<double>& v) {
  Stats s = stats(v);
  std::printf("  %-36s median %7.2f ms   p95 %7.2f   min %7.2f   max %7.2f\n", name, s.median, s.p95, s.min, s.max);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Extra lines and hand-entered movement rows on the business's other orders
// until it holds `lines` lines and `log` movement rows.
void top_up(const std::filesystem::path& db, int64_t lines, int64_t log) {
  auto c = kr::db::connect(db);
  auto open = kr::db::books_unlocked(*c);
  c->execute("BEGIN");
  const int64_t have_lines = c->execute("SELECT COUNT(*) FROM order_lines").scalar().as_int();
  if (have_lines < lines)
    c->execute(
        "INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) SELECT ol.order_id, 50 + r.n, ol.sku, "
        "ol.lot_id, 1 FROM order_lines ol JOIN orders o ON o.order_id = ol.order_id "
        "CROSS JOIN (SELECT 1 AS n UNION ALL SELECT 2 UNION ALL SELECT 3) r "
        "WHERE o.status = 'Delivered' LIMIT ?",
        {kr::Value(lines - have_lines)});
  c->commit();
  kr::calc::regenerate_movements(*c);
  const int64_t have_log = c->execute("SELECT COUNT(*) FROM movements").scalar().as_int();
  if (have_log < log) {
    c->execute("BEGIN");
    c->execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO movements (date, lot_id, transaction_type, qty_signed, reference, source, source_id) "
        "SELECT '2026-02-01', (SELECT lot_id FROM lots LIMIT 1), 'Adjustment', 0, 'bench', 'Manual', 'b' || i FROM n",
        {kr::Value(log - have_log)});
    c->commit();
  }
}

struct Figures {
  std::vector<double> save, floor;
  int64_t orders = 0, lines = 0, log = 0, changed = 0, changed_elsewhere = 0;
};

// Movement rows as "id|reference".
std::set<std::string> log_rows(kr::db::Connection& c) {
  std::set<std::string> out;
  for (const auto& r : c.execute("SELECT id, COALESCE(reference, '') FROM movements").fetchall())
    out.insert(r[0].str() + "|" + r[1].str());
  return out;
}

Figures measure(int n, bool big, int reps) {
  kr::bench::SyntheticBusiness b(big ? "save-large" : "save-small", n);
  if (big) top_up(b.db, 200000, 300000);
  Figures f;
  auto c = kr::db::connect(b.db);
  f.orders = c->execute("SELECT COUNT(*) FROM orders").scalar().as_int();
  f.lines = c->execute("SELECT COUNT(*) FROM order_lines").scalar().as_int();
  f.log = c->execute("SELECT COUNT(*) FROM movements").scalar().as_int();
  // A Pending order with lots on its lines, halfway through the business.
  const std::string order =
      c->execute(
           "SELECT o.order_id FROM orders o WHERE o.status = 'Pending' AND EXISTS (SELECT 1 FROM order_lines ol "
           "WHERE ol.order_id = o.order_id AND ol.lot_id IS NOT NULL) ORDER BY o.order_id LIMIT 1 OFFSET ?",
           {kr::Value(static_cast<int64_t>(
               c->execute("SELECT COUNT(*) / 2 FROM orders WHERE status = 'Pending'").scalar().as_int()))})
          .scalar()
          .str();
  if (order.empty()) fail("no Pending order with lots");

  kr::bench::Serving serving(b.dir);
  const std::string cookie = kr::web::encode_session(serving.app->signer(), kr::Map{{"csrf", CODE}});
  httplib::Client cli("127.0.0.1", serving.port());
  cli.set_keep_alive(true);
  cli.set_read_timeout(60, 0);
  const httplib::Headers h{{"Cookie", "kr_session=" + cookie}};
  // The day's first-page jobs run on the first request: not part of a save.
  if (auto r = cli.Get("/orders/" + order, h); !r) fail("first page");
  const std::set<std::string> before = log_rows(*c);
  for (int i = 0; i < reps; ++i) {
    const std::string note = "note " + std::to_string(i);
    auto t = Clock::now();
    auto r = cli.Post("/orders/" + order + "/save", h,
                      httplib::Params{{"csrf_token", CODE},
                                      {"notes", note},
                                      {"notes__was", "old"},
                                      {"discount", i % 2 ? "0" : "0.5"},
                                      {"discount__was", "x"},
                                      {"shipping", "5"},
                                      {"shipping__was", "5"}});
    f.save.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    if (!r || r->status != 302) fail("order save: " + std::to_string(r ? r->status : -1));
  }
  // The floor: the save's own writes, money refresh and rebuild of this
  // order's movements straight on a connection.
  for (int i = 0; i < reps; ++i) {
    auto t = Clock::now();
    kr::db::_write_lock(*c);
    c->execute("UPDATE orders SET notes = ?, discount = ? WHERE order_id = ?",
               {kr::Value("floor " + std::to_string(i)), kr::Value(i % 2 ? 0.0 : 0.5), kr::Value(order)});
    kr::orders::_refresh_code_discount(*c, order);
    kr::orders::_refresh_auto_fee(*c, order);
    c->commit();
    kr::calc::regenerate_movements(*c, kr::calc::Ids{order});
    f.floor.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  const std::set<std::string> after = log_rows(*c);
  std::vector<std::string> diff;
  std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(diff));
  f.changed = static_cast<int64_t>(diff.size());
  for (const auto& row : diff)
    if (row.substr(row.find('|') + 1) != order) ++f.changed_elsewhere;
  return f;
}

void report(const char* title, const Figures& f) {
  std::printf("%s: %lld orders, %lld lines, %lld movement rows\n", title, static_cast<long long>(f.orders),
              static_cast<long long>(f.lines), static_cast<long long>(f.log));
  print("POST /orders/<id>/save", f.save);
  print("floor: update, refresh, rebuild", f.floor);
  std::printf("  movement rows changed over the run: %lld (of other orders: %lld)\n", static_cast<long long>(f.changed),
              static_cast<long long>(f.changed_elsewhere));
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  const Figures small = measure(500, false, reps);
  const Figures large = measure(50000, true, reps);
  report("small business", small);
  report("large business", large);
  std::printf("large / small p95 ratio: %.2fx (goal: within 1.5x); median ratio %.2fx\n",
              stats(large.save).p95 / stats(small.save).p95, stats(large.save).median / stats(small.save).median);
  return 0;
}
