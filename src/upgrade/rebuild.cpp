// Tables an older file holds in a shape SQLite cannot change in place
// (a CHECK that must admit more values, a table that gained a store column),
// and the two small seeds the upgrade plants.
#include <algorithm>
#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/log.h"
#include "core/text.h"
#include "core/url.h"
#include "db/db.h"
#include "upgrade/upgrade.h"
#include "vocab/vocab.h"

namespace kr::upgrade {

std::string stored_sql(Connection& conn, std::string_view table) {
  Value v = conn.execute_plain("SELECT sql FROM main.sqlite_master WHERE type = 'table' AND name = ?", {Value(table)})
                .scalar();
  return v.is_string() ? v.str() : std::string();
}

bool has_main_object(Connection& conn, std::string_view name) {
  return conn.execute_plain("SELECT 1 FROM main.sqlite_master WHERE name = ?", {Value(name)}).fetchone().has_value();
}

bool has_column(const std::vector<std::string>& columns, std::string_view name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

namespace {

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// `sql` with its first "CREATE TABLE [IF NOT EXISTS ]<name>" (the name
// bare or double-quoted) naming `to` instead.
std::string renamed_create(const std::string& sql, const std::string& name, const std::string& to) {
  static constexpr std::string_view kCreate = "CREATE TABLE";
  static constexpr std::string_view kIfNot = "IF NOT EXISTS";
  for (size_t at = sql.find(kCreate); at != std::string::npos; at = sql.find(kCreate, at + 1)) {
    size_t p = at + kCreate.size();
    while (p < sql.size() && blank(sql[p])) ++p;
    if (sql.compare(p, kIfNot.size(), kIfNot) == 0) {
      p += kIfNot.size();
      while (p < sql.size() && blank(sql[p])) ++p;
    }
    bool quoted = p < sql.size() && sql[p] == '"';
    size_t n = p + (quoted ? 1 : 0);
    if (sql.compare(n, name.size(), name) != 0) continue;
    size_t end = n + name.size();
    if (quoted) {
      if (end >= sql.size() || sql[end] != '"') continue;
      ++end;
    } else if (end < sql.size() && word_char(sql[end])) {
      continue;
    }
    return sql.substr(0, at) + "CREATE TABLE " + to + sql.substr(end);
  }
  throw std::runtime_error("The stored definition of " + name + " could not be read.");
}

// Makes `table` again from `create` (its new CREATE statement naming
// `work`), copying every row with its id and keeping its AUTOINCREMENT
// counter; a column named in `taken_as` is copied as that SQL expression of
// the old row. With `merge`, rows come in the order it gives (an ORDER BY
// clause) and a later row replaces an earlier one the new table's key
// counts as the same. All or nothing: a failure leaves the table as it was.
void rebuild(Connection& conn, const std::string& table, const std::string& work, const std::string& create,
             const std::map<std::string, std::string>& taken_as = {}, const std::string& merge = {}) {
  std::string cols, values;
  for (const auto& c : table_columns(conn, table)) {
    cols += (cols.empty() ? "" : ", ") + db::quote_ident(c);
    auto as = taken_as.find(c);
    values += (values.empty() ? "" : ", ") + (as == taken_as.end() ? db::quote_ident(c) : as->second);
  }
  std::optional<int64_t> counter;
  try {
    Value v = conn.execute_plain("SELECT seq FROM main.sqlite_sequence WHERE name = ?", {Value(table)}).scalar();
    if (v.is_int()) counter = v.as_int();
  } catch (const db::OperationalError&) {
    // No AUTOINCREMENT table in the file yet: no counter to keep.
  }
  // Foreign keys can be switched off only outside a transaction.
  conn.commit();
  conn.execute_plain("PRAGMA foreign_keys = OFF");
  try {
    conn.execute_plain("DROP TABLE IF EXISTS " + db::quote_ident(work));
    conn.execute_plain(create);
    conn.execute(std::string(merge.empty() ? "INSERT INTO " : "INSERT OR REPLACE INTO ") + db::quote_ident(work) +
                 " (" + cols + ") SELECT " + values + " FROM " + db::quote_ident(table) +
                 (merge.empty() ? "" : " " + merge));
    conn.execute_plain("DROP TABLE " + db::quote_ident(table));
    conn.execute_plain("PRAGMA legacy_alter_table = ON");
    try {
      conn.execute_plain("ALTER TABLE " + db::quote_ident(work) + " RENAME TO " + db::quote_ident(table));
    } catch (...) {
      conn.execute_plain("PRAGMA legacy_alter_table = OFF");
      throw;
    }
    conn.execute_plain("PRAGMA legacy_alter_table = OFF");
    if (counter) {
      conn.execute("DELETE FROM sqlite_sequence WHERE name IN (?, ?)", {Value(table), Value(work)});
      conn.execute("INSERT INTO sqlite_sequence (name, seq) VALUES (?, MAX(?, COALESCE((SELECT MAX(id) FROM " +
                       db::quote_ident(table) + "), 0)))",
                   {Value(table), Value(*counter)});
    }
    conn.commit();
  } catch (const db::DbError&) {
    conn.rollback();
    conn.execute_plain("PRAGMA foreign_keys = ON");
    throw;
  }
  conn.execute_plain("PRAGMA foreign_keys = ON");
}

std::string sql_text(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out + "'";
}

// The stored expenses text with its category check written anew, or empty
// when the text has no category check to widen.
std::string widened_expenses(const std::string& sql) {
  static constexpr std::string_view kCheck = "CHECK (category IN";
  size_t at = sql.find(kCheck);
  if (at == std::string::npos) return {};
  size_t close = sql.find("))", at);
  if (close == std::string::npos) return {};
  std::string check = "CHECK (category IN (" + sql_text("Software/Subscriptions");
  for (const auto& c : vocab::EXPENSE_CATEGORIES) check += "," + sql_text(c);
  check += "))";
  return sql.substr(0, at) + check + sql.substr(close + 2);
}

std::atomic<bool> told_no_category_check{false};

}  // namespace

bool expense_rebuild_due(Connection& conn) {
  std::string sql = stored_sql(conn, "expenses");
  return !sql.empty() && sql.find("'Insurance'") == std::string::npos && !widened_expenses(sql).empty();
}

bool widen_expense_categories(Connection& conn) {
  std::string sql = stored_sql(conn, "expenses");
  if (sql.empty() || sql.find("'Insurance'") != std::string::npos) return false;
  std::string widened = widened_expenses(sql);
  if (widened.empty()) {
    // Nothing limits the categories, so nothing needs widening.
    if (!told_no_category_check.exchange(true))
      log::warning("The expenses table has no category check to widen; it was left as it is.");
    return false;
  }
  rebuild(conn, "expenses", "_expenses_new", renamed_create(widened, "expenses", "_expenses_new"));
  return true;
}

bool widen_user_roles(Connection& conn) {
  std::string sql = stored_sql(conn, "users");
  if (sql.empty() || sql.find("'sales'") != std::string::npos || sql.find("'read_only'") == std::string::npos)
    return false;
  static constexpr std::string_view kRole = "'read_only')";
  size_t at = sql.find(kRole);
  // A role check written some other way cannot be widened by this rule;
  // rebuilding it unchanged at every start would gain nothing.
  if (at == std::string::npos) return false;
  std::string widened = sql.substr(0, at) + "'read_only','sales')" + sql.substr(at + kRole.size());
  rebuild(conn, "users", "_users_new", renamed_create(widened, "users", "_users_new"));
  return true;
}

namespace {

// One text change in a stored table definition: `from` becomes `to`.
struct Retype {
  const char* table;
  const char* from;
  const char* to;
};

// Older files declared these columns in ways that refuse what the supplier
// pages write (0.3 kits, 2.5 vials) or give the wrong starting state.
constexpr Retype kSupplierRetypes[] = {
    {"supplier_orders", "status TEXT NOT NULL DEFAULT 'Open'", "status TEXT NOT NULL DEFAULT 'Draft'"},
    {"supplier_order_lines", "kits INTEGER", "kits REAL"},
    {"supplier_claims", "vials INTEGER", "vials REAL"},
    {"supplier_claims", "status TEXT,", "status TEXT DEFAULT 'Open',"},
    // What an own sale's customer paid is kept to the cent.
    {"own_sales", "paid INTEGER NOT NULL DEFAULT 0", "paid REAL NOT NULL DEFAULT 0"},
};

// The stored definition of `table` with every due change made; empty when
// none is due.
std::string retyped(Connection& conn, const std::string& table) {
  std::string sql = stored_sql(conn, table);
  bool changed = false;
  for (const auto& r : kSupplierRetypes) {
    if (table != r.table) continue;
    size_t at = sql.find(r.from);
    if (at == std::string::npos) continue;
    sql.replace(at, std::string_view(r.from).size(), r.to);
    changed = true;
  }
  return changed ? sql : std::string();
}

constexpr const char* kSupplierTables[] = {"supplier_orders", "supplier_order_lines", "supplier_claims", "own_sales"};

}  // namespace

bool supplier_retype_due(Connection& conn) {
  for (const char* t : kSupplierTables)
    if (!retyped(conn, t).empty()) return true;
  return false;
}

bool retype_supplier_tables(Connection& conn) {
  bool any = false;
  for (const char* t : kSupplierTables) {
    std::string sql = retyped(conn, t);
    if (sql.empty()) continue;
    std::string work = std::string("_") + t + "_new";
    rebuild(conn, t, work, renamed_create(sql, t, work));
    any = true;
  }
  return any;
}

namespace {

// Older files kept a store order's needs-a-look note as a number (0 for
// none); it holds the note's text.
constexpr std::string_view kNumberNote = "attention INTEGER NOT NULL DEFAULT 0";
constexpr const char* kNoteTables[] = {"woo_orders", "ezformz_orders"};

}  // namespace

bool attention_text_due(Connection& conn) {
  for (const char* t : kNoteTables)
    if (stored_sql(conn, t).find(kNumberNote) != std::string::npos) return true;
  return false;
}

bool payment_methods_case_due(Connection& conn) {
  const std::string sql = text::ascii_upper(stored_sql(conn, "payment_method_costs"));
  return !sql.empty() && sql.find("NOCASE") == std::string::npos;
}

bool case_blind_payment_methods(Connection& conn) {
  if (!payment_methods_case_due(conn)) return false;
  std::string sql = stored_sql(conn, "payment_method_costs");
  // The method's own declaration gains the collation; the rest stays.
  static constexpr std::string_view kKey = "PRIMARY KEY";
  const size_t at = text::ascii_upper(sql).find(kKey);
  if (at == std::string::npos) return false;
  sql.insert(at + kKey.size(), " COLLATE NOCASE");
  // Of names that differ only in case, a row with any figure set wins over
  // a row of zeros; among equals, the row written last.
  rebuild(conn, "payment_method_costs", "_payment_method_costs_new",
          renamed_create(sql, "payment_method_costs", "_payment_method_costs_new"), {},
          "ORDER BY (COALESCE(cost_pct, 0) != 0 OR COALESCE(cost_flat, 0) != 0 OR COALESCE(surcharge_pct, 0) != 0), "
          "rowid");
  return true;
}

bool make_attention_text(Connection& conn) {
  bool any = false;
  for (const char* t : kNoteTables) {
    std::string sql = stored_sql(conn, t);
    const size_t at = sql.find(kNumberNote);
    if (at == std::string::npos) continue;
    sql.replace(at, kNumberNote.size(), "attention TEXT");
    const std::string work = std::string("_") + t + "_new";
    rebuild(conn, t, work, renamed_create(sql, t, work), {{"attention", "NULLIF(attention, 0)"}});
    any = true;
  }
  return any;
}

void set_aside_old_reconciliation(Connection& conn) {
  std::string sql = stored_sql(conn, "import_reconciliation");
  if (sql.empty() || sql.find("'info'") != std::string::npos || has_main_object(conn, "_import_reconciliation_old"))
    return;
  conn.execute_plain("ALTER TABLE import_reconciliation RENAME TO _import_reconciliation_old");
}

void restore_old_reconciliation(Connection& conn) {
  static const std::string cols = "id, run_at, scope, entity, field, workbook, app, delta, severity, detail";
  conn.execute("INSERT INTO import_reconciliation (" + cols + ") SELECT " + cols + " FROM _import_reconciliation_old");
  conn.execute_plain("DROP TABLE _import_reconciliation_old");
  conn.commit();
}

const std::vector<std::string> STORE_TAGGED = {"woo_orders", "woo_customer_map", "woo_sku_map"};

namespace {
bool lacks_store_tags(Connection& conn, const std::string& table) {
  auto cols = table_columns(conn, table);
  return !cols.empty() && !has_column(cols, "store_id");
}
std::string single_name(const std::string& table) { return "_" + table + "_single"; }
}  // namespace

bool needs_store_tags(Connection& conn) {
  for (const auto& t : STORE_TAGGED)
    if (lacks_store_tags(conn, t)) return true;
  return false;
}

void set_aside_for_store_tags(Connection& conn) {
  for (const auto& t : STORE_TAGGED) {
    if (!lacks_store_tags(conn, t) || has_main_object(conn, single_name(t))) continue;
    conn.execute_plain("ALTER TABLE " + db::quote_ident(t) + " RENAME TO " + db::quote_ident(single_name(t)));
  }
  conn.commit();
}

bool bring_back_with_store_tags(Connection& conn) {
  bool any = false;
  for (const auto& t : STORE_TAGGED) {
    std::string single = single_name(t);
    if (!has_main_object(conn, single)) continue;
    auto target = table_columns(conn, t);
    if (!has_column(target, "store_id")) {
      // The old table is still in place beside its set-aside copy (an
      // interrupted start of an odd kind): leave both for a person to look at.
      log::warning("The set-aside table " + single + " was not brought back: " + t + " still lacks its store column.");
      continue;
    }
    std::string cols;
    for (const auto& c : table_columns(conn, single))
      if (c != "store_id" && has_column(target, c)) cols += (cols.empty() ? "" : ", ") + db::quote_ident(c);
    int64_t rows = conn.execute_plain("SELECT COUNT(*) FROM " + db::quote_ident(single)).scalar().as_int();
    auto cur = conn.execute("INSERT OR IGNORE INTO " + db::quote_ident(t) + " (store_id, " + cols + ") SELECT 1, " +
                            cols + " FROM " + db::quote_ident(single));
    int64_t skipped = rows - cur.rowcount();
    if (skipped > 0)
      log::warning(std::to_string(skipped) + " row(s) of " + single + " could not come back into " + t +
                   " (they clash with rows already there or break its rules) and were left out.");
    conn.execute_plain("DROP TABLE " + db::quote_ident(single));
    any = true;
  }
  conn.commit();
  return any;
}

namespace {

// The host of an address as a URL parser reads it: lower case, without
// scheme, user or port; empty when there is no "//" before it or the
// address can't be split.
std::string url_host(const std::string& url) {
  try {
    return kr::url::split(url).hostname().value_or("");
  } catch (const kr::url::BadUrl&) {
    return {};
  }
}

}  // namespace

void seed_woo_stores(Connection& conn) {
  Value settings = get_meta(conn, "woo_settings");
  if (!settings.is_none() && !conn.execute("SELECT 1 FROM woo_stores WHERE id = 1").fetchone().has_value()) {
    auto j = nlohmann::json::parse(settings.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) j = nlohmann::json::object();
    std::string name;
    if (j.contains("store_name") && j["store_name"].is_string()) name = j["store_name"].get<std::string>();
    if (name.empty() && j.contains("url") && j["url"].is_string()) name = url_host(j["url"].get<std::string>());
    if (name.empty()) name = "My store";
    conn.execute("INSERT INTO woo_stores (id, name, active, created_at) VALUES (1, ?, 1, datetime('now'))",
                 {Value(name)});
  }
  conn.execute(
      "INSERT OR IGNORE INTO woo_coupon_map (store_id, code, woo_coupon_id) "
      "SELECT 1, code, woo_coupon_id FROM promo_codes WHERE woo_coupon_id IS NOT NULL");
  conn.execute("UPDATE promo_codes SET woo_coupon_id = NULL WHERE woo_coupon_id IS NOT NULL");
}

void seed_testing_sku(Connection& conn, bool force, bool commit) {
  if (!force && !get_meta(conn, "testing_sku_added").is_none()) return;
  bool have =
      conn.execute("SELECT 1 FROM products WHERE product_type = ? OR sku = 'TESTING' LIMIT 1", {Value(vocab::TESTING)})
          .fetchone()
          .has_value();
  if (!have)
    conn.execute("INSERT INTO products (sku, product_name, product_type, notes) VALUES (?, ?, ?, ?)",
                 {Value("TESTING"), Value("Paid testing (third-party lab)"), Value(vocab::TESTING),
                  Value("Billed service: enter the amount on each order line.")});
  set_meta(conn, "testing_sku_added", Value("1"));
  if (commit) conn.commit();
}

std::optional<std::string> testing_sku(Connection& conn) {
  Value v = conn.execute("SELECT sku FROM products WHERE product_type = ? ORDER BY sku = 'TESTING' DESC, sku LIMIT 1",
                         {Value(vocab::TESTING)})
                .scalar();
  if (v.is_none()) return std::nullopt;
  return v.str();
}

}  // namespace kr::upgrade
