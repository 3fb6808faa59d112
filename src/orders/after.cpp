/*
 * Reads orders with their lines, customers and payments, and writes the follow-up orders: a
 * repeat, which is priced and given lots afresh, and a reship, which copies its terms from the
 * original. Both insert the order row first and then its lines, numbered from 1 by seq. The
 * functions work on the caller's connection and start or commit no transaction themselves, so a
 * caller that needs the several writes of one order to stand or fall together has to provide it.
 */
#include "orders/after.h"

#include "calc/money/invoice.h"
#include "calc/money/prices.h"
#include "calc/money/promo.h"
#include "calc/money/tax.h"
#include "calc/stock/pick.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "orders/lines.h"
#include "orders/orders.h"
#include "vocab/vocab.h"

namespace kr::orders {

List order_lines_full(db::Connection& conn, const Value& order_id) {
  return conn.execute("SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number", {order_id})
      .fetchall_values();
}

// The stored rows rather than the view's, with id settling the order of lines that share a seq.
List line_records(db::Connection& conn, const Value& order_id) {
  return conn.execute("SELECT * FROM order_lines WHERE order_id = ? ORDER BY seq, id", {order_id}).fetchall_values();
}

std::optional<Value> customer_view(db::Connection& conn, const Value& customer_id) {
  auto row = conn.execute("SELECT * FROM v_customer WHERE customer_id = ?", {customer_id}).fetchone();
  if (!row) return std::nullopt;
  return row->to_value();
}

std::optional<Value> customer_record(db::Connection& conn, const Value& customer_id) {
  auto row = conn.execute("SELECT * FROM customers WHERE customer_id = ?", {customer_id}).fetchone();
  if (!row) return std::nullopt;
  return row->to_value();
}

std::optional<Value> customer_basics(db::Connection& conn, const Value& customer_id) {
  auto row = conn.execute("SELECT customer_id, price_list_id, status, name FROM customers WHERE customer_id = ?",
                          {customer_id})
                 .fetchone();
  if (!row) return std::nullopt;
  return row->to_value();
}

Map settings_now(db::Connection& conn) {
  Map meta;
  for (const auto& r : conn.execute("SELECT k, v FROM meta").fetchall()) meta.set(r[0].str(), r[1]);
  return meta;
}

// Payments without a date sort as an empty text, so they come before the dated ones; id orders
// those of the same date.
List document_payments(db::Connection& conn, const Value& order_id) {
  return conn.execute("SELECT * FROM payments WHERE order_id = ? ORDER BY COALESCE(date,''), id", {order_id})
      .fetchall_values();
}

double lot_available(db::Connection& conn, const std::string& lot_id) {
  return number_or_0(conn.execute("SELECT vials_available FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).scalar());
}

// Stops at the first row found, so the cost doesn't grow with the order. An unknown order gives
// false as well.
bool has_lines(db::Connection& conn, const std::string& order_id) {
  return conn.execute("SELECT 1 FROM order_lines WHERE order_id = ? LIMIT 1", {Value(order_id)}).fetchone().has_value();
}

std::optional<Value> issue_if(db::Connection& conn, const std::string& order_id, bool may_edit,
                              std::string_view fetch_site) {
  // Only the exact value "cross-site" holds the invoice back; an empty or different one doesn't.
  // The view is read afterwards in either case, so it shows the order as this call leaves it.
  if (may_edit && fetch_site != "cross-site") calc::issue_invoice_locked(conn, order_id);
  return order_view(conn, order_id);
}

void reset_coa_link(db::Connection& conn, const std::string& order_id) {
  conn.execute("UPDATE orders SET coa_token = NULL WHERE order_id = ?", {Value(order_id)});
}

// The tax rate is worked out for the customer now and stored on the order, unlike in write_reship,
// which copies the original's.
std::string insert_new_order(db::Connection& conn, const Value& customer_id, const Value& price_list) {
  const std::string id = db::next_id(conn, "orders", "order_id", "ORD-", 4);
  db::insert(conn, "orders",
             Map{{"order_id", Value(id)},
                 {"order_date", Value(clock::today())},
                 {"customer_id", customer_id},
                 {"status", Value("Pending")},
                 {"price_list_id", price_list},
                 {"tax_rate", calc::tax_rate_for(conn, customer_id).rate}});
  return id;
}

Repeated write_repeat(db::Connection& c, const Value& source, const Value& price_list, const List& lines,
                      std::optional<int64_t> store, std::optional<int64_t> holder) {
  Repeated out;
  const std::string new_id = insert_new_order(c, source.get("customer_id"), price_list);
  out.order_id = new_id;
  // A holder is recorded as the order's sales person even when no such person is found; the store
  // and code then stay NULL. The code is taken only from someone in "commission" mode who has one,
  // and code_discount starts at 0 with a code and NULL without.
  if (holder) {
    auto person = c.execute("SELECT promo_code, money_mode, store_id FROM sales_people WHERE id = ?", {Value(*holder)})
                      .fetchone();
    Value code;
    if (person && (*person)["money_mode"].text_or_empty() == "commission" && (*person)["promo_code"].truthy())
      code = (*person)["promo_code"];
    c.execute(
        "UPDATE orders SET sales_person_id = ?, promo_code = ?, sales_store_id = ?, code_discount = ? "
        "WHERE order_id = ?",
        {Value(*holder), code, person ? (*person)["store_id"] : Value(), code.is_none() ? Value() : Value(0),
         Value(new_id)});
    calc::sync_commission_rates(c, new_id);
  }

  int64_t seq = 0;
  for (const auto& l : lines) {
    const Value sku = l.get("sku");
    bool service = false;
    if (sku.truthy())
      if (auto p = c.execute("SELECT product_type FROM products WHERE sku = ?", {sku}).fetchone())
        service = (*p)["product_type"].text_or_empty() == vocab::TESTING;
    // An absent kit size stays absent for the price lookup instead of turning into a number.
    std::optional<int64_t> kit;
    if (!l.get("kit_size").is_none()) kit = l.get("kit_size").as_int();
    // The list price is looked up again on the new order's price list, not copied from the source
    // line.
    const auto list_price = calc::line_list_price(c, price_list, sku, kit);
    Map common{{"order_id", Value(new_id)},
               {"sku", sku},
               {"kit_size", l.get("kit_size")},
               {"price_list_price", list_price ? Value(*list_price) : Value()}};
    // Only service lines keep their price override and coa fields. Other lines drop the old
    // override.
    if (service)
      for (const char* k :
           {"price_override", "custom_coa", "coa_batch", "coa_sample", "coa_manufacturer", "coa_client"})
        common.set(k, l.get(k));
    // Lots are tried in steps: a split from _allocate, else one lot from pick_lot for the whole
    // quantity, else none. Service lines and lines without a sku skip both and get no lot.
    std::vector<Pick> picks;
    if (sku.truthy() && !service) {
      const double qty = number_or_0(l.get("quantity"));
      if (auto split_up = _allocate(c, sku, qty, store, holder)) {
        picks = std::move(*split_up);
      } else if (auto lot = calc::pick_lot(c, calc::PickQuery{.sku = sku.str(), .store = store, .holder = holder})) {
        picks.push_back({lot->get("lot_id").str(), qty});
      }
    }
    // seq counts the rows written, not the source lines: a line of 10 split into 6 and 4 takes seq
    // 1 and 2, and the next line starts at 3.
    auto add = [&](const Value& lot, const Value& qty) {
      Map row = common;
      row.set("seq", Value(++seq));
      row.set("lot_id", lot);
      row.set("quantity", qty);
      db::insert(c, "order_lines", row);
    };
    if (picks.empty()) {
      // With no lot the line is still written, with its original quantity, so nothing from the
      // source order is lost.
      add(Value(), l.get("quantity"));
    } else {
      for (const auto& p : picks) add(Value(p.lot_id), Value(p.vials));
      if (picks.size() > 1) out.split.push_back(sku.str());
    }
  }
  // Called once the new lines are stored, and only with a holder, the one case in which a code can
  // have been set above.
  if (holder) _refresh_code_discount(c, new_id);
  return out;
}

// Keeps the lines that name a sku and aren't services. The list is this call's own copy, so its
// lines can be moved out.
List reship_lines(db::Connection& conn, const Value& order_id) {
  List out;
  for (auto& l : order_lines_full(conn, order_id))
    if (!l.get("sku").text_or_empty().empty() && !l.get("is_service").truthy()) out.push_back(std::move(l));
  return out;
}

// Finds direct replacements only: a reship of a reship is listed under the order it replaced, not
// under the first one.
List earlier_reships(db::Connection& conn, const Value& order_id) {
  return conn
      .execute("SELECT order_id, order_date, reship_reason FROM orders WHERE reship_of = ? ORDER BY order_id",
               {order_id})
      .fetchall_values();
}

// The caller has already chosen r.new_id, and each item's line must carry unit_price and
// line_number, which are read below. For order ORD-0007, reason "Damaged" and detail "Box
// crushed", the note reads "Replacement for ORD-0007 (damaged). Box crushed".
void write_reship(db::Connection& c, const Value& order, const Reship& r, const std::vector<ReshipItem>& items) {
  const Value oid = order.get("order_id");
  const std::string id = oid.str();
  db::insert(c, "orders",
             Map{{"order_id", Value(r.new_id)},
                 {"order_date", Value(clock::today())},
                 {"customer_id", order.get("customer_id")},
                 {"status", Value("Pending")},
                 {"payment_method", order.get("payment_method")},
                 {"price_list_id", order.get("price_list_id")},
                 {"tax_rate", order.get("tax_rate")},
                 {"notes", Value(text::fill("Replacement for {} ({}).{}", {id, text::ascii_lower(r.reason),
                                                                           r.detail.empty() ? "" : " " + r.detail}))}});
  // The reason is stored here in its own letter case, and the sales person comes from r.holder
  // alone, never from the original order.
  c.execute("UPDATE orders SET reship_of = ?, reship_reason = ?, sales_person_id = ? WHERE order_id = ?",
            {oid, Value(r.reason), r.holder ? Value(*r.holder) : Value(), Value(r.new_id)});
  int64_t seq = 0;
  for (const auto& p : items) {
    const Value& l = p.line;
    // Quantity and lot come from the item, so they may differ from the original line. A billed
    // line fixes the old unit price as its override; an unbilled one gets an explicit 0 and no
    // list price.
    db::insert(c, "order_lines",
               Map{{"order_id", Value(r.new_id)},
                   {"seq", Value(++seq)},
                   {"sku", l.get("sku")},
                   {"lot_id", p.lot},
                   {"quantity", Value(p.qty)},
                   {"price_override", r.billed ? l.get("unit_price") : Value(0)},
                   {"kit_size", l.get("kit_size")},
                   {"price_list_price", r.billed ? l.get("price_list_price") : Value()},
                   {"notes", Value(text::fill("Reship of {} line {}", {id, l.get("line_number").str()}))}});
  }
  // The claim goes on the original order, not the replacement. Its number is overwritten, while a
  // status already there is kept and only NULL or an empty one becomes 'Filed'.
  if (!r.claim.empty())
    c.execute(
        "UPDATE orders SET claim_number = ?, claim_status = COALESCE(NULLIF(claim_status, ''), 'Filed') "
        "WHERE order_id = ?",
        {Value(r.claim), oid});
}

}  // namespace kr::orders
