// The sales people's records as the app makes them: whose a record is never
// changes from a workbook, a new lot or payment row has one of the shapes
// the app gives it, a sales person's own code goes only on their orders,
// stock moves and own sales hang together, and an own sale's line leaves
// its lot no lower than zero. Each refuses with Refusal; none writes.
//
// Two values match when their match keys (`_key`) are equal; a blank
// matches a null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection.h"
#include "exchange/roundtrip/rows.h"
#include "exchange/roundtrip/stock.h"

namespace kr::roundtrip {

// A changed row (its key and changed cells) keeps the lot's holder and
// batch, and the order's or customer's sales person.
void _whose_kept(db::Connection& conn, const std::string& table, const std::string& key, const SheetRow& row);
// A new lot is the business's, a sales person's lot of a batch, or their
// own shipment's lot; a sales person's payment row is waiting or declined.
void _whose_new(const SheetRow& row, const std::string& table);
// An order carrying a sales person's own code is that person's order.
void _rep_code(db::Connection& conn, const std::string& table, const std::string& key, const SheetRow& row);
// A stock move goes out of a batch into that person's lot of it, or back,
// a whole number of vials.
void _move_ok(db::Connection& conn, const SheetRow& row);
// A new own sale, own sale line or incoming shipment line as the app makes
// it; the records it names exist (the reference check ran first).
void _own_ok(db::Connection& conn, const std::string& table, const SheetRow& row);
// After an own sale line that takes its own vials was written: its lot not
// taken below zero (a lot already below may stay or rise).
void _own_stock(db::Connection& conn, int64_t line_id, const std::optional<LineStock>& before, bool as_was = false);

}  // namespace kr::roundtrip
