/*
 * Builds the export workbook sheet by sheet through one xlsx::Writer. to_xlsx creates the writer,
 * then with_snapshot runs build on a private copy of the database, so the P&L, its splits and the
 * tables are read from the same state. write_book fixes the order of the sheets and closes the
 * writer; only then are the bytes taken or the file kept. The sheet functions share the Sheet
 * helper, which holds the current row, and get their looks from the small look functions.
 */
#include "exchange/exporter/workbook.h"

#include <limits>
#include <optional>
#include <utility>

#include "calc/reports/pnl.h"
#include "calc/reports/splits.h"
#include "core/text.h"
#include "exchange/exporter/editable.h"
#include "exchange/exporter/fetch.h"
#include "exchange/exporter/looks.h"
#include "exchange/exporter/prefix.h"
#include "exchange/exporter/snapshot.h"
#include "exchange/xlsx/writer.h"
#include "paths/paths.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace kr::exporter {

namespace fs = std::filesystem;
using xlsx::Look;

namespace {

// Hex digits to a number: "1F3A5F" gives 2046559. An empty colour gives -1, a value no RGB colour
// has, so it stays apart from black, which is 0.
int32_t rgb(std::string_view hex) {
  return hex.empty() ? -1 : static_cast<int32_t>(std::stol(std::string(hex), nullptr, 16));
}

Look font_look(const Font& f) { return {.bold = f.bold, .font_colour = rgb(f.colour), .size = f.size}; }

Look title_look() { return font_look(TITLE_FONT); }

Look head_look(bool centre_wrap) {
  Look l = font_look(HEAD_FONT);
  l.fill = rgb(HEAD_FILL.colour);
  l.centre_wrap = centre_wrap;
  return l;
}

Look bold_look() { return {.bold = true}; }

Look format_look(std::string_view code, bool bold = false) {
  return {.bold = bold, .number_format = std::string(code)};
}

// One sheet being written row after row.
struct Sheet {
  // Cells land in the current row and only next() moves it on, so an empty row is a next() with
  // nothing written before it. Rows and columns count from 0.
  xlsx::Writer& w;
  int n;
  int row = 0;
  void text(int col, std::string_view v, const Look& l = {}) { w.text(n, row, col, v, l); }
  void number(int col, double v, const Look& l = {}) { w.number(n, row, col, v, l); }
  void next() { ++row; }
};

// A cell as people typed it, cleaned of what a workbook can't hold, or a
// number in the column's format. A text is never a formula.
void put_value(Sheet& s, int col, const Value& v, bool blob, const Look& number_look) {
  // An absent value leaves its cell unwritten, so a null doesn't turn into a 0 or an empty text.
  if (v.is_none()) return;
  // Blobs come first: their Value holds the bytes as text, so without the flag they would pass for
  // something typed.
  if (blob) {
    s.text(col, text::bytes_repr(v.str()));
    return;
  }
  if (v.is_number()) {
    s.number(col, v.as_real(), number_look);
    return;
  }
  s.text(col, xl_text(v.is_text() ? v : Value(v.str())).text());
}

// Python's str.isupper on the labels, which are ASCII: a cased letter and no
// lower-case one.
bool all_capitals(std::string_view label) {
  // Digits, spaces and signs decide nothing: "GROSS PROFIT" is true, "Gross margin %" is false,
  // and so is a label with no letter.
  bool letter = false;
  for (const char c : label) {
    if (c >= 'a' && c <= 'z') return false;
    if (c >= 'A' && c <= 'Z') letter = true;
  }
  return letter;
}

// The "P&L" sheet: 41 lines with the operating expenses in the P&L's order.
void pnl_sheet(xlsx::Writer& w, const calc::Pnl& p, const std::string& company) {
  Sheet s{w, w.add_sheet("P&L")};
  w.set_width(s.n, 0, 0, 46);
  w.set_width(s.n, 1, 1, 18);
  s.text(0, text::upper(company) + " — PROFIT & LOSS", title_look());
  s.next();
  s.text(0, "All-time · accrual basis · every figure recomputed at export from stored data");
  s.next();
  s.text(0, RUO_NOTICE);
  s.next();
  s.next();

  // Lines are gathered first and written in one loop, so the rules for bold and number format
  // stand in one place. No figure means a heading; a blank line only moves the row.
  struct Line {
    std::string label;
    std::optional<double> figure;
    bool blank = false;
  };
  std::vector<Line> lines;
  auto head = [&](std::string l) { lines.push_back({std::move(l), std::nullopt}); };
  auto fig = [&](std::string l, double v) { lines.push_back({std::move(l), v}); };
  auto gap = [&] { lines.push_back({"", std::nullopt, true}); };
  head("REVENUE");
  fig("Refunds (already taken off)", -p.refunds_revenue);
  fig("Revenue", p.gross_revenue);
  gap();
  head("COST OF GOODS SOLD");
  fig(wording::say("Product COGS (vials sold @ loaded cost)"), p.product_cogs);
  fig("Freight & inbound fees (inside product COGS)", p.freight);
  fig("Total COGS", p.total_cogs);
  gap();
  fig("GROSS PROFIT", p.gross_profit);
  fig("Gross margin %", p.gross_margin);
  gap();
  head("OPERATING EXPENSES");
  for (const auto& [label, amount] : p.opex) fig(label, amount);
  fig("Total operating expenses", p.total_opex);
  gap();
  fig("NET OPERATING PROFIT", p.net_operating_profit);
  fig("Net margin %", p.net_margin);
  gap();
  head("CASH RECONCILIATION");
  fig("Cash received from customers (by date paid, less money given back)", p.cash_collected);
  gap();
  head("PROFIT ON A CASH BASIS");
  fig("Net operating profit", p.net_operating_profit);
  fig("Less: revenue (sales by order date)", -p.gross_revenue);
  fig("Plus: sales money received (by date paid, not its sales tax)", p.sales_cash);
  fig("Net profit (cash basis)", p.net_profit_cash);
  fig("Memo: still owed on this period's orders (as of today)", p.owed_ar);
  fig("Memo: overpaid by customers (to refund or keep as credit)", p.overpaid);
  gap();
  head("MEMO — excluded from net profit");
  fig("Owner's draw — stock taken (not sold)", p.owners_draw);
  fig(wording::say("QC/testing vials (already inside COGS)"), p.qc_testing_vials);
  fig("Samples & promo (in neither opex nor COGS)", p.samples_promo);
  fig("Inventory on hand (balance-sheet asset)", p.inventory_on_hand);
  gap();
  head("TOTAL SPEND — ALL-IN (cash deployed, all-time)");
  fig("Inventory purchases (all lots, incl. On Order)", p.inventory_purchases);
  fig("Lot-level testing fees", p.lot_testing_fees);
  fig("Operating expenses (ledger)", p.opex_ledger);
  fig("Total spent to date", p.total_spent);

  for (const Line& l : lines) {
    if (!l.blank) {
      const bool bold = !l.figure || all_capitals(l.label);
      s.text(0, l.label, bold ? bold_look() : Look{});
      // A per cent sign in the label selects the format: "Net margin %" at 0.25 shows 25.0%, since
      // the spreadsheet multiplies by 100.
      if (l.figure) s.number(1, *l.figure, format_look(l.label.find('%') != std::string::npos ? PCT : MONEY));
    }
    s.next();
  }
}

struct Period {
  std::string label;
  calc::Window window;
};

// "All time", then each year with a sale that stands or a payment, newest
// first; a date that doesn't start with a year from 1000 to 2999 makes none.
std::vector<Period> periods(db::Connection& conn) {
  std::vector<Period> out{{"All time", {}}};
  // UNION drops a year found in both tables: orders of 2023 and 2024 with payments of 2024 and
  // 2025 give 2025, 2024, 2023. IS NOT keeps orders whose status is null, which != would lose.
  // Being four digits each, the years sort properly as text.
  for (const auto& r :
       conn.execute("SELECT substr(order_date, 1, 4) AS y FROM orders "
                    "WHERE status IS NOT 'Cancelled' AND order_date GLOB '[12][0-9][0-9][0-9]*' "
                    "UNION SELECT substr(date, 1, 4) FROM payments WHERE date GLOB '[12][0-9][0-9][0-9]*' "
                    "ORDER BY y DESC")) {
    const std::string y = r[0].str();
    out.push_back({"Year " + y, {y + "-01-01", y + "-12-31"}});
  }
  return out;
}

using Blocks = std::vector<std::pair<std::string, calc::SplitTable>>;

// Every period's split, worked out before its sheet begins; the periods with
// nothing to show are left out.
template <class Split>
Blocks split_blocks(const std::vector<Period>& ps, Split&& split) {
  Blocks out;
  for (const Period& p : ps) {
    std::optional<calc::SplitTable> t = split(p.window);
    // A table is dropped when it has neither columns nor rows; one with either stays. A split that
    // gives no table at all is dropped too.
    if (t && !(t->cols.empty() && t->rows.empty())) out.emplace_back(p.label, std::move(*t));
  }
  return out;
}

std::string_view kind_format(calc::SplitRow::Kind k) {
  return k == calc::SplitRow::Kind::Pct ? PCT : k == calc::SplitRow::Kind::Count ? std::string_view("0") : MONEY;
}

void _split_sheet(xlsx::Writer& w, const std::string& company, const std::string& sheet, const std::string& title,
                  const Blocks& tables, const std::string& about) {
  if (tables.empty()) return;
  Sheet s{w, w.add_sheet(sheet)};
  // The blocks sit one under another and share the sheet's column widths, so the widest one sets
  // the range: at most 3 columns in a block means columns 1 to 4 at 16, the fourth for Total.
  size_t widest = 0;
  for (const auto& [label, t] : tables) widest = std::max(widest, t.cols.size());
  w.set_width(s.n, 0, 0, 32);
  for (int c = 1; c <= static_cast<int>(widest) + 1; ++c) w.set_width(s.n, c, c, 16);
  s.text(0, text::upper(company) + " — " + title, title_look());
  s.next();
  s.text(0, about);
  s.next();
  s.text(0, RUO_NOTICE);
  s.next();
  const Look head = head_look(false);
  for (const auto& [label, t] : tables) {
    s.next();
    s.text(0, label, bold_look());
    s.next();
    w.blank(s.n, s.row, 0, head);
    int c = 1;
    for (const auto& col : t.cols) s.text(c++, col, head);
    s.text(c, "Total", head);
    s.next();
    for (const calc::SplitRow& r : t.rows) {
      const std::string_view fmt = kind_format(r.kind);
      s.text(0, r.label);
      c = 1;
      for (const auto& col : t.cols) {
        // A column the row has no value for stays an empty cell, not a zero. c still moves on, so
        // later figures and the total keep under their heads.
        const auto it = r.values.find(col);
        if (it != r.values.end() && it->second) s.number(c, *it->second, format_look(fmt));
        ++c;
      }
      if (r.total) s.number(c, *r.total, format_look(fmt, true));
      s.next();
    }
  }
}

void table_sheet(xlsx::Writer& w, db::Connection& conn, const std::string& title, const std::string& source) {
  // Read before the sheet is added, so a refused source or a failed read adds none.
  const Fetched f = _fetch(conn, source);
  const std::string said = wording::say(title);
  // Excel allows 31 characters in a sheet name; the title in the first row keeps its full length.
  Sheet s{w, w.add_sheet(text::cut(said, 31))};
  // The three frozen rows are title, notice and column names; a row added above the names needs
  // this number raised.
  w.freeze(s.n, 3);
  for (size_t i = 0; i < f.columns.size(); ++i) {
    // Two characters of room, held between 12 and 34: a name of 5 gets 12, one of 20 gets 22, one
    // of 40 gets 34.
    const double width = std::clamp(static_cast<double>(text::length(f.columns[i]) + 2), 12.0, 34.0);
    w.set_width(s.n, static_cast<int>(i), static_cast<int>(i), width);
  }
  s.text(0, said, title_look());
  s.next();
  s.text(0, RUO_NOTICE);
  s.next();
  const Look head = head_look(true);
  for (size_t i = 0; i < f.columns.size(); ++i) s.text(static_cast<int>(i), f.columns[i], head);
  s.next();
  // Worked out once per column, not per value.
  std::vector<Look> formats;
  for (const auto& col : f.columns) {
    const auto code = _fmt_for(col);
    formats.push_back(code ? format_look(*code) : Look{});
  }
  for (const Row& r : f.rows) {
    // r.size() equals the number of columns, as _fetch fills one value per column, so formats[i]
    // is within range.
    for (size_t i = 0; i < r.size(); ++i) put_value(s, static_cast<int>(i), r[i], r.is_blob(i), formats[i]);
    s.next();
  }
}

void findings_sheet(xlsx::Writer& w, const Fetched& f) {
  Sheet s{w, w.add_sheet("Import Reconciliation")};
  w.freeze(s.n, 3);
  s.text(0, "Import reconciliation against the source workbook", title_look());
  s.next();
  s.next();
  const Look head = head_look(false);
  for (size_t i = 0; i < f.columns.size(); ++i) s.text(static_cast<int>(i), f.columns[i], head);
  s.next();
  for (const Row& r : f.rows) {
    // Findings get no format by column name, unlike the table sheets; their numbers go out with
    // the plain look.
    for (size_t i = 0; i < r.size(); ++i) put_value(s, static_cast<int>(i), r[i], r.is_blob(i), Look{});
    s.next();
  }
}

// The whole workbook into `w`, closed; run on the copy.
void write_book(db::Connection& conn, xlsx::Writer& w) {
  const std::string name = company(conn);
  pnl_sheet(w, calc::pnl(conn), name);
  const std::vector<Period> ps = periods(conn);
  // The full export shows every payment method: no folding into "Other".
  constexpr int EVERY_METHOD = std::numeric_limits<int>::max();
  _split_sheet(w, name, "P&L by Payment Method", "P&L BY PAYMENT METHOD",
               split_blocks(ps, [&](const calc::Window& win) { return calc::pnl_by_method(conn, win, EVERY_METHOD); }),
               "The P&L split by how customers paid. An order paid two ways is split by amount; one not paid yet has "
               "its own column. Sales, cost of goods and profit go by order date; cash by the date paid. Totals equal "
               "the P&L for the same dates.");
  _split_sheet(w, name, "P&L by Store", "P&L BY STORE",
               split_blocks(ps, [&](const calc::Window& win) { return calc::pnl_by_store(conn, win); }),
               "The P&L split by the WooCommerce store each order came from; orders made here have their own column. "
               "A refund counts for the order's store, in the month it's made. Totals equal the P&L for the same "
               "dates.");
  for (const auto& [title, source] : vocab::EXPORT_TABLES) table_sheet(w, conn, title, source);
  // Fetched here, not inside findings_sheet, so that a database without findings gets no sheet.
  const Fetched findings = _fetch(conn, "import_reconciliation");
  if (!findings.rows.empty()) findings_sheet(w, findings);
  w.close();
}

void build(db::Connection& copy, xlsx::Writer& w, BookReport* report) {
  write_book(copy, w);
  if (report) *report = {w.sheet_names(), w.formats_made()};
}

}  // namespace

std::string to_xlsx(db::Connection& conn, BookReport* report) {
  xlsx::Writer w(paths::data_dir());
  // The copy is gone when this returns; the bytes come from the writer alone. A failure in here
  // leaves before any bytes are taken.
  with_snapshot(conn, build, w, report);
  return w.bytes();
}

fs::path to_xlsx(db::Connection& conn, const fs::path& path, BookReport* report) {
  xlsx::Writer w(paths::data_dir());
  with_snapshot(conn, build, w, report);
  // Reached only when the whole build succeeded, so a failed build leaves `path` as it was.
  w.keep_as(path);
  return path;
}

}  // namespace kr::exporter
