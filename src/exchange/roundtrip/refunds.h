// Rows that stand for more than one stored fact: a refund held to what was
// paid on its order or what is still owed, with the store credit it gives;
// a payment made with store credit, with the credit it uses; and a
// returned-vials row turned into the order line the vials came off and the
// lot they went back into.
//
// Store credit is written only through the ledger of calc/customers/credit.h,
// so a derived credit row is rounded to cents like every other one. Nothing
// here commits or opens a savepoint: the caller's row savepoint undoes a
// refund whose credit is refused.
#pragma once

#include <cstdint>
#include <optional>

#include "core/value.h"
#include "db/connection.h"
#include "exchange/roundtrip/checks.h"
#include "exchange/roundtrip/rows.h"

namespace kr::roundtrip {

// Adds the refund (`match` none) or changes refund `match`, then makes its
// store credit again. A blank kind means money, a blank amount 0; a changed
// row keeps what it doesn't carry. A money or credit refund may not exceed
// what was paid on the order, an owed one what is still owed (within half a
// cent); a changed refund staying on its order has its stored amount added
// back, one moved to another order is judged on that order's figures alone.
// A new refund keeps its sheet number when that row number is free, and the
// number goes into `ctx.refund_ids`. Returns the refund's row number.
int64_t _save_refund(db::Connection& conn, const SheetRow& row, const std::optional<Cell>& match, RunContext& ctx);
// Deletes the credit refund `rid` gave and, when it is a credit refund of
// more than 0, gives it again ("Refund on " and the order's id).
void _refund_credit(db::Connection& conn, int64_t rid);
// Deletes the credit payment `pid` used and, when its method is store
// credit (any case, outer blanks ignored), uses it again ("Used on ").
void _payment_credit(db::Connection& conn, int64_t pid);
// The stored values of a returned-vials row: refund_id, order_line_id,
// quantity, restock (0 or 1) and lot_id, in that order. The vials go on the
// first line of the product (from the lot named) with room for them, into
// `into_lot` or else that line's lot. `own_id` is the returned row being
// changed (its own quantity is not counted as already back).
Map _return_values(db::Connection& conn, const SheetRow& row, const RunContext& ctx,
                   const std::optional<int64_t>& own_id = std::nullopt);

}  // namespace kr::roundtrip
