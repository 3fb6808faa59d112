// kr::lots, opening stock: the products a business starts with on hand, one
// new lot each, what the page offers for them (with the counts the store
// has, when one is connected), and what opening stock does once its lots
// are made: every open order line still waiting for a lot gets one.
#pragma once

#include <cstdint>

#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// Gives each waiting line (no lot, order Pending and not shipped, a SKU, no
// sales person), oldest order first, then order id and line place, the lots
// the owner's lot choice picks for it under its order's store, and only what
// those lots have free: a line that spans lots keeps its first and gets a
// copy per further lot, and the part no lot covers keeps waiting on one more
// copy (copies are numbered after the order's last line and carry only its
// product and price fields). A line no lot can give anything keeps waiting
// whole. Each line sees the earlier lines' changes, so no lot goes below zero.
// Runs with the closed-books guard let through; returns the lines given a
// lot. The caller commits.
int64_t _give_waiting_lines(db::Connection& conn);

// What the opening-stock page shows: rows (the products offered: for sale,
// vials, no lot yet, by name; each with need, store_count, store_kit and
// store_waiting), store (SKU -> the store's stock in vials plus what its
// orders already wait for), store_error (why the store couldn't be read, or
// none), open_need (SKU -> vials open orders wait for), store_kits (SKU ->
// (kits, vials per kit) for stock kept in kits) and store_open (as
// open_need, orders from a store only). Reads the connected store, if any.
Map opening_stock_facts(db::Connection& conn);

// What entering opening stock made.
struct OpeningStock {
  int64_t made = 0;     // lots made
  int64_t no_cost = 0;  // of them without a cost
  int64_t given = 0;    // waiting lines given a lot (_give_waiting_lines)
};

// Makes one Available lot, received today, for each offered product with
// vials_<sku> above zero (cost_<sku>, exp_<sku> and batch_<sku> beside it;
// the lot ID from the SKU and the batch, else "open-MMDD"), after a
// snapshot of the data, gives the waiting lines their lots, commits and
// rebuilds the movement log. Refuses (LotError, nothing saved) a cost that
// isn't an amount or an expiry that isn't a date (the first six named),
// a form with no vials at all, and a lot ID that clashes.
OpeningStock enter_opening_stock(db::Connection& conn, const Map& posted);

}  // namespace kr::lots
