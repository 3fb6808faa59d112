// Store orders brought in and shipped here, and a store on 127.0.0.1 that
// keeps them, for the pushes to the store and the tracking reads.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "stores/current.h"
#include "stores/settings.h"
#include "stores/woo.h"
#include "support/fake_store.h"
#include "woo_db.h"

namespace kr::testing {

class PushDb : public WooDb {
 protected:
  void SetUp() override {
    WooDb::SetUp();
    store(1);
    connect_store(1, shop.url());
  }

  // Store `sid` pointed at `url`, with `more` settings.
  void connect_store(int64_t sid, const std::string& url, const Map& more = {}) {
    auto in = stores::using_store(sid);
    stores::edit_record(*conn, [&](Map& s) {
      s = store_record(url);
      for (const auto& [k, v] : more) s.set(k, v);
      return true;
    });
    conn->commit();
  }
  Map settings_of(int64_t sid = 1) {
    auto in = stores::using_store(sid);
    return stores::_meta(*conn);
  }

  // Order `oid` here (status, ship date, carrier, number) that came from
  // store order `woo_id` of store `sid`, last seen there as `woo_status`.
  void order_from_store(const std::string& oid, int64_t woo_id, const Cols& order_cols, const Cols& row_cols = {},
                        int64_t sid = 1) {
    add("orders", with({{"order_id", Value(oid)}, {"status", Value("Shipped")}}, order_cols));
    add("woo_orders", with({{"store_id", Value(sid)},
                            {"woo_id", Value(woo_id)},
                            {"order_id", Value(oid)},
                            {"state", Value("imported")},
                            {"woo_status", Value("processing")}},
                           row_cols));
    conn->commit();
  }
  // The columns of store order `woo_id`'s row, as JSON text of their values.
  std::string row(int64_t woo_id, const std::string& cols, int64_t sid = 1) {
    return table(*conn, "SELECT " + cols + " FROM woo_orders WHERE woo_id = ? AND store_id = ?",
                 {Value(woo_id), Value(sid)});
  }
  // "METHOD path-after-/wp-json/ body" of each request the store received,
  // the body as compact JSON.
  std::vector<std::string> seen() {
    std::vector<std::string> out;
    for (const auto& r : shop.requests())
      out.push_back(r.method + " " + r.path.substr(std::string("/wp-json/").size()) +
                    (r.body.empty() ? "" : " " + nlohmann::ordered_json::parse(r.body).dump()));
    return out;
  }

  ShopStore shop;
};

}  // namespace kr::testing
