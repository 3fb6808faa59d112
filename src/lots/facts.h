// kr::lots, what the inventory pages show: the Inventory list, a lot's
// page, low stock, the Receiving list, the movement log and the QC list.
// Each reader gives the values its page draws, under the names the page's
// template uses; rows are v_lot, v_movement or v_qc rows as maps (every
// column, by name). Everything here only reads.
#pragma once

#include <optional>
#include <string>

#include "access/viewer.h"
#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// The Inventory list's filters as typed: a status, a search text (already
// trimmed), a sort key and "asc" or "desc".
struct InventoryFilters {
  std::string status, q, sort, dir;
};

// The Inventory list: lots (the v_lot rows of the status, if any, whose
// lot ID, SKU, product name, maker or lab lot number contains the search
// text, sorted by the sort key, then lot ID), status, q, sort (lot_id
// unless one of the list's sort keys: the cost keys only for a viewer who
// may see costs), dir ("asc" when not typed), coa_state (_coa_states) and
// totals (vials on hand and their value, which lots still On Order add
// nothing to; the vials those lots are expected to bring as not_in; with
// costs, value and spend). A viewer who may
// not see costs gets each lot's cost figures empty.
Map inventory_facts(db::Connection& conn, const InventoryFilters& filters, const access::Viewer& viewer);

// The v_lot row of the lot, found by its id in any letter case, or none.
std::optional<Map> find_lot(db::Connection& conn, const std::string& lot_id);

// The lot page's values, or none when there is no such lot: lot (its cost
// figures empty for a viewer who may not see costs), sales, qc, coa,
// verify_link, coa_docs, receipts (none shown without costs), movements,
// money_changes (the 60 newest; none shown without costs), waiting
// (_waiting_for), presale (_presale_view), reports and report_tests.
std::optional<Map> lot_page_facts(db::Connection& conn, const std::string& lot_id, const access::Viewer& viewer);

// The low-stock rows: calc::low_stock's, each with its supplier (the
// product's own maker, else the maker of its newest lot with one) and the
// day its last lot was received.
List low_stock_rows(db::Connection& conn);

// The lots waiting to be received (On Order or Quarantine), by status then
// lot ID.
List receiving_lots(db::Connection& conn);

// The movement log: rows (the 1000 newest, of the source when one is
// given) and lots (every lot ID, in order).
Map movement_facts(db::Connection& conn, const std::string& source);

// The QC list: rows (undated last, newest first) and lots (lot_id,
// product_name and vials_available of every lot, by lot ID).
Map qc_facts(db::Connection& conn);

}  // namespace kr::lots
