// Where the money went into stock and where it came from: the Stock bought,
// Sales tax, Money received and Affiliate payouts sheets.
#include <algorithm>

#include "calc/base/vocab.h"
#include "calc/reports/salestax.h"
#include "core/num.h"
#include "exchange/yearend/sheets.h"
#include "wording/wording.h"

namespace kr::yearend {

namespace {

// Sums per month of (method, day, amount) rows for one method.
struct Dated {
  // Dates are compared as text in month_row, which works because YYYY-MM-DD strings sort in
  // calendar order.
  std::string m, date;
  double amount = 0;
};
// Gives the label, one sum per month and a closing total, so months.size() + 2 cells in all. Both
// ends of a month count. A row dated outside the listed months adds to no cell and not to the
// total, so the total equals the cells beside it. With sign -1, refunds of 30 in the first month
// and 20 in the second give -30, -20 and a total of -50.
Cells month_row(const std::string& label, const std::vector<Dated>& rows, const std::string& m,
                const std::vector<Month>& months, double sign) {
  Cells cells{Cell(label)};
  double all = 0;
  for (const auto& mo : months) {
    double sum = 0;
    for (const auto& r : rows)
      if (r.m == m && r.date >= mo.first && r.date <= mo.last) sum += r.amount;
    cells.emplace_back(sign * sum);
    all += sign * sum;
  }
  cells.emplace_back(all);
  return cells;
}

}  // namespace

// Puts two tables on one sheet: the lots received, then the supplier orders placed. The period
// filter takes in both its first and last day.
void stock_bought_sheet(Build& b) {
  Book& book = b.book;
  bool split = false;
  b.conn.execute("PRAGMA table_info(lots)").each([&](const db::Columns& c) {
    std::string spare;
    if (c.text(1, spare) == "parent_lot_id") split = true;
  });
  // The only text spliced in: a fixed condition, present where lots split.
  const std::string split_clause = split ? " AND l.parent_lot_id IS NULL AND COALESCE(l.owned_by_holder, 0) = 0" : "";
  // The fields are read by position below, l[0] to l[8], so the SELECT order must not change
  // without them. The LEFT JOIN keeps a lot whose SKU has no product row, while the plain JOIN
  // drops a lot that v_lot_cost doesn't list. The lot id settles the order of lots received on the
  // same day.
  const auto lots = b.conn
                        .execute(
                            "SELECT l.lot_id, l.sku, p.product_name, l.date_received, c.vials_received, c.vial_cost, "
                            "c.shipping_and_fees, c.testing_fee, l.status FROM lots l JOIN v_lot_cost c ON c.lot_id = "
                            "l.lot_id LEFT JOIN products p ON p.sku = l.sku WHERE l.date_received BETWEEN ? AND ? AND "
                            "l.status <> 'On Order'" +
                                split_clause + " ORDER BY l.date_received, l.lot_id",
                            {b.start, b.end})
                        .fetchall();
  Sheet& ws = book.sheet("Stock bought",
                         {"Lot", "SKU", "Product", "Date received", wording::say("Vials"),
                          wording::say("Cost per vial"), "Shipping and fees", "Lab testing fee", "Total", "Status"},
                         {20, 14, 28, 13, 8, 12, 14, 14, 13, 12});
  double total = 0;
  for (const auto& l : lots) {
    // Shipping and testing are amounts for the whole lot, added once and not per vial: 10 vials at
    // 4.50 with 12 shipping and 8 testing come to 65.
    const double t = amount_or_0(l[4]) * amount_or_0(l[5]) + amount_or_0(l[6]) + amount_or_0(l[7]);
    total += t;
    // The column numbers in the set count from 1: 6 is the cost per vial and 9 the total. The vial
    // count in column 5 is left out because it isn't money.
    book.row(ws,
             {Cell::of(l[0]), Cell::of(l[1]), Cell::of(l[2]), _day(l[3]), Cell::of(l[4]), Cell::of(l[5]),
              Cell::of(l[6]), Cell::of(l[7]), Cell(t), Cell::of(l[8])},
             {6, 7, 8, 9});
  }
  // The blank cells hold the places of the columns between, so the sum lands in column 9 under the
  // lot totals.
  book.row(ws, {Cell("Total"), Cell(""), Cell(""), Cell(""), Cell(""), Cell(""), Cell(""), Cell(""), Cell(total)}, {9},
           true);
  // An order without an order date is dated by the first ten characters of created_at. The filter
  // repeats the same expression, so the date shown is the one that was tested. Orders in other
  // statuses than Placed and Received are left out.
  const auto pos =
      b.conn
          .execute(
              "SELECT o.po_number, o.vendor, COALESCE(o.order_date, substr(o.created_at, 1, 10)) AS day, "
              "o.status, o.shipping_and_fees, (SELECT SUM(line_cost) FROM v_supplier_order_line WHERE "
              "order_id = o.id) AS goods FROM supplier_orders o WHERE o.status IN ('Placed', 'Received') AND "
              "COALESCE(o.order_date, substr(o.created_at, 1, 10)) BETWEEN ? AND ? ORDER BY day",
              {b.start, b.end})
          .fetchall();
  // Leaving here keeps the second heading off the sheet when it would have no rows under it.
  if (pos.empty()) return;
  book.row(ws, {});
  // This table reuses the sheet's columns for other things, which is why its money columns are 5
  // to 7 and not the 6 to 9 used above.
  book.head(ws, {"Supplier orders placed", "Supplier", "Date", "Status", "Goods", "Shipping and fees", "Total"});
  for (const auto& o : pos) {
    // SUM over no rows is NULL in SQL, so goods has no number for an order without lines;
    // amount_or_0 is what turns the field into a figure to add.
    const double goods = amount_or_0(o["goods"]), ship = amount_or_0(o["shipping_and_fees"]);
    book.row(ws,
             {Cell::of(o["po_number"]), Cell::of(o["vendor"]), _day(o["day"]), Cell::of(o["status"]), Cell(goods),
              Cell(ship), Cell(goods + ship)},
             {5, 6, 7});
  }
}

// Only lays out the figures: the sums themselves come from calc::sales_tax_report for the same
// connection and dates.
void sales_tax_sheet(Build& b) {
  const calc::SalesTaxReport st = calc::sales_tax_report(b.conn, b.start, b.end);
  Book& book = b.book;
  Sheet& ws = book.sheet(
      "Sales tax",
      {"State", "Registered", "Orders", "Sales before tax", "Refunded", "Net sales", "Taxable",
       "Shipping and fees not taxed", "Tax-exempt customers", "No tax charged", "Tax collected (after refunds)"},
      {26, 11, 8, 14, 14, 14, 14, 14, 14, 14, 14});
  // Sales before tax is the fourth heading and Tax collected the eleventh. Orders, the third, is a
  // count and stays out of the money columns.
  const std::set<int> money = columns(4, 11);
  // Shared by the state rows, the total and the two extra rows, so their columns can't drift
  // apart. The code follows the name only when there is one: "Ohio" with code "OH" becomes "Ohio
  // (OH)".
  auto put = [&](const calc::TaxFigures& r, bool bold) {
    book.row(ws,
             {Cell(r.name + (r.code && !r.code->empty() ? " (" + *r.code + ")" : "")), Cell(r.registered ? "yes" : ""),
              Cell(r.orders), Cell(r.sales), Cell(r.refunded), Cell(r.net), Cell(r.taxable), Cell(r.charges),
              Cell(r.exempt), Cell(r.untaxed), Cell(r.tax)},
             money, bold);
  };
  for (const auto& r : st.rows) put(r, false);
  put(st.total, true);
  // These two go below the total, and only when they have something to show: an order, or refunds
  // above half a cent. The margin keeps a tiny floating-point remainder from bringing up a row of
  // zeros.
  for (const auto* r : {&st.outside, &st.missing})
    if (r->orders != 0 || r->refunded > 0.005) put(*r, false);
  book.row(ws, {});
  book.row(ws, {Cell("Sales before tax include shipping and payment fees charged, less discounts: more than the "
                     "P&L's revenue when shipping isn't counted as revenue. Tax collected is after refunds; the P&L "
                     "shows tax charged.")});
}

// Lists payments by method, then refunds paid out by method as negative amounts, and ends with the
// P&L's cash figure.
void money_received_sheet(Build& b) {
  Book& book = b.book;
  const Layout cols = month_columns({{"Payment method"}, {26}}, b.months, 12);
  Sheet& ws = book.sheet("Money received", cols.head, cols.widths, "B3");
  // One label column, the months, then the total: 12 months put the total in column 14, matching
  // the number of cells month_row makes.
  const int total_col = static_cast<int>(b.months.size()) + 2;
  const std::set<int> money = columns(2, total_col);

  std::vector<Dated> pays;
  std::vector<std::pair<int64_t, std::string>> methods;
  // A null or blank method is shown as "Not recorded". The credit flag ignores case and outer
  // blanks, and its COALESCE keeps a null method from making the flag NULL.
  b.conn
      .execute(
          "SELECT COALESCE(NULLIF(TRIM(p.method), ''), 'Not recorded') AS m, p.date, p.amount, "
          "LOWER(TRIM(COALESCE(p.method, ''))) = 'store credit' AS credit FROM payments p WHERE p.date "
          "BETWEEN ? AND ?",
          {b.start, b.end})
      .each([&](const db::Columns& c) {
        std::string s1, s2;
        pays.push_back({std::string(c.text(0, s1)), std::string(c.text(1, s2)), amount_or_0(c.value(2))});
        methods.emplace_back(c.integer(3).value_or(0), pays.back().m);
      });
  // std::unique drops only neighbouring duplicates, so the sort has to come first. The pairs sort
  // by the credit flag before the name, which puts store credit (1) after the methods that moved
  // money (0).
  std::sort(methods.begin(), methods.end());
  methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
  // Only the label gets the added words; rows are still matched on the plain method name m.
  for (const auto& [credit, m] : methods) {
    const std::string label = credit ? m + " (credit they already had: no money moved, not in the total)" : m;
    book.row(ws, month_row(label, pays, m, b.months, 1.0), money);
  }

  std::vector<Dated> backs;
  std::set<std::string> back_methods;
  const std::string day = calc::DAY.text();
  // Refunds of kind 'owed' or 'credit' are left out, since this part lists money paid out. The day
  // expression is used both as the date shown and in the filter, so the two agree.
  b.conn
      .execute("SELECT COALESCE(NULLIF(TRIM(r.method), ''), 'Not recorded') AS m, " + day +
                   " AS date, r.amount FROM refunds r JOIN orders o ON o.order_id = r.order_id WHERE r.kind NOT IN "
                   "('owed', 'credit') AND " +
                   day + " BETWEEN ? AND ?",
               {b.start, b.end})
      .each([&](const db::Columns& c) {
        std::string s1, s2;
        backs.push_back({std::string(c.text(0, s1)), std::string(c.text(1, s2)), amount_or_0(c.value(2))});
        back_methods.insert(backs.back().m);
      });
  if (!backs.empty()) {
    book.row(ws, {});
    book.row(ws, {Cell("Money given back (refunds paid out)")}, {}, true);
    for (const auto& m : back_methods) book.row(ws, month_row(m, backs, m, b.months, -1.0), money);
  }
  book.row(ws, {});
  Cells cash{Cell("Cash received less money given back, as on the P&L")};
  // Adds one blank per month and one for the total. The last blank is then replaced, so the figure
  // lands in total_col. It comes from the P&L and isn't summed from the rows above.
  for (size_t i = 0; i <= b.months.size(); ++i) cash.emplace_back("");
  cash.back() = Cell(b.p.cash_collected);
  book.row(ws, cash, {total_col}, true);
}

void affiliate_payouts_sheet(Build& b) {
  Book& book = b.book;
  // The year of the first day sets the limit for the whole period. std::stoi throws on text that
  // isn't a number, so this relies on build having checked the date.
  const int limit = std::stoi(b.start.substr(0, 4)) >= 2026 ? 2000 : 600;
  Sheet& ws = book.sheet(
      "Affiliate payouts",
      {"Affiliate", "ID", "Paid in the period", "May need a 1099-NEC ($" + num::grouped(limit) + " or more)"},
      {28, 10, 18, 34});
  // Gives one row per affiliate, the highest paid first. An affiliate without a payout in the
  // period has no row.
  const auto rows = b.conn
                        .execute(
                            "SELECT a.affiliate_id, a.name, SUM(p.amount) AS paid FROM commission_payouts p JOIN "
                            "affiliates a ON a.affiliate_id = p.affiliate_id WHERE p.date BETWEEN ? AND ? GROUP "
                            "BY a.affiliate_id ORDER BY paid DESC",
                            {b.start, b.end})
                        .fetchall();
  for (const auto& r : rows) {
    // Compared in cents: a floating-point sum of payouts worth exactly the
    // limit can fall a hair short of it.
    const double paid = num::round(amount_or_0(r["paid"]), 2);
    // The limit itself counts: with a limit of 600, a sum of 600.00 gets "yes" and 599.99 stays
    // blank.
    book.row(ws, {Cell::of(r["name"]), Cell::of(r["affiliate_id"]), Cell(paid), Cell(paid >= limit ? "yes" : "")}, {3});
  }
  book.row(ws, {});
  book.head(ws, {"Commission earned on the period's sales (the P&L's expense; paid or not)", "", "Earned"});
  // The earned figure comes from the P&L line, not from the payouts above, so the two can differ.
  // The blank cell keeps it in column 3, under its heading.
  book.row(ws, {Cell("All affiliates"), Cell(""), Cell(b.p.line("Affiliate commissions"))}, {3}, true);
}

}  // namespace kr::yearend
