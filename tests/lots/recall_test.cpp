// The recall rules on plain values and a real database file: the good
// addresses of an email box, the notice filled in one pass, when a row's
// vials count as sent, the download name, the people records against the
// notices already sent, and the kestrum-dev verbs.
#include "lots/recall.h"

#include <gtest/gtest.h>

#include "db/db.h"
#include "inventory_dev.h"
#include "paths/paths.h"
#include "support/fixture.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"

namespace kr::lots {
namespace {

namespace t = kr::testing;

// Checks the steps of a recall from the plain rules up to the tool a developer runs. The first
// tests need no database: they split an email box into addresses, fill a notice, and decide from a
// row whether vials went out or are to be held. The fixture then stores one customer with two
// delivered orders of one lot, and its tests add notices one after the other to see when that
// customer counts as notified. The last test builds its own data folder and asks the tool for the
// same answers.
TEST(RecallAddresses, DisplayNamesQuotesCommentsAndRepeats) {
  struct Case {
    std::optional<std::string> box;
    std::vector<std::string> good;
  };
  // A comma inside quotes or a bracketed comment must not split an entry, and an address met twice
  // is kept once, at its first place. A missing box and an empty one both give an empty list.
  const Case cases[] = {
      {"Ana Ruiz <ana@example.org>", {"ana@example.org"}},
      {"\"Ruiz, Ana\" <ana@example.org>, bo@example.org", {"ana@example.org", "bo@example.org"}},
      {"ana@example.org (home), Ana <ana@example.org>", {"ana@example.org"}},
      {"(a comment, with a comma) cy@example.org", {"cy@example.org"}},
      // Not a header's list: the plain split finds the addresses.
      {"ana@example.org; bo@example.org", {"ana@example.org", "bo@example.org"}},
      {"ana@example.org bo@example.org", {"ana@example.org", "bo@example.org"}},
      {"call 555 0101", {}},
      {"<not an address>", {}},
      {std::nullopt, {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(recall_addresses(c.box), c.good) << c.box.value_or("(none)");
}

// Filling is a single pass: the {batch} that arrives inside the name is not looked at again, so it
// stays in the text. A word without a value becomes empty text. Only the exact lower-case words
// count, and in {{batch}} just the inner pair is replaced, which leaves {B1}.
TEST(RecallNotice, FillsTheFiveWordsOnceAndLeavesEveryOtherBraceText) {
  const Map fill{{"name", Value("Ana {batch}")},
                 {"batch", Value("B1")},
                 {"product", Value("Peptide")},
                 {"orders", Value("O1, O2")},
                 {"company", Value()}};
  struct Case {
    std::string text, filled;
  };
  const Case cases[] = {
      {"Hello {name}, batch {batch}", "Hello Ana {batch}, batch B1"},
      {"{product}/{orders}/{company}.", "Peptide/O1, O2/."},
      {"{Name} {BATCH} {other} {} {name", "{Name} {BATCH} {other} {} {name"},
      {"{{batch}}", "{B1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(_fill_notice(c.text, fill), c.filled) << c.text;
}

// A ship date or the status Delivered makes the vials sent. A refunded row without a date counts
// as sent as long as fewer came back than were ordered: 1 of 2 returned is sent, 2 of 2 is not,
// and a missing return count is taken as none returned. A cancelled row is neither sent nor held,
// so hold is not simply the opposite of sent.
TEST(RecallRows, WhenVialsCountAsSentAndWhatToHold) {
  struct Case {
    Value ship_date;
    std::string status;
    Value quantity, returned;
    bool sent, hold;
  };
  const Case cases[] = {
      {Value("2026-01-02"), "Pending", Value(2), Value(0), true, false},
      {Value(), "Pending", Value(2), Value(0), false, true},
      {Value(""), "Delivered", Value(2), Value(0), true, false},
      {Value(), "Refunded", Value(2), Value(2), false, false},
      {Value(), "Refunded", Value(2), Value(1), true, false},
      {Value(), "Refunded", Value(2), Value(), true, false},
      {Value(), "Cancelled", Value(2), Value(0), false, false},
  };
  for (const auto& c : cases) {
    const Map row{
        {"ship_date", c.ship_date}, {"status", Value(c.status)}, {"quantity", c.quantity}, {"returned", c.returned}};
    SCOPED_TRACE(c.status + " " + c.ship_date.repr() + " " + c.returned.repr());
    EXPECT_EQ(recall_sent(row), c.sent);
    EXPECT_EQ(recall_to_hold(row), c.hold);
  }
  // The space and the slash each become a dash, while in the next name the two characters after
  // the x share one dash; underscores and dashes stay.
  EXPECT_EQ(recall_file_name("A 1/2", "2026-04-12"), "recall_A-1-2_2026-04-12.xlsx");
  EXPECT_EQ(recall_file_name("B_1-x\u00e9\"", "2026-04-12"), "recall_B_1-x-_2026-04-12.xlsx");
}

class RecallPeople : public t::FreshDb {
 protected:
  // The base set-up has to run first, because the rows below go into the database it makes.
  void SetUp() override {
    t::FreshDb::SetUp();
    add("lots", {{"lot_id", Value("B1")}, {"sku", Value("P")}});
    add("customers", {{"customer_id", Value("C1")}, {"name", Value("Ana")}, {"email", Value("ana@example.org")}});
    // The orders name the customer in lower case though the customer is stored as C1, so the tests
    // also depend on IDs matching in any case. o[1] is the digit of the order, which gives the
    // dates 2026-01-01 and 2026-01-02.
    for (const char* o : {"O1", "O2"})
      add("orders", {{"order_id", Value(o)},
                     {"customer_id", Value("c1")},
                     {"status", Value("Delivered")},
                     {"order_date", Value(std::string("2026-01-0") + o[1])}});
    add("order_lines",
        {{"order_id", Value("O1")}, {"sku", Value("P")}, {"lot_id", Value("B1")}, {"quantity", Value(1)}});
    add("order_lines",
        {{"order_id", Value("O2")}, {"sku", Value("P")}, {"lot_id", Value("B1")}, {"quantity", Value(2)}});
  }
  // The lot is written as b1 on purpose of the same check: a notice must be found for B1 whatever
  // its letter case. Orders without a value mean that the notice kept no list.
  void notice(const char* at, int ok, const Value& orders, const char* error = nullptr) {
    add("recall_notices", {{"lot_id", Value("b1")},
                           {"customer_id", Value("C1")},
                           {"sent_at", Value(at)},
                           {"ok", Value(ok)},
                           {"orders", orders},
                           {"error", error ? Value(error) : Value()}});
  }
  // With one customer in the database there must be one person, however many order rows there are.
  // The empty map keeps a wrong count from reading past the end of the list.
  Map person() {
    List people = recall_people(*conn, "B1", recall_rows(*conn, {"B1"}));
    EXPECT_EQ(people.size(), 1u);
    return people.empty() ? Map{} : people[0].as_map();
  }
};

// Coverage adds up over the successful notices: o1 alone leaves O2 open, so only the time of
// telling is set. When a second notice names O2, both are covered and its time becomes the
// notified time. The 3 vials sent are 1 from O1 and 2 from O2.
TEST_F(RecallPeople, NotifiedOnlyWhileTheNoticesCoverEveryOrderThatWent) {
  notice("2026-02-01T10:00:00", 1, Value("o1"));
  Map p = person();
  EXPECT_TRUE(p.get("notified").is_none()) << "O2 went out and was never named";
  EXPECT_EQ(p.get("told_at").str(), "2026-02-01T10:00:00");
  EXPECT_EQ(p.get("sent").as_real(), 3.0);
  notice("2026-02-02T10:00:00", 1, Value("O2"));
  EXPECT_EQ(person().get("notified").str(), "2026-02-02T10:00:00");
}

TEST_F(RecallPeople, ANoticeWithoutItsOrderListCoversEverythingAndLaterFailuresShow) {
  notice("2026-02-01T10:00:00", 0, Value(), "refused");
  notice("2026-02-02T10:00:00", 1, Value());
  Map p = person();
  EXPECT_EQ(p.get("notified").str(), "2026-02-02T10:00:00");
  EXPECT_TRUE(p.get("failed").is_none()) << "a success came after the failure";
  // A failure after the last success shows again, even though that success covered every order.
  notice("2026-02-03T10:00:00", 0, Value(), "server away");
  p = person();
  ASSERT_FALSE(p.get("failed").is_none());
  EXPECT_EQ(p.get("failed").as_list()[1].str(), "server away");
}

using dev_tool::inventory_dev;

TEST(RecallDevTool, BatchRowsPeopleAddressesAndTheNotice) {
  kr::testing::TempDir fresh;
  const std::string folder = "'" + fresh.path().string() + "'";
  {
    auto c = upgrade::init_db(fresh.path() / paths::DB_NAME);
    c->execute("INSERT INTO lots (lot_id, sku, parent_lot_id) VALUES ('B1', 'P', NULL), ('B1-S7', 'P', 'B1')");
    c->execute("INSERT INTO customers (customer_id, name, email) VALUES ('C1', 'Ana', 'Ana <ana@example.org>')");
    c->execute(
        "INSERT INTO orders (order_id, customer_id, status, ship_date) VALUES ('O1', 'C1', 'Pending', "
        "'2026-01-02')");
    // The order line is on the split lot and not on B1, so a search for B1 finds it only by
    // following the parent link.
    c->execute("INSERT INTO order_lines (order_id, sku, lot_id, quantity) VALUES ('O1', 'P', 'B1-S7', 2)");
    c->commit();
  }
  // Asked for the split lot in lower case, the tool still answers with the whole batch, the parent
  // first and in the stored spelling.
  EXPECT_EQ(inventory_dev("recall-batch " + folder + " b1-s7"), "[\"B1\", \"B1-S7\"]\n");
  EXPECT_NE(inventory_dev("recall-rows " + folder + " B1").find("\"order_id\": \"O1\""), std::string::npos);
  EXPECT_NE(inventory_dev("recall-people " + folder + " B1").find("\"emails\": [\"ana@example.org\"]"),
            std::string::npos);
  EXPECT_EQ(inventory_dev("recall-batch " + folder + " NOPE", 1), "no lot NOPE\n");
  EXPECT_EQ(inventory_dev("recall-addresses '\"Ruiz, Ana\" <ana@example.org>, bo@example.org'"),
            "ana@example.org\nbo@example.org\n");
  // The company word given as the name's value stays as it is, the same single pass as in the
  // plain test above.
  EXPECT_EQ(inventory_dev("fill-notice 'Hi {name} of {company}, {Name}' 'name={company}' company=Acme"),
            "Hi {company} of Acme, {Name}\n");
}

}  // namespace
}  // namespace kr::lots
