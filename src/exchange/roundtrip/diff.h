// An upload compared with the live data, tab by tab: which rows are new,
// changed or unchanged, which stored records a replace removes, and which
// rows are set aside (a record deleted since the download, a record listed
// twice, a copy of a row number another tab names, an order whose number
// was typed over). Nothing here writes to the database.
//
// The rules that keep an old or foreign file safe: in the app's own
// download only the cells typed into it count, a record deleted since is
// not brought back, and a replace never removes a record that was not in
// the download. Another database's download counts cell by cell; going into
// empty data, its rows exactly as downloaded are what the data already was.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "exchange/roundtrip/prepare.h"
#include "exchange/roundtrip/rows.h"

namespace kr::roundtrip {

// A column's change: (stored value, sheet value), both in comparison form.
using CellChanges = std::vector<std::pair<std::string, std::pair<Cell, Cell>>>;

struct ChangedRecord {
  std::string name;  // the stored record's row name
  CellChanges changes;
  const SheetRow* row = nullptr;  // the sheet row, as read
  RowKey key;                     // row number, or match key
};
struct RemovedRecord {
  std::string name;
  RowKey key;
};
// A row left out as a copy of a row number another tab names.
struct CopiedRow {
  std::string name;
  int64_t id = 0;
  bool operator==(const CopiedRow&) const = default;
};
// An order whose number was typed over: the new row's name, the stored id.
struct RenamedOrder {
  std::string name;
  Cell old_id;
};

// One tab's comparison record.
struct TabDiff {
  std::string tab;
  std::string key;    // the key column, "price_list / sku" for the pair
  std::string label;  // as said when compared
  std::vector<std::string> new_names;
  std::vector<const SheetRow*> new_rows;  // in the order of new_names
  std::vector<ChangedRecord> changed;
  std::vector<RemovedRecord> removed;
  int64_t unchanged = 0;
  int64_t gone = 0;
  std::map<int64_t, int64_t> idmap;  // sheet row number to stored number
  std::vector<CopiedRow> dups;
  bool foreign = false;
  bool into_empty = false;
  std::vector<std::string> twice;
  std::vector<RenamedOrder> renamed;
  std::optional<std::map<int64_t, int64_t>> ids;  // refunds: sheet number to stored
};

// Tabs in workbook order, only those the upload holds. The rows it points
// at are the upload's own (or kept here: whole rows of a foreign file and
// the copies marked Copied), so keep the upload while the result is used.
struct DiffResult {
  std::vector<TabDiff> tabs;
  std::shared_ptr<std::vector<std::pair<std::string, Rows>>> whole;
  std::shared_ptr<std::deque<SheetRow>> made;

  const TabDiff* find(std::string_view tab) const;
};

// The cell test: equal by _equal, or a blank cell in a NOT NULL column with
// a default whose stored value is that default.
class SameCell {
 public:
  explicit SameCell(const RequiredDefaults* defaults = nullptr) : defaults_(defaults) {}
  bool operator()(const Cell& sheet, const Cell& stored, const std::string& column) const;

 private:
  const RequiredDefaults* defaults_;
};

// Compares the upload with the live data. Prepares the cells in place first,
// and on returned_items points each row at the refund its refund row was
// found to be. Database errors go to the caller.
DiffResult diff(db::Connection& conn, UploadData& data);

// Stored records by row number, for _copied_ids.
using ById = std::unordered_map<int64_t, const SheetRow*>;

// The positions of the rows to leave out as copies of a row number that
// another tab names (`named`): in each group of rows sharing such a number,
// all but the original (a row exactly as downloaded, else one on the same
// parent as the stored record, else the first). Each copy is reported in
// `dups`. Only the referred tabs have any.
std::set<size_t> _copied_ids(const std::string& tab, const Rows& rows, const ById& by_id,
                             const std::optional<std::string>& parent, std::vector<CopiedRow>& dups,
                             const std::set<int64_t>& named);

// New order rows that are stored orders with only their number changed:
// (the new row, the stored order_id), in the order of the new rows; each
// stored order pairs with the first row that fits. `existing` finds a
// stored order by the key_code of its match key. Rows whose number the
// file's lines, payments or refunds name, and rows of only a number, never
// pair.
using Existing = std::unordered_map<std::string, const SheetRow*>;
std::vector<std::pair<const SheetRow*, Cell>> _renamed_orders(const std::vector<std::pair<std::string, Rows>>& tabs,
                                                              const std::vector<const SheetRow*>& new_rows,
                                                              const std::vector<RemovedRecord>& removed,
                                                              const Existing& existing, const SameCell& same);

// True when any tab has something new, changed or removed, or a row set
// aside as a copy, a record listed twice or an order typed over.
bool has_changes(const DiffResult& d);

// For the app's own download of this database: how many records differ
// now from the file as downloaded (changed since, or deleted since), and
// the first `most` of their names ("Orders ORD-1001", "Inventory (lots)
// LOT-1 (deleted since)"), tabs in workbook order, changed before deleted
// within a tab. Records added since are not counted. Any other file gives
// (0, none).
std::pair<int64_t, std::vector<std::string>> changed_since(db::Connection& conn, const UploadData& data,
                                                           size_t most = 5);

// The comparison as JSON, tabs in order: the plain fields as they are, and
// the bookkeeping ones by row names and keys.
nlohmann::ordered_json diff_json(const DiffResult& d);

}  // namespace kr::roundtrip
