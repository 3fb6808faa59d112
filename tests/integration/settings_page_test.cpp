// The Settings page through the real server: the tab choice and the entries
// each person sees, what the overview and each tab read, the Company save,
// the count word and the theme, secrets kept off the page, who may use the
// Settings routes, and the agreement gate.
#include <gtest/gtest.h>

#include <set>

#include "as_person.h"
#include "core/text.h"
#include "pages/settings/agreement.h"
#include "pages/settings/tabs.h"
#include "pages/settings/values.h"
#include "site/effects.h"
#include "site/viewer.h"
#include "support/statements.h"

namespace kr::integration {
namespace settings_page_test {

using ordered_json = nlohmann::ordered_json;
namespace rs = pages::routes_settings;

// Tests that hold the parsed page as a const json read these keys with operator[], which is
// undefined for a missing key of a const object. A key a test starts to read therefore has to be
// in this list first.
const std::vector<std::string> VALUE_KEYS{"tab",
                                          "tab_chosen",
                                          "settings_groups",
                                          "settings_labels",
                                          "settings_group",
                                          "settings_status",
                                          "erase_ok",
                                          "meta",
                                          "logo_places",
                                          "tax",
                                          "invoicing",
                                          "last_invoice",
                                          "email",
                                          "email_log",
                                          "users",
                                          "activity",
                                          "money_log",
                                          "money_view",
                                          "activity_who",
                                          "activity_people",
                                          "upd",
                                          "slip_query",
                                          "activity_records",
                                          "role_matrix",
                                          "us_states",
                                          "ship_subject",
                                          "woo",
                                          "ez",
                                          "network"};

// Setup for the tests that compare values. Tests that look at markup or only at stored rows pass
// every_page alone and so get the drawn HTML.
void values_page(web::App& app) {
  every_page(app);
  draw_as_json(app, VALUE_KEYS);
}

// Uses EXPECT and not ASSERT because gtest's fatal checks only work in functions returning void.
// With no reply, or a body that is not JSON, the caller gets a null value, and its first lookup by
// key fails there.
ordered_json page_json(Browser& b, const std::string& path) {
  auto r = b.get(path);
  EXPECT_TRUE(r);
  if (!r) return {};
  EXPECT_EQ(r->status, 200) << path << "\n" << r->body.substr(0, 400);
  auto j = json::parse(r->body);
  return j ? *j : ordered_json();
}

// Each entry of settings_groups is an array with the group's key at index 0 and its member keys at
// index 3. An unknown group gives an empty list, the same as a group without members.
std::vector<std::string> group_members(const ordered_json& v, const std::string& group) {
  for (const auto& g : v["settings_groups"])
    if (g[0] == group) return g[3].get<std::vector<std::string>>();
  return {};
}

// Opens its own connection, so it sees only what the server has committed. An absent key and a
// blank value both read as "", which is why tests that must prove a key is gone count rows in meta
// instead.
std::string meta(const std::string& key) {
  auto c = db::connect();
  return db::get_meta(*c, key).text_or_empty();
}

// The commit is what makes the value visible to the server, which reads through other connections.
void set_meta(const std::string& key, const std::string& value) {
  auto c = db::connect();
  db::set_meta(*c, key, Value(value));
  c->commit();
}

// ------------------------------------------------------------ the overview and the tab choice

TEST(SettingsPage, OverviewOfANewBusinessListsEveryEntryWithItsStatusLine) {
  AppServer s(values_page);
  Browser b = browser(s);
  const ordered_json v = page_json(b, "/settings");
  EXPECT_TRUE(v["tab"].is_null());
  // A plain /settings counts as chosen although tab is null. The flag turns false only when the
  // address carries a tab value that is not taken, as the next test shows with "?tab=updates" and
  // with an empty "?tab=".
  EXPECT_TRUE(v["tab_chosen"].get<bool>());
  std::vector<std::string> groups;
  for (const auto& g : v["settings_groups"]) groups.push_back(g[0]);
  EXPECT_EQ(groups, (std::vector<std::string>{"business", "selling", "documents", "people", "maintenance"}));
  EXPECT_EQ(group_members(v, "business"), (std::vector<std::string>{"company", "appearance", "features"}));
  // Sign-in off: the person at this computer has no account for 2-step.
  EXPECT_EQ(group_members(v, "people"), (std::vector<std::string>{"users", "network", "activity"}));
  // The license entry is listed here but has no status line in the object expected below, so the
  // groups and settings_status do not hold the same keys.
  EXPECT_EQ(group_members(v, "maintenance"), (std::vector<std::string>{"license", "backups"}));
  EXPECT_TRUE(v["erase_ok"].get<bool>());

  const ordered_json expected = ordered_json::parse(R"json({
    "company": ["not named yet", true],
    "appearance": ["Detailed \u00b7 Kestrum", false],
    "orders": ["first in, first out (fifo)", false],
    "tax": ["typed on each order", false],
    "payments": ["no fees set", false],
    "research": ["agreed on your website", false],
    "invoices": ["due on receipt", false],
    "shipping": ["tracking email: standard", false],
    "slips": ["standard layout", false],
    "email": ["not set up", true],
    "users": ["sign-in off", false],
    "network": ["off", false],
    "woo": ["not connected", false],
    "ezformz": ["not connected", false],
    "activity": ["0 today", false],
    "backups": ["no snapshots yet", false],
    "features": ["4 of 4 on", false]})json");
  EXPECT_EQ(v["settings_status"], expected) << v["settings_status"].dump(1);
  // Every tab-tied value in its empty form.
  for (const char* k : {"tax", "invoicing", "last_invoice", "email", "upd", "woo", "ez", "network"})
    EXPECT_TRUE(v[k].is_null()) << k;
  // The empty form differs by key: null for the single records above, an empty array for lists and
  // an empty object for maps. Exact comparison keeps one form from drifting into another.
  for (const char* k : {"logo_places", "email_log", "users", "activity", "money_log", "activity_people"})
    EXPECT_EQ(v[k], ordered_json::array()) << k;
  for (const char* k : {"slip_query", "activity_records"}) EXPECT_EQ(v[k], ordered_json::object()) << k;
  // By name, not by code.
  EXPECT_EQ(v["us_states"][0][1], "Alabama");
  // Ordered by code, AK would put Alaska ahead of Alabama's AL, so these two rows are enough to
  // tell the orders apart.
  EXPECT_EQ(v["us_states"][1][1], "Alaska");
}

// Keys must match exactly, so "Company" is refused for its capital. A refused key still answers
// 200 and falls back to the overview. The erase tab opens although it belongs to no group, and
// backups is an entry in the maintenance group but not a tab key.
TEST(SettingsPage, TabChoiceTakesOnlyATabKeyAndShowsNoStatusLineOnATab) {
  AppServer s(values_page);
  Browser b = browser(s);
  struct Case {
    const char* query;
    const char* tab;  // nullptr: the overview
    bool chosen;
    const char* group;  // nullptr: none
  } cases[] = {
      {"?tab=company", "company", true, "business"},
      {"?tab=activity", "activity", true, "people"},
      {"?tab=license", "license", true, "maintenance"},
      {"?tab=erase", "erase", true, nullptr},
      {"?tab=updates", nullptr, false, nullptr},
      {"?tab=backups", nullptr, false, nullptr},
      {"?tab=two_step", nullptr, false, nullptr},
      {"?tab=Company", nullptr, false, nullptr},
      {"?tab=", nullptr, false, nullptr},
  };
  for (const auto& c : cases) {
    const ordered_json v = page_json(b, std::string("/settings") + c.query);
    if (c.tab) {
      EXPECT_EQ(v["tab"], c.tab) << c.query;
      EXPECT_EQ(v["settings_status"], ordered_json::object()) << c.query;
    } else {
      EXPECT_TRUE(v["tab"].is_null()) << c.query;
      // Falling back to the overview means its status lines are worked out again, so a refused key
      // shows a filled object and not the empty one of a real tab.
      EXPECT_FALSE(v["settings_status"].empty()) << c.query;
    }
    EXPECT_EQ(v["tab_chosen"].get<bool>(), c.chosen) << c.query;
    if (c.group)
      EXPECT_EQ(v["settings_group"][0], c.group) << c.query;
    else
      EXPECT_TRUE(v["settings_group"].is_null()) << c.query;
  }
  // One browser made all the requests above, so this single check covers them together: a refused
  // key must not leave an error message behind.
  auto flashed_now = flashes(b);
  EXPECT_EQ(flashed_now, ordered_json::array());
}

// The owner here is signed in just as in the next test, where network is listed. The server
// password is thus the only difference that takes the entry out of the group, the status lines and
// the accepted tab keys.
TEST(SettingsPage, ServerCopyWithAPasswordHasNoPhonesTab) {
  web::AppOptions o;
  o.testing = true;
  o.server_password = "server-pass-1";
  AppServer s(values_page, o);
  Browser b = browser(s, make_user("boss", "owner"));
  const ordered_json v = page_json(b, "/settings?tab=network");
  EXPECT_TRUE(v["tab"].is_null());
  EXPECT_FALSE(v["tab_chosen"].get<bool>());
  EXPECT_EQ(group_members(v, "people"), (std::vector<std::string>{"users", "two_step", "activity"}));
  EXPECT_FALSE(v["settings_status"].contains("network"));
}

TEST(SettingsPage, EntriesFollowTheFeatureSwitchesAndThePerson) {
  AppServer s(values_page);
  Browser b = browser(s, make_user("boss", "owner"));
  // With research as the one switch turned off, the features line reads "3 of 4 on", research
  // leaves the selling group and its status line goes as well.
  set_meta("features", R"({"wholesale": true, "codes": true, "research": false, "reports": true})");
  const ordered_json v = page_json(b, "/settings");
  EXPECT_EQ(group_members(v, "selling"), (std::vector<std::string>{"orders", "tax", "payments", "woo", "ezformz"}));
  EXPECT_EQ(group_members(v, "people"), (std::vector<std::string>{"users", "two_step", "network", "activity"}));
  EXPECT_FALSE(v["settings_status"].contains("research"));
  // The only account is boss, who has no 2-step, hence "0 of 1". With an account in place the
  // users line also counts people, where the first test expects "sign-in off".
  EXPECT_EQ(v["settings_status"]["two_step"], ordered_json::parse(R"(["off for you \u00b7 0 of 1 on", false])"));
  EXPECT_EQ(v["settings_status"]["users"], ordered_json::parse(R"(["1 person", false])"));
  EXPECT_EQ(v["settings_status"]["features"], ordered_json::parse(R"(["3 of 4 on", false])"));
  // Still reachable by its address, outside any group.
  const ordered_json research = page_json(b, "/settings?tab=research");
  EXPECT_EQ(research["tab"], "research");
  EXPECT_TRUE(research["settings_group"].is_null());
}

// The overview reads no tab's own source; a tab works out no status line.
TEST(SettingsPage, OverviewReadsNoTabSourceAndATabNoStatusSource) {
  // page_values is called directly and not over HTTP, so the counter sees the statements of the
  // page's values and not those of the hooks and drawing around them.
  AppServer s(every_page);
  auto texts_for = [&](const std::string& target) {
    web::Request req(s.app(), "GET", target);
    // NO_SIGN_IN hands out an object this test does not own, so the shared_ptr gets a deleter that
    // does nothing. The default one would try to free that object.
    site::set_user(req, std::shared_ptr<const access::User>(&access::NO_SIGN_IN(), [](const access::User*) {}));
    kr::testing::StatementCounter counter(req.conn(), true);
    rs::page_values(req, req.conn());
    std::string all;
    for (const auto& t : counter.texts()) all += t + "\n";
    // Ends whatever transaction the call left open, so the next target starts from the same data.
    req.conn().rollback();
    return all;
  };
  const std::string overview = texts_for("/settings");
  // These are pieces of SQL text, not just table names. "FROM users ORDER", for instance, matches
  // a sorted listing of people, while a plain count of users in the overview would still pass.
  for (const char* tab_read : {"email_log", "money_history", "FROM users ORDER", "sales_people", "invoice_number",
                               "DISTINCT username", "ezformz_forms"})
    EXPECT_EQ(overview.find(tab_read), std::string::npos) << tab_read << "\n" << overview;
  // Proves that the counter recorded something. With an empty text all the searches above would
  // pass without testing anything; the sales_people check below does the same for the tab.
  EXPECT_NE(overview.find("FROM activity_log WHERE at >= "), std::string::npos) << overview;
  const std::string users_tab = texts_for("/settings?tab=users");
  for (const char* status_read : {"activity_log", "payment_method_costs", "lan_access", "mfa_on = 1"})
    EXPECT_EQ(users_tab.find(status_read), std::string::npos) << status_read << "\n" << users_tab;
  EXPECT_NE(users_tab.find("sales_people"), std::string::npos);
}

// ------------------------------------------------------------ the Audit Log

TEST(SettingsPage, AuditLogFiltersByPersonAndShowsMoneyChanges) {
  AppServer s(values_page);
  Browser b = browser(s);
  // Of 310 rows the odd ones go to ann and the even ones to bob, 155 each. The minutes wrap at 60,
  // so row 310 is stamped 10:10 while row 299 is stamped 10:59, and time order differs from
  // insertion order.
  run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 310) "
      "INSERT INTO activity_log (at, username, action, target) "
      "SELECT printf('2026-05-01 10:%02d:00', i % 60), CASE WHEN i % 2 THEN 'ann' ELSE 'bob' END, 'Act ' || i, "
      "'ORD-' || i FROM n");
  // Every fifth row of 305 belongs to bob, which makes 61, and row 305 is his as well.
  run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 305) "
      "INSERT INTO money_history (who, record, record_id, field, old_value, new_value) "
      "SELECT CASE WHEN i % 5 THEN 'ann' ELSE 'bob' END, 'payment', i, 'amount', '1', '2' FROM n");
  ordered_json v = page_json(b, "/settings?tab=activity&who=bob");
  // The filter has to run before the limit of 300. If the newest 300 rows were taken first, rows
  // 11 to 310, bob would be left with 150 and not 155.
  ASSERT_EQ(v["activity"].size(), 155u);
  // The newest row is the last one inserted. Sorting by the time stamp alone would put another of
  // bob's rows first, such as 298 at 10:58.
  EXPECT_EQ(v["activity"][0]["action"], "Act 310");
  for (const auto& r : v["activity"]) EXPECT_EQ(r["username"], "bob");
  EXPECT_EQ(v["money_log"], ordered_json::array());
  // The list of people to pick from is not narrowed by the current filter, so ann can still be
  // chosen while bob is shown.
  EXPECT_EQ(v["activity_people"], ordered_json::parse(R"(["ann", "bob"])"));
  EXPECT_EQ(v["activity_who"], "bob");

  // A blank who means no filter, not a search for an empty user name, so the full 310 rows are cut
  // to 300.
  v = page_json(b, "/settings?tab=activity&who=");
  EXPECT_TRUE(v["activity_who"].is_null());
  ASSERT_EQ(v["activity"].size(), 300u);
  EXPECT_EQ(v["activity"][0]["action"], "Act 310");

  v = page_json(b, "/settings?tab=activity&show=money&who=bob");
  EXPECT_TRUE(v["money_view"].get<bool>());
  EXPECT_EQ(v["activity"], ordered_json::array());
  // Again the filter comes before the limit: the newest 300 money rows, 6 to 305, hold only 60 of
  // bob's.
  ASSERT_EQ(v["money_log"].size(), 61u);
  // The row was inserted with a number, but the page hands the id on as text, and a JSON number
  // would not equal this string.
  EXPECT_EQ(v["money_log"][0]["record_id"], "305");
  for (const auto& r : v["money_log"]) EXPECT_EQ(r["who"], "bob");
  EXPECT_EQ(page_json(b, "/settings?tab=activity&show=money")["money_log"].size(), 300u);
  // Only on its own tab.
  EXPECT_FALSE(page_json(b, "/settings?tab=company&show=money")["money_view"].get<bool>());
}

// ------------------------------------------------------------ the Company save, count word and theme

TEST(SettingsPage, CompanySaveTrimsCutsAndRemovesBlankFields) {
  AppServer s(every_page);
  Browser b = browser(s);
  set_meta("company_phone", "555-0100");
  // Sets up a contrast. Neither key is in the first post, yet company_phone must be removed while
  // ruo_version must stay, because the latter goes only when it is posted blank.
  set_meta("ruo_version", "v1");
  // The name ends in an em space and has a no-break space inside, so trimming must know Unicode
  // spaces and leave the inner one alone. WhatsApp is typed but has no msg_on box ticked, while
  // msg_shown says the boxes were on the form, so its handle is dropped.
  auto r = send(b, "/settings",
                {{"company_name", "  Acme\u00a0Labs \u2003"},
                 {"company_tagline", "   "},
                 {"company_initials", "  x y z  "},
                 {"company_website", "example.org"},
                 {"company_whatsapp", "+1 555 123 4567"},
                 {"company_telegram", "@acme"},
                 {"msg_on_telegram", "1"},
                 {"msg_shown", "1"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/settings?tab=company");
  EXPECT_EQ(meta("company_name"), "Acme\u00a0Labs");
  // Trimming comes first, then the cut to three characters, then upper case: "x y z" becomes "x y"
  // and then "X Y". Cutting the untrimmed text would leave only "X".
  EXPECT_EQ(meta("company_initials"), "X Y");
  EXPECT_EQ(meta("company_website"), "example.org");
  EXPECT_EQ(meta("company_telegram"), "@acme");
  // Not posted or unticked while the boxes were shown: removed.
  EXPECT_EQ(
      scalar("SELECT count(*) FROM meta WHERE k IN ('company_tagline', 'company_phone', 'company_whatsapp')").as_int(),
      0);
  EXPECT_EQ(meta("ruo_version"), "v1");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Settings saved.")}));

  // Without msg_shown the typed handle stands; a posted blank ruo_version goes.
  send(b, "/settings", {{"company_initials", "abcd"}, {"company_whatsapp", "555"}, {"ruo_version", " "}});
  EXPECT_EQ(meta("company_initials"), "ABC");
  EXPECT_EQ(meta("company_whatsapp"), "555");
  // Counts rows because meta() would return "" for a blank value left in place as well.
  EXPECT_EQ(scalar("SELECT count(*) FROM meta WHERE k = 'ruo_version'").as_int(), 0);
  EXPECT_EQ(scalar("SELECT action FROM activity_log ORDER BY id DESC LIMIT 1").text_or_empty(),
            "Saved company settings");
}

TEST(SettingsPage, MarkupInTheNameIsTextAndSecretsNeverReachThePage) {
  AppServer s(every_page);
  Browser b = browser(s);
  set_meta("company_name", "<b>Bold</b> & Co");
  // Written straight to the table, so the page is tested against a stored value whatever the form
  // would have done with it.
  set_meta("company_website", "javascript:alert(1)");
  set_meta("email_password", "mail-secret-771");
  set_meta("woo_settings", R"({"url": "https://shop.example", "key": "ck_secret_772", "secret": "cs_secret_773"})");
  set_meta("ezformz_settings", R"({"key": "ezf_secret_key_774"})");
  set_meta("backup_lock", R"({"public": "lock-secret-775"})");
  // Inserted by SQL so that the hash and the 2-step secret are known strings to search for. The
  // requests below must still answer 200 to a browser without an account while this manager
  // exists.
  run("INSERT INTO users (username, role, password_hash, mfa_secret) "
      "VALUES ('ann', 'manager', 'scrypt:hash-secret-776', 'MFASECRET777')");
  for (const char* path : {"/settings", "/settings?tab=company", "/settings?tab=appearance", "/settings?tab=users",
                           "/settings?tab=activity", "/settings?tab=email", "/settings?tab=woo",
                           "/settings?tab=ezformz", "/settings?tab=license", "/settings?tab=erase"}) {
    auto r = b.get(path);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << path << r->body.substr(0, 300);
    EXPECT_EQ(r->body.find("<b>Bold"), std::string::npos) << path;
    // Only the stem of each secret is searched for, so a value cut short before its number is
    // still caught.
    for (const char* secret :
         {"mail-secret", "ck_secret", "cs_secret", "ezf_secret", "lock-secret", "hash-secret", "MFASECRET"})
      EXPECT_EQ(r->body.find(secret), std::string::npos) << path << " " << secret;
  }
  // Shows that ann's row really is drawn, so the missing hash and 2-step secret are left out on
  // purpose and not because the list is empty.
  EXPECT_NE(b.get("/settings?tab=users")->body.find("<td>ann</td>"), std::string::npos);
  const std::string overview = b.get("/settings")->body;
  EXPECT_NE(overview.find("&lt;b&gt;Bold&lt;/b&gt; &amp; Co"), std::string::npos);
  const std::string company = b.get("/settings?tab=company")->body;
  EXPECT_NE(company.find("value=\"&lt;b&gt;Bold&lt;/b&gt; &amp; Co\""), std::string::npos);
  // Typed as it was, but never made a link.
  EXPECT_NE(company.find("value=\"javascript:alert(1)\""), std::string::npos);
  EXPECT_EQ(company.find("href=\"javascript:"), std::string::npos);
}

TEST(SettingsPage, CountWordAndThemeTakeOnlyTheirExactKeysAndTheNextPageUsesThem) {
  AppServer s(every_page);
  Browser b = browser(s);
  // The cases share one database and run in order, so stored depends on the cases before it.
  // "Dark" expects "" only because no theme has been accepted yet; moved below graphite, it would
  // have to expect "graphite".
  struct Case {
    const char* path;
    const char* field;
    const char* value;
    const char* key;
    const char* stored;  // what the meta key holds afterwards ("" for absent)
    ordered_json flashed;
  } cases[] = {
      {"/settings/count-word", "count_word", "units", "count_word", "",
       flash("error", "Pick one of the options shown.")},
      {"/settings/count-word", "count_word", "Unit", "count_word", "",
       flash("error", "Pick one of the options shown.")},
      {"/settings/count-word", "count_word", "unit", "count_word", "unit",
       flash("ok", "The app now counts stock in units. Only the wording changed.")},
      {"/settings/theme", "theme", "Dark", "theme", "", flash("error", "Pick one of the themes shown.")},
      {"/settings/theme", "theme", "graphite", "theme", "graphite", flash("ok", "Theme set to Graphite.")},
      {"/settings/theme", "theme", "brand", "theme", "brand", flash("ok", "Theme set to Kestrum.")},
      {"/settings/count-word", "count_word", "vial", "count_word", "vial",
       flash("ok", "The app now counts stock in vials. Only the wording changed.")},
  };
  for (const auto& c : cases) {
    auto r = send(b, c.path, {{c.field, c.value}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302) << c.value;
    EXPECT_EQ(meta(c.key), c.stored) << c.value;
    // Compares the whole list, so a message left over from the case before would fail as well as a
    // wrong one.
    EXPECT_EQ(flashes(b), ordered_json::array({c.flashed})) << c.value;
  }
  // A post without its field is not an error page: it still goes back to the Appearance tab.
  EXPECT_EQ(send(b, "/settings/theme", {})->get_header_value("Location"), "/settings?tab=appearance");

  // The page after the redirect is drawn in the new theme and speaks the new
  // word, while a product named with the word keeps its name.
  run("INSERT INTO products (sku, product_name) VALUES ('VK', 'Vial kit')");
  // The cases above ended on brand and vial, so both posts are real changes and the page cannot
  // pass with what was stored before.
  send(b, "/settings/theme", {{"theme", "midnight"}});
  send(b, "/settings/count-word", {{"count_word", "unit"}});
  const std::string next = b.get("/settings?tab=appearance")->body;
  EXPECT_NE(next.find("data-theme=\"midnight\""), std::string::npos);
  // The select for the count word is looked for on the company tab.
  const std::string orders_tab = b.get("/settings?tab=company")->body;
  EXPECT_NE(orders_tab.find("<option value=\"unit\" selected>"), std::string::npos);
  auto c = db::connect();
  // The name is read from the table because switching from vial to unit must change wording only,
  // never stored data that happens to hold the word.
  EXPECT_EQ(c->execute("SELECT product_name FROM products WHERE sku = 'VK'").scalar().text_or_empty(), "Vial kit");
}

// ------------------------------------------------------------ the role matrix

TEST(SettingsPage, RoleMatrixFollowsTheRolesAndIsNewEachCall) {
  // The matrix is flattened to one line per role, so a single comparison covers roles, cells and
  // their order. Cells are cut to three letters, which keeps "yes" and "no" whole and shortens
  // longer ones to "opt".
  Map m = rs::_role_matrix();
  std::string drawn;
  for (const auto& [role, row] : m) {
    drawn += role + ":";
    for (const auto& [cap, cell] : row.as_map()) drawn += " " + cell.str().substr(0, 3);
    drawn += "\n";
  }
  EXPECT_EQ(drawn,
            "owner: yes yes yes yes yes yes yes yes yes yes\n"
            "manager: yes yes yes yes yes yes yes yes yes no\n"
            "order_entry: yes yes no no no no yes opt no no\n"
            "shipping: no yes yes no no no no no no no\n"
            "read_only: no no no no no no yes opt opt no\n"
            "sales: no no no no no no no no no no\n");
  // Changes the copy held here. If _role_matrix handed out shared data, the owner's "no" would
  // show up in the next call.
  m.get("owner").as_map().set("admin", Value("no"));
  EXPECT_EQ(rs::_role_matrix().get("owner").as_map().get("admin").str(), "yes");
}

// ------------------------------------------------------------ access and the agreement gate

struct RouteCase {
  const char* method;
  const char* path;
  // The name the route is registered under, used to look it up in open_to_view and in the server's
  // not_built set.
  const char* endpoint;
};
// The role test checks just the routes listed here, so a new Settings route needs a row to be
// covered.
const RouteCase SETTINGS_ROUTES[] = {
    {"POST", "/prefs/list-view", "list_view_pref"},
    {"POST", "/prefs/card-fields", "card_fields_pref"},
    {"POST", "/settings/ruo-line", "settings_ruo_line"},
    {"POST", "/settings/invoices", "settings_invoices"},
    {"POST", "/settings/profit-shipping", "settings_profit_shipping"},
    {"POST", "/settings/email", "settings_email"},
    {"GET", "/settings", "settings_page"},
    {"POST", "/settings/shipping", "settings_shipping"},
    {"POST", "/settings/payments", "settings_payments"},
    {"POST", "/settings/tax", "settings_tax"},
    {"POST", "/settings/research-use", "settings_ruo"},
    {"POST", "/settings/lot-pick", "settings_lot_pick"},
    {"POST", "/settings/count-word", "settings_count_word"},
    {"POST", "/settings/auto-status", "settings_auto_status"},
    {"POST", "/settings/theme", "settings_theme"},
    {"POST", "/settings/logo-use", "settings_logo_use"},
    {"POST", "/settings/logo", "settings_logo"},
    {"POST", "/settings/logo/delete", "settings_logo_delete"},
    {"GET", "/branding/logo", "branding_logo"},
    {"POST", "/settings/packing-slip", "settings_slip"},
};

// One body serves every post: it carries valid values for the list view, the theme and the count
// word together, so those routes can accept the owner's post and log it.
httplib::Result ask(Browser& b, const RouteCase& r) {
  if (std::string(r.method) == "GET") return b.get(r.path);
  return send(b, r.path, {{"list_view", "compact"}, {"list", "orders"}, {"theme", "dark"}, {"count_word", "unit"}});
}

TEST(SettingsPage, EveryRoleMeetsTheSettingsRoutesAsTheirRulesSay) {
  AppServer s(every_page);
  const int64_t owner = make_user("boss", "owner");
  ASSERT_TRUE(scalar("SELECT 1 FROM users").truthy());
  // The first row of a fresh table gets id 1, which the sales account below is tied to.
  run("INSERT INTO sales_people (name) VALUES ('Sam')");
  const std::set<std::string> open_to_view{"list_view_pref", "card_fields_pref", "branding_logo"};
  for (const char* role : {"owner", "manager", "order_entry", "shipping", "read_only", "sales"}) {
    int64_t uid = owner;
    if (std::string(role) != "owner") {
      auto c = db::connect();
      // Only the sales role is given a sales person; the others pass an empty Value. The commit
      // that follows is needed before the server can sign the new account in.
      auto made = access::create_user(*c, std::string("u_") + role, "correct-horse-9", role, std::nullopt, false,
                                      std::string(role) == "sales" ? Value(int64_t{1}) : Value());
      ASSERT_FALSE(made.problem) << *made.problem;
      c->commit();
      uid = *made.id;
    }
    Browser b = browser(s, uid);
    for (const auto& r : SETTINGS_ROUTES) {
      auto got = ask(b, r);
      ASSERT_TRUE(got) << role << " " << r.path;
      // A saved setting also answers 302, with a Location under /settings, so the status alone
      // does not show a refusal. For sales a redirect counts as refused only when it leads
      // somewhere else.
      const bool refused = got->status == 403 || (got->status == 302 && std::string(role) == "sales" &&
                                                  got->get_header_value("Location").find("/settings") != 0);
      // The owner may use every route and sales none of them. The other roles get the three open
      // ones: shipping may post /prefs/list-view but must be refused at /settings/theme.
      const bool may = std::string(role) == "owner" || (std::string(role) != "sales" && open_to_view.count(r.endpoint));
      if (may) {
        // Only a 403 is ruled out, because an allowed route may still answer 404, as the logo does
        // when none is stored.
        EXPECT_NE(got->status, 403) << role << " " << r.path;
        if (site::run_state(s.app()).not_built.contains(r.endpoint)) {
          EXPECT_EQ(got->status, 501) << r.path;
        }
      } else {
        EXPECT_TRUE(refused) << role << " " << r.path << " " << got->status;
      }
    }
  }
  // Each built post the owner made is in the log under its label.
  for (const char* label :
       {"Changed their own list view", "Card fields pref", "Changed the theme", "Changed what stock is counted in"})
    EXPECT_EQ(
        scalar("SELECT count(*) FROM activity_log WHERE username = 'boss' AND action = ?", {Value(label)}).as_int(), 1)
        << label;
}

TEST(SettingsPage, AgreementGateRunsLastAndSendsTheOwnerToTheAgreementPage) {
  AppServer s(every_page);
  const std::vector<std::string> hooks = s.app().before_names();
  ASSERT_FALSE(hooks.empty());
  // The gate's place matters: the hooks ahead of it get to refuse a request first, which the bad
  // post and the signed-out visitor below rely on.
  EXPECT_EQ(hooks.back(), "_agreement_gate");
  EXPECT_EQ(hooks[hooks.size() - 2], "_daily_lot_statuses");

  const int64_t owner = make_user("boss", "owner");
  // Replaces the check for the whole process with one that says nobody has agreed.
  rs::set_agreement_check([](const access::User&) { return false; });
  // Restores the check from a destructor, so it also happens when a failed ASSERT leaves the test
  // early. Otherwise later tests would be sent to the agreement page.
  struct Reset {
    ~Reset() { rs::set_agreement_check(nullptr); }
  } reset;
  Browser b = browser(s, owner);
  auto r = b.get("/settings");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/agreement");
  EXPECT_EQ(b.get("/backups")->status, 200);
  // The 404 is the logo route's own answer with no logo stored, so it shows that the gate let the
  // request through.
  EXPECT_EQ(b.get("/branding/logo")->status, 404);
  // A post refused by the form code, and a visitor the sign-in gate sends
  // away, never reach the gate.
  auto bad = b.post("/settings/theme", {{"theme", "dark"}, {"csrf_token", "wrong"}});
  ASSERT_TRUE(bad);
  EXPECT_NE(bad->get_header_value("Location"), "/agreement");
  // Both a saved theme and the gate would answer 302, so any other status rules out the two at
  // once.
  EXPECT_NE(bad->status, 302);
  Browser nobody = browser(s);
  auto away = nobody.get("/settings");
  ASSERT_TRUE(away);
  EXPECT_EQ(away->status, 302);
  EXPECT_NE(away->get_header_value("Location"), "/agreement");
  // The post with the wrong form code must not have stored its theme.
  EXPECT_TRUE(meta("theme").empty());
}

TEST(SettingsPage, UsersTabRedirectFlashesNothing) {
  AppServer s(every_page);
  // The helpers are called directly with a bare request, so the message list checked at the end
  // can only hold what _users_tab itself added.
  web::Request req(s.app(), "GET", "/");
  web::Response r = rs::_users_tab(req);
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.header("Location"), "/settings?tab=users");
  EXPECT_EQ(rs::_settings(s.app(), "email"), "/settings?tab=email");
  EXPECT_TRUE(web::get_flashed_messages(req).empty());
}

}  // namespace settings_page_test
}  // namespace kr::integration
