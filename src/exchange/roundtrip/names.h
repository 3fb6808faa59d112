// The short name a row goes by on the review page and in the messages about
// rows: an order line as its order, product, quantity and price, a payment
// as its order, amount and date, a record with its own identifier as that
// identifier. Names carry cell contents as plain text; whoever shows them
// escapes them.
#pragma once

#include <string>

#include "db/connection.h"
#include "exchange/roundtrip/rows.h"

namespace kr::roundtrip {

// The row's name on the tab. Cells are read in their comparison form; a
// column the row lacks counts as blank. Throws Error for a name that is not
// a tab. Names are never said in the business's count word.
std::string describe(const std::string& tab, const SheetRow& row);
// The same for a stored record read by column name.
std::string describe(const std::string& tab, const db::Row& row);

// A stored record as a row: its columns in order, each value as a cell.
SheetRow sheet_row_of(const db::Row& row);

}  // namespace kr::roundtrip
