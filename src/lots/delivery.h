// kr::lots, a supplier delivery received into new lots: one lot per line
// that came, its damaged vials written off and claimed back, then the
// order closed when it is complete or nothing more is coming.
//
// The caller holds the write lock from before the order is read to the one
// commit (db::_write_lock), so two deliveries on one order run one after
// the other. Nothing here commits.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "lots/errors.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// A delivery refused before anything was written; what() is the reason
// shown at the delivery form.
class DeliveryRefused : public LotError {
 public:
  using LotError::LotError;
};

// What one delivery made.
struct Delivery {
  std::vector<std::string> made;     // "ID (2 kits)", in line order
  std::vector<std::string> lot_ids;  // the new lots' ids, in line order
  double damaged = 0;                // damaged vials written off
  std::vector<std::string> over;     // SKUs of lines past what they ordered
  std::vector<std::string> claimed;  // SKUs of lines with an open short claim
};

// Receives the delivery form `form` (date_received, status, store_id and per
// line kits_ID, damaged_ID, batch_ID, lot_ID, ship_ID, ship_offered_ID) on
// `order`, a "Placed" v_supplier_order row. Throws DeliveryRefused, with
// nothing written, for a date that is no calendar day, damaged vials below
// 0 or past those that came, a typed lot ID whose lot pages would clash, or
// no line with a count (`none_coming` picks the message). Lots take the
// typed ID, else one made from the batch (or "x-" and the delivery's MMDD)
// when blank or taken; their shipping share is the one typed when changed
// from the one offered, else the share of the shipping left for the kits
// that came, to the cent. Stamps every row with `who` and `today` (the
// day a blank date means).
Delivery receive_delivery(db::Connection& conn, const Map& order, const Map& form, bool none_coming,
                          const std::optional<std::string>& who, const std::string& today);

// After the delivery's rows are in: whether the order is now complete (its
// kits_filled within 0.0001 of its kits ordered), closing it "Received"
// when it is; else, when nothing more is coming, closing it short
// (_close_short) and returning the short texts through `shorts`. Returns
// whether the order is closed.
bool close_if_done(db::Connection& conn, int64_t oid, bool none_coming, const std::optional<std::string>& who,
                   std::vector<std::string>& shorts);

}  // namespace kr::lots
