// The money pages through the real server: the payments list, the P&L and
// closing the books, the balance sheet and its entries, the downloads for
// the accountant, sales by state with the state records and the sales-tax
// report, and who may open or send each of them.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <thread>

#include "as_person.h"
#include "balance/entries.h"
#include "calc/reports/books.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/re.h"
#include "pages/money/routes.h"
#include "site/effects.h"
#include "support/statements.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"

namespace kr::integration {
namespace money_pages_test {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

// Every page of the program, each page drawn as JSON of the values named.
std::function<void(web::App&)> values_of(std::vector<std::string> keys) {
  // The keys are moved into the returned function, so it owns them and can still run after
  // values_of has returned.
  return [keys = std::move(keys)](web::App& app) {
    every_page(app);
    draw_as_json(app, keys);
  };
}

// Fetches a page and hands back its values as parsed JSON. The checks are EXPECTs, so a failure is
// reported and the test goes on: with no answer, or a body that won't parse, the caller gets a
// null JSON, and looking up a name in it gives null instead of crashing.
ordered_json page(Browser& b, const std::string& path) {
  auto r = b.get(path);
  EXPECT_TRUE(r) << path;
  if (!r) return {};
  EXPECT_EQ(r->status, 200) << path << "\n" << r->body.substr(0, 400);
  auto j = json::parse(r->body);
  return j ? *j : ordered_json();
}

std::string location(const httplib::Result& r) { return r ? r->get_header_value("Location") : "(no answer)"; }
// The text is pasted straight after FROM, so a caller may add a condition, as in count("state_tax
// WHERE state = 'NY'").
int64_t count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table).as_int(); }
// The whole list of messages with exactly one in it. Comparing against this also fails when a
// second message was flashed beside the expected one.
ordered_json only(const std::string& category, const std::string& message) {
  return ordered_json::array({flash(category, message)});
}
// Writes the name through a connection of its own; without the commit the server's connections
// would not see it.
void company(const std::string& name) {
  auto c = db::connect();
  db::set_meta(*c, "company_name", Value(name));
  c->commit();
}

// ------------------------------------------------------------ the routes

TEST(MoneyRoutes, IdsThatAreNoNumberAndSaveAddressesOpenedDirectlyGiveTheirPages) {
  // One entry is stored first so that the refused deletes and the directly opened addresses have
  // something they could wrongly remove or add to; the count further down must still be 1.
  AppServer s(every_page);
  Browser b = browser(s);
  run("INSERT INTO money_entries (date, kind, amount) VALUES ('2026-01-01', 'owner_in', 5)");
  // Two ways an id fails to be a number: letters, and twenty digits, which is more than a 64-bit
  // integer holds (its largest is 9223372036854775807).
  for (const char* path :
       {"/pnl/balance-sheet/entries/abc/delete", "/pnl/balance-sheet/entries/99999999999999999999/delete"}) {
    auto r = send(b, path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << path;
  }
  // These addresses take a form by POST. A GET, such as a reload or a typed address, gets 405 with
  // a page that explains it, not a bare error.
  for (const char* path : {"/pnl/close-books", "/pnl/balance-sheet/entries", "/pnl/balance-sheet/entries/1/delete",
                           "/pnl/states/CA/registered"}) {
    auto r = b.get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405) << path;
    EXPECT_NE(r->body.find("That Page Opens From a Button"), std::string::npos) << path;
  }
  // Counted after both loops, so it covers the deletes with bad ids as well as the GET on entry
  // 1's delete address.
  EXPECT_EQ(count("money_entries"), 1);
  // Every page built here is drawn from its real template, not the placeholder.
  for (const char* path : {"/payments", "/pnl", "/pnl?period=month", "/pnl/balance-sheet", "/pnl/states",
                           "/pnl/states?show=all", "/pnl/states/edit", "/pnl/sales-tax"}) {
    auto r = b.get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << path << "\n" << r->body.substr(0, 600);
  }
  // The check goes by endpoint name, so it also reaches the saves and downloads that the loop
  // above doesn't open.
  for (const char* endpoint :
       {"payments_page", "pnl_page", "balance_sheet_page", "balance_entry_add", "balance_entry_delete", "pnl_year_end",
        "pnl_close_books", "inventory_on_csv", "sales_by_state", "sales_tax_page", "sales_tax_csv", "state_registered",
        "state_tax_edit"})
    EXPECT_FALSE(site::run_state(s.app()).not_built.contains(endpoint)) << endpoint;
}

// Requests are built by hand here, without a browser, so that the statements on one request's own
// connection can be counted.
TEST(MoneyRoutes, ClosedDayIsAskedOncePerRequestEvenWhenTheBooksAreOpen) {
  AppServer s(every_page);
  web::Request req(s.app(), "GET", "/");
  // Called without a request, the function answers none instead of failing.
  EXPECT_TRUE(pages::money::_closed_day(nullptr).is_none());
  {
    // With the books open the answer is none, and that none has to be remembered as an answer. If
    // it were taken for "not asked yet", the second call would query again and the count would be
    // 2.
    kr::testing::StatementCounter counter(req.conn());
    EXPECT_TRUE(pages::money::_closed_day(&req).is_none());
    EXPECT_TRUE(pages::money::_closed_day(&req).is_none());
    EXPECT_EQ(counter.count(), 1);
  }
  // Ends whatever transaction the first request's connection still has open before another
  // connection writes the closing day.
  req.conn().rollback();
  {
    // close_books gives back a problem, or nullopt when it worked. This is an ASSERT because the
    // rest of the test means nothing with the books still open, and the commit makes the day
    // visible to the next request's connection.
    auto c = db::connect();
    ASSERT_EQ(calc::close_books(*c, "2025-12-31"), std::nullopt);
    c->commit();
  }
  // A page of another group that calls it twice: the next request sees the day.
  web::Request next(s.app(), "GET", "/");
  // The counter starts once the request exists, so just the statements run while drawing are
  // counted.
  kr::testing::StatementCounter counter(next.conn());
  // The request travels to the template as the untyped last argument. Both closed_day() calls draw
  // the same day, yet the database is asked once.
  const std::string drawn =
      s.app().templates().render_string("{{ closed_day() }}|{{ closed_day() }}", Map{}, static_cast<void*>(&next));
  EXPECT_EQ(drawn, "2025-12-31|2025-12-31");
  EXPECT_EQ(counter.count(), 1);
}

// ------------------------------------------------------------ payments

const std::vector<std::string> PAYMENT_KEYS{"rows",      "show_all", "payment_count", "total",
                                            "by_method", "months",   "methods",       "proof_first"};

// Ids as text in the order of the rows, so one comparison checks both which rows were listed and
// how they were sorted.
std::vector<std::string> ids(const ordered_json& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(std::to_string(r["id"].get<int64_t>()));
  return out;
}

// The five payments are chosen so that each rule shows: two share a date, two have no date (one
// NULL, one empty text), and two have no method (again one of each), so NULL and empty text must
// be treated alike.
TEST(MoneyPayments, FiltersTotalsAndTheCap) {
  AppServer s(values_of(PAYMENT_KEYS));
  run("INSERT INTO customers (customer_id, name) VALUES ('C1', 'Ann Lee')");
  run("INSERT INTO orders (order_id, order_date, customer_id) VALUES ('ORD-1', '2026-01-05', 'C1'), "
      "('ORD-2', '2026-02-01', NULL)");
  // 1: Zelle 10 in January; 2: no method 30 in February; 3: Venmo 10 in
  // February; 4: undated Zelle 20; 5: undated, no method, 0.
  run("INSERT INTO payments (id, order_id, date, amount, method, reference) VALUES "
      "(1, 'ORD-1', '2026-01-06', 10, 'Zelle', 'ref-a'), (2, 'ORD-2', '2026-02-02', 30, NULL, NULL), "
      "(3, 'ORD-2', '2026-02-02', 10, 'Venmo', NULL), (4, 'ORD-1', NULL, 20, 'Zelle', NULL), "
      "(5, 'ORD-2', '', 0, '', 'x_y')");
  run("INSERT INTO payment_proofs (id, payment_id, order_id, filename, stored_name) VALUES "
      "(7, 3, 'ORD-2', 'a.png', 'a'), (9, 3, 'ORD-2', 'b.png', 'b')");
  Browser b = browser(s);

  // Newest first, and on an equal date the higher id first: 3 comes before 2, and among the
  // undated ones 5 before 4.
  auto all = page(b, "/payments");
  EXPECT_EQ(ids(all["rows"]), (std::vector<std::string>{"3", "2", "1", "5", "4"})) << "undated last";
  EXPECT_EQ(all["payment_count"], 5);
  // 10 + 30 + 10 + 20 + 0, so the undated payments are in the total as well.
  EXPECT_EQ(all["total"], 70.0);
  // Five rows are under the cap, so there is no link to a longer list.
  EXPECT_EQ(all["show_all"], nullptr);
  // Zelle 30 comes up after "—" 30 in the newest-first list, Venmo 10 last.
  EXPECT_EQ(all["by_method"], ordered_json::parse(R"([["—", 30.0], ["Zelle", 30.0], ["Venmo", 10.0]])"));
  // Months come newest first; the undated payments 4 and 5 add no empty choice to the list.
  EXPECT_EQ(all["months"], ordered_json::parse(R"(["2026-02", "2026-01"])"));
  // The payments without a method give no choice here, although they do get a "—" line in the
  // totals by method.
  EXPECT_EQ(all["methods"], ordered_json::parse(R"(["Venmo", "Zelle"])"));
  // Payment 3 has proofs 7 and 9: the value is the id of the first and how many there are.
  // Payments without a proof are left out.
  EXPECT_EQ(all["proof_first"], ordered_json::parse(R"({"3": [7, 2]})"));

  // A month of the wrong length or with the wrong separator, such as 2026-1 or 2026/01, is ignored
  // and the full list comes back, while abcd-ef has the right shape and therefore filters,
  // matching nothing. The method must match exactly, including case, unlike the search text. A
  // blank search or an empty method doesn't filter.
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  } cases[] = {
      {"?q=%25", {"3", "2", "1", "5", "4"}},  // "%" matches a missing column as empty text
      {"?q=%20%20%20", {"3", "2", "1", "5", "4"}},
      {"?q=ann", {"1", "4"}},  // the customer, without regard to case
      {"?q=x_y", {"5"}},
      {"?q=_", {"3", "2", "1", "5", "4"}},  // "_" is the database's wildcard, as typed
      {"?month=2026-02", {"3", "2"}},
      {"?month=2026-1", {"3", "2", "1", "5", "4"}},
      {"?month=2026/01", {"3", "2", "1", "5", "4"}},
      {"?month=+2026-02", {"3", "2", "1", "5", "4"}},  // not trimmed: 8 characters
      {"?month=abcd-ef", {}},
      {"?method=Zelle", {"1", "4"}},
      {"?method=zelle", {}},
      {"?q=ORD-2&method=", {"3", "2", "5"}},
  };
  // The query is joined to the path as it stands, so the cases hold their text already encoded.
  for (const auto& c : cases) EXPECT_EQ(ids(page(b, "/payments" + c.query)["rows"]), c.ids) << c.query;
  // The total follows the filter, 30 + 10 for February, while the list of months to choose from
  // doesn't shrink with it.
  auto feb = page(b, "/payments?month=2026-02");
  EXPECT_EQ(feb["total"], 40.0);
  EXPECT_EQ(feb["months"].size(), 2u) << "the choices cover the whole table";
}

// One payment more than the 300 that are drawn. The rows are cut, but the count and the sums are
// taken over all the matches: 301 × 1.5 = 451.5, where the drawn rows alone would give 450.
TEST(MoneyPayments, MoreThanTheCapDrawsTheFirstAndCountsThemAll) {
  AppServer s(values_of(PAYMENT_KEYS));
  run("INSERT INTO orders (order_id, order_date) VALUES ('ORD-1', '2026-01-05')");
  // The recursion starts at 1 and adds a row while i is below 301, so it yields exactly 301
  // payments.
  run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 301) "
      "INSERT INTO payments (order_id, date, amount, method) SELECT 'ORD-1', '2026-01-06', 1.5, 'Cash' FROM n");
  Browser b = browser(s);
  // A search that matches them all is used so that the link to the full list can be seen to keep
  // the filter.
  auto capped = page(b, "/payments?q=ord");
  EXPECT_EQ(capped["rows"].size(), 300u);
  EXPECT_EQ(capped["payment_count"], 301);
  EXPECT_DOUBLE_EQ(capped["total"].get<double>(), 451.5);
  EXPECT_EQ(capped["by_method"], ordered_json::parse(R"([["Cash", 451.5]])"));
  EXPECT_EQ(capped["show_all"], "/payments?q=ord&all=1");
  // It is the presence of "all" that lifts the cap, not its value: "0" and "no" work like "1".
  // With the full list drawn there is no link left to offer.
  for (const char* all : {"1", "0", "no"}) {
    auto whole = page(b, std::string("/payments?q=ord&all=") + all);
    EXPECT_EQ(whole["rows"].size(), 301u) << all;
    EXPECT_EQ(whole["show_all"], nullptr) << all;
  }
  // Drawn for real, the list says how many there are and links to them all.
  AppServer real(every_page);
  // The second server works on data of its own, so the same records are put in again. Were the
  // data shared, the link would say 602.
  run("INSERT INTO orders (order_id, order_date) VALUES ('ORD-1', '2026-01-05')");
  run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 301) "
      "INSERT INTO payments (order_id, date, amount, method) SELECT 'ORD-1', '2026-01-06', 1.5, 'Cash' FROM n");
  Browser rb = browser(real);
  const std::string html = rb.get("/payments")->body;
  EXPECT_NE(html.find("Show all 301"), std::string::npos);
}

// ------------------------------------------------------------ the P&L

const std::vector<std::string> PNL_KEYS{"period",        "of",        "period_label", "inv",      "books_closed",
                                        "books_suggest", "today_iso", "last_year",    "by_store", "books_drift"};

// Today is pinned to March 15, 2026, in the middle of a quarter and of a month, so that both
// running and ended periods can be asked for. The newest order, February 10, falls in the same
// quarter as today.
TEST(MoneyPnl, ThePeriodItsDefaultsAndTheRollForward) {
  clock::Pin pin(kr::testing::local_noon(2026, 3, 15));
  AppServer s(values_of(PNL_KEYS));
  run("INSERT INTO orders (order_id, order_date) VALUES ('ORD-1', '2026-02-10'), ('ORD-2', '2025-11-03')");
  Browser b = browser(s);

  // Without a period the page covers everything. There is then no inventory roll-forward, since
  // there is no first day to roll from.
  auto none = page(b, "/pnl");
  EXPECT_EQ(none["period"], "all");
  EXPECT_EQ(none["of"], "");
  EXPECT_EQ(none["period_label"], "All-time");
  EXPECT_EQ(none["inv"], nullptr);
  EXPECT_EQ(none["books_closed"], nullptr);
  // The day offered for closing is the last day of the year before today's.
  EXPECT_EQ(none["books_suggest"], "2025-12-31");
  EXPECT_EQ(none["today_iso"], "2026-03-15");
  EXPECT_EQ(none["last_year"], 2025);
  EXPECT_EQ(none["by_store"], nullptr);

  // No quarter is named, so one is chosen: 2026-Q1. Its roll-forward starts from the stock of the
  // day before January 1 and is marked as still running.
  auto quarter = page(b, "/pnl?period=quarter");
  EXPECT_EQ(quarter["of"], "2026-Q1");
  EXPECT_EQ(quarter["period_label"], "Q1 2026");
  EXPECT_EQ(quarter["inv"]["so_far"], true);
  EXPECT_EQ(quarter["inv"]["day_before"], "2025-12-31");
  EXPECT_EQ(quarter["inv"]["end"], "2026-03-15") << "the roll-forward stops at today";

  auto march = page(b, "/pnl?period=month&of=2026-03");
  // The day before March 1 is February 28, as 2026 is no leap year.
  EXPECT_EQ(march["inv"]["day_before"], "2026-02-28");
  auto feb = page(b, "/pnl?period=month&of=2026-02");
  // February had ended by March 15, so its figures are final and not "so far".
  EXPECT_EQ(feb["inv"]["so_far"], false);
  EXPECT_EQ(feb["inv"]["day_before"], "2026-01-31");
  EXPECT_EQ(page(b, "/pnl?period=month&of=2026-04")["inv"], nullptr) << "a month that begins after today";

  // There is no month 13, so the figures fall back to all-time. The period and the month asked for
  // are still handed to the page as they were typed.
  auto bad = page(b, "/pnl?period=month&of=2026-13");
  EXPECT_EQ(bad["period_label"], "All-time");
  EXPECT_EQ(bad["period"], "month");
  EXPECT_EQ(bad["of"], "2026-13");
  // An unknown kind of period gets the all-time figures too.
  EXPECT_EQ(page(b, "/pnl?period=weekly")["period_label"], "All-time");
}

// The database has no orders or other dated records, so no month can be chosen as the default:
// "of" stays empty and the figures are all-time, while the period stays "month".
TEST(MoneyPnl, NoDatedRecordsLeaveTheMonthEmpty) {
  AppServer s(values_of(PNL_KEYS));
  Browser b = browser(s);
  auto month = page(b, "/pnl?period=month");
  EXPECT_EQ(month["of"], "");
  EXPECT_EQ(month["period"], "month");
  EXPECT_EQ(month["period_label"], "All-time");
}

// The cases are one story told in order: each starts from the closing day the previous one left,
// so they can't be reordered or run singly. The last value of a case is the closing day expected
// after it.
TEST(MoneyPnl, ClosingAcceptingAndOpeningTheBooks) {
  clock::Pin pin(kr::testing::local_noon(2026, 7, 10));
  AppServer s(every_page);
  Browser b = browser(s);
  // Read from the database again on each call, so it shows what was really stored, not what the
  // page claims.
  auto closed = [] { return scalar("SELECT v FROM meta WHERE k = 'books_closed_through'"); };
  const std::string opened_closed =
      "The books are closed through Dec 31, 2025: records dated on or before then can't be added, changed or "
      "deleted by hand, and this P&L tells you if a figure for those dates ever moves.";
  // The expected address shows which fields are carried back: an empty period is dropped while its
  // year stays. The day is trimmed before it is read, July 11 is refused because it is one day
  // past the pinned today, and a close with an empty day opens the books. A null in place of the
  // messages means they aren't compared.
  struct Case {
    httplib::Params form;
    std::string location;
    ordered_json flashes;
    Value closed;
  } cases[] = {
      // Accepting while the books are open changes nothing.
      {{{"action", "accept"}, {"period", "year"}, {"of", "2026"}},
       "/pnl?period=year&of=2026",
       only("error", calc::BOOKS_NOTHING_TO_ACCEPT),
       Value()},
      {{{"action", "open"}}, "/pnl", only("ok", "The books are open."), Value()},
      {{{"action", "close"}, {"day", " 2025-12-31 "}, {"period", ""}, {"of", "2026"}},
       "/pnl?of=2026",
       only("ok", opened_closed),
       Value("2025-12-31")},
      {{{"action", "close"}, {"day", "2026-07-11"}},
       "/pnl",
       only("error", "The books can be closed only through today or an earlier day."),
       Value("2025-12-31")},
      {{{"action", "close"}, {"day", "31/12/2025"}},
       "/pnl",
       only("error", "Enter the date as YYYY-MM-DD, e.g. 2025-12-31."),
       Value("2025-12-31")},
      {{{"action", "accept"}},
       "/pnl",
       only("ok", "The closed figures are now the P&L's figures as they are today."),
       Value("2025-12-31")},
      {{{"action", "open"}},
       "/pnl",
       only("ok", "The books are open again: records dated on or before Dec 31, 2025 can be changed."),
       Value()},
      {{{"action", "close"}, {"day", "2026-06-30"}}, "/pnl", ordered_json(), Value("2026-06-30")},
      {{{"action", "close"}, {"day", ""}},
       "/pnl",
       only("ok", "The books are open again: records dated on or before Jun 30, 2026 can be changed."),
       Value()},
  };
  // A refused close must leave the earlier closing day in force, which is why the stored day is
  // checked after refusals too.
  for (const auto& c : cases) {
    auto r = send(b, "/pnl/close-books", c.form);
    EXPECT_EQ(location(r), c.location);
    // The messages are fetched even when the case doesn't compare them; left unread, they would
    // turn up in the next case.
    auto got = flashes(b);
    if (!c.flashes.is_null()) EXPECT_EQ(got, c.flashes);
    EXPECT_EQ(closed(), c.closed) << got.dump();
  }

  // Closed through a day, an entry dated then is refused by the database's
  // guard with the closed-books sentence alone.
  send(b, "/pnl/close-books", {{"action", "close"}, {"day", "2026-06-30"}});
  // Clears the message of the closing, so that the comparison below sees just what the entry
  // caused.
  flashes(b);
  auto r = send(b, "/pnl/balance-sheet/entries",
                {{"kind", "owner_in"}, {"date", "2026-06-30"}, {"amount", "5"}, {"once", "closed-1"}});
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(flashes(b), only("error",
                             "The books are closed through Jun 30, 2026, so a record dated on or before then can't be "
                             "added, changed or deleted. To change one, open the books again at the bottom of the P&L "
                             "page; something new can be dated after Jun 30, 2026."));
  // The refusal has to be complete: no row may remain from the attempt.
  EXPECT_EQ(count("money_entries"), 0);
  // June 30 itself is closed and July 1 is the first open day, so the same entry one day later is
  // stored.
  send(b, "/pnl/balance-sheet/entries",
       {{"kind", "owner_in"}, {"date", "2026-07-01"}, {"amount", "5"}, {"once", "closed-2"}});
  EXPECT_EQ(count("money_entries"), 1);
}

// ------------------------------------------------------------ balance sheet

TEST(MoneyBalance, EachRefusalSaysItsFirstProblemAndWritesNothing) {
  // The stored opening entry serves twice: it makes the last case a duplicate, and it is the one
  // row that must be left after each refusal.
  AppServer s(every_page);
  Browser b = browser(s);
  run("INSERT INTO money_entries (date, kind, amount) VALUES ('2026-01-01', 'opening', 100)");
  // The first case is wrong in its kind, date and amount, and the answer names the kind alone.
  // Kinds are case-sensitive, dates need their dashes and must exist, and amounts have a limit in
  // both directions that 1e10 and -1e10 break. A tax payment needs a known state, whether the
  // state is wrong or absent.
  struct Case {
    httplib::Params form;
    std::string message;
  } cases[] = {
      {{{"kind", ""}, {"date", ""}, {"amount", "x"}}, balance::ENTRY_NO_KIND},
      {{{"kind", "Owner_in"}, {"date", "2026-01-01"}, {"amount", "1"}}, balance::ENTRY_NO_KIND},
      {{{"kind", "owner_in"}, {"date", "20260101"}, {"amount", "1"}}, balance::ENTRY_NO_DATE},
      {{{"kind", "owner_in"}, {"date", "2026-02-30"}, {"amount", "1"}}, balance::ENTRY_NO_DATE},
      {{{"kind", "owner_in"}, {"date", "2026-01-01"}, {"amount", ""}}, balance::ENTRY_NO_AMOUNT},
      {{{"kind", "owner_in"}, {"date", "2026-01-01"}, {"amount", "abc"}}, balance::ENTRY_NO_AMOUNT},
      {{{"kind", "owner_out"}, {"date", "2026-01-01"}, {"amount", "-50"}}, balance::ENTRY_NO_AMOUNT},
      {{{"kind", "tax_paid"}, {"date", "2026-01-01"}, {"amount", "-50"}, {"state", "TX"}}, balance::ENTRY_NO_AMOUNT},
      {{{"kind", "owner_in"}, {"date", "2026-01-01"}, {"amount", "1e10"}}, balance::ENTRY_NO_AMOUNT},
      {{{"kind", "bank"}, {"date", "2026-01-01"}, {"amount", "-1e10"}}, balance::ENTRY_NO_AMOUNT},
      {{{"kind", "bank"}, {"date", "2026-01-01"}, {"amount", "inf"}}, balance::ENTRY_NO_AMOUNT},
      {{{"kind", "tax_paid"}, {"date", "2026-01-01"}, {"amount", "5"}, {"state", "ZZ"}}, balance::ENTRY_NO_STATE},
      {{{"kind", "tax_paid"}, {"date", "2026-01-01"}, {"amount", "5"}}, balance::ENTRY_NO_STATE},
      {{{"kind", "opening"}, {"date", "2026-01-01"}, {"amount", "5"}}, balance::ENTRY_OPENING_TAKEN},
  };
  // Each sending gets a code of its own; with a repeated code it would count as the same form sent
  // twice and not be examined as a new entry.
  int n = 0;
  for (const auto& c : cases) {
    // A copy, because the code and the viewed day are added to it and the cases are const.
    httplib::Params form = c.form;
    form.emplace("once", "refused-" + std::to_string(++n));
    form.emplace("view_day", "2026-02-01");
    auto r = send(b, "/pnl/balance-sheet/entries", form);
    // The viewed day is a real date, so after a refusal the person returns to the sheet they were
    // looking at.
    EXPECT_EQ(location(r), "/pnl/balance-sheet?day=2026-02-01") << c.message;
    EXPECT_EQ(flashes(b), only("error", c.message));
    EXPECT_EQ(count("money_entries"), 1) << c.message;
  }
  // The typed values come back in the form.
  send(b, "/pnl/balance-sheet/entries",
       {{"kind", "owner_in"}, {"date", "2026-01-09"}, {"amount", "12 apples"}, {"once", "typed"}});
  // The sending answered with a redirect, so the typed text and the message have to survive until
  // this next page is drawn.
  const std::string html = b.get("/pnl/balance-sheet")->body;
  EXPECT_NE(html.find("value=\"12 apples\""), std::string::npos);
  EXPECT_NE(html.find(balance::ENTRY_NO_AMOUNT), std::string::npos);
}

// What is stored is compared with what was typed, field by field, then the same code is sent
// again, and last an entry is removed.
TEST(MoneyBalance, EntriesAreStoredAsReadAndAFormSentTwiceAddsOne) {
  AppServer s(every_page);
  Browser b = browser(s);
  // The first case shows the cleaning: " $1,200 " is stored as 1200.0, the state is dropped
  // because this kind has none, and blank notes become no value. In the second the state is
  // trimmed and upper-cased. A bank balance may be negative and an opening balance may be zero,
  // unlike the amounts refused in the test above.
  struct Case {
    httplib::Params form;
    std::string message;
    std::string stored;  // kind|amount|state|notes
  } cases[] = {
      {{{"kind", "owner_in"}, {"date", "2026-01-01"}, {"amount", " $1,200 "}, {"state", "TX"}, {"notes", "  "}},
       "Saved: Money you put into the business, $1,200.00 on Jan 1, 2026.",
       "owner_in|1200.0|-|-"},
      {{{"kind", "tax_paid"}, {"date", "2026-01-02"}, {"amount", "$1,234.50"}, {"state", "  tx "}, {"notes", " q1 "}},
       "Saved: Sales tax paid to a state, $1,234.50 on Jan 2, 2026.",
       "tax_paid|1234.5|TX|q1"},
      {{{"kind", "bank"}, {"date", "2026-01-03"}, {"amount", "-50"}},
       "Saved: Bank balance on a day, $-50.00 on Jan 3, 2026.",
       "bank|-50.0|-|-"},
      {{{"kind", "opening"}, {"date", "2026-01-04"}, {"amount", "0"}},
       "Saved: Cash on the day your records start, $0.00 on Jan 4, 2026.",
       "opening|0.0|-|-"},
  };
  int n = 0;
  for (const auto& c : cases) {
    httplib::Params form = c.form;
    form.emplace("once", "entry-" + std::to_string(++n));
    // This is no date, so it is left out of the address and the person lands on the plain sheet.
    form.emplace("view_day", "not a day");
    auto r = send(b, "/pnl/balance-sheet/entries", form);
    EXPECT_EQ(location(r), "/pnl/balance-sheet");
    EXPECT_EQ(flashes(b), only("ok", c.message));
    // The highest id comes first, so this is the row the case has just added.
    auto row = db::connect()
                   ->execute("SELECT kind, amount, state, notes, created_at FROM money_entries ORDER BY id DESC")
                   .fetchone();
    ASSERT_TRUE(row);
    // A missing value is written as "-", which keeps it apart from an empty text in the
    // comparison.
    auto text = [](const Value& v) { return v.is_none() ? std::string("-") : v.str(); };
    // The amount is read as a real number and written in its short form, 1234.5 for "$1,234.50",
    // so text kept as typed would not match.
    EXPECT_EQ((*row)[0].str() + "|" + num::repr((*row)[1].as_real()) + "|" + text((*row)[2]) + "|" + text((*row)[3]),
              c.stored);
    EXPECT_FALSE((*row)[4].is_none());
  }
  // The same form again goes where the first went and adds nothing.
  auto again = send(b, "/pnl/balance-sheet/entries",
                    {{"kind", "owner_in"}, {"date", "2026-01-01"}, {"amount", "1"}, {"once", "entry-1"}});
  EXPECT_EQ(location(again), "/pnl/balance-sheet");
  EXPECT_EQ(count("money_entries"), 4);

  // Removing: a made-up id is 404 and says nothing; a real one goes.
  auto none = send(b, "/pnl/balance-sheet/entries/999/delete", {{"view_day", "2026-01-05"}});
  // No message may wait for the next page either, or it would appear there without any reason the
  // person could see.
  EXPECT_EQ(none->status, 404);
  EXPECT_EQ(flashes(b), ordered_json::array());
  // The id is looked up, since it depends on the order in which the cases above were stored.
  const int64_t opening = scalar("SELECT id FROM money_entries WHERE kind = 'opening'").as_int();
  auto gone =
      send(b, "/pnl/balance-sheet/entries/" + std::to_string(opening) + "/delete", {{"view_day", "2026-01-05"}});
  EXPECT_EQ(location(gone), "/pnl/balance-sheet?day=2026-01-05");
  EXPECT_EQ(flashes(b), only("ok", "Entry removed."));
  // With the first opening entry gone a new one is taken.
  send(b, "/pnl/balance-sheet/entries", {{"kind", "opening"}, {"date", "2026-01-04"}, {"amount", "7"}, {"once", "o2"}});
  // A value of 7 shows both that the removed row, whose amount was 0, is gone and that the new one
  // was stored.
  EXPECT_EQ(scalar("SELECT amount FROM money_entries WHERE kind = 'opening'"), Value(7.0));
}

// Both sendings can pass the check for an existing opening entry before either has written, so the
// check alone can't keep the rule. This test makes them overlap.
TEST(MoneyBalance, TwoOpeningEntriesSentAtOnceAddOne) {
  AppServer s(every_page);
  // A starting gate: each thread counts itself in and then waits until both have arrived, so the
  // two forms leave as close together as possible.
  std::atomic<int> ready{0};
  auto post = [&](const std::string& code) {
    // The browser is made before the thread counts itself in, so the time this takes doesn't pull
    // the two sendings apart.
    Browser b = browser(s);
    ++ready;
    while (ready < 2) std::this_thread::yield();
    // The two codes differ, so the guard against a form sent twice doesn't step in and the rule of
    // one opening entry has to do the work.
    send(b, "/pnl/balance-sheet/entries",
         {{"kind", "opening"}, {"date", "2026-01-04"}, {"amount", "7"}, {"once", code}});
  };
  // A single round might happen to run one sending after the other; five give the overlap more
  // chances.
  for (int round = 0; round < 5; ++round) {
    // The table is emptied and the gate set back before the threads start. With the counter still
    // at 2 the first thread would go straight through.
    run("DELETE FROM money_entries");
    ready = 0;
    std::thread a(post, "a" + std::to_string(round)), c(post, "c" + std::to_string(round));
    // Both threads must have ended before the rows are counted and before the next round empties
    // the table.
    a.join();
    c.join();
    EXPECT_EQ(count("money_entries"), 1) << round;
  }
  // The database itself refuses a second row, whatever the checks saw.
  auto c = db::connect();
  // add_entry is called without check_entry before it. It reports the refused second opening entry
  // as false, while another kind on the same day goes in, so the limit is on opening entries
  // alone.
  EXPECT_FALSE(balance::add_entry(*c, {"opening", "2026-02-01", 1.0, Value(), Value()}, "now", std::nullopt));
  EXPECT_TRUE(balance::add_entry(*c, {"owner_in", "2026-02-01", 1.0, Value(), Value()}, "now", std::nullopt));
}

// A data file may already hold two opening entries, and a unique index can't be built over them.
// Opening it must still succeed and must not drop either row.
TEST(MoneyBalance, AFileWithTwoOpeningEntriesStillOpens) {
  // Set up before init_db, so that the database is made in the test's own folder.
  kr::testing::DataDir data;
  {
    auto c = upgrade::init_db();
    // With the index in place the second opening row below would be refused, so it goes first.
    c->execute("DROP INDEX ux_money_entries_opening");
    c->execute(
        "INSERT INTO money_entries (date, kind, amount) VALUES ('2026-01-01', 'opening', 1), "
        "('2026-01-02', 'opening', 2)");
    // The commit keeps the two rows, and the end of the block lets go of this connection before
    // the file is opened again.
    c->commit();
  }
  auto again = upgrade::init_db();
  // Both rows are still there: the second opening neither merges nor deletes them.
  EXPECT_EQ(again->execute("SELECT COUNT(*) FROM money_entries").scalar(), Value(2));
  // The check looks for opening entries in the table itself, so a third one is still turned away
  // with the usual message.
  auto check = balance::check_entry(*again, {"opening", "2026-02-01", 5.0, "", ""});
  EXPECT_EQ(check.problem, balance::ENTRY_OPENING_TAKEN);
}

// First the choice of the day, then the kept sheet: it is reused while the data stay as they are
// and worked out again after a write.
TEST(MoneyBalance, TheDayShownAndTheSheetWorkedOutOncePerChange) {
  clock::Pin pin(kr::testing::local_noon(2026, 3, 15));
  AppServer s(values_of({"day", "picks", "bs", "entries", "states", "kinds"}));
  Browser b = browser(s);
  auto today = page(b, "/pnl/balance-sheet");
  EXPECT_EQ(today["day"], "2026-03-15");
  // The shortcuts are counted from the pinned day: today, the last day of the month before it, and
  // the last day of the year before it.
  EXPECT_EQ(today["picks"], ordered_json::parse(R"([["2026-03-15", "Today"], ["2026-02-28", "End of last month"],
                                    ["2025-12-31", "End of 2025"]])"));
  EXPECT_EQ(today["states"].size(), 51u);
  // The states are ordered by code and not by name, which would put Alabama first.
  EXPECT_EQ(today["states"][0], ordered_json::parse(R"(["AK", "Alaska"])"));
  EXPECT_EQ(today["kinds"].size(), 5u);
  // Opening the page without a day is no mistake, so nothing is said about the date.
  EXPECT_EQ(flashes(b), ordered_json::array());
  // One date that doesn't exist and one without dashes: both show today, and the page says that it
  // did so.
  for (const char* bad : {"2026-02-30", "20261231"}) {
    EXPECT_EQ(page(b, std::string("/pnl/balance-sheet?day=") + bad)["day"], "2026-03-15") << bad;
    EXPECT_EQ(flashes(b), only("error", "Not a date: showing today.")) << bad;
  }
  EXPECT_EQ(page(b, "/pnl/balance-sheet?day=2026-01-10")["day"], "2026-01-10");

  // A second visit on unchanged data hands out the kept sheet: marked here,
  // the mark shows. A write makes the next visit work it out anew. (The
  // log is copied into the file first: the file's stamp is part of what
  // the kept figures belong to, and a later copy would change it.)
  // The day's automatic lot checks may still be writing in the background
  // after the first pages; a write of theirs rightly makes the sheet be
  // worked out again, so the mark is tried a few times. A sheet never
  // handed out again fails every try.
  bool reused = false;
  for (int attempt = 0; attempt < 5 && !reused; ++attempt) {
    run("PRAGMA wal_checkpoint(TRUNCATE)");
    // This visit puts the sheet for the day into the cache, so there is an entry to mark.
    page(b, "/pnl/balance-sheet?day=2026-01-10");
    {
      // The server's threads use the same cache, so the entry is touched under its lock. The lock
      // is held inside this block alone; kept any longer, it would make the page request below
      // wait for it.
      auto& st = site::run_state(s.app());
      std::lock_guard lock(st.cache_mu);
      // A sheet is kept under its day, so marking this one leaves the sheets of other days as they
      // are.
      auto it = st.cache.find("balance_sheet:2026-01-10");
      ASSERT_NE(it, st.cache.end());
      // A total this small database can't produce itself, so seeing it on the page proves that the
      // figures came from the cache.
      it->second.second.as_map().set("total_assets", Value(4242.0));
    }
    reused = page(b, "/pnl/balance-sheet?day=2026-01-10")["bs"]["total_assets"] == 4242.0;
  }
  EXPECT_TRUE(reused);
  // Dated January 9, the entry belongs to the sheet of January 10, which must now show it.
  send(b, "/pnl/balance-sheet/entries", {{"kind", "owner_in"}, {"date", "2026-01-09"}, {"amount", "5"}, {"once", "w"}});
  auto after = page(b, "/pnl/balance-sheet?day=2026-01-10");
  // The mark has vanished, so the sheet was worked out from the data again and not handed out from
  // the cache.
  EXPECT_NE(after["bs"]["total_assets"], 4242.0);
  EXPECT_EQ(after["entries"].size(), 1u);
}

// ------------------------------------------------------------ downloads

TEST(MoneyDownloads, TheInventoryOnADay) {
  // The pinned day matters for the download without a day, whose file name takes today's date.
  clock::Pin pin(kr::testing::local_noon(2026, 3, 15));
  AppServer s(every_page);
  company("Acme Research, LLC");
  // A spreadsheet reads a cell that starts with = or @ as a formula, so these two names test that
  // the file puts an apostrophe before them.
  run("INSERT INTO products (sku, product_name) VALUES ('EQ', '=SUM(A1)'), ('AT', '@home')");
  // The first cost shows the rounding: 2.00005 is written with four decimals as 2.0001, but the
  // value comes from the unrounded cost, 3 × 2.00005 = 6.00015, and is written as 6.0. The second
  // lot is 4 × 0.125 = 0.5, which makes the total 7 vials and 6.5.
  run("INSERT INTO lots (lot_id, sku, vials_received, vial_cost, status, date_received) VALUES "
      "('L1', 'EQ', 3, 2.00005, 'Available', '2026-01-02'), ('L2', 'AT', 4, 0.125, 'Available', '2026-01-03')");
  Browser b = browser(s);
  auto r = b.get("/pnl/inventory.csv?day=2026-02-01");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // Tests that the header begins with text/csv; a character set may follow it.
  EXPECT_EQ(r->get_header_value("Content-Type").rfind("text/csv", 0), 0u);
  // In the company name the comma and the space after it become a single underscore.
  EXPECT_EQ(r->get_header_value("Content-Disposition"),
            "attachment; filename=\"Acme_Research_LLC_inventory_2026-02-01.csv\"");
  // The title is in quotes because it contains a comma. Lines end with a carriage return and a
  // line feed, the last one too.
  EXPECT_EQ(r->body,
            "\"Inventory at the end of 2026-02-01, at cost\"\r\n"
            "lot_id,sku,product,vials,cost_per_vial,value\r\n"
            "L1,EQ,'=SUM(A1),3.0,2.0001,6.0\r\n"
            "L2,AT,'@home,4.0,0.125,0.5\r\n"
            "Total,,,7.0,,6.5\r\n");
  auto today = b.get("/pnl/inventory.csv");
  EXPECT_NE(today->get_header_value("Content-Disposition").find("_inventory_2026-03-15.csv"), std::string::npos);
  // A name of punctuation only leaves the program's own name.
  company("-- ,, --");
  EXPECT_EQ(b.get("/pnl/inventory.csv?day=2026-02-01")->get_header_value("Content-Disposition"),
            "attachment; filename=\"Kestrum_inventory_2026-02-01.csv\"");
  // Among these are a compact date, an ISO week date, one without leading zeros and one with a
  // leading space. The download answers 404 for them and doesn't fall back to today, as the
  // balance sheet page does: a file for another day than the one asked for could go unnoticed.
  for (const char* bad : {"2026-02-30", "20260201", "2026-W05-1", "2026-2-1", " 2026-02-01"}) {
    // The value is encoded so that the leading space of the last case reaches the server as part
    // of the day.
    auto no = b.get(std::string("/pnl/inventory.csv?day=") + httplib::detail::encode_query_param(bad));
    EXPECT_EQ(no->status, 404) << bad;
  }
}

// Each package is opened as a real archive, as the right content type alone would not show that
// the bytes can be read.
TEST(MoneyDownloads, TheYearEndPackageIsAZipNamedForItsPeriodAndLeavesNoFile) {
  clock::Pin pin(kr::testing::local_noon(2026, 3, 15));
  AppServer s(every_page);
  Browser b = browser(s);
  // Without a usable period the package is for the year before the pinned today, 2025. That holds
  // for a month that isn't named and for one that doesn't exist.
  struct Case {
    std::string query, name;
  } cases[] = {
      {"", "Kestrum_year-end_2025.zip"},
      {"?period=month", "Kestrum_year-end_2025.zip"},
      {"?period=quarter&of=2026-Q1", "Kestrum_year-end_Q1-2026.zip"},
      {"?period=month&of=2026-13", "Kestrum_year-end_2025.zip"},
  };
  for (const auto& c : cases) {
    auto r = b.get("/pnl/year-end" + c.query);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << c.query;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/zip");
    EXPECT_NE(r->get_header_value("Content-Disposition").find("filename=\"" + c.name + "\""), std::string::npos)
        << r->get_header_value("Content-Disposition");
    // The archive is read from memory. The 0 in the next call tells libzip not to free the bytes:
    // they belong to the response, which has to outlive the open archive.
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(r->body.data(), r->body.size(), 0, &err);
    ASSERT_NE(src, nullptr);
    // Once this succeeds the archive owns the source, so closing the archive releases both.
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr) << c.query;
    EXPECT_GE(zip_get_num_entries(z, 0), 1);
    zip_close(z);
  }
  // Nothing of the packages is left in the data folder.
  for (const auto& e : fs::recursive_directory_iterator(s.data().path()))
    EXPECT_EQ(e.path().filename().string().find("year-end"), std::string::npos) << e.path();
}

// ------------------------------------------------------------ states

TEST(MoneyStates, TheRegisteredSwitchAndTheCounts) {
  // Registering a state without giving a date stores today's, so today has to be fixed.
  clock::Pin pin(kr::testing::local_noon(2026, 3, 15));
  AppServer s(values_of({"rows", "counts", "show_all", "close"}));
  // New York registered, its thresholds as they start.
  run("INSERT INTO state_tax (state, no_sales_tax, sales_threshold, order_threshold, rule, registered, "
      "registered_date) VALUES ('NY', 0, 500000, 100, 'and', 1, '2025-01-01')");
  Browser b = browser(s);
  auto shown = page(b, "/pnl/states");
  // The list without "show" leaves out the states where nothing is going on; with show=all it has
  // all 51 rows.
  EXPECT_EQ(shown["rows"].size(), 1u) << "only the registered state";
  EXPECT_EQ(shown["counts"]["registered"], 1);
  EXPECT_EQ(shown["close"], 0.75);
  EXPECT_EQ(page(b, "/pnl/states?show=all")["rows"].size(), 51u);

  // The state is given in lower case in the address and still finds California. The "show" field
  // comes back in the redirect, so the person stays on the list they were using.
  auto r = send(b, "/pnl/states/ca/registered", {{"registered", "1"}, {"show", "all"}});
  EXPECT_EQ(location(r), "/pnl/states?show=all");
  EXPECT_EQ(flashes(b), only("ok", "Marked as registered in California."));
  EXPECT_EQ(scalar("SELECT registered_date FROM state_tax WHERE state = 'CA'"), Value("2026-03-15"));
  // New York was already registered since 2025-01-01; switching it on again replaces that date
  // with today's.
  r = send(b, "/pnl/states/NY/registered", {{"registered", "1"}});
  EXPECT_EQ(location(r), "/pnl/states");
  EXPECT_EQ(scalar("SELECT registered_date FROM state_tax WHERE state = 'NY'"), Value("2026-03-15"));
  // An empty value switches the registration off.
  send(b, "/pnl/states/ny/registered", {{"registered", ""}});
  // The message of the sending before this one hasn't been read yet, so there are two and the last
  // is the one meant.
  EXPECT_EQ(flashes(b).back(), flash("ok", "New York is no longer marked registered."));
  // The thresholds stored for New York were the starting ones, so without the registration nothing
  // differs and the row is deleted, not kept with a 0.
  EXPECT_EQ(count("state_tax WHERE state = 'NY'"), 0) << "back to its starting values";
  EXPECT_EQ(send(b, "/pnl/states/ZZ/registered", {{"registered", "1"}})->status, 404);
  // California is now the one registered state, as New York was switched off and ZZ was never
  // stored.
  EXPECT_EQ(page(b, "/pnl/states")["counts"]["registered"], 1);
}

// The ampersand is last in the list on purpose: handled first, "&amp;lt;" would become "&lt;" and
// then "<", although the text it stands for is "&lt;".
std::string html_unescape(std::string s) {
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"&#39;", "'"}, {"&#34;", "\""}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    // The search goes on behind the text just put in, so a replacement is never examined again and
    // the loop always ends.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
  }
  return s;
}

// Every state's fields as the edit page draws them.
httplib::Params unchanged_form(Browser& b) {
  // Collects what a browser would send if the page were saved untouched. The values come from the
  // drawn page and not from the database, so a field the page draws wrongly shows up as a change
  // when it is sent back.
  const std::string html = b.get("/pnl/states/edit")->body;
  httplib::Params form;
  // The pattern relies on the order of the attributes in the template: type, id, name, value.
  // Names are a lower-case word and a state, like dollars_CA; the rest of the tag is kept to look
  // for "checked".
  const auto& rx = re::compiled(
      R"re(<input type="(text|date|checkbox)" id="[^"]*" name="([a-z]+_[A-Z]{2})" value="([^"]*)"([^>]*)>)re");
  for (const auto& m : rx.finditer(html)) {
    // A browser leaves an unticked box out of the form, so it is skipped here as well. Sending it
    // would register the state.
    if (m.group(1) == "checkbox" && m.group(4).find("checked") == std::string::npos) continue;
    form.emplace(m.group(2), html_unescape(m.group(3)));
  }
  // Each rule is a list of two choices. Group 5 is there when the second is the selected one; if
  // it isn't, the first is taken, as a browser does when no choice is marked.
  const auto& sel = re::compiled(
      R"re(name="(rule_[A-Z]{2})"[^>]*>\s*<option value="(or|and)"( selected)?>[^<]*</option>\s*<option value="(or|and)"( selected)?)re");
  for (const auto& m : sel.finditer(html)) form.emplace(m.group(1), m.matched(5) ? m.group(4) : m.group(2));
  return form;
}

// The form carries the fields of all the states at once, so saving must compare each state with
// its starting values and keep rows just for those that differ.
TEST(MoneyStates, TheEditFormStoresOnlyWhatDiffers) {
  clock::Pin pin(kr::testing::local_noon(2026, 3, 15));
  AppServer s(every_page);
  // The state is stored in lower case, so the first save also shows that the row is found and
  // written back as TX.
  run("INSERT INTO state_tax (state, sales_threshold, order_threshold, rule, registered, registered_date, notes) "
      "VALUES ('tx', 500000, NULL, 'or', 1, '2024-05-01', 'filed monthly')");
  Browser b = browser(s);
  httplib::Params form = unchanged_form(b);
  // Makes sure the patterns really found the fields. A form that came out empty would otherwise
  // make the checks below mean something else.
  ASSERT_EQ(form.count("dollars_CA"), 1u);
  ASSERT_EQ(form.find("notes_AK")->second.empty(), false) << "Alaska's starting note is drawn";
  // Unchanged: Texas keeps its (upper-cased) row, nobody else gets one.
  auto r = send(b, "/pnl/states/edit", form);
  EXPECT_EQ(location(r), "/pnl/states");
  EXPECT_EQ(flashes(b), only("ok", "Saved."));
  // All rows are joined into one text, so a row for any second state would show up behind a comma.
  EXPECT_EQ(scalar("SELECT group_concat(state || '|' || registered_date || '|' || notes) FROM state_tax"),
            Value("TX|2024-05-01|filed monthly"));

  // A copy of the untouched form with some fields changed. The form may hold several values under
  // one name, so the old value is erased first; otherwise both would be sent.
  auto with = [&](std::vector<std::pair<std::string, std::string>> changes) {
    httplib::Params f = form;
    for (auto& [k, v] : changes) {
      f.erase(k);
      f.emplace(k, v);
    }
    return f;
  };
  // Thresholds are read more strictly than the amounts of entries: a dollar sign or a thousands
  // comma is refused here. Infinity, "nan", negative and far too large numbers are refused as
  // well.
  struct Refused {
    std::string field, value;
  } refused[] = {{"dollars_CA", "-5"},   {"dollars_CA", "abc"},     {"dollars_CA", "inf"},
                 {"dollars_CA", "nan"},  {"dollars_CA", "100,000"}, {"dollars_CA", "$100000"},
                 {"dollars_CA", "1e13"}, {"orders_CA", "2e9"},      {"orders_CA", "1e300"}};
  for (const auto& c : refused) {
    // Florida's note is changed in the same form, to show that one refused state doesn't hold back
    // the rest.
    r = send(b, "/pnl/states/edit", with({{c.field, c.value}, {"notes_FL", "sunny"}}));
    EXPECT_EQ(location(r), "/pnl/states/edit") << c.value;
    EXPECT_EQ(flashes(b), only("error",
                               "Not saved for California: a threshold must be a number of 0 or more, and a "
                               "registered-since date a date like 2026-09-24."))
        << c.value;
    EXPECT_EQ(count("state_tax WHERE state = 'CA'"), 0) << c.value;
    EXPECT_EQ(scalar("SELECT notes FROM state_tax WHERE state = 'FL'"), Value("sunny")) << "the others are saved";
  }
  // Three results from one form: California's 150.7 is cut to 150, not rounded to 151, Georgia is
  // refused for a day that doesn't exist, and Ohio, registered without a date, gets today's.
  send(b, "/pnl/states/edit",
       with({{"orders_CA", "150.7"}, {"registered_GA", "1"}, {"since_GA", "2026-02-30"}, {"registered_OH", "1"}}));
  EXPECT_EQ(flashes(b), only("error",
                             "Not saved for Georgia: a threshold must be a number of 0 or more, and a "
                             "registered-since date a date like 2026-09-24."));
  EXPECT_EQ(scalar("SELECT order_threshold FROM state_tax WHERE state = 'CA'"), Value(150));
  EXPECT_EQ(scalar("SELECT registered_date FROM state_tax WHERE state = 'OH'"), Value("2026-03-15"));
  EXPECT_EQ(count("state_tax WHERE state = 'GA'"), 0);

  // A reset keeps the registrations and notes the form carries.
  httplib::Params now = unchanged_form(b);
  // The form was read again after the saves above, so it carries Ohio's registration; the form
  // from the start of the test would have removed it.
  now.emplace("reset", "1");
  send(b, "/pnl/states/edit", now);
  EXPECT_EQ(flashes(b), only("ok", "Thresholds reset to the starting values."));
  // The rows are sorted inside the subquery because group_concat promises no order of its own.
  // California had nothing but its threshold, so the reset removes its row, while Ohio and Texas
  // keep theirs for the registration.
  EXPECT_EQ(scalar("SELECT group_concat(state, ',') FROM (SELECT state FROM state_tax ORDER BY state)"),
            Value("OH,TX"));
  // The order threshold of Texas is empty among the starting values too, so the reset leaves it
  // without a number.
  EXPECT_TRUE(scalar("SELECT order_threshold FROM state_tax WHERE state = 'TX'").is_none());
  EXPECT_EQ(scalar("SELECT notes FROM state_tax WHERE state = 'TX'"), Value("filed monthly"));
  EXPECT_EQ(scalar("SELECT registered_date FROM state_tax WHERE state = 'TX'"), Value("2024-05-01"));
}

// ------------------------------------------------------------ sales tax

TEST(MoneySalesTax, ThePeriodChosenAndItsLabel) {
  // The report itself is drawn as "r", which is null whenever there is no period to report on.
  AppServer s(values_of({"period", "of", "period_label", "r"}));
  Browser b = browser(s);
  {
    // October 5 lies in the fourth quarter, so that quarter is still running and the third is the
    // last one that has ended.
    clock::Pin pin(kr::testing::local_noon(2026, 10, 5));
    auto empty = page(b, "/pnl/sales-tax");
    EXPECT_EQ(empty["period_label"], "No orders yet");
    EXPECT_EQ(empty["r"], nullptr);
    // The download has no page on which to say that there are no orders, so it answers 404.
    EXPECT_EQ(b.get("/pnl/sales-tax.csv")->status, 404);
    // The only order is in the running quarter, so that quarter is shown and its label says "so
    // far".
    run("INSERT INTO orders (order_id, order_date) VALUES ('ORD-10', '2026-10-02')");
    auto running = page(b, "/pnl/sales-tax");
    EXPECT_EQ(running["of"], "2026-Q4");
    EXPECT_EQ(running["period_label"], "Q4 2026 (so far)");
    // Now an ended quarter has orders, and it is preferred to the running one: 2026-Q3 is chosen
    // although October's order is newer.
    run("INSERT INTO orders (order_id, order_date) VALUES ('ORD-01', '2026-01-15'), ('ORD-07', '2026-07-15')");
    auto ended = page(b, "/pnl/sales-tax");
    EXPECT_EQ(ended["period"], "quarter");
    EXPECT_EQ(ended["of"], "2026-Q3");
    EXPECT_EQ(ended["period_label"], "Q3 2026");
    EXPECT_NE(ended["r"], nullptr);
    EXPECT_EQ(page(b, "/pnl/sales-tax?period=weekly")["period"], "quarter");
    // A quarter is given where a month is expected. It isn't replaced by a default: the page shows
    // no report, and the download below refuses a month 13 in the same way.
    auto bad = page(b, "/pnl/sales-tax?period=month&of=2026-Q3");
    EXPECT_EQ(bad["period_label"], "No orders yet");
    EXPECT_EQ(bad["r"], nullptr);
    EXPECT_EQ(b.get("/pnl/sales-tax.csv?period=month&of=2026-13")->status, 404);
  }
}

TEST(MoneySalesTax, TheFileForTheAccountant) {
  clock::Pin pin(kr::testing::local_noon(2026, 10, 5));
  AppServer s(every_page);
  company("Acme Research, LLC");
  // This registration is what puts "yes" into the third column of the Texas row.
  run("INSERT INTO state_tax (state, registered, registered_date) VALUES ('TX', 1, '2026-01-01')");
  run("INSERT INTO products (sku, product_name) VALUES ('P', 'Product')");
  // A Texas order of $100 with $12.50 tax, and one shipped to =EVIL, which
  // is no state.
  run("INSERT INTO orders (order_id, order_date, status, ship_state, tax, tax_rate) VALUES "
      "('ORD-1', '2026-02-03', 'Delivered', 'TX', 12.5, 12.5), ('ORD-2', '2026-02-04', 'Delivered', NULL, 0, 0)");
  // Order 1 is 2 × 50 = 100, and 12.5 percent of that is the 12.50 of tax stored with it. Order 2
  // is 1 × 10 with no state and no tax.
  run("INSERT INTO order_lines (order_id, sku, quantity, price_override) VALUES ('ORD-1', 'P', 2, 50), "
      "('ORD-2', 'P', 1, 10)");
  Browser b = browser(s);
  auto r = b.get("/pnl/sales-tax.csv?period=year&of=2026");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // The name has the full range of the year, although the title inside the file says "so far".
  EXPECT_EQ(r->get_header_value("Content-Disposition"),
            "attachment; filename=\"Acme_Research_LLC_sales_tax_2026-01-01_to_2026-12-31.csv\"");
  // The first line is quoted because of its commas; the second names the columns.
  const std::string head =
      "\"Sales tax, 2026 (so far) (2026-01-01 to 2026-12-31): sales by order date, refunds by the date they were "
      "made\"\r\n"
      "state,state_name,registered,orders,sales_before_tax,refunded,net_sales,taxable_sales,"
      "shipping_and_fees_not_taxed,exempt_customer_sales,no_tax_charged_sales,tax_collected_after_refunds\r\n";
  // The row for all states adds up the states alone. The order without a state isn't in that sum:
  // it stands below it, with its 10 in the column of sales on which no tax was charged.
  EXPECT_EQ(r->body, head +
                         "TX,Texas,yes,1,100.0,0.0,100.0,100.0,0.0,0.0,0.0,12.5\r\n"
                         ",All US states,,1,100.0,0.0,100.0,100.0,0.0,0.0,0.0,12.5\r\n"
                         ",No state on the order or customer,,1,10.0,0.0,10.0,0.0,0.0,0.0,10.0,0.0\r\n");
  // A period with nothing in it still has its total row.
  auto q = b.get("/pnl/sales-tax.csv?period=quarter&of=2026-Q3");
  // Skips the title and the column names by cutting after the second line end. With no orders in
  // the quarter just the total row is left, without a row for orders lacking a state.
  EXPECT_EQ(q->body.substr(q->body.find("\r\n", q->body.find("\r\n") + 2) + 2),
            ",All US states,,0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0\r\n");
}

// ------------------------------------------------------------ who may

TEST(MoneyAccess, EachPersonIsAdmittedOrRefusedAsTheirCapabilitiesSay) {
  // Five people with different roles try each address. The two lists of a case needn't name all
  // five; whoever is in neither isn't tried there.
  AppServer s(every_page);
  const int64_t owner = make_user("olive", "owner");
  const int64_t manager = make_user("mona", "manager");    // everything but admin
  const int64_t reader = make_user("rita", "read_only");   // view, view_sales; no view_money
  const int64_t shipper = make_user("sam", "shipping");    // view without view_sales
  const int64_t clerk = make_user("cora", "order_entry");  // no delete, no view_money
  Browser o = browser(s, owner), m = browser(s, manager), r = browser(s, reader), sh = browser(s, shipper),
          cl = browser(s, clerk);
  run("INSERT INTO orders (order_id, order_date) VALUES ('ORD-1', '2026-01-05')");
  // Entry 1 is the one the delete case removes. A second allowed person would find it gone and get
  // 404, so that case names just the manager.
  run("INSERT INTO money_entries (id, date, kind, amount) VALUES (1, '2026-01-01', 'owner_in', 5), "
      "(2, '2026-01-01', 'owner_in', 5)");
  // The label is null for pages that are only read. For a save it is how the newest line of the
  // activity log must begin.
  struct Case {
    const char* method;
    std::string path;
    std::vector<Browser*> allowed, refused;
    const char* label;  // the activity log's, for a save
  } cases[] = {
      {"GET", "/payments", {&o, &m, &r, &cl}, {&sh}, nullptr},
      {"GET", "/pnl", {&o, &m}, {&r, &sh, &cl}, nullptr},
      {"GET", "/pnl/balance-sheet", {&o, &m}, {&r, &cl}, nullptr},
      {"GET", "/pnl/year-end", {&o, &m}, {&r, &cl}, nullptr},
      {"GET", "/pnl/inventory.csv", {&o, &m}, {&r, &cl}, nullptr},
      {"GET", "/pnl/states", {&o, &m, &r, &cl}, {&sh}, nullptr},
      {"GET", "/pnl/states/edit", {&o, &m, &r, &sh, &cl}, {}, nullptr},
      {"GET", "/pnl/sales-tax", {&o, &m, &r, &cl}, {&sh}, nullptr},
      {"GET", "/pnl/sales-tax.csv", {&o, &m}, {&r, &sh, &cl}, nullptr},
      {"POST", "/pnl/balance-sheet/entries/1/delete", {&m}, {&r, &cl}, "Deleted a balance sheet entry"},
      {"POST", "/pnl/balance-sheet/entries", {&o}, {&r, &cl}, "Recorded a balance sheet entry"},
      {"POST", "/pnl/close-books", {&o}, {&m, &r, &cl}, "Closed or opened the books"},
      {"POST", "/pnl/states/CA/registered", {&o, &m}, {&r, &sh, &cl}, "Changed a sales-tax registration"},
      {"POST", "/pnl/states/edit", {&o}, {&r, &sh, &cl}, "Edited sales-tax thresholds"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // One form serves all the saves: the entry fields for adding an entry, the action for the
    // books. Each sending has a new code, so that a second person's form isn't taken for a repeat
    // of the first.
    auto answer = [&](Browser* who) {
      const std::string code = "access-" + std::to_string(++n);
      return std::string(c.method) == "GET" ? who->get(c.path)
                                            : send(*who, c.path,
                                                   {{"kind", "owner_in"},
                                                    {"date", "2026-02-01"},
                                                    {"amount", "1"},
                                                    {"action", "open"},
                                                    {"once", code}});
    };
    // The refused go first. If one of them could delete entry 1 after all, this loop would fail on
    // the status, and the allowed person would then find nothing to delete.
    for (Browser* who : c.refused) {
      auto res = answer(who);
      ASSERT_TRUE(res) << c.path;
      EXPECT_EQ(res->status, 403) << c.path;
    }
    for (Browser* who : c.allowed) {
      auto res = answer(who);
      ASSERT_TRUE(res) << c.path;
      EXPECT_NE(res->status, 403) << c.path;
      // Below 400 takes in both a drawn page and the redirect that follows a save.
      EXPECT_LT(res->status, 400) << c.path << "\n" << res->body.substr(0, 300);
      if (c.label) {
        // The log is read right after each allowed save, so its last line belongs to that save;
        // the next check wants it recorded as having succeeded.
        EXPECT_EQ(log_rows().back().substr(0, std::string(c.label).size()), c.label) << c.path;
        EXPECT_NE(log_rows().back().find("|ok"), std::string::npos) << log_rows().back();
      }
    }
  }
}

}  // namespace money_pages_test
}  // namespace kr::integration
