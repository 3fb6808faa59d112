// The workbook guard and reader: the guard's time to refuse a sheet of 7 MB
// of empty cells and a row one cell too wide, with the peak memory of the
// process; the rows of a 20,000 x 10 workbook (the most cells the guard lets
// through by default) through the guard and the reader, and as the
// shipments import reads them (shipping::read_table: each cell as text,
// trimmed; a 20,001 x 10 sheet holds 200,010 cells and the guard refuses
// it); and the floor beside them: the same worksheet part unpacked by libzip and walked
// node by node by libxml2's reader, building nothing.
#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>
#include <sys/resource.h>
#include <zip.h>

#include <string>

#include "exchange/xlsx/xlsx.h"
#include "shipping/shipments.h"
#include "xlsx_floor.h"

namespace {

using kr::xlsx::Source;

using kr::bench::zip_of;

std::string book(const std::string& rows) {
  return zip_of(
      {{"xl/workbook.xml",
        R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
        R"(<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
       {"xl/_rels/workbook.xml.rels",
        R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
       {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"}});
}

const std::string& empty_cells_book() {
  static const std::string b = [] {
    std::string rows;
    for (int r = 0; rows.size() < 7 * 1048576; ++r) {
      rows += "<row>";
      for (int c = 0; c < 10000; ++c) rows += "<c/>";
      rows += "</row>";
    }
    return book(rows);
  }();
  return b;
}

const std::string& wide_row_book() {
  static const std::string b = [] {
    std::string row = "<row>";
    for (int c = 0; c < 16385; ++c) row += "<c/>";
    return book(row + "</row>");
  }();
  return b;
}

const std::string& rows_book() {
  static const std::string b = [] {
    std::string rows;
    for (int r = 1; r <= 20000; ++r) {
      rows += "<row r=\"" + std::to_string(r) + "\">";
      for (int c = 0; c < 10; ++c) {
        if (c % 2)
          rows += "<c><v>" + std::to_string(r * 10 + c) + "</v></c>";
        else
          rows += "<c t=\"inlineStr\"><is><t>cell " + std::to_string(c) + "</t></is></c>";
      }
      rows += "</row>";
    }
    return book(rows);
  }();
  return b;
}

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void refuse(benchmark::State& state, const std::string& bytes) {
  Source src = Source::bytes(bytes);
  double before = peak_mb();
  for (auto _ : state) {
    try {
      kr::xlsx::xlsx_check(src, 8);
      state.SkipWithError("passed");
    } catch (const kr::xlsx::Error&) {
    }
  }
  state.counters["peak_growth_MB"] = peak_mb() - before;
}

void BM_CheckRefusesEmptyCells(benchmark::State& state) { refuse(state, empty_cells_book()); }
void BM_CheckRefusesAWideRow(benchmark::State& state) { refuse(state, wide_row_book()); }

void BM_ReadRows(benchmark::State& state) {
  const std::string& bytes = rows_book();
  double before = peak_mb();
  for (auto _ : state) {
    kr::xlsx::xlsx_check(Source::bytes(bytes), 8);
    kr::xlsx::Workbook wb(Source::bytes(bytes));
    size_t n = 0;
    wb.each_row(0, 10, [&](std::vector<kr::sheet::Cell>&) { return ++n, true; });
    benchmark::DoNotOptimize(n);
  }
  state.counters["peak_growth_MB"] = peak_mb() - before;
}

void BM_ReadTable(benchmark::State& state) {
  const std::string& bytes = rows_book();
  double before = peak_mb();
  size_t rows = 0;
  for (auto _ : state) rows = kr::shipping::read_table("labels.xlsx", bytes).rows.size();
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_growth_MB"] = peak_mb() - before;
}

// The floor: unpack the worksheet and visit every node, nothing kept.
void BM_FloorUnpackAndWalk(benchmark::State& state) {
  const std::string& bytes = rows_book();
  for (auto _ : state) benchmark::DoNotOptimize(kr::bench::unpack_and_walk(bytes, "xl/worksheets/sheet1.xml"));
}

BENCHMARK(BM_CheckRefusesEmptyCells)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckRefusesAWideRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTable)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_FloorUnpackAndWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
