// kr::lots, the stock entries typed by hand: manual movements and QC or
// write-off entries. Posted forms are Maps of field -> the text typed; a
// refusal is a LotError with the whole message for the operator, and
// nothing has been written then.
#pragma once

#include <cstdint>
#include <string>

#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// The source of the movement rows typed by hand, which no rebuild touches.
inline constexpr const char* MANUAL_MOVEMENT = "Manual";

// The movements-table values of a posted manual movement: a signed vial
// count other than zero (refused otherwise), a unit price when it is a
// number, and "Adjustment" when no type is given. Writes nothing.
Map manual_movement(const Map& posted);

// Records the movement (manual_movement's values) and commits.
void add_movement(db::Connection& conn, const Map& movement);

// Removes a manual movement row and commits; refuses a row that another
// record made. An unknown id removes nothing.
void delete_movement(db::Connection& conn, int64_t movement_id);

// What a QC entry came to.
struct QcEntry {
  std::string lot_id;
  double dropped_fee = 0;  // a lab fee typed on an entry other than QC / Testing: not saved
};

// Records a posted QC entry (a lot, a category of vocab::QC_CATEGORIES, a
// vial count above zero and not above what the lot has on hand, a day not
// in the future nor before the lot came in; today when blank), commits and
// rebuilds the lot's movements. The stock check and the write hold the
// write lock.
QcEntry record_qc(db::Connection& conn, const Map& posted);

// Removes the QC entry, commits and rebuilds its lot's movements.
void delete_qc(db::Connection& conn, int64_t qc_id);

}  // namespace kr::lots
