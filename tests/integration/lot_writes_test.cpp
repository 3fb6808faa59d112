// The lot writes through the real server: a new lot by hand, lot edit,
// status changes and receiving, QC and write-off entries, and opening stock
// read from a fake store on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "as_person.h"
#include "core/clock.h"
#include "db/db.h"
#include "lots/guards.h"
#include "stores/woo.h"
#include "support/fake_store.h"

namespace kr::integration {
namespace lot_writes_test {

using nlohmann::ordered_json;
using web::Request;
using web::Response;

// The page values a test can read: pages() copies these names into the JSON, and besides them only
// the template's name. Add a name here before reading it, since a name left out, like one the page
// didn't set, reads as null from a non-const result.
const char* SHOWN[] = {"lot",        "pre",   "cost_unit", "received_unit", "cost_shown", "staged",
                       "dead_since", "rows",  "store",     "store_error",   "open_need",  "store_kits",
                       "store_open", "money", "lots",      "received_shown"};

// Every page, drawn as its template's name and values.
void pages(web::App& app) {
  every_page(app);
  app.set_renderer([](const std::string& name, const Map& ctx) {
    Map out{{"template", Value(name)}};
    for (const char* k : SHOWN)
      if (ctx.contains(k)) out.set(k, ctx.get(k));
    return json::dumps(Value(out));
  });
}

// An ISO date counted from today: day(-5) is five days ago, day(1) is tomorrow. It is for dates
// that must stay in the past or the future whenever the tests run.
std::string day(int from_today) { return clock::iso(clock::add_days(clock::today_day(), from_today)); }

Browser owner_of(AppServer& s) { return browser(s, make_user("olive", "owner")); }

int64_t count(const std::string& sql, const db::Params& p = {}) { return scalar(sql, p).as_int(); }

// The first `n` messages waiting (the automatic lot statuses may follow them).
ordered_json first(ordered_json messages, size_t n) {
  // A shorter list is returned as it is: erasing from beyond the end would be undefined behaviour,
  // while a list with too few messages simply fails the comparison. A test using this checks the
  // order of the first n and ignores whatever follows.
  if (messages.size() > n) messages.erase(messages.begin() + static_cast<long>(n), messages.end());
  return messages;
}

ordered_json json_of(const httplib::Result& r) {
  // No answer at all, or a body that isn't JSON, becomes an empty object, so the test fails on a
  // missing value instead of crashing on an empty result.
  auto j = json::parse(r ? r->body : "{}");
  return j ? *j : ordered_json::object();
}

void product(const std::string& sku, const std::string& name = "", const std::string& extra_cols = "",
             const db::Params& extra = {}) {
  // extra_cols is pasted into the column list and has to start with a comma; extra holds one value
  // for each column it names, in the same order. For example, ", not_for_sale" with {1} gives
  // (sku, product_name, not_for_sale) VALUES (?, ?, ?). An empty name falls back to the SKU.
  db::Params p{Value(sku), Value(name.empty() ? sku : name)};
  std::string qs;
  for (const auto& v : extra) {
    p.push_back(v);
    qs += ", ?";
  }
  run("INSERT INTO products (sku, product_name" + extra_cols + ") VALUES (?, ?" + qs + ")", p);
}

void lot(const std::string& id, const std::string& sku, double received, const std::string& status = "Available",
         const std::string& extra_cols = "", const db::Params& extra = {}) {
  // The extra columns work as in product(). The row goes straight into the table, past the forms'
  // checks, so a test can also set up what the guards object to, such as a share that is Available
  // while its batch is on Hold.
  db::Params p{Value(id), Value(sku), Value(received), Value(status)};
  std::string qs;
  for (const auto& v : extra) {
    p.push_back(v);
    qs += ", ?";
  }
  run("INSERT INTO lots (lot_id, sku, vials_received, status" + extra_cols + ") VALUES (?, ?, ?, ?" + qs + ")", p);
}

void order(const std::string& id, const std::string& on, const std::string& status = "Pending") {
  run("INSERT INTO orders (order_id, order_date, status) VALUES (?, ?, ?)", {Value(id), Value(on), Value(status)});
}

int64_t line(const std::string& order_id, int seq, const std::string& sku, double qty, const Value& lot_id = Value()) {
  // The insert and lastrowid() share one connection, because SQLite keeps the last row ID per
  // connection, and the commit is what lets the server's connections see the line. Without a
  // lot_id the line stores NULL, which is a line waiting for stock.
  auto c = db::connect();
  int64_t id = c->execute("INSERT INTO order_lines (order_id, seq, sku, quantity, lot_id) VALUES (?, ?, ?, ?, ?)",
                          {Value(order_id), Value(seq), Value(sku), Value(qty), lot_id})
                   .lastrowid();
  c->commit();
  return id;
}

// ---------------------------------------------------------------- a new lot

TEST(NewLot, KitFiguresAreStoredPerVialAndTheUnitsRememberedOnlyWhenTheLotIsMade) {
  AppServer s(pages);
  product("P1");
  Browser b = owner_of(s);
  // P1 has no kit size of its own, and a kit counts as ten vials here: 120 a kit is stored as 12 a
  // vial, and 15 kits as 150 vials. The units typed are kept beside the figures, so the edit form
  // can turn them back. The spaces round the lot ID are trimmed.
  auto r = send(b, "/lots/new",
                {{"lot_id", "  L-1  "},
                 {"sku", "P1"},
                 {"status", "Available"},
                 {"vial_cost", "120"},
                 {"cost_unit", "kit"},
                 {"vials_received", "15"},
                 {"received_unit", "kit"}});
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/lots/L-1");
  auto c = db::connect();
  auto row = c->execute("SELECT vial_cost, cost_unit, vials_received, received_unit FROM lots WHERE lot_id = 'L-1'")
                 .fetchone();
  ASSERT_TRUE(row);
  EXPECT_DOUBLE_EQ((*row)[0].as_real(), 12.0);
  EXPECT_EQ((*row)[1].str(), "kit");
  EXPECT_DOUBLE_EQ((*row)[2].as_real(), 150.0);
  EXPECT_EQ((*row)[3].str(), "kit");
  EXPECT_EQ(db::get_meta(*c, "last_cost_unit").str(), "kit");
  EXPECT_EQ(db::get_meta(*c, "last_received_unit").str(), "kit");
  EXPECT_EQ(count("SELECT COUNT(*) FROM movements WHERE lot_id = 'L-1' AND transaction_type = 'Receipt'"), 1);
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Lot L-1 created.")}));
  EXPECT_EQ(log_rows().back(), "Created a lot|L-1|ok");
  // The edit form shows the cost and the count back in kits.
  auto form = json_of(b.get("/lots/L-1/edit"));
  EXPECT_EQ(form["cost_shown"], "120");
  EXPECT_EQ(form["cost_unit"], "kit");
  EXPECT_EQ(form["received_shown"], 15.0);
  // A new lot's form opens on the remembered units.
  form = json_of(b.get("/lots/new"));
  EXPECT_EQ(form["cost_unit"], "kit");
  EXPECT_EQ(form["received_unit"], "kit");
  EXPECT_EQ(form["cost_shown"], "0");
}

TEST(NewLot, EachRefusalLeavesNoLotNoRememberedUnitAndTheFormAsTyped) {
  AppServer s(pages);
  product("P1");
  lot("TAKEN", "P1", 5);
  run("INSERT INTO woo_stores (id, name, active) VALUES (1, 'Main', 1)");
  Browser b = owner_of(s);
  // Each case is the same form with its own lot ID and at most one other field added. The count is
  // 0.5 kits, that is 5 vials, so 7 already used up would start the lot at 5 - 7 = -2. Store 1.5
  // isn't cut down to store 1, and store 4 isn't on the list.
  struct Case {
    httplib::Params extra;
    std::string message;
  } cases[] = {
      {{{"lot_id", "   "}}, "A lot ID is required."},
      {{{"lot_id", "taken"}}, "Lot taken already exists."},
      {{{"lot_id", "N-1"}, {"shipping_and_fees", "-2"}}, "Not saved: Shipping & fees can't be below zero."},
      {{{"lot_id", "N-1"}, {"store_id", "1.5"}}, "Not saved: pick a store from the list."},
      {{{"lot_id", "N-1"}, {"store_id", "4"}}, "Not saved: pick a store from the list."},
      {{{"lot_id", "N-1"}, {"prior_depletion_vials", "7"}},
       "Not saved: lot N-1 would start at -2 vials. Check vials received and the overrides."},
      {{{"lot_id", "A/edit"}},
       "Not saved: lot ID A/edit can't be used: its page would clash with the lot pages' own addresses (new, or "
       "ending in /edit, /status, /receive, /fill-waiting or /recall). Choose another lot ID."},
      {{{"lot_id", "new"}},
       "Not saved: lot ID new can't be used: its page would clash with the lot pages' own addresses (new, or "
       "ending in /edit, /status, /receive, /fill-waiting or /recall). Choose another lot ID."},
  };
  for (const auto& c : cases) {
    httplib::Params fields{
        {"sku", "P1"},       {"status", "Available"}, {"vials_received", "0.5"}, {"received_unit", "kit"},
        {"vial_cost", "30"}, {"cost_unit", "kit"}};
    for (const auto& f : c.extra) fields.emplace(f);
    auto r = send(b, "/lots/new", fields);
    // A refusal draws the form again with status 200 instead of redirecting, so what was typed can
    // go back into it; the count comes back as the text 0.5, not as the 5 vials it stands for.
    ASSERT_EQ(r->status, 200) << c.message;
    auto form = json_of(r);
    EXPECT_EQ(form["received_unit"], "kit") << "the count typed in kits comes back in kits: " << c.message;
    EXPECT_EQ(form["cost_unit"], "kit") << c.message;
    EXPECT_EQ(form["pre"]["vials_received"], "0.5") << c.message;
    EXPECT_EQ(count("SELECT COUNT(*) FROM lots"), 1) << c.message;
    EXPECT_TRUE(scalar("SELECT v FROM meta WHERE k IN ('last_cost_unit', 'last_received_unit')").is_none())
        << c.message;
    EXPECT_EQ(flashes(b), ordered_json::array({flash("error", c.message)}));
    EXPECT_EQ(log_rows().back(), "Created a lot|-|refused") << c.message;
  }
  // A start of exactly zero is no refusal.
  auto r = send(b, "/lots/new",
                {{"lot_id", "ZERO"}, {"sku", "P1"}, {"vials_received", "3"}, {"prior_depletion_vials", "3"}});
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(count("SELECT COUNT(*) FROM lots WHERE lot_id = 'ZERO'"), 1);
}

TEST(NewLot, APreSaleStartMakesAnOnOrderLotFlaggedPreSale) {
  AppServer s(pages);
  product("P1");
  Browser b = owner_of(s);
  auto form = json_of(b.get("/lots/new?presale=1"));
  EXPECT_EQ(form["pre"], (ordered_json{{"presale", "1"}, {"status", "On Order"}}));
  // The pre-sale mark wins over the posted status: Available is sent, On Order is stored. Reading
  // the messages next empties them, so the COA warning below is compared alone.
  send(b, "/lots/new", {{"lot_id", "PRE-1"}, {"sku", "P1"}, {"status", "Available"}, {"presale", "1"}});
  flashes(b);
  auto row = db::connect()->execute("SELECT status, presale FROM lots WHERE lot_id = 'PRE-1'").fetchone();
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)[0].str(), "On Order");
  EXPECT_EQ((*row)[1].as_int(), 1);
  // A COA that isn't held any more leads to the empty form.
  auto r = b.get("/lots/new?coa=held/0123456789ab-x.pdf");
  EXPECT_EQ(r->get_header_value("Location"), "/lots/new");
  EXPECT_EQ(flashes(b), ordered_json::array(
                            {flash("warn", "That COA is no longer waiting (they're kept for a day). Read it again.")}));
}

// ---------------------------------------------------------------- lot edit

// A lot's stored columns, to show a refusal changed nothing.
std::string snapshot_of(const std::string& id) {
  auto c = db::connect();
  auto r = c->execute("SELECT * FROM lots WHERE lot_id = ?", {Value(id)}).fetchone();
  return r ? json::dumps(r->to_value()) : "";
}

TEST(LotEdit, RefusalsBeforeTheWriteLeaveTheDatabaseAsItWas) {
  AppServer s(pages);
  product("P1");
  product("P2");
  lot("L1", "P1", 10, "Available", ", date_received", {Value(day(-5))});
  // This entry makes the lot count as in use, which is what blocks the change of product to P2
  // below.
  run("INSERT INTO qc_entries (date, lot_id, category, vials) VALUES (?, 'L1', 'Damaged', 1)", {Value(day(-1))});
  Browser b = owner_of(s);
  const std::string before = snapshot_of("L1");
  struct Case {
    httplib::Params fields;
    std::string message;
  } cases[] = {
      {{{"status", "On Order"}}, "Not saved: L1 has already come in, so it can't be On Order again."},
      {{{"date_received", day(2)}}, "Not saved: the date received can't be in the future."},
      {{{"sku", "P2"}},
       "Not saved: lot L1 already has orders, QC entries, COAs or a sales person's stock for P1, so its product "
       "can't change. Add a new lot for P2 instead."},
      {{{"vials_reserved", "-1"}}, "Not saved: Vials reserved can't be below zero."},
      {{{"store_id", "x"}}, "Not saved: pick a store from the list."},
  };
  for (const auto& c : cases) {
    // Each case also changes the notes, so a save that wrote anything before refusing would show
    // up against the copy taken at the start.
    httplib::Params fields = c.fields;
    fields.emplace("notes", "changed");
    auto r = send(b, "/lots/l1/edit", fields);  // the address in other letter case
    // The lot is found whatever the letter case, and the redirect uses its stored ID, while the
    // action log keeps the ID as it came in the address.
    EXPECT_EQ(r->get_header_value("Location"), "/lots/L1/edit") << c.message;
    EXPECT_EQ(flashes(b), ordered_json::array({flash("error", c.message)}));
    EXPECT_EQ(snapshot_of("L1"), before) << c.message;
    EXPECT_EQ(log_rows().back(), "Edited a lot|l1|refused");
  }
  // Tomorrow is allowed, the SKU in another case is no change of product,
  // and a posted lot_id never renames the lot.
  auto r = send(b, "/lots/L1/edit", {{"date_received", day(1)}, {"sku", "p1"}, {"lot_id", "OTHER"}});
  EXPECT_EQ(r->get_header_value("Location"), "/lots/L1");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Lot L1 saved.")}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM lots WHERE lot_id = 'L1'"), 1);
  EXPECT_EQ(scalar("SELECT date_received FROM lots WHERE lot_id = 'L1'").str(), day(1));
  EXPECT_EQ(b.get("/lots/NOPE/edit")->status, 404);
  EXPECT_EQ(send(b, "/lots/NOPE/edit")->status, 404);
}

TEST(LotEdit, ASaveThatLeavesTheLotShortIsRolledBackWhole) {
  AppServer s(pages);
  product("P1");
  lot("L1", "P1", 5, "Disposed", ", date_received", {Value(day(-30))});
  // Split shipment: L1 and its other half L2 (Hold on its own).
  lot("L2", "P1", 5, "Hold");
  // This row is what ties the two lots into one batch; clearing one of them can then clear the
  // other.
  run("INSERT INTO inbound_lines (shipment_id, business_lot, person_lot) VALUES (1, 'L1', 'L2')");
  order("O1", day(-10));
  line("O1", 1, "P1", 2, Value("L1"));
  const std::string dead_before = scalar("SELECT COALESCE(dead_since, '') FROM lots WHERE lot_id = 'L1'").str();
  Browser b = owner_of(s);
  // On hand goes from 3 to -1: refused, with the written-off date and the other half as they were.
  auto r = send(b, "/lots/L1/edit", {{"status", "Available"}, {"vials_received", "1"}, {"dead_since", day(-2)}});
  EXPECT_EQ(r->get_header_value("Location"), "/lots/L1/edit");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error",
                                                   "Not saved: that leaves lot L1 at -1 vials. It has sold, tested "
                                                   "and written off 1 more than that allows.")}));
  // The refused save had asked to clear L1, which on its own would also have made L2 Available. L2
  // still on Hold shows that nothing the save did to the other half stays behind.
  EXPECT_EQ(scalar("SELECT status FROM lots WHERE lot_id = 'L2'").str(), "Hold");
  EXPECT_EQ(scalar("SELECT status FROM lots WHERE lot_id = 'L1'").str(), "Disposed");
  EXPECT_EQ(scalar("SELECT COALESCE(dead_since, '') FROM lots WHERE lot_id = 'L1'").str(), dead_before);
  // Holding back more than the lot has: refused, offering what it has less its orders.
  r = send(b, "/lots/L1/edit", {{"vials_reserved", "4"}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error",
                                                   "Not saved: lot L1 can hold back at most 3 vials (what it has, "
                                                   "less its orders).")}));
  EXPECT_TRUE(scalar("SELECT vials_reserved FROM lots WHERE lot_id = 'L1'").is_none());
  // Cleared to a status that doesn't block: the other half comes back too.
  r = send(b, "/lots/L1/edit", {{"status", "Available"}});
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash("ok", "Lot L1 saved."),
                                 flash("ok",
                                       "Both halves of this split shipment were cleared: lot L1 is one batch with lot "
                                       "L2, which was recalled or on hold, so lot L2 is Available again too.")}));
  EXPECT_EQ(scalar("SELECT status FROM lots WHERE lot_id = 'L2'").str(), "Available");
}

TEST(LotEdit, OnlyAnAdminCorrectsTheWrittenOffDateWithinItsBounds) {
  AppServer s(pages);
  product("P1");
  lot("D1", "P1", 5, "Available", ", date_received", {Value(day(-30))});
  order("O1", day(-10));
  line("O1", 1, "P1", 1, Value("D1"));
  run("UPDATE lots SET status = 'Expired' WHERE lot_id = 'D1'");
  // Read back after the plain UPDATE, so the test compares with whatever date the lot holds at
  // that point. The manager's save is reported as a success, yet this date has to come out of it
  // unchanged.
  const std::string stamped = scalar("SELECT dead_since FROM lots WHERE lot_id = 'D1'").str();
  Browser owner = owner_of(s);
  Browser manager = browser(s, make_user("mo", "manager"));
  send(manager, "/lots/D1/edit", {{"dead_since", day(-5)}});
  EXPECT_EQ(flashes(manager), ordered_json::array({flash("ok", "Lot D1 saved.")}));
  EXPECT_EQ(scalar("SELECT dead_since FROM lots WHERE lot_id = 'D1'").str(), stamped) << "ignored without admin";
  // The dates sit just outside each limit: tomorrow, one day before the lot came in at day(-30),
  // and one day before its last sale at day(-10). The third is refused for its form, since month
  // and day need two digits. The sale's own day, day(-10), is then accepted.
  struct Case {
    std::string date, message;
  } cases[] = {
      {day(1), "Not saved: 'Written off on' has to be a date between the lot's date received and today."},
      {day(-31), "Not saved: 'Written off on' has to be a date between the lot's date received and today."},
      {"2026-1-5", "Not saved: 'Written off on' has to be a date between the lot's date received and today."},
      {day(-11), "Not saved: 'Written off on' can't be before " + day(-10) +
                     ", the lot's last sale, return or write-off. Its stock was still moving then."},
  };
  for (const auto& c : cases) {
    send(owner, "/lots/D1/edit", {{"dead_since", c.date}});
    EXPECT_EQ(flashes(owner), ordered_json::array({flash("error", c.message)})) << c.date;
  }
  send(owner, "/lots/D1/edit", {{"dead_since", day(-10)}});
  EXPECT_EQ(flashes(owner), ordered_json::array({flash("ok", "Lot D1 saved.")}));
  EXPECT_EQ(scalar("SELECT dead_since FROM lots WHERE lot_id = 'D1'").str(), day(-10));
}

TEST(LotEdit, APreSaleComingInReleasesTheNewestOrdersAndWarnsWhenOverItsTotal) {
  AppServer s(pages);
  product("P1");
  lot("PS", "P1", 10, "On Order", ", presale", {Value(1)});
  // Order dates decide who loses stock when the lot comes in short: O3 is the newest and gives its
  // vials back first. The lines add up to 4 + 4 + 2 + 2 = 12 against the 10 expected, so the lot
  // is oversold by 2 before anything arrives.
  order("O1", day(-3));
  order("O2", day(-2));
  order("O3", day(-1));
  line("O1", 1, "P1", 4, Value("PS"));
  line("O2", 1, "P1", 4, Value("PS"));
  line("O3", 1, "P1", 2, Value("PS"));
  line("O3", 2, "P1", 2, Value("PS"));
  Browser b = owner_of(s);
  // Still On Order, sold 12 of a total of 10: saved with the notice.
  send(b, "/lots/PS/edit", {{"notes", "x"}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("warn",
                                                   "2 vials more are sold than the total you set: raise the total, or "
                                                   "the newest of those orders go back to waiting when it's received."),
                                             flash("ok", "Lot PS saved.")}));
  // Coming in with 7: 5 short; O3's two lines (4) and then O2 (4) go back to waiting.
  send(b, "/lots/PS/edit", {{"status", "Available"}, {"vials_received", "7"}});
  // O3's two lines free 4 of the 5 vials needed, so O2's whole line of 4 goes too, although only 1
  // more was short: lines aren't split here. O1 keeps its 4 of the 7 received, and three lines end
  // up without a lot.
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Lot PS saved."),
                                             flash("warn",
                                                   "Fewer vials than were pre-sold: O2, O3 went back to waiting for "
                                                   "the next lot (newest orders first).")}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_lines WHERE lot_id IS NULL"), 3);
}

// A lot still On Order holds nothing yet, but may hold back what it is
// expected to bring less what was sold ahead of it.
TEST(LotEdit, ALotStillOnOrderHoldsBackWhatItIsExpectedToBring) {
  AppServer s(pages);
  product("P1");
  lot("PS", "P1", 10, "On Order", ", presale", {Value(1)});
  order("O1", day(-1));
  line("O1", 1, "P1", 4, Value("PS"));
  Browser b = owner_of(s);
  send(b, "/lots/PS/edit", {{"vials_reserved", "7"}});
  // 10 expected less the 4 sold ahead leaves 6: 7 is refused here, and 6, the limit itself, is
  // saved next.
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error",
                                                   "Not saved: lot PS can hold back at most 6 vials (what it has, "
                                                   "less its orders).")}));
  send(b, "/lots/PS/edit", {{"vials_reserved", "6"}});
  EXPECT_EQ(first(flashes(b), 1), ordered_json::array({flash("ok", "Lot PS saved.")}));
  EXPECT_EQ(scalar("SELECT vials_reserved FROM lots WHERE lot_id = 'PS'").as_real(), 6);
}

// ---------------------------------------------------------------- status and receiving

TEST(LotStatus, AnswersInOrderAndKeepsOrClearsTheAutomaticMark) {
  AppServer s(pages);
  product("P1");
  lot("S1", "P1", 0, "Sold Out", ", status_auto", {Value("sold_out")});
  lot("OO", "P1", 5, "On Order");
  Browser b = owner_of(s);
  // Both the lot and the status are wrong here, and 400 rather than 404 shows which is checked
  // first. Status names must match exactly: available in small letters is refused, and so is a
  // post without a status.
  EXPECT_EQ(send(b, "/lots/NOPE/status", {{"status", "nonsense"}})->status, 400) << "the status first";
  EXPECT_EQ(send(b, "/lots/S1/status", {{"status", "available"}})->status, 400);
  EXPECT_EQ(send(b, "/lots/S1/status")->status, 400);
  EXPECT_EQ(send(b, "/lots/NOPE/status", {{"status", "Hold"}})->status, 404);
  // The same status keeps the mark; a change clears it.
  send(b, "/lots/s1/status", {{"status", "Sold Out"}});
  EXPECT_EQ(scalar("SELECT status_auto FROM lots WHERE lot_id = 'S1'").str(), "sold_out");
  auto r = send(b, "/lots/S1/status", {{"status", "Hold"}, {"next", "https://evil.example/x"}});
  EXPECT_EQ(r->get_header_value("Location"), "/inventory") << "a next outside the application is ignored";
  EXPECT_TRUE(scalar("SELECT status_auto FROM lots WHERE lot_id = 'S1'").is_none());
  flashes(b);
  // An On Order lot set Available by hand is stamped as received today.
  r = send(b, "/lots/OO/status", {{"status", "Available"}, {"next", "/lots/OO"}});
  EXPECT_EQ(r->get_header_value("Location"), "/lots/OO");
  EXPECT_EQ(scalar("SELECT date_received FROM lots WHERE lot_id = 'OO'").str(), clock::today());
  EXPECT_EQ(flashes(b).at(0), flash("ok", "OO set to Available."));
  send(b, "/lots/OO/status", {{"status", "On Order"}});
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash("error", "OO has already come in, so it can't be On Order again.")}));
  send(b, "/lots/OO/status", {{"status", "Recalled"}});
  EXPECT_EQ(flashes(b).at(1),
            flash("ok", "Next: Recall list on the lot's page shows every customer who got it, to contact them."));
  EXPECT_EQ(log_rows().back(), "Changed a lot's status|OO|ok");
}

TEST(LotReceive, ChecksInOrderReleasesTheNewestAndRebuildsOnlyItsLot) {
  AppServer s(pages);
  product("P1");
  lot("R1", "P1", 10, "On Order", ", presale", {Value(1)});
  lot("OTHER", "P1", 3, "Available");
  lot("AV", "P1", 3, "Available");
  lot("SHARE", "P1", 3, "On Order", ", parent_lot_id", {Value("R1")});
  order("O1", day(-3));
  order("O2", day(-1));
  line("O1", 1, "P1", 5, Value("R1"));
  line("O2", 1, "P1", 5, Value("R1"));
  // No receipt of 99 was entered for OTHER, so a rebuild of that lot would take this row out. It
  // still being there at the end shows that receiving R1 left the other lot's log alone.
  run("INSERT INTO movements (lot_id, qty_signed, source) VALUES ('OTHER', 99, 'Receipt')");
  Browser b = owner_of(s);
  // An unknown lot with a bad status gives 404 here, the reverse of the status page. Sold Out is a
  // status a lot can have, but not one it can be received into, hence the 400.
  EXPECT_EQ(send(b, "/lots/NOPE/receive", {{"status", "Sold"}})->status, 404) << "the lot first";
  EXPECT_EQ(send(b, "/lots/R1/receive", {{"status", "Sold Out"}})->status, 400);
  // After each refusal R1 is still On Order, which also keeps it ready for the next case. The date
  // has to be in ISO form, so 12/01/2026 is refused and not guessed at as day or month first.
  // day(2) is refused too, while the receipt below may use day(1).
  struct Case {
    std::string path;
    httplib::Params fields;
    std::string message;
  } cases[] = {
      {"/lots/SHARE/receive",
       {},
       "SHARE is a sales person's share of batch R1: receive the batch itself; their lot follows it."},
      {"/lots/AV/receive",
       {},
       "AV is Available, so there's nothing to receive. Use Edit on the lot page to change it."},
      {"/lots/R1/receive",
       {{"date_received", "12/01/2026"}},
       "Type the date received as a date (YYYY-MM-DD). Nothing was changed."},
      {"/lots/R1/receive", {{"date_received", day(2)}}, "The date can't be in the future. Nothing was changed."},
      {"/lots/R1/receive", {{"vials_received", "-1"}}, "Vials received can't be below zero. Nothing was changed."},
  };
  for (const auto& c : cases) {
    auto r = send(b, c.path, c.fields);
    EXPECT_EQ(flashes(b), ordered_json::array({flash("error", c.message)}));
    EXPECT_EQ(scalar("SELECT status FROM lots WHERE lot_id = 'R1'").str(), "On Order");
  }
  // 6 vials (0.6 kits) come for 10 pre-sold: O2, the newest, goes back to waiting.
  auto r =
      send(b, "/lots/r1/receive",
           {{"vials_received", "0.6"}, {"received_unit", "kit"}, {"date_received", day(1)}, {"released_by", "QA"}});
  // 0.6 of a kit of ten is 6 vials. With 10 pre-sold that is 4 too few, and O2's line of 5 goes
  // back whole, leaving O1's 5 covered by the 6.
  EXPECT_EQ(r->get_header_value("Location"), "/lots/R1");
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash("ok", "Received R1 \u2014 6 vials, status Available, dated " + day(1) + "."),
                                 flash("warn",
                                       "Fewer vials came than were pre-sold: O2 went back to waiting for "
                                       "the next lot (newest orders first).")}));
  auto c = db::connect();
  auto row = c->execute(
                  "SELECT status, vials_received, received_unit, released_by, released_date FROM lots "
                  "WHERE lot_id = 'R1'")
                 .fetchone();
  EXPECT_EQ((*row)[0].str(), "Available");
  EXPECT_DOUBLE_EQ((*row)[1].as_real(), 6.0);
  EXPECT_EQ((*row)[2].str(), "kit");
  EXPECT_EQ((*row)[3].str(), "QA");
  // The form sends only who released the lot, no release date; the date received is stored for it.
  EXPECT_EQ((*row)[4].str(), day(1));
  EXPECT_EQ(count("SELECT COUNT(*) FROM movements WHERE lot_id = 'OTHER' AND qty_signed = 99"), 1)
      << "another lot's rows are not rebuilt";
  EXPECT_EQ(log_rows().back(), "Received a lot|r1|ok");
}

TEST(LotReceive, AClosedBooksRefusalChangesNothing) {
  AppServer s(pages);
  product("P1");
  lot("Q1", "P1", 5, "On Order");
  // The books are closed up to yesterday, so a receipt dated three days ago falls in the closed
  // period.
  run("INSERT INTO meta (k, v) VALUES ('books_closed_through', ?)", {Value(day(-1))});
  Browser b = owner_of(s);
  send(b, "/lots/Q1/receive", {{"date_received", day(-3)}});
  auto got = flashes(b);
  ASSERT_EQ(got.size(), 1u) << got.dump();
  EXPECT_EQ(got[0][0], "error");
  // The core words a closed-books refusal itself, without the "Not saved: " of other refusals.
  EXPECT_EQ(got[0][1].get<std::string>().rfind("The books are closed through ", 0), 0u) << got[0][1];
  EXPECT_EQ(scalar("SELECT status FROM lots WHERE lot_id = 'Q1'").str(), "On Order");
  EXPECT_TRUE(scalar("SELECT date_received FROM lots WHERE lot_id = 'Q1'").is_none());
}

// The lots are added as B, C, A, D, so the expected C, A, B can't come from the order of adding,
// nor from the IDs alone. C is first as the only lot On Order, then the two in Quarantine follow
// by ID; D is Available and isn't listed.
TEST(Receiving, ListsOnOrderBeforeQuarantineEachByLotId) {
  AppServer s(pages);
  product("P1");
  lot("B", "P1", 1, "Quarantine");
  lot("C", "P1", 1, "On Order");
  lot("A", "P1", 1, "Quarantine");
  lot("D", "P1", 1, "Available");
  Browser b = owner_of(s);
  std::vector<std::string> ids;
  // The parsed page is given a name first: looping straight over a member of json_of()'s result
  // could leave the loop reading from a temporary that is already destroyed.
  const auto shown = json_of(b.get("/receiving"));
  for (const auto& l : shown["lots"]) ids.push_back(l["lot_id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"C", "A", "B"}));
}

// ---------------------------------------------------------------- QC

httplib::Params qc_form(const std::string& code, httplib::Params extra) {
  // The code stands for one filled-in form: a second post with the same code is not recorded
  // again. extra is taken by value, so adding the code leaves the caller's fields alone.
  extra.emplace("once", code);
  return extra;
}

TEST(Qc, EntriesAreCheckedRecordedOnceAndLabFeesKeptOnlyOnTesting) {
  AppServer s(pages);
  product("P1");
  lot("Q1", "P1", 5, "Available", ", date_received", {Value("2026-11-18")});
  Browser b = owner_of(s);
  // The first case fails only on the letter case of the category, and the second only on the empty
  // lot. 5.000001 against 5 on hand shows that even a tiny excess is refused.
  struct Case {
    httplib::Params fields;
    std::string message;
  } cases[] = {
      {{{"lot_id", "Q1"}, {"category", "damaged"}, {"vials", "1"}}, "A lot and a valid category are required."},
      {{{"lot_id", ""}, {"category", "Damaged"}, {"vials", "1"}}, "A lot and a valid category are required."},
      {{{"lot_id", "Q1"}, {"category", "Damaged"}, {"vials", "0"}},
       "Nothing recorded: enter the vials as a number more than 0, e.g. 2."},
      {{{"lot_id", "Q1"}, {"category", "Damaged"}, {"vials", "5.000001"}},
       "Nothing recorded: lot Q1 has 5 vials on hand, fewer than 5.00."},
      {{{"lot_id", "Q1"}, {"category", "Damaged"}, {"vials", "1"}, {"date", day(2)}},
       "Nothing recorded: the date can't be in the future."},
      {{{"lot_id", "Q1"}, {"category", "Damaged"}, {"vials", "1"}, {"date", "2026-11-17"}},
       "Nothing recorded: Nov\u00a017,\u00a02026 is before lot Q1 came in (Nov\u00a018,\u00a02026)."},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own code, so none can be taken for a repeat of the one before.
    send(b, "/qc", qc_form("code-" + std::to_string(++n), c.fields));
    EXPECT_EQ(flashes(b), ordered_json::array({flash("error", c.message)}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM qc_entries"), 0) << c.message;
  }
  // A fee on a write-off is dropped with a warning; the form sent twice records once.
  auto form = qc_form("code-twice", {{"lot_id", "q1"}, {"category", "Damaged"}, {"vials", "5"}, {"lab_fee", "25"}});
  // 5 is all the lot has, and taking exactly that is allowed. The fee is stored as 0 because
  // Damaged isn't the testing category; the write-off itself goes through.
  send(b, "/qc", form);
  EXPECT_EQ(first(flashes(b), 2),
            ordered_json::array({flash("ok", "QC entry recorded against q1."),
                                 flash("warn",
                                       "The $25.00 lab fee wasn't saved: a lab fee only counts on QC / "
                                       "Testing. If it's a lab bill, add it in Expenses \u2192 Testing/Lab.")}));
  send(b, "/qc", form);
  EXPECT_EQ(count("SELECT COUNT(*) FROM qc_entries"), 1);
  EXPECT_EQ(scalar("SELECT lab_fee FROM qc_entries").as_real(), 0.0);
  EXPECT_EQ(scalar("SELECT date FROM qc_entries").str(), clock::today());
  EXPECT_EQ(count("SELECT COUNT(*) FROM movements WHERE source = 'QC' AND transaction_type = 'Write-off'"), 1);
  // Deleting an entry that doesn't exist still reports it removed.
  send(b, "/qc/999/delete");
  EXPECT_EQ(flashes(b).back(), flash("ok", "QC entry removed."));
  const int64_t id = scalar("SELECT id FROM qc_entries").as_int();
  send(b, "/qc/" + std::to_string(id) + "/delete");
  EXPECT_EQ(count("SELECT COUNT(*) FROM qc_entries"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM movements WHERE source = 'QC'"), 0);
}

// Two writers meet over W1's 2 vials. The test holds the write lock with an entry that uses up
// both, while an add for 1 more runs in a second thread. If the add read the stock before getting
// the lock, it would still see 2 and be recorded; reading it afterwards, it sees 0 and refuses.
TEST(Qc, AnAddWaitsForAnotherWriterAndThenSeesTheLowerStock) {
  AppServer s(pages);
  product("P1");
  lot("W1", "P1", 2, "Available");
  Browser b = owner_of(s);
  auto holder = db::connect();
  // BEGIN IMMEDIATE takes SQLite's write lock at once, and only one connection can hold it. A
  // plain BEGIN would take it only at the first write.
  holder->execute("BEGIN IMMEDIATE");
  holder->execute("INSERT INTO qc_entries (date, lot_id, category, vials) VALUES (?, 'W1', 'Lost', 2)",
                  {Value(clock::today())});
  // Declared before the thread, which refers to it, and atomic because two threads use it. The
  // browser needs no such care: the main thread leaves it alone until join().
  std::atomic<bool> answered{false};
  std::thread add([&] {
    send(b, "/qc", qc_form("wait-code", {{"lot_id", "W1"}, {"category", "Damaged"}, {"vials", "1"}}));
    answered = true;
  });
  // Long enough for an add that didn't wait to have answered, but it must stay shorter than the
  // time the server waits for a lock, or the add would give up instead of waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(answered) << "the add waits for the write lock";
  // The commit has to come before join(): the add waits for this lock, so joining first would
  // leave the test waiting for an answer that the test itself holds up.
  holder->commit();
  add.join();
  EXPECT_EQ(first(flashes(b), 1),
            ordered_json::array({flash("error", "Nothing recorded: lot W1 has 0 vials on hand, fewer than 1.")}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM qc_entries"), 1);
}

// ---------------------------------------------------------------- opening stock

// A WooCommerce store on loopback: products over two pages, a variable
// product's variations, and a mode that refuses the keys.
class ProductStore {
 public:
  ProductStore() {
    // The handler runs outside the test's own thread and looks at refuse on each request, so a
    // test can change the answer between two page loads. The refusal text holds a tag and a key on
    // purpose: the page must show neither.
    store_.server().Get("/wp-json/wc/v3/products", [this](const httplib::Request& req, httplib::Response& res) {
      if (refuse) {
        res.status = 401;
        res.set_content(R"({"message":"Invalid <b>signature</b> for ck_LIVEKEY"})", "application/json");
        return;
      }
      // Without a page number the store answers with its first page. The header says there are
      // two, so P-E, P-F and the variable product are found only by a client that goes on to ask
      // for the second.
      const std::string page = req.has_param("page") ? req.get_param_value("page") : "1";
      res.set_header("x-wp-totalpages", "2");
      if (page == "1")
        res.set_content(R"([
          {"id": 1, "type": "simple", "sku": "P-A", "name": "A", "manage_stock": true, "stock_quantity": 12},
          {"id": 2, "type": "simple", "sku": "P-B", "name": "B", "manage_stock": true, "stock_quantity": 3},
          {"id": 3, "type": "simple", "sku": "P-C", "name": "C", "manage_stock": false, "stock_quantity": 9},
          {"id": 4, "type": "simple", "sku": "P-D", "name": "D", "manage_stock": true, "stock_quantity": null}])",
                        "application/json");
      else
        res.set_content(R"([
          {"id": 5, "type": "simple", "sku": "P-E", "name": "E", "manage_stock": true, "stock_quantity": -4},
          {"id": 6, "type": "simple", "sku": "P-F", "name": "F", "manage_stock": true, "stock_quantity": 4},
          {"id": 7, "type": "variable", "sku": "PARENT", "name": "Var"}])",
                        "application/json");
    });
    // The parent on page two has no stock figure; the stock is in this variation. Its SKU is p-f
    // in small letters, so its 6 has to be added to the 4 of the simple product P-F, giving 10.
    store_.server().Get(R"(/wp-json/wc/v3/products/7/variations)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"([{"id": 71, "sku": "p-f", "attributes": [{"option": "10 mg"}], "manage_stock": true,
                           "stock_quantity": 6}])",
                      "application/json");
    });
    store_.start();
  }
  std::string url() const { return store_.url(); }
  std::atomic<bool> refuse{false};

 private:
  testing::FakeStore store_;  // after `refuse`: it stops before `refuse` goes
};

// Store 1 pointed at the fake with locked keys.
void connect_store(const std::string& url) { testing::save_store_record(url, "ck_LIVEKEY", "cs_LIVESECRET"); }

TEST(OpeningStock, OffersProductsWithoutLotsWithTheStoresCounts) {
  ProductStore store;
  AppServer s(pages);
  // These six have no lot and should be offered. P-LOT has one already and P-OFF isn't for sale,
  // so both have to stay off the page.
  for (const char* sku : {"P-A", "P-B", "P-C", "P-D", "P-E", "P-F"}) product(sku);
  product("P-LOT");
  lot("HAS", "P-LOT", 1);
  product("P-OFF", "Off", ", not_for_sale", {Value(1)});
  // P-B is sold by the vial here but by the kit in the store, with 5 vials to a kit. The store's 3
  // therefore mean 3 x 5 = 15 vials, and the page also gets the pair 3 and 5.
  run("UPDATE products SET sell_unit = 'vial', kit_size = 5 WHERE sku = 'P-B'");
  run("INSERT INTO woo_sku_map (store_id, woo_key, sku, unit) VALUES (1, 'sku:p-b', 'P-B', 'kit')");
  connect_store(store.url());
  order("W1", day(-2));
  // This row makes W1 an order that came from the store. H1 has none, so it counts as an order of
  // the application's own.
  run("INSERT INTO woo_orders (store_id, woo_id, state, order_id) VALUES (1, 100, 'imported', 'W1')");
  line("W1", 1, "P-A", 2);
  order("H1", day(-1));
  line("H1", 1, "P-A", 1);
  Browser b = owner_of(s);
  auto p = json_of(b.get("/inventory/opening-stock"));
  std::vector<std::string> skus;
  for (const auto& r : p["rows"]) skus.push_back(r["sku"]);
  EXPECT_EQ(skus, (std::vector<std::string>{"P-A", "P-B", "P-C", "P-D", "P-E", "P-F"}));
  // W1's 2 open vials came off the store's count when the order was placed there, so they are
  // added back: 12 + 2 = 14. H1's 1 isn't added, though it is part of the open need of 3. P-E's -4
  // becomes 0; P-C, whose stock isn't managed, and P-D, with no number, are left out.
  EXPECT_EQ(p["store"], (ordered_json{{"P-A", 14}, {"P-B", 15}, {"P-E", 0}, {"P-F", 10}}));
  EXPECT_EQ(p["store_kits"], (ordered_json{{"P-B", ordered_json::array({3, 5})}}));
  EXPECT_EQ(p["open_need"], (ordered_json{{"P-A", 3}}));
  EXPECT_EQ(p["store_open"], (ordered_json{{"P-A", 2}}));
  EXPECT_TRUE(p["store_error"].is_null());

  store.refuse = true;
  p = json_of(b.get("/inventory/opening-stock"));
  const std::string error = p["store_error"];
  // The tag is stripped and the key is replaced by an ellipsis. The message only has to begin this
  // way, so the text after it may change.
  EXPECT_EQ(error.rfind("The store didn't accept the keys (Invalid signature for \u2026)", 0), 0u) << error;
  EXPECT_EQ(error.find("LIVEKEY"), std::string::npos);
  EXPECT_EQ(error.find("LIVESECRET"), std::string::npos);
  EXPECT_TRUE(p["store"].empty());
}

// The address lies in a range reserved for documentation, so no real computer would answer even if
// the page did call it. The message has to be the one about the secure address and not one about a
// failed connection, which is how the test tells that the address was turned down beforehand.
TEST(OpeningStock, AStoreAtAPlainAddressOfAnotherComputerIsNeverCalled) {
  AppServer s(pages);
  product("P-A");
  connect_store("http://192.0.2.1:9");
  Browser b = owner_of(s);
  auto p = json_of(b.get("/inventory/opening-stock"));
  EXPECT_EQ(p["store_error"],
            "Use the store's https:// address (WooCommerce only hands out orders over a secure connection).");
}

TEST(OpeningStock, ASaveSnapshotsMakesTheLotsAndGivesWaitingLinesTheirLotsOldestFirst) {
  AppServer s(pages);
  product("P1", "Alpha");
  product("P2", "Beta");
  product("P3", "Gamma");
  product("OLD", "Old");
  lot("OLD-1", "OLD", 2);
  // Dates and not the order of adding set the turn: S is the oldest, then A, B and C. S belongs to
  // a sales person, so although it is first in line it gets nothing.
  order("A", day(-5));
  order("B", day(-4));
  order("C", day(-3));
  order("S", day(-6));
  run("UPDATE orders SET sales_person_id = 1 WHERE order_id = 'S'");
  // Of the 10 vials entered for P1, A takes 4 and B the 6 left, so C gets none. With A's line for
  // OLD that makes three lines given stock, as the message says. OLD isn't typed in on the form;
  // its older lot is used all the same.
  line("A", 1, "P1", 4);
  line("A", 2, "OLD", 5);                     // OLD has 2 free: 2 taken, 3 keep waiting on a copy
  // The line is numbered 3 though it is B's only one, so the copy has to be 4: the next number
  // follows the highest in use and doesn't come from counting the lines.
  const int64_t b1 = line("B", 3, "P1", 10);  // 6 left on P1: 6 taken, 4 keep waiting
  line("C", 1, "P1", 1);
  line("S", 1, "P1", 1);  // a sales person's order keeps waiting
  Browser b = owner_of(s);

  // Problems save nothing and list the first six.
  auto r = send(b, "/inventory/opening-stock",
                {{"vials_P1", "10"},
                 {"cost_P1", "abc"},
                 {"vials_P2", "5"},
                 {"exp_P2", "2026-02-30"},
                 {"vials_P3", "3"},
                 {"cost_P3", "-1"}});
  EXPECT_EQ(r->get_header_value("Location"), "/inventory/opening-stock");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error",
                                                   "Nothing was saved. P1: the cost isn't an amount; P2: the expiry "
                                                   "isn't a date; P3: the cost isn't an amount.")}));
  // Neither 0 nor abc counts as a number of vials on hand, so the form is treated as empty and abc
  // isn't reported as a mistake of its own.
  send(b, "/inventory/opening-stock", {{"vials_P1", "0"}, {"vials_P2", "abc"}});
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash("error", "Type how many vials are on hand for at least one product.")}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM lots"), 1);
  EXPECT_EQ(log_rows().back(), "Entered opening stock|-|refused");

  const auto backups = s.data().data() / "backups";
  // P1 has no batch number, so its lot ID ends in today's month and day; P2's ends in the last
  // part of its batch, giving P2-0412. P2 has no cost, hence the warning for one lot.
  r = send(
      b, "/inventory/opening-stock",
      {{"vials_P1", "10"}, {"cost_P1", "2.5"}, {"exp_P1", "2027-01-01"}, {"vials_P2", "3"}, {"batch_P2", "BX-0412"}});
  EXPECT_EQ(r->get_header_value("Location"), "/inventory");
  EXPECT_EQ(
      first(flashes(b), 2),
      ordered_json::array({flash("ok", "Opening stock entered: 2 lots. 3 open order lines now take stock from them."),
                           flash("warn",
                                 "1 lot has no cost yet, so profit on its sales can't be worked out: add it in "
                                 "Inventory -> Lot costs when you have it.")}));
  EXPECT_EQ(log_rows().back(), "Entered opening stock|-|ok");
  const std::string today = clock::today();
  const std::string p1 = "P1-" + today.substr(5, 2) + today.substr(8, 2);
  EXPECT_EQ(scalar("SELECT notes FROM lots WHERE lot_id = ?", {Value(p1)}).str(), "Opening stock entered " + today);
  EXPECT_EQ(scalar("SELECT cdmo_lot_number FROM lots WHERE lot_id = 'P2-0412'").str(), "BX-0412");
  // Oldest order first, no lot below zero, the rest waiting on copies numbered after the order's last line.
  EXPECT_EQ(scalar("SELECT lot_id FROM order_lines WHERE order_id = 'A' AND seq = 1").str(), p1);
  EXPECT_EQ(scalar("SELECT quantity FROM order_lines WHERE id = ?", {Value(b1)}).as_real(), 6.0);
  EXPECT_EQ(scalar("SELECT seq || ':' || quantity || ':' || COALESCE(lot_id, '-') FROM order_lines "
                   "WHERE order_id = 'B' AND id <> ?",
                   {Value(b1)})
                .str(),
            "4:4:-");
  // A wanted 5 of OLD and 2 were free, so a copy for 5 - 2 = 3 waits. A's lines were 1 and 2,
  // which makes the copy number 3.
  EXPECT_EQ(scalar("SELECT seq || ':' || quantity || ':' || COALESCE(lot_id, '-') FROM order_lines "
                   "WHERE order_id = 'A' AND sku = 'OLD' AND lot_id IS NULL")
                .str(),
            "3:3:-");
  EXPECT_TRUE(scalar("SELECT lot_id FROM order_lines WHERE order_id = 'C'").is_none()) << "nothing left for C";
  EXPECT_TRUE(scalar("SELECT lot_id FROM order_lines WHERE order_id = 'S'").is_none());
  // What is on hand must not be negative at all; what is available gets a tiny allowance for
  // rounding in floating-point sums.
  EXPECT_EQ(count("SELECT COUNT(*) FROM v_lot WHERE vials_on_hand < 0 OR vials_available < -1e-9"), 0);
  // The snapshot and its note.
  int snapshots = 0;
  for (const auto& f : std::filesystem::directory_iterator(backups))
    if (f.path().extension() == ".db") {
      ++snapshots;
      std::ifstream note(f.path().string() + ".txt");
      std::string text((std::istreambuf_iterator<char>(note)), {});
      EXPECT_NE(text.find("before opening stock"), std::string::npos);
      auto copy = db::connect(f.path());
      EXPECT_EQ(copy->execute("SELECT COUNT(*) FROM lots").scalar().as_int(), 1) << "taken before the lots";
    }
  EXPECT_EQ(snapshots, 1);
  // One sale for A's 4 vials and one for B's 6, so the log already counts the lines that have just
  // been given this lot.
  EXPECT_EQ(count("SELECT COUNT(*) FROM movements WHERE lot_id = ? AND transaction_type = 'Sale'", {Value(p1)}), 2);
}

TEST(OpeningStock, OneLotAndOneLineTakeTheSingularWords) {
  AppServer s(pages);
  product("P1");
  order("A", day(-1));
  line("A", 1, "P1", 1);
  Browser b = owner_of(s);
  send(b, "/inventory/opening-stock", {{"vials_P1", "1"}, {"cost_P1", "1"}});
  EXPECT_EQ(first(flashes(b), 1),
            ordered_json::array({flash("ok",
                                       "Opening stock entered: 1 lot. 1 open order line now takes stock "
                                       "from them.")}));
}

// The batch B- is what causes the clash: nothing follows its hyphen, so the lot ID is the bare SKU
// X/edit. Without a batch the ID would end in the month and day and wouldn't end in /edit. P1 is
// fine by itself, so finding no lots at all shows that the whole form is dropped.
TEST(OpeningStock, ALotIdThatClashesWithTheLotPagesKeepsNothing) {
  AppServer s(pages);
  product("X/edit", "Clash");
  product("P1", "Fine");
  Browser b = owner_of(s);
  send(b, "/inventory/opening-stock", {{"vials_P1", "2"}, {"vials_X/edit", "2"}, {"batch_X/edit", "B-"}});
  auto got = flashes(b);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][1].get<std::string>().rfind("Nothing was saved. X/edit: lot ID X/edit can't be used", 0), 0u)
      << got[0][1];
  EXPECT_EQ(count("SELECT COUNT(*) FROM lots"), 0);
}

// ---------------------------------------------------------------- lot IDs and guards

TEST(LotIds, TheProposedIdTakesTheBatchsDatePartAndSkipsTakenIds) {
  AppServer s(pages);
  product("KR-BPC-10");
  // The plain ID is taken in small letters and the one ending in -2 as well, so the first free ID
  // ends in -3. Taken IDs are compared without regard to letter case.
  lot("kr-bpc-10-0412", "KR-BPC-10", 1);
  lot("KR-BPC-10-0412-2", "KR-BPC-10", 1);
  auto c = db::connect();
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(lots::_coa_lot_id(*c, "KR-BPC-10", "BP10-0412"), (P{"KR-BPC-10-0412-3", "0412"}));
  // The second value is the part taken from the batch: what follows the hyphen, or all of it when
  // there is none, without slashes and spaces but with dots. An empty part leaves the SKU alone,
  // and without a SKU the part is the whole ID.
  EXPECT_EQ(lots::_coa_lot_id(*c, "S", "12/04"), (P{"S-1204", "1204"}));
  EXPECT_EQ(lots::_coa_lot_id(*c, "S", "LOT 5-04.12 A"), (P{"S-04.12A", "04.12A"}));
  EXPECT_EQ(lots::_coa_lot_id(*c, "S", "ABC-"), (P{"S", ""}));
  EXPECT_EQ(lots::_coa_lot_id(*c, std::nullopt, "BP10-0412"), (P{"0412", "0412"}));
  EXPECT_EQ(lots::_coa_lot_id(*c, "", std::nullopt), (P{"", ""}));
  // Letter case doesn't matter, and apart from new a word counts only after a slash: x/recall
  // clashes, while recall on its own is a usable ID. What merely begins with such a word, like
  // news or a/editor, is fine too.
  for (const char* id : {"new", "NEW/coa", "a/b/Edit", "x/status", "x/receive", "x/fill-waiting", "x/recall",
                         "x/recall.xlsx", "x/recall/email"})
    EXPECT_TRUE(lots::lot_id_clash(id)) << id;
  for (const char* id : {"news", "a/editor", "recall", "x-edit"}) EXPECT_FALSE(lots::lot_id_clash(id)) << id;
}

TEST(LotGuards, TheStoreGuardNamesTheFirstFiveOrdersAndTheHoldersStore) {
  AppServer s(pages);
  product("P1");
  lot("G1", "P1", 20, "Available", ", store_id", {Value(1)});
  for (int i : {1, 2, 3})
    run("INSERT INTO woo_stores (id, name, active) VALUES (?, ?, 1)",
        {Value(i), Value("Store " + std::to_string(i) + "!")});
  // All seven orders came from store 1 and hold a vial of G1, so moving the lot to store 2 would
  // leave them on another store's stock. The message names five of the seven.
  for (int i = 1; i <= 7; ++i) {
    const std::string o = "O" + std::to_string(i);
    order(o, day(-i));
    run("INSERT INTO woo_orders (store_id, woo_id, state, order_id) VALUES (1, ?, 'imported', ?)",
        {Value(i), Value(o)});
    line(o, 1, "P1", 1, Value("G1"));
  }
  order("SHIPPED", day(-1));
  run("UPDATE orders SET ship_date = ? WHERE order_id = 'SHIPPED'", {Value(day(-1))});
  auto c = db::connect();
  const Map g1{{"lot_id", Value("G1")}, {"store_id", Value(1)}};
  auto form = [](const std::string& v) { return Map{{"store_id", Value(v)}}; };
  // An empty result means the change may go ahead: no store field at all, an empty one, 0, or the
  // store the lot already has.
  EXPECT_FALSE(lots::_lot_store_blocked(*c, g1, Map()));
  EXPECT_FALSE(lots::_lot_store_blocked(*c, g1, form("")));
  EXPECT_FALSE(lots::_lot_store_blocked(*c, g1, form("0")));
  EXPECT_FALSE(lots::_lot_store_blocked(*c, g1, form("1")));
  EXPECT_EQ(*lots::_lot_store_blocked(*c, g1, form("9")), "pick a store from the list.");
  EXPECT_EQ(*lots::_lot_store_blocked(*c, g1, form("2")),
            "lot G1 is on open orders from another store (O1, O2, O3, O4, O5). Ship them or move them to another lot "
            "first.");
  run("INSERT INTO sales_people (id, name, store_id) VALUES (5, 'Sally', 2)");
  // H is not in the lots table: the guard works from the values passed in, and finds the holder's
  // store through the sales person's row. That store is 2, so giving the lot to store 3 is
  // refused.
  const Map held{{"lot_id", Value("H")}, {"store_id", Value()}, {"holder", Value(5)}};
  EXPECT_EQ(*lots::_lot_store_blocked(*c, held, form("3")),
            "lot H is held by Sally, who works for Store 2!. Move it back from them first, or choose Store 2! or Any "
            "store.");
  // A share follows its blocked batch; its count changes only by moving stock.
  lot("BATCH", "P1", 10, "Hold");
  // The guard objects to a status that would free the share while its batch is on Hold, but lets
  // Recalled through, which keeps the share blocked.
  lot("SH", "P1", 12, "Available", ", parent_lot_id", {Value("BATCH")});
  const Map share{{"lot_id", Value("SH")}, {"parent_lot_id", Value("BATCH")}};
  EXPECT_TRUE(lots::_held_lot_problem(*c, share, std::string("Available")));
  EXPECT_FALSE(lots::_held_lot_problem(*c, share, std::string("Recalled")));
  auto count_form = [](const std::string& v) { return Map{{"vials_received", Value(v)}}; };
  // The guard takes a pointer to the form, and the address of a temporary can't be taken directly,
  // so the cast binds it to a const reference first. The temporary lives until the end of the full
  // expression, so it outlasts the call. 12.0 equals the stored 12 and is no change; an empty
  // count is refused.
  EXPECT_FALSE(lots::_held_lot_problem(*c, share, std::nullopt, &static_cast<const Map&>(count_form("12.0"))));
  EXPECT_TRUE(lots::_held_lot_problem(*c, share, std::nullopt, &static_cast<const Map&>(count_form(""))));
  // G1 is in use through its order lines. BATCH has none and counts only because SH has it as
  // parent, while SH itself has neither orders nor shares.
  EXPECT_TRUE(lots::_lot_in_use(*c, "G1"));
  EXPECT_TRUE(lots::_lot_in_use(*c, "batch")) << "a share's parent, in any letter case";
  EXPECT_FALSE(lots::_lot_in_use(*c, "SH"));
}

}  // namespace lot_writes_test
}  // namespace kr::integration
