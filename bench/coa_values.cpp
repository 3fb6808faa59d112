// The COA value readers on certificate text, each beside a reference:
// - extract_purity and extract_tests on a 12-page certificate's text, beside
//   a text of the same size made of 2000-character worst-case lines (a
//   purity label followed by a long run of digits, with or without a
//   decimal point; an endotoxin label followed by repeated amounts, or by
//   digits with no unit), and beside the floor: one pass of a plain percentage
//   pattern over the same text. Goal: no worst-case line over 10 ms (the
//   "per_line" runs time one such line), no match given up by PCRE2
//   (counter gave_up stays 0), a whole worst-case certificate well under a
//   second.
// - suggest_lots on 1,000 and on 10,000 v_lot rows, beside the floor: the
//   same SELECT of the eight columns, fetched whole. Goal: time grows
//   linearly (about ten times between the sizes).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "coa/field_record.h"
#include "coa/internal/safe_re.h"
#include "coa/lot_match.h"
#include "coa/purity.h"
#include "coa/test_results.h"
#include "core/re.h"
#include "db/connection.h"
#include "db/db.h"
#include "upgrade/upgrade.h"

namespace {

namespace coa = kr::coa;
namespace fs = std::filesystem;

constexpr int PAGES = 12;
constexpr size_t LINE = 2000;

// Twelve pages of a certificate: header, results table, tests, sign-off.
const std::string& certificate() {
  static const std::string text = [] {
    std::string t;
    for (int p = 1; p <= PAGES; ++p) {
      t += "CERTIFICATE OF ANALYSIS   Page " + std::to_string(p) + " of 12\n";
      t += "Client   12345678 - GREEN   Reported 08/02/2026\nSID   CAP   10:42\n";
      t += "Sample Name   Peptide blend   Lot   AB-1234\n";
      t += "TEST   METHOD   SPECIFICATION   RESULT\n";
      t += "Appearance   Visual   White powder   Conforms\n";
      t += "Identity (MS)   LC-MS   Matches reference   Confirmed\n";
      t += "Peptide Purity (HPLC)   HPLC-UV   NMT 2.0%   \u226598.0%   99.2%\n";
      t += "Largest single impurity   HPLC   \u2264 1.0%   0.31%\n";
      t += "Net peptide content   UV   Report result   10.12 mg\n";
      t += "Bacterial Endotoxin   LAL   NMT 10 EU/mg   0.25EU/mg\n";
      t += "Replicate 1   0.25 EU/mg\nReplicate 2   0.25 EU/mg\n";
      t += "Heavy Metals   ICP-MS   NMT 10 ppm   < 0.5 ppm   Pass\n";
      t += "As   Not detected\nCd   ND\nPb   <LOQ\nHg   Not detected.\n";
      t += "Sterility   USP <71>   No growth   Pass\nTAMC   <10 CFU/g   Pass\nTYMC   <10 CFU/g   Pass\n";
      t += "Water content (KF)   \u2264 8.0%   4.1%\nAcetate content   Report only   6.2%\n";
      t += "Notes: the results relate only to the sample tested. This report shall not be reproduced except in full.\n";
      t += "Reviewed by: J. Smith, QA Manager   Approved by: A. Jones, Director\n\n";
    }
    return t;
  }();
  return text;
}

// Worst-case lines, each 2000 characters, alternating the two shapes.
std::string purity_line() {
  std::string l = "Purity ";
  while (l.size() < LINE) l += "9";
  return l;
}
std::string purity_point_line() {
  std::string l = "Purity 99.";
  while (l.size() + 1 < LINE) l += "9";
  return l + "x";
}
std::string endotoxin_digits_line() {
  std::string l = "Endotoxin   ";
  while (l.size() < LINE) l += "1";
  return l;
}
std::string endotoxin_line() {
  std::string l = "Endotoxin   ";
  while (l.size() + 11 < LINE) l += "0.5 EU/mg  ";
  return l;
}
const std::string& worst() {
  static const std::string text = [] {
    std::string t;
    const std::string shapes[] = {purity_line(), endotoxin_line(), purity_point_line(), endotoxin_digits_line()};
    for (size_t i = 0; t.size() < certificate().size(); ++i) t += shapes[i % 4] + "\n";
    return t;
  }();
  return text;
}

void report(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["gave_up"] = static_cast<double>(coa::internal::gave_up());
}

void purity(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(coa::extract_purity(text));
  report(state, text);
}
void tests(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    coa::FieldRecord r;
    coa::extract_tests(text, r);
    benchmark::DoNotOptimize(r);
  }
  report(state, text);
}
void floor_scan(benchmark::State& state, const std::string& text) {
  const kr::re::Pattern& p = kr::re::compiled(R"(\b(\d{2,3}\.\d+)\s*%)");
  for (auto _ : state) benchmark::DoNotOptimize(p.finditer(text));
  report(state, text);
}

void BM_purity_certificate(benchmark::State& s) { purity(s, certificate()); }
void BM_purity_worst(benchmark::State& s) { purity(s, worst()); }
void BM_purity_per_line_digits(benchmark::State& s) { purity(s, purity_line()); }
void BM_purity_per_line_amounts(benchmark::State& s) { purity(s, endotoxin_line()); }
void BM_purity_per_line_point(benchmark::State& s) { purity(s, purity_point_line()); }
void BM_purity_per_line_bare_digits(benchmark::State& s) { purity(s, endotoxin_digits_line()); }
void BM_tests_certificate(benchmark::State& s) { tests(s, certificate()); }
void BM_tests_worst(benchmark::State& s) { tests(s, worst()); }
void BM_tests_per_line_digits(benchmark::State& s) { tests(s, purity_line()); }
void BM_tests_per_line_amounts(benchmark::State& s) { tests(s, endotoxin_line()); }
void BM_tests_per_line_point(benchmark::State& s) { tests(s, purity_point_line()); }
void BM_tests_per_line_bare_digits(benchmark::State& s) { tests(s, endotoxin_digits_line()); }
void BM_floor_certificate(benchmark::State& s) { floor_scan(s, certificate()); }
void BM_floor_worst(benchmark::State& s) { floor_scan(s, worst()); }

#define KR_RUNS ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)
BENCHMARK(BM_purity_certificate) KR_RUNS;
BENCHMARK(BM_purity_worst) KR_RUNS;
BENCHMARK(BM_purity_per_line_digits) KR_RUNS;
BENCHMARK(BM_purity_per_line_amounts) KR_RUNS;
BENCHMARK(BM_purity_per_line_point) KR_RUNS;
BENCHMARK(BM_purity_per_line_bare_digits) KR_RUNS;
BENCHMARK(BM_tests_certificate) KR_RUNS;
BENCHMARK(BM_tests_worst) KR_RUNS;
BENCHMARK(BM_tests_per_line_digits) KR_RUNS;
BENCHMARK(BM_tests_per_line_amounts) KR_RUNS;
BENCHMARK(BM_tests_per_line_point) KR_RUNS;
BENCHMARK(BM_tests_per_line_bare_digits) KR_RUNS;
BENCHMARK(BM_floor_certificate) KR_RUNS;
BENCHMARK(BM_floor_worst) KR_RUNS;

// A database with `n` lots, made once per size.
struct Lots {
  explicit Lots(int n) {
    dir = fs::temp_directory_path() / ("kr-bench-coa-lots-" + std::to_string(getpid()) + "-" + std::to_string(n));
    fs::create_directories(dir);
    conn = kr::upgrade::init_db(dir / "kestrum.db");
    for (int p = 0; p < 50; ++p)
      conn->execute("INSERT INTO products (sku, product_name, retail_price) VALUES (?, ?, 100)",
                    {kr::Value("SKU" + std::to_string(p)), kr::Value("Product number " + std::to_string(p))});
    for (int i = 0; i < n; ++i)
      conn->execute("INSERT INTO lots (lot_id, sku, cdmo_lot_number, status) VALUES (?, ?, ?, 'Available')",
                    {kr::Value("L-" + std::to_string(i)), kr::Value("SKU" + std::to_string(i % 50)),
                     kr::Value("CD" + std::to_string(100000 + i))});
    conn->commit();
  }
  ~Lots() {
    conn->close();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::unique_ptr<kr::db::Connection> conn;
};

Lots& lots(int n) {
  static Lots small(1000), large(10000);
  return n == 1000 ? small : large;
}

void BM_suggest_lots(benchmark::State& state) {
  auto& conn = *lots(static_cast<int>(state.range(0))).conn;
  coa::FieldRecord r;
  r.put("cdmo_lot_number", coa::FieldValue{std::string("CD100123")}, 0.8, "e");
  for (auto _ : state) benchmark::DoNotOptimize(coa::suggest_lots(conn, r, "COA_SKU7_product-number.pdf"));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_suggest_floor_select(benchmark::State& state) {
  auto& conn = *lots(static_cast<int>(state.range(0))).conn;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        conn.execute(
                "SELECT lot_id, sku, product_name, cdmo, cdmo_lot_number, status, purity_pct, tested_mg FROM v_lot")
            .fetchall());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_suggest_lots)->Arg(1000)->Arg(10000) KR_RUNS;
BENCHMARK(BM_suggest_floor_select)->Arg(1000)->Arg(10000) KR_RUNS;

}  // namespace

BENCHMARK_MAIN();
