// Telling a store what happened here, each figure beside its reference in
// the same run:
// - push_shipped over 100 and 1,000 shipped store orders against a fake
//   store on loopback that answers each request after a fixed delay (1 ms,
//   then 5 ms), beside
//   the same requests (status read, note, Completed) sent bare through the
//   same REST client, and beside the push's own reads and writes run bare
//   with no store (two durable commits per order): the requests per order
//   and the push's ratio to the bare requests and to requests plus writes;
// - the requests pull_tracking makes per marked row: with the plugin's meta
//   entry holding a number, with an entry without one, and with none;
// - counts (the store banners) on the synthetic business at 1,000 and
//   20,000 orders with one store order row per order, beside its two
//   statements run bare through sqlite3.
// Usage: bench_woo_push [sizes, default 1000,20000] [repetitions, default 5]
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "db/db.h"
#include "stores/current.h"
#include "stores/rest.h"
#include "stores/settings.h"
#include "stores/woo.h"
#include "support/fake_store.h"
#include "synthetic_business.h"
#include "timing.h"
#include "upgrade/upgrade.h"
#include "woo/poll.h"
#include "woo/pull.h"
#include "woo/push.h"

namespace {

namespace woo = kr::woo;
using Json = nlohmann::ordered_json;
using kr::Value;
using kr::bench::Clock;
using kr::bench::ms_since;
using kr::bench::spread;

void line(const char* what, int n, const std::vector<double>& ms) {
  const auto s = spread(ms);
  std::printf("%-46s n=%-6d median %9.2f ms  p10 %9.2f  p90 %9.2f  min %9.2f  max %9.2f\n", what, n, s.median, s.p10,
              s.p90, s.min, s.max);
}

void connect(kr::db::Connection& c, const std::string& url) {
  c.execute("INSERT OR IGNORE INTO woo_stores (id, name, active) VALUES (1, 'Store', 1)");
  kr::stores::edit_record(c, [&](kr::Map& s) {
    s = kr::testing::store_record(url);
    return true;
  });
  c.commit();
}

// `n` orders shipped here from store orders 1..n, none told yet; the store
// holds each as processing.
void ready(kr::db::Connection& c, kr::testing::ShopStore& shop, int n) {
  c.execute("DELETE FROM woo_orders");
  c.execute("DELETE FROM orders");
  for (int i = 1; i <= n; ++i) {
    const std::string oid = "P-" + std::to_string(i);
    c.execute(
        "INSERT INTO orders (order_id, status, ship_date, carrier, tracking_number) "
        "VALUES (?, 'Shipped', '2026-02-27', 'UPS', '1Z999AA10123456784')",
        {Value(oid)});
    c.execute(
        "INSERT INTO woo_orders (store_id, woo_id, order_id, state, woo_status) "
        "VALUES (1, ?, ?, 'imported', 'processing')",
        {Value(int64_t{i}), Value(oid)});
    shop.add_order(i, "processing");
  }
  c.commit();
}

void shipped(const std::vector<int>& counts, int reps, int delay_ms) {
  std::printf("push_shipped against a store answering after %d ms, beside the same requests sent bare\n", delay_ms);
  kr::bench::EmptyBusiness b("woo-push", 0);
  auto c = kr::upgrade::init_db(b.db);
  kr::testing::ShopStore shop;
  shop.delay(std::chrono::milliseconds(delay_ms));
  connect(*c, shop.url());
  const kr::Map s = kr::stores::_meta(*c);
  for (int n : counts) {
    std::vector<double> push, bare, writes;
    size_t requests = 0;
    for (int r = 0; r < reps; ++r) {
      ready(*c, shop, n);
      const size_t before = shop.requests().size();
      auto t = Clock::now();
      const auto told = woo::push_shipped(*c, s);
      push.push_back(ms_since(t));
      requests = shop.requests().size() - before;
      if (told.size() != static_cast<size_t>(n)) std::printf("  only %zu of %d told\n", told.size(), n);

      ready(*c, shop, n);
      t = Clock::now();
      for (int i = 1; i <= n; ++i) {
        const std::string path = "orders/" + std::to_string(i);
        kr::stores::_call(s, "GET", path);
        kr::stores::_call(s, "POST", path + "/notes", {},
                          Json{{"note", woo::shipped_note("UPS", "1Z999AA10123456784")}, {"customer_note", true}});
        kr::stores::_call(s, "PUT", path, {}, Json{{"status", "completed"}});
      }
      bare.push_back(ms_since(t));

      // The push's own reads and writes with no store at all: the row read
      // again, the note's stamp committed, the outcome committed.
      ready(*c, shop, n);
      t = Clock::now();
      for (int i = 1; i <= n; ++i) {
        const Value id(int64_t{i});
        c->execute("SELECT shipped_pushed_at FROM woo_orders WHERE woo_id = ? AND store_id = 1", {id}).scalar();
        c->execute("UPDATE woo_orders SET note_pushed_at = '2026-03-01T12:00:00' WHERE woo_id = ? AND store_id = 1",
                   {id});
        c->commit();
        c->execute(
            "UPDATE woo_orders SET shipped_pushed_at = '2026-03-01T12:00:00', push_error = NULL, "
            "woo_status = 'completed', tracking_sent = '1Z999AA10123456784' WHERE woo_id = ? AND store_id = 1",
            {id});
        c->commit();
      }
      writes.push_back(ms_since(t));
    }
    line("  push_shipped", n, push);
    line("  bare requests (reference)", n, bare);
    line("  its writes alone, two commits per order (floor)", n, writes);
    std::printf("  requests per order %.2f; push / bare %.3f; push / (bare + writes) %.3f\n",
                static_cast<double>(requests) / n, spread(push).median / spread(bare).median,
                spread(push).median / (spread(bare).median + spread(writes).median));
  }
  c->close();
}

void pull_requests() {
  std::printf("pull_tracking: store requests per marked row\n");
  kr::bench::EmptyBusiness b("woo-pull", 0);
  auto c = kr::upgrade::init_db(b.db);
  kr::testing::ShopStore shop;
  connect(*c, shop.url());
  struct Kind {
    const char* what;
    std::string data;
  };
  const std::vector<Kind> kinds = {
      {"meta entry with a number", R"({"id": 1, "meta_data": [{"key": "_wc_shipment_tracking_items",
          "value": [{"tracking_number": "1Z999AA10123456784"}]}]})"},
      {"meta entry without a number", R"({"id": 1, "meta_data": [{"key": "_wc_shipment_tracking_items",
          "value": [{"tracking_number": ""}]}]})"},
      {"no meta entry", R"({"id": 1})"},
  };
  for (const auto& k : kinds) {
    const int rows = 50;
    c->execute("DELETE FROM woo_orders");
    c->execute("DELETE FROM orders");
    for (int i = 1; i <= rows; ++i) {
      const std::string oid = "T-" + std::to_string(i);
      c->execute("INSERT INTO orders (order_id, status) VALUES (?, 'Pending')", {Value(oid)});
      c->execute(
          "INSERT INTO woo_orders (store_id, woo_id, order_id, state, woo_status, track_pending, data) "
          "VALUES (1, ?, ?, 'imported', 'completed', 1, ?)",
          {Value(int64_t{i}), Value(oid), Value(k.data)});
    }
    c->commit();
    shop.add_order(1, "completed", R"({"notes": [{"note": "tracking: 1Z999AA10123456784"}]})");
    const size_t before = shop.requests().size();
    woo::pull_tracking(*c);
    std::printf("  %-30s %.2f requests per row\n", k.what, static_cast<double>(shop.requests().size() - before) / rows);
  }
  c->close();
}

double bare_counts(sqlite3* db) {
  const char* sums =
      "SELECT SUM(state = 'waiting'), SUM(attention IS NOT NULL AND state = 'imported'), "
      "SUM(push_error IS NOT NULL) FROM woo_orders WHERE store_id IN (?)";
  const char* lowest =
      "SELECT MIN(store_id) FROM woo_orders WHERE store_id IN (?) AND (state = 'waiting' OR "
      "(attention IS NOT NULL AND state = 'imported') OR push_error IS NOT NULL)";
  double got = 0;
  for (const char* sql : {sums, lowest}) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, 1);
    while (sqlite3_step(st) == SQLITE_ROW) got += sqlite3_column_double(st, 0);
    sqlite3_finalize(st);
  }
  return got;
}

void banner_counts(const std::vector<int>& sizes, int reps) {
  std::printf("counts on the synthetic business, one store order row per order, beside its two statements bare\n");
  for (int n : sizes) {
    kr::bench::SyntheticBusiness b("woo-counts", n);
    auto c = kr::db::connect();
    c->execute("INSERT OR IGNORE INTO woo_stores (id, name, active) VALUES (1, 'Store', 1)");
    c->execute(
        "INSERT INTO woo_orders (store_id, woo_id, order_id, state, attention, push_error) "
        "SELECT 1, rowid, order_id, CASE WHEN rowid % 17 = 0 THEN 'waiting' ELSE 'imported' END, "
        "CASE WHEN rowid % 23 = 0 THEN 'look' END, CASE WHEN rowid % 29 = 0 THEN 'failed' END FROM orders");
    c->commit();
    std::vector<double> ours, bare;
    for (int r = 0; r < reps * 4; ++r) {
      auto t = Clock::now();
      const auto got = woo::counts(*c);
      ours.push_back(ms_since(t));
      if (got.waiting == 0) std::printf("  no waiting rows counted\n");
      t = Clock::now();
      bare_counts(c->handle());
      bare.push_back(ms_since(t));
    }
    line("  counts", n, ours);
    line("  two statements bare (reference)", n, bare);
    c->close();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> sizes = kr::bench::numbers(argc > 1 ? argv[1] : "1000,20000");
  const int reps = argc > 2 ? std::stoi(argv[2]) : 5;
  // Each told order commits twice (the note, then the outcome), durably:
  // against a store that answers at once that is a visible share of the
  // time; against any real store's answer times it vanishes.
  shipped({100, 1000}, reps, 1);
  shipped({100, 1000}, reps, 5);
  pull_requests();
  banner_counts(sizes, reps);
  return 0;
}
