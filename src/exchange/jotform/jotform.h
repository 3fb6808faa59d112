// kr::jotform: orders brought in from form exports. The JotForm export
// reader (a zip with one folder per form, read in place) and the product
// matching the import page shows and saves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "calc/customers/blocked.h"
#include "core/value.h"
#include "db/connection.h"
#include "exchange/archive/reader.h"
#include "exchange/forms/picks.h"
#include "exchange/forms/records.h"

namespace kr::jotform {

// A submission id as people see it, or a wording's bare version: the part
// after its first ":" (the whole text when it has none).
std::string bare_sid(std::string_view sid);
// Whether the submission came from EZFormz.
bool is_ezformz(const forms::Submission& s);
// The submission's source as people read it ("JotForm" when it has none).
std::string shown_source(const forms::Submission& s);

// ---- the export reader ----

// Members an export may hold (folder entries count); one more is refused.
inline constexpr int64_t MAX_ENTRIES = 20000;
// The largest submissions CSV, as the zip's directory records it.
inline constexpr uint64_t MAX_CSV_BYTES = 20971520;
// All the CSVs of one reading together, unpacked: past this the reading
// stops with a plain error (many CSVs just under the limit would otherwise
// take gigabytes).
inline constexpr uint64_t MAX_READ_BYTES = 1073741824;

// (submission id from the "uploads_<id>" folder, file name in lower case)
// to the member's full name; a later member wins.
using Uploads = std::map<std::pair<std::string, std::string>, std::string>;

// The export forms of a JotForm zip, ordered by their earliest submission
// date (a form without submissions first; ties keep the zip's order).
// Throws forms::ExportError with the owner's message when the file isn't a
// zip, holds too many members, has a submissions CSV over MAX_CSV_BYTES or
// no form at all; a member that can't be read (encrypted, damaged) or a CSV
// field past the CSV reader's limit is a plain kr::Error.
// Nothing is unpacked to disk and no uploaded file is opened.
std::vector<forms::ExportForm> read_export(const std::filesystem::path& path);

// One submissions CSV (its headings in column order, its rows of cells) to
// a form; none when its headings don't make it one.
std::optional<forms::ExportForm> _read_form(const std::string& folder, const std::vector<std::string>& headers,
                                            const std::vector<std::vector<std::string>>& rows, const Uploads& uploads);

// The heading for a field: for each word in order, the first heading (in
// lower case) that contains it and none of the avoid words.
std::optional<std::string> _col(const std::vector<std::string>& headers, const std::vector<std::string>& words,
                                const std::vector<std::string>& avoid = {});

// A form's title from its folder name ("Spring_Group_Buy_123456789012345"
// is "Spring Group Buy").
std::string _form_title(std::string_view folder);

// The file names an upload cell links to, percent-escapes decoded, in order.
std::vector<std::string> _proof_names(std::string_view cell);

// ---- product matching ----

// One row of the matching page per key.
struct NameEntry {
  std::string label;
  int64_t count = 0;
  std::vector<std::string> forms;  // titles, each once, in the order met
  std::string option;              // the catalogue row's label, else ""
  std::vector<std::string> aka;    // other names, never the label
  bool in_catalog = false;
};
// Keys in the order first met.
using Names = std::vector<std::pair<std::string, NameEntry>>;

// Every product ordered on the forms, one entry per key (charges, COA and
// testing lines and cancelled submissions left out); with `catalog`, every
// catalogue option as well.
Names names_on_forms(const std::vector<forms::ExportForm>& forms, bool catalog = false);

struct MatchRow {
  std::string key;
  NameEntry name;
  std::optional<std::string> sku;  // picked before
  bool skip = false;               // left out by the last save, with no pick
  int kit = 1;
  bool testing = false;  // the label reads as a COA or testing line
};
struct Matches {
  std::vector<MatchRow> rows;                // ascending key order
  std::map<std::string, std::string> kinds;  // EZFormz form id to its kind
};
Matches match_rows(db::Connection& conn, const std::vector<forms::ExportForm>& forms, const Names& names,
                   const std::set<std::string>& skipped = {});

// Stores the owner's choices posted as `key_<i>`, `map_<i>`, `kit_<i>` and
// `kind_<form id>` (in posted order, as the form sent them): picks, new
// products and EZFormz form kinds. Answers the keys left out. The caller
// commits.
std::set<std::string> save_matches(db::Connection& conn, const std::vector<forms::ExportForm>& forms,
                                   const Names& names, const std::vector<std::pair<std::string, std::string>>& posted,
                                   bool ez = false);

// Every Catalog product for the pickers (sku, product_name, product_type):
// vials first, then by name without regard to letter case.
List catalog_products(db::Connection& conn);

// ---- customers ----

struct FoundCustomer {
  std::string customer_id, name, status, telegram, phone;
};

// The customer a submission's buyer already is: by e-mail in any letter
// case (a blocked customer first), else by a handle of 3 characters or more
// that exactly one customer has. A sales person's customer is found only
// when blocked.
std::optional<FoundCustomer> _find_customer(db::Connection& conn, const forms::Submission& s);

// The buyer's customer id and whether it was made now. A found JotForm
// buyer's blank contacts and blank e-mail are filled (nothing overwritten);
// a found EZFormz buyer is left as is; otherwise a new C- customer. The
// caller commits.
std::pair<std::string, bool> _customer(db::Connection& conn, const forms::Submission& s, const forms::ExportForm& form);

// For an EZFormz order matched to customer `cid`: the note line of what the
// form gave that the customer's record doesn't have (and a research-use
// tick not on file), or none.
std::optional<std::string> _left_out(db::Connection& conn, const std::string& cid, const forms::Submission& s);

// ---- research-use acknowledgments ----

inline constexpr const char* _APPROVED_META = "agreement_wordings_approved";
inline constexpr const char* _SEEN_META = "agreement_wordings_seen";

// The stored JSON meta value when it is of the kind of `empty` (array or
// object), else `empty`.
nlohmann::ordered_json _meta_json(db::Connection& conn, std::string_view key, const nlohmann::ordered_json& empty);

// Whether a wording's version (whole or bare) is built in or on the owner's
// list, read afresh.
bool wording_approved(db::Connection& conn, std::string_view version);

// The first approved tick of the submission, if any; unapproved ticks are
// remembered (at most 200 wordings, their first text kept). The caller
// commits.
std::optional<forms::Tick> agreement_of(db::Connection& conn, const forms::Submission& s);

// Records the tick as the customer's research-use agreement, once per whole
// version: true when a row was added. The caller commits.
bool _record_agreement(db::Connection& conn, const std::string& cid, std::string_view date, std::string_view sid,
                       const forms::Tick& tick);

struct Wording {
  std::string version, text;
  bool approved = false;
  bool builtin = false;
  int64_t orders = 0;
};
// Every wording seen or ticked on a stored EZFormz order: unapproved first,
// then the most ticked, then by text.
std::vector<Wording> agreement_wordings(db::Connection& conn);

// Puts the wording on the owner's list and records it for stored EZFormz
// orders that are their customer's first order (customers whose details
// were removed passed over). Answers the agreements added. The caller
// commits.
int64_t approve_wording(db::Connection& conn, std::string_view version);
// Takes the wording off the owner's list; agreements recorded stay. The
// caller commits.
void unapprove_wording(db::Connection& conn, std::string_view version);

// Whether an EZFormz order of this customer ticked a wording not approved.
bool unapproved_tick(db::Connection& conn, const Value& customer_id);

// Once: approves the business's own wordings that stored EZFormz orders
// ticked, and settles when it did, when there are no orders, or when stored
// EZFormz order data exists. Commits, unless settled before.
void adopt_own_wordings(db::Connection& conn);
// The same over the given fingerprints of own wordings.
void _adopt_wordings(db::Connection& conn, const std::vector<std::string_view>& own);

// ---- replacement requests ----

// The invoice numbers a text names: runs of decimal digits (any script) of
// at most 7 digits.
std::set<int64_t> _numbers(std::string_view text);

// The orders a request names, each once, in ascending order of the number
// that named it; a number two orders carry is settled by the requester's
// e-mail or name.
std::vector<std::string> _replacement_orders(db::Connection& conn, const forms::Submission& s);

// Brings a request in: its line on each order it names, its ledger row, one
// more in got.replacements. The caller commits.
void _replacement(db::Connection& conn, const forms::ExportForm& f, const forms::Submission& s, forms::Counts& got);

// ---- payments ----

// An export zip opened again to read its screenshots by member name; a name
// the zip holds twice reads its last member, as the reader indexed it.
class ExportZip {
 public:
  // Throws archive::ReadError (or a file-system error) when it can't open.
  explicit ExportZip(const std::filesystem::path& path);
  // The unpacked size the zip records for the member, if it holds it.
  std::optional<uint64_t> recorded_size(const std::string& name) const;
  // The member's bytes, stopped at its recorded size. Throws kr::Error for
  // a name it doesn't hold, archive::ReadError for one it can't read.
  std::string read(const std::string& name) const;

 private:
  archive::Reader zip_;
  std::unordered_map<std::string, int64_t> last_;
};

// Answers (lower case, "." and "!" trimmed) that say nothing, and replies
// that name no method.
const std::set<std::string>& _NOTHING_SAID();
const std::set<std::string>& _NOT_A_METHOD();

// The payment method a submission names: the first payment word (in the
// shared list's order) found as a whole word in its payment answer and
// hash; else "Other" for any answer on a JotForm form; an EZFormz answer
// may also be a method of one or two plain words, in title case. None when
// nothing was said.
std::optional<std::string> _payment_method(const forms::Submission& s);

// Records the payment of order `oid` from the submission and stores its
// screenshots (read from `z`, which is needed only when there are any) in
// the payment-proof folder, counting them in `got` (a fresh record when
// none) and naming each file written in got->files at once. Answers the
// payment's id. Nothing here commits; files written stay on disk when a
// later step fails, for the caller to delete.
int64_t record_payment(db::Connection& conn, const std::string& oid, const forms::Submission& s,
                       const ExportZip* z = nullptr, const std::optional<std::string>& who = std::nullopt,
                       forms::Counts* got = nullptr);

// ---- submission to order ----

// Every submission id in the once-ever ledger (one query, for runs).
std::set<std::string> done_ids(db::Connection& conn);
// Whether the ledger holds the submission (one row looked up).
bool is_done(db::Connection& conn, std::string_view sid);
// The order the submission became, none when it has no row or its order was
// since deleted.
std::optional<std::string> have_order(db::Connection& conn, std::string_view sid);

// Makes the submission's order: its customer (found or added), the lines
// and charges reconciled to the form's total, the note lines, the lots
// taken (orders still to pack, or a sent order that takes stock), packing,
// the payment with its screenshots from `z` and the ledger row; each order
// made is appended to got.made. `pmap`/`kmap` are the picks (item key to
// SKU, and to 1 for a kit); `ship_date` the day the owner gave the whole
// form. The caller has checked the ledger and _why_not, holds the write
// lock, and commits or rolls back.
void _bring_in(db::Connection& conn, const ExportZip* z, const forms::ExportForm& f, const forms::Submission& s,
               const std::map<std::string, std::string>& pmap, const std::map<std::string, int>& kmap,
               const std::optional<std::string>& ship_date, const std::optional<std::string>& who, forms::Counts& got);

// ---- the import plan ----

// The lower-cased SKU of every product.
std::set<std::string> known_skus(db::Connection& conn);

// Why the submission can't come in now, or none: a replacement request
// naming no order here or coming; no products; products without a pick;
// no name or e-mail; a blocked customer; a look-alike of one (unless
// `lookalike_ok`). `blocked` is read when not given. Reads only.
std::optional<std::string> _why_not(db::Connection& conn, const forms::ExportForm& f, const forms::Submission& s,
                                    const std::map<std::string, std::string>& pmap, const std::set<std::string>& known,
                                    const std::set<int64_t>& coming = {}, bool lookalike_ok = false,
                                    const calc::BlockedContext* blocked = nullptr);

// One form's plan; the pointers are into the forms given to plan().
struct FormPlan {
  const forms::ExportForm* form = nullptr;
  int64_t ready = 0, done = 0, waiting = 0;
  std::vector<std::pair<const forms::Submission*, std::string>> problems;
  int64_t to_pack = 0, cancelled = 0;
  std::vector<std::pair<const forms::Submission*, std::optional<std::string>>> cancelled_since;
};
// What importing the forms would do, one plan per form in their order
// (order forms are judged first). The ledger, the picks, the Catalog and
// the blocked customers are read once. Reads only.
std::vector<FormPlan> plan(db::Connection& conn, const std::vector<forms::ExportForm>& forms);

// ---- one submission at a time ----

struct BroughtIn {
  std::optional<std::string> order_id;
  std::optional<std::string> reason;
};
// Brings one submission in without an export zip: the order it already
// became (or none when that was deleted) when the ledger has it; "it was
// cancelled"; the reason _why_not gives; else the new order. `picks`
// replace the remembered ones for this call only. The caller takes the
// write lock first (db::_write_lock, BEGIN IMMEDIATE), as every caller that
// numbers with db::next_id must, and commits or rolls back.
BroughtIn bring_in_one(db::Connection& conn, const forms::ExportForm& form, const forms::Submission& sub,
                       const std::optional<std::string>& who = std::nullopt,
                       const std::map<std::string, forms::Pick>& picks = {}, bool lookalike_ok = false);

// ---- the import run ----

// Brings every ready submission of the export at `path` in, once ever:
// order forms before the others, each form's submissions by their date
// text (both sorts stable); cancelled, held-back and already-in submissions
// are counted, not written. The nine counts of `got` (with its files, the
// screenshots left out for their size and the orders made) start afresh;
// any other field stays. The export is opened as a zip once for the whole
// run when it opens as one (an EZFormz file has no zip). Writes inside the
// caller's transaction, the books open for the whole run, and catches
// nothing: after a failure `got` holds what was reached, with the
// submission and form it stopped at. The caller commits or rolls back.
forms::Counts& import_forms(db::Connection& conn, const std::filesystem::path& path,
                            const std::vector<forms::ExportForm>& forms,
                            const std::map<std::string, std::string>& ship_dates, const std::optional<std::string>& who,
                            forms::Counts& got);
forms::Counts import_forms(db::Connection& conn, const std::filesystem::path& path,
                           const std::vector<forms::ExportForm>& forms,
                           const std::map<std::string, std::string>& ship_dates = {},
                           const std::optional<std::string>& who = std::nullopt);
// The run itself, without opening the books.
void _import_forms(db::Connection& conn, const std::filesystem::path& path, const std::vector<forms::ExportForm>& forms,
                   const std::map<std::string, std::string>& ship_dates, const std::optional<std::string>& who,
                   forms::Counts& got);

// After a rolled-back run: deletes each screenshot `got` lists from the
// payment-proof folder, unless a saved payment proof still names it. A file
// already gone, or a name the store refuses, is passed over; a failing
// database read passes on, leaving the remaining files.
void undo_files(db::Connection& conn, const forms::Counts& got);

struct ImportChoices {
  std::map<std::string, std::string> ship_dates;  // form id to the day its orders were sent
  std::optional<std::string> who;                 // the signed-in user name, none with sign-in off
  bool catalog = true;                            // the EZFormz catalogue fills in and stocks
};

// One import in one transaction: the write lock taken first (so the ledger,
// the numbering and the stock are read under it), the catalogue and stock
// steps when chosen, the run, `before_commit` when given, the commit. On
// any failure: rolled back, the run's screenshots deleted, the error passed
// on. Refuses to start inside an open transaction, whose lock would not be
// this import's own.
void import_in_one_go(db::Connection& conn, const std::filesystem::path& path,
                      const std::vector<forms::ExportForm>& forms, const ImportChoices& choices, forms::Counts& got,
                      const std::function<void()>& before_commit = {});

// After the commit: the movement log rebuilt for the orders the run made
// and the lots the stock step made, when there are any (true then).
// Commits; a failure passes on with the import standing.
bool rebuild_movements(db::Connection& conn, const forms::Counts& got);

}  // namespace kr::jotform
