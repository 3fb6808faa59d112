// The fixture business for the database benchmarks, in a data folder of its
// own that goes with the object: the shared generator the browser checks and
// the tests use, at `n` orders (seed 1).
//
// With Records::money the money reports' records are added on top, by fixed
// rules so every run is the same: processing costs for two methods, about
// one expense per four orders in every category, store-credit payments,
// cancelled orders paid and refunded as store credit, refunds taken off
// what is owed, refunds with a vial put back into its lot, QC write-offs,
// personal use and samples, insurance claims (a few denied), supplier
// credits for damaged stock and commission payouts. Without it the business
// is the fixture's alone, so the earlier benchmarks' figures stay comparable.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/db.h"
#include "fixture/fixture.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"

namespace kr::bench {

// Points the program's paths at `data_dir`, its document folders with it:
// each benchmark size has a business of its own, and the one being measured
// must be the one in use.
inline void use_data_dir(const std::filesystem::path& data_dir) {
  ::setenv("KR_DATA_DIR", data_dir.c_str(), 1);
  ::setenv("KR_COA_DIR", (data_dir / "COAs").c_str(), 1);
  ::setenv("KR_RECEIPT_DIR", (data_dir / "Receipts").c_str(), 1);
  ::setenv("KR_PHOTO_DIR", (data_dir / "Packing photos").c_str(), 1);
  paths::load();
}

enum class Records { fixture, money };

// A data folder of its own, the program pointed at it and at the shipped
// schema; the file `db` is the caller's to make (upgrade::init_db). Removed
// when the object goes, after whatever a benchmark built on it, such as a
// server, has gone.
struct EmptyBusiness {
  std::filesystem::path dir, db;

  EmptyBusiness(const std::string& tag, int n) {
    namespace fs = std::filesystem;
    dir = fs::temp_directory_path() / ("kr-bench-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    fs::create_directories(dir);
    use_data_dir(dir);
    kr::db::set_schema_path(fs::path(KR_SOURCE_RESOURCES) / "schema.sql");
    db = dir / "kestrum.db";
  }
  ~EmptyBusiness() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  EmptyBusiness(const EmptyBusiness&) = delete;
  EmptyBusiness& operator=(const EmptyBusiness&) = delete;
};

struct SyntheticBusiness : EmptyBusiness {
  int orders;
  fixture::Business made;

  // KR_BENCH_REUSE=<folder> keeps the fixture's business of each size there
  // once made and copies it on later runs instead of making it again (the
  // 100,000-order business takes minutes to make). A copied business has no
  // `made` lists; the benchmarks that read them make their own.
  SyntheticBusiness(const std::string& tag, int n, Records records = Records::fixture)
      : EmptyBusiness(tag, n), orders(n) {
    namespace fs = std::filesystem;
    const char* reuse = records == Records::fixture ? std::getenv("KR_BENCH_REUSE") : nullptr;
    const fs::path kept = reuse ? fs::path(reuse) / ("fixture-" + std::to_string(n)) : fs::path();
    if (reuse && fs::exists(kept / "kestrum.db")) {
      fs::copy(kept, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
      upgrade::init_db(db);  // a file kept by an older build is brought up to date
      return;
    }
    {
      auto c = upgrade::init_db(db);
      made = fixture::make_business(*c, {n, 1, ""});
      if (records == Records::money) add_money_records(*c, n);
    }
    if (reuse) {
      const fs::path part = kept.string() + ".part";
      fs::remove_all(part);
      fs::create_directories(part);
      fs::copy(dir, part, fs::copy_options::recursive);
      fs::rename(part, kept);
    }
  }

  static void add_money_records(db::Connection& c, int n) {
    auto open = db::books_unlocked(c);
    c.execute("BEGIN");
    c.execute(
        "INSERT OR REPLACE INTO payment_method_costs (method, cost_pct, cost_flat, surcharge_pct) VALUES "
        "('Card', 2.9, 0.3, 0), ('PayPal', 3.49, 0.49, 0)");
    // Expenses in every category, spread over the business's days.
    static const char* categories[] = {"Software/Subscriptions",
                                       "Testing/Lab",
                                       "Web/Software",
                                       "Supplies",
                                       "Payment Processing",
                                       "Marketing",
                                       "Shipping supplies",
                                       "Office",
                                       "Bank fees",
                                       "Professional fees",
                                       "Contract labor",
                                       "Insurance",
                                       "Rent/Storage",
                                       "Phone/Internet",
                                       "Taxes & licenses",
                                       "Travel",
                                       "Meals",
                                       "Equipment",
                                       "Other"};
    const std::string first = c.execute("SELECT MIN(order_date) FROM orders").scalar().str();
    const int days = static_cast<int>(
        c.execute("SELECT julianday(MAX(order_date)) - julianday(MIN(order_date)) FROM orders").scalar().as_real());
    std::vector<db::Params> rows;
    for (int i = 0; i < n / 4; ++i)
      rows.push_back({Value(first), Value("+" + std::to_string(i * 7919 % (days + 1)) + " days"),
                      Value(categories[i % 19]), Value(15.0 + (i * 37 % 400) + (i % 100) / 100.0)});
    c.executemany("INSERT INTO expenses (date, category, payee_vendor, amount) VALUES (date(?, ?), ?, 'Bench', ?)",
                  rows);
    static const char* statements[] = {
        // Store credit spent on every 25th paid order.
        "INSERT INTO payments (order_id, date, amount, method) SELECT o.order_id, o.order_date, 10, 'Store credit' "
        "FROM orders o WHERE o.status <> 'Cancelled' AND o.rowid % 25 = 7 "
        "AND o.order_id IN (SELECT order_id FROM payments)",
        "INSERT INTO store_credit (customer_id, date, amount, order_id, payment_id) SELECT o.customer_id, p.date, "
        "-p.amount, p.order_id, p.id FROM payments p JOIN orders o ON o.order_id = p.order_id "
        "WHERE p.method = 'Store credit'",
        // Every 10th cancelled order was paid, and the money kept as store credit.
        "INSERT INTO payments (order_id, date, amount, method) SELECT order_id, order_date, 40, 'Card' FROM orders "
        "WHERE status = 'Cancelled' AND rowid % 10 = 3",
        "INSERT INTO refunds (order_id, date, amount, kind, method, reason) SELECT order_id, date(order_date, "
        "'+7 days'), 40, 'credit', 'Store credit', 'Customer changed their mind' FROM orders "
        "WHERE status = 'Cancelled' AND rowid % 10 = 3",
        "INSERT INTO store_credit (customer_id, date, amount, order_id, refund_id) SELECT o.customer_id, r.date, "
        "r.amount, r.order_id, r.id FROM refunds r JOIN orders o ON o.order_id = r.order_id "
        "WHERE o.status = 'Cancelled' AND r.kind = 'credit'",
        // Taken off what is owed.
        "INSERT INTO refunds (order_id, date, amount, kind, reason) SELECT order_id, date(order_date, '+10 days'), "
        "5, 'owed', 'Price adjustment' FROM orders WHERE status = 'Delivered' AND rowid % 40 = 11",
        // Money back for one vial of the first line, the vial put back into its lot.
        "INSERT INTO refunds (order_id, date, amount, kind, method, reason, notes) SELECT l.order_id, "
        "date(o.order_date, '+12 days'), v.unit_price, 'money', 'Card', 'Damaged in transit', l.id "
        "FROM order_lines l JOIN orders o ON o.order_id = l.order_id JOIN v_order_line v ON v.id = l.id "
        "WHERE o.status = 'Delivered' AND o.rowid % 30 = 17 AND l.seq = 1 AND l.lot_id IS NOT NULL",
        "INSERT INTO returned_items (refund_id, order_line_id, quantity, restock, lot_id) SELECT r.id, l.id, 1, 1, "
        "l.lot_id FROM refunds r JOIN order_lines l ON l.id = CAST(r.notes AS INTEGER) "
        "WHERE r.reason = 'Damaged in transit' AND r.kind = 'money'",
        "UPDATE refunds SET notes = NULL WHERE reason = 'Damaged in transit' AND kind = 'money'",
        // Write-offs, personal use and samples.
        "INSERT INTO qc_entries (date, lot_id, category, vials, reason_notes, recorded_by) SELECT "
        "date(date_received, '+30 days'), lot_id, CASE rowid % 3 WHEN 0 THEN 'Damaged' WHEN 1 THEN 'Personal Use' "
        "ELSE 'Sample/Promo' END, 1, 'Bench', 'owner' FROM lots WHERE COALESCE(date_received, '') <> '' "
        "AND rowid % 20 = 4",
        // Insurance claims on shipped orders, a few denied.
        "UPDATE orders SET claim_amount = 25, claim_status = CASE WHEN rowid % 1000 = 13 THEN 'Denied' ELSE 'Paid' "
        "END, claim_paid_date = date(ship_date, '+20 days') WHERE COALESCE(ship_date, '') <> '' "
        "AND rowid % 400 = 13",
        "INSERT INTO supplier_claims (lot_id, sku, kind, vials, value, status, amount_back, created_at, resolved_at) "
        "SELECT lot_id, sku, 'damaged', 2, 20, 'Credited', 50, date_received || 'T10:00:00', "
        "date(date_received, '+15 days') || 'T10:00:00' FROM lots WHERE COALESCE(date_received, '') <> '' "
        "AND rowid % 200 = 9",
    };
    for (const char* sql : statements) c.execute(sql);
    rows.clear();
    for (int i = 0; i < std::max(1, n / 500); ++i)
      rows.push_back({Value(first), Value("+" + std::to_string(i * 30 % (days + 1)) + " days"), Value(40.0 + i)});
    c.executemany(
        "INSERT INTO commission_payouts (affiliate_id, date, amount, method) VALUES ('AFF-RILEY', "
        "date(?, ?), ?, 'PayPal')",
        rows);
    c.commit();
  }
  SyntheticBusiness& operator=(const SyntheticBusiness&) = delete;
};

}  // namespace kr::bench
