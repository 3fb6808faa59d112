// The staff homes: an order-entry or shipping person's work today, with
// nothing they can't use and no business totals. Nothing here is cached.
#include "access/access.h"
#include "core/clock.h"
#include "core/text.h"
#include "customers/read.h"
#include "helpers/helpers.h"
#include "helpers/looking.h"
#include "helpers/toolkit.h"
#include "pages/home/internal/common.h"
#include "pages/home/routes.h"
#include "shipping/queue.h"
#include "site/viewer.h"
#include "wording/wording.h"

namespace kr::pages::home {

using internal::text_or;

namespace {

std::string shown_date(const Value& v) { return helpers::f_date(v).str(); }

// Without the "ship" right the queue isn't read at all, and the shipping cards are then built from
// an empty list.
List queue_for_person(db::Connection& c, const access::Viewer& viewer) {
  if (!viewer.can("ship")) return {};
  List out;
  for (const auto& e : shipping::_ship_queue(c)) out.push_back(e.to_value());
  return out;
}

// Builds the cards in the order they are returned: unpaid orders, one shipping card, unfinished
// orders, the other shipping card, the store card if it has anything, then recent customers. Each
// list is turned into rows in full; _tcard does the cutting.
std::vector<TodayCard> order_entry_cards(const web::App& app, db::Connection& c, const List& queue,
                                         const std::string& today) {
  std::vector<TodayCard> cards;
  const std::string owing_list = app.url_for("orders", Map{{"paid", Value("owed")}});

  // Waiting for Payment.
  auto unpaid = c.execute(
                     "SELECT order_id, order_date, customer_name, customer_id, balance_due, due_date FROM v_order "
                     "WHERE status <> 'Cancelled' AND balance_due > 0.005 "
                     "ORDER BY COALESCE(NULLIF(due_date, ''), order_date), order_id")
                    .fetchall();
  double owed = 0;
  int64_t overdue = 0;
  std::vector<CardRow> rows;
  // Orders come by due date, with the order date standing in where none is set, so the rows _tcard
  // keeps are the earliest. The query's 0.005 keeps a balance of a fraction of a cent from
  // counting as owed.
  for (const auto& o : unpaid) {
    const Value due = o["due_date"];
    // Compared as text, which follows the calendar only while both dates are written year first.
    // An order due today is not overdue yet, and one without a due date never is.
    const bool is_overdue = due.truthy() && due.str() < today;
    if (is_overdue) ++overdue;
    // A balance that isn't a number adds nothing to the sum, though its order still gets a row and
    // is counted.
    if (o["balance_due"].is_number()) owed += o["balance_due"].as_real();
    const std::string id = o["order_id"].str();
    CardRow r;
    r.ref = id;
    r.name = text_or(o["customer_name"], "No customer");
    r.detail = due.truthy() ? "due " + shown_date(due) : "ordered " + shown_date(o["order_date"]);
    r.right = helpers::_money(o["balance_due"]);
    // An empty flag is still a set value, so the row carries "flag" either way.
    r.flag = is_overdue ? "Overdue" : "";
    r.flag_level = "bad";
    r.link = app.url_for("order_detail", Map{{"order_id", Value(id)}});
    r.action = "Record payment";
    r.action_link = app.url_for("order_detail", Map{{"order_id", Value(id)}, {"_anchor", Value("payments")}});
    rows.push_back(std::move(r));
  }
  // Taken from the query's result, not from rows, which is moved into the card below.
  const auto n_unpaid = static_cast<int64_t>(unpaid.size());
  std::string summary = text::fill("{} across {}", {helpers::_money(Value(owed)), _plural(n_unpaid, "order")});
  if (overdue) summary += text::fill(" · {} overdue", {std::to_string(overdue)});
  std::string tile = helpers::_money(Value(owed));
  CardOptions pay;
  pay.level = overdue ? "bad" : "warn";
  // The tile drops the cents without rounding, so an amount written $1,234.56 shows as $1,234.
  // With no point in the text, find gives npos and the whole text stays. The summary keeps the
  // full amount.
  pay.tile = tile.substr(0, tile.find('.'));
  pay.tile_note = _plural(n_unpaid, "order");
  pay.tile_link = owing_list;
  // The card's total is the number of orders, not the money, so it is orders that n_attention adds
  // up.
  cards.push_back(_tcard("unpaid", "Waiting for Payment", "left", std::move(rows), static_cast<double>(n_unpaid),
                         summary, {{"Open orders owing money", owing_list, true}}, pay));

  ShipSwitches sw;
  sw.ready_title = "Ready to Ship";
  sw.ready_col = "right";
  sw.blocked_title = "Need a Look First";
  sw.blocked_level = "warn";
  sw.print_slips = false;
  std::vector<TodayCard> ship = _ship_cards(app, queue, sw);
  // The two shipping cards are placed apart, this one here and ship[0] after the unfinished
  // orders. Indexing isn't checked, so _ship_cards has to return at least two cards even for an
  // empty queue.
  cards.push_back(std::move(ship[1]));

  // Orders to Finish.
  auto unfinished = c.execute(
                         "SELECT o.order_id, o.order_date, c.name FROM orders o "
                         "LEFT JOIN customers c ON c.customer_id = o.customer_id "
                         "WHERE o.status = 'Pending' AND (o.ship_date IS NULL OR o.ship_date = '') "
                         "AND NOT EXISTS (SELECT 1 FROM order_lines ol WHERE ol.order_id = o.order_id) "
                         "ORDER BY o.order_date DESC, o.order_id DESC")
                        .fetchall();
  // These are pending orders with no ship date and not one order line, newest first. The left join
  // keeps an order whose customer isn't chosen yet, hence the fallback name.
  std::vector<CardRow> finish;
  for (const auto& o : unfinished) {
    const std::string id = o["order_id"].str();
    const std::string page = app.url_for("order_detail", Map{{"order_id", Value(id)}});
    CardRow r;
    r.ref = id;
    r.name = text_or(o["name"], "No customer yet");
    r.detail = "started " + shown_date(o["order_date"]);
    r.link = page;
    r.action = "Add products";
    r.action_link = page;
    finish.push_back(std::move(r));
  }
  const std::string pending_list = app.url_for("orders", Map{{"status", Value("Pending")}});
  CardOptions fin;
  fin.tile_note = "no products yet";
  fin.tile_link = pending_list;
  cards.push_back(_tcard("unfinished", "Orders to Finish", "right", std::move(finish),
                         static_cast<double>(unfinished.size()), "no products yet",
                         {{"Open orders not sent yet", pending_list, true}}, fin));

  cards.push_back(std::move(ship[0]));

  TodayCard store = _store_card(app, c);
  // Unlike the other cards, which stay and turn quiet at zero, the store card is left out when its
  // total is zero.
  if (store.total != 0) cards.push_back(std::move(store));

  // Recent Customers.
  const auto recent = customers::recently_ordered(c, 3);
  std::vector<CardRow> people;
  const std::string new_order = app.url_for("order_new");
  for (const auto& p : recent) {
    CardRow r;
    r.ref = "";
    r.name = text_or(p["name"], "");
    r.link = app.url_for("customer_detail", Map{{"customer_id", p["customer_id"]}});
    r.detail = text::fill("last order {} · {}", {shown_date(p["last_order"]), _plural(p["orders"].as_int(), "order")});
    r.action = "New order";
    r.action_post = new_order;
    // Sent only because action_post is set above; CardRow::to_value skips these fields otherwise.
    r.action_fields = {{"customer_id", p["customer_id"].str()}};
    people.push_back(std::move(r));
  }
  CardOptions glance;
  // Recent customers are no work waiting, so info keeps their number out of n_attention.
  glance.info = true;
  glance.strip = false;
  cards.push_back(_tcard("customers", "Recent Customers", "right", std::move(people),
                         static_cast<double>(recent.size()), "start their next order",
                         {{"Open customers", app.url_for("customers"), true}}, glance));
  return cards;
}

// Puts the cards from _ship_cards first, in the order they come, then lots to receive and what
// went out today.
std::vector<TodayCard> shipping_cards(const web::App& app, db::Connection& c, const List& queue,
                                      const std::string& today) {
  ShipSwitches sw;
  sw.blocked_title = "Need a Look First";
  sw.blocked_level = "warn";
  sw.show_due = false;
  std::vector<TodayCard> cards = _ship_cards(app, queue, sw);

  // To Receive.
  auto on_order = c.execute(
                       "SELECT lot_id, product_name, status, vials_received FROM v_lot "
                       "WHERE status = 'On Order' ORDER BY lot_id")
                      .fetchall();
  // COUNT(*) gives one row even when no lot matches, so the fetched row can be read without a
  // test. The number only feeds the tile's note and isn't part of the card's total.
  const int64_t quarantine =
      c.execute("SELECT COUNT(*) FROM lots WHERE status = 'Quarantine'").fetchone()->values()[0].as_int();
  const std::string receiving = app.url_for("receiving");
  // The phrase goes through wording::say once, with its {} still open; each row then fills in its
  // own quantity.
  const std::string on_order_text = wording::say("{} vials on order");
  std::vector<CardRow> rows;
  for (const auto& l : on_order) {
    const Value vials = l["vials_received"];
    CardRow r;
    r.ref = l["lot_id"].str();
    r.name = text_or(l["product_name"], "");
    // A missing, zero or non-numeric quantity falls back to plain "on order".
    r.detail =
        vials.is_number() && vials.as_real() != 0 ? text::fill(on_order_text, {helpers::calc_qty(vials)}) : "on order";
    r.link = receiving;
    r.action = "Receive";
    r.action_link = receiving;
    rows.push_back(std::move(r));
  }
  const auto n_on_order = static_cast<int64_t>(on_order.size());
  CardOptions recv;
  recv.tile_note = quarantine ? text::fill("{} in quarantine", {std::to_string(quarantine)}) : "";
  recv.tile_link = receiving;
  // The total counts lots, not vials. While it is above zero the tile jumps to this card; the
  // receiving link serves the tile only at zero.
  cards.push_back(_tcard("receive", "To Receive", "right", std::move(rows), static_cast<double>(n_on_order),
                         text::fill("{} on order", {_plural(n_on_order, "lot")}), {{"Open Receiving", receiving, true}},
                         recv));

  // Shipped Today.
  auto shipped = c.execute(
                      "SELECT o.order_id, c.name, o.carrier, o.tracking_number FROM orders o "
                      "LEFT JOIN customers c ON c.customer_id = o.customer_id "
                      "WHERE o.ship_date = ? ORDER BY o.order_id",
                      {Value(today)})
                     .fetchall();
  std::vector<CardRow> sent;
  for (const auto& o : shipped) {
    const std::string id = o["order_id"].str();
    std::string detail;
    // Carrier and tracking number are joined by a space, and either may be missing. The fallback
    // text shows only when both are.
    for (const char* f : {"carrier", "tracking_number"}) {
      if (!o[f].truthy()) continue;
      if (!detail.empty()) detail += " ";
      detail += o[f].str();
    }
    CardRow r;
    r.ref = id;
    r.name = text_or(o["name"], "");
    r.detail = detail.empty() ? "no tracking yet" : detail;
    r.link = app.url_for("order_detail", Map{{"order_id", Value(id)}, {"_anchor", Value("shipping")}});
    sent.push_back(std::move(r));
  }
  const std::string sent_page = app.url_for("shipping_page", Map{{"show", Value("sent")}});
  CardOptions glance;
  glance.level = "quiet";
  glance.tile_link = sent_page;
  // These orders are already sent, so they are kept out of the attention count.
  glance.info = true;
  const auto n_sent = static_cast<int64_t>(shipped.size());
  cards.push_back(_tcard("shipped", "Shipped Today", "right", std::move(sent), static_cast<double>(n_sent),
                         _plural(n_sent, "order"), {{"Open sent orders", sent_page, true}}, glance));
  return cards;
}

}  // namespace

// The date and the queue are read once and handed on, so a set of cards is built against one day.
// Any role other than "order_entry" gets the shipping cards.
std::vector<TodayCard> role_cards(const web::App& app, db::Connection& c, const access::Viewer& viewer,
                                  const std::string& role) {
  const std::string today = clock::today();
  const List queue = queue_for_person(c, viewer);
  return role == "order_entry" ? order_entry_cards(app, c, queue, today) : shipping_cards(app, c, queue, today);
}

web::Response _role_home(web::Request& req, db::Connection& c, const std::string& role) {
  const std::vector<TodayCard> cards = role_cards(req.app(), c, site::viewer_of(req), role);
  const auto& names = access::ROLE_NAMES();
  // A role without an entry in the names is shown by its own key.
  auto it = names.find(role);
  // Summed as a double because card totals are doubles; the page gets it as a whole number, with
  // any fraction cut off.
  const double attention = n_attention(cards);
  return req.app().render(req, "role_home.html",
                          Map{{"role", Value(role)},
                              {"role_name", Value(it == names.end() ? role : it->second)},
                              {"cards", Value(to_value(cards))},
                              {"n_attention", Value(static_cast<int64_t>(attention))},
                              {"today_date", Value(clock::today())}});
}

}  // namespace kr::pages::home
