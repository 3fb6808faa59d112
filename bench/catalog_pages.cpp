// The Catalog and pricing pages at 1,000 and 20,000 orders of the synthetic
// business, through the real server on loopback, each beside the bare read
// of its main query on the same file: the Catalog list and the promo code
// page (no paging: their rows are reported), a product page (every line of
// its product: reported), a price list, an affiliate and the forms.
//
// Then GET /catalog on 2,000 products and 100,000 order lines, with and
// without a search, p50 and p95 beside the bare v_sku read it rests on; and
// the statements one price list page runs on those 2,000 products (SQLite's
// statement trace), with those that read list prices counted apart.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "page_timing.h"
#include "pages/catalog/routes.h"
#include "serving.h"
#include "synthetic_business.h"
#include "upgrade/upgrade.h"

namespace {

using kr::Value;

// The records the pages and the bare reads are asked for. Both sides take them from here, so a
// page and its floor work on the same product, list or affiliate.
struct Picked {
  std::string sku, affiliate;
  int64_t list = 0;
};
using Served = kr::bench::Served<Picked>;

// The function passed in chooses the records for one business, over a connection of its own that
// closes when it returns. The product with the most order lines is taken because its page lists
// every one of them, which makes it the heaviest product page.
Served& served(int orders) {
  return kr::bench::served<Picked>("catalog", orders, [](kr::bench::SyntheticBusiness& b, Picked& p) {
    auto c = kr::db::connect(b.db);
    // The product sold most, and an affiliate with a code.
    p.sku = c->execute("SELECT sku FROM order_lines GROUP BY sku ORDER BY COUNT(*) DESC LIMIT 1").scalar().str();
    p.affiliate =
        c->execute("SELECT affiliate_id FROM promo_codes WHERE affiliate_id IS NOT NULL LIMIT 1").scalar().str();
    p.list = c->execute("SELECT MIN(id) FROM price_lists").scalar().as_int();
  });
}

// The four words without a leading slash stand for pages whose address depends on the picked
// records; anything else is already a path and is returned as it is. With a picked list id of 3,
// "list" becomes /catalog/price-lists/3.
std::string target_of(Served& s, const std::string& path) {
  if (path == "sku") return "/catalog/" + s.sku;
  if (path == "sku_edit") return "/catalog/" + s.sku + "/edit";
  if (path == "list") return "/catalog/price-lists/" + std::to_string(s.list);
  if (path == "affiliate") return "/affiliates/" + s.affiliate;
  return path;
}

// Times whole requests, from sending to the full answer. The business, client and address are made
// ready before the loop, so they are not timed.
void page(benchmark::State& state, const std::string& path) {
  Served& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  const std::string target = target_of(s, path);
  for (auto _ : state) {
    auto r = client.Get(target);
    // The test for no result comes first because r->status may not be read when the request itself
    // failed.
    if (!r || r->status != 200) state.SkipWithError(("no 200 from " + target).c_str());
  }
}

// `param` names which picked value to bind, not the value itself; it must be one of the three
// words below, and `sql` must then hold exactly one placeholder. Left empty, nothing is bound. The
// rows are all fetched, so the time covers the whole read, and the number reported is that of the
// last iteration.
void bare(benchmark::State& state, const std::string& sql, const std::string& param = "") {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  Value arg;
  if (param == "sku") arg = Value(s.sku);
  if (param == "list") arg = Value(s.list);
  if (param == "affiliate") arg = Value(s.affiliate);
  size_t rows = 0;
  for (auto _ : state) rows = (param.empty() ? c->execute(sql) : c->execute(sql, {arg})).fetchall().size();
  state.counters["rows"] = static_cast<double>(rows);
}

// Registers a benchmark at both sizes and reports only the aggregates of five repetitions. The
// last semicolon is left to the line that uses it.
#define BOTH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()

void BM_Catalog(benchmark::State& state) { page(state, "/catalog"); }
BOTH(BM_Catalog);
void BM_CatalogBare(benchmark::State& state) {
  // The order is the page's own constant, so the bare read sorts the same way as the page and
  // stays in step if the order changes.
  bare(state, std::string("SELECT * FROM v_sku") + kr::pages::catalog::CATALOG_ORDER);
}
BOTH(BM_CatalogBare);

void BM_ProductPage(benchmark::State& state) { page(state, "sku"); }
BOTH(BM_ProductPage);
void BM_ProductLinesBare(benchmark::State& state) {
  bare(state, "SELECT * FROM v_order_line_full WHERE sku = ? ORDER BY order_date DESC, order_id DESC, line_number ASC",
       "sku");
}
BOTH(BM_ProductLinesBare);

void BM_ProductForm(benchmark::State& state) { page(state, "sku_edit"); }
BOTH(BM_ProductForm);
void BM_NewProductForm(benchmark::State& state) { page(state, "/catalog/new"); }
BOTH(BM_NewProductForm);
void BM_ProductRowBare(benchmark::State& state) { bare(state, "SELECT * FROM v_sku WHERE sku = ?", "sku"); }
BOTH(BM_ProductRowBare);

void BM_PriceLists(benchmark::State& state) { page(state, "/catalog/price-lists"); }
BOTH(BM_PriceLists);
void BM_PriceList(benchmark::State& state) { page(state, "list"); }
BOTH(BM_PriceList);
void BM_PriceListBare(benchmark::State& state) {
  // The comparison gives 0 or 1, so testing services sort after the other products, and a product
  // with no type gives NULL, which SQLite puts first.
  bare(state, "SELECT * FROM v_sku ORDER BY product_type = 'Testing service', sku");
}
BOTH(BM_PriceListBare);

void BM_PromoCodes(benchmark::State& state) { page(state, "/codes"); }
BOTH(BM_PromoCodes);
void BM_PromoCodesBare(benchmark::State& state) {
  bare(state, "SELECT * FROM v_promo_code ORDER BY active DESC, order_count DESC, code");
}
BOTH(BM_PromoCodesBare);
void BM_CodeForm(benchmark::State& state) { page(state, "/codes/new"); }
BOTH(BM_CodeForm);

void BM_Affiliate(benchmark::State& state) { page(state, "affiliate"); }
BOTH(BM_Affiliate);
void BM_AffiliateBare(benchmark::State& state) {
  bare(state, "SELECT * FROM v_affiliate WHERE affiliate_id = ?", "affiliate");
}
BOTH(BM_AffiliateBare);
void BM_AffiliateForm(benchmark::State& state) { page(state, "/affiliates/new"); }
BOTH(BM_AffiliateForm);

// ---- 2,000 products and 100,000 order lines ----

std::atomic<int64_t> g_statements{0}, g_price_reads{0};

// Called by SQLite as statements run on the server's connections, which may be on other threads
// than the benchmark's; hence the atomic counters. The third argument is a statement only for
// statement events, so this must not be registered for close events, where it is the connection. A
// price read is recognised by the table's name in the statement's own text: one that reaches the
// table only through a view is not counted.
int traced(unsigned, void*, void* stmt, void*) {
  ++g_statements;
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  if (sql && std::string(sql).find("price_list_items") != std::string::npos) ++g_price_reads;
  return 0;
}

// The server is a member and the business a base class, so the server is destroyed first, while
// the directory it serves still belongs to a live business.
struct BigCatalog : kr::bench::EmptyBusiness {
  BigCatalog() : EmptyBusiness("catalog-big", 2000) {}
  std::unique_ptr<kr::bench::Serving> server;
};

// Fills the database and starts the server on the first call; later calls reuse both. All rows go
// in under one transaction, as a commit for each would make the build far slower.
BigCatalog& big() {
  static std::unique_ptr<BigCatalog> m;
  if (!m) {
    m = std::make_unique<BigCatalog>();
    auto c = kr::upgrade::init_db(m->db);
    c->execute("BEGIN");
    std::vector<kr::db::Params> products, lots, orders, lines;
    for (int p = 0; p < 2000; ++p)
      products.push_back({Value("SKU-" + std::to_string(p)), Value("Product " + std::to_string(p)),
                          Value("Compound " + std::to_string(p % 300)), Value(double(p % 5 + 1)),
                          Value(40.0 + p % 60)});
    // One lot for each product, with the same number in both names, so an order line can work out
    // its lot from its product alone.
    for (int p = 0; p < 2000; ++p)
      lots.push_back({Value("LOT-" + std::to_string(p)), Value("SKU-" + std::to_string(p)), Value(500), Value(3.0)});
    // 25,000 orders of four lines give the 100,000 lines. Month and day both follow o % 9, so the
    // dates are nine days from 2026-01-10 to 2026-09-18.
    for (int o = 0; o < 25000; ++o) {
      const std::string id = "ORD-" + std::to_string(100000 + o);
      orders.push_back({Value(id), Value("2026-0" + std::to_string(o % 9 + 1) + "-1" + std::to_string(o % 9))});
      for (int l = 0; l < 4; ++l) {
        const int p = (o * 7 + l * 131) % 2000;
        lines.push_back({Value(id), Value(l + 1), Value("SKU-" + std::to_string(p)), Value(1 + l % 3),
                         Value("LOT-" + std::to_string(p))});
      }
    }
    c->executemany(
        "INSERT INTO products (sku, product_name, peptide_compound, strength_mg_per_vial, retail_price) "
        "VALUES (?, ?, ?, ?, ?)",
        products);
    c->executemany("INSERT INTO lots (lot_id, sku, vials_received, vial_cost, status) VALUES (?, ?, ?, ?, 'Available')",
                   lots);
    c->executemany("INSERT INTO orders (order_id, order_date, status) VALUES (?, ?, 'Pending')", orders);
    c->executemany("INSERT INTO order_lines (order_id, seq, sku, quantity, lot_id) VALUES (?, ?, ?, ?, ?)", lines);
    c->execute("INSERT INTO price_lists (id, name, percent_off, active) VALUES (1, 'Trade', 15, 1)");
    // Every tenth product, 200 in all, gets its own price on the list; the other 1,800 have no row
    // there, so the page meets both cases.
    for (int p = 0; p < 2000; p += 10)
      c->execute("INSERT INTO price_list_items (price_list_id, sku, price) VALUES (1, ?, 30)",
                 {Value("SKU-" + std::to_string(p))});
    // Committed before the server starts, so its own connections can see the rows.
    c->commit();
    // Every connection of a request is traced, so the statements of one
    // page can be counted.
    m->server = std::make_unique<kr::bench::Serving>(m->dir, kr::bench::traced(m->db, traced));
  }
  // Outside the `if`, so it runs on every call and not only the first: other benchmarks in this
  // process use businesses kept in other directories.
  kr::bench::use_data_dir(m->dir);
  return *m;
}

using kr::bench::timed;

// The page side of the big comparison; big_bare below is its floor on the same file.
void big_page(benchmark::State& state, const std::string& path) {
  BigCatalog& m = big();
  httplib::Client client("127.0.0.1", m.server->port());
  timed(state, [&] {
    auto r = client.Get(path);
    if (!r || r->status != 200) state.SkipWithError(("no 200 from " + path).c_str());
  });
}

// Reads v_sku as the page orders it, with or without the search. "%Compound 1%" matches Compound
// 1, 10 to 19 and 100 to 199: 111 of the 300 compound names, each used by seven products, so 777
// of the 2,000. The order text goes on last, since SQL wants it after any WHERE, and nothing is
// put between, so it has to bring its own leading space.
void big_bare(benchmark::State& state, bool search) {
  BigCatalog& m = big();
  auto c = kr::db::connect(m.db);
  const std::string q = "%Compound 1%";
  std::string sql = "SELECT * FROM v_sku";
  if (search) sql += " WHERE sku LIKE ? OR product_name LIKE ? OR peptide_compound LIKE ?";
  sql += kr::pages::catalog::CATALOG_ORDER;
  size_t rows = 0;
  timed(state, [&] {
    rows = (search ? c->execute(sql, {Value(q), Value(q), Value(q)}) : c->execute(sql)).fetchall().size();
  });
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_CatalogBig(benchmark::State& state) { big_page(state, "/catalog"); }
BENCHMARK(BM_CatalogBig)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
void BM_CatalogBigBare(benchmark::State& state) { big_bare(state, false); }
BENCHMARK(BM_CatalogBigBare)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
// The address decodes to "Compound 1", the text big_bare puts between its wildcards; change both
// together or the two no longer compare.
void BM_CatalogBigSearch(benchmark::State& state) { big_page(state, "/catalog?q=Compound%201"); }
BENCHMARK(BM_CatalogBigSearch)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
void BM_CatalogBigSearchBare(benchmark::State& state) { big_bare(state, true); }
BENCHMARK(BM_CatalogBigSearchBare)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// The statements one price list page runs on 2,000 products.
void BM_PriceListStatements(benchmark::State& state) {
  // big() comes first so that its inserts are over before any counting starts.
  BigCatalog& m = big();
  httplib::Client client("127.0.0.1", m.server->port());
  int64_t all = 0, prices = 0;
  for (auto _ : state) {
    // Both counters are cleared just before each request, so what is read after it belongs to that
    // one page. The figures reported are therefore those of the last request, not a sum or an
    // average.
    g_statements = 0;
    g_price_reads = 0;
    auto r = client.Get("/catalog/price-lists/1");
    if (!r || r->status != 200) state.SkipWithError("the price list did not answer 200");
    all = g_statements;
    prices = g_price_reads;
  }
  state.counters["statements"] = static_cast<double>(all);
  state.counters["price_reads"] = static_cast<double>(prices);
}
// A fixed three iterations, since the counts are what this reports and they do not get better with
// more runs.
BENCHMARK(BM_PriceListStatements)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

KR_BENCHMARK_MAIN();
