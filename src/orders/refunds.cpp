/*
 * Takes a refund from the posted form to its rows, and back out again. _refund_lines and
 * _refund_lots give what can come back and where to; refund_problems holds the form against them
 * and fills a RefundPlan. A plan without problems goes to write_refund, and refund_saved_message
 * then words it. refund_short_lot has to run before remove_refund, as it reads the returned_items
 * rows that remove_refund deletes. Nothing here commits: the caller does, so that a refund's rows,
 * credit and order status can stand or fall together.
 */
#include "orders/refunds.h"

#include <algorithm>
#include <set>

#include "calc/base/base.h"
#include "calc/base/vocab.h"
#include "core/clock.h"
#include "core/money.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "orders/lines.h"
#include "stores/stores.h"
#include "wording/wording.h"

namespace kr::orders {

namespace {

// Null counts as 0, and so does text, even text made of digits.
double num_of(const Value& v) { return v.is_number() ? v.as_real() : 0.0; }

// A message naming vials: worded for the business's count word first, then
// filled.
std::string said(const char* pattern, const std::vector<std::string>& values = {}) {
  return text::fill(wording::say(pattern), values);
}

std::string money(double v) { return helpers::_money(Value(v)); }
std::string qty(double v) { return helpers::calc_qty(Value(v)); }

// A count typed in the form; text that num_or_none gives no number for counts as 0.
double count_of(const Map& form, const std::string& name) {
  return helpers::num_or_none(Value(form.get(name).text_or_empty())).value_or(0.0);
}

// Blank text becomes none, so that or_null stores NULL rather than an empty string.
std::optional<std::string> stripped(const std::string& s) {
  std::string t = text::strip(s);
  return t.empty() ? std::nullopt : std::optional<std::string>(t);
}

Value or_null(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

}  // namespace

// The returned count sums all of a line's returned_items, restocked or not, so both use up what is
// left: 10 sold with 2 restocked and 1 not leaves 7. The unit price is the first of the four
// prices that isn't null, so an override of 0 stands as a price of 0.
List _refund_lines(db::Connection& conn, std::string_view order_id) {
  List out;
  // Straight from the lines, not the line views: those join whole-business
  // aggregates (lot costs, returns) that would grow the page with the books.
  // Line order and the unit price are the views' own rules.
  for (const auto& r : conn.execute("SELECT l.id, l.sku, p.product_name, l.lot_id, l.quantity, "
                                    "COALESCE(l.price_override, l.price_list_price, l.retail_at_sale, "
                                    "p.retail_price, 0) AS unit_price, "
                                    "(SELECT COALESCE(SUM(ri.quantity), 0) FROM returned_items ri "
                                    "WHERE ri.order_line_id = l.id) AS returned "
                                    "FROM order_lines l LEFT JOIN products p ON p.sku = l.sku "
                                    "WHERE l.order_id = ? ORDER BY COALESCE(l.seq, 0), l.id",
                                    {Value(order_id)})
                           .fetchall()) {
    Map line = r.to_map();
    // Kept at 0 or above, so a line with more returned than sold offers nothing instead of a
    // negative count.
    const double left = std::max(num_of(r["quantity"]) - num_of(r["returned"]), 0.0);
    line.set("left", Value(left));
    out.push_back(Value(std::move(line)));
  }
  return out;
}

// Lots that returned vials may go back into, by SKU: soonest expiry first, undated last. Lots
// owned by their holder are left out, and so are lots held by anyone other than `holder`.
Map _refund_lots(db::Connection& conn, const std::vector<std::string>& skus, const std::optional<int64_t>& holder) {
  Map out;
  if (skus.empty()) return out;
  // Each SKU gets its list before the query runs, so the find below can't come back null, and a
  // SKU without a fitting lot still has an entry, an empty one.
  for (const auto& s : skus) out.set(s, Value(List{}));
  db::Params params;
  for (const auto& s : skus) params.push_back(Value(s));
  // Bound last because its placeholder follows the SKU list. A null here equals nothing in SQL, so
  // without a holder only lots that nobody holds are found.
  params.push_back(holder ? Value(*holder) : Value());
  for (const auto& r :
       conn.execute("SELECT lot_id, sku, status, expiration_date, holder FROM lots WHERE sku IN (" +
                        db::placeholders(skus.size()) +
                        ") AND COALESCE(status, '') NOT IN ('On Order', 'Disposed', 'Expired', 'Recalled') "
                        "AND COALESCE(owned_by_holder, 0) <> 1 AND (COALESCE(holder, '') = '' OR holder = ?) "
                        "ORDER BY expiration_date IS NULL OR expiration_date = '', expiration_date, lot_id",
                    params)
           .fetchall()) {
    // The lot goes under each of the order's SKUs it is (letter case aside).
    for (const auto& s : skus)
      if (same_code(Value(s), r["sku"])) out.find(s)->as_list().push_back(r.to_value());
  }
  return out;
}

// Collects the problems to show and fills `plan` along the way, so the plan is fit for
// write_refund only when the list comes back empty. It adds to plan.returns, plan.back and
// plan.bad without clearing them: pass a fresh plan. A line stops at its first problem and then
// puts nothing in the plan, while the other lines are still checked.
std::vector<std::string> refund_problems(db::Connection& conn, const Value& order, const List& lines,
                                         const Map& lots_by_sku, const Map& form, RefundPlan& plan) {
  std::vector<std::string> problems;
  const std::string oid = order.get("order_id").text_or_empty();
  const std::string status = order.get("status").text_or_empty();
  const bool unsent = status == "Pending" && order.get("ship_date").text_or_empty().empty();
  for (const Value& line : lines) {
    const std::string id = line.get("id").str();
    const std::string sku = line.get("sku").text_or_empty();
    const std::string name = sku.empty() ? "a line" : sku;
    const double back = count_of(form, "back_" + id), bad = count_of(form, "bad_" + id);
    if (back < 0 || bad < 0) {
      problems.push_back(said("{}: the counts can't be below zero.", {name}));
      continue;
    }
    // Both counts draw on the same remainder: with 3 left, 2 back and 1 bad pass together. The
    // tolerance keeps fractions of a vial from failing on rounding.
    if (back + bad > num_of(line.get("left")) + VIAL_TOLERANCE) {
      problems.push_back(said(
          "{}: only {} can come back ({} sold, {} back already).",
          {name, qty(num_of(line.get("left"))), qty(num_of(line.get("quantity"))), qty(num_of(line.get("returned")))}));
      continue;
    }
    if (back != 0 && unsent) {
      problems.push_back(
          said("{}: {} isn't sent yet, so nothing comes back. Lower the quantity on its line instead.", {name, oid}));
      continue;
    }
    const std::string lot = text::strip(form.get("lot_" + id).text_or_empty());
    if (back != 0) {
      // The lot must be one of those offered for the line's SKU, so a posted lot that is on order,
      // expired or held by someone else is refused like a blank one. A line without a SKU has no
      // candidates and can't be restocked.
      const Value* cands = sku.empty() ? nullptr : lots_by_sku.find(sku);
      const Value* chosen = nullptr;
      if (cands)
        for (const Value& c : cands->as_list())
          if (same_code(c.get("lot_id"), Value(lot))) chosen = &c;
      if (!chosen) {
        problems.push_back(said("{}: pick the lot the vials go back into.", {name}));
        continue;
      }
      // A held lot takes back only vials sold from that same lot; a line with no lot recorded
      // doesn't qualify. A lot that nobody holds takes vials from any line of its SKU.
      const Value sold = line.get("lot_id");
      if (!chosen->get("holder").text_or_empty().empty() &&
          (sold.text_or_empty().empty() || !same_code(sold, Value(lot)))) {
        problems.push_back(
            said("{}: lot {} is held by the sales person, so only vials sold from it can go back "
                 "into it. Pick that lot, or one of the business's.",
                 {name, lot}));
        continue;
      }
      // One line can give two entries: 2 back and 1 bad become a restocked return of 2 with its
      // lot and a return of 1 without one.
      plan.returns.push_back({line.get("id").as_int(), back, true, lot});
      plan.back += back;
    }
    if (bad != 0) {
      plan.returns.push_back({line.get("id").as_int(), bad, false, {}});
      plan.bad += bad;
    }
  }

  const num::TypedMoney typed = num::typed_money(Value(form.get("amount").text_or_empty()));
  if (typed.bad()) problems.push_back(num::not_a_number("amount"));
  // Rounded before the checks, so the amount compared with the limits below is the very one
  // write_refund stores. A blank amount is 0, which passes when vials come back.
  plan.amount = typed.amount ? num::round(*typed.amount, 2) : 0.0;
  // A missing or unknown kind falls back to money.
  plan.kind = "money";
  for (const auto& k : calc::REFUND_KINDS)
    if (form.get("kind").text_or_empty() == k.key) plan.kind = std::string(k.key);
  plan.excess = form.get("excess").text_or_empty() == "1";
  const bool money_or_credit = plan.kind == "money" || plan.kind == "credit";

  // An overpayment has its own limit, the order's overpaid figure, in place of the check further
  // down on what is left of the sale.
  if (plan.excess) {
    const double over = num::round(num_of(order.get("overpaid")), 2);
    if (plan.kind == "owed" || !plan.returns.empty())
      problems.push_back(said("Returning an overpayment is money back or store credit, with no vials."));
    else if (plan.amount > over + calc::CREDIT_TOLERANCE)
      problems.push_back(text::fill("The overpayment is only {}.", {money(std::max(over, 0.0))}));
  }
  if (plan.amount < 0)
    problems.push_back("The amount can't be below zero.");
  else if (plan.amount < calc::CREDIT_TOLERANCE && plan.returns.empty() && !typed.bad())
    problems.push_back(said("Enter an amount to refund, or the vials coming back."));
  // Amounts under the tolerance count as none, so a refund of vials alone skips the money limits.
  if (plan.amount >= calc::CREDIT_TOLERANCE) {
    // Set once the amount is over what was paid, so the check on the sale doesn't report the same
    // excess a second time.
    bool beyond_paid = false;
    if (plan.kind == "credit" && order.get("customer_id").text_or_empty().empty())
      problems.push_back("Store credit belongs to a customer: this order has none.");
    if (money_or_credit && plan.amount > num_of(order.get("amount_paid")) + calc::CREDIT_TOLERANCE) {
      beyond_paid = true;
      problems.push_back(
          text::fill("That's more than they've paid on this order ({}). To lower what they still owe, "
                     "choose \u201cOff what they owe\u201d.",
                     {money(num_of(order.get("amount_paid")))}));
    }
    if (plan.kind == "owed" && plan.amount > num_of(order.get("balance_due")) + calc::CREDIT_TOLERANCE)
      problems.push_back(text::fill("They only owe {} on this order.", {money(num_of(order.get("balance_due")))}));
    // What refunds so far have left of the sale. With a total of 100, 20 refunded and amount_paid
    // at 110, 80 is left: asking for 90 passes the check on what was paid but fails here, and the
    // message calls the other 10 an overpayment.
    const double sale_left = std::max(0.0, num_of(order.get("order_total")) - num_of(order.get("refunded")));
    if (money_or_credit && !plan.excess && plan.amount > sale_left + calc::CREDIT_TOLERANCE && !beyond_paid) {
      if (status == "Cancelled")
        problems.push_back(
            "This order is cancelled, so what was paid on it is an overpayment: refund it, or keep it "
            "as store credit, from the Overpaid box on the order page.");
      else
        problems.push_back(
            text::fill("Only {} of the sale is left to refund. The other {} is an overpayment: refund "
                       "it, or keep it as store credit, from the Overpaid box on the order page.",
                       {money(sale_left), money(plan.amount - sale_left)}));
    }
  }
  if (!plan.returns.empty() && status == "Cancelled")
    problems.push_back(said("This order is cancelled, so its vials are already back in stock."));
  // Asked only when vials go back into stock; ones not restocked leave the lots alone.
  if (plan.back != 0)
    if (auto held = stores::held_order(conn, oid)) problems.push_back(*held);

  // Stays null when the typed date can't be read, and the problem added below then keeps the plan
  // from being written.
  plan.date = Value();
  const std::string posted = text::strip(form.get("date").text_or_empty());
  if (posted.empty()) {
    plan.date = Value(clock::today());
  } else {
    try {
      // Read by the refunds table's own date rule, so the future check and the stored row use the
      // same form of the date.
      plan.date = db::typed(conn, "refunds", Map{{"date", Value(posted)}}).get("date");
      if (calc::in_future(plan.date)) problems.push_back("The refund date can't be in the future.");
    } catch (const db::BadValue&) {
      problems.push_back(text::fill("Enter the refund date as a date, e.g. {}.",
                                    {helpers::f_date(Value(clock::today())).text_or_empty()}));
    }
  }
  return problems;
}

// Writes the plan as it stands and checks nothing again. The refund row goes first because the
// returns and the credit both carry its id. A method is kept only for money back, since the other
// kinds pay nothing out.
int64_t write_refund(db::Connection& conn, const Value& order, const RefundPlan& plan, const Map& form,
                     const calc::CreditWho& who) {
  const Value oid = order.get("order_id");
  const int64_t rid =
      db::insert(conn, "refunds",
                 Map{{"order_id", oid},
                     {"date", plan.date},
                     {"amount", Value(plan.amount)},
                     {"kind", Value(plan.kind)},
                     {"excess", Value(int64_t{plan.excess ? 1 : 0})},
                     {"method", plan.kind == "money" ? or_null(stripped(form.get("method").text_or_empty())) : Value()},
                     {"reason", or_null(stripped(form.get("reason").text_or_empty()))},
                     {"notes", or_null(stripped(form.get("notes").text_or_empty()))},
                     {"created_at", Value(clock::now_iso())},
                     {"created_by", who ? Value(*who) : Value()}});
  for (const auto& r : plan.returns)
    db::insert(conn, "returned_items",
               Map{{"refund_id", Value(rid)},
                   {"order_line_id", Value(r.line_id)},
                   {"quantity", Value(r.quantity)},
                   {"restock", Value(int64_t{r.restock ? 1 : 0})},
                   {"lot_id", r.restock ? Value(r.lot_id) : Value()}});
  // A credit refund with only vials and no amount gives no store credit.
  if (plan.kind == "credit" && plan.amount >= calc::CREDIT_TOLERANCE)
    calc::credit_from_refund(conn, order.get("customer_id"), oid, rid, plan.amount, plan.date, who);
  // The old status is kept for remove_refund to put back. An order already Refunded is skipped, or
  // "Refunded" would overwrite the status it should return to.
  if (form.get("mark_refunded").text_or_empty() == "1" && order.get("status").text_or_empty() != "Refunded")
    conn.execute("UPDATE orders SET status = 'Refunded', status_before_refund = ? WHERE order_id = ?",
                 {order.get("status"), oid});
  return rid;
}

// Joins only the parts that apply: 2 back and 1 bad with no amount reads "Saved: 2 vials back in
// stock, 1 not restocked.", with the count word the business uses.
std::string refund_saved_message(const RefundPlan& plan) {
  std::vector<std::string> parts;
  if (plan.amount >= calc::CREDIT_TOLERANCE) {
    const char* pattern = plan.kind == "credit" ? "gave {} of store credit"
                          : plan.kind == "owed" ? "took {} off what's owed"
                                                : "refunded {}";
    parts.push_back(text::fill(pattern, {money(plan.amount)}));
  }
  if (plan.back != 0) parts.push_back(said("{} vial{} back in stock", {qty(plan.back), plan.back == 1 ? "" : "s"}));
  if (plan.bad != 0) parts.push_back(said("{} not restocked", {qty(plan.bad)}));
  std::string joined;
  for (const auto& p : parts) joined += (joined.empty() ? "" : ", ") + p;
  return "Saved: " + joined + ".";
}

// The remembered status is used unless it is empty, Refunded or Cancelled. Otherwise the ship date
// decides: with one the order becomes Delivered, without one Pending.
std::string restored_status(const Value& before, const Value& ship_date) {
  const std::string b = before.text_or_empty();
  if (!b.empty() && b != "Refunded" && b != "Cancelled") return b;
  return ship_date.text_or_empty().empty() ? "Pending" : "Delivered";
}

std::optional<Value> refund_row(db::Connection& conn, int64_t refund_id) {
  auto row = conn.execute("SELECT * FROM refunds WHERE id = ?", {Value(refund_id)}).fetchone();
  if (!row) return std::nullopt;
  return row->to_value();
}

// The order of steps matters. Whether anything was restocked is read while the return rows still
// exist, the credit and returns go before the refund they belong to, and v_order is read last so
// that its refunded sum no longer includes this refund.
RefundRemoved remove_refund(db::Connection& conn, int64_t refund_id, const Value& oid) {
  RefundRemoved out;
  out.restocked = conn.execute(
                          "SELECT 1 FROM returned_items WHERE refund_id = ? AND restock = 1 "
                          "AND COALESCE(lot_id, '') <> '' LIMIT 1",
                          {Value(refund_id)})
                      .fetchone()
                      .has_value();
  calc::remove_credit(conn, calc::CreditLinks{{}, {Value(refund_id)}, {}});
  conn.execute("DELETE FROM returned_items WHERE refund_id = ?", {Value(refund_id)});
  conn.execute("DELETE FROM refunds WHERE id = ?", {Value(refund_id)});
  if (auto o = conn.execute("SELECT status, ship_date, status_before_refund, order_total, refunded FROM v_order "
                            "WHERE order_id = ?",
                            {oid})
                   .fetchone()) {
    // With a total of 100 and refunds of 60 and 40, removing the 40 leaves 60, no longer a full
    // refund, so a Refunded order gets its earlier status back. The first test is for orders with
    // a total of 0: with nothing refunded they would otherwise pass as fully refunded.
    const double refunded = num_of((*o)["refunded"]);
    const bool fully =
        refunded > calc::CREDIT_TOLERANCE && refunded >= num_of((*o)["order_total"]) - calc::CREDIT_TOLERANCE;
    if ((*o)["status"].text_or_empty() == "Refunded" && !fully) {
      out.restored = restored_status((*o)["status_before_refund"], (*o)["ship_date"]);
      conn.execute("UPDATE orders SET status = ?, status_before_refund = NULL WHERE order_id = ?",
                   {Value(out.restored), oid});
    }
  }
  return out;
}

// Finds the first lot, in the order the returns were added, that now has fewer vials available
// than this refund put into it, so that undoing the refund would take out more than is there.
std::optional<ShortLot> refund_short_lot(db::Connection& conn, int64_t refund_id) {
  // lot_id compares without case, so the grouping takes one lot typed in
  // different capitals as one.
  for (const auto& r :
       conn.execute("SELECT ri.lot_id, SUM(ri.quantity), (SELECT vials_available FROM v_lot v WHERE v.lot_id = "
                    "ri.lot_id) FROM returned_items ri WHERE ri.refund_id = ? AND ri.restock = 1 "
                    "AND COALESCE(ri.lot_id, '') <> '' GROUP BY ri.lot_id ORDER BY MIN(ri.id)",
                    {Value(refund_id)})
           .fetchall()) {
    // If the refund put 5 back and 3 are available, the lot is short. A lot v_lot doesn't list
    // gives null, which counts as 0 available.
    const double put_back = num_of(r[1]), available = num_of(r[2]);
    if (available < put_back - VIAL_TOLERANCE) return ShortLot{r[0].str(), available, put_back};
  }
  return std::nullopt;
}

}  // namespace kr::orders
