#include "woo/neighbours.h"

#include <mutex>

#include "core/clock.h"
#include "stores/current.h"
#include "stores/settings.h"
#include "stores/woo.h"
#include "woo/pull.h"
#include "woo/push.h"

namespace kr::woo {

namespace {

Neighbours defaults() {
  Neighbours n;
  n.push_shipped = [](db::Connection& c, const Map& s) { return push_shipped(c, s); };
  n.push_tracking = [](db::Connection& c, const Map& s) { return push_tracking(c, s); };
  n.push_refunds = [](db::Connection& c, const Map& s) { return push_refunds(c, s); };
  n.push_cancels = [](db::Connection& c, const Map& s) { return push_cancels(c, s); };
  n.pull_tracking = [](db::Connection& c, const Map& s, std::vector<std::string>& problems) {
    return pull_tracking(c, s, &problems);
  };
  n.sync_coupons = [](db::Connection&, const Map&) { return Ids{}; };
  n.push_stock = [](db::Connection&, const Map&, const std::optional<List>&) {
    return StoreSend{clock::now_iso(), {}, 0, std::nullopt};
  };
  n.push_prices = [](db::Connection&, const Map&, const std::optional<List>&) {
    std::lock_guard<std::mutex> hold(stores::_price_lock());
    return StoreSend{clock::now_iso(), {}, 0, std::nullopt};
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
  static Neighbours n = defaults();
  return n;
}

bool prices_live(const Map& s) { return stores::price_mode(s) == "app" && s.get("prices_ok").truthy(); }

Told push_changes(db::Connection& conn) {
  Told told;
  for (int64_t id : stores::store_ids(conn)) {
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
    if (prices_live(s)) neighbours().push_prices(conn, s, std::nullopt);
  }
}

}  // namespace kr::woo
