// The steps that bring a database file made by an earlier version up to
// this one, in the pieces init_db runs them in. Each takes the connection
// init_db works on (books open) and acts only when the file needs it, so on
// an up-to-date file it reads the schema and changes nothing.
//
// The tests and the developer tool call the pieces one by one.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace kr::upgrade {

using db::Connection;
namespace fs = std::filesystem;

// ---- Creation ----

// Makes `path` (default: paths::db_path()) ready for this version: creates missing
// tables, brings an older file's tables and data up to date (with a safety
// snapshot before each one-way change when it is the live database), runs
// each one-time step once, seeds what a new file holds and installs the
// views. Returns the open connection, books closed again and nothing
// uncommitted. A failure closes it and passes the error on; what earlier
// steps committed (one-time markers included) stays, so the next start goes
// on from the failed step. Throws std::runtime_error("the views could not be
// created") when the views cannot be installed.
std::unique_ptr<Connection> init_db(const fs::path& path);
std::unique_ptr<Connection> init_db();

// Takes a restorable snapshot of the live database before a one-way change.
// Never fails: a copy that cannot be made is logged ("The safety copy
// <reason> couldn't be made; the change went ahead without it").
void safety_snapshot(const std::string& reason);

// Links each up-front stock move to a sales person whose note names its
// order ("... order ORD-1234.") to that order, when the order is the sales
// person's own customer's and has a line from the moved lot. Does not commit.
void link_upfront_moves(Connection& conn);

// Offers the paid-testing service product once per database (meta
// testing_sku_added); `force` looks at the catalog again. Never replaces a
// product of that type or the SKU "TESTING".
void seed_testing_sku(Connection& conn, bool force = false, bool commit = true);
// The SKU testing charges are billed under ("TESTING" first), or nullopt.
std::optional<std::string> testing_sku(Connection& conn);

// ---- Reading the file's own schema ----

// The CREATE statement the file keeps for a table, or empty.
std::string stored_sql(Connection& conn, std::string_view table);
// Whether the file itself (not the temporary schema) has an object so named.
bool has_main_object(Connection& conn, std::string_view name);
bool has_column(const std::vector<std::string>& columns, std::string_view name);

// ---- Safety snapshots ----

// What takes a safety snapshot; nullptr puts the real one
// (backups::snapshot) back. Tests record the reasons or make it fail.
using SnapshotHook = std::function<void(const std::string& reason)>;
void set_snapshot_hook(SnapshotHook hook);

// ---- Columns added over time ----

struct LaterColumn {
  const char* table;
  const char* column;
  const char* declaration;  // what follows the name in ADD COLUMN
};
// In the order they are added to an older table.
extern const std::vector<LaterColumn> LATER_COLUMNS;
// Adds the listed columns an existing table lacks and gives lots already in
// a dead status their dead-since day. Commits.
void add_new_columns(Connection& conn);
// Makes ux_orders_invoice (blank numbers left out) unless two orders share
// a number, which is logged instead.
void make_invoice_index(Connection& conn);
// Makes ux_orders_coa_token (empty keys left out) unless two orders share a
// lab-results page key, which is logged instead.
void make_coa_token_index(Connection& conn);
// Makes ux_money_entries_opening (at most one starting cash entry) unless
// two already exist, which is logged instead.
void make_opening_index(Connection& conn);

// ---- Payments, stored views and triggers ----

bool needs_payments_migration(Connection& conn);
// Each order's stored amount paid becomes one payment on its order day
// (orders that have payments keep only those); the column goes. One commit.
void migrate_payments(Connection& conn);
// Views an earlier version stored in the file are dropped and the file
// vacuumed (only when there were any). Commits.
void drop_stored_views(Connection& conn);
// The tables part defines no stored trigger, so any the file holds came
// from somewhere else (a crafted backup, a hand edit): drops them all but
// the kept figures' marks triggers exactly as this version writes them,
// and logs how many. Returns that count.
int drop_stored_triggers(Connection& conn);

// ---- Rebuilds and store tags ----

// Rebuilds expenses with the tax-form categories when its stored check
// predates them. A stored table with no category check to widen is left as
// it is (logged once per process). True when it rebuilt.
bool widen_expense_categories(Connection& conn);
// Whether widen_expense_categories would rebuild the table.
bool expense_rebuild_due(Connection& conn);
// Rebuilds users so its role check admits 'sales'. True when it rebuilt.
bool widen_user_roles(Connection& conn);
// Whether the supplier tables still keep kits and claimed vials as whole
// numbers, claims without the 'Open' default or orders with 'Open' as theirs.
bool supplier_retype_due(Connection& conn);
// Rebuilds those supplier tables so a line keeps 0.3 kits and a claim 2.5
// vials, a new claim starts 'Open' and a new order 'Draft'. Every row is
// kept as it is. True when it rebuilt.
bool retype_supplier_tables(Connection& conn);
// Whether payment_method_costs still tells method names apart by case.
bool payment_methods_case_due(Connection& conn);
// Rebuilds payment_method_costs so its method compares without case,
// merging names that differ only in case: a row with any figure set wins
// over a row of zeros, otherwise the one written last. True when it rebuilt.
bool case_blind_payment_methods(Connection& conn);
// Whether woo_orders or ezformz_orders still keeps its needs-a-look note
// as a number.
bool attention_text_due(Connection& conn);
// Rebuilds those tables so the note is text, none where it was 0; every
// row is kept. True when it rebuilt.
bool make_attention_text(Connection& conn);
void set_aside_old_reconciliation(Connection& conn);
void restore_old_reconciliation(Connection& conn);

extern const std::vector<std::string> STORE_TAGGED;
bool needs_store_tags(Connection& conn);
void set_aside_for_store_tags(Connection& conn);
// Brings the set-aside store tables back as store 1's; rows a constraint
// refuses are skipped and counted in the log. Commits; true when any came back.
bool bring_back_with_store_tags(Connection& conn);
void seed_woo_stores(Connection& conn);

// ---- One-time and every-start data steps ----

using Step = std::function<void(Connection&)>;
// Runs `step` unless meta holds `key`, then writes the marker and commits
// both together. A step that throws leaves no marker and commits nothing.
void once(Connection& conn, std::string_view key, const Step& step);

void sync_lot_purity(Connection& conn);
void seed_coa_reports(Connection& conn);
void clear_held_overrides(Connection& conn);
void clear_drafts(Connection& conn);
void clear_blank_ship_states(Connection& conn);
void fill_retail_at_sale(Connection& conn);
void fill_rep_code_discount(Connection& conn);
void fill_rep_code_discount_own(Connection& conn);
void merge_expense_categories(Connection& conn);

// The order id a move's note names: the text after the last "order ",
// trimmed, without trailing full stops.
std::string order_in_note(std::string_view note);

// ---- Excel day numbers ----

std::vector<std::string> date_columns(Connection& conn, std::string_view table);
void repair_excel_dates(Connection& conn);
void repair_excel_movements(Connection& conn);

// The one-time steps run after the testing product, in order.
struct OnceStep {
  const char* key;
  void (*step)(Connection&);
};
extern const std::vector<OnceStep> ONCE_STEPS;

}  // namespace kr::upgrade
