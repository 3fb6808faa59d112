// Opening stock: the page's products, the lots entered, and the waiting
// order lines given them.
#include "lots/opening.h"

#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "backups/backups.h"
#include "calc/stock/movements.h"
#include "core/clock.h"
#include "core/money.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "lots/errors.h"
#include "lots/guards.h"
#include "lots/lots.h"
#include "orders/lines.h"
#include "stores/stores.h"
#include "stores/woo.h"
#include "woo/items.h"
#include "wording/wording.h"

namespace kr::lots {

// Each pick is made and written before the next line is looked at, on the one connection, so the
// order of the query decides who is served when stock is short. The total quantity of an order
// doesn't change, apart from a shortfall within SLACK: a line is split, never cut.
int64_t _give_waiting_lines(db::Connection& c) {
  // Held until the function returns, because the UPDATE and the INSERTs below all need the guard
  // let through.
  auto open = db::books_unlocked(c);
  // The rows are fetched whole before anything is written. A leftover copy inserted below has no
  // lot and would match this query itself, so walking a live cursor could meet it in the same
  // pass.
  const auto lines = c.execute(
                          "SELECT ol.id, ol.sku, ol.quantity, ol.order_id FROM order_lines ol "
                          "JOIN orders o ON o.order_id = ol.order_id WHERE COALESCE(ol.lot_id, '') = '' "
                          "AND o.status = 'Pending' AND COALESCE(o.ship_date, '') = '' "
                          "AND COALESCE(ol.sku, '') <> '' AND o.sales_person_id IS NULL "
                          "ORDER BY o.order_date, o.order_id, ol.seq")
                         .fetchall();
  int64_t given = 0;
  for (const auto& line : lines) {
    const double quantity = figure(line["quantity"]);
    const auto picks = orders::_allocate(c, line["sku"], quantity, stores::order_store(c, line["order_id"].str()),
                                         std::nullopt, false);
    if (!picks || picks->empty()) continue;
    double covered = 0;
    for (const auto& p : *picks) covered += p.vials;
    // Picks that add up to no more than SLACK count as nothing, and the line is left untouched.
    if (covered <= SLACK) continue;
    // The line itself takes the first pick. For a line of 10 with picks of 6 and 3, it becomes 6
    // of the first lot, and the copies below are 3 of the second lot and 1 without a lot.
    c.execute("UPDATE order_lines SET lot_id = ?, quantity = ? WHERE id = ?",
              {Value(picks->front().lot_id), Value(picks->front().vials), line["id"]});
    std::vector<std::pair<Value, double>> copies;
    for (size_t i = 1; i < picks->size(); ++i) copies.emplace_back(Value((*picks)[i].lot_id), (*picks)[i].vials);
    // The empty Value leaves the copy's lot_id empty, which the query above treats as waiting, so
    // a later run can serve the rest.
    if (quantity - covered > SLACK) copies.emplace_back(Value(), quantity - covered);
    // MAX(seq) is read again at each INSERT and so counts the copy before it: after a last place
    // of 4, the copies get 5 and 6. Lot and quantity come from the parameters, since the source
    // line already holds the first pick's.
    for (const auto& [lot, vials] : copies)
      c.execute(
          "INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity, price_override, price_list_price, "
          "kit_size, retail_at_sale) SELECT order_id, (SELECT COALESCE(MAX(seq), 0) + 1 FROM order_lines "
          "WHERE order_id = ol.order_id), sku, ?, ?, price_override, price_list_price, kit_size, retail_at_sale "
          "FROM order_lines ol WHERE id = ?",
          {lot, Value(vials), line["id"]});
    // Counts the waiting line once, however many copies it was split into.
    ++given;
  }
  return given;
}

namespace {

// The products offered: for sale, vials, no lot of any status yet.
std::vector<db::Row> offered(db::Connection& c) {
  return c
      .execute(
          "SELECT p.sku, p.product_name, p.retail_price FROM products p WHERE COALESCE(p.not_for_sale, 0) = 0 "
          "AND p.product_type = 'Vial' AND NOT EXISTS (SELECT 1 FROM lots l WHERE l.sku = p.sku) "
          "ORDER BY lower(p.product_name)")
      .fetchall();
}

// The waiting lines (no lot, open order): "" for every order, or orders
// that came from a store.
constexpr const char* WAITING =
    "FROM order_lines ol JOIN orders o ON o.order_id = ol.order_id WHERE COALESCE(ol.lot_id, '') = '' "
    "AND o.status = 'Pending' AND COALESCE(o.ship_date, '') = ''";

// Store orders are picked with EXISTS rather than a join, so an order with several woo_orders rows
// still adds its quantity once. Orders with a sales person are summed here, although
// _give_waiting_lines passes them over.
Map need_by_sku(db::Connection& c, bool from_stores) {
  Map out;
  std::string sql = std::string("SELECT ol.sku, SUM(ol.quantity) ") + WAITING;
  if (from_stores) sql += " AND EXISTS (SELECT 1 FROM woo_orders w WHERE w.order_id = o.order_id)";
  for (const auto& r : c.execute(sql + " AND ol.sku IS NOT NULL GROUP BY ol.sku").fetchall()) out.set(r[0].str(), r[1]);
  return out;
}

// A count as a whole number when it is one (12, not 12.0).
Value count_value(double v) {
  // Rounding comes first, so a sum such as 11.9999999 shows as 12. The bound of 1e15 keeps the
  // cast well inside int64_t.
  v = num::round(v, 6);
  return v == std::floor(v) && std::abs(v) < 1e15 ? Value(static_cast<int64_t>(v)) : Value(v);
}

// One lot to make, already checked and rounded. A cost of 0 stands for a blank field as well as a
// typed zero.
struct Planned {
  std::string sku;
  double vials, cost;
  std::optional<std::string> batch, expiry;
};

}  // namespace

// The store's figures are gathered per SKU first and laid beside the products afterwards. A
// WooError ends only the store part: its message goes into store_error and the product rows are
// still built.
Map opening_stock_facts(db::Connection& c) {
  std::map<std::string, double> store;
  std::map<std::string, std::pair<int64_t, int64_t>> kits;
  Value store_error;
  if (auto sid = stores::any_connected(c)) {
    try {
      auto in = stores::using_store(*sid);
      const Map s = stores::_meta(c);
      db::let_go_of_reads();
      for (const auto& item_v : stores::store_products(s)) {
        const Map& item = item_v.as_map();
        const auto sku = woo::match_sku(c, stores::item_of(item));
        // An item without a matching SKU, without managed stock or without a stock figure is
        // passed over, so its product gets no count from it rather than a false zero.
        if (!sku || !item.get("manage_stock").truthy() || item.get("stock").is_none()) continue;
        const std::string key = item.get("key").text_or_empty();
        const int64_t kit = woo::item_kit(c, sku, woo::store_unit(c, key)).value_or(1);
        const Value stock = item.get("stock");
        // A fraction is cut off, and a negative or non-numeric stock counts as 0, so an oversold
        // item takes nothing from another item of the same SKU.
        int64_t n = stock.is_number() ? static_cast<int64_t>(std::trunc(stock.as_real())) : 0;
        if (n < 0) n = 0;
        // Several items can share a SKU: 5 single vials and 3 kits of 10 add up to 35.
        store[*sku] += static_cast<double>(n * kit);
        if (kit > 1) {
          auto& k = kits[*sku];
          k = {k.first + n, kit};
        }
      }
    } catch (const stores::WooError& e) {
      store_error = Value(std::string(e.what()));
    }
  }
  const Map open_need = need_by_sku(c, false), store_open = need_by_sku(c, true);
  Map store_shown, kits_shown;
  for (const auto& [sku, n] : store) {
    const Value waiting = store_open.get(sku);
    // Vials that store orders wait for are still on hand, so they are added back: a stock of 20
    // with 4 waiting shows 24.
    store_shown.set(sku, count_value(n + figure(waiting)));
  }
  for (const auto& [sku, k] : kits) kits_shown.set(sku, Value::tuple({Value(k.first), Value(k.second)}));
  // Each product with what the page says beside it.
  List rows;
  for (const auto& r : offered(c)) {
    Map row = r.to_map();
    const std::string sku = r["sku"].str();
    row.set("need", open_need.get(sku));
    row.set("store_count", store_shown.contains(sku) ? store_shown.get(sku) : Value());
    row.set("store_kit", kits_shown.contains(sku) ? kits_shown.get(sku) : Value());
    row.set("store_waiting", store_open.get(sku));
    rows.push_back(Value(std::move(row)));
  }
  return Map{{"rows", Value(std::move(rows))},
             {"store", Value(std::move(store_shown))},
             {"store_error", store_error},
             {"open_need", Value(open_need)},
             {"store_kits", Value(std::move(kits_shown))},
             {"store_open", Value(store_open)}};
}

// Works in two passes: the whole form is checked into a plan before the first write. It goes by
// offered(), not by the posted names, so a product that has gained a lot since the page was shown
// is passed over, and posting the same form twice makes no second lot.
OpeningStock enter_opening_stock(db::Connection& c, const Map& posted) {
  auto typed = [&](const std::string& field) { return posted.get(field).text_or_empty(); };
  const std::string today = clock::today();
  std::vector<std::string> problems;
  std::vector<Planned> plan;
  for (const auto& row : offered(c)) {
    const std::string sku = row["sku"].str();
    // Decided before cost and expiry are looked at, so a bad cost beside a blank count is no
    // error.
    const auto vials = helpers::num_or_none(Value(typed("vials_" + sku)));
    if (!vials || *vials <= 0) continue;
    const std::string cost_typed = typed("cost_" + sku);
    const auto cost = num::typed_money(Value(cost_typed)).amount;
    if (!text::strip(cost_typed).empty() && (!cost || *cost < 0)) {
      problems.push_back(sku + ": the cost isn't an amount");
      continue;
    }
    const std::string expiry = text::strip(typed("exp_" + sku));
    if (!expiry.empty() && !helpers::_is_date(Value(expiry))) {
      problems.push_back(sku + ": the expiry isn't a date");
      continue;
    }
    const std::string batch = text::strip(typed("batch_" + sku));
    plan.push_back({sku, num::round(*vials, 6), cost ? num::round(*cost, 6) : 0.0,
                    batch.empty() ? std::nullopt : std::optional(batch),
                    expiry.empty() ? std::nullopt : std::optional(expiry)});
  }
  if (!problems.empty()) {
    if (problems.size() > 6) problems.resize(6);
    throw LotError("Nothing was saved. " + text::join(problems, "; ") + ".");
  }
  if (plan.empty()) throw LotError(wording::say("Type how many vials are on hand for at least one product."));

  // Taken after the form's checks and before the first insert, so a refused form costs no
  // snapshot. A clashing lot ID is found later, when the snapshot already exists.
  backups::snapshot("before opening stock");
  const std::string mmdd = today.substr(5, 2) + today.substr(8, 2);
  OpeningStock out;
  for (const auto& p : plan) {
    const std::string lot_id = _coa_lot_id(c, p.sku, p.batch.value_or("open-" + mmdd)).first;
    if (auto clash = lot_id_clash(lot_id)) {
      // Earlier turns of this loop may have inserted lots already; the rollback is what makes
      // "Nothing was saved" true.
      c.rollback();
      throw LotError("Nothing was saved. " + p.sku + ": " + *clash);
    }
    db::insert(c, "lots",
               Map{{"lot_id", Value(lot_id)},
                   {"sku", Value(p.sku)},
                   {"cdmo_lot_number", p.batch ? Value(*p.batch) : Value()},
                   {"vials_received", Value(p.vials)},
                   {"received_unit", Value("vial")},
                   {"vial_cost", Value(p.cost)},
                   {"cost_unit", Value("vial")},
                   {"status", Value("Available")},
                   {"date_received", Value(today)},
                   {"expiration_date", p.expiry ? Value(*p.expiry) : Value()},
                   {"notes", Value("Opening stock entered " + today)}});
    ++out.made;
    if (p.cost == 0) ++out.no_cost;
  }

  // Needs the new lots in place to pick from, and shares their transaction, so lots and line
  // changes are kept together.
  out.given = _give_waiting_lines(c);
  c.commit();
  // Runs after the commit: if the rebuild throws, the lots and lines are already saved.
  calc::regenerate_movements(c);
  return out;
}

}  // namespace kr::lots
