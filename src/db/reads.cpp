// One-record fast reads, held views and in-memory snapshots.
//
// The big views work out their figures in grouped subqueries over every
// order; a plain "WHERE order_id = ?" filters only the outer query. The fast
// reads run the view's own text with the key put inside those subqueries as
// well, so one order (or customer) costs what its own rows cost.
#include <map>
#include <mutex>
#include <unordered_map>

#include "core/re.h"
#include "core/text.h"
#include "db/db.h"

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
const re::Pattern& one_lot_re() {
  static const re::Pattern p(R"(^\s*SELECT\s+\*\s+FROM\s+v_lot\s+WHERE\s+lot_id\s*=\s*\?\s*$)",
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

// The orders a line's sale doesn't count for (cancelled or draft), asked of
// the line's own order rather than listed: the list grows with the business.
const char* const kNotCountedList =
    R"(ol\.order_id IN \(SELECT order_id FROM orders WHERE status = 'Cancelled'\s+UNION SELECT order_id FROM orders WHERE draft <> 0\))";
const char* const kNotCountedReturn =
    R"(COALESCE\(rl\.order_id, ''\) NOT IN \(SELECT order_id FROM orders WHERE status = 'Cancelled'\s+UNION SELECT order_id FROM orders WHERE draft <> 0\))";
const char* const kProductAverage =
    R"(\(SELECT AVG\(plc\.loaded_vial_cost\) FROM lots pl JOIN v_lot_cost plc ON plc\.lot_id = pl\.lot_id\s+WHERE pl\.sku = ol\.sku AND COALESCE\(pl\.parent_lot_id, ''\) = '' AND plc\.loaded_vial_cost > 0\))";

std::string not_counted(const std::string& col) {
  return "EXISTS (SELECT 1 FROM orders nco WHERE nco.order_id = " + col +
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

struct ViewText {
  const std::map<std::string, std::string>& bodies;

  // v_lot_cost for the given lots only (and the batches they were split from).
  std::string lot_cost(const std::string& in_lots) const {
    std::string batches = "SELECT lot_id FROM lots WHERE lot_id IN (" + in_lots +
                          ") UNION SELECT parent_lot_id FROM lots WHERE lot_id IN (" + in_lots + ")";
    std::string s = replace_once(bodies.at("v_lot_cost"), "FROM qc_entries qe GROUP BY qe.lot_id) q ON",
                                 "FROM qc_entries qe WHERE qe.lot_id IN (" + in_lots + ") GROUP BY qe.lot_id) q ON");
    s = replace_once(s, "FROM qc_entries qe GROUP BY qe.lot_id) bq ON",
                     "FROM qc_entries qe WHERE qe.lot_id IN (" + batches + ") GROUP BY qe.lot_id) bq ON");
    return trim_end(s) + " WHERE l.lot_id IN (" + in_lots + ")";
  }

  // v_lot for the given lots only.
  std::string lot(const std::string& in_lots) const {
    std::string in = " IN (" + in_lots + ")";
    std::string s = bodies.at("v_lot");
    s = replace_once(s, "WHERE ol.lot_id IS NOT NULL GROUP BY ol.lot_id) so",
                     "WHERE ol.lot_id" + in + " GROUP BY ol.lot_id) so");
    s = replace_once(s, "GROUP BY ol.lot_id) nc", "AND ol.lot_id" + in + " GROUP BY ol.lot_id) nc");
    s = replace_matches(s, kNotCountedList, not_counted("ol.order_id"), 1);
    s = replace_matches(s, kNotCountedReturn, "NOT " + not_counted("rl.order_id"), 1);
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
                     "JOIN (" + lot_cost(in_lots) + ") xc ON xc.lot_id = x.lot_id");
    return trim_end(s) + " WHERE l.lot_id" + in;
  }

  // v_order_line for the wanted orders only.
  // `by_product`: the fallback cost comes from a table of the products'
  // averages made once for the statement (nesting it deeper than one order's
  // lines would pass SQLite's parser depth).
  std::string order_line(OrdersWhere orders, bool by_product = false) const {
    std::string s =
        replace_once(bodies.at("v_order_line"), "LEFT JOIN v_lot_cost lc ON lc.lot_id = ol.lot_id",
                     "LEFT JOIN (" + lot_cost("SELECT lot_id FROM order_lines WHERE " + orders("order_id")) +
                         ") lc ON lc.lot_id = ol.lot_id");
    s = replace_once(s, "FROM returned_items ri WHERE ri.restock = 1) r",
                     "FROM returned_items ri WHERE ri.restock = 1 AND ri.order_line_id IN (SELECT id FROM "
                     "order_lines WHERE " +
                         orders("order_id") + ")) r");
    // A line without a costed lot is costed at the average of its product's
    // costed lots: worked out once per product of the wanted lines, not over
    // every lot each time it is asked.
    if (!by_product) return trim_end(s) + " WHERE " + orders("ol.order_id");
    s = replace_matches(s, kProductAverage, "(SELECT pa.cost FROM product_average pa WHERE pa.sku = ol.sku)", 4);
    const std::string skus = "SELECT sku FROM order_lines WHERE " + orders("order_id");
    return "WITH product_average AS (SELECT pl.sku, AVG(plc.loaded_vial_cost) AS cost FROM lots pl JOIN (" +
           lot_cost("SELECT lot_id FROM lots WHERE sku IN (" + skus + ")") +
           ") plc ON plc.lot_id = pl.lot_id WHERE pl.sku IN (" + skus +
           ") AND COALESCE(pl.parent_lot_id, '') = '' AND plc.loaded_vial_cost > 0 GROUP BY pl.sku) " + trim_end(s) +
           " WHERE " + orders("ol.order_id");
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
std::string customers_orders(const std::string& col) {
  return col + " IN (SELECT order_id FROM orders WHERE customer_id = ?1)";
}

const char* const kFastViews[] = {"v_lot_cost", "v_lot", "v_order_line", "v_order", "v_order_line_full", "v_customer"};

FastMap build_fast_map(const std::map<std::string, std::string>& bodies) {
  FastMap out;
  ViewText v{bodies};
  out["order"] = v.order(one_order, "o.order_id = ?1");
  out["cust_orders"] = v.order(customers_orders, "o.customer_id = ?1");
  out["customer"] =
      trim_end(replace_once(bodies.at("v_customer"), "FROM v_order WHERE customer_id IS NOT NULL GROUP BY customer_id",
                            "FROM (" + out["cust_orders"] + ") GROUP BY customer_id")) +
      " WHERE c.customer_id = ?1";
  std::string lines = replace_once(bodies.at("v_order_line_full"), "FROM v_order_line v",
                                   "FROM (" + v.order_line(one_order, true) + ") v");
  lines = replace_once(
      lines, "LEFT JOIN v_lot lt ON lt.lot_id = v.lot_id",
      "LEFT JOIN (" + v.lot("SELECT lot_id FROM order_lines WHERE order_id = ?1") + ") lt ON lt.lot_id = v.lot_id");
  out["lines"] = trim_end(lines) + " WHERE v.order_id = ?1";
  out["lot"] = v.lot("?1");
  out["wanted_lots"] = v.lot("SELECT lot_id FROM wanted_lots");
  return out;
}

}  // namespace

namespace {

// The map for the views installed on `conn`, from the cache when built
// already (the map itself, not a copy: entries are never removed); null
// when the connection lacks the views (nothing is cached then).
const FastMap* fast_map(Connection& conn) {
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
                      "('v_lot_cost', 'v_lot', 'v_order_line', 'v_order', 'v_order_line_full', 'v_customer')")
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

std::optional<Connection::Rewritten> fast_rewrite(Connection& conn, std::string_view sql, const Params& params) {
  if (sql.find("FROM v_") == std::string_view::npos || params.size() != 1) return std::nullopt;
  const FastMap* map = nullptr;
  auto entry = [&](const char* key) -> const std::string* {
    if (!map) map = fast_map(conn);
    if (!map) return nullptr;
    auto it = map->find(key);
    if (it == map->end() || it->second.empty()) return nullptr;
    return &it->second;
  };
  // One record's statements hold a few rows in each subquery: they are
  // planned without automatic indexes. A customer's may hold many.
  if (auto m = one_order_re().match(sql)) {
    auto e = entry("order");
    if (!e) return std::nullopt;
    return Connection::Rewritten{"SELECT " + m->group(1) + " FROM (" + *e + ")", true};
  }
  if (auto m = cust_orders_re().match(sql)) {
    auto e = entry("cust_orders");
    if (!e) return std::nullopt;
    // The LIMIT keeps the ordering of the tail from walking every order by
    // a date index instead of the customer's few by theirs.
    return Connection::Rewritten{
        "SELECT * FROM (" + *e + " LIMIT -1) AS v_order WHERE 1 = 1 " + text::strip(m->group(1)), false};
  }
  if (one_cust_re().match(sql)) {
    auto e = entry("customer");
    if (!e) return std::nullopt;
    return Connection::Rewritten{"SELECT * FROM (" + *e + ")", false};
  }
  if (auto m = one_order_lines_re().match(sql)) {
    auto e = entry("lines");
    if (!e) return std::nullopt;
    return Connection::Rewritten{"SELECT * FROM (" + *e + ") " + text::strip(m->group(1)), true};
  }
  if (one_lot_re().match(sql)) {
    auto e = entry("lot");
    if (!e) return std::nullopt;
    return Connection::Rewritten{"SELECT * FROM (" + *e + ")", true};
  }
  return std::nullopt;
}

// ---- Held views ----

namespace {

struct HeldView {
  const char* view;
  std::vector<std::string> nocase;
  std::vector<std::string> keys;
};
const std::vector<HeldView>& held_views() {
  static const std::vector<HeldView> h = {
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
  try {
    for (const auto& h : held_views()) {
      std::string view = h.view;
      std::string copy = "_held_" + view;
      Value stored =
          conn.execute_plain("SELECT sql FROM sqlite_temp_master WHERE type = 'view' AND name = ?", {Value(view)})
              .scalar();
      if (stored.is_none()) break;
      making = view;
      conn.execute_plain("CREATE TEMP TABLE " + quote_ident(copy) + " AS SELECT * FROM " + view + " LIMIT 0");
      auto cols = conn.execute_plain("PRAGMA temp.table_info(" + quote_ident(copy) + ")").fetchall();
      conn.execute_plain("DROP TABLE temp." + quote_ident(copy));
      std::string defs;
      std::vector<std::string> names;
      for (const auto& c : cols) {
        std::string name = c[1].str(), type = c[2].is_none() ? "" : c[2].str();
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
