// A fresh database with the few rows the store intake's tests seed:
// products, lots, customers and stores, and store orders written as JSON.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "db/connection.h"
#include "support/fixture.h"
#include "woo/json.h"

namespace kr::testing {

// The clock stands at noon on 2026-03-01 unless a test moves it (pin_to).
class WooDb : public FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    pin_to(2026, 3, 1);
  }
  void pin_to(int year, int month, int day) {
    pin.reset();
    pin = std::make_unique<clock::Pin>(local_noon(year, month, day));
  }

  using Json = woo::Json;
  using Cols = testing::Cols;

  static Json js(const std::string& text) { return Json::parse(text); }

  // `base` with the columns of `more`, each replacing one of the same name.
  static Cols with(Cols base, const Cols& more) {
    for (const auto& m : more) {
      auto it = std::find_if(base.begin(), base.end(), [&](const auto& c) { return c.first == m.first; });
      if (it != base.end())
        it->second = m.second;
      else
        base.push_back(m);
    }
    return base;
  }
  void product(const std::string& sku, const std::string& name = "Product", const Cols& more = {}) {
    add("products", with({{"sku", Value(sku)}, {"product_name", Value(name)}}, more));
  }
  void store(int64_t id, int active = 1) {
    add("woo_stores", {{"id", Value(id)}, {"name", Value("Store")}, {"active", Value(active)}});
  }
  // The rows `sql` reads on `c`, each as a list of its values, as JSON text.
  static std::string table(db::Connection& c, const std::string& sql, const db::Params& params = {}) {
    List out;
    for (const auto& r : c.execute(sql, params).fetchall()) out.push_back(Value(List(r.values())));
    return json::dumps(Value(std::move(out)));
  }
  // The database as another process sees it: what this connection has
  // committed and nothing more.
  std::unique_ptr<db::Connection> other() { return db::connect(conn->path()); }

  std::unique_ptr<clock::Pin> pin;
};

}  // namespace kr::testing
