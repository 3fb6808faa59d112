/*
 * Turns uploaded CSV files into the tab rows that the comparison later reads. For each file
 * read_csvs settles the tab first, from the page's choice or else by matching the stem of the
 * file's name against the known tab names, then decodes the bytes, splits them into records and
 * cleans each cell. Data and notes gather across the files in upload order. A file whose tab can't
 * be told costs only a note, while a thrown error ends the whole read.
 */
#include "exchange/roundtrip/csv.h"

#include "core/num.h"
#include "core/text.h"
#include "exchange/roundtrip/tables.h"
#include "sheet/csv_read.h"
#include "sheet/sheet.h"

namespace kr::roundtrip {

namespace {

// Lower-case letters a to z and single underscores, none at either end.
std::string stem_of(std::string_view name) {
  const std::string lowered = text::lower(name);
  std::string out;
  bool gap = false;
  // A run of other characters becomes one underscore, written only when a letter follows, so
  // "Order Lines (2)" gives "order_lines" with nothing left over from "(2)".
  for (char c : lowered) {
    if (c >= 'a' && c <= 'z') {
      if (gap && !out.empty()) out += '_';
      gap = false;
      out += c;
    } else {
      gap = true;
    }
  }
  return out;
}

// The file name without its folder and its extension (points at the very
// start don't begin one).
std::string base_name(std::string_view filename) {
  if (auto slash = filename.rfind('/'); slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  const size_t lead = filename.find_first_not_of('.');
  if (lead != std::string_view::npos) {
    // The last point counts only after the first character that isn't one: ".orders.csv" gives
    // ".orders", while ".csv" stays whole.
    const size_t dot = filename.rfind('.');
    if (dot != std::string_view::npos && dot > lead) filename = filename.substr(0, dot);
  }
  return std::string(filename);
}

// Names to tabs, in order: table names, label stems, aliases.
std::vector<std::pair<std::string, std::string>> csv_names() {
  std::vector<std::pair<std::string, std::string>> out;
  auto add = [&](std::string name, const std::string& tab) {
    // The first name added keeps its tab, so an alias can't take over a table name.
    for (const auto& [n, t] : out)
      if (n == name) return;
    out.emplace_back(std::move(name), tab);
  };
  for (const auto& t : ROUNDTRIP_TABLES) add(t.table, t.table);
  // The label as written, before the count word.
  for (const auto& t : ROUNDTRIP_TABLES) add(stem_of(*chars(TABLE_LABEL.at(t.table))), t.table);
  for (const auto& [alias, tab] : CSV_ALIASES) add(alias, tab);
  return out;
}

}  // namespace

std::string csv_text(std::string_view bytes) {
  // UTF-8 has to be tried first: Windows-1252 takes almost any bytes and would garble accented
  // text without failing.
  if (auto utf8 = sheet::decode_utf8_sig(bytes)) return *utf8;
  return sheet::decode_cp1252_replacing(bytes);
}

Cell _csv_cell(std::string_view raw) {
  std::string s = text::strip(raw);
  if (!s.empty() && s[0] == '\'') {
    std::string_view rest = std::string_view(s).substr(1);
    if (sheet::is_formula(rest)) return std::string(rest);
  }
  if (s.empty()) return std::monostate{};
  return s;
}

std::optional<std::string> table_for_csv(std::string_view filename) {
  const std::string stem = stem_of(base_name(filename));
  std::optional<std::string> best;
  size_t best_len = 0;
  for (const auto& [name, tab] : csv_names()) {
    // The underscore makes only whole words fit: "orders_march" fits "orders", "reorders" doesn't.
    // "order_lines_orders" fits both "order_lines" and "orders", and the longer name wins.
    const bool fits = stem == name || text::starts_with(stem, name + "_") || text::ends_with(stem, "_" + name);
    if (fits && name.size() > best_len) {
      best = tab;
      best_len = name.size();
    }
  }
  return best;
}

std::pair<UploadData, Notes> read_csvs(const std::vector<CsvFile>& files) {
  UploadData data;
  Notes notes;
  for (const auto& f : files) {
    const std::optional<std::string> tab = f.tab ? f.tab : table_for_csv(f.name);
    if (!tab || !is_tab(*tab)) {
      notes.push_back(f.name +
                      ": couldn't tell which tab it's for. Name it after a tab (e.g. orders.csv, order_lines.csv) or "
                      "pick the tab when uploading.");
      continue;
    }
    const std::string text = csv_text(f.bytes);
    sheet::CsvReader reader(text);
    RawRows rows;
    std::vector<std::string> fields;
    while (reader.next(fields)) {
      std::vector<Cell> cells;
      cells.reserve(fields.size());
      bool blank = true;
      for (const auto& field : fields) {
        cells.push_back(_csv_cell(field));
        blank = blank && std::holds_alternative<std::monostate>(cells.back());
      }
      if (blank) continue;
      if (rows.size() >= MAX_CSV_RECORDS)
        throw Error(f.name + " has more than " + num::grouped(static_cast<int64_t>(MAX_CSV_RECORDS)) + " rows");
      // Numbered by the rows kept so far, so blank records take no number and the first filled
      // record is 0.
      rows.push_back({static_cast<int64_t>(rows.size()), std::move(cells)});
    }
    _read_rows(*tab, std::move(rows), data, notes, f.name);
  }
  return {std::move(data), _tidy_notes(notes)};
}

}  // namespace kr::roundtrip
