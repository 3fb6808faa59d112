// The inventory area through the real server: the routes and their access
// rules, the Inventory list, the lot page, giving waiting orders a lot,
// the movement log, low stock, what-if and the two order feeds.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <latch>
#include <limits>
#include <thread>

#include "app/app.h"
#include "as_person.h"
#include "calc/stock/movements.h"
#include "core/re.h"
#include "lots/lots.h"
#include "pages/inventory/internal/common.h"
#include "pages/inventory/routes.h"
#include "site/effects.h"

namespace kr::integration {
namespace inventory_test {

using nlohmann::ordered_json;
using web::Request;
using web::Response;

// The keys the pages hand their templates, as JSON (the rest of the
// context holds functions).
const char* SHOWN[] = {"lots",
                       "status",
                       "q",
                       "sort",
                       "dir",
                       "coa_state",
                       "totals",
                       "col_offered",
                       "col_shown",
                       "cols",
                       "beneath",
                       "list_view",
                       "finance_preset",
                       "finance_on",
                       "lot",
                       "sales",
                       "qc",
                       "coa",
                       "verify_link",
                       "coa_docs",
                       "receipts",
                       "movements",
                       "money_changes",
                       "waiting",
                       "presale",
                       "reports",
                       "report_tests",
                       "rows",
                       "source",
                       "lots",
                       "inventory_tabs",
                       "configured",
                       "w"};

// Every page of the app, each answer naming its endpoint.
void all_pages(web::App& app) {
  // The header lets a route test see which handler answered when two routes could match the same
  // address.
  every_page(app);
  app.after_request("t_endpoint", [](Request& r, Response& resp) { resp.set_header("X-Endpoint", r.endpoint); });
}

// The same pages drawn as their template's name and values.
void json_pages(web::App& app) {
  all_pages(app);
  // Use this set-up to check values and plain all_pages to check the HTML. A key missing from
  // SHOWN can't be asserted on.
  draw_as_json(app, std::vector<std::string>(std::begin(SHOWN), std::end(SHOWN)));
}

// A request that fails is reported with its path and status, -1 for no answer at all, and gives an
// empty object so that the calling test runs on.
ordered_json page(Browser& b, const std::string& path) {
  auto r = b.get(path);
  EXPECT_TRUE(r);
  if (!r || r->status != 200) {
    ADD_FAILURE() << path << " answered " << (r ? r->status : -1);
    return ordered_json::object();
  }
  return *json::parse(r->body);
}

// Keeps the page's order, so comparing the result with a list checks the sort as well as the
// filter.
std::vector<std::string> lot_ids(const ordered_json& p) {
  std::vector<std::string> out;
  for (const auto& l : p["lots"]) out.push_back(l["lot_id"]);
  return out;
}

// A person of the role; `money` lets a money-optional role see costs.
Browser person(AppServer& s, const std::string& name, const std::string& role, bool money = false) {
  // Adds the user and returns a browser signed in as them. Roles start to matter once there is an
  // owner, so tests that compare roles create olive as well.
  int64_t id = make_user(name, role);
  if (money) run("UPDATE users SET can_see_money = 1 WHERE id = ?", {Value(id)});
  return browser(s, id);
}

// An empty name and a price of 0 are stored as NULL, which lets a test have a product with no
// price by leaving the argument out.
void product(const std::string& sku, const std::string& name = "", double retail = 0) {
  run("INSERT INTO products (sku, product_name, retail_price) VALUES (?, ?, ?)",
      {Value(sku), name.empty() ? Value() : Value(name), retail ? Value(retail) : Value()});
}

// The extra columns are pasted into the statement as text and their values bound, so the string
// must begin with a comma and name as many columns as there are values. With ", vial_cost,
// date_received" and two values the statement ends in six placeholders.
void lot(const std::string& id, const std::string& sku, double received, const std::string& status = "Available",
         const std::string& extra_cols = "", const db::Params& extra = {}) {
  db::Params p{Value(id), Value(sku), Value(received), Value(status)};
  for (const auto& v : extra) p.push_back(v);
  std::string qs;
  for (size_t i = 0; i < extra.size(); ++i) qs += ", ?";
  run("INSERT INTO lots (lot_id, sku, vials_received, status" + extra_cols + ") VALUES (?, ?, ?, ?" + qs + ")", p);
}

// Without a sales person the column is NULL, which makes an order of the business itself. The
// waiting-order tests pass a number to get one that belongs to a sales person.
void order(const std::string& id, const std::string& day, const std::string& status = "Pending",
           const Value& sales_person = Value()) {
  run("INSERT INTO orders (order_id, order_date, status, sales_person_id) VALUES (?, ?, ?, ?)",
      {Value(id), Value(day), Value(status), sales_person});
}

// Uses a connection of its own because the caller needs the new row's id, which belongs to the
// connection that made the insert. The commit is what lets the server's connections see the line.
int64_t line(const std::string& order_id, int seq, const std::string& sku, double qty, const Value& lot_id = Value()) {
  auto c = db::connect();
  int64_t id = c->execute("INSERT INTO order_lines (order_id, seq, sku, quantity, lot_id) VALUES (?, ?, ?, ?, ?)",
                          {Value(order_id), Value(seq), Value(sku), Value(qty), lot_id})
                   .lastrowid();
  c->commit();
  return id;
}

// ---------------------------------------------------------------- stock not in yet

// A lot still On Order holds nothing until it comes in: the Inventory list
// and the lot page count none of it, orders still pre-sell it up to its
// planned count, and receiving brings what is left of it into stock.
TEST(StockNotInYet, APreSaleSellsUpToItsCountAndItsVialsCountOnceReceived) {
  // Follows one pre-sale lot from sold ahead to received and checks the list, the lot page and the
  // totals at each stage.
  AppServer s(json_pages);
  product("P1", "Alpha", 50);
  // The two lots have different costs, 2 and 10, so the stock value at the end shows which lot's
  // vials are being counted.
  lot("IN", "P1", 10, "Available", ", vial_cost, date_received", {Value(2), Value("2026-01-02")});
  lot("PS", "P1", 100, "On Order", ", presale, vial_cost", {Value(1), Value(10)});
  order("ORD-1", "2026-01-05");
  Browser owner = browser(s);
  // A lot missing from the list gives null, so the comparison that follows fails on its value.
  auto on = [](const ordered_json& lots, const std::string& id) {
    for (const auto& l : lots)
      if (l["lot_id"] == id) return l;
    return ordered_json();
  };
  // TOTAL gives 0.0 where SUM would give NULL, so a lot with no lines still reads as a number.
  auto sold_on = [](const char* lot) {
    return scalar("SELECT TOTAL(quantity) FROM order_lines WHERE lot_id = ?", {Value(lot)}).as_real();
  };

  // The lot in stock goes first, then the pre-sale: 60 is 10 from IN and 50
  // sold ahead on PS.
  send(owner, "/orders/ORD-1/lines/add", {{"sku", "P1"}, {"quantity", "60"}, {"once", "a1"}});
  EXPECT_EQ(sold_on("IN"), 10);
  EXPECT_EQ(sold_on("PS"), 50);

  auto list = page(owner, "/inventory");
  EXPECT_EQ(list["totals"]["vials"], 0.0) << "IN is sold out and PS is not in yet";
  EXPECT_EQ(list["totals"]["value"], 0.0);
  // The full planned count, not what is left of it: the 50 sold ahead don't reduce the figure.
  EXPECT_EQ(list["totals"]["not_in"], 100.0) << "the vials PS is expected to bring";
  const ordered_json coming = on(list["lots"], "PS");
  EXPECT_EQ(coming["vials_on_hand"], 0.0);
  EXPECT_EQ(coming["inventory_value"], 0.0);
  EXPECT_EQ(coming["vials_received"], 100.0);
  auto lot_page = page(owner, "/lots/PS");
  EXPECT_EQ(lot_page["lot"]["vials_on_hand"], 0.0);
  EXPECT_EQ(lot_page["lot"]["inventory_value"], 0.0);
  // 100 planned less the 50 sold ahead.
  EXPECT_EQ(lot_page["presale"]["left"], 50.0);

  // More of the planned count sells, with nothing in stock.
  send(owner, "/orders/ORD-1/lines/add", {{"sku", "P1"}, {"quantity", "40"}, {"once", "a2"}});
  // IN has nothing left, so all 40 go to the pre-sale: 50 + 40 = 90, which leaves 10 of the 100.
  EXPECT_EQ(sold_on("PS"), 90);
  EXPECT_EQ(page(owner, "/lots/PS")["presale"]["left"], 10.0);

  // Received: the 10 not sold ahead are stock at $10.
  send(owner, "/lots/PS/receive", {{"status", "Available"}});
  list = page(owner, "/inventory");
  // Receiving turns 100 planned less 90 sold into 10 vials on hand, worth 10 x 10 = 100. Nothing
  // is still to come, so not_in drops to zero.
  EXPECT_EQ(list["totals"]["vials"], 10.0);
  EXPECT_EQ(list["totals"]["value"], 100.0);
  EXPECT_EQ(list["totals"]["not_in"], 0.0);
  EXPECT_EQ(on(list["lots"], "PS")["vials_on_hand"], 10.0);
  EXPECT_EQ(on(list["lots"], "PS")["vials_available"], 10.0);
}

// ---------------------------------------------------------------- routes and access

TEST(InventoryRoutes, TheAreaRegistersItsRoutesInOrder) {
  // Checks the registration order of one run of routes, from inventory_columns to
  // lot_recall_email. A route added, removed or moved inside that run changes the count or the
  // sampled positions below.
  AppServer s(all_pages);
  std::vector<std::string> seen;
  const auto& rules = s.app().router().rules();
  bool in = false;
  for (const auto& r : rules) {
    // The flag is set before the push and the loop left after it, so both end points are in the
    // list.
    if (r.endpoint == "inventory_columns") in = true;
    if (in) seen.push_back(r.endpoint);
    if (r.endpoint == "lot_recall_email") break;
  }
  // Stops the test on a wrong count, since the lines below index into the list.
  ASSERT_EQ(seen.size(), 35u);
  EXPECT_EQ(seen[1], "inventory");
  EXPECT_EQ(seen[17], "lot_detail");
  EXPECT_EQ(seen[31], "what_if");
  Browser b = browser(s);
  // No lot is named A/B: its recall page is not found.
  EXPECT_EQ(b.get("/lots/A/B/recall")->status, 404);
  // A method a route doesn't list never reaches a handler.
  EXPECT_EQ(b.get("/inventory/columns")->status, 405);
  EXPECT_EQ(send(b, "/inventory")->status, 405);
  // Lot ids may hold slashes, so the detail route takes the rest of the address. The fill route
  // takes POST, which leaves this GET to be read as a lot id.
  EXPECT_EQ(b.get("/lots/A/fill-waiting")->get_header_value("X-Endpoint"), "lot_detail")
      << "the lot named A/fill-waiting";
  EXPECT_EQ(b.get("/movements/regenerate")->status, 405);
}

// Runs each address as four people and compares the outcome with the table. The table asks about
// access alone, so an allowed request may still answer with a redirect or an error.
TEST(InventoryRoutes, EachRoleIsAllowedOrRefusedAsTheTableSaysAndTheLogCarriesItsLabels) {
  AppServer s(all_pages);
  product("P1", "Alpha");
  // The slash in the id makes the lot addresses below prove that access is decided correctly for
  // such ids too.
  lot("L/1", "P1", 10);
  // The first movement in the table, so the delete case can address it as number 1.
  run("INSERT INTO movements (lot_id, qty_signed, source) VALUES ('L/1', 1, 'Manual')");
  Browser owner = person(s, "olive", "owner");
  Browser viewer = person(s, "vera", "read_only");
  Browser no_money = person(s, "otto", "order_entry");
  Browser shipper = person(s, "sam", "shipping");
  // One row per address: the label is null for a GET, for which the log isn't checked, and the
  // three flags say who gets in. The owner has no flag because the loop expects the owner to be
  // allowed throughout.
  struct Case {
    std::string method, path;
    const char* label;  // the log's label of a POST
    bool viewer, no_money, shipper;
  } cases[] = {
      {"POST", "/inventory/columns", "Inventory columns", true, true, true},
      {"GET", "/inventory", nullptr, true, true, true},
      {"GET", "/inventory/low-stock", nullptr, true, true, true},
      {"GET", "/lots/L/1", nullptr, true, true, true},
      {"POST", "/lots/L/1/fill-waiting", "Gave waiting orders a lot", false, true, false},
      {"GET", "/movements", nullptr, true, true, true},
      {"POST", "/movements", "Added a movement", false, false, false},
      {"POST", "/movements/regenerate", "Rebuilt the movement log", false, false, false},
      {"POST", "/movements/1/delete", "Deleted a movement", false, false, false},
      {"GET", "/what-if", nullptr, false, false, false},
      {"GET", "/qc", nullptr, true, true, true},
      {"POST", "/qc", "Recorded a QC / write-off entry", false, false, false},
      {"GET", "/receiving", nullptr, false, false, true},
      {"GET", "/api/search?q=L", nullptr, true, true, true},
      {"GET", "/api/sku/P1", nullptr, true, true, true},
  };
  for (const auto& c : cases) {
    // The owner comes last, so the refused people meet the records before the owner's request can
    // change them.
    for (auto [who, allowed] : {std::pair{&viewer, c.viewer}, std::pair{&no_money, c.no_money},
                                std::pair{&shipper, c.shipper}, std::pair{&owner, true}}) {
      // A quantity of 0 is refused by the movement form, so the allowed case reaches that handler
      // without adding a movement.
      auto r = c.method == "GET" ? who->get(c.path) : send(*who, c.path, {{"qty_signed", "0"}});
      ASSERT_TRUE(r) << c.path;
      if (allowed) {
        // Anything but 403 counts as let in; whether the form was complete is not this test's
        // concern.
        EXPECT_NE(r->status, 403) << c.method << " " << c.path;
      } else {
        EXPECT_EQ(r->status, 403) << c.method << " " << c.path;
        if (c.path.rfind("/api/", 0) == 0) {
          EXPECT_EQ(r->body, "{\"error\":\"Your role doesn't allow that.\"}\n");
        }
      }
      if (c.label) {
        // Looks at the newest log row straight after the request. It has to carry the label for
        // refused people as well as for allowed ones.
        EXPECT_NE(log_rows().back().find(c.label), std::string::npos) << c.path << log_rows().back();
      }
    }
  }
  // The feeds answer JSON refusals to a stranger too.
  Browser stranger = browser(s);
  // Not being signed in gives 401, where a signed-in person without the right gets 403. Both come
  // as JSON because the caller is a script.
  auto r = stranger.get("/api/sku/P1");
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->body, "{\"error\":\"Please sign in.\"}\n");
}

// ---------------------------------------------------------------- the Inventory list

void list_fixture() {
  // Four lots over two products, inserted out of id order so that a sorted list can't come from
  // insertion order. Three have 5 vials and one has 9, which gives the sort tests a tie to settle.
  product("AB-1", "Abacus");
  product("ZZ-9", "Zebra");
  lot("B-2", "ZZ-9", 5, "Available", ", cdmo, vial_cost", {Value("Acme"), Value(2.0)});
  lot("A-1", "AB-1", 5, "Available", ", cdmo, vial_cost", {Value("Labco"), Value(4.0)});
  lot("C-3", "AB-1", 9, "Quarantine", ", cdmo_lot_number, vial_cost", {Value("xABCx"), Value(1.0)});
  // No cost at all, so this lot is the NULL in the cost sort and adds nothing to the spend.
  lot("D-4", "ZZ-9", 5, "Available");
  // COA states: failed beats a query and a document; a query alone; results without a file;
  // a Retest document with an empty record; a Lab correspondence only.
  run("INSERT INTO coa (lot_id, flag_status, identity_result, purity_pct) VALUES ('A-1', 'Unresolved', 'Fail', 99)");
  // The document names the lot in lower case, so the list has to match lot ids without regard to
  // case.
  run("INSERT INTO coa_files (lot_id, doc_type, filename) VALUES ('a-1', 'COA', 'a.pdf')");
  run("INSERT INTO coa (lot_id, flag_status) VALUES ('B-2', 'Unresolved')");
  run("INSERT INTO coa (lot_id, purity_pct) VALUES ('C-3', 99.5)");
  run("INSERT INTO coa (lot_id, flag_status) VALUES ('D-4', 'Clean')");
  run("INSERT INTO coa_files (lot_id, doc_type, filename) VALUES ('D-4', 'Retest', 'd.pdf')");
  run("INSERT INTO coa_files (lot_id, doc_type, filename) VALUES ('B-2', 'Lab correspondence', 'b.eml')");
}

TEST(InventoryList, FiltersSearchesAndSortsOnlyThroughTheWhitelist) {
  AppServer s(json_pages);
  list_fixture();
  Browser owner = person(s, "olive", "owner");
  auto all = page(owner, "/inventory");
  // The default order is by lot id, ascending.
  EXPECT_EQ(lot_ids(all), (std::vector<std::string>{"A-1", "B-2", "C-3", "D-4"}));
  EXPECT_EQ(all["sort"], "lot_id");
  EXPECT_EQ(all["dir"], "asc");
  EXPECT_EQ(lot_ids(page(owner, "/inventory?status=Quarantine")), (std::vector<std::string>{"C-3"}));
  // The spaces around the text are trimmed before the search and in the value handed back. A-1
  // matches through its maker, Labco, and C-3 through its batch number, xABCx, so letter case
  // doesn't count either.
  auto found = page(owner, "/inventory?q=%20abc%20");
  EXPECT_EQ(found["q"], "abc");
  EXPECT_EQ(lot_ids(found), (std::vector<std::string>{"A-1", "C-3"})) << "the product name and the batch number";
  EXPECT_EQ(lot_ids(page(owner, "/inventory?q=acme")), (std::vector<std::string>{"B-2"}));
  // A search for part of a SKU finds both lots of that product.
  EXPECT_EQ(lot_ids(page(owner, "/inventory?q=zz-")), (std::vector<std::string>{"B-2", "D-4"}));
  // Ties stay in lot id order whichever way the sort goes; nulls first ascending.
  EXPECT_EQ(lot_ids(page(owner, "/inventory?sort=vials_on_hand&dir=desc")),
            (std::vector<std::string>{"C-3", "A-1", "B-2", "D-4"}));
  // The loaded costs here are none, 1, 2 and 4, in that order.
  EXPECT_EQ(lot_ids(page(owner, "/inventory?sort=loaded_vial_cost")),
            (std::vector<std::string>{"D-4", "C-3", "B-2", "A-1"}));
  // A sort name outside the whitelist falls back to the lot id, so the text doesn't become part of
  // the statement. The direction is handed back as typed, and the four rows show that the table is
  // still there.
  auto injected = page(owner, "/inventory?sort=lot_id;DROP%20TABLE%20lots&dir=sideways");
  EXPECT_EQ(injected["sort"], "lot_id");
  EXPECT_EQ(injected["dir"], "sideways");
  EXPECT_EQ(lot_ids(injected).size(), 4u);
  // 5 + 5 + 9 + 5: the vials in Quarantine count in the total too.
  EXPECT_EQ(all["totals"]["vials"], 24.0);
  // Spend is cost times vials received, 10 + 20 + 9 = 39, with nothing from D-4.
  EXPECT_EQ(all["totals"]["spend"], 2.0 * 5 + 4.0 * 5 + 1.0 * 9);
  EXPECT_TRUE(lot_ids(page(owner, "/inventory?status=Sold%20Out")).empty());
  // With no lot in the list the total is 0, not null.
  EXPECT_EQ(page(owner, "/inventory?status=Sold%20Out")["totals"]["vials"], 0.0);

  // Without view_money: a cost sort falls back, and no cost reaches the page.
  Browser viewer = person(s, "vera", "read_only");
  // The direction is kept while the column falls back. By cost the descending order would begin
  // A-1, B-2, so the D-4 first result shows that the hidden costs don't leak through the order of
  // the rows.
  auto plain = page(viewer, "/inventory?sort=loaded_vial_cost&dir=desc");
  EXPECT_EQ(plain["sort"], "lot_id");
  EXPECT_EQ(lot_ids(plain), (std::vector<std::string>{"D-4", "C-3", "B-2", "A-1"})) << "lot id, descending";
  // The totals leave the money keys out altogether, while the lot rows below keep theirs with
  // null.
  EXPECT_FALSE(plain["totals"].contains("value"));
  EXPECT_FALSE(plain["totals"].contains("spend"));
  for (const auto& l : plain["lots"])
    for (const char* f : {"vial_cost", "loaded_vial_cost", "inventory_value", "lot_profit", "total_lot_spend"})
      EXPECT_TRUE(l[f].is_null()) << f;
  EXPECT_FALSE(plain["finance_preset"]);
  // The first item of an offered column is its key. A column the person may not see must not even
  // be on offer in the chooser.
  for (const auto& c : plain["col_offered"]) EXPECT_NE(c[0], "loaded_cost");
}

// Uses the four lots of list_fixture, whose COA rows each land on a different step of the
// precedence. The states are keyed by the lot id in lower case.
TEST(InventoryList, TheCoaPillFollowsItsPrecedence) {
  AppServer s(json_pages);
  list_fixture();
  Browser owner = browser(s);
  auto states = page(owner, "/inventory")["coa_state"];
  // A-1 also has an open query and a stored document; the failed identity result outranks both.
  EXPECT_EQ(states["a-1"], ordered_json::array({"Failed", "blocking", "Failed: Identity"}));
  // B-2's file is lab correspondence, which doesn't count as a COA document, so the query decides.
  EXPECT_EQ(states["b-2"], ordered_json::array({"Unresolved", "low", "Querying this COA with the lab."}));
  EXPECT_EQ(states["c-3"],
            ordered_json::array({"Results, no file", "pending", "No COA document stored \u00b7 purity 99.5%"}));
  // D-4's record is marked Clean but holds no result, so the stored Retest document is what the
  // pill reports.
  EXPECT_EQ(states["d-4"],
            ordered_json::array({"File only", "pending", "A document is on file but no results are entered yet."}));
  // Takes away B-2's query and leaves its e-mail as the one thing on file.
  run("DELETE FROM coa WHERE lot_id = 'B-2'");
  run("UPDATE coa SET purity_pct = 100.0, coa_date = '2026-01-02' WHERE lot_id = 'D-4'");
  states = page(owner, "/inventory")["coa_state"];
  EXPECT_FALSE(states.contains("b-2")) << "a Lab correspondence document alone is no COA";
  // With a document and a result both present the pill turns to On file. The purity of 100.0 is
  // written without its decimal.
  EXPECT_EQ(states["d-4"], ordered_json::array({"On file", "ok", "2026-01-02 \u00b7 purity 100%"}));
}

// Two people use the same page so that a save by one can be checked against the other's view.
TEST(InventoryList, ColumnChoicesAreSavedResetAndSwitchedPerPerson) {
  AppServer s(json_pages);
  Browser owner = person(s, "olive", "owner");
  Browser viewer = person(s, "vera", "read_only");
  auto before = page(owner, "/inventory");
  EXPECT_EQ(before["list_view"], "detailed");
  // Each pair names a column and the one it is drawn beneath: the expiry under the lot id, the
  // vials on hand under those available. Neither has an entry of its own in cols.
  EXPECT_EQ(before["beneath"], (ordered_json{{"expiry", "_id"}, {"on_hand", "available"}}));
  EXPECT_EQ(before["cols"], (ordered_json{"product", "cdmo", "available", "sold", "loaded_cost", "value",
                                          "sell_through", "coa", "status"}));

  // The unknown column is dropped without an error, and an address on another site isn't followed:
  // the redirect goes to the list instead.
  auto saved = send(owner, "/inventory/columns",
                    {{"col_cdmo", "1"}, {"col_status", "1"}, {"col_bogus", "1"}, {"next", "https://evil.example/"}});
  EXPECT_EQ(saved->get_header_value("Location"), "/inventory");
  EXPECT_EQ(flashes(owner), ordered_json::array({flash("ok", "Inventory columns saved.")}));
  EXPECT_EQ(page(owner, "/inventory")["col_shown"], (ordered_json{"cdmo", "status"}));
  EXPECT_EQ(page(viewer, "/inventory")["col_shown"].size(), 9u) << "each person keeps their own";

  send(owner, "/inventory/columns", {{"action", "finance"}, {"next", "/inventory?q=x"}});
  auto fin = page(owner, "/inventory");
  // The preset replaces the owner's saved choice of two columns; it isn't added to it.
  EXPECT_EQ(fin["col_shown"], (ordered_json{"product", "on_hand", "available", "sold", "loaded_cost", "value",
                                            "sell_through", "status"}));
  EXPECT_TRUE(fin["finance_on"]);
  // Reads away the owner's waiting messages.
  flashes(owner);
  // The preset includes cost columns, so a person who can't see costs is refused and told why, and
  // the log records it as refused.
  auto refused = send(viewer, "/inventory/columns", {{"action", "finance"}});
  EXPECT_EQ(flashes(viewer),
            ordered_json::array({flash("error", "The Cost and profits columns need permission to see costs.")}));
  EXPECT_EQ(log_rows().back(), "Inventory columns|-|refused");

  // An empty form means no box was ticked and is saved as a choice of no columns. Going back to
  // the standard set takes the explicit reset below.
  send(owner, "/inventory/columns", {});
  EXPECT_EQ(page(owner, "/inventory")["cols"], ordered_json::array()) << "no tick leaves the lot id alone";
  send(owner, "/inventory/columns", {{"action", "reset"}});
  EXPECT_EQ(flashes(owner).back(), flash("ok", "Inventory columns are back to the standard set."));
  EXPECT_EQ(page(owner, "/inventory")["col_shown"], before["col_shown"]);
}

// ---------------------------------------------------------------- the lot page

TEST(LotPage, OpensAtItsAddressInAnyCaseWithEveryBlockOfTheStoredLot) {
  AppServer s(json_pages);
  product("P1", "Alpha");
  // The id mixes upper and lower case and holds a slash, the two things that make looking it up by
  // address difficult.
  lot("Ab/3", "P1", 10);
  order("ORD-1", "2026-01-05");
  line("ORD-1", 1, "P1", 2, Value("Ab/3"));
  run("INSERT INTO qc_entries (date, lot_id, category, vials) VALUES ('2026-01-06', 'Ab/3', 'Damaged', 1)");
  run("INSERT INTO coa (lot_id, verify_url) VALUES ('Ab/3', 'https://lab.example/v/1')");
  // One report without a date and two sharing a date, to settle where undated rows go and how a
  // tie is broken.
  run("INSERT INTO coa_reports (lot_id, test_date) VALUES ('Ab/3', ''), ('Ab/3', '2026-01-01'), ('Ab/3', "
      "'2026-01-01')");
  // Expense 99 doesn't exist and the second receipt has no date, the two gaps the receipts block
  // has to cope with.
  run("INSERT INTO receipts (lot_id, receipt_date, expense_id) VALUES ('Ab/3', '2026-01-02', 99), ('Ab/3', NULL, "
      "NULL)");
  // More rows than the page shows, with the loop number as the field name so that the cut and the
  // order can be read from the result.
  for (int i = 0; i < 65; ++i)
    run("INSERT INTO money_history (record, record_id, field) VALUES ('lot', 'Ab/3', ?)", {Value(i)});
  {
    // The rows above were written directly as SQL, so the movement log is rebuilt from them here
    // before the page is read.
    auto c = db::connect();
    calc::regenerate_movements(*c);
  }
  Browser owner = browser(s);
  auto stored = page(owner, "/lots/Ab/3");
  auto other = page(owner, "/lots/aB/3");
  EXPECT_EQ(stored["lot"]["lot_id"], "Ab/3");
  // Every block has to come out the same under both spellings. A block that compared the id by
  // exact case would be empty or different on the second page.
  for (const char* k : {"lot", "sales", "qc", "coa", "verify_link", "coa_docs", "receipts", "movements",
                        "money_changes", "reports", "report_tests"})
    EXPECT_EQ(stored[k], other[k]) << k;
  EXPECT_EQ(stored["verify_link"], "https://lab.example/v/1");
  EXPECT_EQ(stored["sales"].size(), 1u);
  EXPECT_EQ(stored["qc"].size(), 1u);
  EXPECT_FALSE(stored["movements"].empty());
  // 65 changes were stored and the page stops at 60, keeping the newest.
  EXPECT_EQ(stored["money_changes"].size(), 60u);
  EXPECT_EQ(stored["money_changes"][0]["field"], "64") << "newest first";
  // Ids 2 and 3 share a date and come as 3, 2; the undated report 1 follows them.
  EXPECT_EQ(stored["reports"][0]["id"], 3) << "same date: highest id first";
  EXPECT_EQ(stored["reports"][2]["id"], 1) << "undated last";
  // The receipt without a date is listed ahead of the dated one, the opposite of the reports.
  EXPECT_TRUE(stored["receipts"][0]["receipt_date"].is_null()) << "undated receipts first";
  EXPECT_TRUE(stored["receipts"][1]["expense_found"].is_null()) << "the expense is gone";
  EXPECT_EQ(stored["report_tests"]["identity"], "Identity (LCMS)");
  // The one order line already has a lot and the lot is no pre-sale, so neither box is offered.
  EXPECT_TRUE(stored["waiting"].is_null());
  EXPECT_TRUE(stored["presale"].is_null());

  EXPECT_EQ(owner.get("/lots/Nope")->status, 404);
  // Until now sign-in was off and the first browser could see everything. Adding an owner turns
  // sign-in on, which is what makes the viewer's role count.
  person(s, "olive", "owner");
  Browser viewer = person(s, "vera", "read_only");
  auto plain = page(viewer, "/lots/Ab/3");
  // Money history and receipts come back as empty lists and the cost as null, so the template
  // still finds the keys it reads.
  EXPECT_TRUE(plain["money_changes"].empty());
  EXPECT_TRUE(plain["receipts"].empty());
  EXPECT_TRUE(plain["lot"]["loaded_vial_cost"].is_null());
}

// Draws the real templates, which the JSON pages skip, so an error inside a template shows up
// here.
TEST(LotPage, RealPagesDrawInTheLayout) {
  AppServer s(all_pages);
  list_fixture();
  lot("X/1", "AB-1", 3);
  order("ORD-1", "2026-01-05");
  // A line without a lot for the product of X/1, which gives that lot's page a waiting box to
  // draw.
  line("ORD-1", 1, "AB-1", 2);
  run("INSERT INTO movements (lot_id, qty_signed, source, date) VALUES ('X/1', 1, 'Manual', '2026-01-01')");
  Browser owner = person(s, "olive", "owner");
  for (const char* path : {"/inventory", "/inventory?q=a&sort=status&dir=desc", "/lots/X/1", "/lots/A-1", "/movements",
                           "/movements?source=Manual", "/inventory/low-stock", "/what-if?discount=20"}) {
    auto r = owner.get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path << "\n" << r->body.substr(0, 2000);
    // The closing tag shows that the page was drawn to its end and not cut off half way.
    EXPECT_NE(r->body.find("</html>"), std::string::npos) << path;
  }
  auto lot_page = owner.get("/lots/X/1")->body;
  EXPECT_NE(lot_page.find("id=\"waiting\""), std::string::npos);
  EXPECT_NE(lot_page.find("action=\"/lots/X/1/fill-waiting\""), std::string::npos);
  EXPECT_NE(lot_page.find("id=\"reports\""), std::string::npos);
  auto list = owner.get("/inventory")->body;
  // Comes from list_fixture's failed identity result for A-1, so it needs that COA row to stay as
  // it is.
  EXPECT_NE(list.find("title=\"Failed: Identity\""), std::string::npos);
  EXPECT_NE(list.find("href=\"/lots/X/1\""), std::string::npos);
}

// Posts an entry that can't be accepted, follows the redirect and looks for the typed values in
// the form that comes back.
TEST(QcPage, ARefusedEntryComesBackWithWhatWasTypedAndItsMessageInTheForm) {
  AppServer s(all_pages);
  product("P1", "Alpha");
  lot("L1", "P1", 10);
  Browser owner = person(s, "olive", "owner");
  // 500 vials out of a lot of 10, which the form has to refuse.
  auto r = send(owner, "/qc",
                {{"lot_id", "L1"},
                 {"category", "Damaged"},
                 {"vials", "500"},
                 {"reason_notes", "broken in the post"},
                 {"once", "q1"}});
  EXPECT_EQ(r->get_header_value("Location"), "/qc#add");
  const std::string page = owner.get("/qc")->body;
  const auto form = page.find("<form method=\"post\" action=\"/qc\">");
  ASSERT_NE(form, std::string::npos);
  // Cuts out the form from its opening tag to the first closing one, so that the checks below
  // can't be met by text elsewhere on the page.
  const std::string inside = page.substr(form, page.find("</form>", form) - form);
  EXPECT_NE(inside.find("role=\"alert\""), std::string::npos) << inside;
  for (const char* typed : {"<option value=\"L1\" selected>", "<option value=\"Damaged\" selected>",
                            "name=\"vials\" value=\"500\"", ">broken in the post</textarea>"})
    EXPECT_NE(inside.find(typed), std::string::npos) << typed;
  EXPECT_EQ(page.substr(0, form).find("role=\"alert\""), std::string::npos) << "not at the top as well";
  // The refusal must leave nothing behind in the table.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM qc_entries").as_int(), 0);
}

// ---------------------------------------------------------------- waiting orders

TEST(WaitingOrders, WholeLinesOldestFirstAndTheLotPageCountsWhatTheFillGives) {
  AppServer s(json_pages);
  product("P1", "Alpha");
  lot("Lot/A", "P1", 10);
  order("ORD-1", "2026-01-01");
  order("ORD-2", "2026-01-02");
  order("ORD-3", "2026-01-03");
  order("ORD-4", "2026-01-04", "Cancelled");
  // Belongs to sales person 7, so a lot of the business isn't offered to it. It becomes the
  // matching order for the Held lot further down.
  order("ORD-5", "2026-01-05", "Pending", Value(7));
  const int64_t eight = line("ORD-1", 1, "P1", 8);
  const int64_t five = line("ORD-2", 1, "P1", 5);
  const int64_t two = line("ORD-3", 1, "P1", 2);
  line("ORD-4", 1, "P1", 1);
  line("ORD-5", 1, "P1", 1);
  Browser owner = person(s, "olive", "owner");
  // The address is in lower case, to check that the box is worked out for the stored lot.
  auto w = page(owner, "/lots/lot/a")["waiting"];
  EXPECT_EQ(w["lines"].size(), 3u) << "neither the cancelled nor the sales person's order";
  // Two lines fit, 8 + 2 = 10 vials, and nothing is left over. The count of 3 orders includes the
  // one that has to go on waiting.
  EXPECT_EQ(w["fits"], 2);
  EXPECT_EQ(w["fit_vials"], 10.0);
  EXPECT_EQ(w["left"], 0.0);
  EXPECT_EQ(w["has"], 10.0);
  EXPECT_EQ(w["orders"], 3);

  auto r = send(owner, "/lots/lot/a/fill-waiting");
  EXPECT_EQ(r->get_header_value("Location"), "/lots/Lot/A") << "the stored id";
  // Three messages in order: what was given, what still waits, and that the lot's status changed
  // because its last vial went.
  EXPECT_EQ(flashes(owner),
            ordered_json::array({flash("ok", "2 orders now take 10 vials from lot Lot/A: ORD-1, ORD-3."),
                                 flash("warn",
                                       "1 line still waiting: not enough vials left in this lot. They'll be "
                                       "offered the next lot."),
                                 flash("ok", "Lot/A is now Sold Out (the last vial went).")}));
  EXPECT_EQ(scalar("SELECT lot_id FROM order_lines WHERE id = ?", {Value(eight)}), Value("Lot/A"));
  EXPECT_EQ(scalar("SELECT lot_id FROM order_lines WHERE id = ?", {Value(two)}), Value("Lot/A"));
  // The line of 5 stays entirely without a lot: a line isn't split to use up a remainder.
  EXPECT_TRUE(scalar("SELECT lot_id FROM order_lines WHERE id = ?", {Value(five)}).is_none());
  // The fill writes a sale movement for each of the two lines it placed.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM movements WHERE lot_id = 'Lot/A' AND source = 'Sale'").as_int(), 2);
  // The log carries the lot id as it was typed in the address, while the messages use the stored
  // one.
  EXPECT_EQ(log_rows().back(), "Gave waiting orders a lot|lot/a|ok");

  // Nothing is left, and the lot went Sold Out; then an Available lot
  // with nothing left, and a lot with no waiting line at all.
  send(owner, "/lots/Lot/A/fill-waiting");
  // The first fill turned the lot to Sold Out, so a second one is stopped by the status before it
  // looks at quantities.
  EXPECT_EQ(flashes(owner),
            ordered_json::array({flash("error", "Lot Lot/A is Sold Out, so orders can't take stock from it.")}));
  // Available but with no vials, which gets past the status check and ends in the message about
  // too few vials.
  lot("Empty", "P1", 0);
  send(owner, "/lots/Empty/fill-waiting");
  EXPECT_EQ(flashes(owner)[0], flash("warn",
                                     "1 line still waiting: not enough vials left in this lot. "
                                     "They'll be offered the next lot."));
  // Owned by its holder and not just held by them. Lines for P1 still wait, sales person 7's among
  // them, yet this lot counts none of them.
  lot("Own", "P1", 50, "Available", ", holder, owned_by_holder", {Value(7), Value(1)});
  EXPECT_TRUE(page(owner, "/lots/Own")["waiting"].is_null());
  send(owner, "/lots/Own/fill-waiting");
  EXPECT_EQ(flashes(owner), ordered_json::array({flash("ok", "No orders are waiting for P1.")}));
  // A lot the sales person holds takes only their orders, one order's two lines counted once.
  lot("Held", "P1", 50, "Available", ", holder", {Value(7)});
  // With the first line of 1 this makes 2.5 vials on one order. The message writes the fraction as
  // 2.50, where whole numbers go without decimals.
  line("ORD-5", 2, "P1", 1.5);
  send(owner, "/lots/Held/fill-waiting");
  EXPECT_EQ(flashes(owner), ordered_json::array({flash("ok", "1 order now takes 2.50 vials from lot Held: ORD-5.")}));
}

// A lot in Quarantine has enough vials for the line, so the refusal comes from its status alone.
TEST(WaitingOrders, ALotOrdersCantTakeFromIsRefusedWithNothingWritten) {
  AppServer s(json_pages);
  product("P1", "Alpha");
  lot("Q<1>", "P1", 10, "Quarantine");
  order("ORD-1", "2026-01-01");
  line("ORD-1", 1, "P1", 1);
  Browser owner = person(s, "olive", "owner");
  auto r = send(owner, "/lots/q<1>/fill-waiting");
  EXPECT_EQ(r->status, 302);
  // The angle brackets stand as they are in the message: it is kept as plain text, and escaping is
  // left to the drawing.
  EXPECT_EQ(flashes(owner),
            ordered_json::array({flash("error", "Lot Q<1> is Quarantine, so orders can't take stock from it.")}));
  EXPECT_TRUE(scalar("SELECT lot_id FROM order_lines").is_none());
  EXPECT_EQ(log_rows().back(), "Gave waiting orders a lot|q<1>|refused");
  // An unknown lot gives 404 and not a redirect with a message.
  EXPECT_EQ(send(owner, "/lots/Nope/fill-waiting")->status, 404);
}

// Holds the database's write lock while a fill is requested. The fill has to wait for the lock and
// then read, so that it works from the quantity the other writer leaves.
TEST(WaitingOrders, TheFillWaitsForAnotherWriter) {
  AppServer s(json_pages);
  product("P1", "Alpha");
  lot("L1", "P1", 10);
  order("ORD-1", "2026-01-01");
  line("ORD-1", 1, "P1", 1);
  Browser owner = browser(s);
  // The other writer holds the write lock on a thread of its own (a
  // connection stays on the thread that opened it) from before the fill.
  std::latch holding(1);
  // Taken before the thread starts, so the time measured covers the whole sleep.
  auto started = std::chrono::steady_clock::now();
  std::thread release([&] {
    auto holder = db::connect();
    // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would take it at the first
    // write, which here comes after the sleep.
    holder->execute("BEGIN IMMEDIATE");
    // Signals once the lock is held. Without this the fill could be sent first and find nothing to
    // wait for.
    holding.count_down();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // Changes the line from 1 vial to 2 just before the commit. A fill that had read before
    // waiting would report 1.
    holder->execute("UPDATE order_lines SET quantity = 2");
    holder->commit();
  });
  holding.wait();
  auto r = send(owner, "/lots/L1/fill-waiting");
  release.join();
  // Shows that the fill really waited and didn't finish while the lock was held.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600));
  EXPECT_EQ(flashes(owner), ordered_json::array({flash("ok", "1 order now takes 2 vials from lot L1: ORD-1.")}))
      << "the fill read after the other writer's commit";
}

// A test route calls the message code directly with three lots: one usable, one that doesn't exist
// and one sold out. The single message expected means that the last two are passed over in
// silence.
TEST(WaitingOrders, TheWaitingFlashIsSafeHtmlWithEscapedValues) {
  AppServer s([](web::App& app) {
    json_pages(app);
    app.route("/__t/point", "t_point", {"POST"}, [](Request& r) {
      pages::internal::_waiting_flash(r, r.conn(), {"L&1", "Nope", "Sold"});
      return Response::redirect("/");
    });
  });
  product("P<1>", "Alpha");
  lot("L&1", "P<1>", 10);
  lot("Sold", "P<1>", 10, "Sold Out");
  // Each line asks for 20 from a lot of 10, so no line could be filled. The message still counts
  // all three orders, since it speaks of what is waiting and not of what would fit.
  for (int i = 1; i <= 3; ++i) {
    order("ORD-" + std::to_string(i), "2026-01-0" + std::to_string(i));
    line("ORD-" + std::to_string(i), 1, "P<1>", 20);
  }
  Browser owner = browser(s);
  send(owner, "/__t/point");
  auto shown = owner.get("/inventory");  // the JSON renderer draws no messages; read them from the layout
  auto messages = flashes(owner);
  ASSERT_EQ(messages.size(), 1u) << messages.dump();
  EXPECT_EQ(messages[0][0], "warn");
  // The SKU is escaped in the text, and the lot id both in the text and inside the link, because
  // the message itself is markup.
  EXPECT_EQ(messages[0][1],
            "3 open orders are waiting for P&lt;1&gt; with no lot. <a href=\"/lots/L&amp;1#waiting\">Give them lot "
            "L&amp;1</a>.");
}

// The counterpart of the test above: it looks at the drawn page instead of the stored message, so
// it needs the real templates.
TEST(WaitingOrders, TheLayoutDrawsASafeHtmlMessageAsMarkup) {
  AppServer s([](web::App& app) {
    all_pages(app);
    // Leaves two messages of different kinds for the same page: one that is markup and one plain
    // text that happens to contain tags.
    app.route("/__t/point", "t_point", {"POST"}, [](Request& r) {
      pages::internal::_waiting_flash(r, r.conn(), {"L1"});
      web::flash(r, "<b>plain</b>", "ok");
      return Response::redirect("/inventory");
    });
  });
  product("P1", "Alpha");
  lot("L1", "P1", 10);
  order("ORD-1", "2026-01-01");
  line("ORD-1", 1, "P1", 1);
  Browser owner = browser(s);
  send(owner, "/__t/point");
  auto body = owner.get("/inventory")->body;
  // One order gives the singular wording, and the link has to arrive as a working tag.
  EXPECT_NE(body.find("1 open order is waiting for P1 with no lot. <a href=\"/lots/L1#waiting\">Give them lot L1</a>."),
            std::string::npos);
  EXPECT_NE(body.find("&lt;b&gt;plain&lt;/b&gt;"), std::string::npos) << "text messages stay escaped";
}

// ---------------------------------------------------------------- pre-sale lots

TEST(Presale, TheBoxAndTheReleaseOfOversoldOrders) {
  AppServer s(json_pages);
  product("P1", "Alpha");
  // Received as 0 and without a cost, a pre-sale whose size isn't known yet.
  lot("PS", "P1", 0, "On Order", ", presale", {Value(1)});
  order("ORD-1", "2026-01-01");
  order("ORD-2", "2026-01-02", "Cancelled");
  line("ORD-1", 1, "P1", 104, Value("PS"));
  line("ORD-2", 1, "P1", 3, Value("PS"));
  Browser owner = browser(s);
  // With a planned count of 0 there is nothing to subtract from, so left is null instead of -104.
  // The 3 vials on the cancelled order are in neither the sold count nor the number of orders.
  auto box = page(owner, "/lots/PS")["presale"];
  EXPECT_EQ(box,
            (ordered_json{
                {"open", true}, {"planned", 0}, {"sold", 104}, {"left", nullptr}, {"orders", 1}, {"no_cost", true}}));
  run("UPDATE lots SET vials_received = 100, vial_cost = 2 WHERE lot_id = 'PS'");
  box = page(owner, "/lots/PS")["presale"];
  // 100 planned against 104 sold: left goes negative, and over carries the same 4 as a positive
  // number.
  EXPECT_EQ(box["left"], -4.0);
  EXPECT_EQ(box["over"], 4.0);
  EXPECT_EQ(box["no_cost"], false);
  run("UPDATE lots SET status = 'Available' WHERE lot_id = 'PS'");
  EXPECT_TRUE(page(owner, "/lots/PS")["presale"].is_null()) << "a pre-sale that came in is an ordinary lot";

  // Short by 3: the newest open lines go back to waiting, whole lines, until it isn't.
  lot("IN", "P1", 4);
  order("ORD-3", "2026-02-01");
  order("ORD-4", "2026-02-02");
  order("ORD-5", "2026-02-02", "Pending");
  run("UPDATE orders SET ship_date = '2026-02-03' WHERE order_id = 'ORD-5'");
  // With the next line this puts 7 vials on a lot of 4.
  line("ORD-3", 1, "P1", 5, Value("IN"));
  line("ORD-4", 1, "P1", 2, Value("IN"));
  auto c = db::connect();
  // Taking back ORD-4's 2 leaves the lot short by 1, so ORD-3 goes too. The ids come back in the
  // order they were released, and the lot is found in spite of the lower case.
  EXPECT_EQ(lots::_release_oversold(*c, "in"), (std::vector<std::string>{"ORD-4", "ORD-3"}));
  c->commit();
  // Both lines are gone, so all 4 vials are free again; releasing whole lines can free more than
  // was short.
  EXPECT_EQ(scalar("SELECT vials_available FROM v_lot WHERE lot_id = 'IN'"), Value(4.0));
  // A lot that isn't short gives an empty list, and so does an id that doesn't exist.
  EXPECT_TRUE(lots::_release_oversold(*c, "IN").empty());
  EXPECT_TRUE(lots::_release_oversold(*c, "nope").empty());
}

// ---------------------------------------------------------------- movements

TEST(Movements, AddFilterCapRebuildAndDelete) {
  AppServer s(json_pages);
  product("P1", "Alpha");
  lot("L1", "P1", 10);
  Browser owner = person(s, "olive", "owner");
  auto add = [&](httplib::Params f) { return send(owner, "/movements", std::move(f)); };
  // The posted source is ignored, since a row typed in by hand is stored as Manual whatever the
  // form says. The price that isn't a number is stored as none and doesn't refuse the entry.
  add({{"lot_id", "L1"}, {"qty_signed", "-2"}, {"once", "m1"}, {"source", "Sale"}, {"unit_price", "abc"}});
  // The same once value again, as when a form is sent twice. It has to be answered as already
  // done, without a second row.
  add({{"lot_id", "L1"}, {"qty_signed", "-2"}, {"once", "m1"}});
  EXPECT_EQ(flashes(owner),
            ordered_json::array({flash("ok", "Manual movement recorded."), flash("ok", site::ALREADY_DONE_TEXT)}));
  auto row = db::connect()->execute("SELECT * FROM movements").fetchall();
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0]["source"], Value("Manual"));
  EXPECT_EQ(row[0]["transaction_type"], Value("Adjustment"));
  EXPECT_EQ(row[0]["qty_signed"], Value(-2.0));
  EXPECT_TRUE(row[0]["unit_price"].is_none());
  // Zero, nothing and text are refused alike. The once value differs per round, so that none of
  // them is taken for a repeat.
  for (const char* q : {"0", "", "abc"}) {
    add({{"lot_id", "L1"}, {"qty_signed", q}, {"once", std::string("z") + q}});
    EXPECT_EQ(flashes(owner),
              ordered_json::array(
                  {flash("error", "Nothing recorded: enter the vials as a number, e.g. 2 to add or -2 to take off.")}));
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM movements").as_int(), 1);
  add({{"lot_id", "L1"}, {"qty_signed", "3"}, {"transaction_type", "Found"}, {"once", "m2"}});

  send(owner, "/movements/regenerate");
  EXPECT_EQ(flashes(owner).back(), flash("ok", "Movement log rebuilt from receipts, order lines and QC entries."));
  // The rebuild replaces generated rows and must keep both manual ones, which no other record
  // could bring back.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM movements WHERE source = 'Manual'").as_int(), 2);
  EXPECT_EQ(page(owner, "/movements?source=Manual")["rows"].size(), 2u);
  // The lot's own receipt is the single generated row, which makes 3 with the two manual ones.
  EXPECT_EQ(page(owner, "/movements?source=Receipt")["rows"].size(), 1u);
  EXPECT_TRUE(page(owner, "/movements?source=Nothing")["rows"].empty());
  EXPECT_EQ(page(owner, "/movements")["rows"].size(), 3u);

  const int64_t generated = scalar("SELECT id FROM movements WHERE source = 'Receipt'").as_int();
  // A generated row can't be deleted here, because the record it comes from would bring it back at
  // the next rebuild.
  send(owner, "/movements/" + std::to_string(generated) + "/delete");
  EXPECT_EQ(flashes(owner),
            ordered_json::array(
                {flash("error", "This row comes from an order, lot or QC entry: change that record instead.")}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM movements").as_int(), 3);
  const int64_t manual = scalar("SELECT MIN(id) FROM movements WHERE source = 'Manual'").as_int();
  send(owner, "/movements/" + std::to_string(manual) + "/delete");
  // Deleting a row that isn't there gives the same message as a real removal, so a repeated click
  // does no harm.
  send(owner, "/movements/99999/delete");
  EXPECT_EQ(flashes(owner), ordered_json::array({flash("ok", "Movement removed."), flash("ok", "Movement removed.")}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM movements").as_int(), 2);

  // The newest 1000, undated rows first to drop off.
  auto c = db::connect();
  // Adds 1005 manual rows, the first five without a date. With the one left from above 1006 match
  // the filter, so six have to drop off and the undated five must be among them.
  for (int i = 0; i < 1005; ++i)
    c->execute("INSERT INTO movements (lot_id, qty_signed, source, date) VALUES ('L1', 1, 'Manual', ?)",
               {i < 5 ? Value() : Value("2026-03-01")});
  c->commit();
  auto rows = page(owner, "/movements?source=Manual")["rows"];
  EXPECT_EQ(rows.size(), 1000u);
  for (const auto& r : rows) EXPECT_FALSE(r["date"].is_null());
}

// ---------------------------------------------------------------- low stock and what-if

TEST(LowStock, EachRowGetsItsSupplierAndLastReceivedDate) {
  AppServer s(json_pages);
  // Two of the three products have a reorder point, which gives the configured count of 2. B names
  // a maker of its own for when its lots don't.
  run("INSERT INTO products (sku, product_name, reorder_point_vials, default_cdmo) VALUES "
      "('A', 'Alpha', 5, ''), ('B', 'Beta', 5, 'Own Co'), ('C', 'Gamma', NULL, NULL)");
  // The lots of A split the two answers: A-2 is the latest that names a maker, judged by its made
  // date, while A-3 has the latest received date but no maker.
  lot("A-1", "A", 1, "Available", ", cdmo, date_received", {Value("Old Co"), Value("2026-01-01")});
  lot("A-2", "A", 1, "Available", ", cdmo, mfg_date", {Value("Made Co"), Value("2026-02-01")});
  lot("A-3", "A", 0, "Available", ", date_received", {Value("2026-03-01")});
  lot("B-1", "B", 0);
  lot("C-1", "C", 0);
  Browser owner = browser(s);
  auto p = page(owner, "/inventory/low-stock");
  EXPECT_EQ(p["configured"], 2);
  EXPECT_EQ(p["inventory_tabs"][1], (ordered_json{"low_stock", "Low Stock", "low_stock"}));
  // Looks the rows up by SKU, so their order on the page isn't part of this test.
  std::map<std::string, ordered_json> by;
  for (const auto& r : p["rows"]) by[r["sku"]] = r;
  ASSERT_TRUE(by.count("A") && by.count("B") && by.count("C")) << p["rows"].dump();
  EXPECT_EQ(by["A"]["supplier"], "Made Co") << "the latest lot naming a maker, by received else made date";
  EXPECT_EQ(by["A"]["last_received"], "2026-03-01");
  // B's lot names no maker, so the product's default is used. C has no default either and stays
  // null.
  EXPECT_EQ(by["B"]["supplier"], "Own Co");
  EXPECT_TRUE(by["B"]["last_received"].is_null());
  EXPECT_TRUE(by["C"]["supplier"].is_null());
}

TEST(WhatIf, TheDiscountIsReadDefaultedAndClamped) {
  using pages::routes_inventory::what_if_discount;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Pairs what was typed with the percentage it must give. Missing or unreadable text gives 50 and
  // a number outside 0 to 100 is pulled to the nearer end. The text nan counts as 100, and a
  // decimal comma makes the text unreadable.
  struct Case {
    std::optional<std::string> typed;
    double want;
  } cases[] = {{std::nullopt, 50}, {"", 50},         {"abc", 50}, {"1,5", 50},  {"150", 100},
               {"-20", 0},         {" 12.5 ", 12.5}, {"1e1", 10}, {"inf", 100}, {"-Infinity", 0},
               {"nan", 100},       {"1e999", 100},   {"1_0", 10}, {"+7", 7}};
  for (const auto& c : cases) EXPECT_EQ(what_if_discount(c.typed), c.want) << c.typed.value_or("(absent)");
  (void)nan;

  AppServer s(json_pages);
  product("P1", "Alpha", 10);
  lot("L1", "P1", 4, "Available", ", vial_cost", {Value(1.0)});
  Browser owner = browser(s);
  // The same clamp seen through the page, so a NaN can't reach the sums.
  auto w = page(owner, "/what-if?discount=nan")["w"];
  EXPECT_EQ(w["discount_pct"], 100.0);
  w = page(owner, "/what-if?discount=25")["w"];
  // 4 vials at 10 less 25% is 4 x 7.5 = 30.
  EXPECT_EQ(w["total_gross"], 30.0);
  EXPECT_EQ(w["rows"][0]["lot_id"], "L1");
}

// ---------------------------------------------------------------- the feeds

TEST(Feeds, SearchAndSkuAnswerJson) {
  // Sets up records of several kinds that contain the same word, so that one search shows the
  // matching, the ranking and the access rules.
  AppServer s(all_pages);
  product("Ab/1", "Widget", 12.5);
  product("Widget-2", "Second");
  // Equal to the search text but for its case, and so the result that has to come first. The next
  // lot has the word in the middle, the weaker kind of match.
  lot("WIDGET", "Widget-2", 1);
  lot("xwidget", "Ab/1", 1);
  run("INSERT INTO vendors (vendor_id, vendor_name) VALUES ('V1', 'Widget Supply')");
  run("INSERT INTO price_lists (id, name, active) VALUES (3, 'Clinic', 1)");
  run("INSERT INTO price_list_items (price_list_id, sku, price) VALUES (3, 'Ab/1', 9)");
  Browser owner = person(s, "olive", "owner");
  auto j = [&](Browser& b, const std::string& path) { return *json::parse(b.get(path)->body); };
  // The feed's keys come sorted; compare as unordered objects.
  auto same = [](const ordered_json& got, const nlohmann::json& want) { return nlohmann::json(got) == want; };
  // Blank text and a missing parameter both give an empty list and not every record.
  EXPECT_EQ(j(owner, "/api/search?q=%20%20"), ordered_json::array());
  EXPECT_EQ(j(owner, "/api/search"), ordered_json::array());
  auto found = j(owner, "/api/search?q=widget");
  ASSERT_GE(found.size(), 4u) << found.dump();
  EXPECT_EQ(found[0]["label"], "WIDGET") << "equal to q first";
  EXPECT_EQ(found[0]["type"], "Lot");
  EXPECT_EQ(found[0]["url"], "/lots/WIDGET");
  EXPECT_EQ(found[1]["label"], "Widget-2") << "then labels starting with q, in their kind's order";
  // Every result carries four values, whatever its kind.
  for (const auto& r : found) EXPECT_EQ(r.size(), 4u);

  // Looks at the type and not the label, because other records have labels with the same word.
  auto has_vendor = [](const ordered_json& results) {
    for (const auto& r : results)
      if (r["type"] == "Vendor") return true;
    return false;
  };
  EXPECT_TRUE(has_vendor(found));
  Browser shipper = person(s, "sam", "shipping");
  EXPECT_FALSE(has_vendor(j(shipper, "/api/search?q=widget"))) << "the vendor list needs view_money";

  EXPECT_TRUE(same(j(owner, "/api/sku/ab/1"),
                   {{"sku", "Ab/1"}, {"product_name", "Widget"}, {"retail_price", 12.5}, {"price", 12.5}}));
  // The list's own price of 9 replaces the retail price. A list that isn't a number is ignored and
  // the retail price of 12.5 stands.
  EXPECT_EQ(j(owner, "/api/sku/AB/1?list=3")["price"], 9.0);
  EXPECT_EQ(j(owner, "/api/sku/AB/1?list=x")["price"], 12.5);
  // Without a retail price both keys are still there, with null.
  EXPECT_TRUE(same(j(owner, "/api/sku/widget-2"),
                   {{"sku", "Widget-2"}, {"product_name", "Second"}, {"retail_price", nullptr}, {"price", nullptr}}));
  Browser no_sales = person(s, "ship2", "shipping");
  // For a person in shipping the two price keys are absent altogether, even with a price list
  // named in the request.
  EXPECT_TRUE(same(j(no_sales, "/api/sku/AB/1?list=3"), {{"sku", "Ab/1"}, {"product_name", "Widget"}}));
  auto unknown = owner.get("/api/sku/none");
  // An unknown SKU answers 404 with a JSON body, so the calling script can read the error like any
  // other answer.
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, "{\"error\":\"unknown sku\"}\n");
}

// ---------------------------------------------------------------- filters

TEST(InventoryFilters, WhenAndQcLabel) {
  using pages::routes_inventory::f_when;
  using pages::routes_inventory::qc_label;
  // The shown dates are joined with no-break spaces, so that one doesn't wrap in a table cell. The
  // helper lets the cases below be written with ordinary spaces.
  const std::string nb = "\u00a0";
  auto shown = [&](std::string s) { return re::sub(" ", nb, s); };
  // The clock time is shown as stored: a Z or an offset like +02:00 is dropped without converting,
  // and seconds are left out. A date alone reads as midnight. Text that is no real date, such as
  // 30 February, comes back unchanged, null and 0 give empty text, and the number 7 stays a
  // number.
  struct Case {
    Value in;
    Value want;
  } cases[] = {
      {Value("2026-10-12T20:56:59"), Value(shown("Oct 12, 2026, 8:56 PM"))},
      {Value("2026-10-12T20:56:59Z"), Value(shown("Oct 12, 2026, 8:56 PM"))},
      {Value("2026-10-12T20:56:59.5+02:00"), Value(shown("Oct 12, 2026, 8:56 PM"))},
      {Value("2026-10-12 20:56"), Value(shown("Oct 12, 2026, 8:56 PM"))},
      {Value("2026-10-12"), Value(shown("Oct 12, 2026, 12:00 AM"))},
      {Value("2026-10-12T12:05:00"), Value(shown("Oct 12, 2026, 12:05 PM"))},
      {Value("2026-01-05T00:30:00"), Value(shown("Jan 5, 2026, 12:30 AM"))},
      {Value("2026-02-30"), Value("2026-02-30")},
      {Value("soon"), Value("soon")},
      {Value(""), Value("")},
      {Value(), Value("")},
      {Value(0), Value("")},
      {Value(7), Value(7)},
  };
  for (const auto& c : cases) EXPECT_EQ(f_when(c.in), c.want) << c.in.str();
  // One category is shown under a different label; a category such as Damaged is shown by its
  // stored name.
  EXPECT_EQ(qc_label(Value("Personal Use")), Value("Owner's use (not sold)"));
  EXPECT_EQ(qc_label(Value("Damaged")), Value("Damaged"));
}

}  // namespace inventory_test
}  // namespace kr::integration
