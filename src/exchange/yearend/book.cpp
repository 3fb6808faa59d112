/*
 * Turns values into styled cells, hands them to the workbook writer, and works out the month
 * ranges, P&L rows and column layouts that the sheets share. A sheet is opened first, which writes
 * its title and headings; later rows go in at that sheet's own counter and move it down, so they
 * land in the order of the calls. The period label has to be set on the book before a sheet with
 * headings is opened, because the title row takes it at that moment. Saving closes the writer and
 * so comes last.
 */
#include "exchange/yearend/book.h"

#include "calc/reports/periods.h"
#include "core/num.h"
#include "exchange/exporter/editable.h"
#include "wording/wording.h"

namespace kr::yearend {

// The mutex is made on the first call, which C++ makes safe between threads, and later calls
// return the same one. Locking it is left to the caller.
std::mutex& _BUILDING() {
  static std::mutex mu;
  return mu;
}

// A bool goes the whole-number way. A real stays a real even without a fraction, which matters in
// `row`: it rounds reals in money columns and leaves whole numbers alone.
Cell Cell::of(const Value& v) {
  if (v.is_none()) return {};
  if (v.is_bool() || v.is_int()) return Cell(v.as_int());
  if (v.is_real()) return Cell(v.as_real());
  return Cell(v.str());
}

Book::Book(const std::filesystem::path& folder, std::string caption_) : caption(std::move(caption_)), writer_(folder) {}

namespace {

// Cleaning may leave nothing of a text, so callers test the result for empty, not the text they
// passed in.
std::string cleaned(const std::string& s) { return exporter::xl_text(Value(s)).text(); }

// "A3" -> 2 rows and 0 columns kept in view.
std::pair<int, int> pane_of(const std::string& cell) {
  // Letters count in base 26 with A as 1: "C3" gives column 3 and row 3, returned as 2 rows and 2
  // columns; "AA1" gives 27, so 26 columns. A cell name without a row number makes `std::stoi`
  // throw.
  int col = 0;
  size_t i = 0;
  while (i < cell.size() && cell[i] >= 'A' && cell[i] <= 'Z') col = col * 26 + (cell[i++] - 'A' + 1);
  const int row = std::stoi(cell.substr(i));
  return {row - 1, col - 1};
}

}  // namespace

Sheet& Book::sheet(const std::string& title, const std::vector<std::string>& head_, const std::vector<double>& widths,
                   const std::string& freeze_at) {
  // Held by pointer so that the reference handed back stays good when `sheets_` grows with later
  // sheets.
  auto ws = std::make_unique<Sheet>();
  ws->index = writer_.add_sheet(title);
  for (size_t c = 0; c < widths.size(); ++c)
    writer_.set_width(ws->index, static_cast<int>(c), static_cast<int>(c), widths[c]);
  // Without headings there is no title row and no frozen pane, and `next` stays 0, so the caller's
  // first row is the sheet's first.
  if (!head_.empty()) {
    // The panes are known now, so they are set with the sheet.
    const auto [rows, cols] = pane_of(freeze_at);
    writer_.freeze(ws->index, rows, cols);
    freeze[title] = freeze_at;
    // The title takes row 1 and the headings row 2, so the default "A3" keeps both in view and
    // data starts on row 3.
    row(*ws, {Cell(caption + " — " + title + ", " + label)}, {}, false, {{1, xlsx::Look{.bold = true, .size = 12}}});
    head(*ws, head_);
  }
  sheets_.push_back(std::move(ws));
  return *sheets_.back();
}

void Book::head(Sheet& ws, const std::vector<std::string>& cols) {
  const xlsx::Look look{.bold = true, .fill = _HEAD, .top_wrap = true};
  for (size_t c = 0; c < cols.size(); ++c) {
    const std::string t = cleaned(cols[c]);
    if (t.empty())
      writer_.blank(ws.index, ws.next, static_cast<int>(c), look);
    else
      writer_.text(ws.index, ws.next, static_cast<int>(c), t, look);
  }
  ++ws.next;
}

void Book::row(Sheet& ws, const Cells& values, const std::set<int>& money, bool bold,
               const std::map<int, xlsx::Look>& looks) {
  for (size_t c = 0; c < values.size(); ++c) {
    // `money` and `looks` count columns from 1, the writer from 0: the first value is column 1
    // here and is written at 0.
    const int col = static_cast<int>(c) + 1;
    const Cell& v = values[c];
    const bool is_money = money.count(col) > 0;
    xlsx::Look look;
    if (const auto it = looks.find(col); it != looks.end()) {
      // A look given for a cell replaces the money or date format and the bold flag altogether.
      // The rounding of reals further down still follows `money`.
      look = it->second;
    } else {
      if (is_money && (v.kind == Cell::Kind::Int || v.kind == Cell::Kind::Real))
        look.number_format = std::string(MONEY);
      else if (v.kind == Cell::Kind::Date)
        look.number_format = std::string(DATE_FORMAT);
      look.bold = bold;
    }
    const int r = ws.next, x = static_cast<int>(c);
    switch (v.kind) {
      case Cell::Kind::Empty:
        // A plain empty cell is not written at all; in a bold row it is written as a blank so that
        // it carries the look.
        if (!look.plain()) writer_.blank(ws.index, r, x, look);
        break;
      case Cell::Kind::Int:
        // The writer takes doubles, which hold whole numbers exactly up to 2^53.
        writer_.number(ws.index, r, x, static_cast<double>(v.i), look);
        break;
      case Cell::Kind::Real:
        // Rounding happens at the moment of writing: 12.3456 is stored as 12.35 in a money column
        // and in full elsewhere.
        writer_.number(ws.index, r, x, is_money ? num::round(v.r, 2) : v.r, look);
        break;
      case Cell::Kind::Text: {
        const std::string t = cleaned(v.s);
        if (t.empty())
          writer_.blank(ws.index, r, x, look);
        else
          writer_.text(ws.index, r, x, t, look);
        break;
      }
      case Cell::Kind::Date:
        writer_.date(ws.index, r, x, v.d.year, v.d.month, v.d.day, look);
        break;
    }
  }
  ++ws.next;
}

const std::filesystem::path& Book::save() {
  writer_.close();
  return writer_.path();
}

Cell _day(const Value& text) {
  if (!text.is_text()) return Cell::of(text);
  const std::string& s = text.text();
  // The length test keeps a longer text, such as a day followed by a time, as text instead of
  // dropping its tail.
  if (s.size() == 10 && clock::iso_day_shape(s))
    if (const auto d = clock::parse_day(s)) return Cell(*d);
  return Cell(s);
}

std::vector<Month> _months(const std::string& start, const std::string& end) {
  std::vector<Month> out;
  const auto a = clock::parse_day(start), b = clock::parse_day(end);
  // A bound that isn't a day gives an empty list, not an error.
  if (!a || !b) return out;
  int y = a->year, m = a->month;
  while (std::pair(y, m) <= std::pair(b->year, b->month)) {
    const clock::Day first{y, m, 1};
    const clock::Day last = calc::_month_end(y, m);
    // Clipping example: 2025-01-15 to 2025-03-10 gives 15 to 31 January, the whole of February,
    // and 1 to 10 March.
    out.push_back({clock::iso(std::max(first, *a)), clock::iso(std::min(last, *b)),
                   std::string(clock::month_abbr(m)) + " " + std::to_string(y)});
    if (++m > 12) {
      m = 1;
      ++y;
    }
  }
  return out;
}

std::string _key(std::string_view label) {
  static constexpr std::string_view ending = " (after refunds)";
  std::string s(label);
  // Removes the ending wherever it stands, so a label that carries it in one period matches the
  // same label without it in another.
  for (size_t at; (at = s.find(ending)) != std::string::npos;) s.erase(at, ending.size());
  return s;
}

// A row with no value is a section heading. Discounts, refunds and store credit are negated here;
// operating expenses keep the sign they come with.
std::vector<PnlLine> pnl_lines(const calc::Pnl& p, bool every) {
  std::vector<PnlLine> rows;
  auto add = [&](std::string label, std::optional<double> v, std::string kind = {}) {
    rows.push_back({std::move(label), v, std::move(kind)});
  };
  add("Revenue", std::nullopt, "section");
  // Half a cent is the limit because less would show as 0.00. The two rows come and go together.
  if (p.discounts > 0.005 || every) {
    add("Gross sales (before discounts)", p.gross_sales);
    add("Less: discounts", -p.discounts);
  }
  add("Product sales (after discounts)", p.product_sales);
  if (p.payment_fees != 0 || every) add("Payment fees charged to customers", p.payment_fees);
  // This row and the postage row below hang on the same flag, whatever `every` says, so shipping
  // income and its cost enter the page together.
  if (p.shipping_in_profit) add("Shipping charged to customers", p.shipping_charged);
  if (p.refunds != 0 || every) add("Less: refunds (their sales part)", -p.refunds_revenue);
  if (p.goodwill_revenue > 0.005 || every) add("Less: store credit you gave", -p.goodwill_revenue);
  add("Gross revenue (no sales tax)", p.gross_revenue, "total");
  add("Cost of goods sold", std::nullopt, "section");
  add(wording::say("Product cost of goods (vials sold at loaded cost)"), p.product_cogs);
  if (p.shipping_in_profit) add("Postage (shipping labels)", p.postage);
  add("Total cost of goods", p.total_cogs, "total");
  add("Gross profit", p.gross_profit, "grand");
  add("Gross margin", p.gross_margin, "pct");
  add("Operating expenses", std::nullopt, "section");
  for (const auto& [label, amount] : p.opex) add(label, amount);
  add("Total operating expenses", p.total_opex, "total");
  add("Net operating profit", p.net_operating_profit, "grand");
  add("Net margin", p.net_margin, "pct");
  add("Not in profit (memo)", std::nullopt, "section");
  add("Sales tax charged (before refunds; after them on the Sales tax sheet)", p.sales_tax);
  add("Owner's draw — stock taken (not sold), at cost", p.owners_draw);
  add("Samples and promo, at cost", p.samples_promo);
  return rows;
}

std::string dollars(double x) { return "$" + num::fixed_grouped(x, 2); }

Layout month_columns(Layout leading, const std::vector<Month>& months, double width) {
  for (const auto& m : months) {
    leading.head.push_back(m.label);
    leading.widths.push_back(width);
  }
  // The total's column is the leading columns plus the months plus one: 2 and 12 put it in column
  // 15.
  leading.head.push_back("Total");
  leading.widths.push_back(width);
  return leading;
}

std::set<int> columns(int from, int to) {
  std::set<int> out;
  for (int c = from; c <= to; ++c) out.insert(c);
  return out;
}

double amount_or_0(const Value& v) {
  // A text amount counts as 0 too, so one mistyped entry doesn't upset a whole sum.
  if (v.is_none() || v.is_text()) return 0.0;
  return v.as_real();
}

}  // namespace kr::yearend
