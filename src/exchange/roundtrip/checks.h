// The checks a row of an uploaded workbook or CSV file meets before it is
// written: its cells in the form they are stored, the records it names, the
// limits the app's pages put on its figures, and the pages' own rules on
// orders, lots and money.
//
// Each refuses a row by throwing Refusal, whose text is the reason worded
// for the owner without the tab or the row (the run puts those in front).
// db::BadValue and the database's own errors pass through unchanged. None
// of the checks commits, rolls back or opens a savepoint.
//
// Match keys (`_key`) lower-case every letter, while the lookups here leave
// the comparison to SQLite, whose NOCASE columns fold ASCII letters only: a
// non-ASCII id typed in another case matches the row's key but finds no
// record.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "db/connection.h"
#include "exchange/roundtrip/rows.h"
#include "exchange/roundtrip/tables.h"

namespace kr::roundtrip {

// A row refused in plain words.
class Refusal : public kr::Error {
 public:
  using kr::Error::Error;
};

// Vial counts compare within this much of a vial.
inline constexpr double VIAL_TOLERANCE = 1e-09;

// Throws Refusal with the template filled as Python's "%" would fill it.
[[noreturn]] void refuse(std::string_view tmpl, const std::vector<Value>& values = {});

// The columns a write hands the figure and page rules: none, every cell of
// the row counts (a new row); given, only these (the cells of a row here
// that differ from the data); empty, nothing is judged.
using ChangedCols = std::optional<std::set<std::string>>;

// What one run hands every row write.
struct RunContext {
  // A refund's number as written on the sheet to its row number here.
  std::map<int64_t, int64_t> refund_ids;
  // Per tab, a row number written on the sheet to the row number here.
  std::map<std::string, std::map<int64_t, int64_t>> ids;
  // The comparison found the database empty (a rebuild).
  bool into_empty = false;
  // New stock moves waiting for their order: (move's row number, order id
  // in bound form). Moves come before orders in tab order, so the apply
  // links them after its run; a trial run's are dropped with it.
  std::vector<std::pair<int64_t, Value>> links;
};

// ---- cell values ----

// The stored values of `cols` (each on the row), in order: each cell's bound
// form typed by its column (db::typed). Throws db::BadValue for a cell that
// does not fit its column. Writes nothing.
Map _checked(db::Connection& conn, const std::string& table, const SheetRow& row, const Columns& cols);

// A cell that must be a number, as a finite number: a blank is refused with
// "<col> is missing", anything else that is not a number with "<col> needs
// a number".
double _number(const Cell& v, const std::string& col);

// ---- references ----

// Every record the row names (REFS, in order) exists here: the first
// refusal ends the check. A required column blank on the row, or absent
// from a new row of a row-number tab, is missing; with `editing` a column
// not on the row is as it was. The value is looked up in its stored form,
// the column's own collation deciding. Reads only.
void _check_refs(db::Connection& conn, const std::string& table, const SheetRow& row, bool editing = false);

// ---- figure rules ----

// The limits of the app's pages on the row's figures, the first broken one
// refusing: below zero (NOT_NEGATIVE in order), the orders' tax rate below
// 100, then above zero with its upper bound (MORE_THAN_ZERO). A blank figure
// or one that is not a number is left to the cell checks. Reads nothing.
void _rules(const std::string& table, const SheetRow& row, const ChangedCols& cols = std::nullopt);
// A payment's amount above 0 whenever the row carries it, changed or not.
void _positive(const SheetRow& row);

// ---- page rules ----

// The order, lot and money rules of the app's pages, tried in order: dates
// not later than tomorrow; a price list that exists (rows here only); an
// order date not after its date sent; a cancelled order not put back onto a
// lot that can't be sold; no product marked not for sale on a new line or a
// changed product; a sent order's line not lowered; a lot that came in not
// set back to On Order; a sales person not switched off commission with
// commission orders still open. `match` is the record's match key (none for
// a new row). Reads only.
void _page_rules(db::Connection& conn, const std::string& table, const SheetRow& row,
                 const ChangedCols& cols = std::nullopt, const std::optional<Cell>& match = std::nullopt);
// Refuses removing the order line `match` (its row number) from an order
// already sent, unless the line has no lot or is the testing service.
void _line_removal_refused(db::Connection& conn, const Cell& match);

}  // namespace kr::roundtrip
