// A store on 127.0.0.1 with a catalogue, and the products, lots and waiting
// store orders the stock and price sync read.
#pragma once

#include <string>
#include <vector>

#include "push_db.h"

namespace kr::testing {

class CatalogDb : public PushDb {
 protected:
  // A lot of `sku` with `vials` received and the given columns.
  void lot(const std::string& id, const std::string& sku, int vials, const Cols& more = {}) {
    add("lots", with({{"lot_id", Value(id)},
                      {"sku", Value(sku)},
                      {"vials_received", Value(vials)},
                      {"status", Value("Available")}},
                     more));
  }
  // A simple store product.
  static Json simple(int64_t id, const std::string& sku, const std::string& more = "{}") {
    Json p = {{"id", id},
              {"name", "Item " + std::to_string(id)},
              {"sku", sku},
              {"type", "simple"},
              {"regular_price", ""},
              {"sale_price", ""},
              {"status", "publish"},
              {"manage_stock", true},
              {"stock_quantity", 0}};
    const Json extra = js(more);
    for (const auto& [k, v] : extra.items()) p[k] = v;
    return p;
  }
  // A variable product and its variations (each [id, sku, option]).
  void variable(int64_t id, const std::string& sku,
                const std::vector<std::tuple<int64_t, std::string, std::string>>& vars,
                const std::string& more = "{}") {
    shop.add_product({{"id", id}, {"name", "Parent " + std::to_string(id)}, {"sku", sku}, {"type", "variable"}});
    for (const auto& [vid, vsku, option] : vars) {
      Json v = simple(vid, vsku, more);
      v["attributes"] = Json::array({{{"option", option}}});
      shop.add_variation(id, v);
    }
  }
  // A store order waiting under Needs a look.
  void waiting(int64_t woo_id, const std::string& data, int64_t sid = 1, const std::string& woo_status = "processing") {
    add("woo_orders", {{"store_id", Value(sid)},
                       {"woo_id", Value(woo_id)},
                       {"state", Value("waiting")},
                       {"woo_status", Value(woo_status)},
                       {"data", Value(data)}});
  }
  static std::string order_json(const std::string& status, const std::string& lines,
                                const std::string& created = "2026-02-27T10:00:00") {
    return R"({"status": ")" + status + R"(", "date_created": ")" + created + R"(", "line_items": )" + lines + "}";
  }
  // The plan rows as {name: [fields...]} text for the fields asked.
  static std::string cols(const List& rows, const std::vector<std::string>& fields) {
    List out;
    for (const auto& r : rows) {
      List one;
      for (const auto& f : fields) one.push_back(r.as_map().get(f));
      out.push_back(Value(std::move(one)));
    }
    return json::dumps(Value(std::move(out)));
  }
};

}  // namespace kr::testing
