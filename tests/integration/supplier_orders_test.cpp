// The supplier order list and the new supplier order form through the real
// server: a draft with the next PO number and its first line in kits, each
// refusal writing nothing and leaving the form free to send again, the
// reasons a first product isn't added, and two orders started at once.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "app/app.h"
#include "as_person.h"
#include "core/clock.h"
#include "pages/inventory/internal/supplier.h"
#include "site/effects.h"

namespace kr::integration {
namespace supplier_orders_test {

using nlohmann::ordered_json;

// These names go to draw_as_json, and the JSON tests below read page values such as open_lines,
// short_value and receive_error under the same spelling, so a name changed here has to be changed
// in those tests as well.
const char* SUPPLIER_SHOWN[] = {"orders",
                                "show",
                                "open_claim_orders",
                                "open_claims",
                                "open_count",
                                "product",
                                "vendor",
                                "last_cost",
                                "last_unit",
                                "kit_size",
                                "vendors",
                                "products",
                                "o",
                                "lines",
                                "lots",
                                "open_lines",
                                "short_vials",
                                "short_value",
                                "already_claimed",
                                "receive_error",
                                "claims",
                                "last_costs",
                                "last_units",
                                "sku"};

// Setup for the tests that check page values instead of markup. It registers the same pages as
// every_page, then hands over the names above, and those tests parse the response body as JSON.
void json_supplier_pages(web::App& app) {
  every_page(app);
  draw_as_json(app, std::vector<std::string>(std::begin(SUPPLIER_SHOWN), std::end(SUPPLIER_SHOWN)));
}

// A vendor, a product of each type and a costed lot of the vial product.
void business() {
  // The ids are fixed and every test calls this once, so each test has to start from a database
  // without these rows.
  run("INSERT INTO vendors (vendor_id, vendor_name) VALUES ('V1', 'Ångström Labs'), ('V2', 'Borealis')");
  // BPC-10 names Borealis as its maker, which the new order form offers as the vendor. LAB-A is
  // not a vial product and has no maker and no lot, so it covers the case with nothing to fill in.
  run("INSERT INTO products (sku, product_name, product_type, default_cdmo) VALUES "
      "('BPC-10', 'BPC 10 mg', 'Vial', 'Borealis'), ('LAB-A', 'Lab test', 'Testing service', NULL)");
  // The cost is per vial, and a kit is 10 vials, so 8.5 here becomes the last kit cost of 85.0
  // that later tests expect.
  run("INSERT INTO lots (lot_id, sku, vials_received, vial_cost, date_received) VALUES "
      "('B1', 'BPC-10', 10, 8.5, '2026-03-01')");
}

// Counts every order whatever its status, so a test can tell that a refusal or a resent form added
// none.
int64_t orders() { return scalar("SELECT COUNT(*) FROM supplier_orders").as_int(); }

// Builds the form fields with the caller's values laid over the defaults. For example, passing
// vendor "Nobody" sends that one value in place of "Borealis".
httplib::Params new_order(httplib::Params more) {
  httplib::Params base{{"vendor", "Borealis"}, {"shipping_and_fees", ""}, {"notes", ""}};
  for (auto& [k, v] : more) {
    // Params is a multimap, so emplace alone would keep the default and send the field twice.
    // Erasing first also means that if the caller repeats a key, its last value wins.
    base.erase(k);
    base.emplace(k, v);
  }
  return base;
}

// Sends one form twice with the same once code, then two more with fresh codes. The PO number of
// the second order also shows that the resent form used up no number.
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
  // ASSERT ends the test here when no response came back, before r is dereferenced on the next
  // line.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  // No id filter is needed because this is the only order at this point.
  const int64_t oid = scalar("SELECT id FROM supplier_orders").as_int();
  EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/" + std::to_string(oid));
  auto c = db::connect();
  auto o = c->execute("SELECT * FROM supplier_orders WHERE id = ?", {Value(oid)}).fetchone();
  EXPECT_EQ((*o)["po_number"].str(), "PO-1001");
  EXPECT_EQ((*o)["status"].str(), "Draft");
  // The blanks and the no-break space are gone from the ends, and the inner space and the
  // non-ASCII letter are intact.
  EXPECT_EQ((*o)["vendor"].str(), "Ångström Labs");
  EXPECT_EQ((*o)["shipping_and_fees"].as_real(), 45.0);
  EXPECT_EQ((*o)["notes"].str(), "rush");
  EXPECT_TRUE((*o)["order_date"].is_none());
  auto ln = c->execute("SELECT * FROM supplier_order_lines WHERE order_id = ?", {Value(oid)}).fetchall();
  ASSERT_EQ(ln.size(), 1u);
  // Quantity and cost are stored per kit even when typed per vial, and unit keeps how they were
  // typed. The total is the same either way: 3 vials at 1,200 and 0.3 kits at 12,000 both make
  // 3,600.
  EXPECT_EQ(ln[0]["kits"].as_real(), 0.3) << "3 vials are 0.3 kits";
  EXPECT_EQ(ln[0]["unit"].str(), "unit");
  EXPECT_EQ(ln[0]["kit_cost"].as_real(), 12000.0) << "1,200 a vial";
  // Reading the messages also uses them up, so the next check sees just what the next request
  // said. A bare flashes(b) further down is there to drop messages a test doesn't look at.
  EXPECT_EQ(flashes(b), ordered_json::array({flash(
                            "ok", "Supplier order started with BPC-10. Add anything else, then mark it as placed.")}));

  // The same fields with the same once code lead back to the order already made, with a message
  // that it was done before.
  auto again = send(b, "/supplier-orders/new", fields);
  EXPECT_EQ(again->get_header_value("Location"), "/supplier-orders/" + std::to_string(oid));
  EXPECT_EQ(orders(), 1);
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", site::ALREADY_DONE_TEXT)}));

  // Without a cost the line takes what a kit cost last time; without a
  // product the plain message; blank shipping is 0.
  send(b, "/supplier-orders/new", new_order({{"sku", "BPC-10"}, {"kits", "2"}, {"once", "second"}}));
  // The 85 is the lot's 8.5 a vial times 10. The 12,000 on the draft line added above does not
  // count as what a kit cost last time.
  EXPECT_EQ(scalar("SELECT kit_cost FROM supplier_order_lines ORDER BY id DESC LIMIT 1").as_real(), 85.0);
  EXPECT_EQ(scalar("SELECT po_number FROM supplier_orders ORDER BY id DESC LIMIT 1").str(), "PO-1002");
  flashes(b);
  send(b, "/supplier-orders/new", new_order({{"once", "third"}}));
  EXPECT_EQ(scalar("SELECT shipping_and_fees FROM supplier_orders ORDER BY id DESC LIMIT 1").as_real(), 0.0);
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash("ok", "Supplier order started. Add its products, then mark it as placed.")}));
  auto logged = log_rows();
  // rfind with position 0 tests whether the row starts with the label. The three are the orders
  // with codes first, second and third; the resent form adds no row.
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& row) { return row.rfind("Started a supplier order|", 0) == 0; }),
            3);
}

// Every case goes through the same round: a bad form is refused, the database is unchanged, the
// form page still holds what was typed, and the corrected form passes with the code that was just
// refused. The round then clears its rows for the next case.
TEST(NewSupplierOrder, EachRefusalWritesNothingAndTheSameFormCanBeSentAgain) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  struct Case {
    // The fields that make the form wrong, added to an otherwise good one.
    httplib::Params bad;
    std::string message;
    std::string to;
  };
  // Both "-5" and "$abc" get the cost message. A dollar sign alone is no reason to refuse, as the
  // first test shows, so the second fails on its letters.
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
    // Each case needs its own code, because the previous case ended with a successful order and
    // its code would now be answered as already done.
    const std::string code = "code" + std::to_string(++n);
    httplib::Params typed{{"sku", "BPC-10"}, {"kits", "2"}, {"once", code}};
    // emplace adds without replacing, which works because vendor, kit_cost and shipping_and_fees
    // are not among the fields typed above. A case with a bad sku or kits would send that key to
    // new_order twice.
    for (const auto& kv : c.bad) typed.emplace(kv);
    auto r = send(b, "/supplier-orders/new", new_order(typed));
    // Two pairs of cases share a message, so the trace adds the bad value to tell which one
    // failed.
    SCOPED_TRACE(c.message + " " + c.bad.begin()->second);
    EXPECT_EQ(r->get_header_value("Location"), c.to);
    EXPECT_EQ(flashes(b), ordered_json::array({flash("error", c.message)}));
    EXPECT_EQ(orders(), 0);
    // The next number is stored along with a saved order, so a refused form must leave the counter
    // unset and cause no gap in the PO numbers.
    EXPECT_TRUE(db::get_meta(*db::connect(), "po_next").is_none()) << "no PO number taken";
    // The typed values wait for the form.
    auto page = b.get(c.to);
    // The 2 is the quantity from the refused form, which the redirect alone does not carry: the
    // address has just the sku.
    EXPECT_NE(page->body.find("value=\"2\""), std::string::npos);
    // Corrected and sent with the same code, it goes through.
    send(b, "/supplier-orders/new", new_order({{"sku", "BPC-10"}, {"kits", "2"}, {"once", code}}));
    EXPECT_EQ(orders(), 1);
    flashes(b);
    // Back to no orders, no lines and no stored number. Without this the next case would fail its
    // checks for zero orders and an unset po_next.
    run("DELETE FROM supplier_order_lines");
    run("DELETE FROM supplier_orders");
    auto conn = db::connect();
    // An empty Value makes get_meta report none again. The commit is needed because the next check
    // reads through a connection of its own.
    db::set_meta(*conn, "po_next", Value());
    conn->commit();
  }

  // Shipping that isn't a number is refused by the typed write.
  auto r = send(b, "/supplier-orders/new", new_order({{"shipping_and_fees", "lots"}, {"once", "x"}}));
  EXPECT_EQ(orders(), 0);
  auto said = flashes(b);
  // Stops the test if there isn't exactly one message, since the next lines index into it.
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0][0], "error");
  // Just the start of the message is fixed here; on a mismatch the whole of it is printed.
  EXPECT_EQ(said[0][1].get<std::string>().rfind("Not saved: ", 0), 0u) << said.dump();
  send(b, "/supplier-orders/new", new_order({{"once", "x"}}));
  EXPECT_EQ(orders(), 1) << "the code was released";
}

// A problem with the first product does not refuse the order. The order is made without a line,
// the message is a warning, and the redirect carries the sku to the lines section so the product
// can be added there.
TEST(NewSupplierOrder, AFirstProductNotAddedSaysWhyAndLandsOnTheLines) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  struct Case {
    // The message repeats the sku as typed, so the expected text is written out in full for every
    // case.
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
    // Every case also sends a cost of -3, which would refuse the whole order if the product were
    // otherwise fine. The expected results show that an unknown product or a bad quantity is
    // settled before the cost matters.
    auto r = send(b, "/supplier-orders/new",
                  new_order({{"sku", c.sku}, {"kits", c.kits}, {"kit_cost", "-3"}, {"once", std::to_string(++n)}}));
    // Orders from earlier cases are still there, so the highest id picks out the one just made.
    const int64_t oid = scalar("SELECT MAX(id) FROM supplier_orders").as_int();
    EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/" + std::to_string(oid) + "?sku=" + c.sku + "#lines");
    EXPECT_EQ(flashes(b), ordered_json::array({flash("warn", c.message)})) << c.sku << " " << c.kits;
  }
  // n has counted the cases, so this checks one order for each of them, while the next line checks
  // that none got a product line.
  EXPECT_EQ(orders(), n);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM supplier_order_lines").as_int(), 0);
}

// Two sessions send at the same moment, and the PO numbers must still come out distinct and
// without a gap.
TEST(NewSupplierOrder, TwoStartedAtTheSameInstantGetTwoNumbers) {
  AppServer s(every_page);
  business();
  // Separate browsers, so that neither thread shares a session or a client object with the other.
  Browser a = browser(s), b = browser(s);
  // The count must equal the number of threads calling start. With fewer arrivals the ones waiting
  // would block forever.
  std::latch go(2);
  // Waits until both threads are here, then sends. The codes differ, so neither form can be taken
  // for a resend of the other.
  auto start = [&](Browser& who, const std::string& code) {
    go.arrive_and_wait();
    return send(who, "/supplier-orders/new", new_order({{"sku", "BPC-10"}, {"kits", "1"}, {"once", code}}))->status;
  };
  int sa = 0, sb = 0;
  std::thread ta([&] { sa = start(a, "ra"); });
  std::thread tb([&] { sb = start(b, "rb"); });
  // Both threads write to locals of this test, so they have to finish before sa and sb are read
  // and before the browsers go out of scope.
  ta.join();
  tb.join();
  EXPECT_EQ(sa, 302);
  EXPECT_EQ(sb, 302);
  auto c = db::connect();
  // Which thread gets which number is not fixed, so the numbers are sorted and compared without
  // asking whose they are.
  auto pos = c->execute("SELECT po_number FROM supplier_orders ORDER BY po_number").fetchall();
  ASSERT_EQ(pos.size(), 2u);
  EXPECT_EQ(pos[0][0].str(), "PO-1001");
  EXPECT_EQ(pos[1][0].str(), "PO-1002");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM supplier_order_lines").as_int(), 2);
}

// Checks what the form is filled with in four situations: no product asked for, a known one, one
// given together with a vendor, and an unknown one.
TEST(NewSupplierOrder, TheFormStartsFromTheProductsLastOrder) {
  AppServer s(json_supplier_pages);
  business();
  Browser b = browser(s);
  // Fetches a path and parses the body, which works because this server draws its pages as JSON.
  auto page = [&](const std::string& path) { return *json::parse(b.get(path)->body); };
  auto plain = page("/supplier-orders/new");
  EXPECT_TRUE(plain["product"].is_null());
  EXPECT_TRUE(plain["vendor"].is_null());
  // With no product to look up, the form falls back to ordering by the kit.
  EXPECT_EQ(plain["last_unit"], "kit");
  EXPECT_EQ(plain["kit_size"], 10);
  EXPECT_EQ(plain["vendors"].size(), 2u);
  // LAB-A is a testing service and is left out of the list. ASSERT guards the index on the next
  // line.
  ASSERT_EQ(plain["products"].size(), 1u) << "only vial products";
  EXPECT_EQ(plain["products"][0]["sku"], "BPC-10");

  auto with = page("/supplier-orders/new?sku=BPC-10");
  EXPECT_EQ(with["vendor"], "Borealis") << "the product's maker";
  EXPECT_EQ(with["last_cost"], 85.0);
  EXPECT_EQ(with["last_unit"], "kit");
  // A vendor in the address wins over the product's maker, and it is passed on even though no
  // vendor of that name exists.
  EXPECT_EQ(page("/supplier-orders/new?sku=BPC-10&vendor=Other")["vendor"], "Other");
  // LAB-A is not among the products offered, yet it is accepted when the address names it. With no
  // lot and no earlier line it has no last cost.
  auto kit = page("/supplier-orders/new?sku=LAB-A");
  EXPECT_EQ(kit["product"]["sku"], "LAB-A") << "any product type";
  EXPECT_TRUE(kit["last_cost"].is_null());
  EXPECT_TRUE(page("/supplier-orders/new?sku=NOPE")["product"].is_null());
}

// The state shown is worked out from status and deliveries together. Order 1 is Placed with 5 of
// 20 vials in, so it reads Part received; order 3 is Received with 15 of 20, so it reads Closed
// short.
TEST(SupplierOrderList, ShowsEachOrdersStateAndTheOpenClaims) {
  AppServer s(every_page);
  business();
  run("INSERT INTO supplier_orders (id, po_number, vendor, status, order_date) VALUES "
      "(1, 'PO-1001', 'Borealis', 'Placed', '2026-09-01'), (2, 'PO-1002', 'Borealis', 'Draft', NULL), "
      "(3, 'PO-1003', 'Borealis', 'Received', '2026-08-01')");
  // No ids are given, so the lines become 1 and 2 in this order, and the lots below point at them
  // by those numbers.
  run("INSERT INTO supplier_order_lines (order_id, sku, kits, kit_cost) VALUES (1, 'BPC-10', 2, 80), "
      "(3, 'BPC-10', 2, 80)");
  run("INSERT INTO lots (lot_id, sku, vials_received, supplier_order_line_id) VALUES ('R1', 'BPC-10', 5, 1), "
      "('R3', 'BPC-10', 15, 2)");
  // Order 3 is missing 20 - 15 = 5 vials, and at 80 a kit a vial costs 8, which gives the value of
  // 40.
  run("INSERT INTO supplier_claims (order_id, kind, vials, value) VALUES (3, 'short', 5, 40)");
  Browser b = browser(s);
  auto open = b.get("/supplier-orders");
  ASSERT_EQ(open->status, 200);
  const std::string& html = open->body;
  EXPECT_NE(html.find("class=\"pill pending\">Part received<"), std::string::npos);
  EXPECT_NE(html.find("class=\"pill inactive\">Draft<"), std::string::npos);
  // The closing quote matters: the page does link to this order's claims, and without the quote
  // that address would match as well.
  EXPECT_EQ(html.find("href=\"/supplier-orders/3\""), std::string::npos) << "a received order is not open";
  // The two are the Placed order and the Draft.
  EXPECT_NE(html.find("2 open."), std::string::npos);
  EXPECT_NE(html.find("/supplier-orders/3#claims"), std::string::npos) << "the open claim links to its order";
  auto all = b.get("/supplier-orders?show=all")->body;
  EXPECT_NE(all.find("class=\"pill closed-short\">Closed short<"), std::string::npos);
  // The show value is matched exactly, so "ALL" gives the usual list of open orders.
  EXPECT_EQ(b.get("/supplier-orders?show=ALL")->body.find("Closed short"), std::string::npos);
  EXPECT_EQ(b.get("/supplier-orders/new")->status, 200);
}

// Order 1 (placed, 100 of shipping and fees) with three lines of BPC-10:
//   line 1: 2 kits at 80, 5 vials in lot A1 carrying 10 of the shipping;
//   line 2: 1 kit ordered as single vials at 120 a kit, 4 vials claimed short;
//   line 3: 1 kit, all 10 vials in lot A0 (undated), 3 vials claimed short.
// Today's first suggested lot id is already a lot.
void order_with_deliveries() {
  run("INSERT INTO supplier_orders (id, po_number, vendor, status, order_date, shipping_and_fees) VALUES "
      "(1, 'PO-1001', 'Borealis', 'Placed', '2026-09-01', 100)");
  run("INSERT INTO supplier_order_lines (id, order_id, sku, kits, unit, kit_cost) VALUES "
      "(1, 1, 'BPC-10', 2, 'kit', 80), (2, 1, 'BPC-10', 1, 'unit', 120), (3, 1, 'BPC-10', 1, 'kit', NULL)");
  // The 10 carried by A1 leaves 100 - 10 = 90 of shipping to share out.
  run("INSERT INTO lots (lot_id, sku, vials_received, supplier_order_line_id, date_received, shipping_and_fees) "
      "VALUES ('A1', 'BPC-10', 5, 1, '2026-09-05', 10), ('A0', 'BPC-10', 10, 3, NULL, 0)");
  run("INSERT INTO supplier_claims (order_id, line_id, sku, kind, vials) VALUES (1, 2, 'BPC-10', 'short', 4), "
      "(1, 3, 'BPC-10', 'short', 3), (1, 1, 'BPC-10', 'damaged', 2)");
  const std::string today = clock::today();
  // Written in lower case while the page offers ids in upper case, so the suggestion has to be
  // compared without regard to case. The digits are month and day: 2026-09-05 gives 0905.
  run("INSERT INTO lots (lot_id, sku) VALUES (?, 'BPC-10')",
      {Value("bpc-10-" + today.substr(5, 2) + today.substr(8, 2))});
}

TEST(SupplierOrderPage, SharesTheShippingLeftAndOffersDistinctLotIds) {
  AppServer s(json_supplier_pages);
  business();
  order_with_deliveries();
  Browser b = browser(s);
  auto r = b.get("/supplier-orders/1");
  ASSERT_EQ(r->status, 200);
  auto page = *json::parse(r->body);
  const std::string today = clock::today();
  const std::string mmdd = today.substr(5, 2) + today.substr(8, 2);
  ASSERT_EQ(page["open_lines"].size(), 2u) << "the fully received line is not open";
  // 90 of shipping still to give over 2.5 kits to come: 1.5 and 1 of them.
  EXPECT_EQ(page["open_lines"][0]["share"], 54.0);
  EXPECT_EQ(page["open_lines"][1]["share"], 36.0);
  EXPECT_EQ(page["open_lines"][0]["shown_left"], 1.5);
  EXPECT_EQ(page["open_lines"][1]["shown_left"], 10.0) << "a unit line's left in vials";
  EXPECT_EQ(page["open_lines"][0]["lot_id"], "BPC-10-" + mmdd + "-2") << "the taken id is skipped";
  EXPECT_EQ(page["open_lines"][1]["lot_id"], "BPC-10-" + mmdd + "-3") << "two lines of one product, two ids";
  // Missing 15 (line 1) and 10 less 4 claimed (line 2); line 3 has nothing
  // missing, so its short claim doesn't count.
  EXPECT_EQ(page["short_vials"], 21.0);
  EXPECT_EQ(page["short_value"], 15 * 8.0 + 6 * 12.0);
  EXPECT_EQ(page["already_claimed"], 4.0);
  // Four lots of BPC-10 exist by now, but B1 and the one with today's id belong to no line of this
  // order.
  ASSERT_EQ(page["lots"].size(), 2u);
  EXPECT_EQ(page["lots"][0]["lot_id"], "A0") << "an undated lot first";
  EXPECT_EQ(page["lots"][0]["line_id"], 3);
  // One kit at 120 is shown as 10 vials at 12, because this line was ordered in vials.
  EXPECT_EQ(page["lines"][1]["shown_qty"], 10.0);
  EXPECT_EQ(page["lines"][1]["shown_cost"], 12.0);
  EXPECT_EQ(page["claims"].size(), 3u);
  EXPECT_EQ(page["last_units"]["BPC-10"], "kit") << "the newest line's unit";
  // This still comes from lot B1 at 8.5 a vial, not from the 80 or 120 on the order's own lines.
  EXPECT_EQ(page["last_costs"]["BPC-10"], 85.0);
  EXPECT_TRUE(page["receive_error"].is_null());

  EXPECT_EQ(b.get("/supplier-orders/99")->status, 404);
  run("INSERT INTO supplier_orders (id, po_number, vendor, status) VALUES (2, 'PO-1002', 'Borealis', 'Draft')");
  auto empty = *json::parse(b.get("/supplier-orders/2")->body);
  EXPECT_EQ(empty["open_lines"].size(), 0u);
  // An order without lines gives sums of 0, not null.
  EXPECT_EQ(empty["short_vials"], 0.0);
  EXPECT_EQ(empty["short_value"], 0.0);
}

// A delivery refused on one order: its page shows the reason once; another
// order's page leaves it for its own.
void refusing_receive(web::App& app) {
  json_supplier_pages(app);
  // An extra POST address under the endpoint name of the receive page. It goes straight to the
  // refusal, so the test needs no delivery form that would really be refused.
  app.route_also("/supplier-orders/<int:oid>/refuse", "supplier_order_receive", {"POST"}, [](web::Request& r) {
    return pages::internal::_receive_refused(r, r.int_view_arg("oid"), "Nothing came.");
  });
}

TEST(SupplierOrderPage, ARefusedDeliveryIsShownOnceOnItsOwnOrderOnly) {
  AppServer s(refusing_receive);
  business();
  order_with_deliveries();
  run("INSERT INTO supplier_orders (id, po_number, vendor, status) VALUES (2, 'PO-1002', 'Borealis', 'Placed')");
  Browser b = browser(s);
  auto r = send(b, "/supplier-orders/1/refuse", {{"kits_1", "3"}});
  EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/1#receive");
  // Each call loads the order's page, and loading the right page uses the message up, so the order
  // of the three calls below is part of the test.
  auto why = [&](int oid) {
    return (*json::parse(b.get("/supplier-orders/" + std::to_string(oid))->body))["receive_error"];
  };
  // Asked before order 1 on purpose: order 2 must neither show the reason nor use it up, or the
  // next check would find nothing.
  EXPECT_TRUE(why(2).is_null());
  EXPECT_EQ(why(1), "Nothing came.");
  EXPECT_TRUE(why(1).is_null()) << "shown once";
}

TEST(SupplierOrderPage, DrawsEveryStateOfAnOrder) {
  AppServer s(every_page);
  business();
  order_with_deliveries();
  // The cancelled order has no vendor, so its page must also draw without a name to show.
  run("INSERT INTO supplier_orders (id, po_number, vendor, status) VALUES (2, 'PO-1002', 'Borealis', 'Draft'), "
      "(3, 'PO-1003', 'Borealis', 'Received'), (4, 'PO-1004', NULL, 'Cancelled')");
  Browser b = browser(s);
  auto placed = b.get("/supplier-orders/1");
  ASSERT_EQ(placed->status, 200);
  const std::string& html = placed->body;
  for (const char* part : {"id=\"lines\"", "id=\"receive\"", "id=\"claims\"", "Damaged and Short", "Mark complete",
                           "Cancel order", "name=\"ship_offered_1\" value=\"54.00\"", "name=\"kits_2\""})
    EXPECT_NE(html.find(part), std::string::npos) << part;
  EXPECT_EQ(html.find("Mark as placed"), std::string::npos) << "only a draft is placed";
  for (int oid : {2, 3, 4}) EXPECT_EQ(b.get("/supplier-orders/" + std::to_string(oid))->status, 200) << oid;
  EXPECT_NE(b.get("/supplier-orders/2")->body.find("Mark as placed"), std::string::npos);
  EXPECT_NE(b.get("/supplier-orders/2?sku=BPC-10")->body.find("<option value=\"BPC-10\" selected"), std::string::npos)
      << "the product asked for is chosen in the add-line form";
}

// A draft PO-1001 with one line of 2 kits of BPC-10 at 80, a placed PO-1002
// and a received PO-1003.
void orders_to_edit() {
  // The ids are fixed because the tests write them into the addresses. Order 4 is cancelled and
  // serves as the order that can't be edited.
  run("INSERT INTO supplier_orders (id, po_number, vendor, status, order_date, expected_date, shipping_and_fees) "
      "VALUES (1, 'PO-1001', 'Borealis', 'Draft', '2026-09-01', '2026-10-01', 5), "
      "(2, 'PO-1002', 'Borealis', 'Placed', '2026-09-02', NULL, 0), "
      "(3, 'PO-1003', 'Borealis', 'Received', '2026-08-01', NULL, 0), "
      "(4, 'PO-1004', 'Borealis', 'Cancelled', NULL, NULL, 0)");
  run("INSERT INTO supplier_order_lines (id, order_id, sku, kits, unit, kit_cost) VALUES (1, 1, 'BPC-10', 2, 'kit', "
      "80)");
}

TEST(SupplierOrderEditing, SavingTheHeaderAndTheShippingAndFees) {
  AppServer s(every_page);
  business();
  orders_to_edit();
  Browser b = browser(s);
  // Opens a new connection for every look, so it sees what the server has committed. The row has
  // to exist, since the result is dereferenced without a check.
  auto order = [](int oid) {
    return *db::connect()->execute("SELECT * FROM supplier_orders WHERE id = ?", {Value(oid)}).fetchone();
  };

  auto r = send(b, "/supplier-orders/1/save", {{"shipping_and_fees", " 45 "}});
  // A form that sends shipping and fees goes back to the lines section with a message naming the
  // amount; the header form below goes back to the top of the page.
  EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/1#lines");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Shipping & fees for PO-1001 set to $45.00.")}));
  EXPECT_EQ(order(1)["shipping_and_fees"].as_real(), 45.0);
  send(b, "/supplier-orders/1/save", {{"shipping_and_fees", ""}});
  EXPECT_EQ(order(1)["shipping_and_fees"].as_real(), 0.0) << "blank is 0";
  flashes(b);
  // "$45" is refused here, unlike in the cost field of a line, where a dollar sign is read
  // through.
  for (const char* bad : {"-5", "45 USD", "$45"}) {
    // The notes and the blank date are sent along to show that one bad amount stops the whole
    // form. On a draft that blank date would otherwise clear the order date.
    r = send(b, "/supplier-orders/1/save", {{"shipping_and_fees", bad}, {"notes", "changed"}, {"order_date", ""}});
    EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/1#lines");
    EXPECT_EQ(flashes(b), ordered_json::array({flash("error", "Enter shipping & fees as an amount, e.g. 45.00.")}))
        << bad;
    EXPECT_EQ(order(1)["shipping_and_fees"].as_real(), 0.0);
    EXPECT_TRUE(order(1)["notes"].is_none()) << "nothing of the form is saved";
    EXPECT_EQ(order(1)["order_date"].str(), "2026-09-01");
  }

  // The header: a draft's blank date clears it, a placed order keeps its
  // date; an unknown vendor leaves the vendor; a known one as spelled.
  r = send(b, "/supplier-orders/1/save", {{"vendor", "Nobody"}, {"order_date", ""}, {"notes", "  call first "}});
  EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/1");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "PO-1001 saved.")}));
  EXPECT_TRUE(order(1)["order_date"].is_none());
  EXPECT_EQ(order(1)["notes"].str(), "call first");
  // The unknown vendor is passed over without an error, and the notes and date of the same form
  // are still saved.
  EXPECT_EQ(order(1)["vendor"].str(), "Borealis");
  send(b, "/supplier-orders/2/save", {{"vendor", " Ångström Labs "}, {"order_date", ""}, {"notes", ""}});
  EXPECT_EQ(order(2)["order_date"].str(), "2026-09-02");
  EXPECT_EQ(order(2)["vendor"].str(), "Ångström Labs");
  // Blank notes are stored as null, not as an empty text.
  EXPECT_TRUE(order(2)["notes"].is_none());
  flashes(b);
  r = send(b, "/supplier-orders/2/save", {{"order_date", "someday"}});
  EXPECT_EQ(flashes(b)[0][1].get<std::string>().rfind("Not saved: ", 0), 0u);
  EXPECT_EQ(order(2)["order_date"].str(), "2026-09-02");
  EXPECT_EQ(send(b, "/supplier-orders/4/save", {{"notes", "x"}})->status, 400);
  EXPECT_EQ(send(b, "/supplier-orders/99/save", {{"notes", "x"}})->status, 404);
  auto logged = log_rows();
  // Refused saves are logged too: two good amounts, three bad ones, two header saves, the bad
  // date, the cancelled order and the unknown order make ten.
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& row) { return row.rfind("Changed a supplier order|", 0) == 0; }),
            10);
}

// Covers a line typed in vials, one in kits with the cost left blank, refusals that keep the typed
// quantity and free the code, the wording for a business that counts units, and orders that can't
// take a line.
TEST(SupplierOrderEditing, AddingALineInKitsOrUnits) {
  AppServer s(every_page);
  business();
  orders_to_edit();
  Browser b = browser(s);
  auto last_line = [] {
    return *db::connect()->execute("SELECT * FROM supplier_order_lines ORDER BY id DESC LIMIT 1").fetchone();
  };
  auto lines = [] { return scalar("SELECT COUNT(*) FROM supplier_order_lines").as_int(); };

  auto r = send(b, "/supplier-orders/2/lines",
                {{"sku", "BPC-10"}, {"kits", "15"}, {"unit", "unit"}, {"kit_cost", "12"}, {"once", "a"}});
  EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/2#lines");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Added 15 vials of BPC-10.")}));
  // 15 vials are 15 / 10 = 1.5 kits, and 12 a vial is 120 a kit.
  EXPECT_EQ(last_line()["kits"].as_real(), 1.5);
  EXPECT_EQ(last_line()["kit_cost"].as_real(), 120.0);
  EXPECT_EQ(last_line()["unit"].str(), "unit");
  // Sent again: nothing more.
  send(b, "/supplier-orders/2/lines",
       {{"sku", "BPC-10"}, {"kits", "15"}, {"unit", "unit"}, {"kit_cost", "12"}, {"once", "a"}});
  // The two are the line set up on order 1 and the one just added to order 2.
  EXPECT_EQ(lines(), 2);
  flashes(b);
  // No unit is sent here, and the quantity is then read as kits.
  send(b, "/supplier-orders/2/lines", {{"sku", "BPC-10"}, {"kits", "2"}, {"kit_cost", ""}, {"once", "b"}});
  EXPECT_EQ(last_line()["kit_cost"].as_real(), 85.0) << "blank takes the last kit cost";
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Added 2 kits of BPC-10.")}));
  send(b, "/supplier-orders/2/lines", {{"sku", "LAB-A"}, {"kits", "1"}, {"kit_cost", "$1,200"}, {"once", "c"}});
  EXPECT_EQ(last_line()["kit_cost"].as_real(), 1200.0) << "a dollar sign and a comma are read through";
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Added 1 kit of LAB-A.")}));

  struct Case {
    httplib::Params typed;
    std::string message;
  };
  // The question about quantity follows the unit of the form: kits when none is sent, vials when
  // it is "unit".
  const Case refused[] = {
      {{{"sku", ""}, {"kits", "2"}}, "Pick the product."},
      {{{"sku", "NOPE"}, {"kits", "2"}}, "Pick the product."},
      {{{"sku", "BPC-10"}, {"kits", "0"}}, "How many kits? (a kit is 10 vials)"},
      {{{"sku", "BPC-10"}, {"kits", ""}}, "How many kits? (a kit is 10 vials)"},
      {{{"sku", "BPC-10"}, {"kits", "two"}, {"unit", "unit"}}, "How many vials?"},
      {{{"sku", "BPC-10"}, {"kits", "2"}, {"kit_cost", "-1"}}, "The cost must be 0 or more."},
      {{{"sku", "BPC-10"}, {"kits", "2"}, {"kit_cost", "abc"}}, "The cost must be 0 or more."},
  };
  const int64_t before = lines();
  for (const auto& c : refused) {
    httplib::Params typed = c.typed;
    // All cases share one code. Had a refusal kept it, the next case would be answered as already
    // done and not with its own message.
    typed.emplace("once", "refused");
    r = send(b, "/supplier-orders/2/lines", typed);
    EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/2#lines");
    EXPECT_EQ(flashes(b), ordered_json::array({flash("error", c.message)})) << c.typed.begin()->second;
    EXPECT_EQ(lines(), before);
    // The form must come back with the quantity exactly as typed, including "two" and the blank.
    EXPECT_NE(b.get("/supplier-orders/2")
                  ->body.find("id=\"a-kits\" name=\"kits\" value=\"" + c.typed.find("kits")->second + "\""),
              std::string::npos)
        << "the typed quantity is filled back in";
  }
  send(b, "/supplier-orders/2/lines", {{"sku", "BPC-10"}, {"kits", "1"}, {"once", "refused"}});
  EXPECT_EQ(lines(), before + 1) << "the refused form's code is still free";
  flashes(b);

  // The count word of a business that counts units.
  run("INSERT INTO meta (k, v) VALUES ('count_word', 'unit')");
  // The count word replaces "vials" in the messages, also in the note on what a kit holds. The
  // code "u" is refused twice here and still works the third time.
  send(b, "/supplier-orders/2/lines", {{"sku", "BPC-10"}, {"kits", "x"}, {"unit", "unit"}, {"once", "u"}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error", "How many units?")}));
  send(b, "/supplier-orders/2/lines", {{"sku", "BPC-10"}, {"kits", "x"}, {"once", "u"}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error", "How many kits? (a kit is 10 units)")}));
  send(b, "/supplier-orders/2/lines", {{"sku", "BPC-10"}, {"kits", "1"}, {"unit", "unit"}, {"once", "u"}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Added 1 unit of BPC-10.")}));

  const int64_t now = lines();
  r = send(b, "/supplier-orders/3/lines", {{"sku", "BPC-10"}, {"kits", "1"}, {"once", "v"}});
  // The received order's redirect has no #lines, unlike the refusals above that concern the typed
  // values.
  EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/3");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error", "PO-1003 is received; it can't take more products.")}));
  EXPECT_EQ(lines(), now);
  EXPECT_EQ(send(b, "/supplier-orders/99/lines", {{"sku", "BPC-10"}, {"kits", "1"}})->status, 404);
  // Every sending but the resent form, which the first sending's entry covers.
  auto logged = log_rows();
  // The sixteen are three lines added, seven refused, the one sent after them, three with the
  // count word, one to the received order and one to the unknown order.
  EXPECT_EQ(
      std::count_if(logged.begin(), logged.end(),
                    [](const std::string& row) { return row.rfind("Added a product to a supplier order|", 0) == 0; }),
      16);
}

TEST(SupplierOrderEditing, ChangingRemovingAndPlacing) {
  AppServer s(every_page);
  business();
  orders_to_edit();
  Browser b = browser(s);
  auto line = [] { return *db::connect()->execute("SELECT * FROM supplier_order_lines WHERE id = 1").fetchone(); };

  auto r = send(b, "/supplier-orders/lines/1", {{"kits", "30"}, {"unit", "unit"}, {"kit_cost", " $1,200 "}});
  EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/1#lines");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Saved the BPC-10 line: 30 vials at $1,200.00 each.")}));
  // 30 vials make 3 kits, and 1,200 a vial makes 12,000 a kit.
  EXPECT_EQ(line()["kits"].as_real(), 3.0);
  EXPECT_EQ(line()["kit_cost"].as_real(), 12000.0);
  EXPECT_EQ(line()["unit"].str(), "unit");
  send(b, "/supplier-orders/lines/1", {{"kits", "2"}, {"unit", "kit"}, {"kit_cost", ""}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Saved the BPC-10 line: 2 kits.")}));
  // This differs from adding a line, where a blank cost takes the last kit cost.
  EXPECT_TRUE(line()["kit_cost"].is_none()) << "a blank cost clears it";
  struct Case {
    std::string kits, cost, message;
  };
  const Case refused[] = {
      {"0", "5", "The quantity must be more than 0."},
      {"", "5", "The quantity must be more than 0."},
      {"3", "five", "Not saved: enter the cost as a number, e.g. 120 or 85.50."},
      {"3", "-1", "Not saved: enter the cost as a number, e.g. 120 or 85.50."},
  };
  for (const auto& c : refused) {
    r = send(b, "/supplier-orders/lines/1", {{"kits", c.kits}, {"kit_cost", c.cost}});
    EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/1#lines");
    EXPECT_EQ(flashes(b), ordered_json::array({flash("error", c.message)})) << c.kits << " " << c.cost;
    // The 2 kits saved just before are still there, so a bad quantity or a bad cost leaves the
    // whole line alone.
    EXPECT_EQ(line()["kits"].as_real(), 2.0);
  }

  // A line with a lot on it stays; without, it goes; gone, it is not found.
  run("INSERT INTO lots (lot_id, sku, vials_received, supplier_order_line_id) VALUES ('G1', 'BPC-10', 1, 1)");
  send(b, "/supplier-orders/lines/1", {{"action", "remove"}});
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash(
                "error", "Part of this line has been received, so it stays. Mark the order complete instead.")}));
  // With the lot gone nothing has been received on the line, and the same request now removes it.
  run("DELETE FROM lots WHERE lot_id = 'G1'");
  r = send(b, "/supplier-orders/lines/1", {{"action", "remove"}});
  EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/1#lines");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Removed BPC-10 from PO-1001.")}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM supplier_order_lines").as_int(), 0);
  EXPECT_EQ(send(b, "/supplier-orders/lines/1", {{"action", "remove"}})->status, 404);

  // Placing: not without a line; with both dates blank, today and the
  // expected date kept; a second click is a bad request.
  r = send(b, "/supplier-orders/1/place", {{"order_date", ""}, {"expected_date", ""}});
  EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/1");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error", "Add at least one product before placing the order.")}));
  EXPECT_EQ(scalar("SELECT status FROM supplier_orders WHERE id = 1").str(), "Draft");
  run("INSERT INTO supplier_order_lines (id, order_id, sku, kits, unit) VALUES (5, 1, 'BPC-10', 1, 'kit'), "
      "(6, 3, 'BPC-10', 1, 'kit')");
  send(b, "/supplier-orders/1/place", {{"order_date", ""}, {"expected_date", ""}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok",
                                                   "PO-1001 marked as placed with Borealis. It now counts as on order. "
                                                   "This doesn't contact them: send them your order as usual.")}));
  auto o = *db::connect()->execute("SELECT * FROM supplier_orders WHERE id = 1").fetchone();
  EXPECT_EQ(o["status"].str(), "Placed");
  // The two blank dates are treated differently: the order date becomes today, replacing the
  // 2026-09-01 set up earlier, while the expected date stays as it was.
  EXPECT_EQ(o["order_date"].str(), clock::today());
  EXPECT_EQ(o["expected_date"].str(), "2026-10-01");
  EXPECT_EQ(send(b, "/supplier-orders/1/place", {})->status, 400);
  EXPECT_EQ(send(b, "/supplier-orders/lines/6", {{"kits", "2"}})->status, 400) << "a received order's line";
  EXPECT_EQ(send(b, "/supplier-orders/99/place", {})->status, 404);
  auto logged = log_rows();
  // The bar after the label keeps a shorter label from matching a longer one: "Changed a supplier
  // order" would otherwise also count rows about order lines.
  auto count = [&](const std::string& label) {
    return std::count_if(logged.begin(), logged.end(),
                         [&](const std::string& row) { return row.rfind(label + "|", 0) == 0; });
  };
  // Two saves, four refusals, a removal stopped by a lot, one that worked, one of a line already
  // gone and the received order's line.
  EXPECT_EQ(count("Changed a supplier order line"), 10);
  // One attempt without a line, one that worked, the second click and the unknown order.
  EXPECT_EQ(count("Placed a supplier order"), 4);
}

}  // namespace supplier_orders_test
}  // namespace kr::integration
