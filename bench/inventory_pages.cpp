// The inventory area's pages at 1,000 and 20,000 orders of the synthetic
// business, through the real server on loopback, each beside the bare read
// of its main query on the same file: the Inventory list (no paging: its
// rows are reported) beside its three reads, the lot page beside the lot's
// v_lot row, the movement log (at most 1000 rows drawn) beside its read,
// low stock beside v_sku, what-if beside the sellable lots. The Inventory
// list at 1,000, 5,000 and 20,000 lots with four COA documents each, beside
// SQLite's time for its three reads (the rest of the page's time is
// drawing). The search feed's p50 and p95 at 50,000 orders, beside its five
// reads.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "page_timing.h"
#include "serving.h"
#include "synthetic_business.h"
#include "upgrade/upgrade.h"

namespace {

// Holds what is picked from a made business for the benchmarks. page and bare both read it as
// s.lot, so the lot page and its bare row concern the same lot.
struct Picked {
  std::string lot;
};
using Served = kr::bench::Served<Picked>;

// The lambda gets the business's file and writes its pick into p. It opens a connection of its
// own, since all it needs is one lot id.
Served& served(int orders) {
  return kr::bench::served<Picked>("inventory", orders, [](kr::bench::SyntheticBusiness& b, Picked& p) {
    // A lot from the middle of the business, with sales.
    auto c = kr::db::connect(b.db);
    // The offset is half the count of all lots, while the rows it skips are only the lots with an
    // order line. With 10 lots it takes the sixth sold one, and with 5 or fewer sold it finds no
    // row.
    p.lot = c->execute(
                 "SELECT lot_id FROM lots l WHERE EXISTS (SELECT 1 FROM order_lines ol WHERE ol.lot_id = "
                 "l.lot_id) ORDER BY lot_id LIMIT 1 OFFSET (SELECT COUNT(*) / 2 FROM lots)")
                .scalar()
                .str();
    // Reached when the offset ran past the last sold lot. The smallest id stands in, whether or
    // not that lot has sales, so that the lot page has an id to ask for.
    if (p.lot.empty()) p.lot = c->execute("SELECT MIN(lot_id) FROM lots").scalar().str();
  });
}

// The path "lot" is a marker rather than a URL. The lot's id is known only once served has
// returned, so the real path is put together here; other paths go through as they are.
void page(benchmark::State& state, const std::string& path) {
  Served& s = served(static_cast<int>(state.range(0)));
  kr::bench::time_get(state, s.server->port(), path == "lot" ? "/lots/" + s.lot : path);
}

// With lot_param the picked lot is the single bound value, handed over once with the whole list of
// statements; without it nothing is bound.
void bare(benchmark::State& state, const std::vector<std::string>& sql, bool lot_param = false) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  kr::bench::time_reads(state, *c, sql, lot_param ? kr::db::Params{kr::Value(s.lot)} : kr::db::Params{});
}

// The argument is the number of orders, read back through state.range(0). Five repetitions run for
// each size and only their aggregates, such as the median, are printed.
#define BOTH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()

void BM_InventoryList(benchmark::State& state) {
  page(state, "/inventory");
  // The count is read after page has returned, so it adds nothing to the page's measurement.
  auto c = kr::db::connect(served(static_cast<int>(state.range(0))).business->db);
  state.counters["lots"] = c->execute("SELECT COUNT(*) FROM lots").scalar().as_real();
}
BOTH(BM_InventoryList);
void BM_InventoryListBare(benchmark::State& state) {
  // The second read gives one row for each lot with a COA or Retest document, whatever the letter
  // case of its id, and passes over documents that have no lot.
  bare(state, {"SELECT * FROM v_lot ORDER BY lot_id ASC, lot_id ASC",
               "SELECT lower(lot_id) FROM coa_files WHERE COALESCE(lot_id, '') <> '' AND doc_type IN ('COA', "
               "'Retest') GROUP BY lower(lot_id)",
               "SELECT lot_id, flag_status, failed_tests, purity_pct, coa_date FROM v_coa"});
}
BOTH(BM_InventoryListBare);

void BM_LotPage(benchmark::State& state) { page(state, "lot"); }
BOTH(BM_LotPage);
void BM_LotRowBare(benchmark::State& state) { bare(state, {"SELECT * FROM v_lot WHERE lot_id = ?"}, true); }
BOTH(BM_LotRowBare);

void BM_Movements(benchmark::State& state) { page(state, "/movements"); }
BOTH(BM_Movements);
void BM_MovementsBare(benchmark::State& state) {
  // COALESCE makes a missing date equal to an empty one, so both sort last, and id settles the
  // order within a day.
  bare(state, {"SELECT * FROM v_movement ORDER BY COALESCE(date, '') DESC, id DESC LIMIT 1000"});
}
BOTH(BM_MovementsBare);

void BM_LowStock(benchmark::State& state) { page(state, "/inventory/low-stock"); }
BOTH(BM_LowStock);
void BM_LowStockBare(benchmark::State& state) { bare(state, {"SELECT * FROM v_sku ORDER BY sku"}); }
BOTH(BM_LowStockBare);

void BM_WhatIf(benchmark::State& state) { page(state, "/what-if"); }
BOTH(BM_WhatIf);
void BM_WhatIfBare(benchmark::State& state) {
  // A NULL status also fails NOT IN, so such a lot is left out. The LEFT JOIN keeps a lot whose
  // sku has no product, with a NULL price.
  bare(state, {"SELECT l.*, p.retail_price FROM v_lot l LEFT JOIN products p ON p.sku = l.sku WHERE l.status "
               "NOT IN ('Sold Out', 'On Order', 'Disposed', 'Expired', 'Recalled', 'Quarantine', 'Hold') AND "
               "l.vials_available > 0 AND l.not_for_sale = 0 ORDER BY l.sku, l.lot_id"});
}
BOTH(BM_WhatIfBare);

// ---- GET /inventory at 1,000, 5,000 and 20,000 lots, four COA documents each ----

struct ManyLots : kr::bench::EmptyBusiness {
  explicit ManyLots(int n) : EmptyBusiness("lots", n) {}
  // Empty until many_lots has filled the file. As a member of the derived struct it is destroyed
  // before the EmptyBusiness base, so the server goes before the business it serves.
  std::unique_ptr<kr::bench::Serving> server;
};

// Builds the business for n lots on the first call and returns the same one afterwards, so the
// repetitions and both benchmarks by lots share one file for each size and the filling is done
// before any timed loop.
ManyLots& many_lots(int n) {
  static std::map<int, std::unique_ptr<ManyLots>> made;
  auto& m = made[n];
  if (!m) {
    m = std::make_unique<ManyLots>(n);
    auto c = kr::upgrade::init_db(m->db);
    // All the rows up to the commit below go in as one transaction, which spares a commit for each
    // insert.
    c->execute("BEGIN");
    for (int p = 0; p < 40; ++p)
      c->execute("INSERT INTO products (sku, product_name, retail_price) VALUES (?, ?, 50)",
                 {kr::Value("SKU-" + std::to_string(p)), kr::Value("Product " + std::to_string(p))});
    std::vector<kr::db::Params> lots, files, coas;
    for (int i = 0; i < n; ++i) {
      // Starting from 100000 keeps the ids equally long, so their text order is their numeric
      // order: 20,000 lots run from LOT-100000 to LOT-119999.
      const std::string id = "LOT-" + std::to_string(100000 + i);
      // Lots are dealt round the 40 products, 25 to each at 1,000 lots. Every seventh from the
      // first is in quarantine, 143 of 1,000.
      lots.push_back({kr::Value(id), kr::Value("SKU-" + std::to_string(i % 40)), kr::Value(100), kr::Value(2.5),
                      kr::Value(i % 7 == 0 ? "Quarantine" : "Available")});
      // Three of the four documents are of type COA; the last has a type the page's document read
      // filters out. At 1,000 lots that read goes from 4,000 rows to 3,000 matches and 1,000
      // groups.
      for (int f = 0; f < 4; ++f)
        files.push_back({kr::Value(id), kr::Value(f == 3 ? "Lab correspondence" : "COA"),
                         kr::Value(id + "-" + std::to_string(f) + ".pdf")});
      coas.push_back({kr::Value(id), kr::Value(i % 11 == 0 ? "Unresolved" : "Clean"), kr::Value(99.1)});
    }
    c->executemany("INSERT INTO lots (lot_id, sku, vials_received, vial_cost, status) VALUES (?, ?, ?, ?, ?)", lots);
    c->executemany("INSERT INTO coa_files (lot_id, doc_type, filename) VALUES (?, ?, ?)", files);
    c->executemany("INSERT INTO coa (lot_id, flag_status, purity_pct) VALUES (?, ?, ?)", coas);
    c->commit();
    // Started after the commit, so the server's first read already finds every row.
    m->server = std::make_unique<kr::bench::Serving>(m->dir);
  }
  // Runs on each call, not only after a build, because every size has its own folder and the
  // benchmarks move between sizes.
  kr::bench::use_data_dir(m->dir);
  return *m;
}

void BM_InventoryByLots(benchmark::State& state) {
  ManyLots& m = many_lots(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", m.server->port());
  for (auto _ : state) {
    auto r = client.Get("/inventory");
    // A failed connection leaves r empty, so it is tested before the status is read. SkipWithError
    // marks the run as failed and ends the loop at its next pass.
    if (!r || r->status != 200) state.SkipWithError("the Inventory list did not answer 200");
  }
}
BENCHMARK(BM_InventoryByLots)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// SQLite's own time for the page's three reads.
void BM_InventoryByLotsReads(benchmark::State& state) {
  ManyLots& m = many_lots(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(m.db);
  for (auto _ : state) {
    // fetchall steps through the whole result, so the time covers producing each row and not just
    // starting the statement.
    benchmark::DoNotOptimize(c->execute("SELECT * FROM v_lot WHERE 1 = 1 ORDER BY lot_id ASC, lot_id ASC").fetchall());
    benchmark::DoNotOptimize(c->execute("SELECT lower(lot_id) FROM coa_files WHERE COALESCE(lot_id, '') <> '' AND "
                                        "doc_type IN ('COA', 'Retest') GROUP BY lower(lot_id)")
                                 .fetchall());
    benchmark::DoNotOptimize(
        c->execute("SELECT lot_id, flag_status, failed_tests, purity_pct, coa_date FROM v_coa").fetchall());
  }
}
BENCHMARK(BM_InventoryByLotsReads)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The search feed: one timed request per iteration, with p50 and p95.
void BM_SearchFeed(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  // The words are taken in turn, starting again from the first in each run. After 12 requests the
  // first two have been sent three times and the others twice.
  const char* words[] = {"bpc", "ORD-00", "smith", "TB-5", "a"};
  std::vector<double> took;
  size_t i = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = client.Get(std::string("/api/search?q=") + words[i++ % 5]);
    // The time is taken before the answer is checked, so the check is not counted.
    took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!r || r->status != 200) state.SkipWithError("the search did not answer 200");
  }
  std::sort(took.begin(), took.end());
  // Without a sample, size() - 1 would wrap round and the indexing would read past the end.
  if (!took.empty()) {
    state.counters["p50_ms"] = took[took.size() / 2];
    // The index is rounded down: 100 samples give index 95, 10 give index 9 and a single one gives
    // index 0.
    state.counters["p95_ms"] = took[std::min(took.size() - 1, took.size() * 95 / 100)];
  }
  auto c = kr::db::connect(s.business->db);
  state.counters["customers"] = c->execute("SELECT COUNT(*) FROM customers").scalar().as_real();
}
BENCHMARK(BM_SearchFeed)->Arg(50000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();

// Every statement searches for "a", the last of the feed's five words, so this is the floor for
// that word and not for the mix. A pattern that starts with % can't be looked up in an ordinary
// index, so rows are tested one by one.
void BM_SearchBare(benchmark::State& state) {
  bare(state, {"SELECT l.lot_id FROM lots l LEFT JOIN products p ON p.sku = l.sku WHERE l.lot_id LIKE '%a%' OR "
               "l.sku LIKE '%a%' OR p.product_name LIKE '%a%' OR l.cdmo_lot_number LIKE '%a%' ORDER BY l.lot_id "
               "LIMIT 8",
               "SELECT sku FROM products WHERE sku LIKE '%a%' OR product_name LIKE '%a%' OR peptide_compound LIKE "
               "'%a%' ORDER BY sku LIMIT 8",
               "SELECT o.order_id FROM orders o LEFT JOIN customers c ON c.customer_id = o.customer_id WHERE "
               "o.order_id LIKE '%a%' OR COALESCE(c.name, '') LIKE '%a%' OR COALESCE(o.tracking_number, '') LIKE "
               "'%a%' OR o.order_id IN (SELECT order_id FROM woo_orders WHERE number = 'a') ORDER BY o.order_date "
               "DESC LIMIT 8",
               "SELECT customer_id FROM customers WHERE name LIKE '%a%' OR customer_id LIKE '%a%' OR "
               "COALESCE(email, '') LIKE '%a%' OR COALESCE(address_line1, '') LIKE '%a%' OR COALESCE(city, '') "
               "LIKE '%a%' OR COALESCE(postal_code, '') LIKE '%a%' ORDER BY name LIMIT 8",
               "SELECT vendor_id FROM vendors WHERE vendor_name LIKE '%a%' OR vendor_id LIKE '%a%' ORDER BY "
               "vendor_name LIMIT 6"});
}
BENCHMARK(BM_SearchBare)->Arg(50000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();

}  // namespace

KR_BENCHMARK_MAIN();
