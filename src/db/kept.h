// Kept figures: the derived views' rows stored per record and kept current.
//
// v_lot_cost, v_lot, v_order_line, v_order, v_customer and v_sku work out
// their figures from every order, lot and line of the business. Each has a
// table kept_<view without v_> with the view's columns under the same names
// and collations, one row per record, indexed by its key and by what pages
// look records up by. The views stay the definition of every figure; the
// tables hold what the views say.
//
// Triggers stored on the base tables (so every writer is covered, a plain
// connection without the views too) mark the records a write touches in
// kept_marks; before the transaction commits, the marked records and
// those whose figures depend on them (a lot's cost reaches the lines and
// orders costed with it, an order its customer, lots and lines their
// product) are worked out again from the views' own text, so the kept
// rows change in the same transaction as the facts. Marks a writer without
// that commit hook leaves behind (a plain connection, another program) are
// worked out at the next start or commit; until then readers read the views.
#pragma once

#include <string>
#include <vector>

#include "db/connection.h"

namespace kr::db {

struct KeptTable {
  const char* view;   // "v_order"
  const char* table;  // "kept_order"
  const char* key;    // "order_id"
};
// In the order they are brought up to date.
const std::vector<KeptTable>& kept_tables();

// Makes the kept tables afresh from the views (dropping any there were) and
// fills them, then commits. The views must be installed on `conn`.
void build_kept_figures(Connection& conn);
// What a start does once the views are installed: builds the tables when
// missing or made for other views, fills them again when `refill` (the
// start changed records before the views were there), else works out the
// marks left behind. Commits; the marks triggers are stored afresh.
void keep_figures(Connection& conn, bool refill = false);
// Whether a trigger stored in the file is one of the kept figures' triggers
// (the marks' or the whole-business sums'), exactly as this version writes it.
bool is_kept_trigger(const std::string& name, const std::string& sql);
// Called by install_views: when the file's kept tables and triggers match
// these views, installs the commit hook on `conn`. No writes.
void install_kept(Connection& conn);
// Works out the marked records (and those depending on them) again in the
// open transaction; a no-op without marks. A failure undoes just this work
// and leaves the marks, so readers keep reading the views.
void refresh_kept(Connection& conn);
// Whether reads may use the kept tables now: the connection keeps them, has
// no transaction open (its own writes are marked until the commit) and no
// marks are known to be waiting (left behind by a writer without the commit
// step, seen when a connection opened, or by a refresh that failed). Runs
// no statement.
bool kept_current(Connection& conn);

// The statement giving a view's rows from its kept table, for a FROM clause
// ("(SELECT ... FROM kept_lot)"): a lot's days to expiry are counted from
// today. Empty when `view` has no kept table.
std::string kept_source(Connection& conn, const std::string& view);

// The lots that add to their product's stock figures, as a condition on
// kept_lot's columns: the rest add a whole 0 to each of them. A refresh
// of a product sums these alone, by the partial index they make.
const char* kept_lot_stock_where();

// One kept figure that differs from its view.
struct FigureDifference {
  std::string table, key, column;
  std::string kept, view;  // as text; "(no row)" when the record is missing
};
// Compares every kept figure of every record with its view. With `mend`,
// puts the view's rows in place of the differing ones and commits.
std::vector<FigureDifference> check_kept_figures(Connection& conn, bool mend = false);

}  // namespace kr::db
