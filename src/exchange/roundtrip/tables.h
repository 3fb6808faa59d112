// The fixed tables of the spreadsheet round-trip: which tabs the editable
// workbook has and in which order, how a row of each is matched to its
// record, which tab belongs to which, which columns name other records, and
// which stored columns and rows each tab carries.
//
// Every table is built when the program loads and only read afterwards
// (do not read them from another file's static initialiser). A name that is
// not a tab is the caller's mistake: the lookups that need a tab throw Error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/value.h"

namespace kr::roundtrip {

class Error : public kr::Error {
 public:
  using kr::Error::Error;
};

using Columns = std::vector<std::string>;

// One editable tab: its table (also the sheet's name and the CSV file's base
// name) and its key columns (one, or the pair of price_list_prices).
struct Tab {
  std::string table;
  Columns key;
};

// The 28 tabs in workbook order: parents before the records naming them.
extern const std::vector<Tab> ROUNDTRIP_TABLES;
// Tab to key columns.
extern const std::map<std::string, Columns> KEY;
// The key columns of a tab; throws Error for a name that is not a tab.
const Columns& key_of(const std::string& tab);
bool is_tab(const std::string& name);

// Tab to its label on pages and in messages. The returned_items label is a
// late-said text, so it follows the business's count word when shown.
extern const std::map<std::string, Value> TABLE_LABEL;
// The label as shown now (returned_items in the count word).
std::string label(const std::string& tab);

// Tabs keyed by the app's own row number (`id`).
extern const std::set<std::string> SURROGATE;
// Row-number tabs: the column naming the record a row belongs to.
extern const std::map<std::string, std::string> PARENT;
// Row-number tabs without a parent: the column grouping stored rows when a
// new row is looked for among them (`date` for the others).
extern const std::map<std::string, std::string> PROBE;

// Records that change only in the app (a changed row is refused).
extern const std::set<std::string> OWN_RECORDS;
// Where such a record changes, said in the refusal.
extern const std::map<std::string, std::string> OWN_WHERE;
extern const char* const MOVES_WHERE;
// The columns, after `id`, of the own tabs.
extern const std::map<std::string, Columns> OWN_COLUMNS;

// A row-number reference that follows the numbers new rows receive.
struct IdRef {
  std::string tab, column, target;
};
extern const std::vector<IdRef> ID_REFS;
// The tabs ID_REFS points at.
extern const std::set<std::string> REFERRED;
// Tabs where a row number typed on a new row is kept when it is free.
extern const std::set<std::string> KEEP_ID;

// A column naming a record of another table.
struct Ref {
  std::string column, table, key_column;
  bool required = false;
};
extern const std::map<std::string, std::vector<Ref>> REFS;
extern const std::map<std::string, std::string> PARENT_NOUN;
// The messages of a reference: "%s is missing" and the one naming the
// noun, the value and the tab to add it on.
extern const char* const REF_MISSING;
extern const char* const REF_UNKNOWN;

// Columns a tab carries beyond the form-writable ones, and those it drops.
extern const std::map<std::string, Columns> SHEET_EXTRA;
extern const std::map<std::string, Columns> EXCLUDE;
// Columns that count only on a new row.
extern const std::map<std::string, Columns> NEW_ROWS_ONLY;
// The returned_items tab's columns and the query giving its rows in that
// form (the order line named by product and sold-from lot).
extern const Columns RETURN_COLUMNS;
extern const char* const RETURN_SQL;
// price_list_prices: the stored price-list items with their list's name.
extern const char* const PRICE_LIST_SQL;
// Columns the app fills itself, and those it fills when a new row leaves
// them blank.
extern const std::set<std::string> APP_FILLED;
extern const std::set<std::string> BLANK_FILLED;

// The stored rows that belong on a tab: credit added by hand, and sales
// people's payments not yet approved.
extern const char* const HAND_CREDIT;
extern const char* const NOT_OKD;
extern const std::map<std::string, std::string> ROW_FILTER;
// Tables whose rows make the data count as not empty.
extern const std::vector<std::string> HAS_DATA;

// Further CSV file-name stems naming a tab, in order.
extern const std::vector<std::pair<std::string, std::string>> CSV_ALIASES;

// The very hidden sheets: "~" before a tab's name names its copy as
// downloaded; "~from" holds the download's data mark in A1.
extern const char* const BASE;
extern const char* const FROM;
inline constexpr int MAX_SHEET_COLS = 300;
inline constexpr int MAX_SHEET_ROWS = 200000;

// The "READ ME" tab, one line a row, written as it is.
extern const std::vector<std::string> README_LINES;

// The column guide's format phrases.
extern const char* const YN;
extern const char* const DATE;
extern const char* const MONEY;
// The ready text for an AI assistant asked to fill the workbook.
extern const char* const AI_PROMPT;

// ---- Read only by the checking and applying half ----

// Columns saying whose a record is.
extern const std::map<std::string, Columns> WHOSE;
// Lot statuses that may not go on an order still to be sent.
extern const std::vector<std::string> CANT_SELL;
// Per tab, the figures that may not go below zero: (column, label).
extern const std::map<std::string, std::vector<std::pair<std::string, std::string>>> NOT_NEGATIVE;
inline constexpr int64_t MAX_LINE_QTY = 100000;
// A figure that must be above zero: its label, upper bound and hint.
struct AboveZero {
  std::string label;
  std::optional<int64_t> most;
  std::string hint;
};
extern const std::map<std::string, std::map<std::string, AboveZero>> MORE_THAN_ZERO;
// Dates that may not lie in the future: (column, label).
extern const std::map<std::string, std::pair<std::string, std::string>> NOT_FUTURE;
extern const std::map<std::string, std::string> PRICE_LIST_COLS;
extern const Columns REFUND_COLS;

// The one table that changes while the program runs: per table, the
// allowed values of its columns (column to its allowed texts, in the
// order the table's definition lists them), stored the first time the
// table is asked for and kept for the process. Safe from any thread; two
// threads filling one table store the same lists, and the first stays.
using AllowedLists = std::vector<std::pair<std::string, std::vector<std::string>>>;
std::optional<AllowedLists> allowed_cached(const std::string& table);
// Stores `lists` for `table` unless it is already there; gives what is kept.
AllowedLists allowed_store(const std::string& table, AllowedLists lists);

}  // namespace kr::roundtrip
