// One submission becomes one order, once ever: the customer, the lines and
// charges with the money reconciled to the form's total, the note lines,
// stock taken or not, packing, the payment and the ledger row.
#include <map>

#include "calc/money/prices.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "exchange/ezforms/ezforms.h"
#include "exchange/forms/lines.h"
#include "exchange/jotform/jotform.h"
#include "exchange/privacy/privacy.h"
#include "shipping/carriers.h"
#include "stores/woo.h"
#include "vocab/vocab.h"
#include "woo/allocate.h"
#include "woo/past.h"

namespace kr::jotform {

namespace {

const char* const OTHER_CHARGES = "Other charges on the form";

// One product or testing line held between sorting the items and taking stock; qty and price stay
// as the form gave them until the stock step turns them into vials, and one of these can end as
// several order_lines rows.
struct OrderLine {
  std::string sku;
  int64_t qty;
  std::optional<double> price;  // absent when the export gave none
  // Set for testing lines only, so the form's own wording survives in the row's notes; picked
  // products leave it empty.
  std::optional<std::string> label;
  int kit;
  // Kept past the pick lookup because its EZ_OPTION prefix decides the kit size when stock is
  // taken.
  std::string key;
};

std::string dollars(double x) { return "$" + num::fixed_grouped(x, 2); }

// A SKU with no product row reads as empty text, so it counts as an ordinary product.
bool is_testing_product(db::Connection& conn, const std::string& sku) {
  return conn.execute("SELECT product_type FROM products WHERE sku = ?", {Value(sku)}).scalar().text_or_empty() ==
         vocab::TESTING;
}

}  // namespace

std::set<std::string> done_ids(db::Connection& conn) {
  std::set<std::string> ids;
  for (const auto& r : conn.execute("SELECT submission_id FROM jotform_submissions").fetchall())
    ids.insert(r[0].text_or_empty());
  return ids;
}

// The constant 1 makes the row itself the answer: a row whose order_id is null or empty still
// counts as done, where have_order gives none for it.
bool is_done(db::Connection& conn, std::string_view sid) {
  return !conn.execute("SELECT 1 FROM jotform_submissions WHERE submission_id = ?", {Value(std::string(sid))})
              .scalar()
              .is_none();
}

std::optional<std::string> have_order(db::Connection& conn, std::string_view sid) {
  const Value oid =
      conn.execute("SELECT order_id FROM jotform_submissions WHERE submission_id = ?", {Value(std::string(sid))})
          .scalar();
  if (oid.is_none() || oid.str().empty()) return std::nullopt;
  return oid.str();
}

// Writes as it goes: the customer is in before the lines are checked, so an error such as a
// missing pick leaves rows behind for the caller's rollback. The lines are sorted first, then the
// money is settled, because the notes and the order row need the final shipping and discount.
void _bring_in(db::Connection& conn, const ExportZip* z, const forms::ExportForm& f, const forms::Submission& s,
               const std::map<std::string, std::string>& pmap, const std::map<std::string, int>& kmap,
               const std::optional<std::string>& ship_date, const std::optional<std::string>& who, forms::Counts& got) {
  // 1-2. The customer, and the left-out note or the agreement.
  const auto [cid, added] = _customer(conn, s, f);
  if (added) ++got.customers;
  std::optional<std::string> left_out;
  // An EZFormz buyer matched to an existing customer gets only a note, and a ticked agreement
  // isn't recorded against that customer. New customers and JotForm buyers take the other branch,
  // where an approved tick is recorded.
  if (is_ezformz(s) && !added) {
    left_out = _left_out(conn, cid, s);
  } else if (auto tick = agreement_of(conn, s)) {
    _record_agreement(conn, cid, s.date, s.sid, *tick);
  }

  // 3-5. The number, then the lines and charges.
  const std::string oid = db::next_id(conn, "orders", "order_id", "ORD-", 4);
  std::map<std::string, std::string> catalog_names;
  if (f.catalog)
    for (const auto& row : *f.catalog) catalog_names[row.key] = row.name;
  std::vector<forms::Line> charges;
  std::vector<OrderLine> lines;
  for (size_t i = 0; i < s.items.size(); ++i) {
    const forms::Line& item = s.items[i];
    const std::string key = forms::item_key(s, i, item.name);
    // The order of these tests matters: charges and testing lines are taken out first because they
    // need no pick, and whatever is left must have one or the whole submission stops.
    if (forms::is_charge_line(s, i, item.name)) {
      charges.push_back(item);
    } else if (stores::looks_like_testing(item.name)) {
      lines.push_back({stores::testing_sku(conn), item.qty, item.price, item.name, 0, key});
    } else {
      auto pick = pmap.find(key);
      if (pick == pmap.end()) throw Error("no product is chosen for " + item.name);
      int kit;
      // A remembered choice wins even when it is 0; only a key with no entry falls back to the
      // default, judged by the catalogue name, or by the item's own name when the catalogue lacks
      // the key.
      if (auto k = kmap.find(key); k != kmap.end()) {
        kit = k->second;
      } else {
        auto named = catalog_names.find(key);
        kit = forms::default_kit(key, named != catalog_names.end() ? named->second : item.name);
      }
      // A testing charge is one unit at its own price, never a kit.
      if (kit && is_testing_product(conn, pick->second)) kit = 0;
      lines.push_back({pick->second, item.qty, item.price, std::nullopt, kit, key});
    }
  }

  // 6. The money, reconciled to the form's total to the cent.
  double shipping = 0;
  for (const auto& c : charges) shipping += static_cast<double>(c.qty) * c.price.value_or(0);
  shipping = num::round(shipping, 2);
  const double fee = s.fee.value_or(0);
  double listed = shipping + fee;
  for (const auto& l : lines) listed += static_cast<double>(l.qty) * l.price.value_or(0);
  listed = num::round(listed, 2);
  // With shipping 10, a fee of 3 and two units at 40, listed is 93. A form total of 95 leaves
  // 2.00, which becomes an extra charge and makes shipping 12; a total of 88 leaves -5.00, which
  // becomes a discount of 5. A form without a total is taken as listed.
  const double difference = s.total ? num::round(*s.total - listed, 2) : 0;
  double discount = 0;
  // Both amounts are rounded to cents, so the smallest real difference is 0.01; 0.004 sits below
  // it and keeps floating-point residue from counting as money.
  if (difference > 0.004) {
    // The shipping sum is already made, so this entry only feeds the note below; the amount itself
    // has to be added to shipping separately.
    charges.push_back({OTHER_CHARGES, 1, difference});
    shipping = num::round(shipping + difference, 2);
  } else if (difference < -0.004) {
    discount = -difference;
  }

  // 7. The note lines, each opening with the words other parts look for.
  std::vector<std::string> notes;
  const bool jotform = !s.source || s.source->empty() || *s.source == "JotForm";
  std::string head = shown_source(s) + ": " + f.title + " (" + (jotform ? "submission" : "order") + " " +
                     bare_sid(s.sid) + (s.invoice.empty() ? "" : ", " + s.invoice) + ")";
  notes.push_back(head);
  if (!charges.empty()) {
    std::vector<std::string> parts;
    // The price shown is for one unit, with the quantity beside it: two at 5 read "$5.00 × 2", not
    // $10.00.
    for (const auto& c : charges)
      parts.push_back(c.name + " " + dollars(c.price.value_or(0)) +
                      (c.qty > 1 ? " \u00d7 " + std::to_string(c.qty) : ""));
    notes.push_back("Shipping charge: " + text::join(parts, "; "));
  }
  if (!s.note.empty()) notes.push_back("Customer's note: " + s.note);
  if (s.seller_note && !s.seller_note->empty()) notes.push_back(privacy::SELLER_NOTE + *s.seller_note);
  if (discount != 0) notes.push_back("Discount on the form: " + dollars(discount));
  for (const auto* extra : {&s.status_note, &s.proof_note})
    if (*extra && !(*extra)->empty()) notes.push_back(**extra);
  if (left_out && !left_out->empty()) notes.push_back(*left_out);

  // 8-9. Paid or not.
  const std::optional<std::string> method = _payment_method(s);
  // An explicit answer from the source wins, so a false here stands even when there are
  // screenshots. Without one, a named method, a hash, a screenshot or a paid date is each enough.
  const bool paid = s.paid ? *s.paid
                           : (method && !method->empty()) || !s.hash.empty() || !s.proofs.empty() ||
                                 (s.paid_date && !s.paid_date->empty());
  if (!paid)
    notes.push_back(s.paid ? "Not paid yet on EZFormz: the payment is recorded when the connection sees it paid "
                             "there (or enter it here)."
                           : "Payment not recorded on the form.");

  // 10-11. Tracking, then the order row.
  const std::string tracking = shipping::clean_tracking(s.tracking ? Value(*s.tracking) : Value());
  // Only the word "open" leaves an order to pack; a submission with no progress is entered as
  // Delivered and marked packed.
  const bool to_pack = s.progress && *s.progress == "open";
  std::string shipped;
  // The first day that isn't empty wins: the one given for the whole form, then the submission's
  // own, then its order date, then today. An order still to pack ignores the result and gets no
  // ship_date.
  for (const auto* day : {&ship_date, &s.ship_date})
    if (shipped.empty() && *day && !(*day)->empty()) shipped = **day;
  if (shipped.empty()) shipped = s.date;
  if (shipped.empty()) shipped = clock::today();
  db::insert(conn, "orders",
             Map{{"order_id", Value(oid)},
                 {"order_date", Value(s.date.empty() ? clock::today() : s.date)},
                 {"customer_id", Value(cid)},
                 {"status", Value(to_pack ? "Pending" : "Delivered")},
                 {"ship_date", to_pack ? Value() : Value(shipped)},
                 {"payment_method", Value(method)},
                 {"shipping", Value(shipping)},
                 {"discount", Value(discount)},
                 {"tax", Value(0)},
                 {"tax_rate", Value()},
                 {"notes", Value(text::join(notes, "\n"))},
                 {"tracking_number", tracking.empty() ? Value() : Value(tracking)},
                 {"carrier", tracking.empty() ? Value() : Value(shipping::guess_carrier(Value(tracking)))},
                 {"payment_fee", Value(fee)},
                 {"payment_fee_label", fee != 0 && s.fee_label ? Value(*s.fee_label) : Value()}});

  // 12-13. Stock, then one order line per lot taken.
  const bool takes_lots = to_pack || s.take_stock;
  bool own_lot_first = false;
  if (takes_lots && is_ezformz(s)) {
    const auto kinds = ezforms::form_kinds(conn);
    auto k = kinds.find(ezforms::bare_id(Value(f.form_id)));
    // The kind stored for the form comes first; a form with no entry, or an entry without a value,
    // uses the kind the export carries.
    const std::optional<std::string> kind = k != kinds.end() && k->second ? k->second : f.stock_kind;
    own_lot_first = kind && (*kind == "batch" || *kind == "presale");
  }
  const std::optional<int64_t> scope = takes_lots ? woo::forms_scope(conn) : std::nullopt;
  // Counts across the whole order, not per product: a first line split over two lots takes 1 and
  // 2, and the next line starts at 3.
  int64_t seq = 0;
  for (const auto& l : lines) {
    const calc::KitInfo info = calc::kit_info(conn, Value(l.sku));
    std::optional<int64_t> kit_size = calc::kit_for(info.sell, info.size, l.kit ? "kit" : "vial", true);
    // For an EZFormz option sold as a kit, the fixed kit size replaces whatever the product record
    // gave.
    if (l.kit && text::starts_with(l.key, forms::EZ_OPTION)) kit_size = vocab::VIALS_PER_KIT;
    const auto [vials, each] =
        calc::per_vial(static_cast<double>(l.qty), l.price,
                       kit_size ? std::optional<double>(static_cast<double>(*kit_size)) : std::nullopt);
    // Tries the form's own lot before others, and only for batch and presale forms; otherwise the
    // allocation gets no preferred lot.
    const std::optional<std::string> first = own_lot_first ? ezforms::form_lot(conn, f.form_id, l.sku) : std::nullopt;
    // When no stock is taken, a single entry with no lot carries the full quantity, so the loop
    // below still writes one row for the line.
    const woo::Allocation taken =
        takes_lots ? woo::_allocate(conn, l.sku, vials, first, scope) : woo::Allocation{{std::nullopt, vials}};
    // The rows of a split line share price, kit size and label; only the lot and the quantity
    // differ, so the line's total is unchanged by the split.
    for (const auto& [lot, n] : taken)
      db::insert(conn, "order_lines",
                 Map{{"order_id", Value(oid)},
                     {"seq", Value(++seq)},
                     {"sku", Value(l.sku)},
                     {"lot_id", Value(lot)},
                     {"quantity", Value(n)},
                     {"price_override", Value(each)},
                     {"kit_size", kit_size ? Value(*kit_size) : Value()},
                     {"notes", Value(l.label)}});
  }

  // 14-17. Packing, the payment, the ledger row.
  if (to_pack)
    ++got.to_pack;
  else
    woo::mark_packed(conn, oid);
  if (paid) record_payment(conn, oid, s, z, who, &got);
  // This row is what makes is_done true. It shares the transaction with the order, so a rollback
  // removes both and the submission can be brought in again. The id is stored whole, prefix
  // included, because the lookups compare it exactly; only the note shows the bare form.
  conn.execute(
      "INSERT INTO jotform_submissions (submission_id, form_id, form_title, kind, order_id, invoice, imported_at) "
      "VALUES (?, ?, ?, 'order', ?, ?, ?)",
      {Value(s.sid), Value(f.form_id), Value(f.title), Value(oid), Value(s.invoice), Value(clock::now_iso())});
  // These tallies live in memory and a database rollback doesn't undo them, so after a failed run
  // they still count work that was dropped.
  ++got.orders;
  got.made.push_back(oid);
}

}  // namespace kr::jotform
