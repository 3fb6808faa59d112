// The editable workbook written and read back.
//
// (a) The download (exporter::to_editable_xlsx, bytes) of the synthetic
// business at 1,000 and 20,000 orders beside its floor: the same sheet_rows
// statements stepped bare through SQLite on the same file, every column
// read. The peak resident memory of one download at 20,000 and 60,000
// orders (a fresh child each): the writer streams, so tripling the rows
// should grow the peak by less than a third. Each size also says how many
// cells its download holds, the hidden copies counted, against the
// 1,000,000 an upload may hold.
// (b) read_workbook of a file just under 1,000,000 cells beside openpyxl
// reading it in read-only mode as a reader built on it would (each tab twice,
// values and formulas, its hidden copy once), and beside the floor: the
// worksheet parts unpacked by libzip and walked node by node by libxml2.
// (c) Hostile files, each refused or read, with the peak memory they cost.
//
//   bench_roundtrip_workbook [reps=5] [--sizes 1000,20000] [--memory 20000,60000]
#include <libxml/xmlreader.h>
#include <sqlite3.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "bare_steps.h"
#include "exchange/exporter/editable.h"
#include "exchange/roundtrip/roundtrip.h"
#include "exchange/xlsx/writer.h"
#include "peak_memory.h"
#include "support/workbooks.h"
#include "synthetic_business.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Keeps the compiler from dropping a result.
void benchmark_keep(size_t v) {
  // The volatile store counts as a visible effect, so the compiler must still work out v. The cast
  // to void reads the sink back, which keeps it from being reported as set but unused.
  static volatile size_t sink;
  sink = v;
  (void)sink;
}

// Times in milliseconds. low and high are the extremes of the runs, not percentiles.
struct Spread {
  double median, low, high;
};

// Takes its own copy because it sorts. There must be at least one value: with none, v[n / 2 - 1]
// and front() have nothing to read. An even count averages the middle pair, so {4, 1, 3, 2} gives
// a median of 2.5, low 1 and high 4.
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

// Runs fn reps + 1 times, the first untimed so that cold caches stay out of the figures. reps must
// be at least 1, since spread needs a value.
Spread timed(int reps, const std::function<void()>& fn) {
  fn();  // warm
  std::vector<double> ms;
  for (int i = 0; i < reps; ++i) {
    const auto t = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  return spread(ms);
}

void line(const std::string& what, const Spread& s) {
  std::printf("  %-52s median %9.1f ms   (min %.1f, max %.1f)\n", what.c_str(), s.median, s.low, s.high);
}

// Every tab's statement stepped bare, each column read.
void bare_rows(const fs::path& db) {
  // Two handles on the same file: h steps the statements through SQLite directly, while conn
  // serves only to look up each tab's stored columns for the SQL. Both are opened inside the timed
  // call, so the floor includes that cost.
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  auto conn = kr::db::Connection::open(db, SQLITE_OPEN_READONLY);
  // One read transaction spans all the tabs, so they are read from one snapshot and the read lock
  // is not taken anew for each statement.
  sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
  for (const auto& tab : kr::roundtrip::ROUNDTRIP_TABLES) {
    const std::string sql = kr::roundtrip::sheet_rows_sql(tab.table, kr::roundtrip::stored_columns(*conn, tab.table));
    benchmark_keep(kr::bench::step_every_column(h, sql));
  }
  sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(h);
}

// Counts each tab as (rows + 1 header) times its columns, empty cells included, then doubles the
// sum. A tab of 10 rows and 4 columns adds 44, which becomes 88. It reads the rows of each tab, so
// part_a calls it outside the timings.
size_t download_cells(kr::db::Connection& conn) {
  size_t cells = 0;
  for (const auto& tab : kr::roundtrip::ROUNDTRIP_TABLES)
    cells += (kr::roundtrip::sheet_rows(conn, tab.table).size() + 1) * kr::roundtrip::sheet_columns(tab.table).size();
  return cells * 2;  // the hidden copies
}

void part_a(int reps, const std::vector<int>& sizes, const std::vector<int>& memory) {
  std::printf("(a) the editable download beside its bare statements\n");
  for (int n : sizes) {
    kr::bench::SyntheticBusiness biz("roundtrip", n);
    auto conn = kr::db::connect(biz.db);
    kr::roundtrip::data_id(*conn, true);
    size_t size = 0;
    // This form returns the workbook's bytes. The size kept is that of the last run.
    const Spread book = timed(reps, [&] { size = kr::exporter::to_editable_xlsx(*conn).size(); });
    const Spread bare = timed(reps, [&] { bare_rows(biz.db); });
    const size_t cells = download_cells(*conn);
    std::printf(" %d orders: %zu cells with the copies (%s the 1,000,000 an upload may hold), %.1f MB file\n", n, cells,
                cells > 1000000 ? "over" : "within", static_cast<double>(size) / 1048576.0);
    line("to_editable_xlsx", book);
    line("sheet_rows statements stepped bare (floor)", bare);
    std::printf("  ratio download / floor: %.1f\n", book.median / bare.median);
  }
  std::vector<double> peaks;
  for (int n : memory) {
    kr::bench::SyntheticBusiness biz("roundtrip-mem", n);
    auto conn = kr::db::connect(biz.db);
    kr::roundtrip::data_id(*conn, true);
    // The connection is closed before measuring, and the measured function opens its own: a SQLite
    // connection must not be carried across a fork.
    conn.reset();
    const fs::path out = biz.dir / "book.xlsx";
    // Writes to a path here, unlike the timed runs above, so the peak does not include a returned
    // string holding the finished file.
    const double kib = kr::bench::peak_growth_kib([&] {
      auto c = kr::db::connect(biz.db);
      kr::exporter::to_editable_xlsx(*c, out);
    });
    peaks.push_back(kib);
    std::printf("  peak memory growth of one download at %d orders: %.1f MB\n", n, kib / 1024.0);
  }
  // The growth is printed only when exactly two sizes were given. Peaks of 30 MB and then 36 MB
  // would print 20%.
  if (peaks.size() == 2)
    std::printf("  growth from %d to %d orders: %.0f%% (goal: under 33%%)\n", memory[0], memory[1],
                (peaks[1] / peaks[0] - 1) * 100);
}

// A workbook of an orders tab and its hidden copy, `rows` rows each.
void write_big(const fs::path& path, int rows) {
  kr::xlsx::Writer w(path.parent_path());
  const kr::roundtrip::Columns cols = kr::roundtrip::sheet_columns("orders");
  // The order of these calls fixes the sheet indexes. part_b reads the tab as sheet 0 and its copy
  // as sheet 1, so both must stay first.
  const int tab = w.add_sheet("orders"), copy = w.add_sheet("~orders"), from = w.add_sheet("~from");
  // Both sheets get the same cells, so the tab agrees with its copy throughout. Row 0 is the
  // header and the data fill rows 1 to `rows`.
  for (int s : {tab, copy}) {
    for (size_t c = 0; c < cols.size(); ++c) w.text(s, 0, static_cast<int>(c), cols[c]);
    for (int r = 1; r <= rows; ++r) {
      w.text(s, r, 0, "ORD-" + std::to_string(100000 + r));
      // The month runs from 01 to 09 and the day from 10 to 19, so every date exists. Row 19 gives
      // 2026-02-19.
      w.text(s, r, 1, "2026-0" + std::to_string(1 + r % 9) + "-1" + std::to_string(r % 10));
      w.text(s, r, 2, "C-" + std::to_string(r % 997));
      w.text(s, r, 3, r % 7 ? "Delivered" : "Pending");
      w.text(s, r, 4, "Zelle");
      w.number(s, r, 5, r % 5);
      w.number(s, r, 6, 9.5);
      w.number(s, r, 7, (r % 300) / 10.0);
      w.text(s, r, 8, r % 3 ? "" : "a note about order " + std::to_string(r));
      // Column 9 and those from 12 on are left unwritten. The cell count part_b prints is
      // therefore rows times the tab's width, not the number of cells written here.
      w.text(s, r, 10, "9400100000000" + std::to_string(r));
      w.text(s, r, 11, "USPS");
    }
  }
  w.text(from, 0, 0, "0123456789abcdef0123456789abcdef");
  w.close();
  w.keep_as(path);
}

// The clock starts after the import, so neither starting Python nor loading openpyxl is counted.
// reset_dimensions makes openpyxl go by the rows present, not the size the sheet states, and the
// loop reads sheets named with a leading ~ from the values book alone. The script prints seconds.
const char* const OPENPYXL = R"(
import sys, time, openpyxl
t = time.perf_counter()
wb = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)
fb = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=False)
for name in wb.sheetnames:
    for book in ((wb, fb) if not name.startswith('~') else (wb,)):
        ws = book[name]
        ws.reset_dimensions()
        rows = [r for r in ws.iter_rows(max_col=300, values_only=True)]
wb.close(); fb.close()
print(time.perf_counter() - t)
)";

// Every worksheet part unpacked and walked node by node, nothing built.
void floor_walk(const fs::path& path) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    const std::string name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    // A prefix test: rfind from position 0 can match only at the start of the name.
    if (name.rfind("xl/worksheets/", 0) != 0) continue;
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    // The parser pulls bytes through the callback, so a part is unpacked piece by piece as it is
    // walked. No close callback is given, so the zip entry stays open until the zip_fclose below,
    // which must come after the reader is freed.
    xmlTextReaderPtr r =
        xmlReaderForIO([](void* ctx, char* buf,
                          int len) { return static_cast<int>(zip_fread(static_cast<zip_file_t*>(ctx), buf, len)); },
                       nullptr, f, nullptr, nullptr, XML_PARSE_NONET);
    size_t nodes = 0;
    while (xmlTextReaderRead(r) == 1) ++nodes;
    benchmark_keep(nodes);
    xmlFreeTextReader(r);
    zip_fclose(f);
  }
  // Closes the archive without writing anything back.
  zip_discard(za);
}

void part_b(int reps, const fs::path& dir) {
  std::printf("(b) reading a workbook of just under 1,000,000 cells\n");
  const fs::path big = dir / "big.xlsx";
  // Half the cells go to the copy, and one row of each sheet is the header: 1000000 / 2 / 26 is
  // 19230, less 1 is 19229 data rows. With the headers that makes 19230 * 26 * 2 = 999,960 cells.
  const int rows = 1000000 / 2 / 26 - 1;  // the orders tab has 26 columns
  write_big(big, rows);
  std::printf("  %d rows on the orders tab and its copy, %zu cells\n", rows, static_cast<size_t>(rows + 1) * 26 * 2);
  const Spread ours = timed(reps, [&] { kr::roundtrip::read_workbook(big); });
  line("read_workbook", ours);
  line("  of which the size check",
       timed(reps, [&] { kr::xlsx::xlsx_check(kr::xlsx::Source::path(big.string()), 40, 1000000); }));
  line("  of which the two sheets' rows (_bounded)", timed(reps, [&] {
         // The workbook is opened again in each run, so this step's time includes the opening.
         const kr::xlsx::Workbook wb(kr::xlsx::Source::path(big.string()));
         kr::roundtrip::LeaveOut out;
         benchmark_keep(kr::roundtrip::_bounded(wb, 0, &out).size() + kr::roundtrip::_bounded(wb, 1).size());
       }));
  {
    // Both sheets are read once, outside the timing, so that only _read_rows is measured. tab and
    // copy are const, so each run starts from the same rows, with fresh data and notes.
    const kr::xlsx::Workbook wb(kr::xlsx::Source::path(big.string()));
    kr::roundtrip::LeaveOut out;
    const auto tab = kr::roundtrip::_bounded(wb, 0, &out);
    const std::optional<kr::roundtrip::RawRows> copy = kr::roundtrip::_bounded(wb, 1);
    line("  of which the rows held against the copy (_read_rows)", timed(reps, [&] {
           kr::roundtrip::UploadData data;
           kr::roundtrip::Notes notes;
           kr::roundtrip::_read_rows("orders", tab, data, notes, std::nullopt, out, copy);
           benchmark_keep(data.tabs.size());
         }));
  }
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python runs it.
  std::ofstream(dir / "openpyxl_read.py") << OPENPYXL;
  std::vector<double> py;
  for (int i = 0; i < reps; ++i) {
    FILE* p =
        ::popen(("/usr/bin/python3 '" + (dir / "openpyxl_read.py").string() + "' '" + big.string() + "'").c_str(), "r");
    double s = 0;
    // Without a number to read, the comparison is dropped as a whole. Clearing py discards earlier
    // runs too, so no median comes from a partial set.
    if (!p || std::fscanf(p, "%lf", &s) != 1) {
      std::printf("  openpyxl: not installed (scripts/setup.sh installs python3-openpyxl)\n");
      if (p) ::pclose(p);
      py.clear();
      break;
    }
    ::pclose(p);
    // Seconds to milliseconds, the unit of the read_workbook times it is divided by.
    py.push_back(s * 1000);
  }
  if (!py.empty()) {
    const Spread ref = spread(py);
    line("openpyxl, read-only, tabs twice and copies once", ref);
    std::printf("  openpyxl / read_workbook: %.1f times (goal: at least 5)\n", ref.median / ours.median);
  }
  line("libzip + libxml2 walk of the sheets (floor)", timed(reps, [&] { floor_walk(big); }));
  const double kib = kr::bench::peak_growth_kib([&] { kr::roundtrip::read_workbook(big); });
  std::printf("  peak memory growth of read_workbook: %.1f MB (goal: under 300 MB)\n", kib / 1024.0);
}

// Builds a small workbook of three parts. The sheet named orders leads through rId1 to sheet1.xml,
// which holds sheet_xml exactly as given, so a caller can pass any markup.
std::string sheet_book(const std::string& sheet_xml) {
  return kr::testing::zip_of(
      {{"xl/workbook.xml",
        R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
        R"(<sheet name="orders" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
       {"xl/_rels/workbook.xml.rels",
        R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
       {"xl/worksheets/sheet1.xml", sheet_xml}});
}

void part_c(const fs::path& dir) {
  std::printf("(c) hostile files\n");
  std::string wide = "<worksheet><sheetData><row r=\"1\">";
  // The cells carry no reference, so their columns follow from their order alone. 16,384 is the
  // widest a sheet may be in the xlsx format, ending at column XFD.
  for (int i = 0; i < 16384; ++i) wide += "<c t=\"inlineStr\"><is><t>order_id</t></is></c>";
  wide += "</row></sheetData></worksheet>";
  const std::string one_row = "<row r=\"1\"><c t=\"inlineStr\"><is><t>order_id</t></is></c></row>";
  // All four files are built in memory before the first is measured, the 2^30 blanks included.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a zip bomb (1 GB of blanks)",
       sheet_book("<worksheet><sheetData>" + std::string(1u << 30, ' ') + "</sheetData></worksheet>")},
      {"a row of 16,384 cells", sheet_book(wide)},
      {"a dimension claiming the whole sheet",
       sheet_book("<worksheet><dimension ref=\"A1:XFD1048576\"/><sheetData>" + one_row + "</sheetData></worksheet>")},
      {"a row at 200,001 after one row",
       sheet_book("<worksheet><sheetData>" + one_row +
                  "<row r=\"200001\"><c r=\"A200001\"><v>1</v></c></row></sheetData></worksheet>")},
  };
  for (const auto& [what, bytes] : files) {
    const fs::path path = dir / "hostile.xlsx";
    // Each file replaces the one before at the same path, and the stream closes here, before the
    // reader opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    std::string outcome;
    // The file is read twice. This run only measures memory and swallows a refusal; as it happens
    // in a child, its result could not come back through a variable. The second read, in this
    // process, finds the outcome to print.
    const double kib = kr::bench::peak_growth_kib([&] {
      try {
        kr::roundtrip::read_workbook(path);
      } catch (const std::exception&) {
      }
    });
    try {
      kr::roundtrip::read_workbook(path);
      outcome = "read";
    } catch (const std::exception& e) {
      outcome = std::string("refused: ") + e.what();
    }
    std::printf("  %-40s %s; peak growth %.1f MB (goal: under 50 MB)\n", what.c_str(), outcome.c_str(), kib / 1024.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  std::vector<int> sizes = {1000, 20000}, memory = {20000, 60000};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A flag counts only when a value follows it. Anything else is taken as the number of
    // repetitions, and std::stoi throws if it is not a number.
    if (a == "--sizes" && i + 1 < argc)
      sizes = kr::bench::numbers(argv[++i]);
    else if (a == "--memory" && i + 1 < argc)
      memory = kr::bench::numbers(argv[++i]);
    else
      reps = std::stoi(a);
  }
  // The process id keeps runs at the same time from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("kr-bench-roundtrip-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  part_a(reps, sizes, memory);
  part_b(reps, dir);
  part_c(dir);
  // With an error code, remove_all does not throw for a file it cannot delete, so cleaning up
  // cannot end a finished run with an exception.
  std::error_code ec;
  fs::remove_all(dir, ec);
}
