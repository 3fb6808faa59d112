// kr::lots, the lot change guards: whether anything points at a lot, whether
// it may move to the store picked, why a sales person's share can't change
// this way, and the notice for the other half of a split shipment; and the
// lot IDs a new lot gets (the proposed ID for a SKU and a batch, and the
// IDs that would clash with the lot pages' own addresses).
//
// A guard answers none (go ahead) or one reason that starts with a lower-
// case word; the caller puts "Not saved: " or "Not changed: " in front. The
// guards only read.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// Anything points at the lot: order lines, returns, QC entries, COA files,
// lab reports, stock moves, a sales person's own sales, a share split from
// it (probed in that order, the first row found ends the test).
bool _lot_in_use(db::Connection& conn, const std::string& lot_id);

// Why the lot (lot_id, store_id, and holder when held) can't move to the
// store posted in `form` (form field -> typed text), or none. Any store
// (blank or 0), the lot's own store and a form without the field always
// pass.
std::optional<std::string> _lot_store_blocked(db::Connection& conn, const Map& lot, const Map& form);

// Why a sales person's share (a lot with parent_lot_id) can't take the
// status asked for (while its batch is blocked) or a different received
// count posted in `form`, or none. Any other lot passes.
std::optional<std::string> _held_lot_problem(db::Connection& conn, const Map& lot,
                                             const std::optional<std::string>& status = std::nullopt,
                                             const Map* form = nullptr);

// "Both halves of this split shipment were cleared: ..." for this lot and
// the other half.
std::string _pair_words(const std::string& lot_id, const std::string& other);

// A free lot ID for the SKU and a lab batch, and the batch's date part (the
// part after its last "-", kept to letters, digits and "."): the SKU and
// the tail joined by "-", then "-2", "-3" ... while a lot has it (in any
// letter case). Both empty without SKU and tail (lots is then not read).
// Nothing is reserved: the insert still refuses a duplicate.
std::pair<std::string, std::string> _coa_lot_id(db::Connection& conn, const std::optional<std::string>& sku,
                                                const std::optional<std::string>& batch);

// Why a new lot can't have this ID because its lot page addresses would
// clash with the lot pages' own ("new", "new/coa", or ending in "/edit",
// "/status", "/receive", "/fill-waiting", "/recall", "/recall.xlsx" or
// "/recall/email", in any letter case), or none.
std::optional<std::string> lot_id_clash(const std::string& lot_id);

}  // namespace kr::lots
