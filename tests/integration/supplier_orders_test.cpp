// The supplier order list and the new supplier order form through the real
// server: a draft with the next PO number and its first line in kits, each
// refusal writing nothing and leaving the form free to send again, the
// reasons a first product isn't added, and two orders started at once.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "app/app.h"
#include "as_person.h"
#include "site/effects.h"

namespace kr::integration {
namespace {

using nlohmann::ordered_json;

const char* SUPPLIER_SHOWN[] = {"orders", "show",      "open_claim_orders", "open_claims", "open_count", "product",
                                "vendor", "last_cost", "last_unit",         "kit_size",    "vendors",    "products"};

void json_supplier_pages(web::App& app) {
  every_page(app);
  draw_as_json(app, std::vector<std::string>(std::begin(SUPPLIER_SHOWN), std::end(SUPPLIER_SHOWN)));
}

// A vendor, a product of each type and a costed lot of the vial product.
void business() {
  run("INSERT INTO vendors (vendor_id, vendor_name) VALUES ('V1', 'Ångström Labs'), ('V2', 'Borealis')");
  run("INSERT INTO products (sku, product_name, product_type, default_cdmo) VALUES "
      "('BPC-10', 'BPC 10 mg', 'Vial', 'Borealis'), ('LAB-A', 'Lab test', 'Testing service', NULL)");
  run("INSERT INTO lots (lot_id, sku, vials_received, vial_cost, date_received) VALUES "
      "('B1', 'BPC-10', 10, 8.5, '2026-03-01')");
}

int64_t orders() { return scalar("SELECT COUNT(*) FROM supplier_orders").as_int(); }

httplib::Params new_order(httplib::Params more) {
  httplib::Params base{{"vendor", "Borealis"}, {"shipping_and_fees", ""}, {"notes", ""}};
  for (auto& [k, v] : more) {
    base.erase(k);
    base.emplace(k, v);
  }
  return base;
}

TEST(NewSupplierOrder, StartsADraftWithItsFirstLineInKitsAndTheCodeStopsASecondOne) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  // The name typed between blanks, a no-break space among them; the cost
  // with a dollar sign and a thousands comma.
  auto fields = new_order({{"vendor", "\u00a0 Ångström Labs "},
                           {"sku", "BPC-10"},
                           {"kits", "3"},
                           {"unit", "unit"},
                           {"kit_cost", " $1,200 "},
                           {"shipping_and_fees", "45"},
                           {"notes", "  rush  "},
                           {"once", "first"}});
  auto r = send(b, "/supplier-orders/new", fields);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  const int64_t oid = scalar("SELECT id FROM supplier_orders").as_int();
  EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/" + std::to_string(oid));
  auto c = db::connect();
  auto o = c->execute("SELECT * FROM supplier_orders WHERE id = ?", {Value(oid)}).fetchone();
  EXPECT_EQ((*o)["po_number"].str(), "PO-1001");
  EXPECT_EQ((*o)["status"].str(), "Draft");
  EXPECT_EQ((*o)["vendor"].str(), "Ångström Labs");
  EXPECT_EQ((*o)["shipping_and_fees"].as_real(), 45.0);
  EXPECT_EQ((*o)["notes"].str(), "rush");
  EXPECT_TRUE((*o)["order_date"].is_none());
  auto ln = c->execute("SELECT * FROM supplier_order_lines WHERE order_id = ?", {Value(oid)}).fetchall();
  ASSERT_EQ(ln.size(), 1u);
  EXPECT_EQ(ln[0]["kits"].as_real(), 0.3) << "3 vials are 0.3 kits";
  EXPECT_EQ(ln[0]["unit"].str(), "unit");
  EXPECT_EQ(ln[0]["kit_cost"].as_real(), 12000.0) << "1,200 a vial";
  EXPECT_EQ(flashes(b), ordered_json::array({flash(
                            "ok", "Supplier order started with BPC-10. Add anything else, then mark it as placed.")}));

  auto again = send(b, "/supplier-orders/new", fields);
  EXPECT_EQ(again->get_header_value("Location"), "/supplier-orders/" + std::to_string(oid));
  EXPECT_EQ(orders(), 1);
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", site::ALREADY_DONE_TEXT)}));

  // Without a cost the line takes what a kit cost last time; without a
  // product the plain message; blank shipping is 0.
  send(b, "/supplier-orders/new", new_order({{"sku", "BPC-10"}, {"kits", "2"}, {"once", "second"}}));
  EXPECT_EQ(scalar("SELECT kit_cost FROM supplier_order_lines ORDER BY id DESC LIMIT 1").as_real(), 85.0);
  EXPECT_EQ(scalar("SELECT po_number FROM supplier_orders ORDER BY id DESC LIMIT 1").str(), "PO-1002");
  flashes(b);
  send(b, "/supplier-orders/new", new_order({{"once", "third"}}));
  EXPECT_EQ(scalar("SELECT shipping_and_fees FROM supplier_orders ORDER BY id DESC LIMIT 1").as_real(), 0.0);
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash("ok", "Supplier order started. Add its products, then mark it as placed.")}));
  auto logged = log_rows();
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& row) { return row.rfind("Started a supplier order|", 0) == 0; }),
            3);
}

TEST(NewSupplierOrder, EachRefusalWritesNothingAndTheSameFormCanBeSentAgain) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  struct Case {
    httplib::Params bad;
    std::string message;
    std::string to;
  };
  const Case cases[] = {
      {{{"vendor", "Nobody"}},
       "Pick the supplier (add it under Vendors if it's new).",
       "/supplier-orders/new?sku=BPC-10"},
      {{{"vendor", ""}}, "Pick the supplier (add it under Vendors if it's new).", "/supplier-orders/new?sku=BPC-10"},
      {{{"kit_cost", "-5"}}, "The cost must be 0 or more.", "/supplier-orders/new?sku=BPC-10"},
      {{{"kit_cost", "$abc"}}, "The cost must be 0 or more.", "/supplier-orders/new?sku=BPC-10"},
      {{{"shipping_and_fees", "-0.01"}},
       "Enter shipping & fees as an amount, e.g. 45.00.",
       "/supplier-orders/new?sku=BPC-10"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string code = "code" + std::to_string(++n);
    httplib::Params typed{{"sku", "BPC-10"}, {"kits", "2"}, {"once", code}};
    for (const auto& kv : c.bad) typed.emplace(kv);
    auto r = send(b, "/supplier-orders/new", new_order(typed));
    SCOPED_TRACE(c.message + " " + c.bad.begin()->second);
    EXPECT_EQ(r->get_header_value("Location"), c.to);
    EXPECT_EQ(flashes(b), ordered_json::array({flash("error", c.message)}));
    EXPECT_EQ(orders(), 0);
    EXPECT_TRUE(db::get_meta(*db::connect(), "po_next").is_none()) << "no PO number taken";
    // The typed values wait for the form.
    auto page = b.get(c.to);
    EXPECT_NE(page->body.find("value=\"2\""), std::string::npos);
    // Corrected and sent with the same code, it goes through.
    send(b, "/supplier-orders/new", new_order({{"sku", "BPC-10"}, {"kits", "2"}, {"once", code}}));
    EXPECT_EQ(orders(), 1);
    flashes(b);
    run("DELETE FROM supplier_order_lines");
    run("DELETE FROM supplier_orders");
    auto conn = db::connect();
    db::set_meta(*conn, "po_next", Value());
    conn->commit();
  }

  // Shipping that isn't a number is refused by the typed write.
  auto r = send(b, "/supplier-orders/new", new_order({{"shipping_and_fees", "lots"}, {"once", "x"}}));
  EXPECT_EQ(orders(), 0);
  auto said = flashes(b);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0][0], "error");
  EXPECT_EQ(said[0][1].get<std::string>().rfind("Not saved: ", 0), 0u) << said.dump();
  send(b, "/supplier-orders/new", new_order({{"once", "x"}}));
  EXPECT_EQ(orders(), 1) << "the code was released";
}

TEST(NewSupplierOrder, AFirstProductNotAddedSaysWhyAndLandsOnTheLines) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  struct Case {
    std::string sku, kits, message;
  };
  const Case cases[] = {
      {"NOPE", "2",
       "Supplier order started, but NOPE wasn't added because there's no product with that SKU. Pick the product "
       "here."},
      // An unknown SKU is named first, whatever the quantity.
      {"NOPE", "",
       "Supplier order started, but NOPE wasn't added because there's no product with that SKU. Pick the "
       "product here."},
      {"BPC-10", "",
       "Supplier order started, but BPC-10 wasn't added because How many was blank or not above 0. Add "
       "it here."},
      {"BPC-10", "0",
       "Supplier order started, but BPC-10 wasn't added because How many was blank or not above 0. "
       "Add it here."},
      {"BPC-10", "-1",
       "Supplier order started, but BPC-10 wasn't added because How many was blank or not above 0. "
       "Add it here."},
      {"BPC-10", "two",
       "Supplier order started, but BPC-10 wasn't added because How many was blank or not above 0. "
       "Add it here."},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto r = send(b, "/supplier-orders/new",
                  new_order({{"sku", c.sku}, {"kits", c.kits}, {"kit_cost", "-3"}, {"once", std::to_string(++n)}}));
    const int64_t oid = scalar("SELECT MAX(id) FROM supplier_orders").as_int();
    EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/" + std::to_string(oid) + "?sku=" + c.sku + "#lines");
    EXPECT_EQ(flashes(b), ordered_json::array({flash("warn", c.message)})) << c.sku << " " << c.kits;
  }
  EXPECT_EQ(orders(), n);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM supplier_order_lines").as_int(), 0);
}

TEST(NewSupplierOrder, TwoStartedAtTheSameInstantGetTwoNumbers) {
  AppServer s(every_page);
  business();
  Browser a = browser(s), b = browser(s);
  std::latch go(2);
  auto start = [&](Browser& who, const std::string& code) {
    go.arrive_and_wait();
    return send(who, "/supplier-orders/new", new_order({{"sku", "BPC-10"}, {"kits", "1"}, {"once", code}}))->status;
  };
  int sa = 0, sb = 0;
  std::thread ta([&] { sa = start(a, "ra"); });
  std::thread tb([&] { sb = start(b, "rb"); });
  ta.join();
  tb.join();
  EXPECT_EQ(sa, 302);
  EXPECT_EQ(sb, 302);
  auto c = db::connect();
  auto pos = c->execute("SELECT po_number FROM supplier_orders ORDER BY po_number").fetchall();
  ASSERT_EQ(pos.size(), 2u);
  EXPECT_EQ(pos[0][0].str(), "PO-1001");
  EXPECT_EQ(pos[1][0].str(), "PO-1002");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM supplier_order_lines").as_int(), 2);
}

TEST(NewSupplierOrder, TheFormStartsFromTheProductsLastOrder) {
  AppServer s(json_supplier_pages);
  business();
  Browser b = browser(s);
  auto page = [&](const std::string& path) { return *json::parse(b.get(path)->body); };
  auto plain = page("/supplier-orders/new");
  EXPECT_TRUE(plain["product"].is_null());
  EXPECT_TRUE(plain["vendor"].is_null());
  EXPECT_EQ(plain["last_unit"], "kit");
  EXPECT_EQ(plain["kit_size"], 10);
  EXPECT_EQ(plain["vendors"].size(), 2u);
  ASSERT_EQ(plain["products"].size(), 1u) << "only vial products";
  EXPECT_EQ(plain["products"][0]["sku"], "BPC-10");

  auto with = page("/supplier-orders/new?sku=BPC-10");
  EXPECT_EQ(with["vendor"], "Borealis") << "the product's maker";
  EXPECT_EQ(with["last_cost"], 85.0);
  EXPECT_EQ(with["last_unit"], "kit");
  EXPECT_EQ(page("/supplier-orders/new?sku=BPC-10&vendor=Other")["vendor"], "Other");
  auto kit = page("/supplier-orders/new?sku=LAB-A");
  EXPECT_EQ(kit["product"]["sku"], "LAB-A") << "any product type";
  EXPECT_TRUE(kit["last_cost"].is_null());
  EXPECT_TRUE(page("/supplier-orders/new?sku=NOPE")["product"].is_null());
}

TEST(SupplierOrderList, ShowsEachOrdersStateAndTheOpenClaims) {
  AppServer s(every_page);
  business();
  run("INSERT INTO supplier_orders (id, po_number, vendor, status, order_date) VALUES "
      "(1, 'PO-1001', 'Borealis', 'Placed', '2026-09-01'), (2, 'PO-1002', 'Borealis', 'Draft', NULL), "
      "(3, 'PO-1003', 'Borealis', 'Received', '2026-08-01')");
  run("INSERT INTO supplier_order_lines (order_id, sku, kits, kit_cost) VALUES (1, 'BPC-10', 2, 80), "
      "(3, 'BPC-10', 2, 80)");
  run("INSERT INTO lots (lot_id, sku, vials_received, supplier_order_line_id) VALUES ('R1', 'BPC-10', 5, 1), "
      "('R3', 'BPC-10', 15, 2)");
  run("INSERT INTO supplier_claims (order_id, kind, vials, value) VALUES (3, 'short', 5, 40)");
  Browser b = browser(s);
  auto open = b.get("/supplier-orders");
  ASSERT_EQ(open->status, 200);
  const std::string& html = open->body;
  EXPECT_NE(html.find("class=\"pill pending\">Part received<"), std::string::npos);
  EXPECT_NE(html.find("class=\"pill inactive\">Draft<"), std::string::npos);
  EXPECT_EQ(html.find("href=\"/supplier-orders/3\""), std::string::npos) << "a received order is not open";
  EXPECT_NE(html.find("2 open."), std::string::npos);
  EXPECT_NE(html.find("/supplier-orders/3#claims"), std::string::npos) << "the open claim links to its order";
  auto all = b.get("/supplier-orders?show=all")->body;
  EXPECT_NE(all.find("class=\"pill closed-short\">Closed short<"), std::string::npos);
  EXPECT_EQ(b.get("/supplier-orders?show=ALL")->body.find("Closed short"), std::string::npos);
  EXPECT_EQ(b.get("/supplier-orders/new")->status, 200);
}

}  // namespace
}  // namespace kr::integration
