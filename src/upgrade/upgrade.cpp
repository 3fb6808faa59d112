// Creating a database file and bringing an older one up to this version.
#include "upgrade/upgrade.h"

#include <mutex>
#include <stdexcept>

#include "backups/backups.h"
#include "backups/services.h"
#include "core/log.h"
#include "db/db.h"
#include "db/kept.h"
#include "paths/paths.h"
#include "vocab/vocab.h"

namespace kr::upgrade {

// ---- Safety snapshots ----

namespace {

// The hook and the lock that guards it. Both functions below take `mu` before they touch `hook`.
struct HookSlot {
  std::mutex mu;
  SnapshotHook hook;
};
HookSlot& hook_slot() {
  // Built on the first call, which C++ guarantees happens once even with several threads, so a
  // hook may be set while other static objects are still being built.
  static HookSlot s;
  return s;
}

}  // namespace

// Replaces whatever hook was set before. An empty one brings back the default, backups::snapshot.
void set_snapshot_hook(SnapshotHook hook) {
  auto& s = hook_slot();
  std::lock_guard<std::mutex> lock(s.mu);
  s.hook = std::move(hook);
}

// Makes a copy of the data before a risky change, through the hook if one is set. A std::exception
// from either way is logged and goes no further, so callers can't take a normal return as proof
// that a copy exists.
void safety_snapshot(const std::string& reason) {
  SnapshotHook hook;
  {
    auto& s = hook_slot();
    std::lock_guard<std::mutex> lock(s.mu);
    // Copied under the lock and called after it is released. A slow copy then doesn't hold up
    // set_snapshot_hook, and a hook that sets another hook doesn't lock itself out.
    hook = s.hook;
  }
  try {
    if (hook)
      hook(reason);
    else
      backups::snapshot(reason);
  } catch (const std::exception& e) {
    log::exception("The safety copy " + reason + " couldn't be made; the change went ahead without it", e);
  }
}

// ---- Columns added over time ----

const std::vector<LaterColumn> LATER_COLUMNS = {
    {"recall_notices", "orders", "TEXT"},
    {"vendors", "whatsapp", "TEXT"},
    {"vendors", "discord", "TEXT"},
    {"vendors", "telegram", "TEXT"},
    {"customers", "whatsapp", "TEXT"},
    {"customers", "discord", "TEXT"},
    {"customers", "telegram", "TEXT"},
    {"lots", "supplier_order_line_id", "INTEGER"},
    {"lots", "presale", "INTEGER NOT NULL DEFAULT 0"},
    {"lots", "store_id", "INTEGER"},
    {"products", "not_for_sale", "INTEGER NOT NULL DEFAULT 0"},
    {"products", "no_reorder", "INTEGER NOT NULL DEFAULT 0"},
    {"coa_files", "source_url", "TEXT"},
    {"coa", "verify_url", "TEXT"},
    {"order_lines", "packed_at", "TEXT"},
    {"order_lines", "packed_by", "TEXT"},
    {"orders", "invoice_number", "TEXT"},
    {"orders", "invoice_date", "TEXT"},
    {"orders", "due_date", "TEXT"},
    {"orders", "payment_fee", "REAL NOT NULL DEFAULT 0"},
    {"orders", "payment_fee_label", "TEXT"},
    {"customers", "payment_terms_days", "INTEGER"},
    {"payments", "paid_from", "TEXT"},
    {"users", "dashboard_layout", "TEXT"},
    {"orders", "tax_rate", "REAL"},
    {"users", "ui_prefs", "TEXT"},
    {"lots", "status_auto", "TEXT"},
    {"customers", "blocked_reason", "TEXT"},
    {"customers", "blocked_at", "TEXT"},
    {"customers", "blocked_by", "TEXT"},
    {"customers", "blocked_cleared", "TEXT"},
    {"coa", "endotoxin_value", "TEXT"},
    {"coa", "endotoxin_result",
     "TEXT CHECK (endotoxin_result IS NULL OR endotoxin_result IN ('Pass','Fail','Not tested'))"},
    {"coa", "identity_value", "TEXT"},
    {"coa", "identity_result",
     "TEXT CHECK (identity_result IS NULL OR identity_result IN ('Pass','Fail','Not tested'))"},
    {"coa", "sterility_value", "TEXT"},
    {"coa", "sterility_result",
     "TEXT CHECK (sterility_result IS NULL OR sterility_result IN ('Pass','Fail','Not tested'))"},
    {"coa", "heavy_metals_value", "TEXT"},
    {"coa", "heavy_metals_result",
     "TEXT CHECK (heavy_metals_result IS NULL OR heavy_metals_result IN ('Pass','Fail','Not tested'))"},
    {"customers", "tax_exempt", "INTEGER NOT NULL DEFAULT 0 CHECK (tax_exempt IN (0,1))"},
    {"customers", "tax_exempt_id", "TEXT"},
    {"lots", "received_unit", "TEXT NOT NULL DEFAULT 'vial' CHECK (received_unit IN ('vial','kit'))"},
    {"users", "can_remove_users", "INTEGER NOT NULL DEFAULT 1 CHECK (can_remove_users IN (0,1))"},
    {"products", "product_type", "TEXT NOT NULL DEFAULT 'Vial' CHECK (product_type IN ('Vial','Testing service'))"},
    {"order_lines", "custom_coa", "INTEGER NOT NULL DEFAULT 0 CHECK (custom_coa IN (0,1))"},
    {"order_lines", "coa_batch", "TEXT"},
    {"order_lines", "coa_sample", "TEXT"},
    {"order_lines", "coa_manufacturer", "TEXT"},
    {"order_lines", "coa_client", "TEXT"},
    {"orders", "carrier", "TEXT"},
    {"customers", "address_line1", "TEXT"},
    {"customers", "address_line2", "TEXT"},
    {"customers", "city", "TEXT"},
    {"customers", "postal_code", "TEXT"},
    {"orders", "promo_code", "TEXT COLLATE NOCASE"},
    {"orders", "commission_rate", "REAL"},
    {"orders", "commission_per_vial", "REAL"},
    {"orders", "price_list_id", "INTEGER"},
    {"orders", "reship_of", "TEXT COLLATE NOCASE"},
    {"orders", "reship_reason", "TEXT"},
    {"orders", "claim_number", "TEXT"},
    {"orders", "postage_cost", "REAL"},
    {"orders", "tracking_emailed_at", "TEXT"},
    {"orders", "claim_status", "TEXT"},
    {"orders", "claim_amount", "REAL"},
    {"orders", "claim_paid_date", "TEXT"},
    {"products", "per_vial_commission", "INTEGER CHECK (per_vial_commission IS NULL OR per_vial_commission IN (0,1))"},
    {"customers", "price_list_id", "INTEGER"},
    {"order_lines", "price_list_price", "REAL"},
    {"order_lines", "retail_at_sale", "REAL"},
    {"orders", "status_before_refund", "TEXT"},
    {"payments", "goodwill", "REAL"},
    {"promo_codes", "commission_type",
     "TEXT NOT NULL DEFAULT 'percent' CHECK (commission_type IN ('percent','per_vial'))"},
    {"promo_codes", "commission_per_vial", "REAL"},
    {"promo_codes", "rep_pays_discount", "INTEGER NOT NULL DEFAULT 0 CHECK (rep_pays_discount IN (0,1))"},
    {"orders", "rep_pays_discount", "INTEGER"},
    {"orders", "code_discount", "REAL"},
    {"lots", "holder", "INTEGER"},
    {"lots", "owned_by_holder", "INTEGER NOT NULL DEFAULT 0 CHECK (owned_by_holder IN (0,1))"},
    {"lots", "parent_lot_id", "TEXT"},
    {"orders", "sales_person_id", "INTEGER"},
    {"customers", "sales_person_id", "INTEGER"},
    {"users", "sales_person_id", "INTEGER"},
    {"sales_people", "store_id", "INTEGER"},
    {"sales_people", "customer_id", "TEXT COLLATE NOCASE"},
    {"own_sales", "settlement_order_id", "TEXT COLLATE NOCASE"},
    {"stock_moves", "order_id", "TEXT COLLATE NOCASE"},
    {"orders", "sales_store_id", "INTEGER"},
    {"lots", "cost_unit", "TEXT NOT NULL DEFAULT 'vial' CHECK (cost_unit IN ('vial','kit'))"},
    {"refunds", "excess", "INTEGER NOT NULL DEFAULT 0"},
    {"woo_orders", "cancel_pushed_at", "TEXT"},
    {"woo_orders", "track_pending", "INTEGER NOT NULL DEFAULT 0"},
    {"woo_orders", "track_tries", "INTEGER NOT NULL DEFAULT 0"},
    {"woo_orders", "tracking_pulled_at", "TEXT"},
    {"woo_orders", "history", "INTEGER NOT NULL DEFAULT 0"},
    {"woo_orders", "tracking_checked_at", "TEXT"},
    {"orders", "draft", "INTEGER NOT NULL DEFAULT 0"},
    {"products", "sell_unit", "TEXT NOT NULL DEFAULT 'vial' CHECK (sell_unit IN ('vial','kit','either'))"},
    {"products", "kit_size", "INTEGER"},
    {"products", "kit_price", "REAL"},
    {"products", "est_vial_cost", "REAL"},
    {"order_lines", "kit_size", "INTEGER"},
    {"woo_sku_map", "unit", "TEXT"},
    {"jotform_product_map", "kit", "INTEGER NOT NULL DEFAULT 1"},
    {"promo_codes", "expiry_date", "TEXT"},
    {"promo_codes", "usage_limit", "INTEGER"},
    {"promo_codes", "woo_coupon_id", "INTEGER"},
    {"users", "mfa_on", "INTEGER NOT NULL DEFAULT 0 CHECK (mfa_on IN (0,1))"},
    {"users", "mfa_secret", "TEXT"},
    {"users", "mfa_backup", "TEXT"},
    {"users", "mfa_last_step", "INTEGER"},
    {"users", "mfa_failed", "INTEGER NOT NULL DEFAULT 0"},
    {"users", "mfa_locked_until", "TEXT"},
    {"users", "mfa_since", "TEXT"},
    {"customers", "removed_at", "TEXT"},
    {"woo_orders", "note_pushed_at", "TEXT"},
    {"woo_refund_push", "store_id", "INTEGER NOT NULL DEFAULT 1"},
    {"orders", "tax_shipping", "INTEGER"},
    {"orders", "ship_state", "TEXT"},
    {"coa_files", "published", "INTEGER NOT NULL DEFAULT 0"},
    {"orders", "coa_token", "TEXT"},
    {"order_lines", "coa_handled_at", "TEXT"},
    {"order_lines", "coa_handled_by", "TEXT"},
    {"lots", "dead_since", "TEXT"},
    {"coa_files", "lot_mismatch", "TEXT"},
    {"woo_customer_map", "by_email", "INTEGER NOT NULL DEFAULT 0"},
    {"ezformz_orders", "sent", "TEXT"},
    {"supplier_order_lines", "unit", "TEXT NOT NULL DEFAULT 'kit'"},
    {"ezformz_orders", "tracking_sent", "TEXT"},
    {"ezformz_orders", "paid_seen", "TEXT"},
    {"woo_orders", "tracking_sent", "TEXT"},
    {"woo_orders", "note", "TEXT"},
};

// Adds what LATER_COLUMNS lists and the file lacks. Each table's columns are read once and kept in
// the map. An empty list means the table isn't there yet, as in a new file, and it is skipped: the
// tables script that init_db runs later is what creates tables.
void add_new_columns(Connection& conn) {
  std::map<std::string, std::vector<std::string>> columns;
  for (const auto& c : LATER_COLUMNS) {
    auto it = columns.find(c.table);
    if (it == columns.end()) it = columns.emplace(c.table, table_columns(conn, c.table)).first;
    auto& have = it->second;
    if (have.empty() || has_column(have, c.column)) continue;
    // SQLite takes a NOT NULL column here only with a default that isn't NULL, because the rows
    // already present need a value. Every NOT NULL entry in the list has one, and a new entry
    // needs one too.
    conn.execute_plain("ALTER TABLE " + db::quote_ident(c.table) + " ADD COLUMN " + db::quote_ident(c.column) + " " +
                       c.declaration);
    have.push_back(c.column);
  }
  // Gives lots already out of use a date for it. An Expired lot whose expiry date has come gets
  // that date; an Expired lot with a later or blank one, and any Disposed or Recalled lot, gets
  // today in local time. Only lots without a date are touched, so repeating it at each start moves
  // nothing.
  if (has_column(columns["lots"], "dead_since")) {
    conn.execute(
        "UPDATE lots SET dead_since = CASE WHEN status = 'Expired' AND COALESCE(expiration_date, '') <> '' "
        "AND expiration_date <= date('now', 'localtime') THEN expiration_date ELSE date('now', 'localtime') END "
        "WHERE status IN ('Disposed', 'Expired', 'Recalled') AND dead_since IS NULL");
  }
  conn.commit();
}

namespace {

// Makes the unique index `index` on orders(`column`), blank values left
// out (they neither block the index nor collide with each other), unless
// two orders already share a value: then the file still opens, `warning` is
// logged, and the index waits until the values are put right.
void make_unique_orders_index(Connection& conn, const std::string& column, const std::string& index,
                              const std::string& warning) {
  if (!has_column(table_columns(conn, "orders"), column)) return;
  // The same condition serves the search for duplicates and the index itself. If they differed,
  // the search could find nothing and CREATE UNIQUE INDEX still fail, which would stop the file
  // from opening. The column name goes into the SQL unquoted, so it has to be a plain identifier.
  const std::string kept = column + " IS NOT NULL AND " + column + " <> ''";
  const bool dup =
      conn.execute_plain("SELECT 1 FROM orders WHERE " + kept + " GROUP BY " + column + " HAVING COUNT(*) > 1 LIMIT 1")
          .fetchone()
          .has_value();
  if (!dup)
    conn.execute_plain("CREATE UNIQUE INDEX IF NOT EXISTS " + index + " ON orders(" + column + ") WHERE " + kept);
  else if (!has_main_object(conn, index))
    log::warning(warning);
}

}  // namespace

// Tried at every start, so the index appears by itself at the first start after the shared numbers
// have been put right.
void make_invoice_index(Connection& conn) {
  make_unique_orders_index(conn, "invoice_number", "ux_orders_invoice",
                           "Two or more orders share an invoice number, so invoice numbers are not yet kept unique.");
}

void make_coa_token_index(Connection& conn) {
  // One lab-results page per key: two orders must never answer the same one.
  make_unique_orders_index(conn, "coa_token", "ux_orders_coa_token",
                           "Two or more orders share a lab-results page key, so page keys are not yet kept unique.");
}

void make_opening_index(Connection& conn) {
  if (!has_main_object(conn, "money_entries")) return;
  // Two forms sent at the same moment must not both add starting cash.
  bool dup = conn.execute_plain("SELECT COUNT(*) > 1 FROM money_entries WHERE kind = 'opening'").scalar().truthy();
  if (!dup) {
    // Every row this index covers has the same value, 'opening', so being unique means there can
    // be only one of them. Entries of other kinds are outside its WHERE and may repeat freely.
    conn.execute_plain(
        "CREATE UNIQUE INDEX IF NOT EXISTS ux_money_entries_opening ON money_entries(kind) WHERE kind = 'opening'");
  } else if (!has_main_object(conn, "ux_money_entries_opening")) {
    // The file still opens; the balance sheet's own check refuses a third.
    log::warning("Two or more starting cash entries exist, so a second one is not yet refused by the database.");
  }
}

// ---- Payments, stored views and triggers ----

bool needs_payments_migration(Connection& conn) { return has_column(table_columns(conn, "orders"), "amount_paid"); }

// Gives each order with an amount paid one payment row, dated with the order date because the old
// column held no date of its own. Orders with nothing paid get no row, and those that already have
// a payment are skipped so that the money isn't counted twice.
void migrate_payments(Connection& conn) {
  conn.execute(
      "INSERT INTO payments (order_id, date, amount, method, notes) "
      "SELECT o.order_id, o.order_date, o.amount_paid, o.payment_method, ? FROM orders o "
      "WHERE o.amount_paid IS NOT NULL AND o.amount_paid <> 0 "
      "AND NOT EXISTS (SELECT 1 FROM payments p WHERE p.order_id = o.order_id)",
      {Value("Carried over from the amount paid recorded on the order")});
  // Has to come after the copy, as the amounts are gone once the column is. It also ends the
  // migration for good: needs_payments_migration looks for this very column.
  conn.execute_plain("ALTER TABLE orders DROP COLUMN amount_paid");
  conn.commit();
}

void drop_stored_views(Connection& conn) {
  auto rows = conn.execute_plain("SELECT name FROM main.sqlite_master WHERE type = 'view'").fetchall();
  // Leaving here spares a file without stored views the VACUUM below, which rewrites the whole
  // file.
  if (rows.empty()) return;
  for (const auto& r : rows) conn.execute_plain("DROP VIEW IF EXISTS main." + db::quote_ident(r[0].str()));
  // The commit can't wait until after the VACUUM: SQLite refuses to run one inside a transaction.
  // If the VACUUM fails all the same, the views are already gone and the start carries on.
  conn.commit();
  // Rewrite the file so the old views' text leaves its free pages.
  try {
    conn.execute_plain("VACUUM");
  } catch (const db::OperationalError&) {
  }
}

int drop_stored_triggers(Connection& conn) {
  std::vector<db::Row> rows;
  // The kept figures' marks triggers stay, when they are exactly this
  // version's.
  for (auto& r : conn.execute_plain("SELECT name, sql FROM main.sqlite_master WHERE type = 'trigger'").fetchall())
    if (!db::is_kept_trigger(r[0].str(), r[1].text_or_empty())) rows.push_back(std::move(r));
  for (const auto& r : rows) conn.execute_plain("DROP TRIGGER IF EXISTS main." + db::quote_ident(r[0].str()));
  conn.commit();
  if (!rows.empty())
    log::warning("The database file held " + std::to_string(rows.size()) +
                 " stored trigger(s) this version does not define; they were removed.");
  return static_cast<int>(rows.size());
}

// ---- The sequence ----

std::unique_ptr<Connection> init_db(const fs::path& path) {
  // The views and their triggers go in once the tables are right, below.
  auto conn = db::connect_without_views(path);
  Connection& c = *conn;
  // Lets the upgrade write to records in closed books. It is set back to 0 just before the
  // connection is handed over; if something throws in between, the connection is destroyed with
  // the exception and no caller gets it with the books open.
  c.books_open = 1;
  // Only the live database gets safety copies. Any other file opened through here goes through the
  // same changes without them.
  const bool live = backups::is_live_database(path);

  // Asked now and remembered, because the copy has to be made before the first change while the
  // migration itself waits until the tables and views are in place.
  const bool payments = needs_payments_migration(c);
  if (payments && live) safety_snapshot("before upgrading to per-payment records");
  // Must be read before the tables script runs, since a file counts as new only while it has no
  // meta table.
  const bool brand_new = !has_main_object(c, "meta");
  if (needs_store_tags(c) && live) safety_snapshot("before the WooCommerce tables learned which store");

  drop_temp_views(c);
  // Before any write: a stored trigger would fire with the books open.
  drop_stored_triggers(c);
  add_new_columns(c);

  // The same pattern repeats down to the notes step: ask whether the change is due, copy the live
  // file if so, then make the change. The change is called even when it isn't due, so each of
  // these functions has to leave a file that is already in shape as it is.
  if (expense_rebuild_due(c) && live) safety_snapshot("before the tax-form expense categories");
  widen_expense_categories(c);
  std::string users = stored_sql(c, "users");
  // The roles are read from the stored text of the users table. One that names 'read_only' but not
  // 'sales' still has the older list of roles. In a new file the text is empty and no copy is
  // made.
  if (!users.empty() && users.find("'sales'") == std::string::npos && users.find("'read_only'") != std::string::npos &&
      live)
    safety_snapshot("before the Sales sign-in role");
  widen_user_roles(c);
  if (supplier_retype_due(c) && live) safety_snapshot("before supplier orders kept part kits");
  retype_supplier_tables(c);
  if (payment_methods_case_due(c) && live) safety_snapshot("before payment method names were compared without case");
  case_blind_payment_methods(c);
  if (attention_text_due(c) && live) safety_snapshot("before store order notes were kept as text");
  make_attention_text(c);
  // Both of these come before the tables script and have their counterpart after it:
  // bring_back_with_store_tags right behind the script, restore_old_reconciliation once the views
  // are in.
  set_aside_old_reconciliation(c);
  set_aside_for_store_tags(c);

  const std::string& tables = db::schema_parts().tables;
  // Runs at every start, and a second time below when bring_back_with_store_tags answers true, so
  // each statement in the script has to be harmless on a table that already exists.
  c.executescript(tables);
  c.commit();
  if (bring_back_with_store_tags(c)) {
    c.executescript(tables);
    c.commit();
  }
  // After the tables part, so a file whose orders share an invoice number
  // still opens (the index is simply left out until they are put right).
  make_invoice_index(c);
  make_coa_token_index(c);
  make_opening_index(c);
  // `once` reads and writes meta, so it can't be used before the tables script has run: a new file
  // has no such table until then.
  once(c, "woo_stores_seeded", seed_woo_stores);
  drop_stored_views(c);
  // Records changed before the views were there were not marked: their
  // kept figures are worked out again in full.
  const bool changed_unmarked = c.total_changes() > 0;
  // A failure here stops the opening, unlike a failed safety copy. The steps below count on the
  // views: fill_rep_code_discount_own joins v_order.
  if (!install_views(c)) throw std::runtime_error("the views could not be created");

  // Goes by the table being there and not by what this run did, so old rows set aside in a start
  // that was cut short are still restored by the next one.
  if (has_main_object(c, "_import_reconciliation_old")) restore_old_reconciliation(c);
  if (payments) migrate_payments(c);
  seed_testing_sku(c);
  for (const auto& s : ONCE_STEPS) once(c, s.key, s.step);
  link_upfront_moves(c);
  merge_expense_categories(c);

  // A new file starts with this setting; an older one is left without it. OR IGNORE keeps a value
  // that one of the steps above may have stored.
  if (brand_new) {
    c.execute("INSERT OR IGNORE INTO meta (k, v) VALUES ('ruo_mode', 'website')");
    c.commit();
  }
  // Lets SQLite refresh the statistics its query planner uses. They affect speed and not results,
  // so an error here is let go.
  try {
    c.execute_plain("PRAGMA optimize");
  } catch (const db::DbError&) {
  }
  // Ends whatever transaction the steps above left open, so that their changes are stored before
  // the kept figures are worked out.
  if (c.in_transaction()) c.commit();
  // After the statistics: working every record out reads every table, which
  // would have them gathered on a file too small to need them.
  db::keep_figures(c, changed_unmarked);
  // The last thing before handing over: everything above, keep_figures included, runs with the
  // books open, and nothing the caller does later should.
  c.books_open = 0;
  return conn;
}

std::unique_ptr<Connection> init_db() { return init_db(paths::db_path()); }

}  // namespace kr::upgrade
