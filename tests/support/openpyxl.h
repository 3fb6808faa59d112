// A written workbook read back by an independent reader, Debian's
// python3-openpyxl: every sheet's name, state, frozen cell, custom widths
// and rows, each cell as [value, type, bold, size, font colour, fill, number
// format, wrap]; and the sheet parts that hold a formula element.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "support/testing.h"

namespace kr::testing {

inline constexpr const char* OPENPYXL_PYTHON = "/usr/bin/python3";

inline bool have_openpyxl() {
  return run(std::string(OPENPYXL_PYTHON) + " -c 'import openpyxl' 2>/dev/null").status == 0;
}

// Rows past `max_rows` of a sheet are left out; "row_count" counts every
// row up to the last one holding a cell. Each row ends at its last cell
// with a value or a look.
inline nlohmann::json openpyxl_cells(const std::filesystem::path& book, int max_rows = 60) {
  static const char* const script = R"(
import json, sys, zipfile, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
limit = int(sys.argv[2])
out = {'active': wb.active.title, 'sheets': []}
for ws in wb.worksheets:
    rows, count = [], 0
    for i, r in enumerate(ws.iter_rows()):
        r = list(r)
        # The grid is padded to the widest row: drop the padding.
        while r and r[-1].value is None and not r[-1].has_style:
            r.pop()
        if r:
            count = i + 1
        if i < limit:
            rows.append([[c.value, c.data_type, bool(c.font.b), c.font.sz,
                          c.font.color.rgb if c.font.color is not None and c.font.color.type == 'rgb' else None,
                          c.fill.fgColor.rgb if c.fill.fill_type == 'solid' else None,
                          c.number_format, bool(c.alignment.wrap_text), c.alignment.vertical] for c in r])
    out['sheets'].append({'name': ws.title, 'state': ws.sheet_state, 'freeze': ws.freeze_panes,
        'widths': {k: int(v.width) for k, v in ws.column_dimensions.items() if v.customWidth},
        'row_count': count, 'rows': rows[:count]})
z = zipfile.ZipFile(sys.argv[1])
out['formulas'] = [n for n in z.namelist() if n.startswith('xl/worksheets/') and (b'<f>' in z.read(n) or b'<f ' in z.read(n))]
print(json.dumps(out, default=str))
)";
  TempDir dir;
  write_file(dir / "read.py", script);
  const auto r = run(std::string(OPENPYXL_PYTHON) + " '" + (dir / "read.py").string() + "' '" + book.string() + "' " +
                     std::to_string(max_rows));
  if (r.status != 0) throw std::runtime_error("openpyxl could not read the workbook: " + r.out);
  return nlohmann::json::parse(r.out);
}

}  // namespace kr::testing
