// kr::lots, the changes the lot pages make: giving waiting orders a lot, a
// new lot, a lot's edit, its status and its receiving.
//
// Posted forms are Maps of field -> the text typed (the first value of a
// field posted twice). A writer refuses with LotError carrying the whole
// message for the operator; it has committed nothing then (a caller's
// rollback undoes what it wrote). Once a change is committed the movement
// log of the lots it touched is rebuilt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "access/viewer.h"
#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// ---- giving waiting orders a lot ----

struct WaitingFill {
  std::string lot_id;                  // the lot's stored id
  std::string sku;                     // its product
  std::optional<std::string> refused;  // why orders can't take from it: nothing was given
  std::vector<std::string> orders;     // the orders given the lot, each once, sorted
  double vials = 0;                    // the vials they took
  int64_t skipped = 0;                 // lines left waiting: not enough vials left
};

// Gives the product's waiting lines (_waiting_lines) the lot, oldest first,
// whole lines only while what is left covers them (a line another writer
// gave a lot meanwhile is passed over). Takes the write lock first, so the
// lines and the vials are read after any other writer's commit. None when
// there is no such lot; refused when orders may not take from it.
std::optional<WaitingFill> fill_waiting(db::Connection& conn, const std::string& lot_id);

// ---- a new lot ----

// The lots-table values of a posted new-lot form (cleaned to its columns);
// a pre-sale lot (presale "1") is On Order.
Map new_lot_values(const Map& posted);

// Why a new lot can't have this ID, or none: "A lot ID is required.",
// "Lot <id> already exists." or "Not saved: " and its clash
// (lot_id_clash).
std::optional<std::string> new_lot_id_problem(db::Connection& conn, const std::string& lot_id);

// Writes the new lot `data` (new_lot_values) with its cost and count per
// vial (_cost_per_vial of the posted form). Refuses ("Not saved: ...") a
// figure below zero, a store the lot may not have, and a lot that would
// start below zero vials on hand.
void create_lot(db::Connection& conn, Map data, const Map& posted);

// ---- a lot's edit ----

struct LotEdit {
  std::optional<std::string> pair;    // the other half of a split shipment cleared with it
  std::vector<std::string> released;  // orders sent back to waiting (_release_oversold)
  std::optional<double> oversold;     // a pre-sale lot's vials sold past its total
};

// Saves the posted lot form over `before` (the lot's v_lot row). Refuses
// with "Not saved: " and the reason: a sales person's share's rules, a lot
// that came in going back On Order, a date received in the future, a
// product change of a lot in use, a figure below zero, a store the lot may
// not have, a written-off day (an admin's, on a dead lot) outside the
// lot's life, and a save that leaves it below zero on hand or holding back
// more than it has.
LotEdit edit_lot(db::Connection& conn, const Map& before, const Map& posted, const access::Viewer& viewer);

// ---- status and receiving ----

struct StatusChange {
  std::optional<std::string> pair;    // as LotEdit
  std::vector<std::string> released;  // a lot coming in: orders sent back to waiting
};

// Sets the lot's (a v_lot row) status; a lot coming in from On Order gets
// today as its date received when it has none. Refuses a sales person's
// share's rules ("Not changed: ...") and a lot that came in going back On
// Order.
StatusChange set_lot_status(db::Connection& conn, const Map& lot, const std::string& status);

struct Receipt {
  Value vials_received;               // as stored now
  std::string date_received;          // as stored now
  std::vector<std::string> released;  // orders sent back to waiting
};

// Receives the lot (a lots row) as `target` (Available, Quarantine or
// Hold) on the posted day (today when blank), with the posted count and
// who released it. Refuses a sales person's share, a lot neither On Order
// nor in Quarantine, a day that isn't a date or is in the future, and a
// count below zero.
Receipt receive_lot(db::Connection& conn, const Map& lot, const std::string& target, const Map& posted);

// The lots row of the lot, found by its id in any letter case, or none.
std::optional<Map> find_lot_row(db::Connection& conn, const std::string& lot_id);

}  // namespace kr::lots
