// Receiving a supplier delivery, its claims and the order's status actions
// through the real server: the lots made and their columns, damaged vials
// written off and claimed, completeness counting each line only up to what
// it ordered, every refusal writing nothing, and two deliveries at once.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "app/app.h"
#include "as_person.h"
#include "core/clock.h"
#include "site/effects.h"

namespace kr::integration {
namespace supplier_delivery_test {

using nlohmann::ordered_json;

// A vendor, two vial products, and placed order 1 (PO-1001, shipping 100)
// with line 1 of 10 kits of BPC-10 at 120 a kit and line 2 of 10 kits of
// TB-5 without a cost.
void placed_order(double second_kits = 10) {
  // Nearly every figure in these tests follows from this order: 20 kits sharing 100 of shipping
  // make 5 a kit, and at 10 vials a kit the first line costs 12 a vial.
  run("INSERT INTO vendors (vendor_id, vendor_name) VALUES ('V001', 'Borealis')");
  run("INSERT INTO products (sku, product_name, product_type) VALUES ('BPC-10', 'BPC 10 mg', 'Vial'), "
      "('TB-5', 'TB 5 mg', 'Vial')");
  run("INSERT INTO supplier_orders (id, po_number, vendor, status, order_date, shipping_and_fees) VALUES "
      "(1, 'PO-1001', 'Borealis', 'Placed', '2026-04-01', 100)");
  // Only the second line's kits can be varied, and its NULL cost stands for a price that isn't
  // known.
  run("INSERT INTO supplier_order_lines (id, order_id, sku, kits, kit_cost, unit) VALUES "
      "(1, 1, 'BPC-10', 10, 120, 'kit'), (2, 1, 'TB-5', ?, NULL, 'kit')",
      {Value(second_kits)});
}

httplib::Params delivery(httplib::Params more) {
  // The form fields a delivery is posted with unless the test gives its own. Params can hold one
  // name several times, so the default is erased before the given value goes in; otherwise both
  // would be posted.
  httplib::Params base{{"date_received", "2026-04-12"}, {"status", "Quarantine"}};
  for (auto& [k, v] : more) {
    base.erase(k);
    base.emplace(k, v);
  }
  return base;
}

// A table name can't be bound as a parameter, so it is joined into the statement; callers pass
// fixed names.
int64_t count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table).as_int(); }

std::string status_of(int64_t oid = 1) {
  return scalar("SELECT status FROM supplier_orders WHERE id = ?", {Value(oid)}).text_or_empty();
}

// One delivery of 4 and 2 kits, checked in every place it writes: the lots, the write-off, the
// claim, the movement log and the messages. The order stays open because 14 kits are still to
// come.
TEST(SupplierDelivery, MakesOneLotPerLineWithItsFiguresAndWritesOffDamagedVials) {
  AppServer s(every_page);
  placed_order();
  // Two stores in use: the posted store is kept.
  run("INSERT INTO woo_stores (id, name) VALUES (1, 'One'), (2, 'Two')");
  Browser b = browser(s);
  EXPECT_NE(b.get("/supplier-orders/1")->body.find("name=\"store_id\""), std::string::npos)
      << "the delivery form offers the stores";
  // Some fields are posted with spaces around them or left blank, to show that batch and lot IDs
  // are trimmed and a blank lot ID is filled in.
  auto r = send(b, "/supplier-orders/1/receive",
                delivery({{"once", "d1"},
                          {"store_id", "2"},
                          {"kits_1", "4"},
                          {"damaged_1", "3"},
                          {"batch_1", " B-77 "},
                          {"lot_1", ""},
                          {"ship_1", "40"},
                          {"ship_offered_1", "40"},
                          {"kits_2", "2"},
                          {"lot_2", " TB-A "},
                          {"status", "Available"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/1");
  auto c = db::connect();
  auto lots = c->execute("SELECT * FROM lots ORDER BY supplier_order_line_id").fetchall();
  ASSERT_EQ(lots.size(), 2u);
  EXPECT_EQ(lots[0]["lot_id"].str(), "BPC-10-77") << "made from the batch's tail";
  EXPECT_EQ(lots[0]["cdmo"].str(), "Borealis");
  EXPECT_EQ(lots[0]["cdmo_lot_number"].str(), "B-77");
  // 4 kits of 10 vials. The 3 damaged vials are not taken off here; they are written off in a QC
  // entry of their own, so the lot still shows what was delivered.
  EXPECT_EQ(lots[0]["vials_received"].as_real(), 40.0);
  EXPECT_EQ(lots[0]["received_unit"].str(), "kit");
  EXPECT_EQ(lots[0]["vial_cost"].as_real(), 12.0);
  // Left as offered: worked out for the 4 kits that came out of 20 left.
  EXPECT_EQ(lots[0]["shipping_and_fees"].as_real(), 20.0);
  EXPECT_EQ(lots[0]["status"].str(), "Available");
  EXPECT_EQ(lots[0]["date_received"].str(), "2026-04-12");
  EXPECT_EQ(lots[0]["store_id"].as_int(), 2);
  EXPECT_EQ(lots[0]["notes"].str(), "From supplier order PO-1001.");
  EXPECT_EQ(lots[1]["lot_id"].str(), "TB-A");
  // A line without a kit cost gives a vial cost of 0. Shipping is shared all the same: 100 / 20 *
  // 2 = 10.
  EXPECT_EQ(lots[1]["vial_cost"].as_real(), 0.0);
  EXPECT_EQ(lots[1]["shipping_and_fees"].as_real(), 10.0);
  auto qc = c->execute("SELECT * FROM qc_entries").fetchall();
  ASSERT_EQ(qc.size(), 1u);
  EXPECT_EQ(qc[0]["lot_id"].str(), "BPC-10-77");
  EXPECT_EQ(qc[0]["category"].str(), "Damaged");
  EXPECT_EQ(qc[0]["vials"].as_real(), 3.0);
  EXPECT_EQ(qc[0]["reason_notes"].str(), "Damaged when delivered (supplier order PO-1001)");
  auto claim = c->execute("SELECT * FROM supplier_claims").fetchall();
  ASSERT_EQ(claim.size(), 1u);
  EXPECT_EQ(claim[0]["kind"].str(), "damaged");
  EXPECT_EQ(claim[0]["status"].str(), "Open");
  // 3 damaged vials at 12 each.
  EXPECT_EQ(claim[0]["value"].as_real(), 36.0);
  EXPECT_EQ(claim[0]["line_id"].as_int(), 1);
  EXPECT_EQ(status_of(), "Placed");
  // The movement log was rebuilt after the commit: the receipts and the
  // write-off are in it.
  EXPECT_GE(scalar("SELECT COUNT(*) FROM movements WHERE lot_id = 'BPC-10-77'").as_int(), 2);
  EXPECT_EQ(
      flashes(b),
      ordered_json::array(
          {flash("ok", "Received into new lots: BPC-10-77 (4 kits); TB-A (2 kits)."),
           flash("ok", "3 damaged vials written off and claimed back from Borealis (see Damaged and Short below).")}));

  // The same form again adds nothing and goes where the first went.
  auto again = send(b, "/supplier-orders/1/receive", delivery({{"once", "d1"}, {"kits_1", "4"}}));
  // This post carries few of the first one's fields, so it is the repeated code d1, not equal
  // content, that marks it as done already.
  EXPECT_EQ(again->get_header_value("Location"), "/supplier-orders/1");
  EXPECT_EQ(count("lots"), 2);
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", site::ALREADY_DONE_TEXT)}));
}

// Two deliveries of 4 and 6 kits against a single line of 10, which is completed exactly by the
// second. With the other line at 0 kits the shipping share is 100 / 10 = 10 a kit.
TEST(SupplierDelivery, SharesShippingForTheKitsThatCameAndCompletesTheOrder) {
  AppServer s(every_page);
  placed_order(0.0001);  // the second line is as good as nothing
  run("UPDATE supplier_order_lines SET kits = 0 WHERE id = 2");
  run("INSERT INTO woo_stores (id, name) VALUES (1, 'Only')");
  Browser b = browser(s);
  EXPECT_EQ(b.get("/supplier-orders/1")->body.find("name=\"store_id\""), std::string::npos);
  send(b, "/supplier-orders/1/receive", delivery({{"once", "a"}, {"kits_1", "4"}, {"store_id", "1"}}));
  // No share was posted, so it is worked out: 4 kits at 10.
  EXPECT_EQ(scalar("SELECT shipping_and_fees FROM lots").as_real(), 40.0);
  EXPECT_TRUE(scalar("SELECT store_id FROM lots").is_none()) << "one store in use: any store";
  // Reading the messages also clears them, so the check at the end sees the second delivery's
  // alone.
  flashes(b);
  // A typed share above the shipping left is kept as typed.
  send(b, "/supplier-orders/1/receive",
       delivery({{"once", "b"}, {"kits_1", "6"}, {"ship_1", "75"}, {"ship_offered_1", "60"}}));
  // 75 differs from the offered 60, which is the 100 less the 40 already shared out, so it counts
  // as typed. The lots then carry 115 together, and that is accepted.
  EXPECT_EQ(scalar("SELECT shipping_and_fees FROM lots ORDER BY rowid DESC LIMIT 1").as_real(), 75.0);
  // The inner query fixes the order in which the lots were made, so the joined text lists them
  // first to last.
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(lot_id, ',') FROM (SELECT lot_id FROM lots ORDER BY rowid)").str(),
            "BPC-10-0412,BPC-10-0412-2")
      << "blank lot ID and no batch: x- and the delivery's MMDD, then the next free one";
  EXPECT_EQ(status_of(), "Received");
  EXPECT_FALSE(scalar("SELECT closed_at FROM supplier_orders").is_none());
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok",
                                                   "Received into new lot: BPC-10-0412-2 (6 kits). That "
                                                   "completes PO-1001.")}));
}

// Each line counts up to what it ordered: 12 kits against 10 count as 10, and 8 against 10 as 8.
// Adding up plain totals would give 20 of 20 and close an order that is still short.
TEST(SupplierDelivery, OverDeliveryOnOneLineNeverHidesAShortLine) {
  AppServer s(every_page);
  placed_order();
  Browser b = browser(s);
  send(b, "/supplier-orders/1/receive", delivery({{"once", "a"}, {"kits_1", "12"}, {"kits_2", "8"}}));
  EXPECT_EQ(status_of(), "Placed") << "20 kits came, but only 18 of the 20 ordered";
  auto shown = flashes(b);
  ASSERT_EQ(shown.size(), 2u);
  // The receipt comes first; the warning about the surplus follows it and does not stop the
  // delivery.
  EXPECT_EQ(shown[1], flash("warn", "More than ordered came for BPC-10."));
  auto page = b.get("/supplier-orders");
  // A label worked out for the list; the stored status is still Placed.
  EXPECT_NE(page->body.find("Part received"), std::string::npos);
  // Nothing more is coming: only the short line is claimed.
  send(b, "/supplier-orders/1/status", {{"action", "complete"}});
  auto c = db::connect();
  auto claims = c->execute("SELECT * FROM supplier_claims").fetchall();
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(claims[0]["kind"].str(), "short");
  EXPECT_EQ(claims[0]["sku"].str(), "TB-5");
  // The 2 missing kits are claimed in vials, 2 * 10 = 20. The 2 surplus kits of the other line are
  // not set against them.
  EXPECT_EQ(claims[0]["vials"].as_real(), 20.0);
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok",
                                                   "PO-1001 marked complete; anything not received no longer counts "
                                                   "as on order. Short, now claimed back: 20 vials of TB-5.")}));
  // Again a label for the pages: marking an order complete stores Received, whether or not
  // something is missing.
  EXPECT_NE(b.get("/supplier-orders?show=all")->body.find("Closed short"), std::string::npos);
  EXPECT_NE(b.get("/supplier-orders/1")->body.find("Closed short"), std::string::npos);
}

TEST(SupplierDelivery, NoneComingClosesShortWithTheMessagesInOrder) {
  AppServer s(every_page);
  placed_order();
  // 5 vials of the second line are already claimed as short before the delivery, and must not be
  // claimed twice.
  run("INSERT INTO supplier_claims (order_id, line_id, sku, kind, vials, status) VALUES (1, 2, 'TB-5', 'short', 5, "
      "'Open')");
  Browser b = browser(s);
  send(b, "/supplier-orders/1/receive",
       delivery({{"once", "a"}, {"kits_1", "10"}, {"kits_2", "2"}, {"damaged_2", "1"}, {"none_coming", "1"}}));
  EXPECT_EQ(status_of(), "Received");
  // The messages keep a fixed order: what came, what was damaged, what is newly short, and last
  // the older claim that this delivery may have partly settled.
  EXPECT_EQ(
      flashes(b),
      ordered_json::array(
          {flash("ok", "Received into new lots: BPC-10-0412 (10 kits); TB-5-0412 (2 kits). That completes PO-1001."),
           flash("ok", "1 damaged vial written off and claimed back from Borealis (see Damaged and Short below)."),
           flash("warn", "Short: 75 vials of TB-5 never came, now claimed back."),
           flash("warn",
                 "TB-5 still has an open short claim. Some of it has now come: under Damaged and Short "
                 "below, change or drop the claim.")}));
}

TEST(SupplierDelivery, EachRefusalWritesNothingAndShowsItsReasonOnceAtTheForm) {
  AppServer s(every_page);
  placed_order();
  // Gives the lot count a base of 1 for the loop, and an ID for the last post to run into.
  run("INSERT INTO lots (lot_id, sku) VALUES ('OLD-1', 'BPC-10')");
  Browser b = browser(s);
  struct Case {
    httplib::Params form;
    // Left empty where the wording of the reason is not checked.
    std::string why;
  };
  // 30 February has the right form but is no real date. 1 kit is 10 vials, so 10.01 is just over
  // the limit, and without kits the limit is 0. A negative count is refused with the same words. A
  // lot ID with a slash is refused as well.
  const Case cases[] = {
      {delivery({{"date_received", "2026-02-30"}, {"kits_1", "1"}}),
       "Type the date received as a date (YYYY-MM-DD). Nothing was received."},
      {delivery({{"kits_1", "1"}, {"damaged_1", "10.01"}}),
       "Damaged vials of BPC-10 can't be more than the 10 vials that came. Nothing was received."},
      {delivery({{"damaged_2", "1"}}),
       "Damaged vials of TB-5 can't be more than the 0 vials that came. Nothing was received."},
      {delivery({{"kits_1", "1"}, {"damaged_1", "-1"}}),
       "Damaged vials of BPC-10 can't be more than the 10 vials that came. Nothing was received."},
      {delivery({}), "Enter how many came for at least one product."},
      {delivery({{"none_coming", "1"}, {"kits_1", "0"}}),
       "Nothing is entered as received, so nothing was done. If nothing more is coming, use Mark complete at the "
       "top; if none of it ever came, use Cancel order."},
      {delivery({{"kits_1", "1"}, {"lot_1", "A/recall"}}), ""},
  };
  for (const auto& c : cases) {
    auto form = c.form;
    // Every case reuses one code. A refusal leaves no row in submit_once, so the code isn't used
    // up and the corrected form can still be sent with it.
    form.emplace("once", "same-code");
    form.emplace("batch_1", "kept-batch");
    auto r = send(b, "/supplier-orders/1/receive", form);
    SCOPED_TRACE(c.why);
    EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/1#receive");
    EXPECT_EQ(count("lots"), 1);
    // Counts can't be negative, so a sum of 0 means all three tables are empty.
    EXPECT_EQ(count("qc_entries") + count("supplier_claims") + count("submit_once"), 0);
    EXPECT_EQ(status_of(), "Placed");
    // This first view of the page shows the reason and uses it up, which is why the body is kept;
    // the view at the end of the loop must no longer have it.
    auto shown = b.get("/supplier-orders/1")->body;
    if (!c.why.empty()) {
      std::string escaped = c.why;
      // The page writes an apostrophe as an entity of five characters, so the expected text is
      // changed the same way and the search goes on 5 places further.
      for (size_t at = 0; (at = escaped.find('\'', at)) != std::string::npos; at += 5) escaped.replace(at, 1, "&#39;");
      EXPECT_NE(shown.find(escaped), std::string::npos);
    }
    EXPECT_NE(shown.find("kept-batch"), std::string::npos) << "the typed values come back";
    EXPECT_EQ(b.get("/supplier-orders/1")->body.find("Nothing was received."), std::string::npos) << "once only";
  }
  // The same code then goes through.
  send(b, "/supplier-orders/1/receive", delivery({{"once", "same-code"}, {"kits_1", "1"}, {"lot_1", "old-1"}}));
  EXPECT_EQ(count("lots"), 2);
  EXPECT_EQ(scalar("SELECT lot_id FROM lots ORDER BY rowid DESC LIMIT 1").str(), "BPC-10-0412")
      << "a typed ID a lot has in other letter case is replaced";
}

TEST(SupplierDelivery, AnOrderThatIsNotPlacedIsRefusedOnItsPage) {
  AppServer s(every_page);
  placed_order();
  run("UPDATE supplier_orders SET status = 'Draft'");
  Browser b = browser(s);
  auto r = send(b, "/supplier-orders/1/receive", delivery({{"once", "x"}, {"kits_1", "1"}}));
  // The redirect has no #receive here, unlike a refusal of the form's values: it is the order, not
  // an entry, that stands in the way.
  EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/1");
  EXPECT_EQ(count("lots"), 0);
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error", "Only a placed order can receive deliveries.")}));
  // An order that doesn't exist is answered with 404 rather than a redirect and a message.
  EXPECT_EQ(send(b, "/supplier-orders/99/receive", delivery({{"once", "y"}}))->status, 404);
}

// Both deliveries would complete the order by themselves, so whichever is handled second must see
// the first one's result and be refused. If both read the order before either wrote, there would
// be two lots.
TEST(SupplierDelivery, TwoDeliveriesAtOnceRunOneAfterTheOther) {
  AppServer s(every_page);
  placed_order();
  run("UPDATE supplier_order_lines SET kits = 0 WHERE id = 2");
  // Holds both threads until each has its browser ready, so the two posts leave as close together
  // as possible.
  std::latch start(2);
  // Sized before the threads start. Each thread writes its own element and the values are read
  // after the joins, so no lock is needed.
  std::vector<int> statuses(2);
  std::vector<std::thread> senders;
  for (int i = 0; i < 2; ++i)
    senders.emplace_back([&, i] {
      Browser b = browser(s);
      start.arrive_and_wait();
      // The codes differ, c0 and c1, so the check for repeated forms can't be what stops the
      // second.
      auto r = send(b, "/supplier-orders/1/receive", delivery({{"once", "c" + std::to_string(i)}, {"kits_1", "10"}}));
      statuses[i] = r ? r->status : 0;
    });
  for (auto& t : senders) t.join();
  // A refusal is a redirect too, so two 302s say nothing about who won; the lot count does.
  EXPECT_EQ(statuses, (std::vector<int>{302, 302}));
  EXPECT_EQ(count("lots"), 1) << "the second found the order complete";
  EXPECT_EQ(status_of(), "Received");
}

// ---------------------------------------------------------------- claims and status

TEST(SupplierClaims, SaveRoundsOrRefusesTheAmountAndStampsResolvedOnce) {
  AppServer s(every_page);
  placed_order();
  // The note and the open status are there to show that a refused amount changes nothing in the
  // claim.
  run("INSERT INTO supplier_claims (id, order_id, line_id, sku, kind, vials, status, note) VALUES "
      "(5, 1, 1, 'BPC-10', 'damaged', 3, 'Open', 'kept')");
  Browser b = browser(s);
  // Reads one column of the only claim in the table, so no id is needed; the column name is joined
  // into the statement.
  auto claim = [](const char* col) { return scalar(std::string("SELECT ") + col + " FROM supplier_claims"); };
  // inf and nan are included because common number parsers accept them, so being readable as a
  // number is not enough.
  for (const char* bad : {"-5", "lots", "inf", "nan"}) {
    auto r = send(b, "/supplier-orders/claims/5", {{"status", "Credited"}, {"amount_back", bad}, {"note", "x"}});
    EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/1#claims") << bad;
    EXPECT_EQ(claim("status").str(), "Open") << bad;
    EXPECT_EQ(claim("note").str(), "kept") << bad;
    EXPECT_EQ(flashes(b), ordered_json::array({flash("error", "Enter the amount back as an amount, e.g. 45.00.")}));
  }
  // 400 characters go in and the first 300 are kept; the claim is saved rather than refused.
  const std::string long_note(400, 'n');
  send(b, "/supplier-orders/claims/5", {{"status", "Credited"}, {"amount_back", " 45.678 "}, {"note", long_note}});
  EXPECT_EQ(claim("amount_back").as_real(), 45.68);
  EXPECT_EQ(claim("note").str(), std::string(300, 'n'));
  // The first 10 characters of the stored moment are its date.
  EXPECT_EQ(claim("resolved_at").str().substr(0, 10), clock::today());
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Claim updated: credited.")}));
  // Settled long ago: moving it to another settled status keeps that moment.
  run("UPDATE supplier_claims SET resolved_at = '2026-01-02T03:04:05'");
  send(b, "/supplier-orders/claims/5", {{"status", "Not charged"}, {"amount_back", ""}, {"note", ""}});
  EXPECT_EQ(claim("resolved_at").str(), "2026-01-02T03:04:05") << "first settled stays";
  // Blank fields clear what was stored, leaving NULL instead of 0 or empty text.
  EXPECT_TRUE(claim("amount_back").is_none());
  EXPECT_TRUE(claim("note").is_none());
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Claim updated: not charged.")}));
  send(b, "/supplier-orders/claims/5", {{"status", "Bogus"}, {"amount_back", "0.125"}});
  EXPECT_EQ(claim("status").str(), "Not charged") << "an unknown status keeps the claim's";
  // 0.125 has an exact binary form, so it really lies halfway between 0.12 and 0.13; rounding half
  // up would give 0.13.
  EXPECT_EQ(claim("amount_back").as_real(), 0.12) << "half to even on the exact value";
  // Opening the claim again clears the settled moment.
  send(b, "/supplier-orders/claims/5", {{"status", "Open"}});
  EXPECT_TRUE(claim("resolved_at").is_none());
  EXPECT_EQ(send(b, "/supplier-orders/claims/6", {{"status", "Open"}})->status, 404);
  // Twenty nines don't fit a 64-bit integer, whose largest value is about 9.2e18. Such an id is
  // answered like any other unknown one.
  EXPECT_EQ(send(b, "/supplier-orders/claims/99999999999999999999", {{"status", "Open"}})->status, 404);
}

// Runs a table of status, action and expected answer, each row on a new server and order. A 400
// must leave the status as it was and show no message; a refusal the user can act on is a 302 with
// an error message.
TEST(SupplierStatus, EachActionInEachStatus) {
  struct Case {
    // An empty order date is stored as NULL. It matters for reopen, which returns the order to
    // Draft without a date and to Placed with one.
    std::string status, order_date;
    double received;  // kits of line 1 received before the action
    std::string action;
    int answer;
    std::string after;  // status after, "" for deleted
    std::vector<ordered_json> said;
  };
  // Completing with nothing received claims all 10 kits of both lines, 100 vials each. Cancel is
  // refused once something has come in, and delete takes a cancelled order with nothing received.
  // An unknown action such as archive is a 400.
  const std::vector<Case> cases = {
      {"Placed",
       "2026-04-01",
       0,
       "complete",
       302,
       "Received",
       {flash("ok",
              "PO-1001 marked complete; anything not received no longer counts as on order. Short, now claimed "
              "back: 100 vials of BPC-10, 100 vials of TB-5.")}},
      {"Draft", "", 0, "complete", 400, "Draft", {}},
      {"Placed",
       "2026-04-01",
       1,
       "cancel",
       302,
       "Placed",
       {flash("error", "Part of it has come in, so it can't be cancelled. Mark it complete instead.")}},
      {"Placed", "2026-04-01", 0, "cancel", 302, "Cancelled", {flash("ok", "PO-1001 cancelled.")}},
      {"Received", "2026-04-01", 0, "cancel", 400, "Received", {}},
      {"Cancelled", "", 0, "reopen", 302, "Draft", {flash("ok", "PO-1001 reopened.")}},
      {"Cancelled", "2026-04-01", 0, "reopen", 302, "Placed", {flash("ok", "PO-1001 reopened.")}},
      {"Placed", "2026-04-01", 0, "reopen", 400, "Placed", {}},
      {"Cancelled", "", 0, "delete", 302, "", {flash("ok", "PO-1001 deleted.")}},
      {"Placed", "2026-04-01", 0, "delete", 400, "Placed", {}},
      {"Cancelled", "2026-04-01", 1, "delete", 400, "Cancelled", {}},
      {"Placed", "2026-04-01", 0, "archive", 400, "Placed", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status + " " + c.action);
    AppServer s(every_page);
    placed_order();
    run("UPDATE supplier_orders SET status = ?, order_date = ?",
        {Value(c.status), c.order_date.empty() ? Value() : Value(c.order_date)});
    if (c.received > 0)
      run("INSERT INTO lots (lot_id, sku, vials_received, supplier_order_line_id) VALUES ('IN', 'BPC-10', 10, 1)");
    Browser b = browser(s);
    auto r = send(b, "/supplier-orders/1/status", {{"action", c.action}});
    EXPECT_EQ(r->status, c.answer);
    if (c.after.empty()) {
      EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders");
      // Deleting takes the lines and claims along, and leads to the list because the order's own
      // page is gone.
      EXPECT_EQ(count("supplier_orders") + count("supplier_order_lines") + count("supplier_claims"), 0);
    } else {
      EXPECT_EQ(status_of(), c.after);
    }
    // An empty list is compared too, so a row that expects no message fails if one appears.
    EXPECT_EQ(flashes(b), ordered_json(c.said));
    if (c.action == "complete" && c.answer == 302) {
      EXPECT_EQ(send(b, "/supplier-orders/1/status", {{"action", "complete"}})->status, 400) << "a second complete";
      // The first complete made one claim for each of the two lines; the refused second one must
      // leave it at that.
      EXPECT_EQ(count("supplier_claims"), 2) << "makes no new claim";
    }
  }
}

// A shipping user may receive a delivery but may not change the order's status or settle a claim,
// which are answered with 403.
TEST(SupplierStatus, ReceivingTakesTheReceiveRightAndTheRestEditInventory) {
  AppServer s(every_page);
  placed_order();
  run("INSERT INTO supplier_claims (id, order_id, line_id, sku, kind, vials) VALUES (5, 1, 1, 'BPC-10', 'short', 1)");
  make_user("olive", "owner");
  Browser shipper = browser(s, make_user("sam", "shipping"));
  EXPECT_EQ(send(shipper, "/supplier-orders/1/status", {{"action", "complete"}})->status, 403);
  EXPECT_EQ(send(shipper, "/supplier-orders/claims/5", {{"status", "Dropped"}})->status, 403);
  EXPECT_EQ(status_of(), "Placed");
  EXPECT_EQ(send(shipper, "/supplier-orders/1/receive", delivery({{"once", "s"}, {"kits_1", "1"}}))->status, 302);
  // A refused delivery is a 302 as well, so the lot is what shows that it was received.
  EXPECT_EQ(count("lots"), 1);
}

// Reopening puts the missing items back on order, so a short claim for them would count them
// twice. Claims nobody has worked on are removed; those with a note or an amount back are kept and
// reported.
TEST(SupplierStatus, ReopenRemovesUntouchedShortClaimsAndReportsTheKeptOnes) {
  struct Case {
    std::vector<std::string> claims;  // the open short claims: "" untouched, "note", "zero" (amount back 0)
    std::vector<ordered_json> said;
  };
  // "zero" is an amount back of 0, which counts as entered, unlike NULL. The cases also cover the
  // singular and plural wording of both messages, and the message without a count when nothing was
  // removed.
  const std::vector<Case> cases = {
      {{"", ""}, {flash("ok", "PO-1001 reopened. 2 open short claims removed: those items are on order again.")}},
      {{"", "note"},
       {flash("ok", "PO-1001 reopened. 1 open short claim removed: those items are on order again."),
        flash("warn",
              "1 open short claim kept because it has a note or an amount back. Those items now show as "
              "both on order and claimed: under Damaged and Short, decide whether it still stands.")}},
      {{"note", "zero"},
       {flash("ok", "PO-1001 reopened."),
        flash("warn",
              "2 open short claims kept because they have a note or an amount back. Those items now show "
              "as both on order and claimed: under Damaged and Short, decide whether they still stand.")}},
  };
  for (const auto& c : cases) {
    AppServer s(every_page);
    placed_order();
    run("UPDATE supplier_orders SET status = 'Received'");
    for (const auto& kind : c.claims)
      run("INSERT INTO supplier_claims (order_id, line_id, sku, kind, vials, status, note, amount_back) VALUES "
          "(1, 1, 'BPC-10', 'short', 5, 'Open', ?, ?)",
          {kind == "note" ? Value("asked them") : Value(), kind == "zero" ? Value(0.0) : Value()});
    // A settled short claim and a damaged one always stay.
    run("INSERT INTO supplier_claims (order_id, line_id, sku, kind, vials, status) VALUES (1, 1, 'BPC-10', "
        "'short', 1, 'Credited'), (1, 1, 'BPC-10', 'damaged', 1, 'Open')");
    Browser b = browser(s);
    send(b, "/supplier-orders/1/status", {{"action", "reopen"}});
    // The two claims added last, one credited and one for damage, must not be in these numbers.
    EXPECT_EQ(flashes(b), ordered_json(c.said));
    EXPECT_EQ(status_of(), "Placed");
    EXPECT_TRUE(scalar("SELECT closed_at FROM supplier_orders").is_none());
    // Leaves out the open short claims, so it counts just those two.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM supplier_claims WHERE status <> 'Open' OR kind = 'damaged'").as_int(), 2);
  }
}

}  // namespace supplier_delivery_test
}  // namespace kr::integration
