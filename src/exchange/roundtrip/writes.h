// One row of an upload written to the live data: a new row added, a changed
// row written onto its record, a record gone from the sheet removed. Each
// holds the row to the rules of the app's own pages first, fills what the
// pages fill, writes, and then runs the checks that need the row written.
//
// A refusal is a Refusal in plain words, a cell that doesn't fit its column
// a db::BadValue, and the database's own errors pass through unchanged.
// Nothing here commits or rolls back the connection's transaction: the
// run's row savepoint undoes a row refused after its first write. A removal
// is the one exception, all or nothing in a savepoint of its own.
//
// Every table and column put into SQL text comes from the fixed tab and
// column lists and is quoted; values are always bound.
#pragma once

#include <optional>
#include <string>

#include "db/connection.h"
#include "exchange/roundtrip/checks.h"
#include "exchange/roundtrip/diff.h"
#include "exchange/roundtrip/rows.h"

namespace kr::roundtrip {

// Adds one new row of `table`. Its kind (as downloaded into empty data,
// copied, or typed) and its sheet number are read first. A stock move goes
// in only in a rebuild, without its order, which is set aside in
// `ctx.links`. The sheet number is entered in `ctx.ids` only once every
// check after the write has passed, so a row rolled back never lends its
// number to a later row of the run.
void _insert(db::Connection& conn, const std::string& table, const SheetRow& row, RunContext& ctx);

// Writes one changed row onto the record `match` (its row number on the
// row-number tabs, else its match key; the key pair on price_list_prices).
// `changed` names the cells that differ from the data here: only they meet
// the figure and page rules (none: every cell). Every other cell on the row
// is written back, the key never; cells only a new row sets are dropped. A
// blank cell of a NOT NULL column takes its default when that default is a
// quoted text or a number; a column whose default is an expression keeps
// its stored value.
void _update(db::Connection& conn, const std::string& table, const std::string& key, const SheetRow& row,
             const RowKey& match, RunContext& ctx, const ChangedCols& changed = std::nullopt);

// Removes the record `match` of `table` with what belongs only to it (the
// store credit a refund gave or a payment used, a refund's returned vials),
// in a savepoint of its own: a refusal or a failed statement leaves the
// record, its credit, its links and its users as they were. A sales
// person's own records and stock moves are never removed; a sales person
// still named anywhere, their own promo code, a sent order's line and an
// order with lines, payments or refunds are refused. A removed sales
// person's users are signed out, switched off and unlinked; a removed
// order's store and form records are unlinked.
void _delete(db::Connection& conn, const std::string& table, const std::string& key, const RowKey& match);

// The lot of QC entry `qc_id`: its lot_id (null when it has none), or none
// when there is no such entry.
std::optional<Value> one_lot(db::Connection& conn, const Value& qc_id);

// Refuses a customers row that would put back a removed customer's name,
// blocked reason or any detail the removal cleared.
void _not_back(db::Connection& conn, const SheetRow& row);

}  // namespace kr::roundtrip
