// The order list, its column picker, the two list preferences and the pack
// page, through the real server.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>

#include "app/app.h"
#include "as_person.h"
#include "page_context/lists.h"
#include "site/tables.h"

namespace kr::integration {
namespace order_list_test {

using nlohmann::ordered_json;
using web::Request;
using web::Response;

// The keys the order list hands its template.
const char* SHOWN[] = {"orders",
                       "order_count",
                       "show_all",
                       "first_shown",
                       "newer",
                       "older",
                       "status",
                       "shipped",
                       "q",
                       "paid",
                       "store",
                       "code",
                       "to_ship",
                       "used_codes",
                       "no_agreement",
                       "totals",
                       "col_offered",
                       "col_shown",
                       "cols",
                       "beneath",
                       "list_view",
                       "col_labels",
                       "finance_preset",
                       "finance_on",
                       "order",
                       "customer",
                       "lines",
                       "lots",
                       "photos",
                       "photos_open",
                       "reships",
                       "ruo",
                       "ruo_customer",
                       "tracking_email",
                       "next_order",
                       "pack_page",
                       "pack_title",
                       "ship_next",
                       "step",
                       "steps",
                       "here",
                       "ruo_on",
                       "people",
                       "products",
                       "order_prices",
                       "kits",
                       "stock",
                       "lot_choices",
                       "usual_skus",
                       "back_to",
                       "codes",
                       "price_lists",
                       "addr",
                       "warnings"};

// Rows the order list's statement stepped in the last request, and the
// statements reading the pack page's lot records.
std::atomic<int> rows_read{0};
// Both counters are atomics because request handling writes them while the test body reads them.
// They describe one request only, so a test must load them before it asks for another page.
std::atomic<int> lot_reads{0};

// Registers the pages plus a hook that runs before each request and counts what SQLite does on
// that request's connection. Tests that check the real HTML start the server with this, those that
// check template values with json_pages.
void pages(web::App& app) {
  every_page(app);
  app.before_request("t_rows", [](Request& r) -> std::optional<Response> {
    // Zeroed per request, so figures never add up over a test: a page that runs no lot query
    // leaves lot_reads at 0 even after one that ran it.
    rows_read = 0;
    lot_reads = 0;
    // SQLite keeps a single trace callback per connection, so installing it again on a reused
    // connection replaces the old one and no row is counted twice.
    sqlite3_trace_v2(
        r.conn().handle(), SQLITE_TRACE_ROW | SQLITE_TRACE_STMT,
        [](unsigned kind, void*, void* stmt, void*) {
          // For both event kinds the third argument is the prepared statement. sqlite3_sql gives
          // its text with the placeholders still in it, so the searches below don't depend on the
          // values bound.
          const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
          // Building a std::string from a null pointer is undefined, so a missing text becomes an
          // empty one that matches nothing.
          const std::string text = sql ? sql : "";
          // The whole view's rows, or the figures of the page's orders.
          if (kind == SQLITE_TRACE_ROW && (text.find("FROM v_order WHERE 1=1") != std::string::npos ||
                                           text.find("FROM orders WHERE order_id IN") != std::string::npos))
            ++rows_read;
          // The statement event comes when a statement starts to run, not per row, so the figure
          // is the number of lot queries however many lots they return.
          if (kind == SQLITE_TRACE_STMT && text.find("FROM lots l LEFT JOIN products") != std::string::npos)
            ++lot_reads;
          return 0;
        },
        nullptr);
    // An empty optional means the hook has no answer of its own and the request goes on to its
    // page.
    return std::nullopt;
  });
}

// The list's template values as JSON.
void json_pages(web::App& app) {
  // The same routes and counters as the HTML tests use, so rows_read and lot_reads work here too.
  // Only the renderer differs.
  pages(app);
  app.set_renderer([](const std::string& name, const Map& ctx) {
    Map out{{"template", Value(name)}};
    // A key missing from the context is left out instead of written as null, so a test can tell
    // "not handed over" with contains() from "handed over empty" with is_null().
    for (const char* k : SHOWN)
      if (ctx.contains(k)) out.set(k, ctx.get(k));
    return json::dumps(Value(out));
  });
}

// Needs a server started with json_pages, since the body is parsed as JSON. A failed request is
// reported without stopping the test, and the empty object returned lets the checks that follow
// fail in their turn.
ordered_json page(Browser& b, const std::string& path) {
  auto r = b.get(path);
  EXPECT_TRUE(r && r->status == 200) << path << " answered " << (r ? r->status : -1);
  if (!r || r->status != 200) return ordered_json::object();
  return *json::parse(r->body);
}

// Keeps the order of the page's list, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> ids(const ordered_json& p) {
  std::vector<std::string> out;
  for (const auto& o : p["orders"]) out.push_back(o["order_id"]);
  return out;
}

// Inserts an order directly, past the forms. more_cols is spliced in right after "shipping", so it
// must start with a comma and name as many columns as more has values: ", ship_date" with one
// value gives five columns and five placeholders.
void order(const std::string& id, const std::string& day, const std::string& status, double shipping,
           const std::string& more_cols = "", const db::Params& more = {}) {
  db::Params p{Value(id), Value(day), Value(status), Value(shipping)};
  std::string qs;
  // Column names can't be bound, so they come in as text, while each value gets its own
  // placeholder and is bound after the four fixed ones.
  for (const auto& v : more) {
    p.push_back(v);
    qs += ", ?";
  }
  run("INSERT INTO orders (order_id, order_date, status, shipping" + more_cols + ") VALUES (?, ?, ?, ?" + qs + ")", p);
}

// With no order lines, an order's total here is its shipping, so paying that same amount settles
// it.
void paid(const std::string& id, double amount) {
  run("INSERT INTO payments (order_id, date, amount, method) VALUES (?, '2026-01-01', ?, 'Cash')",
      {Value(id), Value(amount)});
}

// Makes an account with the role (and an owner, without whom sign-in stays
// off) and returns its id.
int64_t signed_in(const std::string& name, const std::string& role) {
  // The count lets a test sign in several people: the second call finds the owner already there
  // and doesn't insert olive again.
  if (scalar("SELECT COUNT(*) FROM users WHERE role = 'owner'").as_int() == 0) make_user("olive", "owner");
  return make_user(name, role);
}

// Research-use warnings on: the agreements are kept here, not on a website.
void ruo_records() { run("INSERT OR REPLACE INTO meta (k, v) VALUES ('ruo_mode', 'records')"); }

// Six orders, one of each kind the filters tell apart.
void six_orders() {
  run("INSERT INTO customers (customer_id, name) VALUES ('C-001', 'Zed Alpha')");
  // Nothing is paid on it and its due date is long past, which makes it the one overdue order.
  order("ORD-0001", "2026-01-01", "Pending", 10, ", promo_code, due_date", {Value("SAVE"), Value("2000-01-01")});
  // The stored status stays Pending although a ship date is set. The filters must go by the date
  // and treat it as shipped.
  order("ORD-0002", "2026-01-02", "Pending", 20, ", ship_date, tracking_number", {Value("2026-01-03"), Value("1Z999")});
  order("ORD-0003", "2026-01-03", "Delivered", 30, ", ship_date", {Value("2026-01-04")});
  // Unpaid but cancelled, so it must come out under neither "owed" nor "full".
  order("ORD-0004", "2026-01-04", "Cancelled", 40, ", ship_date", {Value("2026-01-05")});
  order("ORD-0005", "2026-01-05", "Refunded", 50, ", ship_date", {Value("2026-01-06")});
  // The only order with a customer, which the search by name and the missing agreement rely on.
  // Its code is in lower case and differs from SAVE, so the two codes stay apart.
  order("ORD-0006", "2026-01-06", "Pending", 5, ", customer_id, promo_code", {Value("C-001"), Value("other")});
  // Each payment equals the order's shipping, leaving a balance of zero on these three. ORD-0001
  // and ORD-0006 still owe 10 and 5.
  paid("ORD-0002", 20);
  paid("ORD-0003", 30);
  paid("ORD-0005", 50);
  // The order id is in lower case on purpose: the store filter and the search by store number must
  // still link the row to ORD-0006.
  run("INSERT INTO woo_orders (store_id, woo_id, number, state, order_id) VALUES (2, 77, '1234', 'imported', "
      "'ord-0006')");
}

TEST(OrderList, EachFilterSelectsItsOrders) {
  AppServer s(json_pages);
  six_orders();
  Browser b = browser(s);
  using V = std::vector<std::string>;
  // Newest first, the order the list keeps when no filter narrows it.
  const V every{"ORD-0006", "ORD-0005", "ORD-0004", "ORD-0003", "ORD-0002", "ORD-0001"};
  // Each query stands beside the ids it must give, newest first. ORD-0002 is found by
  // status=Shipped and not by status=Pending, so Pending with shipped=yes gives nothing. Unknown
  // values differ by filter: shipped=maybe and store=two are ignored, while status=Lost and
  // store=3 match no order. The encoded "% 20save% 20" is trimmed and matched whatever its case,
  // and the underscore and percent sign in a search act as wildcards.
  struct Case {
    std::string query;
    V expected;
  } cases[] = {
      {"", every},
      {"status=Shipped", {"ORD-0002"}},
      {"status=Pending", {"ORD-0006", "ORD-0001"}},
      {"status=Delivered", {"ORD-0003"}},
      {"status=Lost", {}},
      {"status=Pending&shipped=yes", {}},
      {"shipped=yes", {"ORD-0005", "ORD-0004", "ORD-0003", "ORD-0002"}},
      {"shipped=no", {"ORD-0006", "ORD-0001"}},
      {"shipped=maybe", every},
      {"paid=owed", {"ORD-0006", "ORD-0001"}},
      {"paid=full", {"ORD-0005", "ORD-0003", "ORD-0002"}},
      {"paid=overdue", {"ORD-0001"}},
      {"code=any", {"ORD-0006", "ORD-0001"}},
      {"code=none", {"ORD-0005", "ORD-0004", "ORD-0003", "ORD-0002"}},
      {"code=%20save%20", {"ORD-0001"}},
      {"q=%231234", {"ORD-0006"}},
      {"q=zed", {"ORD-0006"}},
      {"q=1z9", {"ORD-0002"}},
      {"q=ord-000", every},
      {"q=ORD_000%25", every},
      {"store=none", {"ORD-0005", "ORD-0004", "ORD-0003", "ORD-0002", "ORD-0001"}},
      {"store=2", {"ORD-0006"}},
      {"store=3", {}},
      {"store=two", every},
  };
  // The count is checked beside the ids because it is a value of its own in the context and could
  // drift from the rows drawn.
  for (const auto& c : cases) {
    auto p = page(b, "/orders?" + c.query);
    EXPECT_EQ(ids(p), c.expected) << c.query;
    EXPECT_EQ(p["order_count"], c.expected.size()) << c.query;
  }
  // The filters are handed back trimmed but in the case typed, so the form shows what was asked
  // for.
  auto p = page(b, "/orders?code=%20SAVE%20&q=%20zed%20&status=x");
  EXPECT_EQ(p["code"], "SAVE");
  EXPECT_EQ(p["q"], "zed");
  EXPECT_EQ(p["to_ship"], 2) << "Pending and not sent, whatever the filters";
  // Both stored codes are offered although the filter in force names only one, so the choice
  // doesn't shrink to the current selection.
  EXPECT_EQ(p["used_codes"], ordered_json::parse(R"(["SAVE", "other"])"));
}

TEST(OrderList, CountAndTotalsCoverEveryMatchWhileAtMost301RowsAreRead) {
  AppServer s(json_pages);
  {
    // Written on a connection of its own in one transaction. The server's connection sees none of
    // these rows until the commit below.
    auto c = db::connect();
    // Gives ORD-1001 to ORD-1304, each worth 1, so a sum of them is also a count. With the two
    // orders after them there are 306.
    for (int i = 1; i <= 304; ++i)
      c->execute("INSERT INTO orders (order_id, order_date, status, shipping) VALUES (?, '2026-02-01', 'Pending', 1)",
                 {Value("ORD-" + std::to_string(1000 + i))});
    // The amount is far above all the others together, so a total that wrongly took in the
    // cancelled order would stand out at once.
    c->execute(
        "INSERT INTO orders (order_id, order_date, status, shipping) VALUES ('ORD-2000', '2026-01-01', "
        "'Cancelled', 1000)");
    c->execute(
        "INSERT INTO orders (order_id, order_date, status, shipping) VALUES ('ORD-3000', '2026-01-01', "
        "'Refunded', 7)");
    c->commit();
  }
  Browser b = browser(s);
  // The empty paid filter is kept in the address to show that the links built below repeat the
  // query as it was given.
  auto p = page(b, "/orders?paid=&q=ORD");
  // 300 rows are drawn and one more is read, which is enough to know that an older page exists.
  // This must be read before the next request clears the counter.
  EXPECT_EQ(rows_read.load(), 301) << "the list reads 301 rows, not 306";
  EXPECT_EQ(p["orders"].size(), 300u);
  EXPECT_EQ(p["order_count"], 306);
  EXPECT_EQ(p["show_all"], "/orders?paid=&q=ORD&all=1");
  EXPECT_DOUBLE_EQ(p["totals"]["revenue"].get<double>(), 304 + 7) << "cancelled never totalled, refunded is";
  // Nothing has been paid, so what is due equals the revenue: 304 orders at 1 plus the refunded 7.
  EXPECT_DOUBLE_EQ(p["totals"]["due"].get<double>(), 304 + 7);

  // With all=1 every match is read and drawn, and there is no further link to offer.
  auto all = page(b, "/orders?paid=&q=ORD&all=1");
  EXPECT_EQ(rows_read.load(), 306);
  EXPECT_EQ(all["orders"].size(), 306u);
  EXPECT_TRUE(all["show_all"].is_null());
  EXPECT_EQ(all["totals"], p["totals"]) << "both ways give the same totals";
  auto none = page(b, "/orders?store=none");
  EXPECT_EQ(none["orders"].size(), 300u) << "the full read still draws 300";
  EXPECT_EQ(none["order_count"], 306);
  EXPECT_EQ(none["totals"], p["totals"]);

  // The next page holds the rest, the totals still those of every match.
  EXPECT_EQ(p["older"], "/orders?paid=&q=ORD&page=2");
  EXPECT_TRUE(p["newer"].is_null());
  // 306 matches less the first 300 leave 6 rows, the first of them being number 301. The link back
  // to page one carries no page number.
  auto second = page(b, "/orders?paid=&q=ORD&page=2");
  EXPECT_EQ(rows_read.load(), 6);
  EXPECT_EQ(second["orders"].size(), 6u);
  EXPECT_EQ(second["first_shown"], 301);
  EXPECT_EQ(second["newer"], "/orders?paid=&q=ORD");
  EXPECT_TRUE(second["older"].is_null());
  EXPECT_EQ(second["show_all"], "/orders?paid=&q=ORD&all=1") << "the last page offers them all too";
  EXPECT_EQ(second["order_count"], 306);
  EXPECT_EQ(second["totals"], p["totals"]);
  // ORD-3000 has the same date as ORD-2000, so between equal days the higher id comes first.
  EXPECT_EQ(ids(second).back(), "ORD-2000") << "the oldest last";
  // Zero, a negative, a word and a number too large for 32 bits all fall back to page one. A valid
  // number past the end, such as 9 below, is taken as asked and gives an empty page.
  for (const char* typed : {"0", "-1", "two", "99999999999"})
    EXPECT_EQ(page(b, std::string("/orders?paid=&q=ORD&page=") + typed)["first_shown"], 1) << typed;
  EXPECT_TRUE(page(b, "/orders?paid=&q=ORD&page=9")["orders"].empty());
  // The money filters page the same way.
  auto owed = page(b, "/orders?paid=owed&page=2");
  EXPECT_EQ(owed["orders"].size(), 5u) << "305 owe: every one but the cancelled";
  EXPECT_EQ(owed["order_count"], 305);
  // Page three has no rows, yet the count still covers every match, so it can't be derived from
  // the rows of the page.
  EXPECT_EQ(page(b, "/orders?paid=owed&page=3")["order_count"], 305);

  auto empty = page(b, "/orders?q=nothing-like-it");
  EXPECT_EQ(empty["order_count"], 0);
  // A SQL sum over no rows is NULL, so these must be turned into zeros before the template gets
  // them.
  for (const char* k : {"revenue", "cogs", "profit", "sales", "paid", "due"}) EXPECT_EQ(empty["totals"][k], 0.0) << k;
}

TEST(OrderList, ResearchUseWarningsOffLeaveNoAgreementEmpty) {
  AppServer s(json_pages);
  six_orders();
  ruo_records();
  Browser b = browser(s);
  auto on = page(b, "/orders");
  // Only ORD-0006 has a customer, and an order without one has nobody to hold an agreement.
  EXPECT_EQ(on["no_agreement"], ordered_json::parse(R"(["ORD-0006"])"));
  run("INSERT OR REPLACE INTO meta (k, v) VALUES ('ruo_warn', '0')");
  EXPECT_EQ(page(b, "/orders")["no_agreement"], ordered_json::array());
}

// With an id it reads that account's own object, without one the shared object used while sign-in
// is off. No stored value reads as an empty object, so callers can compare directly.
ordered_json stored_prefs(const std::optional<int64_t>& uid = std::nullopt) {
  Value v = uid ? scalar("SELECT ui_prefs FROM users WHERE id = ?", {Value(*uid)})
                : scalar("SELECT v FROM meta WHERE k = 'ui_prefs'");
  if (v.is_none()) return ordered_json::object();
  return *json::parse(v.str());
}

TEST(ColumnPicker, SavesResetsAndAppliesThePresetInTheSharedObjectWhileSignInIsOff) {
  AppServer s(json_pages);
  // The unrelated key "mine" must survive each save and reset below, which shows that the handler
  // changes its own key and doesn't rewrite the object.
  run("INSERT OR REPLACE INTO meta (k, v) VALUES ('ui_prefs', '{\"mine\": [1, 2]}')");
  Browser b = browser(s);
  // Only a known column sent as "1" is ticked: col_nope is unknown and col_lines is "0", so both
  // drop out. What remains is saved in the table's order, date before margin, not in the order
  // posted.
  auto r = send(b, "/orders/columns",
                {{"col_margin", "1"},
                 {"col_date", "1"},
                 {"col_nope", "1"},
                 {"col_lines", "0"},
                 {"next", "https://evil.example/orders"}});
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/orders") << "another site's next is never followed";
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Order columns saved.")}));
  EXPECT_EQ(stored_prefs(), ordered_json::parse(R"({"mine": [1, 2], "orders_cols": ["date", "margin"]})"));
  auto p = page(b, "/orders");
  EXPECT_EQ(p["col_shown"], ordered_json::parse(R"(["date", "margin"])"));
  EXPECT_EQ(p["cols"], p["col_shown"]) << "the Detailed view pairs nothing on the order list";

  // The preset replaces the ticked set instead of adding to it. This time next is a path on this
  // site and is followed with its query.
  r = send(b, "/orders/columns", {{"action", "finance"}, {"next", "/orders?q=x"}});
  EXPECT_EQ(r->get_header_value("Location"), "/orders?q=x");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Order now shows every cost and profit column.")}));
  p = page(b, "/orders");
  EXPECT_TRUE(p["finance_on"]);
  EXPECT_EQ(p["col_shown"], ordered_json::parse(R"(["date", "customer", "status", "subtotal", "discount", "ship",
                                                    "tax", "total", "paid", "balance", "cogs", "profit", "margin"])"));

  // Reset removes the saved key and doesn't write the standard set in its place, so the person
  // follows the standard set from then on.
  send(b, "/orders/columns", {{"action", "reset"}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Order columns are back to the standard set.")}));
  EXPECT_EQ(stored_prefs(), ordered_json::parse(R"({"mine": [1, 2]})"));
  p = page(b, "/orders");
  EXPECT_EQ(p["col_shown"], ordered_json::parse(R"(["date", "customer", "status", "vials", "total", "paid",
                                                    "balance", "profit", "margin"])"));
  EXPECT_FALSE(p["finance_on"]);

  // An empty form stores an empty list, which is not the same as no list: without the key the nine
  // standard columns would come back.
  send(b, "/orders/columns", {});
  EXPECT_EQ(page(b, "/orders")["col_shown"], ordered_json::array()) << "nothing ticked shows no optional column";
}

TEST(ColumnPicker, ASignedInPersonKeepsTheirOwnObjectAndSeesOnlyWhatTheyAreOffered) {
  AppServer s(json_pages);
  // A view saved in the shared object, which must not leak into the signed-in account below.
  run("INSERT OR REPLACE INTO meta (k, v) VALUES ('ui_prefs', '{\"list_view\": \"compact\"}')");
  const int64_t uid = signed_in("otto", "order_entry");
  // Stored directly, past the form's checks, as if the ticks dated from a role that could see
  // costs. The page must filter them again when it reads them.
  run("UPDATE users SET ui_prefs = '{\"orders_cols\": [\"margin\", \"profit\", \"total\"], \"x\": 1}' WHERE id = ?",
      {Value(uid)});
  Browser b = browser(s, uid);
  auto p = page(b, "/orders");
  EXPECT_EQ(p["list_view"], "detailed") << "an account starts from its own object, not the shared one";
  EXPECT_EQ(p["col_shown"], ordered_json::parse(R"(["total"])")) << "saved ticks never show a cost column";
  EXPECT_FALSE(p["finance_preset"]);
  // Each offered column is a pair with its key first. A cost column must not even be offered as a
  // box to tick.
  for (const auto& pair : p["col_offered"]) EXPECT_NE(pair[0], "cogs");

  // A refused preset answers with a redirect and an error message, not with a 403.
  auto r = send(b, "/orders/columns", {{"action", "finance"}});
  EXPECT_EQ(r->get_header_value("Location"), "/orders");
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash("error", "The Cost and profits columns need permission to see costs.")}));
  send(b, "/orders/columns", {{"col_invoice", "1"}, {"col_cogs", "1"}});
  // The new list replaces the old one, so margin and profit are gone from storage too, while the
  // unrelated "x" stays and the posted cogs is dropped.
  EXPECT_EQ(stored_prefs(uid), ordered_json::parse(R"({"orders_cols": ["invoice"], "x": 1})"));
  EXPECT_EQ(stored_prefs(), ordered_json::parse(R"({"list_view": "compact"})")) << "the shared object is untouched";
}

TEST(ListPreferences, ListViewAndCardFieldsAnswerAsTheFormsSay) {
  AppServer s(json_pages);
  const int64_t uid = signed_in("otto", "order_entry");
  // Valid JSON but not an object. The first save must replace it with an object that can hold
  // keys, as the last check of this test shows.
  run("UPDATE users SET ui_prefs = '[1]' WHERE id = ?", {Value(uid)});
  Browser b = browser(s, uid);
  // An unknown view is refused outright and not read as the standard one.
  EXPECT_EQ(send(b, "/prefs/list-view", {{"list_view", "tiny"}})->status, 400);
  auto r = send(b, "/prefs/list-view", {{"list_view", "compact"}});
  EXPECT_EQ(r->get_header_value("Location"), "/orders");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Lists now use the Compact view.")}));
  auto p = page(b, "/orders");
  EXPECT_EQ(p["list_view"], "compact");
  // In the compact view a column can move beneath another instead of having its own heading: here
  // the date goes under the order's id.
  EXPECT_EQ(p["beneath"], ordered_json::parse(R"({"date": "_id"})")) << "no profit shown, so no margin beneath it";

  EXPECT_EQ(send(b, "/prefs/card-fields", {{"list", "coa"}})->status, 400);
  // The field name is repeated, once per ticked box, so the handler must read every value and not
  // just the first.
  r = send(b, "/prefs/card-fields",
           {{"list", "orders"}, {"field", "vials"}, {"field", "profit"}, {"field", "total"}, {"next", "/inventory"}});
  EXPECT_EQ(r->get_header_value("Location"), "/inventory");
  EXPECT_EQ(stored_prefs(uid)["card_fields"], ordered_json::parse(R"({"orders": ["total", "vials"]})"))
      << "table order, and never a field needing a capability the person lacks";
  EXPECT_EQ(flashes(b), ordered_json::array()) << "no message";
  // A second list is saved so that the reset after it can be seen to clear the orders' fields
  // alone.
  send(b, "/prefs/card-fields", {{"list", "inventory"}, {"field", "coa"}});
  // An address starting with two slashes looks like a local path but leads a browser to another
  // host, so it is refused. This form then falls back to the home page, the columns form to the
  // order list.
  r = send(b, "/prefs/card-fields", {{"list", "orders"}, {"action", "reset"}, {"next", "//evil.example"}});
  EXPECT_EQ(r->get_header_value("Location"), "/");
  EXPECT_EQ(stored_prefs(uid),
            ordered_json::parse(R"({"list_view": "compact", "card_fields": {"inventory": ["coa"]}})"));
}

TEST(OrderListPage, DrawsThePersonsColumnsInBothViews) {
  // Uses the real templates, so this checks the drawn HTML where the tests above check only the
  // values handed over.
  AppServer s(pages);
  six_orders();
  Browser b = browser(s);
  auto r = b.get("/orders");
  ASSERT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("<th scope=\"col\" class=\"num\">Gross profit</th>"), std::string::npos);
  EXPECT_NE(r->body.find("<th scope=\"col\">Date</th>"), std::string::npos);
  EXPECT_NE(r->body.find("Zed Alpha"), std::string::npos);
  // Sign-in is off, so the choice goes into the shared object and the next request picks it up.
  send(b, "/prefs/list-view", {{"list_view", "compact"}});
  r = b.get("/orders");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body.find("<th scope=\"col\">Date</th>"), std::string::npos) << "the date sits beneath the order";
  EXPECT_EQ(r->body.find(">Margin</th>"), std::string::npos) << "the margin sits beneath the profit";
  EXPECT_NE(r->body.find("class=\"beneath\">Margin "), std::string::npos);
}

TEST(PhoneCards, TheStandardSetOrThePersonsOwnChoiceNeverBeyondTheirCapabilities) {
  AppServer s([](web::App& app) {
    // Under an endpoint every signed-in role may open.
    app.route("/__t/cards/<list>", "search_page", {"GET"}, [](Request& r) {
      // Returns the function's result directly, so the choice of fields is tested without a page
      // around it.
      return Response::json(Value(page_context::card_fields(r, r.conn(), r.view_arg("list"))));
    });
    pages(app);
  });
  // This browser has no account and works only while sign-in is off. Its requests must come before
  // signed_in below, which creates an owner and so turns sign-in on.
  Browser owner = browser(s);
  // Asks the server anew on each call, so a preference changed between two calls shows in the
  // second.
  auto cards = [](Browser& b) { return *json::parse(b.get("/__t/cards/orders")->body); };
  EXPECT_EQ(cards(owner)["shown"], ordered_json::parse(R"(["total", "paid", "balance", "shipping", "profit"])"));
  EXPECT_FALSE(cards(owner)["custom"]);
  const int64_t uid = signed_in("otto", "order_entry");
  Browser clerk = browser(s, uid);
  EXPECT_EQ(cards(clerk)["shown"], ordered_json::parse(R"(["total", "paid", "balance", "shipping"])"));
  // Profit sits between two permitted fields: it must be dropped while the others keep the
  // person's own order, tracking before lines.
  run("UPDATE users SET ui_prefs = '{\"card_fields\": {\"orders\": [\"tracking\", \"profit\", \"lines\"]}}' "
      "WHERE id = ?",
      {Value(uid)});
  auto own = cards(clerk);
  EXPECT_EQ(own["shown"], ordered_json::parse(R"(["tracking", "lines"])")) << "a stored cost field never shows";
  EXPECT_TRUE(own["custom"]);
  for (const auto& pair : own["offered"]) EXPECT_NE(pair[0], "profit");
}

TEST(PhoneTabs, EveryTabIconIsAmongTheStaticAssets) {
  AppServer s(pages);
  Browser b = browser(s);
  // Walks the table the site itself uses, so a tab added there without its icon file fails here.
  for (const auto& tab : site::PHONE_TABS()) {
    auto r = b.get("/static/icons/" + tab.icon + ".svg");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << tab.icon;
    // The content is checked as well, since some other page answered with 200 would pass the
    // status check.
    EXPECT_NE(r->body.find("<svg"), std::string::npos) << tab.icon;
  }
}

// ---------------------------------------------------------------- the pack page

void pack_business() {
  ruo_records();
  run("INSERT INTO products (sku, product_name, storage_temp_c) VALUES ('P1', 'Alpha', '-20')");
  // Has no storage temperature of its own, so the pack page must take the product's -20.
  run("INSERT INTO lots (lot_id, sku, vials_received, status, expiration_date, storage_location) "
      "VALUES ('L1', 'P1', 10, 'Available', '2027-01-01', 'Fridge A')");
  run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('B1', 'P1', 10, 'Available')");
  // Split off from B1, with its own temperature and expiry but no COA rows. Those exist only for
  // the parent, and the pack page must look there.
  run("INSERT INTO lots (lot_id, sku, vials_received, status, parent_lot_id, storage_temp_c, expiration_date) "
      "VALUES ('B1-S1', 'P1', 0, 'Available', 'B1', '4', '2028-02-02')");
  run("INSERT INTO coa (lot_id, flag_status) VALUES ('B1', 'query')");
  run("INSERT INTO coa_files (lot_id, filename) VALUES ('B1', 'a.pdf'), ('B1', 'b.pdf')");
  run("INSERT INTO customers (customer_id, name) VALUES ('C-001', 'No Mail')");
  run("INSERT INTO sales_people (id, name) VALUES (1, 'Sal')");
  order("ORD-0001", "2026-01-01", "Pending", 0);
  // Has a tracking number but no ship date, so it still waits in the pack queue.
  order("ORD-0002", "2026-01-02", "Pending", 0, ", customer_id, tracking_number", {Value("C-001"), Value("1Z1")});
  // This order and ORD-0004 are older than the rest and would lead the queue if it went by date
  // alone. One is already sent and the other belongs to a sales person, which leaves ORD-0001,
  // ORD-0002 and ORD-0005.
  order("ORD-0003", "2025-01-01", "Pending", 0, ", ship_date", {Value("2025-01-02")});
  order("ORD-0004", "2025-01-01", "Pending", 0, ", sales_person_id", {Value(1)});
  order("ORD-0005", "2026-01-03", "Pending", 0, ", reship_of", {Value("ORD-0001")});
  int seq = 0;
  // Two lines share L1, one takes the split lot and one has none. The empty text stands for no lot
  // and is bound as NULL, not as an empty string.
  for (const char* lot : {"L1", "L1", "B1-S1", ""})
    run("INSERT INTO order_lines (order_id, seq, sku, quantity, lot_id) VALUES ('ORD-0001', ?, 'P1', 1, ?)",
        {Value(++seq), *lot ? Value(lot) : Value()});
  run("INSERT INTO order_lines (order_id, seq, sku, quantity) VALUES ('ORD-0002', 1, 'P1', 1)");
  run("INSERT INTO order_photos (order_id, filename, size_bytes) VALUES ('ORD-0001', 'box.jpg', 1200)");
}

TEST(PackPage, ReadsTheLotsInOneQueryWithSplitLotsTakingTheirParentsCoa) {
  AppServer s(json_pages);
  pack_business();
  Browser b = browser(s);
  auto p = page(b, "/orders/ORD-0001/pack");
  EXPECT_EQ(p["template"], "order_pack.html");
  EXPECT_EQ(p["pack_title"], "Pick & Check");
  EXPECT_TRUE(p["pack_page"]);
  EXPECT_FALSE(p["photos_open"]);
  EXPECT_EQ(p["ship_next"], "/shipping");
  // One query for all three lines that have a lot. A query per line would give 3, and one per
  // distinct lot 2.
  EXPECT_EQ(lot_reads.load(), 1);
  EXPECT_EQ(p["lines"].size(), 4u);
  EXPECT_EQ(p["lots"].size(), 2u) << "two lines on one lot give one record; a line without a lot none";
  EXPECT_EQ(p["lots"]["L1"], ordered_json::parse(R"({"lot_id": "L1", "expiration_date": "2027-01-01",
      "storage_location": "Fridge A", "storage_temp_c": "-20", "flag_status": null, "coa_files": 0})"))
      << "the product's temperature when the lot has none";
  EXPECT_EQ(p["lots"]["B1-S1"], ordered_json::parse(R"({"lot_id": "B1-S1", "expiration_date": "2028-02-02",
      "storage_location": null, "storage_temp_c": "4", "flag_status": "query", "coa_files": 2})"))
      << "a split lot: its own expiry and storage, its parent's COA";
  EXPECT_EQ(p["photos"].size(), 1u);
  // Stops the test here if the list is empty, because the next line indexes into it.
  ASSERT_EQ(p["reships"].size(), 1u);
  EXPECT_EQ(p["reships"][0]["order_id"], "ORD-0005");
  // ORD-0001 has no customer, so everything derived from one must be null.
  for (const char* k : {"customer", "ruo_customer", "ruo", "tracking_email"}) EXPECT_TRUE(p[k].is_null()) << k;
  EXPECT_EQ(p["next_order"], "ORD-0002");

  auto other = page(b, "/orders/ORD-0002/pack");
  EXPECT_EQ(lot_reads.load(), 0) << "no lot on any line: no lot query";
  EXPECT_EQ(other["lots"], ordered_json::object());
  EXPECT_EQ(other["customer"]["name"], "No Mail");
  EXPECT_TRUE(other["tracking_email"].is_null()) << "a customer without an email address gets none";
  // On the pack page a missing agreement is marked only while warnings are on. Once they are off
  // the value is null, not "ok".
  EXPECT_EQ(other["ruo"], "missing");
  EXPECT_EQ(other["next_order"], "ORD-0005");
  run("INSERT OR REPLACE INTO meta (k, v) VALUES ('ruo_warn', '0')");
  EXPECT_TRUE(page(b, "/orders/ORD-0002/pack")["ruo"].is_null()) << "warnings off";

  for (const char* last : {"ORD-0005", "ORD-0003", "ORD-0004"})
    EXPECT_TRUE(page(b, std::string("/orders/") + last + "/pack")["next_order"].is_null())
        << last << ": last of the queue, sent, or a sales person's";
  EXPECT_EQ(b.get("/orders/ORD-9999/pack")->status, 404);
}

TEST(PackPage, RendersForThePackerAndIsRefusedWithoutShip) {
  AppServer s(pages);
  pack_business();
  Browser packer = browser(s, signed_in("sam", "shipping"));
  auto r = packer.get("/orders/ORD-0001/pack");
  ASSERT_EQ(r->status, 200);
  // The ampersand of the title must arrive escaped in the HTML.
  EXPECT_NE(r->body.find("Pick &amp; Check"), std::string::npos);
  EXPECT_NE(r->body.find("Next order: ORD-0002"), std::string::npos);
  // These are B1's two files, reached through the line on its split lot.
  EXPECT_NE(r->body.find("2 COA documents"), std::string::npos);
  // The read_only account is real and signed in, so the 403 comes from what its role may do and
  // not from a missing sign-in.
  Browser viewer = browser(s, signed_in("vera", "read_only"));
  EXPECT_EQ(viewer.get("/orders/ORD-0001/pack")->status, 403);
}

// ---------------------------------------------------------------- the phone's steps

std::vector<std::string> people(const ordered_json& p) {
  // Each entry holds the customer under "c" beside the agreement state, so the name is one level
  // down. The order is kept, which the callers compare.
  std::vector<std::string> out;
  for (const auto& x : p["people"]) out.push_back(x["c"]["name"]);
  return out;
}

TEST(OrderSteps, TheCustomerStepListsRecentCustomersOrFindsThem) {
  AppServer s(json_pages);
  ruo_records();
  {
    auto c = db::connect();
    // Customers 2 to 14 get one order each, on the day of their number. The 14th has the latest
    // order but is blocked, and the first has none, which leaves 13 down to 2 as the recent ones.
    for (int i = 1; i <= 14; ++i) {
      char id[8], name[16], day[16];
      // Padding with zeros makes the texts sort as the numbers do, so "Name 02" comes before "Name
      // 10".
      std::snprintf(id, sizeof id, "C-%03d", i);
      std::snprintf(name, sizeof name, "Name %02d", i);
      std::snprintf(day, sizeof day, "2026-01-%02d", i);
      // The phone number ends in the unpadded counter: customer 7 gets 555-017 and customer 10
      // gets 555-0110, so a search for 555-017 finds one person. The email starts with a "p" that
      // the id lacks, so a search including it can match the email alone.
      c->execute("INSERT INTO customers (customer_id, name, email, phone, status) VALUES (?, ?, ?, ?, ?)",
                 {Value(id), Value(name), Value(std::string("p") + id + "@x.example"),
                  Value("555-01" + std::to_string(i)), Value(i == 14 ? "Blocked" : "Active")});
      if (i > 1)
        c->execute("INSERT INTO orders (order_id, order_date, customer_id, status) VALUES (?, ?, ?, 'Pending')",
                   {Value(std::string("ORD-") + id), Value(day), Value(id)});
    }
    c->commit();
  }
  Browser b = browser(s);
  auto p = page(b, "/orders/new/steps");
  EXPECT_EQ(p["template"], "order_steps.html");
  EXPECT_EQ(p["step"], "customer");
  EXPECT_TRUE(p["order"].is_null());
  EXPECT_EQ(p["steps"].size(), 4u);
  EXPECT_EQ(p["here"], "/orders/new/steps");
  EXPECT_EQ(people(p), (std::vector<std::string>{"Name 13", "Name 12", "Name 11", "Name 10", "Name 09", "Name 08",
                                                 "Name 07", "Name 06", "Name 05", "Name 04", "Name 03", "Name 02"}))
      << "the 12 latest, never the blocked one";
  for (const auto& x : p["people"]) EXPECT_EQ(x["ruo"], "missing");
  // The text is trimmed and compared without regard to case. "name 1" fits Name 10 to Name 14 but
  // not Name 01, and matches are sorted by name, not by latest order.
  EXPECT_EQ(people(page(b, "/orders/new/steps?q=%20NAME%201")),
            (std::vector<std::string>{"Name 10", "Name 11", "Name 12", "Name 13", "Name 14"}))
      << "a search by name, blocked ones included";
  EXPECT_EQ(people(page(b, "/orders/new/steps?q=pC-003@")), std::vector<std::string>{"Name 03"});
  EXPECT_EQ(people(page(b, "/orders/new/steps?q=555-017")), std::vector<std::string>{"Name 07"});
  // The underscore stands for any one character, so the ids from C-010 on don't fit.
  EXPECT_EQ(people(page(b, "/orders/new/steps?q=c-00_")).size(), 9u) << "ids C-001 to C-009";
  run("INSERT OR REPLACE INTO meta (k, v) VALUES ('ruo_warn', '0')");
  // Kept in a variable because the loop below refers into it. Looping over a member of the
  // temporary result would outlive the object it belongs to.
  const auto off = page(b, "/orders/new/steps");
  for (const auto& x : off["people"]) EXPECT_EQ(x["ruo"], "ok");
}

TEST(OrderSteps, EachStepHasItsContextAndAnUnknownStepIs404) {
  AppServer s(json_pages);
  run("INSERT INTO customers (customer_id, name, address_line1, city, ship_to_state, postal_code) VALUES "
      "('C-001', 'Ann', '1 Main St', 'Town', 'NY', '10001')");
  run("INSERT INTO sales_people (id, name, promo_code) VALUES (1, 'Sal', 'SALCODE')");
  run("INSERT INTO promo_codes (code, active, discount_type, discount_value) VALUES ('OPEN', 1, 'percent', 10), "
      "('SALCODE', 1, 'percent', 5), ('OLD', 0, 'percent', 5)");
  run("INSERT INTO price_lists (id, name, active) VALUES (1, 'Zeta', 1), (2, 'Gone', 0)");
  // The order uses a code and a price list that are both inactive. The details step must still
  // offer them, or saving the form would silently change the order.
  order("ORD-0001", "2026-01-01", "Pending", 0, ", customer_id, promo_code, price_list_id",
        {Value("C-001"), Value("OLD"), Value(2)});
  Browser b = browser(s);
  auto items = page(b, "/orders/ORD-0001/steps/items");
  EXPECT_EQ(items["step"], "items");
  EXPECT_EQ(items["back_to"], "/orders/ORD-0001/steps/items");
  EXPECT_EQ(items["customer"]["name"], "Ann");
  // Checks presence only: json_pages leaves out keys the page didn't set, so a forgotten one fails
  // here.
  for (const char* k : {"lines", "products", "order_prices", "kits", "stock", "lot_choices", "usual_skus"})
    EXPECT_TRUE(items.contains(k)) << k;
  // The bare question mark is an empty query and must not end up in the address the page gives for
  // itself.
  auto details = page(b, "/orders/ORD-0001/steps/details?");
  EXPECT_EQ(details["here"], "/orders/ORD-0001/steps/details");
  std::vector<std::string> codes;
  for (const auto& c : details["codes"]) codes.push_back(c["code"]);
  EXPECT_EQ(codes, (std::vector<std::string>{"OLD", "OPEN"})) << "the order's own code even inactive; no sales code";
  // The order's own inactive list is offered beside the active one, sorted by name, so Gone comes
  // before Zeta despite its higher id.
  EXPECT_EQ(details["price_lists"], ordered_json::parse(R"([{"id": 2, "name": "Gone"}, {"id": 1, "name": "Zeta"}])"));
  EXPECT_EQ(details["addr"].size(), 2u);
  EXPECT_EQ(page(b, "/orders/ORD-0001/steps/review")["step"], "review");
  EXPECT_EQ(b.get("/orders/ORD-0001/steps/bogus")->status, 404);
  // "done" is an action that is posted, so opening it with GET must answer like an unknown step.
  EXPECT_EQ(b.get("/orders/ORD-0001/steps/done")->status, 404);
  EXPECT_EQ(b.get("/orders/ORD-9999/steps/items")->status, 404);
  EXPECT_EQ(send(b, "/orders/ORD-9999/steps/done")->status, 404);
}

TEST(OrderSteps, TheReviewWarnsInItsOrder) {
  AppServer s(json_pages);
  ruo_records();
  order("ORD-0001", "2026-01-01", "Pending", 0);
  Browser b = browser(s);
  // Without a customer or lines the checks that need them are skipped, and only these two warnings
  // remain.
  EXPECT_EQ(
      page(b, "/orders/ORD-0001/steps/review")["warnings"],
      ordered_json::parse(R"([["bad", "No customer on this order yet."], ["bad", "No products on the order yet."]])"));

  run("INSERT INTO customers (customer_id, name, status) VALUES ('C-002', 'Bo', 'Blocked')");
  run("INSERT INTO products (sku, product_name) VALUES ('P1', 'Alpha'), ('P2', 'Beta')");
  // The order under review is worth 12 and the customer's other order 30. The warning must say
  // $30.00, not $42.00.
  order("ORD-0002", "2026-01-02", "Pending", 12, ", customer_id", {Value("C-002")});
  order("ORD-0009", "2026-01-03", "Pending", 30, ", customer_id", {Value("C-002")});
  // The lot named on the lines has no record and neither product has any lot, so both are short.
  // They must share one warning instead of getting one each.
  run("INSERT INTO order_lines (order_id, seq, sku, quantity, lot_id) VALUES ('ORD-0002', 1, 'P1', 1, 'NOPE'), "
      "('ORD-0002', 2, 'P2', 1, 'NOPE')");
  EXPECT_EQ(page(b, "/orders/ORD-0002/steps/review")["warnings"], ordered_json::parse(R"([
      ["bad", "Bo is blocked."], ["warn", "Bo already owes $30.00 on other orders."],
      ["warn", "No current research-use agreement on file for Bo."], ["warn", "No shipping address on file for Bo."],
      ["bad", "Not enough stock: Alpha, Beta."]])"));
  // Rounded to cents this is nothing, so the debt warning must disappear. Switching the agreement
  // warnings off as well leaves three of the five.
  run("UPDATE orders SET shipping = 0.004 WHERE order_id = 'ORD-0009'");
  run("INSERT OR REPLACE INTO meta (k, v) VALUES ('ruo_warn', '0')");
  EXPECT_EQ(page(b, "/orders/ORD-0002/steps/review")["warnings"], ordered_json::parse(R"([
      ["bad", "Bo is blocked."], ["warn", "No shipping address on file for Bo."],
      ["bad", "Not enough stock: Alpha, Beta."]])"))
      << "what it owes on this order alone, or half a cent, is no warning";
}

TEST(OrderSteps, DoneSaysCreatedOnceForAnOrderMadeInTheseSteps) {
  AppServer s(pages);
  Browser b = browser(s);
  // Creating the order through the steps leads on to the items step, not to the order's own page,
  // and marks the order as made here.
  auto made = send(b, "/orders/new", {{"steps", "1"}, {"once", "steps-1"}});
  ASSERT_EQ(made->status, 302);
  EXPECT_EQ(made->get_header_value("Location"), "/orders/ORD-0001/steps/items");
  // Opening a step in between must not use up the "created" message, which belongs to the first
  // "done".
  EXPECT_EQ(b.get("/orders/ORD-0001/steps/review")->status, 200);
  auto done = send(b, "/orders/ORD-0001/steps/done");
  EXPECT_EQ(done->get_header_value("Location"), "/orders/ORD-0001");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Order ORD-0001 created.")}));
  // The second "done" finds the mark used up, so the same order now counts as saved.
  send(b, "/orders/ORD-0001/steps/done");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Order ORD-0001 saved.")}));
  // Inserted directly and never made in the steps, so even its first "done" says saved.
  order("ORD-0002", "2026-01-02", "Pending", 0);
  send(b, "/orders/ORD-0002/steps/done");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Order ORD-0002 saved.")}));
  // The steps still open after "done", here with the real templates, so an order can be changed
  // through them later.
  for (const char* step : {"customer", "items", "details", "review"})
    EXPECT_EQ(b.get(std::string("/orders/ORD-0001/steps/") + step)->status, 200) << step;
  EXPECT_EQ(b.get("/orders/new/steps")->status, 200);
}

}  // namespace order_list_test
}  // namespace kr::integration
