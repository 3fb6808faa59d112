// The row checks around an order line's write, as the spreadsheet apply
// will run them for each row of the order lines tab.
//
// A generated business of 25 products, 5,000 orders and the same 25,000
// order lines, with 500 lots and then with 5,000 lots (50 and 5 lines a lot):
//   (a) the order-line row: in a savepoint, _lot_now before, the INSERT,
//       _line_stock after, rolled back;
//   (b) the lot check: _lot_figures and _lot_after of one lot;
// each beside the floor, hand-written SQL reading the same lot's figures
// from the tables (received less lines and write-offs), and beside the
// same one-lot read of the lot view without the one-lot rewrite (the whole
// view worked out), so the cost of not reading one lot alone shows.
// The time per row with 5,000 lots should be within 1.5 times that with 500.
// The query plan of the rewritten one-lot read is printed with the figures.
//   (c) _required_defaults of order_lines per call, beside the same map read
//       once and copied from a cache.
//
//   bench_roundtrip_checks [reps=2000]
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/savepoint.h"
#include "exchange/roundtrip/roundtrip.h"
#include "timing.h"
#include "upgrade/upgrade.h"

namespace {

namespace fs = std::filesystem;
namespace rt = kr::roundtrip;
using kr::Value;
using kr::bench::Clock;

constexpr int ORDERS = 5000, LINES = 25000, SKUS = 25;

std::string lot_name(int i) { return "LOT-" + std::to_string(i); }

// A fresh database of `lots` lots carrying the same lines.
std::unique_ptr<kr::db::Connection> business(const fs::path& file, int lots) {
  auto conn = kr::upgrade::init_db(file);
  conn->execute("BEGIN");
  for (int s = 0; s < SKUS; ++s)
    conn->execute("INSERT INTO products (sku, product_name) VALUES (?, ?)",
                  {Value("SKU-" + std::to_string(s)), Value("Product " + std::to_string(s))});
  for (int l = 0; l < lots; ++l)
    conn->execute(
        "INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES (?, ?, 100000, "
        "'Available', '2026-01-10')",
        {Value(lot_name(l)), Value("SKU-" + std::to_string(l % SKUS))});
  conn->execute("INSERT INTO customers (customer_id, name) VALUES ('C1', 'Buyer')");
  for (int o = 0; o < ORDERS; ++o)
    conn->execute(
        "INSERT INTO orders (order_id, order_date, customer_id, status, ship_date) VALUES (?, "
        "'2026-02-01', 'C1', 'Shipped', '2026-02-02')",
        {Value("ORD-" + std::to_string(o))});
  for (int i = 0; i < LINES; ++i) {
    const int lot = i % lots;
    conn->execute(
        "INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity, price_override) VALUES (?, ?, ?, "
        "?, 2, 10)",
        {Value("ORD-" + std::to_string(i % ORDERS)), Value(i / ORDERS), Value("SKU-" + std::to_string(lot % SKUS)),
         Value(lot_name(lot))});
  }
  conn->execute("INSERT INTO orders (order_id, customer_id, status) VALUES ('ORD-NEW', 'C1', 'Pending')");
  conn->commit();
  return conn;
}

void report(const char* what, int lots, const std::vector<double>& us) {
  const auto s = kr::bench::spread(us);
  std::printf("  %-44s lots=%-5d median %8.1f us  p10 %8.1f  p90 %8.1f  (min %.1f, max %.1f)\n", what, lots, s.median,
              s.p10, s.p90, s.min, s.max);
}

std::vector<double> time_each(int reps, const std::function<void(int)>& fn) {
  std::vector<double> us;
  us.reserve(reps);
  for (int i = 0; i < reps; ++i) {
    const auto t = Clock::now();
    fn(i);
    us.push_back(kr::bench::ms_since(t) * 1000);
  }
  return us;
}

// The floor: one lot's available vials read from the tables by hand.
double floor_available(kr::db::Connection& c, const Value& lot) {
  return c
      .execute_plain(
          "SELECT l.vials_received - COALESCE((SELECT SUM(quantity) FROM order_lines WHERE lot_id = "
          "l.lot_id), 0) - COALESCE((SELECT SUM(vials) FROM qc_entries WHERE lot_id = l.lot_id), 0) "
          "FROM lots l WHERE l.lot_id = ?",
          {lot})
      .scalar()
      .as_real();
}

void run_size(int lots, int reps) {
  const fs::path file = fs::temp_directory_path() /
                        ("kr-bench-rtchecks-" + std::to_string(::getpid()) + "-" + std::to_string(lots) + ".db");
  auto conn = business(file, lots);
  std::printf("%d lots, %d order lines\n", lots, LINES);
  // The plan of the one-lot read as the check after a write makes it: with
  // the row written and not yet committed, and before any write.
  auto plan = [&](const char* when) {
    const std::string sql = "SELECT lot_id, vials_available FROM v_lot WHERE lot_id = ?";
    const auto fast = kr::db::fast_rewrite(*conn, sql, {Value(lot_name(1))});
    std::printf("  plan of `%s` %s (%s):\n", sql.c_str(), when, fast ? "rewritten to one lot" : "NOT rewritten");
    for (const auto& r : conn->execute_plain("EXPLAIN QUERY PLAN " + (fast ? fast->sql : sql), {Value(lot_name(1))}))
      std::printf("    %s\n", r[3].str().c_str());
  };
  plan("before any write");
  // The apply runs every row inside its own transaction, each row in a
  // savepoint of its own: so does this.
  conn->execute("BEGIN IMMEDIATE");
  {
    kr::db::Savepoint sp(*conn);
    conn->execute("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-NEW', 1, 'SKU-1', ?, 1)",
                  {Value(lot_name(1))});
    plan("after a write");
    sp.rollback();
  }
  auto lot_of = [&](int i) { return lot_name((i * 7919) % lots); };
  volatile double sink = 0;

  report("(a) order-line row: checks + INSERT", lots, time_each(reps, [&](int i) {
           const std::string lot = lot_of(i);
           kr::db::Savepoint sp(*conn);
           const auto before = rt::_lot_now(*conn, rt::Cell(lot));
           const int64_t id =
               conn->execute(
                       "INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-NEW', 1, "
                       "(SELECT sku FROM lots WHERE lot_id = ?), ?, 1)",
                       {Value(lot), Value(lot)})
                   .lastrowid();
           rt::_line_stock(*conn, id, before, true);
           sp.rollback();
         }));
  report("    floor: hand SQL before + INSERT + after", lots, time_each(reps, [&](int i) {
           const Value lot(lot_of(i));
           kr::db::Savepoint sp(*conn);
           sink = sink + floor_available(*conn, lot);
           conn->execute_plain(
               "INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-NEW', 1, "
               "(SELECT sku FROM lots WHERE lot_id = ?), ?, 1)",
               {lot, lot});
           sink = sink + floor_available(*conn, lot);
           sp.rollback();
         }));
  const int whole_reps = std::max(5, reps / (lots >= 5000 ? 200 : 40));
  report("    reference: the lot view unrewritten, twice", lots, time_each(whole_reps, [&](int i) {
           const Value lot(lot_of(i));
           kr::db::Savepoint sp(*conn);
           sink = sink +
                  conn->execute_plain("SELECT vials_available FROM v_lot WHERE lot_id = ?", {lot}).scalar().as_real();
           conn->execute_plain(
               "INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-NEW', 1, "
               "(SELECT sku FROM lots WHERE lot_id = ?), ?, 1)",
               {lot, lot});
           sink = sink +
                  conn->execute_plain("SELECT vials_available FROM v_lot WHERE lot_id = ?", {lot}).scalar().as_real();
           sp.rollback();
         }));
  report("(b) lot check: _lot_figures + _lot_after", lots, time_each(reps, [&](int i) {
           const rt::Cell lot(lot_of(i));
           const auto before = rt::_lot_figures(*conn, lot);
           rt::_lot_after(*conn, before, lot);
         }));
  report("    floor: hand SQL, twice", lots, time_each(reps, [&](int i) {
           const Value lot(lot_of(i));
           sink = sink + floor_available(*conn, lot) + floor_available(*conn, lot);
         }));
  if (lots == 500) {
    const rt::RequiredDefaults once = rt::_required_defaults(*conn, "order_lines");
    report("(c) _required_defaults(order_lines) per call", lots, time_each(reps, [&](int) {
             sink = sink + static_cast<double>(rt::_required_defaults(*conn, "order_lines").size());
           }));
    report("    the same map cached once, copied", lots, time_each(reps, [&](int) {
             const rt::RequiredDefaults copy = once;
             sink = sink + static_cast<double>(copy.size());
           }));
  }
  conn->rollback();
  conn->close();
  fs::remove(file);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int reps = argc > 1 ? std::stoi(argv[1]) : 2000;
  kr::db::set_schema_path(fs::path(KR_SOURCE_RESOURCES) / "schema.sql");
  for (int lots : {500, 5000}) run_size(lots, reps);
  return 0;
}
