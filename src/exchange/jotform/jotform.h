// kr::jotform: orders brought in from form exports. The JotForm export
// reader (a zip with one folder per form, read in place) and the product
// matching the import page shows and saves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "db/connection.h"
#include "exchange/forms/picks.h"
#include "exchange/forms/records.h"

namespace kr::jotform {

// Whether an EZFormz order of this customer ticked a research-use wording
// that isn't approved yet. False until imported submissions record the
// wording they ticked.
bool unapproved_tick(db::Connection& conn, const Value& customer_id);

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

}  // namespace kr::jotform
