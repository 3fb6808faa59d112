// The owner's Today: what needs doing, one card per kind of work, each with
// its worst row first; empty and hidden cards left out.
#include <algorithm>

#include "calc/money/invoice.h"
#include "calc/reports/dashboard_values.h"
#include "core/clock.h"
#include "core/text.h"
#include "helpers/helpers.h"
#include "helpers/looking.h"
#include "helpers/toolkit.h"
#include "pages/home/routes.h"
#include "site/effects.h"
#include "wording/wording.h"

namespace kr::pages::home {

namespace {

// Whole days from the due date to today; none without a usable date.
std::optional<int64_t> days_late(const Value& o) {
  // Only a text date counts. Its first 10 characters are read, so a time after the day is ignored,
  // and a text that is no day gives none. Due three days ago gives 3; a due date still ahead gives
  // a negative number.
  const Value due = o.get("due_date");
  if (!due.is_string()) return std::nullopt;
  auto day = helpers::iso_day(std::string_view(due.str()).substr(0, 10));
  if (!day) return std::nullopt;
  return clock::days_from_civil(clock::today_day()) - clock::days_from_civil(*day);
}

// Text and none count as 0, so one row without a figure can't stop a sum or upset a sort.
double num_or_zero(const Value& v) { return v.is_number() ? v.as_real() : 0.0; }

// The money text up to its first ".": dollars without cents.
std::string dollars(double amount) {
  // The cents are cut, not rounded: 1,234.56 becomes 1,234. Without a "." find gives npos and
  // substr keeps the whole text.
  std::string m = helpers::_money(Value(amount));
  return m.substr(0, m.find('.'));
}

}  // namespace

// The order of the blocks is the order of the cards on the page. Each block hands its card to
// `keep`, which alone adds to `out`.
std::vector<TodayCard> _today(web::App& app, db::Connection& c, const access::Viewer& viewer, const List& ship_queue,
                              const List& low_stock, const std::set<std::string>& hidden) {
  std::vector<TodayCard> out;
  // The card's total decides, not its rows. Hidden cards are listed with a prefix: "today_overdue"
  // hides the card whose key is "overdue". The key is read before the card is moved away.
  auto keep = [&](TodayCard card) {
    if (card.total != 0 && !hidden.contains("today_" + card.key)) out.push_back(std::move(card));
  };

  // 1. Shipping.
  if (viewer.can("ship"))
    for (auto& card : _ship_cards(app, ship_queue)) keep(std::move(card));

  // 2. Store orders.
  keep(_store_card(app, c));

  // 3. Money overdue.
  {
    // Every order of the business is looked at: kept until the data changes.
    const Value kept =
        site::cached(app, "today:overdue", [&] { return Value(calc::to_value(calc::overdue_orders(c))); });
    // A copy of the kept list, which is const, so that it can be sorted here.
    std::vector<Value> orders(kept.as_list().begin(), kept.as_list().end());
    // Earliest due date first, so the longest overdue leads. Dates written year first compare
    // correctly as text. An order with no due date compares as an empty text and comes before the
    // rest.
    std::stable_sort(orders.begin(), orders.end(), [](const Value& a, const Value& b) {
      auto due = [](const Value& r) { return r.get("due_date").is_none() ? std::string() : r.get("due_date").str(); };
      return due(a) < due(b);
    });
    double owed = 0;
    std::vector<CardRow> rows;
    for (const auto& o : orders) {
      // A balance that isn't a number adds 0 to the sum, yet its order still gets a row and is
      // counted in the total.
      owed += num_or_zero(o.get("balance_due"));
      const std::string id = o.get("order_id").str();
      CardRow r;
      r.ref = o.get("invoice_number").truthy() ? id + " · " + o.get("invoice_number").str() : id;
      r.name = o.get("customer_name").truthy() ? o.get("customer_name").str() : "No customer";
      const auto late = days_late(o);
      // One day gives "1 day late", three give "3 days late"; without a usable due date the detail
      // stays empty.
      r.detail = late ? text::fill("{} day{} late", {std::to_string(*late), *late == 1 ? "" : "s"}) : "";
      r.right = helpers::_money(o.get("balance_due"));
      r.link = app.url_for("order_detail", Map{{"order_id", Value(id)}});
      rows.push_back(std::move(r));
    }
    const auto total = static_cast<int64_t>(orders.size());
    CardOptions opt;
    opt.level = "bad";
    // The tile shows the sum owed without cents and the note below the number of orders; the
    // card's own summary line keeps the full amount.
    opt.tile = dollars(owed);
    opt.tile_note = _plural(total, "order");
    keep(_tcard("overdue", "Money Overdue", "right", std::move(rows), static_cast<double>(total),
                text::fill("{} across {}", {helpers::_money(Value(owed)), _plural(total, "order")}),
                {{"Open overdue orders", app.url_for("orders", Map{{"paid", Value("overdue")}}), true}}, opt));
  }

  // 4. Low stock.
  {
    std::vector<Value> items(low_stock.begin(), low_stock.end());
    // Sorted by stock minus reorder point, lowest first: 2 on hand against 10 gives -8 and comes
    // before 5 against 8, which gives -3. Equal gaps keep the order of low_stock.
    std::stable_sort(items.begin(), items.end(), [](const Value& a, const Value& b) {
      auto short_by = [](const Value& r) {
        return num_or_zero(r.get("vials_on_hand")) - num_or_zero(r.get("reorder_point_vials"));
      };
      return short_by(a) < short_by(b);
    });
    std::vector<CardRow> rows;
    // The Order link is the same for each row, so it is built once; it doesn't carry the row's
    // SKU.
    const std::string order_new = app.url_for("supplier_order_new");
    for (const auto& s : items) {
      const std::string sku = s.get("sku").str();
      CardRow r;
      r.ref = sku;
      r.name = s.get("product_name").truthy() ? s.get("product_name").str() : "";
      r.detail =
          text::fill("{} left · reorder at {}", {helpers::calc_qty(Value(num_or_zero(s.get("vials_on_hand")))),
                                                 helpers::calc_qty(Value(num_or_zero(s.get("reorder_point_vials"))))});
      r.link = app.url_for("sku_detail", Map{{"sku", Value(sku)}});
      r.action = "Order";
      r.action_link = order_new;
      rows.push_back(std::move(r));
    }
    const auto total = static_cast<int64_t>(items.size());
    keep(_tcard("low", "Low Stock", "right", std::move(rows), static_cast<double>(total),
                text::fill("{} at or below the reorder point", {_plural(total, "product")}),
                {{"Open Low stock", app.url_for("low_stock"), true}}));
  }

  // 5. Lots with no cost.
  if (viewer.can("view_money")) {
    // The result is kept under its own key, apart from the overdue orders. Sold vials leave out
    // cancelled orders, and COALESCE gives 0 for a lot with no order lines, so that lot is listed
    // too. A missing cost and a cost of 0 count alike. The query already puts the most sold first,
    // so no sort follows.
    const Value lots = site::cached(app, "today:nocost", [&] {
      return Value(c.execute("SELECT l.lot_id, l.sku, p.product_name, l.status, "
                             "COALESCE((SELECT SUM(ol.quantity) FROM order_lines ol JOIN orders o ON o.order_id = "
                             "ol.order_id WHERE ol.lot_id = l.lot_id AND o.status <> 'Cancelled'), 0) AS sold "
                             "FROM lots l JOIN products p ON p.sku = l.sku "
                             "WHERE l.status NOT IN ('Disposed', 'Recalled') AND p.product_type = 'Vial' "
                             "AND (l.vial_cost IS NULL OR l.vial_cost = 0) "
                             "ORDER BY sold DESC, l.lot_id")
                       .fetchall_values());
    });
    double sold_total = 0;
    std::vector<CardRow> rows;
    const std::string costs = app.url_for("lot_costs");
    // The wording is looked up once here and filled for each row in the loop.
    const std::string row_text = wording::say("{} · {} vials sold");
    for (const auto& l : lots.as_list()) {
      const double sold = num_or_zero(l.get("sold"));
      sold_total += sold;
      const std::string lot = l.get("lot_id").str();
      CardRow r;
      r.ref = lot;
      // A product without a name is shown by its SKU.
      r.name = l.get("product_name").truthy() ? l.get("product_name").str() : l.get("sku").str();
      r.detail = text::fill(
          row_text, {l.get("status").is_none() ? "None" : l.get("status").str(), helpers::calc_qty(Value(sold))});
      r.link = app.url_for("lot_detail", Map{{"lot_id", Value(lot)}});
      r.action = "Add cost";
      r.action_link = costs;
      rows.push_back(std::move(r));
    }
    // Counts lots, so a lot that has sold nothing still keeps the card on the page; the vials sold
    // appear only in the summary line.
    const auto total = static_cast<int64_t>(lots.as_list().size());
    keep(_tcard("nocost", "Lots with No Cost", "right", std::move(rows), static_cast<double>(total),
                text::fill(wording::say("{} · {} vials sold at $0 cost"),
                           {_plural(total, "lot"), helpers::calc_qty(Value(sold_total))}),
                {{"Add costs", costs, true}}));
  }
  return out;
}

}  // namespace kr::pages::home
