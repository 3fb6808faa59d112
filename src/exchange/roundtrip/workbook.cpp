/*
 * Turns an edited workbook into upload data and notes for the user. The size check runs before the
 * parser is built, then the sheets are indexed by trimmed, lower-cased name. The tables are then
 * looked up in the order of the fixed list, not the order of the tabs, and each one found is read
 * through the same bounded reader as its hidden copy. Sheets that no step recognises end up
 * together in one note.
 */
#include "exchange/roundtrip/workbook.h"

#include <set>

#include "core/num.h"
#include "core/text.h"
#include "exchange/roundtrip/tables.h"

namespace kr::roundtrip {

namespace {

// Both limits go to xlsx_check and cover the whole file: unpacked megabytes of all parts, and
// cells of all worksheets added up.
constexpr int64_t MAX_MB = 40;
constexpr int64_t MAX_CELLS = 1000000;

std::string sheet_key(const std::string& name) { return text::lower(text::strip(name)); }

}  // namespace

RawRows _bounded(const xlsx::Workbook& wb, size_t index, LeaveOut* leave_out) {
  RawRows out;
  wb.each_stored_row(index, MAX_SHEET_COLS, [&](xlsx::Workbook::StoredRow& r) {
    if (r.number > static_cast<size_t>(MAX_SHEET_ROWS))
      throw Error("a tab has more than " + num::grouped(MAX_SHEET_ROWS) + " rows");
    // File rows count from 1, the rows here from 0: row 1 becomes 0. The leave-out pairs use the
    // same number, so they match the rows in `out`.
    const auto at = static_cast<int64_t>(r.number - 1);
    if (leave_out)
      for (size_t col : r.unsaved) leave_out->insert({at, static_cast<int64_t>(col)});
    out.push_back({at, std::move(r.cells)});
    return true;
  });
  return out;
}

std::pair<UploadData, Notes> read_workbook(const std::filesystem::path& path) {
  const xlsx::Source source = xlsx::Source::path(path.string());
  xlsx::xlsx_check(source, MAX_MB, MAX_CELLS);
  const xlsx::Workbook wb(source);

  // Sheets by trimmed, lower-cased name: the later of two alike is kept, in
  // the place the first had.
  struct Indexed {
    std::string key, name;
    size_t index;
  };
  std::vector<Indexed> sheets;
  const auto& names = wb.sheet_names();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string key = sheet_key(names[i]);
    bool replaced = false;
    for (auto& s : sheets)
      if (s.key == key) {
        s = {key, names[i], i};
        replaced = true;
      }
    if (!replaced) sheets.push_back({key, names[i], i});
  }
  auto find = [&](const std::string& key) -> std::optional<size_t> {
    for (const auto& s : sheets)
      if (s.key == key) return s.index;
    return std::nullopt;
  };

  std::set<std::string> known = {"read me", "column guide", FROM};
  // The hidden copies are known even when their visible tab is gone, so deleting a tab doesn't
  // bring up a note about its copy.
  for (const auto& t : ROUNDTRIP_TABLES) known.insert(BASE + t.table);

  UploadData data;
  Notes notes;
  for (const auto& t : ROUNDTRIP_TABLES) {
    auto at = find(t.table);
    if (!at) continue;
    known.insert(t.table);
    LeaveOut leave_out;
    RawRows rows = _bounded(wb, *at, &leave_out);
    // None means the workbook has no copy of this tab, which _read_rows can tell from a copy
    // without rows.
    std::optional<RawRows> hidden;
    if (auto copy = find(BASE + t.table)) hidden = _bounded(wb, *copy);
    _read_rows(t.table, std::move(rows), data, notes, std::nullopt, leave_out, std::move(hidden));
  }

  if (auto from = find(FROM)) {
    std::string mark;
    wb.each_stored_row(*from, 1, [&](xlsx::Workbook::StoredRow& r) {
      if (r.number == 1 && !r.cells.empty()) mark = sheet::cell_text(r.cells[0]);
      return false;
    });
    data.from = mark;
  }

  std::vector<std::string> unread;
  for (const auto& s : sheets)
    if (!known.count(s.key)) unread.push_back("'" + s.name + "'");
  if (!unread.empty()) {
    const bool many = unread.size() > 1;
    notes.push_back(std::string("The app doesn't read the tab") + (many ? "s" : "") + " " + text::join(unread, ", ") +
                    ", so " + (many ? "they were" : "it was") +
                    " left out. Keep each tab's name as it was downloaded (orders, order_lines…).");
  }
  return {std::move(data), _tidy_notes(notes)};
}

}  // namespace kr::roundtrip
