// The form-order import: the import page's preview (GET /data/jotform with a
// waiting export of 50 forms of 40 rows) at 1,000 and 20,000 orders of the
// synthetic business through the real server on loopback, beside the bare
// statements its matching runs (the products list, the picks, the form
// kinds) and beside reading the export alone; the export reader on a zip of
// 20,000 members with one CSV just under 20 MiB, and on 2,000 forms of 50
// rows, each with its peak memory growth beside the largest CSV; and the
// product-list rule on 20 MiB and 2 MiB cells (time per byte) and on 20 MiB
// without an amount group, with the pattern limits reached counted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/re.h"
#include "db/db.h"
#include "exchange/archive/reader.h"
#include "exchange/archive/zip_writer.h"
#include "exchange/forms/lines.h"
#include "exchange/jotform/jotform.h"
#include "peak_memory.h"
#include "serving.h"
#include "support/statements.h"
#include "synthetic_business.h"

namespace {

namespace fs = std::filesystem;

// One zip member to write: its path inside the zip and its whole text.
struct Csv {
  std::string name, text;
};

// The CSVs go in first and the empty members after them, so the first CSV is member 0.
// BM_ReadExport20000Members counts on that order when it looks up the CSV's size.
void write_zip(const fs::path& path, const std::vector<Csv>& files, int empty_members = 0) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  {
    // The inner block ends the writer's and the sink's lives before the descriptor they write
    // through is closed.
    kr::archive::FdSink sink(fd);
    kr::archive::ZipWriter zip(sink);
    for (const auto& f : files) zip.add_bytes(f.name, f.text, std::time(nullptr));
    // Zero-byte members raise the member count and add next to nothing to unpack. Their numbered
    // folders keep the paths distinct.
    for (int i = 0; i < empty_members; ++i) zip.add_bytes("F/uploads_" + std::to_string(i) + "/x.png", "", 0);
    zip.finish();
  }
  ::close(fd);
}

// A product list of `groups` lines over the names given.
std::string product_list(const std::vector<std::string>& names, int groups, int seed) {
  std::string out;
  // The seed picks the first name and the list wraps round. With 40 names, seed 39 and 4 groups
  // the names are 39, 0, 1 and 2, at 10.50, 11.50, 12.50 and 13.50, in quantities 1 to 4. The
  // digit 1 stands before g % 90, so g = 12 gives 112.50.
  for (int g = 0; g < groups; ++g)
    out += names[static_cast<size_t>(seed + g) % names.size()] + " (Amount: 1" + std::to_string(g % 90) +
           ".50 USD, Quantity: " + std::to_string(1 + g % 4) + ") ";
  // A fixed closing text with no amount group of its own; it is not the sum of the lines.
  return out + "Total: 100.00";
}

// Submission IDs are form * 1000 + row, so form 3, row 7 is 3007. They stay distinct across forms
// up to 1,000 rows a form. The product list is quoted because its groups hold commas, and form + r
// as the seed makes neighbouring rows start at different names.
std::string form_csv(const std::vector<std::string>& names, int rows, int form, int groups = 4) {
  std::string csv = "Submission Date,First Name,Last Name,E-mail,Product List,Payment Confirmation,Submission ID\n";
  for (int r = 0; r < rows; ++r)
    csv += "2026-01-" + std::to_string(10 + r % 18) + " 10:00:00,Ann,Buyer" + std::to_string(r) + ",b" +
           std::to_string(r) + "@x.com,\"" + product_list(names, groups, form + r) + "\",$100," +
           std::to_string(form * 1000 + r) + "\n";
  return csv;
}

std::vector<std::string> names_of(kr::db::Connection& c) {
  std::vector<std::string> names;
  for (const auto& r : c.execute("SELECT product_name FROM products ORDER BY sku LIMIT 40"))
    names.push_back(r[0].str());
  // product_list takes a remainder by the number of names, so an empty list would divide by zero.
  if (names.empty()) names.push_back("Tiger-10");
  return names;
}

// What the set-up leaves for the benchmarks besides the business itself.
struct Picked {
  fs::path pending;
};
using Served = kr::bench::Served<Picked>;

// The business, its server and the waiting export that the three preview benchmarks share, so
// their times can be set side by side.
Served& served(int orders) {
  return kr::bench::served<Picked>("form-import", orders, [](kr::bench::SyntheticBusiness& b, Picked& p) {
    auto c = kr::db::connect(b.db);
    const auto names = names_of(*c);
    std::vector<Csv> forms;
    // 50 forms of 40 rows make 2,000 submissions, and at four groups a row 8,000 product lines to
    // match.
    for (int f = 0; f < 50; ++f)
      forms.push_back(
          {"Form_" + std::to_string(f) + "_1000000000" + std::to_string(10 + f) + "/s.csv", form_csv(names, 40, f)});
    p.pending = b.dir / "pending_jotform.zip";
    write_zip(p.pending, forms);
    // Half the names picked before, as after an earlier import.
    for (size_t i = 0; i < names.size(); i += 2)
      c->execute(
          "INSERT OR REPLACE INTO jotform_product_map (name_key, sku, kit) "
          "SELECT ?, sku, 1 FROM products WHERE product_name = ? LIMIT 1",
          {kr::Value(kr::forms::name_key(names[i])), kr::Value(names[i])});
    // Other connections see the picks once they are committed, and BM_FormPreviewStatementsBare
    // opens one of its own.
    c->commit();
  });
}

// The call site supplies the closing semicolon. The argument is the number of orders, read back as
// state.range(0).
#define BOTH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()

void BM_FormPreview(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = client.Get("/data/jotform");
    // The failed request is tested first, since there is no response to look into then. The search
    // for key_0 keeps a page without the matching rows from being timed as a preview.
    if (!r || r->status != 200 || r->body.find("key_0") == std::string::npos) {
      state.SkipWithError("no preview");
      // Leaves before the line below reads the body of a response that may not exist.
      break;
    }
    bytes = r->body.size();
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BOTH(BM_FormPreview);

// What the preview's matching runs on the database, statement for statement.
void BM_FormPreviewStatementsBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  const auto forms = kr::jotform::read_export(s.pending);
  // The export is read and its names gathered outside the capture and the timed loop, leaving the
  // database work to be measured.
  const auto names = kr::jotform::names_on_forms(forms, true);
  kr::testing::BareStatements bare(*c, [&] {
    kr::jotform::match_rows(*c, forms, names);
    kr::jotform::catalog_products(*c);
  });
  // An error set before the loop keeps the loop from running, so a failed capture gives no time.
  if (!bare.error().empty()) state.SkipWithError(bare.error().c_str());
  double sink = 0;
  for (auto _ : state) sink += bare.run();
  benchmark::DoNotOptimize(sink);
  state.counters["statements"] = static_cast<double>(bare.size());
}
BOTH(BM_FormPreviewStatementsBare);

// The export read again, as every request does.
void BM_FormPreviewReadExport(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kr::jotform::read_export(s.pending));
}
BOTH(BM_FormPreviewReadExport);

// Built at the first call and kept for the process, so the repetitions read the same zip. The
// process id keeps two runs apart.
const fs::path& big_zip() {
  static const fs::path p = [] {
    fs::path out = fs::temp_directory_path() / ("kr-bench-forms-big-" + std::to_string(::getpid()) + ".zip");
    const std::vector<std::string> names{"NFT of Tiger-10", "Semax 10mg (5 kits)", "BPC-157 5mg", "Shipping"};
    // Long product lists, up to just under the 20 MiB limit.
    std::string csv = "Submission ID,Submission Date,Product List\n";
    // The size is tested before a row is added, so the last row may pass the mark. A row of 1,500
    // groups is about 72 KB, which the 120,000 bytes held back can take without reaching the
    // limit.
    for (int r = 0; csv.size() < kr::jotform::MAX_CSV_BYTES - 120000; ++r)
      csv += std::to_string(r) + ",2026-01-05,\"" + product_list(names, 1500, r) + "\"\n";
    // One CSV and MAX_ENTRIES - 1 empty members bring the zip to exactly MAX_ENTRIES.
    write_zip(out, {{"Big_123456789012/s.csv", csv}}, static_cast<int>(kr::jotform::MAX_ENTRIES) - 1);
    return out;
  }();
  return p;
}

const fs::path& many_forms_zip() {
  static const fs::path p = [] {
    fs::path out = fs::temp_directory_path() / ("kr-bench-forms-many-" + std::to_string(::getpid()) + ".zip");
    const std::vector<std::string> names{"NFT of Tiger-10", "Semax 10mg (5 kits)", "BPC-157 5mg", "Shipping"};
    std::vector<Csv> forms;
    // 2,000 forms of 50 rows are 100,000 submissions, in many small CSVs where big_zip has a
    // single large one.
    for (int f = 0; f < 2000; ++f) forms.push_back({"Form_" + std::to_string(f) + "/s.csv", form_csv(names, 50, f)});
    write_zip(out, forms);
    return out;
  }();
  return p;
}

void read_bench(benchmark::State& state, const fs::path& zip, uint64_t largest_csv) {
  size_t subs = 0;
  for (auto _ : state) {
    auto forms = kr::jotform::read_export(zip);
    // Started again at every pass, so the counter shows the submissions of one read and not their
    // sum over the iterations.
    subs = 0;
    for (const auto& f : forms) subs += f.subs.size();
  }
  state.counters["submissions"] = static_cast<double>(subs);
  state.counters["largest_csv_MiB"] = static_cast<double>(largest_csv) / 1048576.0;
  // One more read after the timed loop, so measuring memory does not enter the time. Growth comes
  // in KiB: 40,960 over a CSV of 20,971,520 bytes shows as 40 MiB and as 2.0 times the CSV.
  const double grew = kr::bench::peak_growth_kib([&] { kr::jotform::read_export(zip); });
  state.counters["peak_growth_MiB"] = grew / 1024.0;
  state.counters["peak_over_csv"] = grew * 1024.0 / static_cast<double>(largest_csv);
}

void BM_ReadExport20000Members(benchmark::State& state) {
  // The CSV is the zip's first member.
  kr::archive::Reader zip(big_zip());
  read_bench(state, big_zip(), zip.member(0).size);
}
BENCHMARK(BM_ReadExport20000Members)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_ReadExport2000Forms(benchmark::State& state) {
  kr::archive::Reader zip(many_forms_zip());
  uint64_t largest = 0;
  // Every member of this zip is a CSV, so the largest member is the largest CSV.
  for (int64_t i = 0; i < zip.count(); ++i) largest = std::max(largest, zip.member(i).size);
  read_bench(state, many_forms_zip(), largest);
}
BENCHMARK(BM_ReadExport2000Forms)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// The bare floor of reading: every member of the 2,000-form zip unpacked.
void BM_ReadExport2000FormsUnpackBare(benchmark::State& state) {
  for (auto _ : state) {
    // The zip is opened inside the loop, so opening it counts towards the floor too.
    kr::archive::Reader zip(many_forms_zip());
    size_t n = 0;
    for (int64_t i = 0; i < zip.count(); ++i) n += kr::archive::read_member(zip, i).size();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ReadExport2000FormsUnpackBare)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// Groups of some 105 bytes, so that 200,000 of them make 20 MiB.
std::string cell_of(int groups) {
  // The first name has a bracket of its own, (5 kits), just before the amount bracket, and two
  // names hold commas, so neither sign alone marks a group.
  return product_list({"NFT of Tiger-10 research grade, lyophilised, in the ten-vial carton (5 kits)",
                       "Semax 10mg nasal research spray, unflavoured, in the standard bottle pack",
                       "BPC-157 5mg single research vial with the bacteriostatic water on the side",
                       "Shipping box with the insulated liner and two ice packs for the summer run"},
                      groups, 0);
}

void items_bench(benchmark::State& state, const std::string& cell) {
  // The count runs on across benchmarks, so the difference is taken. It covers all iterations of
  // this run, not one parse.
  const size_t limits_before = kr::re::limits_reached();
  size_t lines = 0;
  for (auto _ : state) lines = kr::forms::parse_items(cell).lines.size();
  // Gives bytes per second, which lets cells of different sizes be compared.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cell.size()));
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["MiB"] = static_cast<double>(cell.size()) / 1048576.0;
  state.counters["limits_reached"] = static_cast<double>(kr::re::limits_reached() - limits_before);
}

void BM_ParseItems200000Groups(benchmark::State& state) {
  // Static, so the cell is built once, before the timed loop, and used again by the later
  // repetitions.
  static const std::string cell = cell_of(200000);
  items_bench(state, cell);
}
BENCHMARK(BM_ParseItems200000Groups)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_ParseItems20000Groups(benchmark::State& state) {
  // A tenth of the larger cell: if time grows in step with length, bytes per second stay about the
  // same.
  static const std::string cell = cell_of(20000);
  items_bench(state, cell);
}
BENCHMARK(BM_ParseItems20000Groups)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_ParseItemsNoGroups(benchmark::State& state) {
  // A near miss repeated: the bracket opens like an amount group but lacks the comma and the colon
  // after Quantity. At 35 bytes a piece, 599,187 pieces reach 20 MiB.
  static const std::string cell = [] {
    std::string s;
    while (s.size() < 20 * 1048576) s += "Tiger (Amount: 5 Quantity 1) Total ";
    return s;
  }();
  items_bench(state, cell);
}
BENCHMARK(BM_ParseItemsNoGroups)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

KR_BENCHMARK_MAIN();
