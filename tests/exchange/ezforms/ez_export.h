// A small EZForms export and the API's products answer for one of its
// forms, shared by the tests of the readers and of `kestrum-dev ezforms`.
//
// Form 101 has a numeric id that its orders name as text; its products sit
// out of order by sort_order (p2 has none), p2 is unpublished as " True "
// and has an option without an id, p3's option is unpublished as 1, p1's
// Single costs the one-cent placeholder and p2's 5mg has a price in words.
// zz9 is a form the file doesn't list; f5's only order has no date; f3 has
// only a catalogue; f4 has nothing and is dropped; one order has no id.
#pragma once

#include <stdexcept>
#include <string>

#include "core/value.h"
#include "exchange/ezforms/document.h"

namespace kr::testing {

// The value of JSON text the test wrote; a test's own text that doesn't
// read is a fault of the test.
inline Value ez_json(const std::string& text) {
  auto v = ezforms::read_json(text);
  if (!v) throw std::runtime_error("not JSON: " + text.substr(0, 80));
  return *v;
}

inline std::string ez_export(const std::string& exported_at = R"("exported_at": "2026-03-05T12:00:00Z", )") {
  return "{" + exported_at + R"("user": {"timezone": "America/Los_Angeles"},
  "forms": [
    {"id": 101, "title": "  Spring   Group Buy ", "slug": "spring"},
    {"id": "f2", "title": "", "slug": " shelf  stock "},
    {"id": "f3", "title": "Catalog only"},
    {"id": "f4", "title": "Nothing here"},
    {"id": "f5", "title": "Undated"}
  ],
  "products": [
    {"id": "p1", "form_id": "101", "name": "Reta 20", "category": "GLP", "description": " A  peptide ", "sort_order": 2},
    {"id": "p2", "form_id": 101, "name": "Semax", "is_unpublished": " True "},
    {"id": "p3", "form_id": "101", "name": "BPC", "sort_order": 1},
    {"id": "p4", "form_id": "f3", "name": "Tesa"}
  ],
  "product_options": [
    {"id": 11, "product_id": "p1", "label": "Single", "price": "45.00", "unit_cost": 0.01, "stock_quantity": "", "sort_order": 1},
    {"id": 12, "product_id": "p1", "label": "10 Pack", "price": "$400", "unit_cost": "12.5", "stock_quantity": "3", "low_stock_threshold": 1, "sort_order": 0},
    {"id": "", "product_id": "p2", "label": "10mg", "price": 30},
    {"id": 21, "product_id": "p2", "label": "5mg", "price": "call us", "stock_quantity": 0},
    {"id": 31, "product_id": "p3", "label": "Standard", "price": 50, "is_unpublished": 1, "size_label": " 5  mg"},
    {"id": 41, "product_id": "p4", "label": "Single", "price": 60}
  ],
  "orders": [
    {"id": 5001, "form_id": "101", "created_at": 1772429400, "status": "shipped", "customer_name": "Ann  Lee",
     "order_items": "{\"items\": [{\"productName\": \"Reta 20\", \"optionLabel\": \"10 Pack\", \"quantity\": 1, \"price\": \"400\", \"option_id\": 12}]}"},
    {"id": "5002", "form_id": 101, "created_at": "2026-02-20T10:00:00Z", "status": "pending", "paid_at": null,
     "order_items": {"items": [{"productName": "Semax", "optionLabel": "5mg", "quantity": "2", "price": "", "option_id": 99}]}},
    {"id": 7001, "form_id": "zz9", "created_at": "2026-02-25T08:00:00Z", "status": "shipped", "paid_at": ""},
    {"id": 6001, "form_id": "f2", "created_at": "2026-02-20T09:00:00-05:00", "status": "cancelled", "paid_at": "2026-02-20"},
    {"id": null, "form_id": "f2", "created_at": "2026-01-01T09:00:00Z", "status": "shipped"},
    {"id": 6002, "form_id": "f5", "status": "return_received"}
  ]
})";
}

// GET forms/101/products as EZFormz answers it: the same products with
// their options inside, p2 first without a sort_order (its place, 0,
// stands in), and two entries the rows pass over.
inline const char* const EZ_PRODUCTS_101 = R"([
  {"id": "p2", "name": "Semax", "is_unpublished": " True ",
   "options": [{"id": "", "label": "10mg", "price": 30}, {"id": 21, "label": "5mg", "price": "call us", "stock_quantity": 0}, "junk"]},
  "not a product",
  {"name": "no id", "options": [{"id": 99, "label": "x"}]},
  {"id": "p3", "name": "BPC", "sort_order": 1,
   "options": [{"id": 31, "label": "Standard", "price": 50, "is_unpublished": 1, "size_label": " 5  mg"}]},
  {"id": "p1", "name": "Reta 20", "category": "GLP", "description": " A  peptide ", "sort_order": 2,
   "options": [{"id": 11, "label": "Single", "price": "45.00", "unit_cost": 0.01, "stock_quantity": "", "sort_order": 1},
               {"id": 12, "label": "10 Pack", "price": "$400", "unit_cost": "12.5", "stock_quantity": "3", "low_stock_threshold": 1, "sort_order": 0}]}
])";

}  // namespace kr::testing
