// The kept figures: their tables, the triggers that mark what a write
// touches, the work before a commit, and the check against the views.
#include "db/kept.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "core/log.h"
#include "core/text.h"
#include "db/db.h"
#include "db/kept_sums.h"

namespace kr::db {

namespace {

// Bumped when the tables, triggers or refresh change shape, so a file kept
// by another build is filled again.
constexpr const char* kKeptVersion = "9";
constexpr const char* kTagKey = "kept_figures_tag";

std::string kept_tag() { return views_tag() + "/" + kKeptVersion; }

// Set while marks may be waiting in a file this process uses: seen when a
// connection opened, or left by a refresh that failed; cleared by a refresh
// that worked every mark out. Readers then read the views, so no statement
// has to ask for marks before each read.
std::atomic<bool> g_marks_left{false};

// The table each kept table takes its row ids from, so that a scan or an
// index of the kept table walks records in the order the view would.
struct KeptShape {
  KeptTable t;
  const char* base;
  const char* mark;  // the kind of mark that refreshes a row
  std::vector<std::vector<const char*>> indexes;
};

const std::vector<KeptShape>& shapes() {
  static const std::vector<KeptShape> s = {
      {{"v_lot_cost", "kept_lot_cost", "lot_id"}, "lots", "cost", {}},
      {{"v_lot", "kept_lot", "lot_id"},
       "lots",
       "lot",
       {{"sku", "status", "is_sellable", "holder", "vials_available", "vials_on_hand", "inventory_value",
         "parent_lot_id", "loaded_vial_cost"}}},
      {{"v_order_line", "kept_order_line", "id"},
       "order_lines",
       "lines",
       // A product's lines come newest first, read from the index alone.
       {{"order_id"},
        {"lot_id"},
        {"sku", "order_date DESC", "order_id DESC", "line_number", "quantity", "lot_id"},
        {"customer_id"}}},
      {{"v_order", "kept_order", "order_id"}, "orders", "order", {{"customer_id"}, {"order_date"}}},
      {{"v_customer", "kept_customer", "customer_id"}, "customers", "customer", {}},
      {{"v_sku", "kept_sku", "sku"}, "products", "sku", {}},
  };
  return s;
}

}  // namespace

const char* kept_lot_stock_where() {
  // A lot adds to its product's free vials, stock on hand (of live lots),
  // stock value or count of active lots; the others add a whole 0 to each
  // sum, which changes neither a sum nor its type.
  return "((is_sellable = 1 AND holder IS NULL AND vials_available > 0) OR (COALESCE(status, '') NOT IN "
         "('Disposed', 'Expired', 'Recalled') AND (typeof(vials_on_hand) <> 'integer' OR vials_on_hand <> 0)) OR "
         "inventory_value <> 0 OR status IN ('Available', 'Reserved', 'Quarantine'))";
}

namespace {

const KeptShape* shape_of_view(const std::string& view) {
  for (const auto& s : shapes())
    if (view == s.t.view) return &s;
  return nullptr;
}

// ---- The tables ----

struct Column {
  std::string name, type, collation;
};

// The view's columns with the declared type and collation of the stored
// column each comes from (none for a worked-out figure), read from the
// prepared statement.
std::vector<Column> view_columns(Connection& conn, const std::string& view) {
  sqlite3_stmt* st = nullptr;
  const std::string sql = "SELECT * FROM " + view;
  int rc = sqlite3_prepare_v2(conn.handle(), sql.c_str(), -1, &st, nullptr);
  if (rc != SQLITE_OK) conn.raise(rc, view);
  std::vector<Column> out;
  const int n = sqlite3_column_count(st);
  for (int i = 0; i < n; ++i) {
    Column c;
    c.name = sqlite3_column_name(st, i);
    const char* decl = sqlite3_column_decltype(st, i);
    if (decl) c.type = decl;
    const char* db = sqlite3_column_database_name(st, i);
    const char* table = sqlite3_column_table_name(st, i);
    const char* origin = sqlite3_column_origin_name(st, i);
    if (table && origin) {
      const char *type = nullptr, *coll = nullptr;
      int not_null = 0, pk = 0, autoinc = 0;
      if (sqlite3_table_column_metadata(conn.handle(), db, table, origin, &type, &coll, &not_null, &pk, &autoinc) ==
              SQLITE_OK &&
          coll && text::ascii_upper(coll) != "BINARY")
        c.collation = coll;
    }
    out.push_back(std::move(c));
  }
  sqlite3_finalize(st);
  return out;
}

// The orders the lists draw a page of, so that a page walks its own rows:
// written as the lists write their ORDER BY.
struct ListOrder {
  const char* table;
  const char* name;
  const char* terms;
};
constexpr ListOrder kListOrders[] = {
    {"kept_customer", "kept_customer_by_revenue", "lifetime_revenue DESC, name COLLATE NOCASE"},
    {"kept_customer", "kept_customer_by_owing",
     "outstanding_balance > 0.005 DESC, outstanding_balance DESC, COALESCE(last_order_date, '') DESC, name COLLATE "
     "NOCASE"},
};

void make_table(Connection& conn, const KeptShape& s) {
  const std::string table = s.t.table;
  conn.execute_plain("DROP TABLE IF EXISTS main." + quote_ident(table));
  std::string defs;
  for (const auto& c : view_columns(conn, s.t.view)) {
    if (!defs.empty()) defs += ", ";
    defs += quote_ident(c.name);
    // A line's id is the row id, as it is of the line itself.
    if (c.name == s.t.key && std::string(s.base) == "order_lines") {
      defs += " INTEGER PRIMARY KEY";
      continue;
    }
    if (!c.type.empty()) defs += " " + c.type;
    if (!c.collation.empty()) defs += " COLLATE " + c.collation;
  }
  conn.execute_plain("CREATE TABLE main." + quote_ident(table) + " (" + defs + ")");
  if (std::string(s.base) != "order_lines")
    conn.execute_plain("CREATE UNIQUE INDEX main." + quote_ident(table + "_key") + " ON " + quote_ident(table) + " (" +
                       quote_ident(s.t.key) + ")");
  for (const auto& cols : s.indexes) {
    // Named by its first column.
    std::string name = table + "_" + cols.front(), list;
    for (const char* c : cols) {
      // A column may be followed by its direction.
      const std::string col = c, name_of = col.substr(0, col.find(' '));
      list += (list.empty() ? "" : ", ") + quote_ident(name_of) + col.substr(name_of.size());
    }
    conn.execute_plain("CREATE INDEX main." + quote_ident(name) + " ON " + quote_ident(table) + " (" + list + ")");
  }
  // A product's stock figures sum those of its lots that add to them,
  // read from this index alone: the sold-out and dead lots a product piles
  // up over the years add nothing and are not in it.
  if (table == "kept_lot")
    conn.execute_plain(
        "CREATE INDEX main.kept_lot_stock ON kept_lot (sku, is_sellable, holder, vials_available, status, "
        "vials_on_hand, inventory_value) WHERE " +
        std::string(kept_lot_stock_where()));
  for (const auto& o : kListOrders)
    if (table == o.table)
      conn.execute_plain("CREATE INDEX main." + quote_ident(o.name) + " ON " + quote_ident(table) + " (" + o.terms +
                         ")");
}

bool tables_there(Connection& conn) {
  auto n = conn.execute_plain(
                   "SELECT COUNT(*) FROM main.sqlite_master WHERE type = 'table' AND name IN ('kept_marks', "
                   "'kept_lot_cost', 'kept_lot', 'kept_order_line', 'kept_order', 'kept_customer', 'kept_sku', "
                   "'kept_sku_sums')")
               .scalar();
  return n.as_int() == 8;
}

// ---- The marks triggers ----

// A statement that marks records, written for the row {R} (NEW or OLD).
struct Marker {
  const char* sql;
};

// What each base table's writes mark. `always` runs on every insert,
// update and delete; each of `deep` only when the row comes or goes, or an
// update changes one of its columns (what the dependent records read).
//
// An order is marked twice over: `order` works out its own row (its money:
// payments, refunds, the fields typed on it) from its kept lines; `lines`
// works out its lines first (what a line reads: the line itself, its order's
// date, status, customer, its product, its lot's cost), then the order.
struct Deep {
  std::vector<const char*> columns;
  std::vector<const char*> markers;
};
struct TableMarks {
  const char* table;
  std::vector<const char*> always;
  std::vector<Deep> deep;
};

#define KEPT_ONE(kind, col) "SELECT '" kind "', {R}." col " WHERE {R}." col " IS NOT NULL"

const std::vector<TableMarks>& table_marks() {
  static const std::vector<TableMarks> m = {
      {"lots", {KEPT_ONE("cost", "lot_id"), KEPT_ONE("sku", "sku")}, {}},
      {"qc_entries", {KEPT_ONE("cost", "lot_id")}, {}},
      {"order_lines",
       {KEPT_ONE("lines", "order_id")},
       // The vials returned from the line count for the lot they went back
       // into by the line's order.
       {{{"id", "order_id", "sku", "lot_id", "quantity", "price_override", "price_list_price", "retail_at_sale"},
         {KEPT_ONE("lot", "lot_id"), KEPT_ONE("sku", "sku"),
          "SELECT 'lot', lot_id FROM returned_items WHERE order_line_id = {R}.id AND lot_id IS NOT NULL"}}}},
      {"orders",
       {KEPT_ONE("order", "order_id"), KEPT_ONE("customer", "customer_id")},
       {{{"order_id", "status", "draft"},
         {"SELECT 'lot', lot_id FROM order_lines WHERE order_id = {R}.order_id AND lot_id IS NOT NULL",
          "SELECT 'sku', sku FROM order_lines WHERE order_id = {R}.order_id AND sku IS NOT NULL",
          "SELECT 'lot', ri.lot_id FROM returned_items ri JOIN order_lines ol ON ol.id = ri.order_line_id "
          "WHERE ol.order_id = {R}.order_id AND ri.lot_id IS NOT NULL"}},
        {{"order_id", "order_date", "status", "reship_of", "customer_id", "draft"}, {KEPT_ONE("lines", "order_id")}}}},
      {"customers",
       {KEPT_ONE("customer", "customer_id")},
       {{{"customer_id", "name"}, {"SELECT 'lines', order_id FROM orders WHERE customer_id = {R}.customer_id"}}}},
      {"products",
       {KEPT_ONE("sku", "sku")},
       {{{"sku", "product_name", "retail_price", "product_type", "est_vial_cost", "per_vial_commission",
          "reorder_point_vials", "no_reorder", "not_for_sale", "strength_mg_per_vial"},
         {"SELECT 'lot', lot_id FROM lots WHERE sku = {R}.sku",
          "SELECT 'lot', lot_id FROM order_lines WHERE sku = {R}.sku AND lot_id IS NOT NULL",
          "SELECT 'lines', order_id FROM order_lines WHERE sku = {R}.sku"}}}},
      {"payments", {KEPT_ONE("order", "order_id")}, {}},
      {"refunds", {KEPT_ONE("order", "order_id")}, {}},
      {"returned_items",
       {KEPT_ONE("lot", "lot_id"),
        "SELECT 'lot', lot_id FROM order_lines WHERE id = {R}.order_line_id AND lot_id IS NOT NULL",
        "SELECT 'lines', order_id FROM order_lines WHERE id = {R}.order_line_id"},
       {}},
      {"own_sale_lines", {KEPT_ONE("lot", "lot_id")}, {}},
      {"own_sales",
       {},
       {{{"id", "status"},
         {"SELECT 'lot', lot_id FROM own_sale_lines WHERE sale_id = {R}.id AND lot_id IS NOT NULL"}}}},
      {"stock_moves", {KEPT_ONE("lot", "from_lot"), KEPT_ONE("lot", "to_lot")}, {}},
      {"payment_method_costs",
       {"SELECT 'order', order_id FROM orders WHERE payment_method = {R}.method COLLATE NOCASE"},
       {}},
      {"promo_codes",
       {},
       {{{"code", "affiliate_id"}, {"SELECT 'order', order_id FROM orders WHERE promo_code = {R}.code"}}}},
      {"price_lists", {}, {{{"id", "name"}, {"SELECT 'order', order_id FROM orders WHERE price_list_id = {R}.id"}}}},
      {"ruo_agreements", {KEPT_ONE("customer", "customer_id")}, {}},
  };
  return m;
}

#undef KEPT_ONE

std::string for_row(const char* marker, const std::string& row, const std::string& condition) {
  std::string s = marker;
  for (size_t at; (at = s.find("{R}")) != std::string::npos;) s.replace(at, 3, row);
  // A marker without a WHERE of its own gets one for the condition.
  if (!condition.empty()) s += (s.find(" WHERE ") == std::string::npos ? " WHERE " : " AND ") + condition;
  return "INSERT OR IGNORE INTO kept_marks (kind, key) " + s + ";\n";
}

struct Trigger {
  std::string name, sql;
};

// Stored in the file, so that every writer marks what it touches, a
// program without the views (an upgrade step, a plain connection) too.
const std::vector<Trigger>& triggers() {
  static const std::vector<Trigger> out = [] {
    std::vector<Trigger> made;
    for (const auto& t : table_marks()) {
      for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
        const std::string name = std::string("kept_mark_") + t.table + "_" + text::ascii_lower(op);
        std::vector<std::string> rows;
        if (std::string(op) != "DELETE") rows.push_back("NEW");
        if (std::string(op) != "INSERT") rows.push_back("OLD");
        std::string body;
        for (const auto& row : rows) {
          for (const char* m : t.always) body += for_row(m, row, "");
          for (const auto& d : t.deep) {
            std::string changed;
            if (std::string(op) == "UPDATE") {
              for (const char* c : d.columns)
                changed += std::string(changed.empty() ? "" : " OR ") + "OLD." + c + " IS NOT NEW." + c;
              changed = "(" + changed + ")";
            }
            for (const char* m : d.markers) body += for_row(m, row, changed);
          }
        }
        made.push_back(
            {name, "CREATE TRIGGER " + name + " AFTER " + op + " ON " + t.table + " BEGIN\n" + body + "END"});
      }
    }
    return made;
  }();
  return out;
}

void make_triggers(Connection& conn) {
  for (const auto& t : triggers()) {
    conn.execute_plain("DROP TRIGGER IF EXISTS main." + quote_ident(t.name));
    conn.execute_plain(t.sql);
  }
}

bool triggers_there(Connection& conn) {
  size_t found = 0;
  for (const auto& r :
       conn.execute_plain(
               "SELECT name, sql FROM main.sqlite_master WHERE type = 'trigger' AND name LIKE 'kept\\_mark\\_%' "
               "ESCAPE '\\'")
           .fetchall())
    if (is_kept_trigger(r[0].str(), r[1].text_or_empty())) ++found;
  return found == triggers().size();
}

// ---- Refreshing ----

const std::string& statement(Connection& conn, const std::string& key) {
  const auto& fast = fast_sql(conn);
  auto it = fast.find(key);
  if (it == fast.end() || it->second.empty()) throw OperationalError("the kept figures' statements are missing", 1);
  return it->second;
}

// The kept table's columns, in order: the view's, so the same for every
// file kept for these views.
std::vector<std::string> columns_of(Connection& conn, const std::string& table) {
  static std::mutex mu;
  static std::map<std::string, std::vector<std::string>> known;
  const std::string key = kept_tag() + "/" + table;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = known.find(key);
    if (it != known.end()) return it->second;
  }
  auto cols = table_columns(conn, table);
  std::lock_guard<std::mutex> lock(mu);
  if (!cols.empty()) known[key] = cols;
  return cols;
}

// The columns a kept table's rows are found by: its key and the first
// column of each index. A row whose other columns change is updated in
// place, leaving the indexes that don't hold them alone.
std::set<std::string> indexed_columns(const KeptShape& s) {
  std::set<std::string> out{s.t.key};
  for (const auto& cols : s.indexes) out.insert(cols.front());
  return out;
}

// Whether two rows' columns hold the same values, of the same types and
// byte for byte (a name whose case changed is a change).
std::string same_values(const std::vector<std::string>& cols, const std::string& a, const std::string& b) {
  std::string out;
  for (const auto& c : cols) {
    const std::string x = a + "." + quote_ident(c), y = b + "." + quote_ident(c);
    out += (out.empty() ? "" : " AND ") + x + " IS " + y + " COLLATE BINARY AND typeof(" + x + ") = typeof(" + y + ")";
  }
  return out.empty() ? "1" : out;
}

// Beyond this many marked records a table's rows are put in afresh rather
// than compared one by one.
constexpr int64_t kFewMarks = 32;

// The statements that put a kept table's rows in place, made once per
// version of the views.
struct PutStatements {
  std::string whole_delete, whole_insert;  // every marked record's rows, afresh
  std::string few_delete, few_upsert;      // a few, written where they differ
};

PutStatements make_put_statements(Connection& conn, const KeptShape& s, const std::string& rows_sql,
                                  const std::string& few_rows_sql) {
  PutStatements out;
  const std::string name = quote_ident(s.t.table);
  const std::string table = "main." + name;
  const std::string marks = std::string("(SELECT key FROM kept_marks WHERE kind = '") + s.mark + "')";
  const bool lines = std::string(s.base) == "order_lines";
  // Lines are kept by their order: a change to one line moves the others'
  // numbers.
  const std::string key = lines ? "order_id" : s.t.key;
  const auto cols = columns_of(conn, s.t.table);
  std::string list;
  for (const auto& c : cols) list += ", " + quote_ident(c);
  auto rows_of = [&](const std::string& sql) {
    return lines ? "SELECT v.id, v.* FROM (" + sql + ") v"
                 : "SELECT b.rowid, v.* FROM (" + sql + ") v JOIN main." + s.base + " b ON b." + s.t.key + " = v." +
                       s.t.key;
  };
  const std::string rows = rows_of(rows_sql);
  out.whole_delete = "DELETE FROM " + table + " WHERE " + key + " IN " + marks;
  out.whole_insert = "INSERT INTO " + table + " (rowid" + list + ") " + rows;
  // The indexed columns stored as the record stores them are compared with
  // the record itself: a row whose record is gone, took another row id or
  // moved in one of them is taken out and put back whole. The other
  // columns are written in place, only when one of them changed.
  const auto indexed = indexed_columns(s);
  const auto base_cols = columns_of(conn, s.base);
  const std::set<std::string> stored(base_cols.begin(), base_cols.end());
  std::vector<std::string> moved, plain;
  for (const auto& c : cols) (indexed.count(c) && stored.count(c) ? moved : plain).push_back(c);
  std::string same_as_record;
  for (const auto& c : moved) {
    const std::string x = "b." + quote_ident(c), y = name + "." + quote_ident(c);
    same_as_record += " AND " + x + " IS " + y + " COLLATE BINARY AND typeof(" + x + ") = typeof(" + y + ")";
  }
  out.few_delete = "DELETE FROM " + table + " WHERE " + key + " IN " + marks + " AND NOT EXISTS (SELECT 1 FROM main." +
                   s.base + " b WHERE b.rowid = " + name + ".rowid" + same_as_record + ")";
  std::string set;
  for (const auto& c : plain) set += (set.empty() ? "" : ", ") + quote_ident(c) + " = excluded." + quote_ident(c);
  out.few_upsert = "INSERT INTO " + table + " (rowid" + list + ") " + rows_of(few_rows_sql) +
                   " WHERE true ON CONFLICT (" + quote_ident(s.t.key) + ") DO " +
                   (set.empty() ? std::string("NOTHING")
                                : "UPDATE SET " + set + " WHERE NOT (" + same_values(plain, name, "excluded") + ")");
  return out;
}

// Puts the rows `rows_sql` gives in place of the kept rows of the `marked`
// records (-1: every record, the table filled afresh). Many go straight in.
// A few are written only where they differ: a record's unchanged row, or
// its unchanged indexed columns, leave their pages alone, so the commit
// writes fewer of them. A few records' rows come from `few_rows_sql` when
// given (the same rows, worked out from sums that hold only while the
// figures are kept current).
void put_rows(Connection& conn, const KeptShape& s, const std::string& rows_sql, int64_t marked,
              const std::string& few_rows_sql = {}) {
  static std::mutex mu;
  static std::map<std::string, PutStatements> made;
  const std::string tag = kept_tag() + "/" + s.t.table;
  const PutStatements* put = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = made.find(tag);
    if (it != made.end()) put = &it->second;
  }
  if (!put) {
    PutStatements fresh = make_put_statements(conn, s, rows_sql, few_rows_sql.empty() ? rows_sql : few_rows_sql);
    std::lock_guard<std::mutex> lock(mu);
    put = &made.emplace(tag, std::move(fresh)).first->second;
  }
  if (marked < 0 || marked > kFewMarks) {
    conn.execute_plain(put->whole_delete);
    conn.execute_plain(put->whole_insert);
    return;
  }
  conn.execute_plain(put->few_delete);
  conn.execute_plain(put->few_upsert);
}

const KeptShape& shape(const char* table) {
  for (const auto& s : shapes())
    if (std::string(table) == s.t.table) return s;
  throw std::logic_error("no kept table");
}

// How many marks of each kind wait, read once per refresh; each step that
// marks more records adds what its statement inserted, so no step asks
// again.
struct Pending {
  int64_t cost = 0, lot = 0, lines = 0, order = 0, customer = 0, sku = 0;
  // Every record is marked: the tables are being filled afresh.
  bool whole = false;
  bool any() const { return cost || lot || lines || order || customer || sku; }
};

Pending pending(Connection& conn) {
  Pending p;
  for (const auto& r : conn.execute_plain("SELECT kind, COUNT(*) FROM kept_marks GROUP BY kind").fetchall()) {
    const std::string k = r[0].text_or_empty();
    const int64_t n = r[1].as_int();
    (k == "cost"       ? p.cost
     : k == "lot"      ? p.lot
     : k == "lines"    ? p.lines
     : k == "order"    ? p.order
     : k == "customer" ? p.customer
                       : p.sku) += n;
  }
  return p;
}

// Runs a statement that marks records of a kind, counting them in `kind`.
void mark(Connection& conn, const std::string& sql, int64_t& kind) { kind += conn.execute_plain(sql).rowcount(); }

// Lots' costs first (a lot's own facts and QC entries): a cost that moved
// reaches the lines costed with it. Their split lots cost what the batch
// costs.
void refresh_costs(Connection& conn, Pending& p) {
  auto x = [&](const std::string& sql) { conn.execute_plain(sql); };
  const std::string lots = "(SELECT key FROM kept_marks WHERE kind = 'cost')";
  mark(conn,
       "INSERT OR IGNORE INTO kept_marks (kind, key) SELECT 'cost', lot_id FROM lots "
       "WHERE COALESCE(parent_lot_id, '') <> '' AND parent_lot_id COLLATE NOCASE IN " +
           lots,
       p.cost);
  // A lot whose cost is worked out again has its stock worked out too.
  mark(conn, "INSERT OR IGNORE INTO kept_marks (kind, key) SELECT 'lot', key FROM kept_marks WHERE kind = 'cost'",
       p.lot);
  // What the marked lots were, to see whose cost moved.
  x("DELETE FROM temp.kept_was");
  x("INSERT INTO temp.kept_was (lot_id, sku, parent, cost) SELECT k.lot_id, k.sku, k.parent_lot_id, c.loaded_vial_cost "
    "FROM kept_lot k LEFT JOIN kept_lot_cost c ON c.lot_id = k.lot_id WHERE k.lot_id IN " +
    lots);
  mark(conn, "INSERT OR IGNORE INTO kept_marks (kind, key) SELECT 'sku', sku FROM temp.kept_was WHERE sku IS NOT NULL",
       p.sku);
  put_rows(conn, shape("kept_lot_cost"), statement(conn, "refresh_lot_cost"), p.whole ? -1 : p.cost);
  // Lots whose cost, product or batch moved: the lines costed with them, the
  // returns put back into them, and the lines of their products costed at
  // the product's average.
  x("DELETE FROM temp.kept_moved");
  int64_t moved = 0;
  mark(conn,
       "INSERT INTO temp.kept_moved (lot_id, sku) SELECT m.key, COALESCE(l.sku, w.sku) FROM kept_marks m "
       "LEFT JOIN temp.kept_was w ON w.lot_id = m.key LEFT JOIN lots l ON l.lot_id = m.key "
       "LEFT JOIN kept_lot_cost c ON c.lot_id = m.key WHERE m.kind = 'cost' AND ((w.lot_id IS NULL) <> (l.lot_id IS "
       "NULL) OR w.sku IS NOT l.sku OR w.parent IS NOT l.parent_lot_id OR w.cost IS NOT c.loaded_vial_cost)",
       moved);
  if (!moved) return;
  x("INSERT OR IGNORE INTO temp.kept_moved (lot_id, sku) SELECT w.lot_id, w.sku FROM temp.kept_was w "
    "JOIN temp.kept_moved v ON v.lot_id = w.lot_id WHERE w.sku IS NOT v.sku");
  mark(conn,
       "INSERT OR IGNORE INTO kept_marks (kind, key) SELECT 'lines', order_id FROM order_lines "
       "WHERE lot_id IN (SELECT lot_id FROM temp.kept_moved)",
       p.lines);
  mark(conn,
       "INSERT OR IGNORE INTO kept_marks (kind, key) SELECT 'sku', sku FROM order_lines "
       "WHERE lot_id IN (SELECT lot_id FROM temp.kept_moved) AND sku IS NOT NULL",
       p.sku);
  mark(conn,
       "INSERT OR IGNORE INTO kept_marks (kind, key) SELECT 'lines', ol.order_id FROM returned_items ri "
       "JOIN order_lines ol ON ol.id = ri.order_line_id WHERE ri.lot_id IN (SELECT lot_id FROM temp.kept_moved)",
       p.lines);
  mark(conn,
       "INSERT OR IGNORE INTO kept_marks (kind, key) SELECT 'lines', ol.order_id FROM order_lines ol "
       "LEFT JOIN kept_lot_cost c ON c.lot_id = ol.lot_id WHERE ol.sku IN (SELECT sku FROM temp.kept_moved) "
       "AND c.loaded_vial_cost IS NULL",
       p.lines);
}

// Lots' stock and figures, from their kept costs; their products' sums
// read them.
void refresh_lots(Connection& conn, Pending& p) {
  mark(conn,
       "INSERT OR IGNORE INTO kept_marks (kind, key) SELECT 'sku', sku FROM lots WHERE lot_id IN (SELECT key FROM "
       "kept_marks WHERE kind = 'lot') AND sku IS NOT NULL",
       p.sku);
  put_rows(conn, shape("kept_lot"), statement(conn, "refresh_lot"), p.whole ? -1 : p.lot);
}

// Each kept line's share of its product's sums, as a SELECT over the kept
// lines `k` of the orders `orders` (every line when empty), each with its
// order `o` (NULL for a line without one). Counted as the product's sales:
// a line of an order neither cancelled nor a draft (or of no order at all);
// waiting: a line without a lot on a Pending order that is not a draft.
// `sign` is "" or "-".
std::string line_shares(const std::string& sign, const std::string& order_table, const std::string& orders) {
  const std::string counted =
      "(CASE WHEN o.order_id IS NULL THEN 1 WHEN o.status = 'Cancelled' OR o.draft <> 0 THEN 0 ELSE 1 END)";
  const std::string waits =
      "(CASE WHEN o.order_id IS NOT NULL AND COALESCE(k.lot_id, '') = '' AND o.status = 'Pending' "
      "AND COALESCE(o.draft, 0) = 0 THEN 1 ELSE 0 END)";
  return "SELECT k.sku AS sku, " + sign + "CASE WHEN " + counted +
         " = 1 AND k.is_service = 0 THEN k.quantity ELSE 0 END AS sold, " + sign + "CASE WHEN " + counted +
         " = 1 THEN k.line_subtotal ELSE 0 END AS revenue, " + sign + "CASE WHEN " + counted +
         " = 1 THEN k.line_cost ELSE 0 END AS cogs, " + sign + counted + " AS counted, " + sign + "CASE WHEN " + waits +
         " = 1 THEN k.quantity ELSE 0 END AS waiting, " + sign + waits + " AS waits FROM kept_order_line k LEFT JOIN " +
         order_table + " o ON o.order_id = k.order_id WHERE " +
         (orders.empty() ? "" : "k.order_id IN " + orders + " AND ") + "k.sku IS NOT NULL";
}

// The products' sums as every kept line gives them now.
std::string sums_of_lines() {
  return "SELECT sku, SUM(sold) AS sold, ROUND(SUM(revenue), 2) AS revenue, ROUND(SUM(cogs), 2) AS cogs, "
         "SUM(counted) AS counted, SUM(waiting) AS waiting, SUM(waits) AS waits FROM (" +
         line_shares("", "orders", "") + ") GROUP BY sku";
}

// An order's lines, and their shares of the products' sums: each line's
// share as it was is taken off and its share now put on. A line's share as
// it was comes from its kept row and its order's kept row, both as the last
// refresh left them (an order's status or draft never changes without its
// lines being worked out again with it).
void refresh_lines(Connection& conn, Pending& p) {
  auto x = [&](const std::string& sql) { conn.execute_plain(sql); };
  const std::string orders = "(SELECT key FROM kept_marks WHERE kind = 'lines')";
  x("DELETE FROM temp.kept_delta");
  x("INSERT INTO temp.kept_delta " + line_shares("-", "kept_order", orders));
  put_rows(conn, shape("kept_order_line"), statement(conn, "refresh_order_line"), p.whole ? -1 : p.lines);
  x("INSERT INTO temp.kept_delta " + line_shares("", "orders", orders));
  x("INSERT INTO kept_sku_sums (sku, sold, revenue, cogs, counted, waiting, waits) "
    "SELECT sku, SUM(sold), ROUND(SUM(revenue), 2), ROUND(SUM(cogs), 2), SUM(counted), SUM(waiting), SUM(waits) "
    "FROM temp.kept_delta WHERE 1 GROUP BY sku "
    "ON CONFLICT (sku) DO UPDATE SET sold = sold + excluded.sold, revenue = ROUND(revenue + excluded.revenue, 2), "
    "cogs = ROUND(cogs + excluded.cogs, 2), counted = counted + excluded.counted, "
    "waiting = waiting + excluded.waiting, waits = waits + excluded.waits "
    "WHERE excluded.sold <> 0 OR excluded.revenue <> 0 OR excluded.cogs <> 0 OR excluded.counted <> 0 "
    "OR excluded.waiting <> 0 OR excluded.waits <> 0");
  mark(conn,
       "INSERT OR IGNORE INTO kept_marks (kind, key) SELECT 'sku', sku FROM temp.kept_delta GROUP BY sku "
       "HAVING SUM(sold) <> 0 OR ABS(SUM(revenue)) > 1e-9 OR ABS(SUM(cogs)) > 1e-9 OR SUM(counted) <> 0 "
       "OR SUM(waiting) <> 0 OR SUM(waits) <> 0",
       p.sku);
  // Lines worked out again change their order's figures.
  mark(conn, "INSERT OR IGNORE INTO kept_marks (kind, key) SELECT 'order', key FROM kept_marks WHERE kind = 'lines'",
       p.order);
}

// Orders' own rows, from their kept lines; the customers an order leaves
// and joins.
void refresh_orders(Connection& conn, Pending& p) {
  const std::string orders = "(SELECT key FROM kept_marks WHERE kind = 'order')";
  mark(conn,
       "INSERT OR IGNORE INTO kept_marks (kind, key) SELECT 'customer', customer_id FROM kept_order "
       "WHERE order_id IN " +
           orders +
           " AND customer_id IS NOT NULL UNION ALL SELECT 'customer', customer_id FROM orders WHERE order_id IN " +
           orders + " AND customer_id IS NOT NULL",
       p.customer);
  put_rows(conn, shape("kept_order"), statement(conn, "refresh_order"), p.whole ? -1 : p.order);
}

void run_refresh(Connection& conn, Pending p) {
  if (!p.any()) return;
  if (p.cost) refresh_costs(conn, p);
  if (p.lot) refresh_lots(conn, p);
  if (p.lines) refresh_lines(conn, p);
  if (p.order) refresh_orders(conn, p);
  if (p.customer)
    put_rows(conn, shape("kept_customer"), statement(conn, "refresh_customer"), p.whole ? -1 : p.customer);
  // A few products' stock figures come from the sums the lots' triggers
  // keep; a fill sums the lots themselves (the sums are made after it).
  if (p.sku)
    put_rows(conn, shape("kept_sku"), statement(conn, "refresh_sku"), p.whole ? -1 : p.sku,
             statement(conn, "refresh_sku_few"));
  conn.execute_plain("DELETE FROM kept_marks");
}

void make_work_tables(Connection& conn) {
  conn.execute_plain(
      "CREATE TEMP TABLE IF NOT EXISTS kept_delta (sku TEXT COLLATE NOCASE, sold, revenue, cogs, counted, waiting, "
      "waits)");
  conn.execute_plain(
      "CREATE TEMP TABLE IF NOT EXISTS kept_was (lot_id TEXT PRIMARY KEY COLLATE NOCASE, sku TEXT COLLATE NOCASE, "
      "parent TEXT, cost)");
  conn.execute_plain(
      "CREATE TEMP TABLE IF NOT EXISTS kept_moved (lot_id TEXT PRIMARY KEY COLLATE NOCASE, sku TEXT COLLATE NOCASE)");
}

std::string stored_tag(Connection& conn) {
  return conn.execute_plain("SELECT v FROM meta WHERE k = ?", {Value(kTagKey)}).scalar().text_or_empty();
}

bool any_marks(Connection& conn) {
  return conn.execute_plain("SELECT 1 FROM kept_marks LIMIT 1").fetchone().has_value();
}

// Every record marked, so the next refresh works out all of them.
void mark_everything(Connection& conn) {
  for (const char* sql : {"INSERT OR IGNORE INTO kept_marks (kind, key) SELECT 'cost', lot_id FROM lots",
                          "INSERT OR IGNORE INTO kept_marks (kind, key) SELECT 'lines', order_id FROM orders",
                          "INSERT OR IGNORE INTO kept_marks (kind, key) SELECT DISTINCT 'lines', order_id FROM "
                          "order_lines",
                          "INSERT OR IGNORE INTO kept_marks (kind, key) SELECT 'customer', customer_id FROM customers",
                          "INSERT OR IGNORE INTO kept_marks (kind, key) SELECT 'sku', sku FROM products"})
    conn.execute_plain(sql);
}

}  // namespace

bool is_kept_trigger(const std::string& name, const std::string& sql) {
  if (is_kept_sums_trigger(name, sql)) return true;
  for (const auto& t : triggers())
    if (t.name == name) return t.sql == sql;
  return false;
}

const std::vector<KeptTable>& kept_tables() {
  static const std::vector<KeptTable> t = [] {
    std::vector<KeptTable> out;
    for (const auto& s : shapes()) out.push_back(s.t);
    return out;
  }();
  return t;
}

void install_kept(Connection& conn) {
  conn.keeps_figures = false;
  conn.set_before_commit(nullptr);
  try {
    if (!tables_there(conn)) return;
    if (stored_tag(conn) != kept_tag()) return;
    // The statements must build for these views, or nothing is kept.
    if (fast_sql(conn).count("refresh_sku") == 0) return;
    if (!triggers_there(conn)) return;
    // The whole-business sums are kept with the rows, or neither is read.
    if (!kept_sums_there(conn)) return;
    make_work_tables(conn);
    if (any_marks(conn)) g_marks_left = true;
  } catch (const DbError& e) {
    log::warning(std::string("the kept figures are not in use on this connection: ") + e.what());
    return;
  }
  conn.set_before_commit([](Connection& c) { refresh_kept(c); });
  conn.keeps_figures = true;
}

void refresh_kept(Connection& conn) {
  if (!conn.keeps_figures) return;
  const Pending p = pending(conn);
  if (!p.any()) return;
  conn.execute_plain("SAVEPOINT kept_figures");
  try {
    run_refresh(conn, p);
    conn.execute_plain("RELEASE kept_figures");
    g_marks_left = false;
  } catch (const DbError& e) {
    g_marks_left = true;
    // The records' own changes go ahead; their figures are worked out at
    // the next commit or start, and readers read the views meanwhile.
    conn.execute_plain("ROLLBACK TO kept_figures");
    conn.execute_plain("RELEASE kept_figures");
    log::warning(std::string("the kept figures couldn't be brought up to date: ") + e.what());
  }
}

bool kept_current(Connection& conn) {
  // A transaction's own writes are marked until it commits.
  return conn.keeps_figures && !conn.in_transaction() && !g_marks_left;
}

void build_kept_figures(Connection& conn) {
  conn.commit();
  conn.execute_plain("BEGIN IMMEDIATE");
  try {
    conn.execute_plain(
        "CREATE TABLE IF NOT EXISTS main.kept_marks (kind TEXT NOT NULL, key TEXT NOT NULL COLLATE NOCASE, "
        "PRIMARY KEY (kind, key)) WITHOUT ROWID");
    conn.execute_plain("DELETE FROM main.kept_marks");
    for (const auto& s : shapes()) make_table(conn, s);
    // The products' sums of their lines' sales and waiting vials, moved by
    // each line's share as it changes. (Files kept by an earlier build held
    // each line's share in a table of its own.)
    conn.execute_plain("DROP TABLE IF EXISTS main.kept_line_shares");
    conn.execute_plain("DROP TABLE IF EXISTS main.kept_sku_sums");
    conn.execute_plain(
        "CREATE TABLE main.kept_sku_sums (sku TEXT PRIMARY KEY COLLATE NOCASE, sold, revenue, cogs, "
        "counted INTEGER, waiting, waits INTEGER)");
    make_triggers(conn);
    set_meta(conn, kTagKey, Value(kept_tag()));
    mark_everything(conn);
    make_work_tables(conn);
    const bool was = conn.keeps_figures;
    conn.keeps_figures = true;
    try {
      Pending all = pending(conn);
      all.whole = true;
      run_refresh(conn, all);
      build_kept_sums(conn);
    } catch (...) {
      conn.keeps_figures = was;
      throw;
    }
    conn.keeps_figures = was;
    conn.set_before_commit(nullptr);
    conn.commit();
    g_marks_left = false;
  } catch (...) {
    conn.rollback();
    throw;
  }
  install_kept(conn);
}

void keep_figures(Connection& conn, bool refill) {
  if (fast_sql(conn).count("refresh_sku") == 0) {
    // Views this program can't key: nothing is kept, and nothing marked.
    for (const auto& t : triggers()) conn.execute_plain("DROP TRIGGER IF EXISTS main." + quote_ident(t.name));
    conn.commit();
    log::warning("the derived views lack the pieces the kept figures need: pages read the views themselves");
    return;
  }
  bool current = false;
  try {
    current = tables_there(conn) && stored_tag(conn) == kept_tag();
  } catch (const DbError&) {
    current = false;
  }
  if (!current || refill) {
    build_kept_figures(conn);
    return;
  }
  if (!triggers_there(conn)) {
    // Triggers gone (a file from a program that dropped them): what was
    // written meanwhile went unmarked.
    build_kept_figures(conn);
    return;
  }
  // Sums missing or left behind are made again before the connection reads
  // them; marks still waiting then correct them as they correct the rows.
  keep_sums(conn);
  if (!conn.keeps_figures) install_kept(conn);
  if (!conn.keeps_figures) return;
  if (any_marks(conn)) {
    conn.execute_plain("BEGIN IMMEDIATE");
    conn.commit();  // the commit hook works the marks out
  }
  conn.commit();
}

namespace {

// The v_lot days to expiry as the view counts them, from its own text.
std::string days_expression(Connection& conn) {
  const auto sql = conn.execute_plain("SELECT sql FROM sqlite_temp_master WHERE type = 'view' AND name = 'v_lot'")
                       .scalar()
                       .text_or_empty();
  const size_t end = sql.find("AS days_to_expiry");
  const size_t begin = sql.rfind("CASE WHEN l.expiration_date", end);
  if (end == std::string::npos || begin == std::string::npos) return {};
  std::string e = sql.substr(begin, end - begin);
  for (size_t at; (at = e.find("l.expiration_date")) != std::string::npos;) e.replace(at, 2, "");
  return e;
}

struct Sources {
  std::mutex mu;
  std::map<std::string, std::map<std::string, std::string>> by_tag;
};
Sources& sources() {
  static Sources s;
  return s;
}

std::string source_for(Connection& conn, const KeptShape& s) {
  const std::string tag = kept_tag();
  auto& c = sources();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.by_tag.find(tag);
    if (it != c.by_tag.end()) {
      auto found = it->second.find(s.t.view);
      if (found != it->second.end()) return found->second;
    }
  }
  std::string made;
  if (std::string(s.t.view) == "v_lot") {
    const std::string days = days_expression(conn);
    if (!days.empty()) {
      std::string cols;
      for (const auto& col : columns_of(conn, s.t.table))
        cols += (cols.empty() ? "" : ", ") +
                (col == "days_to_expiry" ? "(" + days + ") AS days_to_expiry" : quote_ident(col));
      made = "(SELECT " + cols + " FROM kept_lot)";
    }
  } else {
    made = std::string("(SELECT * FROM ") + s.t.table + ")";
  }
  std::lock_guard<std::mutex> lock(c.mu);
  c.by_tag[tag][s.t.view] = made;
  return made;
}

std::string as_text(const Value& v) {
  if (v.is_none()) return "NULL";
  return v.str();
}

bool same(const Value& a, const Value& b) {
  if (a.is_none() || b.is_none()) return a.is_none() && b.is_none();
  if (a.is_number() && b.is_number()) {
    const double x = a.as_real(), y = b.as_real();
    return std::fabs(x - y) <= 1e-6 * std::max(1.0, std::fabs(y));
  }
  return a.str() == b.str() && a.is_number() == b.is_number();
}

}  // namespace

std::string kept_source(Connection& conn, const std::string& view) {
  const KeptShape* s = shape_of_view(view);
  if (!s || !kept_current(conn)) return {};
  return source_for(conn, *s);
}

namespace {

// Works every mark out now, in a transaction of its own, whether or not the
// connection's commits do it (its triggers may be gone).
void work_out_marks(Connection& conn) {
  conn.commit();
  conn.execute_plain("BEGIN IMMEDIATE");
  try {
    run_refresh(conn, pending(conn));
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
}

// The products' sums kept by difference against the sums of the kept
// lines: each kept line is compared with its view, so the sums are too.
std::vector<FigureDifference> sums_differences(Connection& conn) {
  std::map<std::string, Row> fresh;
  for (auto& r : conn.execute_plain(sums_of_lines()).fetchall()) fresh.emplace(text::ascii_lower(as_text(r["sku"])), r);
  static const char* const kSums[] = {"sold", "revenue", "cogs", "counted", "waiting", "waits"};
  std::vector<FigureDifference> out;
  std::set<std::string> seen;
  for (const auto& k : conn.execute_plain("SELECT * FROM kept_sku_sums").fetchall()) {
    const std::string sku = text::ascii_lower(as_text(k["sku"]));
    seen.insert(sku);
    auto it = fresh.find(sku);
    for (const char* col : kSums) {
      // A product without lines sums to nothing.
      const Value want = it == fresh.end() ? Value(0) : it->second[col];
      if (!same(k[col], want)) out.push_back({"kept_sku_sums", as_text(k["sku"]), col, as_text(k[col]), as_text(want)});
    }
  }
  for (const auto& [sku, r] : fresh)
    if (!seen.count(sku)) out.push_back({"kept_sku_sums", as_text(r["sku"]), "", "(no row)", "(a row)"});
  return out;
}

// Sums the products' figures again from the kept lines, and works out
// every product with them.
void sum_again(Connection& conn) {
  conn.commit();
  conn.execute_plain("BEGIN IMMEDIATE");
  try {
    conn.execute_plain("DELETE FROM kept_sku_sums");
    conn.execute_plain("INSERT INTO kept_sku_sums (sku, sold, revenue, cogs, counted, waiting, waits) " +
                       sums_of_lines());
    conn.execute_plain("INSERT OR IGNORE INTO kept_marks (kind, key) SELECT 'sku', sku FROM products");
    run_refresh(conn, pending(conn));
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
}

}  // namespace

std::vector<FigureDifference> check_kept_figures(Connection& conn, bool mend) {
  std::vector<FigureDifference> out;
  if (!tables_there(conn) || stored_tag(conn) != kept_tag())
    throw OperationalError("This database keeps no figures for these views yet: the next start fills them.", 1);
  make_work_tables(conn);
  if (any_marks(conn)) work_out_marks(conn);
  // (mark kind, key) of the records to work out again.
  std::set<std::pair<std::string, std::string>> wrong;
  for (const auto& s : shapes()) {
    const std::string key = s.t.key;
    const std::string kept = std::string(s.t.view) == "v_lot" ? source_for(conn, s) : std::string(s.t.table);
    auto a = conn.execute_plain("SELECT * FROM " + kept + " ORDER BY " + key);
    auto b = conn.execute_plain("SELECT * FROM " + std::string(s.t.view) + " ORDER BY " + key);
    auto ra = a.fetchone();
    auto rb = b.fetchone();
    // Compared as the key column compares, without case.
    auto order = [&](const Row& x, const Row& y) {
      const Value &p = x[key], &q = y[key];
      if (p.is_number() && q.is_number()) return p.as_real() < q.as_real() ? -1 : p.as_real() > q.as_real() ? 1 : 0;
      const std::string ps = text::ascii_lower(as_text(p)), qs = text::ascii_lower(as_text(q));
      return ps < qs ? -1 : ps > qs ? 1 : 0;
    };
    auto mark_of = [&](const Row& r) {
      return std::make_pair(std::string(s.mark),
                            as_text(std::string(s.base) == "order_lines" ? r["order_id"] : r[key]));
    };
    while (ra || rb) {
      const int cmp = !ra ? 1 : !rb ? -1 : order(*ra, *rb);
      if (cmp < 0) {
        out.push_back({s.t.table, as_text((*ra)[key]), "", "(a row)", "(no row)"});
        wrong.insert(mark_of(*ra));
        ra = a.fetchone();
        continue;
      }
      if (cmp > 0) {
        out.push_back({s.t.table, as_text((*rb)[key]), "", "(no row)", "(a row)"});
        wrong.insert(mark_of(*rb));
        rb = b.fetchone();
        continue;
      }
      for (size_t i = 0; i < rb->size(); ++i) {
        const std::string& col = rb->keys()[i];
        const Value kv = ra->get(col);
        if (!same(kv, (*rb)[i])) {
          out.push_back({s.t.table, as_text((*rb)[key]), col, as_text(kv), as_text((*rb)[i])});
          wrong.insert(mark_of(*rb));
          wrong.insert(mark_of(*ra));
        }
      }
      ra = a.fetchone();
      rb = b.fetchone();
    }
  }
  const auto sums = sums_differences(conn);
  out.insert(out.end(), sums.begin(), sums.end());
  if (mend && !wrong.empty()) {
    // A few products are worked out from their lots' stock sums: those are
    // made again from the kept lots first, so that a damaged sum is not
    // carried into the rows mended from it (the lots mended below then
    // move it as any change does).
    check_kept_sums(conn, true);
    conn.execute_plain("BEGIN IMMEDIATE");
    for (const auto& [kind, key] : wrong)
      conn.execute_plain("INSERT OR IGNORE INTO kept_marks (kind, key) VALUES (?, ?)", {Value(kind), Value(key)});
    conn.commit();
    work_out_marks(conn);
  }
  // Once the lines are right, so must be their sums.
  if (mend && (!sums.empty() || !wrong.empty()) && !sums_differences(conn).empty()) sum_again(conn);
  return out;
}

}  // namespace kr::db
