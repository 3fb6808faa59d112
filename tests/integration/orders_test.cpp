// The order routes, new orders, the order page and the write lock, through
// the real server.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "app/app.h"
#include "as_person.h"
#include "core/clock.h"
#include "core/re.h"
#include "helpers/toolkit.h"
#include "page_context/context.h"
#include "page_context/toolkit.h"
#include "pages/orders/routes.h"
#include "paths/paths.h"
#include "site/effects.h"
#include "site/viewer.h"

namespace kr::integration {
namespace orders_test {

using web::Request;
using web::Response;

// The order pages with every placeholder, each answer naming the endpoint
// that gave it, and a page answering the permission and switch tests for
// the person looking, with the number of feature reads the request made.
void order_pages(web::App& app) {
  flashes_page(app);
  // Under an endpoint every signed-in role may open (registered first, so
  // the page group leaves the name to it).
  app.route("/__t/tests", "search_page", {"GET"}, [](Request& r) {
    // The trace callback counts through a pointer to this local, so the trace has to be switched
    // off before the handler returns.
    int reads = 0;
    sqlite3_trace_v2(
        r.conn().handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* n, void* stmt, void*) {
          // The expanded text has the bound values written in, so a query that binds its key still
          // shows 'features' in quotes, where the plain statement text would show only a question
          // mark. SQLite can return null here, and the string it returns is the caller's to free.
          char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
          if (sql && std::string(sql).find("'features'") != std::string::npos) ++*static_cast<int*>(n);
          sqlite3_free(sql);
          return 0;
        },
        &reads);
    Map out;
    // The first answer depends on the person and the endpoint alone. The menu answer is also given
    // the request, and so can take the feature switches into account: with reports off, an owner
    // gets may_pnl_page true and menu_pnl_page false.
    for (const char* e : {"low_stock", "exceptions_page", "pnl_page", "orders", "settings_page"}) {
      out.set(std::string("may_") + e, page_context::_may(site::viewer_of(r), e));
      out.set(std::string("menu_") + e, page_context::_menu_ok(site::viewer_of(r), &r, e));
    }
    // These cover an address with a query, another host, a path no rule has, a fragment, a plain
    // page and a page with an order number in its path.
    for (const char* u : {"/orders?x=1", "https://x.example/orders", "/no/such/page", "/settings#x", "/settings",
                          "/orders/ORD-0001/invoice"})
      out.set(std::string("open ") + u, page_context::_can_open(site::viewer_of(r), &r, u));
    for (const char* s : {"price_lists", "users"})
      out.set(std::string("section_") + s, page_context::_section_on(&r, s));
    // A zero mask and a null callback remove the trace. Without this, a later statement on the
    // same connection would add to a counter that has gone out of scope.
    sqlite3_trace_v2(r.conn().handle(), 0, nullptr, nullptr);
    out.set("feature_reads", reads);
    return Response::json(Value(out));
  });
  app::add_pages(app);
  app::add_placeholders(app);
  // The header is how the tests see which rule took a request. It is empty when no endpoint was
  // chosen, and the method check in the route test depends on that.
  app.after_request("t_endpoint", [](Request& r, Response& resp) { resp.set_header("X-Endpoint", r.endpoint); });
}

int64_t count(const std::string& sql) { return scalar(sql).as_int(); }

// Posts the new-order form with a once code. An empty code is replaced by a random one, so that
// two calls in a row are not taken for the same form sent twice; a test that wants a repeat passes
// its own code. The fields must not hold "once" already, because Params keeps duplicate keys and
// both would be sent.
httplib::Result new_order(Browser& b, httplib::Params fields, const std::string& once = "") {
  fields.emplace("once", once.empty() ? std::to_string(std::rand()) + "x" : once);
  return send(b, "/orders/new", std::move(fields));
}

// Takes the order area's rules from the live router, checks a few fixed places in their order,
// then calls each rule whose page is not built and expects a 501 from the right endpoint. Moving a
// rule in the table can break the places checked here even when every address still works.
TEST(OrderRoutes, EveryRuleReachesItsEndpointInTableOrder) {
  AppServer s(order_pages);
  std::vector<std::string> seen;
  // A rule belongs to the order area if its endpoint or its address starts with one of these
  // prefixes; rfind with position 0 is a starts-with test.
  for (const auto& r : s.app().router().rules())
    if (r.endpoint.rfind("order", 0) == 0 || r.endpoint.rfind("line_", 0) == 0 || r.endpoint.rfind("api_", 0) == 0 ||
        r.rule.rfind("/orders", 0) == 0 || r.rule.rfind("/shipping", 0) == 0 || r.rule.rfind("/refunds", 0) == 0 ||
        r.rule.rfind("/credit", 0) == 0 || r.rule.rfind("/lines", 0) == 0 || r.rule.rfind("/api/", 0) == 0)
      seen.push_back(r.endpoint);
  // The size is checked before the cut because resize would otherwise pad a short list with empty
  // names. Matching rules after the 43rd are dropped, so back() is the rule at index 42.
  ASSERT_GE(seen.size(), 43u);
  seen.resize(43);
  EXPECT_EQ(seen.front(), "order_columns");
  EXPECT_EQ(seen[7], "order_detail");
  EXPECT_EQ(seen.back(), "api_sku");

  Browser b = browser(s);
  // Turns a rule into an address that can be asked for. The step name must be filled in before the
  // last pattern, which would match it too and put an order number there:
  // "/orders/<order_id>/steps/<step>" becomes "/orders/ORD-0001/steps/items". The last pattern has
  // no colon in it, so typed parts need their own replacements.
  auto fill = [](std::string rule) {
    rule = re::sub("<int:[a-z_]+>", "7", rule);
    rule = re::sub("<path:[a-z_]+>", "A/B", rule);
    rule = re::sub("<step>", "items", rule);
    return re::sub("<[a-z_]+>", "ORD-0001", rule);
  };
  for (const auto& r : s.app().router().rules()) {
    // The lookup is by endpoint name, so a second rule that shares an endpoint with one in the
    // list is tried as well.
    if (std::find(seen.begin(), seen.end(), r.endpoint) == seen.end()) continue;
    // Every page of the order area that is built, each tested on its own.
    static const std::set<std::string> built{"api_customer_picks",
                                             "api_lots",
                                             "api_search",
                                             "api_sku",
                                             "credit_delete",
                                             "line_add",
                                             "line_delete",
                                             "line_pack",
                                             "line_quantity",
                                             "line_save",
                                             "order_coa_link_reset",
                                             "order_code",
                                             "order_columns",
                                             "order_delete",
                                             "order_detail",
                                             "order_email",
                                             "order_email_coas",
                                             "order_email_tracking",
                                             "order_invoice",
                                             "order_invoice_pdf",
                                             "order_new",
                                             "order_overpaid_credit",
                                             "order_pack",
                                             "order_photo",
                                             "order_photo_add",
                                             "order_photo_delete",
                                             "order_price_list",
                                             "order_refund",
                                             "order_renumber",
                                             "order_repeat",
                                             "order_reship",
                                             "order_save",
                                             "order_shipping",
                                             "order_steps",
                                             "order_steps_done",
                                             "order_steps_start",
                                             "order_tracking_emailed",
                                             "orders",
                                             "packing_slips",
                                             "payment_add",
                                             "refund_delete",
                                             "shipping_export",
                                             "shipping_import",
                                             "shipping_page"};
    // What is left must be a placeholder, so a page that gets built has to be added to the set
    // above or the 501 check below fails.
    if (built.count(r.endpoint)) continue;
    const std::string path = fill(r.rule);
    const bool get = std::find(r.methods.begin(), r.methods.end(), "GET") != r.methods.end();
    auto res = get ? b.get(path) : send(b, path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 501) << path;
    EXPECT_EQ(res->get_header_value("X-Endpoint"), r.endpoint) << path;
    // For a rule without GET, the same address is asked for by GET. An empty endpoint header means
    // no other rule took it, and then the answer has to be 405 and not 404.
    if (!get) {
      auto wrong = b.get(path);
      // A path that another rule takes by GET is that rule's.
      if (wrong->get_header_value("X-Endpoint").empty()) EXPECT_EQ(wrong->status, 405) << path;
    }
  }
  // The number part of a rule takes digits only, so "abc" and "x" match no rule at all and give
  // 404. An address that exists but not for the method used gives 405, as the post to /orders
  // shows.
  EXPECT_EQ(send(b, "/lines/abc/save")->status, 404);
  EXPECT_EQ(b.get("/refunds/x/delete")->status, 404);
  EXPECT_EQ(send(b, "/orders")->status, 405);
  auto as_page = b.get("/orders/new");
  EXPECT_EQ(as_page->status, 404) << "GET /orders/new is the page of an order named new";
  EXPECT_EQ(as_page->get_header_value("X-Endpoint"), "order_detail");
  // The same address by POST reaches order_new, so the method alone decides between making an
  // order and showing one named "new".
  auto made = new_order(b, {});
  EXPECT_EQ(made->status, 302);
  EXPECT_EQ(made->get_header_value("X-Endpoint"), "order_new");
}

// Makes orders one after another and reads the rows back through separate connections, so what is
// checked has been committed and is not just what the answer said.
TEST(NewOrder, StoresTheRowAndNumbersAfterTheLargest) {
  AppServer s(order_pages);
  run("INSERT INTO price_lists (id, name, active) VALUES (4, 'Clinics', 1)");
  run("INSERT INTO customers (customer_id, name, price_list_id) VALUES ('C-001', 'Ann', 4)");
  run("INSERT INTO customers (customer_id, name) VALUES ('C-002', 'Bo')");
  Browser b = browser(s);
  auto first = new_order(b, {{"customer_id", "C-001"}});
  ASSERT_EQ(first->status, 302);
  EXPECT_EQ(first->get_header_value("Location"), "/orders/ORD-0001");
  auto c = db::connect();
  auto row = c->execute("SELECT * FROM orders WHERE order_id = 'ORD-0001'").fetchone();
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["order_date"].str(), kr::clock::today());
  EXPECT_EQ((*row)["status"].str(), "Pending");
  EXPECT_EQ((*row)["customer_id"].str(), "C-001");
  // The order takes its price list from the customer: C-001 is on list 4, so the order gets 4
  // although the form did not send one.
  EXPECT_EQ((*row)["price_list_id"].as_int(), 4);
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array()) << "no message on success";

  // An empty customer field is stored as NULL, not as an empty string, so the order counts as
  // having no customer.
  auto none = new_order(b, {{"customer_id", ""}});
  EXPECT_EQ(none->get_header_value("Location"), "/orders/ORD-0002");
  EXPECT_TRUE(scalar("SELECT customer_id FROM orders WHERE order_id = 'ORD-0002'").is_none());
  new_order(b, {{"customer_id", "C-002"}});
  EXPECT_TRUE(scalar("SELECT price_list_id FROM orders WHERE order_id = 'ORD-0003'").is_none());

  // The next number is one more than the largest, compared as a number: after 9999 comes 10000,
  // and the number simply grows to five digits. The reship's "-R1" ending must neither break the
  // reading of the number nor count as part of it.
  run("INSERT INTO orders (order_id, status) VALUES ('ORD-9999', 'Pending'), ('ORD-9999-R1', 'Pending')");
  EXPECT_EQ(new_order(b, {})->get_header_value("Location"), "/orders/ORD-10000");
}

// Each of the three posts makes an order, as the rising numbers show; the extra fields only change
// where the person is sent next.
TEST(NewOrder, StepsAndTheNewCustomerForm) {
  AppServer s(order_pages);
  Browser b = browser(s);
  EXPECT_EQ(new_order(b, {{"steps", "1"}})->get_header_value("Location"), "/orders/ORD-0001/steps/items");
  // The session is read straight from the cookie: the text after the first "=" is decoded with the
  // app's own signer. The order's number has to be remembered there when it was started in steps.
  EXPECT_EQ(web::decode_session(s.app().signer(), b.cookie().substr(b.cookie().find('=') + 1)).get("new_in_steps"),
            Value("ORD-0001"));
  EXPECT_EQ(new_order(b, {{"steps", "1"}, {"new_customer", "1"}})->get_header_value("Location"),
            "/customers/new?for_order=ORD-0002&steps=1");
  // Without steps, the new_customer field has no effect and the answer is the ordinary order page.
  EXPECT_EQ(new_order(b, {{"new_customer", "1"}})->get_header_value("Location"), "/orders/ORD-0003");
}

// The second post has the same once code, so it is answered with the first order's address and a
// message, and no second row is made.
TEST(NewOrder, SentTwiceMakesOneOrder) {
  AppServer s(order_pages);
  Browser b = browser(s);
  auto first = new_order(b, {}, "same-code");
  auto second = new_order(b, {}, "same-code");
  EXPECT_EQ(first->get_header_value("Location"), second->get_header_value("Location"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("ok", site::ALREADY_DONE_TEXT)}));
}

// A refused order must leave no trace: no row, no used number and no used once code. The code is
// tried again after a refusal, and the last line makes a real order with it, which gets the very
// first number.
TEST(NewOrder, RefusalsStoreNothingAndFreeTheCodeAndTheNumber) {
  AppServer s(order_pages);
  run("INSERT INTO customers (customer_id, name, status) VALUES ('C-009', '<b>Zed</b>', 'Blocked')");
  Browser b = browser(s);
  auto blocked = new_order(b, {{"customer_id", "C-009"}}, "code-1");
  ASSERT_EQ(blocked->status, 302);
  EXPECT_EQ(blocked->get_header_value("Location"), "/customers/C-009");
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array(
                            {flash("error", "<b>Zed</b> is blocked, so no new orders can be made for them.")}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);

  // With a Referer from this site the person goes back to the page they came from. Only the path
  // and query are kept, so the redirect does not name a host.
  auto from_page = send(b, "/orders/new", {{"customer_id", "C-009"}, {"once", "code-1"}},
                        {{"Referer", s.url("/orders/ORD-0100?tab=1")}});
  EXPECT_EQ(from_page->get_header_value("Location"), "/orders/ORD-0100?tab=1") << "the code was free again";
  // Reading the messages also clears them, which keeps this refusal's message out of the exact
  // comparison made further down.
  flashes(b);
  // A Referer from another host is not followed; the person is sent to the customer's page, as
  // when there is no Referer.
  auto elsewhere =
      send(b, "/orders/new", {{"customer_id", "C-009"}, {"once", "code-2"}}, {{"Referer", "https://evil.example/x"}});
  EXPECT_EQ(elsewhere->get_header_value("Location"), "/customers/C-009");
  flashes(b);

  auto unknown = new_order(b, {{"customer_id", "C-404"}});
  EXPECT_EQ(unknown->status, 302);
  EXPECT_EQ(flashes(b), nlohmann::ordered_json::array({flash("error", pages::routes_orders::NO_SUCH_CUSTOMER)}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);

  // Had one of the refusals kept the code, this post would be treated as a repeat; had one used up
  // a number, the order would not be ORD-0001.
  EXPECT_EQ(new_order(b, {}, "code-1")->get_header_value("Location"), "/orders/ORD-0001");
}

// Eight threads post at the same moment, each with its own browser and its own code, so nothing
// but the numbering under the write lock keeps the orders apart.
TEST(NewOrder, TwoThreadsAtOnceGetDifferentNumbers) {
  AppServer s(order_pages);
  // The vector has its full size before the threads start and each thread writes only its own
  // element, so no lock is needed. It is read after the joins.
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      Browser b = browser(s);
      auto r = new_order(b, {}, "thread-" + std::to_string(i));
      if (r) got[i] = r->get_header_value("Location");
    });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), 8u);
  // The distinct count alone is not enough: one failed request would leave an empty string, which
  // with seven real addresses still makes eight different values. The row count catches that.
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 8);
}

TEST(WriteLock, AnOrderWaitsForAnotherWriterAndThenCompletes) {
  AppServer s(order_pages);
  auto holder = db::connect();
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without a write having to follow, so the
  // lock is surely held before the other thread starts.
  holder->execute_plain("BEGIN IMMEDIATE");
  // This flag is read while the thread is still running and so must be atomic. The location is a
  // plain string because it is read only after join.
  std::atomic<bool> done{false};
  std::string location;
  std::thread t([&] {
    Browser b = browser(s);
    auto r = new_order(b, {});
    if (r) location = r->get_header_value("Location");
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(done) << "the new order waits at the lock";
  holder->commit();
  t.join();
  EXPECT_EQ(location, "/orders/ORD-0001");

  // Another program holding the lock: the sqlite3 shell.
  const std::string cmd = "(echo 'BEGIN IMMEDIATE;'; sleep 1.5; echo 'COMMIT;') | sqlite3 '" +
                          paths::db_path().string() + "' >/dev/null 2>&1 &";
  // The command ends in "&", so system returns straight away and a zero says only that the shell
  // started it. The sleep inside the pipe keeps sqlite3 open, with its transaction, for about 1.5
  // seconds.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Gives sqlite3 time to start and take the lock. About 1100 of the 1500 milliseconds are then
  // left, and the test asks for a wait of at least 700, which leaves some 400 for a slow start or
  // uneven timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto started = std::chrono::steady_clock::now();
  Browser b = browser(s);
  auto r = new_order(b, {});
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r->get_header_value("Location"), "/orders/ORD-0002");
  EXPECT_GE(waited, std::chrono::milliseconds(700));
}

// Here the lock is held until the answer has come back, so the request has to give up by itself.
TEST(WriteLock, ALockNeverFreedGivesTheErrorPageAndWritesNothing) {
  web::AppOptions o;
  o.connect = [] {
    auto c = db::connect();
    // Only connections opened by the app through this hook get the short wait of 300 milliseconds,
    // which lets the test end quickly. The holder below uses an ordinary connection.
    sqlite3_busy_timeout(c->handle(), 300);
    return c;
  };
  AppServer s(order_pages, o);
  auto holder = db::connect();
  holder->execute_plain("BEGIN IMMEDIATE");
  Browser b = browser(s);
  auto r = new_order(b, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  // The holder wrote nothing, so after its rollback any row in the table could only have come from
  // the refused request.
  holder->rollback();
  EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);
}

// Fills an order with something for many parts of the page, draws it with the real templates and
// looks for a few telling pieces of text. The second half asks for the same order as a person with
// the shipping role.
TEST(OrderPage, DrawsTheWholeOrderAndSendsPackersToThePackPage) {
  AppServer s(order_pages);
  run("INSERT INTO customers (customer_id, name, email, whatsapp) VALUES ('C-001', 'Ann', 'ann@x.example', "
      "'+1 555 123 4567')");
  run("INSERT INTO products (sku, product_name, retail_price) VALUES ('A', 'Alpha', 20)");
  run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('A-1', 'A', 10, 'Available')");
  run("INSERT INTO promo_codes (code, active, expiry_date, discount_type, discount_value) VALUES "
      "('OLD10', 0, '2020-01-01', 'percent', 10), ('LIVE', 1, NULL, 'amount', 5)");
  run("INSERT INTO orders (order_id, order_date, status, customer_id, promo_code, tracking_number) VALUES "
      "('ORD-0001', '2026-01-05', 'Pending', 'C-001', 'old10', '1Z999')");
  run("INSERT INTO orders (order_id, status, reship_of) VALUES ('ORD-0001-R1', 'Pending', 'ORD-0001')");
  run("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ORD-0001', 1, 'A', 'A-1', 2)");
  run("INSERT INTO payments (order_id, date, amount, method) VALUES ('ORD-0001', '2026-01-06', 10, 'Cash')");
  // The first six mails are of kind "invoice" and the seventh is a "test" mail.
  for (int i = 0; i < 7; ++i)
    run("INSERT INTO email_log (order_id, kind, subject) VALUES ('ORD-0001', ?, 'mail')",
        {Value(i == 6 ? "test" : "invoice")});

  Browser b = browser(s);
  // The number is given in small letters and must still find ORD-0001, and photos=1 is what makes
  // the page arrive with a section already open. The WhatsApp link checked below is the stored
  // number with everything but its digits removed.
  auto page = b.get("/orders/ord-0001?photos=1");
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Order ORD-0001"), std::string::npos);
  EXPECT_NE(page->body.find("https://wa.me/15551234567"), std::string::npos);
  EXPECT_NE(page->body.find("ORD-0001-R1"), std::string::npos);
  EXPECT_NE(page->body.find("<details open>"), std::string::npos);
  EXPECT_EQ(b.get("/orders/ORD-0404")->status, 404);

  make_user("boss", "owner");
  const int64_t packer = make_user("packer", "shipping");
  Browser p = browser(s, packer);
  auto sent = p.get("/orders/ORD-0001");
  EXPECT_EQ(sent->status, 302);
  EXPECT_EQ(sent->get_header_value("Location"), "/orders/ORD-0001/pack");
  EXPECT_EQ(p.get("/orders/ORD-0404")->status, 404) << "unknown comes before the pack page";
}

// Replaces the template engine with one that writes the values out as JSON, so the test can check
// what the page hands over without reading HTML.
TEST(OrderPage, HandsTheTemplateEveryName) {
  AppServer s([](web::App& app) {
    order_pages(app);
    app.set_renderer([](const std::string& name, const Map& ctx) {
      Map out{{"template", name}};
      for (const char* k : {"order",
                            "customer",
                            "codes",
                            "order_code",
                            "held_by_person",
                            "store_address",
                            "custom_status",
                            "custom_files",
                            "fees_in_use",
                            "code_discount_now",
                            "order_prices",
                            "kits",
                            "order_listed",
                            "plist_summary",
                            "customer_list",
                            "price_lists",
                            "photos",
                            "photos_open",
                            "tax_shipping",
                            "reships",
                            "ruo",
                            "ruo_customer",
                            "ruo_current",
                            "ruo_unapproved",
                            "tracking_email",
                            "original_exists",
                            "lines",
                            "payments",
                            "refunds",
                            "store_credit",
                            "money_changes",
                            "proofs",
                            "emails",
                            "email_ready",
                            "customers",
                            "products",
                            "stock",
                            "lot_choices",
                            "usual_skus"}) {
        // This runs for every template drawn by this server, so the test may ask only for order
        // pages; another page would fail for lacking these names.
        EXPECT_TRUE(ctx.contains(k)) << k;
        out.set(k, ctx.get(k));
      }
      return json::dumps(Value(out));
    });
  });
  run("INSERT INTO customers (customer_id, name, email) VALUES ('C-001', 'Ann', 'ann@x.example')");
  // LIVE is active with no end date, GONE is active but past its date, and OLD10 is both switched
  // off and past its date. Only LIVE is on offer by its own merits; OLD10 is listed because the
  // order uses it, and GONE is left out.
  run("INSERT INTO promo_codes (code, active, expiry_date, discount_type, discount_value) VALUES "
      "('OLD10', 0, '2020-01-01', 'percent', 10), ('LIVE', 1, NULL, 'amount', 5), ('GONE', 1, '2020-01-01', "
      "'amount', 1)");
  run("INSERT INTO orders (order_id, status, customer_id, promo_code, tracking_number) VALUES "
      "('ORD-0001', 'Pending', 'C-001', 'old10', '1Z999'), ('ORD-0002', 'Pending', NULL, NULL, '1Z1')");
  run("INSERT INTO payments (order_id, date, amount) VALUES ('ORD-0001', '2026-01-06', 1), ('ORD-0001', '', 2)");
  // Five rows more than the page shows, so the 60 checked below proves that the list is cut.
  for (int i = 0; i < 65; ++i)
    run("INSERT INTO money_history (order_id, record, field) VALUES ('ORD-0001', 'orders', 'x')");
  // Six invoices and one test mail: leaving out the test mail gives six, and the limit then cuts
  // them to five. Neither rule alone would satisfy both checks below.
  for (int i = 0; i < 7; ++i)
    run("INSERT INTO email_log (order_id, kind) VALUES ('ORD-0001', ?)", {Value(i == 6 ? "test" : "invoice")});
  Browser b = browser(s);
  auto j = *json::parse(b.get("/orders/ORD-0001")->body);
  EXPECT_EQ(j["template"], "order_detail.html");
  std::vector<std::string> codes;
  for (const auto& c : j["codes"]) codes.push_back(c["code"]);
  EXPECT_EQ(codes, (std::vector<std::string>{"LIVE", "OLD10"})) << "the order's own code whatever its state";
  // The order holds "old10" and the code is stored as "OLD10", so the lookup must ignore case.
  EXPECT_EQ(j["order_code"]["code"], "OLD10");
  EXPECT_EQ(j["payments"][0]["date"], "") << "undated payments first";
  EXPECT_EQ(j["money_changes"].size(), 60u);
  EXPECT_EQ(j["emails"].size(), 5u);
  for (const auto& e : j["emails"]) EXPECT_NE(e["kind"], "test");
  EXPECT_EQ(j["tracking_email"]["to"], "ann@x.example");
  EXPECT_EQ(j["photos_open"], false);

  // ORD-0002 has a tracking number but no customer, so there is nobody to write to and
  // tracking_email is null. Store credit and ruo_unapproved still get plain values, 0.0 and false,
  // instead of null.
  auto bare = *json::parse(b.get("/orders/ORD-0002")->body);
  for (const char* k : {"customer", "ruo_customer", "customer_list", "ruo", "tracking_email", "order_code"})
    EXPECT_TRUE(bare[k].is_null()) << k;
  EXPECT_EQ(bare["store_credit"], 0.0);
  EXPECT_EQ(bare["ruo_unapproved"], false);
}

// The order page's customer picker offers a short list, not every customer:
// the order's own and the newest orders' customers, and a search for the rest
// with look-alike names told apart by their numbers.
TEST(CustomerPicker, AShortListAndASearchWithNumbersBesideLookAlikes) {
  AppServer s([](web::App& app) {
    order_pages(app);
    app.set_renderer([](const std::string&, const Map& ctx) {
      return json::dumps(
          Value(Map{{"customer_options", ctx.get("customer_options")}, {"customers", ctx.get("customers")}}));
    });
  });
  // The first two names differ only in case and a trailing space, which is what makes them look
  // alike. Bo Ng is there for the email: "annex" contains "ann", though the name does not.
  run("INSERT INTO customers (customer_id, name, email) VALUES ('C-001', 'Ann Lee', 'ann@x.example'), "
      "('C-002', 'ann lee ', NULL), ('C-003', 'Bo Ng', 'bo@annex.example'), ('C-004', 'Cy Po', NULL)");
  // Adds 55 customers, Zed 5 to Zed 59, none with an order: enough to overrun the search limit of
  // 20 and to show that the short list leaves them out.
  for (int i = 5; i < 60; ++i)
    run("INSERT INTO customers (customer_id, name) VALUES (?, ?)",
        {Value("C-0" + std::to_string(i)), Value("Zed " + std::to_string(i))});
  // By date the newest order is ORD-0002 for C-003. C-004 has two orders, one of them the order
  // being shown, and must still appear only once in the list.
  run("INSERT INTO orders (order_id, status, order_date, customer_id) VALUES ('ORD-0001', 'Pending', '2026-01-01', "
      "'C-004'), ('ORD-0002', 'Pending', '2026-01-03', 'C-003'), ('ORD-0003', 'Pending', '2026-01-02', 'C-004')");
  Browser b = browser(s);
  auto page = *json::parse(b.get("/orders/ORD-0001")->body);
  EXPECT_EQ(page["customer_options"], nlohmann::ordered_json::parse(R"([["", "No customer"], ["C-004", "Cy Po"],
                                                              ["C-003", "Bo Ng"]])"))
      << "its own customer, then the newest orders' others";
  // The rows cover the two real customers and not the "No customer" choice. They are sorted by
  // name, Bo before Cy, unlike the options, which start with the order's own customer.
  ASSERT_EQ(page["customers"].size(), 2u);
  EXPECT_EQ(page["customers"][0]["customer_id"], "C-003") << "their rows, by name";

  auto picks = [&](const std::string& q) {
    auto r = b.get("/api/customer-picks?q=" + q);
    EXPECT_EQ(r->status, 200);
    return json::parse(r->body)->at("customers");
  };
  // The label keeps the name as stored, so "ann lee " with its trailing space shows two spaces
  // before its number. Bo Ng resembles nobody and gets no number.
  EXPECT_EQ(picks("ann"), nlohmann::ordered_json::parse(R"j([{"id": "C-001", "label": "Ann Lee (C-001)"},
                                                    {"id": "C-002", "label": "ann lee  (C-002)"},
                                                    {"id": "C-003", "label": "Bo Ng"}])j"))
      << "name or email; look-alikes carry their numbers";
  EXPECT_EQ(picks("Zed").size(), 20u) << "a short list";
  // The search also looks at customer numbers, and ignores case there too.
  EXPECT_EQ(picks("c-004"), nlohmann::ordered_json::parse(R"([{"id": "C-004", "label": "Cy Po"}])"));
  EXPECT_EQ(picks("nobody"), nlohmann::ordered_json::array());
}

// A test route makes a list of as many rows as its address says, so the limit can be tried exactly
// at its edge: 300 rows are shown whole, while 301 are cut to 300 and come with a link to the full
// list.
TEST(PageTests, FirstRowsOfALongList) {
  AppServer s([](web::App& app) {
    order_pages(app);
    app.route("/__t/rows/<int:n>", "t_rows", {"GET"}, [](Request& r) {
      std::vector<int> rows(std::stoul(r.view_arg("n")));
      auto [shown, link] = page_context::_first_rows(&r, std::move(rows));
      return Response::json(Value(Map{{"shown", Value(static_cast<int64_t>(shown.size()))}, {"link", Value(link)}}));
    });
  });
  Browser b = browser(s);
  auto ask = [&](const std::string& path) { return *json::parse(b.get(path)->body); };
  EXPECT_EQ(ask("/__t/rows/300"), nlohmann::ordered_json::parse(R"({"link": null, "shown": 300})"));
  // The link is built from the request's own query with all=1 added. A key given twice keeps its
  // first value only, so k=1&k=2 becomes k=1.
  EXPECT_EQ(ask("/__t/rows/301?k=1&k=2"),
            nlohmann::ordered_json::parse(R"({"link": "/__t/rows/301?k=1&all=1", "shown": 300})"));
  // Any non-empty value asks for the whole list, even 0, and then there is no link.
  EXPECT_EQ(ask("/__t/rows/301?all=0"), nlohmann::ordered_json::parse(R"({"link": null, "shown": 301})"));
  EXPECT_EQ(ask("/__t/rows/400?all=&q=x"),
            nlohmann::ordered_json::parse(R"({"link": "/__t/rows/400?all=1&q=x", "shown": 300})"))
      << "an empty all asks for nothing and keeps its place";
}

TEST(PageTests, MenusAddressesSectionsAndOneFeatureRead) {
  AppServer s(order_pages);
  const int64_t viewer = make_user("viewer", "read_only");
  const int64_t clerk = make_user("clerk", "order_entry");
  const int64_t boss = make_user("boss", "owner");
  // The switches are written after the server has started, so the first request below has to read
  // them from the database.
  run("INSERT OR REPLACE INTO meta (k, v) VALUES ('features', '{\"wholesale\": false, \"reports\": false}')");
  auto ask = [&](int64_t uid) {
    Browser b = browser(s, uid);
    auto r = b.get("/__t/tests");
    EXPECT_EQ(r->status, 200);
    return *json::parse(r->body);
  };
  auto ro = ask(viewer);
  // The role allows the page but the menu leaves it out, so the two answers must not be used in
  // place of each other.
  EXPECT_EQ(ro["may_low_stock"], true);
  EXPECT_EQ(ro["menu_low_stock"], false);
  EXPECT_EQ(ro["may_exceptions_page"], true);
  EXPECT_EQ(ro["menu_exceptions_page"], false);
  EXPECT_EQ(ro["open /orders?x=1"], ro["may_orders"]);
  // Addresses that match no page here, on another host or unknown, are answered with true: the
  // test refuses only pages it can recognise.
  EXPECT_EQ(ro["open https://x.example/orders"], true);
  EXPECT_EQ(ro["open /no/such/page"], true);
  EXPECT_EQ(ro["open /settings#x"], true) << "only the query is cut: the fragment makes the match fail";
  EXPECT_EQ(ro["open /settings"], false);
  // The wholesale switch is off and takes the price lists section with it; the users section does
  // not depend on either switch set above.
  EXPECT_EQ(ro["section_price_lists"], false);
  EXPECT_EQ(ro["section_users"], true);
  EXPECT_EQ(ro["feature_reads"], 1) << "the switches changed just before: read once, for every question";

  auto oe = ask(clerk);
  // The same page is missing from the read-only person's menu under the same switches, so here it
  // is the role that makes the difference.
  EXPECT_EQ(oe["menu_exceptions_page"], true);
  EXPECT_EQ(oe["open /orders/ORD-0001/invoice"], true);

  auto owner = ask(boss);
  EXPECT_EQ(owner["menu_pnl_page"], false) << "reports off hides P&L from everybody";
  EXPECT_EQ(owner["may_pnl_page"], true);
  EXPECT_EQ(owner["open /settings"], true);
  // Read at most once a request; a connection that saw the database
  // unchanged since may answer from what it kept.
  EXPECT_LE(owner["feature_reads"].get<int>(), 1);
  EXPECT_LE(oe["feature_reads"].get<int>(), 1);
}

}  // namespace orders_test
}  // namespace kr::integration
