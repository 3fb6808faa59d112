// The Catalog and pricing pages through the real server: the route table,
// the Catalog list, product create/page/edit, the retail price change and
// its background pushes, price lists, promo codes with their deletion,
// affiliates and payouts.
#include <gtest/gtest.h>

#include <atomic>

#include "app/app.h"
#include "as_person.h"
#include "calc/reports/books.h"
#include "core/log.h"
#include "db/db.h"
#include "pages/catalog/routes.h"
#include "site/effects.h"
#include "stores/catalog_links.h"
#include "stores/push.h"

namespace kr::integration {
namespace catalog_test {

using nlohmann::ordered_json;
using web::Request;
using web::Response;

// Runs a real server over a fresh database, puts rows in with plain SQL, sends requests as a
// browser would, then checks the answer, the flashed messages and the rows left behind. Pages are
// built in one of two ways: all_pages draws the real HTML, while json_pages swaps the renderer so
// a test can read a page's values as JSON. This list holds the value names the JSON form lets
// through, so a value that isn't named here won't reach a test. The price tests also use push
// counters and hooks that outlive a single server.
const char* SHOWN[] = {"skus",
                       "q",
                       "on_order",
                       "totals",
                       "col_offered",
                       "col_shown",
                       "cols",
                       "finance_preset",
                       "pl",
                       "items",
                       "products",
                       "effective",
                       "customers",
                       "lists",
                       "row",
                       "v",
                       "used",
                       "store_managed",
                       "codes",
                       "affiliates",
                       "unknown",
                       "sku",
                       "auto_name",
                       "back",
                       "lots",
                       "lines",
                       "money_changes",
                       "a",
                       "orders",
                       "payouts"};

// Adds a hook that copies the matched endpoint's name into the X-Endpoint header, so a test can
// tell which route answered even where two addresses look alike.
void all_pages(web::App& app) {
  every_page(app);
  app.after_request("t_endpoint", [](Request& r, Response& resp) { resp.set_header("X-Endpoint", r.endpoint); });
}

// The pages drawn as their template's name and values.
void json_pages(web::App& app) {
  // Built on all_pages, so the routes and the X-Endpoint header are the same here; the renderer is
  // what changes.
  all_pages(app);
  app.set_renderer([](const std::string& name, const Map& ctx) {
    Map out{{"template", Value(name)}};
    // A name the page didn't pass is skipped, so a missing key in the JSON means the template
    // never got that value, which differs from a value that is there but empty.
    for (const char* k : SHOWN)
      if (ctx.contains(k)) out.set(k, ctx.get(k));
    return json::dumps(Value(out));
  });
}

// Gets a page of a json_pages server and parses it. A missing answer or another status is recorded
// as a failure and gives back an empty object, so the test is marked failed without parsing a body
// that may not be JSON.
ordered_json page(Browser& b, const std::string& path, int status = 200) {
  auto r = b.get(path);
  EXPECT_TRUE(r);
  if (!r || r->status != status) {
    ADD_FAILURE() << path << " answered " << (r ? r->status : -1);
    return ordered_json::object();
  }
  return *json::parse(r->body);
}

// Leaves compound, strength and retail price empty unless given, and makes the product a Vial. The
// row goes straight into the table, so none of the create form's checks, trimming or naming apply
// to it.
void product(const std::string& sku, const Value& name, const Value& compound = Value(),
             const Value& strength = Value(), const Value& type = Value("Vial"), const Value& retail = Value()) {
  run("INSERT INTO products (sku, product_name, peptide_compound, strength_mg_per_vial, product_type, retail_price) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {Value(sku), name, compound, strength, type, retail});
}

// Keeps the order of the page, so comparing the result with a list checks the sorting as well as
// which rows are there.
std::vector<std::string> skus_of(const ordered_json& p) {
  std::vector<std::string> out;
  for (const auto& s : p["skus"]) out.push_back(s["sku"]);
  return out;
}

int64_t count(const std::string& sql, const db::Params& params = {}) { return scalar(sql, params).as_int(); }

// ---------------------------------------------------------------- routes

TEST(CatalogRoutes, NineteenRulesInOrderAndTheFixedAddressesWin) {
  AppServer s(all_pages);
  std::vector<std::string> seen;
  bool in = false;
  // Collects the rules from catalog_columns through price_list_delete. The rule is stored before
  // the break is tested, so the last one is part of the count of 19.
  for (const auto& r : s.app().router().rules()) {
    if (r.endpoint == "catalog_columns") in = true;
    if (in) seen.push_back(r.rule);
    if (r.endpoint == "price_list_delete") break;
  }
  // An ASSERT, because the lines below index into the list and must not run when it came out
  // short.
  ASSERT_EQ(seen.size(), 19u);
  EXPECT_EQ(seen[7], "/codes/<path:code>/edit");
  EXPECT_EQ(seen[8], "/codes/new");
  // One endpoint has two rules. Without a code the address for a new one is built; with the code
  // A/B the edit address is, and the slash in the code stays a slash.
  EXPECT_EQ(s.app().url_for("code_form"), "/codes/new");
  EXPECT_EQ(s.app().url_for("code_form", Map{{"code", Value("A/B")}}), "/codes/A/B/edit");

  // Both SKUs are picked to clash with other addresses: A/price looks like the price address of a
  // product A, and new is the same as the create page. The first must open as a product, while the
  // second loses to the fixed address.
  product("A/price", Value("Slash"));
  product("new", Value("Called new"));
  Browser b = browser(s);
  EXPECT_EQ(b.get("/catalog/A/price")->get_header_value("X-Endpoint"), "sku_detail");
  EXPECT_EQ(b.get("/catalog/A/price")->status, 200) << "the product named A/price";
  EXPECT_EQ(b.get("/catalog/new")->get_header_value("X-Endpoint"), "sku_new");
  EXPECT_EQ(b.get("/catalog/price-lists")->get_header_value("X-Endpoint"), "price_lists_page");
  EXPECT_EQ(b.get("/catalog/A/price/edit")->status, 200);
  EXPECT_EQ(b.get("/codes/new")->get_header_value("X-Endpoint"), "code_form");
  EXPECT_EQ(b.get("/catalog/nothing-here")->status, 404);
}

// ---------------------------------------------------------------- the Catalog list

TEST(CatalogList, OrdersSearchesWithWildcardsAndTotalsOnlyTheRowsShown) {
  AppServer s(json_pages);
  // T-1 has the compound that sorts first, so its place near the end shows that the testing type
  // outweighs the compound. Z-1 has no compound and sorts by its name, Alpha. The three spellings
  // of beta must fall together, with strength 5 before 10.
  product("T-1", Value("Assay"), Value("aaa"), Value(), Value("Testing service"));
  product("B-10", Value("Beta 10"), Value("beta"), Value(10.0));
  product("B-5", Value("Beta 5"), Value("BETA"), Value(5.0));
  product("B-5b", Value("Beta 5 again"), Value("Beta"), Value(5.0));
  product("Z-1", Value("Alpha"), Value());
  product("N-1", Value("Zeta"), Value("zeta"), Value(), Value("Vial"));
  run("INSERT INTO orders (order_id, order_date, status) VALUES ('O-1', '2026-01-02', 'Pending')");
  run("INSERT INTO order_lines (order_id, seq, sku, quantity, price_override) VALUES ('O-1', 1, 'B-10', 3, 10)");
  run("INSERT INTO order_lines (order_id, seq, sku, quantity, price_override) VALUES ('O-1', 2, 'Z-1', 2, 7)");
  Browser b = browser(s);

  // Two encoded spaces are trimmed to an empty search, which lists everything. TESTING isn't
  // inserted by this test, yet it is on the list and takes part in the order.
  auto all = page(b, "/catalog?q=%20%20");
  EXPECT_EQ(all["q"], "");
  EXPECT_EQ(skus_of(all), (std::vector<std::string>{"Z-1", "B-5", "B-5b", "B-10", "N-1", "T-1", "TESTING"}))
      << "testing services last, compounds (else names) without letter case, then strength and SKU";
  // Sold is 3 + 2 = 5 and revenue is 3 x 10 + 2 x 7 = 44, from the two lines of the pending order.
  EXPECT_EQ(all["totals"]["sold"], 5.0);
  EXPECT_EQ(all["totals"]["revenue"], 44.0);

  auto beta = page(b, "/catalog?q=%20beta%20");
  EXPECT_EQ(beta["q"], "beta");
  EXPECT_EQ(skus_of(beta), (std::vector<std::string>{"B-5", "B-5b", "B-10"}));
  EXPECT_EQ(beta["totals"]["sold"], 3.0) << "the totals cover only the rows the search keeps";
  EXPECT_EQ(beta["totals"]["revenue"], 30.0);
  // The underscore needs a character in its place, so B-5b matches and plain B-5 does not.
  EXPECT_EQ(skus_of(page(b, "/catalog?q=B-5_")), (std::vector<std::string>{"B-5b"})) << "_ is any one character";
  // %25 is an encoded percent sign, so the search text is B%b. B-5b is the one row with a b, any
  // run and another b within a single value.
  EXPECT_EQ(skus_of(page(b, "/catalog?q=B%25b")).size(), 1u) << "% is any run";
  auto none = page(b, "/catalog?q=nothing");
  EXPECT_TRUE(none["skus"].empty());
  // With no rows the sums must come out as 0, not as null, which would fail this comparison.
  for (const char* k : {"sold", "revenue", "cogs", "value", "on_hand"}) EXPECT_EQ(none["totals"][k], 0.0) << k;
}

// Stock that hasn't come in is never counted as on hand: a lot still On
// Order shows apart, and the totals leave it out.
TEST(CatalogList, StockNotInYetIsShownApartFromStockOnHand) {
  AppServer s(json_pages);
  product("P1", Value("Alpha"));
  // Both lots cost 2 a vial. The one that came in gives 10 on hand, worth 10 x 2 = 20; counting
  // the other as well would give 110 and 220, so a mix-up shows in either number.
  run("INSERT INTO lots (lot_id, sku, vials_received, vial_cost, status, date_received) VALUES "
      "('P1-A', 'P1', 10, 2, 'Available', '2026-01-02'), ('P1-B', 'P1', 100, 2, 'On Order', NULL)");
  Browser b = browser(s);
  auto p = page(b, "/catalog?q=P1");
  ASSERT_EQ(p["skus"].size(), 1u);
  EXPECT_EQ(p["skus"][0]["vials_on_hand"], 10.0);
  EXPECT_EQ(p["skus"][0]["inventory_value"], 20.0);
  EXPECT_EQ(p["skus"][0]["not_in"], 100.0);
  EXPECT_EQ(p["totals"]["on_hand"], 10.0);
  EXPECT_EQ(p["totals"]["value"], 20.0);
}

TEST(CatalogList, APersonWhoMayNotSeeCostsIsNotOfferedThemNorThePreset) {
  AppServer s(all_pages);
  Browser owner = browser(s, make_user("olive", "owner"));  // sign-in counts once there is an owner
  Browser b = browser(s, make_user("vera", "read_only"));
  auto r = b.get("/catalog");
  ASSERT_EQ(r->status, 200);
  // The column names are looked for in the real HTML, which is why this test uses all_pages and
  // not the JSON form.
  EXPECT_EQ(r->body.find("name=\"col_cogs\""), std::string::npos);
  EXPECT_EQ(r->body.find("name=\"col_value\""), std::string::npos);
  // Leaving the boxes off the page isn't enough, since a person can still send the form. The same
  // post is refused for vera and accepted for the owner below, so the difference comes from the
  // permission.
  send(b, "/catalog/columns", {{"action", "finance"}});
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash("error", "The Cost and profits columns need permission to see costs.")}));
  send(owner, "/catalog/columns", {{"action", "finance"}});
  EXPECT_EQ(flashes(owner), ordered_json::array({flash("ok", "Catalog now shows every cost and profit column.")}));
}

// ---------------------------------------------------------------- products

TEST(ProductCreate, NamesAndPricesFromTheKitAndHandsTheSkuBack) {
  AppServer s(all_pages);
  Browser b = browser(s);
  // No retail price is typed, so it comes from the kit: 600 / 12 = 50 a vial. The automatic name
  // closes up the double space in the compound and writes 10.0 as 10, giving BPC 157 10 mg.
  auto r = send(b, "/catalog/new",
                {{"sku", " BPC-10 "},
                 {"auto_name", "1"},
                 {"peptide_compound", "BPC  157"},
                 {"strength_mg_per_vial", "10.0"},
                 {"sell_unit", "kit"},
                 {"kit_price", "600"},
                 {"kit_size", "12"},
                 {"retail_price", ""},
                 {"next", "/orders/new?sku=old&x=1#top"}});
  ASSERT_EQ(r->status, 302);
  // The sku already in the return address is replaced by the new one, not doubled. The other
  // parameter and the part after # survive, so the order form gets its own state back together
  // with the new SKU.
  EXPECT_EQ(r->get_header_value("Location"), "/orders/new?x=1&sku=BPC-10#top");
  EXPECT_EQ(scalar("SELECT product_name FROM products WHERE sku = 'BPC-10'"), Value("BPC 157 10 mg"));
  EXPECT_EQ(scalar("SELECT retail_price FROM products WHERE sku = 'BPC-10'"), Value(50.0));
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "SKU BPC-10 created.")}));
  // Money as a person types it.
  send(b, "/catalog/new", {{"sku", "M-1"}, {"product_name", "Typed"}, {"retail_price", " $1,250.50 "}});
  EXPECT_EQ(scalar("SELECT retail_price FROM products WHERE sku = 'M-1'"), Value(1250.5));
  flashes(b);
  // A return address on another site is not followed; the answer goes to the new product's page
  // instead.
  auto elsewhere = send(b, "/catalog/new", {{"sku", "X-2"}, {"product_name", "X"}, {"next", "https://evil.example/"}});
  EXPECT_EQ(elsewhere->get_header_value("Location"), "/catalog/X-2");
}

// A message as the page shows it.
std::string escaped(std::string text) {
  // The search goes on from the place just replaced. That can't loop, because the text put in has
  // no apostrophe of its own.
  for (size_t at = text.find('\''); at != std::string::npos; at = text.find('\'', at)) text.replace(at, 1, "&#39;");
  return text;
}

TEST(ProductCreate, ARefusedCreateComesBackAtOnceWithItsMessageAndWritesNothing) {
  AppServer s(all_pages);
  product("ABC-1", Value("Stored"));
  const int64_t before = count("SELECT COUNT(*) FROM products");
  Browser b = browser(s);
  // One refused form and the message it must bring. The first case trims the SKU and ignores
  // letter case, so abc-1 clashes with ABC-1. The price 12x shows that a number followed by other
  // text isn't read as 12. In the last case both the SKU and the compound are missing, and the
  // message about the name is the one shown.
  struct Case {
    httplib::Params fields;
    const char* message;
  } cases[] = {
      {{{"sku", "  abc-1 "}, {"product_name", "Typed name"}},
       "SKU abc-1 already exists. Pick another SKU; what you typed is still here."},
      {{{"sku", "N-1"}, {"product_name", "Typed name"}, {"retail_price", "-1"}},
       "The retail price can't be less than zero."},
      {{{"sku", "N-1"}, {"product_name", "Typed name"}, {"retail_price", "forty five"}},
       "The retail price must be a number."},
      {{{"sku", "N-1"}, {"product_name", "Typed name"}, {"retail_price", "12x"}}, "The retail price must be a number."},
      {{{"sku", "N-1"}, {"product_name", "Typed name"}, {"kit_size", "0.5"}}, "Vials in a kit must be at least 1."},
      {{{"sku", "N-1"},
        {"product_name", "Typed name"},
        {"sell_unit", "kit"},
        {"kit_price", "100"},
        {"kit_size", "0.5"},
        {"retail_price", ""}},
       "Vials in a kit must be at least 1."},
      {{{"sku", ""}, {"product_name", "Typed name"}}, "A SKU is required."},
      {{{"sku", ""}, {"auto_name", "1"}, {"product_name", "Typed name"}},
       "Enter the peptide / compound, or untick the automatic name and type one."},
  };
  for (const auto& c : cases) {
    auto r = send(b, "/catalog/new", c.fields);
    ASSERT_TRUE(r);
    // A refused create answers with the form itself, not with a redirect, so the message and the
    // typed name are looked for in this same body. The edit form works differently, as its own
    // test shows.
    EXPECT_EQ(r->status, 200) << c.message;
    EXPECT_NE(r->body.find(escaped(c.message)), std::string::npos) << c.message;
    EXPECT_NE(r->body.find("value=\"Typed name\""), std::string::npos) << "typed values are back: " << c.message;
    EXPECT_EQ(count("SELECT COUNT(*) FROM products"), before) << c.message;
  }
}

TEST(ProductEdit, KeepsTheSkuSaysTheNewNameAndWorksWithASlash) {
  AppServer s(all_pages);
  product("A/B", Value("Hand name"), Value("Gly"), Value(2.5));
  Browser b = browser(s);
  auto form = b.get("/catalog/A/B/edit");
  ASSERT_EQ(form->status, 200);
  EXPECT_EQ(form->body.find("name=\"auto_name\" value=\"1\" checked"), std::string::npos)
      << "a hand-typed name opens with the box unticked";
  // The sku field sent here is ignored: the product is the one in the address, and both the
  // redirect and the row count show it keeps A/B. Ticking the automatic name replaces Hand name,
  // and the message says what the new name is.
  auto r = send(b, "/catalog/A/B/edit",
                {{"sku", "OTHER"}, {"auto_name", "1"}, {"peptide_compound", "Gly"}, {"strength_mg_per_vial", "2.5"}});
  EXPECT_EQ(r->get_header_value("Location"), "/catalog/A/B");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "SKU A/B saved. Named Gly 2.5 mg.")}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE sku = 'A/B'"), 1);
  // Neither a name nor the automatic box is sent, so the message has no part about a new name.
  send(b, "/catalog/A/B/edit", {{"notes", "x"}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "SKU A/B saved.")}));
  // A refused edit redirects back to the form, and what was typed has to last until the next
  // request for that page, which is why the check below makes a second GET.
  auto refused = send(b, "/catalog/A/B/edit", {{"kit_size", "0"}, {"notes", "typed again"}});
  EXPECT_EQ(refused->get_header_value("Location"), "/catalog/A/B/edit");
  EXPECT_NE(b.get("/catalog/A/B/edit")->body.find(">typed again</textarea>"), std::string::npos)
      << "the refused form comes back as it was typed";
  EXPECT_EQ(send(b, "/catalog/NOPE/edit", {{"kit_size", "0"}})->status, 404) << "404 comes before the checks";
}

// ---------------------------------------------------------------- the retail price

TEST(RetailPrice, UnderTheTestingFlagThePricePushHasRunWhenThePageAnswersAndItsFailureLeavesNoLine) {
  const kr::testing::TempDir logs;
  log::setup(logs.path() / "kestrum.log", false);
  // A copy of the hooks, not a reference. They belong to the process and not to the server, so the
  // ones set below would otherwise stay in place for later tests.
  const stores::PushHooks kept = stores::push_hooks();
  {
    web::AppOptions testing;
    // This flag makes the push run before the answer is sent. That is why the count is checked
    // right after the post, with no wait for background work.
    testing.testing = true;
    AppServer s(all_pages, testing);
    product("P/1", Value("P"), Value(), Value(), Value("Vial"), Value(70.0));
    std::atomic<int> ran{0};
    // Stands in for the WooCommerce price push. It reads the price through the connection it is
    // handed: seeing 80 rather than 70 proves the save was committed first. Then it throws, so the
    // test covers a failing push as well.
    stores::push_hooks().woo_prices = [&](db::Connection& c) {
      EXPECT_EQ(c.execute("SELECT retail_price FROM products WHERE sku = 'P/1'").scalar(), Value(80.0))
          << "on a connection of its own, after the commit";
      ++ran;
      throw Error("the store is down");
    };
    Browser b = browser(s);
    send(b, "/catalog/P/1/price", {{"retail_price", "80"}});
    EXPECT_EQ(ran, 1) << "done before the page answered";
  }
  // The hook above refers to a counter that went out of scope with the block, so it has to be gone
  // before anything can call it again.
  stores::push_hooks() = kept;
  // Logging is ended before the file is read back. Neither the thrown text nor a line marked ERROR
  // may be in it.
  log::shutdown();
  const std::string text = kr::testing::read_file(logs.path() / "kestrum.log");
  EXPECT_EQ(text.find("the store is down"), std::string::npos) << text;
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
}

TEST(RetailPrice, FlashesOldAndNewRecordsWhoAndPushesOnceAfterTheCommit) {
  AppServer s(all_pages);
  product("P/1", Value("P"), Value(), Value(), Value("Vial"), Value(70.0));
  Browser b = browser(s);
  auto& counts = stores::push_counts();
  // The counters are shared by every test in the process, so the starting values are kept and the
  // checks compare differences, not totals.
  const int64_t woo = counts.woo_prices, ez = counts.ezformz_prices;
  auto r = send(b, "/catalog/P/1/price", {{"retail_price", "1234.567"}, {"next", "/catalog/P/1"}});
  EXPECT_EQ(r->get_header_value("Location"), "/catalog/P/1");
  // Without the testing flag the pushes run in the background and may still be going when the page
  // has answered. The counters are read after this wait, or the check would depend on timing.
  site::run_state(s.app()).background.idle();
  EXPECT_EQ(counts.woo_prices, woo + 1);
  EXPECT_EQ(counts.ezformz_prices, ez + 1);
  // The message rounds to cents while the row keeps 1234.567, so the displayed price and the
  // stored one are checked separately.
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "P/1: retail price $70.00 \u2192 $1,234.57.")}));
  EXPECT_EQ(scalar("SELECT retail_price FROM products WHERE sku = 'P/1'"), Value(1234.567)) << "stored as typed";
  // The newest history row is the one for this change. No user is signed in here, and the change
  // is then put down to This PC.
  EXPECT_EQ(scalar("SELECT who FROM money_history WHERE record = 'product' AND record_id = 'P/1' ORDER BY id DESC"),
            Value("This PC"));

  // A blank price is a valid change that clears the price. It isn't refused like the texts below,
  // and it does push to the store.
  send(b, "/catalog/P/1/price", {{"retail_price", ""}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "P/1: retail price $1,234.57 \u2192 none (unpriced).")}));
  // A comma is accepted where it groups thousands, as in $1,250.50 further down, but 12,50 is
  // refused rather than read as 12.50 or 1250. The text nan is refused too, although some number
  // parsers accept it. The unknown product shows the order of the checks: a bad amount gets a
  // redirect, not a 404.
  for (const char* bad : {"-5", "12,50", "seventy", "nan", "-$5"}) {
    auto refused = send(b, "/catalog/NOPE/price", {{"retail_price", bad}});
    EXPECT_EQ(refused->status, 302) << bad << ": the amount message comes before the product is looked up";
    EXPECT_EQ(flashes(b), ordered_json::array({flash("error",
                                                     "Enter the price as an amount, e.g. 70 or 69.99. "
                                                     "Nothing was changed.")}));
  }
  EXPECT_EQ(send(b, "/catalog/NOPE/price", {{"retail_price", "5"}})->status, 404);
  site::run_state(s.app()).background.idle();
  // The two pushes are the change to 1234.567 and the clearing of the price. The five bad amounts
  // and the 404 add nothing.
  EXPECT_EQ(counts.woo_prices, woo + 2) << "refusals push nothing";
  flashes(b);
  send(b, "/catalog/P/1/price", {{"retail_price", "$1,250.50"}});
  EXPECT_EQ(scalar("SELECT retail_price FROM products WHERE sku = 'P/1'"), Value(1250.5)) << "money as it is typed";
}

// ---------------------------------------------------------------- price lists

TEST(PriceLists, APartlyBadSaveNamesTheBadSkusAndSavesTheRest) {
  AppServer s(all_pages);
  // S-2 goes in before S-1 on purpose: the message names them in that order, which is neither the
  // order of the SKUs nor that of the form.
  product("S-2", Value("Two"), Value(), Value(), Value("Vial"), Value(100.0));
  product("S-1", Value("One"), Value(), Value(), Value("Vial"), Value(100.0));
  product("S-3", Value("Three"), Value(), Value(), Value("Vial"), Value(100.0));
  run("INSERT INTO price_lists (id, name, percent_off, active) VALUES (1, 'Trade', 15, 1)");
  run("INSERT INTO price_list_items (price_list_id, sku, price) VALUES (1, 'S-3', 9)");
  Browser b = browser(s);
  // Two bad prices and one good one in a single save. The list's name and percentage and the good
  // price are still stored: 12.3456 becomes 12.35 in place of the old 9.
  send(b, "/catalog/price-lists/1",
       {{"name", "Wholesale"},
        {"percent_off", "20"},
        {"active", "1"},
        {"price_S-1", "-1"},
        {"price_S-2", "abc"},
        {"price_S-3", "12.3456"}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error",
                                                   "Not saved for S-2, S-1: a price must be a number of 0 "
                                                   "or more.")}));
  EXPECT_EQ(scalar("SELECT name || '/' || percent_off FROM price_lists WHERE id = 1"), Value("Wholesale/20.0"));
  EXPECT_EQ(scalar("SELECT price FROM price_list_items WHERE sku = 'S-3'"), Value(12.35));
  // A blank price removes that product's row from the list instead of storing an empty price. The
  // percentage isn't sent at all here, and that clears it.
  send(b, "/catalog/price-lists/1", {{"name", "Wholesale"}, {"active", "1"}, {"price_S-3", ""}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM price_list_items"), 0);
  EXPECT_TRUE(scalar("SELECT percent_off FROM price_lists WHERE id = 1").is_none()) << "a blank percentage clears it";
}

TEST(PriceLists, TheSwitchUnmarksTheStoresPricedFromItAndDeleteLeavesNothingPointingAtIt) {
  AppServer s(all_pages);
  run("INSERT INTO price_lists (id, name, active) VALUES (4, 'Trade', 1)");
  // The three stores cover separate cases: Shop is active and uses list 4, Old uses the same list
  // but is switched off, and Mall uses list 5 and must be left alone throughout.
  run("INSERT INTO woo_stores (id, name, active) VALUES (1, 'Shop', 1), (2, 'Old', 0), (3, 'Mall', 1)");
  // The first store's settings have no number in their key, the others end in the store's id. The
  // list id is stored as text for one store and as a number for another, and both must be
  // recognised as list 4.
  run("INSERT INTO meta (k, v) VALUES ('woo_settings', '{\"price_list\": \"4\", \"prices_ok\": \"2026-01-01\"}'), "
      "('woo_settings:2', '{\"price_list\": 4, \"prices_ok\": \"x\"}'), "
      "('woo_settings:3', '{\"price_list\": 5, \"prices_ok\": \"x\"}')");
  run("INSERT INTO customers (customer_id, name, price_list_id) VALUES ('C-001', 'Ann', 4)");
  run("INSERT INTO orders (order_id, status, price_list_id) VALUES ('O-1', 'Cancelled', 4)");
  run("INSERT INTO sales_people (id, name, price_list_id) VALUES (1, 'Sal', 4)");
  run("INSERT INTO price_list_items (price_list_id, sku, price) VALUES (4, 'X', 1)");
  Browser b = browser(s);
  // The active field is left out, as a browser does with an unticked box, so this save switches
  // the list off.
  send(b, "/catalog/price-lists/4", {{"name", "Trade"}});
  EXPECT_EQ(
      flashes(b),
      ordered_json::array({flash("ok", "Price list Trade saved. Orders already on it keep the prices they were given."),
                           flash("warn",
                                 "Shop is priced from this list, so it now gets the Catalog's prices: "
                                 "compare prices on the WooCommerce page before anything is sent.")}));
  // The prices_ok mark is removed so prices have to be compared again, but the store still points
  // at the list. That link goes when the list is deleted.
  EXPECT_EQ(scalar("SELECT v FROM meta WHERE k = 'woo_settings'"), Value("{\"price_list\": \"4\"}"));
  EXPECT_NE(scalar("SELECT v FROM meta WHERE k = 'woo_settings:2'").str().find("prices_ok"), std::string::npos)
      << "a disconnected store is not told about the switch";

  // The delete names Old as well as Shop, unlike the switch: a disconnected store would otherwise
  // be left pointing at a list that is gone.
  send(b, "/catalog/price-lists/4/delete");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok",
                                                   "Price list Trade deleted. Its customers are back on retail; "
                                                   "past orders keep their prices. Shop and Old now use the "
                                                   "Catalog's prices: compare prices on the WooCommerce page "
                                                   "before anything is sent.")}));
  // Each query counts rows that belong to the list or still point at it. The order on it is
  // cancelled, and even that one must let go of the list.
  for (const char* sql :
       {"SELECT COUNT(*) FROM price_list_items", "SELECT COUNT(*) FROM customers WHERE price_list_id = 4",
        "SELECT COUNT(*) FROM orders WHERE price_list_id = 4",
        "SELECT COUNT(*) FROM sales_people WHERE price_list_id = 4", "SELECT COUNT(*) FROM price_lists"})
    EXPECT_EQ(count(sql), 0) << sql;
  // Compared as whole text, so any rewrite of the settings of a store on another list would show.
  EXPECT_EQ(scalar("SELECT v FROM meta WHERE k = 'woo_settings:3'").str(), "{\"price_list\": 5, \"prices_ok\": \"x\"}");
}

// ---------------------------------------------------------------- promo codes

TEST(CodeForm, EachCheckAnswers400AndWritesNothing) {
  AppServer s(json_pages);
  // REP1 is linked to Sal as rep1, so the link has to be found without regard to letter case. Both
  // codes are here before the count of 2 at the end.
  run("INSERT INTO promo_codes (code, discount_type, discount_value) VALUES ('TAKEN', 'percent', 5), "
      "('REP1', 'percent', 5)");
  run("INSERT INTO sales_people (id, name, promo_code) VALUES (1, 'Sal', 'rep1')");
  Browser b = browser(s);
  // One bad form and its message. February 30 looks like a date but isn't one, and taken clashes
  // with TAKEN in spite of the letter case. Changing REP1 to Rep1 still counts as a rename of a
  // salesperson's own code. A negative discount is refused even when the discount type is none.
  struct Case {
    std::string path;
    httplib::Params fields;
    const char* message;
  } cases[] = {
      {"/codes/new",
       {{"code", "N"}, {"expiry_date", "2026-02-30"}},
       "Enter the last day the code works as a date, e.g. 2026-12-31."},
      {"/codes/new",
       {{"code", "N"}, {"usage_limit", "2.5"}},
       "How many orders may use it: a whole number, 1 or more (blank = no limit)."},
      {"/codes/new", {{"code", "  "}}, "Enter the code customers type."},
      {"/codes/REP1/edit",
       {{"code", "Rep1"}},
       "REP1 is Sal's own code (Catalog \u2192 Sales people), so its name stays."},
      {"/codes/new", {{"code", "taken"}}, "There is already a code taken."},
      {"/codes/new", {{"code", "N"}, {"discount_value", "ten"}}, "The discount must be a number."},
      {"/codes/new", {{"code", "N"}, {"commission_value", "5x"}}, "The commission must be a number."},
      {"/codes/new", {{"code", "N"}, {"discount_value", "101"}}, "A percentage discount must be between 0 and 100."},
      {"/codes/new",
       {{"code", "N"}, {"discount_type", "none"}, {"discount_value", "-5"}},
       "The discount can't be negative."},
      {"/codes/new",
       {{"code", "N"}, {"commission_type", "per_vial"}, {"commission_value", "-1"}},
       "Commission can't be negative."},
      {"/codes/new",
       {{"code", "N"}, {"affiliate_id", "A-404"}, {"new_affiliate", "Newbie"}},
       "Pick an affiliate from the list."},
  };
  for (const auto& c : cases) {
    auto r = send(b, c.path, c.fields);
    EXPECT_EQ(r->status, 400) << c.message;
    EXPECT_EQ(flashes(b), ordered_json::array({flash("error", c.message)}));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM promo_codes"), 2);
  // The last case sends an unknown affiliate together with a new name. The refusal must come
  // before the new affiliate is written, so the table stays empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM affiliates"), 0);
  // Refused because the limit must be 1 or more. The form's values come back as typed, with the
  // spaces around N and the notes still there, so trimming must not reach what is shown again.
  auto again = send(b, "/codes/new", {{"code", " N "}, {"usage_limit", "0"}, {"notes", " kept "}});
  auto v = json::parse(again->body)->at("v");
  EXPECT_EQ(v["code"], " N ");
  EXPECT_EQ(v["notes"], " kept ");
  EXPECT_EQ(v["usage_limit"], "0");
}

TEST(CodeForm, ARenameCarriesOntoOrdersAndANewAffiliateTakesTheNextId) {
  AppServer s(all_pages);
  run("INSERT INTO promo_codes (code, discount_type, discount_value) VALUES ('save10', 'percent', 10)");
  // The rename changes nothing but letter case, and one order already has the new spelling. Both
  // must end up as SAVE10, the refunded one included.
  run("INSERT INTO orders (order_id, status, promo_code) VALUES ('O-1', 'Pending', 'save10'), "
      "('O-2', 'Refunded', 'SAVE10')");
  // The highest id is A-003, so the new affiliate must get A-004.
  run("INSERT INTO affiliates (affiliate_id, name) VALUES ('A-003', 'Old')");
  Browser b = browser(s);
  auto r = send(b, "/codes/save10/edit",
                {{"code", "SAVE10"},
                 {"discount_type", "percent"},
                 {"discount_value", "10"},
                 {"active", "1"},
                 {"new_affiliate", "Nova"},
                 {"commission_type", "percent"},
                 {"commission_value", "12"}});
  EXPECT_EQ(r->get_header_value("Location"), "/codes");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Code SAVE10 saved. New affiliate Nova added.")}));
  // The inner query sorts the orders before their codes are joined, so the result doesn't hang on
  // the order of the rows in the table.
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(promo_code, ',') FROM (SELECT promo_code FROM orders ORDER BY order_id)"),
            Value("SAVE10,SAVE10"));
  EXPECT_EQ(scalar("SELECT affiliate_id || '|' || name || '|' || status FROM affiliates WHERE affiliate_id = 'A-004'"),
            Value("A-004|Nova|Active"));
  EXPECT_EQ(scalar("SELECT affiliate_id FROM promo_codes WHERE code = 'SAVE10'"), Value("A-004"));
  EXPECT_EQ(scalar("SELECT commission_rate FROM orders WHERE order_id = 'O-1'"), Value(12.0))
      << "orders of the code take its terms once it has an affiliate";
}

TEST(CodeForm, ACodeFollowingAStoreCouponKeepsItsTermsAndSavesTheRest) {
  AppServer s(all_pages);
  run("INSERT INTO promo_codes (code, discount_type, discount_value, active, expiry_date, usage_limit) "
      "VALUES ('STORE5', 'amount', 5, 1, '2026-12-31', 7)");
  run("INSERT INTO woo_stores (id, name, active) VALUES (1, 'Shop', 1)");
  // The setting puts the store in charge of its coupons, and the map row ties STORE5 to one of
  // them. Both are set up so that the code's terms follow the store.
  run("INSERT INTO meta (k, v) VALUES ('woo_settings', '{\"coupons\": \"store\"}')");
  run("INSERT INTO woo_coupon_map (store_id, code, woo_coupon_id) VALUES (1, 'STORE5', 3)");
  Browser b = browser(s);
  auto form = b.get("/codes/STORE5/edit");
  ASSERT_EQ(form->status, 200);
  EXPECT_NE(form->body.find("This code follows its coupon in your WooCommerce store:"), std::string::npos);
  // Sends terms that would change the code or be refused: percent 50 in place of amount 5, a limit
  // of 0, and no active field, which would turn it off. Since the store holds the terms, just the
  // notes may change.
  send(b, "/codes/STORE5/edit",
       {{"code", "STORE5"},
        {"discount_type", "percent"},
        {"discount_value", "50"},
        {"usage_limit", "0"},
        {"notes", "kept here"}});
  EXPECT_EQ(scalar("SELECT discount_type || '|' || discount_value || '|' || active || '|' || expiry_date || '|' || "
                   "usage_limit || '|' || notes FROM promo_codes"),
            Value("amount|5.0|1|2026-12-31|7|kept here"))
      << "the terms stay, the use-limit check is not made, the notes are saved";
}

TEST(CodeDelete, RefusalsQueueingAndAMissingCode) {
  AppServer s(all_pages);
  run("INSERT INTO promo_codes (code) VALUES ('MINE'), ('USED'), ('LINKED')");
  // The link is in lower case while the code is MINE, so the check that protects it must ignore
  // letter case.
  run("INSERT INTO sales_people (id, name, promo_code) VALUES (1, 'Sal', 'mine')");
  // A cancelled order still counts as use of the code and blocks the delete.
  run("INSERT INTO orders (order_id, status, promo_code) VALUES ('O-1', 'Cancelled', 'USED')");
  run("INSERT INTO woo_stores (id, name, active) VALUES (1, 'Shop', 1), (2, 'Their', 1)");
  // The first store and the EZFormz forms take their coupons from the app, while the second store
  // keeps its own. LINKED has a coupon in each, so the queues below show which ones the delete
  // reaches.
  run("INSERT INTO meta (k, v) VALUES ('woo_settings', '{\"coupons\": \"app\"}'), "
      "('woo_settings:2', '{\"coupons\": \"store\"}'), ('ezformz_settings', '{\"coupons\": \"app\"}')");
  run("INSERT INTO woo_coupon_map (store_id, code, woo_coupon_id) VALUES (1, 'LINKED', 77), (2, 'LINKED', 88)");
  run("INSERT INTO ezformz_coupon_map (form_id, code, coupon_id) VALUES ('F1', 'LINKED', 'c9')");
  Browser b = browser(s);
  auto r = send(b, "/codes/MINE/delete");
  EXPECT_EQ(r->get_header_value("Location"), "/codes/MINE/edit");
  send(b, "/codes/USED/delete");
  send(b, "/codes/LINKED/delete");
  send(b, "/codes/GHOST/delete");
  // The messages of the four deletes pile up and are read together here, in the order they were
  // sent. A code that doesn't exist brings a warning, not an error.
  EXPECT_EQ(flashes(b), ordered_json::array(
                            {flash("error",
                                   "MINE is Sal's own code, so it stays. Switching them off commission (Catalog \u2192 "
                                   "Sales people) turns it off."),
                             flash("error",
                                   "USED is on 1 order, so it can't be deleted. Turn it off instead: it stays on those "
                                   "orders but can't be picked for new ones."),
                             flash("ok", "Code LINKED deleted."), flash("warn", "No code GHOST.")}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM promo_codes"), 2);
  // Coupon 77 is queued to be switched off in the first store, and 88 is not, as that store is in
  // charge of it. For EZFormz the form's id is stored beside the coupon's.
  EXPECT_EQ(scalar("SELECT v FROM meta WHERE k = 'woo_coupons_off'"), Value("[77]"));
  EXPECT_TRUE(scalar("SELECT v FROM meta WHERE k = 'woo_coupons_off:2'").is_none()) << "that store is in charge";
  EXPECT_EQ(scalar("SELECT v FROM meta WHERE k = 'ezformz_coupons_off'"), Value("[[\"F1\", \"c9\"]]"));
}

// ---------------------------------------------------------------- affiliates and payouts

TEST(Affiliates, APayoutSentTwiceIsOneRowAndClosedBooksRefuseIt) {
  AppServer s(all_pages);
  run("INSERT INTO affiliates (affiliate_id, name) VALUES ('A-001', 'Ann')");
  Browser b = browser(s);
  // The once value marks a single filled-in form. Sending the same one again must redirect to the
  // same place and say it was already done, without a second row. The amount is rounded to 12.35
  // both in the message and in the table.
  httplib::Params payout{{"amount", "12.3456"}, {"date", "2026-05-02"}, {"once", "0123456789abcdef0123456789abcdef"}};
  EXPECT_EQ(send(b, "/affiliates/A-001/payouts", payout)->get_header_value("Location"), "/affiliates/A-001#payouts");
  auto second = send(b, "/affiliates/A-001/payouts", payout);
  EXPECT_EQ(second->get_header_value("Location"), "/affiliates/A-001#payouts");
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash("ok", "Payout of $12.35 recorded."), flash("ok", site::ALREADY_DONE_TEXT)}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM commission_payouts"), 1);
  EXPECT_EQ(scalar("SELECT amount FROM commission_payouts"), Value(12.35));

  {
    // Closed on a separate connection and committed, so the server's next request sees the closing
    // day. The payout recorded before is dated in May and isn't affected.
    auto c = db::connect();
    ASSERT_EQ(calc::close_books(*c, "2026-03-31"), std::nullopt);
    c->commit();
  }
  // March 1 falls inside the closed period. No once value is sent, so this can't be mistaken for a
  // repeat of the first payout.
  send(b, "/affiliates/A-001/payouts", {{"amount", "5"}, {"date", "2026-03-01"}},
       {{"Referer", s.url("/affiliates/A-001")}});
  auto f = flashes(b);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0][0], "error");
  // rfind with position 0 matches at the very start or not at all, so this checks how the message
  // begins and leaves its ending open.
  EXPECT_EQ(f[0][1].get<std::string>().rfind("The books are closed through Mar 31, 2026, so a record dated on or "
                                             "before then can't be added",
                                             0),
            0u)
      << f;
  EXPECT_EQ(count("SELECT COUNT(*) FROM commission_payouts"), 1);

  EXPECT_EQ(send(b, "/affiliates/A-404/save", {{"name", "X"}})->status, 404);
  EXPECT_EQ(send(b, "/affiliates/A-404/payouts", {{"amount", "5"}})->status, 404);
  // The one payout recorded above is enough to block the delete.
  send(b, "/affiliates/A-001/delete");
  EXPECT_EQ(flashes(b)[0][1],
            "This affiliate has codes or payouts on record, so they can't be deleted. Set them to "
            "Inactive instead.");
}

TEST(Affiliates, NewAffiliatesTakeTheNextIdAndASaveKeepsWhatWasNotSent) {
  AppServer s(all_pages);
  // A-x1 has no number after the dash and must not upset the count: the next id after A-009 is
  // A-010, still three digits wide.
  run("INSERT INTO affiliates (affiliate_id, name) VALUES ('A-009', 'Nine'), ('A-x1', 'Odd')");
  Browser b = browser(s);
  // The id and status sent with a new affiliate are ignored: it gets the next id and starts as
  // Active. The name is trimmed, and one made of spaces alone is refused with 400 below.
  auto r = send(b, "/affiliates/new", {{"name", " Tia "}, {"status", "inactive"}, {"affiliate_id", "A-777"}});
  EXPECT_EQ(r->get_header_value("Location"), "/affiliates/A-010");
  EXPECT_EQ(scalar("SELECT name || '|' || status FROM affiliates WHERE affiliate_id = 'A-010'"), Value("Tia|Active"));
  EXPECT_EQ(send(b, "/affiliates/new", {{"name", "   "}})->status, 400);
  // The name isn't sent and Nope isn't a known status, so both keep their stored values while the
  // email is saved.
  send(b, "/affiliates/A-010/save", {{"email", "t@example.com"}, {"status", "Nope"}});
  EXPECT_EQ(scalar("SELECT name || '|' || status || '|' || email FROM affiliates WHERE affiliate_id = 'A-010'"),
            Value("Tia|Active|t@example.com"));
  // These pages are drawn from their real templates here, so a template that fails with such data
  // would show as another status.
  EXPECT_EQ(b.get("/affiliates/A-010")->status, 200);
  EXPECT_EQ(b.get("/codes")->status, 200);
  EXPECT_EQ(b.get("/codes/new?new_code=SUMMER")->status, 200);
}

}  // namespace catalog_test
}  // namespace kr::integration
