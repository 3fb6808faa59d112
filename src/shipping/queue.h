// The ship queue: the open orders not sent yet, oldest first, each with
// what packing and labelling it needs and the reasons it can't go out yet;
// and the orders an action started from the Shipping page works on. Both
// only read, on the caller's connection, with a few statements for all
// orders together (never one per order): the home pages build the queue on
// every visit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::shipping {

// One order waiting to ship.
struct QueueEntry {
  db::Row o;                    // its v_order row
  std::optional<db::Row> cust;  // its customer as customers_by_id reads it
  List addr;                    // the label lines of cust (f_address_lines)
  std::string box;              // items_text of its lines
  std::string ruo;              // "ok", "missing" or "outdated"
  // Codes of site::ATTENTION_LABEL that hold, in the order tested: items,
  // blocked, money, agreement, address, store_address, presale, stock.
  std::vector<std::string> attention;
  std::optional<int64_t> waiting;  // days from the order date to today

  // {o, cust, addr, box, ruo, attention, waiting} for page templates.
  Value to_value() const;
};

// Every Pending order not sent (vocab::NOT_SHIPPED) that is not a sales
// person's (a sales person id that is neither null nor empty), by
// COALESCE(order_date, ''), then order_id. A Pending order whose ship date
// is the empty text is not sent, so its stock problem counts too.
std::vector<QueueEntry> _ship_queue(db::Connection& conn);

// The ids of the same orders in the same order, read from the orders table
// alone (the pack page's next order).
std::vector<std::string> ship_queue_ids(db::Connection& conn);

// The orders to act on: the non-empty `ids` in their order, or, with none,
// the queue's orders narrowed by the Store filter `store` (stores::
// store_pick). Each comes back spelled as stored; ids of no order are
// dropped, repeats kept; any existing order passes, queued or not.
std::vector<std::string> _picked_orders(db::Connection& conn, const std::vector<std::string>& ids,
                                        const std::optional<std::string>& store);
}  // namespace kr::shipping
