// A line change (POST /lines/<id>/save) and a quantity step (POST
// /lines/<id>/quantity) on a 10-line order through the real server, with a
// movement log of 1,000 rows and of 200,000 rows, beside the floor: the
// same line update, money refresh and rebuild of that order's movements
// called straight on a connection. Only the order's own movements are made
// again, so the two log sizes should cost the same: the ratio of their
// medians is the figure to watch (goal: under 1.2).
//
// Then GET /api/lots for a product with 2,000 lots beside the bare
// calc::sellable_lots call it is built on.
//
//   bench_orders_lines [repetitions=40]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "calc/stock/movements.h"
#include "calc/stock/pick.h"
#include "db/db.h"
#include "orders/lines.h"
#include "paths/paths.h"
#include "timing.h"
#include "upgrade/upgrade.h"
#include "web/app.h"
#include "web/session.h"

using kr::bench::Clock;

namespace {

// Put in the session cookie as csrf and sent with each form as csrf_token.
constexpr const char* CODE = "bench-form-code";

using kr::bench::ms_since;

void print(const char* name, const std::vector<double>& v) {
  const kr::bench::Spread s = kr::bench::spread(v);
  std::printf("  %-44s median %8.2f ms   min %8.2f   max %8.2f\n", name, s.median, s.min, s.max);
}

// A data folder with a 10-line order on ten lots, and `log_rows` movements
// of other orders around it.
struct Business {
  std::filesystem::path dir, db;
  // Sets KR_DATA_DIR and the schema path for the whole process before the database is made, so two
  // of these should not be alive at once; main gives each its own scope. The seed rows go in as
  // one transaction.
  Business(const std::string& tag, int log_rows, int extra_lots) {
    namespace fs = std::filesystem;
    // The tag keeps the two log sizes apart, and the process id keeps two runs at the same time
    // apart.
    dir = fs::temp_directory_path() / ("kr-bench-lines-" + tag + "-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("KR_DATA_DIR", dir.c_str(), 1);
    kr::paths::load();
    kr::db::set_schema_path(fs::path(KR_SOURCE_RESOURCES) / "schema.sql");
    db = dir / "kestrum.db";
    auto c = kr::upgrade::init_db(db);
    c->execute("BEGIN");
    c->execute(
        "INSERT INTO products (sku, product_name, retail_price) VALUES ('X', 'Product X', 10), "
        "('P', 'Product P', 5)");
    c->execute("INSERT INTO promo_codes (code, discount_type, discount_value) VALUES ('TEN', 'percent', 10)");
    c->execute(
        "INSERT INTO orders (order_id, status, order_date, promo_code, payment_method, payment_fee_label) "
        "VALUES ('ORD-0001', 'Pending', '2026-05-01', 'TEN', 'Card', '3% Card fee')");
    for (int i = 1; i <= 10; ++i) {
      const std::string lot = "L-" + std::to_string(i);
      c->execute(
          "INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES (?, 'X', 1000, "
          "'Available', '2026-01-01')",
          {kr::Value(lot)});
      c->execute(
          "INSERT INTO order_lines (id, order_id, seq, sku, lot_id, quantity) VALUES (?, 'ORD-0001', ?, 'X', ?, 2)",
          {kr::Value(i), kr::Value(i), kr::Value(lot)});
    }
    // Large enough for the filler sales below, which take one vial each: 200,000 of them still
    // leave 800,000 in the lot.
    c->execute(
        "INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES ('F-LOT', 'X', 1000000, "
        "'Available', '2025-01-01')");
    // Writes log_rows sales straight into the log without making their orders. The whole-number
    // division puts four rows on a reference, so rows 4 to 7 all carry ORD-F1; only ORD-F0 has
    // three, as counting starts at 1.
    c->execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO movements (date, lot_id, transaction_type, qty_signed, reference, source, source_id) "
        "SELECT '2026-02-01', 'F-LOT', 'Sale', -1, 'ORD-F' || (i / 4), 'Sale', 'f' || i FROM n",
        {kr::Value(log_rows)});
    // Varies the lots by their number: lot 8 gets 10 + 1 = 11 vials, the date 2024-01-09 and a
    // cost of 1 + 3 = 4. No lot has fewer than 10 vials.
    c->execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO lots (lot_id, sku, vials_received, status, date_received, vial_cost) "
        "SELECT 'P-' || i, 'P', 10 + i % 7, 'Available', date('2024-01-01', '+' || (i % 700) || ' days'), 1 + i % 5 "
        "FROM n",
        {kr::Value(extra_lots)});
    c->commit();
    // Runs after the commit, when the order, its lines and their lots are all stored, and names
    // only ORD-0001, so the filler's references are not among the ids asked for.
    kr::calc::regenerate_movements(*c, kr::calc::Ids{"ORD-0001"});
  }
  ~Business() {
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Times in milliseconds, one entry per repetition in each list.
struct Figures {
  std::vector<double> save, step, bare, lots, bare_lots;
};

// Times the server first, then stops it and times the same kind of work on a connection of its
// own, so the floor never competes with requests. Any unexpected answer ends the whole process, so
// no refused request is counted as a time.
Figures measure(const Business& b, int reps) {
  kr::web::AppOptions o;
  o.data_dir = b.dir;
  auto app = kr::app::make_app(o);
  kr::web::Listener listener(*app, "127.0.0.1", 4);
  const int port = listener.bind(0);
  listener.start();
  const std::string cookie = kr::web::encode_session(app->signer(), kr::Map{{"csrf", CODE}});
  httplib::Client cli("127.0.0.1", port);
  // Lets the requests share one connection, so that connecting is not part of each time.
  cli.set_keep_alive(true);
  cli.set_read_timeout(60, 0);
  const httplib::Headers h{{"Cookie", "kr_session=" + cookie}};
  Figures f;
  auto fail = [](const char* what, int status) {
    std::fprintf(stderr, "%s: %d\n", what, status);
    std::exit(1);
  };
  for (int i = 0; i < reps; ++i) {
    auto t = Clock::now();
    // Even rounds send 3 and odd rounds 2. The line starts at 2, so the quantity sent differs from
    // the one before in every round, the first included.
    auto r = cli.Post("/lines/5/save", h,
                      httplib::Params{{"csrf_token", CODE},
                                      {"sku", "X"},
                                      {"lot_id", "L-5"},
                                      {"quantity", i % 2 ? "2" : "3"},
                                      {"anchor", "#lines"}});
    if (!r || r->status != 302) fail("line save", r ? r->status : -1);
    f.save.push_back(ms_since(t));
    t = Clock::now();
    // Steps up on even rounds and down on odd ones, so each pair cancels out and the quantity does
    // not drift however many repetitions are asked for. The once value is new for each post: "s0",
    // "s1" and so on.
    r = cli.Post(
        "/lines/6/quantity", h,
        httplib::Params{{"csrf_token", CODE}, {"step", i % 2 ? "-1" : "1"}, {"once", "s" + std::to_string(i)}});
    if (!r || r->status != 302) fail("quantity step", r ? r->status : -1);
    f.step.push_back(ms_since(t));
    t = Clock::now();
    r = cli.Get("/api/lots?sku=P", h);
    if (!r || r->status != 200) fail("lot picker", r ? r->status : -1);
    f.lots.push_back(ms_since(t));
  }
  listener.stop();

  // The floor: the same writes and rebuild straight on a connection.
  auto c = kr::db::connect(b.db);
  for (int i = 0; i < reps; ++i) {
    auto t = Clock::now();
    kr::db::_write_lock(*c);
    c->execute("UPDATE order_lines SET quantity = ?, packed_at = NULL WHERE id = 7", {kr::Value(i % 2 ? 2 : 3)});
    kr::orders::_refresh_money(*c, "ORD-0001");
    c->commit();
    kr::calc::regenerate_movements(*c, kr::calc::Ids{"ORD-0001"});
    f.bare.push_back(ms_since(t));
    t = Clock::now();
    kr::calc::PickQuery q;
    q.sku = "P";
    auto lots = kr::calc::sellable_lots(*c, q);
    // The floor means something only if the call really returns the seeded lots, so fewer than
    // 2,000 ends the run, with the count printed in place of a status. An extra_lots below 2,000
    // would always stop here.
    if (lots.size() < 2000) fail("bare sellable lots", static_cast<int>(lots.size()));
    f.bare_lots.push_back(ms_since(t));
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and so becomes 3 repetitions.
  const int reps = argc > 1 ? std::max(3, std::atoi(argv[1])) : 40;
  Figures small, large;
  {
    // The scope removes this data folder before the next one is built. Both get the same order and
    // 2,000 lots of P, so only the length of the movement log differs.
    Business b("1k", 1000, 2000);
    small = measure(b, reps);
  }
  {
    Business b("200k", 200000, 2000);
    large = measure(b, reps);
  }
  std::printf("movement log of 1,000 rows:\n");
  print("POST /lines/<id>/save", small.save);
  print("POST /lines/<id>/quantity (step)", small.step);
  print("floor: update, refresh, rebuild one order", small.bare);
  std::printf("movement log of 200,000 rows:\n");
  print("POST /lines/<id>/save", large.save);
  print("POST /lines/<id>/quantity (step)", large.step);
  print("floor: update, refresh, rebuild one order", large.bare);
  // Each ratio divides the large log's median by the small one's: 5.5 ms over 5.0 ms prints 1.10x.
  // The goal is only printed, and a ratio above it does not change the exit code.
  std::printf("200k / 1k median ratio: save %.2fx, step %.2fx, floor %.2fx (goal: under 1.2)\n",
              kr::bench::spread(large.save).median / kr::bench::spread(small.save).median,
              kr::bench::spread(large.step).median / kr::bench::spread(small.step).median,
              kr::bench::spread(large.bare).median / kr::bench::spread(small.bare).median);
  std::printf("a product with 2,000 lots:\n");
  print("GET /api/lots", small.lots);
  print("bare calc::sellable_lots", small.bare_lots);
  std::printf("/api/lots / bare median ratio: %.2fx\n",
              kr::bench::spread(small.lots).median / kr::bench::spread(small.bare_lots).median);
  return 0;
}
