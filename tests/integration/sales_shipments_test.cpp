// The incoming-shipment pages through the real server with sign-in on: the
// sales person's list and form, the owner's form on the person's page, and
// the shipment's page where it is counted and split, each behind its own
// access rule. Rows are read back through a connection of the test's.
#include <gtest/gtest.h>

#include <algorithm>

#include "access/access.h"
#include "as_person.h"
#include "core/clock.h"
#include "sales/sales.h"

namespace kr::integration {
namespace sales_shipments_test {

// Gives an empty string when the request itself failed or the answer has no Location header, so a
// comparison with an expected path fails as an ordinary expectation instead of dereferencing an
// empty result.
std::string went_to(const httplib::Result& r) { return r ? r->get_header_value("Location") : ""; }

// GoogleTest builds a new fixture and runs SetUp for each test. The tests count rows over the
// whole inbound_shipments table, so they rely on starting with no shipments in it.
class ShipmentPages : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<AppServer>([](web::App& app) { every_page(app); });
    owner_id = make_user("olive", "owner");
    shipper_id = make_user("sam", "shipping");
    auto c = db::connect();
    c->execute("INSERT INTO products (sku, product_name, product_type) VALUES ('BPC-10', 'BPC 10mg', 'Vial')");
    // The person goes in before the sign-in because create_user takes the new person's id, which
    // ties casey to that person.
    sales::NewPerson p;
    p.name = "Casey Lane";
    p.money_mode = "consign";
    pid = sales::add_person(*c, p);
    auto made = access::create_user(*c, "casey", "correct-horse-9", "sales", std::nullopt, false, Value(pid));
    // Until this commit the rows are visible only to this connection; the server's pages could not
    // find the product, the person or casey's sign-in.
    c->commit();
    casey_id = *made.id;
  }
  void TearDown() override { server->stop(); }

  // A shipment of 2 kits of BPC-10 entered by the owner; its id.
  int64_t entered(Browser& b, const std::string& once) {
    // The new id is read from the redirect: "/sales-people/shipments/7" gives 7. A refused form
    // redirects elsewhere, and since EXPECT_EQ doesn't stop the helper, the substr or stoll after
    // it may then throw, which also fails the test.
    auto r = send(b, "/sales-people/" + std::to_string(pid) + "/shipments/new",
                  {{"sku_1", "BPC-10"}, {"kits_1", "2"}, {"once", once}});
    const std::string to = went_to(r);
    const std::string prefix = "/sales-people/shipments/";
    EXPECT_EQ(to.rfind(prefix, 0), 0u) << to;
    return std::stoll(to.substr(prefix.size()));
  }
  // The newest message waiting in the browser's session.
  nlohmann::ordered_json last_flash(const Browser& b) {
    // Takes the last message, so earlier ones still waiting don't matter. With none waiting it
    // gives a null value, which equals no expected message.
    auto all = flashed(*server, b);
    return all.empty() ? nlohmann::ordered_json() : all.back();
  }
  // Meant for shipments of a single line, as entered() makes; the query sets no order, so with
  // several lines the choice would be arbitrary.
  int64_t line_of(int64_t sid) {
    return scalar("SELECT id FROM inbound_lines WHERE shipment_id = ?", {Value(sid)}).as_int();
  }

  std::unique_ptr<AppServer> server;
  int64_t owner_id = 0, shipper_id = 0, casey_id = 0, pid = 0;
};

TEST_F(ShipmentPages, TheSalesPersonEntersOnTheirListAndASecondSendingEntersNothing) {
  Browser casey = browser(*server, casey_id);
  auto list = casey.get("/my/shipments");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  // The eighth row's product field, matching the eight options counted further down.
  EXPECT_NE(list->body.find("name=\"sku_8\""), std::string::npos);
  const httplib::Params form{{"sku_1", "BPC-10"}, {"kits_1", "3"}, {"supplier", "<b>Maker</b>"}, {"once", "c1"}};
  // Both sendings carry the code c1 and get the same redirect, so only the row count below shows
  // that the second entered nothing.
  for (int i = 0; i < 2; ++i) {
    auto r = send(casey, "/my/shipments/new", form);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(went_to(r), "/my/shipments");
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM inbound_shipments WHERE sales_person_id = ?", {Value(pid)}).as_int(), 1);
  auto page = casey.get("/my/shipments");
  EXPECT_NE(page->body.find("Saved. The owner marks it received when it comes, with the count."), std::string::npos);
  EXPECT_NE(page->body.find("&lt;b&gt;Maker&lt;/b&gt;"), std::string::npos) << "typed text is escaped";
  // The shipment's line as a row of its table, and every product row of the
  // form offering each product.
  const std::string name = scalar("SELECT product_name FROM products WHERE sku = 'BPC-10'").str();
  // Matches the whole row as one string, so a change in cell order, class or spacing fails it. The
  // 3 kits entered show as 30, which is 3 times 10.
  EXPECT_NE(page->body.find("<tr><td>" + name +
                            "</td><td>BPC-10</td><td class=\"num\">3</td><td class=\"num\">10</td><td "
                            "class=\"num\">30</td><td class=\"num\">—</td></tr>"),
            std::string::npos)
      << page->body;
  size_t offered = 0;
  // Each find starts one character past the last hit; without the ++at it would return the same
  // hit forever.
  for (size_t at = 0; (at = page->body.find("<option value=\"BPC-10\">", at)) != std::string::npos; ++at) ++offered;
  EXPECT_EQ(offered, 8u);
  // A refusal gives the code back, so the corrected form can go again.
  auto bad = send(casey, "/my/shipments/new", {{"kits_1", "3"}, {"once", "c2"}});
  EXPECT_EQ(went_to(bad), "/my/shipments");
  EXPECT_NE(casey.get("/my/shipments")->body.find("Not saved: Pick a product from the list for each line."),
            std::string::npos);
  // Same code c2 as the refused form, now with a product. The total goes from 1 to 2, which shows
  // the refusal didn't use the code up.
  send(casey, "/my/shipments/new", {{"sku_1", "BPC-10"}, {"kits_1", "1"}, {"once", "c2"}});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM inbound_shipments").as_int(), 2);
  // The repeat is answered from the code's record and logs nothing.
  const std::string label = "Entered an incoming shipment (sales person)|-|";
  // Four forms were sent but three rows are expected, in order: c1 entered, c2 refused, c2
  // entered.
  EXPECT_EQ(log_rows(), (std::vector<std::string>{label + "ok", label + "refused", label + "ok"}));
}

TEST_F(ShipmentPages, EachPageAnswersOnlyTheOnesItIsFor) {
  Browser owner = browser(*server, owner_id);
  Browser casey = browser(*server, casey_id);
  // A real shipment is needed first, so that casey's 403s come from who is asking and not from a
  // missing row.
  const int64_t sid = entered(owner, "o1");
  const std::string page = "/sales-people/shipments/" + std::to_string(sid);
  EXPECT_EQ(owner.get("/my/shipments")->status, 404) << "no sales person behind the owner's sign-in";
  EXPECT_EQ(casey.get(page)->status, 403);
  EXPECT_EQ(send(casey, page + "/receive", {{"got_1", "1"}})->status, 403);
  EXPECT_EQ(send(casey, page + "/split")->status, 403);
  for (const std::string& missing : {std::string("/sales-people/shipments/999")}) {
    // The owner is allowed on these pages, so 404 here can only be about the id, which matches no
    // shipment.
    EXPECT_EQ(owner.get(missing)->status, 404);
    EXPECT_EQ(send(owner, missing + "/receive")->status, 404);
    EXPECT_EQ(send(owner, missing + "/split")->status, 404);
  }
  auto nobody = send(owner, "/sales-people/999/shipments/new", {{"sku_1", "BPC-10"}, {"kits_1", "1"}});
  EXPECT_EQ(nobody->status, 404);

  // Switched off: the access gate turns their sign-in away before the
  // page, and the owner's form is refused back on the person's page.
  run("UPDATE sales_people SET active = 0 WHERE id = ?", {Value(pid)});
  auto gone = casey.get("/my/shipments");
  EXPECT_EQ(gone->status, 302);
  EXPECT_EQ(gone->body.find("Shipment"), std::string::npos);
  auto r = send(owner, "/sales-people/" + std::to_string(pid) + "/shipments/new",
                {{"sku_1", "BPC-10"}, {"kits_1", "1"}, {"once", "o2"}});
  EXPECT_EQ(went_to(r), "/sales-people/" + std::to_string(pid) + "#shipments");
  // Compares the whole list, so it also shows that entering o1 earlier left no message behind.
  EXPECT_EQ(flashes(owner), nlohmann::ordered_json::array(
                                {flash("error", "Not saved: There's no such sales person, or they're switched off.")}));
  // The one row is o1; neither the form for person 999 nor o2 added any.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM inbound_shipments").as_int(), 1);
}

// Follows one shipment through entering, counting and splitting, and tries receiving and splitting
// a second time to show that neither step repeats.
TEST_F(ShipmentPages, CountedByWhoMayReceiveAndSplitByWhoMayEditStock) {
  Browser owner = browser(*server, owner_id);
  Browser sam = browser(*server, shipper_id);
  const int64_t sid = entered(owner, "o1");
  EXPECT_EQ(flashes(owner), nlohmann::ordered_json::array()) << "the owner's new shipment lands silently";
  const std::string page = "/sales-people/shipments/" + std::to_string(sid);
  const std::string got = "got_" + std::to_string(line_of(sid));
  auto shown = sam.get(page);
  EXPECT_EQ(shown->status, 200);
  EXPECT_NE(shown->body.find("name=\"" + got + "\""), std::string::npos);
  EXPECT_EQ(shown->body.find("name=\"biz_"), std::string::npos) << "no split form before the count";

  // The 2 kits entered are counted as 20. The date is sent blank on purpose, and the stored date
  // is then expected to be today's.
  EXPECT_EQ(went_to(send(sam, page + "/receive", {{got, "20"}, {"received_on", ""}})), page);
  EXPECT_EQ(last_flash(sam), flash("ok",
                                   "Received. Now split it: what goes to the business, at what cost, and "
                                   "what's theirs."));
  EXPECT_EQ(scalar("SELECT received_on FROM inbound_shipments WHERE id = ?", {Value(sid)}).str(), clock::today());
  send(sam, page + "/receive", {{got, "20"}});
  EXPECT_EQ(last_flash(sam), flash("error", "Not received: That shipment isn't waiting to be received."));
  // Sent after the count, when the shipment is ready to split, so the 403 comes from sam's access
  // and not from the shipment's state.
  EXPECT_EQ(send(sam, page + "/split")->status, 403);

  const std::string line = std::to_string(line_of(sid));
  // A cost that isn't a number refuses the split and leaves the shipment as it was, which lets the
  // corrected form below succeed.
  send(owner, page + "/split", {{"biz_" + line, "5"}, {"cost_" + line, "x"}});
  EXPECT_EQ(flashes(owner), nlohmann::ordered_json::array({flash(
                                "error", "Not split: BPC 10mg: type what the business pays per vial for its part.")}));
  // Of the 20 counted, 5 go to the business at 2.5 a vial, leaving 15. The two lot codes are built
  // from the product code and shipment id: shipment 7 gives BPC-10-IN7 and BPC-10-IN7-2.
  send(owner, page + "/split", {{"biz_" + line, "5"}, {"cost_" + line, "2.5"}});
  const std::string in = "BPC-10-IN" + std::to_string(sid);
  EXPECT_EQ(flashes(owner),
            nlohmann::ordered_json::array({flash("ok", "Split into " + in + ", " + in +
                                                           "-2. The business's part waits in Quarantine like any "
                                                           "new lot.")}));
  // The same form again must not make a second pair of lots; a shipment already split is refused
  // with the wording about receiving first.
  send(owner, page + "/split", {{"biz_" + line, "5"}, {"cost_" + line, "2.5"}});
  EXPECT_EQ(flashes(owner), nlohmann::ordered_json::array({flash(
                                "error", "Not split: Receive the shipment (with the count) before splitting it.")}));
  const auto log = log_rows();
  // Looks only for a row starting with each label, whatever its outcome or position, because this
  // test's refused tries may be logged as well.
  for (const char* label : {"Entered a sales person's incoming shipment|", "Received a sales person's shipment|",
                            "Split a sales person's shipment|"})
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& r) { return r.rfind(label, 0) == 0; }))
        << label;
  // The person's page lists it with a link to it.
  EXPECT_NE(owner.get("/sales-people/" + std::to_string(pid))->body.find("href=\"" + page + "\""), std::string::npos);
}

}  // namespace sales_shipments_test
}  // namespace kr::integration
