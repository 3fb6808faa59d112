// kestrum-dev xlsx: the workbook guard and reader on a file.
//
//   xlsx check FILE [--max-mb N] [--max-cells N]   the guard's clause, or "passes"
//   xlsx rows FILE [SHEET]                           the rows of a worksheet (1 first), tab-separated
//
// A refusal prints its clause and exits 1.
#include "exchange/xlsx/xlsx.h"

#include <iostream>

#include "dev.h"

namespace xlsx_verbs {

namespace {

int run(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  try {
    if (a[0] == "check") {
      int64_t max_mb = 8, max_cells = 200000;
      for (size_t i = 2; i + 1 < a.size(); i += 2) {
        if (a[i] == "--max-mb")
          max_mb = std::stoll(a[i + 1]);
        else if (a[i] == "--max-cells")
          max_cells = std::stoll(a[i + 1]);
        else
          return 2;
      }
      if (a.size() % 2 != 0) return 2;
      kr::xlsx::xlsx_check(kr::xlsx::Source::path(a[1]), max_mb, max_cells);
      std::cout << "passes\n";
      return 0;
    }
    if (a[0] == "rows" && a.size() <= 3) {
      size_t sheet = a.size() == 3 ? std::stoul(a[2]) - 1 : 0;
      kr::xlsx::Workbook book(kr::xlsx::Source::path(a[1]));
      for (const auto& row : kr::xlsx::sheet_rows(book, sheet)) {
        size_t last = row.size();
        while (last > 0 && std::holds_alternative<std::monostate>(row[last - 1])) --last;
        for (size_t i = 0; i < last; ++i) std::cout << (i ? "\t" : "") << kr::sheet::cell_text(row[i]);
        std::cout << "\n";
      }
      return 0;
    }
  } catch (const kr::xlsx::Error& e) {
    std::cout << e.what() << "\n";
    return 1;
  }
  return 2;
}

KR_DEV_COMMAND("xlsx",
               "check FILE [--max-mb N] [--max-cells N]   the guard's clause, or \"passes\"\n"
               "rows FILE [SHEET]                         a worksheet's rows (1 first), tab-separated",
               run, "check", "rows");

}  // namespace

}  // namespace xlsx_verbs
