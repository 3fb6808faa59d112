// Incoming shipments a supplier sends in for a sales person: announced
// (expected), counted when they come (received), then split line by line
// between a lot of the business's and a lot of the person's own (split).
// Nothing here commits except the movement rebuild at the end of a split;
// a refusal is a MoveError and the caller rolls back what came before it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::sales {

// One product row of a new-shipment form as typed: sku, kits, vials per
// kit; none for a field the form didn't carry.
struct ShipmentRow {
  std::optional<std::string> sku, kits, size;
};

// Enters a shipment for an active person: blank rows skipped, the rest
// checked (a product of the catalog, kits and vials per kit whole, the
// latter 10 when blank); tracking one number a line (commas split it).
// The new shipment's id.
int64_t shipment_new(db::Connection& conn, int64_t person_id, const std::optional<std::string>& tracking,
                     const std::optional<std::string>& supplier, const std::vector<ShipmentRow>& lines,
                     const std::optional<std::string>& by = std::nullopt,
                     const std::optional<std::string>& notes = std::nullopt);

// The inbound_shipments row, or none (also when it is another person's
// and `person_id` is given).
std::optional<Map> shipment(db::Connection& conn, int64_t sid, std::optional<int64_t> person_id = std::nullopt);
// Its lines in id order, each with product_name and expected_vials.
List shipment_lines(db::Connection& conn, int64_t sid);
// Shipments with person_name, expected and received: the person's newest
// first, or everyone's with those not yet split first.
List shipments_of(db::Connection& conn, std::optional<int64_t> person_id = std::nullopt);

// Counts an expected shipment: line id -> vials that came (as typed, a
// line missing is refused); the day strict, today when none, and not in
// the closed books.
void shipment_receive(db::Connection& conn, int64_t sid, const std::map<int64_t, Value>& counts,
                      const std::optional<std::string>& day = std::nullopt,
                      const std::optional<std::string>& by = std::nullopt);

// A lot id not yet taken in any letter case: "<sku>-IN<sid>", then that
// with "-2", "-3", ...
std::string _new_lot_id(db::Connection& conn, const std::string& sku, int64_t sid);

// Splits a received shipment: line id -> (vials to the business, its cost
// per vial), as typed; a line missing gives the business nothing. The lot
// ids made, the business's of a line before the person's. When any lot was
// made their movement rows are rebuilt, which commits.
std::vector<std::string> shipment_split(db::Connection& conn, int64_t sid,
                                        const std::map<int64_t, std::pair<Value, Value>>& parts,
                                        const std::optional<std::string>& by = std::nullopt);

}  // namespace kr::sales
