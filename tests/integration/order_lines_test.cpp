// Order lines through the real server: adding with the split over lots,
// changing, stepping, ticking and removing, the sales-person rules, the
// money refresh in the same commit, the lot picker feed, and the price list
// and promo code of an order.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/app.h"
#include "as_person.h"
#include "core/json.h"
#include "stores/stores.h"

namespace kr::integration {
namespace order_lines_test {

// For queries that give one number in one row, such as the COUNT(*) and SUM(quantity) checks
// below.
int64_t count(const std::string& sql) { return scalar(sql).as_int(); }

// Product X at $10 a vial, lots A (3 vials) and B (5 vials), order ORD-0001.
void business() {
  // X starts without a sell unit or kit size, and the tests that need kits set them by an UPDATE.
  // LAB differs in its product type, which is what makes its lines go without a lot later on.
  run("INSERT INTO products (sku, product_name, retail_price) VALUES ('X', 'Product X', 10)");
  run("INSERT INTO products (sku, product_name, product_type) VALUES ('LAB', 'Lab test', 'Testing service')");
  // The two lots disagree on purpose: A came in first but expires last, B came in later, expires
  // sooner and costs less. So oldest-first begins with A, while newest-first, first-to-expire and
  // best-margin begin with B. Tests count on the totals 3 and 5, 8 vials together.
  run("INSERT INTO lots (lot_id, sku, vials_received, status, date_received, expiration_date, vial_cost) VALUES "
      "('A', 'X', 3, 'Available', '2026-01-01', '2027-06-01', 3.456), "
      "('B', 'X', 5, 'Available', '2026-02-01', '2027-01-01', 2)");
  // No ship date, payment or invoice number, so the order counts as open until a test adds one of
  // them.
  run("INSERT INTO orders (order_id, status, order_date) VALUES ('ORD-0001', 'Pending', '2026-05-01')");
}

// "lot:quantity:seq" of the order's lines, by seq.
std::string lines_of(const std::string& order = "ORD-0001") {
  // A line without a lot prints "-", so "-:2:1 A:3:2" would be 2 vials with no lot at seq 1, then
  // 3 of lot A at seq 2. The id settles the order when two lines share a seq, which keeps the text
  // comparable.
  auto c = db::connect();
  std::string out;
  for (const auto& r :
       c->execute("SELECT lot_id, quantity, seq FROM order_lines WHERE order_id = ? ORDER BY seq, id", {Value(order)})
           .fetchall())
    out += (out.empty() ? "" : " ") + (r[0].is_none() ? std::string("-") : r[0].str()) + ":" + r[1].str() + ":" +
           r[2].str();
  return out;
}

// Posts the add form for an order the way the page does. The fields are taken by value, so a
// caller can post the same Params again and each post gets its own `once` value.
httplib::Result add_line(Browser& b, httplib::Params fields, const std::string& order = "ORD-0001",
                         httplib::Headers headers = {}) {
  // The server takes a repeated `once` value as the same form sent again and adds nothing. A new
  // value per call lets a test post equal fields twice and have both count; tests of the repeat
  // rule pass their own value.
  if (fields.find("once") == fields.end()) fields.emplace("once", std::to_string(std::rand()) + "x");
  return send(b, "/orders/" + order + "/lines/add", std::move(fields), std::move(headers));
}

// Parses with exceptions off: a request that got no answer gives JSON null and a body that isn't
// JSON gives a discarded value, so the comparison in the test fails instead of a throw ending it.
nlohmann::json body_json(const httplib::Result& r) {
  return nlohmann::json::parse(r ? r->body : "null", nullptr, false);
}

// The waiting messages without the automatic lot-status notes.
nlohmann::ordered_json messages(Browser& b) {
  // Reading the messages also uses them up, which is why tests call flashes(b) on its own to clear
  // what a step left behind before they check the next one.
  auto all = flashes(b);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& m : all) {
    const std::string text = m[1];
    // Matched by wording because the notes come in the same list as the route's own messages.
    // Taking all 3 vials of A, for example, adds a "Sold Out" note that the split tests don't want
    // to compare.
    if (text.find(" is now Sold Out") == std::string::npos && text.find("(stock is back)") == std::string::npos)
      out.push_back(m);
  }
  return out;
}

// Posts the same 6 vials under four values of lot_pick and checks the lines, their seq and the
// message. Neither lot can cover 6 alone, so a split is forced and shows which lot was taken
// first.
TEST(LineAdd, SplitsOverLotsInEachLotChoicesOrder) {
  AppServer s(every_page);
  business();
  struct Case {
    const char* method;
    const char* lines;
    const char* flash;
  };
  // fifo starts with A, received in January: 3 from A, then 3 of B's 5. The other three start with
  // B: lifo as it came in February, fefo as it expires in January 2027, margin_most as it costs 2
  // against 3.456 at the same $10 price. B gives its 5 and A the last 1.
  for (const Case& c : std::vector<Case>{
           {"fifo", "A:3:1 B:3:2", "6 X split across 2 lots: 3 from A, 3 from B."},
           {"lifo", "B:5:1 A:1:2", "6 X split across 2 lots: 5 from B, 1 from A."},
           {"fefo", "B:5:1 A:1:2", "6 X split across 2 lots: 5 from B, 1 from A."},
           {"margin_most", "B:5:1 A:1:2", "6 X split across 2 lots: 5 from B, 1 from A."},
       }) {
    run("DELETE FROM order_lines");
    // The pass before emptied a lot and had it marked Sold Out. The lines are deleted here by
    // plain SQL, past the server, so the status has to be put back by hand or the next split would
    // start with a lot missing.
    run("UPDATE lots SET status = 'Available'");
    // OR REPLACE because the row is already there from the second pass on.
    run("INSERT OR REPLACE INTO meta (k, v) VALUES ('lot_pick', ?)", {Value(c.method)});
    Browser b = browser(s);
    auto r = add_line(b, {{"sku", "X"}, {"quantity", "6"}});
    ASSERT_EQ(r->status, 302) << c.method;
    EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0001#add-line");
    EXPECT_EQ(lines_of(), c.lines) << c.method;
    EXPECT_EQ(messages(b), nlohmann::ordered_json::array({flash("ok", c.flash)})) << c.method;
  }
}

// Stock is 3 + 5 = 8 and the form asks for 10. A gives its 3 and the last lot takes the other 7, 2
// more than it has, so the add goes through with a warning instead of a refusal.
TEST(LineAdd, MoreThanAllStockGoesOnTheLastLotWithTheShortfall) {
  AppServer s(every_page);
  business();
  // A line at seq 4 with no seq 1 to 3 shows that new lines number on from the highest seq (5 and
  // 6), not from the count of lines.
  run("INSERT INTO order_lines (order_id, seq, sku, quantity) VALUES ('ORD-0001', 4, 'X', 1)");
  Browser b = browser(s);
  add_line(b, {{"sku", "X"}, {"quantity", "10"}, {"back", "m"}});
  EXPECT_EQ(lines_of(), "-:1:4 A:3:5 B:7:6");
  // The whole array is compared, so the order counts too: the shortfall warning comes before the
  // message about the split.
  EXPECT_EQ(messages(b), nlohmann::ordered_json::array(
                             {flash("warn",
                                    "Lot B is now 2 short: orders on it can't be sent until more comes in or a line "
                                    "moves to another lot."),
                              flash("ok", "10 X split across 2 lots: 3 from A, 7 from B.")}));
}

// Cases in which the add succeeds but the lot isn't found by the automatic split: no lot that may
// be chosen, lots picked by hand, a lot named in the form, and a product that takes none.
TEST(LineAdd, ReservedManualKitsAndServices) {
  AppServer s(every_page);
  business();
  run("UPDATE lots SET status = 'Reserved'");
  Browser b = browser(s);
  add_line(b, {{"sku", "X"}, {"quantity", "2"}});
  EXPECT_EQ(lines_of(), "-:2:1") << "a Reserved lot is never chosen by itself";
  run("UPDATE lots SET status = 'Available'");
  // From here the business picks lots by hand, so a form without a lot gives one line with no lot,
  // even though A and B are Available again and could cover the 4 vials.
  run("INSERT INTO meta (k, v) VALUES ('lot_pick', 'manual')");
  add_line(b, {{"sku", "X"}, {"quantity", "4"}});
  EXPECT_EQ(lines_of(), "-:2:1 -:4:2") << "picked by hand for the business";

  run("UPDATE products SET sell_unit = 'kit', kit_size = 10 WHERE sku = 'X'");
  run("DELETE FROM order_lines");
  // Quantity and price are typed per kit but stored per vial: 2 kits of 10 become 20 vials, and
  // $50 a kit becomes 50 / 10 = $5 a vial. The kit size is stored on the line as well.
  add_line(b, {{"sku", "X"}, {"quantity", "2"}, {"unit", "kit"}, {"price_override", "50"}, {"lot_id", "a"}});
  auto c = db::connect();
  auto row = c->execute("SELECT quantity, kit_size, price_override, lot_id FROM order_lines").fetchone();
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)[0].as_real(), 20);
  EXPECT_EQ((*row)[1].as_int(), 10);
  EXPECT_EQ((*row)[2].as_real(), 5);
  flashes(b);

  run("DELETE FROM order_lines");
  // The form names lot A, and the line still ends up without a lot, because the product is a
  // testing service.
  add_line(b, {{"sku", "LAB"}, {"quantity", "1"}, {"price_override", "90"}, {"lot_id", "A"}});
  EXPECT_EQ(lines_of(), "-:1:1") << "a testing service takes no lot";
}

// Sends each bad form twice, once as a fetch call and once as a plain post, and checks that both
// are refused with the same text. Then it covers what a refusal does to the form's `once` value.
TEST(LineAdd, RefusalsWriteNothingAndFetchCallersGetJson) {
  AppServer s(every_page);
  business();
  // BAD and HELD have plenty of vials, so their refusals can come from the recalled status and the
  // holder alone, not from a lack of stock.
  run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('BAD', 'X', 9, 'Recalled'), "
      "('HELD', 'X', 9, 'Available')");
  run("UPDATE lots SET holder = 4 WHERE lot_id = 'HELD'");
  run("INSERT INTO products (sku, product_name, not_for_sale) VALUES ('OLD', 'Old', 1)");
  Browser b = browser(s);
  const httplib::Headers fetch{{"X-Requested-With", "fetch"}};
  struct Case {
    httplib::Params form;
    const char* error;
  };
  // "nan" has its own case because it can parse as a number, and a comparison such as nan <= 0 is
  // false, so a bare check for zero or less would let it through. Forms without a quantity are
  // there for their lot or price, and get that refusal.
  for (const auto& c : std::vector<Case>{
           {{{"sku", "X"}, {"quantity", "0"}}, "Nothing added: enter the quantity as a number more than 0."},
           {{{"sku", "X"}, {"quantity", "nan"}}, "Nothing added: enter the quantity as a number more than 0."},
           {{{"sku", "X"}, {"quantity", "100001"}}, "Nothing added: 100001 is more than one line can hold."},
           {{{"sku", "OLD"}, {"quantity", "1"}}, "Nothing added: OLD is marked not for sale (Catalog)."},
           {{{"lot_id", "A"}, {"quantity", "1"}}, "Nothing added: lot A isn't a lot of this product."},
           {{{"sku", "X"}, {"lot_id", "HELD"}}, "Nothing added: lot HELD isn't held by the business."},
           {{{"sku", "X"}, {"lot_id", "BAD"}}, "Nothing added: lot BAD is recalled, so it can't be sold."},
           {{{"sku", "X"}, {"price_override", "-2"}},
            "The price can't be less than zero. A discount goes in the order's Discount box."},
       }) {
    auto r = add_line(b, c.form, "ORD-0001", fetch);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << c.error;
    // A fetch caller gets the reason in the body with status 400 and no redirect.
    EXPECT_EQ(body_json(r), (nlohmann::json{{"ok", false}, {"error", c.error}}));
    auto plain = add_line(b, c.form);
    EXPECT_EQ(plain->get_header_value("Location"), "/orders/ORD-0001#add-line");
    // Exactly one message is waiting after both posts, so the fetch refusal left none behind to
    // turn up on a later page.
    EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("error", c.error)}));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_lines"), 0);

  // 20000 kits of 10 pass the first limit and fail after: a redirect even
  // for a fetch caller.
  run("UPDATE products SET sell_unit = 'kit', kit_size = 10 WHERE sku = 'X'");
  // 20000 passes as a typed number, but 20000 kits x 10 = 200000 vials doesn't fit on a line. The
  // message names the 20000 that was typed, not the vials.
  auto big = add_line(b, {{"sku", "X"}, {"quantity", "20000"}, {"unit", "kit"}}, "ORD-0001", fetch);
  EXPECT_EQ(big->status, 302);
  EXPECT_EQ(flashes(b),
            nlohmann::ordered_json::array({flash("error", "Nothing added: 20000 is more than one line can hold.")}));

  // A refused form goes through once corrected; the same form twice adds once.
  add_line(b, {{"sku", "X"}, {"quantity", "0"}, {"once", "form-1"}});
  flashes(b);
  // The refused post just before used the same `once` value, so a 200 here shows that a refusal
  // doesn't use it up. X now sells by the kit; unit "vial" keeps the 1 a single vial.
  auto ok = add_line(b, {{"sku", "X"}, {"quantity", "1"}, {"unit", "vial"}, {"once", "form-1"}}, "ORD-0001", fetch);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(body_json(ok), (nlohmann::json{{"ok", true}}));
  // The repeat is answered like a finished form, with a redirect to the order but without
  // #add-line, and the count below stays at 1.
  auto again = add_line(b, {{"sku", "X"}, {"quantity", "1"}, {"unit", "vial"}, {"once", "form-1"}});
  EXPECT_EQ(again->get_header_value("Location"), "/orders/ORD-0001");
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_lines"), 1);
  EXPECT_EQ(send(b, "/orders/ORD-0404/lines/add", {{"sku", "X"}})->status, 404);
}

// The part of `html` from the first `from` to the next `to` after it ("" when
// `from` isn't there).
std::string part_of(const std::string& html, const std::string& from, const std::string& to) {
  // The search for `to` starts at `from` itself, so `to` must not be a piece of `from`.
  const auto at = html.find(from);
  if (at == std::string::npos) return "";
  // If `to` isn't found, npos - at is a huge length and substr stops at the end of the text, so
  // the result is the rest of the page.
  return html.substr(at, html.find(to, at) - at);
}

// Follows a refused form to the page drawn next: the message and the typed values must be inside
// the add form, and be gone on the drawing after that.
TEST(LineAdd, ARefusalGoesBackToTheFormWithWhatWasTypedAndItsMessageInside) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  auto r = add_line(b, {{"sku", "X"},
                        {"lot_id", "B"},
                        {"quantity", "1000000"},
                        {"unit", "vial"},
                        {"notes", "for the bench"},
                        {"next", "/orders/ORD-0001#add-line"}});
  EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0001#add-line");
  // The page is fetched without calling flashes(b) first, since that would use up the message this
  // test wants to see drawn.
  const std::string page = b.get("/orders/ORD-0001")->body;
  const std::string form = part_of(page, "id=\"add-line\"", "</form>");
  EXPECT_NE(form.find("role=\"alert\"><span class=\"visually-hidden\">Problem: </span>Nothing added: 1000000 is more "
                      "than one line can hold."),
            std::string::npos)
      << form;
  // Also passes when the page has no messages box, because part_of then gives "" and nothing is
  // found in it.
  EXPECT_EQ(part_of(page, "<div class=\"messages\">", "</div>").find("Nothing added"), std::string::npos)
      << "the message is drawn once, inside the form";
  // data-current carries the chosen lot beside the selected option, so both have to come back as
  // B.
  for (const char* typed : {"name=\"quantity\" value=\"1000000\"", "name=\"notes\" value=\"for the bench\"",
                            "<option value=\"X\" selected>", "<option value=\"B\" selected>", "data-current=\"B\"",
                            "<option value=\"vial\" selected>"})
    EXPECT_NE(form.find(typed), std::string::npos) << typed;

  // Handed out once: the next drawing is the plain form.
  const std::string again = part_of(b.get("/orders/ORD-0001")->body, "id=\"add-line\"", "</form>");
  EXPECT_EQ(again.find("1000000"), std::string::npos);
  // The plain form starts at quantity 1.
  EXPECT_NE(again.find("name=\"quantity\" value=\"1\""), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_lines"), 0);
}

// Sam's lots S1 (3) and S2 (2) of X, and the settlement order of his own
// sale, holding one vial of S2.
void sales_person() {
  // The id 4 ties the rows together: it is the holder of S1 and S2, the sales person of the three
  // orders and the seller in own_sales.
  run("INSERT INTO sales_people (id, name) VALUES (4, 'Sam')");
  run("INSERT INTO lots (lot_id, sku, vials_received, status, date_received, holder) VALUES "
      "('S1', 'X', 3, 'Available', '2026-01-01', 4), ('S2', 'X', 2, 'Available', '2026-02-01', 4)");
  run("INSERT INTO orders (order_id, status, sales_person_id) VALUES ('ORD-0002', 'Pending', 4), "
      "('ORD-0003', 'Pending', 4), ('ORD-0009', 'Pending', 4)");
  // One of S2's 2 vials is taken by this line, so 3 + 1 = 4 of Sam's vials are free for ORD-0002
  // and ORD-0003. The fixed id 90 lets tests post to /lines/90.
  run("INSERT INTO order_lines (id, order_id, seq, sku, lot_id, quantity) VALUES (90, 'ORD-0009', 1, 'X', 'S2', 1)");
  // This link is what freezes ORD-0009; the two other orders have the same sales person and stay
  // open to changes.
  run("INSERT INTO own_sales (id, sales_person_id, settlement_order_id) VALUES (12, 4, 'ORD-0009')");
}

// First shows that an order with a sales person draws on that person's lots and stops at what they
// hold, then posts four kinds of change to the settlement order and expects the same refusal.
TEST(SalesPeople, LinesComeFromTheirLotsAndAFrozenOrderRefusesChanges) {
  AppServer s(every_page);
  business();
  sales_person();
  // Picking by hand is a rule for the business's own lots. The add below names no lot and still
  // lands on S1, so Sam's order is split without it.
  run("INSERT INTO meta (k, v) VALUES ('lot_pick', 'manual')");
  Browser b = browser(s);
  add_line(b, {{"sku", "X"}, {"quantity", "3"}}, "ORD-0002");
  EXPECT_EQ(lines_of("ORD-0002"), "S1:3:1");
  flashes(b);
  // Of Sam's 4 free vials 3 are now used, so 1 is left and 2 are refused. The business still has 8
  // vials of X in A and B, but they don't count for this order.
  auto more = add_line(b, {{"sku", "X"}, {"quantity", "2"}}, "ORD-0002", {{"X-Requested-With", "fetch"}});
  EXPECT_EQ(more->status, 302) << "the held-stock refusal has no JSON form";
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array(
                            {flash("error", "Nothing added: 1 vial of X is held for this order, not 2.")}));
  add_line(b, {{"sku", "X"}, {"lot_id", "A"}}, "ORD-0002");
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array(
                            {flash("error", "Nothing added: lot A isn't held by this order's sales person.")}));

  auto c = db::connect();
  // The reason is read from the store and not written out here, so the test checks that each route
  // passes it on unchanged behind "Not saved: ".
  const std::string frozen = "Not saved: " + *stores::held_order(*c, "ORD-0009");
  for (auto [path, form] : std::vector<std::pair<std::string, httplib::Params>>{
           {"/orders/ORD-0009/lines/add", {{"sku", "X"}, {"once", "f1"}}},
           {"/lines/90/quantity", {{"step", "1"}, {"once", "f2"}}},
           {"/lines/90/delete", {}},
           {"/lines/90/save", {{"sku", "X"}, {"lot_id", "S1"}, {"quantity", "1"}}},
       }) {
    send(b, path, form);
    EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("error", frozen)})) << path;
  }
  EXPECT_EQ(lines_of("ORD-0009"), "S2:1:1");
}

// 4 of Sam's vials are free and both orders ask for 3 at the same moment. Together that is 6, so
// one has to be refused. If checking the stock and writing the line could be split by the other
// request, both would pass.
TEST(SalesPeople, TwoRaisesOnTheSameHeldStockAtOnceLetOneThrough) {
  AppServer s(every_page);
  business();
  sales_person();
  std::vector<std::thread> threads;
  for (const char* order : {"ORD-0002", "ORD-0003"})
    threads.emplace_back([&s, order] {
      // Each thread has its own browser, so cookies and messages aren't shared. The server is
      // captured by reference, which holds because the threads are joined before it goes out of
      // scope.
      Browser b = browser(s);
      add_line(b, {{"sku", "X"}, {"quantity", "3"}}, order);
    });
  for (auto& t : threads) t.join();
  // ORD-0009 is left out as its line was there from the start. One order with 3 vials in total
  // means one request went through whole and the other wrote nothing, not even a part.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT order_id) FROM order_lines WHERE order_id <> 'ORD-0009'"), 1);
  EXPECT_EQ(count("SELECT SUM(quantity) FROM order_lines WHERE order_id <> 'ORD-0009'"), 3);
}

// An order with an automatic card fee and a 10% code, and a fee refresh
// that the database refuses while the trigger stands.
void money_order() {
  // The stored amounts fit the one vial on the order: $10 less 10% leaves $9, and 3% of that is
  // the fee of 0.27. Needs business() first, for the order, the product and lot A.
  run("INSERT INTO promo_codes (code, discount_type, discount_value) VALUES ('TEN', 'percent', 10)");
  run("UPDATE orders SET payment_method = 'Card', payment_fee = 0.27, payment_fee_label = '3% Card fee', "
      "promo_code = 'TEN', discount = 1, code_discount = 1 WHERE order_id = 'ORD-0001'");
  run("INSERT INTO order_lines (id, order_id, seq, sku, lot_id, quantity) VALUES (50, 'ORD-0001', 1, 'X', 'A', 1)");
}
// SQLite's RAISE(ABORT) undoes the statement that fired it but leaves earlier changes of the
// transaction standing. So the line change goes away only if the server rolls the whole
// transaction back, which is what the test is after.
void break_refresh() {
  run("CREATE TRIGGER t_no_fee BEFORE UPDATE OF payment_fee ON orders BEGIN SELECT RAISE(ABORT, 'refresh "
      "refused'); END");
}
// Needed before the form is sent again, and before the next pass, as creating the trigger a second
// time would fail.
void mend_refresh() { run("DROP TRIGGER t_no_fee"); }

// Puts the money and the lines in one text, so a single comparison catches a change in either:
// "3.0/3.0/0.81 A:1:1 B:2:2" is discount, code discount and fee, then the lines.
std::string money_state() {
  auto c = db::connect();
  auto r = c->execute("SELECT discount, code_discount, payment_fee FROM orders WHERE order_id = 'ORD-0001'").fetchone();
  return (*r)[0].str() + "/" + (*r)[1].str() + "/" + (*r)[2].str() + " " + lines_of();
}

// Each change is sent three times: with the refresh broken, again once it works, and once more as
// a repeat. The changes build on each other, so their order in the list matters.
TEST(MoneyRefresh, AFailedRefreshLeavesTheLinesAsTheyWereAndTheFormCanBeSentAgain) {
  AppServer s(every_page);
  business();
  money_order();
  Browser b = browser(s);
  struct Change {
    std::string path;
    httplib::Params form;
    std::string after;
  };
  for (const auto& c : std::vector<Change>{
           {"/orders/ORD-0001/lines/add",
            {{"sku", "X"}, {"lot_id", "B"}, {"quantity", "2"}, {"once", "c1"}},
            "3.0/3.0/0.81 A:1:1 B:2:2"},
           {"/lines/50/save", {{"sku", "X"}, {"lot_id", "A"}, {"quantity", "3"}}, "5.0/5.0/1.35 A:3:1 B:2:2"},
           {"/lines/50/quantity", {{"step", "-1"}, {"once", "c2"}}, "4.0/4.0/1.08 A:2:1 B:2:2"},
           {"/lines/50/delete", {}, "2.0/2.0/0.54 B:2:2"},
       }) {
    const std::string before = money_state();
    break_refresh();
    auto refused = send(b, c.path, c.form);
    EXPECT_EQ(refused->status, 302) << c.path;
    // The text after "Not saved: " is the trigger's own, which shows that the refresh was what
    // failed and not some earlier check.
    EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("error", "Not saved: refresh refused")})) << c.path;
    EXPECT_EQ(money_state(), before) << c.path;
    mend_refresh();
    // The same `once` value goes out again and must work, so the failed try can't have left it
    // marked as used.
    send(b, c.path, c.form);
    flashes(b);
    EXPECT_EQ(money_state(), c.after) << c.path;
    send(b, c.path, c.form);
    flashes(b);
    if (c.path.find("save") == std::string::npos && c.path.find("delete") == std::string::npos) {
      EXPECT_EQ(money_state(), c.after) << c.path << ": the same form sent again changes nothing";
    }
  }
}

// The line form works in kits while the line stores vials, so most checks here turn on multiplying
// by the kit size of 3.
TEST(LineSave, KitsReturnsSentOrdersAndThePackingTick) {
  AppServer s(every_page);
  business();
  run("UPDATE products SET sell_unit = 'kit', kit_size = 3 WHERE sku = 'X'");
  run("UPDATE lots SET vials_received = 50");
  // 10 vials in kits of 3 is 3.333... kits, a count that can't be typed exactly. The line starts
  // out ticked by Pat, so the test can see which saves keep the tick.
  run("INSERT INTO order_lines (id, order_id, seq, sku, lot_id, quantity, kit_size, packed_at, packed_by) VALUES "
      "(60, 'ORD-0001', 1, 'X', 'A', 10, 3, '2026-05-01T10:00:00', 'Pat')");
  Browser b = browser(s);
  auto line = [] {
    auto c = db::connect();
    return c->execute("SELECT quantity, kit_size, price_override, packed_by, notes FROM order_lines WHERE id = 60")
        .fetchone()
        ->to_value();
  };
  // 3.33 x 3 is 9.99, yet the line must stay at 10, because 3.33 is just its present count
  // rounded. The price of $30 a kit is stored as $10 a vial. The lower-case sku and the spaces
  // round the number are accepted.
  auto r = send(b, "/lines/60/save",
                {{"sku", "x"},
                 {"lot_id", "A"},
                 {"quantity", " 3.33 "},
                 {"price_override", "30"},
                 {"notes", "hi"},
                 {"anchor", "#line-60"}});
  EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0001#line-60");
  Value v = line();
  EXPECT_EQ(v.get("quantity").as_real(), 10) << "the rounded kit count keeps the vials";
  EXPECT_EQ(v.get("kit_size").as_int(), 3);
  EXPECT_EQ(v.get("price_override").as_real(), 10);
  EXPECT_EQ(v.get("packed_by"), Value("Pat")) << "a note and a price keep the tick";
  // 4 kits x 3 = 12 vials, a real change from 10, so the line has to be packed anew.
  send(b, "/lines/60/save", {{"sku", "X"}, {"lot_id", "A"}, {"quantity", "4"}});
  EXPECT_EQ(line().get("quantity").as_real(), 12);
  EXPECT_TRUE(line().get("packed_by").is_none()) << "a new quantity clears the tick";

  struct Case {
    const char* setup;
    httplib::Params form;
    const char* error;
  };
  // The cases share one line that stays at 12 vials. 40000 kits come to 120000 vials, too many for
  // a line. In the last case 1 kit is 3 vials, below the 6 returned.
  for (const auto& c : std::vector<Case>{
           {"",
            {{"sku", "X"}, {"lot_id", "A"}, {"quantity", "0"}},
            "Not saved: enter the quantity as a number more than 0, e.g. 2. To take the line off, use Remove."},
           {"",
            {{"sku", "X"}, {"lot_id", "A"}, {"quantity", "40000"}},
            "Not saved: that's more than one line can hold."},
           {"", {{"sku", "X"}, {"lot_id", "Q"}, {"quantity", "1"}}, "Not saved: lot Q isn't a lot of X."},
           {"UPDATE orders SET ship_date = '2026-05-02'",
            {{"sku", "X"}, {"lot_id", "A"}, {"quantity", "1"}},
            "Not saved: ORD-0001 is already sent, so its vials have left. Taking them off a line would put them back "
            "in stock as if they never went. If some came back, record a return instead: Refund on the order page "
            "(Refunds & returns), which puts them back into a lot."},
           {"UPDATE orders SET ship_date = NULL; INSERT INTO returned_items (order_line_id, quantity) VALUES (60, 6)",
            {{"sku", "X"}, {"lot_id", "A"}, {"quantity", "1"}},
            "Not saved: 6 of this line's vials were returned to stock, so its product, lot and quantity can't be "
            "changed below that. Remove the refund first (under Refunds & returns)."},
       }) {
    // What a setup writes stays for the cases after it, which is why the last one first takes the
    // ship date off again; otherwise the sent-order refusal would still stand. executescript is
    // used because that setup holds two statements.
    if (*c.setup) {
      auto conn = db::connect();
      conn->executescript(c.setup);
      conn->commit();
    }
    auto res = send(b, "/lines/60/save", c.form);
    EXPECT_EQ(res->get_header_value("Location"), "/orders/ORD-0001");
    EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("error", c.error)}));
    EXPECT_EQ(line().get("quantity").as_real(), 12);
  }
  // 2 kits are 6 vials, exactly the number returned, so the limit itself is still accepted.
  send(b, "/lines/60/save", {{"sku", "X"}, {"lot_id", "A"}, {"quantity", "2"}});
  EXPECT_EQ(line().get("quantity").as_real(), 6) << "down to the returned vials is allowed";
  EXPECT_EQ(send(b, "/lines/999/save", {})->status, 404);
}

TEST(SmallLineRoutes, StepsTicksAndRemoval) {
  AppServer s(every_page);
  business();
  run("UPDATE lots SET vials_received = 50");
  // One line of each sort: 70 in kits of 6, 71 loose with a fraction, 72 a service without a lot,
  // 73 without a product. The pack counts further down depend on this mix.
  run("INSERT INTO order_lines (id, order_id, seq, sku, lot_id, quantity, kit_size) VALUES "
      "(70, 'ORD-0001', 1, 'X', 'A', 12, 6), (71, 'ORD-0001', 2, 'X', 'B', 2.5, NULL), "
      "(72, 'ORD-0001', 3, 'LAB', NULL, 1, NULL), (73, 'ORD-0001', 4, NULL, NULL, 1, NULL)");
  Browser b = browser(s);
  auto qty = [](int id) { return scalar("SELECT quantity FROM order_lines WHERE id = ?", {Value(id)}).as_real(); };
  auto r = send(b, "/lines/70/quantity", {{"step", "1"}, {"once", "q1"}});
  EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0001#ml70");
  // A step moves by a whole kit on a kit line: 12 + 6 = 18 vials.
  EXPECT_EQ(qty(70), 18);
  send(b, "/lines/70/quantity", {{"step", "1"}, {"once", "q1"}});
  EXPECT_EQ(qty(70), 18) << "the same form twice steps once";
  flashes(b);
  // With step 0 the typed quantity is what counts, and it replaces the 2.5 instead of being added
  // to it.
  send(b, "/lines/71/quantity", {{"step", "0"}, {"quantity", "4"}, {"once", "q2"}});
  EXPECT_EQ(qty(71), 4);
  send(b, "/lines/71/quantity", {{"quantity", "abc"}, {"once", "q3"}});
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash(
                            "error", "The quantity has to be more than 0 -- use Remove to take the line off.")}));
  // Uses q3 again after its refusal and gets a message of its own, so a refused quantity doesn't
  // use up the `once` value either.
  send(b, "/lines/71/quantity", {{"quantity", "200000"}, {"once", "q3"}});
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("error", "That's more than one line can hold.")}));

  // Ticks: product lines that aren't services count.
  const httplib::Headers fetch{{"X-Requested-With", "fetch"}};
  body_json(send(b, "/lines/70/pack", {{"packed", "1"}}, fetch));
  auto tick = send(b, "/lines/71/pack", {{"packed", "1"}}, fetch);
  EXPECT_EQ(body_json(tick), (nlohmann::json{{"ok", true}, {"packed", true}, {"total", 2}, {"done", 2}}));
  // A value other than "1", here "yes", takes the tick off. Without the fetch header the answer is
  // a redirect to the packing section.
  auto untick = send(b, "/lines/71/pack", {{"packed", "yes"}});
  EXPECT_EQ(untick->get_header_value("Location"), "/orders/ORD-0001#packing");
  EXPECT_TRUE(scalar("SELECT packed_at FROM order_lines WHERE id = 71").is_none());
  // The pack page's own Save comes back to the pack page; an address
  // elsewhere is not followed.
  for (const auto& [next, to] : std::vector<std::pair<std::string, std::string>>{
           {"/orders/ORD-0001/pack#packing", "/orders/ORD-0001/pack#packing"},
           {"https://elsewhere.example/x", "/orders/ORD-0001#packing"}}) {
    auto tick = send(b, "/lines/71/pack", {{"packed", "1"}, {"next", next}});
    EXPECT_EQ(tick->get_header_value("Location"), to) << next;
  }
  EXPECT_FALSE(scalar("SELECT packed_at FROM order_lines WHERE id = 71").is_none());
  send(b, "/lines/71/pack", {{"packed", "0"}});
  send(b, "/lines/70/quantity", {{"step", "-1"}, {"once", "q4"}});
  EXPECT_TRUE(scalar("SELECT packed_at FROM order_lines WHERE id = 70").is_none()) << "a step clears the tick";

  // Removal: a custom COA document stays, unlinked; returned vials refuse.
  run("INSERT INTO custom_coa_files (id, order_id, order_line_id, filename) VALUES (5, 'ORD-0001', 72, 'c.pdf')");
  run("INSERT INTO returned_items (order_line_id, quantity) VALUES (71, 1)");
  send(b, "/lines/71/delete");
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array(
                            {flash("error",
                                   "Vials on this line were returned. Remove that refund first (under Refunds & "
                                   "returns).")}));
  run("UPDATE orders SET ship_date = '2026-05-02'");
  send(b, "/lines/70/delete");
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_lines WHERE id = 70"), 1) << "a sent line that takes stock stays";
  flashes(b);
  // The order is sent by now, but a service takes no stock, so removing its line puts nothing back
  // and is allowed.
  EXPECT_EQ(send(b, "/lines/72/delete")->get_header_value("Location"), "/orders/ORD-0001");
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_lines WHERE id = 72"), 0);
  EXPECT_TRUE(scalar("SELECT order_line_id FROM custom_coa_files WHERE id = 5").is_none());
  EXPECT_EQ(send(b, "/lines/999/delete")->status, 404);
}

// Checks which lots the picker offers, in what order and with what label, and that the cost is
// shown to the owner but not to a shipping user.
TEST(LotPicker, OptionsLabelsAndCosts) {
  AppServer s(every_page);
  business();
  // Each lot tests one rule: RES has the oldest date but is Reserved, NONE is empty, U has neither
  // date nor cost, and the cost of 3.456 shows rounding.
  run("INSERT INTO lots (lot_id, sku, vials_received, status, date_received, vial_cost) VALUES "
      "('B-0412', 'X', 37, 'Available', '2026-03-01', 3.456), ('RES', 'X', 4, 'Reserved', '2025-01-01', 1), "
      "('NONE', 'X', 0, 'Available', NULL, 1), ('U', 'X', 2, 'Available', NULL, NULL)");
  Browser b = browser(s, make_user("olive", "owner"));
  Browser shipper = browser(s, make_user("pat", "shipping"));
  auto lots = body_json(b.get("/api/lots?sku=X&current=none"));
  ASSERT_TRUE(lots.is_array());
  std::vector<std::string> labels;
  for (const auto& o : lots) labels.push_back(o["label"]);
  // Dated lots come first, oldest first, then the undated U, then RES in spite of its 2025 date.
  // NONE has no vials and is there because it is the current lot, asked for as "none". The label
  // rounds 3.456 to $3.46 and a missing cost reads $0.00.
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "A \u00b7 3 avail \u00b7 $3.46 loaded",
                        "B \u00b7 5 avail \u00b7 $2.00 loaded",
                        "B-0412 \u00b7 37 avail \u00b7 $3.46 loaded",
                        "U \u00b7 2 avail \u00b7 $0.00 loaded \u00b7 undated, so it comes last",
                        "RES \u00b7 4 avail \u00b7 $1.00 loaded \u00b7 Reserved",
                        "NONE \u00b7 0 avail \u00b7 $1.00 loaded \u00b7 undated, so it comes last",
                    }))
      << "the current lot, in another letter case, comes last and once";
  std::vector<std::string> keys;
  for (const auto& [k, _] : lots[0].items()) keys.push_back(k);
  // A plain nlohmann::json object keeps its keys sorted, so this checks which fields are sent, not
  // the order they are sent in.
  EXPECT_EQ(keys, (std::vector<std::string>{"available", "date_received", "dated", "label", "loaded_cost", "lot_id",
                                            "mfg_date", "sku", "status"}));
  // The field holds the cost as stored; the rounding is done in the label alone.
  EXPECT_EQ(lots[0]["loaded_cost"], 3.456);
  EXPECT_EQ(lots[3]["dated"], false);
  auto listed = body_json(b.get("/api/lots?sku=X&current=b-0412"));
  // The five are A, B, B-0412, U and RES. NONE drops out, being empty and no longer the current
  // lot, and b-0412 is matched to B-0412 whatever the letter case.
  EXPECT_EQ(listed.size(), 5u) << "a current lot already listed isn't repeated";

  auto plain = body_json(shipper.get("/api/lots?sku=X"));
  ASSERT_TRUE(plain.is_array());
  EXPECT_EQ(plain[2]["label"], "B-0412 \u00b7 37 avail");
  // The field stays in the answer with the value 0, so the cost is kept back in the data too and
  // not just in the label.
  for (const auto& o : plain) EXPECT_EQ(o["loaded_cost"], 0);
}

TEST(PriceListAndCode, MessagesAndTheOpenOrderRule) {
  AppServer s(every_page);
  business();
  run("INSERT INTO price_lists (id, name, percent_off) VALUES (7, 'Wholesale', 20)");
  run("INSERT INTO promo_codes (code, discount_type, discount_value) VALUES ('SAVE10', 'percent', 10), "
      "('OFF', 'percent', 10)");
  run("UPDATE promo_codes SET active = 0 WHERE code = 'OFF'");
  // One line follows the price list and the next has a typed price of $4, so a change of list must
  // move the first and leave the second.
  run("INSERT INTO order_lines (order_id, seq, sku, quantity) VALUES ('ORD-0001', 1, 'X', 2)");
  run("INSERT INTO order_lines (order_id, seq, sku, quantity, price_override) VALUES ('ORD-0001', 2, 'X', 1, 4)");
  Browser b = browser(s);
  auto r = send(b, "/orders/ORD-0001/price-list", {{"price_list_id", "7"}});
  EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0001#order-entry");
  // The 2 counts both lines, including the one whose typed price was kept.
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array(
                            {flash("ok", "Now priced on Wholesale. 2 lines repriced; 1 price you typed kept.")}));
  send(b, "/orders/ORD-0001/price-list", {{"price_list_id", "7"}});
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array()) << "the same list: no message";

  auto code = send(b, "/orders/ORD-0001/code", {{"promo_code", " save10 "}});
  EXPECT_EQ(code->get_header_value("Location"), "/orders/ORD-0001#order-summary");
  // On the list a vial is $10 less 20% = $8, so the order is 2 x 8 + 1 x 4 = $20, and 10% of that
  // is the $2.00. The code is typed in lower case with spaces round it and found all the same.
  EXPECT_EQ(flashes(b),
            nlohmann::ordered_json::array({flash("ok", "Code SAVE10 applied: 10% off ($2.00 off this order).")}));
  EXPECT_EQ(scalar("SELECT promo_code FROM orders WHERE order_id = 'ORD-0001'"), Value("SAVE10"));
  // The typed text has to come back in the message unchanged, tags included, at this point where
  // the messages are read as data and not as a drawn page.
  send(b, "/orders/ORD-0001/code", {{"promo_code", "<b>NOPE</b>"}});
  EXPECT_EQ(flashes(b),
            nlohmann::ordered_json::array(
                {flash("error", "There is no code <b>NOPE</b>. Set it up under Catalog \u2192 Promo codes first.")}));
  send(b, "/orders/ORD-0001/code", {{"promo_code", "off"}});
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("error", "Code OFF is turned off.")}));
  send(b, "/orders/ORD-0001/code", {{"promo_code", ""}});
  // The $2.00 is still SAVE10's discount: neither the unknown code nor the one turned off replaced
  // it.
  EXPECT_EQ(flashes(b),
            nlohmann::ordered_json::array({flash("ok", "Code removed. Its discount ($2.00) came off too.")}));

  send(b, "/orders/ORD-0001/code", {{"promo_code", "SAVE10"}});
  flashes(b);
  // The payment is what closes the order. From here its prices and its discount must hold,
  // whatever is posted.
  run("INSERT INTO payments (order_id, amount, date) VALUES ('ORD-0001', 5, '2026-05-02')");
  // "x" is no list id, but the answer speaks of the closed order and the list stays 7, so a closed
  // order doesn't lose its list to an odd value.
  send(b, "/orders/ORD-0001/price-list", {{"price_list_id", "x"}});
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array(
                            {flash("error", "Its prices stay as they are: the order is sent, paid or invoiced.")}));
  EXPECT_EQ(scalar("SELECT price_list_id FROM orders WHERE order_id = 'ORD-0001'").as_int(), 7);
  // Unlike the price list, the code can still be taken off a closed order; its $2.00 stays, so the
  // amount that was paid or invoiced doesn't move.
  send(b, "/orders/ORD-0001/code", {{"promo_code", ""}});
  EXPECT_EQ(flashes(b),
            nlohmann::ordered_json::array(
                {flash("ok", "Code removed. The order is sent, paid or invoiced, so its discount ($2.00) stays.")}));
  EXPECT_EQ(send(b, "/orders/ORD-0404/code", {})->status, 404);
}

// Makes a customer from the order's own link, once for an open order and once for an invoiced one.
// Both orders get the customer, but the customer's price list reaches the lines of the open one
// alone.
TEST(NewCustomerForAnOrder, GoesOnTheOrderWithItsPricesOnlyWhileOpen) {
  AppServer s(every_page);
  business();
  run("INSERT INTO price_lists (id, name, percent_off) VALUES (7, 'Wholesale', 20)");
  run("INSERT INTO order_lines (order_id, seq, sku, quantity) VALUES ('ORD-0001', 1, 'X', 2)");
  // The invoice number is the one thing that sets this order apart from ORD-0001, so the different
  // outcome below comes from it.
  run("INSERT INTO orders (order_id, status, invoice_number) VALUES ('ORD-0002', 'Pending', '1001')");
  run("INSERT INTO order_lines (order_id, seq, sku, quantity) VALUES ('ORD-0002', 1, 'X', 2)");
  Browser b = browser(s);
  auto form = b.get("/customers/new?for_order=ORD-0001&steps=1");
  ASSERT_EQ(form->status, 200);
  EXPECT_NE(form->body.find("Wholesale"), std::string::npos);
  // for_order and steps are in the address of the post as well as the get. With steps=1 the
  // redirect goes on to the items step instead of the order page.
  auto made =
      send(b, "/customers/new?for_order=ORD-0001&steps=1", {{"name", "Ann"}, {"price_list_id", "7"}, {"once", "n1"}});
  EXPECT_EQ(made->get_header_value("Location"), "/orders/ORD-0001/steps/items");
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array(
                            {flash("ok", "Customer C-001 created and put on ORD-0001 (lines priced on Wholesale).")}));
  EXPECT_EQ(scalar("SELECT customer_id FROM orders WHERE order_id = 'ORD-0001'"), Value("C-001"));
  // The list price is written on the line: $10 less 20% is $8.
  EXPECT_EQ(scalar("SELECT price_list_price FROM order_lines WHERE order_id = 'ORD-0001'").as_real(), 8);
  send(b, "/customers/new?for_order=ORD-0001&steps=1", {{"name", "Ann"}, {"price_list_id", "7"}, {"once", "n1"}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM customers"), 1) << "the same form twice makes one customer";
  flashes(b);

  auto closed = send(b, "/customers/new?for_order=ORD-0002", {{"name", "Bo"}, {"price_list_id", "7"}});
  EXPECT_EQ(closed->get_header_value("Location"), "/orders/ORD-0002#order-entry");
  // The customer is put on the order, but the message has no part about lines priced on Wholesale.
  // The number C-002 follows straight on, so the repeated form above used none up.
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("ok", "Customer C-002 created and put on ORD-0002.")}));
  EXPECT_TRUE(scalar("SELECT price_list_price FROM order_lines WHERE order_id = 'ORD-0002'").is_none())
      << "an invoiced order keeps its prices";
  // A name of just a space counts as missing. The answer is the form itself with status 200, not a
  // redirect, so the message is read from the body and not from the waiting ones.
  auto unnamed = send(b, "/customers/new", {{"name", " "}});
  ASSERT_EQ(unnamed->status, 200) << "the form again, with its message";
  EXPECT_NE(unnamed->body.find("A customer name is required."), std::string::npos);
}

}  // namespace order_lines_test
}  // namespace kr::integration
