// Bringing a store order in.
#include "woo/bring_in.h"

#include <cmath>
#include <vector>

#include "calc/base/base.h"
#include "calc/money/prices.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/num.h"
#include "core/text.h"
#include "custom_coa/custom_coa.h"
#include "db/db.h"
#include "stores/woo.h"
#include "vocab/vocab.h"
#include "woo/allocate.h"
#include "woo/coupons.h"
#include "woo/customer.h"
#include "woo/items.h"
#include "woo/past.h"
#include "woo/payment.h"
#include "woo/problems.h"
#include "woo/refunds.h"

namespace kr::woo {

namespace {

// Turns one store order's JSON into rows of orders, order_lines and payments, plus refunds for a
// past order. bring_in sets the books guard and the current store, then _bring_in runs steps whose
// order matters: problems and customer are settled before an order number is taken, the orders row
// goes in before its lines, and the payment before the refunds, because record_refunds splits each
// refund by what the payments table holds. Last, the total the database works out is compared with
// the store's; a difference is only told in the returned note. The row watcher is kept per thread,
// so it sees no other thread's orders.
thread_local OrderRowWatcher t_watch;

// The day of the first of `keys` that holds a store time.
std::optional<std::string> day_of(const Json& w, std::initializer_list<const char*> keys) {
  // The order of the keys is a preference: the first one with text wins, and its first 10
  // characters are the day, so YYYY-MM-DDTHH:MM:SS gives YYYY-MM-DD. No time zone is applied.
  for (const char* k : keys)
    if (std::string t = text_field(w, k); !t.empty()) return text::cut(t, 10);
  return std::nullopt;
}

// Each record of the list `key` of `w`.
template <class F>
void each(const Json& w, const char* key, F&& f) {
  const Json& list = field(w, key);
  // Anything but an array counts as an empty list, and elements that aren't objects are passed
  // over, so the callbacks can read fields without checking.
  if (!list.is_array()) return;
  for (const auto& e : list)
    if (e.is_object()) f(e);
}

// An absent text becomes NULL in the database, not an empty string.
Value opt(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }

void refuse_problems(const std::vector<Problem>& problems) {
  std::vector<std::string> parts;
  for (const auto& [key, name, why] : problems) parts.push_back(name.empty() ? why : name + ": " + why);
  throw stores::WooError(text::join(parts, "; "));
}

// The store's refunds of a past order, by what was paid: money up to it,
// the rest off what was owed. The last refund row written, if any.
std::optional<int64_t> record_refunds(db::Connection& conn, const std::string& oid, const Json& w) {
  // What can still be refunded as money starts at the sum of the order's payments, so the payment
  // must be recorded first. With no payment it is 0 and every refund is booked as owed.
  double left = calc::num_or(
      conn.execute("SELECT COALESCE(SUM(amount), 0) FROM payments WHERE order_id = ?", {Value(oid)}).scalar());
  const Json& refunds = field(w, "refunds");
  std::map<std::string, std::string> days;
  if (refunds.is_array() && !refunds.empty()) days = _refund_days(conn, w);
  const std::string fallback = day_of(w, {"date_modified", "date_created"}).value_or(clock::today());
  const Value sid(stores::_sid(conn));
  std::optional<int64_t> last;
  each(w, "refunds", [&](const Json& r) {
    // The sign of the store's total doesn't matter. With 100 paid and refunds of 80 and 50, the
    // first gives money 80 and leaves 20; the second gives money 20 and owed 30, so it is written
    // as two rows.
    const double amount = std::fabs(_money(field(r, "total")));
    const double money = num::round(std::min(amount, std::max(0.0, left)), 2);
    left -= money;
    const double owed = num::round(amount - money, 2);
    const std::string store_refund = id_key(field(r, "id"));
    const auto day = days.find(store_refund);
    std::string reason = text_field(r, "reason");
    if (reason.empty()) reason = "Refunded in WooCommerce";
    for (const auto& [part, kind] : {std::pair{money, "money"}, std::pair{owed, "owed"}}) {
      // A part under half a cent gets no row, so a refund that is all money or all owed writes one
      // row and a zero refund writes none.
      if (part < 0.005) continue;
      const std::string now = clock::now_iso();
      last = db::insert(conn, "refunds",
                        {{"order_id", Value(oid)},
                         {"date", Value(day != days.end() ? day->second : fallback)},
                         {"amount", Value(part)},
                         {"kind", Value(kind)},
                         {"excess", Value(0)},
                         {"reason", Value(text::cut(reason, 200))},
                         {"created_at", Value(now)},
                         {"created_by", Value(REFUND_CREATOR)}});
      // Ties the row just written to the store refund it came from. Both rows of a split refund
      // carry the same woo_refund_id.
      conn.execute(
          "INSERT OR REPLACE INTO woo_refund_push (refund_id, store_id, woo_id, pushed_at, woo_refund_id, "
          "note) VALUES (?, ?, ?, ?, ?, ?)",
          {Value(*last), sid, Value::from_json(field(w, "id")), Value(now),
           field(r, "id").is_null() ? Value() : Value(store_refund), Value("came from the store")});
    }
  });
  return last;
}

BroughtIn _bring_in(db::Connection& conn, const Json& w, bool history) {
  const std::string status = text_field(w, "status");
  // A status that history_status doesn't map leaves `past` false even with `history` set, and the
  // order then takes the same path as a live one: Pending, with lots allocated.
  const auto past_status = history ? history_status(status) : std::nullopt;
  const bool past = past_status.has_value();

  if (const auto found = problems(conn, w); !found.empty()) refuse_problems(found);
  // This can make a new customer, so it runs only once the order's own problems are ruled out.
  const CustomerResult customer = _customer(conn, w, past);
  if (customer.problem) throw stores::WooError(*customer.problem);
  if (!customer.id) throw stores::WooError("The store order has no customer here.");

  // The lock comes before the number is read, so no other writer can take the same ORD- number
  // between next_id and the insert.
  db::_write_lock(conn);
  const std::string oid = db::next_id(conn, "orders", "order_id", "ORD-", 4);

  std::vector<std::string> codes;
  each(w, "coupon_lines", [&](const Json& c) {
    if (std::string code = as_text(field(c, "code")); !code.empty()) codes.push_back(std::move(code));
  });
  const auto [fee, fee_label] = store_fee(w);

  std::string notes = "WooCommerce order #" + order_number(w);
  if (const std::string said = text::strip(text_field(w, "customer_note")); !said.empty())
    notes += "\nCustomer's note: " + said;

  // A live order starts as Pending whatever the store's status says; only a past one takes a
  // status derived from the store's.
  const std::string status_here = past ? *past_status : std::string("Pending");
  std::optional<std::string> ship_date;
  if (status_here == "Delivered" && past) ship_date = day_of(w, {"date_completed", "date_modified", "date_created"});
  // Negative fee lines are added to the discount: a discount_total of 5.00 and a fee of -2.50
  // store 7.50. Positive fees go to payment_fee instead, so no fee line counts in both.
  db::insert(conn, "orders",
             {{"order_id", Value(oid)},
              {"order_date", Value(day_of(w, {"date_created"}).value_or(clock::today()))},
              {"customer_id", Value(*customer.id)},
              {"status", Value(status_here)},
              {"ship_date", opt(ship_date)},
              {"payment_method", Value(payment_method(w))},
              {"discount", Value(num::round(_money(field(w, "discount_total")) + store_fee_credit(w), 2))},
              {"shipping", Value(_money(field(w, "shipping_total")))},
              {"tax", Value(_money(field(w, "total_tax")))},
              {"tax_rate", Value()},
              {"notes", Value(notes)},
              {"payment_fee", Value(fee)},
              {"payment_fee_label", opt(fee_label)}});
  if (t_watch) t_watch(conn, oid);

  std::vector<std::string> here, elsewhere;
  // The row holds one promo code, so the first code that counts here is used. Codes that don't
  // count here are kept only as text in the notes.
  for (const auto& code : codes) (code_counts_here(conn, code) ? here : elsewhere).push_back(code);
  if (!here.empty()) {
    const auto part = coupon_part(w, here.front());
    conn.execute("UPDATE orders SET promo_code = ?, code_discount = ? WHERE order_id = ?",
                 {Value(here.front()), part ? Value(*part) : Value(), Value(oid)});
  }
  std::string more_notes;
  if (!elsewhere.empty())
    more_notes += "\nStore coupon " + text::join(elsewhere, ", ") +
                  ": another store's code, so it isn't counted as a promo code here.";

  const std::string header = custom_coa::store_header(w);
  bool header_used = false;
  // Read once for the whole order and used for each line, both to match the sku and to find the
  // unit.
  const Json picks = order_matches(conn, field(w, "id"));
  int64_t seq = 0;
  each(w, "line_items", [&](const Json& line) {
    const auto item = stores::item_of(line);
    const auto sku = match_sku(conn, item, true, picks);
    const int64_t qty = _qty(field(line, "quantity"));
    // A line without a positive quantity or a matching sku writes no row and uses up no seq
    // number. The test also keeps the division below from dividing by zero.
    if (qty <= 0 || !sku) return;
    // The subtotal is the line before coupons. The discount is already held on the order, so
    // taking the line's total would count it twice. Six decimals keep uneven prices close: 10.00
    // for 3 gives 3.333333, and three of those round back to 10.00.
    const double price = num::round(_money(field(line, "subtotal")) / static_cast<double>(qty), 6);
    const auto pick = _pick(picks, conn, item);
    // A unit from the order's matches wins over the one kept for the store's line. From here on
    // the quantity is in vials and the price is per vial.
    const auto unit = pick ? pick->unit : store_unit(conn, line_key(conn, item));
    const auto kit = item_kit(conn, sku, unit);
    const auto [vials, per_vial] =
        calc::per_vial(static_cast<double>(qty), price, kit ? std::optional<double>(*kit) : std::nullopt);

    bool coa = false;
    // The header goes to the first line that has a COA name and whose product here is of the
    // testing type; header_used keeps later lines from getting it too. If that line is split over
    // lots, each of its rows is marked.
    if (!header_used && custom_coa::is_coa_item(text_field(line, "name"))) {
      const Value type = conn.execute("SELECT product_type FROM products WHERE sku = ?", {Value(*sku)}).scalar();
      if (type.text_or_empty() == vocab::TESTING) coa = header_used = true;
    }
    // A past order takes no lot: its line becomes one row with a NULL lot_id. A live line can come
    // back as several lots, each its own row at the same price, with seq running on across the
    // whole order.
    const Allocation parts = past ? Allocation{{std::nullopt, vials}} : _allocate(conn, *sku, vials);
    for (const auto& [lot, n] : parts) {
      Map row{{"order_id", Value(oid)}, {"seq", Value(++seq)},  {"sku", Value(*sku)},
              {"lot_id", opt(lot)},     {"quantity", Value(n)}, {"price_override", Value(per_vial)},
              {"kit_size", Value(kit)}};
      if (coa) {
        row.set("custom_coa", Value(1));
        row.set("coa_client", header.empty() ? Value() : Value(header));
      }
      db::insert(conn, "order_lines", row);
    }
  });
  if (!header.empty() && !header_used) more_notes += "\nCOA header typed at checkout (no custom COA bought): " + header;
  if (!more_notes.empty())
    conn.execute("UPDATE orders SET notes = ? WHERE order_id = ?", {Value(notes + more_notes), Value(oid)});

  if (past && status_here == "Delivered") mark_packed(conn, oid);

  const bool dated_paid = json::truthy(field(w, "date_paid")) || json::truthy(field(w, "date_paid_gmt"));
  // A paid date alone isn't enough; the status must fit as well. A refunded past order counts as
  // paid, since its money did come in and record_refunds needs that payment to draw on.
  const bool paid = dated_paid && (status == "processing" || status == "completed" || (past && status == "refunded"));
  if (paid) _record_payment(conn, oid, w);

  if (past) {
    const auto last = record_refunds(conn, oid, w);
    if (last && status == "refunded" && !json::truthy(field(w, "date_completed"))) _never_sent_back(conn, oid, *last);
  }

  // Read only now, because the view's total depends on the rows written above. The tolerance
  // absorbs rounding, so a gap of half a cent is ignored and one of two cents is noted.
  const double total_here =
      calc::num_or(conn.execute("SELECT order_total FROM v_order WHERE order_id = ?", {Value(oid)}).scalar());
  const double total_store = _money(field(w, "total"));
  std::vector<std::string> note;
  if (customer.made_new) note.emplace_back("new customer");
  if (std::fabs(total_here - total_store) > 0.01)
    note.push_back("total here $" + num::fixed(total_here, 2) + " vs $" + num::fixed(total_store, 2) + " in the store");
  return {oid, text::join(note, ", ")};
}

}  // namespace

BroughtIn bring_in(db::Connection& conn, const Json& w, bool history) {
  // Both this and the store choice below are held until the return, so they cover every helper
  // _bring_in calls.
  auto open = db::books_unlocked(conn);
  // Every part of the bring-in works on one store: it is looked up once.
  auto here = stores::using_store(stores::_sid(conn));
  return _bring_in(conn, w, history);
}

std::pair<double, std::optional<std::string>> store_fee(const Json& w) {
  double total = 0;
  std::vector<std::string> names;
  each(w, "fee_lines", [&](const Json& f) {
    const double amount = _money(field(f, "total"));
    // Negative lines are left to store_fee_credit. Fees of 3.00 named "Card" and 1.50 without a
    // name give 4.50 and "Card, Fee".
    if (amount <= 0.004) return;
    total += amount;
    const std::string name = text_field(f, "name");
    names.push_back(name.empty() ? "Fee" : name);
  });
  if (names.empty()) return {0.0, std::nullopt};
  return {num::round(total, 2), text::cut(text::join(names, ", "), 60)};
}

double store_fee_credit(const Json& w) {
  double credit = 0;
  each(w, "fee_lines", [&](const Json& f) {
    const double amount = _money(field(f, "total"));
    // Subtracting a negative amount raises the credit: a line of -2.50 adds 2.50.
    if (amount < -0.004) credit -= amount;
  });
  return num::round(credit, 2);
}

void _record_payment(db::Connection& conn, std::string_view oid, const Json& w) {
  // The start of the reference is what marks a store payment, so the text built below must keep
  // beginning with "WooCommerce" or a second call would record the payment twice.
  if (conn.execute("SELECT 1 FROM payments WHERE order_id = ? AND reference LIKE 'WooCommerce%'", {Value(oid)})
          .fetchone())
    return;
  std::string reference = "WooCommerce #" + order_number(w);
  if (const std::string txn = text::strip(as_text(field(w, "transaction_id"))); !txn.empty())
    reference += " \u00b7 " + text::cut(txn, 60);
  std::string title = text::strip(text_field(w, "payment_method_title"));
  db::insert(conn, "payments",
             {{"order_id", Value(oid)},
              {"date", Value(day_of(w, {"date_paid", "date_created"}).value_or(clock::today()))},
              {"amount", Value(_money(field(w, "total")))},
              {"method", Value(payment_method(w))},
              {"reference", Value(reference)},
              {"notes", Value("Paid in the store (" + (title.empty() ? std::string("online") : title) + ")")}});
}

OrderRowWatcher watch_order_rows(OrderRowWatcher watch) {
  // The earlier watcher is moved out before it is replaced, so a test can put it back afterwards.
  auto before = std::move(t_watch);
  t_watch = std::move(watch);
  return before;
}

}  // namespace kr::woo
