// A small business for bringing store orders in: product P at $10 a vial
// with lots A (3 vials) and B (10), product KIT sold by the store in kits of
// 10, a Testing service product, and a store order builder.
#pragma once

#include <string>

#include "woo/json.h"
#include "woo_db.h"

namespace kr::testing {

class IntakeDb : public WooDb {
 protected:
  void SetUp() override {
    WooDb::SetUp();
    store(1);
    product("P", "Peptide", {{"retail_price", Value(10)}});
    product("KIT", "Kit peptide", {{"retail_price", Value(15)}, {"kit_size", Value(10)}});
    product("COA-1", "Custom COA", {{"product_type", Value("Testing service")}});
    for (auto [id, vials, day] : {std::tuple{"A", 3, "2026-01-01"}, std::tuple{"B", 10, "2026-01-05"}})
      add("lots", {{"lot_id", Value(id)},
                   {"sku", Value("P")},
                   {"vials_received", Value(vials)},
                   {"date_received", Value(day)},
                   {"status", Value("Available")}});
    add("woo_sku_map",
        {{"store_id", Value(1)}, {"woo_key", Value("sku:kit")}, {"sku", Value("KIT")}, {"unit", Value("kit")}});
    conn->commit();
  }

  // An open, paid store order of Ann's: 5 vials of P at $10 and 2 kits of
  // 10 at $150, a $5 discount, a +$6 fee and a -$5 one, $8 shipping and $2
  // tax: $356 in all. `more` replaces or adds top-level members.
  static Json order(const std::string& more = "{}") {
    Json w = Json::parse(R"({
      "id": 501, "number": "1501", "status": "processing",
      "date_created": "2026-02-20T10:00:00", "date_modified": "2026-02-21T09:00:00",
      "date_paid": "2026-02-20T10:05:00", "date_completed": null,
      "customer_note": "  Leave at the door  ",
      "discount_total": "5.00", "shipping_total": "8.00", "total_tax": "2.00", "total": "356.00",
      "payment_method": "zelle", "payment_method_title": "Zelle", "transaction_id": " TX-9 ",
      "billing": {"first_name": "Ann", "last_name": "Lee", "email": "ann@example.test",
                  "address_1": "1 Main St", "city": "Town", "postcode": "10001", "state": "NY", "country": "US"},
      "coupon_lines": [],
      "fee_lines": [{"name": "6% Conversion Fee", "total": "6.00"}, {"name": "Discount", "total": "-5.00"}],
      "line_items": [
        {"sku": "P", "name": "Peptide", "product_id": 3, "quantity": 5, "subtotal": "50.00"},
        {"sku": "KIT", "name": "Kit peptide", "product_id": 4, "quantity": 2, "subtotal": "300.00"}],
      "refunds": []})");
    const Json extra = Json::parse(more);
    for (const auto& [k, v] : extra.items()) w[k] = v;
    return w;
  }

  int64_t count(db::Connection& c, const std::string& table) {
    return c.execute("SELECT COUNT(*) FROM " + table).scalar().as_int();
  }
};

}  // namespace kr::testing
