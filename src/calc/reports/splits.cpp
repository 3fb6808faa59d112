/*
 * Builds profit and loss tables with one column per payment method or per store. Both start from
 * window_orders, which gives each order's sales, cost and fees with the window's refunds taken
 * off, and add these into Columns, which remembers the order in which columns were met.
 * pnl_by_method divides an order among its methods by what each paid and adds cash by the day it
 * moved, while pnl_by_store gives the whole order to one store. head_rows and row_of then turn the
 * sums into rows, rounding money only at that point.
 */
#include "calc/reports/splits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <unordered_map>

#include "calc/base/vocab.h"
#include "calc/reports/books.h"
#include "calc/reports/refunds.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "stores/stores.h"

namespace kr::calc {

namespace {

constexpr double TOLERANCE = 0.005;

// Works on the size alone, so a column at -3.20 shows while one at 0.004 does not.
bool shows(double v) { return std::fabs(v) >= TOLERANCE; }

// The refunds' order ids are in lower case, so every lookup by order has to go through the same
// form.
std::string key_of(const Value& v) { return text::ascii_lower(v.text_or_empty()); }

// One order's figures: refunds of the window taken off, shipping and
// postage in when shipping counts in profit.
struct OrderFigures {
  std::string key;  // order id in lower case
  double sales = 0, cogs = 0, fees = 0;
  bool in_window = true;  // false: only its refunds fall in the window
};

// The orders of the window that are not cancelled, then the orders that
// have only refunds in the window (their own figures 0).
std::vector<OrderFigures> window_orders(db::Connection& conn, const Window& w) {
  const bool ship_in = shipping_in_profit(conn);
  const RefundsByOrder refunds = _refunds_by_order(conn, w);
  std::unordered_map<std::string, size_t> refund_at;
  for (size_t i = 0; i < refunds.size(); ++i) refund_at.emplace(refunds[i].first, i);
  // product sales, payment fee, shipping, goodwill, postage, payment cost, cost of goods
  auto figures = [&](std::string key, const std::array<double, 7>& v, bool in_window) {
    RefundParts back;
    if (auto it = refund_at.find(key); it != refund_at.end()) back = refunds[it->second].second;
    // The key is moved here, so the refund lookup above has to come first.
    OrderFigures o{std::move(key), 0, 0, v[5], in_window};
    // Product sales 100, payment fee 3, shipping 10 that counts, goodwill 5 and refunded revenue
    // 20 give 88. Payment cost, in fees, isn't lowered by refunds.
    o.sales = v[0] + v[1] + (ship_in ? v[2] : 0.0) - v[3] - back.revenue;
    // v[6] is the cost with all returned cost added back, so that only the vials returned in this
    // window come off, through back.cogs.
    o.cogs = v[6] - back.cogs + (ship_in ? v[4] : 0.0);
    return o;
  };

  std::vector<OrderFigures> out;
  std::set<std::string> seen;
  Range r = w.on("order_date");
  for (const auto& row :
       conn.execute("SELECT order_id, COALESCE(product_sales, 0), COALESCE(payment_fee, 0), COALESCE(shipping, 0), "
                    "COALESCE(goodwill_revenue, 0), COALESCE(postage_cost, 0), COALESCE(payment_cost, 0), "
                    "COALESCE(cogs, 0) + COALESCE(returned_cost, 0) FROM v_order WHERE status <> 'Cancelled'" +
                        r.sql,
                    r.args)) {
    std::array<double, 7> v{};
    for (size_t i = 0; i < v.size(); ++i) v[i] = num_or(row[i + 1]);
    out.push_back(figures(key_of(row[0]), v, true));
    seen.insert(out.back().key);
  }
  // All own figures are 0, so what remains is the refund itself: 40 of revenue given back makes
  // sales of -40.
  for (const auto& [key, parts] : refunds)
    if (!seen.count(key)) out.push_back(figures(key, {}, false));
  return out;
}

// All fields are doubles, the order count included, so that row_of can read any of them through
// one kind of member pointer.
struct Figures {
  double sales = 0, cogs = 0, profit = 0, fees = 0, cash = 0, orders = 0;
  Figures& operator+=(const Figures& o) {
    sales += o.sales, cogs += o.cogs, profit += o.profit, fees += o.fees, cash += o.cash, orders += o.orders;
    return *this;
  }
};

// Running figures by column, in the order the columns were first met.
class Columns {
 public:
  // Adds the column when it is new. The reference holds only until the next new column, as list_
  // may then move its elements; at_ keeps positions, which stay right.
  Figures& operator[](const std::string& name) {
    auto [it, fresh] = at_.emplace(name, list_.size());
    if (fresh) list_.emplace_back(name, Figures{});
    return list_[it->second].second;
  }
  const std::vector<std::pair<std::string, Figures>>& list() const { return list_; }
  // The figures of a column, all 0 when it has none.
  Figures of(const std::string& name) const {
    // Looks up without adding, so asking for a store that had no orders leaves the list as it is.
    auto it = at_.find(name);
    return it == at_.end() ? Figures{} : list_[it->second].second;
  }
  Figures total() const {
    Figures t;
    for (const auto& [_, f] : list_) t += f;
    return t;
  }

 private:
  std::vector<std::pair<std::string, Figures>> list_;
  std::unordered_map<std::string, size_t> at_;
};

double cents(double v) { return num::round(v, 2); }

// A row of one figure of every shown column, with its total over every column.
SplitRow row_of(const std::string& label, SplitRow::Kind kind, const std::vector<std::string>& cols,
                const Columns& sums, double Figures::*figure) {
  SplitRow row{label, {}, std::nullopt, kind};
  const bool money = kind == SplitRow::Kind::Money;
  for (const std::string& c : cols) {
    const double v = sums.of(c).*figure;
    row.values[c] = money ? cents(v) : v;
  }
  // Summed before rounding and over columns that aren't shown too, so it can differ from the
  // visible values: 1.004 and 1.004 show as 1.00 each but total 2.01.
  const double total = sums.total().*figure;
  row.total = money ? cents(total) : total;
  return row;
}

// Sales, Cost of goods, Gross profit, Gross margin and Share of sales.
std::vector<SplitRow> head_rows(const std::vector<std::string>& cols, const Columns& sums) {
  using K = SplitRow::Kind;
  std::vector<SplitRow> rows{row_of("Sales", K::Money, cols, sums, &Figures::sales),
                             row_of("Cost of goods", K::Money, cols, sums, &Figures::cogs),
                             row_of("Gross profit", K::Money, cols, sums, &Figures::profit)};
  const Figures all = sums.total();
  SplitRow margin{"Gross margin", {}, std::nullopt, K::Pct}, share{"Share of sales", {}, std::nullopt, K::Pct};
  for (const std::string& c : cols) {
    const Figures f = sums.of(c);
    // Fractions, not percentages: profit 80 on sales of 200 is 0.4. A column whose sales are zero
    // or negative gets no margin, whereas its share only needs the overall sales to be other than
    // 0.
    margin.values[c] = f.sales > TOLERANCE ? std::optional<double>(f.profit / f.sales) : std::nullopt;
    share.values[c] = all.sales != 0 ? std::optional<double>(f.sales / all.sales) : std::nullopt;
  }
  if (all.sales != 0) {
    margin.total = all.profit / all.sales;
    share.total = 1.0;
  }
  rows.push_back(std::move(margin));
  rows.push_back(std::move(share));
  return rows;
}

// Null, empty text and 0 all mean no store.
std::optional<int64_t> store_id(const Value& v) {
  if (v.is_null() || (v.is_string() && v.str().empty())) return std::nullopt;
  const double d = num_or(v);
  if (d == 0) return std::nullopt;
  return static_cast<int64_t>(d);
}

}  // namespace

nlohmann::ordered_json SplitTable::to_json() const {
  nlohmann::ordered_json rows_json = nlohmann::ordered_json::array();
  auto figure = [](const std::optional<double>& v, SplitRow::Kind kind) -> nlohmann::ordered_json {
    if (!v) return nullptr;
    if (kind == SplitRow::Kind::Count) return static_cast<int64_t>(*v);
    return *v;
  };
  for (const SplitRow& r : rows) {
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    // Goes by cols rather than by the row's own values, so each row has an entry for every column,
    // null where there is no figure.
    for (const std::string& c : cols) {
      auto it = r.values.find(c);
      values[c] = figure(it == r.values.end() ? std::nullopt : it->second, r.kind);
    }
    const char* kind = r.kind == SplitRow::Kind::Money ? "money" : r.kind == SplitRow::Kind::Pct ? "pct" : "count";
    rows_json.push_back({{"label", r.label}, {"values", values}, {"total", figure(r.total, r.kind)}, {"kind", kind}});
  }
  return {{"cols", cols}, {"rows", rows_json}};
}

std::optional<SplitTable> pnl_by_method(db::Connection& conn, const Window& w, int top) {
  // Methods that differ only in case are one, spelled as first met.
  std::unordered_map<std::string, std::string> names;
  // emplace leaves an existing entry alone, which is what keeps the first spelling. The reference
  // returned stays valid while names grows, since an unordered_map doesn't move its elements.
  auto name = [&](const Value& m) -> const std::string& {
    std::string label = _method_label(m);
    return names.emplace(text::ascii_lower(label), label).first->second;
  };

  // Every positive payment, whatever its date: an order's split follows all
  // of them. Per order, the methods in the order first met.
  using Paid = std::vector<std::pair<std::string, double>>;
  std::unordered_map<std::string, Paid> paid;
  // Sorted by id so that the order of methods, which later settles ties, is the same on each run.
  for (const auto& r : conn.execute("SELECT order_id, method, amount FROM payments ORDER BY id")) {
    const double a = num_or(r[2]);
    // Written this way round so that a NaN is skipped as well.
    if (!(a > 0)) continue;
    Paid& methods = paid[key_of(r[0])];
    const std::string& m = name(r[1]);
    auto it = std::find_if(methods.begin(), methods.end(), [&](const auto& p) { return p.first == m; });
    if (it == methods.end())
      methods.emplace_back(m, a);
    else
      it->second += a;
  }

  Columns sums;
  const std::string not_paid(NOT_PAID);
  for (const OrderFigures& o : window_orders(conn, w)) {
    auto add = [&](const std::string& m, double s) {
      Figures& f = sums[m];
      f.sales += o.sales * s;
      f.cogs += o.cogs * s;
      f.profit += (o.sales - o.cogs) * s;
      f.fees += o.fees * s;
    };
    auto it = paid.find(o.key);
    double whole = 0;
    if (it != paid.end())
      for (const auto& [m, a] : it->second) whole += a;
    // Shares are of what was paid, not of what was owed. With sales of 100 and payments of 75 and
    // 25, the methods get 75 and 25; if only 30 was paid, by one method, it still gets the whole
    // 100.
    if (whole > 0)
      for (const auto& [m, a] : it->second) add(m, a / whole);
    else
      add(not_paid, 1.0);
  }

  // Cash by the day it moved: payments other than store credit, then money
  // handed back, off its own method, else the order's largest payer.
  Range pr = w.on("p.date");
  for (const auto& r : conn.execute("SELECT p.method, SUM(p.amount) FROM payments p WHERE " + NOT_CREDIT.text() +
                                        pr.sql + " GROUP BY LOWER(TRIM(COALESCE(p.method, '')))",
                                    pr.args))
    sums[name(r[0])].cash += num_or(r[1]);
  Range rr = w.on(DAY);
  for (const auto& r : conn.execute("SELECT r.order_id, r.method, r.amount FROM refunds r JOIN orders o "
                                    "ON o.order_id = r.order_id WHERE " +
                                        MONEY_BACK.text() + rr.sql,
                                    rr.args)) {
    std::string col = not_paid;
    if (!r[1].is_null() && !text::strip(r[1].str(), " \t\n\r\v\f").empty()) {
      col = name(r[1]);
    } else if (auto it = paid.find(key_of(r[0])); it != paid.end() && !it->second.empty()) {
      const auto* most = &it->second.front();
      // A strict comparison, so among equal payers the one met first takes the refund. Without any
      // positive payment the refund stays in the not-paid column.
      for (const auto& p : it->second)
        if (p.second > most->second) most = &p;
      col = most->first;
    }
    sums[col].cash -= num_or(r[2]);
  }

  // Columns: the methods with a figure, largest sales first (equal sales in
  // the order met), folded into "Other" past `top` when more than `top` + 1.
  std::vector<std::pair<std::string, double>> ranked;
  bool not_paid_shows = false;
  for (const auto& [m, f] : sums.list()) {
    if (!(shows(f.sales) || shows(f.cogs) || shows(f.profit) || shows(f.fees) || shows(f.cash))) continue;
    if (m == not_paid)
      not_paid_shows = true;
    else
      ranked.emplace_back(m, f.sales);
  }
  if (ranked.empty() && !not_paid_shows) return std::nullopt;
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return -a.second < -b.second; });
  // With top 5, six methods all show, since folding one into "Other" would save no column; seven
  // become five and "Other". A negative top counts as 0.
  const size_t keep = ranked.size() <= static_cast<size_t>(std::max(top, 0)) + 1
                          ? ranked.size()
                          : static_cast<size_t>(std::max(top, 0));
  std::set<std::string> kept;
  SplitTable t;
  for (size_t i = 0; i < keep; ++i) {
    kept.insert(ranked[i].first);
    t.cols.push_back(ranked[i].first);
  }
  // When a kept method is itself called "Other", the folded ones are added to its column instead
  // of a second one of that name.
  if (keep < ranked.size() && !kept.count("Other")) t.cols.emplace_back("Other");
  if (not_paid_shows) t.cols.push_back(not_paid);

  Columns by_col;
  // Every column goes in, even one too small to show, so the totals still cover all orders and
  // cash.
  for (const auto& [m, f] : sums.list()) by_col[kept.count(m) || m == not_paid ? m : "Other"] += f;
  t.rows = head_rows(t.cols, by_col);
  if (shows(by_col.total().fees))
    t.rows.push_back(row_of("Payment fees (estimated)", SplitRow::Kind::Money, t.cols, by_col, &Figures::fees));
  t.rows.push_back(row_of("Cash received (by date paid)", SplitRow::Kind::Money, t.cols, by_col, &Figures::cash));
  return t;
}

std::optional<SplitTable> pnl_by_store(db::Connection& conn, const Window& w) {
  const auto choices = stores::store_choices(conn);
  if (choices.empty()) return std::nullopt;
  // Stores whose names are equal without regard to case carry their ids.
  std::map<std::string, int> named;
  // Counted first, because a name needs its id only when it is shared: two stores called "Main"
  // with ids 3 and 7 become "Main (3)" and "Main (7)".
  for (const auto& [id, store] : choices) ++named[text::lower(store)];
  std::vector<std::string> store_cols;
  std::unordered_map<int64_t, std::string> col_of_id;
  for (const auto& [id, store] : choices) {
    std::string col = named[text::lower(store)] == 1 ? store : store + " (" + std::to_string(id) + ")";
    col_of_id.emplace(id, col);
    store_cols.push_back(std::move(col));
  }

  const std::vector<OrderFigures> orders = window_orders(conn, w);
  // The store of each order: its sales person's store, then the store it was
  // brought in from.
  std::unordered_map<std::string, Value> store_of;
  try {
    for (const auto& r : conn.execute("SELECT order_id, sales_store_id FROM orders WHERE sales_store_id IS NOT NULL"))
      store_of[key_of(r[0])] = r[1];
  } catch (const db::OperationalError& e) {
    // Only an error that missing_schema recognises is passed over, leaving the split to woo_orders
    // alone; others are thrown on.
    if (!db::missing_schema(e)) throw;
    store_of.clear();
  }
  // Runs second on purpose: for an order found in both queries, the store it was imported from
  // replaces the sales person's store.
  for (const auto& r :
       conn.execute("SELECT order_id, store_id FROM woo_orders WHERE state = 'imported' AND order_id IS NOT NULL"))
    store_of[key_of(r[0])] = r[1];

  Columns sums;
  const std::string made_here(MADE_HERE);
  for (const OrderFigures& o : orders) {
    auto it = store_of.find(o.key);
    const auto sid = it == store_of.end() ? std::nullopt : store_id(it->second);
    std::string col = made_here;
    if (sid) {
      auto known = col_of_id.find(*sid);
      // A store that is no longer among the choices still gets a column, under the name store_name
      // gives.
      col = known != col_of_id.end() ? known->second : stores::store_name(conn, *sid);
    }
    Figures& f = sums[col];
    f.sales += o.sales;
    f.cogs += o.cogs;
    f.profit += o.sales - o.cogs;
    // An order that has only refunds in the window changes the store's sales and cost but isn't
    // counted as an order.
    f.orders += o.in_window ? 1 : 0;
  }

  auto used = [&](const std::string& c) {
    const Figures f = sums.of(c);
    return shows(f.sales) || shows(f.cogs) || shows(f.orders);
  };
  SplitTable t;
  std::set<std::string> placed;
  // The stores come in the order of the choices. placed keeps a column from being listed twice and
  // tells the next loop which are done.
  for (const std::string& c : store_cols)
    if (used(c) && placed.insert(c).second) t.cols.push_back(c);
  std::vector<std::string> others;
  // What is left is orders without a store and stores outside the choices, put after the others by
  // name.
  for (const auto& [c, f] : sums.list())
    if (!placed.count(c) && used(c)) others.push_back(c);
  std::sort(others.begin(), others.end());
  t.cols.insert(t.cols.end(), others.begin(), others.end());
  if (t.cols.empty()) return std::nullopt;
  t.rows = head_rows(t.cols, sums);
  t.rows.push_back(row_of("Orders", SplitRow::Kind::Count, t.cols, sums, &Figures::orders));
  return t;
}

}  // namespace kr::calc
