// kr::woo, the work a store check hands to its neighbours: telling the store
// about shipments, tracking, refunds and cancellations; reading tracking;
// coupons, stock and prices; past orders' tracking and store accounts.
// Those not built yet answer as nothing was to do, under the lock their
// real form takes. Every one is a seam: tests replace an entry of
// neighbours() to record calls, raise a store error or hold a lock a while,
// and put it back with ReplaceNeighbours.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::woo {

using Ids = std::vector<std::string>;

// The result of a stock or price push.
struct StoreSend {
  std::string at;
  Ids updated;
  int64_t rows = 0;
  std::optional<std::string> error;
};

// The result of push_changes.
struct Told {
  Ids shipped, refunds, cancelled;
};

struct Neighbours {
  // Each takes the connection and the store's settings record and commits.
  std::function<Ids(db::Connection&, const Map&)> push_shipped, push_tracking, push_refunds, push_cancels;
  // Adds the lookups the store refused to `problems`; raises WooUnreachable.
  std::function<Ids(db::Connection&, const Map&, std::vector<std::string>& problems)> pull_tracking;
  std::function<Ids(db::Connection&, const Map&)> sync_coupons;
  // The store's product list, when the caller has read it.
  std::function<StoreSend(db::Connection&, const Map&, const std::optional<List>&)> push_stock, push_prices;
  // (found, looked up) among at most `limit` past orders.
  std::function<std::pair<int64_t, int64_t>(db::Connection&, const Map&, std::optional<int64_t> limit)>
      fill_history_tracking;
  std::function<int64_t(db::Connection&, const Map&)> sync_customer_accounts;
  // The store's products (stores::store_products).
  std::function<List(const Map&)> store_products;
};

// The entries in use; the defaults until a test replaces one.
Neighbours& neighbours();

// While it lives, neighbours() are what the caller sets on it; the earlier
// ones come back when it goes.
class ReplaceNeighbours {
 public:
  ReplaceNeighbours() : before_(neighbours()) {}
  ~ReplaceNeighbours() { neighbours() = before_; }
  ReplaceNeighbours(const ReplaceNeighbours&) = delete;
  ReplaceNeighbours& operator=(const ReplaceNeighbours&) = delete;

 private:
  Neighbours before_;
};

// Whether this system sets the store's prices: price mode "app" and the
// first changes confirmed (prices_ok).
bool prices_live(const Map& s);

// For every connected store in use, first first: its shipments, refunds
// and cancellations told, in that order.
Told push_changes(db::Connection& conn);
// For every connected store in use whose prices are live: its prices sent.
void push_prices_everywhere(db::Connection& conn);

}  // namespace kr::woo
