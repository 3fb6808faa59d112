// The EZForms export reader on a synthetic export of about 200 MiB (300
// forms, 30,000 options, 60,000 orders), with its peak memory growth set
// against the file's size, beside a bare pass of nlohmann's SAX parser over
// the same bytes (read from the file the same way); the catalogue rows of
// every form of that file, grouped once against one pass per form; one
// order made a submission; and one wording's fingerprint.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "exchange/ezforms/catalog.h"
#include "exchange/ezforms/document.h"
#include "exchange/ezforms/export.h"
#include "exchange/ezforms/order.h"
#include "exchange/ezforms/readers.h"
#include "peak_memory.h"

namespace {

namespace fs = std::filesystem;
namespace ez = kr::ezforms;

// Ids are running numbers built from these counts, so a row's parent comes from a division: option
// 722 belongs to product 72, which belongs to form 7. The writer and the orders both rely on this,
// and changing a count changes the file's size as well as its links.
constexpr int FORMS = 300, PRODUCTS_PER_FORM = 10, OPTIONS_PER_PRODUCT = 10, ORDERS = 60000;

// Builds order i as JSON text. Orders go round the forms in turn, so order 307 falls on form 7,
// and the same i gives the same bytes on each call.
std::string order_json(int i) {
  const int form = i % FORMS;
  std::string items = "{\"items\": [";
  for (int l = 0; l < 4; ++l) {
    // Line l takes option l of the form's product l: for form 7 and l = 2 that is (70 + 2) * 10 +
    // 2 = 722. The option's parity equals that of l, so the label below agrees with the one the
    // catalogue gives the same option.
    const int option = (form * PRODUCTS_PER_FORM + l) * OPTIONS_PER_PRODUCT + l;
    items += std::string(l ? ", " : "") + "{\"productName\": \"Product " + std::to_string(option / 10) +
             "\", \"optionLabel\": \"" + (l % 2 ? "10 Pack" : "Single") + "\", \"quantity\": " + std::to_string(1 + l) +
             ", \"price\": \"" + std::to_string(40 + l) + ".50\", \"option_id\": " + std::to_string(option) + "}";
  }
  // The notes carry most of the file's weight: 2,200 bytes in each of 60,000 orders is about 126
  // MiB.
  items +=
      "], \"custom_fields\": {\"__customer_social\": \"@buyer" + std::to_string(i) +
      " (discord)\", \"phone\": \"555-0100\", \"pay\": \"Zelle\", \"agree\": \"yes\", \"notes\": \"" +
      std::string(2200, 'n') +
      "\"}, \"custom_field_labels\": {\"phone\": \"Phone\", \"pay\": \"Payment Method\", \"agree\": \"I agree to the "
      "terms of sale\", \"notes\": \"Order notes\"}}";
  // order_items and shipping_address go in as strings that hold JSON, so dump escapes their quotes
  // and a reader must parse them a second time.
  nlohmann::ordered_json o = {
      {"id", 100000 + i},
      {"form_id", form},
      {"created_at", 1767225600 + i * 97},
      {"status", i % 5 ? "shipped" : "pending"},
      {"customer_name", "Buyer " + std::to_string(i)},
      {"customer_email", "b" + std::to_string(i) + "@example.com"},
      {"total", "180.00"},
      {"shipping_address", "{\"street\": \"1 Main St\", \"city\": \"Town\", \"zip\": \"12345\"}"},
      {"order_items", items}};
  return o.dump();
}

// Writes the export on the first call and returns the same path after that. The benchmarks call it
// ahead of their timed loops, which keeps the writing out of the figures.
const fs::path& export_file() {
  static fs::path path;
  if (!path.empty()) return path;
  // The process id keeps two runs at the same time from sharing a file.
  path = fs::temp_directory_path() / ("kr-bench-ezforms-" + std::to_string(::getpid()) + ".json");
  std::ofstream out(path, std::ios::binary);
  out << "{\"exported_at\": \"2026-03-05T12:00:00Z\", \"user\": {\"timezone\": \"America/Chicago\"}, \"forms\": [";
  for (int f = 0; f < FORMS; ++f)
    out << (f ? ", " : "") << "{\"id\": " << f << ", \"title\": \"Form " << f << "\", \"slug\": \"form-" << f << "\"}";
  out << "], \"products\": [";
  // Since 7 and 10 share no factor, each form's ten products get the sort orders 0 to 9 once each,
  // out of id order: 0, 7, 4, 1 and so on.
  for (int p = 0; p < FORMS * PRODUCTS_PER_FORM; ++p)
    out << (p ? ", " : "") << "{\"id\": \"p" << p << "\", \"form_id\": " << p / PRODUCTS_PER_FORM
        << ", \"name\": \"Product " << p << "\", \"sort_order\": " << (p * 7) % PRODUCTS_PER_FORM << "}";
  out << "], \"product_options\": [";
  for (int o = 0; o < FORMS * PRODUCTS_PER_FORM * OPTIONS_PER_PRODUCT; ++o)
    out << (o ? ", " : "") << "{\"id\": " << o << ", \"product_id\": \"p" << o / OPTIONS_PER_PRODUCT
        << "\", \"label\": \"" << (o % 2 ? "10 Pack" : "Single") << "\", \"price\": \"" << 40 + o % 9
        << ".00\", \"unit_cost\": 0.01, \"stock_quantity\": " << o % 30 << "}";
  out << "], \"orders\": [";
  // Each order is streamed out as it is made, so the whole export is never held in memory here.
  for (int i = 0; i < ORDERS; ++i) out << (i ? ", " : "") << order_json(i);
  out << "]}";
  return path;
}

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    fs::remove(export_file(), ec);
  }
} cleanup;

std::string slurp(const fs::path& p) {
  std::string bytes;
  std::FILE* f = std::fopen(p.c_str(), "rb");
  bytes.resize(fs::file_size(p));
  // The second resize cuts the buffer to the count fread returned.
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  return bytes;
}

void BM_ReadExport200MiB(benchmark::State& state) {
  const fs::path& path = export_file();
  size_t subs = 0;
  for (auto _ : state) {
    auto forms = ez::read_export(path);
    // Reset on each pass, so the counter reports one reading and not a running sum.
    subs = 0;
    for (const auto& f : forms) subs += f.subs.size();
  }
  const double size = static_cast<double>(fs::file_size(path));
  state.counters["file_MiB"] = size / 1048576.0;
  state.counters["submissions"] = static_cast<double>(subs);
  // The peak is taken on a further reading outside the timed loop. Growth comes in KiB, hence the
  // factor of 1,024 below: 204,800 KiB over a 200 MiB file gives a ratio of 1.0.
  const double grew = kr::bench::peak_growth_kib([&] { ez::read_export(path); });
  state.counters["peak_growth_MiB"] = grew / 1024.0;
  state.counters["peak_over_file"] = grew * 1024.0 / size;
}
BENCHMARK(BM_ReadExport200MiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly();

// The reference: the file read and parsed by nlohmann's SAX parser, which
// builds nothing.
void BM_SaxBare200MiB(benchmark::State& state) {
  const fs::path& path = export_file();
  for (auto _ : state) {
    // Reading the file stays inside the loop because read_export also starts from a path.
    const std::string bytes = slurp(path);
    nlohmann::detail::json_sax_acceptor<nlohmann::json> accept;
    benchmark::DoNotOptimize(nlohmann::json::sax_parse(bytes, &accept));
  }
}
BENCHMARK(BM_SaxBare200MiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly();

// Parsed once and shared by the catalogue and order benchmarks, each of which asks for it before
// its loop starts.
const kr::Value& document() {
  static const kr::Value doc = *ez::read_json(slurp(export_file()));
  return doc;
}

void BM_CatalogRowsEveryFormGroupedOnce(benchmark::State& state) {
  const kr::Value& doc = document();
  size_t rows = 0;
  for (auto _ : state) {
    // The index is built inside the loop, so the time covers the grouping as well as the 300
    // lookups.
    const ez::CatalogIndex index(doc);
    rows = 0;
    for (int f = 0; f < FORMS; ++f) rows += index.rows(std::to_string(f)).size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_CatalogRowsEveryFormGroupedOnce)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_CatalogRowsEveryFormOnePassEach(benchmark::State& state) {
  const kr::Value& doc = document();
  for (auto _ : state)
    for (int f = 0; f < FORMS; ++f) benchmark::DoNotOptimize(ez::catalog_rows(doc, kr::Value(f)));
}
// One iteration already makes 300 calls, one for each form.
BENCHMARK(BM_CatalogRowsEveryFormOnePassEach)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

void BM_SubPerOrder(benchmark::State& state) {
  const kr::Value order = *ez::read_json(order_json(7));
  // Order 7 belongs to form 7, so these are the rows its options come from. Order, rows and time
  // zone are prepared first, leaving only sub in the timing.
  const auto catalog = ez::CatalogIndex(document()).rows("7");
  const date::time_zone* tz = ez::_zone("America/Chicago");
  for (auto _ : state) benchmark::DoNotOptimize(ez::sub(order, tz, catalog, false));
}
BENCHMARK(BM_SubPerOrder)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_WordingVersionPerLabel(benchmark::State& state) {
  // The double space and the tab are part of the measured input; tidying them would change what is
  // timed.
  const std::string label = "I confirm  these products are for research use only\tand not for human consumption.";
  for (auto _ : state) benchmark::DoNotOptimize(ez::wording_version(label));
}
BENCHMARK(BM_WordingVersionPerLabel)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
