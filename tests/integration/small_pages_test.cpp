// The small pages through the real server: Exceptions, Help, More, search,
// robots.txt and the icon, for an owner and for people of narrower roles.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "app/app.h"
#include "as_person.h"
#include "calc/base/vocab.h"
#include "site/tables.h"
#include "support/testing.h"

namespace kr::integration {
namespace small_pages_test {

using nlohmann::ordered_json;

// The tests that compare values rather than markup use this setup. The listed names are the page
// values that come back as JSON, so a test that reads another value needs its name added here; the
// template's name is read without being listed.
void pages_as_json(web::App& app) {
  every_page(app);
  draw_as_json(
      app, {"checks", "severities", "nav_exceptions", "setup", "tasks", "faq", "updates_on", "groups", "q", "total"});
}

// Every page, the real dashboard at "/" among them.
void real_home(web::App& app) {
  app::add_pages(app);
  app::add_placeholders(app);
}

// Fetches a page that must answer 200 and gives its JSON. The checks are EXPECT because ASSERT
// can't be used in a function that returns a value, so a failed request has to be survived: no
// response counts as status 0, and a body that isn't JSON becomes an empty object.
ordered_json page(Browser& b, const std::string& path) {
  auto r = b.get(path);
  EXPECT_TRUE(r);
  EXPECT_EQ(r ? r->status : 0, 200) << path;
  auto j = json::parse(r ? r->body : "{}");
  return j ? *j : ordered_json::object();
}

// Inserts or overwrites, so a test can set the same key again and again, as the feature loop below
// does.
void meta(const std::string& k, const std::string& v) {
  run("INSERT INTO meta (k, v) VALUES (?, ?) ON CONFLICT(k) DO UPDATE SET v = excluded.v", {Value(k), Value(v)});
}

// A sales person's sign-in (sign-in on, with an owner account).
int64_t sales_user() {
  make_user("boss", "owner");
  run("INSERT INTO sales_people (id, name) VALUES (7, 'Rep')");
  // The sales person with id 7 is inserted first because the account is tied to that id. The
  // account is made on a connection of its own and must be committed, or the server's connections
  // would not see it.
  auto c = db::connect();
  auto made = access::create_user(*c, "rep", "correct-horse-9", "sales", std::nullopt, false, Value(7));
  EXPECT_FALSE(made.problem);
  c->commit();
  return *made.id;
}

// Gives JSON null when the check isn't listed, which differs from a listed check whose rows are
// empty.
ordered_json check_of(const ordered_json& checks, const std::string& key) {
  for (const auto& c : checks)
    if (c["key"] == key) return c;
  return nullptr;
}

// ---------------------------------------------------------------- Exceptions

TEST(ExceptionsPage, EveryCheckInTableOrderWordedForTheSettings) {
  AppServer s(pages_as_json);
  Browser owner = browser(s);
  struct Case {
    const char* lot_pick;  // "" leaves the setting out
    const char* ruo_mode;
    const char* ruo_warn;
    const char* undated_title;
    const char* undated_why;
    bool ruo_listed, ruo_off;
  } cases[] = {
      {"", "", "", "Sellable Lots with No Date",
       "Oldest first (first in, first out (fifo)) can't place them, so they're offered last. Add the manufacture or "
       "received date.",
       true, false},
      {"margin_most", "records", "0", "Sellable Lots with No Cost",
       "Most margin (lowest cost first) can't place them, so they're offered last. Add the cost.", true, true},
      {"margin_least", "website", "", "Sellable Lots with No Cost",
       "Least margin (highest cost first) can't place them, so they're offered last. Add the cost.", false, false},
      {"fefo", "records", "1", "Sellable Lots with No Date",
       "Soonest to expire first (first expired, first out (fefo)) can't place them, so they're offered last. Add the "
       "expiration date.",
       true, false},
      {"lifo", "records", "", "Sellable Lots with No Date",
       "Newest first (last in, first out (lifo)) can't place them, so they're offered last. Add the manufacture or "
       "received date.",
       true, false},
      {"manual", "records", "", "Sellable Lots with No Date",
       "Manual (no automatic choice) can't place them, so they're offered last. Add the manufacture or received date.",
       true, false},
  };
  for (const auto& c : cases) {
    // One server and database serve all the cases, so the settings of the case before must go
    // first. Without this the "0" that the second case stores in ruo_warn would still stand in the
    // third, which leaves it out.
    run("DELETE FROM meta WHERE k IN ('lot_pick', 'ruo_mode', 'ruo_warn')");
    // The first character of an empty string is the terminating zero, so "" skips the insert and
    // the program's own default is tested. A missing lot_pick must give the first in, first out
    // wording.
    if (*c.lot_pick) meta("lot_pick", c.lot_pick);
    if (*c.ruo_mode) meta("ruo_mode", c.ruo_mode);
    if (*c.ruo_warn) meta("ruo_warn", c.ruo_warn);
    SCOPED_TRACE(std::string(c.lot_pick) + "/" + c.ruo_mode + "/" + c.ruo_warn);
    auto j = page(owner, "/exceptions");
    // The expected keys come from the site's own table, so a check added there is covered without
    // a change here. Only ruo_missing depends on the settings: it drops out in the "website" case.
    std::vector<std::string> want;
    for (const auto& row : site::EXCEPTION_CHECKS())
      if (row.key != "ruo_missing" || c.ruo_listed) want.push_back(row.key);
    std::vector<std::string> got;
    for (const auto& e : j["checks"]) got.push_back(e["key"]);
    EXPECT_EQ(got, want) << "table order, the research-use check only where agreements are recorded";
    const auto undated = check_of(j["checks"], "undated_lots");
    // The title and reason follow the picking rule: the two margin rules can't place a lot without
    // a cost, and the others can't place one without a date.
    EXPECT_EQ(undated["title"], c.undated_title);
    EXPECT_EQ(undated["why"], c.undated_why);
    EXPECT_EQ(undated["sev"], "action");
    for (const auto& e : j["checks"]) {
      EXPECT_TRUE(e["rows"].is_array()) << e["key"];
      // Being off is not the same as being left out. With "records" and "0" the research-use check
      // stays in the list with its flag set, and the flag must be false on all other checks and in
      // all other cases.
      EXPECT_EQ(e["off"], e["key"] == "ruo_missing" && c.ruo_off) << e["key"];
    }
    // An entry is the key, the heading and a note in lower case; the drawn page shows that note as
    // a sentence of its own, which a later test looks for.
    EXPECT_EQ(j["severities"][0],
              ordered_json::array({"blocking", "Fix Now", "figures are wrong until these are fixed"}));
  }
}

// Two products without a price and a lot sold below zero: the header's
// number counts what the page lists.
void three_problems() {
  run("INSERT INTO products (sku, product_name) VALUES ('NP1', 'No Price 1'), ('NP2', 'No Price 2')");
  run("INSERT INTO products (sku, product_name, retail_price) VALUES ('X', 'Product X', 10)");
  // The lot receives 1 vial and the order line below takes 3 from it, which leaves 1 - 3 = -2.
  run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('A', 'X', 1, 'Available')");
  run("INSERT INTO orders (order_id, order_date, status) VALUES ('ORD-1', '2026-01-02', 'Pending')");
  run("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity, price_override) VALUES ('ORD-1', 1, 'X', 'A', 3, "
      "10)");
}

TEST(ExceptionsPage, TheHeaderNumberAgreesWithTheListsAndEmptyChecksSaySo) {
  AppServer s(pages_as_json);
  three_problems();
  Browser owner = browser(s);
  auto j = page(owner, "/exceptions");
  // NP1 and NP2 are the two rows. Product X has a price and must not be counted.
  EXPECT_EQ(check_of(j["checks"], "unpriced_skus")["rows"].size(), 2u);
  EXPECT_GE(check_of(j["checks"], "negative_inventory")["rows"].size(), 1u);
  // Adds up the rows of only those checks that count as actionable, since the page also lists
  // checks that the header's number leaves out. Two unpriced products and at least one negative
  // lot make the sum more than 2, so the comparison can't pass as 0 = 0.
  int64_t actionable = 0;
  for (const auto& e : j["checks"])
    for (auto key : calc::ACTIONABLE_EXCEPTIONS)
      if (e["key"] == key) actionable += static_cast<int64_t>(e["rows"].size());
  EXPECT_GT(actionable, 2);
  EXPECT_EQ(j["nav_exceptions"], actionable);
}

TEST(ExceptionsPage, TheSectionsInOrderWithEveryCheckAndTheOffLine) {
  AppServer s([](web::App& app) { every_page(app); });
  three_problems();
  // This pair of settings lists the research-use check but switches it off, which is what brings
  // out the "switched off" line checked below.
  meta("ruo_mode", "records");
  meta("ruo_warn", "0");
  Browser owner = browser(s);
  auto r = owner.get("/exceptions");
  ASSERT_EQ(r->status, 200);
  const std::string& html = r->body;
  // Position of the last hit. Each search starts from it, so text that stands earlier in the page
  // than it should is not found. This proves the order of sections and checks, not just their
  // presence.
  size_t at = 0;
  for (const auto& sev : site::EXCEPTION_SEVERITIES()) {
    size_t here = html.find("id=\"sev-" + sev.key + "\">" + sev.heading + "<", at);
    ASSERT_NE(here, std::string::npos) << sev.key;
    at = here;
    for (const auto& check : site::EXCEPTION_CHECKS()) {
      if (check.severity != sev.key) continue;
      // A check drawn under a later heading is caught too: the hit moves the position past that
      // heading, and the search for the heading then fails.
      size_t next = html.find("id=\"check-" + check.key + "\"", at);
      EXPECT_NE(next, std::string::npos) << check.key << " in table order under " << sev.heading;
      // After a miss the position stays where it was, so one missing check doesn't make the
      // following ones fail as well.
      if (next != std::string::npos) at = next;
    }
  }
  EXPECT_NE(html.find("Figures are wrong until these are fixed."), std::string::npos);
  EXPECT_NE(html.find("Nothing wrong yet, but check."), std::string::npos);
  EXPECT_NE(html.find("This check is switched off"), std::string::npos);
  EXPECT_NE(html.find("Nothing to fix here."), std::string::npos) << "an empty check says so";
  EXPECT_NE(html.find(R"(<a href="/catalog/NP1">NP1</a>)"), std::string::npos) << "a failing record links to its page";
  EXPECT_NE(html.find(R"(<a href="/orders/ORD-1">ORD-1</a>)"), std::string::npos);
}

// Statements the server's connections ran, by text.
std::mutex seen_mu;
// Filled by the trace callback on whichever thread runs the statement and emptied by the count
// below; both hold the mutex while they touch it.
std::vector<std::string> seen;
// SQLite calls this as a traced statement starts, with the prepared statement as the third
// argument. The text is the SQL as it was prepared, with its placeholders unfilled. A null text is
// stored as empty, because a std::string can't be built from null.
int traced(unsigned, void*, void* stmt, void*) {
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  std::lock_guard lock(seen_mu);
  seen.emplace_back(sql ? sql : "");
  return 0;
}
// How many times the exception checks were worked out (one of their
// statements is theirs alone).
size_t checks_worked_out() {
  // Counts since the last call, because reading also empties the list. The text must match the
  // program's statement to the letter: if that statement is reworded, this gives 0 and the checks
  // below that expect 1 fail. Keep those, since the check that expects 0 would pass for the wrong
  // reason.
  std::lock_guard lock(seen_mu);
  size_t n = 0;
  for (const auto& t : seen) n += t == "SELECT * FROM v_coa_file WHERE is_orphan = 1 ORDER BY lot_id";
  seen.clear();
  return n;
}

TEST(ExceptionsPage, TheDashboardAfterItWorksTheChecksOutNoSecondTime) {
  web::AppOptions opt;
  // Tracing is set per connection in SQLite, so it is switched on in the hook through which the
  // server gets its connections.
  opt.connect = [] {
    auto c = db::connect();
    sqlite3_trace_v2(c->handle(), SQLITE_TRACE_STMT, traced, nullptr);
    return c;
  };
  AppServer s(real_home, opt);
  // Kept open, as the program's pool keeps one, so the file doesn't look
  // changed when a visit's connection closes.
  auto open = db::connect();
  three_problems();
  Browser owner = browser(s);
  // Called only to empty the list, so that statements from the setup and sign-in don't count
  // towards the first visit.
  checks_worked_out();
  ASSERT_EQ(owner.get("/exceptions")->status, 200);
  EXPECT_EQ(checks_worked_out(), 1u);
  ASSERT_EQ(owner.get("/")->status, 200);
  EXPECT_EQ(checks_worked_out(), 0u) << "the dashboard reads the same cached buckets";
  // A write after the cache was filled. The next visit must work the checks out again, exactly
  // once.
  run("UPDATE products SET retail_price = 5 WHERE sku = 'NP1'");
  ASSERT_EQ(owner.get("/exceptions")->status, 200);
  EXPECT_EQ(checks_worked_out(), 1u) << "a change makes them stale";
}

TEST(ExceptionsPage, TheDashboardNamesItsChecksByTitle) {
  AppServer s(real_home);
  three_problems();
  Browser owner = browser(s);
  auto r = owner.get("/");
  ASSERT_EQ(r->status, 200);
  // The 2 stands for NP1 and NP2, the same rows the Exceptions page lists.
  EXPECT_NE(r->body.find("Products with No Price <span class=\"row-right\">2</span>"), std::string::npos)
      << r->body.substr(r->body.find("section-exceptions"), 800);
  // The wording that the bare key unpriced_skus would give if it were turned into words instead of
  // looked up for its title.
  EXPECT_EQ(r->body.find("Unpriced skus"), std::string::npos);
}

// ---------------------------------------------------------------- who may open what

TEST(SmallPages, WhoIsLetIn) {
  AppServer s(every_page);
  // Once an account exists, sign-in is required. Tests that make no account can open the owner's
  // pages with a plain browser, so without this line the roles below would not be tested against a
  // site that has sign-in on.
  make_user("boss", "owner");
  struct Case {
    const char* role;
    int exceptions, more, search, help;
  } cases[] = {
      {"read_only", 200, 200, 200, 200},
      {"shipping", 403, 200, 200, 200},  // view without view_sales
      {"order_entry", 200, 200, 200, 200},
  };
  for (const auto& c : cases) {
    Browser b = browser(s, make_user(std::string("u_") + c.role, c.role));
    EXPECT_EQ(b.get("/exceptions")->status, c.exceptions) << c.role;
    EXPECT_EQ(b.get("/more")->status, c.more) << c.role;
    EXPECT_EQ(b.get("/search?q=x")->status, c.search) << c.role;
    EXPECT_EQ(b.get("/help")->status, c.help) << c.role;
  }
}

TEST(SmallPages, ASalesSignInGetsItsOwnHelpAndNothingElseHere) {
  AppServer s(pages_as_json);
  Browser rep = browser(s, sales_user());
  // The answer is 403, not the 302 that sends a stranger to sign in: this person is signed in but
  // may not open these pages.
  for (const char* path : {"/exceptions", "/more", "/search?q=a"}) EXPECT_EQ(rep.get(path)->status, 403) << path;
  auto j = page(rep, "/help");
  // The same address gives a sales person another template, and the setup checklist isn't handed
  // to it at all.
  EXPECT_EQ(j["template"], "help_sales.html");
  EXPECT_FALSE(j.contains("setup"));
}

// ---------------------------------------------------------------- Help

std::vector<bool> done_of(const ordered_json& setup) {
  std::vector<bool> out;
  for (const auto& item : setup) out.push_back(item["done"]);
  return out;
}

TEST(HelpPage, TheChecklistTicksFromTheRecordsAsTheyStand) {
  AppServer s(pages_as_json);
  Browser owner = browser(s);
  auto j = page(owner, "/help");
  EXPECT_EQ(j["template"], "help.html");
  ASSERT_EQ(j["setup"].size(), 7u);
  // An empty database must tick nothing. The seven flags are compared as a whole, so a failure
  // shows which step is wrong.
  EXPECT_EQ(done_of(j["setup"]), std::vector<bool>(7, false));
  EXPECT_EQ(j["setup"][0]["label"], "Add your business name and logo");
  EXPECT_EQ(j["setup"][0]["url"], "/settings?tab=company");
  EXPECT_EQ(j["setup"][2]["url"], "/vendors?add=1");

  // Set to nothing, or a catalog of services only: still to do.
  meta("company_name", "");
  meta("backup_folder", "");
  // The product type alone keeps this from ticking the product step; the product without a type
  // that is added later does tick it.
  run("INSERT INTO products (sku, product_name, product_type) VALUES ('T1', 'Assay', 'Testing service')");
  EXPECT_EQ(done_of(page(owner, "/help")["setup"]), std::vector<bool>(7, false));

  // One record of each kind is enough, each ticking its own step only.
  const char* steps[] = {
      "INSERT INTO meta (k, v) VALUES ('company_name', 'Acme') ON CONFLICT(k) DO UPDATE SET v = excluded.v",
      "INSERT INTO products (sku, product_name) VALUES ('P1', 'Product')",  // no type: a product
      "INSERT INTO vendors (vendor_id, vendor_name) VALUES ('V1', 'Vendor')",
      "INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('L1', 'P1', 1, 'Available')",
      "INSERT INTO customers (customer_id, name) VALUES ('C1', 'Cust')",
      "INSERT INTO orders (order_id, status) VALUES ('O1', 'Pending')",
      "INSERT INTO meta (k, v) VALUES ('backup_folder', '/mnt/usb') ON CONFLICT(k) DO UPDATE SET v = excluded.v",
  };
  // Grows along with the steps, which run on one database and must keep their order: the lot
  // refers to product P1, added two steps earlier. The company and backup steps overwrite, because
  // both keys were stored empty above.
  std::vector<bool> want(7, false);
  for (size_t i = 0; i < 7; ++i) {
    run(steps[i]);
    want[i] = true;
    // After the first step this is one true and six false, after the second two true and five
    // false. Comparing all seven shows both that the new step ticked and that no other one moved.
    EXPECT_EQ(done_of(page(owner, "/help")["setup"]), want) << steps[i];
  }
}

TEST(HelpPage, AStepLinksOnlyForOneWhoMayDoIt) {
  AppServer s(pages_as_json);
  make_user("boss", "owner");
  struct Case {
    const char* role;
    std::vector<bool> linked;
  } cases[] = {
      {"read_only", {true, false, false, false, false, true, false}},
      {"order_entry", {true, false, false, false, true, true, false}},
      {"manager", {true, true, true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    Browser b = browser(s, make_user(std::string("u_") + c.role, c.role));
    auto j = page(b, "/help");
    std::vector<bool> linked;
    // A step the person may not do is still listed, but its url is null. The two lesser roles
    // differ in one place only, the fifth step, which is the one for customers.
    for (const auto& item : j["setup"]) linked.push_back(!item["url"].is_null());
    EXPECT_EQ(linked, c.linked) << c.role;
    for (const auto& t : j["tasks"]) {
      if (t["url"].is_null()) continue;
      // A task that is offered as a link must open for this role. Only a refusal fails here; a
      // redirect, for instance, passes.
      EXPECT_NE(b.get(t["url"].get<std::string>())->status, 403) << c.role << " " << t["key"];
    }
    EXPECT_FALSE(j["faq"].empty());
  }
}

// ---------------------------------------------------------------- More

std::vector<std::string> headings(const ordered_json& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g[0]);
  return out;
}

// Looks through all groups for an endpoint and gives JSON null if none has it, which the tests
// below use to show that a line is hidden.
ordered_json entry(const ordered_json& groups, const std::string& ep) {
  for (const auto& g : groups)
    for (const auto& e : g[1])
      if (e["ep"] == ep) return e;
  return nullptr;
}

TEST(MorePage, TheLinesThePersonMayUseUnderTheirHeadings) {
  AppServer s(pages_as_json);
  Browser owner = browser(s);
  auto groups = page(owner, "/more")["groups"];
  EXPECT_EQ(headings(groups), (std::vector<std::string>{"Customers & Selling", "Inventory & Purchasing",
                                                        "Money & Checks", "Shipping", "Varnel"}));
  EXPECT_EQ(entry(groups, "shipping_page")["url"], "/shipping#claims") << "the claims section, no _anchor value";
  EXPECT_EQ(entry(groups, "shipping_page")["title"], "Insurance claims");
  EXPECT_EQ(entry(groups, "customers")["sub"], "Balances, history, contact details and agreements");
  EXPECT_TRUE(entry(groups, "reconciliation").is_null()) << "no workbook tools";
  {
    // The block keeps the variable to this one request. The page is fetched again on the same
    // server, so the setting has to take effect without a restart.
    kr::testing::EnvVar tools("KR_WORKBOOK_IMPORT", "1");
    EXPECT_EQ(entry(page(owner, "/more")["groups"], "reconciliation")["title"], "Reconciliation");
  }

  make_user("boss", "owner");
  Browser viewer = browser(s, make_user("viewer", "read_only"));
  // This local name hides the list of traced statements above for the rest of the test.
  auto seen = page(viewer, "/more")["groups"];
  // The line under "customers" depends on the person: the owner's mentions balances, while this
  // one leaves them out. The two COA lines say "(to view)" for someone who can't change them.
  EXPECT_EQ(entry(seen, "customers")["sub"], "Contact details, addresses and order history");
  EXPECT_EQ(entry(seen, "coa")["sub"], "Test results for each lot (to view)");
  EXPECT_EQ(entry(seen, "coa_documents")["sub"], "Every stored COA file (to view)");
  EXPECT_TRUE(entry(seen, "shipping_page").is_null());
  for (const auto& h : headings(seen)) EXPECT_NE(h, "Shipping") << "no heading for a group with nothing to open";
  // The movement log asks for any one of three capabilities.
  Browser shipper = browser(s, make_user("shipper", "shipping"));
  auto shipping = page(shipper, "/more")["groups"];
  EXPECT_FALSE(entry(shipping, "movements").is_null()) << "receive is one of them";
  EXPECT_TRUE(entry(seen, "movements").is_null()) << "read-only holds none of them";
  EXPECT_TRUE(entry(shipping, "exceptions_page").is_null());
}

TEST(MorePage, APartSwitchedOffLeavesMoreAndTheSidebarAlike) {
  AppServer s(every_page);
  // Collects the endpoints named in the links between two marks in the page. The end is the first
  // place in the whole page where the closing mark stands, so the sidebar must close before other
  // nav elements do. If the opening mark is missing the result is empty.
  auto endpoints = [](const std::string& html, const std::string& from, const std::string& to) {
    std::set<std::string> out;
    const size_t end = html.find(to);
    for (size_t at = html.find(from); at < end && at != std::string::npos; at = html.find("data-endpoint=\"", at + 1)) {
      at = html.find("data-endpoint=\"", at);
      if (at == std::string::npos || at >= end) break;
      // Steps over data-endpoint=" with its 15 characters, so the name runs from here to the next
      // quote.
      at += 15;
      out.insert(html.substr(at, html.find('"', at) - at));
    }
    return out;
  };
  Browser owner = browser(s);
  for (const char* features : {"{}", R"({"reports": false, "wholesale": false})"}) {
    meta("features", features);
    const std::string html = owner.get("/more")->body;
    const auto more = endpoints(html, "<main", "</main>");
    const auto side = endpoints(html, "class=\"sidebar\"", "</nav>");
    // The sidebar may also hold links that More doesn't have, so it is narrowed to the endpoints
    // of the More table before the two are compared.
    std::set<std::string> side_groups;
    for (const auto& g : site::MORE_GROUPS())
      for (const auto& e : g.entries)
        if (side.contains(e.endpoint)) side_groups.insert(e.endpoint);
    EXPECT_EQ(more, side_groups) << features;
    // Comparing the two sets isn't enough, since both could wrongly keep a line. These two
    // endpoints must be there with the default features and gone with the parts switched off.
    EXPECT_EQ(more.contains("pnl_page"), std::string(features) == "{}") << features;
    EXPECT_EQ(more.contains("price_lists_page"), std::string(features) == "{}") << features;
  }
}

// ---------------------------------------------------------------- search

TEST(SearchPage, GroupsByKindWithDocumentsLedByTheirType) {
  AppServer s(pages_as_json);
  // One record of each kind matches "kx", some by id and some by name, in differing case, so a
  // kind that isn't searched or a search that minds case loses a group.
  run("INSERT INTO products (sku, product_name) VALUES ('KX-1', 'Kappa')");
  run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('KX-L', 'KX-1', 1, 'Available')");
  run("INSERT INTO customers (customer_id, name) VALUES ('C-9', 'Kx Clinic')");
  run("INSERT INTO orders (order_id, order_date, status, customer_id) VALUES ('ORD-KX', '2026-01-01', 'Pending', "
      "'C-9')");
  run("INSERT INTO coa_files (filename, doc_type, uploaded_at) VALUES ('kx.pdf', 'Retest', '2026-02-03T10:00:00')");
  run("INSERT INTO vendors (vendor_id, vendor_name) VALUES ('V9', 'Kx Vendor')");
  Browser owner = browser(s);
  // The query is two spaces, "kx" and a tab. The page must hand it back trimmed.
  auto j = page(owner, "/search?q=%20%20kx%09");
  EXPECT_EQ(j["q"], "kx");
  EXPECT_EQ(headings(j["groups"]),
            (std::vector<std::string>{"Orders", "Customers", "Lots", "Products", "Documents", "Vendors"}));
  size_t rows = 0;
  for (const auto& g : j["groups"]) rows += g[1].size();
  // The total must equal the rows added up over the groups, so a result that is dropped or listed
  // twice shows.
  EXPECT_EQ(j["total"], rows) << "every result in exactly one group";
  // Documents are the fifth group in the order checked above, hence index 4; the 1 picks the
  // entries, after the heading.
  const auto& docs = j["groups"][4][1];
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]["title"], "kx.pdf");
  // The file was stored without a lot, which the line says in words, and only the date is kept
  // from the upload time.
  EXPECT_EQ(docs[0]["sub"], "Retest \u00b7 no lot \u00b7 2026-02-03");
  // The first nine characters are the customer's name. What follows it in the line is left open.
  EXPECT_EQ(j["groups"][0][1][0]["sub"].get<std::string>().substr(0, 9), "Kx Clinic") << "a kind's own detail line";

  // Only spaces and no query at all must come to the same: an empty search without results, not
  // one that matches everything.
  for (const char* blank : {"/search?q=%20%20%20", "/search"}) {
    auto none = page(owner, blank);
    EXPECT_EQ(none["q"], "");
    EXPECT_EQ(none["total"], 0);
    EXPECT_TRUE(none["groups"].empty());
  }
}

TEST(SearchPage, TheDrawnPageKeepsTheQueryInItsBox) {
  AppServer s(every_page);
  // The angle brackets show that a stored name is escaped when it is drawn, as the &lt; and &gt;
  // below prove.
  run("INSERT INTO customers (customer_id, name) VALUES ('C-9', 'Kx <Clinic>')");
  Browser owner = browser(s);
  auto r = owner.get("/search?q=kx");
  ASSERT_EQ(r->status, 200);
  EXPECT_NE(r->body.find(R"(name="q" value="kx")"), std::string::npos);
  EXPECT_NE(r->body.find("Kx &lt;Clinic&gt;"), std::string::npos);
  EXPECT_NE(r->body.find("1 found"), std::string::npos);
  auto blank = owner.get("/search?q=%20");
  EXPECT_NE(blank->body.find(R"(name="q" value="")"), std::string::npos);
}

// ---------------------------------------------------------------- robots.txt and the icon

TEST(PublicAnswers, RobotsAndTheIconNeedNoSignInAndNoDatabase) {
  // Atomic because the hook may run on the server's threads. It is declared before the server, so
  // it outlives the server that holds a reference to it.
  std::atomic<int> opened{0};
  web::AppOptions opt;
  opt.connect = [&opened] {
    ++opened;
    return db::connect();
  };
  AppServer s(every_page, opt);
  make_user("boss", "owner");  // sign-in required from here on
  std::string robots;
  // The expected text is built from the same list the site uses, so a name lost from that list
  // would be missing on both sides and go unnoticed. The fixed count below catches that.
  for (const auto& name : site::AI_CRAWLERS()) robots += "User-agent: " + name + "\nDisallow: /\n\n";
  robots += "User-agent: *\nDisallow: /\n";
  ASSERT_EQ(site::AI_CRAWLERS().size(), 25u);
  Browser stranger(s);
  // Set back after the setup, so that only the stranger's four requests are counted.
  opened = 0;
  std::string icon;
  for (int visit = 0; visit < 2; ++visit) {
    auto r = stranger.get("/robots.txt");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->body, robots);
    EXPECT_EQ(r->get_header_value("Content-Type").substr(0, 10), "text/plain");
    auto i = stranger.get("/favicon.ico");
    ASSERT_EQ(i->status, 200);
    EXPECT_EQ(i->get_header_value("Content-Type"), "image/svg+xml");
    EXPECT_EQ(i->get_header_value("X-Content-Type-Options"), "nosniff");
    // The first visit's icon is kept for comparison with the second; on the first visit the check
    // below compares it with itself.
    if (visit == 0) icon = i->body;
    EXPECT_EQ(i->body, icon) << "the same bytes every time";
  }
  EXPECT_EQ(opened, 0) << "neither answer opens the database";
  // The icon as an independent XML reader sees it: its frame, then its three
  // shapes in order with their colours.
  kr::testing::TempDir dir;
  kr::testing::write_file(dir / "icon.svg", icon);
  // Python prints each shape without its XML namespace and with its attributes sorted, so their
  // order in the file doesn't matter, while their values and the order of the shapes do.
  auto read = kr::testing::run(
      "python3 -c \"import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); "
      "print(r.tag, r.get('viewBox')); [print(c.tag.split('}')[1], sorted(c.attrib.items())) for c in r]\" " +
      (dir / "icon.svg").string());
  EXPECT_EQ(read.out,
            "{http://www.w3.org/2000/svg}svg 0 0 32 32\n"
            "rect [('fill', '#1f3a5f'), ('height', '32'), ('rx', '6'), ('width', '32')]\n"
            "path [('d', 'M13 6h6v5l5 12a2 2 0 0 1-1.9 2.7H10.9A2 2 0 0 1 9 23l4-12z'), ('fill', 'none'), "
            "('stroke', '#fff'), ('stroke-width', '2')]\n"
            "path [('d', 'M11.2 19h9.6'), ('stroke', '#7fb3e8'), ('stroke-width', '2')]\n");
  // Comes after the count is checked, because a page that needs a sign-in may open the database.
  EXPECT_EQ(stranger.get("/help")->status, 302) << "the pages still ask for a sign-in";
}

}  // namespace small_pages_test
}  // namespace kr::integration
