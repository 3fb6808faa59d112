// kr::pages::routes_inventory: the inventory area's pages. This group
// installs the filters `when` and `qc_label` and registers every address of
// the area in its fixed order: the Inventory list and its column picker,
// the lot page and giving waiting orders a lot, the new-lot and lot-edit
// forms, status changes, receiving, QC entries, opening stock, the movement
// log, low stock and the what-if valuation are answered here, and a new lot
// can start from its certificate; supplier orders, vendors, lot costs and
// recalls answer 501 until their pages are built.
//
// A lot id in an address takes the rest of the path ("/" included). Once a
// lot is found, everything uses its stored id, so an address typed in other
// letter case shows and changes exactly the same lot.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/value.h"
#include "db/connection.h"
#include "web/app.h"

namespace kr::pages::routes_inventory {

// Registers the filters and the 35 routes of the area.
void register_routes(web::App& app);

// The handlers built here.
web::Response inventory(web::Request& req);
web::Response inventory_columns(web::Request& req);
web::Response lot_detail(web::Request& req, const std::string& lot_id);
web::Response lot_fill_waiting(web::Request& req, const std::string& lot_id);
web::Response low_stock(web::Request& req);
web::Response movements(web::Request& req);
web::Response movements_regenerate(web::Request& req);
web::Response movement_delete(web::Request& req, int64_t mv_id);
web::Response what_if(web::Request& req);
// The lot writes (lots.cpp).
web::Response lot_new(web::Request& req);
web::Response lot_new_coa(web::Request& req);
web::Response lot_edit(web::Request& req, const std::string& lot_id);
web::Response lot_status(web::Request& req, const std::string& lot_id);
web::Response lot_receive(web::Request& req, const std::string& lot_id);
web::Response receiving(web::Request& req);
web::Response qc(web::Request& req);
web::Response qc_delete(web::Request& req, int64_t qc_id);
web::Response opening_stock(web::Request& req);
// The supplier order list and the new order form (supplier_orders.cpp).
web::Response supplier_orders(web::Request& req);
web::Response supplier_order_new(web::Request& req);
// One supplier order's page and its header, line and placing actions
// (supplier_order.cpp).
web::Response supplier_order_detail(web::Request& req);
web::Response supplier_order_save(web::Request& req);
web::Response supplier_order_line_add(web::Request& req);
web::Response supplier_order_line_save(web::Request& req);
web::Response supplier_order_place(web::Request& req);
// A delivery, a claim's follow-up and the status actions of a supplier
// order (supplier_receive.cpp).
web::Response supplier_order_receive(web::Request& req);
web::Response supplier_claim_save(web::Request& req);
web::Response supplier_order_status(web::Request& req);
// The vendors list and its add, a vendor's page and its save (vendors.cpp).
web::Response vendors(web::Request& req);
web::Response vendor_detail(web::Request& req);
web::Response vendor_save(web::Request& req);
// A batch's recall page, its spreadsheet and its notice emails (recall.cpp).
web::Response lot_recall(web::Request& req, const std::string& lot_id);
web::Response lot_recall_xlsx(web::Request& req, const std::string& lot_id);
web::Response lot_recall_email(web::Request& req, const std::string& lot_id);
// The Lot costs page and its actions (lot_costs.cpp); `_spread_bill` answers
// its "spread" action once the page's access checks have passed.
web::Response lot_costs(web::Request& req);
web::Response _spread_bill(web::Request& req, db::Connection& conn, bool show_all);

// ---- filters ----

// A moment as "Oct 12, 2026, 8:56 PM" (no-break spaces): every "Z"
// dropped, the first 19 characters read as YYYY-MM-DD, optionally followed
// by "T" or a blank and HH:MM[:SS] (a date alone is midnight), the wall
// clock shown as written. Unreadable text comes back unchanged; none,
// empty text, 0 and false give empty text.
Value f_when(const Value& v);
// A QC category's label: "Personal Use" reads "Owner's use (not sold)";
// anything else as stored.
Value qc_label(const Value& v);

// ---- the what-if discount ----

// The discount typed on the what-if page, in percent: read as a decimal
// number (the words for infinity and not-a-number too), 50 when absent or
// unreadable, then clamped to 0..100 (not-a-number gives 100).
double what_if_discount(const std::optional<std::string>& typed);

// ---- for the recall pages ----

inline constexpr const char* RECALL_SUBJECT = "Important: batch {batch} of {product}";
inline constexpr const char* RECALL_BODY =
    "Hello {name},\n"
    "\n"
    "We're contacting you about batch {batch} of {product}, which you received with order {orders}. We have "
    "recalled this batch: please stop using it and reply to this email, and we'll arrange a replacement or a "
    "refund.\n"
    "\n"
    "Thank you,\n"
    "{company}";
// The batches whose recall notices are being sent, one send at a time;
// guarded by _recall_lock.
std::mutex& _recall_lock();
std::set<std::string>& _recall_sending();

}  // namespace kr::pages::routes_inventory
