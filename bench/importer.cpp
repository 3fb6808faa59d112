// The workbook import on a generated inventory workbook at the guard's limit
// (1,000,000 cells over the twelve tabs) beside one of a tenth the size, in
// the same run:
//
// 1. Opening (the guard, one read, both views held): wall time and the
//    growth of the peak resident memory, in a fresh child process.
// 2. The whole run into a database file (every loaded table emptied and
//    stored again, the movement log rebuilt, the findings written), with the
//    rows stored per second.
// 3. The floors on the same file: the bare reader walking every worksheet
//    row by row (xlsx::Workbook, nothing kept), libzip and libxml2 visiting
//    every node of every worksheet, and the stored rows written by one
//    prepared INSERT, beside the same rows through _store.
//
// Bounds: time and memory per cell at full size within 1.5 times of those
// at a tenth; peak memory growth at the limit under 300 MB. Prints FAIL and
// exits 1 when one is missed.
//
// Usage: bench_importer [REPS] (default 3). Files go to KR_BENCH_DIR (else
// the system's temporary folder) and are removed at the end.
#include "exchange/importer/importer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/db.h"
#include "exchange/xlsx/xlsx.h"
#include "peak_memory.h"
#include "timing.h"
#include "upgrade/upgrade.h"
#include "xlsx_floor.h"

namespace fs = std::filesystem;
using kr::bench::Clock;
using kr::bench::ms_since;

namespace {

// One tab's rows as worksheet XML, text through the shared strings.
struct Tab {
  std::string name;
  std::string rows;
  size_t cells = 0;
};

struct Strings {
  std::vector<std::string> all;
  std::string ref(const std::string& s) {
    all.push_back(s);
    return "<c t=\"s\"><v>" + std::to_string(all.size() - 1) + "</v></c>";
  }
  std::string xml() const {
    std::string out = "<sst>";
    for (const auto& s : all) out += "<si><t>" + s + "</t></si>";
    return out + "</sst>";
  }
};

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "<c><v>%g</v></c>", v);
  return buf;
}

// A workbook of about `cells` cells over the twelve tabs.
std::string generate(size_t cells, size_t& stored_rows, size_t& total_cells) {
  const double k = static_cast<double>(cells) / 1000000.0;
  const auto n = [&](double rows) { return static_cast<size_t>(rows * k); };
  Strings s;
  std::vector<Tab> tabs;
  auto header = [&](Tab& t, size_t width) {
    t.rows += "<row r=\"3\">";
    for (size_t c = 0; c < width; ++c) t.rows += s.ref("Head " + std::to_string(c + 1));
    t.rows += "</row>";
    t.cells += width;
  };
  auto add_tab = [&](const std::string& name, size_t width, size_t rows,
                     const std::function<std::string(size_t row, size_t col)>& cell) {
    Tab t{name, "", 0};
    header(t, width);
    for (size_t r = 0; r < rows; ++r) {
      t.rows += "<row r=\"" + std::to_string(r + 4) + "\">";
      for (size_t c = 1; c <= width; ++c) t.rows += cell(r, c);
      t.rows += "</row>";
      t.cells += width;
    }
    tabs.push_back(std::move(t));
  };
  const size_t vendors = n(200), products = n(2000), lots = n(12000), customers = n(20000), orders = n(6000);
  add_tab("Vendor _ CDMO", 10, vendors, [&](size_t r, size_t c) {
    if (c == 1) return s.ref("V" + std::to_string(r + 1));
    if (c == 2) return s.ref("Vendor " + std::to_string(r));
    return c == 7 || c == 8 ? number(14) : s.ref("v");
  });
  add_tab("Product Catalog", 19, products, [&](size_t r, size_t c) {
    if (c == 1) return s.ref("SKU-" + std::to_string(r));
    if (c >= 11) return std::string("<c><f>SUM(A1:A2)</f><v>3</v></c>");
    return c == 4 || c == 6 || c == 7 || c == 8 || c == 9 ? number(10.5 + static_cast<double>(c)) : s.ref("p");
  });
  add_tab("Inventory (Lots)", 41, lots, [&](size_t r, size_t c) {
    if (c == 1) return s.ref("L" + std::to_string(r));
    if (c == 2) return s.ref("SKU-" + std::to_string(r % std::max<size_t>(products, 1)));
    if (c == 6) return s.ref("Vendor " + std::to_string(r % std::max<size_t>(vendors, 1)));
    if (c == 8 || c == 9 || c == 21) return number(46000 + static_cast<double>(r % 300));
    if (c == 18) return s.ref("Available");
    if (c == 15 || c == 17 || c == 25) return std::string("<c><f>N4-P4</f><v>90</v></c>");
    return number(static_cast<double>(c));
  });
  add_tab("Customers", 16, customers, [&](size_t r, size_t c) {
    if (c == 1) return s.ref("C-" + std::to_string(r));
    if (c == 5) return s.ref("Individual");
    if (c == 11) return s.ref("Active");
    return c == 16 ? number(2134) : s.ref("c" + std::to_string(c));
  });
  add_tab("Orders", 21, orders, [&](size_t r, size_t c) {
    return c == 1 ? s.ref("ORD-" + std::to_string(r)) : number(static_cast<double>(c));
  });
  // The rest fill up to the total in the other data tabs and the two headline tabs.
  size_t so_far = 0;
  for (const auto& t : tabs) so_far += t.cells;
  const std::vector<std::string> rest = {"Order Lines", "Expenses", "QC & Write-Offs", "Movement Log",
                                         "COA Library", "P&L",      "Dashboard"};
  const size_t left = cells > so_far + 20 * rest.size() ? cells - so_far - 20 * rest.size() : 0;
  for (const auto& name : rest)
    add_tab(name, 20, left / rest.size() / 20, [&](size_t, size_t c) { return number(static_cast<double>(c)); });
  stored_rows = vendors + products + lots + customers;
  total_cells = 0;
  std::string sheets, rels;
  std::vector<std::pair<std::string, std::string>> parts;
  for (size_t i = 0; i < tabs.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    total_cells += tabs[i].cells;
    std::string name = tabs[i].name;
    for (size_t at = name.find('&'); at != std::string::npos; at = name.find('&', at + 1)) name.replace(at, 1, "&amp;");
    sheets += "<sheet name=\"" + name + "\" sheetId=\"" + id + "\" r:id=\"rId" + id + "\"/>";
    rels += "<Relationship Id=\"rId" + id + "\" Type=\"x/worksheet\" Target=\"worksheets/sheet" + id + ".xml\"/>";
    parts.emplace_back("xl/worksheets/sheet" + id + ".xml",
                       "<worksheet><sheetData>" + tabs[i].rows + "</sheetData></worksheet>");
  }
  rels += "<Relationship Id=\"rS\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  parts.insert(parts.begin(),
               {{"xl/workbook.xml",
                 "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>" +
                     sheets + "</sheets></workbook>"},
                {"xl/_rels/workbook.xml.rels", "<Relationships>" + rels + "</Relationships>"},
                {"xl/sharedStrings.xml", s.xml()}});
  return kr::bench::zip_of(parts);
}

struct Figures {
  size_t cells = 0, rows = 0;
  std::vector<double> open_ms, run_ms, reader_ms, walk_ms, insert_ms, store_ms;
  double open_kib = 0;
};

Figures measure(const fs::path& root, size_t target, int reps) {
  Figures f;
  const fs::path book = root / ("book-" + std::to_string(target) + ".xlsx");
  { std::ofstream(book, std::ios::binary) << generate(target, f.rows, f.cells); }
  auto conn = kr::upgrade::init_db(root / ("kestrum-" + std::to_string(target) + ".db"));
  f.open_ms = kr::bench::repeat(reps, [&] { kr::importer::Importer imp(book, *conn); });
  f.open_kib = kr::bench::peak_growth_kib([&] { kr::importer::Importer imp(book, *conn); });
  f.run_ms = kr::bench::repeat(reps, [&] {
    kr::importer::Importer imp(book, *conn);
    imp.run();
  });
  f.reader_ms = kr::bench::repeat(reps, [&] {
    kr::xlsx::Workbook wb(kr::xlsx::Source::path(book.string()));
    size_t seen = 0;
    for (size_t i = 0; i < wb.sheet_names().size(); ++i)
      wb.each_stored_row(i, kr::xlsx::ROW_CELLS, [&](kr::xlsx::Workbook::StoredRow& r) {
        seen += r.cells.size();
        return true;
      });
    if (seen == 0) std::abort();
  });
  std::string bytes;
  {
    std::ifstream in(book, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  f.walk_ms = kr::bench::repeat(reps, [&] {
    size_t nodes = 0;
    for (int i = 1; i <= 12; ++i)
      nodes += kr::bench::unpack_and_walk(bytes, "xl/worksheets/sheet" + std::to_string(i) + ".xml");
    if (nodes == 0) std::abort();
  });
  // The floor of storing: the same number of lot rows by one prepared INSERT.
  f.insert_ms = kr::bench::repeat(reps, [&] {
    conn->execute("DELETE FROM movements");
    conn->execute("DELETE FROM lots");
    std::vector<kr::db::Params> rows;
    rows.reserve(f.rows);
    for (size_t i = 0; i < f.rows; ++i)
      rows.push_back({kr::Value("L" + std::to_string(i)), kr::Value("SKU-0"), kr::Value(10.0), kr::Value("Available")});
    conn->executemany("INSERT INTO lots (lot_id, sku, vial_cost, status) VALUES (?, ?, ?, ?)", rows);
    conn->commit();
  });
  // The same rows through _store, one record at a time.
  f.store_ms = kr::bench::repeat(reps, [&] {
    conn->execute("DELETE FROM movements");
    conn->execute("DELETE FROM lots");
    for (size_t i = 0; i < f.rows; ++i)
      kr::importer::_store(*conn, "lots",
                           kr::Map{{"lot_id", kr::Value("L" + std::to_string(i))},
                                   {"sku", kr::Value("SKU-0")},
                                   {"vial_cost", kr::Value(10.0)},
                                   {"status", kr::Value("Available")}});
    conn->commit();
  });
  conn->close();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const char* base = std::getenv("KR_BENCH_DIR");
  const fs::path root =
      fs::path(base ? base : fs::temp_directory_path().c_str()) / ("kr-bench-import-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const Figures small = measure(root, 99000, reps), full = measure(root, 990000, reps);
  bool ok = true;
  for (const Figures* f : {&small, &full}) {
    std::printf("%zu cells, %zu rows stored by the loaders, %d runs:\n", f->cells, f->rows, reps);
    kr::bench::print_spread("open: guard, one read, both views", f->open_ms);
    kr::bench::print_spread("floor: the bare reader over every worksheet", f->reader_ms);
    kr::bench::print_spread("floor: libzip + libxml2 visiting every node", f->walk_ms);
    kr::bench::print_spread("the whole run (open included)", f->run_ms);
    kr::bench::print_spread("_store: the same count of lot rows", f->store_ms);
    kr::bench::print_spread("floor: the same lot rows by one prepared INSERT", f->insert_ms);
    const double run_s = kr::bench::spread(f->run_ms).median / 1000.0;
    std::printf("  open's peak memory growth %.1f MB; rows stored per second: in the run %.0f, by _store %.0f\n",
                f->open_kib / 1024.0, static_cast<double>(f->rows) / run_s,
                static_cast<double>(f->rows) / (kr::bench::spread(f->store_ms).median / 1000.0));
  }
  const auto per_cell = [](const Figures& f, const std::vector<double>& ms) {
    return kr::bench::spread(ms).median / static_cast<double>(f.cells);
  };
  const double open_ratio = per_cell(full, full.open_ms) / per_cell(small, small.open_ms);
  const double run_ratio = per_cell(full, full.run_ms) / per_cell(small, small.run_ms);
  const double mem_ratio =
      (full.open_kib / static_cast<double>(full.cells)) / (small.open_kib / static_cast<double>(small.cells));
  std::printf("per cell, full size against a tenth: open %.2fx, run %.2fx, memory %.2fx (each at most 1.5x)\n",
              open_ratio, run_ratio, mem_ratio);
  for (double r : {open_ratio, run_ratio, mem_ratio}) ok = ok && r <= 1.5;
  const bool mem_ok = full.open_kib / 1024.0 < 300;
  std::printf("peak memory growth at the limit %.1f MB (under 300 MB): %s\n", full.open_kib / 1024.0,
              mem_ok ? "ok" : "FAIL");
  ok = ok && mem_ok;
  if (!ok) std::printf("FAIL\n");
  fs::remove_all(root);
  return ok ? 0 : 1;
}
