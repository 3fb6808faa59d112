// EZFormz orders for the connection's order tests: an order as EZFormz
// sends it, kept the way the check keeps it, and the rows it leaves.
#pragma once

#include <string>

#include "ez_db.h"
#include "ezformz/ezformz.h"

namespace kr::testing {

class EzOrders : public EzDb {
 protected:
  // An order of form F1 with one line of option 11 ("Alpha", quantity 2)
  // and a total of 40, placed on 2024-05-01 at noon UTC; `extra` members
  // (JSON object text) are laid over it.
  static Json order(const std::string& id, const std::string& extra = "{}") {
    Json o = js(R"({"id": ")" + id + R"(", "form_id": "ez:F1", "status": "pending", "created_at": 1714564800,
      "customer_name": "Ann  Buyer", "customer_email": "ann@example.test",
      "shipping_address": {"street": "1 Main St", "city": "Dallas", "state": "TX", "zip": "75201", "country": "US"},
      "order_items": {"items": [{"productName": "Alpha", "option_id": 11, "quantity": 2, "price": "20"}],
                      "custom_fields": {"q1": "Ship fast"}, "custom_field_labels": {"q1": "Notes"}},
      "total": "40.00"})");
    const Json over = js(extra);
    for (auto it = over.begin(); it != over.end(); ++it) o[it.key()] = *it;
    return o;
  }
  // Keeps `o` as a full store does, with the caller's columns.
  void keep(const Json& o, const ezformz::Cols& cols = {}) {
    const auto [form, sub] = ezformz::_form_of(*conn, o, nullptr);
    ezformz::_keep(*conn, o, sub, cols);
  }
  db::Row row(const std::string& ez_id) {
    auto r = ezformz::_row(*conn, ez_id);
    EXPECT_TRUE(r) << ez_id;
    return r ? *r : db::Row();
  }
  Value col(const std::string& ez_id, const std::string& name) {
    return one("SELECT " + name + " FROM ezformz_orders WHERE ez_id = ?", {Value(ez_id)});
  }
};

}  // namespace kr::testing
