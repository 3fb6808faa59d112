/*
 * Checks and adjusts the money side of an order's header form, then writes it. money_stage changes
 * `data` in place through numbered stages, where later ones build on earlier ones: typed amounts
 * are read first, and the customer move found in stage 5 steers the price list and the tax.
 * write_header then takes the finished `data`, writes the row and refreshes the code discount and
 * the automatic fee. Neither commits, and stage 6 may already have repriced lines when stage 7
 * refuses, so a refusal needs a rollback by the caller.
 */
#include "orders/save.h"

#include <algorithm>
#include <cmath>

#include "calc/money/prices.h"
#include "calc/money/tax.h"
#include "calc/reports/books.h"
#include "core/money.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "orders/lines.h"
#include "orders/orders.h"

namespace kr::orders {

namespace {

std::optional<double> number(const Value& v) {
  if (v.is_undefined()) return std::nullopt;
  return helpers::num_or_none(v);
}

// A stored or candidate price list: its id, or none for retail prices.
std::optional<int64_t> list_id(const Value& v) {
  if (v.is_int()) return v.as_int();
  if (v.is_number()) return static_cast<int64_t>(v.as_real());
  return std::nullopt;
}

// Two tax rates are the same (none equals none).
bool same_rate(const Value& a, const Value& b) {
  // Compared as numbers, so the text "8.25" equals 8.25, but no rate and a rate of 0 are
  // different.
  const auto x = number(a), y = number(b);
  if (!x || !y) return !x && !y;
  return *x == *y;
}

// Whether the automatic fee will be worked out again when the save writes:
// not for a cancelled order, one dated inside the closed books, or one whose
// money a store set. Only then may a stand-in amount be put down.
bool fee_will_refresh(db::Connection& conn, const Value& stored, const Map& data) {
  const Value status =
      data.contains("status") && !data.get("status").is_none() ? data.get("status") : stored.get("status");
  if (status.text_or_empty() == "Cancelled") return false;
  const std::string day =
      (data.contains("order_date") ? data.get("order_date") : stored.get("order_date")).text_or_empty();
  // The date the order will have after the save counts, compared as text, which needs year-first
  // dates. With the books closed to 2024-03-31, that day is still closed and 2024-04-01 is open;
  // an order without a date counts as open.
  if (auto closed = calc::books_closed(conn); closed && !day.empty() && day <= *closed) return false;
  return !_store_set_money(conn, stored.get("order_id").text_or_empty());
}

}  // namespace

MoneyStage money_stage(db::Connection& conn, const Value& stored, const Map& changed, Map& data) {
  MoneyStage out;
  const Value oid = stored.get("order_id");
  auto refuse = [&](std::string message, bool to_order_page = false) {
    out.refusal = std::move(message);
    out.to_order_page = to_order_page;
    return out;
  };

  // 0. The money boxes read as typed amounts ("$1,250.50"); text that isn't
  // one stays for the typed write, which refuses it by name.
  for (const char* col : {"discount", "shipping", "payment_fee"}) {
    if (!data.contains(col) || !data.get(col).is_string()) continue;
    if (const auto amount = num::typed_money(data.get(col)).amount) data.set(col, Value(*amount));
  }

  // 1. Not below zero.
  for (const auto& [col, label] : {std::pair{"discount", "discount"}, std::pair{"shipping", "shipping charge"}}) {
    const Value v = data.get(col);
    if (v.is_undefined() || v.is_none()) continue;
    if (auto x = number(v); x && *x < 0)
      return refuse(text::fill("The {} can't be less than zero. Nothing was saved.", {label}));
  }

  // 2. Discount within the products.
  if (auto d = number(data.get("discount")); d && *d > 0.005) {
    const Value subtotal = conn.execute("SELECT subtotal FROM v_order WHERE order_id = ?", {oid}).scalar();
    const double products = number_or_0(subtotal);
    // Half a cent of slack for rounding: on products of 100.00 a discount of 100.004 passes and
    // 100.01 is refused.
    if (*d > products + 0.005)
      return refuse(text::fill("The discount can't be more than the products ({}). Nothing was saved.",
                               {helpers::_money(Value(products))}));
  }

  // 3. A fee typed in the form.
  if (data.contains("payment_fee")) {
    const auto typed = number(data.get("payment_fee"));
    // A blank, zero or negative fee becomes 0, and so does 0.004 after rounding; the label is then
    // cleared too, so none is left without an amount.
    const double fee = typed && *typed > 0 ? num::round(*typed, 2) : 0.0;
    data.set("payment_fee", Value(fee));
    if (fee == 0) {
      data.set("payment_fee_label", Value());
    } else {
      const Value label =
          data.contains("payment_fee_label") ? data.get("payment_fee_label") : stored.get("payment_fee_label");
      std::string method;
      // A typed amount over an automatic fee no longer follows the method's
      // percentage: it keeps the method's name without the percentage.
      if (auto_fee_rate(label.text_or_empty(), &method)) data.set("payment_fee_label", Value(method + " fee"));
    }
  }

  // 4. A fee added by choosing a payment method.
  if (changed.contains("payment_method")) {
    const std::string method = text::strip(changed.get("payment_method").text_or_empty());
    // The method's fee is added only for a real change of method on an order with no fee stored or
    // typed; a typed 0 counts as none.
    const bool stored_fee = number_or_0(stored.get("payment_fee")) != 0;
    const auto typed_fee = number(changed.get("payment_fee"));
    if (!method.empty() && method != stored.get("payment_method").text_or_empty() && !stored_fee &&
        !(typed_fee && *typed_fee != 0)) {
      const double pct = calc::payment_surcharge(conn, method);
      // Without a refresh to follow, the 0.01 below would stay on the order as its fee.
      if (pct != 0 && fee_will_refresh(conn, stored, data)) {
        // A stand-in the automatic-fee refresh replaces in the same
        // transaction with the amount worked out from the order.
        const std::string label = auto_fee_label(pct, method);
        data.set("payment_fee", Value(0.01));
        data.set("payment_fee_label", Value(label));
        out.fee_added = label;
      }
    }
  }

  // 5. Moving to another customer.
  const bool moved = changed.contains("customer_id") && data.get("customer_id") != stored.get("customer_id") &&
                     !(data.get("customer_id").is_none() && stored.get("customer_id").is_none());
  // Taking the customer off is a move too: the COA warning still applies, but there is nobody to
  // check for being blocked.
  if (moved) {
    if (conn.execute("SELECT 1 FROM custom_coa_files WHERE order_id = ? LIMIT 1", {oid}).fetchone())
      out.warnings.push_back(text::fill(
          "{} has a custom COA made for its first customer. It stays with them and won't be sent to the new one: "
          "make a new one if they need it.",
          {oid.text_or_empty()}));
    if (!data.get("customer_id").is_none())
      if (auto c = conn.execute("SELECT name, status FROM customers WHERE customer_id = ?", {data.get("customer_id")})
                       .fetchone();
          c && (*c)["status"].text_or_empty() == "Blocked")
        return refuse(text::fill("{} is blocked, so orders can't be moved to them. Nothing was saved.",
                                 {(*c)["name"].text_or_empty()}));
  }

  // 6. Price list.
  if (changed.contains("price_list_id") || moved) {
    const Value stored_list = stored.get("price_list_id");
    const std::optional<int64_t> had = list_id(stored_list);
    std::optional<int64_t> candidate;
    if (changed.contains("price_list_id")) {
      const std::string t = data.get("price_list_id").text_or_empty();
      // Only plain digits naming an existing list are taken; "-1" or "1.5" leaves no candidate,
      // which means retail prices.
      if (!t.empty() && std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        if (auto id = num::parse_int(t);
            id && conn.execute("SELECT 1 FROM price_lists WHERE id = ?", {Value(*id)}).fetchone())
          candidate = id;
    } else {
      candidate = had;
      if (candidate && !conn.execute("SELECT 1 FROM price_lists WHERE id = ?", {Value(*candidate)}).fetchone())
        candidate.reset();
    }
    // A move with no other list picked follows the new customer's: an order on list 3 moved to a
    // customer on list 5 gets 5, but a posted list 7 stands. With no customer, or one without a
    // list, it goes to retail.
    if (moved && candidate == had) {
      candidate.reset();
      if (!data.get("customer_id").is_none())
        if (auto c =
                conn.execute("SELECT price_list_id FROM customers WHERE customer_id = ?", {data.get("customer_id")})
                    .fetchone())
          candidate = list_id((*c)[0]);
    }
    const Value chosen = candidate ? Value(*candidate) : Value();
    data.set("price_list_id", chosen);
    if (candidate != had) {
      if (!_order_is_open(conn, oid.text_or_empty())) {
        // Puts the stored list back into `data`, so the order doesn't end up naming a list its
        // kept prices don't come from.
        data.set("price_list_id", stored_list);
        out.repriced = Kept{};
      } else {
        calc::reprice_order(conn, oid, chosen);
        Value name;
        if (candidate) name = conn.execute("SELECT name FROM price_lists WHERE id = ?", {chosen}).scalar();
        out.repriced = name.is_none() ? std::string("retail prices") : name.str();
      }
    }
  }

  // 7. Tax.
  auto customer_rate = [&](const Value& against) {
    // Used only on a move. A customer without a rate, or with the same one, changes nothing;
    // otherwise the rate is set and a `tax` amount is taken out of `data`, so that the two aren't
    // written together.
    const calc::StartingRate r = calc::tax_rate_for(conn, data.get("customer_id"));
    if (r.rate.is_none() || same_rate(r.rate, against)) return;
    data.set("tax_rate", r.rate);
    data.erase("tax");
    out.tax_note = text::fill("Tax is now {}% ({}).", {num::general(number_or_0(r.rate)), r.reason.value_or("")});
  };
  if (changed.contains("tax_mode")) {
    const std::string mode = changed.get("tax_mode").text_or_empty();
    const std::string value = text::strip(changed.get("tax_value").text_or_empty());
    const auto x = number(Value(value));
    // Below 0 is refused either way and 100 or more only as a rate, so 100 as an amount passes. A
    // blank passes too and becomes an amount of 0 with no rate.
    if (!value.empty() && (!x || *x < 0 || (mode == "rate" && *x >= 100)))
      return refuse("Enter the tax as a percentage (e.g. 8.25) or an amount. Nothing was saved.");
    if (mode == "rate" && !value.empty()) {
      data.set("tax_rate", Value(*x));
      data.erase("tax");
    } else {
      data.set("tax_rate", Value());
      data.set("tax", Value(num::round(x.value_or(0), 2)));
    }
    // A rate left as it was isn't taken as a choice for the new customer, so theirs applies; one
    // changed in the same save, say 8.25 to 7, is kept.
    if (moved && same_rate(data.get("tax_rate"), stored.get("tax_rate"))) customer_rate(data.get("tax_rate"));
  } else if (changed.contains("tax_rate")) {
    const std::string posted = text::strip(changed.get("tax_rate").text_or_empty());
    const auto x = number(Value(posted));
    if (!posted.empty() && (!x || *x < 0 || *x >= 100))
      return refuse("The tax rate is a percentage, e.g. 8.25. Nothing was saved.", true);
    data.set("tax_rate", Value(x));
    // Matters when the rate is blank: a null amount becomes 0. With a rate, the next line drops
    // the amount anyway.
    if (data.contains("tax") && data.get("tax").is_none()) data.set("tax", Value(0));
    if (x) data.erase("tax");
    if (moved && same_rate(Value(x), stored.get("tax_rate"))) customer_rate(Value(x));
  } else if (moved && (!stored.get("tax_rate").is_none() || number_or_0(stored.get("tax")) == 0)) {
    // No tax was posted. An amount stored without a rate, say 12.50, is kept; the customer's rate
    // comes in only over a stored rate or no tax.
    customer_rate(stored.get("tax_rate"));
  }
  return out;
}

bool has_restocked_returns(db::Connection& conn, const Value& order_id) {
  return conn
      .execute(
          "SELECT 1 FROM returned_items ri JOIN order_lines ol ON ol.id = ri.order_line_id "
          "WHERE ol.order_id = ? AND ri.restock = 1 LIMIT 1",
          {order_id})
      .fetchone()
      .has_value();
}

void write_header(db::Connection& conn, const Value& stored, const Map& data, bool discount_typed) {
  const Value oid = stored.get("order_id");
  const std::string id = oid.str();
  const std::string stored_status = stored.get("status").text_or_empty();
  db::update(conn, "orders", data, "order_id", oid);
  if (!discount_typed) _refresh_code_discount(conn, id);
  // Shipped to Refunded keeps "Shipped" for restored_status to go back to. Saving Refunded again
  // takes neither branch, so the kept status isn't overwritten with "Refunded"; a save without a
  // status leaves it too.
  const std::string new_status = data.get("status").text_or_empty();
  if (new_status == "Refunded" && stored_status != "Refunded")
    conn.execute("UPDATE orders SET status_before_refund = ? WHERE order_id = ?", {stored.get("status"), oid});
  else if (!text::strip(data.get("status").text_or_empty()).empty() && new_status != "Refunded")
    conn.execute("UPDATE orders SET status_before_refund = NULL WHERE order_id = ?", {oid});
  // Last, so it sees the new method and discount on the row, and replaces the 0.01 that
  // money_stage may have put down.
  _refresh_auto_fee(conn, id);
}

std::pair<Value, Value> tax_and_rate(db::Connection& conn, const Value& order_id) {
  auto row = conn.execute("SELECT tax, tax_rate FROM v_order WHERE order_id = ?", {order_id}).fetchone();
  if (!row) return {Value(), Value()};
  return {(*row)["tax"], (*row)["tax_rate"]};
}

Value payment_fee(db::Connection& conn, const Value& order_id) {
  return conn.execute("SELECT payment_fee FROM orders WHERE order_id = ?", {order_id}).scalar();
}

}  // namespace kr::orders
