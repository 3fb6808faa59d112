// The customer area through the real server: the address table, the
// customer list, new customers with their similar-name and blocked-lookalike
// checks, blocking, the customer page, customer edit, the store account
// links and store credit by hand.
#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "as_person.h"
#include "core/clock.h"
#include "site/effects.h"

namespace kr::integration {
namespace customers_test {

using nlohmann::ordered_json;
using web::Request;
using web::Response;

// The keys the customer pages hand their templates, as JSON.
const char* SHOWN[] = {"customers",   "customer_count", "show_all",       "first_shown", "newer",       "older",
                       "q",           "blocked",        "blocked_count",  "col_offered", "col_shown",   "cols",
                       "list_view",   "customer",       "matches",        "form",        "next_id",     "blocked_hits",
                       "store_notes", "store_history",  "store_accounts", "privacy",     "removed_at",  "tax_certs",
                       "custom_coas", "orders",         "payments",       "credit",      "credit_rows", "agreements",
                       "ruo",         "ruo_files",      "lookalikes"};

// The server gets its full set of pages first, then the drawing is replaced, so handlers run as
// usual and only the output changes. Tests started with this read their results through page() and
// page_of_post(), which parse the body as JSON; tests that look for HTML must start the server
// with every_page instead.
void json_pages(web::App& app) {
  every_page(app);
  draw_as_json(app, std::vector<std::string>(std::begin(SHOWN), std::end(SHOWN)));
}

// A wrong status is recorded as a failure that doesn't end the test, and an empty object comes
// back in place of the body, so an HTML error page is never parsed as JSON. When there was no
// response at all, the message shows -1.
ordered_json page(Browser& b, const std::string& path, int status = 200) {
  auto r = b.get(path);
  EXPECT_TRUE(r);
  if (!r || r->status != status) {
    ADD_FAILURE() << path << " answered " << (r ? r->status : -1);
    return ordered_json::object();
  }
  return *json::parse(r->body);
}

// For a post that is stopped and draws its form again. A save that goes through redirects, so
// status 200 is what tells a stopped form from a saved one; any other status fails here and gives
// an empty object.
ordered_json page_of_post(const httplib::Result& r) {
  EXPECT_TRUE(r && r->status == 200) << (r ? r->status : -1);
  return r && r->status == 200 ? *json::parse(r->body) : ordered_json::object();
}

// Keeps the order of the rows, so a comparison also checks sorting. Tests that don't care about
// the order have to sort the result first. Each row must have the key, with text in it.
std::vector<std::string> ids(const ordered_json& rows, const char* key = "customer_id") {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r[key]);
  return out;
}

// A browser signed in as a newly made user. The name matters as well as the role: tests expect to
// find it again in blocked_by, whereas a plain browser(s) with sign-in off is stamped as "Owner".
Browser person(AppServer& s, const std::string& name, const std::string& role) {
  return browser(s, make_user(name, role));
}

// Writes the row straight to the database, past every check the customer form makes, so a test can
// set up duplicates and lookalikes freely. extra_cols must begin with a comma and name as many
// columns as extra has values: ", email, phone" with two values gives VALUES (?, ?, ?, ?).
void customer(const std::string& id, const std::string& name, const std::string& extra_cols = "",
              const db::Params& extra = {}) {
  db::Params p{Value(id), Value(name)};
  for (const auto& v : extra) p.push_back(v);
  std::string qs;
  for (size_t i = 0; i < extra.size(); ++i) qs += ", ?";
  run("INSERT INTO customers (customer_id, name" + extra_cols + ") VALUES (?, ?" + qs + ")", p);
}

// An empty phone is stored as NULL, not as empty text. blocked_at and blocked_by are left out, so
// a test that checks those stamps has to block through the pages instead.
void blocked(const std::string& id, const std::string& name, const std::string& email, const std::string& phone = "") {
  customer(id, name, ", status, email, phone, blocked_reason",
           {Value("Blocked"), Value(email), phone.empty() ? Value() : Value(phone), Value("Chargebacks")});
}

// The column name is joined into the SQL because a placeholder can only stand for a value. The raw
// Value is returned so that a test can tell NULL from empty text with is_none().
Value field(const std::string& id, const std::string& col) {
  return scalar("SELECT " + col + " FROM customers WHERE customer_id = ?", {Value(id)});
}

// Gives empty text when there is no response or no such header, so a page that was drawn again
// instead of redirecting shows up as a failed comparison, not a crash.
std::string location(const httplib::Result& r) { return r ? r->get_header_value("Location") : ""; }

// ---------------------------------------------------------------- routes

TEST(CustomerRoutes, TheAreaRegistersItsTableInOrderAndTheLaterPagesAnswer501) {
  AppServer s(every_page);
  std::vector<std::string> seen;
  bool in = false;
  // Collects the endpoints from customer_columns up to and including customer_credit_add. Anything
  // registered between those two lands in the list as well, so a new route there, or a change of
  // order, has to be matched in the expected names below.
  for (const auto& r : s.app().router().rules()) {
    if (r.endpoint == "customer_columns") in = true;
    if (in) seen.push_back(r.endpoint);
    if (r.endpoint == "customer_credit_add") break;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"customer_columns",
                                            "customers",
                                            "customer_new",
                                            "customer_detail",
                                            "tax_cert_add",
                                            "tax_cert",
                                            "tax_cert_delete",
                                            "ruo_add",
                                            "ruo_file",
                                            "ruo_file_delete",
                                            "ruo_delete",
                                            "customer_statement",
                                            "customer_edit",
                                            "customer_store_value",
                                            "customer_store_account",
                                            "customer_export",
                                            "customer_remove_details",
                                            "customer_block",
                                            "customer_statement_pdf",
                                            "customer_email_coas",
                                            "customer_email_statement",
                                            "customer_credit_add"}));
  customer("C-001", "Ann");
  Browser b = browser(s);
  // Ann has nothing on record, so these pages must cope with an empty customer: the statement and
  // the export still draw, while certificate 1 doesn't exist and gives 404.
  for (const auto& [path, status] :
       std::vector<std::pair<std::string, int>>{{"/customers/C-001/statement", 200},
                                                {"/customers/C-001/export", 200},
                                                {"/customers/C-001/email-coas", 302},
                                                {"/customers/C-001/email-statement", 200},
                                                {"/customers/C-001/tax-certificates/1", 404}})
    EXPECT_EQ(b.get(path)->status, status) << path;
  EXPECT_EQ(send(b, "/agreements/1/delete")->status, 404);
  EXPECT_EQ(b.get("/customers/new")->get_header_value("Content-Type").substr(0, 9), "text/html");
}

// Each page this area draws, through its real template, for a customer
// with nothing on record and for one with something of everything.
TEST(CustomerRoutes, TheRealTemplatesDrawEveryPage) {
  AppServer s(every_page);
  // The markup in the name is deliberate: the list page must show it escaped, as &lt;b&gt;, which
  // the first case below looks for.
  customer("C-001", "Ann <b>Bold</b>");
  customer("C-002", "Bo", ", email, status, phone, city, ship_to_state, price_list_id, tax_exempt",
           {Value("bo@example.com"), Value("Active"), Value("555-123-4567"), Value("Austin"), Value("TX"), Value(3),
            Value(1)});
  // Shares its email with C-002, which isn't blocked. That match is what puts the "Looks like a
  // blocked" notice on C-002's page.
  blocked("C-003", "Cy", "bo@example.com");
  run("INSERT INTO price_lists (id, name) VALUES (3, 'Wholesale')");
  run("INSERT INTO orders (order_id, customer_id, status, order_date) VALUES ('ORD-1', 'C-002', 'Pending', "
      "'2026-05-01')");
  run("INSERT INTO payments (order_id, amount, date, method) VALUES ('ORD-1', 5, '2026-05-02', 'Cash')");
  run("INSERT INTO store_credit (customer_id, date, amount, note) VALUES ('C-002', '2026-05-03', 7, 'Goodwill')");
  run("INSERT INTO ruo_agreements (customer_id, accepted_date, method, version) VALUES ('C-002', '2026-01-01', "
      "'Email', 'v1')");
  // agreement_id 1 counts on the agreement inserted just above being the first in its table.
  // Another agreement added before it would leave the file attached to the wrong one.
  run("INSERT INTO ruo_files (agreement_id, customer_id, filename) VALUES (1, 'C-002', 'signed.pdf')");
  run("INSERT INTO tax_certificates (customer_id, filename, uploaded_at) VALUES ('C-002', 'cert.pdf', "
      "'2026-01-02T10:00:00')");
  run("INSERT INTO custom_coa_files (customer_id, order_id, filename, uploaded_at) VALUES ('C-002', 'ORD-1', "
      "'coa.pdf', '2026-01-03T10:00:00')");
  run("INSERT INTO woo_stores (id, name) VALUES (1, 'Shop')");
  run("INSERT INTO woo_customer_map (store_id, woo_customer_id, customer_id, by_email) VALUES (1, 77, 'C-002', 1)");
  // Dallas appears in no other row: the customer has Austin, and the change history goes from Waco
  // to Austin. Finding Dallas on the page therefore proves that the store's own value is drawn.
  run("INSERT INTO customer_fields (customer_id, field, store_value, store_at) VALUES ('C-002', 'city', 'Dallas', "
      "'2026-02-01T00:00:00')");
  run("INSERT INTO customer_changes (at, customer_id, field, old_value, new_value, source, kept) VALUES "
      "('2026-02-01T00:00:00', 'C-002', 'city', 'Waco', 'Austin', 'Store', 0)");
  Browser b = browser(s);
  // Each page is known by a text only it should need. The new customer page shows C-004 because
  // C-003 is the highest number so far, and C-001 has no orders while C-002 has one of everything.
  struct Case {
    std::string path, has;
  } cases[] = {
      {"/customers", "Ann &lt;b&gt;Bold&lt;/b&gt;"},
      {"/customers?show=blocked", "Cy"},
      {"/customers/new", "C-004"},
      {"/customers/C-001", "No orders yet."},
      {"/customers/C-002", "id=\"store-accounts\""},
      {"/customers/C-002/edit", "value=\"bo@example.com\""},
  };
  for (const auto& c : cases) {
    auto r = b.get(c.path);
    // Stops at the first page that fails and prints its body, since a template error is easiest to
    // find in what was actually sent.
    ASSERT_EQ(r->status, 200) << c.path << "\n" << r->body;
    EXPECT_NE(r->body.find(c.has), std::string::npos) << c.path;
  }
  const std::string full = b.get("/customers/C-002")->body;
  for (const char* part : {"id=\"from-store\"", "id=\"credit\"", "id=\"ruo\"", "id=\"tax-certificates\"",
                           "id=\"privacy\"", "signed.pdf", "cert.pdf", "coa.pdf", "Dallas", "Looks like a blocked"})
    EXPECT_NE(full.find(part), std::string::npos) << part;
  EXPECT_EQ(b.get("/customers/C-404")->status, 404);
  EXPECT_EQ(b.get("/customers/C-404/edit")->status, 404);
}

// ---------------------------------------------------------------- the list

TEST(CustomerList, ShowsUnblockedOrBlockedSearchedByNameIdEmailOrPhone) {
  AppServer s(json_pages);
  customer("C-001", "Ann Smith", ", email, phone", {Value("ann@example.com"), Value("555-0101")});
  // A NULL status must count as not blocked. In SQL a plain status <> 'Blocked' is NULL for this
  // row and would drop it from the list, so the query has to allow for it.
  customer("C-002", "Bo", ", status", {Value()});
  customer("C-003", "Cy", ", status", {Value("Inactive")});
  blocked("C-004", "Dee Smith", "dee@example.com");
  blocked("C-005", "Eve", "eve@example.com");
  Browser b = browser(s);
  // A search of spaces only is the same as none, and letter case is ignored. The search stays
  // inside its view: "smith" finds Ann Smith among the unblocked and Dee Smith among the blocked,
  // never both. The show value is matched exactly, so "Blocked" with a capital falls back to the
  // unblocked list.
  struct Case {
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"C-001", "C-002", "C-003"}},
      {"?q=%20%20", {"C-001", "C-002", "C-003"}},
      {"?q=smith", {"C-001"}},
      {"?q=c-002", {"C-002"}},
      {"?q=ANN@EXAMPLE", {"C-001"}},
      {"?q=0101", {"C-001"}},
      {"?show=blocked", {"C-004", "C-005"}},
      {"?show=blocked&q=smith", {"C-004"}},
      {"?show=Blocked", {"C-001", "C-002", "C-003"}},
  };
  for (const auto& c : cases) {
    auto p = page(b, "/customers" + c.query);
    auto got = ids(p["customers"]);
    // Only membership is checked here; the order of each view has its own test.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.query;
    // The count covers all blocked customers, whatever the view or the search, so it stays 2 even
    // when the search finds one row.
    EXPECT_EQ(p["blocked_count"], 2) << c.query;
  }
  EXPECT_EQ(page(b, "/customers?q=%20x%20")["q"], "x");
}

TEST(CustomerList, EachViewHasItsOrderAndTheListCutsAt300) {
  AppServer s(json_pages);
  customer("C-001", "bea", "", {});
  customer("C-002", "Al", "", {});
  customer("C-003", "Cat", "", {});
  customer("C-004", "Dan", "", {});
  run("INSERT INTO orders (order_id, customer_id, status, order_date) VALUES ('O1', 'C-001', 'Pending', "
      "'2026-01-01'), ('O2', 'C-003', 'Pending', '2026-03-01'), ('O3', 'C-004', 'Pending', '2026-02-01')");
  run("INSERT INTO products (sku, product_name, retail_price) VALUES ('X', 'X', 1)");
  // C-001 owes 0.004 (nothing), C-003 owes 0.006 and has paid 10.
  run("INSERT INTO order_lines (order_id, seq, sku, quantity, price_override) VALUES ('O1', 1, 'X', 1, 0.004), "
      "('O2', 1, 'X', 1, 10.006), ('O3', 1, 'X', 1, 20)");
  run("INSERT INTO payments (order_id, amount, date) VALUES ('O2', 10, '2026-03-01'), ('O3', 20, '2026-02-01')");
  Browser b = browser(s);
  // Revenue is 20 for C-004 and 10.006 for C-003. The 0.004 of C-001 counts as nothing, so it ties
  // with C-002, which has no orders, and the name decides: Al comes before bea.
  EXPECT_EQ(ids(page(b, "/customers")["customers"]), (std::vector<std::string>{"C-004", "C-003", "C-002", "C-001"}))
      << "Detailed: lifetime revenue, then name";
  // Written straight to the stored preferences while the server runs, so the next request has to
  // read them afresh for the view to change.
  run("INSERT INTO meta (k, v) VALUES ('ui_prefs', '{\"list_view\": \"compact\"}')");
  auto compact = page(b, "/customers");
  ASSERT_EQ(compact["list_view"], "compact");
  // C-003 owes 10.006 less 10, which rounds up to a cent, so it comes first. C-004 is paid in full
  // and the 0.004 of C-001 rounds to nothing, so their latest orders decide: February before
  // January. C-002 has never ordered and comes last.
  EXPECT_EQ(ids(compact["customers"]), (std::vector<std::string>{"C-003", "C-004", "C-001", "C-002"}))
      << "Compact: owing first, then the latest order, then name";

  auto c = db::connect();
  // With the four above this makes 302 customers, two more than one page holds. They go in on one
  // connection and are committed together; the server can't see them before the commit.
  for (int i = 0; i < 298; ++i)
    c->execute("INSERT INTO customers (customer_id, name) VALUES (?, ?)",
               {Value("X-" + std::to_string(i)), Value("Z" + std::to_string(i))});
  c->commit();
  auto cut = page(b, "/customers");
  EXPECT_EQ(cut["customers"].size(), 300u);
  // The count is of all customers found, not of the rows on the page, which stop at 300. The link
  // to show all is offered only while the list is cut, so it is null once all=1 is asked for.
  EXPECT_EQ(cut["customer_count"], 302);
  EXPECT_EQ(cut["show_all"], "/customers?all=1");
  auto whole = page(b, "/customers?all=1");
  EXPECT_EQ(whole["customers"].size(), 302u);
  EXPECT_TRUE(whole["show_all"].is_null());
  // The next page holds the last two, and still offers them all.
  EXPECT_EQ(cut["older"], "/customers?page=2");
  auto second = page(b, "/customers?page=2");
  // The expected ids are taken from the uncut list, not written out, so this also checks that
  // paging and the whole list use the same order. Positions 300 and 301, counting from zero, are
  // the last two.
  EXPECT_EQ(ids(second["customers"]),
            (std::vector<std::string>{ids(whole["customers"])[300], ids(whole["customers"])[301]}));
  // Counts from one: the first page holds 1 to 300. The way back to it is the bare /customers,
  // with no page number in it.
  EXPECT_EQ(second["first_shown"], 301);
  EXPECT_EQ(second["newer"], "/customers");
  EXPECT_TRUE(second["older"].is_null());
  EXPECT_EQ(second["show_all"], "/customers?all=1");
}

TEST(CustomerList, MoneyColumnsAreNeverOfferedWithoutViewSalesAndTheChoiceIsSaved) {
  AppServer s(json_pages);
  Browser owner = person(s, "olive", "owner");
  Browser shipper = person(s, "sam", "shipping");
  // A next that begins with two slashes is read by a browser as another host, so the redirect goes
  // to the customer list instead.
  auto saved = send(owner, "/customers/columns", {{"col_email", "1"}, {"col_revenue", "1"}, {"next", "//evil.com"}});
  EXPECT_EQ(location(saved), "/customers");
  // The form sent email before revenue, yet revenue comes first: the columns keep their own fixed
  // order, not the order of the post.
  EXPECT_EQ(page(owner, "/customers")["cols"], ordered_json::array({"revenue", "email"}));
  EXPECT_EQ(flashes(owner), ordered_json::array({flash("ok", "Customer columns saved.")}));
  // Hiding the money columns from the form isn't enough, as a post can name them anyway. They must
  // be dropped when the choice is saved or shown, so only email is left for the shipping user.
  send(shipper, "/customers/columns", {{"col_email", "1"}, {"col_revenue", "1"}, {"col_owes", "1"}});
  auto p = page(shipper, "/customers");
  EXPECT_EQ(p["cols"], ordered_json::array({"email"}));
  // Going through items() on an array gives the position as key and the entry as label; the first
  // part of each entry is the column's own key, and that is what is compared.
  for (const auto& [key, label] : p["col_offered"].items())
    EXPECT_TRUE(label[0] != "revenue" && label[0] != "owes") << label;
  send(owner, "/customers/columns", {{"action", "reset"}});
  EXPECT_EQ(flashes(owner), ordered_json::array({flash("ok", "Customer columns are back to the standard set.")}));
}

// ---------------------------------------------------------------- new customers

TEST(NewCustomer, IdsFollowTheHighestNumberAndTwoAtOnceGetTwoIds) {
  AppServer s(every_page);
  Browser b = browser(s);
  EXPECT_EQ(location(send(b, "/customers/new", {{"name", "Ann"}})), "/customers/C-001");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Customer C-001 created.")}));
  // After C-999 the next id must be C-1000. As text "C-999" sorts after "C-1000", so the highest
  // id has to be found by number, or the count would stick there. C-ABC has no number and mustn't
  // disturb it.
  customer("C-999", "Zed");
  customer("C-ABC", "Odd");
  // The customer_id in the post is ignored; ids are given out by the server alone.
  EXPECT_EQ(location(send(b, "/customers/new", {{"name", "Bob"}, {"customer_id", "C-5"}})), "/customers/C-1000");
  std::vector<std::thread> two;
  // The two names are unlike each other and the names already stored, so the similar-name check
  // stops neither, and the only thing they can collide on is the id.
  for (const char* n : {"Quentin Quill", "Wilhelmina Wu"})
    two.emplace_back([&s, n] {
      // Each thread has a browser of its own so that the two posts can overlap. n is captured by
      // value because the loop variable is gone by the time the thread may run.
      Browser each = browser(s);
      send(each, "/customers/new", {{"name", n}});
    });
  for (auto& t : two) t.join();
  send(b, "/customers/C-001/block", {});
  EXPECT_EQ(field("C-001", "blocked_by"), Value("Owner")) << "sign-in is off";
  // The threads don't check their own answers. Finding both C-1001 and C-1002 proves that both
  // customers were saved and that neither took the other's id. This must come after the joins.
  EXPECT_EQ(
      scalar("SELECT COUNT(DISTINCT customer_id) FROM customers WHERE customer_id IN ('C-1001', 'C-1002')").as_int(),
      2);
}

TEST(NewCustomer, ASimilarNameStopsUntilConfirmedAndTheSameFormTwiceMakesOne) {
  AppServer s(json_pages);
  customer("C-001", "Ann Smith");
  Browser b = browser(s);
  // Spaces around the name and letter case are ignored when names are compared, so " ann smith "
  // scores a full 1.0 against "Ann Smith". Nothing is saved, which is why C-002 is still the next
  // id.
  auto stopped = page_of_post(send(b, "/customers/new", {{"name", " ann smith "}, {"email", "a@x.com"}}));
  ASSERT_EQ(stopped["matches"].size(), 1u);
  EXPECT_EQ(stopped["matches"][0]["score"], 1.0);
  EXPECT_EQ(stopped["form"]["email"], "a@x.com") << "the form comes back as typed";
  EXPECT_EQ(stopped["next_id"], "C-002");
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash(
                "warn", "Possible duplicate of an existing customer \u2014 confirm before creating a new ID.")}));
  page_of_post(send(b, "/customers/new", {{"name", "Smith"}}));  // contained in it
  // Reads the waiting messages and drops them, so the next check sees only its own. The same bare
  // call is used for this throughout.
  flashes(b);
  // confirm_new lets the similar name through, and once identifies this one filling of the form.
  // Sending it again with the same key leads to the customer already made, C-002, and not to a
  // C-003.
  const httplib::Params confirmed{{"name", "Ann Smith"}, {"confirm_new", "1"}, {"once", "k1"}};
  EXPECT_EQ(location(send(b, "/customers/new", confirmed)), "/customers/C-002");
  flashes(b);
  EXPECT_EQ(location(send(b, "/customers/new", confirmed)), "/customers/C-002");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", site::ALREADY_DONE_TEXT)}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers").as_int(), 2);

  // Zed resembles nobody, so it is the missing price list 9 alone that stops this one. The form
  // comes back with what was typed, and the count below stays at 2.
  EXPECT_EQ(page_of_post(send(b, "/customers/new", {{"name", "Zed"}, {"price_list_id", "9"}}))["form"]["name"], "Zed");
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash("error", "Not added: that price list doesn't exist. Pick one from the list.")}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers").as_int(), 2);
}

TEST(NewCustomer, ABlockedLookalikeStopsUntilAChoiceAndEachChoiceWritesItsPart) {
  AppServer s(json_pages);
  blocked("C-001", "Mallory", "mal@example.com", "(555) 123-4567");
  blocked("C-002", "Trudy", "t@example.com");
  Browser owner = person(s, "olive", "owner");
  Browser clerk = person(s, "otto", "order_entry");
  // Written differently from the blocked customer on purpose: the email has spaces and capitals,
  // and the phone has dots where the other has brackets and a dash. Both phones come down to
  // 5551234567. confirm_new is set so that the similar-name check can't be what stops the form.
  const httplib::Params like{
      {"name", "Victor"}, {"email", " MAL@example.com "}, {"phone", "555.123.4567"}, {"confirm_new", "1"}};
  auto stopped = page_of_post(send(owner, "/customers/new", like));
  ASSERT_EQ(stopped["blocked_hits"].size(), 1u);
  EXPECT_EQ(flashes(owner),
            ordered_json::array({flash("error",
                                       "This looks like blocked customer C-001 Mallory: same email, same phone. Choose "
                                       "what to do below.")}));
  // Copies the form for each choice, so the choices don't pile up in one set of parameters.
  auto with = [&](const char* choice) {
    httplib::Params p = like;
    p.emplace("blocked_choice", choice);
    return p;
  };
  // The choice "block" still makes the customer, but as blocked from the start, with the match as
  // its reason and the signed-in user as the one who did it.
  EXPECT_EQ(location(send(owner, "/customers/new", with("block"))), "/customers/C-003");
  EXPECT_EQ(flashes(owner),
            ordered_json::array({flash("ok",
                                       "Customer C-003 created. Blocked: Matches blocked customer C-001 (same email, "
                                       "same phone)")}));
  EXPECT_EQ(field("C-003", "status"), Value("Blocked"));
  EXPECT_EQ(field("C-003", "blocked_by"), Value("olive"));
  EXPECT_EQ(location(send(owner, "/customers/new", with("override"))), "/customers/C-004");
  // The override records every blocked customer that matches, in small letters and joined by
  // commas. C-003 has the same email and phone and is blocked by now, so it is listed beside
  // C-001.
  EXPECT_EQ(field("C-004", "blocked_cleared"), Value("c-001,c-003")) << "C-003 was just saved as blocked";
  EXPECT_EQ(field("C-004", "status"), Value("Active"));
  flashes(owner);

  // The order entry user gets the form back and nothing is saved, so the next customer made below
  // is C-005.
  page_of_post(send(clerk, "/customers/new", with("override")));
  EXPECT_EQ(
      flashes(clerk),
      ordered_json::array({flash("error", "Only an owner or a manager can say this isn't the blocked customer.")}));
  // Only the name: saved, with the note.
  EXPECT_EQ(location(send(clerk, "/customers/new", {{"name", "Trudy"}, {"confirm_new", "1"}})), "/customers/C-005");
  EXPECT_EQ(flashes(clerk),
            ordered_json::array({flash("warn",
                                       "Note: blocked customer C-002 has the same name. Nothing else matches, so it's "
                                       "probably someone else."),
                                 flash("ok", "Customer C-005 created.")}));
  // Ban fields are never taken from the post; a status of Blocked stamps.
  send(clerk, "/customers/new",
       {{"name", "Walter"}, {"status", "Blocked"}, {"blocked_by", "Eve"}, {"blocked_cleared", "c-9"}});
  // With no reason in the form, a standard one is stored. The user is otto, who is signed in, not
  // the Eve named in the post, and the posted cleared id is not stored at all.
  EXPECT_EQ(field("C-006", "blocked_reason"), Value("Blocked from the customer form"));
  EXPECT_EQ(field("C-006", "blocked_by"), Value("otto"));
  EXPECT_TRUE(field("C-006", "blocked_cleared").is_none());
}

TEST(NewCustomer, AFailureWhilePuttingItOnTheOrderLeavesOneCustomerAndTheResendSaysSo) {
  AppServer s(every_page);
  run("INSERT INTO orders (order_id, status) VALUES ('ORD-1', 'Pending')");
  // Makes the order's update fail after the customer has been inserted, which is the only way to
  // stop between the two steps from outside. Its text, "no", comes back in the message below.
  run("CREATE TRIGGER t_no_assign BEFORE UPDATE OF customer_id ON orders BEGIN SELECT RAISE(ABORT, 'no'); END");
  Browser b = browser(s);
  const httplib::Params form{{"name", "Ann"}, {"for_order", "ORD-1"}, {"once", "f1"}};
  send(b, "/customers/new", form);
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error", "Not saved: no")}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers").as_int(), 1) << "the customer's own commit stands";
  // The trigger is still in place, yet the resend meets no error: the once key was kept along with
  // the customer, so the form is known as done and leads to C-001.
  EXPECT_EQ(location(send(b, "/customers/new", form)), "/customers/C-001");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", site::ALREADY_DONE_TEXT)}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers").as_int(), 1);
}

TEST(NewCustomer, ASalesPersonsOrderKeepsItsCustomer) {
  AppServer s(every_page);
  run("INSERT INTO sales_people (id, name) VALUES (1, 'Rep')");
  run("INSERT INTO orders (order_id, status) VALUES ('ORD-1', 'Pending')");
  // This row is what makes ORD-1 a sales person's order; the order itself says nothing about it.
  run("INSERT INTO stock_moves (sales_person_id, order_id, to_lot) VALUES (1, 'ORD-1', 'L-R')");
  Browser b = browser(s);
  auto again = send(b, "/customers/new", {{"name", "Ann"}, {"for_order", "ORD-1"}});
  ASSERT_EQ(again->status, 200) << "the form again, with its message";
  // The apostrophe is looked for as &#39; because the real template escapes the message.
  EXPECT_NE(again->body.find("Not added: order ORD-1 is to a sales person, so its customer can&#39;t change."),
            std::string::npos);
  // The order is checked before the customer is saved, so a refusal leaves no customer behind. In
  // the test above the failure came later, and there the customer stayed.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers").as_int(), 0);
}

// ---------------------------------------------------------------- blocking

TEST(BlockCustomer, StampsTheBanAndNamesOpenOrdersInTheSingularOrPlural) {
  AppServer s(every_page);
  customer("C-001", "Ann");
  customer("C-002", "Bo");
  customer("C-003", "Cy");
  // O5 is shipped and so isn't open: blocking C-001 mentions no orders, while C-002 has one open
  // and C-003 has three.
  run("INSERT INTO orders (order_id, customer_id, status) VALUES ('O1', 'C-002', 'Pending'), ('O2', 'C-003', "
      "'Pending'), ('O3', 'C-003', 'Pending'), ('O4', 'C-003', 'Pending'), ('O5', 'C-001', 'Shipped')");
  Browser b = person(s, "olive", "owner");
  Browser manager = person(s, "mia", "manager");
  Browser clerk = person(s, "otto", "order_entry");
  // A blank reason becomes "No reason given", spaces are trimmed, and 400 letters are cut to 300.
  // A missing or misspelt action blocks too, so "block" is the fallback and only the other known
  // actions do something else.
  struct Case {
    std::string id;
    httplib::Params form;
    std::string reason;
    ordered_json flash;
  } cases[] = {
      {"C-001",
       {{"action", "block"}, {"reason", "  "}},
       "No reason given",
       flash("ok", "Ann is blocked: no new orders.")},
      {"C-002",
       {{"reason", " Fraud "}},
       "Fraud",
       flash("warn", "Bo is blocked: no new orders. They have 1 open order: check it before shipping.")},
      {"C-003",
       {{"action", "blokc"}, {"reason", std::string(400, 'r')}},
       std::string(300, 'r'),
       flash("warn", "Cy is blocked: no new orders. They have 3 open orders: check them before shipping.")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(location(send(b, "/customers/" + c.id + "/block", c.form)), "/customers/" + c.id);
    EXPECT_EQ(flashes(b), ordered_json::array({c.flash})) << c.id;
    EXPECT_EQ(field(c.id, "status"), Value("Blocked"));
    EXPECT_EQ(field(c.id, "blocked_reason"), Value(c.reason));
    EXPECT_EQ(field(c.id, "blocked_at"), Value(clock::today()));
    EXPECT_EQ(field(c.id, "blocked_by"), Value("olive"));
  }
  // Starts from a list in mixed case and out of order. Adding C-007 rewrites it whole in small
  // letters and sorted as text, so c-007 comes before c-3. An empty id, sent next, leaves the list
  // as it is.
  run("UPDATE customers SET blocked_cleared = 'C-9,c-3' WHERE customer_id = 'C-001'");
  send(b, "/customers/C-001/block", {{"action", "clear"}, {"blocked_id", "C-007"}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Noted: Ann isn't blocked customer C-007.")}));
  EXPECT_EQ(field("C-001", "blocked_cleared"), Value("c-007,c-3,c-9"));
  send(b, "/customers/C-001/block", {{"action", "clear"}, {"blocked_id", ""}});
  EXPECT_EQ(field("C-001", "blocked_cleared"), Value("c-007,c-3,c-9"));
  flashes(b);
  send(b, "/customers/C-001/block", {{"action", "unblock"}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Ann is unblocked and can order again.")}));
  EXPECT_EQ(field("C-001", "status"), Value("Active"));
  EXPECT_TRUE(field("C-001", "blocked_reason").is_none());
  EXPECT_EQ(field("C-001", "blocked_cleared"), Value("c-007,c-3,c-9")) << "unblocking keeps the cleared ids";

  // The role decides by action: a manager may not use "clear" here but may block. Blocking an
  // already blocked customer stamps it again, so blocked_by goes from olive to mia.
  EXPECT_EQ(send(manager, "/customers/C-002/block", {{"action", "clear"}, {"blocked_id", "C-1"}})->status, 403);
  EXPECT_EQ(send(manager, "/customers/C-002/block", {{"action", "block"}, {"reason", "x"}})->status, 302);
  EXPECT_EQ(field("C-002", "blocked_by"), Value("mia"));
  EXPECT_EQ(send(manager, "/customers/C-404/block", {})->status, 404);
  // The order entry user is refused with 403, and the status is read afterwards to show that
  // nothing was written before the refusal.
  EXPECT_EQ(send(clerk, "/customers/C-002/block", {{"action", "unblock"}})->status, 403);
  EXPECT_EQ(field("C-002", "status"), Value("Blocked"));
}

// ---------------------------------------------------------------- the customer page

TEST(CustomerPage, ListsSeriousLookalikesNotClearedOnlyForAnUnblockedCustomer) {
  AppServer s(json_pages);
  blocked("C-001", "Mallory", "mal@example.com");
  blocked("C-002", "Trent", "trent@example.com");
  blocked("C-003", "Ann", "other@example.com");
  // The cleared id is stored here in capitals and for C-005 in small letters; both must work, so
  // ids are compared without regard to case.
  customer("C-004", "Ann", ", email, blocked_cleared", {Value("mal@example.com"), Value("C-002")});
  run("UPDATE customers SET email = 'trent@example.com' WHERE customer_id = 'C-004'");
  customer("C-005", "Sam", ", email", {Value("mal@example.com")});
  run("UPDATE customers SET blocked_cleared = 'c-001' WHERE customer_id = 'C-005'");
  blocked("C-006", "Twin", "mal@example.com");
  Browser b = browser(s);
  auto p = page(b, "/customers/C-004");
  EXPECT_EQ(p["lookalikes"].size(), 0u) << "C-002 is cleared; a name alone (C-003) is weak";
  // With this email C-004 matches C-001 and C-006, neither of which it has cleared, so two are
  // listed. Clearing C-002 covers that one customer and no other.
  run("UPDATE customers SET email = 'mal@example.com' WHERE customer_id = 'C-004'");
  p = page(b, "/customers/C-004");
  ASSERT_EQ(p["lookalikes"].size(), 2u);
  EXPECT_EQ(p["lookalikes"][0]["customer"]["customer_id"], "C-001");
  std::vector<std::string> left;
  // Held in a variable because a loop straight over page(...)["lookalikes"] would refer into a
  // temporary that is already gone, unless the language version extends its life.
  const auto c5 = page(b, "/customers/C-005");
  for (const auto& h : c5["lookalikes"]) left.push_back(h["customer"]["customer_id"]);
  EXPECT_EQ(left, (std::vector<std::string>{"C-006"})) << "the cleared C-001 is left out";
  EXPECT_EQ(page(b, "/customers/C-006")["lookalikes"].size(), 0u) << "a blocked customer has none";
}

TEST(CustomerPage, AnEmptyCustomerAndOneWithEverything) {
  AppServer s(json_pages);
  customer("C-001", "Ann");
  customer("C-002", "Bo");
  run("INSERT INTO orders (order_id, customer_id, status, order_date) VALUES ('O1', 'C-002', 'Pending', "
      "'2026-01-01'), ('O2', 'C-002', 'Pending', '2026-02-01')");
  // One payment has no date. The page lists the newest first, and a row without a date has to come
  // last instead of being lost or sorted to the top.
  run("INSERT INTO payments (order_id, amount, date) VALUES ('O1', 1, NULL), ('O1', 2, '2026-01-05'), ('O2', 3, "
      "'2026-02-05')");
  auto c = db::connect();
  for (int i = 1; i <= 60; ++i)
    c->execute("INSERT INTO store_credit (customer_id, date, amount) VALUES ('C-002', ?, 1)",
               {Value("2026-03-" + std::string(i < 10 ? "0" : "") + std::to_string(i % 28 + 1))});
  c->execute("INSERT INTO ruo_agreements (customer_id, accepted_date, version) VALUES ('C-002', '2026-01-01', 'v1')");
  c->execute(
      "INSERT INTO ruo_files (agreement_id, customer_id, filename) VALUES (1, 'C-002', 'a'), (1, 'C-002', "
      "'b')");
  // The rows were added on this test's own connection; without the commit the server wouldn't see
  // them.
  c->commit();
  Browser b = browser(s);
  // Customers with nothing on record still get each of these keys checked as empty, with a credit
  // of zero and the agreement state "missing".
  auto empty = page(b, "/customers/C-001");
  for (const char* k : {"orders", "payments", "credit_rows", "agreements", "tax_certs", "custom_coas", "store_notes",
                        "store_accounts", "store_history", "lookalikes"})
    EXPECT_EQ(empty[k].size(), 0u) << k;
  EXPECT_EQ(empty["credit"], 0.0);
  EXPECT_EQ(empty["ruo"], "missing");
  EXPECT_EQ(empty["privacy"]["orders"], 0);
  auto full = page(b, "/customers/C-002");
  EXPECT_EQ(ids(full["orders"], "order_id"), (std::vector<std::string>{"O2", "O1"}));
  std::vector<double> amounts;
  for (const auto& p : full["payments"]) amounts.push_back(p["amount"]);
  EXPECT_EQ(amounts, (std::vector<double>{3, 2, 1})) << "the undated payment last";
  // Only 50 of the 60 credit rows are listed, but the balance adds up all 60 of one dollar each.
  // It must therefore be worked out separately from the rows shown.
  EXPECT_EQ(full["credit_rows"].size(), 50u);
  EXPECT_EQ(full["credit"], 60.0);
  // The files are grouped by agreement, and as JSON object keys are text, agreement 1 is found
  // under "1".
  EXPECT_EQ(full["ruo_files"]["1"].size(), 2u);
  EXPECT_EQ(full["privacy"]["orders"], 2);
}

// ---------------------------------------------------------------- customer edit

TEST(CustomerEdit, StatusStampsAndClearsTheBanAndOnlyAnUnblockerMayUnblock) {
  AppServer s(every_page);
  customer("C-001", "Ann", ", status, blocked_cleared", {Value("Active"), Value("c-9")});
  Browser owner = person(s, "olive", "owner");
  Browser clerk = person(s, "otto", "order_entry");
  // An order entry user may block through the form, though not unblock. The posted customer_id is
  // ignored: the id in the address decides which row is saved, so no C-777 appears.
  EXPECT_EQ(location(send(clerk, "/customers/C-001/edit",
                          {{"name", "Ann"}, {"status", "Blocked"}, {"blocked_reason", ""}, {"customer_id", "C-777"}})),
            "/customers/C-001");
  EXPECT_EQ(flashes(clerk),
            ordered_json::array({flash("ok", "Customer saved. Blocked: Blocked from the customer form")}));
  EXPECT_EQ(field("C-001", "blocked_by"), Value("otto"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers WHERE customer_id = 'C-777'").as_int(), 0);
  send(clerk, "/customers/C-001/edit", {{"name", "Ann"}, {"status", "Active"}});
  EXPECT_EQ(flashes(clerk),
            ordered_json::array({flash("error", "Only an owner or a manager can unblock a customer.")}));
  EXPECT_EQ(field("C-001", "status"), Value("Blocked"));
  // A form that leaves the status out isn't an attempt to unblock, so this user may still save a
  // new name on a blocked customer.
  send(clerk, "/customers/C-001/edit", {{"name", "Ann B"}});
  EXPECT_EQ(field("C-001", "name"), Value("Ann B")) << "a form without a status keeps it";
  flashes(clerk);
  // Any status other than Blocked lifts the ban, Inactive included. The reason and the date are
  // emptied with it, while the list of cleared ids stays, because it is about other customers.
  send(owner, "/customers/C-001/edit", {{"name", "Ann"}, {"status", "Inactive"}, {"next", "https://evil.com/x"}});
  EXPECT_EQ(field("C-001", "status"), Value("Inactive"));
  EXPECT_TRUE(field("C-001", "blocked_reason").is_none());
  EXPECT_TRUE(field("C-001", "blocked_at").is_none());
  EXPECT_EQ(field("C-001", "blocked_cleared"), Value("c-9"));
  flashes(owner);
  // A price list that isn't a number is refused like one that doesn't exist, and the user is sent
  // back to the edit page instead of the customer page.
  EXPECT_EQ(location(send(owner, "/customers/C-001/edit", {{"price_list_id", "abc"}})), "/customers/C-001/edit");
  EXPECT_EQ(flashes(owner),
            ordered_json::array({flash("error", "Not saved: that price list doesn't exist. Pick one from the list.")}));
  EXPECT_EQ(location(send(owner, "/customers/C-001/edit", {{"notes", "hi"}, {"next", "/customers"}})), "/customers");
}

TEST(CustomerEdit, StopsForALookalikeOnlyWhenContactDetailsChange) {
  AppServer s(json_pages);
  blocked("C-001", "Mallory", "mal@example.com", "555 123 4567");
  customer("C-002", "Ann", ", phone, city", {Value("555 999 0000"), Value("Austin")});
  Browser b = browser(s);
  // The new name is the same as the blocked customer's, but the lookalike check runs only when a
  // contact detail such as phone or email changes.
  EXPECT_EQ(send(b, "/customers/C-002/edit", {{"name", "Mallory"}, {"city", "Dallas"}})->status, 302)
      << "a name or city alone is no contact change";
  flashes(b);
  // The stopped form is the stored row with the typed values laid over it: notes come from the
  // post, and city, which wasn't sent, from the save before. The phone in the database stays as it
  // was.
  auto stopped = page_of_post(send(b, "/customers/C-002/edit", {{"phone", "5551234567"}, {"notes", "typed"}}));
  EXPECT_EQ(stopped["blocked_hits"].size(), 1u);
  EXPECT_EQ(stopped["form"]["notes"], "typed");
  EXPECT_EQ(stopped["form"]["city"], "Dallas") << "the stored row beneath";
  EXPECT_EQ(field("C-002", "phone"), Value("555 999 0000"));
  flashes(b);
  // The override saves the new phone and records c-001 as cleared in one go, which is why the same
  // number written with dashes goes straight through next.
  send(b, "/customers/C-002/edit", {{"phone", "5551234567"}, {"blocked_choice", "override"}});
  EXPECT_EQ(field("C-002", "blocked_cleared"), Value("c-001"));
  flashes(b);
  EXPECT_EQ(send(b, "/customers/C-002/edit", {{"phone", "555-123-4567"}})->status, 302)
      << "a cleared blocked customer never stops the save";
  EXPECT_EQ(send(b, "/customers/C-002/edit", {{"email", "mal@example.com"}, {"status", "Blocked"}})->status, 302)
      << "no lookalike check when the save blocks";
}

TEST(CustomerEdit, MarksHandEditsOfFollowedDetailsButNotSpacing) {
  AppServer s(every_page);
  customer("C-001", "Ann", ", phone, city, notes", {Value("555 1234"), Value("Austin"), Value("x")});
  Browser b = browser(s);
  // Only city is marked. The phone differs by one extra space, email was NULL and is sent empty,
  // and notes does change but isn't one of the details followed from the store.
  send(b, "/customers/C-001/edit",
       {{"name", "Ann"}, {"phone", "555  1234"}, {"city", "Dallas"}, {"notes", "y"}, {"email", ""}});
  auto c = db::connect();
  std::vector<std::string> marked;
  for (const auto& r :
       c->execute("SELECT field, edited_at, edited_by FROM customer_fields ORDER BY field").fetchall()) {
    marked.push_back(r["field"].str());
    EXPECT_FALSE(r["edited_at"].is_none());
    EXPECT_FALSE(r["edited_by"].is_none()) << "the owner at this computer";
  }
  EXPECT_EQ(marked, (std::vector<std::string>{"city"})) << "spacing alone, and a field left empty, are no edit";
}

// ---------------------------------------------------------------- store links and store credit

TEST(StoreLinks, TakeTheStoresValueAndConfirmOrUnlinkAnAccount) {
  AppServer s(every_page);
  customer("C-001", "Ann", ", email", {Value("ann@here.com")});
  customer("C-002", "Bo");
  // edited_at marks the email as changed by hand. Taking the store's value below copies it to the
  // customer and empties this mark again.
  run("INSERT INTO customer_fields (customer_id, field, store_value, edited_at) VALUES ('C-001', 'email', "
      "'ann@store.com', '2026-01-01T00:00:00')");
  // Two accounts in the same store, each linked by email to a different customer, so that C-001
  // can also be tried with an account that isn't its own.
  run("INSERT INTO woo_customer_map (store_id, woo_customer_id, customer_id, by_email) VALUES (1, 5, 'C-001', 1), "
      "(1, 6, 'C-002', 1)");
  Browser b = browser(s);
  EXPECT_EQ(location(send(b, "/customers/C-001/store-value", {{"field", "email"}})), "/customers/C-001#from-store");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Email is now the store's.")}));
  EXPECT_EQ(field("C-001", "email"), Value("ann@store.com"));
  EXPECT_TRUE(scalar("SELECT edited_at FROM customer_fields").is_none());
  // rfind with position 0 returns 0 only when the text begins with this, so the check holds
  // whatever name follows.
  EXPECT_EQ(scalar("SELECT source FROM customer_changes").str().rfind("Store's value taken by ", 0), 0u)
      << "with sign-in off, by the owner at this computer";
  send(b, "/customers/C-001/store-value", {{"field", "notes"}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("warn", "Nothing to take from the store for that.")}));

  // The whole value has to be a number: "5x" is answered with 400 and isn't read as account 5.
  EXPECT_EQ(send(b, "/customers/C-001/store-account", {{"store_id", "1"}, {"account", "5x"}})->status, 400);
  // "theirs" confirms a link that was only guessed from the email, by setting by_email to 0. The
  // link itself stays, and the unlinking below depends on that.
  EXPECT_EQ(
      location(send(b, "/customers/C-001/store-account", {{"store_id", "1"}, {"account", "5"}, {"action", "theirs"}})),
      "/customers/C-001#store-accounts");
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash("ok", "Store account 5 is now Ann's: its changes come in as usual.")}));
  EXPECT_EQ(scalar("SELECT by_email FROM woo_customer_map WHERE woo_customer_id = 5").as_int(), 0);
  // Account 6 is linked to C-002. The link has to match the customer in the address too, so this
  // changes nothing and only warns.
  send(b, "/customers/C-001/store-account", {{"store_id", "1"}, {"account", "6"}, {"action", "theirs"}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("warn", "That store account isn't linked to this customer.")}));
  // With no action given the account is unlinked, and spaces around the store id are allowed. Only
  // the row for account 6 is left afterwards.
  send(b, "/customers/C-001/store-account", {{"store_id", " 1 "}, {"account", "5"}});
  EXPECT_EQ(flashes(b), ordered_json::array(
                            {flash("ok",
                                   "Store account 5 is no longer linked to Ann. If it orders again, it's matched by "
                                   "email as new.")}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM woo_customer_map").as_int(), 1);
  EXPECT_EQ(send(b, "/customers/C-404/store-value", {{"field", "email"}})->status, 404);
}

TEST(StoreCredit, AddedAndTakenOffByHandButNeverBelowWhatTheyHave) {
  AppServer s(every_page);
  customer("C-001", "Ann");
  Browser b = browser(s);
  // The amount is rounded to cents before it is stored, so 10.004 becomes 10.00 and the balance
  // has no stray fraction.
  EXPECT_EQ(location(send(b, "/customers/C-001/credit", {{"amount", "10.004"}, {"once", "c1"}})),
            "/customers/C-001#credit");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Store credit added: $10.00: Ann has $10.00 now.")}));
  // The same once key as before, so no second credit is added. The next message proves it: with
  // another 10 the balance would be 20.00, and taking off 12 would be allowed.
  send(b, "/customers/C-001/credit", {{"amount", "10"}, {"once", "c1"}});
  flashes(b);
  send(b, "/customers/C-001/credit", {{"amount", "12"}, {"way", "take"}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error", "Ann only has $10.00 of store credit.")}));
  // Taking off stores a negative row, so the balance is the sum: 10.00 less 4.00 leaves 6.00.
  send(b, "/customers/C-001/credit", {{"amount", "4"}, {"way", "take"}, {"note", " oops "}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Store credit taken off: $4.00: Ann has $6.00 now.")}));
  send(b, "/customers/C-001/credit", {{"amount", "0"}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error", "Enter an amount (more than zero).")}));
  // Just two rows exist, so the repeated, the too large and the zero amounts left nothing behind.
  // A missing note becomes "Added by hand", and " oops " is trimmed.
  EXPECT_EQ(scalar("SELECT group_concat(note || ':' || amount, '|') FROM store_credit"),
            Value("Added by hand:10.0|oops:-4.0"));
}

}  // namespace customers_test
}  // namespace kr::integration
