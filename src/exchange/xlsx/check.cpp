// The size guard: what the archive declares, then the worksheets' cells
// counted from parse events, before any reader builds a cell.
#include "core/num.h"
#include "exchange/xlsx/internal/parts.h"

namespace kr::xlsx {

namespace internal {

// A cell with content is counted at its end event and an empty one at its start, so each counts
// once. The row count starts again at every row element, while the sheet count runs on and is
// returned for the caller's total.
int64_t cells_ok(XmlReader& events, int64_t room) {
  int64_t in_row = 0, in_sheet = 0;
  auto cell_ends = [&] {
    ++in_row;
    ++in_sheet;
    if (in_row > ROW_CELLS)
      throw Error("a row has more than " + num::grouped(ROW_CELLS) + " cells (more than Excel allows)");
    if (in_sheet > room) throw Error("it has too many cells");
  };
  while (events.next()) {
    int t = events.type();
    if (t == ELEMENT) {
      std::string_view name = events.local_name();
      if (name == "row") in_row = 0;
      // <c/> has no end event of its own.
      if (name == "c" && events.empty_element()) cell_ends();
    } else if (t == END && events.local_name() == "c") {
      cell_ends();
    }
  }
  return in_sheet;
}

}  // namespace internal

namespace {

constexpr int64_t MAX_PARTS = 2000;
constexpr double MB = 1048576.0;

bool is_worksheet(const std::string& name) {
  return name.rfind("xl/worksheets/", 0) == 0 && name.size() >= 4 && name.compare(name.size() - 4, 4, ".xml") == 0;
}

}  // namespace

void xlsx_check(const Source& source, int64_t max_mb, int64_t max_cells) {
  using namespace internal;
  Archive zip(source);
  const int64_t n = zip.count();
  if (n > MAX_PARTS) throw Error("it holds " + num::grouped(n) + " parts");
  // Added up as a double, so that very large declared sizes can't overflow an integer and slip
  // under the limit.
  double unpacked = 0;
  for (int64_t i = 0; i < n; ++i) unpacked += static_cast<double>(zip.entry(i).size);
  if (unpacked > static_cast<double>(max_mb) * MB)
    throw Error("it unpacks to " + num::fixed_grouped(unpacked / MB, 0) + " MB (at most " + std::to_string(max_mb) +
                " MB)");
  int64_t cells = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (!is_worksheet(zip.entry(i).name)) continue;
    EntryStream part(zip, i);
    XmlReader events(part);
    try {
      // Each worksheet gets only the room the earlier ones left. With a limit of 1,000,000 and
      // 600,000 cells in the first, the second stops at its 400,001st.
      cells += cells_ok(events, max_cells - cells);
    } catch (const Error& e) {
      std::string text = e.what();
      const std::string too_many = "too many cells";
      // The inner message can't name the limit, since it knows only the room left. The overall
      // figure is put in here, and other errors keep their text.
      if (size_t at = text.find(too_many); at != std::string::npos)
        text.replace(at, too_many.size(), "more than " + num::grouped(max_cells) + " cells");
      throw Error(text);
    }
  }
}

}  // namespace kr::xlsx
