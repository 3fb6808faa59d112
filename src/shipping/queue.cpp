/*
 * Assembles the ship queue in two stages. Everything the open orders need (customers, lines,
 * pre-sale lots, store address notices, flagged stock) is first read into lookups keyed by
 * lower-case id, and each order's entry is then put together from those. The id list and the full
 * queue share one condition and one sort, so they walk the same orders in the same sequence.
 * Picking orders for an action falls back on the full queue when no id is given, then maps what it
 * has to stored spellings.
 */
#include "shipping/queue.h"

#include <unordered_map>
#include <unordered_set>

#include "calc/customers/ruo.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "shipping/batch.h"
#include "stores/stores.h"
#include "vocab/vocab.h"

namespace kr::shipping {

namespace {

std::string lower_text(const Value& v) { return text::lower(v.text_or_empty()); }

// Ids are folded to lower case on the way in, so a lookup has to fold its key the same way or it
// will miss.
std::unordered_set<std::string> lowered_ids(db::Connection& conn, const std::string& sql) {
  std::unordered_set<std::string> out;
  for (const auto& r : conn.execute(sql)) out.insert(lower_text(r[0]));
  return out;
}

bool blank(const Value& v) { return v.is_none() || text::strip(v.str()).empty(); }

}  // namespace

Value QueueEntry::to_value() const {
  List codes;
  for (const auto& c : attention) codes.push_back(Value(c));
  // A missing customer or day count is written as none instead of being left out, so a template
  // finds the same keys on every entry.
  return Value(Map{{"o", o.to_value()},
                   {"cust", cust ? cust->to_value() : Value()},
                   {"addr", Value(addr)},
                   {"box", Value(box)},
                   {"ruo", Value(ruo)},
                   {"attention", Value(std::move(codes))},
                   {"waiting", waiting ? Value(*waiting) : Value()}});
}

namespace {

// The queue's orders, as a condition on the orders table, and their order.
std::string queue_where() {
  return std::string("status = 'Pending' AND ") + vocab::NOT_SHIPPED +
         " AND order_id NOT IN (SELECT order_id FROM orders WHERE COALESCE(sales_person_id, '') <> '')";
}
// An order with no date sorts as empty text, ahead of the dated ones; order_id settles equal
// dates, so the sequence is repeatable.
constexpr const char* QUEUE_ORDER = " ORDER BY COALESCE(order_date, ''), order_id";

}  // namespace

std::vector<std::string> ship_queue_ids(db::Connection& conn) {
  std::vector<std::string> out;
  for (const auto& r : conn.execute("SELECT order_id FROM orders WHERE " + queue_where() + QUEUE_ORDER).fetchall())
    out.push_back(r[0].str());
  return out;
}

std::vector<QueueEntry> _ship_queue(db::Connection& conn) {
  const std::vector<db::Row> open = db::orders_meeting(conn, queue_where(), {}, QUEUE_ORDER);
  std::vector<QueueEntry> out;
  // Leaving here also means the stock query below is not built with an empty id list.
  if (open.empty()) return out;

  std::vector<Value> customer_ids, order_ids;
  customer_ids.reserve(open.size());
  order_ids.reserve(open.size());
  for (const auto& o : open) {
    customer_ids.push_back(o["customer_id"]);
    order_ids.push_back(o["order_id"]);
  }
  const RowsByKey customers = customers_by_id(conn, customer_ids);
  const LinesByOrder lines = lines_by_order(conn, order_ids);
  // One line on a lot still On Order is enough to make the whole order pre-sale.
  const auto presale = lowered_ids(conn,
                                   "SELECT DISTINCT order_id FROM order_lines WHERE lot_id COLLATE NOCASE IN "
                                   "(SELECT lot_id FROM lots WHERE status = 'On Order')");
  const std::string version = calc::ruo_current_version(conn);
  const bool warnings = calc::ruo_warnings_on(conn);
  std::unordered_set<std::string> store_address;
  for (const auto& id : stores::customers_with_address_waiting(conn, customer_ids))
    store_address.insert(text::lower(id));
  // The stock problems of the queue's own lines: the stock check is worked
  // out for those orders alone, not for every line of the business.
  std::unordered_set<std::string> stock;
  // The first character of stock_check carries the flag. A null is_service counts as a product
  // line, and a null quantity fails the test.
  for (const auto& r : conn.execute("SELECT DISTINCT order_id FROM v_order_line_full WHERE order_id IN (" +
                                        db::placeholders(order_ids.size()) +
                                        ") AND NOT COALESCE(is_service, 0) AND quantity > 0 "
                                        "AND substr(stock_check, 1, 1) IN ('!', '\u2014')",
                                    order_ids))
    stock.insert(lower_text(r[0]));
  const int64_t today = clock::days_from_civil(clock::today_day());
  // A shared empty list lets the choice below yield a reference either way, without copying an
  // order's lines.
  static const std::vector<db::Row> no_lines;

  out.reserve(open.size());
  for (const auto& o : open) {
    QueueEntry e;
    e.o = o;
    const std::string order_key = lower_text(o["order_id"]);
    const Value& customer_id = o["customer_id"];
    if (!customer_id.is_none() && !customer_id.str().empty()) {
      auto found = customers.find(text::lower(customer_id.str()));
      if (found != customers.end()) e.cust = found->second;
    }
    const Value cust = e.cust ? e.cust->to_value() : Value();
    e.addr = helpers::f_address_lines(cust);
    auto box = lines.find(order_key);
    e.box = items_text(box == lines.end() ? no_lines : box->second);
    // With warnings off the state is "ok" even for an order with no customer, so "agreement" can't
    // be raised below.
    e.ruo = !warnings ? "ok" : !e.cust ? "missing" : calc::ruo_state(cust, version);

    const Value& due = o["balance_due"];
    if (e.box.empty()) e.attention.emplace_back("items");
    if (e.cust && (*e.cust)["status"].is_string() && (*e.cust)["status"].str() == "Blocked")
      e.attention.emplace_back("blocked");
    // Half a cent of tolerance: 0.004 left by rounding is no debt, 0.01 is. A balance that is not
    // a number raises nothing.
    if (due.is_number() && due.as_real() > 0.005) e.attention.emplace_back("money");
    if (e.ruo == "missing" || e.ruo == "outdated") e.attention.emplace_back("agreement");
    if (!e.cust || blank((*e.cust)["address_line1"])) e.attention.emplace_back("address");
    if (e.cust && store_address.contains(lower_text((*e.cust)["customer_id"])))
      e.attention.emplace_back("store_address");
    const bool pre = presale.contains(order_key);
    if (pre) e.attention.emplace_back("presale");
    // A pre-sale order reports only "presale", even when its lines are flagged for stock as well.
    if (!pre && stock.contains(order_key)) e.attention.emplace_back("stock");

    const Value& ordered = o["order_date"];
    // The date test has to come first, because the parsed day is dereferenced. An order dated 3
    // October gives 7 on 10 October, and a future date gives a negative count.
    if (helpers::_is_date(ordered)) e.waiting = today - clock::days_from_civil(*clock::parse_day(ordered.str()));
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> _picked_orders(db::Connection& conn, const std::vector<std::string>& ids,
                                        const std::optional<std::string>& store) {
  std::vector<std::string> wanted;
  for (const auto& id : ids)
    if (!id.empty()) wanted.push_back(id);
  // A list holding only empty ids counts as no list, so it too selects the queue.
  if (wanted.empty()) {
    // When no store is given, or store_pick returns no test, the whole queue is taken.
    const std::optional<stores::OrderTest> keep = store ? stores::store_pick(conn, *store) : std::nullopt;
    for (const auto& e : _ship_queue(conn)) {
      const std::string id = e.o["order_id"].str();
      if (!keep || (*keep)(id)) wanted.push_back(id);
    }
  }
  // Maps the lower-case id to the stored one, so "so-12" comes back as "SO-12" if that is how the
  // order is kept. Where two stored ids differ only by case, the first one read wins.
  std::unordered_map<std::string, std::string> stored;
  for (const auto& r : conn.execute("SELECT order_id FROM orders"))
    if (!r[0].is_none()) stored.emplace(text::lower(r[0].str()), r[0].str());
  std::vector<std::string> out;
  for (const auto& id : wanted) {
    auto it = stored.find(text::lower(id));
    if (it != stored.end()) out.push_back(it->second);
  }
  return out;
}

}  // namespace kr::shipping
