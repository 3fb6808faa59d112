// Shipped orders, tracking numbers, refunds and cancellations told to a
// store on 127.0.0.1 that keeps its orders: what it receives, in which
// order, and what each store order's row keeps afterwards.
#include "woo/push.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/db.h"
#include "push_db.h"
#include "stores/current.h"
#include "woo/neighbours.h"

namespace {

namespace woo = kr::woo;
using kr::Map;
using kr::Value;

class Push : public kr::testing::PushDb {};

TEST_F(Push, AShippedOrderIsReadThenNotedThenCompletedAndTheRowKeepsWhatWasTold) {
  shop.add_order(11, "processing");
  shop.add_order(12, "processing");
  // The store already has this order as completed while the row here still says processing, so the
  // push must read the store before it writes anything.
  shop.add_order(13, "completed");
  order_from_store("ORD-1", 11,
                   {{"ship_date", Value("2026-02-27")},
                    {"carrier", Value("UPS")},
                    {"tracking_number", Value("1Z999AA10123456784")}});
  // A null woo_status means the last status seen isn't known, and such a row is still pushed. With
  // no carrier or number the note is the short sentence alone.
  order_from_store("ORD-2", 12, {{"ship_date", Value("2026-02-28")}}, {{"woo_status", Value()}});
  order_from_store("ORD-3", 13, {{"ship_date", Value("2026-02-28")}, {"tracking_number", Value("9400")}});
  // Without a ship date the row isn't picked, and store order 14 is never added to the store, so
  // no request for it is expected.
  order_from_store("ORD-4", 14, {{"ship_date", Value()}});

  auto told = woo::push_shipped(*conn);
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (woo::Ids{"ORD-1", "ORD-2"}));

  const auto got = seen();
  // The match is on part of the path, which works because all the ids have two digits and none
  // begins with another.
  auto for_order = [&](const std::string& id) {
    std::vector<std::string> out;
    for (const auto& r : got)
      if (r.find("orders/" + id) != std::string::npos) out.push_back(r);
    return out;
  };
  EXPECT_EQ(
      for_order("11"),
      (std::vector<std::string>{
          "GET wc/v3/orders/11",
          R"(POST wc/v3/orders/11/notes {"note":"Your order has shipped with UPS. Tracking number: 1Z999AA10123456784.","customer_note":true})",
          R"(PUT wc/v3/orders/11 {"status":"completed"})"}));
  // Index 1 is the note, as the read of the order comes before it.
  EXPECT_EQ(for_order("12")[1],
            R"(POST wc/v3/orders/12/notes {"note":"Your order has shipped.","customer_note":true})");
  EXPECT_EQ(for_order("13"), (std::vector<std::string>{"GET wc/v3/orders/13"})) << "the store moved on by itself";
  EXPECT_TRUE(for_order("14").empty()) << "not shipped here";

  const std::string now = kr::clock::now_iso();
  EXPECT_EQ(row(11, "shipped_pushed_at, woo_status, tracking_sent, push_error"),
            R"([[")" + now + R"(", "completed", "1Z999AA10123456784", null]])");
  // An empty tracking_sent means "told, without a number". That differs from null, which
  // push_tracking takes as a row whose number was never followed.
  EXPECT_EQ(row(12, "woo_status, tracking_sent"), R"([["completed", ""]])");
  // No note went out for 13, but its number counts as sent, so push_tracking won't announce it
  // later. Being left out of the returned ids doesn't keep the row from being marked as done.
  EXPECT_EQ(row(13, "shipped_pushed_at, note_pushed_at, woo_status, tracking_sent"),
            R"([[")" + now + R"(", null, "completed", "9400"]])");
  EXPECT_EQ(shop.order(11)["status"], "completed");

  EXPECT_TRUE(woo::push_shipped(*conn).empty()) << "told once";
  // The second run makes no request at all, not even a read.
  EXPECT_EQ(seen().size(), got.size());
}

TEST_F(Push, AFailedStatusChangeKeepsItsMessageAndTheNextRunCompletesWithoutASecondNote) {
  shop.add_order(21, "on-hold");
  order_from_store("ORD-1", 21, {{"ship_date", Value("2026-02-27")}, {"tracking_number", Value("ABC12345")}});
  // Only the first status change fails. The note before it has already gone to the customer, so
  // its time must be kept even though the order as a whole isn't done.
  shop.fail("PUT", "order", 500, 1);
  EXPECT_TRUE(woo::push_shipped(*conn).empty());
  const std::string first = row(21, "note_pushed_at IS NOT NULL, shipped_pushed_at, push_error");
  // The start of the row's JSON reads as: note sent, not yet marked as told, and a message
  // present.
  EXPECT_NE(first.find("[[1, null, \""), std::string::npos) << first;
  EXPECT_NE(first.find("Scripted failure 500"), std::string::npos) << first;
  EXPECT_EQ(shop.count("POST", "/notes"), 1u);

  EXPECT_EQ(woo::push_shipped(*conn), woo::Ids{"ORD-1"});
  EXPECT_EQ(shop.count("POST", "/notes"), 1u) << "the note went once";
  // The failed attempt is counted too, so one failure and one success make 2.
  EXPECT_EQ(shop.count("PUT", "/orders/21"), 2u);
  EXPECT_EQ(row(21, "push_error, woo_status"), R"([[null, "completed"]])");
}

TEST_F(Push, AStoreThatRefusesOrIsGoneLeavesItsMessageOnTheRowAndTheOtherRowsGoOn) {
  shop.add_order(32, "processing");
  order_from_store("ORD-1", 31, {{"ship_date", Value("2026-02-27")}});  // not in the store
  order_from_store("ORD-2", 32, {{"ship_date", Value("2026-02-27")}});
  EXPECT_EQ(woo::push_shipped(*conn), woo::Ids{"ORD-2"});
  // A null prints without quotes, so a quote in the text shows that a message was written.
  EXPECT_NE(row(31, "push_error").find("\""), std::string::npos);
  EXPECT_EQ(row(31, "shipped_pushed_at"), "[[null]]");

  // A store that is started and then stopped gives an address where nothing answers any more.
  kr::testing::ShopStore gone;
  const std::string url = gone.url();
  gone.stop();
  connect_store(1, url);
  order_from_store("ORD-3", 33, {{"ship_date", Value("2026-02-27")}});
  // Unlike pull_tracking, which throws when the store can't be reached, this push keeps the
  // failure on the row and returns normally.
  EXPECT_NO_THROW(woo::push_shipped(*conn));
  const std::string err = row(33, "push_error");
  EXPECT_NE(err, "[[null]]");
  // The message is kept in the database, so the connection's secret must not be part of it.
  EXPECT_EQ(err.find("cs_SECRET"), std::string::npos);
}

TEST_F(Push, ASettingIsOnWhenMissingAndOffOnlyForAFalseValue) {
  // The text "0" is on because it isn't empty, while the number 0 and an empty text, list or map
  // are off. A missing or none value counts as on.
  const std::vector<std::pair<Value, bool>> cases = {
      {Value(), true},           {Value(true), true},    {Value("0"), true},
      {Value(int64_t{1}), true}, {Value(false), false},  {Value(int64_t{0}), false},
      {Value(""), false},        {Value::list(), false}, {Value::map(), false}};
  for (const auto& [v, on] : cases) {
    Map s{{"url", Value("x")}};
    if (!v.is_none() || v.is_null()) s.set("push", v);
    EXPECT_EQ(woo::setting_on(s, "push"), on) << v.repr();
  }
  EXPECT_TRUE(woo::setting_on(Map{}, "push"));
}

TEST_F(Push, EveryPushWithItsSettingOffSendsAndWritesNothing) {
  shop.add_order(41, "processing");
  order_from_store("ORD-1", 41, {{"ship_date", Value("2026-02-27")}, {"status", Value("Cancelled")}},
                   {{"shipped_pushed_at", Value("2026-02-27T10:00:00")}, {"tracking_sent", Value()}});
  add("refunds", {{"order_id", Value("ORD-1")}, {"amount", Value(10.0)}, {"kind", Value("money")}});
  conn->commit();
  Map s = settings_of();
  // "push" governs the shipped and tracking pushes, "push_refunds" the refunds and the
  // cancellations. The map is passed in and the saved settings stay as they were, so the pushes
  // must go by the argument.
  s.set("push", Value(false));
  s.set("push_refunds", Value(int64_t{0}));
  EXPECT_TRUE(woo::push_shipped(*conn, s).empty());
  EXPECT_TRUE(woo::push_tracking(*conn, s).empty());
  EXPECT_TRUE(woo::push_refunds(*conn, s).empty());
  EXPECT_TRUE(woo::push_cancels(*conn, s).empty());
  EXPECT_TRUE(shop.requests().empty());
  // With the setting on, a told row whose tracking_sent is null can be filled in without any
  // request, so an empty request list alone wouldn't show that the push stopped early.
  EXPECT_EQ(row(41, "tracking_sent"), "[[null]]") << "no seeding either";
}

TEST_F(Push, TakingThePushLockAgainOnTheSameThreadFailsAtOnce) {
  // The push functions take this same lock themselves, so code that already holds a PushHold must
  // not call them; the second taking throws instead of waiting for itself.
  woo::PushHold outer;
  EXPECT_THROW(woo::PushHold inner, kr::Error);
  shop.add_order(51, "processing");
  order_from_store("ORD-1", 51, {{"ship_date", Value("2026-02-27")}});
  EXPECT_THROW(woo::push_shipped(*conn), kr::Error) << "never a deadlock";
}

TEST_F(Push, TwoDriversAtOnceTellEachOrderOnce) {
  for (int i = 0; i < 6; ++i) {
    shop.add_order(60 + i, "processing");
    order_from_store("ORD-" + std::to_string(i), 60 + i, {{"ship_date", Value("2026-02-27")}});
  }
  // A slower store makes the two runs overlap for longer, so a missing lock would show up as a
  // doubled note.
  shop.delay(std::chrono::milliseconds(2));
  std::atomic<size_t> shipped{0};
  auto drive = [&] {
    // Each thread opens its own connection to the same database file, so they share only the rows,
    // the store and the push lock.
    auto c = kr::db::connect(conn->path());
    shipped += woo::push_changes(*c).shipped.size();
    c->close();
  };
  std::thread a(drive), b(drive);
  a.join();
  b.join();
  // A sum of 6 over both threads means that no order was reported by both; which thread told how
  // many doesn't matter.
  EXPECT_EQ(shipped.load(), 6u);
  for (int i = 0; i < 6; ++i) {
    const std::string id = std::to_string(60 + i);
    EXPECT_EQ(shop.count("POST", "/orders/" + id + "/notes"), 1u) << id;
    EXPECT_EQ(shop.count("PUT", "/orders/" + id), 1u) << id;
  }
}

class Tracking : public kr::testing::PushDb {
 protected:
  // Store order `woo_id` told it shipped on `day` with `told`; its order now
  // carries `number`.
  void told(int64_t woo_id, const std::string& day, const Value& number, const Value& told_number,
            const Cols& order_more = {}, const Cols& row_more = {}) {
    shop.add_order(woo_id, "completed");
    Cols o{{"ship_date", Value(day)}, {"tracking_number", number}, {"carrier", Value("USPS")}};
    // These are appended, not merged, so order_more shouldn't name the ship date, number or
    // carrier again. A status isn't among them and replaces the default that order_from_store
    // sets.
    for (const auto& c : order_more) o.push_back(c);
    Cols r{{"shipped_pushed_at", Value(day + "T10:00:00")},
           {"tracking_sent", told_number},
           {"woo_status", Value("completed")}};
    // Merging lets a test replace a default such as woo_status, or add push_error.
    r = with(r, row_more);
    order_from_store("ORD-" + std::to_string(woo_id), woo_id, o, r);
  }
};

TEST_F(Tracking, ANewNumberGoesOutAsOneNoteAndOnlyWhereItShould) {
  // Told as shipped with no number, and now it has one, so a note is due.
  told(1, "2026-02-19", Value("9400111"), Value(""));
  told(2, "2026-01-29", Value("NEW2"), Value("OLD2"));  // 31 days before today
  told(3, "2026-01-30", Value("NEW3"), Value("OLD3"));  // 30 days: still followed
  told(4, "2026-02-20", Value("NEW4"), Value("OLD4"), {{"status", Value("Cancelled")}});
  told(5, "2026-02-20", Value("SAME5"), Value("SAME5"));
  // A number taken away since leaves nothing to announce, and the row isn't touched for it.
  told(6, "2026-02-20", Value(""), Value("OLD6"));
  told(7, "2026-02-20", Value("NEW7"), Value("OLD7"), {}, {{"woo_status", Value("refunded")}});
  told(8, "2026-02-20", Value("NEW8"), Value("OLD8"), {}, {{"woo_status", Value("failed")}});
  told(9, "2026-02-20", Value("SEED9"), Value());  // told before numbers were followed

  // The oldest ship date goes first: 30 January before 19 February. Rows 2 and 4 to 8 are passed
  // over for age, a cancelled order, an unchanged or empty number, or a store status of refunded
  // or failed.
  EXPECT_EQ(woo::push_tracking(*conn), (woo::Ids{"ORD-3", "ORD-1"}));
  EXPECT_EQ(seen(),
            (std::vector<std::string>{
                R"(POST wc/v3/orders/3/notes {"note":"Tracking number (USPS): NEW3.","customer_note":true})",
                R"(POST wc/v3/orders/1/notes {"note":"Tracking number (USPS): 9400111.","customer_note":true})"}));
  EXPECT_EQ(row(1, "tracking_sent, push_error"), R"([["9400111", null]])");
  // The null is filled with the current number and no note is sent. Otherwise every order told
  // before numbers were followed would get a late message.
  EXPECT_EQ(row(9, "tracking_sent"), R"([["SEED9"]])");
  EXPECT_EQ(row(2, "tracking_sent"), R"([["OLD2"]])");
  // The numbers sent or filled in now match the orders, so nothing is left to tell.
  EXPECT_TRUE(woo::push_tracking(*conn).empty());
}

TEST_F(Tracking, FivePerRunWithFailingRowsLast) {
  // Ship days run from 11 to 18 February, so row 1 is the oldest and would go first if not for its
  // earlier failure. The day is made by adding one digit, so i must stay below 10.
  for (int i = 1; i <= 8; ++i)
    told(i, "2026-02-1" + std::to_string(i), Value("N" + std::to_string(i)), Value("O"), {},
         {{"push_error", i == 1 ? Value("earlier failure") : Value()}});
  // Rows without an error fill the first five places by age. The second run takes 7 and 8, and
  // only then row 1, so rows that keep failing can't hold up the others.
  EXPECT_EQ(woo::push_tracking(*conn), (woo::Ids{"ORD-2", "ORD-3", "ORD-4", "ORD-5", "ORD-6"}));
  EXPECT_EQ(woo::push_tracking(*conn), (woo::Ids{"ORD-7", "ORD-8", "ORD-1"}));
  EXPECT_EQ(row(1, "push_error"), "[[null]]");
}

TEST_F(Tracking, AStoreOrderGoneCountsAsToldAndAnotherErrorIsKeptForTheNextRun) {
  // The earlier error puts row 1 behind row 2 although it shipped a day sooner, and so decides
  // which row meets which scripted failure below.
  told(1, "2026-02-20", Value("NEW1"), Value("OLD1"), {}, {{"push_error", Value("before")}});
  told(2, "2026-02-21", Value("NEW2"), Value("OLD2"));
  // The scripted failures are used up in the order given: 404 for row 2, then 500 for row 1.
  shop.fail("POST", "notes", 404, 1);
  shop.fail("POST", "notes", 500, 1);
  // Neither order is returned, as no note was delivered, though row 2 is settled all the same.
  EXPECT_TRUE(woo::push_tracking(*conn).empty());
  EXPECT_EQ(row(2, "tracking_sent, push_error"), R"([["NEW2", null]])") << "row 2 goes first and is gone";
  EXPECT_NE(row(1, "push_error").find("Scripted failure 500"), std::string::npos);
  // The old number stays, so it still differs from the order's and the next run tries again.
  EXPECT_EQ(row(1, "tracking_sent"), R"([["OLD1"]])");
}

class Refunds : public kr::testing::PushDb {
 protected:
  void SetUp() override {
    PushDb::SetUp();
    // Only the rows here are made; each test adds store order 71 itself, because the refunds
    // already in the store differ.
    order_from_store("ORD-1", 71, {{"status", Value("Refunded")}});
  }
  int64_t refund(double amount, const std::string& reason = "", const std::string& kind = "money", int excess = 0,
                 const std::string& by = "owner") {
    const int64_t id = add("refunds", {{"order_id", Value("ORD-1")},
                                       {"amount", Value(amount)},
                                       {"kind", Value(kind)},
                                       {"reason", Value(reason)},
                                       {"excess", Value(int64_t{excess})},
                                       {"created_by", Value(by)}});
    conn->commit();
    return id;
  }
  std::string refunds_sent() {
    std::string out;
    // The bodies are kept as received, so key order and spacing count in the comparison.
    for (const auto& r : shop.requests())
      if (r.method == "POST") out += r.body + "\n";
    return out;
  }
};

TEST_F(Refunds, TheStoreGetsExactlyTheDifferenceWithTheGatewayAndRestockingOff) {
  shop.add_order(71, "processing", R"({"refunds": [{"id": 5, "total": "-4.00"}]})");
  const int64_t a = refund(6.0, "Damaged vial");
  const int64_t b = refund(4.0);
  // This one and the next two must not reach the store: money marked as excess, a credit, and an
  // amount owed that was entered here. The amount owed that came with the import does count.
  refund(3.0, "overpaid", "money", 1);
  refund(2.0, "credit", "credit");
  refund(1.0, "owed here", "owed");
  refund(1.5, "owed from store", "owed", 0, "WooCommerce import");
  EXPECT_EQ(woo::push_refunds(*conn), woo::Ids{"ORD-1"});
  // 6 + 4 money + 1.5 owed from the store, less the store's 4.00.
  EXPECT_EQ(refunds_sent(), R"({"amount": "7.50", "reason": "Damaged vial", "api_refund": false, "api_restock": false})"
                            "\n");
  // Only the two money refunds get a record, and both carry the store's refund id because one
  // request covered them. The 1.50 owed adds to the amount but has no record of its own.
  EXPECT_EQ(table(*conn, "SELECT refund_id, store_id, woo_id, woo_refund_id IS NOT NULL, note FROM woo_refund_push"),
            "[[" + std::to_string(a) + ", 1, 71, 1, null], [" + std::to_string(b) + ", 1, 71, 1, null]]");
  EXPECT_TRUE(woo::push_refunds(*conn).empty()) << "recorded once";
}

TEST_F(Refunds, WhatTheStoreAlreadyShowsSendsNothingAndIsRecordedAsSo) {
  struct Case {
    const char* store_refunds;
    std::vector<std::pair<double, std::string>> here;
    std::string sent;  // the request body, "" for none
  };
  // The second case leaves 10.00 - 9.996 = 0.004, less than half a cent, so nothing is sent. In
  // the third, an unreadable total counts as 0 and a total without a minus still counts as
  // refunded: 10.25 - 4 = 6.25, with the standard reason because none was given. In the last, 1 +
  // 1 = 2.00 goes under the first reason, cut from 250 to 200 characters.
  const std::vector<Case> cases = {
      {R"([{"total": "-10.00"}])", {{10.0, "x"}}, ""},
      {R"([{"total": "-9.996"}])", {{10.0, "x"}}, ""},
      {R"([{"total": "oops"}, {"total": 4}])",
       {{10.0, ""}, {0.25, ""}},
       R"({"amount": "6.25", "reason": "Refunded in Kestrum", "api_refund": false, "api_restock": false})"},
      {R"([])",
       {{1.0, std::string(250, 'r')}, {1.0, "second"}},
       R"({"amount": "2.00", "reason": ")" + std::string(200, 'r') +
           R"(", "api_refund": false, "api_restock": false})"},
  };
  int64_t woo_id = 100;
  for (const auto& c : cases) {
    // A new store order for each case keeps the records of one case from counting in the next.
    ++woo_id;
    const std::string oid = "R-" + std::to_string(woo_id);
    order_from_store(oid, woo_id, {{"status", Value("Refunded")}});
    shop.add_order(woo_id, "processing", std::string(R"({"refunds": )") + c.store_refunds + "}");
    for (const auto& [amount, reason] : c.here)
      add("refunds",
          {{"order_id", Value(oid)}, {"amount", Value(amount)}, {"kind", Value("money")}, {"reason", Value(reason)}});
    conn->commit();
    const size_t before = shop.requests().size();
    // The order is returned even when no request was needed, since its refunds are now settled.
    EXPECT_EQ(woo::push_refunds(*conn), woo::Ids{oid}) << c.store_refunds;
    const auto reqs = shop.requests();
    std::string body;
    // Only requests made since this case began are searched; the body stays empty if there was no
    // POST.
    for (size_t i = before; i < reqs.size(); ++i)
      if (reqs[i].method == "POST") body = reqs[i].body;
    EXPECT_EQ(body, c.sent) << c.store_refunds;
    // Both refunds of an order get the same note, so DISTINCT leaves one row to compare.
    const std::string note =
        table(*conn, "SELECT DISTINCT note FROM woo_refund_push WHERE woo_id = ?", {Value(woo_id)});
    EXPECT_EQ(note, c.sent.empty() ? R"([["already refunded in the store"]])" : "[[null]]") << c.store_refunds;
  }
}

TEST_F(Refunds, AFailingStoreLeavesTheRefundWaitingAndTheNextAttemptReadsTheStoreAgain) {
  shop.add_order(71, "processing");
  refund(10.0, "Broken");
  shop.fail("POST", "refunds", 500, 1);
  EXPECT_TRUE(woo::push_refunds(*conn).empty());
  EXPECT_NE(row(71, "push_error").find("Scripted failure"), std::string::npos);
  // No record is written for a failed attempt, and that is what lets the next run find the refund
  // again.
  EXPECT_EQ(one("SELECT COUNT(*) FROM woo_refund_push").as_int(), 0);
  EXPECT_EQ(woo::push_refunds(*conn), woo::Ids{"ORD-1"});
  EXPECT_EQ(row(71, "push_error"), "[[null]]");
  // A refund that went through despite an error answer would show in the store's total, so reading
  // it anew keeps the amount from being sent twice.
  EXPECT_EQ(shop.count("GET", "/orders/71"), 2u) << "the store's total read at every attempt";
}

class Cancels : public kr::testing::PushDb {};

TEST_F(Cancels, EachCancellationIsDealtWithOnceWhateverTheStoreSays) {
  struct Case {
    int64_t woo_id;
    std::string store;  // the store's status; "" for no such order
    bool sent;
    std::string row;  // woo_status, push_error afterwards
  };
  // Each row starts as processing. A status read from the store replaces that, while order 5 keeps
  // it because there is nothing to read. Already refunded needs no message, but completed does, as
  // someone may still have to act.
  const std::vector<Case> cases = {
      {1, "processing", true, R"(["cancelled", null])"},
      {2, "failed", true, R"(["cancelled", null])"},
      {3, "completed", false,
       R"(["completed", "Not cancelled in the store: it's already completed there. Refund it in the store if needed."])"},
      {4, "refunded", false, R"(["refunded", null])"},
      {5, "", false, R"(["processing", "Not cancelled in the store: the order isn't there any more."])"},
  };
  // Filled in ascending id order, to match the sorted result.
  woo::Ids want;
  for (const auto& c : cases) {
    if (!c.store.empty()) shop.add_order(c.woo_id, c.store);
    order_from_store("C-" + std::to_string(c.woo_id), c.woo_id, {{"status", Value("Cancelled")}});
    if (c.sent) want.push_back("C-" + std::to_string(c.woo_id));
  }
  auto got = woo::push_cancels(*conn);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  for (const auto& c : cases) {
    EXPECT_EQ(row(c.woo_id, "woo_status, push_error"), "[" + c.row + "]") << c.woo_id;
    EXPECT_EQ(shop.count("PUT", "/orders/" + std::to_string(c.woo_id)), c.sent ? 1u : 0u) << c.woo_id;
    // Refused and missing orders are stamped as well; without the stamp they would be asked about
    // on every run.
    EXPECT_EQ(row(c.woo_id, "cancel_pushed_at IS NOT NULL"), "[[1]]") << c.woo_id;
  }
  EXPECT_TRUE(woo::push_cancels(*conn).empty()) << "never sent again";
}

TEST_F(Cancels, AStoreErrorLeavesItWaitingAndAnAnswerWithoutStatusStillCancels) {
  shop.add_order(1, "processing");
  order_from_store("C-1", 1, {{"status", Value("Cancelled")}});
  // The store has no order 2, so any request for it would fail and leave a message; the row's own
  // status is enough to skip it.
  order_from_store("C-2", 2, {{"status", Value("Cancelled")}}, {{"woo_status", Value("trash")}});
  shop.fail("GET", "order", 500, 1);
  EXPECT_TRUE(woo::push_cancels(*conn).empty());
  // Without the stamp the cancellation stays due, and the next run takes it up.
  EXPECT_EQ(row(1, "cancel_pushed_at"), "[[null]]");
  EXPECT_NE(row(1, "push_error").find("Scripted failure"), std::string::npos);
  // The answer succeeds but is a list, with no status to hold against cancelling, so the
  // cancellation is sent.
  shop.fail("GET", "order", 200, 1, "[]");
  EXPECT_EQ(woo::push_cancels(*conn), woo::Ids{"C-1"});
  EXPECT_EQ(row(1, "woo_status, push_error"), R"([["cancelled", null]])");
  EXPECT_EQ(shop.count("GET", "/orders/2"), 0u) << "last seen in the trash";
}

class Driver : public kr::testing::PushDb {};

TEST_F(Driver, EveryConnectedStoreInUseIsToldInTurnWithItsOwnSettings) {
  kr::testing::ShopStore second, third;
  store(2);
  store(3, 0);
  connect_store(2, second.url(), Map{{"push", Value(false)}});
  connect_store(3, third.url());
  shop.add_order(1, "processing");
  second.add_order(1, "processing");
  third.add_order(1, "processing");
  // All three stores use the order number 1, so the rows can be told apart only by their store_id.
  order_from_store("S1", 1, {{"ship_date", Value("2026-02-27")}});
  // This order is both shipped and cancelled: with "push" off it gets no note, yet the
  // cancellation goes out under "push_refunds".
  order_from_store("S2", 1, {{"ship_date", Value("2026-02-27")}, {"status", Value("Cancelled")}}, {}, 2);
  order_from_store("S3", 1, {{"ship_date", Value("2026-02-27")}}, {}, 3);
  const auto told = woo::push_changes(*conn);
  EXPECT_EQ(told.shipped, woo::Ids{"S1"});
  EXPECT_EQ(told.cancelled, woo::Ids{"S2"}) << "push off, push_refunds on";
  EXPECT_TRUE(told.refunds.empty());
  EXPECT_EQ(second.count("POST", "/notes"), 0u);
  EXPECT_TRUE(third.requests().empty()) << "a store taken off the list";
  // The driver selects each store in turn and must leave none selected for the caller.
  EXPECT_EQ(kr::stores::current_raw(), std::nullopt);
}

}  // namespace
