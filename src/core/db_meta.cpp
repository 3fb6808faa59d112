// The meta store, sequential ids and the creation of a database file.
#include <stdexcept>

#include "core/db.h"
#include "core/db_vocab.h"

namespace kr::db {

// A missing row, a stored NULL and a stored empty text all give the fallback. set_meta keeps the
// same rule from its side by deleting the row instead of storing a blank.
Value get_meta(Connection& conn, std::string_view key, const Value& fallback) {
  auto row = conn.execute("SELECT v FROM meta WHERE k = ?", {Value(key)}).fetchone();
  if (!row) return fallback;
  const Value& v = (*row)[0];
  if (v.is_none() || (v.is_string() && v.str().empty())) return fallback;
  return v;
}

void set_meta(Connection& conn, std::string_view key, const Value& value) {
  if (value.is_none() || (value.is_string() && value.str().empty())) {
    conn.execute("DELETE FROM meta WHERE k = ?", {Value(key)});
    return;
  }
  conn.execute("INSERT OR REPLACE INTO meta (k, v) VALUES (?, ?)", {Value(key), value});
}

// Takes the highest number already used after the prefix and adds one, so gaps are not refilled.
// With prefix "L-" and width 4, the keys L-0007, L-0012 and L-12a give L-0013, as L-12a is not all
// digits. Nothing is reserved: until the caller inserts the row, a second call returns the same
// id.
std::string next_id(Connection& conn, std::string_view table, std::string_view col, std::string_view prefix,
                    int width) {
  std::string sql = "SELECT " + quote_ident(col) + " AS k FROM " + quote_ident(table) + " WHERE " +
                    quote_ident(col) + " LIKE ?";
  int64_t best = 0;
  auto cur = conn.execute(sql, {Value(std::string(prefix) + "%")});
  while (auto row = cur.fetchone()) {
    std::string s = (*row)[0].str();
    if (s.size() <= prefix.size()) continue;
    std::string_view rest = std::string_view(s).substr(prefix.size());
    bool digits = true;
    for (char c : rest)
      if (c < '0' || c > '9') digits = false;
    if (!digits) continue;
    // Leading zeros count only as a number; a run too long for 64 bits
    // cannot be a key this program issued.
    size_t nz = rest.find_first_not_of('0');
    std::string_view sig = nz == std::string_view::npos ? std::string_view("0") : rest.substr(nz);
    // Eighteen digits stay below 10^18, so stoll cannot throw out_of_range and best + 1 cannot
    // overflow.
    if (sig.size() > 18) continue;
    int64_t n = std::stoll(std::string(sig));
    if (n > best) best = n;
  }
  std::string num = std::to_string(best + 1);
  // The width is a minimum: 12345 with width 4 keeps its five digits.
  if (static_cast<int>(num.size()) < width) num.insert(0, static_cast<size_t>(width) - num.size(), '0');
  return std::string(prefix) + num;
}

namespace {

// The one-time steps a database runs once, each marked by its key. A new
// file runs them over empty tables, where each has nothing to do.
const char* const kOneTimeKeys[] = {
    "woo_stores_seeded",        "coa_reports_seeded",           "lot_purity_synced",
    "drafts_backed_out",        "blank_ship_states_cleared",    "retail_at_sale_filled",
    "held_lot_overrides_cleared", "excel_serial_dates_repaired", "rep_code_discount_filled",
    "rep_code_discount_filled_own", "excel_serial_movements_rebuilt",
};

// Matches an object of any kind by name, in the main file's schema alone; temporary objects are
// listed elsewhere.
bool has_main_object(Connection& conn, const char* name) {
  return conn.execute_plain("SELECT 1 FROM main.sqlite_master WHERE name = ?", {Value(name)}).fetchone().has_value();
}

// The key is set even when such a product was already there, so the product is added at most once
// and stays gone if someone deletes it later.
void seed_testing_sku(Connection& conn) {
  if (!get_meta(conn, "testing_sku_added").is_none()) return;
  bool have = conn.execute("SELECT 1 FROM products WHERE product_type = ? OR sku = 'TESTING' LIMIT 1",
                           {Value(TESTING)})
                  .fetchone()
                  .has_value();
  if (!have)
    conn.execute("INSERT INTO products (sku, product_name, product_type, notes) VALUES (?, ?, ?, ?)",
                 {Value("TESTING"), Value("Paid testing (third-party lab)"), Value(TESTING),
                  Value("Billed service: enter the amount on each order line.")});
  set_meta(conn, "testing_sku_added", Value("1"));
  conn.commit();
}

// With duplicate numbers in the table, creating the unique index would fail, so it is skipped and
// the database still opens. The next init_db tries again, and IF NOT EXISTS makes a repeat
// harmless.
void make_invoice_index(Connection& conn) {
  // A blank invoice number is no number: it neither blocks the index nor
  // collides with another blank.
  bool dup = conn.execute_plain(
                     "SELECT 1 FROM orders WHERE invoice_number IS NOT NULL AND invoice_number <> '' "
                     "GROUP BY invoice_number HAVING COUNT(*) > 1 LIMIT 1")
                 .fetchone()
                 .has_value();
  if (!dup)
    conn.execute_plain(
        "CREATE UNIQUE INDEX IF NOT EXISTS ux_orders_invoice ON orders(invoice_number) "
        "WHERE invoice_number IS NOT NULL AND invoice_number <> ''");
}

}  // namespace

std::unique_ptr<Connection> init_db(const fs::path& path) {
  auto conn = connect(path);
  conn->books_open = 1;
  // Must be asked before the schema script runs, because afterwards the meta table is there in an
  // old file and a new one alike.
  bool brand_new = !has_main_object(*conn, "meta");
  drop_temp_views(*conn);
  conn->executescript(schema_parts().tables);
  conn->commit();
  make_invoice_index(*conn);
  if (!install_views(*conn)) throw std::runtime_error("the views could not be created");
  seed_testing_sku(*conn);
  if (brand_new) {
    // In a new file the one-time steps are marked as done straight away. OR IGNORE leaves a key
    // that already has a value as it is.
    for (const char* key : kOneTimeKeys)
      conn->execute("INSERT OR IGNORE INTO meta (k, v) VALUES (?, datetime('now'))", {Value(key)});
    conn->execute("INSERT OR IGNORE INTO meta (k, v) VALUES ('ruo_mode', 'website')");
    conn->commit();
  }
  try {
    // This lets SQLite refresh its query planner statistics. It is a matter of speed, so a DbError
    // here does not stop the database from opening.
    conn->execute_plain("PRAGMA optimize");
  } catch (const DbError&) {
  }
  conn->commit();
  conn->books_open = 0;
  return conn;
}

std::unique_ptr<Connection> init_db() { return init_db(db_path()); }

}  // namespace kr::db
