// The inventory workbook as the importer knows it: its tabs and their keys,
// the header row, the tabs a workbook must have, the paid-testing note
// rule, the importer's errors, and the records only this system holds that
// a second import would delete.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "db/connection.h"
#include "db/db.h"

namespace kr::importer {

// Two compared figures match when they differ by no more than this.
inline constexpr double CENT = 0.005;
// Row 3 of every data tab holds the headings; records start on row 4.
inline constexpr int HEADER_ROW = 3;

// Tab key to tab name, in the importer's order (ten data tabs).
extern const std::vector<std::pair<std::string, std::string>> SHEET;
// The tab name of a key of SHEET; throws kr::Error for any other key.
const std::string& sheet_name(std::string_view key);
// The ten names of SHEET, then "P&L" and "Dashboard".
extern const std::vector<std::string> REQUIRED_SHEETS;

// The rule that recognises a paid testing charge by its note: `search`
// tells whether the letters "test" (in any ASCII case) begin a word of the
// note, at its start or after a character that is neither a letter, a
// digit nor "_". A scanner of its own, not a regular expression.
struct TestingNote {
  bool search(std::string_view note) const;
};
inline constexpr TestingNote TESTING_NOTE{};

// A workbook import refused before anything changed; the message is the
// operator's, shown as it is.
class WorkbookError : public db::BadValue {
 public:
  explicit WorkbookError(const std::string& message) : db::BadValue(db::BadValue::Worded{}, message) {}
};

// An import that failed after its reloaded tables were committed: the
// records are in, and the failure's own text and the failure itself are kept.
class ImportIncomplete : public kr::Error {
 public:
  ImportIncomplete(const std::string& text, std::exception_ptr cause) : kr::Error(text), cause_(std::move(cause)) {}
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

// Label and count query of each kind of record a re-import would delete.
extern const std::vector<std::pair<std::string, std::string>> APP_ONLY;
// "12 refunds", "1 customer change", ... for each kind of APP_ONLY with a
// count, in its order. A query that fails because its table or column is
// missing counts as none; any other failure passes on. Reads only.
std::vector<std::string> app_only_records(db::Connection& conn);

// Whether the database holds any lot or order (an import then deserves a
// snapshot first). Reads only.
bool has_business(db::Connection& conn);

}  // namespace kr::importer
