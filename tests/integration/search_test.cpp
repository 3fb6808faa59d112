// The global search over the ten kinds of record, through the real server's
// search feed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>

#include "app/app.h"
#include "as_person.h"

namespace kr::integration {
namespace search_test {

using nlohmann::ordered_json;
using web::Request;
using web::Response;

// Rows stepped by the search's own statements (each ends with its row
// limit) during the last request.
std::atomic<int> search_rows{0};

// Registers the ordinary pages, then adds a hook that runs ahead of each request. The hook sets
// the counter to zero and hangs a row trace on the connection that request will use, so a test can
// read the row count of one search right after making it.
void pages(web::App& app) {
  every_page(app);
  app.before_request("t_rows", [](Request& r) -> std::optional<Response> {
    search_rows = 0;
    // SQLite calls a row trace each time a statement yields a row, with the statement handle as
    // the third argument. The C interface takes a plain function pointer, so the lambda can't
    // capture, which is why the counter lives at namespace level. A second call on the same
    // connection replaces the earlier trace, so rows aren't counted twice.
    sqlite3_trace_v2(
        r.conn().handle(), SQLITE_TRACE_ROW,
        [](unsigned, void*, void* stmt, void*) {
          const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
          const size_t n = sql ? std::strlen(sql) : 0;
          // Both endings are eight characters long, and the length test keeps the pointer from
          // going before the start of the text. The match is on the very end of the SQL: a
          // statement with anything after its limit isn't counted.
          if (n > 8 && (std::strcmp(sql + n - 8, " LIMIT 8") == 0 || std::strcmp(sql + n - 8, " LIMIT 6") == 0))
            ++search_rows;
          return 0;
        },
        nullptr);
    // An empty optional means the hook has no answer of its own, so the request goes on to its
    // page.
    return std::nullopt;
  });
}

// The text goes into the URL as it stands, so callers pass it already percent-encoded: "%20%20" is
// two blanks and "%234321" is "#4321".
ordered_json search(Browser& b, const std::string& q) {
  auto r = b.get("/api/search?q=" + q);
  EXPECT_TRUE(r && r->status == 200);
  return r ? *json::parse(r->body) : ordered_json::array();
}

std::vector<std::string> labels(const ordered_json& found) {
  std::vector<std::string> out;
  for (const auto& x : found)
    out.push_back(x["type"].is_null() ? "null" : std::string(x["type"]) + ":" + std::string(x["label"]));
  return out;
}

// One record of each kind holding "zq".
void ten_kinds() {
  // P1 has no "zq" in it and only carries the lot and the set price; P-ZQ is the product to be
  // found.
  run("INSERT INTO products (sku, product_name) VALUES ('P1', 'Alpha'), ('P-ZQ', 'Beta')");
  run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('ZQ-1', 'P1', 5, 'Available')");
  run("INSERT INTO customers (customer_id, name, city, ship_to_state) VALUES ('C-001', 'Zq', 'Town', 'NY')");
  // The order's only "zq" is inside its tracking number, so it tests both the match on that column
  // and the extra tracking part in the result.
  run("INSERT INTO orders (order_id, order_date, status, tracking_number) VALUES "
      "('ORD-0001', '2026-01-01', 'Pending', '1ZQ77')");
  run("INSERT INTO vendors (vendor_id, vendor_name) VALUES ('V001', 'Zq Supplies')");
  run("INSERT INTO affiliates (affiliate_id, name) VALUES ('A-1', 'Aff Zq')");
  run("INSERT INTO promo_codes (code, active, discount_type, discount_value) VALUES ('ZQ10', 1, 'percent', 10)");
  run("INSERT INTO price_lists (id, name, percent_off, active) VALUES (1, 'Zq List', 12.5, 1)");
  run("INSERT INTO price_list_items (price_list_id, sku, price) VALUES (1, 'P1', 5)");
  run("INSERT INTO coa_files (filename, uploaded_at) VALUES ('zq.pdf', '2026-02-03T10:00:00')");
  run("INSERT INTO receipts (doc_type, vendor, amount, filename) VALUES ('Invoice', 'Zq Vendor', 0, 'r.pdf')");
}

TEST(Search, FindsEachKindRankedExactThenStartingThenTheRest) {
  AppServer s(pages);
  ten_kinds();
  Browser owner = browser(s);
  auto found = search(owner, "zQ");
  // "Zq" equals the query whatever the case, so it leads. The six labels from ZQ-1 to Zq Vendor
  // start with it. P-ZQ, the order and Aff Zq hold it further in and come last.
  EXPECT_EQ(labels(found), (std::vector<std::string>{"Customer:Zq", "Lot:ZQ-1", "Vendor:Zq Supplies", "Promo code:ZQ10",
                                                     "Price list:Zq List", "COA:zq.pdf", "Invoice:Zq Vendor",
                                                     "SKU:P-ZQ", "Order:ORD-0001", "Affiliate:Aff Zq"}));
  std::map<std::string, ordered_json> by;
  for (const auto& x : found) by[x["label"]] = x;
  EXPECT_EQ(by["ZQ-1"]["sub"], "Alpha \u00b7 Available");
  EXPECT_EQ(by["ZQ-1"]["url"], "/lots/ZQ-1");
  EXPECT_EQ(by["Zq"]["sub"], "C-001 \u00b7 Town, NY");
  EXPECT_EQ(by["ORD-0001"]["sub"], "\u2014 \u00b7 2026-01-01 \u00b7 Pending \u00b7 tracking 1ZQ77");
  EXPECT_EQ(by["ZQ10"]["sub"], "10% off \u00b7 0 orders");
  EXPECT_EQ(by["Aff Zq"]["sub"], "A-1");
  EXPECT_EQ(by["Zq List"]["sub"], "12.5% off retail \u00b7 1 set price \u00b7 0 customers");
  EXPECT_EQ(by["Zq List"]["url"], "/catalog/price-lists/1");
  EXPECT_EQ(by["zq.pdf"]["sub"], "no lot \u00b7 2026-02-03");
  EXPECT_EQ(by["zq.pdf"]["url"], "/coa/documents");
  EXPECT_EQ(by["Zq Vendor"]["sub"], "$0.00 \u00b7 r.pdf");
  EXPECT_EQ(by["Zq Vendor"]["url"], "/receipts?q=r.pdf");
  EXPECT_EQ(search(owner, "ORD-0001")[0]["sub"], "\u2014 \u00b7 2026-01-01 \u00b7 Pending")
      << "no tracking part when only the id matches";
  EXPECT_EQ(search(owner, "%20%20").size(), 0u) << "blanks only: the caller trims to nothing";

  // The searches above ran with no user accounts and saw every kind. The owner is made first, then
  // the clerk whose browser carries the new id.
  make_user("olive", "owner");
  Browser clerk = browser(s, make_user("otto", "order_entry"));
  EXPECT_EQ(labels(search(clerk, "zq")), (std::vector<std::string>{"Customer:Zq", "Lot:ZQ-1", "Price list:Zq List",
                                                                   "COA:zq.pdf", "SKU:P-ZQ", "Order:ORD-0001"}))
      << "no vendors, codes, affiliates or receipts without view_money";
}

TEST(Search, StoreNumbersAndTheRowBoundWithTheCutAfterThePermissionTest) {
  AppServer s(pages);
  {
    auto c = db::connect();
    c->execute("INSERT INTO products (sku, product_name) VALUES ('P1', 'Alpha')");
    // Twenty of each kind is more than either limit. The numbers run from 10 to 29, two digits
    // throughout, so text order and number order agree.
    for (int i = 0; i < 20; ++i) {
      const std::string n = std::to_string(10 + i);
      c->execute("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES (?, 'P1', 1, 'Available')",
                 {Value("LOT-K" + n)});
      c->execute("INSERT INTO customers (customer_id, name) VALUES (?, ?)", {Value("C-" + n), Value("K " + n)});
      c->execute("INSERT INTO orders (order_id, order_date, status, notes) VALUES (?, '2026-01-01', 'Pending', 'k')",
                 {Value("ORD-K" + n)});
      c->execute("INSERT INTO vendors (vendor_id, vendor_name) VALUES (?, ?)", {Value("V" + n), Value("K " + n)});
    }
    // This order has no "k" anywhere, so it stays out of the first search and is reachable through
    // the store's number 4321.
    c->execute("INSERT INTO orders (order_id, order_date, status) VALUES ('ORD-0500', '2026-03-01', 'Pending')");
    c->execute(
        "INSERT INTO woo_orders (store_id, woo_id, number, state, order_id) VALUES "
        "(1, 9, '4321', 'imported', 'ORD-0500')");
    // The server reads through its own connection and sees these rows only once they are
    // committed.
    c->commit();
  }
  Browser owner = browser(s);
  auto found = search(owner, "k");
  // Read this before the next search, because the hook resets the counter on each request.
  EXPECT_LE(search_rows.load(), 68);
  EXPECT_EQ(found.size(), 30u) << "lots, orders, customers and vendors: 8, 8, 8 and 6";
  // The ids start at LOT-K10, so index 7 is LOT-K17.
  EXPECT_EQ(labels(search(owner, "LOT-K"))[7], "Lot:LOT-K17") << "the first eight lots by id";
  EXPECT_EQ(labels(search(owner, "%234321")), std::vector<std::string>{"Order:ORD-0500"});
}

}  // namespace search_test
}  // namespace kr::integration
