// The store catalog sync, each figure beside its reference in the same run:
// - stock_plan and price_plan on the synthetic business at 1,000 and 20,000
//   orders with 500 more products and their lots, 5 stores x 500 waiting
//   store orders with JSON data, for a store of 500 items and one of 2,000
//   items over the same 500 SKUs: wall time and statements per plan, beside
//   the plan's own statements run bare through sqlite3;
// - push_stock and push_prices of 250 and 2,500 updates against a fake
//   store answering each request after a fixed delay, beside the same
//   number of bare batch POSTs through the same REST client; the price push
//   holds the price lock for its whole run, so its time is the lock's.
// Usage: bench_woo_catalog [sizes, default 1000,20000] [repetitions, default 5]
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
#include "support/statements.h"
#include "synthetic_business.h"
#include "timing.h"
#include "upgrade/upgrade.h"
#include "woo/prices.h"
#include "woo/stock.h"

namespace {

namespace woo = kr::woo;
using Json = nlohmann::ordered_json;
using kr::List;
using kr::Map;
using kr::Value;
using kr::bench::Clock;
using kr::bench::ms_since;
using kr::bench::spread;

std::string sku_of(int i) { return "BSYNC" + std::to_string(10000 + i); }

// 500 products with a lot each, stores 1..5 and 500 waiting orders in each.
void seed(kr::db::Connection& c) {
  c.execute("BEGIN");
  for (int i = 0; i < 500; ++i) {
    c.execute("INSERT INTO products (sku, product_name, retail_price) VALUES (?, ?, 12.5)",
              {Value(sku_of(i)), Value("Sync product " + std::to_string(i))});
    c.execute("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES (?, ?, 40, 'Available')",
              {Value("BL" + std::to_string(i)), Value(sku_of(i))});
  }
  for (int s = 1; s <= 5; ++s) {
    c.execute("INSERT OR IGNORE INTO woo_stores (id, name, active) VALUES (?, ?, 1)",
              {Value(s), Value("Store " + std::to_string(s))});
    for (int o = 0; o < 500; ++o) {
      Json w = {{"status", "processing"},
                {"date_created", "2026-02-27T10:00:00"},
                {"line_items", Json::array({{{"sku", sku_of((o * 7 + s) % 500)}, {"quantity", 1}},
                                            {{"sku", sku_of((o * 3 + s) % 500)}, {"quantity", 2}}})}};
      c.execute(
          "INSERT INTO woo_orders (store_id, woo_id, state, woo_status, data) VALUES (?, ?, 'waiting', "
          "'processing', ?)",
          {Value(s), Value(900000 + o), Value(w.dump())});
    }
  }
  c.execute("COMMIT");
}

// `n` simple store items over the 500 SKUs, in turn.
List items(int n) {
  List out;
  for (int i = 0; i < n; ++i)
    out.push_back(Value(Map{{"key", Value("sku:" + kr::stores::_norm(sku_of(i % 500)))},
                            {"sku", Value(sku_of(i % 500))},
                            {"name", Value("Item " + std::to_string(i))},
                            {"product_id", Value(i + 1)},
                            {"variation_id", Value()},
                            {"sku_inherited", Value(false)},
                            {"old_key", Value()},
                            {"regular", Value("10.00")},
                            {"sale", Value("")},
                            {"status", Value("publish")},
                            {"manage_stock", Value(true)},
                            {"stock", Value(1)}}));
  return out;
}

template <class Plan>
void plans(const char* name, Plan plan, kr::db::Connection& c, int reps) {
  double small = 0;
  for (int n : {500, 2000}) {
    const List products = items(n);
    std::vector<double> wall, bare;
    int64_t statements = 0;
    for (int r = 0; r < reps; ++r) {
      auto t = Clock::now();
      plan(c, products);
      wall.push_back(ms_since(t));
    }
    {
      kr::testing::StatementCounter count(c);
      plan(c, products);
      statements = count.count();
    }
    kr::testing::BareStatements floor(c, [&] { plan(c, products); });
    for (int r = 0; r < reps; ++r) {
      auto t = Clock::now();
      floor.run();
      bare.push_back(ms_since(t));
    }
    const std::string what = std::string(name) + " " + std::to_string(n) + " items";
    kr::bench::print_spread(what.c_str(), wall);
    kr::bench::print_spread("  its statements bare (floor)", bare);
    std::printf("    statements per plan %lld; plan / bare %.2f", static_cast<long long>(statements),
                spread(wall).median / spread(bare).median);
    if (n == 500)
      small = spread(wall).median;
    else
      std::printf("; 2,000 / 500 items %.2f", spread(wall).median / small);
    std::printf("\n");
  }
}

void plan_figures(const std::vector<int>& sizes, int reps) {
  for (int n : sizes) {
    std::printf("plans on the synthetic business of %d orders\n", n);
    kr::bench::SyntheticBusiness b("woo-catalog", n);
    auto c = kr::upgrade::init_db(b.db);
    seed(*c);
    const Map s;
    plans(
        "stock_plan", [&](kr::db::Connection& cc, const List& p) { woo::stock_plan(cc, s, p); }, *c, reps);
    plans(
        "price_plan", [&](kr::db::Connection& cc, const List& p) { woo::price_plan(cc, s, p); }, *c, reps);
    c->close();
  }
}

void pushes(int reps, int delay_ms) {
  std::printf("pushes against a store answering after %d ms, beside the same batch POSTs sent bare\n", delay_ms);
  kr::bench::EmptyBusiness b("woo-catalog-push", 0);
  auto c = kr::upgrade::init_db(b.db);
  seed(*c);
  kr::testing::ShopStore shop;
  shop.delay(std::chrono::milliseconds(delay_ms));
  kr::stores::edit_record(*c, [&](Map& s) {
    s = kr::testing::store_record(shop.url());
    return true;
  });
  c->commit();
  const Map s = kr::stores::_meta(*c);
  for (int n : {250, 2500}) {
    std::vector<double> stock, prices, bare;
    size_t requests = 0;
    for (int r = 0; r < reps; ++r) {
      List p = items(n);
      for (auto& v : p) v.as_map().set("stock", Value(-1));  // every figure differs
      size_t before = shop.batches().size();
      auto t = Clock::now();
      woo::push_stock(*c, s, p);
      stock.push_back(ms_since(t));
      requests = shop.batches().size() - before;
      t = Clock::now();
      woo::push_prices(*c, s, p);
      prices.push_back(ms_since(t));
      t = Clock::now();
      for (int at = 0; at < n; at += 100) {
        Json update = Json::array();
        for (int i = at; i < n && i < at + 100; ++i) update.push_back({{"id", i + 1}, {"stock_quantity", 3}});
        kr::stores::_call(s, "POST", "products/batch", {}, Json{{"update", update}});
      }
      bare.push_back(ms_since(t));
    }
    kr::bench::print_spread("push_stock", stock);
    kr::bench::print_spread("push_prices (the price lock held)", prices);
    kr::bench::print_spread("bare batch POSTs (reference)", bare);
    std::printf("  requests %zu; push_stock / bare %.3f; push_prices / bare %.3f\n", requests,
                spread(stock).median / spread(bare).median, spread(prices).median / spread(bare).median);
  }
  c->close();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> sizes = kr::bench::numbers(argc > 1 ? argv[1] : "1000,20000");
  const int reps = argc > 2 ? std::stoi(argv[2]) : 5;
  plan_figures(sizes, reps);
  pushes(reps, 5);
  return 0;
}
