/*
 * Carries an order line through its life: choosing lots, checking a sales person's stock,
 * validating price and custom COA fields, then writing, packing and removing rows. Lots flow from
 * calc::sellable_lots through _allocate into Pick values, and insert_lines stores one row for each
 * pick. The sales person on the order steers both the picking and the held-stock checks. The code
 * here calls no commit itself, and _over_held rolls back when it refuses, so callers have to plan
 * their transaction around both.
 */
#include "orders/lines.h"

#include <algorithm>
#include <cmath>

#include "calc/money/guards.h"
#include "calc/money/prices.h"
#include "calc/money/tax.h"
#include "calc/stock/pick.h"
#include "core/clock.h"
#include "core/money.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "orders/orders.h"
#include "stores/stores.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace kr::orders {

namespace {

bool same_text(const Value& a, const Value& b) { return same_code(a, b); }

// A SKU that isn't in products counts as no service, so its line stays under the stock rules.
bool is_service(db::Connection& conn, const Value& sku) {
  if (sku.text_or_empty().empty()) return false;
  return conn.execute("SELECT 1 FROM products WHERE sku = ? AND product_type = ?", {sku, Value(calc::TESTING)})
      .fetchone()
      .has_value();
}

std::string plural(double n) { return n == 1 ? "" : "s"; }

}  // namespace

// Null and text that isn't a number both read as 0. The SUM and MAX queries below rely on this, as
// SQL gives NULL for them when no row matches.
double number_or_0(const Value& v) {
  if (v.is_number()) return v.as_real();
  if (v.is_string()) return helpers::_number(v).value_or(0);
  return 0;
}

// A null and a blank text compare equal, so a line without a lot matches another without one. Case
// is folded for ASCII letters alone.
bool same_code(const Value& a, const Value& b) {
  return text::ascii_lower(a.text_or_empty()) == text::ascii_lower(b.text_or_empty());
}

// ---- sales-person holders ----

std::optional<int64_t> order_holder(db::Connection& conn, std::string_view order_id) {
  // An unknown order and an order with no sales person give the same empty answer.
  auto row = conn.execute("SELECT sales_person_id FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!row || !(*row)[0].is_number()) return std::nullopt;
  return (*row)[0].as_int();
}

LotHolder lot_holder(db::Connection& conn, std::string_view lot_id) {
  auto row = conn.execute("SELECT holder, owned_by_holder FROM lots WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  if (!row) return {};
  LotHolder h;
  if ((*row)[0].is_number()) h.person = (*row)[0].as_int();
  h.own = number_or_0((*row)[1]) != 0;
  return h;
}

// Two empty optionals compare equal, so a lot nobody holds fits an order without a sales person. A
// lot held by person 3 fits an order of person 3 and no other, and a lot the holder owns fits
// none.
bool held_for(const LotHolder& lot, const std::optional<int64_t>& order_holder) {
  return !lot.own && lot.person == order_holder;
}

// Lots below zero are left out, so a shortage on one lot doesn't reduce what the person can sell
// from the others.
double held_vials(db::Connection& conn, int64_t person, const Value& sku) {
  return number_or_0(conn.execute("SELECT SUM(vials_available) FROM v_lot WHERE holder = ? AND sku = ? "
                                  "AND COALESCE(owned_by_holder, 0) = 0 AND vials_available > 0 AND is_sellable = 1 "
                                  "AND status <> 'Reserved'",
                                  {Value(person), sku})
                         .scalar());
}

std::optional<std::string> _held_refusal(db::Connection& conn, std::string_view order_id) {
  auto reason = stores::held_order(conn, order_id);
  if (!reason) return std::nullopt;
  return "Not saved: " + *reason;
}

// Weighs all the items together, so two lines of one SKU can't both pass on the same vials: 6 and
// 6 against 10 held is a need of 12 and is refused. The first SKU that falls short gives the
// message.
std::optional<std::string> _holder_short(db::Connection& conn, int64_t person,
                                         const std::vector<std::pair<Value, Value>>& items,
                                         std::optional<int64_t> store) {
  // Summed per SKU in the order first seen, SKUs compared without case.
  std::vector<std::pair<std::string, double>> need;
  for (const auto& [sku, vials] : items) {
    const std::string s = sku.text_or_empty();
    if (s.empty() || is_service(conn, sku)) continue;
    auto at = std::find_if(need.begin(), need.end(),
                           [&](const auto& n) { return text::ascii_lower(n.first) == text::ascii_lower(s); });
    if (at == need.end())
      need.emplace_back(s, number_or_0(vials));
    else
      at->second += number_or_0(vials);
  }
  for (const auto& [sku, vials] : need) {
    calc::PickQuery q;
    q.sku = sku;
    // The loop adds up the lots, so their order doesn't change the total and the lot-pick setting
    // needn't be read.
    q.method = "fifo";
    q.store = store;
    q.holder = person;
    double held = 0;
    for (const auto& lot : calc::sellable_lots(conn, q)) {
      const double avail = number_or_0(lot.get("vials_available"));
      // The same test as in _allocate, so the count covers the lots the picker would take by
      // itself.
      if (avail > 0 && calc::picks_itself(lot)) held += avail;
    }
    if (vials > held + VIAL_EPS)
      return text::fill(
          "the sales person holds {} vial{} of {} they can sell, and the order needs {}. Move more to "
          "them first.",
          {helpers::calc_qty(Value(held)), plural(held), sku, helpers::calc_qty(Value(vials))});
  }
  return std::nullopt;
}

// Answers for one line about to get a new SKU, lot or quantity. An order without a sales person,
// or a blank SKU, has nothing to check and passes before any lock is taken.
std::optional<std::string> _over_held(db::Connection& conn, const Value& line, const Value& new_sku,
                                      const Value& new_lot, double new_qty) {
  auto holder = order_holder(conn, line.get("order_id").text_or_empty());
  if (!holder || new_sku.text_or_empty().empty()) return std::nullopt;
  // Locked before the stock is read, so no other writer can take the same vials between this
  // answer and the caller's commit.
  db::_write_lock(conn);
  // The line's present vials are already out of its lot's count, so they are added back. With 3
  // left in the lot and 4 on the line, 7 passes, while 8 is refused as 4 more against 3 held.
  double mine = same_text(line.get("sku"), new_sku) ? number_or_0(line.get("quantity")) : 0;
  double held = 0;
  if (!new_lot.text_or_empty().empty()) {
    // A lot that someone else holds, or that the holder owns, matches no row and so counts as 0
    // held.
    held = number_or_0(conn.execute("SELECT vials_available FROM v_lot WHERE lot_id = ? AND holder = ? "
                                    "AND COALESCE(owned_by_holder, 0) = 0",
                                    {new_lot, Value(*holder)})
                           .scalar());
    // The lot's own available vials already leave this line's out while it
    // sits there; on another lot they don't count back in.
    if (!same_text(line.get("lot_id"), new_lot)) mine = 0;
  } else {
    // Lines without a lot reduce no lot's count, so the ones on this person's other unsent orders
    // are taken off here: 20 held less 12 waiting leaves 8. This line is left out by its id, which
    // is why nothing is added back for it.
    const double on_lines = number_or_0(
        conn.execute("SELECT SUM(ol.quantity) FROM order_lines ol JOIN orders o ON o.order_id = ol.order_id "
                     "WHERE o.sales_person_id = ? AND ol.sku = ? AND ol.lot_id IS NULL AND ol.id <> ? "
                     "AND COALESCE(o.status, '') <> 'Cancelled' AND (o.ship_date IS NULL OR o.ship_date = '')",
                     {Value(*holder), new_sku, line.get("id")})
            .scalar());
    held = held_vials(conn, *holder, new_sku) - on_lines;
    mine = 0;
  }
  if (new_qty > held + mine + VIAL_EPS) {
    // Lets go of the write lock on a refusal. It also drops whatever the caller wrote earlier in
    // the same transaction, so this check belongs before the caller's own writes.
    conn.rollback();
    // A holder already over-promised shows as 0 rather than a negative count, and the line's own
    // vials are taken off the quantity named.
    return text::fill("the sales person holds {} more vial{} of {} for it, not {}.",
                      {helpers::calc_qty(Value(std::max(0.0, held))), plural(held), new_sku.text_or_empty(),
                       helpers::calc_qty(Value(new_qty - mine))});
  }
  return std::nullopt;
}

// ---- lots for a new line ----

std::optional<std::vector<Pick>> _allocate(db::Connection& conn, const Value& sku, double quantity,
                                           std::optional<int64_t> store, std::optional<int64_t> holder,
                                           bool rest_on_last) {
  std::string method = calc::lot_pick(conn);
  // Manual picking leaves the lot to a person, so there is no answer to give. With a sales person
  // on the order the lots are picked all the same, by fifo.
  if (method == "manual") {
    if (!holder) return std::nullopt;
    method = "fifo";
  }
  calc::PickQuery q;
  q.sku = sku.text_or_empty();
  q.method = method;
  q.store = store;
  q.holder = holder;
  std::vector<Pick> picks;
  bool any = false;
  double left = quantity;
  for (const auto& lot : calc::sellable_lots(conn, q)) {
    const double avail = number_or_0(lot.get("vials_available"));
    if (avail <= 0 || !calc::picks_itself(lot)) continue;
    // Set before the quantity is looked at, so a quantity of 0 with stock on hand returns an empty
    // list, while nullopt means no lot could be picked.
    any = true;
    if (left <= 0) break;
    const double take = std::min(left, avail);
    picks.push_back({lot.get("lot_id").str(), take});
    left -= take;
  }
  if (!any) return std::nullopt;
  // For 10 vials over lots of 6 and 3, the picks are 6 and 3 with 1 left over. With rest_on_last
  // the second becomes 4, more than that lot has; without it the picks add up to 9 and the caller
  // has to deal with the missing vial.
  if (rest_on_last && left > 0 && !picks.empty()) picks.back().vials += left;
  return picks;
}

// The SKU is compared without case by the query itself, so a SKU typed in small letters still
// matches its lot.
bool _lot_of(db::Connection& conn, const Value& sku, const Value& lot_id) {
  if (sku.text_or_empty().empty()) return false;
  return conn.execute("SELECT 1 FROM lots WHERE lot_id = ? AND sku = ? COLLATE NOCASE", {lot_id, sku})
      .fetchone()
      .has_value();
}

// Returns the blocking status itself, so the caller can name it in its refusal. An unknown lot is
// looked up as a blank status.
std::optional<std::string> _lot_cant_sell(db::Connection& conn, const Value& lot_id) {
  const std::string status =
      conn.execute("SELECT status FROM lots WHERE lot_id = ?", {lot_id}).scalar().text_or_empty();
  const auto& cant = vocab::BLOCKING_STATUSES;
  if (std::find(cant.begin(), cant.end(), status) != cant.end()) return status;
  return std::nullopt;
}

// ---- guards shared by the line routes ----

bool _takes_stock(db::Connection& conn, const Value& line) {
  // A line with no lot yet takes vials from nowhere, whatever its SKU.
  if (line.get("lot_id").text_or_empty().empty()) return false;
  return !is_service(conn, line.get("sku"));
}

double _returned_on(db::Connection& conn, const Value& line_id) {
  return number_or_0(
      conn.execute("SELECT SUM(quantity) FROM returned_items WHERE order_line_id = ?", {line_id}).scalar());
}

std::optional<std::string> _sent_lines_refused(db::Connection& conn, const Value& order_id) {
  if (!calc::sent_not_cancelled(conn, order_id)) return std::nullopt;
  return text::fill(wording::say("Not saved: {} is already sent, so its vials have left. Taking them off a line "
                                 "would put them back in stock as if they never went. If some came back, record a "
                                 "return instead: Refund on the order page (Refunds & returns), which puts them back "
                                 "into a lot."),
                    {order_id.text_or_empty()});
}

// ---- what order saving shares ----

LineExtras _line_extras(db::Connection& conn, const Map& form, const Value& sku) {
  LineExtras out;
  out.service = is_service(conn, sku);
  // A blank price is no price: a product line keeps its usual price, a
  // testing service is asked for its amount. Text that isn't an amount is
  // refused, never taken as blank: the line would go in at a price the
  // person didn't ask for.
  const num::TypedMoney typed = num::typed_money(Value(form.get("price_override").text_or_empty()));
  const std::optional<double> price = typed.amount;
  // The price and custom COA columns are set before any check can return, so the caller gets a
  // full set each time. Saving them over a line that had a custom COA clears its old details.
  out.fields.set("price_override", Value(price));
  out.fields.set("custom_coa", Value(0));
  for (const auto& [col, _] : vocab::CUSTOM_COA_FIELDS) out.fields.set(col, Value());
  if (typed.bad()) {
    out.error = num::not_a_number("price");
    return out;
  }
  if (price && *price < 0) {
    out.error = "The price can't be less than zero. A discount goes in the order's Discount box.";
    return out;
  }
  // A product line ends here, so a custom COA tick sent with it is ignored. It may also carry a
  // price of 0, which a testing service may not.
  if (!out.service) return out;
  if (!price || *price <= 0) {
    out.error = "Enter the amount you're charging for testing \xe2\x80\x94 it goes in the price box.";
    return out;
  }
  // The tick counts when it carries any value.
  if (form.get("custom_coa").text_or_empty().empty()) return out;
  // The blanks are gathered first so that one message names them all. The values wait in their own
  // map and reach the line's fields once none is missing.
  std::vector<std::string> missing;
  Map values;
  for (const auto& [col, label] : vocab::CUSTOM_COA_FIELDS) {
    const std::string v = text::strip(form.get(col).text_or_empty());
    if (v.empty()) missing.emplace_back(label);
    values.set(col, v.empty() ? Value() : Value(v));
  }
  if (!missing.empty()) {
    out.error = "A custom COA needs " + text::join(missing, ", ") + ".";
    return out;
  }
  for (const auto& [col, v] : values) out.fields.set(col, v);
  out.fields.set("custom_coa", Value(1));
  return out;
}

// Compares SKU, lot and quantity, the parts that decide what a line takes from stock. A new price
// or note alone doesn't count as a change.
bool _line_changed(const Value& stored, const Map& record) {
  if (!same_text(stored.get("sku"), record.get("sku")) || !same_text(stored.get("lot_id"), record.get("lot_id")))
    return true;
  return std::fabs(number_or_0(stored.get("quantity")) - number_or_0(record.get("quantity"))) > VIAL_EPS;
}

Notes _warn_short(db::Connection& conn, std::string_view order_id) {
  Notes out;
  // Each lot read by its own key: the lot view filtered on anything else
  // works out every lot.
  for (const auto& lot : conn.execute("SELECT DISTINCT lot_id FROM order_lines WHERE order_id = ? AND lot_id IS NOT "
                                      "NULL ORDER BY lot_id",
                                      {Value(order_id)})
                             .fetchall()) {
    auto row = conn.execute("SELECT lot_id, status, vials_available FROM v_lot WHERE lot_id = ?", {lot[0]}).fetchone();
    if (!row || (*row)["status"].text_or_empty() == "On Order") continue;
    const double avail = number_or_0((*row)["vials_available"]);
    // The lot's count already has the order's lines taken out, so below zero means more is
    // promised than is there: -3 reads as 3 short.
    if (avail < -VIAL_EPS)
      out.push_back({text::fill("Lot {} is now {} short: orders on it can't be sent until more comes in or a line "
                                "moves to another lot.",
                                {(*row)["lot_id"].str(), helpers::calc_qty(Value(-avail))}),
                     "warn"});
  }
  return out;
}

// ---- the line routes' reads and writes ----

std::optional<Value> line_row(db::Connection& conn, int64_t line_id) {
  auto row = conn.execute("SELECT * FROM order_lines WHERE id = ?", {Value(line_id)}).fetchone();
  if (!row) return std::nullopt;
  return row->to_value();
}

std::optional<Value> order_and_list(db::Connection& conn, std::string_view order_id) {
  auto row =
      conn.execute("SELECT order_id, price_list_id FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!row) return std::nullopt;
  return row->to_value();
}

void insert_lines(db::Connection& conn, const Map& fields, const std::vector<Pick>& picks) {
  // An order with no lines has a NULL maximum, read as 0, so its first line gets 1. With 3 as the
  // highest, two picks get 4 and 5.
  const int64_t top = std::max<int64_t>(
      0, static_cast<int64_t>(number_or_0(
             conn.execute("SELECT MAX(seq) FROM order_lines WHERE order_id = ?", {fields.get("order_id")}).scalar())));
  for (size_t n = 0; n < picks.size(); ++n) {
    // These four are set first and the copy below skips keys already present, so a lot or quantity
    // in `fields` can't replace the pick's. A blank lot is stored as NULL, which the queries
    // testing lot_id IS NULL depend on. No picks means no rows.
    Map row{{"order_id", fields.get("order_id")},
            {"seq", Value(top + 1 + static_cast<int64_t>(n))},
            {"lot_id", picks[n].lot_id.empty() ? Value() : Value(picks[n].lot_id)},
            {"quantity", Value(picks[n].vials)}};
    for (const auto& [k, v] : fields)
      if (!row.contains(k)) row.set(k, v);
    db::insert(conn, "order_lines", row);
  }
}

void update_line(db::Connection& conn, const Value& line_id, const Map& record) {
  db::update(conn, "order_lines", record, "id", line_id);
}

// The packed mark stood for the old count, so it is cleared in the same statement and the line has
// to be packed again.
void set_line_quantity(db::Connection& conn, const Value& line_id, double vials) {
  conn.execute("UPDATE order_lines SET quantity = ?, packed_at = NULL, packed_by = NULL WHERE id = ?",
               {Value(vials), line_id});
}

void set_line_packed(db::Connection& conn, const Value& line_id, bool packed, const std::optional<std::string>& by) {
  if (packed)
    conn.execute("UPDATE order_lines SET packed_at = ?, packed_by = ? WHERE id = ?",
                 {Value(clock::now_iso()), Value(by), line_id});
  else
    conn.execute("UPDATE order_lines SET packed_at = NULL, packed_by = NULL WHERE id = ?", {line_id});
}

PackCount packing_counts(db::Connection& conn, const Value& order_id) {
  // An aggregate without GROUP BY returns one row even for an order with no lines, so the row can
  // be read without a test. Its SUM is NULL then, and is turned into 0.
  auto counts = conn.execute(
                        "SELECT COUNT(*), SUM(packed_at IS NOT NULL) FROM v_order_line "
                        "WHERE order_id = ? AND sku IS NOT NULL AND NOT is_service",
                        {order_id})
                    .fetchone();
  return {(*counts)[0], (*counts)[1].is_none() ? Value(0) : (*counts)[1]};
}

bool line_has_returns(db::Connection& conn, const Value& line_id) {
  return conn.execute("SELECT 1 FROM returned_items WHERE order_line_id = ?", {line_id}).fetchone().has_value();
}

void delete_line(db::Connection& conn, const Value& line_id) {
  // Detached before the row goes, so the files stay on record and none points at a deleted line.
  // Returned items aren't touched here; line_has_returns tells a caller whether there are any.
  conn.execute("UPDATE custom_coa_files SET order_line_id = NULL WHERE order_line_id = ?", {line_id});
  conn.execute("DELETE FROM order_lines WHERE id = ?", {line_id});
}

// ---- price lists and customers ----

List _active_price_lists(db::Connection& conn, const Value& keep) {
  // `keep` adds a list that is no longer active, so a record already on it can still show it. A
  // null `keep` adds nothing, as id = NULL matches no row.
  List out;
  for (const auto& r :
       conn.execute("SELECT * FROM price_lists WHERE active = 1 OR id = ? ORDER BY name", {keep}).fetchall())
    out.push_back(r.to_value());
  return out;
}

std::string _assign_customer(db::Connection& conn, std::string_view order_id, const Value& customer_id) {
  auto order =
      conn.execute("SELECT order_id, price_list_id, tax_rate FROM orders WHERE order_id = ?", {Value(order_id)})
          .fetchone();
  auto customer = conn.execute("SELECT price_list_id FROM customers WHERE customer_id = ?", {customer_id}).fetchone();
  // An unknown order or customer gives the same empty text as a change with nothing to report, so
  // a caller that must tell them apart has to look first.
  if (!order || !customer) return "";
  const Value oid = (*order)["order_id"];
  Map data{{"customer_id", customer_id}};
  std::vector<std::string> notes;
  const Value list = (*customer)["price_list_id"];
  const Value had = (*order)["price_list_id"];
  // Null is compared apart from the number, because number_or_0 would turn "no list" into 0.
  const bool differs = list.is_none() != had.is_none() || (!list.is_none() && number_or_0(list) != number_or_0(had));
  // Past the open line an order's prices are its record.
  if (differs && _order_is_open(conn, oid.str())) {
    data.set("price_list_id", list);
    calc::reprice_order(conn, oid, list);
    Value name;
    if (!list.is_none()) name = conn.execute("SELECT name FROM price_lists WHERE id = ?", {list}).scalar();
    notes.push_back("lines priced on " + (name.is_none() ? std::string("retail prices") : name.str()));
  }
  const Value rate = calc::tax_rate_for(conn, customer_id).rate;
  const Value stored = (*order)["tax_rate"];
  // A customer without a rate leaves the order's own rate in place. A rate of 0 is a real rate and
  // replaces a stored null.
  if (!rate.is_none() && (stored.is_none() || number_or_0(rate) != number_or_0(stored))) {
    data.set("tax_rate", rate);
    notes.push_back("tax " + num::general(number_or_0(rate)) + "%");
  }
  db::update(conn, "orders", data, "order_id", oid);
  // Run after the update, so whatever these read from the order already belongs to the new
  // customer.
  _refresh_code_discount(conn, oid.str());
  _refresh_auto_fee(conn, oid.str());
  return text::join(notes, ", ");
}

// Builds the choices for a line's lot box, in the order sellable_lots ranks them for the current
// method. `money` decides whether costs are shown.
List lot_options(db::Connection& c, const std::string& sku, const std::string& current, const std::string& order,
                 bool money) {
  const std::string method = calc::lot_pick(c);
  calc::PickQuery q;
  q.sku = sku;
  q.method = method;
  q.store = stores::order_store(c, order);
  if (!order.empty()) q.holder = orders::order_holder(c, order);
  std::vector<calc::LotRecord> lots;
  bool listed = false;
  for (auto& lot : calc::sellable_lots(c, q)) {
    if (number_or_0(lot.get("vials_available")) <= 0) continue;
    // Lot ids compare without regard to letter case, as everywhere else.
    if (!current.empty() && same_text(lot.get("lot_id"), Value(current))) listed = true;
    lots.push_back(std::move(lot));
  }
  // The line's present lot may be empty or no longer sellable and so missing above. It is added at
  // the end so the form can still show it, unless it belongs to another SKU than the one asked
  // for.
  if (!current.empty() && !listed)
    if (auto row = c.execute("SELECT * FROM v_lot WHERE lot_id = ?", {Value(current)}).fetchone())
      if (sku.empty() || same_text((*row)["sku"], Value(sku))) {
        const Value whole = row->to_value();
        lots.push_back(whole.as_map());
      }
  const std::string missing = calc::lot_pick_info(method).missing;
  List out;
  for (const auto& lot : lots) {
    const bool dated = calc::lot_is_ranked(lot, method);
    const std::string id = lot.get("lot_id").str();
    const double cost = number_or_0(lot.get("loaded_vial_cost"));
    std::string label = id + " \u00b7 " + helpers::calc_qty(Value(number_or_0(lot.get("vials_available")))) + " " +
                        (lot.get("presale").truthy() ? "left to pre-sell" : "avail");
    // An open pre-sale replaces the count in the label, so this comes before the cost and status
    // are appended; later it would wipe them out.
    if (lot.get("presale_open").truthy()) label = id + " \u00b7 open pre-sale";
    if (money) label += " \u00b7 " + helpers::_money(Value(cost)) + " loaded";
    const std::string status = lot.get("status").text_or_empty();
    if (status != "Available") label += " \u00b7 " + status;
    // A lot the method can't rank says what it lacks, which explains its place at the end. Manual
    // picking has no ranking to explain.
    if (!dated && method != "manual") label += " \u00b7 " + missing + ", so it comes last";
    auto day = [](const Value& v) { return v.is_none() || v.is_undefined() ? Value() : v; };
    // Without `money` the cost goes out as 0 with its key still present, so the entries keep one
    // shape and the figure doesn't reach the reader.
    out.push_back(Value(Map{{"lot_id", lot.get("lot_id")},
                            {"sku", lot.get("sku")},
                            {"status", day(lot.get("status"))},
                            {"available", day(lot.get("vials_available"))},
                            {"loaded_cost", money ? Value(num::round(cost, 4)) : Value(0)},
                            {"mfg_date", day(lot.get("mfg_date"))},
                            {"date_received", day(lot.get("date_received"))},
                            {"dated", dated},
                            {"label", label}}));
  }
  return out;
}

// Takes the lock before either refresh, then works out the discount and the fee in the same order
// as _assign_customer.
void _refresh_money(db::Connection& conn, std::string_view order_id) {
  db::_write_lock(conn);
  _refresh_code_discount(conn, order_id);
  _refresh_auto_fee(conn, order_id);
}

}  // namespace kr::orders
