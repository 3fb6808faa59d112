// The sales people pages through the real server with sign-in on: an Owner
// and two sales people (one on commission, one on consignment), each with
// their own cookies. Rows are read back through a connection of the test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "access/access.h"
#include "as_person.h"
#include "core/clock.h"
#include "pages/sales/internal/frame.h"
#include "sales/sales.h"

namespace kr::integration {
namespace {

namespace frame = pages::routes_sales::internal;
using nlohmann::ordered_json;

// A request that got no answer gives an empty address, so the comparison with the expected page
// fails instead of reading a null result.
std::string location(const httplib::Result& r) { return r ? r->get_header_value("Location") : ""; }

// The first one-time code in a page.
std::string once_in(const std::string& html) {
  // The code is the 32 characters after this attribute. A page without such a form gives an empty
  // string, which the form then sends as it is.
  const std::string key = "name=\"once\" value=\"";
  size_t at = html.find(key);
  return at == std::string::npos ? std::string() : html.substr(at + key.size(), 32);
}

// Stores a sales person and returns their id. The connection commits and closes here, so the
// server's own connections can see the row. The value of 10 is given in both modes; for commission
// it is the rate an order later carries.
int64_t person(const std::string& name, const std::string& mode) {
  auto c = db::connect();
  sales::NewPerson p;
  p.name = name;
  p.money_mode = mode;
  p.commission_value = 10;
  const int64_t id = sales::add_person(*c, p);
  c->commit();
  return id;
}

// Makes a sign-in with the sales role, linked to the sales person's id. That link decides whose
// customers, stock and orders the pages show.
int64_t sales_user(const std::string& username, int64_t person_id) {
  auto c = db::connect();
  auto made = access::create_user(*c, username, "correct-horse-9", "sales", std::nullopt, false, Value(person_id));
  EXPECT_FALSE(made.problem);
  c->commit();
  return *made.id;
}

// A browser freshly signed in to the account, as its sessions stand now.
Browser signed_in_now(AppServer& s, int64_t uid) {
  // The account's session version is read at the moment of the call. A session made after someone
  // was signed out therefore carries the raised version and is accepted, where an older cookie is
  // not.
  Browser b(s);
  auto c = db::connect();
  const Value ver = c->execute("SELECT session_ver FROM users WHERE id = ?", {Value(uid)}).scalar();
  Map session{
      {"csrf", CODE}, {"uid", uid}, {"ver", ver}, {"sid", access::new_sid()}, {"ep", access::session_epoch(*c)}};
  // The cookie is signed with the running server's own signer; one signed otherwise would not be
  // read as a session. The form code in it is the same one the posts send.
  b.set_cookie(web::encode_session(s.app().signer(), session));
  return b;
}

// Answers a post with the whitelist guard's verdict on the payment form,
// for the order named in the address when there is one.
void guard_page(web::App& app) {
  app.route("/test/only", "test_only", {"POST"}, [](web::Request& req) {
    std::optional<Map> order;
    // Without an order in the address the guard gets a null pointer and checks the fields alone.
    // With one, it also gets the order's row and can refuse by its state.
    if (auto id = req.args.get("order")) {
      auto row = req.conn().execute("SELECT * FROM v_order WHERE order_id = ?", {Value(*id)}).fetchone();
      if (row) order = std::move(*row).to_map();
    }
    // The guard answers with a redirect when it refuses and with nothing when the form may go on,
    // so "passed" appears only for an accepted form.
    if (auto refused = frame::_only(req, frame::_PAY_FIELDS, "/back", order ? &*order : nullptr)) return *refused;
    return web::Response::text("passed");
  });
}

// A running server with three accounts: the owner, Jordan on commission and Casey on consignment.
// Each test gets a new set, so counts can be compared with exact numbers.
class SalesPages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The extra routes are registered while the app is being built, next to the real pages. The
    // guard can then be tried over HTTP without a full payment form around it.
    server = std::make_unique<AppServer>([](web::App& app) {
      every_page(app);
      guard_page(app);
    });
    owner_id = make_user("olive", "owner");
    rep = person("Jordan Reyes", "commission");
    consign = person("Casey Lane", "consign");
    rep_user = sales_user("jordan", rep);
    consign_user = sales_user("casey", consign);
  }
  // The server is stopped here, while the fixture's members still exist, rather than whenever the
  // pointer goes away.
  void TearDown() override { server->stop(); }

  // A new browser at each call, with cookies of its own. Two browsers of the same account do not
  // share their messages.
  Browser owner() { return browser(*server, owner_id); }
  Browser jordan() { return browser(*server, rep_user); }
  Browser casey() { return browser(*server, consign_user); }

  std::unique_ptr<AppServer> server;
  int64_t owner_id = 0, rep = 0, consign = 0, rep_user = 0, consign_user = 0;
};

// ---------------------------------------------------------------- the frame

TEST_F(SalesPages, SalesSignInLandsOnItsOwnLayout) {
  Browser b = jordan();
  auto home = b.get("/");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->status, 302);
  EXPECT_EQ(location(home), "/my");
  // The not-found page is checked as well as the home page, because an error page is built on
  // another path and could fall back to the business's menu.
  for (const auto& [path, status] : std::vector<std::pair<std::string, int>>{{"/my", 200}, {"/no-such-page", 404}}) {
    auto r = b.get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status) << path;
    EXPECT_NE(r->body.find("data-endpoint=\"my_customers\""), std::string::npos) << path;
    // None of the business's menu or counts.
    EXPECT_EQ(r->body.find("data-endpoint=\"inventory\""), std::string::npos) << path;
    EXPECT_EQ(r->body.find("class=\"badge\""), std::string::npos) << path;
  }
  // On commission with nothing of their own: no Own sales; on consignment: there.
  EXPECT_EQ(b.get("/my")->body.find("data-endpoint=\"my_own_sales\""), std::string::npos);
  // Casey is on consignment, so the Own sales link is there from the start, before anything was
  // sold.
  Browser c = casey();
  EXPECT_NE(c.get("/my")->body.find("data-endpoint=\"my_own_sales\""), std::string::npos);
  // The owner's not-found page keeps the business's frame.
  Browser o = owner();
  auto lost = o.get("/no-such-page");
  EXPECT_EQ(lost->status, 404);
  EXPECT_EQ(lost->body.find("data-endpoint=\"my_customers\""), std::string::npos);
}

TEST_F(SalesPages, EachSideIsClosedToTheOther) {
  // The pages are tried with the id of a real person. A refusal can then only come from the role,
  // not from a missing record.
  const std::string pid = std::to_string(rep);
  struct Case {
    const char* method;
    std::string path;
  };
  const std::vector<Case> business{{"GET", "/sales-people"},
                                   {"GET", "/sales-people/" + pid},
                                   {"POST", "/sales-people/new"},
                                   {"POST", "/sales-people/" + pid + "/save"},
                                   {"POST", "/sales-people/" + pid + "/move-out"},
                                   {"POST", "/sales-people/payments/1/approve"}};
  const std::vector<Case> mine{
      {"GET", "/my"}, {"GET", "/my/stock"}, {"GET", "/my/customers"}, {"POST", "/my/customers/add"}};
  // Posts carry one harmless field. A request without an answer counts as -1, which equals none of
  // the expected codes.
  auto status = [](Browser& b, const Case& c) {
    auto r = std::string(c.method) == "GET" ? b.get(c.path) : send(b, c.path, {{"name", "X"}});
    return r ? r->status : -1;
  };
  Browser s = jordan();
  // The two directions answer differently: a sales person is refused with 403 on the business's
  // pages, while the owner gets 404 on the sales person's.
  for (const auto& c : business) EXPECT_EQ(status(s, c), 403) << c.path;
  Browser o = owner();
  for (const auto& c : mine) EXPECT_EQ(status(o, c), 404) << c.path;
  // The refused posts must not have written anything: no customer was added, and the two sales
  // people are those of the set-up.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers").as_int(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sales_people").as_int(), 2);
}

TEST_F(SalesPages, SwitchedOffPersonIsSignedOutAndTurnedAway) {
  Browser s = jordan();
  // Shows that the session works before the switch, so that the redirect further down is caused by
  // the switch and nothing else.
  ASSERT_EQ(s.get("/my")->status, 200);
  Browser o = owner();
  // The settings form without `active` switches them off.
  auto saved = send(o, "/sales-people/" + std::to_string(rep) + "/save",
                    {{"name", "Jordan Reyes"}, {"money_mode", "commission"}, {"commission_value", "10"}});
  EXPECT_EQ(location(saved), "/sales-people/" + std::to_string(rep));
  EXPECT_EQ(scalar("SELECT active FROM sales_people WHERE id = ?", {Value(rep)}).as_int(), 0);
  // The cookie is unchanged, yet it no longer opens the page: saving the person as inactive also
  // ended the sessions of their account.
  auto next = s.get("/my");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 302);
  EXPECT_NE(location(next).find("/login"), std::string::npos);
  // Signed in again, the gate turns them away with its message.
  Browser again = signed_in_now(*server, rep_user);
  auto r = again.get("/my");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  // The message is shown on the page the redirect leads to, so that page is fetched too. Its
  // apostrophe appears escaped, as in the HTML.
  auto page = again.get(location(r));
  EXPECT_NE(page->body.find("This sign-in isn&#39;t linked to an active sales person. Ask the owner."),
            std::string::npos);
  // Their page still opens for the owner.
  EXPECT_EQ(o.get("/sales-people/" + std::to_string(rep))->status, 200);
  EXPECT_EQ(o.get("/sales-people/999")->status, 404);
}

TEST_F(SalesPages, FormGuardKeepsToItsFieldsAndOpenOrders) {
  // Four states of an order: open, Pending with a ship date, Cancelled and Delivered. The second
  // matters most: its status still says Pending, but the ship date alone makes it count as sent.
  run("INSERT INTO orders (order_id, order_date, status, ship_date) VALUES ('ORD-0001', '2026-01-05', 'Pending', "
      "NULL), ('ORD-0002', '2026-01-05', 'Pending', '2026-01-06'), ('ORD-0003', '2026-01-05', 'Cancelled', NULL), "
      "('ORD-0004', '2026-01-05', 'Delivered', '2026-01-07')");
  Browser o = owner();
  struct Case {
    std::string path;
    httplib::Params fields;
    const char* flashed;  // nullptr: passed
  } cases[] = {
      {"/test/only", {{"amount", "5"}, {"date", ""}}, nullptr},      // fewer fields than allowed
      {"/test/only?price=0&lot_id=L1", {{"amount", "5"}}, nullptr},  // the address is no part of the form
      {"/test/only", {{"amount", "5"}, {"price", "0"}}, "Not saved: that can't be changed here."},
      {"/test/only?order=ORD-0001", {{"amount", "5"}}, nullptr},
      {"/test/only?order=ORD-0002",
       {{"amount", "5"}},
       "Not saved: order ORD-0002 is sent. Ask the owner to change it."},
      {"/test/only?order=ORD-0003",
       {{"amount", "5"}},
       "Not saved: order ORD-0003 is cancelled. Ask the owner to change it."},
      {"/test/only?order=ORD-0004",
       {{"amount", "5"}},
       "Not saved: order ORD-0004 is sent. Ask the owner to change it."},
      // The field test comes first, and alone.
      {"/test/only?order=ORD-0002", {{"lot_id", "L1"}}, "Not saved: that can't be changed here."},
  };
  // The cases share one browser, and the guard writes nothing, so they can follow one another on
  // the same orders.
  for (const auto& c : cases) {
    auto r = send(o, c.path, c.fields);
    ASSERT_TRUE(r) << c.path;
    if (!c.flashed) {
      EXPECT_EQ(r->body, "passed") << c.path;
      continue;
    }
    EXPECT_EQ(location(r), "/back") << c.path;
    // The list must hold exactly this one message. That also shows that a refusal for a wrong
    // field on a sent order does not report the order as well.
    EXPECT_EQ(flashes(o), ordered_json::array({flash("error", c.flashed)})) << c.path;
  }
}

TEST_F(SalesPages, FormGuardRefusesEveryFilePart) {
  Browser o = owner();
  // A named file, an empty file input, and a part with only a content type,
  // each under a field name the form allows.
  const std::vector<httplib::MultipartFormData> parts{
      {"notes", "bytes", "receipt.pdf", "application/pdf"},
      {"notes", "", "", "application/octet-stream"},
      {"notes", "text", "", "text/plain"},
  };
  for (const auto& part : parts) {
    httplib::MultipartFormDataItems items{{"csrf_token", CODE, "", ""}, {"amount", "5", "", ""}, part};
    // The parts go out as a multipart form, so the request is made through the client directly,
    // with the session cookie added by hand.
    auto r = o.client().Post("/test/only", httplib::Headers{{"Cookie", "kr_session=" + o.cookie()}}, items);
    ASSERT_TRUE(r);
    EXPECT_EQ(location(r), "/back") << part.filename << "|" << part.content_type;
  }
  // The control: the same multipart form without a file part passes. So it is the file that is
  // refused above, not the way the form is encoded.
  httplib::MultipartFormDataItems plain{{"csrf_token", CODE, "", ""}, {"amount", "5", "", ""}};
  auto r = o.client().Post("/test/only", httplib::Headers{{"Cookie", "kr_session=" + o.cookie()}}, plain);
  EXPECT_EQ(r->body, "passed");
}

// ---------------------------------------------------------------- the owner's side

TEST_F(SalesPages, AddingAPersonOnceWithTheirCode) {
  Browser o = owner();
  auto list = o.get("/sales-people");
  ASSERT_EQ(list->status, 200);
  // The one-time code comes from the page that holds the form. It is what lets the server
  // recognise the second post as the same form.
  const std::string code = once_in(list->body);
  ASSERT_EQ(code.size(), 32u);
  const httplib::Params form{{"name", "  Riley Moss "},
                             {"money_mode", "commission"},
                             {"commission_value", "15"},
                             {"email", " riley@example.com "},
                             {"once", code}};
  auto first = send(o, "/sales-people/new", form);
  // The repeat is answered like the first, with the address of the person already made, and adds
  // no second row.
  auto second = send(o, "/sales-people/new", form);  // a double click
  const Value id = scalar("SELECT id FROM sales_people WHERE name = 'Riley Moss'");
  ASSERT_TRUE(id.is_int());
  EXPECT_EQ(location(first), "/sales-people/" + id.str());
  EXPECT_EQ(location(second), location(first));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sales_people WHERE name = 'Riley Moss'").as_int(), 1);
  // The name and the email were sent with spaces around them. The query by the exact name above
  // and this comparison show that both were trimmed before storing.
  EXPECT_EQ(scalar("SELECT email FROM sales_people WHERE id = ?", {id}).str(), "riley@example.com");
  // The code is built from the new id: person 3 gets REP-3. Adding a person also creates an
  // affiliate and a promo code, each of them once despite the double click.
  EXPECT_EQ(scalar("SELECT promo_code FROM sales_people WHERE id = ?", {id}).str(), "REP-" + id.str());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM affiliates WHERE name = 'Riley Moss'").as_int(), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM promo_codes WHERE code = ?", {Value("REP-" + id.str())}).as_int(), 1);
  // The second post may leave a message of its own, so only the first message is compared and the
  // number is just a lower limit.
  const auto said = flashes(o);
  ASSERT_GE(said.size(), 1u);
  EXPECT_EQ(said[0], flash("ok",
                           "Added Riley Moss. Next: give them a sign-in (Settings \u2192 Users, role Sales) and move "
                           "stock to them."));
  // The new person's page and the list show them.
  EXPECT_EQ(o.get(location(first))->status, 200);
  EXPECT_NE(o.get("/sales-people")->body.find("Riley Moss"), std::string::npos);
}

TEST_F(SalesPages, RefusedPersonLeavesNoRowAndTheFormCanBeSentAgain) {
  Browser o = owner();
  const std::string code = once_in(o.get("/sales-people")->body);
  // A commission of 150 is outside 0 to 100 and is refused, although the rest of the form is in
  // order.
  httplib::Params form{
      {"name", "Sam Ortiz"}, {"money_mode", "commission"}, {"commission_value", "150"}, {"once", code}};
  auto r = send(o, "/sales-people/new", form);
  EXPECT_EQ(location(r), "/sales-people");
  EXPECT_EQ(flashes(o), ordered_json::array({flash("error", "Not added: Commission must be between 0 and 100%.")}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sales_people WHERE name = 'Sam Ortiz'").as_int(), 0);
  // The affiliate that goes with a person must be missing too. A refusal halfway through would
  // otherwise leave it behind without an owner.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM affiliates WHERE name = 'Sam Ortiz'").as_int(), 0);
  // Corrected, the same form (and code) goes through.
  form = {{"name", "Sam Ortiz"}, {"money_mode", "commission"}, {"commission_value", "15"}, {"once", code}};
  // The refused attempt did not use up the code. If it had, the corrected form would be taken for
  // a repeat and nothing would be added.
  send(o, "/sales-people/new", form);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sales_people WHERE name = 'Sam Ortiz'").as_int(), 1);
}

TEST_F(SalesPages, ListShowsFiguresAndTypedTextEscaped) {
  // The name holds markup, so the list shows whether it prints typed text as text. The raw tag
  // must be absent and the escaped one present.
  run("UPDATE sales_people SET name = '<b>Casey</b>' WHERE id = ?", {Value(consign)});
  run("INSERT INTO customers (customer_id, name) VALUES ('C-050', 'Casey as customer')");
  // The order below names only customer C-050. This link is what makes it Casey's: what that
  // customer owes is shown as what Casey owes.
  run("UPDATE sales_people SET customer_id = 'C-050' WHERE id = ?", {Value(consign)});
  run("INSERT INTO products (sku, product_name) VALUES ('P', 'Product P')");
  run("INSERT INTO orders (order_id, order_date, customer_id, status) VALUES ('ORD-0100', '2026-01-02', 'C-050', "
      "'Delivered')");
  // Three at 41.50 make 124.50, with no payment recorded, so the whole amount is still owed.
  run("INSERT INTO order_lines (order_id, sku, quantity, price_override) VALUES ('ORD-0100', 'P', 3, 41.5)");
  Browser o = owner();
  auto r = o.get("/sales-people");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body.find("<b>Casey</b>"), std::string::npos);
  EXPECT_NE(r->body.find("&lt;b&gt;Casey&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(r->body.find("jordan"), std::string::npos);   // the linked sign-in
  EXPECT_NE(r->body.find("$124.50"), std::string::npos);  // what Casey owes, through their customer record
  auto page = o.get("/sales-people/" + std::to_string(consign));
  EXPECT_EQ(page->status, 200);
  for (const char* id : {"id=\"moves\"", "id=\"shipments\"", "id=\"payments\""})
    EXPECT_NE(page->body.find(id), std::string::npos) << id;
}

// ---------------------------------------------------------------- the sales person's side

TEST_F(SalesPages, AddingACustomerChecksBlockedLookalikes) {
  // The blocked customer has an email, a city and a number of its own. The first two are what the
  // forms below collide with, and C-041 fixes the next free number as C-042.
  run("INSERT INTO customers (customer_id, name, email, city, status, blocked_reason) VALUES ('C-041', 'Pat Blocked', "
      "'pat@example.com', 'Reno', 'Blocked', 'Chargebacks')");
  Browser s = jordan();
  // Each add fetches a new one-time code first. With an old code the server could treat the form
  // as a repeat of an earlier one, and the test would not reach the check it is about.
  auto add = [&](httplib::Params fields) {
    fields.emplace("once", once_in(s.get("/my/customers")->body));
    return send(s, "/my/customers/add", fields);
  };
  // Same email: refused with the reasons, never the blocked name.
  auto r = add({{"name", "Someone New"}, {"email", " PAT@example.com "}});
  EXPECT_EQ(location(r), "/my/customers");
  auto page = s.get("/my/customers");
  EXPECT_NE(page->body.find("Not added: Someone New matches a customer the business has blocked (same email). If "
                            "it&#39;s someone else, ask the owner to add them."),
            std::string::npos);
  // The sales person learns which detail matched but not whom: the blocked customer's name appears
  // nowhere on the page.
  EXPECT_EQ(page->body.find("Pat Blocked"), std::string::npos);
  // The same name in the same city is refused too; the name alone is not.
  add({{"name", "Pat Blocked"}, {"city", "Reno"}});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers").as_int(), 1);
  // The name without a city is not enough for a match, since two people may share it. The customer
  // is stored, so the count goes from one to two.
  add({{"name", "  Pat Blocked  "}, {"phone", ""}});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers").as_int(), 2);
  auto row = db::connect()->execute("SELECT * FROM customers WHERE customer_id = 'C-042'").fetchone();
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["name"].str(), "Pat Blocked");
  EXPECT_EQ((*row)["status"].str(), "Active");
  EXPECT_EQ((*row)["country"].str(), "US");
  // The customer belongs to the person who is signed in. The form does not send that, nor the
  // status or country checked above.
  EXPECT_EQ((*row)["sales_person_id"].as_int(), rep);
  // An empty field is stored as null and not as empty text.
  EXPECT_TRUE((*row)["phone"].is_null());
  // Empty name: refused before anything else.
  add({{"name", "   "}});
  EXPECT_NE(s.get("/my/customers")->body.find("Not added: type the customer&#39;s name."), std::string::npos);
}

TEST_F(SalesPages, CustomerFormSentTwiceAddsOne) {
  Browser s = jordan();
  // The code is read once and kept in the form, so both posts are truly the same request, as after
  // a double click.
  const httplib::Params form{{"name", "Lee Park"}, {"once", once_in(s.get("/my/customers")->body)}};
  auto first = send(s, "/my/customers/add", form);
  auto second = send(s, "/my/customers/add", form);
  EXPECT_EQ(location(first), "/my/customers");
  EXPECT_EQ(location(second), "/my/customers");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers WHERE name = 'Lee Park'").as_int(), 1);
  // Only their own customers are theirs to see.
  EXPECT_NE(s.get("/my/customers")->body.find("<td>Lee Park</td>"), std::string::npos);
  // The same page for another sales person must not list the new customer, though both use the
  // same address.
  Browser c = casey();
  EXPECT_EQ(c.get("/my/customers")->body.find("Lee Park"), std::string::npos);
}

TEST_F(SalesPages, HomeAndStockShowOnlyTheirs) {
  run("INSERT INTO products (sku, product_name) VALUES ('P', 'Product P')");
  // Three lots: one of Jordan's with 6 vials, one of Casey's with 4 and one of Jordan's with none.
  // Only the first may appear on Jordan's stock page.
  run("INSERT INTO lots (lot_id, sku, vials_received, status, holder) VALUES ('L1-S1', 'P', 6, 'Available', ?), "
      "('L2-S2', 'P', 4, 'Available', ?), ('L3-S1', 'P', 0, 'Available', ?)",
      {Value(rep), Value(consign), Value(rep)});
  // Both orders are Jordan's, so what separates them is the status: the first has a ship date but
  // is not delivered, the second is delivered.
  run("INSERT INTO orders (order_id, order_date, status, ship_date, sales_person_id) VALUES ('ORD-0007', "
      "'2026-01-05', 'Pending', '2026-01-06', ?), ('ORD-0008', '2026-01-05', 'Delivered', NULL, ?)",
      {Value(rep), Value(rep)});
  Browser s = jordan();
  auto home = s.get("/my");
  ASSERT_EQ(home->status, 200);
  EXPECT_NE(home->body.find("ORD-0007"), std::string::npos);  // sent, not delivered: still open
  EXPECT_EQ(home->body.find("ORD-0008"), std::string::npos);
  EXPECT_NE(home->body.find("You earn commission on what you sell"), std::string::npos);
  auto stock = s.get("/my/stock");
  EXPECT_NE(stock->body.find("L1-S1"), std::string::npos);
  EXPECT_EQ(stock->body.find("L2-S2"), std::string::npos);  // another person's
  EXPECT_EQ(stock->body.find("L3-S1"), std::string::npos);  // nothing on hand
}

}  // namespace
}  // namespace kr::integration

// ---------------------------------------------------------------- commission orders and reported payments

namespace kr::integration {
namespace {

// Adds a product, one customer for each sales person and an unpaid order of Jordan's. Its tests
// can then report payments against a known balance.
class SalesOrders : public SalesPages {
 protected:
  void SetUp() override {
    // The base comes first: the rows below store the ids of Jordan and Casey, which are zero until
    // it has run.
    SalesPages::SetUp();
    run("INSERT INTO products (sku, product_name) VALUES ('P', 'Product P')");
    run("INSERT INTO customers (customer_id, name, sales_person_id) VALUES ('C-001', 'Lee Park', ?), ('C-002', "
        "'Casey Customer', ?)",
        {Value(rep), Value(consign)});
    // Jordan's order owes 124.50.
    run("INSERT INTO orders (order_id, order_date, customer_id, status, sales_person_id) VALUES ('ORD-0001', "
        "'2026-01-05', 'C-001', 'Pending', ?)",
        {Value(rep)});
    run("INSERT INTO order_lines (order_id, sku, quantity, price_override) VALUES ('ORD-0001', 'P', 3, 41.5)");
  }
  httplib::Result report(Browser& b, httplib::Params fields, const std::string& order = "ORD-0001") {
    // A new code is taken from the order's page for each report. Several reports in a row are then
    // separate payments and not repeats of the first.
    fields.emplace("once", once_in(b.get("/my/orders/" + order)->body));
    return send(b, "/my/orders/" + order + "/payment", fields);
  }
  // Ids rise as reports are added, so the highest one belongs to the latest report. It must be
  // read before the next report is sent.
  int64_t last_report() { return scalar("SELECT MAX(id) FROM sales_payments").as_int(); }
};

TEST_F(SalesOrders, ReportedAmountsDatesAndMethods) {
  Browser s = jordan();
  // Accepted amounts are rounded to cents: 12.346 becomes 12.35. The amount 0.125 lies exactly
  // between two cents and becomes 0.12, the even one, where rounding up would give 0.13. A report
  // without a date gets today's.
  struct Case {
    httplib::Params fields;
    const char* refusal;  // nullptr: stored
    double amount;
    std::string date;
  } cases[] = {
      {{{"amount", "12.346"}}, nullptr, 12.35, clock::today()},
      {{{"amount", "0.125"}, {"date", "2099-05-01"}}, nullptr, 0.12, "2099-05-01"},  // a later day stands
      {{{"amount", "5"}, {"method", "  STORE credit "}},
       "Not saved: store credit is used by the owner, not here.",
       0,
       ""},
      {{{"amount", "0"}}, "Enter the amount received (more than zero).", 0, ""},
      {{{"amount", "-3"}}, "Enter the amount received (more than zero).", 0, ""},
      {{{"amount", "abc"}}, "Enter the amount received (more than zero).", 0, ""},
      {{{"amount", "5"}, {"date", "2026-02-30"}}, "Not saved: that date isn&#39;t one (YYYY-MM-DD).", 0, ""},
      {{{"amount", "5"}, {"price", "0"}}, "Not saved: that can&#39;t be changed here.", 0, ""},
  };
  for (const auto& c : cases) {
    // The count is taken again for each case, since the accepted ones add a row. A refusal must
    // leave it as it was.
    const int64_t before = scalar("SELECT COUNT(*) FROM sales_payments").as_int();
    auto r = report(s, c.fields);
    // The fields are sorted by name and "amount" comes first, so the amount is what a failure
    // prints to identify the case.
    EXPECT_EQ(location(r), "/my/orders/ORD-0001") << c.fields.begin()->second;
    auto page = s.get("/my/orders/ORD-0001");
    if (c.refusal) {
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM sales_payments").as_int(), before) << c.refusal;
      EXPECT_NE(page->body.find(c.refusal), std::string::npos) << c.refusal;
      continue;
    }
    auto row = db::connect()->execute("SELECT * FROM sales_payments WHERE id = ?", {Value(last_report())}).fetchone();
    EXPECT_DOUBLE_EQ((*row)["amount"].as_real(), c.amount);
    EXPECT_EQ((*row)["date"].str(), c.date);
    // A report does not count as paid yet. It waits for the owner, and the sales person on it is
    // the one signed in.
    EXPECT_EQ((*row)["status"].str(), "waiting");
    EXPECT_EQ((*row)["sales_person_id"].as_int(), rep);
    EXPECT_TRUE((*row)["method"].is_null());
  }
  // Another person's order answers not found and takes nothing.
  Browser other = casey();
  // Casey tries Jordan's order. Opening it and posting to it both answer 404, as for an order that
  // doesn't exist, and the number of reports stays the same.
  const int64_t count = scalar("SELECT COUNT(*) FROM sales_payments").as_int();
  EXPECT_EQ(other.get("/my/orders/ORD-0001")->status, 404);
  EXPECT_EQ(send(other, "/my/orders/ORD-0001/payment", {{"amount", "5"}})->status, 404);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sales_payments").as_int(), count);
}

TEST_F(SalesOrders, OwnerDecidesOnceWithinWhatTheOrderOwes) {
  Browser s = jordan();
  // Both reports are accepted although 100 and 30 together exceed the 124.50 owed. The limit is
  // applied when the owner decides, not when they are reported.
  report(s, {{"amount", "100"}, {"method", "Cash"}, {"reference", "<script>x</script>"}});
  const int64_t first = last_report();
  report(s, {{"amount", "30"}});
  const int64_t second = last_report();
  Browser o = owner();
  // The order page lists both waiting reports, with typed text escaped.
  auto page = o.get("/orders/ORD-0001");
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Reported by a sales person"), std::string::npos);
  EXPECT_EQ(page->body.find("<script>x</script>"), std::string::npos);
  const std::string person_page = "/sales-people/" + std::to_string(rep) + "#payments";
  // The next field is the page to return to afterwards. Left empty, it leads to the payments
  // section of the sales person's page.
  auto approve = [&](int64_t id, const std::string& next = "") {
    return send(o, "/sales-people/payments/" + std::to_string(id) + "/approve", {{"next", next}});
  };
  auto ok = approve(first, "https://elsewhere.example/x");
  // An address on another site is not followed: the owner lands on the default page as if none had
  // been given. A path within the app is followed, as the next approval shows.
  EXPECT_EQ(location(ok), person_page);
  EXPECT_EQ(flashes(o), ordered_json::array({flash("ok", "OK'd $100.00 on ORD-0001: it now counts as paid.")}));
  auto pay = db::connect()->execute("SELECT * FROM payments WHERE order_id = 'ORD-0001'").fetchall();
  // Approving makes one real payment, which takes the method from the report. The report stores
  // the payment's id, so the two can be found from each other.
  ASSERT_EQ(pay.size(), 1u);
  EXPECT_EQ(pay[0]["method"].str(), "Cash");
  EXPECT_EQ(scalar("SELECT payment_id FROM sales_payments WHERE id = ?", {Value(first)}).as_int(),
            pay[0]["id"].as_int());
  // The balance is read again: 30 is more than the 24.50 left.
  auto over = approve(second, "/orders/ORD-0001#payments");
  EXPECT_EQ(location(over), "/orders/ORD-0001#payments");
  EXPECT_EQ(flashes(o),
            ordered_json::array({flash("error",
                                       "Not OK'd: $30.00 is more than order ORD-0001 still owes ($24.50). If they did "
                                       "take it, record the payment on the order instead and turn this one down.")}));
  // The refused report is neither approved nor turned down. It stays open, so the owner can still
  // decide on it, as happens below.
  EXPECT_EQ(scalar("SELECT status FROM sales_payments WHERE id = ?", {Value(second)}).str(), "waiting");
  // A second decision on a decided report writes nothing.
  approve(first);
  EXPECT_EQ(flashes(o), ordered_json::array({flash("warn", "That payment was already OK'd.")}));
  send(o, "/sales-people/payments/" + std::to_string(second) + "/decline");
  EXPECT_EQ(flashes(o), ordered_json::array({flash("ok", "Turned down $30.00 on ORD-0001: it doesn't count.")}));
  send(o, "/sales-people/payments/" + std::to_string(second) + "/decline");
  EXPECT_EQ(flashes(o), ordered_json::array({flash("warn", "That payment was already turned down.")}));
  // After an approval, a refused one, a repeat and two declines there is still the single payment
  // from the first approval.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payments").as_int(), 1);
  EXPECT_EQ(send(o, "/sales-people/payments/999/approve")->status, 404);
  // A cancelled order takes no OK.
  report(s, {{"amount", "1"}});
  const int64_t third = last_report();
  // The order is cancelled after the report came in. The 1.00 would fit into the 24.50 still owed,
  // so the refusal can only come from the status.
  run("UPDATE orders SET status = 'Cancelled' WHERE order_id = 'ORD-0001'");
  approve(third);
  EXPECT_EQ(flashes(o), ordered_json::array({flash("error", "Not OK'd: order ORD-0001 is cancelled.")}));
}

TEST_F(SalesOrders, TwoApprovalsAtOnceMakeOnePayment) {
  Browser s = jordan();
  report(s, {{"amount", "20"}});
  const std::string path = "/sales-people/payments/" + std::to_string(last_report()) + "/approve";
  // The test holds the write lock, so both approvals are under way and
  // waiting for it before either reads the report.
  auto gate = db::connect();
  // Takes the write lock at once instead of at the first write. No other connection can start
  // writing until it is given back.
  gate->execute("BEGIN IMMEDIATE");
  // Both browsers are the owner's, but with separate cookies, so each gets its own message and the
  // two answers can be told apart.
  Browser a = owner(), b = owner();
  // Each thread writes only its own number, and both are read after the threads have been joined,
  // so no lock is needed for them.
  int first = 0, second = 0;
  std::thread one([&] {
    auto r = send(a, path);
    first = r ? r->status : -1;
  });
  std::thread two([&] {
    auto r = send(b, path);
    second = r ? r->status : -1;
  });
  // Gives both requests time to reach the lock. On a slow machine one may arrive later; the
  // expected result is the same, only the overlap is lost.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Nothing was written, so this merely frees the lock. One approval goes ahead, and the other
  // then reads a report that is already decided.
  gate->rollback();
  one.join();
  two.join();
  EXPECT_EQ(first, 302);
  EXPECT_EQ(second, 302);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM payments WHERE order_id = 'ORD-0001'").as_int(), 1);
  // Which of the two wins is not fixed. The messages are therefore put together and searched,
  // rather than expected in a certain browser.
  auto said = flashes(a);
  for (const auto& f : flashes(b)) said.push_back(f);
  EXPECT_EQ(said.size(), 2u);
  EXPECT_NE(std::find(said.begin(), said.end(), flash("warn", "That payment was already OK'd.")), said.end());
  EXPECT_NE(std::find(said.begin(), said.end(), flash("ok", "OK'd $20.00 on ORD-0001: it now counts as paid.")),
            said.end());
}

TEST_F(SalesOrders, StartingAnOrderForOneOfTheirCustomers) {
  run("UPDATE sales_people SET store_id = 1 WHERE id = ?", {Value(rep)});
  Browser s = jordan();
  // The same code is used for three posts: one that is refused and two that are equal. The refusal
  // must not use it up, and the repeat must not make another order.
  const std::string code = once_in(s.get("/my/orders")->body);
  // Another person's customer is not theirs to sell to.
  send(s, "/my/orders/new", {{"customer_id", "C-002"}, {"once", code}});
  // The one order is Jordan's from the set-up, so the attempt with Casey's customer has added
  // nothing.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders").as_int(), 1);
  auto r = send(s, "/my/orders/new", {{"customer_id", "C-001"}, {"once", code}});
  auto again = send(s, "/my/orders/new", {{"customer_id", "C-001"}, {"once", code}});
  EXPECT_EQ(location(r), "/my/orders/ORD-0002");
  // The repeat leads to the order already made. A second one would have been ORD-0003.
  EXPECT_EQ(location(again), "/my/orders/ORD-0002");
  auto o = db::connect()->execute("SELECT * FROM orders WHERE order_id = 'ORD-0002'").fetchone();
  ASSERT_TRUE(o);
  // The order is filled in from the sales person, not from the form: their promo code, their store
  // 1 and the commission rate of 10 they were added with. The code is there to credit them and
  // gives the customer no discount.
  EXPECT_EQ((*o)["promo_code"].str(), "REP-" + std::to_string(rep));
  EXPECT_EQ((*o)["sales_person_id"].as_int(), rep);
  EXPECT_EQ((*o)["sales_store_id"].as_int(), 1);
  EXPECT_EQ((*o)["code_discount"].as_real(), 0.0);
  EXPECT_EQ((*o)["commission_rate"].as_real(), 10.0);
  EXPECT_EQ((*o)["status"].str(), "Pending");
  EXPECT_EQ(s.get("/my/orders/ORD-0002")->status, 200);
  // Someone not on commission is sent to Own sales.
  Browser c = casey();
  // The customer is Casey's own, so the redirect is due to being on consignment and not to the
  // customer. The count below confirms that no order was started.
  auto own = send(c, "/my/orders/new", {{"customer_id", "C-002"}});
  EXPECT_EQ(location(own), "/my/own");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders").as_int(), 2);
}

}  // namespace
}  // namespace kr::integration
