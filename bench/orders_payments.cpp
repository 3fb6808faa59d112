// Refunds and store credit through the real server, side by side in one run:
//
//  1. The refund page (GET /orders/<id>/refund) at 1,000 and at 20,000 orders
//     of the synthetic business, beside the bare read of its main query (the
//     refund lines with their returned sums) on the same file; the goal is the
//     page within 2x between the two sizes. Then the statements the page's
//     reads run for an order of 5 lines and 50 candidate lots against one of
//     50 lines and 500 lots: they must be the same number.
//  2. 8 clients at once paying one order with one customer's store credit
//     (balance 100, 20 each: exactly 5 may succeed) against 8 clients at once
//     making ordinary payments, 8 server workers: p50, p95 and the longest
//     request, which bounds the longest wait for the write lock (goal: under
//     a second, far from the 30-second busy timeout).
//
//   bench_orders_payments [repetitions=40]
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "db/db.h"
#include "orders/lines.h"
#include "orders/refunds.h"
#include "seen_statements.h"
#include "serving.h"
#include "synthetic_business.h"
#include "upgrade/upgrade.h"
#include "web/session.h"

using Clock = std::chrono::steady_clock;
using kr::Value;

namespace {

// Sent as both the session's csrf value and the form's csrf_token, so the two must stay the same
// string for the posts to be accepted.
constexpr const char* CODE = "bench-form-code";

// Figures of one sample set, in the unit of the samples, which is milliseconds throughout this
// benchmark.
struct Stats {
  double median, p95, min, max;
};
// Takes its own copy, so sorting leaves the caller's samples in the order they were measured. The
// input must not be empty. The figures are picked samples with no interpolation: with 40 samples
// the median is index 20 and p95 is index 38, the second largest.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)], v.front(), v.back()};
}
void print(const std::string& name, const std::vector<double>& v) {
  Stats s = stats(v);
  std::printf("  %-44s median %8.2f ms   p95 %8.2f   min %8.2f   max %8.2f\n", name.c_str(), s.median, s.p95, s.min,
              s.max);
}
// Ends the whole process with status 1, also when a client thread calls it, so no figures are
// printed from a run that went wrong.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// ---- 1. the refund page ----

struct PageFigures {
  std::vector<double> page, bare;
};

// Measures one business size: first the page over HTTP, then the page's main read called directly
// on a connection to the same database file, `reps` samples of each.
PageFigures refund_page(int n, int reps) {
  kr::bench::SyntheticBusiness b("refund-page", n);
  auto c = kr::db::connect(b.db);
  // Skips n / 4 matching orders, 250 of them at 1,000, so the order comes from inside the business
  // and not from its first rows. The business therefore needs more than n / 4 delivered orders
  // with lines.
  const std::string order =
      c->execute(
           "SELECT o.order_id FROM orders o WHERE o.status = 'Delivered' AND EXISTS (SELECT 1 FROM order_lines "
           "l WHERE l.order_id = o.order_id) ORDER BY o.order_id LIMIT 1 OFFSET ?",
           {Value(static_cast<int64_t>(n / 4))})
          .scalar()
          .str();
  if (order.empty()) fail("no delivered order with lines");
  kr::bench::Serving serving(b.dir);
  httplib::Client cli("127.0.0.1", serving.port());
  cli.set_keep_alive(true);
  const std::string path = "/orders/" + order + "/refund";
  // An untimed request first: it opens the kept-alive connection and takes any first-request work,
  // so neither lands in the samples.
  if (auto r = cli.Get(path); !r || r->status != 200) fail("the refund page did not answer 200");
  PageFigures f;
  for (int i = 0; i < reps; ++i) {
    auto t = Clock::now();
    auto r = cli.Get(path);
    // The time is taken before the status check, and a bad answer ends the run, so a failed
    // request never counts as a fast one.
    f.page.push_back(ms_since(t));
    if (!r || r->status != 200) fail("the refund page did not answer 200");
  }
  for (int i = 0; i < reps; ++i) {
    auto t = Clock::now();
    auto lines = kr::orders::_refund_lines(*c, order);
    f.bare.push_back(ms_since(t));
    if (lines.empty()) fail("no refund lines");
  }
  return f;
}

// The statements of the page's reads for an order of `lines` lines whose
// SKUs have 10 candidate lots each.
int64_t statements_for(kr::db::Connection& c, const std::string& order) {
  // The counter is shared, so it starts again from zero for each order.
  kr::bench::statements_run() = 0;
  sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, kr::bench::trace_count, nullptr);
  const kr::List lines = kr::orders::_refund_lines(c, order);
  std::vector<std::string> skus;
  for (const Value& l : lines) skus.push_back(l.get("sku").str());
  std::sort(skus.begin(), skus.end());
  // order_holder runs as an argument while tracing is on, so its statements are counted too.
  kr::orders::_refund_lots(c, skus, kr::orders::order_holder(c, order));
  // An empty mask and no callback turn tracing off, which keeps later work on this connection out
  // of the count.
  sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
  return kr::bench::statements_run();
}

// Builds a small business where only the order's size differs, then compares the statement counts.
// A query run once per line or per lot would make BIG's count larger than SMALL's.
void statement_counts() {
  kr::bench::EmptyBusiness b("refund-statements", 0);
  auto c = kr::upgrade::init_db(b.db);
  c->execute("BEGIN");
  // 50 products with 10 lots each. SMALL uses the first 5 products, so it has 50 candidate lots;
  // BIG uses all 50 and has 500.
  for (int p = 0; p < 50; ++p) {
    const std::string sku = "SKU-" + std::to_string(p);
    c->execute("INSERT INTO products (sku, product_name, retail_price) VALUES (?, ?, 10)", {Value(sku), Value(sku)});
    for (int l = 0; l < 10; ++l)
      c->execute("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES (?, ?, 50, 'Available')",
                 {Value(sku + "-L" + std::to_string(l)), Value(sku)});
  }
  c->execute(
      "INSERT INTO orders (order_id, order_date, status, ship_date) VALUES ('SMALL', '2026-01-05', "
      "'Delivered', '2026-01-06'), ('BIG', '2026-01-05', 'Delivered', '2026-01-06')");
  for (int p = 0; p < 50; ++p) {
    const std::string sku = "SKU-" + std::to_string(p);
    if (p < 5)
      c->execute("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('SMALL', ?, ?, ?, 2)",
                 {Value(p + 1), Value(sku), Value(sku + "-L0")});
    c->execute("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('BIG', ?, ?, ?, 2)",
               {Value(p + 1), Value(sku), Value(sku + "-L0")});
  }
  c->commit();
  const int64_t small = statements_for(*c, "SMALL"), big = statements_for(*c, "BIG");
  std::printf("refund page reads: %lld statements for 5 lines and 50 lots, %lld for 50 lines and 500 lots (%s)\n",
              static_cast<long long>(small), static_cast<long long>(big), small == big ? "the same" : "DIFFERENT");
}

// ---- 2. concurrent payments ----

struct PayFigures {
  // One time per request, so 8 for each round.
  std::vector<double> each;
  // rounds_exactly_five counts the rounds that recorded the expected number of payments: 5 with
  // store credit, but 8 with ordinary payments.
  int rounds = 0, rounds_exactly_five = 0;
};

// Runs `rounds` rounds of 8 simultaneous posts against BENCH-1. `db` must be the file that
// `serving` serves, because the rounds are reset and checked through a separate connection to it.
PayFigures pay_at_once(kr::bench::Serving& serving, const std::filesystem::path& db, bool credit, int rounds) {
  // Signed with the running app's own signer, so the server can read the session without a login
  // request first.
  const std::string cookie = kr::web::encode_session(serving.app->signer(), kr::Map{{"csrf", CODE}});
  auto c = kr::db::connect(db);
  PayFigures f;
  for (int round = 0; round < rounds; ++round) {
    // Every round starts from a balance of 100 and no payments. The commit must come before the
    // clients start: it makes the rows visible to the server's connections and releases the write
    // lock.
    c->execute("BEGIN");
    c->execute("DELETE FROM store_credit WHERE customer_id = 'BENCH-C'");
    c->execute("DELETE FROM payments WHERE order_id = 'BENCH-1'");
    c->execute("INSERT INTO store_credit (customer_id, amount, note) VALUES ('BENCH-C', 100, 'Added by hand')");
    c->commit();
    // Sized up front so each thread writes only its own element. No mutex is needed, as the times
    // are read after every thread has joined.
    std::vector<double> times(8);
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
      clients.emplace_back([&, i] {
        httplib::Client cli("127.0.0.1", serving.port());
        cli.set_read_timeout(60, 0);
        auto t = Clock::now();
        // The "once" value differs for every request, for example r3-5c for client 5 in round 3
        // with credit and r3-5p for the ordinary payment.
        auto r = cli.Post(
            "/orders/BENCH-1/payments", httplib::Headers{{"Cookie", "kr_session=" + cookie}},
            httplib::Params{{"csrf_token", CODE},
                            {"amount", "20"},
                            {"method", credit ? "Store credit" : "Card"},
                            {"once", "r" + std::to_string(round) + "-" + std::to_string(i) + (credit ? "c" : "p")}});
        times[i] = ms_since(t);
        // A redirect is expected from all 8 clients, including the credit payments that are turned
        // down, so success is judged from the payments table after the join.
        if (!r || r->status != 302) fail("a payment did not answer with a redirect");
      });
    for (auto& t : clients) t.join();
    f.each.insert(f.each.end(), times.begin(), times.end());
    ++f.rounds;
    const int64_t paid = c->execute("SELECT COUNT(*) FROM payments WHERE order_id = 'BENCH-1'").scalar().as_int();
    // 100 of credit covers five payments of 20, while nothing limits the ordinary ones.
    if (paid == (credit ? 5 : 8)) ++f.rounds_exactly_five;
    // The balance is the sum of the customer's rows; the half-cent margin allows for
    // floating-point rounding.
    if (credit &&
        c->execute("SELECT SUM(amount) FROM store_credit WHERE customer_id = 'BENCH-C'").scalar().as_real() < -0.005)
      fail("store credit overdrawn");
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // At least 5 repetitions; text that is not a number reads as 0 and so also gives 5.
  const int reps = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
  const PageFigures small = refund_page(1000, reps);
  const PageFigures large = refund_page(20000, reps);
  std::printf("refund page, %d requests each:\n", reps);
  print("GET refund page, 1,000 orders", small.page);
  print("bare: refund lines query, 1,000 orders", small.bare);
  print("GET refund page, 20,000 orders", large.page);
  print("bare: refund lines query, 20,000 orders", large.bare);
  std::printf("  20,000 / 1,000 median ratio: page %.2fx (goal: within 2x), bare %.2fx\n",
              stats(large.page).median / stats(small.page).median, stats(large.bare).median / stats(small.bare).median);
  statement_counts();

  kr::bench::SyntheticBusiness b("payments-at-once", 1000);
  {
    // The customer and order are committed before the server starts, and the connection goes out
    // of scope with this block.
    auto c = kr::db::connect(b.db);
    c->execute("INSERT INTO customers (customer_id, name) VALUES ('BENCH-C', 'Bench customer')");
    c->execute(
        "INSERT INTO orders (order_id, order_date, status, customer_id) VALUES ('BENCH-1', '2026-01-05', "
        "'Pending', 'BENCH-C')");
    c->commit();
  }
  kr::bench::Serving serving(b.dir);
  // The default 40 repetitions give 10 rounds, so 80 request times for each kind of payment.
  const int rounds = std::max(3, reps / 4);
  const PayFigures credit = pay_at_once(serving, b.db, true, rounds);
  const PayFigures plain = pay_at_once(serving, b.db, false, rounds);
  std::printf("8 payments at once on one order, %d rounds, 8 server workers:\n", rounds);
  print("store credit (balance 100, 20 each)", credit.each);
  print("ordinary payments", plain.each);
  std::printf("  rounds where exactly 5 credit payments went through: %d of %d; ordinary rounds with all 8: %d of %d\n",
              credit.rounds_exactly_five, credit.rounds, plain.rounds_exactly_five, plain.rounds);
  std::printf(
      "  longest request (bounds the longest lock wait; goal under 1000 ms): credit %.2f ms, ordinary %.2f ms\n",
      stats(credit.each).max, stats(plain.each).max);
  // Missing a goal shows only in the printed figures; the exit status is still 0.
  return 0;
}
