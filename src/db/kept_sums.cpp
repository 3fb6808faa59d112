// The whole-business sums: their tables, the triggers that keep them by
// difference as kept rows come, change and go, and the check against the
// views.
#include "db/kept_sums.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <string>

#include "core/text.h"
#include "db/db.h"

namespace kr::db {

namespace {

// A column of a sums table worked out from a source row {R}. Key columns
// make the group; a carried column is the same for every row of a group
// (the value the key quotes); a measure is summed.
struct SumColumn {
  const char* name;
  const char* decl;
  const char* expr;
};

struct SumTable {
  const char* table;
  const char* source;  // the kept table whose rows are summed
  const char* view;    // the view those rows are, for the check
  const char* filter;  // the rows that count, over {R}
  std::vector<SumColumn> keys, carried;
  // Counts are summed as they are; money is summed to nine places, so that
  // a group whose rows cancel out reads 0 and no drift builds up.
  std::vector<SumColumn> counts, money;
};

// A row's share of the best customers' measure: what was paid, up to the
// total less refunds, at the revenue's share of that net total.
#define KEPT_SHARE                                                    \
  "MIN({R}.amount_paid, MAX(0.0, {R}.order_total - {R}.refunded)) * " \
  "MIN(1.0, MAX(0.0, {R}.revenue) / MAX(0.01, {R}.order_total - {R}.refunded))"

// A lot's share of its product's free vials and of its stock on hand.
#define KEPT_FREE                                                                                              \
  "CASE WHEN {R}.is_sellable = 1 AND {R}.holder IS NULL AND {R}.vials_available > 0 THEN {R}.vials_available " \
  "ELSE 0 END"
#define KEPT_ON_HAND "CASE WHEN {R}.status IN ('Disposed', 'Expired', 'Recalled') THEN 0 ELSE {R}.vials_on_hand END"

const std::vector<SumTable>& sum_tables() {
  static const std::vector<SumTable> t = {
      {"kept_order_days",
       "kept_order",
       "v_order",
       "1",
       // The day and status are keyed by their quoted value, so that an
       // order without either has a group of its own.
       {{"kd", "TEXT", "quote({R}.order_date)"},
        {"ks", "TEXT", "quote({R}.status)"},
        {"reship", "INTEGER", "({R}.reship_of IS NOT NULL)"},
        {"shipped", "INTEGER", "(COALESCE({R}.ship_date, '') <> '')"}},
       // Without a type, so that they keep the stored value's own.
       {{"order_date", "", "{R}.order_date"}, {"status", "", "{R}.status"}},
       {{"n", "INTEGER", "1"},
        {"vials", "", "{R}.vial_count"},
        {"postage_n", "INTEGER", "({R}.postage_cost IS NOT NULL)"}},
       {{"product_sales", "REAL", "COALESCE({R}.product_sales, 0)"},
        {"shipping", "REAL", "COALESCE({R}.shipping, 0)"},
        {"tax", "REAL", "COALESCE({R}.tax, 0)"},
        {"order_total", "REAL", "COALESCE({R}.order_total, 0)"},
        {"subtotal", "REAL", "COALESCE({R}.subtotal, 0)"},
        {"discount", "REAL", "COALESCE({R}.discount, 0)"},
        {"payment_fee", "REAL", "COALESCE({R}.payment_fee, 0)"},
        {"payment_cost", "REAL", "COALESCE({R}.payment_cost, 0)"},
        {"cogs", "REAL", "COALESCE({R}.cogs, 0)"},
        {"returned_cost", "REAL", "COALESCE({R}.returned_cost, 0)"},
        {"commission_gross", "REAL", "COALESCE({R}.commission_gross, 0)"},
        {"postage", "REAL", "COALESCE({R}.postage_cost, 0)"},
        {"goodwill_revenue", "REAL", "COALESCE({R}.goodwill_revenue, 0)"},
        {"balance_due", "REAL", "COALESCE({R}.balance_due, 0)"},
        {"overpaid", "REAL", "CASE WHEN {R}.overpaid > 0.005 THEN {R}.overpaid ELSE 0 END"},
        {"revenue", "REAL", "COALESCE({R}.revenue, 0)"},
        {"gross_profit", "REAL", "COALESCE({R}.gross_profit, 0)"}}},
      {"kept_sku_sales",
       "kept_order_line",
       "v_order_line",
       "{R}.order_status <> 'Cancelled' AND {R}.sku IS NOT NULL",
       {{"sku", "COLLATE NOCASE", "{R}.sku"}},
       {},
       {{"n", "INTEGER", "1"}, {"vials", "", "{R}.quantity"}},
       {{"revenue", "REAL", "COALESCE({R}.line_subtotal, 0)"}}},
      {"kept_customer_revenue",
       "kept_order",
       "v_order",
       "{R}.customer_id IS NOT NULL AND {R}.customer_id <> ''",
       {{"customer_id", "COLLATE NOCASE", "{R}.customer_id"}},
       {},
       {{"n", "INTEGER", "1"}, {"orders", "INTEGER", "CASE WHEN {R}.status <> 'Cancelled' THEN 1 ELSE 0 END"}},
       {{"revenue", "REAL",
         "CASE WHEN {R}.status <> 'Cancelled' AND {R}.order_total > 0 THEN " KEPT_SHARE
         " ELSE 0 END - CASE WHEN {R}.status = 'Refunded' AND {R}.order_total > 0 THEN " KEPT_SHARE " ELSE 0 END"}}},
      {"kept_sku_stock",
       "kept_lot",
       "v_lot",
       "{R}.sku IS NOT NULL",
       {{"sku", "COLLATE NOCASE", "{R}.sku"}},
       {},
       // Whether any lot's share was a real number, so that the product's
       // sums have the type the view's SUM gives them.
       {{"n", "INTEGER", "1"},
        {"active", "INTEGER", "CASE WHEN {R}.status IN ('Available', 'Reserved', 'Quarantine') THEN 1 ELSE 0 END"},
        {"free_real", "INTEGER", "typeof(" KEPT_FREE ") = 'real'"},
        {"on_hand_real", "INTEGER", "typeof(" KEPT_ON_HAND ") = 'real'"}},
       {{"free", "REAL", KEPT_FREE},
        {"on_hand", "REAL", "COALESCE(" KEPT_ON_HAND ", 0)"},
        {"value", "REAL", "COALESCE({R}.inventory_value, 0)"}}},
  };
  return t;
}

#undef KEPT_SHARE
#undef KEPT_FREE
#undef KEPT_ON_HAND

// The indexes the whole-business readers find their few rows by, on the
// kept tables (made again whenever those are).
struct KeptIndex {
  const char* name;
  const char* sql;
};
const std::vector<KeptIndex>& kept_indexes() {
  static const std::vector<KeptIndex> i = {
      {"kept_order_line_exceptions", nullptr},
      {"kept_order_balance",
       "CREATE INDEX main.kept_order_balance ON kept_order (balance_due) WHERE balance_due > 0.005"},
      {"kept_order_overpaid", "CREATE INDEX main.kept_order_overpaid ON kept_order (overpaid) WHERE overpaid > 0.005"},
      // The sales of each order in the states' windows, read from the index
      // alone.
      {"kept_order_state_sales",
       "CREATE INDEX main.kept_order_state_sales ON kept_order_state (order_date, status, customer_id, "
       "ship_to_state, country, sales)"},
      {"kept_customer_revenue_rank",
       "CREATE INDEX main.kept_customer_revenue_rank ON kept_customer_revenue (revenue DESC, customer_id)"},
  };
  return i;
}

std::string on_row(std::string s, const std::string& row) {
  for (size_t at; (at = s.find("{R}")) != std::string::npos;) s.replace(at, 3, row);
  return s;
}

std::vector<SumColumn> stored_columns(const SumTable& t) {
  std::vector<SumColumn> out = t.keys;
  out.insert(out.end(), t.carried.begin(), t.carried.end());
  out.insert(out.end(), t.counts.begin(), t.counts.end());
  out.insert(out.end(), t.money.begin(), t.money.end());
  return out;
}

std::string column_list(const SumTable& t) {
  std::string out;
  for (const auto& c : stored_columns(t)) out += std::string(out.empty() ? "" : ", ") + c.name;
  return out;
}

std::string key_list(const SumTable& t) {
  std::string out;
  for (const auto& c : t.keys) out += std::string(out.empty() ? "" : ", ") + c.name;
  return out;
}

// The columns of the source row {R} that `exprs` read, each once.
std::vector<std::string> columns_read(const std::vector<std::string>& exprs) {
  std::vector<std::string> out;
  for (const auto& e : exprs)
    for (size_t at = e.find("{R}."); at != std::string::npos; at = e.find("{R}.", at + 4)) {
      size_t end = at + 4;
      while (end < e.size() && (std::isalnum(static_cast<unsigned char>(e[end])) || e[end] == '_')) ++end;
      std::string col = e.substr(at + 4, end - at - 4);
      if (std::find(out.begin(), out.end(), col) == out.end()) out.push_back(col);
    }
  return out;
}

// An update's condition that one of `cols` changed, value or type: an
// update that leaves all of them as they were leaves the sums alone, and
// writes none of their pages. "1" for the other operations.
std::string any_changed(const std::string& op, const std::vector<std::string>& cols) {
  if (op != "UPDATE" || cols.empty()) return "1";
  std::string out;
  for (const auto& c : cols)
    out += (out.empty() ? "" : " OR ") + std::string("OLD.") + c + " IS NOT NEW." + c +
           " COLLATE BINARY OR typeof(OLD." + c + ") <> typeof(NEW." + c + ")";
  return "(" + out + ")";
}

// What a sums table reads of its source rows.
std::vector<std::string> read_by(const SumTable& t) {
  std::vector<std::string> exprs{t.filter};
  for (const auto& c : stored_columns(t)) exprs.push_back(c.expr);
  return columns_read(exprs);
}

// The statements a trigger runs for one row: its share added (sign "") or
// taken off ("-"), and its group dropped once empty; both only when `when`
// holds.
std::string row_statements(const SumTable& t, const std::string& row, const char* sign, const std::string& when) {
  std::string values, set, where;
  for (const auto& c : t.keys) {
    values += std::string(values.empty() ? "" : ", ") + on_row(c.expr, row);
    where += std::string(where.empty() ? "" : " AND ") + c.name + " IS " + on_row(c.expr, row);
  }
  for (const auto& c : t.carried) values += ", " + on_row(c.expr, row);
  for (const auto& c : t.counts) {
    values += std::string(", ") + sign + "(" + on_row(c.expr, row) + ")";
    set += std::string(set.empty() ? "" : ", ") + c.name + " = " + c.name + " + excluded." + c.name;
  }
  for (const auto& c : t.money) {
    values += std::string(", ") + sign + "(" + on_row(c.expr, row) + ")";
    set += std::string(", ") + c.name + " = ROUND(" + c.name + " + excluded." + c.name + ", 9) + 0.0";
  }
  const std::string filter = on_row(t.filter, row);
  return "INSERT INTO " + std::string(t.table) + " (" + column_list(t) + ") SELECT " + values + " WHERE (" + filter +
         ") AND " + when + " ON CONFLICT (" + key_list(t) + ") DO UPDATE SET " + set + ";\nDELETE FROM " + t.table +
         " WHERE " + where + " AND n = 0 AND " + when + ";\n";
}

// Whether an update leaves the row in the group it was in: counted before
// and after, with every key the same byte for byte (a product whose case
// changed leaves its group and joins the one it names now).
std::string stays_in_group(const SumTable& t) {
  std::string out = "(" + on_row(t.filter, "OLD") + ") AND (" + on_row(t.filter, "NEW") + ")";
  for (const auto& c : t.keys)
    out += " AND " + on_row(c.expr, "OLD") + " IS " + on_row(c.expr, "NEW") + " COLLATE BINARY";
  return "(" + out + ")";
}

// An update that leaves the row in its group (its trigger's WHEN says so)
// moves the group by the difference of the row's shares, in one step: the
// group keeps its rows, so it can't be left empty. Taking the row's share
// off and putting it on again would write the group twice and look for an
// empty one twice.
std::string moved_in_group(const SumTable& t) {
  auto change = [](const SumColumn& c) {
    return "((" + on_row(c.expr, "NEW") + ") - (" + on_row(c.expr, "OLD") + "))";
  };
  std::string set, where;
  for (const auto& c : t.counts)
    set += std::string(set.empty() ? "" : ", ") + c.name + " = " + c.name + " + " + change(c);
  for (const auto& c : t.money)
    set += std::string(", ") + c.name + " = ROUND(" + c.name + " + " + change(c) + ", 9) + 0.0";
  for (const auto& c : t.keys)
    where += std::string(where.empty() ? "" : " AND ") + c.name + " IS " + on_row(c.expr, "NEW");
  return "UPDATE " + std::string(t.table) + " SET " + set + " WHERE " + where + ";\n";
}

// The groups of a source's rows as the table holds them.
std::string grouped_rows(const SumTable& t, const std::string& source) {
  std::string cols;
  for (const auto& c : t.keys) cols += std::string(cols.empty() ? "" : ", ") + on_row(c.expr, "r");
  for (const auto& c : t.carried) cols += ", " + on_row(c.expr, "r");
  for (const auto& c : t.counts) cols += ", SUM(" + on_row(c.expr, "r") + ")";
  for (const auto& c : t.money) cols += ", ROUND(SUM(" + on_row(c.expr, "r") + "), 9) + 0.0";
  std::string group;
  for (size_t i = 1; i <= t.keys.size(); ++i) group += (group.empty() ? "" : ", ") + std::to_string(i);
  return "SELECT " + cols + " FROM " + source + " r WHERE " + on_row(t.filter, "r") + " GROUP BY " + group;
}

// ---- Cash by the payments' days ----
//
// The sales share of every payment that is not store credit, by its day:
// what cash basis counts as sales, with shipping left out of the share and
// with it in. A payment counts while its order has a kept row; a payment's
// change is weighed with its order's kept row as it is then, and a kept
// row's change weighs its order's payments again, so the sums stay those of
// the payments with their orders' current rows.
constexpr const char* CASH_TABLE = "kept_cash_days";
constexpr const char* NOT_STORE_CREDIT = "LOWER(TRIM(COALESCE({P}.method, ''))) <> 'store credit'";

std::string share(const std::string& order, bool shipping) {
  return "CASE WHEN " + order + ".status = 'Cancelled' OR COALESCE(" + order + ".order_total, 0) <= 0 THEN 0 ELSE " +
         "MIN(1.0, (COALESCE(" + order + ".product_sales, 0) + COALESCE(" + order + ".payment_fee, 0)" +
         (shipping ? " + COALESCE(" + order + ".shipping, 0)" : std::string()) + ") / " + order + ".order_total) END";
}

std::string on_payment(const std::string& row) {
  std::string s = NOT_STORE_CREDIT;
  s.replace(s.find("{P}"), 3, row);
  return s;
}

constexpr const char* CASH_UPSERT =
    " ON CONFLICT (kd) DO UPDATE SET n = n + excluded.n, sales = ROUND(sales + excluded.sales, 9) + 0.0, "
    "sales_ship = ROUND(sales_ship + excluded.sales_ship, 9) + 0.0;\n";

// What the cash sums read of a payment row and of a kept order row.
const std::vector<std::string>& cash_reads_payment() {
  static const std::vector<std::string> c = columns_read({"{R}.order_id {R}.date {R}.amount", on_payment("{R}")});
  return c;
}
const std::vector<std::string>& cash_reads_order() {
  static const std::vector<std::string> c = columns_read({"{R}.order_id", share("{R}", true)});
  return c;
}

// A payment row's share added or taken off, when `when` holds.
std::string payment_statements(const std::string& row, const char* sign, const std::string& when) {
  const std::string amount = "COALESCE(" + row + ".amount, 0)";
  return std::string("INSERT INTO ") + CASH_TABLE + " (kd, date, n, sales, sales_ship) SELECT quote(" + row +
         ".date), " + row + ".date, " + sign + "1, " + sign + "(" + amount + " * " + share("k", false) + "), " + sign +
         "(" + amount + " * " + share("k", true) + ") FROM kept_order k WHERE k.order_id = " + row + ".order_id AND " +
         on_payment(row) + " AND " + when + CASH_UPSERT + "DELETE FROM " + CASH_TABLE + " WHERE kd = quote(" + row +
         ".date) AND n = 0 AND " + when + ";\n";
}

// A kept order row's payments weighed again with its row as it is now,
// the row still being that order's (its trigger's WHEN says so): each day
// the payments fall on moves by the difference of their shares, in one
// step.
std::string order_cash_moved() {
  auto change = [](bool shipping) {
    return "SUM(COALESCE(p.amount, 0) * ((" + share("NEW", shipping) + ") - (" + share("OLD", shipping) + ")))";
  };
  return std::string("UPDATE ") + CASH_TABLE + " SET sales = ROUND(sales + d.moved, 9) + 0.0, sales_ship = " +
         "ROUND(sales_ship + d.moved_ship, 9) + 0.0 FROM (SELECT quote(p.date) AS day, " + change(false) +
         " AS moved, " + change(true) + " AS moved_ship FROM payments p WHERE p.order_id = NEW.order_id AND " +
         on_payment("p") + " GROUP BY 1) d WHERE kd = d.day;\n";
}

// A kept order row's payments added or taken off, when `when` holds.
std::string order_cash_statements(const std::string& row, const char* sign, const std::string& when) {
  return std::string("INSERT INTO ") + CASH_TABLE + " (kd, date, n, sales, sales_ship) SELECT quote(p.date), p.date, " +
         sign + "COUNT(*), " + sign + "SUM(COALESCE(p.amount, 0) * " + share(row, false) + "), " + sign +
         "SUM(COALESCE(p.amount, 0) * " + share(row, true) + ") FROM payments p WHERE p.order_id = " + row +
         ".order_id AND " + on_payment("p") + " AND " + when + " GROUP BY 1" + CASH_UPSERT + "DELETE FROM " +
         CASH_TABLE + " WHERE n = 0 AND " + when +
         " AND kd IN (SELECT quote(p.date) FROM payments p WHERE p.order_id = " + row + ".order_id);\n";
}

// The table's rows from payments and the orders' rows of `orders`.
std::string cash_rows(const std::string& orders) {
  return "SELECT quote(p.date), p.date, COUNT(*), ROUND(SUM(COALESCE(p.amount, 0) * " + share("k", false) +
         "), 9) + 0.0, ROUND(SUM(COALESCE(p.amount, 0) * " + share("k", true) + "), 9) + 0.0 FROM payments p JOIN " +
         orders + " k ON k.order_id = p.order_id WHERE " + on_payment("p") + " GROUP BY 1";
}

// ---- Each order's sales for the states' thresholds ----
//
// An order's sales before tax, less its refunded share, with the state it
// counts for (its own ship state, else its customer's) and its customer's
// country: the states' windows sum these without reading each order's
// customer. A kept order row's change makes its row again; a customer's
// state, country or id changing makes again the rows of the orders that
// name it, so each row is that of the order's kept row and its customer as
// they are now.
constexpr const char* STATE_TABLE = "kept_order_state";
constexpr const char* STATE_COLUMNS = "order_id, order_date, status, customer_id, ship_to_state, country, sales";

// The row's values, in STATE_COLUMNS' order, from the kept order row `row`
// and its customer `c`.
std::vector<std::string> state_values(const std::string& row) {
  const std::string r = row + ".";
  return {r + "order_id",
          r + "order_date",
          r + "status",
          r + "customer_id",
          "COALESCE(" + r + "ship_state, c.ship_to_state)",
          "c.country",
          "CASE WHEN " + r + "order_total > 0 THEN (" + r + "order_total - COALESCE(" + r +
              "tax, 0)) * MAX(0.0, 1.0 - " + "COALESCE(" + r + "refunded, 0) * 1.0 / " + r + "order_total) ELSE 0 END"};
}

std::string state_list(const std::string& row) {
  std::string out;
  for (const auto& v : state_values(row)) out += (out.empty() ? "" : ", ") + v;
  return out;
}

// The rows of the kept orders `where` keeps (over the kept order `k`).
std::string state_rows(const std::string& orders, const std::string& where) {
  return "SELECT " + state_list("k") + " FROM " + orders + " k LEFT JOIN customers c ON c.customer_id = k.customer_id" +
         (where.empty() ? std::string() : " WHERE " + where);
}

// A kept order row's own row made from `row` (NEW): written over where it
// is (a renumbered order's too, in one write), or made when it is missing.
// No statement here names a conflict rule: the statement that fires the
// trigger would put its own in their place.
std::string order_state_statements(const std::string& row, bool update) {
  const std::string customer = " LEFT JOIN customers c ON c.customer_id = " + row + ".customer_id";
  std::string out;
  if (update) {
    static const char* const names[] = {"order_id",      "order_date", "status", "customer_id",
                                        "ship_to_state", "country",    "sales"};
    const auto values = state_values(row);
    std::string set;
    for (size_t i = 0; i < values.size(); ++i)
      set += std::string(set.empty() ? "" : ", ") + names[i] + " = " + values[i];
    // A row another order left under the new number would block the move.
    out += std::string("DELETE FROM ") + STATE_TABLE + " WHERE order_id = " + row + ".order_id AND NOT (" + row +
           ".order_id = OLD.order_id COLLATE NOCASE);\n";
    out += std::string("UPDATE ") + STATE_TABLE + " SET " + set + " FROM (SELECT 1)" + customer + " WHERE " +
           STATE_TABLE + ".order_id = OLD.order_id;\n";
  }
  return out + "INSERT INTO " + STATE_TABLE + " (" + STATE_COLUMNS + ") SELECT " + state_list(row) +
         " FROM (SELECT 1)" + customer + " WHERE NOT EXISTS (SELECT 1 FROM " + STATE_TABLE +
         " WHERE order_id = " + row + ".order_id);\n";
}

// The rows of the orders that name customer `id` given its state and
// country as they are now.
std::string customer_state_statements(const std::string& id) {
  return std::string("UPDATE ") + STATE_TABLE +
         " SET ship_to_state = COALESCE(k.ship_state, c.ship_to_state), country = c.country FROM kept_order k "
         "LEFT JOIN customers c ON c.customer_id = k.customer_id WHERE k.customer_id = " +
         id + " AND " + STATE_TABLE + ".order_id = k.order_id;\n";
}

const std::vector<std::string>& state_reads_order() {
  static const std::vector<std::string> c = {"order_id",   "order_date",  "status", "customer_id",
                                             "ship_state", "order_total", "tax",    "refunded"};
  return c;
}

struct SumTrigger {
  std::string name, sql;
};

// The sums' triggers: one per source and operation, for every sum over it;
// a kept row's update has one per sum and path instead.
std::vector<SumTrigger> sum_triggers() {
  std::vector<SumTrigger> out;
  auto add = [&](const std::string& name, const char* op, const char* source, const std::string& when,
                 const std::string& body) {
    out.push_back({name, "CREATE TRIGGER " + name + " AFTER " + op + " ON " + source +
                             (when.empty() ? std::string() : " WHEN " + when) + " BEGIN\n" + body + "END"});
  };
  for (const char* source : {"kept_order", "kept_order_line", "kept_lot", "payments"}) {
    const std::string stem = std::string("kept_sums_") + (std::string(source) == "payments" ? source : source + 5);
    const bool payments = std::string(source) == "payments";
    for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
      // A kept row's update runs one trigger per sum and path, each
      // skipped by its WHEN unless the sum reads a column that changed:
      // most leave the row in its group and move the group once; the
      // others take its share off one group and put it on another.
      if (std::string(op) == "UPDATE" && !payments) {
        for (const auto& t : sum_tables()) {
          if (std::string(t.source) != source) continue;
          const std::string when = any_changed(op, read_by(t)), name = std::string("kept_sums_") + (t.table + 5);
          add(name + "_stay", op, source, when + " AND " + stays_in_group(t), moved_in_group(t));
          add(name + "_move", op, source, when + " AND NOT " + stays_in_group(t),
              row_statements(t, "OLD", "-", "1") + row_statements(t, "NEW", "", "1"));
        }
        if (std::string(source) == "kept_order") {
          const std::string when = any_changed(op, cash_reads_order());
          add("kept_sums_cash_days_stay", op, source, when + " AND OLD.order_id IS NEW.order_id", order_cash_moved());
          add("kept_sums_cash_days_move", op, source, when + " AND OLD.order_id IS NOT NEW.order_id",
              order_cash_statements("OLD", "-", "1") + order_cash_statements("NEW", "", "1"));
        }
        continue;
      }
      std::string body;
      for (const auto& t : sum_tables()) {
        if (std::string(t.source) != source) continue;
        const std::string when = any_changed(op, read_by(t));
        if (std::string(op) != "INSERT") body += row_statements(t, "OLD", "-", when);
        if (std::string(op) != "DELETE") body += row_statements(t, "NEW", "", when);
      }
      if (std::string(source) == "kept_order" || payments) {
        auto cash = payments ? payment_statements : order_cash_statements;
        const std::string when = any_changed(op, payments ? cash_reads_payment() : cash_reads_order());
        if (std::string(op) != "INSERT") body += cash("OLD", "-", when);
        if (std::string(op) != "DELETE") body += cash("NEW", "", when);
      }
      add(stem + "_" + op, op, source, "", body);
    }
  }
  const std::string state = std::string("DELETE FROM ") + STATE_TABLE + " WHERE order_id = OLD.order_id;\n";
  add("kept_sums_state_INSERT", "INSERT", "kept_order", "", order_state_statements("NEW", false));
  add("kept_sums_state_UPDATE", "UPDATE", "kept_order", any_changed("UPDATE", state_reads_order()),
      order_state_statements("NEW", true));
  add("kept_sums_state_DELETE", "DELETE", "kept_order", "", state);
  add("kept_sums_state_customer_INSERT", "INSERT", "customers", "", customer_state_statements("NEW.customer_id"));
  add("kept_sums_state_customer_UPDATE", "UPDATE", "customers",
      any_changed("UPDATE", {"customer_id", "ship_to_state", "country"}),
      customer_state_statements("OLD.customer_id") + customer_state_statements("NEW.customer_id"));
  add("kept_sums_state_customer_DELETE", "DELETE", "customers", "", customer_state_statements("OLD.customer_id"));
  return out;
}

bool sums_tables_there(Connection& conn) {
  return conn.execute_plain(
                 "SELECT COUNT(*) FROM main.sqlite_master WHERE type = 'table' AND name IN ('kept_order_days', "
                 "'kept_sku_sales', 'kept_customer_revenue', 'kept_cash_days', 'kept_sku_stock', "
                 "'kept_order_state')")
             .scalar()
             .as_int() == 6;
}

bool sums_there(Connection& conn) {
  if (!sums_tables_there(conn)) return false;
  size_t found = 0;
  for (const auto& r :
       conn.execute_plain("SELECT name, sql FROM main.sqlite_master WHERE type = 'trigger' AND name LIKE "
                          "'kept\\_sums\\_%' ESCAPE '\\'")
           .fetchall())
    if (is_kept_sums_trigger(r[0].str(), r[1].text_or_empty())) ++found;
  return found == sum_triggers().size();
}

void fill(Connection& conn) {
  for (const auto& t : sum_tables()) {
    conn.execute_plain(std::string("DELETE FROM main.") + t.table);
    conn.execute_plain(std::string("INSERT INTO main.") + t.table + " (" + column_list(t) + ") " +
                       grouped_rows(t, std::string("main.") + t.source));
  }
  conn.execute_plain(std::string("DELETE FROM main.") + CASH_TABLE);
  conn.execute_plain(std::string("INSERT INTO main.") + CASH_TABLE + " (kd, date, n, sales, sales_ship) " +
                     cash_rows("main.kept_order"));
  conn.execute_plain(std::string("DELETE FROM main.") + STATE_TABLE);
  conn.execute_plain(std::string("INSERT INTO main.") + STATE_TABLE + " (" + STATE_COLUMNS + ") " +
                     state_rows("main.kept_order", ""));
}

std::string value_text(const Value& v) { return v.is_none() ? "NULL" : v.str(); }

bool to_the_cent(const Value& a, const Value& b) {
  if (a.is_none() || b.is_none()) return a.is_none() && b.is_none();
  if (a.is_number() && b.is_number()) return std::fabs(a.as_real() - b.as_real()) < 0.005;
  return a.str() == b.str();
}

}  // namespace

bool is_kept_sums_trigger(const std::string& name, const std::string& sql) {
  static const std::vector<SumTrigger> mine = sum_triggers();
  for (const auto& t : mine)
    if (t.name == name) return t.sql == sql;
  return false;
}

void build_kept_sums(Connection& conn) {
  for (const auto& t : sum_tables()) {
    conn.execute_plain(std::string("DROP TABLE IF EXISTS main.") + t.table);
    std::string defs;
    for (const auto& c : stored_columns(t))
      defs += std::string(defs.empty() ? "" : ", ") + c.name + (*c.decl ? " " : "") + c.decl;
    conn.execute_plain(std::string("CREATE TABLE main.") + t.table + " (" + defs + ", PRIMARY KEY (" + key_list(t) +
                       ")) WITHOUT ROWID");
  }
  conn.execute_plain(std::string("DROP TABLE IF EXISTS main.") + CASH_TABLE);
  conn.execute_plain(std::string("CREATE TABLE main.") + CASH_TABLE +
                     " (kd TEXT PRIMARY KEY, date, n INTEGER, sales REAL, sales_ship REAL) WITHOUT ROWID");
  conn.execute_plain(std::string("DROP TABLE IF EXISTS main.") + STATE_TABLE);
  // Without types, so that each keeps the type its kept order's value has.
  conn.execute_plain(std::string("CREATE TABLE main.") + STATE_TABLE +
                     " (order_id TEXT PRIMARY KEY COLLATE NOCASE, order_date, status, customer_id COLLATE NOCASE, "
                     "ship_to_state, country, sales) WITHOUT ROWID");
  for (const auto& i : kept_indexes()) {
    conn.execute_plain(std::string("DROP INDEX IF EXISTS main.") + i.name);
    conn.execute_plain(i.sql ? std::string(i.sql)
                             : "CREATE INDEX main.kept_order_line_exceptions ON kept_order_line (id) WHERE " +
                                   std::string(KEPT_EXCEPTION_LINES));
  }
  // Sums triggers another version stored under other names would count
  // each change twice.
  std::vector<std::string> stale;
  for (const auto& r : conn.execute_plain("SELECT name FROM main.sqlite_master WHERE type = 'trigger' AND name LIKE "
                                          "'kept\\_sums\\_%' ESCAPE '\\'")
                           .fetchall())
    stale.push_back(r[0].str());
  for (const auto& name : stale) conn.execute_plain("DROP TRIGGER IF EXISTS main." + quote_ident(name));
  for (const auto& tr : sum_triggers()) conn.execute_plain(tr.sql);
  fill(conn);
}

namespace {

// The sums made afresh in a transaction of their own.
void build_alone(Connection& conn) {
  conn.commit();
  conn.execute_plain("BEGIN IMMEDIATE");
  try {
    build_kept_sums(conn);
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
}

}  // namespace

void keep_sums(Connection& conn) {
  if (!sums_there(conn)) build_alone(conn);
}

bool kept_sums_there(Connection& conn) { return sums_there(conn); }

// A connection keeps the figures only when the file has the sums too.
bool kept_sums_current(Connection& conn) { return kept_current(conn); }

std::vector<FigureDifference> check_kept_sums(Connection& conn, bool mend) {
  if (!sums_tables_there(conn))
    throw OperationalError("This database keeps no whole-business sums yet: the next start fills them.", 1);
  std::vector<FigureDifference> out;
  // Rows keyed by their first `keys` columns (without case where `nocase`
  // says), compared column by column to the cent.
  auto compare = [&](const std::string& table, size_t keys, const std::vector<bool>& nocase,
                     const std::string& kept_sql, const std::string& view_sql) {
    auto rows_by_key = [&](const std::string& sql) {
      std::map<std::string, Row> by;
      for (auto& r : conn.execute_plain(sql).fetchall()) {
        std::string key;
        for (size_t i = 0; i < keys; ++i)
          key += (i ? "|" : "") + (nocase[i] ? text::ascii_lower(value_text(r[i])) : value_text(r[i]));
        by.emplace(key, std::move(r));
      }
      return by;
    };
    const auto kept = rows_by_key(kept_sql);
    const auto view = rows_by_key(view_sql);
    for (const auto& [key, v] : view) {
      auto k = kept.find(key);
      if (k == kept.end()) {
        out.push_back({table, key, "", "(no row)", "(a row)"});
        continue;
      }
      for (size_t i = keys; i < v.size(); ++i)
        if (!to_the_cent(k->second[i], v[i]))
          out.push_back({table, key, v.keys()[i], value_text(k->second[i]), value_text(v[i])});
    }
    for (const auto& [key, k] : kept)
      if (!view.count(key)) out.push_back({table, key, "", "(a row)", "(no row)"});
  };
  for (const auto& t : sum_tables()) {
    std::vector<bool> nocase;
    for (const auto& c : t.keys) nocase.push_back(std::string(c.decl).find("NOCASE") != std::string::npos);
    // The view's rows under the table's column names.
    std::string names;
    for (const auto& c : stored_columns(t)) names += std::string(names.empty() ? "" : ", ") + c.name;
    compare(t.table, t.keys.size(), nocase, "SELECT " + column_list(t) + " FROM main." + t.table,
            "WITH g (" + names + ") AS (" + grouped_rows(t, t.view) + ") SELECT * FROM g");
  }
  compare(CASH_TABLE, 1, {false}, std::string("SELECT kd, date, n, sales, sales_ship FROM main.") + CASH_TABLE,
          "WITH g (kd, date, n, sales, sales_ship) AS (" + cash_rows("v_order") + ") SELECT * FROM g");
  compare(STATE_TABLE, 1, {true}, std::string("SELECT ") + STATE_COLUMNS + " FROM main." + STATE_TABLE,
          "WITH g (" + std::string(STATE_COLUMNS) + ") AS (" + state_rows("v_order", "") + ") SELECT * FROM g");
  // Their triggers too, in case they were what went missing.
  if (mend && !out.empty()) build_alone(conn);
  return out;
}

}  // namespace kr::db
