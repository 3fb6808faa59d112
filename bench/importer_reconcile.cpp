// The reconciliation of a synthetic workbook of 5,000 orders and 15,000
// lines (with 60 products, 300 lots and 600 customers, every figure cell
// cached) on its imported data folder, beside the loading steps of the same
// run: the time of each and the statements the reconciliation runs, counted
// with SQLite's statement trace.
//
// Bounds: no statement per workbook row but the order-existence check of
// each line row and the order lookup of each customer error the
// attribution considers; the reconciliation within the time the loading
// took. Prints FAIL and exits 1 when one is missed.
//
// Usage: bench_importer_reconcile [REPS] (default 3).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/db.h"
#include "exchange/importer/importer.h"
#include "support/inventory_book.h"
#include "support/statements.h"
#include "support/testing.h"
#include "timing.h"
#include "upgrade/upgrade.h"

namespace fs = std::filesystem;
using kr::bench::Clock;
using kr::bench::ms_since;
using kr::testing::formula;

namespace {

constexpr int PRODUCTS = 60, LOTS = 300, CUSTOMERS = 600, ORDERS = 5000, LINES_PER_ORDER = 3;

std::string id(const char* prefix, int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s-%05d", prefix, n);
  return buf;
}

void cached_columns(kr::testing::InventoryBook& b, const std::string& tab, const std::string& key, int row,
                    double value) {
  for (const auto& [tab_key, cols] : kr::importer::Importer::FORMULA_COLUMNS)
    if (tab_key == key)
      for (const auto& [col, label] : cols) b.set(tab, row, col, formula("=F()", value + col));
}

fs::path write_book(const fs::path& dir) {
  kr::testing::InventoryBook b;
  for (int p = 1; p <= PRODUCTS; ++p) {
    b.row("Product Catalog", 3 + p, {id("SKU", p), "Product " + std::to_string(p), "BPC", 5.0});
    b.set("Product Catalog", 3 + p, 9, 40.0 + p);
    cached_columns(b, "Product Catalog", "products", 3 + p, p);
  }
  for (int l = 1; l <= LOTS; ++l) {
    b.cells("Inventory (Lots)", 3 + l,
            {{1, id("LOT", l)},
             {2, id("SKU", 1 + l % PRODUCTS)},
             {14, 500.0},
             {18, "Available"},
             {21, "2026-01-05"},
             {24, 3.0}});
    cached_columns(b, "Inventory (Lots)", "lots", 3 + l, l);
  }
  b.row("Customers", 3, {"Customer ID", "Name"});
  for (int c = 1; c <= CUSTOMERS; ++c) {
    b.row("Customers", 3 + c, {id("C", c), "Customer " + std::to_string(c)});
    for (int col : {9, 10, 14}) b.set("Customers", 3 + c, col, formula("=F()", c + col));
  }
  int line_row = 4;
  for (int o = 1; o <= ORDERS; ++o) {
    const int r = 3 + o;
    b.cells("Orders", r,
            {{1, id("ORD", o)},
             {2, "2026-02-" + std::string(o % 28 < 9 ? "0" : "") + std::to_string(1 + o % 28)},
             {3, id("C", 1 + o % CUSTOMERS)},
             {5, o % 10 == 0 ? "Cancelled" : "Delivered"},
             {6, "Card"},
             {20, 50.0}});
    cached_columns(b, "Orders", "orders", r, o % 100);
    for (int k = 0; k < LINES_PER_ORDER; ++k, ++line_row) {
      const int lot = 1 + (o * LINES_PER_ORDER + k) % LOTS;
      b.cells("Order Lines", line_row,
              {{1, id("ORD", o)}, {3, id("SKU", 1 + lot % PRODUCTS)}, {5, id("LOT", lot)}, {6, 1.0}});
      cached_columns(b, "Order Lines", "lines", line_row, k);
    }
  }
  const fs::path file = dir / "synthetic.xlsx";
  b.write(file);
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 3;
  kr::testing::DataDir data;
  const fs::path file = write_book(data.path());
  auto conn = kr::upgrade::init_db();

  Clock::time_point start;
  double loading = -1;
  kr::importer::hooks().reconcile = [&](kr::importer::Importer&) {
    if (loading < 0) loading = ms_since(start);
  };
  kr::importer::Importer imp(file, *conn);
  start = Clock::now();
  imp.run(true);
  const double whole = ms_since(start);
  kr::importer::hooks() = {};

  std::vector<double> times;
  int64_t statements = 0;
  size_t findings = 0, customer_errors = 0;
  for (int r = 0; r < reps; ++r) {
    imp.findings.clear();
    kr::testing::StatementCounter counter(*conn);
    auto t = Clock::now();
    imp.reconcile();
    times.push_back(ms_since(t));
    statements = counter.count();
    findings = imp.findings.size();
  }
  // The attribution looks a customer's orders up only while some cell was
  // found typed over or emptied.
  bool broken = false;
  for (const auto& f : imp.findings) broken = broken || f.scope == "clobbered";
  for (const auto& f : imp.findings)
    if (broken && f.scope == "customer" && f.severity == "error") ++customer_errors;
  const int64_t line_rows = static_cast<int64_t>(ORDERS) * LINES_PER_ORDER;
  const int64_t per_row = line_rows + static_cast<int64_t>(customer_errors);
  const int64_t fixed = statements - per_row;

  std::printf("workbook: %d orders, %lld lines, %d lots, %d products, %d customers\n", ORDERS,
              static_cast<long long>(line_rows), LOTS, PRODUCTS, CUSTOMERS);
  std::printf("  loading steps (emptying to the commit)             %9.1f ms\n", loading);
  std::printf("  whole run (loading, reconciliation, findings)      %9.1f ms\n", whole);
  kr::bench::print_spread("reconciliation alone", times, 1);
  std::printf(
      "  findings %zu; statements %lld = %lld line-row order checks + %zu customer-error lookups + %lld "
      "others\n",
      findings, static_cast<long long>(statements), static_cast<long long>(line_rows), customer_errors,
      static_cast<long long>(fixed));
  bool ok = true;
  if (fixed > 200) {
    std::printf("FAIL: %lld statements beyond the per-row ones\n", static_cast<long long>(fixed));
    ok = false;
  }
  if (kr::bench::spread(times).median > loading) {
    std::printf("FAIL: the reconciliation took longer than the loading\n");
    ok = false;
  }
  return ok ? 0 : 1;
}
