/*
 * Fills the table of store work with its default functions and runs parts of it over the stores.
 * push_changes and push_prices_everywhere select each store in turn, skip it unless connected,
 * read its settings and call through the table, so a replaced entry takes effect there too. The
 * store has to be selected before its settings are read, since those reads go by the current
 * store.
 */
#include "woo/neighbours.h"

#include <mutex>

#include "core/clock.h"
#include "stores/current.h"
#include "stores/settings.h"
#include "stores/woo.h"
#include "woo/prices.h"
#include "woo/pull.h"
#include "woo/push.h"
#include "woo/stock.h"

namespace kr::woo {

namespace {

// A push's kept result in the check's terms.
StoreSend push_sent(const Map& r) {
  // Keys that are missing or of another kind leave the defaults: no names, 0 rows, no error. Rows
  // are counted, not copied.
  StoreSend out;
  out.at = r.get("at").text_or_empty();
  if (const Value u = r.get("updated"); u.is_list())
    for (const auto& name : u.as_list()) out.updated.push_back(name.text_or_empty());
  if (const Value rows = r.get("rows"); rows.is_list()) out.rows = static_cast<int64_t>(rows.as_list().size());
  if (const Value e = r.get("error"); !e.is_none()) out.error = e.text_or_empty();
  return out;
}

Neighbours defaults() {
  Neighbours n;
  n.push_shipped = [](db::Connection& c, const Map& s) { return push_shipped(c, s); };
  n.push_tracking = [](db::Connection& c, const Map& s) { return push_tracking(c, s); };
  n.push_refunds = [](db::Connection& c, const Map& s) { return push_refunds(c, s); };
  n.push_cancels = [](db::Connection& c, const Map& s) { return push_cancels(c, s); };
  n.pull_tracking = [](db::Connection& c, const Map& s, std::vector<std::string>& problems) {
    return pull_tracking(c, s, &problems);
  };
  // Answers an empty list without touching the store, as the other entries with unnamed parameters
  // answer zeros.
  n.sync_coupons = [](db::Connection&, const Map&) { return Ids{}; };
  n.push_stock = [](db::Connection& c, const Map& s, const std::optional<List>& products) {
    return push_sent(push_stock(c, s, products));
  };
  n.push_prices = [](db::Connection& c, const Map& s, const std::optional<List>& products) {
    return push_sent(push_prices(c, s, products));
  };
  n.fill_history_tracking = [](db::Connection&, const Map&, std::optional<int64_t>) {
    return std::pair<int64_t, int64_t>{0, 0};
  };
  n.sync_customer_accounts = [](db::Connection&, const Map&) -> int64_t { return 0; };
  n.store_products = [](const Map& s) { return stores::store_products(s); };
  return n;
}

}  // namespace

Neighbours& neighbours() {
  // Built on the first call and shared from then on; callers get a reference, so an assignment
  // through it changes the table for everyone.
  static Neighbours n = defaults();
  return n;
}

bool prices_live(const Map& s) { return stores::price_mode(s) == "app" && s.get("prices_ok").truthy(); }

Told push_changes(db::Connection& conn) {
  Told told;
  for (int64_t id : stores::store_ids(conn)) {
    // Lasts for one turn of the loop, so each store's calls run with that store selected.
    auto in = stores::using_store(id);
    if (!stores::connected(conn)) continue;
    const Map s = stores::_meta(conn);
    auto& n = neighbours();
    for (auto& x : n.push_shipped(conn, s)) told.shipped.push_back(x);
    for (auto& x : n.push_refunds(conn, s)) told.refunds.push_back(x);
    for (auto& x : n.push_cancels(conn, s)) told.cancelled.push_back(x);
  }
  return told;
}

void push_prices_everywhere(db::Connection& conn) {
  for (int64_t id : stores::store_ids(conn)) {
    auto in = stores::using_store(id);
    if (!stores::connected(conn)) continue;
    const Map s = stores::_meta(conn);
    // No product list has been read here, so none is passed.
    if (prices_live(s)) neighbours().push_prices(conn, s, std::nullopt);
  }
}

}  // namespace kr::woo
