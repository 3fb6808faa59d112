/*
 * Adds up orders by the state they ship to, once against each state's threshold and once for a tax
 * period. tally_states does the first for both sales_by_state and states_reached: it builds three
 * windows around a reference day, sums sales and orders into them, then gives every state a
 * progress, a status and a place in the list. sales_tax_report instead weighs each order by what
 * the period keeps of it, so a refund counts in the period it was made in. Days are compared as
 * ISO text throughout, and the to_value and to_map methods turn the results into maps and lists.
 */
#include "calc/reports/salestax.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "calc/money/money.h"
#include "core/text.h"
#include "db/kept.h"
#include "db/kept_sums.h"

namespace kr::calc {

namespace {

// The year is padded to four digits because the result is compared as text with other ISO days,
// e.g. 2025 and "01-01" give "2025-01-01".
std::string year_day(int year, const char* month_day) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%s", year, month_day);
  return b;
}

// Cuts off a time of day; otherwise "2025-03-31 18:00" would sort after a window's last day
// "2025-03-31" and be left out.
std::string day10(const Value& v) { return text::cut(text_or(v), 10); }

Map tally_map(const Tally& t) {
  Map m;
  m.set("sales", Value(t.sales));
  m.set("orders", Value(t.orders));
  return m;
}

}  // namespace

// An order of 110 with 10 tax and 55 refunded gives 100 * (1 - 0.5) = 50. The factor 1.0 forces a
// real division, since 55 / 110 on integers would be 0, and MAX keeps a refund above the total
// from turning sales negative. The order's own state goes before the customer's. The text ends
// inside its WHERE so that a caller can append further AND conditions, and tally_states reads the
// columns by position.
const SqlFragment& STATE_SALES_SQL() {
  static const SqlFragment sql =
      "SELECT v.order_id AS order_id, v.order_date AS order_date, v.customer_id AS customer_id, c.name AS name, "
      "COALESCE(o.ship_state, c.ship_to_state) AS ship_to_state, c.country AS country, "
      "CASE WHEN v.order_total > 0 THEN (v.order_total - COALESCE(v.tax, 0)) * MAX(0.0, 1.0 - "
      "COALESCE(v.refunded, 0) * 1.0 / v.order_total) "
      "ELSE 0 END AS sales "
      "FROM v_order v JOIN orders o ON o.order_id = v.order_id "
      "LEFT JOIN customers c ON c.customer_id = v.customer_id "
      "WHERE COALESCE(v.status, '') <> 'Cancelled'";
  return sql;
}

namespace {

// With `windows_only`, only the states' figures in the windows are worked
// out (orders dated before the earliest window are not read): the missing,
// outside and undated figures are not.
SalesByState tally_states(db::Connection& conn, const std::optional<std::string>& on, bool windows_only) {
  SalesByState r;
  clock::Day ref;
  // An empty text counts as no day given, so only a non-empty text that doesn't parse throws.
  if (on && !on->empty()) {
    auto d = clock::parse_day(*on);
    if (!d) throw std::invalid_argument("Invalid isoformat string: '" + *on + "'");
    ref = *d;
  } else {
    ref = clock::today_day();
  }
  r.on = clock::iso(ref);
  // Both ends are inclusive, so the first window starts one day after the day _year_ago returns.
  // "This year" runs to 31 December, so orders dated later than the reference day but in its year
  // count too. The order of the three is fixed: tallies, progress and to_value all use the same
  // positions.
  r.windows = {{
      {"l12", "Last 12 months", clock::iso(clock::add_days(_year_ago(ref), 1)), r.on},
      {"ytd", "This year", year_day(ref.year, "01-01"), year_day(ref.year, "12-31")},
      {"ly", "Last year", year_day(ref.year - 1, "01-01"), year_day(ref.year - 1, "12-31")},
  }};

  std::vector<StateRecord> rules = state_rules(conn);
  std::unordered_map<std::string, size_t> index;
  // Runs parallel to rules: index turns a state's code into the position both share, and the rows
  // are built from the two together at the end.
  std::vector<std::array<Tally, 3>> tally(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) index[rules[i].code] = i;
  std::unordered_map<std::string, size_t> missing_at;

  if (windows_only) {
    // The windows' sums per stated state and country, added up by SQLite;
    // each group then counts for its state as each of its orders would. A
    // day's text sorts at or after a window's first day exactly when its
    // first ten characters do.
    std::string first = r.windows[0].first;
    for (const auto& w : r.windows) first = std::min(first, w.first);
    std::string sums;
    db::Params args;
    for (const auto& w : r.windows) {
      // Each window adds two columns, its sales and its number of orders, and takes its first and
      // last day twice. With no order in the window the sales sum is NULL, which num_or reads as 0
      // below.
      sums +=
          ", SUM(CASE WHEN substr(order_date, 1, 10) BETWEEN ? AND ? THEN sales END), "
          "SUM(CASE WHEN substr(order_date, 1, 10) BETWEEN ? AND ? THEN 1 ELSE 0 END)";
      for (int i = 0; i < 2; ++i) {
        args.push_back(Value(w.first));
        args.push_back(Value(w.last));
      }
    }
    // These two come last because their placeholders stand after the twelve of the windows: the
    // earliest day for the inner query, then the smallest sales that count for the outer one.
    args.push_back(Value(first));
    args.push_back(Value(HALF_CENT));
    // Each kept order's sales are kept with the state it counts for: read
    // from their index alone, without each order's customer.
    const std::string orders =
        db::kept_sums_current(conn)
            ? "SELECT order_date, ship_to_state, country, sales FROM kept_order_state v WHERE COALESCE(v.status, '') "
              "<> 'Cancelled'"
            : STATE_SALES_SQL().text();
    // Both forms of the inner query name their table v and end in an open WHERE, so the same date
    // condition fits either. The sales limit drops the same orders as the row-by-row pass below.
    // Binary grouping keeps spellings that differ only in case apart, so that us_state judges each
    // by itself.
    for (const auto& row : conn.execute("SELECT ship_to_state, country" + sums + " FROM (" + orders +
                                            " AND v.order_date >= ?) WHERE sales > ? GROUP BY ship_to_state COLLATE "
                                            "BINARY, country COLLATE BINARY",
                                        args)) {
      if (!is_us_country(row[1])) continue;
      auto code = us_state(row[0]);
      if (!code) continue;
      // at throws for a code without a rule, so state_rules has to hold every code that us_state
      // can return.
      auto& t = tally[index.at(*code)];
      for (size_t w = 0; w < 3; ++w) {
        // Columns 0 and 1 are state and country, so window 0 is read from 2 and 3, window 1 from 4
        // and 5, window 2 from 6 and 7.
        t[w].sales += num_or(row[2 + 2 * w], 0.0);
        t[w].orders += static_cast<int64_t>(num_or(row[3 + 2 * w], 0.0));
      }
    }
  }
  if (!windows_only)
    for (const auto& row : conn.execute(STATE_SALES_SQL().text())) {
      double amount = num_or(row[6], 0.0);
      // Orders refunded in full end here too, as their remaining sales are 0.
      if (amount <= HALF_CENT) continue;
      // The tests run country, then state, then date, and each order stops at the first it fails.
      // An undated order abroad therefore counts as outside, not as undated, and the outside and
      // missing figures cover orders of any date.
      if (!is_us_country(row[5])) {
        ++r.outside_orders;
        r.outside_sales += amount;
        continue;
      }
      auto code = us_state(row[4]);
      if (!code) {
        std::string key = text_or(row[2]);
        auto it = missing_at.find(key);
        // One entry per customer, with the name and state of the first order met. The map holds
        // positions rather than pointers because r.missing may move its elements as it grows.
        if (it == missing_at.end()) {
          it = missing_at.emplace(key, r.missing.size()).first;
          r.missing.push_back(MissingState{row[2], row[3], row[4]});
        }
        MissingState& m = r.missing[it->second];
        ++m.orders;
        m.sales += amount;
        continue;
      }
      std::string d = day10(row[1]);
      if (d.empty()) {
        ++r.undated_orders;
        r.undated_sales += amount;
        continue;
      }
      auto& t = tally[index.at(*code)];
      // The windows overlap, so one order can count in two: with a reference day of 2025-06-15, an
      // order of 2024-08-01 is in both the last 12 months and last year.
      for (size_t w = 0; w < 3; ++w) {
        if (r.windows[w].first <= d && d <= r.windows[w].last) {
          t[w].sales += amount;
          ++t[w].orders;
        }
      }
    }

  for (size_t i = 0; i < rules.size(); ++i) {
    StateSales s;
    s.rec = rules[i];
    s.w = tally[i];
    if (!s.rec.no_tax) {
      for (size_t w = 0; w < 3; ++w) {
        auto p = _progress(s.rec, s.w[w].sales, static_cast<double>(s.w[w].orders));
        // The window nearest to, or furthest past, the threshold decides. Only a strictly larger
        // progress replaces it, so on a tie the earlier window keeps the label.
        if (p && (!s.progress || *p > *s.progress)) {
          s.progress = p;
          s.best_window = r.windows[w].label;
        }
      }
    }
    // The first match wins: a state without sales tax is "none" even if registered, and a
    // registered one never becomes "reached" however high its progress, which is still worked out
    // and shown.
    if (s.rec.no_tax)
      s.status = "none";
    else if (s.rec.registered)
      s.status = "registered";
    else if (!s.progress)
      s.status = "unset";
    else if (*s.progress >= 1)
      s.status = "reached";
    else if (*s.progress >= STATE_CLOSE)
      s.status = "close";
    else
      s.status = "under";
    s.has_sales = std::any_of(s.w.begin(), s.w.end(), [](const Tally& t) { return t.orders > 0; });
    r.rows.push_back(std::move(s));
  }
  // A state without progress sorts as 0. Ties go by sales of the last 12 months, then by name.
  std::stable_sort(r.rows.begin(), r.rows.end(), [](const StateSales& a, const StateSales& b) {
    double pa = a.progress.value_or(0.0), pb = b.progress.value_or(0.0);
    if (pa != pb) return pa > pb;
    if (a.w[0].sales != b.w[0].sales) return a.w[0].sales > b.w[0].sales;
    return a.rec.name < b.rec.name;
  });
  std::stable_sort(r.missing.begin(), r.missing.end(),
                   [](const MissingState& a, const MissingState& b) { return a.sales > b.sales; });
  return r;
}

}  // namespace

SalesByState sales_by_state(db::Connection& conn, const std::optional<std::string>& on) {
  return tally_states(conn, on, false);
}

std::vector<StateSales> states_reached(db::Connection& conn) {
  std::vector<StateSales> out;
  // The loop keeps the returned temporary alive through its rows, so moving single rows out of it
  // is sound. Registered states don't appear, as their status is never "reached".
  for (auto& row : tally_states(conn, std::nullopt, true).rows)
    if (row.status == "reached") out.push_back(std::move(row));
  return out;
}

Value SalesByState::to_value() const {
  Map m;
  List rows_v;
  for (const auto& s : rows) {
    Map row = s.rec.to_map();
    Map w;
    // s.w and windows share their positions, so each tally lands under the key of its own window.
    for (size_t i = 0; i < 3; ++i) w.set(windows[i].key, Value(tally_map(s.w[i])));
    row.set("w", Value(std::move(w)));
    row.set("progress", s.progress ? Value(*s.progress) : Value());
    row.set("best_window", s.best_window ? Value(*s.best_window) : Value());
    row.set("status", Value(s.status));
    row.set("has_sales", Value(s.has_sales));
    rows_v.push_back(Value(std::move(row)));
  }
  m.set("rows", Value(std::move(rows_v)));
  List win;
  for (const auto& w : windows)
    win.push_back(Value(
        Map{{"key", Value(w.key)}, {"label", Value(w.label)}, {"first", Value(w.first)}, {"last", Value(w.last)}}));
  m.set("windows", Value(std::move(win)));
  m.set("on", Value(on));
  List miss;
  for (const auto& e : missing)
    miss.push_back(Value(Map{{"customer_id", e.customer_id},
                             {"name", e.name},
                             {"state", e.state},
                             {"orders", Value(e.orders)},
                             {"sales", Value(e.sales)}}));
  m.set("missing", Value(std::move(miss)));
  m.set("outside_orders", Value(outside_orders));
  m.set("outside_sales", Value(outside_sales));
  m.set("undated_orders", Value(undated_orders));
  m.set("undated_sales", Value(undated_sales));
  return Value(std::move(m));
}

Map TaxFigures::to_map() const {
  Map m;
  // Only the rows of single states carry a code; the total, outside and missing figures give null
  // here.
  m.set("code", code ? Value(*code) : Value());
  m.set("name", Value(name));
  m.set("registered", Value(registered));
  m.set("no_tax_state", Value(no_tax_state));
  m.set("orders", Value(orders));
  m.set("sales", Value(sales));
  m.set("refunded", Value(refunded));
  m.set("net", Value(net));
  m.set("taxable", Value(taxable));
  m.set("charges", Value(charges));
  m.set("exempt", Value(exempt));
  m.set("untaxed", Value(untaxed));
  m.set("tax", Value(tax));
  return m;
}

Value SalesTaxReport::to_value() const {
  List rows_v;
  for (const auto& r : rows) rows_v.push_back(Value(r.to_map()));
  return Value(Map{{"rows", Value(std::move(rows_v))},
                   {"total", Value(total.to_map())},
                   {"outside", Value(outside.to_map())},
                   {"missing", Value(missing.to_map())},
                   {"undated", Value(undated)}});
}

SalesTaxReport sales_tax_report(db::Connection& conn, const std::optional<std::string>& start,
                                const std::optional<std::string>& end) {
  SalesTaxReport rep;
  rep.outside.name = "Outside the US";
  rep.missing.name = "No state on the order or customer";
  rep.total.name = "All US states";
  std::vector<StateRecord> rules = state_rules(conn);
  std::unordered_map<std::string, const StateRecord*> rule_of;
  // The pointers refer into rules, which must stay unchanged while rule_of is in use.
  for (const auto& r : rules) rule_of[r.code] = &r;

  // An open side becomes a text that sorts before or after any ISO day, so one comparison serves
  // all cases. A blank day is still refused, even with both sides open.
  const std::string lo = start && !start->empty() ? *start : "0000-00-00";
  const std::string hi = end && !end->empty() ? *end : "9999-12-31";
  auto inside = [&](const std::string& d) { return !d.empty() && lo <= d && d <= hi; };

  // Refunds made in the period, summed per order. The join ignores case, so the key is put in
  // lower case here and again at the lookup.
  std::unordered_map<std::string, double> given_to;
  for (const auto& row :
       conn.execute("SELECT r.order_id AS order_id, r.amount AS amount, COALESCE(r.date, o.order_date) AS day "
                    "FROM refunds r JOIN orders o ON o.order_id = r.order_id COLLATE NOCASE "
                    "WHERE COALESCE(r.excess, 0) = 0")) {
    if (!inside(day10(row[2]))) continue;
    given_to[text::lower(text_or(row[0]))] += num_or(row[1], 0.0);
  }

  std::unordered_map<std::string, size_t> state_at;
  for (const auto& row : conn.execute(
           "SELECT v.order_id AS order_id, v.order_date AS order_date, v.order_total AS order_total, v.tax AS tax, "
           "v.subtotal AS subtotal, v.discount AS discount, v.shipping AS shipping, v.tax_shipping AS tax_shipping, "
           "COALESCE(o.ship_state, c.ship_to_state) AS state, c.country AS country, "
           "COALESCE(c.tax_exempt, 0) AS exempt "
           "FROM v_order v JOIN orders o ON o.order_id = v.order_id "
           "LEFT JOIN customers c ON c.customer_id = v.customer_id "
           "WHERE COALESCE(v.status, '') <> 'Cancelled'")) {
    bool here = inside(day10(row["order_date"]));
    auto g = given_to.find(text::lower(text_or(row["order_id"])));
    double given = g == given_to.end() ? 0.0 : g->second;
    // An order from another period is still needed when money was given back on it in this one.
    if (!here && given == 0) continue;
    double total = num_or(row["order_total"], 0.0);
    double tax = num_or(row["tax"], 0.0);
    // Also keeps the divisions by total below from dividing by zero.
    if (total <= HALF_CENT) continue;
    // The part of the order this period keeps. Sold here with 55 of 110 given back, it is 1 - 0.5
    // = 0.5; sold earlier with the same refund now, it is -0.5, so the refund lowers this period's
    // net and tax.
    double kept = (here ? 1.0 : 0.0) - given / total;

    TaxFigures* rec;
    if (!is_us_country(row["country"])) {
      rec = &rep.outside;
    } else if (auto code = us_state(row["state"])) {
      auto it = state_at.find(*code);
      if (it == state_at.end()) {
        TaxFigures f;
        f.code = *code;
        const StateRecord* sr = rule_of.count(*code) ? rule_of[*code] : nullptr;
        f.name = sr ? sr->name : *code;
        f.registered = sr && sr->registered;
        f.no_tax_state = sr && sr->no_tax;
        it = state_at.emplace(*code, rep.rows.size()).first;
        rep.rows.push_back(std::move(f));
      }
      // Taken only after any push_back, since a growing rows vector may move its elements. The
      // pointer is used for this one order and set afresh for the next.
      rec = &rep.rows[it->second];
    } else {
      rec = &rep.missing;
    }

    double sales = total - tax;
    if (here) {
      ++rec->orders;
      rec->sales += sales;
    }
    rec->refunded += sales * given / total;
    rec->net += sales * kept;
    if (tax > HALF_CENT) {
      // With subtotal 100, discount 10, untaxed shipping 8 and tax 9 the total is 107: sales are
      // 98, base is 90 and the other 8 go to charges. The cap at sales keeps charges from being
      // reduced by an order.
      double base = std::max(0.0, num_or(row["subtotal"], 0.0) - num_or(row["discount"], 0.0)) +
                    (row["tax_shipping"].truthy() ? num_or(row["shipping"], 0.0) : 0.0);
      base = std::min(sales, base);
      rec->taxable += base * kept;
      rec->charges += (sales - base) * kept;
    } else if (row["exempt"].truthy() && num_or(row["exempt"], 1.0) != 0) {
      rec->exempt += sales * kept;
    } else {
      rec->untaxed += sales * kept;
    }
    rec->tax += tax * kept;
  }

  std::stable_sort(rep.rows.begin(), rep.rows.end(), [](const TaxFigures& a, const TaxFigures& b) {
    if (a.tax != b.tax) return a.tax > b.tax;
    if (a.net != b.net) return a.net > b.net;
    return a.name < b.name;
  });
  rep.undated = _one(conn,
                     "SELECT COUNT(*) FROM orders WHERE COALESCE(status, '') <> 'Cancelled' "
                     "AND COALESCE(order_date, '') = ''")
                    .as_int();
  // Only the states' rows are added; outside, missing and undated stay apart from the total.
  for (const auto& r : rep.rows) {
    rep.total.orders += r.orders;
    rep.total.sales += r.sales;
    rep.total.refunded += r.refunded;
    rep.total.net += r.net;
    rep.total.taxable += r.taxable;
    rep.total.charges += r.charges;
    rep.total.exempt += r.exempt;
    rep.total.untaxed += r.untaxed;
    rep.total.tax += r.tax;
  }
  return rep;
}

}  // namespace kr::calc
