// kr::receipts: the receipts library's records. A receipt is one stored
// file of purchase paperwork with its descriptive fields, optionally tied
// to a lot and to an expense; files are kept in the receipts store's month
// folders, and the same content is never filed twice. Nothing here commits
// unless it says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "db/connection.h"
#include "files/access.h"
#include "files/files.h"

namespace kr::receipts {

// The descriptive fields read from a form, and what the operator must fix.
struct Checked {
  Map fields;  // the eight receipt form fields, in their order
  std::vector<std::string> errors;
};
// Reads the eight descriptive fields from `posted` (text by name; a field
// left out counts as empty): trimmed, empty as none; the type "Invoice"
// when empty and "Other" when not exactly a known type; the amount a plain
// number or none, without a message; the lot in the lot's own spelling and
// the expense as its number once found. An unknown lot ("There is no lot
// {}.") and an unknown expense ("There is no expense #{}.") are both
// reported, the lot's first, each with the value as typed. Writes nothing.
Checked _receipt_fields(db::Connection& conn, const Map& posted);

// What filing gave: the names filed, and a message for each file left out.
struct Filed {
  std::vector<std::string> saved, skipped;
};
// Files each upload as a receipt carrying `fields` (a key left out counts
// as none; type "Receipt" when it has none), in the month folder of its
// receipt date as typed ("undated" without one). A file the store refuses
// is reported as "<name>: <why>"; a file whose bytes are on file already
// (also from earlier in this call) is reported as "<name>: already on file
// as <earlier name> (<vendor>, <date>)." and its fresh copy removed unless
// it is the earlier file itself. A receipt date the database would refuse
// throws db::BadValue before any file is written. Never commits.
Filed _file_receipts(db::Connection& conn, const std::vector<files::Upload>& uploads, const Map& fields);

// Every column of the receipt, or none.
std::optional<Map> receipt_row(db::Connection& conn, int64_t receipt_id);

// The list query of the receipts library from its query keys (`q`, `type`,
// `year`, `lot`, `expense`, `link`; values as text, a key left out counts
// as empty), every value bound. Rows are receipts with lot_product,
// lot_found, expense_found and expense_category; undated ones last.
struct Query {
  std::string sql;
  db::Params args;
};
Query _receipt_filters(const Map& query);

// What the library page shows beside the list.
struct Library {
  List rows;
  double total = 0;  // the listed rows' amounts, none as 0
  Map prefill;       // the upload form's values in advance
  files::StoreSize store;
  List years;     // texts, newest first
  List lots;      // lot_id, sku
  List expenses;  // the 300 newest: id, date, category, payee_vendor, amount
};
// The rows of `query`, the store's size (the month folders and the custom
// COAs; never the proofs, tax certificates, agreements or ".part" files),
// the pick lists and the upload form's values in advance: type "Invoice"
// dated `today`; for a known `lot` its id, maker and received day; for an
// `expense` of digits that exists, type "Receipt", its id, payee, amount
// and date, the lot's id kept.
Library library(db::Connection& conn, const Map& query, const std::string& today);
// The lot and expense pick lists of the edit form.
List lot_picks(db::Connection& conn);
List expense_picks(db::Connection& conn);

// The receipts store less the folders of other records.
files::StoreSize store_size();

// Writes all eight descriptive fields of the receipt (a none clears its
// column); the stored file stays where it is. Never commits.
void update_fields(db::Connection& conn, int64_t receipt_id, const Map& fields);

// Deletes the receipt and commits; then removes its file when no receipt
// names it any more (its emptied month folder with it).
void delete_receipt(db::Connection& conn, const Map& row);

// ---- expenses ----

// Every expense, dated ones newest first; the totals by category, largest
// first; each expense's receipts (id, expense_id, filename) keyed by the
// expense id as text; the total of all.
struct Expenses {
  List rows;
  List by_cat;
  Map receipts_by_expense;
  double total = 0;
};
Expenses expenses(db::Connection& conn);

// The expense form's refusal, checked in order: the category, then the
// amount (none or below 0). None when it may be recorded.
std::optional<std::string> expense_problem(const std::string& category, std::optional<double> amount);
// The amount as typed: "$" and "," dropped, then a plain number or none.
std::optional<double> typed_amount(const std::string& text);

// Records the expense (`form`: the posted fields, cut to the table's
// writable columns, with `amount` in place of the typed text) and files
// `uploads` as its receipts, carrying its date as posted, its payee and
// amount. Returns the new id and what filing gave. Never commits.
struct NewExpense {
  int64_t id = 0;
  Filed filed;
};
NewExpense add_expense(db::Connection& conn, const Map& form, double amount, const std::vector<files::Upload>& uploads);

// Deletes the expense and unlinks its receipts: the number unlinked, or
// none when there was no such expense (then nothing changed). Never commits.
std::optional<int64_t> delete_expense(db::Connection& conn, int64_t expense_id);

}  // namespace kr::receipts
