/*
 * Gathers the numbers of one week from the database and turns them into a single email in two
 * forms. figures() runs week() twice, for the days asked for and for the same days a week earlier,
 * and then adds the counts that hold as of now. build() takes just that finished struct, so the
 * plain text and the HTML are made from the same label and value rows. The dollar text, the
 * comparisons and the date span come from small helpers that both forms share.
 */
#include "documents/summary/figures.h"

#include <cmath>

#include "calc/reports/cash.h"
#include "calc/reports/pnl.h"
#include "calc/reports/undated.h"
#include "calc/stock/reorder.h"
#include "core/num.h"
#include "core/text.h"
#include "db/kept.h"
#include "wording/wording.h"

namespace kr::summary {

namespace {

// A number read from the database; none (and anything else) counts as 0.
double number(const Value& v) { return v.is_number() ? v.as_real() : 0.0; }
// The cast drops any fraction, so 3.9 would count as 3.
int64_t count(const Value& v) { return v.is_number() ? static_cast<int64_t>(v.as_real()) : 0; }
std::string text_of(const Value& v) { return v.text_or_empty(); }

// Where a derived view's rows are read from: its kept table while that is
// current (the same rows, without working out every record again), else
// the view itself; named as the view either way.
std::string rows_of(db::Connection& c, const char* view) {
  // The alias lets a query name its columns the same way whichever source is used: with a kept
  // table k the text is "k AS v_order", without one "v_order AS v_order". The name goes into the
  // SQL as text and not as a bound value, so callers must pass a fixed view name.
  const std::string kept = db::kept_source(c, view);
  return (kept.empty() ? std::string(view) : kept) + " AS " + view;
}

// Both days are bound as ISO text, and BETWEEN takes in both ends. The week before is worked out
// by this same function, so a change here alters both sides of each comparison alike.
Week week(db::Connection& c, clock::Day start, clock::Day end) {
  const Value a(clock::iso(start)), b(clock::iso(end));
  Week w;
  // With no matching orders COUNT gives 0 but SUM gives null, which number() turns into 0.
  if (auto row = c.execute("SELECT COUNT(*), SUM(vial_count) FROM " + rows_of(c, "v_order") +
                               " WHERE status <> 'Cancelled' "
                               "AND order_date BETWEEN ? AND ?",
                           {a, b})
                     .fetchone()) {
    w.orders = count((*row)[0]);
    w.vials = number((*row)[1]);
  }
  // The P&L and the cash figure get the same two days as the queries, so the figures of one Week
  // cover the same span.
  const calc::Window window{a.str(), b.str()};
  const calc::Pnl p = calc::pnl(c, window);
  w.revenue = p.gross_revenue;
  w.profit = p.gross_profit;
  w.cash = calc::cash_received(c, window);
  // A refund is placed by its own date, not the order's, so one paid this week on an older order
  // counts here. The join is there for the order's status.
  w.refunds = number(_one(c,
                          "SELECT SUM(r.amount) FROM refunds r JOIN orders o ON o.order_id = r.order_id "
                          "WHERE r.excess = 0 AND o.status <> 'Cancelled' AND r.date BETWEEN ? AND ?",
                          {a, b}));
  w.new_customers = count(
      _one(c, "SELECT COUNT(*) FROM " + rows_of(c, "v_customer") + " WHERE first_order_date BETWEEN ? AND ?", {a, b}));
  return w;
}

// "%g" of a figure.
std::string g(double x) { return num::general(x); }
// Just 1 goes without the "s": 0 gives "0 orders".
std::string plural(int64_t n) { return n == 1 ? "" : "s"; }

std::string esc(const std::string& s) { return text::escape_html_std(s); }

// A titled table of label and value pairs, every text escaped.
void block(std::string& out, const std::string& title, const std::vector<std::pair<std::string, std::string>>& rows) {
  // Escaping happens here, so callers hand over plain text; text escaped beforehand would show its
  // entities to the reader.
  out += "<h3 style=\"margin:18px 0 6px;font:600 14px Arial,sans-serif\">" + esc(title) + "</h3>";
  out +=
      "<table cellpadding=\"0\" cellspacing=\"0\" "
      "style=\"border-collapse:collapse;font:14px Arial,sans-serif;min-width:320px\">";
  for (const auto& [label, value] : rows)
    out += "<tr><td style=\"padding:4px 14px 4px 0;color:#555\">" + esc(label) +
           "</td><td style=\"padding:4px 0;text-align:right\"><strong>" + esc(value) + "</strong></td></tr>";
  out += "</table>";
}

}  // namespace

Value _one(db::Connection& conn, const std::string& sql, const std::vector<Value>& args) {
  const Value v = conn.execute(sql, args).scalar();
  return v.truthy() ? v : Value(int64_t{0});
}

// The sign is written before the dollar sign and the amount formatted without it; otherwise -20
// would come out as "$-20.00".
std::string _m(double x) { return (x < 0 ? "-$" : "$") + num::fixed_grouped(std::fabs(x), 2); }

// The result starts with a space so that it can be put straight after the figure. For now 5, then
// 8 and money false, d is -3 and the text is " (down 3 on the week before)".
std::string _change(double now, double then, bool money) {
  if (now == 0 && then == 0) return {};
  const double d = now - then;
  // Sums of doubles can differ by a rounding error. Without this margin a difference of 0.001
  // would read "up $0.00".
  if (std::fabs(d) < 0.005) return " (same as the week before)";
  return std::string(" (") + (d > 0 ? "up " : "down ") + (money ? _m(std::fabs(d)) : g(std::fabs(d))) +
         " on the week before)";
}

// The year is written once, from the last day, so a week over New Year reads "Mon 29 Dec to Sun 04
// Jan 2026".
std::string week_span(clock::Day start, clock::Day end) {
  auto day = [](clock::Day d) {
    // Room for two digits and the terminator, enough for days 1 to 31.
    char dd[3];
    std::snprintf(dd, sizeof dd, "%02d", d.day);
    return std::string(clock::weekday_abbr(clock::weekday(d))) + " " + dd + " " +
           std::string(clock::month_abbr(d.month));
  };
  char year[8];
  std::snprintf(year, sizeof year, "%04d", end.year);
  return day(start) + " to " + day(end) + " " + year;
}

Figures figures(db::Connection& conn, clock::Day start, clock::Day end) {
  Figures f;
  f.start = start;
  f.end = end;
  f.this_week = week(conn, start, end);
  // Both ends move back seven days, so 8 to 14 December is set against 1 to 7 December. The two
  // spans meet without overlapping only when start..end is itself seven days long.
  f.before = week(conn, clock::add_days(start, -7), clock::add_days(end, -7));
  // The half-cent floor keeps rounding leftovers from counting as orders with money owed. There is
  // no date condition, so old debts count too.
  if (auto row = conn.execute("SELECT COUNT(*), SUM(balance_due) FROM " + rows_of(conn, "v_order") +
                              " WHERE status <> 'Cancelled' "
                              "AND balance_due > 0.005")
                     .fetchone()) {
    f.owed_n = count((*row)[0]);
    f.owed = number((*row)[1]);
  }
  // COALESCE makes a null ship date count the same as an empty one.
  f.to_ship = count(_one(conn, "SELECT COUNT(*) FROM orders WHERE status = 'Pending' AND COALESCE(ship_date,'') = ''"));
  // Lines without a product are no product's sales.
  for (const auto& r :
       conn.execute("SELECT sku, MAX(product_name) AS name, SUM(quantity) AS vials, SUM(line_subtotal) AS "
                    "sales FROM " +
                        rows_of(conn, "v_order_line") +
                        " WHERE order_status <> 'Cancelled' AND NOT is_service "
                        "AND sku IS NOT NULL AND order_date BETWEEN ? AND ? GROUP BY sku ORDER BY sales DESC "
                        "LIMIT 5",
                    {Value(clock::iso(start)), Value(clock::iso(end))})
           .fetchall())
    f.top.push_back({text_of(r["sku"]), text_of(r["name"]), number(r["vials"]), number(r["sales"])});
  // Both limits are included: a lot with 0 days left is listed, one with a negative count is not.
  // Sorting before the LIMIT keeps the ten earliest dates.
  for (const auto& r :
       conn.execute("SELECT lot_id, expiration_date, vials_on_hand FROM " + rows_of(conn, "v_lot") +
                    " WHERE days_to_expiry "
                    "BETWEEN 0 AND 30 AND vials_on_hand > 0 AND status NOT IN ('Disposed','Recalled','Sold "
                    "Out') ORDER BY expiration_date LIMIT 10")
           .fetchall())
    f.expiring.push_back({text_of(r["lot_id"]), text_of(r["expiration_date"]), number(r["vials_on_hand"])});
  // The first ten are taken in the order low_stock() returns them, so that order decides which
  // products are left out.
  const std::vector<calc::ReorderRow> low = calc::low_stock(conn);
  for (size_t i = 0; i < low.size() && i < 10; ++i)
    f.low.push_back(
        {text_of(low[i].sku), number(low[i].vials_on_hand), number(low[i].reorder_point_vials), low[i].on_order});
  f.exceptions = calc::exception_count(conn);
  return f;
}

Message build(const Figures& f, const std::optional<std::string>& company) {
  const Week& w = f.this_week;
  const Week& b = f.before;
  const std::string span = week_span(f.start, f.end);
  Message m;
  // Without a company name, with 1234.5 in sales and one order, this reads "weekly summary:
  // $1,234.50 in sales, 1 order (Mon 01 Dec to Sun 07 Dec 2025)".
  m.subject = (company && !company->empty() ? *company + " " : std::string()) + "weekly summary: " + _m(w.revenue) +
              " in sales, " + std::to_string(w.orders) + " order" + plural(w.orders) + " (" + span + ")";

  using Rows = std::vector<std::pair<std::string, std::string>>;
  // Orders pass false to _change because they are a count; the default would write the difference
  // as dollars.
  const Rows last_week{
      {"Orders",
       std::to_string(w.orders) + _change(static_cast<double>(w.orders), static_cast<double>(b.orders), false)},
      {"Sales (after refunds, no tax)", _m(w.revenue) + _change(w.revenue, b.revenue)},
      {"Gross profit", _m(w.profit) + _change(w.profit, b.profit)},
      {wording::say("Vials sold"), g(w.vials)},
      {"Cash in (payments less money paid back)", _m(w.cash) + _change(w.cash, b.cash)},
      {"Refunds", _m(w.refunds)},
      {"New customers", std::to_string(w.new_customers)},
  };
  const Rows right_now{
      {"Owed to you", _m(f.owed) + " on " + std::to_string(f.owed_n) + " order" + plural(f.owed_n)},
      {"Waiting to ship", std::to_string(f.to_ship) + " order" + plural(f.to_ship)},
      {"Things to check (Exceptions)", std::to_string(f.exceptions)},
  };
  // The wording is applied to the templates before they are filled, so SKUs, names and lot ids are
  // not passed through it. The "line" templates hold the label too; the "value" ones leave it to
  // the table's first cell.
  const std::string seller_line = wording::say("  {} {}: {} vials, {}");
  const std::string seller_value = wording::say("{} vials, {}");
  const std::string lot_line = wording::say("  {}: {} vials, expires {}");
  const std::string lot_value = wording::say("{} vials, {}");

  // One element per line, with an empty string for a blank line. The three lists below are skipped
  // when empty, so no heading stands without rows.
  std::vector<std::string> t{"Week of " + span, ""};
  for (const auto& [label, value] : last_week) t.push_back(label + ": " + value);
  t.push_back("");
  t.push_back("Right now");
  for (const auto& [label, value] : right_now) t.push_back(label + ": " + value);
  if (!f.top.empty()) {
    t.push_back("");
    t.push_back("Best sellers this week");
    for (const auto& s : f.top) t.push_back(text::fill(seller_line, {s.sku, s.name, g(s.vials), _m(s.sales)}));
  }
  if (!f.low.empty()) {
    t.push_back("");
    t.push_back("Low stock");
    // The "on order" part is added only when it isn't 0.
    for (const auto& l : f.low)
      t.push_back("  " + l.sku + ": " + g(l.vials_on_hand) + " free to sell (reorder at " + g(l.reorder_point_vials) +
                  ")" + (l.on_order != 0 ? ", " + g(l.on_order) + " on order" : std::string()));
  }
  if (!f.expiring.empty()) {
    t.push_back("");
    t.push_back("Expiring within 30 days");
    for (const auto& e : f.expiring)
      t.push_back(text::fill(lot_line, {e.lot_id, g(e.vials_on_hand), e.expiration_date}));
  }
  t.push_back("");
  t.push_back("Sent by Kestrum. Turn it off or change who gets it in Settings -> Email.");
  m.text = text::join(t, "\n") + "\n";

  // A reference into the message, so what block() appends lands in m.html directly.
  std::string& h = m.html;
  h = "<div style=\"font:14px Arial,sans-serif;color:#1b2430\">";
  h += "<h2 style=\"margin:0 0 4px;font:600 18px Arial,sans-serif\">Weekly summary</h2>";
  // This text doesn't go through block(), so it is escaped here.
  h += "<div style=\"color:#666\">" + esc(span) + "</div>";
  block(h, "Last week", last_week);
  block(h, "Right now", right_now);
  if (!f.top.empty()) {
    Rows rows;
    for (const auto& s : f.top)
      rows.push_back({s.sku + " " + s.name, text::fill(seller_value, {g(s.vials), _m(s.sales)})});
    block(h, "Best sellers", rows);
  }
  if (!f.low.empty()) {
    Rows rows;
    for (const auto& l : f.low)
      rows.push_back({l.sku, g(l.vials_on_hand) + " free to sell (reorder at " + g(l.reorder_point_vials) + ")"});
    block(h, "Low stock", rows);
  }
  if (!f.expiring.empty()) {
    Rows rows;
    for (const auto& e : f.expiring)
      rows.push_back({e.lot_id, text::fill(lot_value, {g(e.vials_on_hand), e.expiration_date})});
    block(h, "Expiring within 30 days", rows);
  }
  // Appended as markup, which is why the arrow can be an entity. The closing tag ends the div
  // opened at the start.
  h += "<p style=\"color:#888;font-size:12px;margin-top:22px\">Sent by Kestrum. Turn it off or change who gets it in "
       "Settings &rarr; Email.</p></div>";
  return m;
}

}  // namespace kr::summary
