// kr::db: the one way the program reaches the business's records.
//
// connect() opens the data folder's SQLite file with the program's settings
// and gives every connection the derived v_* views, the money-history
// triggers and the person table _who as temporary objects of its own. The
// typed write path (clean/typed/insert/update) is the only road from a form,
// an import or an integration into the tables that people edit; it keeps
// derived figures out of the file and refuses values no page could read.
//
// None of the write helpers commits, rolls back or opens a transaction of its
// own: the caller commits. The database layer never logs meta values or SQL
// parameters: they hold locked secrets and personal data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "db/connection.h"

namespace kr::db {

namespace fs = std::filesystem;

// ---- Errors ----

// A value that cannot be read as what was asked (a number from "abc").
class ValueError : public kr::Error {
 public:
  ValueError(const std::string& message, Value value) : kr::Error(message), value_(std::move(value)) {}
  const Value& value() const { return value_; }

 private:
  Value value_;
};

// A value of a kind that cannot be read at all (a number from null).
class TypeError : public kr::Error {
 public:
  using kr::Error::Error;
};

// A value the typed write path refuses. The message is written for the
// operator: `Vial cost needs a number, not "abc".` It repeats up to 30
// characters of what was typed, so pages must escape it.
class BadValue : public ValueError {
 public:
  // want: "number", "whole number", "date", "web address" or "value" (a
  // blank for a column that must hold something).
  BadValue(std::string column, Value value, std::string want);
  // A refusal its caller words whole (a kind of bad value with no column).
  struct Worded {};
  BadValue(Worded, const std::string& message) : ValueError(message, Value()), want_("value") {}
  const std::string& column() const { return column_; }
  const std::string& want() const { return want_; }

 private:
  std::string column_;
  std::string want_;
};

// The schema file is missing, unreadable or has no views marker.
class SchemaError : public kr::Error {
 public:
  using kr::Error::Error;
};

// ---- Files ----

// The shipped schema.sql. Tests may point it elsewhere; doing so forgets
// what was read from the previous file.
fs::path schema_path();
void set_schema_path(const fs::path& path);

// ---- Connection ----

// Makes the data folder when missing, opens `path` (default: paths::db_path(), the live file) with
// a 30 s wait for locks, the write-ahead log (set in the file the first
// time, else nothing is written), every commit synced (synchronous FULL),
// foreign keys on, temporary storage in memory, a 16,000 KiB page cache and
// 256 MiB of memory mapping, and installs the views. A file without tables
// yet comes back without views. Throws SchemaError when the schema file
// cannot be read, and the database's error when the file cannot be opened.
// No transaction is left open.
std::unique_ptr<Connection> connect(const fs::path& path);
std::unique_ptr<Connection> connect();
// The same without the views (nor the guard triggers that come with them):
// for the schema upgrade, which drops and installs them itself once the
// tables are right, so a start does not make them twice.
std::unique_ptr<Connection> connect_without_views(const fs::path& path);

// Names the person on whose behalf this connection changes money, for the
// money-history triggers. Never raises a database error and never leaves a
// transaction open that the caller did not have.
void watch_money(Connection& conn, const std::string& who);
// The person named for money changes when sign-in is off on this computer.
inline constexpr const char* THIS_PC = "This PC";

// ---- Schema file and derived views ----

// "-- " + 60 "=" + " DERIVED VIEWS": everything before it is the tables part.
extern const std::string VIEWS_MARK;

struct SchemaParts {
  std::string tables;  // CREATE TABLE / CREATE INDEX IF NOT EXISTS only
  std::string views;   // from the marker line to the end
};
// Read once per process; a failed read is not remembered.
SchemaParts schema_parts();

struct ViewsSql {
  std::string script;  // drops, the _who lines, then the temporary views and triggers
  std::string tag;     // 12 hex characters; changes whenever the views part does
};
ViewsSql views_sql();
// Just the tag of views_sql(), without copying the script.
std::string views_tag();

// Installs the views, triggers, _who and the guard functions on `conn`.
// False (with no temporary views or triggers left) when the file cannot take
// them yet, typically because its tables are not there.
bool install_views(Connection& conn);
// Drops every temporary trigger and view of `conn`; temporary tables stay.
void drop_temp_views(Connection& conn);

// The column names of a table of the file itself (never a temporary table of
// the same name), in order; empty when there is no such table.
std::vector<std::string> table_columns(Connection& conn, std::string_view table);

// Scope guards that let this connection's own writes through the
// closed-books and sales-people triggers. They nest.
template <auto Flag>
class Unlocked {
 public:
  explicit Unlocked(Connection& conn) : conn_(conn) { ++(conn_.*Flag); }
  ~Unlocked() { --(conn_.*Flag); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  Connection& conn_;
};
using BooksUnlocked = Unlocked<&Connection::books_open>;
using SalesUnlocked = Unlocked<&Connection::sales_open>;

// Scope guards as values: `auto open = db::books_unlocked(conn);`
[[nodiscard]] inline BooksUnlocked books_unlocked(Connection& conn) { return BooksUnlocked(conn); }
[[nodiscard]] inline SalesUnlocked sales_unlocked(Connection& conn) { return SalesUnlocked(conn); }

// The codes a guard trigger's refusal begins with: the constraint error's
// message is the code, ": " and the reason. The undated code begins with
// the closed-books code, so look for it first to tell them apart.
inline constexpr const char* BOOKS_CLOSED = "BOOKS_CLOSED";
inline constexpr const char* BOOKS_UNDATED = "BOOKS_CLOSED UNDATED";
inline constexpr const char* SALES_LOCKED = "SALES_LOCKED";
inline constexpr const char* SALES_OWNED = "SALES_OWNED";
inline constexpr const char* SALES_HELD = "SALES_HELD";
// Why an order holding a sales person's stock can't be changed, as the
// operator is told when SALES_LOCKED refuses a write; it follows "Not saved: ".
inline constexpr const char* SALES_LOCKED_TEXT =
    "a sales person's stock is on this order (bought up front, or what they owe for their own sale), so it can't "
    "be cancelled, deleted, have its lines or its customer changed, or be set back to not sent, and a refund can "
    "give money back but not vials.";

// The other half of the split shipment line that names lot_id, or nullopt
// (also on an older file without the shipment columns).
std::optional<std::string> split_sibling(Connection& conn, const std::string& lot_id);
// Called before `status` is set as this lot's own status: when the other
// half of its split shipment is on Recalled or Hold on its own, sets it back
// to Available and returns its lot id. Does not commit.
std::optional<std::string> clear_split_pair(Connection& conn, const std::string& lot_id, const std::string& status);

// ---- Fast reads, held views and snapshots ----

// While the kept figures are current (db/kept.h), a read of one view by a
// key its kept table indexes, with nothing else in it
//   SELECT <list> FROM v_x WHERE <key> = ? | IN (?, ...) [AND ...] [ORDER BY ...]
// reads the kept rows (v_order_line_full: the kept lines and lots, the stock
// check worked out). Otherwise every connection made here runs these reads
// through the views' own text with the key pushed into every grouped
// subquery and every view they read (the same rows; the cost is the
// record's own rows, not the business's):
//   SELECT <list> FROM v_order WHERE order_id = ?
//   SELECT * FROM v_order WHERE customer_id = ? [AND ...|ORDER ...]
//   SELECT * FROM v_customer WHERE customer_id = ?
//   SELECT * FROM v_order_line_full WHERE order_id = ? [ORDER BY line_number]
//   SELECT * FROM v_lot WHERE lot_id = ?
//   SELECT <list> FROM v_supplier_order WHERE id = ?
//   SELECT <list> FROM v_supplier_order_line WHERE id | order_id = ? [ORDER BY ...]
// Anything else runs as written; execute_plain never rewrites.
std::optional<Connection::Rewritten> fast_rewrite(Connection& conn, std::string_view sql, const Params& params);
// The filtered statements ("order", "cust_orders", "customer", "lines", "lot",
// "wanted_lots": the v_lot rows of the lots named by a table
// wanted_lots(lot_id) that the caller defines in a WITH clause in front,
// and "wanted_orders": the v_order rows of the orders a table
// wanted_orders(order_id) names, likewise),
// built once per views tag and kept for the process (the map itself, not a
// copy); empty when the views lack the pieces they need.
const std::map<std::string, std::string>& fast_sql(Connection& conn);
// The v_order rows of the orders meeting `where`, a condition on the orders
// table's own columns (its values in `params`), then `tail` applied to them
// as v_order ("WHERE balance_due > 0 ORDER BY order_date", or empty). The
// figures are worked out for those orders alone when "wanted_orders" is to
// be had, else the whole view is filtered by `where`.
std::vector<Row> orders_meeting(Connection& conn, const std::string& where, const Params& params = {},
                                const std::string& tail = "");

// The views replaced by held copies: (view, its statement before), in order.
using Held = std::vector<std::pair<std::string, std::string>>;
// Works v_lot, v_order_line, v_order and v_sku out once into indexed
// temporary tables and points the views at them, for a page that reads them
// many times; while the kept figures are current the views read those
// instead, with nothing copied. The connection is then for reads only.
// Empty (nothing held) when a transaction is open or anything fails.
Held hold_views(Connection& conn);
// Puts the real views back and drops the copies; never raises a database error.
void release_views(Connection& conn, const Held& held);
// The views held (hold_views) for as long as the object lives, and put back
// when it goes, the work under it thrown out of or not. Holds nothing when
// `hold` is false.
class HeldViews {
 public:
  explicit HeldViews(Connection& conn, bool hold = true);
  ~HeldViews();
  HeldViews(const HeldViews&) = delete;
  HeldViews& operator=(const HeldViews&) = delete;
  const Held& held() const { return held_; }

 private:
  Connection& conn_;
  Held held_;
};
// A private in-memory copy of the database taken at this moment, with its
// views installed and held, for long reads (exports). The caller closes it.
std::unique_ptr<Connection> snapshot(Connection& conn);

// ---- Stored tables and writable columns ----

using ColumnList = std::vector<std::string>;
// Per edited table, in order, the stored columns a form, an import or the
// spreadsheet round-trip may write. Generated ids are never listed; typed
// text keys are. The order is the column order of the table's workbook tab.
// (Built at load; do not read it from another file's static initialiser.)
extern const std::vector<std::pair<std::string, ColumnList>> WRITABLE_COLUMNS;
// The table's list; throws kr::Error for a table without one.
const ColumnList& writable_columns(std::string_view table);
bool is_writable_table(std::string_view table);
// The descriptive columns of a receipt shared by every file filed at once.
extern const ColumnList RECEIPT_FORM_FIELDS;

// ---- Typed write path ----

// Column names that hold web links, in any table.
extern const std::vector<std::string> WEB_LINK_COLUMNS;
// The lowest and highest Excel day numbers read as dates (1990-01-01, 2099-12-31).
inline constexpr int64_t EXCEL_SERIAL_MIN = 32874;
inline constexpr int64_t EXCEL_SERIAL_MAX = 73050;

// The form cut down to the table's writable columns, in the list's order.
// Text is stripped and blank text becomes null (a blank field clears its
// column); other fields are dropped without a word.
Map clean(std::string_view table, const Map& form);

// Column name to kind ("integer", "number" or "date"), for the columns that
// have one. Cached per table for the process once a table has one.
using ColumnKinds = std::map<std::string, std::string>;
ColumnKinds column_kinds(Connection& conn, std::string_view table);

// Each value as its column stores it: numbers as numbers, days as
// "YYYY-MM-DD", blanks as null, web links checked. Throws BadValue for the
// first value (in data's order) that the column cannot hold.
Map typed(Connection& conn, std::string_view table, const Map& data);

// Inserts the writable columns of `data` (typed unless check is false) and
// returns the new rowid. A blank for a NOT NULL column with a default is
// left out so the default applies.
int64_t insert(Connection& conn, std::string_view table, const Map& data, bool check = true);
// Updates the writable columns of `data` other than where_col on the rows
// whose where_col equals where_val; returns the rows changed (0 without a
// statement when nothing is left to write). A blank for a NOT NULL column
// is refused with BadValue.
int64_t update(Connection& conn, std::string_view table, const Map& data, std::string_view where_col,
               const Value& where_val);

// A finite number from a number, a flag or text in plain decimal notation.
// Throws ValueError (carrying the value) for text that is not such a number
// (underscores, commas, currency signs, infinity and NaN included) and
// TypeError for any other kind of value.
double parse_number(const Value& val);

// The address, checked: http or https only (https:// is put in front when no
// scheme is typed), no blanks, a dotted host, cut to 1,000 characters.
// nullopt when it is not a web address.
std::optional<std::string> web_link(const Value& text);

// The day an Excel day number stands for ("YYYY-MM-DD"), for whole numbers
// 32874..73050 given as numbers or as five-digit text (optionally ".0..."),
// else nullopt.
std::optional<std::string> excel_serial_date(const Value& v);

// ---- Meta store and sequential ids ----

// The stored value, or `fallback` when the key has no row or a null or
// empty value.
Value get_meta(Connection& conn, std::string_view key, const Value& fallback = Value());
// Stores the value under the key; null or empty text removes the key.
void set_meta(Connection& conn, std::string_view key, const Value& value);
// Every row of the meta store, key to value as stored. Within a shared read
// the store is read once and kept while the database is unchanged, and
// get_meta answers from that copy.
std::shared_ptr<const Map> meta_all(Connection& conn);
// The stored value (null included) when the key has a row, else nullopt.
std::optional<Value> meta_row(Connection& conn, std::string_view key);

// The next key of a family: the prefix and one more than the largest number
// in use (letters compared without case; keys that are not the prefix plus
// digits are passed over), zero-padded to `width` digits and never cut
// (C-999 is followed by C-1000). Reserves nothing: hold BEGIN IMMEDIATE
// until the record is inserted.
std::string next_id(Connection& conn, std::string_view table, std::string_view col, std::string_view prefix, int width);

// ---- Open orders ----

// The condition under which an order (the `orders` row named `alias`) is
// still open: Pending, not sent, not invoiced, nothing paid, and dated after
// the day the books are closed through (or undated). Prices and code
// discounts follow an open order's lines; the retail-price trigger and the
// order pages share this one text.
std::string open_order_sql(std::string_view alias);

// ---- The write lock ----

// Takes the database's write lock on `conn` now, ahead of any write
// (BEGIN IMMEDIATE), so that two writers who both read a number, a balance
// or the stock left and then write can't interleave. A transaction already
// open on the connection already holds what it needs: nothing happens. A
// writer elsewhere holding the lock past the busy timeout gives the
// database's busy error. The caller commits, which releases the lock.
void _write_lock(Connection& conn);

}  // namespace kr::db
