// What the database itself says about a table's cells, and the uploaded
// cells brought into the form the app keeps before anything is compared:
// a date a spreadsheet kept as its day number becomes that date, and a
// value of a fixed list typed in another case takes the list's spelling.
#pragma once

#include <map>
#include <string>

#include "db/connection.h"
#include "exchange/roundtrip/rows.h"
#include "exchange/roundtrip/tables.h"

namespace kr::roundtrip {

// Per column, the texts the table's CHECK constraint allows, in its order,
// untrimmed: the first `col IN ('a', 'b')` list of quoted texts found for a
// column (any case of IN, bare or inside an OR). Lists holding anything
// other than quoted texts are left out. Read once per table for the life of
// the process; a table without lists, or no table, gives an empty answer
// that is kept too. A database error goes to the caller and keeps nothing.
AllowedLists _allowed(db::Connection& conn, const std::string& table);

// In place, on every tab of the upload (price_list_prices and the marks
// aside), each row and its whole-row copy: a day number (a whole number, or
// text of five ASCII digits with an optional point and zeros, within the
// day numbers taken for dates) in a date column becomes its YYYY-MM-DD
// text; a fixed-list text that is not spelled as the list spells it takes
// the first value equal to it once both are lower-cased. Nothing else
// changes, so a second run changes nothing.
void _prepare(db::Connection& conn, UploadData& data);

// How a column's default was read: text between single quotes, a whole
// number, a real number, or the text as written (an expression).
enum class DefaultForm { Quoted, Integer, Real, Text };
struct RequiredDefault {
  Cell value;
  DefaultForm form = DefaultForm::Text;
  bool operator==(const RequiredDefault&) const = default;
};
using RequiredDefaults = std::map<std::string, RequiredDefault>;

// The columns of `table` declared NOT NULL with a default, each with its
// default read from the table's column list at every call. `table` is one
// of the round-trip's fixed table names. No such column, or no such table,
// gives an empty map; a database error goes to the caller.
RequiredDefaults _required_defaults(db::Connection& conn, const std::string& table);

}  // namespace kr::roundtrip
