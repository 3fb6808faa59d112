// The features choice through the real server: what the page is handed in
// both modes, the stored JSON, the message naming what is hidden, where the
// save leads, and the menus of the next page.
#include <gtest/gtest.h>

#include "as_person.h"
#include "calc/customers/in_use.h"

namespace kr::integration {
// Named, so these helpers stand beside the other files' in one build.
namespace features_page_test {

using ordered_json = nlohmann::ordered_json;

// A request that got no answer holds no response to read. The placeholder text makes the
// comparison fail with a clear message instead of a crash.
std::string location(const httplib::Result& r) { return r ? r->get_header_value("Location") : "(no answer)"; }

// A body that isn't JSON gives a null value, so the caller's comparisons fail instead of reading
// through an empty result.
ordered_json drawn(Browser& b, const std::string& path) {
  auto r = b.get(path);
  EXPECT_EQ(r->status, 200) << path;
  auto j = json::parse(r->body);
  return j ? *j : ordered_json();
}

// The named values come back as JSON, so a test can check what the page was handed without
// searching its HTML.
void draw_features(web::App& app) {
  every_page(app);
  draw_as_json(app, {"on", "first", "two_step_possible", "asked", "in_use", "features"});
}

TEST(FeaturesPage, ShowsTheChoiceAndThePartsInUseInBothModes) {
  AppServer s{draw_features};
  Browser pc = browser(s);  // sign-in off: the owner at this computer
  auto page = drawn(pc, "/settings/features");
  EXPECT_EQ(page["on"].dump(), R"({"wholesale":true,"codes":true,"research":true,"reports":true})");
  EXPECT_EQ(page["in_use"].dump(), "[]");
  EXPECT_EQ(page["first"], false);
  EXPECT_EQ(page["asked"], false);
  EXPECT_EQ(page["two_step_possible"], false) << "the implicit owner has no account to protect";
  EXPECT_EQ(page["features"][0][0], "wholesale");
  EXPECT_EQ(page["features"][3][2], "Profit & loss, Expenses, Sales by state and What-if pricing");

  run("INSERT INTO price_lists (name) VALUES ('Clinics')");
  run("INSERT INTO expenses (date, amount) VALUES ('2026-01-02', 5)");
  // With nothing saved, the first-run page proposes its own choice. Wholesale is proposed off
  // although the new price list puts it among the parts in use, so the two answers are separate.
  auto first = drawn(pc, "/settings/features?first=1");
  EXPECT_EQ(first["on"].dump(), R"({"wholesale":false,"codes":false,"research":true,"reports":true})");
  EXPECT_EQ(first["in_use"].dump(), R"(["wholesale","reports"])");
  EXPECT_EQ(first["first"], true);

  // After a save the first-run page shows what was stored.
  auto r = send(pc, "/settings/features?first=1", {{"wholesale", "1"}, {"codes", "1"}, {"two_step", "1"}});
  EXPECT_EQ(location(r), "/welcome") << "no account to set up 2-step sign-in for";
  // The parts switched off are named in their fixed order, separated by semicolons.
  EXPECT_EQ(flashes(pc)[0][1],
            "Saved. Hidden for now: Agreements on customer pages, the Research-use settings and "
            "their warnings; Profit & loss, Expenses, Sales by state and What-if pricing. Switch "
            "any of them on in Settings \u2192 Features.");
  // Once a choice is stored it wins over the first-run proposal, even with first=1 in the address.
  auto again = drawn(pc, "/settings/features?first=1");
  EXPECT_EQ(again["on"].dump(), R"({"wholesale":true,"codes":true,"research":false,"reports":false})");
  EXPECT_EQ(again["asked"], true);

  // A copy without one of the tables still answers for the others.
  auto c = db::connect();
  // With foreign keys off, the table can be dropped and an agreement stored for a customer C1 who
  // doesn't exist.
  c->execute_plain("PRAGMA foreign_keys = OFF");
  c->execute("DROP TABLE price_lists");
  c->execute("INSERT INTO ruo_agreements (customer_id, accepted_date) VALUES ('C1', '2026-01-01')");
  // Wholesale goes with its table. Research now counts because of the agreement, and reports still
  // counts because of the expense saved earlier.
  EXPECT_EQ(calc::features_in_use(*c), (std::vector<std::string>{"research", "reports"}));
}

TEST(FeaturesPage, SavingStoresTheJsonAndLeadsOn) {
  AppServer s{every_page};
  const int64_t boss = make_user("boss", "owner");
  Browser ob = browser(s, boss);
  // One save and what must follow from it: the stored text, the page it leads to, and the messages
  // in order.
  struct Case {
    std::string path;
    httplib::Params fields;
    std::string stored, to;
    std::vector<std::string> said;
  };
  const std::string all_off =
      "Saved. Hidden for now: Price lists; Promo codes and affiliates, and the code on orders; Agreements on "
      "customer pages, the Research-use settings and their warnings; Profit & loss, Expenses, Sales by state and "
      "What-if pricing. Switch any of them on in Settings \u2192 Features.";
  const std::string two_step =
      "Now set up 2-step sign-in: scan the code with your phone's authenticator app. Then carry on with the Welcome "
      "steps from the Dashboard.";
  // The cases run in turn on one server, each replacing the choice before it. A missing field
  // means off, and so does wholesale=yes, since only 1 counts as on. The request for 2-step
  // sign-in leads on only together with first, which may come in the address or in the form.
  const std::vector<Case> cases{
      {"/settings/features",
       {},
       R"({"wholesale": false, "codes": false, "research": false, "reports": false})",
       "/settings",
       {all_off}},
      {"/settings/features",
       {{"wholesale", "1"}, {"codes", "1"}, {"research", "1"}, {"reports", "1"}, {"two_step", "1"}},
       R"({"wholesale": true, "codes": true, "research": true, "reports": true})",
       "/settings",
       {"Saved. Every part of the app is on."}},
      {"/settings/features?first=1",
       {{"wholesale", "1"}, {"codes", "1"}, {"research", "1"}, {"reports", "1"}},
       R"({"wholesale": true, "codes": true, "research": true, "reports": true})",
       "/welcome",
       {"Saved. Every part of the app is on."}},
      {"/settings/features",
       {{"first", "1"}, {"wholesale", "yes"}, {"codes", "1"}, {"research", "1"}, {"reports", "1"}, {"two_step", "1"}},
       R"({"wholesale": false, "codes": true, "research": true, "reports": true})",
       "/account/two-step",
       {"Saved. Hidden for now: Price lists. Switch any of them on in Settings \u2192 Features.", two_step}},
  };
  for (const auto& c : cases) {
    auto r = send(ob, c.path, c.fields);
    EXPECT_EQ(location(r), c.to) << c.stored;
    // Compared as text, so the spacing and the order of the keys count too.
    EXPECT_EQ(scalar("SELECT v FROM meta WHERE k = 'features'"), Value(c.stored));
    std::vector<std::string> said;
    for (const auto& f : flashes(ob)) {
      EXPECT_EQ(f[0], "ok");
      said.push_back(f[1]);
    }
    EXPECT_EQ(said, c.said);
  }
  const std::string asked = scalar("SELECT v FROM meta WHERE k = 'features_asked'").str();
  // A date and time to the second, as in 2026-01-05T10:00:00, has 19 characters with the T at
  // index 10.
  EXPECT_EQ(asked.size(), 19u) << asked;
  EXPECT_EQ(asked[10], 'T');
  EXPECT_EQ(log_rows().back(), "Changed which parts of the app are on|-|ok");
}

TEST(FeaturesPage, APartSwitchedOffLeavesTheMenusButItsPagesStillAnswer) {
  AppServer s{[](web::App& app) {
    app::add_pages(app);
    app::add_placeholders(app);
  }};
  Browser pc = browser(s);
  const std::string link = "href=\"/catalog/price-lists\"";
  // Must hold before the save; otherwise the missing link afterwards would prove nothing.
  ASSERT_NE(pc.get("/settings")->body.find(link), std::string::npos);
  // Wholesale is switched off by leaving its field out.
  send(pc, "/settings/features", {{"codes", "1"}, {"research", "1"}, {"reports", "1"}});
  EXPECT_EQ(pc.get("/settings")->body.find(link), std::string::npos);
  // Switching a part off only hides its links. An address someone kept still opens the page.
  EXPECT_EQ(pc.get("/catalog/price-lists")->status, 200);
}

}  // namespace features_page_test
}  // namespace kr::integration
