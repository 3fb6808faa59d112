#include "exchange/exporter/editable.h"

#include <memory>
#include <optional>

#include "core/text.h"
#include "db/db.h"
#include "exchange/roundtrip/roundtrip.h"
#include "exchange/xlsx/writer.h"
#include "paths/paths.h"

namespace kr::exporter {

namespace fs = std::filesystem;
using Style = xlsx::Writer::Style;

Value xl_text(const Value& v) {
  if (!v.is_text()) return v;
  const std::string& s = v.text();
  bool bad = false;
  for (unsigned char c : s)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      bad = true;
      break;
    }
  if (!bad) return v;
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0x0B || c == 0x0C)
      out += '\n';
    else if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
      out += ch;
  }
  return Value(std::move(out));
}

namespace {

// One moment of the data for every tab. On a file in WAL mode: a read
// transaction on a connection of its own, which sees the file as it was
// when the transaction began while writers go on, and copies nothing, so a
// download's memory doesn't grow with the business. Otherwise a private
// in-memory copy of the data.
class OneMoment {
 public:
  explicit OneMoment(db::Connection& live) {
    const fs::path& file = live.path();
    std::error_code ec;
    const bool wal = !file.empty() && fs::is_regular_file(file, ec) &&
                     text::lower(live.execute("PRAGMA journal_mode").scalar().text_or_empty()) == "wal";
    if (!wal) {
      conn_ = db::snapshot(live);
      return;
    }
    conn_ = db::Connection::open(file, SQLITE_OPEN_READONLY);
    conn_->execute("BEGIN");
    // The read transaction, and with it the moment, starts at the first read.
    conn_->execute("SELECT COUNT(*) FROM sqlite_master").fetchall();
    reading_ = true;
  }
  ~OneMoment() {
    if (!reading_) return;
    try {
      conn_->rollback();
    } catch (...) {
      // The connection closes next, which ends the read all the same.
    }
  }
  OneMoment(const OneMoment&) = delete;
  OneMoment& operator=(const OneMoment&) = delete;
  db::Connection& conn() { return *conn_; }

 private:
  std::unique_ptr<db::Connection> conn_;
  bool reading_ = false;
};

void write_value(xlsx::Writer& w, int sheet, int row, int col, const Value& v) {
  if (v.is_none()) return;
  if (v.is_number()) {
    w.number(sheet, row, col, v.as_real());
    return;
  }
  w.text(sheet, row, col, xl_text(v).str());
}

void write_header(xlsx::Writer& w, int sheet, const roundtrip::Columns& cols, Style style) {
  for (size_t i = 0; i < cols.size(); ++i) w.text(sheet, 0, static_cast<int>(i), cols[i], style);
}

// Writes the whole workbook into `w` and closes it.
void write_workbook(db::Connection& conn, xlsx::Writer& w, bool blank_template) {
  const std::optional<std::string> mark = blank_template ? std::nullopt : roundtrip::data_id(conn, true);
  // One moment for every tab; closed when this returns or throws.
  std::optional<OneMoment> moment;
  if (!blank_template) moment.emplace(conn);

  const int readme = w.add_sheet("READ ME");
  w.set_width(readme, 0, 0, 100);
  const int guide = w.add_sheet("Column guide");
  w.set_width(guide, 0, 0, 12);
  w.set_width(guide, 1, 1, 26);
  w.set_width(guide, 2, 2, 60);
  w.set_width(guide, 3, 3, 46);
  w.set_width(guide, 4, 4, 22);
  w.freeze_header(guide);

  std::vector<int> tabs;
  for (const auto& t : roundtrip::ROUNDTRIP_TABLES) {
    tabs.push_back(w.add_sheet(t.table));
    w.freeze_header(tabs.back());
  }
  // The copies are filled beside their tabs from the very same rows.
  int from = -1;
  std::vector<int> copies;
  std::vector<std::string> very_hidden;
  if (!blank_template) {
    from = w.add_sheet(roundtrip::FROM);
    w.hide(from);
    very_hidden.push_back(roundtrip::FROM);
    for (const auto& t : roundtrip::ROUNDTRIP_TABLES) {
      const std::string name = roundtrip::BASE + t.table;
      copies.push_back(w.add_sheet(name));
      w.hide(copies.back());
      very_hidden.push_back(name);
    }
  }

  for (size_t i = 0; i < roundtrip::README_LINES.size(); ++i)
    if (!roundtrip::README_LINES[i].empty())
      w.text(readme, static_cast<int>(i), 0, roundtrip::README_LINES[i], i == 0 ? Style::Title : Style::Plain);

  const char* const heading[] = {"Tab", "Column", "What it is", "Format / allowed values", "Example"};
  for (int c = 0; c < 5; ++c) w.text(guide, 0, c, heading[c], Style::Heading);
  int g = 1;
  for (const auto& r : roundtrip::column_guide()) {
    const std::string* texts[] = {&r.tab, &r.column, &r.what, &r.format, &r.example};
    for (int c = 0; c < 5; ++c)
      if (!texts[c]->empty()) w.text(guide, g, c, *texts[c]);
    ++g;
  }

  for (size_t t = 0; t < roundtrip::ROUNDTRIP_TABLES.size(); ++t) {
    const std::string& table = roundtrip::ROUNDTRIP_TABLES[t].table;
    const roundtrip::Columns cols = roundtrip::sheet_columns(table);
    write_header(w, tabs[t], cols, Style::Heading);
    if (blank_template) continue;
    write_header(w, copies[t], cols, Style::Plain);
    int row = 1;
    // Row by row: a tab's rows are never all in memory at once.
    for (const auto& r : roundtrip::sheet_cursor(moment->conn(), table)) {
      for (size_t c = 0; c < cols.size(); ++c) {
        const Value& v = r[c];
        write_value(w, tabs[t], row, static_cast<int>(c), v);
        write_value(w, copies[t], row, static_cast<int>(c), v);
      }
      ++row;
    }
  }
  if (!blank_template) w.text(from, 0, 0, *mark);
  w.close(very_hidden);
}

}  // namespace

std::string to_editable_xlsx(db::Connection& conn, bool blank_template) {
  xlsx::Writer w(paths::data_dir());
  write_workbook(conn, w, blank_template);
  return w.bytes();
}

fs::path to_editable_xlsx(db::Connection& conn, const fs::path& path, bool blank_template) {
  xlsx::Writer w(paths::data_dir());
  write_workbook(conn, w, blank_template);
  w.keep_as(path);
  return path;
}

}  // namespace kr::exporter
