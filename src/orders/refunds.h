// kr::orders: refunds and returns. A refund is one `refunds` row of kind
// money, credit or owed (excess 1: money from an overpayment, not a refund
// of the sale), with the vials that came back as `returned_items` rows
// (restock 1 into a lot, else not restocked) and, for kind credit, a
// store-credit row. No more than a line's quantity ever comes back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calc/customers/credit.h"
#include "core/value.h"
#include "db/connection.h"

namespace kr::orders {

// Vials compare within this much.
inline constexpr double VIAL_TOLERANCE = 1e-9;

// The order's lines in line order, each with id, sku, product_name, lot_id
// (sold from), quantity, unit_price, returned (what came back on it so far)
// and left (quantity less returned, never below 0). One query.
List _refund_lines(db::Connection& conn, std::string_view order_id);

// SKU to the lots its vials may go back into (lot_id, sku, status,
// expiration_date, holder): not On Order, Disposed, Expired or Recalled,
// not a sales person's own, held by nobody or by `holder`; by expiry (none
// last), then lot id. One query for all the SKUs.
Map _refund_lots(db::Connection& conn, const std::vector<std::string>& skus, const std::optional<int64_t>& holder);

// A checked refund, ready to write.
struct RefundPlan {
  struct Return {
    int64_t line_id;
    double quantity;
    bool restock;
    std::string lot_id;  // as typed, for restock only
  };
  std::vector<Return> returns;
  double amount = 0;
  std::string kind = "money";
  bool excess = false;
  Value date;
  double back = 0, bad = 0;  // the vials restocked and not
};

// Checks the posted refund form against the order (its v_order row), the
// lines and the candidate lots, under the caller's write lock; the problems
// in the order found, each its operator's message (worded for the
// business's count word). Fills `plan` as it goes.
std::vector<std::string> refund_problems(db::Connection& conn, const Value& order, const List& lines,
                                         const Map& lots_by_sku, const Map& form, RefundPlan& plan);

// Writes a checked refund: the refund row, its returns, a kind-credit row
// of store credit, and the Refunded status when `mark_refunded`; does not
// commit. `who`: the person recording it.
int64_t write_refund(db::Connection& conn, const Value& order, const RefundPlan& plan, const Map& form,
                     const calc::CreditWho& who);

// "Saved: refunded $12.50, 2 vials back in stock."
std::string refund_saved_message(const RefundPlan& plan);

// ---- undoing a refund ----

// The status a Refunded order goes back to: its status before the refund
// when that was neither empty, Refunded nor Cancelled, else Delivered with
// a ship date and Pending without.
std::string restored_status(const Value& before, const Value& ship_date);

// The whole refunds row, or none.
std::optional<Value> refund_row(db::Connection& conn, int64_t refund_id);

// What removing a refund did: whether it had put vials back into a lot, and
// the status the order went back to ("" when it stayed).
struct RefundRemoved {
  bool restocked = false;
  std::string restored;
};
// Removes the refund of order `order_id` with its returned items and its
// store credit; a Refunded order no longer fully refunded goes back to
// restored_status. Does not commit.
RefundRemoved remove_refund(db::Connection& conn, int64_t refund_id, const Value& order_id);

// The first lot that no longer holds the vials the refund put back into it
// (restocked returns summed per lot, lot ids without case): its id as
// stored on the return, what is available and what was put back.
struct ShortLot {
  std::string lot_id;
  double available, put_back;
};
std::optional<ShortLot> refund_short_lot(db::Connection& conn, int64_t refund_id);

}  // namespace kr::orders
