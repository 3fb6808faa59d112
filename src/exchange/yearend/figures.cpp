// The figure sheets: the P&L, the P&L by month, the inventory's movement and
// lots, and the balance sheet. Every amount comes from the services behind
// the money pages, so the workbook agrees with them.
#include <unordered_map>

#include "balance/sheet.h"
#include "calc/stock/stock_day.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "exchange/yearend/sheets.h"
#include "wording/wording.h"

namespace kr::yearend {

namespace {

bool is_bold_kind(const std::string& kind) { return kind == "section" || kind == "total" || kind == "grand"; }

// No value becomes an empty cell, not 0, so a figure that doesn't exist can't be read as zero.
Cell value_cell(const std::optional<double>& v) { return v ? Cell(*v) : Cell(); }

// Lets a label follow other words, as in "Less: " plus the label. The rest of it keeps its
// capitals.
std::string lower_first(const std::string& s) {
  if (s.empty()) return s;
  return text::lower(text::substr(s, 0, 1)) + text::substr(s, 1);
}

// Adds a table below what the sheet already holds, after an empty row, so the calls decide where
// it stands.
void lot_table(Build& b, Sheet& ws, const std::string& title, const std::string& day) {
  Book& book = b.book;
  book.row(ws, {});
  const calc::Stock st = calc::inventory_at(b.conn, day, true);
  book.row(ws, {Cell(title)}, {}, true);
  book.head(ws, {"Lot", "SKU", "Product", wording::say("Vials"), wording::say("Cost per vial"), "Value"});
  // Vials are reals outside the money columns, so they are rounded to 3 places here. Cost per vial
  // is rounded to cents when written while the value comes ready from the stock service, so
  // multiplying the two shown columns needn't give the value exactly.
  for (const auto& lot : st.lots)
    book.row(ws,
             {Cell(lot.lot_id), Cell::of(lot.sku), Cell::of(lot.product), Cell(num::round(lot.vials, 3)),
              Cell(lot.unit_cost), Cell(lot.value)},
             {5, 6});
  book.row(ws, {Cell("Total"), Cell(""), Cell(""), Cell(num::round(st.vials, 3)), Cell(""), Cell(st.total)}, {6}, true);
}

}  // namespace

void pnl_sheet(Build& b) {
  Sheet& ws = b.book.sheet("P&L", {"", b.label}, {52, 16});
  for (const auto& line : pnl_lines(b.p)) {
    // Margins stay out of the money column, where `row` would round 0.4567 to 0.46 before the
    // percent format is applied.
    if (line.kind == "pct")
      b.book.row(ws, {Cell(line.label), value_cell(line.value)}, {}, false,
                 {{2, xlsx::Look{.number_format = std::string(exporter::PCT)}}});
    else
      b.book.row(ws, {Cell(line.label), value_cell(line.value)}, {2}, is_bold_kind(line.kind));
  }
}

void pnl_by_month_sheet(Build& b) {
  // With a single month the sheet would just repeat the P&L, so none is made.
  if (b.months.size() < 2) return;
  std::vector<std::unordered_map<std::string, std::optional<double>>> by_month;
  for (const auto& m : b.months) {
    const calc::Pnl mp = calc::pnl(b.conn, calc::Window{m.first, m.last});
    auto& keyed = by_month.emplace_back();
    // Asks for every row, so that a line hidden in a quiet month is still found with its amount.
    // The keys go through `_key` here and at the lookup below; both sides must do so or the labels
    // stop matching.
    for (const auto& line : pnl_lines(mp, true)) keyed[_key(line.label)] = line.value;
  }
  const Layout cols = month_columns({{""}, {46}}, b.months, 13);
  Sheet& ws = b.book.sheet("P&L by month", cols.head, cols.widths, "B3");
  // Column 1 is the label, so 12 months give money columns 2 to 14, the last being the total.
  const std::set<int> money = columns(2, static_cast<int>(b.months.size()) + 2);
  // The whole period's P&L decides which rows appear and in what order, and gives the Total
  // column; that isn't summed from the months.
  for (const auto& line : pnl_lines(b.p)) {
    if (line.kind == "pct") continue;
    Cells cells{Cell(line.label)};
    for (const auto& keyed : by_month) {
      // One empty cell per month keeps the section row as wide as the others.
      if (line.kind == "section") {
        cells.emplace_back();
        continue;
      }
      const auto it = keyed.find(_key(line.label));
      // A line the month doesn't have counts as 0; a line it has without a value stays empty.
      cells.push_back(it == keyed.end() ? Cell(0.0) : value_cell(it->second));
    }
    cells.push_back(value_cell(line.value));
    b.book.row(ws, cells, money, is_bold_kind(line.kind));
  }
}

void inventory_sheet(Build& b) {
  const calc::Rollforward rf = calc::inventory_rollforward(b.conn, b.start, b.end);
  // Opening stock is that of the close of the day before: a start of 2025-01-01 gives 2024-12-31.
  // `b.start` must be a real day, because the parsed result is used without a test.
  const std::string before = clock::iso(clock::add_days(*clock::parse_day(b.start), -1));
  // Six widths for two headings: the lot tables further down the same sheet use all six columns.
  Sheet& ws = b.book.sheet("Inventory", {"Inventory, at cost", ""}, {58, 16, 30, 10, 14, 14});
  Book& book = b.book;
  auto line = [&](const std::string& label, double amount) {
    // Bold hangs on the label beginning with "At the", so rewording the start or end line changes
    // its look.
    book.row(ws, {Cell(label), Cell(amount)}, {2}, label.rfind("At the", 0) == 0);
  };
  line("At the start (at the close of " + before + ")", rf.start_value);
  line("Plus: lots received", rf.received);
  // Stock going out is negated at the call, so a positive figure from the service shows as a
  // deduction.
  line(wording::say("Less: vials sold"), -rf.sold);
  line(wording::say("Plus: vials returned to stock"), rf.returned);
  for (const auto& [label, amount] : rf.written_off) line("Less: " + lower_first(label), -amount);
  line("Less: disposed, expired or recalled", -rf.dead);
  line("Plus: sold ahead of lots not yet received (pre-sales)", rf.presold);
  line("Other changes", rf.other);
  line("At the end (at the close of " + b.end + ")", rf.end_value);
  if (rf.cogs_estimated > 0.005)
    book.row(ws, {Cell("Cost of goods on the P&L also includes " + dollars(rf.cogs_estimated) +
                       " estimated for order lines with no lot.")});
  for (const auto& w : rf.warnings) {
    book.row(ws, {Cell("Note: " + w)});
    // Warnings go both on the sheet and into the notes, so a reader of either one sees them.
    b.notes.push_back(w);
  }
  lot_table(b, ws, "Lots in stock at the start (at the close of " + before + ")", before);
  lot_table(b, ws, "Lots in stock at the end (at the close of " + b.end + ")", b.end);
}

void balance_sheet_sheet(Build& b) {
  const std::string today = clock::today();
  // ISO days compare as text. For a period still running, say one ending 2025-12-31 when today is
  // 2025-06-10, the sheet is drawn up for 2025-06-10.
  const std::string day = std::min(b.end, today);
  const balance::BalanceSheet bs = balance::balance_sheet(b.conn, day);
  Book& book = b.book;
  Sheet& ws = book.sheet("Balance sheet", {"At the close of " + day, ""}, {70, 16});
  struct Section {
    const char* title;
    // Refers to the lines inside `bs` without copying them, so `bs` has to outlive the sections.
    const calc::Lines& lines;
    const char* total_label;
    double total;
  };
  const Section sections[] = {
      {"What the business has", bs.assets, "Total assets", bs.total_assets},
      {"What the business owes", bs.liabilities, "Total liabilities", bs.total_liabilities},
      {"Owner's equity", bs.equity, "Total owner's equity", bs.total_equity},
  };
  for (const auto& s : sections) {
    book.row(ws, {Cell(s.title)}, {}, true);
    for (const auto& [label, amount] : s.lines) book.row(ws, {Cell(label), Cell(amount)}, {2});
    book.row(ws, {Cell(s.total_label), Cell(s.total)}, {2}, true);
    book.row(ws, {});
  }
  book.row(ws, {Cell("Liabilities + owner's equity"), Cell(bs.total_liabilities + bs.total_equity)}, {2}, true);
  // Shown just when the two sides differ: the known reasons are set in by two spaces, then
  // whatever they leave unexplained, and a note points the reader here.
  if (bs.difference != 0) {
    book.row(ws, {Cell("Difference: assets less liabilities and equity"), Cell(bs.difference)}, {2}, true);
    for (const auto& [label, amount] : bs.reasons) book.row(ws, {Cell("  " + label), Cell(amount)}, {2});
    if (bs.unexplained != 0) book.row(ws, {Cell("  Not explained by the records above"), Cell(bs.unexplained)}, {2});
    b.notes.push_back("The balance sheet doesn't balance by " + dollars(bs.difference) +
                      ": its sheet lists the records behind it.");
  }
  book.row(ws, {});
  book.row(ws, {Cell("How the cash is worked out")}, {}, true);
  for (const auto& [label, amount] : bs.cash_lines) book.row(ws, {Cell(label), Cell(amount)}, {2});
  book.row(ws, {Cell("Cash (calculated)"), Cell(bs.cash)}, {2}, true);
  if (bs.bank) {
    book.row(ws, {Cell("Bank balance entered for this day"), Cell(bs.bank->amount)}, {2});
    // The gap may be absent even when a bank balance was entered; the cell is then left empty.
    book.row(ws, {Cell("Bank less calculated"), bs.bank_gap ? Cell(*bs.bank_gap) : Cell()}, {2});
  }
  // Goes back before the start of the period on purpose of the query: the bound is the closing day
  // alone, as a balance sheet builds on what came earlier.
  const auto entries =
      b.conn.execute("SELECT * FROM money_entries WHERE date <= ? ORDER BY date, id", {day}).fetchall();
  // Returns from the whole function, so a block added after the owner's entries would be skipped
  // when there are none.
  if (entries.empty()) return;
  book.row(ws, {});
  book.row(ws, {Cell("Owner's entries (not in the other records)")}, {}, true);
  book.head(ws, {"What", "Amount", "Date", "State", "Notes"});
  for (const auto& e : entries) {
    const std::string kind = e["kind"].text_or_empty();
    // Starts from the stored kind, so one that `balance::KINDS` doesn't list still shows under its
    // own name.
    std::string what = kind;
    for (const auto& k : balance::KINDS)
      if (k.key == kind) what = std::string(k.label);
    book.row(ws,
             {Cell(what), Cell::of(e["amount"]), _day(e["date"]), Cell(e["state"].text_or_empty()),
              Cell(e["notes"].text_or_empty())},
             {2});
  }
}

}  // namespace kr::yearend
