// Incoming shipments on a real database file: entering one from the form's
// rows, counting it, splitting it into the business's lot and the person's
// own, and the lot names a split picks.
#include "sales/shipments.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/clock.h"
#include "sales/own.h"
#include "sales/sales.h"
#include "support/fixture.h"

namespace kr::sales {
namespace {

using Rows = std::vector<ShipmentRow>;

// Adds two products and one person on consign terms to the test database, and holds the clock at
// noon on 10 March 2026 so that "today", and the refusal of days after it, come out the same on
// every run.
class Shipments : public testing::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    conn->executescript(R"(
      INSERT INTO products (sku, product_name, product_type) VALUES ('BPC-10', 'BPC 10mg', 'Vial'), ('TB-5', 'TB 5mg', 'Vial');
    )");
    NewPerson p;
    p.name = "Dana";
    p.money_mode = "consign";
    dana = add_person(*conn, p);
    // Committed because refusal() rolls back: otherwise the first refused step could take these
    // starting rows away with it.
    conn->commit();
  }
  // Runs a step and returns the text of its MoveError, or an empty string when the step went
  // through, so comparing with a message also fails when nothing was refused. Other exceptions
  // pass on to the test runner. A step that succeeds is left uncommitted.
  std::string refusal(const std::function<void()>& step) {
    try {
      step();
      return {};
    } catch (const MoveError& e) {
      // This drops all uncommitted work on the connection, not just the step's own, so a test must
      // commit whatever it needs after a refusal.
      conn->rollback();
      return e.what();
    }
  }
  // A null pointer leaves the field as ShipmentRow makes it, while "" sets it to empty text; the
  // tests use both.
  static ShipmentRow row(const char* sku, const char* kits, const char* size = nullptr) {
    ShipmentRow r;
    if (sku) r.sku = sku;
    if (kits) r.kits = kits;
    if (size) r.size = size;
    return r;
  }
  // A shipment of the rows, counted as given on `day`.
  int64_t received(const Rows& rows_in, const std::vector<int>& got, const std::string& day = "2026-03-02") {
    const int64_t sid = shipment_new(*conn, dana, "", "", rows_in);
    std::map<int64_t, Value> counts;
    size_t i = 0;
    // Counts are matched to lines by position in shipment_lines(). With {10, 8, 0} the third line
    // gets 0. Too few counts make at() throw; extra ones are ignored.
    for (const auto& l : shipment_lines(*conn, sid)) counts[l.get("id").as_int()] = Value(got.at(i++));
    shipment_receive(*conn, sid, counts, day, "Owner");
    conn->commit();
    return sid;
  }
  // The ids come in the order of shipment_lines(), which the tests take to be the order the rows
  // were entered in.
  std::vector<int64_t> line_ids(int64_t sid) {
    std::vector<int64_t> ids;
    for (const auto& l : shipment_lines(*conn, sid)) ids.push_back(l.get("id").as_int());
    return ids;
  }

  // Built with the fixture object, so it is already in force when SetUp() adds the person.
  clock::Pin pin{testing::local_noon(2026, 3, 10)};
  int64_t dana = 0;
};

TEST_F(Shipments, EnteringKeepsTheFilledRowsAndRefusesTheHalfFilledOnes) {
  // Six of the eight rows stay blank, one has only a size, and just the last becomes a line; blank
  // rows are passed over without a refusal.
  Rows eight(8);
  eight[2] = row(nullptr, nullptr, "12");  // only a kit size: skipped
  eight[7] = row(" bpc-10 ", "3");         // the product in other letter case
  // The tracking text mixes a comma, an empty line and stray spaces, and must come out as one
  // trimmed number per line. The two texts of only spaces must be stored as null.
  const int64_t sid = shipment_new(*conn, dana, "1Z1, 1Z2\n\n 1Z3 ", "  ", eight, "Dana", "  ");
  auto s = shipment(*conn, sid).value();
  EXPECT_EQ(s.get("status").str(), "expected");
  EXPECT_EQ(s.get("tracking").str(), "1Z1\n1Z2\n1Z3");
  EXPECT_TRUE(s.get("supplier").is_null());
  EXPECT_TRUE(s.get("notes").is_null());
  EXPECT_EQ(s.get("created_by").str(), "Dana");
  auto lines = shipment_lines(*conn, sid);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].get("kit_size").as_int(), 10) << "the default kit";
  EXPECT_EQ(lines[0].get("product_name").str(), "BPC 10mg") << "found whatever the letter case";
  // 3 kits of the default 10 vials make 30.
  EXPECT_EQ(lines[0].get("expected_vials").as_int(), 30);
  // The last argument narrows the lookup to one person, so another id finds nothing although the
  // shipment exists.
  EXPECT_TRUE(shipment(*conn, sid, dana));
  EXPECT_FALSE(shipment(*conn, sid, dana + 1));

  const std::pair<Rows, std::string> refused[] = {
      {Rows(8), "Add at least one product and how many kits are coming."},
      {{row(nullptr, "2")}, "Pick a product from the list for each line."},
      {{row("NOPE", "2")}, "Pick a product from the list for each line."},
      {{row("TB-5", "")}, "Type the kits expected as a whole number."},
      {{row("TB-5", "0")}, "Type the kits expected as a whole number, 1 or more."},
      {{row("TB-5", "2", "2.5")}, "Type the vials per kit as a whole number, 1 or more."},
  };
  for (const auto& [rows_in, why] : refused)
    EXPECT_EQ(refusal([&] { shipment_new(*conn, dana, "", "", rows_in); }), why);
  // Left uncommitted: the refusal below sees the change, and its rollback then switches the people
  // on again.
  conn->execute("UPDATE sales_people SET active = 0");
  EXPECT_EQ(refusal([&] { shipment_new(*conn, dana, "", "", {row("TB-5", "1")}); }),
            "There's no such sales person, or they're switched off.");
}

TEST_F(Shipments, CountingReadsTheDayStrictlyAndNeedsEveryLine) {
  const int64_t sid = shipment_new(*conn, dana, "", "", {row("BPC-10", "1"), row("TB-5", "1")});
  // The refusals below roll back, and the shipment has to outlast them.
  conn->commit();
  auto ids = line_ids(sid);
  // Counts may arrive as text, with spaces around them. "0" is a real count, not a missing one,
  // and the two are stored as 0 and 9.
  const std::map<int64_t, Value> all{{ids[0], Value("0")}, {ids[1], Value(" 9 ")}};
  // In turn: no leading zeros, another order of parts, the day after the pinned today, and a day
  // February doesn't have.
  for (const char* day : {"2026-2-5", "05/02/2026", "2026-03-11", "2026-02-30"})
    EXPECT_EQ(refusal([&] { shipment_receive(*conn, sid, all, day); }),
              "Type the day it came in as a date, today or before (YYYY-MM-DD).")
        << day;
  // The first line has a valid count and the second has none, so the whole step is refused, the
  // good line included.
  EXPECT_EQ(refusal([&] {
              shipment_receive(*conn, sid, {{ids[0], Value(4)}});
            }),
            "Type the vials counted as a whole number.");
  EXPECT_TRUE(one("SELECT received_vials FROM inbound_lines WHERE id = ?", {Value(ids[0])}).is_null())
      << "nothing of the refused count stays after the rollback";
  // The closing day itself counts as closed: 2026-03-01 is refused below.
  meta("books_closed_through", "2026-03-01");
  conn->commit();
  EXPECT_EQ(refusal([&] { shipment_receive(*conn, sid, all, "2026-03-01"); }),
            "The books are closed through Mar 1, 2026, so a shipment can't come in on 2026-03-01. Type a later day.");
  shipment_receive(*conn, sid, all, std::nullopt, "Owner");
  conn->commit();
  auto s = shipment(*conn, sid).value();
  EXPECT_EQ(s.get("status").str(), "received");
  EXPECT_EQ(s.get("received_on").str(), "2026-03-10") << "no day: today";
  EXPECT_EQ(one("SELECT group_concat(received_vials) FROM inbound_lines").str(), "0,9");
  EXPECT_EQ(refusal([&] { shipment_receive(*conn, sid, all, "2026-03-02"); }),
            "That shipment isn't waiting to be received.");
  const int64_t later = shipment_new(*conn, dana, "", "", {row("TB-5", "1")});
  shipment_receive(*conn, later, {{line_ids(later)[0], Value(1)}}, "2026-03-02");
  auto list = shipments_of(*conn);
  // The newer shipment is listed first although it came in on 2 March and the other on 10 March,
  // so the list doesn't go by the day received.
  EXPECT_EQ(list[0].get("id").as_int(), later);
  EXPECT_EQ(list[0].get("person_name").str(), "Dana");
  // The list adds up the lines: 0 + 9 vials counted, against 2 lines of 1 kit of 10 expected.
  EXPECT_EQ(list[1].get("received").as_int(), 9);
  EXPECT_EQ(list[1].get("expected").as_int(), 20);
}

TEST_F(Shipments, ASplitNamesTheLotsInTurnAndPassesOverAnIdTakenInOtherLetterCase) {
  // Two lines share a product so that their lot names compete, and the third line has a count of
  // zero.
  const int64_t sid = received({row("BPC-10", "1"), row("BPC-10", "1"), row("TB-5", "1")}, {10, 8, 0});
  // A lot whose id differs from the first try only in letter case takes it.
  add("lots", {{"lot_id", Value("bpc-10-in" + std::to_string(sid))}, {"sku", Value("BPC-10")}});
  conn->commit();
  auto ids = line_ids(sid);
  const std::string in = "BPC-10-IN" + std::to_string(sid);
  // Each entry gives the business's vials and its price per vial. The first line sends 4 of 10 to
  // the business and leaves 6 to Dana; a blank share leaves her all 8 of the second.
  auto made = shipment_split(*conn, sid, {{ids[0], {Value("4"), Value("2.1234567")}}, {ids[1], {Value(" "), Value()}}},
                             "Owner");
  // The plain name is taken by the lower-case lot, so numbering starts at -2: the business's part,
  // Dana's part of the same line, then the second line.
  EXPECT_EQ(made, (std::vector<std::string>{in + "-2", in + "-3", in + "-4"}));
  auto biz = rows("SELECT * FROM lots WHERE lot_id = ?", {Value(in + "-2")});
  ASSERT_EQ(biz.size(), 1u);
  EXPECT_EQ(biz[0]["status"].str(), "Quarantine");
  EXPECT_EQ(biz[0]["vials_received"].as_int(), 4);
  // The price is kept to six decimal places: 2.1234567 becomes 2.123457.
  EXPECT_DOUBLE_EQ(biz[0]["vial_cost"].as_real(), 2.123457);
  EXPECT_EQ(biz[0]["date_received"].str(), "2026-03-02");
  EXPECT_EQ(biz[0]["notes"].str(), "From Dana's shipment " + std::to_string(sid));
  EXPECT_TRUE(biz[0]["holder"].is_null());
  auto own = rows("SELECT * FROM lots WHERE lot_id = ?", {Value(in + "-3")});
  EXPECT_EQ(own[0]["status"].str(), "Available");
  EXPECT_EQ(own[0]["vials_received"].as_int(), 6);
  EXPECT_EQ(own[0]["holder"].as_int(), dana);
  EXPECT_EQ(own[0]["owned_by_holder"].as_int(), 1);
  EXPECT_EQ(own[0]["notes"].str(), "Dana's own (their shipment " + std::to_string(sid) + ")");
  auto lines = rows("SELECT to_business, business_vial_cost, business_lot, person_lot FROM inbound_lines ORDER BY id");
  // A blank share is saved as 0, while the price and the business's lot stay null.
  EXPECT_EQ(lines[1][0].as_int(), 0);
  EXPECT_TRUE(lines[1][1].is_null());
  EXPECT_TRUE(lines[1][2].is_null());
  EXPECT_EQ(lines[1][3].str(), in + "-4");
  EXPECT_TRUE(lines[2][3].is_null()) << "nothing came: no lot";
  // The split is committed by the rebuild of the lots' movement rows.
  auto other = db::connect(paths::db_path());
  // A second connection sees only committed rows, and this test calls no commit after the split.
  EXPECT_EQ(other->execute("SELECT status FROM inbound_shipments WHERE id = ?", {Value(sid)}).scalar().str(), "split");
  EXPECT_GT(other->execute("SELECT COUNT(*) FROM movements WHERE lot_id = ?", {Value(in + "-2")}).scalar().as_int(), 0);
  EXPECT_EQ(refusal([&] { shipment_split(*conn, sid, {}); }),
            "Receive the shipment (with the count) before splitting it.");
}

TEST_F(Shipments, SplitRefusalsAndASplitWhereNothingCame) {
  // 10 vials were expected but 5 came; the count, not the expectation, limits the split.
  const int64_t sid = received({row("TB-5", "1")}, {5});
  const int64_t line = line_ids(sid)[0];
  const std::pair<std::pair<Value, Value>, std::string> refused[] = {
      {{Value(6), Value(1)}, "TB 5mg: 5 vials came; 6 can't go to the business."},
      {{Value("2.5"), Value(1)}, "Type the vials for the business as a whole number."},
      {{Value(2), Value("")}, "TB 5mg: type what the business pays per vial for its part."},
      {{Value(2), Value("1000001")}, "TB 5mg: type what the business pays per vial for its part."},
      {{Value(2), Value("-1")}, "TB 5mg: type what the business pays per vial for its part."},
  };
  // Every refusal leaves the shipment received, so the same line can be tried again with the next
  // case.
  for (const auto& [part, why] : refused) EXPECT_EQ(refusal([&] { shipment_split(*conn, sid, {{line, part}}); }), why);
  // The books close after the shipment came in on 2 March, so receiving it was allowed but new
  // business stock on that day no longer is.
  meta("books_closed_through", "2026-03-05");
  conn->commit();
  EXPECT_EQ(refusal([&] {
              shipment_split(*conn, sid, {{line, {Value(1), Value(0)}}});
            }),
            "It came in on 2026-03-02, and the books are now closed through Mar 5, 2026, so the business's part would "
            "be new stock in them. Open the books again at the bottom of the P&L page to split it, or give all of it "
            "to Dana.");
  // All of it to the person goes through inside closed books.
  EXPECT_EQ(shipment_split(*conn, sid, {}).size(), 1u);

  // Comes in on 8 March, after the closing day, or the receipt itself would be refused.
  const int64_t none = received({row("TB-5", "1")}, {0}, "2026-03-08");
  const auto before = one("SELECT COUNT(*) FROM movements").as_int();
  EXPECT_TRUE(shipment_split(*conn, none, {}).empty());
  EXPECT_EQ(one("SELECT status FROM inbound_shipments WHERE id = ?", {Value(none)}).str(), "split");
  // With nothing to share out, the shipment still moves on to "split" but adds no movement rows.
  EXPECT_EQ(one("SELECT COUNT(*) FROM movements").as_int(), before);
}

}  // namespace
}  // namespace kr::sales
