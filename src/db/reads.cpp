// One-record fast reads, held views and in-memory snapshots.
//
// The big views work out their figures in grouped subqueries over every
// order; a plain "WHERE order_id = ?" filters only the outer query. The fast
// reads run the view's own text with the key put inside those subqueries as
// well, so one order (or customer) costs what its own rows cost.
#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "core/re.h"
#include "core/text.h"
#include "db/db.h"
#include "db/kept.h"

namespace kr::db {

namespace {

const re::Pattern& one_order_re() {
  static const re::Pattern p(R"(^\s*SELECT\s+(.+?)\s+FROM\s+v_order\s+WHERE\s+order_id\s*=\s*\?\s*$)",
                             re::IGNORECASE | re::DOTALL);
  return p;
}
const re::Pattern& cust_orders_re() {
  static const re::Pattern p(
      R"(^\s*SELECT\s+\*\s+FROM\s+v_order\s+WHERE\s+customer_id\s*=\s*\?(\s+(?:AND|ORDER)\b[^?]*)?$)",
      re::IGNORECASE | re::DOTALL);
  return p;
}
const re::Pattern& one_cust_re() {
  static const re::Pattern p(R"(^\s*SELECT\s+\*\s+FROM\s+v_customer\s+WHERE\s+customer_id\s*=\s*\?\s*$)",
                             re::IGNORECASE | re::DOTALL);
  return p;
}
const re::Pattern& one_order_lines_re() {
  static const re::Pattern p(
      R"(^\s*SELECT\s+\*\s+FROM\s+v_order_line_full\s+WHERE\s+order_id\s*=\s*\?(\s+ORDER\s+BY\s+line_number)?\s*$)",
      re::IGNORECASE | re::DOTALL);
  return p;
}
const re::Pattern& lot_lines_re() {
  static const re::Pattern p(
      R"(^\s*SELECT\s+\*\s+FROM\s+v_order_line_full\s+WHERE\s+lot_id\s*=\s*\?(\s+ORDER\s+BY\s+[\w\s,]+)?\s*$)",
      re::IGNORECASE | re::DOTALL);
  return p;
}
const re::Pattern& one_lot_re() {
  static const re::Pattern p(R"(^\s*SELECT\s+(.+?)\s+FROM\s+v_lot\s+WHERE\s+lot_id\s*=\s*\?\s*$)",
                             re::IGNORECASE | re::DOTALL);
  return p;
}
const re::Pattern& view_head_re() {
  static const re::Pattern p(R"(^\s*CREATE\s+(?:TEMP\s+)?VIEW\s+\w+\s+AS\s+)", re::IGNORECASE);
  return p;
}

// The filtered statements per views tag, filled once per tag; an empty map
// (fragments missing) switches the fast reads off for that tag.
using FastMap = std::map<std::string, std::string>;
struct FastCache {
  std::mutex mu;
  std::unordered_map<std::string, FastMap> by_tag;
};
FastCache& fast_cache() {
  static FastCache c;
  return c;
}

struct MissingFragment {};

std::string replace_once(const std::string& text, const std::string& fragment, const std::string& with) {
  size_t at = text.find(fragment);
  if (at == std::string::npos || text.find(fragment, at + 1) != std::string::npos) throw MissingFragment{};
  return text.substr(0, at) + with + text.substr(at + fragment.size());
}

// Replaces every match of a pattern (blanks in the view's text may run over
// lines), which must match exactly `times` times.
std::string replace_matches(const std::string& text, const char* pattern, const std::string& with, size_t times) {
  re::Pattern p(pattern, re::DOTALL);
  auto [out, n] = p.subn([&](const re::Match&) { return with; }, text);
  if (n != times) throw MissingFragment{};
  return out;
}

// ---- Reading a view's text at the top level ----
// Views are written with upper-case keywords; quoted text and anything in
// brackets is stepped over.

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Where `word` (a keyword, or "," or ")") first stands outside any brackets
// at or after `from`; npos when it doesn't. A ")" that closes a bracket
// opened before `from` counts as found when `word` is ")".
size_t find_top(const std::string& s, const std::string& word, size_t from = 0) {
  int depth = 0;
  const bool keyword = word_char(word.front());
  for (size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\'') {
      i = s.find('\'', i + 1);
      if (i == std::string::npos) return std::string::npos;
      continue;
    }
    if (depth == 0 && s.compare(i, word.size(), word) == 0 &&
        (!keyword ||
         ((i == 0 || !word_char(s[i - 1])) && (i + word.size() == s.size() || !word_char(s[i + word.size()])))))
      return i;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth < 0) return std::string::npos;
  }
  return std::string::npos;
}

// The bracket that opens the one closed at `close`.
size_t opening_of(const std::string& s, size_t close) {
  int depth = 0;
  for (size_t i = close + 1; i-- > 0;) {
    if (s[i] == '\'') {
      i = s.rfind('\'', i - 1);
      if (i == std::string::npos) break;
      continue;
    }
    if (s[i] == ')') ++depth;
    if (s[i] == '(' && --depth == 0) return i;
  }
  throw MissingFragment{};
}

std::vector<std::string> split_top(const std::string& s) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = find_top(s, ",", from)) != std::string::npos; from = at + 1)
    parts.push_back(text::strip(s.substr(from, at - from)));
  parts.push_back(text::strip(s.substr(from)));
  return parts;
}

// "expr AS name" as its two parts; a bare "alias.column" names itself.
std::pair<std::string, std::string> named(const std::string& item) {
  size_t as = std::string::npos;
  for (size_t at = 0; (at = find_top(item, "AS", at)) != std::string::npos; ++at) as = at;
  if (as != std::string::npos) return {text::strip(item.substr(0, as)), text::strip(item.substr(as + 2))};
  size_t dot = item.rfind('.');
  return {item, dot == std::string::npos ? item : item.substr(dot + 1)};
}

// Turns a grouped subquery joined by its key,
//   LEFT JOIN (SELECT key, agg AS name, ... FROM src [WHERE w] GROUP BY key) alias
//     ON alias.key = outer
// into one correlated subquery per use of `alias.name`,
//   (SELECT agg FROM src WHERE [(w) AND] key = outer)
// which SQLite answers by the key's index for the rows asked about, with no
// table made per run. An aggregate over no rows is NULL, as the missing
// joined row was; a count of none would be 0, so counts read NULL for 0.
std::string inline_grouped(const std::string& text, const std::string& alias) {
  const re::Pattern joined("\\)\\s+" + alias + "\\s+ON\\s+" + alias + "\\.(\\w+)\\s*=\\s*");
  const auto found = joined.finditer(text);
  if (found.size() != 1) throw MissingFragment{};
  const size_t close = found[0].start();
  const size_t open = opening_of(text, close);
  const size_t join = text.rfind("LEFT JOIN", open);
  if (join == std::string::npos || !text::strip(text.substr(join + 9, open - join - 9)).empty())
    throw MissingFragment{};
  // The ON condition runs to the next join, condition or closing bracket.
  size_t stop = text.size();
  for (const char* next : {"LEFT JOIN", "JOIN", "WHERE", "GROUP BY", "ORDER BY", ")"})
    stop = std::min(stop, find_top(text, next, found[0].end()));
  const std::string outer = text::strip(text.substr(found[0].end(), stop - found[0].end()));

  const std::string inner = text::strip(text.substr(open + 1, close - open - 1));
  const size_t from = find_top(inner, "FROM"), group = find_top(inner, "GROUP BY");
  if (inner.rfind("SELECT ", 0) != 0 || from == std::string::npos || group == std::string::npos || group < from ||
      find_top(inner, "HAVING") != std::string::npos)
    throw MissingFragment{};
  auto items = split_top(inner.substr(7, from - 7));
  const auto [key, key_name] = named(items.front());
  if (key_name != found[0].group(1)) throw MissingFragment{};
  std::string source = text::strip(inner.substr(from + 4, group - from - 4));
  const std::string cond = key + " = " + outer;
  const size_t where = find_top(source, "WHERE");
  source = where == std::string::npos
               ? source + " WHERE " + cond
               : source.substr(0, where) + "WHERE (" + text::strip(source.substr(where + 5)) + ") AND " + cond;
  std::map<std::string, std::string> uses;
  for (size_t i = 1; i < items.size(); ++i) {
    auto [expr, name] = named(items[i]);
    if (expr.find("COUNT(") != std::string::npos) expr = "NULLIF(" + expr + ", 0)";
    uses[name] = "(SELECT " + expr + " FROM " + source + ")";
  }
  std::string rest = text.substr(0, join) + text.substr(stop);
  const re::Pattern use("\\b" + alias + "\\.(\\w+)\\b");
  bool unknown = false;
  rest = use.sub(
      [&](const re::Match& m) {
        auto it = uses.find(m.group(1));
        if (it == uses.end()) {
          unknown = true;
          return std::string();
        }
        return it->second;
      },
      rest);
  if (unknown) throw MissingFragment{};
  return rest;
}

// The orders a line's sale doesn't count for (cancelled or draft), asked of
// the line's own order rather than listed: the list grows with the business.
const char* const kNotCountedList =
    R"(ol\.order_id IN \(SELECT order_id FROM orders WHERE status = 'Cancelled'\s+UNION SELECT order_id FROM orders WHERE draft <> 0\))";
const char* const kNotCountedReturn =
    R"(COALESCE\(rl\.order_id, ''\) NOT IN \(SELECT order_id FROM orders WHERE status = 'Cancelled'\s+UNION SELECT order_id FROM orders WHERE draft <> 0\))";

// Asked of the small index of exactly those orders: SQLite would otherwise
// take the orders' key and read each order's row.
std::string not_counted(const std::string& col) {
  return "EXISTS (SELECT 1 FROM orders nco INDEXED BY ix_orders_not_counted WHERE nco.order_id = " + col +
         " AND (nco.status = 'Cancelled' OR nco.draft <> 0))";
}

std::string trim_end(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  while (!s.empty() && s.back() == ';') s.pop_back();
  return s;
}

std::string body_of(const std::string& sql) {
  auto m = view_head_re().match(sql);
  return m ? sql.substr(m->end()) : sql;
}

// The filtered statements are the views' own text with the key pushed into
// every grouped subquery and every view they read, so a record costs what
// its own rows cost. Each piece of text replaced below must occur exactly
// once in its view; otherwise the fast reads stay off.
//
// `in_lots` is a SELECT giving the lot ids a statement needs; `orders(col)`
// is the condition that keeps the wanted orders by their id column `col`.
using OrdersWhere = std::string (*)(const std::string& col);

const char* const kKeyedLotCost = "lot_cost_keyed";

struct ViewText {
  const std::map<std::string, std::string>& bodies;

  // v_lot_cost with a lot's QC figures asked of its own entries, under the
  // name kKeyedLotCost that with_keyed_lot_cost() defines in front of a
  // statement: a statement that joins it by lot id looks up just the lots it
  // needs, and names it rather than nesting its text (SQLite's parser
  // allows only so much depth).
  std::string lot_cost_keyed() const { return kKeyedLotCost; }
  std::string with_keyed_lot_cost(const std::string& statement) const {
    if (statement.find(kKeyedLotCost) == std::string::npos) return statement;
    return std::string("WITH ") + kKeyedLotCost + " AS NOT MATERIALIZED (" +
           trim_end(inline_grouped(inline_grouped(bodies.at("v_lot_cost"), "q"), "bq")) + ") " + statement;
  }

  // The loaded vial cost of the given lots only, the one figure a line
  // takes from its lot. The LIMIT keeps SQLite from merging this into a
  // LEFT JOIN, where the named view would be worked out for every lot.
  std::string loaded_cost(const std::string& in_lots) const {
    return std::string("SELECT lot_id, loaded_vial_cost FROM ") + kKeyedLotCost + " WHERE lot_id IN (" + in_lots +
           ") LIMIT -1";
  }

  // v_lot's lines on cancelled and draft orders: the lot's lines walked by
  // an index that holds their orders, each line's order asked of the index
  // of such orders, a line's row read only when its order doesn't count.
  static std::string not_counted_by_index(std::string s) {
    s = replace_matches(s, R"(FROM order_lines ol\s+WHERE ol\.lot_id IS NOT NULL\s+AND ol\.order_id IN)",
                        "FROM order_lines ol INDEXED BY ix_order_lines_lot_order WHERE ol.lot_id IS NOT NULL AND "
                        "ol.order_id IN",
                        1);
    s = replace_matches(s, kNotCountedList, not_counted("ol.order_id"), 1);
    return replace_matches(s, kNotCountedReturn, "NOT " + not_counted("rl.order_id"), 1);
  }

  // v_lot for the given lots only.
  std::string lot(const std::string& in_lots) const {
    std::string in = " IN (" + in_lots + ")";
    std::string s = bodies.at("v_lot");
    s = replace_once(s, "WHERE ol.lot_id IS NOT NULL GROUP BY ol.lot_id) so",
                     "WHERE ol.lot_id" + in + " GROUP BY ol.lot_id) so");
    s = replace_once(s, "GROUP BY ol.lot_id) nc", "AND ol.lot_id" + in + " GROUP BY ol.lot_id) nc");
    s = not_counted_by_index(s);
    s = replace_once(s, "GROUP BY sl.lot_id) os", "AND sl.lot_id" + in + " GROUP BY sl.lot_id) os");
    // The returns of the lots' own lines or put back into them, found by
    // the indexes (the lot a return counts for is worked out per row).
    s = replace_once(s, "GROUP BY COALESCE(ri.lot_id, rl.lot_id) COLLATE NOCASE) rs",
                     "AND COALESCE(ri.lot_id, rl.lot_id) COLLATE NOCASE" + in + " AND (ri.lot_id" + in +
                         " OR ri.order_line_id IN (SELECT id FROM order_lines WHERE lot_id" + in +
                         ")) GROUP BY COALESCE(ri.lot_id, rl.lot_id) COLLATE NOCASE) rs");
    s = replace_once(s, "WHERE sm.from_lot IS NOT NULL", "WHERE sm.from_lot" + in);
    s = replace_once(s, "WHERE sm.to_lot IS NOT NULL", "WHERE sm.to_lot" + in);
    s = replace_once(s, "ON mi.lot_id = x.lot_id) s", "ON mi.lot_id = x.lot_id WHERE x.lot_id" + in + ") s");
    s = replace_once(s, "JOIN v_lot_cost xc ON xc.lot_id = x.lot_id",
                     "JOIN " + lot_cost_keyed() + " xc ON xc.lot_id = x.lot_id");
    return trim_end(s) + " WHERE l.lot_id" + in;
  }

  // v_lot with each of a lot's figures asked of that lot's own rows, by
  // index, when the figure is read: a statement that reads a few columns of
  // a few lots (a line's stock check) walks nothing else.
  std::string lot_by_row() const {
    std::string s = bodies.at("v_lot");
    s = not_counted_by_index(s);
    // The returns of the lot's own lines or put back into it, by index.
    s = replace_once(s, "GROUP BY COALESCE(ri.lot_id, rl.lot_id) COLLATE NOCASE) rs",
                     "AND (ri.lot_id = x.lot_id OR ri.order_line_id IN (SELECT id FROM order_lines WHERE lot_id = "
                     "x.lot_id)) GROUP BY COALESCE(ri.lot_id, rl.lot_id) COLLATE NOCASE) rs");
    for (const char* alias : {"so", "nc", "os", "rs", "mo", "mi"}) s = inline_grouped(s, alias);
    s = replace_once(s, "JOIN v_lot_cost xc ON xc.lot_id = x.lot_id",
                     std::string("JOIN ") + kKeyedLotCost + " xc ON xc.lot_id = x.lot_id");
    return trim_end(s);
  }

  // v_order_line for the wanted orders only. The lots' costs behind a
  // returned vial or a product's average (for a line without a costed lot)
  // are looked up per lot by index, and only when asked for.
  std::string order_line(OrdersWhere orders) const {
    std::string s =
        replace_once(bodies.at("v_order_line"), "LEFT JOIN v_lot_cost lc ON lc.lot_id = ol.lot_id",
                     "LEFT JOIN (" + loaded_cost("SELECT lot_id FROM order_lines WHERE " + orders("order_id")) +
                         ") lc ON lc.lot_id = ol.lot_id");
    s = replace_once(s, "FROM returned_items ri WHERE ri.restock = 1) r",
                     "FROM returned_items ri WHERE ri.restock = 1 AND ri.order_line_id IN (SELECT id FROM "
                     "order_lines WHERE " +
                         orders("order_id") + ")) r");
    s = replace_once(s, "FROM v_lot_cost rc WHERE", "FROM " + lot_cost_keyed() + " rc WHERE");
    s = replace_matches(s, "JOIN v_lot_cost plc ON", "JOIN " + lot_cost_keyed() + " plc ON", 4);
    return trim_end(s) + " WHERE " + orders("ol.order_id");
  }

  // v_order for the wanted orders, ending with the outer condition `outer`.
  std::string order(OrdersWhere orders, const std::string& outer) const {
    std::string s = bodies.at("v_order");
    s = replace_once(s, "FROM v_order_line GROUP BY order_id", "FROM (" + order_line(orders) + ") GROUP BY order_id");
    s = replace_once(s, "GROUP BY p.order_id", "WHERE " + orders("p.order_id") + " GROUP BY p.order_id");
    s = replace_once(s, "FROM refunds r GROUP BY r.order_id",
                     "FROM refunds r WHERE " + orders("r.order_id") + " GROUP BY r.order_id");
    return trim_end(s) + " WHERE " + outer;
  }
};

std::string one_order(const std::string& col) { return col + " = ?1"; }
std::string lots_orders(const std::string& col) {
  return col + " IN (SELECT order_id FROM order_lines WHERE lot_id = ?1)";
}
std::string wanted_orders(const std::string& col) { return col + " IN (SELECT order_id FROM wanted_orders)"; }
std::string customers_orders(const std::string& col) {
  return col + " IN (SELECT order_id FROM orders WHERE customer_id = ?1)";
}

const char* const kFastViews[] = {"v_lot_cost",        "v_lot",      "v_order_line", "v_order",
                                  "v_order_line_full", "v_customer", "v_sku"};

// The records of one kind marked as changed, for the statements that bring
// their kept figures up to date.
std::string marked(const char* kind) { return std::string("(SELECT key FROM kept_marks WHERE kind = '") + kind + "')"; }
std::string marked_orders(const std::string& col) { return col + " IN " + marked("order"); }
std::string marked_lines(const std::string& col) { return col + " IN " + marked("lines"); }

// Each refresh statement gives the view's rows of the marked records. A
// view reads the kept figures of the views below it, brought up to date
// first (lot costs, then lots; lines, then orders, then customers; lots and
// lines, then products): the rows are the view's own, at a record's cost.
void add_refreshes(FastMap& out, const std::map<std::string, std::string>& bodies, const ViewText& v) {
  auto kept_costs = [](std::string s) {
    for (size_t at; (at = s.find(kKeyedLotCost)) != std::string::npos;)
      s.replace(at, std::string(kKeyedLotCost).size(), "kept_lot_cost");
    return s;
  };
  out["refresh_lot_cost"] =
      v.with_keyed_lot_cost(std::string("SELECT * FROM ") + kKeyedLotCost + " WHERE lot_id IN " + marked("cost"));
  out["refresh_lot"] = kept_costs(v.lot(marked("lot").substr(1, marked("lot").size() - 2)));
  out["refresh_order_line"] = kept_costs(v.order_line(marked_lines));
  std::string order = bodies.at("v_order");
  order = replace_once(order, "FROM v_order_line GROUP BY order_id",
                       "FROM kept_order_line WHERE " + marked_orders("order_id") + " GROUP BY order_id");
  order = replace_once(order, "GROUP BY p.order_id", "WHERE " + marked_orders("p.order_id") + " GROUP BY p.order_id");
  order = replace_once(order, "FROM refunds r GROUP BY r.order_id",
                       "FROM refunds r WHERE " + marked_orders("r.order_id") + " GROUP BY r.order_id");
  out["refresh_order"] = trim_end(order) + " WHERE " + marked_orders("o.order_id");
  out["refresh_customer"] =
      trim_end(replace_once(bodies.at("v_customer"), "FROM v_order WHERE customer_id IS NOT NULL GROUP BY customer_id",
                            "FROM kept_order WHERE customer_id IN " + marked("customer") + " GROUP BY customer_id")) +
      " WHERE c.customer_id IN " + marked("customer");
  // A product's sales and the vials waiting for a lot are sums over every
  // line of the product: they come from kept_sku_sums, which each line's
  // change moves by its own share (the view's sums, kept by difference).
  // Filling the table (or many products at once), its stock figures sum
  // the lots that add to them (by the partial index they make), with a lot
  // that adds nothing for each product that has any
  // lot, so that a product whose lots all add nothing still sums to what
  // the view sums (a stock value of 0.0, not none). The lots' average cost
  // is read only by the cost of sales, which comes from the sums.
  const std::string lot_cols = "sku, is_sellable, holder, vials_available, status, vials_on_hand, inventory_value";
  std::string sku = bodies.at("v_sku");
  const std::string not_counted_list =
      R"(ol\.order_id NOT IN \(SELECT order_id FROM orders WHERE status = 'Cancelled'\s+UNION SELECT order_id FROM )"
      R"(orders WHERE draft <> 0\))";
  sku =
      replace_matches(sku,
                      (R"(COALESCE\(\(SELECT SUM\(ol\.quantity\) FROM order_lines ol\s+WHERE ol\.sku = p\.sku\s+AND )" +
                       not_counted_list + R"(\), 0\) END\s+AS vials_sold)")
                          .c_str(),
                      "COALESCE(ks.sold, 0) END AS vials_sold", 1);
  sku = replace_matches(sku,
                        (R"(COALESCE\(\(SELECT ROUND\(SUM\(ROUND\(ol\.quantity \* COALESCE\(ol\.price_override, )"
                         R"(ol\.price_list_price,\s+ol\.retail_at_sale, p\.retail_price, 0\), 2\)\), 2\)\s+FROM )"
                         R"(order_lines ol\s+WHERE ol\.sku = p\.sku\s+AND )" +
                         not_counted_list + R"(\), 0\) AS revenue)")
                            .c_str(),
                        "COALESCE(ks.revenue, 0) AS revenue", 1);
  sku = replace_matches(sku,
                        (R"(COALESCE\(\(SELECT ROUND\(SUM\(ROUND\(ol\.quantity \* COALESCE\(lc\.loaded_vial_cost, )"
                         R"(lt\.lot_cost,\s+p\.est_vial_cost, 0\), 2\)\), 2\)\s+FROM order_lines ol LEFT JOIN )"
                         R"(v_lot_cost lc ON lc\.lot_id = ol\.lot_id\s+WHERE ol\.sku = p\.sku\s+AND )" +
                         not_counted_list + R"(\), 0\) END\s+AS cogs)")
                            .c_str(),
                        "COALESCE(ks.cogs, 0) END AS cogs", 1);
  sku = replace_matches(
      sku, R"(LEFT JOIN \(SELECT ol\.sku, SUM\(ol\.quantity\) AS waiting.*?GROUP BY ol\.sku\) wt ON wt\.sku = p\.sku)",
      "LEFT JOIN (SELECT sku, waiting FROM kept_sku_sums WHERE waits > 0) wt ON wt.sku = p.sku", 1);
  // A few products at a time read their stock figures from the sums the
  // lots' triggers keep (kept_sku_stock: every lot's share, and whether any
  // was a real number, so each sum has the type the view's SUM gives it);
  // a product without lots has no row there, as it has none in the view's
  // sums.
  std::string few = replace_matches(
      sku, R"(LEFT JOIN \(SELECT vl\.sku,.*?FROM v_lot vl GROUP BY vl\.sku\) lt ON lt\.sku = p\.sku)",
      "LEFT JOIN (SELECT sku, CASE WHEN free_real > 0 THEN free ELSE CAST(free AS INTEGER) END AS vials_free, "
      "CASE WHEN on_hand_real > 0 THEN on_hand ELSE CAST(on_hand AS INTEGER) END AS vials_on_hand, "
      "ROUND(value, 2) AS inventory_value, active AS active_lot_count, NULL AS lot_cost FROM kept_sku_stock) lt "
      "ON lt.sku = p.sku",
      1);
  sku = replace_once(sku, "FROM v_lot vl GROUP BY vl.sku",
                     "FROM (SELECT " + lot_cols +
                         ", NULL AS parent_lot_id, NULL AS loaded_vial_cost FROM kept_lot "
                         "WHERE sku IN " +
                         marked("sku") + " AND " + kept_lot_stock_where() +
                         " UNION ALL SELECT p0.sku, 0, NULL, 0, 'Disposed', 0, 0, NULL, NULL FROM products p0 WHERE "
                         "p0.sku IN " +
                         marked("sku") +
                         " AND EXISTS (SELECT 1 FROM kept_lot k0 WHERE k0.sku = p0.sku)) vl GROUP BY vl.sku");
  const std::string sums =
      " LEFT JOIN (SELECT sku, CASE WHEN counted > 0 THEN sold END AS sold, CASE WHEN counted > 0 THEN "
      "revenue END AS revenue, CASE WHEN counted > 0 THEN cogs END AS cogs FROM kept_sku_sums) ks ON "
      "ks.sku = p.sku WHERE p.sku IN " +
      marked("sku");
  out["refresh_sku"] = trim_end(sku) + sums;
  out["refresh_sku_few"] = trim_end(few) + sums;
  // An order's lines for pages, read from the kept lines and lots; the
  // caller adds the condition.
  std::string lines = bodies.at("v_order_line_full");
  lines = replace_once(lines, "FROM v_order_line v", "FROM kept_order_line v");
  lines = replace_once(lines, "LEFT JOIN v_lot lt ON lt.lot_id = v.lot_id",
                       "LEFT JOIN kept_lot lt ON lt.lot_id = v.lot_id");
  out["kept_lines"] = trim_end(lines);
}

FastMap build_fast_map(const std::map<std::string, std::string>& bodies) {
  FastMap out;
  ViewText v{bodies};
  out["order"] = v.order(one_order, "o.order_id = ?1");
  out["cust_orders"] = v.order(customers_orders, "o.customer_id = ?1");
  out["customer"] =
      trim_end(replace_once(bodies.at("v_customer"), "FROM v_order WHERE customer_id IS NOT NULL GROUP BY customer_id",
                            "FROM (" + out["cust_orders"] + ") GROUP BY customer_id")) +
      " WHERE c.customer_id = ?1";
  // v_order_line_full for the lines of the orders `orders` keeps, whose
  // lots are among `lots` (what goes in an IN list: lot ids, or a SELECT of
  // them).
  auto full_lines = [&](OrdersWhere orders, const std::string& lots) {
    std::string lines =
        replace_once(bodies.at("v_order_line_full"), "FROM v_order_line v", "FROM (" + v.order_line(orders) + ") v");
    // The lots' columns a line reads, worked out for those lots alone.
    std::set<std::string> lot_columns{"lot_id"};
    for (const auto& m : re::Pattern(R"(\blt\.(\w+))").finditer(lines)) lot_columns.insert(m.group(1));
    std::string columns;
    for (const auto& c : lot_columns) columns += (columns.empty() ? "" : ", ") + c;
    return replace_once(lines, "LEFT JOIN v_lot lt ON lt.lot_id = v.lot_id",
                        "LEFT JOIN (SELECT " + columns + " FROM (" + v.lot_by_row() + ") WHERE lot_id IN (" + lots +
                            ") LIMIT -1) lt ON lt.lot_id = v.lot_id");
  };
  out["lines"] =
      trim_end(full_lines(one_order, "SELECT lot_id FROM order_lines WHERE order_id = ?1")) + " WHERE v.order_id = ?1";
  // A lot's lines: those of the orders with a line on it, kept by the lot.
  out["lot_lines"] = trim_end(full_lines(lots_orders, "?1")) + " WHERE v.lot_id = ?1";
  out["lot"] = v.lot("?1");
  out["wanted_lots"] = v.lot("SELECT lot_id FROM wanted_lots");
  out["wanted_orders"] = v.order(wanted_orders, wanted_orders("o.order_id"));
  for (auto& [key, statement] : out) statement = v.with_keyed_lot_cost(statement);
  add_refreshes(out, bodies, v);
  return out;
}

}  // namespace

namespace {

// The map for the views installed on `conn`, from the cache when built
// already (the map itself, not a copy: entries are never removed); null
// when the connection lacks the views (nothing is cached then): a
// connection opened without them reads whatever its own tables named
// v_* hold.
const FastMap* fast_map(Connection& conn) {
  if (!conn.has_views) return nullptr;
  std::string tag = views_tag();
  auto& c = fast_cache();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.by_tag.find(tag);
    if (it != c.by_tag.end()) return &it->second;
  }
  std::map<std::string, std::string> bodies;
  auto rows = conn.execute_plain(
                      "SELECT name, sql FROM sqlite_temp_master WHERE type = 'view' AND name IN "
                      "('v_lot_cost', 'v_lot', 'v_order_line', 'v_order', 'v_order_line_full', 'v_customer', "
                      "'v_sku')")
                  .fetchall();
  for (const auto& r : rows) bodies[r[0].str()] = body_of(r[1].str());
  if (bodies.size() < std::size(kFastViews)) return nullptr;
  FastMap built;
  try {
    built = build_fast_map(bodies);
  } catch (const MissingFragment&) {
    built.clear();
  }
  std::lock_guard<std::mutex> lock(c.mu);
  return &(c.by_tag[tag] = std::move(built));
}

}  // namespace

const std::map<std::string, std::string>& fast_sql(Connection& conn) {
  static const FastMap none;
  const FastMap* map = fast_map(conn);
  return map ? *map : none;
}

std::vector<Row> orders_meeting(Connection& conn, const std::string& where, const Params& params,
                                const std::string& tail) {
  std::string rest = text::strip(tail);
  // The caller's own condition joins the one on the orders.
  if (rest.size() >= 6 && text::upper(rest.substr(0, 6)) == "WHERE ") rest = "AND " + rest.substr(6);
  // Current kept figures are the view's rows already: the wanted orders'
  // rows are read by the kept table's key.
  if (const std::string kept = kept_source(conn, "v_order"); !kept.empty())
    return conn
        .execute("SELECT * FROM " + kept + " AS v_order WHERE order_id IN (SELECT order_id FROM orders WHERE " + where +
                     ") " + rest,
                 params)
        .fetchall();
  const auto& fast = fast_sql(conn);
  if (auto it = fast.find("wanted_orders"); it != fast.end() && !it->second.empty())
    return conn
        .execute("WITH wanted_orders AS (SELECT order_id FROM orders WHERE " + where + ") SELECT * FROM (" +
                     it->second + ") AS v_order " + tail,
                 params)
        .fetchall();
  return conn.execute("SELECT * FROM v_order WHERE (" + where + ") " + rest, params).fetchall();
}

namespace {

// A read of one view's rows by a key, with no other table or subquery:
//   SELECT <list> FROM v_x WHERE <key> = ? [AND ...] [ORDER BY ...]
//   SELECT <list> FROM v_x WHERE <key> IN (?, ?, ...) [...]
const re::Pattern& keyed_read_re() {
  static const re::Pattern p(
      R"(^\s*SELECT\s+(.+?)\s+FROM\s+(v_\w+)\s+WHERE\s+(\w+)\s*(=\s*\?|IN\s*\(\s*\?(?:\s*,\s*\?)*\s*\))(.*)$)",
      re::IGNORECASE | re::DOTALL);
  return p;
}
const re::Pattern& nested_re() {
  static const re::Pattern p(R"(\b(SELECT|FROM|JOIN|UNION)\b|\bv_\w+)", re::IGNORECASE);
  return p;
}

// The keys each kept view is looked up by: those its kept table indexes.
bool kept_key(const std::string& view, const std::string& col) {
  static const std::map<std::string, std::set<std::string>> keys = {
      {"v_order", {"order_id", "customer_id"}},
      {"v_order_line", {"id", "order_id", "lot_id", "sku", "customer_id"}},
      {"v_order_line_full", {"id", "order_id", "lot_id", "sku", "customer_id"}},
      {"v_lot", {"lot_id", "sku", "holder"}},
      {"v_lot_cost", {"lot_id"}},
      {"v_sku", {"sku"}},
      {"v_customer", {"customer_id"}},
  };
  auto it = keys.find(text::ascii_lower(view));
  return it != keys.end() && it->second.count(text::ascii_lower(col)) > 0;
}

// A view that only joins rows to kept views' rows (no grouping, no union),
// with each such join reading the kept table instead: filtered by its own
// key, it then reads the few rows it joins rather than the whole kept
// view's figures worked out again. Empty when the view is no such view.
// The kept views' names are fixed; the text comes from the installed views.
std::string over_kept(Connection& conn, const std::string& view) {
  static std::mutex mu;
  static std::map<std::string, std::string> bodies;  // tag + view -> body ("" for none)
  const std::string key = views_tag() + "/" + view;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (auto it = bodies.find(key); it != bodies.end()) return it->second;
  }
  std::string body;
  const Value stored =
      conn.execute_plain("SELECT sql FROM sqlite_temp_master WHERE type = 'view' AND name = ?", {Value(view)}).scalar();
  if (stored.is_string()) {
    body = trim_end(body_of(stored.str()));
    static const re::Pattern grouped(R"(\b(GROUP\s+BY|UNION|DISTINCT)\b)", re::IGNORECASE);
    // A comment in the text could run over the bracket put after it.
    if (grouped.search(body) || body.find("--") != std::string::npos) body.clear();
  }
  std::lock_guard<std::mutex> lock(mu);
  return bodies[key] = body;
}

// The same read of the kept figures, when they are current: one indexed
// row per record.
std::optional<Connection::Rewritten> kept_rewrite(Connection& conn, std::string_view sql) {
  auto m = keyed_read_re().match(sql);
  if (!m) return std::nullopt;
  const std::string list = m->group(1), view = text::ascii_lower(m->group(2)), col = m->group(3), tail = m->group(5);
  if (nested_re().search(list) || nested_re().search(tail)) return std::nullopt;
  if (!kept_key(view, col)) {
    std::string body = over_kept(conn, view);
    if (body.empty() || !kept_current(conn)) return std::nullopt;
    // Each kept view as a view joins it, compiled once.
    static const std::vector<std::pair<std::string, re::Pattern>> joins = [] {
      std::vector<std::pair<std::string, re::Pattern>> out;
      for (const auto& t : kept_tables())
        out.emplace_back(t.view, re::Pattern(std::string(R"(\bJOIN\s+)") + t.view + R"(\s)"));
      return out;
    }();
    bool replaced = false;
    for (const auto& [kept_view, joined] : joins) {
      if (!joined.search(body)) continue;
      const std::string source = kept_source(conn, kept_view);
      if (source.empty()) return std::nullopt;
      body = joined.sub([&](const re::Match&) { return "JOIN " + source + " "; }, body);
      replaced = true;
    }
    if (!replaced) return std::nullopt;
    return Connection::Rewritten{"SELECT " + list + " FROM (" + body + ") AS " + view + " WHERE " + col + " " +
                                 m->group(4) + tail};
  }
  std::string source;
  if (view == "v_order_line_full") {
    const FastMap* map = fast_map(conn);
    if (!map || !map->count("kept_lines") || !kept_current(conn)) return std::nullopt;
    source = "(" + map->at("kept_lines") + ")";
  } else {
    source = kept_source(conn, view);
  }
  if (source.empty()) return std::nullopt;
  return Connection::Rewritten{"SELECT " + list + " FROM " + source + " AS " + view + " WHERE " + col + " " +
                               m->group(4) + tail};
}

// A read of one supplier order, or of an order's lines or one line:
//   SELECT <list> FROM v_supplier_order WHERE id = ?
//   SELECT <list> FROM v_supplier_order_line WHERE id | order_id = ? [ORDER BY ...]
const re::Pattern& supplier_read_re() {
  static const re::Pattern p(
      R"(^\s*SELECT\s+(.+?)\s+FROM\s+(v_supplier_order(?:_line)?)\s+WHERE\s+(\w+)\s*=\s*\?(\s+ORDER\s+BY\s+[\w\s,]+)?\s*$)",
      re::IGNORECASE | re::DOTALL);
  return p;
}

// The supplier order views with each grouped sum asked of the record's own
// lines and lots by index, so one order costs its own rows however many
// orders the business has placed. Empty for a view whose text doesn't have
// the grouped subqueries this expects (the read then runs as written).
std::string supplier_body(Connection& conn, const std::string& view) {
  static std::mutex mu;
  static std::map<std::string, std::map<std::string, std::string>> by_tag;
  const std::string tag = views_tag();
  {
    std::lock_guard<std::mutex> lock(mu);
    if (auto it = by_tag.find(tag); it != by_tag.end()) {
      auto found = it->second.find(view);
      return found == it->second.end() ? std::string() : found->second;
    }
  }
  std::map<std::string, std::string> bodies;
  for (const auto& r : conn.execute_plain("SELECT name, sql FROM sqlite_temp_master WHERE type = 'view' AND name IN "
                                          "('v_supplier_order_line', 'v_supplier_order')")
                           .fetchall())
    bodies[r[0].str()] = body_of(r[1].str());
  std::map<std::string, std::string> made;
  try {
    if (bodies.size() == 2) {
      const std::string line = trim_end(inline_grouped(trim_end(bodies.at("v_supplier_order_line")), "rc"));
      made["v_supplier_order_line"] = line;
      made["v_supplier_order"] =
          trim_end(inline_grouped(replace_once(trim_end(bodies.at("v_supplier_order")), "FROM v_supplier_order_line sl",
                                               "FROM (" + line + ") sl"),
                                  "t"));
    }
  } catch (const MissingFragment&) {
    made.clear();
  }
  std::lock_guard<std::mutex> lock(mu);
  auto& kept = by_tag[tag] = std::move(made);
  auto found = kept.find(view);
  return found == kept.end() ? std::string() : found->second;
}

std::optional<Connection::Rewritten> supplier_rewrite(Connection& conn, std::string_view sql) {
  auto m = supplier_read_re().match(sql);
  if (!m) return std::nullopt;
  const std::string list = m->group(1), view = text::ascii_lower(m->group(2)), col = text::ascii_lower(m->group(3));
  if (nested_re().search(list)) return std::nullopt;
  if (!(col == "id" || (col == "order_id" && view == "v_supplier_order_line"))) return std::nullopt;
  const std::string body = supplier_body(conn, view);
  if (body.empty()) return std::nullopt;
  return Connection::Rewritten{"SELECT " + list + " FROM (" + body + ") AS " + view + " WHERE " + col + " = ?" +
                               m->group(4)};
}

}  // namespace

std::optional<Connection::Rewritten> fast_rewrite(Connection& conn, std::string_view sql, const Params& params) {
  if (sql.find("FROM v_") == std::string_view::npos) return std::nullopt;
  if (conn.keeps_figures)
    if (auto kept = kept_rewrite(conn, sql)) return kept;
  if (params.size() != 1) return std::nullopt;
  if (auto supplier = supplier_rewrite(conn, sql)) return supplier;
  const FastMap* map = nullptr;
  auto entry = [&](const char* key) -> const std::string* {
    if (!map) map = fast_map(conn);
    if (!map) return nullptr;
    auto it = map->find(key);
    if (it == map->end() || it->second.empty()) return nullptr;
    return &it->second;
  };
  if (auto m = one_order_re().match(sql)) {
    auto e = entry("order");
    if (!e) return std::nullopt;
    return Connection::Rewritten{"SELECT " + m->group(1) + " FROM (" + *e + ")"};
  }
  if (auto m = cust_orders_re().match(sql)) {
    auto e = entry("cust_orders");
    if (!e) return std::nullopt;
    // The LIMIT keeps the ordering of the tail from walking every order by
    // a date index instead of the customer's few by theirs.
    return Connection::Rewritten{"SELECT * FROM (" + *e + " LIMIT -1) AS v_order WHERE 1 = 1 " +
                                 text::strip(m->group(1))};
  }
  if (one_cust_re().match(sql)) {
    auto e = entry("customer");
    if (!e) return std::nullopt;
    return Connection::Rewritten{"SELECT * FROM (" + *e + ")"};
  }
  if (auto m = one_order_lines_re().match(sql)) {
    auto e = entry("lines");
    if (!e) return std::nullopt;
    return Connection::Rewritten{"SELECT * FROM (" + *e + ") " + text::strip(m->group(1))};
  }
  if (auto m = lot_lines_re().match(sql)) {
    auto e = entry("lot_lines");
    if (!e) return std::nullopt;
    return Connection::Rewritten{"SELECT * FROM (" + *e + ") " + text::strip(m->group(1))};
  }
  // One lot's row, all its columns or a list of them.
  if (auto m = one_lot_re().match(sql); m && !nested_re().search(m->group(1))) {
    auto e = entry("lot");
    if (!e) return std::nullopt;
    return Connection::Rewritten{"SELECT " + m->group(1) + " FROM (" + *e + ")"};
  }
  return std::nullopt;
}

// ---- Held views ----

namespace {

struct HeldView {
  const char* view;
  std::vector<std::string> nocase;
  std::vector<std::string> keys;
  // Held only on its kept rows: without them the view is cheaper read as it
  // is than copied.
  bool kept_only = false;
};
const std::vector<HeldView>& held_views() {
  static const std::vector<HeldView> h = {
      {"v_lot_cost", {}, {}, true},
      {"v_customer", {}, {}, true},
      {"v_lot", {"lot_id", "sku", "cdmo"}, {"lot_id", "sku"}},
      {"v_order_line",
       {"lot_id", "order_id", "sku", "customer_id", "order_reship_of", "lot_sku"},
       {"id", "order_id", "lot_id", "sku"}},
      {"v_order",
       {"order_id", "price_list_name", "reship_of", "affiliate_id", "customer_id", "promo_code"},
       {"order_id", "customer_id", "reship_of"}},
      {"v_sku", {"sku"}, {"sku"}},
  };
  return h;
}

bool listed(const std::vector<std::string>& list, const std::string& name) {
  for (const auto& s : list)
    if (s == name) return true;
  return false;
}

const re::Pattern& create_view_head_re() {
  static const re::Pattern p(R"(^CREATE\s+(?:TEMP\s+)?VIEW)");
  return p;
}

}  // namespace

namespace {

void drop_copy(Connection& conn, const std::string& view) {
  conn.execute_plain("DROP TABLE IF EXISTS temp." + quote_ident("_held_" + view));
}

}  // namespace

Held hold_views(Connection& conn) {
  Held held;
  if (conn.in_transaction()) return held;
  fast_map(conn);
  // The view whose copy is being made, until it is listed in `held`.
  std::string making;
  // Kept figures that are current are the views' rows already: the views
  // read them instead of a copy.
  const bool kept = kept_current(conn);
  try {
    for (const auto& h : held_views()) {
      std::string view = h.view;
      std::string copy = "_held_" + view;
      Value stored =
          conn.execute_plain("SELECT sql FROM sqlite_temp_master WHERE type = 'view' AND name = ?", {Value(view)})
              .scalar();
      if (stored.is_none()) break;
      if (const std::string source = kept ? kept_source(conn, view) : std::string(); !source.empty()) {
        conn.execute_plain("DROP VIEW temp." + view);
        held.emplace_back(view, stored.str());
        conn.execute_plain("CREATE TEMP VIEW " + view + " AS SELECT * FROM " + source);
        continue;
      }
      if (h.kept_only) continue;
      making = view;
      conn.execute_plain("CREATE TEMP TABLE " + quote_ident(copy) + " AS SELECT * FROM " + view + " LIMIT 0");
      auto cols = conn.execute_plain("PRAGMA temp.table_info(" + quote_ident(copy) + ")").fetchall();
      conn.execute_plain("DROP TABLE temp." + quote_ident(copy));
      std::string defs;
      std::vector<std::string> names;
      for (const auto& c : cols) {
        std::string name = c[1].str(), type = c[2].text_or_empty();
        names.push_back(name);
        if (!defs.empty()) defs += ", ";
        defs += quote_ident(name);
        if (!type.empty()) defs += " " + type;
        if (listed(h.nocase, name)) defs += " COLLATE NOCASE";
      }
      conn.execute_plain("CREATE TEMP TABLE " + quote_ident(copy) + " (" + defs + ")");
      conn.execute_plain("INSERT INTO temp." + quote_ident(copy) + " SELECT * FROM " + view);
      for (const auto& key : h.keys)
        if (listed(names, key))
          conn.execute_plain("CREATE INDEX temp." + quote_ident(copy + "_" + key) + " ON " + quote_ident(copy) + " (" +
                             quote_ident(key) + ")");
      conn.commit();
      conn.execute_plain("DROP VIEW temp." + view);
      held.emplace_back(view, stored.str());
      making.clear();
      conn.execute_plain("CREATE TEMP VIEW " + view + " AS SELECT * FROM temp." + quote_ident(copy));
    }
  } catch (const DbError&) {
    try {
      if (!making.empty()) drop_copy(conn, making);
    } catch (const DbError&) {
      // Left for the connection's end; the views are put back below.
    }
    release_views(conn, held);
    return {};
  }
  return held;
}

void release_views(Connection& conn, const Held& held) {
  // Only what was held is put back and dropped: a page that held nothing
  // (its figures all cached) runs no statement here.
  try {
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      conn.execute_plain("DROP VIEW IF EXISTS temp." + it->first);
      std::string sql = it->second;
      if (auto m = create_view_head_re().match(sql)) sql = "CREATE TEMP VIEW" + sql.substr(m->end());
      conn.execute_plain(sql);
    }
    for (const auto& [view, sql] : held) drop_copy(conn, view);
  } catch (const DbError&) {
    // A connection that can't be put back ends with its request.
  }
}

HeldViews::HeldViews(Connection& conn, bool hold) : conn_(conn) {
  if (hold) held_ = hold_views(conn);
}

HeldViews::~HeldViews() { release_views(conn_, held_); }

std::unique_ptr<Connection> snapshot(Connection& conn) {
  auto copy = Connection::open_memory();
  conn.backup(*copy);
  copy->execute_plain("PRAGMA temp_store = MEMORY");
  install_views(*copy);
  copy->set_rewrite(fast_rewrite);
  hold_views(*copy);
  return copy;
}

}  // namespace kr::db
