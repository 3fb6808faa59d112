/*
 * Works out which vials were in stock on a given day and what they were worth, and accounts for
 * the change in value over a period. _lot_terms gathers each lot's receipts, sales, returns,
 * write-offs and moves up to the day, _lot_vials nets them, and stock_from_terms prices the result
 * at the lot's present cost per vial. The roll-forward takes the terms of the day before the
 * period and of its last day, values the differences, and books what they don't explain as other.
 * The separate reads meet by lower-case lot id. Dead stock and sales without a cost are queries of
 * their own.
 */
#include "calc/stock/stock_day.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/text.h"
#include "db/db.h"
#include "wording/wording.h"

namespace kr::calc {

namespace {

// Days are compared as ISO text, and this one sorts after any ordinary date, so a "<= ?" test
// against it lets rows dated ahead through.
constexpr const char* FAR_FUTURE = "9999-12-31";
// Sums of doubles can miss zero by a hair; a lot with less than this either way counts as empty.
constexpr double NONE_LEFT = 1e-09;
constexpr size_t NAMED_SHORT = 8;

// The text in the business's count word. Outside a request the setting is
// read on this same connection, so no second connection is opened.
std::string say_on(db::Connection& conn, const std::string& text) {
  if (wording::RequestScope::current()) return wording::say(text);
  wording::RequestScope scope([&conn]() -> db::Connection& { return conn; });
  return wording::say(text);
}

// Fills each %s or %d of a printf-style template, in order.
std::string fill(const std::string& tmpl, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    // A placeholder with no argument left is copied as it stands, as is any other percent sign.
    // Inserted text isn't scanned again, so an id containing "%s" does no harm to the order.
    if (tmpl[i] == '%' && i + 1 < tmpl.size() && (tmpl[i + 1] == 's' || tmpl[i + 1] == 'd') && next < args.size()) {
      out += args[next++];
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

std::string key_of(const Value& lot_id) { return text::lower(lot_id.str()); }

// Summed vials per lower-case lot id from a query grouped by lot, with the
// day as its one parameter; rows without a lot id are skipped.
std::map<std::string, double> by_lot(db::Connection& conn, std::string_view sql, const std::string& day) {
  std::map<std::string, double> out;
  for (const auto& r : conn.execute(sql, {Value(day)})) {
    if (is_blank(r[0])) continue;
    // Adds rather than assigns, because two groups whose ids differ only in letter case share one
    // key.
    out[key_of(r[0])] += num_or(r[1]);
  }
  return out;
}

bool has(const std::vector<std::string>& cols, std::string_view name) {
  return std::find(cols.begin(), cols.end(), name) != cols.end();
}

Stock stock_from_terms(db::Connection& conn, const std::string& day, const LotTermsMap& terms) {
  auto cols = db::table_columns(conn, "lots");
  // A database without owned_by_holder gets a literal 0 in its place, which keeps the sixth column
  // readable below and leaves no lot out.
  SqlFragment sql = SqlFragment("SELECT l.lot_id, l.sku, p.product_name, lc.loaded_vial_cost, l.date_received") +
                    (has(cols, "owned_by_holder") ? SqlFragment(", COALESCE(l.owned_by_holder, 0)") : ", 0") +
                    " FROM lots l JOIN v_lot_cost lc ON lc.lot_id = l.lot_id LEFT JOIN products p ON p.sku = l.sku";
  std::map<std::string, db::Row> facts;
  for (const auto& r : conn.execute(sql.str())) facts.emplace(key_of(r[0]), r);

  Stock st;
  st.day = day;
  int undated = 0;
  for (const auto& [key, t] : terms) {
    auto f = facts.find(key);
    if (f == facts.end()) continue;  // removed between the two reads
    const db::Row& fr = f->second;
    if (truthy(fr[5])) continue;  // bought by the sales person who holds it
    // A lot not yet arrived, or dead, holds no stock whatever its other terms say: 5 vials
    // pre-sold from a lot on order give 0 here, not -5.
    double n = t.arrived && !t.dead ? _lot_vials(t) : 0.0;
    if (t.arrived && is_blank(fr[4])) ++undated;
    // The test is on the absolute value so that oversold lots stay in: 10 received and 12 sold
    // leave -2 vials, which lower the total and lead to the warning below.
    if (std::fabs(n) < NONE_LEFT) continue;
    double unit = num_or(fr[3]);
    StockLot lot{t.lot_id, fr[1], fr[2], n, unit, n * unit};
    st.total += lot.value;
    st.vials += n;
    st.lots.push_back(std::move(lot));
  }
  if (undated > 0) {
    st.warnings.push_back(fill("%d lot%s with no date received %s counted as in stock on every date.",
                               {std::to_string(undated), undated == 1 ? "" : "s", undated == 1 ? "is" : "are"}));
  }
  std::vector<std::string> short_ids;
  for (const auto& l : st.lots)
    if (l.vials < 0) short_ids.push_back(l.lot_id);
  if (!short_ids.empty()) {
    std::vector<std::string> named(short_ids.begin(), short_ids.begin() + std::min(short_ids.size(), NAMED_SHORT));
    std::string ids = text::join(named, ", ") + (short_ids.size() > NAMED_SHORT ? " …" : "");
    bool one = short_ids.size() == 1;
    // The template is put into the count word before the ids are filled in, so lot ids appear
    // exactly as stored.
    st.warnings.push_back(
        fill(say_on(conn,
                    "More vials sold than received on %s, so %s stock value is below zero. "
                    "Check %s vials received, and the %s chosen on %s orders."),
             {ids, one ? "its" : "their", one ? "its" : "their", one ? "lot" : "lots", one ? "its" : "their"}));
  }
  return st;
}

}  // namespace

// Builds one term record per lot from grouped reads of sales, returns, write-offs and moves, then
// joins them to the lots' own figures. Rows with a blank date count on every day. Status, cost-row
// and override figures are today's; only the dated parts look back.
LotTermsMap _lot_terms(db::Connection& conn, const std::string& day, bool strict) {
  // Asked about today without strict, the cut-off is lifted: a sale dated tomorrow already counts
  // as gone. With strict, or for another day, the day itself is the limit.
  const std::string d = !strict && day == clock::today() ? std::string(FAR_FUTURE) : day;

  auto sold = by_lot(conn,
                     "SELECT ol.lot_id, SUM(ol.quantity) FROM order_lines ol JOIN orders o ON o.order_id = ol.order_id "
                     "WHERE o.status <> 'Cancelled' AND (o.order_date IS NULL OR o.order_date = '' OR "
                     "o.order_date <= ?) GROUP BY ol.lot_id",
                     d);
  // A return takes effect on its refund's date, or on the order's date when the refund has none.
  // Only restocked items of orders not cancelled put vials back.
  auto returned = by_lot(conn,
                         "SELECT ri.lot_id, SUM(ri.quantity) FROM returned_items ri JOIN refunds rf ON rf.id = "
                         "ri.refund_id JOIN orders o ON o.order_id = rf.order_id WHERE ri.restock = 1 AND o.status <> "
                         "'Cancelled' AND (COALESCE(NULLIF(rf.date, ''), o.order_date) IS NULL OR "
                         "COALESCE(NULLIF(rf.date, ''), o.order_date) = '' OR COALESCE(NULLIF(rf.date, ''), "
                         "o.order_date) <= ?) GROUP BY ri.lot_id",
                         d);

  // Write-offs by category. A blank category and a stored "Other" both land
  // under "Other"; their vials add up rather than one hiding the other.
  std::map<std::string, std::map<std::string, double>> written;
  for (const auto& r : conn.execute("SELECT lot_id, category, SUM(vials) FROM qc_entries WHERE category <> "
                                    "'QC / Testing' AND (date IS NULL OR date = '' OR date <= ?) GROUP BY lot_id, "
                                    "category",
                                    {Value(d)})) {
    if (is_blank(r[0])) continue;
    std::string cat = is_blank(r[1]) ? "Other" : r[1].str();
    written[key_of(r[0])][cat] += num_or(r[2]);
  }

  auto cols = db::table_columns(conn, "lots");
  bool has_dead = has(cols, "dead_since"), has_parent = has(cols, "parent_lot_id");

  std::map<std::string, double> moved;
  if (has_parent) {
    bool own_sales = conn.execute("SELECT 1 FROM sqlite_master WHERE name = 'own_sale_lines'").fetchone().has_value();
    // Each move is read from both sides: 5 vials from lot A to lot B give -5 on A and +5 on B. An
    // upfront "out" move is skipped on the sending side, so here it adds to the receiving lot
    // alone.
    SqlFragment sql =
        SqlFragment(
            "SELECT lot_id, SUM(net) FROM (SELECT from_lot AS lot_id, -vials AS net, date FROM stock_moves "
            "WHERE NOT (kind = 'out' AND COALESCE(money_mode, '') = 'upfront') UNION ALL SELECT to_lot, "
            "vials, date FROM stock_moves ") +
        (own_sales ? SqlFragment("UNION ALL SELECT ol.lot_id, -ol.quantity, os.sale_date FROM own_sale_lines ol "
                                 "JOIN own_sales os ON os.id = ol.sale_id WHERE os.status <> 'Cancelled' AND "
                                 "ol.counts_stock = 1 AND ol.lot_id IS NOT NULL ")
                   : SqlFragment("")) +
        ") WHERE date IS NULL OR date = '' OR date <= ? GROUP BY lot_id";
    moved = by_lot(conn, sql.str(), d);
  }

  // A lot with a parent has its received vials taken off again, because the vials moved into it
  // come through the moves: 20 received give a base of 0, and the move adds the 20. The seventh
  // column holds a day only when testing took everything received.
  SqlFragment lots_sql =
      SqlFragment("SELECT l.lot_id, l.status, l.date_received, ") +
      (has_dead ? SqlFragment("l.dead_since") : SqlFragment("NULL")) +
      ", COALESCE(l.vials_received, 0) - COALESCE(l.prior_depletion_vials, 0) - c.test_vials" +
      (has_parent ? SqlFragment(" - CASE WHEN l.parent_lot_id IS NOT NULL THEN COALESCE(l.vials_received, 0) ELSE 0 "
                                "END")
                  : SqlFragment("")) +
      ", l.writeoff_vials_override, CASE WHEN c.vials_received - c.test_vials <= 0 THEN " + USED_UP_ON() +
      " END, c.test_vials FROM lots l JOIN v_lot_cost c ON c.lot_id = l.lot_id";

  LotTermsMap out;
  for (const auto& r : conn.execute(lots_sql.str())) {
    std::string key = key_of(r[0]);
    std::string status = r[1].text_or_empty();
    double base = num_or(r[4]);
    LotTerms t;
    t.lot_id = r[0].str();
    // A blank received date counts as arrived on every day, unless the lot is still On Order.
    t.arrived = status != "On Order" && (is_blank(r[2]) || r[2].str() <= d);
    if (t.arrived) {
      auto w = written.find(key);
      if (w != written.end()) t.written = w->second;
    }
    // An override replaces all the write-offs gathered by category, even when it is 0. It carries
    // no date, so it applies from the lot's arrival.
    if (!r[5].is_null()) t.written = {{"Other", t.arrived ? num_or(r[5]) : 0.0}};
    // Test vials are already off the base, so they are put back and written off on the day the lot
    // was used up: with 10 received and 10 tested the lot stands at 10 before that day and 0 from
    // it on. This must follow the override, which replaces the whole map.
    if (!r[6].is_null()) {
      double test_vials = num_or(r[7]);
      base += test_vials;
      t.written["Used up in testing"] = t.arrived && r[6].str() <= d ? test_vials : 0.0;
    }
    bool dead_status = std::find(DEAD.begin(), DEAD.end(), status) != DEAD.end();
    // The status is the present one; dead_since keeps it from reaching back to earlier days, and a
    // blank one makes the lot dead on every day.
    t.dead = dead_status && (is_blank(r[3]) || r[3].str() <= d);
    t.received = t.arrived ? base : 0.0;
    // Sales and returns are kept even before arrival, unlike receipts and moves: the roll-forward
    // needs them to see vials sold ahead.
    if (auto s = sold.find(key); s != sold.end()) t.sold = s->second;
    if (auto s = returned.find(key); s != returned.end()) t.returned = s->second;
    if (t.arrived)
      if (auto m = moved.find(key); m != moved.end()) t.moved = m->second;
    out.emplace(std::move(key), std::move(t));
  }
  return out;
}

// Received is already net of prior depletion and test vials. 100 received, 30 sold, 2 returned, 5
// written off and -10 moved leave 57; the result may be negative.
double _lot_vials(const LotTerms& t) {
  double w = 0;
  for (const auto& [cat, v] : t.written) w += v;
  return t.received - t.sold + t.returned - w + t.moved;
}

Stock inventory_at(db::Connection& conn, const std::string& day, bool strict) {
  return stock_from_terms(conn, day, _lot_terms(conn, day, strict));
}

namespace {

// Categories match by exact name and are listed in this order; any other, "Other" included, goes
// into the unlabelled line.
const std::vector<std::pair<std::string, std::string>> WRITTEN_LABELS = {
    {"Personal Use", "Owner's draw — stock taken (not sold)"},
    {"Sample/Promo", "Samples and promo"},
    {"Used up in testing", "Lots used up in testing"},
};
constexpr const char* UNLABELLED = "Written off (damaged, lost, other)";
constexpr double CENT_HALF = 0.005;

double sold_ahead(const LotTerms& t) { return t.arrived ? 0.0 : t.sold - t.returned; }

}  // namespace

// Only the start is parsed, and a bad one throws before anything is read; the end must be an ISO
// day too, since it is compared as text. Both ends are read strictly, so rows dated after the end
// stay out even when the end is today.
Rollforward inventory_rollforward(db::Connection& conn, const std::string& start, const std::string& end) {
  auto first = clock::parse_day(start);
  if (!first) throw StockDayError("Not a valid day: " + start);
  const std::string before = clock::iso(clock::add_days(*first, -1));

  // The stock values are worked out from these same terms: one read of the
  // records per end of the period.
  LotTermsMap a = _lot_terms(conn, before, true), b = _lot_terms(conn, end, true);
  // One present cost per vial prices both ends, so the lines show vials moving and not costs
  // changing.
  std::map<std::string, double> cost;
  for (const auto& r : conn.execute("SELECT lot_id, loaded_vial_cost FROM v_lot_cost"))
    cost[key_of(r[0])] = num_or(r[1]);

  Rollforward rf;
  rf.start = start;
  rf.end = end;
  std::map<std::string, double> written;
  const LotTerms none;
  for (const auto& [key, t1] : b) {
    auto at = a.find(key);
    const LotTerms& t0 = at == a.end() ? none : at->second;
    auto ct = cost.find(key);
    double c = ct == cost.end() ? 0.0 : ct->second;
    // Offsets sales that come before the stock. 5 vials pre-sold in the period count as sold
    // though no stock left, so +5 cancels them; when 20 arrive in a later period, -5 brings the 20
    // received to the 15 really there.
    rf.presold += (sold_ahead(t1) - sold_ahead(t0)) * c;
    rf.received += (t1.received - t0.received) * c;
    rf.sold += (t1.sold - t0.sold) * c;
    rf.returned += (t1.returned - t0.returned) * c;
    // A category may stand at one end only, so both ends' names are gathered and a missing side
    // counts as 0.
    std::set<std::string> cats;
    for (const auto& [cat, v] : t1.written) cats.insert(cat);
    for (const auto& [cat, v] : t0.written) cats.insert(cat);
    for (const auto& cat : cats) {
      auto v1 = t1.written.find(cat), v0 = t0.written.find(cat);
      written[cat] += ((v1 == t1.written.end() ? 0.0 : v1->second) - (v0 == t0.written.end() ? 0.0 : v0->second)) * c;
    }
    // A lot that died within the period leaves with the vials it still had at the end, since its
    // sales and write-offs are counted above. One dead at the start was not in the opening value.
    if (t1.dead && !t0.dead && t1.arrived) rf.dead += _lot_vials(t1) * c;
  }

  double unlabelled = 0;
  for (const auto& entry : written) {
    bool labelled = std::any_of(WRITTEN_LABELS.begin(), WRITTEN_LABELS.end(),
                                [&](const auto& l) { return l.first == entry.first; });
    if (!labelled) unlabelled += entry.second;
  }
  // The unlabelled line comes first and is listed even at 0; the labelled ones appear when they
  // exceed half a cent either way.
  rf.written_off.emplace_back(UNLABELLED, unlabelled);
  for (const auto& [cat, label] : WRITTEN_LABELS) {
    auto w = written.find(cat);
    if (w != written.end() && std::fabs(w->second) > CENT_HALF) rf.written_off.emplace_back(label, w->second);
  }

  Stock s0 = stock_from_terms(conn, before, a), s1 = stock_from_terms(conn, end, b);
  double off = 0;
  for (const auto& [label, v] : rf.written_off) off += v;
  // The balancing figure, which also takes in moves between lots, as they have no line of their
  // own. With 1000 at the start, 500 received, 300 sold and 50 written off, 1150 is expected; an
  // end value of 1120 makes other -30.
  double other = s1.total - (s0.total + rf.received - rf.sold + rf.returned - off - rf.dead + rf.presold);
  rf.other = std::fabs(other) <= CENT_HALF ? 0.0 : other;
  rf.start_value = s0.total;
  rf.end_value = s1.total;

  rf.cogs_estimated = num_or(_one(conn,
                                  "SELECT SUM(line_cost) FROM v_order_line WHERE cost_estimated = 1 AND order_status "
                                  "<> 'Cancelled' AND order_date BETWEEN ? AND ?",
                                  {Value(start), Value(end)}));
  // Undated orders count as sold at both ends, so their cost cancels out of the period; the
  // warning tells the reader so.
  auto undated = num_or(_one(conn,
                             "SELECT COUNT(DISTINCT o.order_id) FROM orders o JOIN order_lines ol ON ol.order_id = "
                             "o.order_id WHERE COALESCE(o.order_date, '') = '' AND ol.lot_id IS NOT NULL AND "
                             "o.status <> 'Cancelled'"));

  // Both ends can raise the same warning; identical texts are shown once.
  for (const auto* st : {&s0, &s1})
    for (const auto& w : st->warnings)
      if (std::find(rf.warnings.begin(), rf.warnings.end(), w) == rf.warnings.end()) rf.warnings.push_back(w);
  if (undated > 0) {
    auto n = static_cast<int64_t>(undated);
    bool one = n == 1;
    rf.warnings.push_back(fill(say_on(conn,
                                      "%d order%s with no date take%s vials from lots: counted as gone before any "
                                      "date, but in no period's cost of goods. Date %s on the order page."),
                               {std::to_string(n), one ? "" : "s", one ? "s" : "", one ? "it" : "them"}));
  }
  return rf;
}

double dead_stock(db::Connection& conn, const std::optional<std::string>& start,
                  const std::optional<std::string>& end) {
  Range r = _range("l.dead_since", start, end);
  try {
    return num_or(_one(
        conn, "SELECT SUM(v.dead_value) FROM v_lot v JOIN lots l ON l.lot_id = v.lot_id WHERE 1=1" + r.sql, r.args));
  } catch (const db::OperationalError& e) {
    if (!db::missing_schema(e)) throw;  // busy or damaged: not "no dead stock"
    return 0.0;                         // a database without the dead day yet
  }
}

CostlessSales sales_without_cost(db::Connection& conn, const std::optional<std::string>& start,
                                 const std::optional<std::string>& end) {
  Range r = _range("l.order_date", start, end);
  // The vials a customer kept, whether or not the returned ones were restocked, and not below 0.
  // Revenue is shared out by it: a line of 10 vials for 200 with 4 returned counts 6 vials and
  // 120.
  const std::string kept =
      "MAX(0, l.quantity - (SELECT COALESCE(SUM(ri.quantity), 0) FROM returned_items ri WHERE ri.order_line_id = "
      "l.id))";
  std::string sql = "SELECT l.sku, p.product_name, p.sku IS NOT NULL, SUM(" + kept + "), SUM(l.line_subtotal * " +
                    kept +
                    " / l.quantity) FROM v_order_line l LEFT JOIN products p ON p.sku = l.sku WHERE l.order_status "
                    "NOT IN ('Cancelled') AND l.lot_id IS NULL AND l.unit_cost = 0 AND l.quantity > 0 AND "
                    "COALESCE(p.product_type, '') <> 'Testing service'" +
                    r.sql + " GROUP BY l.sku HAVING SUM(" + kept + ") > 0 ORDER BY 5 DESC, l.sku";
  CostlessSales out;
  for (const auto& row : conn.execute(sql, r.args)) {
    CostlessProduct p;
    p.sku = row[0].str();
    // A SKU with no product row, or a product with no name, is shown by its SKU.
    p.name = truthy(row[1]) ? row[1].str() : p.sku;
    p.known = truthy(row[2]);
    p.vials = num_or(row[3]);
    p.revenue = num_or(row[4]);
    out.revenue += p.revenue;
    out.vials += p.vials;
    out.products.push_back(std::move(p));
  }
  return out;
}

}  // namespace kr::calc
