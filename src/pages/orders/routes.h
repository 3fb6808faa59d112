// kr::pages::routes_orders: the order pages. This group registers every
// address of the order area, in its fixed order: a new order (POST
// /orders/new) and the order page (GET /orders/<order_id>) are answered
// here, and so are the search palette's and the SKU lookup's JSON feeds;
// the others answer 501 until their pages are built.
//
// The order page is drawn from "order_detail.html" with the whole order:
// customer, lines, payments, refunds, codes, price lists, photos, reships,
// the research-use state, the shipped email, recent emails and money
// changes, and the phone line editor's facts. A person without view_sales
// is sent to the pack page instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "web/app.h"

namespace kr::pages::routes_orders {

// Registers the order area's routes.
void register_routes(web::App& app);

web::Response order_new(web::Request& req);
web::Response order_detail(web::Request& req, const std::string& order_id);
// The search palette's feed: the person's search results for the trimmed
// q, as a JSON array.
web::Response api_search(web::Request& req);
// One product by its SKU (any letter case): the stored sku and its name,
// and for a person with view_sales its retail price and the price the
// price list `list` gives (retail when none); JSON 404 for an unknown SKU.
web::Response api_sku(web::Request& req, const std::string& sku);

// The order's price list (retail prices for anything that isn't a list's
// number): every line repriced, typed prices kept. Refused once the order
// is sent, paid or invoiced.
web::Response order_price_list(web::Request& req, const std::string& order_id);
// Puts a promo code on the order (its discount worked out from the lines
// now, its commission terms fixed) or takes it off (empty).
web::Response order_code(web::Request& req, const std::string& order_id);

// ---- the header form (save.cpp) ----

// POST /orders/<order_id>/save: the fields changed on the order page's
// header form (each input posts a "__was" companion with the value shown),
// checked (readiness to send, cancel and un-cancel, dates, a sales person's
// held stock, money, customer, price list and tax) and written in one
// transaction; then the order's movements, the store pushes on a
// cancellation, the messages and a redirect (the posted next, else the
// order page). 404 for an unknown order.
web::Response order_save(web::Request& req, const std::string& order_id);

// ---- lines (lines.cpp) ----
// Each change writes the line(s), refreshes the code discount and then the
// card fee and commits once, under the write lock; the order's movements
// are made again after that commit. A refusal writes nothing.

// Adds a line, split over lots by the owner's lot choice when no lot is
// posted. `vials_only`: the quantity is vials whatever the product's unit.
// A caller sending "X-Requested-With: fetch" gets JSON ({ok} or {ok,
// error} with 400) except for the stock and size refusals.
web::Response line_add(web::Request& req, const std::string& order_id, bool vials_only = false);
// The order page's line editor: product, lot, quantity, unit, price,
// custom-COA details and note in one go.
web::Response line_save(web::Request& req, int64_t line_id);
// A step (+1/-1 in the line's unit) or a typed quantity, once per form.
web::Response line_quantity(web::Request& req, int64_t line_id);
// Ticks (packed=1) or unticks a line; a fetch caller gets the order's
// packing counts.
web::Response line_pack(web::Request& req, int64_t line_id);
// Removes a line; its custom COA documents stay, no longer linked.
web::Response line_delete(web::Request& req, int64_t line_id);
// The lots a line may take, as picker options (JSON).
web::Response api_lots(web::Request& req);

// Gives the order its invoice number the first time someone who may change
// orders opens it from this application (orders::issue_if with the
// request's person and Sec-Fetch-Site). Returns the order's v_order row
// after, or none for an unknown order. A web view that sends no Fetch
// Metadata (WebKitGTK builds without it) sends no Sec-Fetch-Site at all, and
// then numbering goes ahead.
std::optional<Value> _issue(web::Request& req, const std::string& order_id);

// The order's v_order row, given its invoice number first when the person
// may change orders and the order has a line (as _issue); none for an
// unknown order.
std::optional<Value> _issued_or_shown(web::Request& req, const std::string& order_id);
// GET /orders/<order_id>/invoice.pdf: the order's document as a download;
// 404 for an unknown order.
web::Response order_invoice_pdf(web::Request& req, const std::string& order_id);

// ---- after the sale (after.cpp, email.cpp, photos.cpp, renumber.cpp) ----

// GET /orders/<order_id>/invoice: the order's document (titled by
// calc::doc_kind) on a printable page of its own, numbered first as
// _issued_or_shown allows; 404 for an unknown order.
web::Response order_invoice(web::Request& req, const std::string& order_id);
// GET and POST /orders/<order_id>/email: the invoice email (the order is
// numbered first as _issue allows, lines or none), the PDF attached when
// the box is ticked.
web::Response order_email(web::Request& req, const std::string& order_id);
// GET and POST /orders/<order_id>/email-tracking: the shipped email sent
// from here as plain text; a send stamps tracking_emailed_at.
web::Response order_email_tracking(web::Request& req, const std::string& order_id);
// GET and POST /orders/<order_id>/email-coas: the lab-results email with
// the published COAs (within 20 MiB) and the custom COAs attached; only the
// custom COAs attached are stamped sent, and what was left out is flashed
// as a warning. With nothing to send: a warning and back to the order.
web::Response order_email_coas(web::Request& req, const std::string& order_id);
// POST /orders/<order_id>/tracking-emailed: the shipped email was opened in
// the person's own program; stamps tracking_emailed_at (an unknown id
// changes nothing) and answers JSON {ok: true} to a fetch caller, else
// goes to the posted local `next` or the order page.
web::Response order_tracking_emailed(web::Request& req, const std::string& order_id);
// POST /orders/<order_id>/coa-link/reset: the order's lab-results link
// stops working (coa_token emptied); 404 for an unknown order.
web::Response order_coa_link_reset(web::Request& req, const std::string& order_id);
// POST /orders/<order_id>/repeat: a new ORD- order for the same customer
// with the same products at today's prices, tax rate and lots (a line split
// over lots where one lot alone can't hold it). Refused for a blocked
// customer and for a sales person short of stock, with nothing written.
web::Response order_repeat(web::Request& req, const std::string& order_id);
// GET and POST /orders/<order_id>/reship: the reship page, and a new
// "<first order>-R<n>" order sending chosen lines again at $0 or billed,
// the claim number filed on the replaced order. Every line refusal goes back
// to the reship page with nothing written.
web::Response order_reship(web::Request& req, const std::string& order_id);
// POST /orders/<order_id>/photos: the posted `photo` files into the photo
// store (duplicates and refused files each flashed, the rest committed
// once); the way back is JSON {next} for a fetch caller, else a redirect.
web::Response order_photo_add(web::Request& req, const std::string& order_id);
// GET /orders/<order_id>/photos/<pid>: the photo inline, or as a download
// when download=1; 404 through another order's address.
web::Response order_photo(web::Request& req, const std::string& order_id, int64_t pid);
// POST /orders/<order_id>/photos/<pid>/delete: the row, and its file when
// no other row names it.
web::Response order_photo_delete(web::Request& req, const std::string& order_id, int64_t pid);
// POST /orders/<order_id>/renumber: every record that carries the number
// rewritten to new_order_id in one transaction with foreign keys off, after
// a snapshot; foreign keys are on again before any answer.
web::Response order_renumber(web::Request& req, const std::string& order_id);
// POST /orders/<order_id>/delete: after its four refusals and a snapshot,
// the order with its lines, payments, refunds, returned items, store
// credit, photo and proof rows, in one transaction; store links cut.
web::Response order_delete(web::Request& req, const std::string& order_id);

// POST /orders/<order_id>/shipping: the order's carrier, tracking number and
// date sent (or `clear`), its postage and its claim with the carrier. Every
// check runs before the one update and its commit: a date sent passes
// orders::_ship_date_problem when it changes and, the first time, the
// readiness rule. The claim's amount and date are taken only from a person
// with view_sales; a field not posted keeps its value, a blank one clears
// it. After the commit a save that leaves a date sent tells the stores in
// the background. Answers with a flash and a redirect to the posted `next`
// (when web::local keeps it; the message then starts with the order id)
// or to the order page's shipping panel; 404 for an unknown order. A sales
// person's own order page calls it for one order after its own checks.
web::Response order_shipping(web::Request& req, const std::string& order_id);

// ---- the Shipping page and what it prints (ship.cpp, shipping.cpp) ----

// GET /shipping: the ship queue, the orders sent in the last 30 days with
// their tracking emails, and the claims, narrowed by the Store filter.
web::Response shipping_page(web::Request& req);
// GET /shipping/export: the picked orders as a label service's CSV file
// (fmt: pirateship, shipstation, else generic); a warning when none.
web::Response shipping_export(web::Request& req);
// GET /shipping/packing-slips: one slip per picked order; with preview=1
// the template from the query string on the newest order, or a made-up one.
web::Response packing_slips(web::Request& req);

// Refused when the posted customer id names no customer.
inline constexpr const char* NO_SUCH_CUSTOMER = "That customer isn't on file any more, so no order was made.";

}  // namespace kr::pages::routes_orders
