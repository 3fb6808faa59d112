/*
 * Reads single orders, brings an order's worked-out discount and fee up to date, numbers reships,
 * and gathers stock and product suggestions for a line editor. The two refreshes decide from
 * stored rows whether they may act and write only when the result moves. The code discount has to
 * be refreshed first, because the fee is worked on subtotal less discount plus shipping, read from
 * v_order. stock_for reduces an order to a holder and a store, whose key names the stock figures a
 * caller may keep; usual_skus keeps its business-wide lists under names of their own.
 */
#include "orders/orders.h"

#include <cmath>
#include <set>

#include "calc/money/money.h"
#include "calc/money/promo.h"
#include "calc/reports/books.h"
#include "calc/stock/pick.h"
#include "core/num.h"
#include "core/re.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "orders/lines.h"
#include "stores/stores.h"

namespace kr::orders {

namespace {

// A recomputed discount or fee moves only past this.
constexpr double MOVES = 0.004;

}  // namespace

std::optional<Value> order_view(db::Connection& conn, std::string_view order_id) {
  auto row = conn.execute("SELECT * FROM v_order WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!row) return std::nullopt;
  return row->to_value();
}

std::optional<Value> order_record(db::Connection& conn, std::string_view order_id) {
  auto found = conn.execute("SELECT * FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!found) return std::nullopt;
  return found->to_value();
}

bool order_exists(db::Connection& conn, std::string_view order_id) {
  return conn.execute("SELECT 1 FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone().has_value();
}

// The refresh recognises its own fees by this text alone, so the wording must keep matching
// _AUTO_FEE; otherwise automatic fees would pass for typed ones and stop following the order. A
// rate of 2.5 with method "Card" gives "2.5% Card fee".
std::string auto_fee_label(double rate, std::string_view method) {
  return num::general(rate) + "% " + std::string(method) + " fee";
}

std::optional<double> auto_fee_rate(std::string_view label, std::string* method) {
  auto m = re::fullmatch(_AUTO_FEE, label);
  if (!m) return std::nullopt;
  // "1.2.3" or "." has the form but no rate: a fee typed by hand.
  std::optional<double> rate = num::parse_number(m->group(1));
  if (!rate) return std::nullopt;
  // Written only on success: on either early return the caller's string keeps what it had.
  if (method) *method = m->group(2);
  return rate;
}

Value box_money(const Value& v) { return helpers::f_box_money(v); }

bool _order_is_open(db::Connection& conn, std::string_view order_id) {
  return conn.execute("SELECT 1 FROM orders o WHERE o.order_id = ? AND " + db::open_order_sql("o"), {Value(order_id)})
      .fetchone()
      .has_value();
}

// The one bound id serves all three lookups through ?1. Of the jotform_submissions rows only those
// whose id begins with "ez:" count; other submissions leave the discount and fee to the refreshes.
bool _store_set_money(db::Connection& conn, std::string_view order_id) {
  return conn
      .execute(
          "SELECT 1 WHERE EXISTS (SELECT 1 FROM woo_orders WHERE order_id = ?1) "
          "OR EXISTS (SELECT 1 FROM ezformz_orders WHERE order_id = ?1) "
          "OR EXISTS (SELECT 1 FROM jotform_submissions WHERE order_id = ?1 AND submission_id LIKE 'ez:%')",
          {Value(order_id)})
      .fetchone()
      .has_value();
}

void _refresh_code_discount(db::Connection& conn, std::string_view order_id) {
  auto o = conn.execute("SELECT promo_code, subtotal, discount FROM v_order WHERE order_id = ?", {Value(order_id)})
               .fetchone();
  if (!o || (*o)["promo_code"].text_or_empty().empty()) return;
  if (!_order_is_open(conn, order_id) || _store_set_money(conn, order_id)) return;
  auto code = conn.execute("SELECT * FROM promo_codes WHERE code = ? COLLATE NOCASE", {(*o)["promo_code"]}).fetchone();
  // A code that is no longer in promo_codes, or whose type is "none", leaves the stored discount
  // as it is rather than clearing it.
  if (!code || (*code)["discount_type"].text_or_empty() == "none") return;
  const double now = calc::code_discount(code->to_value(), (*o)["subtotal"]);
  // The move is measured against the orders column that the update writes, not the view's
  // discount. A missing stored discount counts as 0.
  const Value stored = conn.execute("SELECT discount FROM orders WHERE order_id = ?", {Value(order_id)}).scalar();
  if (std::fabs(now - number_or_0(stored)) > MOVES)
    conn.execute("UPDATE orders SET discount = ?, code_discount = ? WHERE order_id = ?",
                 {Value(now), Value(now), Value(order_id)});
}

void _refresh_auto_fee(db::Connection& conn, std::string_view order_id) {
  auto o = conn.execute(
                   "SELECT payment_method, payment_fee, payment_fee_label, status, order_date FROM orders "
                   "WHERE order_id = ?",
                   {Value(order_id)})
               .fetchone();
  if (!o) return;
  const std::string label = (*o)["payment_fee_label"].text_or_empty();
  std::string label_method;
  // The label decides whether the fee is automatic. An empty or hand-typed label ends here, before
  // anything is written.
  std::optional<double> label_rate = auto_fee_rate(label, &label_method);
  if (!label_rate) return;
  if ((*o)["status"].text_or_empty() == "Cancelled") return;
  const std::string day = (*o)["order_date"].text_or_empty();
  // The closed day itself counts as closed; an undated order passes. The open-order rule isn't
  // asked here, so a sent or partly paid order still has its fee followed, unlike its code
  // discount.
  if (auto closed = calc::books_closed(conn); closed && !day.empty() && day <= *closed) return;
  if (_store_set_money(conn, order_id)) return;

  const std::string method = text::strip((*o)["payment_method"].text_or_empty());
  double rate = 0;
  // While the method stays the same, the rate agreed in the label holds even if the surcharge in
  // the settings has since changed. The comparison is exact, letter case included; any other
  // method takes its current surcharge, and an empty one leaves the rate at 0.
  if (method == label_method)
    rate = *label_rate;
  else if (!method.empty())
    rate = calc::payment_surcharge(conn, method);
  // Clearing the label also ends the automatic fee: later refreshes find no rate in it and return
  // early, so choosing a method again doesn't bring the fee back from here.
  if (rate == 0) {
    conn.execute("UPDATE orders SET payment_fee = 0, payment_fee_label = NULL WHERE order_id = ?", {Value(order_id)});
    return;
  }
  auto v =
      conn.execute("SELECT subtotal, discount, shipping FROM v_order WHERE order_id = ?", {Value(order_id)}).fetchone();
  const double base =
      v ? number_or_0((*v)["subtotal"]) - number_or_0((*v)["discount"]) + number_or_0((*v)["shipping"]) : 0;
  // With subtotal 200, discount 20, shipping 10 and a rate of 3, the base is 190 and the fee 5.70.
  // A discount larger than the rest gives a fee of 0, never a negative one.
  const double fee = calc::cents(std::max(0.0, base) * rate / 100.0);
  const std::string new_label = auto_fee_label(rate, method);
  // The label is compared too, since two methods with the same rate give the same fee but need
  // different labels.
  if (std::fabs(fee - number_or_0((*o)["payment_fee"])) > MOVES || new_label != label)
    conn.execute("UPDATE orders SET payment_fee = ?, payment_fee_label = ? WHERE order_id = ?",
                 {Value(fee), Value(new_label), Value(order_id)});
}

// Climbs the reship_of links to the chain's first order, then tries numbers from 1. A reship of
// "A-100-R1" is therefore "A-100-R2", not "A-100-R1-R1", and a number freed by a removed order is
// used again.
std::string _reship_id(db::Connection& conn, const Value& order) {
  std::string root = order.get("reship_of").truthy() ? order.get("reship_of").str() : order.get("order_id").str();
  // Corrupted links could lead back to an order already passed: stop there.
  std::set<std::string> seen{text::ascii_lower(root)};
  for (;;) {
    auto up = conn.execute("SELECT reship_of FROM orders WHERE order_id = ?", {Value(root)}).fetchone();
    if (!up || !(*up)[0].truthy()) break;
    std::string next = (*up)[0].str();
    // On a loop the root stays at the last order reached before the repeat.
    if (!seen.insert(text::ascii_lower(next)).second) break;
    root = next;
  }
  for (int n = 1;; ++n) {
    std::string id = root + "-R" + std::to_string(n);
    if (!conn.execute("SELECT 1 FROM orders WHERE order_id = ?", {Value(id)}).fetchone()) return id;
  }
}

// Holder 7 with no store gives "7/-", and neither gives "-/-". Both parts must stay in the key, or
// kept stock would be shown for someone else's lots.
std::string StockFor::key() const {
  return (holder ? std::to_string(*holder) : "-") + "/" + (store ? std::to_string(*store) : "-");
}

StockFor stock_for(db::Connection& conn, const Value& order) {
  StockFor whose;
  if (order.is_map() && order.get("order_id").truthy()) {
    const std::string oid = order.get("order_id").str();
    // The holder is read afresh from orders, not taken from the row passed in. Without an order id
    // both fields stay empty, which means the business's stock of every store.
    auto row = conn.execute("SELECT sales_person_id FROM orders WHERE order_id = ?", {Value(oid)}).fetchone();
    if (row && (*row)[0].is_number()) whose.holder = (*row)[0].as_int();
    whose.store = stores::order_store(conn, oid);
  }
  return whose;
}

// Walks the sellable lots once, filling both maps; choices keep the order sellable_lots returns. A
// SKU whose lots are all empty still appears in stock with 0 but has no entry in lot_choices.
Map stock_choices(db::Connection& conn, const StockFor& whose) {
  calc::PickQuery q;
  q.method = calc::lot_pick(conn);
  // The few figures the editor shows: a business that has traded for years
  // has thousands of lots on sale, each with some sixty figures.
  q.columns = "lot_id, sku, status, vials_available";
  q.holder = whose.holder;
  q.store = whose.store;
  Map stock, choices;
  auto choice_list = [&](const std::string& sku) -> List& {
    if (!choices.contains(sku)) choices.set(sku, Value(List{}));
    return choices.find(sku)->as_list();
  };
  auto ensure = [&](const std::string& sku) {
    if (!stock.contains(sku)) stock.set(sku, Value(0));
  };
  for (const auto& lot : calc::sellable_lots(conn, q)) {
    const std::string sku = lot.get("sku").str();
    const Value lot_id = lot.get("lot_id");
    const std::string id = lot_id.str();
    // Open pre-sale and reserved lots can be chosen by hand but add nothing to the stock figure,
    // so both branches leave before the sum. Pre-sale is tested first and wins for a lot that is
    // both.
    if (lot.get("presale_open").truthy()) {
      ensure(sku);
      choice_list(sku).push_back(Value::tuple({lot_id, Value(id + " \u00b7 open pre-sale")}));
      continue;
    }
    if (lot.get("status").str() == "Reserved") {
      ensure(sku);
      choice_list(sku).push_back(Value::tuple({lot_id, Value(id + " \u00b7 reserved")}));
      continue;
    }
    const double avail = number_or_0(lot.get("vials_available"));
    ensure(sku);
    const double had = stock.find(sku)->as_real();
    // A lot below zero counts as 0 and doesn't eat into the others: lots of 10, -3 and 2.5 give
    // 12.5, with two choices.
    const double sum = had + std::max(avail, 0.0);
    // A whole sum is stored as an integer, so 10 and 2 give 12 and not 12.0.
    stock.set(sku, sum == std::trunc(sum) ? Value(static_cast<int64_t>(sum)) : Value(sum));
    if (avail > 0)
      choice_list(sku).push_back(
          Value::tuple({lot_id, Value(id + " \u00b7 " + helpers::calc_qty(lot.get("vials_available")) + " avail")}));
  }
  return Map{{"stock", Value(std::move(stock))}, {"lot_choices", Value(std::move(choices))}};
}

namespace {

// A keep may return an earlier result without calling work, so everything the work depends on,
// apart from the data and the day, must show in the name.
Value kept_or_worked(const Keep& keep, const std::string& name, const std::function<Value()>& work) {
  return keep ? keep(name, work) : work();
}

}  // namespace

List usual_skus(db::Connection& conn, const Value& order, const Keep& keep) {
  Value customer = order.is_map() ? order.get("customer_id") : Value();
  // A row without a customer_id is treated like one with none, so the is_none tests below cover
  // both.
  if (customer.is_undefined()) customer = Value();
  // The products most ordered (on orders not cancelled), of the customer's
  // orders when there is a customer. With a customer the count starts from
  // their orders (indexed); the catch-all form "? IS NULL OR ..." would make
  // SQLite read every line.
  auto most_ordered = [&](const Value& who) {
    // Ranks by number of order lines, not vials: a SKU on two lines of one order counts twice.
    // Ties go to the SKU ordered most recently.
    List usual;
    const std::string by = who.is_none() ? "" : "AND o.customer_id = ? ";
    const db::Params params = who.is_none() ? db::Params{} : db::Params{who};
    for (const auto& r : conn.execute("SELECT ol.sku FROM orders o JOIN order_lines ol ON ol.order_id = o.order_id "
                                      "WHERE ol.sku IS NOT NULL " +
                                          by +
                                          "AND o.status <> 'Cancelled' GROUP BY ol.sku "
                                          "ORDER BY COUNT(*) DESC, MAX(o.order_date) DESC LIMIT 8",
                                      params)
                             .fetchall())
      usual.push_back(r[0]);
    return usual;
  };
  // Then every line of the business, cancelled or not.
  auto any_lines = [&] {
    List most;
    for (const auto& r : conn.execute("SELECT sku FROM order_lines WHERE sku IS NOT NULL "
                                      "GROUP BY sku ORDER BY COUNT(*) DESC LIMIT 8")
                             .fetchall())
      most.push_back(r[0]);
    return most;
  };
  if (!customer.is_none()) {
    // A customer's own list is worked out each time and not kept, as the names used below don't
    // say which customer it is for.
    List usual = most_ordered(customer);
    if (!usual.empty()) return usual;
  }
  // Both read every line of the business: the same for every order without
  // a customer of its own (or whose customer ordered nothing yet).
  return kept_or_worked(keep, customer.is_none() ? "order_editor_usual/business" : "order_editor_usual/any",
                        [&] {
                          // The two names hold different lists: "business" tries orders not
                          // cancelled first and falls back to every line, while "any" goes
                          // straight to every line.
                          List usual = customer.is_none() ? most_ordered(Value()) : List{};
                          return Value(usual.empty() ? any_lines() : std::move(usual));
                        })
      .as_list();
}

Map _phone_editor(db::Connection& conn, const Value& order, const Keep& keep) {
  const StockFor whose = stock_for(conn, order);
  Map out = kept_or_worked(keep, "order_editor_stock/" + whose.key(), [&] {
              return Value(stock_choices(conn, whose));
            }).as_map();
  // Added outside the kept figures because it depends on the customer, which the stock key doesn't
  // carry.
  out.set("usual_skus", Value(usual_skus(conn, order, keep)));
  return out;
}

// The order id is ignored, so every order, even an unknown one, gets the same settings.
std::shared_ptr<const Map> _order_meta(db::Connection& conn, std::string_view) {
  // Stores' own names and details take the business's place once the store
  // connections brand documents; until then every order speaks for the
  // business. The settings are read once for the request (db::meta_all), so
  // a page listing many orders reads them once.
  return db::meta_all(conn);
}

}  // namespace kr::orders
