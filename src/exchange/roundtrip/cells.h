// Every cell brought to one comparable form before it is compared, matched
// or written: a spreadsheet keeps 1001 as a number, drops the leading zero
// of a ZIP code and turns ticks into yes/no, a CSV file holds only text and
// the database holds integers, reals, text and nothing.
//
// Match keys lower-case every letter, while SQLite's NOCASE folds ASCII
// only: two non-ASCII keys that differ in case match here but are two keys
// to the database.
#pragma once

#include "core/value.h"
#include "sheet/sheet.h"

namespace kr::roundtrip {

using sheet::Cell;

// The comparison form: nothing; 1 or 0 (from a yes/no only); a real; or
// non-empty trimmed text (days and moments as YYYY-MM-DD). Text is never
// read as a number.
Cell _norm(const Cell& v);
// True when the comparison form is nothing (no copy made to find out).
bool is_blank(const Cell& v);
// The comparison form with whole reals made integers (12.0 gives 12): the
// value bound into a write. Whole reals beyond the 64-bit range stay reals.
Cell _store(const Cell& v);
// The row number of an `id` cell: the store form, text of ASCII digits only
// read as the integer it spells (leading zeros dropped).
Cell _id(const Cell& v);
// A postal code to keep: a whole number 0..99999 as five digits whatever the
// country; three- or four-digit text padded to five in the US (blank,
// "US", "USA", "UNITED STATES" in any case); anything else unchanged.
Cell _zip(const Cell& v, const Cell& country);
// The match key: nothing, 1 or 0 from a yes/no, a real with a fraction, or
// text (lower-cased, or the digits of a whole number: 1001.0 gives "1001").
Cell _key(const Cell& v);
// Same value: both nothing; numbers within 1e-09 when either is a real
// (text read as the decimal number it spells, else not equal); otherwise the
// text forms compared exactly. Never throws.
bool _equal(const Cell& a, const Cell& b);
// The cell as a value to bind or print: nothing as null, yes/no, numbers
// and text as themselves, days and moments as their YYYY-MM-DD text.
Value value_of(const Cell& c);

}  // namespace kr::roundtrip
