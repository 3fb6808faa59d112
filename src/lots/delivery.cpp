/*
 * Turns a posted delivery form for a supplier order into new lots, and decides whether the order
 * is then finished. receive_delivery goes over the order's lines twice: first to refuse bad input,
 * then to write a lot for each line with a positive count, plus a quality entry and a claim where
 * vials came damaged. Refusals are thrown as DeliveryRefused, and what was made is handed back in
 * a Delivery. close_if_done then reads the order afresh and closes it as filled or short, so it
 * belongs after the lots are written. Neither function has a commit of its own.
 */
#include "lots/delivery.h"

#include <algorithm>

#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/connection.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "lots/guards.h"
#include "lots/lots.h"
#include "lots/supplier.h"
#include "stores/woo.h"
#include "wording/wording.h"

namespace kr::lots {
namespace {

// A field that wasn't sent reads as empty text, the same as one sent blank.
std::string form_text(const Map& form, const std::string& name) { return form.get(name).text_or_empty(); }

// A typed count: its number, 0 when blank or not a number.
double typed_count(const Map& form, const std::string& name) {
  return helpers::num_or_none(Value(form_text(form, name))).value_or(0.0);
}

std::string line_field(const char* stem, const Value& line_id) { return stem + std::to_string(line_id.as_int()); }

// The store the new lots are for: kept only while several stores are in
// use and the number typed is one of them.
Value delivery_store(db::Connection& conn, const Map& form) {
  auto typed = num::parse_int(text::strip(form_text(form, "store_id")));
  if (!typed) return Value();
  // With fewer than two stores there is nothing to choose between, so the lot is left without a
  // store whatever was typed.
  const auto ids = stores::store_ids(conn);
  if (ids.size() < 2 || std::find(ids.begin(), ids.end(), *typed) == ids.end()) return Value();
  return Value(*typed);
}

// Asks the table each time, so it also sees lots inserted for earlier lines of the same delivery.
bool lot_taken(db::Connection& conn, const std::string& lot_id) {
  return conn.execute("SELECT 1 FROM lots WHERE lot_id = ?", {Value(lot_id)}).fetchone().has_value();
}

}  // namespace

Delivery receive_delivery(db::Connection& conn, const Map& order, const Map& form, bool none_coming,
                          const std::optional<std::string>& who, const std::string& today) {
  std::string date = text::strip(form_text(form, "date_received"));
  if (date.empty()) date = today;
  // Must pass before the month and day are cut out by position further down; the `today` fallback
  // goes through the same check.
  if (!helpers::_is_date(Value(date)))
    throw DeliveryRefused("Type the date received as a date (YYYY-MM-DD). Nothing was received.");
  const std::string typed_status = form_text(form, "status");
  // Anything but the exact text "Available", a blank included, puts the lots in quarantine.
  const std::string status = typed_status == "Available" ? "Available" : "Quarantine";

  const Value oid = order.get("id");
  // Fetched once for both passes, so the received figures used below are those from before this
  // delivery.
  const List lines =
      conn.execute("SELECT * FROM v_supplier_order_line WHERE order_id = ? ORDER BY id", {oid}).fetchall_values();
  // Every refusal comes before the first row is written.
  for (const auto& ln : lines) {
    const Value id = ln.get("id");
    const std::string unit = ln.get("unit").text_or_empty();
    const double kits = in_kits(typed_count(form, line_field("kits_", id)), unit);
    const double damaged = typed_count(form, line_field("damaged_", id));
    const double came = kits * VIALS_PER_KIT;
    // The small allowance absorbs rounding from the conversion to kits. Damage typed on a line
    // with no count is refused too, since zero vials came.
    if (damaged < 0 || damaged > came + 0.0001)
      throw DeliveryRefused(text::fill(
          wording::say("Damaged vials of {} can't be more than the {} vials that came. Nothing was received."),
          {ln.get("sku").text_or_empty(), helpers::calc_qty(Value(came))}));
    // A lot id is checked only where something came; on other lines no lot is made from it.
    if (kits > 0)
      if (auto clash = lot_id_clash(text::strip(form_text(form, line_field("lot_", id)))))
        throw DeliveryRefused(*clash);
  }

  // Taken once before any lot is inserted, so every line's share is worked out from the same
  // remaining shipping and kits.
  const auto [ship_left, kits_left] = _shipping_left(conn, order, lines);
  const Value store = delivery_store(conn, form);
  const std::string po = order.get("po_number").text_or_empty();
  // The month and day digits without the dashes, used in the lot id when no batch was typed.
  const std::string mmdd = date.substr(5, 2) + date.substr(8, 2);
  const std::string now = clock::now_iso();
  Delivery out;
  for (const auto& ln : lines) {
    const Value id = ln.get("id");
    const std::string sku = ln.get("sku").text_or_empty();
    const std::string unit = ln.get("unit").text_or_empty();
    // Kept in the unit it was typed in, for the message about the lot; `kits` holds the converted
    // figure used for the sums.
    const auto typed = helpers::num_or_none(Value(form_text(form, line_field("kits_", id))));
    if (!typed || *typed <= 0) continue;
    const double kits = in_kits(*typed, unit);
    const std::string batch = text::strip(form_text(form, line_field("batch_", id)));
    std::string lot_id = text::strip(form_text(form, line_field("lot_", id)));
    // A typed id already in use is replaced by a generated one, not refused. If two lines carry
    // the same new id, the first keeps it and the second gets a generated one.
    if (lot_id.empty() || lot_taken(conn, lot_id))
      lot_id = _coa_lot_id(conn, sku, batch.empty() ? "x-" + mmdd : batch).first;

    const double ordered = figure(ln.get("kits"));
    const double before = figure(ln.get("kits_received"));
    // Never below zero, so a line already over-delivered takes no automatic share of the shipping.
    const double due = std::max(0.0, ordered - before);
    double share = 0;
    const std::string ship_key = line_field("ship_", id), offered_key = line_field("ship_offered_", id);
    // A shipping figure counts as typed only when it differs from the one the form offered, or
    // when no offer was posted; an unchanged offer is worked out again here. With 100 of shipping
    // left over 20 kits, 5 kits of 8 due take 100 * 5 / 20 = 25, while 10 kits of 8 due take the
    // share of 8, which is 40.
    if (form.contains(ship_key) && (!form.contains(offered_key) || text::strip(form_text(form, ship_key)) !=
                                                                       text::strip(form_text(form, offered_key))))
      share = helpers::num_or_none(Value(form_text(form, ship_key))).value_or(0.0);
    else if (kits_left > 0)
      share = num::round(ship_left * std::min(kits, due) / kits_left, 2);

    const Value kit_cost = ln.get("kit_cost");
    // Records the unit used for counting; the quantity and cost stored beside it are still per
    // vial.
    const char* counted_in = unit == "unit" ? "vial" : "kit";
    // The lot is entered with all the vials that came, damaged ones included. An unknown kit cost
    // is stored as 0, and a negative shipping share as 0.
    db::insert(conn, "lots",
               Map{{"lot_id", Value(lot_id)},
                   {"sku", Value(sku)},
                   {"cdmo", Value(find_vendor(conn, order.get("vendor").text_or_empty()))},
                   {"cdmo_lot_number", batch.empty() ? Value() : Value(batch)},
                   {"vials_received", Value(num::round(kits * VIALS_PER_KIT, 6))},
                   {"received_unit", Value(counted_in)},
                   {"vial_cost", Value(kit_cost.is_none() ? 0.0 : num::round(figure(kit_cost) / VIALS_PER_KIT, 6))},
                   {"cost_unit", Value(counted_in)},
                   {"shipping_and_fees", Value(share > 0 ? share : 0.0)},
                   {"status", Value(status)},
                   {"date_received", Value(date)},
                   {"supplier_order_line_id", id},
                   {"store_id", store},
                   {"notes", Value(text::fill("From supplier order {}.", {po}))}});
    out.made.push_back(text::fill("{} ({} {})", {lot_id, helpers::calc_qty(Value(*typed)), unit_word(unit, *typed)}));
    out.lot_ids.push_back(lot_id);

    // Already checked against the vials that came in the first pass, so it is not checked again.
    const double damaged = typed_count(form, line_field("damaged_", id));
    if (damaged > 0) {
      db::insert(conn, "qc_entries",
                 Map{{"date", Value(date)},
                     {"lot_id", Value(lot_id)},
                     {"category", Value("Damaged")},
                     {"vials", Value(damaged)},
                     {"reason_notes", Value(text::fill("Damaged when delivered (supplier order {})", {po}))},
                     {"recorded_by", Value(who)}});
      // The claim is valued at the damaged vials' part of the kit cost. Without a kit cost the
      // value is none, not 0, so an unknown amount stays distinct from a worthless one.
      db::insert(conn, "supplier_claims",
                 Map{{"order_id", oid},
                     {"line_id", id},
                     {"sku", Value(sku)},
                     {"lot_id", Value(lot_id)},
                     {"kind", Value("damaged")},
                     {"vials", Value(damaged)},
                     {"value",
                      kit_cost.is_none() ? Value() : Value(num::round(damaged * figure(kit_cost) / VIALS_PER_KIT, 2))},
                     {"created_at", Value(now)},
                     {"created_by", Value(who)}});
      out.damaged += damaged;
    }
    // Too many is reported, not refused: 10 ordered, 6 received before and 5 now make 11, so the
    // product is listed as over.
    if (before + kits > ordered + 0.0001) out.over.push_back(sku);
    // Goods have now come on a line with an open claim for a shortage. The claim is left as it is
    // and the product is only reported.
    if (conn.execute("SELECT 1 FROM supplier_claims WHERE line_id = ? AND kind = 'short' AND status = 'Open'", {id})
            .fetchone())
      out.claimed.push_back(sku);
  }
  // No lot id means every line was skipped before its first insert, so this late refusal still
  // leaves nothing written.
  if (out.lot_ids.empty())
    throw DeliveryRefused(none_coming ? "Nothing is entered as received, so nothing was done. If nothing more is "
                                        "coming, use Mark complete at the top; if none of it ever came, use Cancel "
                                        "order."
                                      : "Enter how many came for at least one product.");
  return out;
}

// True when the order was closed, false when it doesn't exist or stays open for more deliveries.
// `shorts` is assigned only when the order is closed short.
bool close_if_done(db::Connection& conn, int64_t oid, bool none_coming, const std::optional<std::string>& who,
                   std::vector<std::string>& shorts) {
  const auto order = supplier_order(conn, oid);
  if (!order) return false;
  // Tested before `none_coming`, so a fully filled order closes as Received even when the operator
  // said nothing more is coming. The allowance lets 9.99995 of 10 kits count as filled.
  if (figure(order->get("kits_filled")) + 0.0001 >= figure(order->get("kits_ordered"))) {
    db::update(conn, "supplier_orders", Map{{"status", Value("Received")}, {"closed_at", Value(clock::now_iso())}},
               "id", Value(oid));
    return true;
  }
  if (!none_coming) return false;
  shorts = _close_short(conn, oid, who);
  return true;
}

}  // namespace kr::lots
