// Stock moving to and from sales people on a real database file with the
// shipped schema, its guards and views: moving out on each money mode, the
// business's order for a move up front, moving back, undoing a move up
// front, and what the pages read of held orders and what a person owes.
#include <gtest/gtest.h>

#include <functional>

#include "calc/stock/stock_day.h"
#include "core/clock.h"
#include "core/text.h"
#include "sales/internal/helpers.h"
#include "sales/sales.h"
#include "support/fixture.h"

namespace kr::sales {
namespace {

// Checks how stock moves between the business's lots and those of its sales people, on the real
// schema. move_out puts vials in a person's lot, ending in S when they are held and P when bought
// up front, and the second kind also writes an order. move_back returns held vials, and undo_move
// takes an up-front move away together with its order line. The Moves fixture gives the stock and
// a person for each of three money modes, with the clock pinned to this day. The Undo fixture adds
// one finished up-front move.
const std::string TODAY = "2026-03-10";

// The three people work on the same few lots, so what a move does turns on who takes the vials.
// Its helpers read through the test's connection, except committed(), which opens another.
class Moves : public testing::FreshDb {
 protected:
  // Wholesale has a price for P1 and none for P2, so an up-front move of L400 has nothing to go
  // by. L300 isn't cleared to sell, L400 has no received day, and C-025 makes the next new
  // customer C-026.
  void SetUp() override {
    FreshDb::SetUp();
    conn->executescript(R"(
      INSERT INTO products (sku, product_name, retail_price) VALUES ('P1', 'Product A', 50), ('P2', 'Product B', 40);
      INSERT INTO price_lists (id, name) VALUES (1, 'Wholesale');
      INSERT INTO price_list_items (price_list_id, sku, price) VALUES (1, 'P1', 30);
      INSERT OR REPLACE INTO woo_stores (id, name, active) VALUES (1, 'Main', 1), (2, 'Second', 1), (3, 'Third', 1);
      INSERT INTO lots (lot_id, sku, cdmo, vials_received, vial_cost, shipping_and_fees, status, date_received,
                        tested_mg, purity_pct)
        VALUES ('L100', 'P1', 'Maker', 10, 4, 20, 'Available', '2026-01-05', 9.8, 99.1);
      INSERT INTO lots (lot_id, sku, vials_received, vial_cost, status, date_received, store_id)
        VALUES ('L200', 'P2', 10, 3, 'Available', '2026-01-06', 2);
      INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES ('L300', 'P1', 5, 'Quarantine', '2026-01-07');
      INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('L400', 'P2', 6, 'Available');
      INSERT INTO customers (customer_id, name) VALUES ('C-025', 'Someone');
    )");
    // Keep this order: the SQL in some cases writes the ids as plain 1 and 3.
    cam = add_person(*conn, named("Cam", "commission"));
    dana = add_person(*conn, named("Dana", "consign", Value(1)));
    uma = add_person(*conn, named("Uma", "upfront", Value(1)));
    // refusal() rolls back. Rows left uncommitted here would vanish with the first refused step.
    conn->commit();
  }

  // The list stays null unless given. Someone on commission takes stock without one, while the
  // consign and up-front modes are priced by it.
  static NewPerson named(const std::string& name, const std::string& mode, Value list = {}) {
    NewPerson p;
    p.name = name;
    p.money_mode = mode;
    p.price_list_id = std::move(list);
    return p;
  }

  // The refusal's text, after the caller's rollback; empty when it went ahead.
  std::string refusal(const std::function<void()>& step) {
    try {
      step();
      return {};
    } catch (const MoveError& e) {
      conn->rollback();
      return e.what();
    }
  }
  // What a refused step must leave alone.
  std::vector<int64_t> counts() {
    std::vector<int64_t> n;
    for (const char* t : {"lots", "orders", "order_lines", "customers", "stock_moves"})
      n.push_back(one(std::string("SELECT COUNT(*) FROM ") + t).as_int());
    // A move into a split that exists already adds no lot, only vials, so the sum is watched
    // beside the row counts.
    n.push_back(one("SELECT SUM(vials_received) FROM lots").as_int());
    return n;
  }
  // The column name goes into the SQL as text, the lot as a parameter. Vials available and vials
  // on hand are the two figures the tests ask for.
  double lot(const std::string& id, const char* col = "vials_available") {
    return one(std::string("SELECT ") + col + " FROM v_lot WHERE lot_id = ?", {Value(id)}).as_real();
  }
  // The name a split gets: batch L100 and person 1 give L100-S1 for held stock and L100-P1 for
  // stock bought up front.
  std::string split(const std::string& lot_id, int64_t pid, char kind = 'S') {
    return lot_id + "-" + kind + std::to_string(pid);
  }
  // Another connection sees only what was committed.
  Value committed(const std::string& sql, const db::Params& params = {}) {
    auto other = db::connect(paths::db_path());
    return other->execute(sql, params).scalar();
  }
  void close_books(const std::string& day) {
    meta("books_closed_through", day);
    // Committed, so the rollback of a refused move doesn't open the books again.
    conn->commit();
  }

  // A member is built before SetUp runs, so the rows made there already carry the pinned day. Noon
  // keeps clear of the change of date at midnight.
  clock::Pin pin{testing::local_noon(2026, 3, 10)};
  int64_t cam = 0, dana = 0, uma = 0;
};

TEST_F(Moves, EachRefusalOfAMoveOutComesInItsTurnWithNothingWritten) {
  // Some cases plant a lot under the very name Cam's split would get, each time with something
  // about it that doesn't fit.
  auto cam_s = split("L100", cam);
  struct Case {
    std::string setup;  // SQL run first, in the transaction the refusal rolls back
    std::string lot;
    std::string who;  // "cam", "dana", "uma" or "nobody"
    // Text as typed or a number; "12.0e0" is read as 12, and the refusal then says 12.
    Value vials;
    std::string why;
  } cases[] = {
      {"", "L100", "cam", Value(""), "Type how many vials to move."},
      {"", "L100", "cam", Value("three"), "Type how many vials to move."},
      {"", "L100", "cam", Value("1,000"), "Type how many vials to move."},
      {"", "L100", "nobody", Value(1), "There's no such sales person."},
      {"UPDATE sales_people SET active = 0 WHERE name = 'Cam'", "L100", "cam", Value(1),
       "Cam is switched off. Switch them on first."},
      {"UPDATE sales_people SET money_mode = 'barter' WHERE name = 'Cam'", "L100", "cam", Value(1),
       "Cam's money is set to \"barter\", which can't take stock."},
      {"UPDATE sales_people SET price_list_id = NULL WHERE name = 'Dana'", "L100", "dana", Value(1),
       "Choose Dana's price list first (Details, below): it's what they pay you."},
      {"", "L999", "cam", Value(1), "There's no lot L999."},
      {"INSERT INTO lots (lot_id, sku, vials_received, status, holder) VALUES ('H1', 'P1', 3, 'Available', 1)", "H1",
       "cam", Value(1), "Lot H1 is held by a sales person: only the business's lots move out."},
      {"", "L300", "cam", Value(1), "Lot L300 is Quarantine: only stock that's in and cleared to sell can move."},
      {"UPDATE lots SET status = 'On Order' WHERE lot_id = 'L100'", "L100", "cam", Value(1),
       "Lot L100 is On Order: only stock that's in and cleared to sell can move."},
      {"UPDATE sales_people SET store_id = 3 WHERE name = 'Cam'", "L200", "cam", Value(1),
       "Lot L200 is sold under Second, and Cam works for Third."},
      {"", "L100", "cam", Value("2.5"), "Move a whole number of vials, 1 or more."},
      {"", "L100", "cam", Value(0), "Move a whole number of vials, 1 or more."},
      {"", "L100", "cam", Value("-1"), "Move a whole number of vials, 1 or more."},
      {"", "L100", "cam", Value("inf"), "Move a whole number of vials, 1 or more."},
      {"", "L100", "cam", Value("nan"), "Move a whole number of vials, 1 or more."},
      {"UPDATE lots SET vials_received = 4 WHERE lot_id = 'L100'", "L100", "cam", Value(5),
       "Lot L100 has 4 vials to spare; 5 can't move."},
      {"", "L100", "cam", Value("12.0e0"), "Lot L100 has 10 vials to spare; 12 can't move."},
      {"", "L400", "uma", Value(1),
       "Uma's price list (Wholesale) has no price for Product B, and that price is what they pay you. Add one to it "
       "first (Catalog, Price lists)."},
      {"INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('" + cam_s + "', 'P1', 0, 'Available')", "L100",
       "cam", Value(1),
       "There's already a lot called " + cam_s + " that isn't Cam's split of lot L100. Rename it first."},
      {"INSERT INTO lots (lot_id, sku, status, holder, owned_by_holder, parent_lot_id) VALUES ('" + cam_s +
           "', 'P1', 'Available', " + std::to_string(cam) + ", 1, 'L100')",
       "L100", "cam", Value(1),
       "There's already a lot called " + cam_s + " that isn't Cam's split of lot L100. Rename it first."},
      {"INSERT INTO lots (lot_id, sku, status, holder, parent_lot_id) VALUES ('" + cam_s + "', 'P1', 'Hold', " +
           std::to_string(cam) + ", 'L100')",
       "L100", "cam", Value(1), "Their lot " + cam_s + " is Hold, so nothing more can move into it."},
  };
  for (const auto& c : cases) {
    // Not committed, so the rollback inside refusal() clears it before the next case.
    if (!c.setup.empty()) conn->execute(c.setup);
    // Counted after the setup, which may itself have added a lot.
    const auto before = counts();
    // 999 stands for nobody: no person has that number.
    const int64_t pid = c.who == "cam" ? cam : c.who == "dana" ? dana : c.who == "uma" ? uma : 999;
    std::vector<int64_t> after;
    const std::string why = refusal([&] {
      try {
        move_out(*conn, c.lot, pid, c.vials, "Owner");
      } catch (const MoveError&) {
        // Counted before the rollback, which would hide anything half written. This way move_out
        // has to refuse before its first write and can't lean on the caller. Had it not refused at
        // all, `after` would stay empty and fail the comparison.
        after = counts();
        throw;
      }
    });
    EXPECT_EQ(why, c.why) << c.lot << " " << c.vials.repr();
    EXPECT_EQ(after, before) << c.why;
  }
  // Seen from another connection: no case has committed a move.
  EXPECT_EQ(committed("SELECT COUNT(*) FROM stock_moves").as_int(), 0);
}

TEST_F(Moves, HeldStockSplitsTheBatchAndGrowsTheSameLot) {
  // "3.0" is a whole number although it's typed with a point. The second move names the same lot,
  // which grows from 3 to 5.
  EXPECT_EQ(move_out(*conn, "L100", cam, Value("3.0"), "Owner", "first"), split("L100", cam));
  EXPECT_EQ(move_out(*conn, "L100", cam, Value(2)), split("L100", cam));
  // Each move is committed when it returns.
  EXPECT_EQ(committed("SELECT vials_received FROM lots WHERE lot_id = ?", {Value(split("L100", cam))}).as_int(), 5);
  // The split takes its product, maker, test result and received day from the batch, so it can be
  // traced and sold like the batch itself.
  auto r = rows("SELECT * FROM lots WHERE lot_id = ?", {Value(split("L100", cam))});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["sku"].str(), "P1");
  EXPECT_EQ(r[0]["cdmo"].str(), "Maker");
  EXPECT_EQ(r[0]["tested_mg"].as_real(), 9.8);
  EXPECT_EQ(r[0]["date_received"].str(), "2026-01-05");
  EXPECT_EQ(r[0]["status"].str(), "Available");
  EXPECT_DOUBLE_EQ(r[0]["vial_cost"].as_real(), 6.0);  // (10 x 4 + 20) / 10, the batch's loaded cost
  EXPECT_EQ(r[0]["notes"].str(), "Held by Cam (from lot L100)");
  EXPECT_EQ(r[0]["holder"].as_int(), cam);
  // Held, not bought: the vials are still the business's.
  EXPECT_EQ(r[0]["owned_by_holder"].as_int(), 0);
  EXPECT_EQ(r[0]["parent_lot_id"].str(), "L100");
  EXPECT_TRUE(r[0]["store_id"].is_null());
  auto m = rows("SELECT * FROM stock_moves ORDER BY id");
  // One row for each move, although both went into one lot. The first keeps its own 3 vials.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0]["kind"].str(), "out");
  EXPECT_EQ(m[0]["vials"].as_int(), 3);
  EXPECT_EQ(m[0]["money_mode"].str(), "commission");
  EXPECT_EQ(m[0]["note"].str(), "first");
  EXPECT_EQ(m[0]["created_by"].str(), "Owner");
  EXPECT_EQ(m[0]["date"].str(), TODAY);
  // Held stock is no sale yet, so the move has neither an order nor a price.
  EXPECT_TRUE(m[0]["order_id"].is_null());
  EXPECT_TRUE(m[0]["unit_price"].is_null());
  // The move itself takes the vials off the batch; the split lot has them.
  EXPECT_EQ(lot("L100"), 5);
  // 3 and 2 vials: the batch is down from 10 to 5 and the split has the other 5.
  EXPECT_EQ(lot(split("L100", cam), "vials_on_hand"), 5);
  EXPECT_EQ(one("SELECT COUNT(*) FROM orders").as_int(), 0);

  // A consign move from a store's batch: the split is sold under that store.
  conn->execute("UPDATE sales_people SET store_id = 2 WHERE id = ?", {Value(dana)});
  EXPECT_EQ(move_out(*conn, "L200", dana, Value(4)), split("L200", dana));
  EXPECT_EQ(one("SELECT store_id FROM lots WHERE lot_id = ?", {Value(split("L200", dana))}).as_int(), 2);
  EXPECT_EQ(lot("L200"), 6);
}

TEST_F(Moves, AnExistingSplitIsTakenWhateverTheCaseOfItsParentAndWakesFromSoldOut) {
  // A split already there but run dry: no vials received, set to Sold Out automatically, and its
  // parent written in small letters.
  add("lots", {{"lot_id", Value(split("L100", cam))},
               {"sku", Value("P1")},
               {"status", Value("Sold Out")},
               {"status_auto", Value("auto")},
               {"holder", Value(cam)},
               {"parent_lot_id", Value("l100")}});
  EXPECT_EQ(move_out(*conn, "L100", cam, Value(2)), split("L100", cam));
  auto r = rows("SELECT status, status_auto, vials_received FROM lots WHERE lot_id = ?", {Value(split("L100", cam))});
  // Vials coming in make the lot sellable again, and the automatic mark goes with the old status.
  EXPECT_EQ(r[0][0].str(), "Available");
  EXPECT_TRUE(r[0][1].is_null());
  EXPECT_EQ(r[0][2].as_int(), 2);
  // A "Sold Out" batch that still has vials can move too.
  conn->execute("UPDATE lots SET status = 'Sold Out' WHERE lot_id = 'L100'");
  EXPECT_EQ(move_out(*conn, "L100", cam, Value(1)), split("L100", cam));
}

TEST_F(Moves, APersonOfAStoreTakesTheLotsOfNoStoreAndOfTheirs) {
  conn->executescript(
      "INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('L500', 'P1', 2, 'Available');"
      "UPDATE lots SET store_id = 3 WHERE lot_id = 'L500';");
  // Store 2 is that of L200. L500 belongs to store 3, which makes it the one Cam may not have.
  conn->execute("UPDATE sales_people SET store_id = 2 WHERE id = ?", {Value(cam)});
  std::vector<std::string> ids;
  for (const auto& l : lots_they_can_get(*conn, cam)) ids.push_back(l.get("lot_id").str());
  EXPECT_EQ(ids, (std::vector<std::string>{"L100", "L200", "L400"}));  // by sku, then lot; not L500 nor L300
  EXPECT_EQ(lots_they_can_get(*conn, 999).size(), 4u);                 // no such person: every lot
  // The same rule holds in the move itself, so a lot left out of the list can't be had by naming
  // it.
  EXPECT_EQ(refusal([&] { move_out(*conn, "L500", cam, Value(1)); }),
            "Lot L500 is sold under Third, and Cam works for Second.");
  EXPECT_EQ(move_out(*conn, "L200", cam, Value(1)), split("L200", cam));
  EXPECT_EQ(move_out(*conn, "L100", cam, Value(1)), split("L100", cam));
}

TEST_F(Moves, UpFrontSellsTheVialsOnAnOrderAndCountsThemOnce) {
  // Taken before the move, to show below that the vials come off the batch once and not twice.
  const double on_hand = lot("L100", "vials_on_hand");
  // Only the two lots' and the order's movement rows are made again: a
  // stale generated row of another lot stays as it is.
  add("movements", {{"date", Value(TODAY)},
                    {"lot_id", Value("L400")},
                    {"source", Value("Sale")},
                    {"reference", Value("stale")},
                    {"qty_signed", Value(-99)}});
  conn->commit();
  EXPECT_EQ(move_out(*conn, "L100", uma, Value(4), "Owner", "for the fair"), split("L100", uma, 'P'));
  EXPECT_EQ(one("SELECT COUNT(*) FROM movements WHERE reference = 'stale'").as_int(), 1);
  const std::string customer = person(*conn, uma)->get("customer_id").str();
  // The first move up front makes the person a customer, numbered one after the highest there,
  // C-025.
  EXPECT_EQ(customer, "C-026");
  auto c = rows("SELECT * FROM customers WHERE customer_id = ?", {Value(customer)});
  EXPECT_EQ(c[0]["name"].str(), "Uma");
  // Tax exempt, and the order below has a tax rate of 0, so they owe just the list price times the
  // vials.
  EXPECT_EQ(c[0]["tax_exempt"].as_int(), 1);
  EXPECT_EQ(c[0]["country"].str(), "US");
  EXPECT_EQ(c[0]["notes"].str(), "Sales person: what they buy from you up front, or owe as they sell");
  auto o = rows("SELECT * FROM orders");
  ASSERT_EQ(o.size(), 1u);
  const std::string order = o[0]["order_id"].str();
  EXPECT_EQ(order, "ORD-0001");
  // The vials change hands at once: the order is written as delivered, with today as both its
  // order day and its ship day.
  EXPECT_EQ(o[0]["status"].str(), "Delivered");
  EXPECT_EQ(o[0]["order_date"].str(), TODAY);
  EXPECT_EQ(o[0]["ship_date"].str(), TODAY);
  EXPECT_EQ(o[0]["customer_id"].str(), customer);
  EXPECT_EQ(o[0]["tax_rate"].as_real(), 0.0);
  EXPECT_EQ(o[0]["price_list_id"].as_int(), 1);
  EXPECT_EQ(o[0]["discount"].as_real(), 0.0);
  EXPECT_EQ(o[0]["notes"].str(), "Stock bought up front by Uma");
  auto l = rows("SELECT * FROM order_lines WHERE order_id = ?", {Value(order)});
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0]["seq"].as_int(), 1);
  EXPECT_EQ(l[0]["lot_id"].str(), "L100");
  EXPECT_EQ(l[0]["quantity"].as_real(), 4);
  // The price of their list, not the product's retail price of 50.
  EXPECT_EQ(l[0]["price_list_price"].as_real(), 30);
  auto m = rows("SELECT * FROM stock_moves");
  // The move keeps the price it was made at, the same 30 as on the order line.
  EXPECT_EQ(m[0]["unit_price"].as_real(), 30);
  EXPECT_EQ(m[0]["order_id"].str(), order);
  EXPECT_EQ(m[0]["money_mode"].str(), "upfront");
  // The caller's note comes first and the order's number is added behind it.
  EXPECT_EQ(m[0]["note"].str(), "for the fair \u00b7 order ORD-0001");
  auto p = rows("SELECT notes, owned_by_holder FROM lots WHERE lot_id = ?", {Value(split("L100", uma, 'P'))});
  EXPECT_EQ(p[0][0].str(), "Uma's own (bought up front, from lot L100)");
  // Bought, so the lot is theirs. That is what later keeps its vials from moving back.
  EXPECT_EQ(p[0][1].as_int(), 1);
  EXPECT_TRUE(committed("SELECT 1 FROM orders WHERE order_id = ?", {Value(order)}).truthy());

  // The order line takes the vials off the batch, the move does not again.
  EXPECT_EQ(lot("L100", "vials_on_hand"), on_hand - 4);
  // 10 less 4. Counting both the order line and the move would leave 2.
  EXPECT_EQ(lot("L100"), 6);
  EXPECT_EQ(lot(split("L100", uma, 'P'), "vials_on_hand"), 4);
  // The one-lot fast read follows the view's rule.
  const std::string one_lot = "SELECT * FROM v_lot WHERE lot_id = ?";
  auto rewritten = db::fast_rewrite(*conn, one_lot, {Value("L100")});
  // An assertion, since the rewritten SQL is used on the next line.
  ASSERT_TRUE(rewritten);
  auto fast = conn->execute_plain(rewritten->sql, {Value("L100")}).fetchone();
  auto plain = conn->execute_plain(one_lot, {Value("L100")}).fetchone();
  // The rule that an up-front move isn't taken off a second time has to hold in the rewritten read
  // as well as in the view, so both figures are compared.
  EXPECT_EQ(fast->to_map().get("vials_on_hand"), plain->to_map().get("vials_on_hand"));
  EXPECT_EQ(fast->to_map().get("vials_available"), plain->to_map().get("vials_available"));
  // The stock on a day counts the batch the same way.
  auto terms = calc::_lot_terms(*conn, TODAY);
  // The terms are keyed by the lot's name in small letters. The count must come to 6, as in the
  // view.
  EXPECT_EQ(calc::_lot_vials(terms.at("l100")), on_hand - 4);

  // With no note the tail stands alone; the customer is made once.
  move_out(*conn, "L100", uma, Value(1));
  // Each move up front gets an order of its own, while the customer and the P lot are used again:
  // still 2 customers, and 4 and 1 vials make 5 in the lot.
  EXPECT_EQ(one("SELECT note FROM stock_moves ORDER BY id DESC").str(), "order ORD-0002");
  EXPECT_EQ(one("SELECT COUNT(*) FROM customers").as_int(), 2);
  EXPECT_EQ(one("SELECT vials_received FROM lots WHERE lot_id = ?", {Value(split("L100", uma, 'P'))}).as_int(), 5);
}

TEST_F(Moves, UpFrontInsideClosedBooksIsRefusedInWords) {
  // The closing day itself is closed, and the order would be dated on it.
  close_books(TODAY);
  const auto before = counts();
  EXPECT_EQ(refusal([&] { move_out(*conn, "L100", uma, Value(1)); }),
            "The books are closed through Mar 10, 2026, and a move up front puts an order on today, so stock can't "
            "move to Uma up front until the books are open for today.");
  EXPECT_EQ(counts(), before);
  // A consign move from a batch received inside books closed before today
  // still splits.
  close_books("2026-03-01");
  // The new lot takes the batch's received day, 2026-01-05, which lies before the closing day. The
  // move itself is dated today, after it.
  EXPECT_EQ(move_out(*conn, "L100", dana, Value(2)), split("L100", dana));
  EXPECT_EQ(committed("SELECT vials_received FROM lots WHERE lot_id = ?", {Value(split("L100", dana))}).as_int(), 2);
}

TEST_F(Moves, ThePriceListRuleNamesTheListOrTheProductAsItCan) {
  // Read once here and used for each call below, even after the list is deleted.
  const Map p = *person(*conn, uma);
  // `theirs` chooses whom the text speaks to: the sales person about "your price list", or the
  // owner about that person's list.
  auto why = [&](const Value& sku, bool theirs) { return refusal([&] { _priced(*conn, p, sku, theirs); }); };
  EXPECT_EQ(why(Value("P1"), false), "");
  EXPECT_EQ(why(Value("P2"), true),
            "Your price list has no price for Product B yet, and that price is what you pay the business for it. Ask "
            "the owner to add one.");
  // A product that isn't in the catalog has no name to give, so its code is shown.
  EXPECT_EQ(why(Value("NOPE"), false),
            "Uma's price list (Wholesale) has no price for NOPE, and that price is what they pay you. Add one to it "
            "first (Catalog, Price lists).");
  // Uma still points to list 1, which is now gone, so the message can't name it in brackets.
  conn->execute("DELETE FROM price_lists WHERE id = 1");
  EXPECT_EQ(why(Value("P2"), false),
            "Uma's price list has no price for Product B, and that price is what they pay you. Add one to it first "
            "(Catalog, Price lists).");
}

TEST_F(Moves, OrdersToAPersonAndTheClosedDay) {
  const Map p = *person(*conn, dana);
  const std::string order = _order_to_person(*conn, p, "2026-03-09", "note");
  // The first of the pair is the price that was found for the line, 30 from the list.
  EXPECT_EQ(_add_line(*conn, order, Value("P1"), "L100", 2, Value(1)).first, 30.0);
  EXPECT_EQ(_add_line(*conn, order, Value("P1"), "L100", 1, Value(1)).first, 30.0);
  // Lines are numbered in the order they're added, even when lot and product are the same.
  EXPECT_EQ(one("SELECT GROUP_CONCAT(seq) FROM order_lines WHERE order_id = ?", {Value(order)}).str(), "1,2");
  EXPECT_EQ(person(*conn, dana)->get("customer_id").str(), "C-026");
  // Dana is read afresh: `p` was taken before the order gave her a customer.
  EXPECT_EQ(person_customer(*conn, *person(*conn, dana)), "C-026");  // made once
  // A person whose customer was removed gets a new one.
  conn->execute("UPDATE sales_people SET customer_id = 'C-900' WHERE id = ?", {Value(dana)});
  EXPECT_EQ(person_customer(*conn, *person(*conn, dana)), "C-027");
  // The new number is written back to the person, so the next call finds it.
  EXPECT_EQ(person(*conn, dana)->get("customer_id").str(), "C-027");
  EXPECT_EQ(one("SELECT name FROM customers WHERE customer_id = 'C-027'").str(), "Dana");

  // With no closing day set, no day is closed.
  EXPECT_EQ(_closed_day(*conn, "2026-03-31"), std::nullopt);
  meta("books_closed_through", "2026-03-31");
  // The answer is the day the books are closed through, not the day asked about: March 1 gives
  // March 31. The closing day counts as closed, the day after doesn't, and a missing or empty day
  // is never inside.
  for (const auto& [day, want] :
       std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{{"2026-03-31", "2026-03-31"},
                                                                                      {"2026-03-01", "2026-03-31"},
                                                                                      {"2026-04-01", std::nullopt},
                                                                                      {std::nullopt, std::nullopt},
                                                                                      {"", std::nullopt}})
    EXPECT_EQ(_closed_day(*conn, day), want) << day.value_or("none");
}

TEST_F(Moves, CountsAreReadAsTyped) {
  struct Case {
    Value typed;
    // None when it can't be read as a number at all, such as "1,000" with its comma; "1_000" is
    // read.
    std::optional<double> read;
    // Whole and at least 1, so 0 and -1 give false although they have no fraction.
    bool whole;
  } cases[] = {
      {Value(" 3 "), 3, true},
      {Value("3.0"), 3, true},
      {Value("1e3"), 1000, true},
      {Value("1_000"), 1000, true},
      {Value(2.0), 2, true},
      {Value("2.5"), 2.5, false},
      {Value("0"), 0, false},
      {Value("-1"), -1, false},
      {Value(""), std::nullopt, false},
      {Value("1,000"), std::nullopt, false},
      {Value(), std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_count(c.typed), c.read) << c.typed.repr();
    // Asked only when a number was read, since there is nothing to judge otherwise.
    if (c.read) EXPECT_EQ(whole_count(*c.read), c.whole) << c.typed.repr();
  }
  for (const char* odd : {"inf", "-inf", "nan"}) {
    // These read as numbers, so whole_count has to stop them. That is why a move of "inf" is told
    // to be a whole number of vials and not to type how many.
    ASSERT_TRUE(read_count(Value(odd)).has_value()) << odd;
    EXPECT_FALSE(whole_count(*read_count(Value(odd)))) << odd;
  }
  // A whole number is written without its ".0", and a fraction keeps its digits.
  EXPECT_EQ(g(4.0), "4");
  EXPECT_EQ(g(12.5), "12.5");
}

// ---- Reads ----

TEST_F(Moves, HeldOrdersSayWhyAndWhose) {
  move_out(*conn, "L100", uma, Value(2));
  const std::string order = one("SELECT order_id FROM stock_moves").str();
  // A second move named on the same order, made later: the lot of the first is named.
  conn->execute(
      "INSERT INTO stock_moves (date, kind, from_lot, to_lot, sales_person_id, vials, money_mode, order_id) "
      "VALUES (?, 'out', 'L100', 'ZZ-9', ?, 1, 'upfront', ?)",
      {Value(TODAY), Value(uma), Value(order)});
  // The text names the lot of the first move, L100's P lot, and not ZZ-9.
  EXPECT_EQ(held_order(*conn, order),
            "Stock moved to Uma up front can't come back this way: the vials on order " + order +
                " are theirs now, in their lot " + split("L100", uma, 'P') +
                ". The order can't be cancelled, deleted or have its lines changed, and a refund can give money back "
                "but not vials.");
  EXPECT_EQ(held_order_person(*conn, order), "Uma");
  // Settled on an own sale of another person too: the own sale wins.
  const int64_t sale = add("own_sales", {{"sales_person_id", Value(dana)}, {"settlement_order_id", Value(order)}});
  EXPECT_EQ(held_order(*conn, order),
            "Order " + order + " is what Dana owes for the business's stock on their own sale " + std::to_string(sale) +
                ": its vials went to their customer, so it can't be cancelled, deleted or have its lines changed "
                "here, and a refund can give money back but not vials. It changes only from that sale: they take a "
                "line off it, or cancel it, on their Own sales page.");
  // The name follows the same choice as the text, so the two can't speak of different people.
  EXPECT_EQ(held_order_person(*conn, order), "Dana");
  add("orders", {{"order_id", Value("ORD-9000")}, {"status", Value("Pending")}});
  // An order tied to neither a move nor an own sale isn't held.
  EXPECT_EQ(held_order(*conn, "ORD-9000"), std::nullopt);
  EXPECT_EQ(held_order_person(*conn, "ORD-9000"), std::nullopt);
}

TEST_F(Moves, WhatAPersonIsSoldAndOwes) {
  // Uma has bought nothing and has no customer yet, so the list is empty and both sums are 0;
  // having no person at all is answered the same way.
  EXPECT_TRUE(orders_to_person(*conn, person(*conn, uma)).empty());
  EXPECT_EQ(owed_by(*conn, person(*conn, uma)), (std::pair<double, double>{0.0, 0.0}));
  EXPECT_TRUE(orders_to_person(*conn, std::nullopt).empty());
  const Map p = *person(*conn, uma);
  const std::string a = _order_to_person(*conn, p, "2026-03-01", "a");
  // Read again for each further order, because the first one gave Uma her customer and `p` doesn't
  // show it. All four must land on the same customer.
  const std::string b = _order_to_person(*conn, *person(*conn, uma), "2026-03-01", "b");
  const std::string c = _order_to_person(*conn, *person(*conn, uma), "2026-02-01", "c");
  const std::string gone = _order_to_person(*conn, *person(*conn, uma), "2026-03-05", "gone");
  for (const auto& o : {a, b, c, gone}) _add_line(*conn, o, Value("P1"), "L100", 1, Value(1));
  // Cancelled orders drop out of the list and of what is owed, which leaves three of the four.
  conn->execute("UPDATE orders SET status = 'Cancelled' WHERE order_id = ?", {Value(gone)});
  add("payments", {{"order_id", Value(a)}, {"date", Value(TODAY)}, {"amount", Value(10.0)}});
  const int64_t sale = add("own_sales", {{"sales_person_id", Value(uma)}, {"settlement_order_id", Value(b)}});
  auto list = orders_to_person(*conn, person(*conn, uma));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].order_id.str(), b);  // the higher id first on one day
  EXPECT_EQ(list[1].order_id.str(), a);
  EXPECT_EQ(list[2].order_id.str(), c);
  // The sale that settles on the order is named with it; an order without one has null here.
  EXPECT_EQ(list[0].sale_id.as_int(), sale);
  EXPECT_TRUE(list[1].sale_id.is_null());
  EXPECT_EQ(list[1].order_total.as_real(), 30);
  EXPECT_EQ(list[1].amount_paid.as_real(), 10);
  // One vial at 30 less the 10 paid.
  EXPECT_EQ(list[1].balance_due.as_real(), 20);
  EXPECT_EQ(list[1].order_date.str(), "2026-03-01");
  // Three orders of 30 make 90. With 10 paid, 80 is still due, and the second figure is what was
  // paid.
  EXPECT_EQ(owed_by(*conn, person(*conn, uma)), (std::pair<double, double>{80.0, 10.0}));
}

TEST_F(Moves, HeldLotsLeaveOutEmptiedOnesUnlessAskedForAll) {
  move_out(*conn, "L100", cam, Value(2));
  move_out(*conn, "L400", cam, Value(1));
  // This empties the split of L400, which stays as a lot with nothing in it.
  move_back(*conn, split("L400", cam), Value(1));
  // True asks only for lots that still have vials, false for each one the person holds.
  auto ids = [&](bool with_stock) {
    std::vector<std::string> out;
    for (const auto& l : held_lots(*conn, cam, with_stock)) out.push_back(l.get("lot_id").str());
    return out;
  };
  EXPECT_EQ(ids(true), (std::vector<std::string>{split("L100", cam)}));
  // Oldest first: L100's split carries its batch's day, L400's today.
  EXPECT_EQ(ids(false), (std::vector<std::string>{split("L100", cam), split("L400", cam)}));
}

// ---- Back and undo ----

TEST_F(Moves, MovingBackWritesOneRowAndChangesNoLot) {
  move_out(*conn, "L100", dana, Value(3));
  move_out(*conn, "L100", uma, Value(1));
  const std::string held = split("L100", dana);
  // Uma's own lot is asked for 500 vials and still answered with whose it is: ownership is settled
  // before the number is looked at. A business lot and a lot that doesn't exist get the same
  // answer, that no sales person holds it.
  struct Case {
    std::string lot;
    Value vials;
    std::string why;
  } cases[] = {
      {held, Value(""), "Type how many vials to move back."},
      {held, Value("some"), "Type how many vials to move back."},
      {"L999", Value(1), "Lot L999 isn't held by a sales person."},
      {"L100", Value(1), "Lot L100 isn't held by a sales person."},
      {split("L100", uma, 'P'), Value(500),
       "Lot " + split("L100", uma, 'P') +
           " is theirs (they bought it up front), so its vials don't move back: they're theirs to sell. A refund of "
           "money only on the order they bought it on can give money back."},
      {held, Value("2.5"), "Move back a whole number of vials, 1 or more."},
      {held, Value(0), "Move back a whole number of vials, 1 or more."},
      {held, Value(-1), "Move back a whole number of vials, 1 or more."},
      {held, Value(4), "They hold 3 of lot " + held + "; 4 can't move back."},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal([&] { move_back(*conn, c.lot, c.vials); }), c.why) << c.lot;
  const auto lots_before = rows("SELECT * FROM lots ORDER BY lot_id");
  move_back(*conn, held, Value("3.0"), "Owner", "back home");
  auto m = rows("SELECT * FROM stock_moves WHERE kind = 'back'");
  ASSERT_EQ(m.size(), 1u);
  // The mirror of the move out: from the split to its batch, found through the split's parent.
  EXPECT_EQ(m[0]["from_lot"].str(), held);
  EXPECT_EQ(m[0]["to_lot"].str(), "L100");
  EXPECT_EQ(m[0]["vials"].as_int(), 3);
  EXPECT_EQ(m[0]["money_mode"].str(), "consign");
  EXPECT_EQ(m[0]["note"].str(), "back home");
  EXPECT_EQ(rows("SELECT * FROM lots ORDER BY lot_id").size(), lots_before.size());
  EXPECT_EQ(committed("SELECT COUNT(*) FROM stock_moves WHERE kind = 'back'").as_int(), 1);
  // The move row alone empties the split: 3 came in and 3 went back.
  EXPECT_EQ(lot(held, "vials_on_hand"), 0);
  EXPECT_EQ(lot("L100", "vials_on_hand"), 9);  // 10 less the one Uma bought
}

// Starts each test from one up-front move of 3 vials to Uma, with its order and her own P lot, so
// what is tested is only whether and how that move can be taken back.
class Undo : public Moves {
 protected:
  // The base makes the people and the batch first. move_out commits, so a rollback in a test
  // returns to just after this move.
  void SetUp() override {
    Moves::SetUp();
    move_out(*conn, "L100", uma, Value(3));
    move = one("SELECT MAX(id) FROM stock_moves").as_int();
    order = one("SELECT order_id FROM stock_moves WHERE id = ?", {Value(move)}).str();
    mine = split("L100", uma, 'P');
  }
  // The row is read again on each call, since a case may have changed or deleted it; a missing row
  // is passed on as none. Without a person the question isn't tied to anyone's own moves.
  std::optional<std::string> problem(std::optional<int64_t> pid = std::nullopt) {
    auto r = conn->execute("SELECT * FROM stock_moves WHERE id = ?", {Value(move)}).fetchone();
    return undo_problem(*conn, r ? std::optional<Map>(r->to_map()) : std::nullopt, pid);
  }
  int64_t move = 0;
  std::string order, mine;
};

TEST_F(Undo, EachReasonNotToComesInItsTurn) {
  // Where a lot has several uses they are joined in one sentence, in a fixed order. COA file,
  // shipment and receipt are inserted in that order below and told as COA file, receipt, incoming
  // shipment.
  const std::string sold = "Some of lot " + mine + " has been sold or used already (";
  const std::string tail =
      "), so this move can't be undone. A refund of money only on order " + order + " can give money back.";
  const std::string own = "Lot " + mine + " has records of its own now (";
  const std::string own_tail =
      "), so this move can't be undone: undoing it removes the lot. A refund of money only on order " + order +
      " can give money back.";
  // Rows planted under the small-letter name still have to be found as this lot's.
  const std::string mine_lc = text::ascii_lower(mine);
  struct Case {
    // One or more statements. A record counts by being there, whatever its amount: the QC entry of
    // 0 vials and the typed movement of 0 still stop the undo.
    std::string setup;
    std::string why;  // empty: it can be undone
  } cases[] = {
      {"", ""},
      {"DELETE FROM stock_moves", "There's no such move."},
      {"UPDATE stock_moves SET money_mode = 'consign'",
       "Only a move to someone paid up front can be undone here. The business's stock they hold comes back with Move "
       "back."},
      {"UPDATE stock_moves SET order_id = NULL",
       "Only a move to someone paid up front can be undone here. The business's stock they hold comes back with Move "
       "back."},
      // A cancelled own sale's line is no use of the lot.
      {"INSERT INTO own_sales (id, sales_person_id, status) VALUES (50, 3, 'Cancelled');"
       "INSERT INTO own_sale_lines (sale_id, lot_id, quantity, counts_stock) VALUES (50, '" +
           mine_lc + "', 1, 1)",
       ""},
      {"INSERT INTO own_sales (id, sales_person_id, status) VALUES (50, 3, 'Open');"
       "INSERT INTO own_sale_lines (sale_id, lot_id, quantity, counts_stock) VALUES (50, '" +
           mine_lc +
           "', 1, 0);"
           "INSERT INTO qc_entries (lot_id, date, category, vials) VALUES ('" +
           mine_lc +
           "', '2026-03-10', 'Damaged', 0);"
           "INSERT INTO lots (lot_id, sku, status, parent_lot_id) VALUES ('X1', 'P1', 'Available', '" +
           mine_lc + "')",
       sold + "an own sale, a QC entry, a lot split from it" + tail},
      {"INSERT INTO movements (date, lot_id, source, qty_signed) VALUES ('2026-03-10', '" + mine + "', 'Manual', 0)",
       sold + "a movement typed by hand" + tail},
      {"UPDATE lots SET vials_received = 2 WHERE lot_id = '" + mine + "'", sold + "fewer vials are left" + tail},
      {"INSERT INTO coa_files (lot_id) VALUES ('" + mine_lc +
           "');"
           "INSERT INTO inbound_lines (shipment_id, person_lot) VALUES (1, '" +
           mine +
           "');"
           "INSERT INTO receipts (lot_id) VALUES ('" +
           mine + "')",
       own + "a COA file, a receipt, an incoming shipment" + own_tail},
      // A table an older file lacks is passed over.
      {"DROP TABLE recall_notices;", ""},
      {"UPDATE orders SET status = 'Cancelled'",
       "Its order " + order + " is gone or cancelled, so this move can't be undone here."},
      {"INSERT OR REPLACE INTO meta (k, v) VALUES ('books_closed_through', '2026-03-10')",
       "The books are closed through Mar 10, 2026, and this move and its order " + order +
           " are in them, so it can't be undone."},
      // By the move's own day when the order's is later.
      {"UPDATE stock_moves SET date = '2026-02-01';"
       "INSERT OR REPLACE INTO meta (k, v) VALUES ('books_closed_through', '2026-02-15')",
       "The books are closed through Feb 15, 2026, and this move and its order " + order +
           " are in them, so it can't be undone."},
      {"INSERT INTO refunds (order_id, amount) VALUES ('" + order + "', 1)",
       "A refund is recorded on order " + order + ". Remove it first (on the order), then undo the move."},
      {"INSERT INTO sales_payments (order_id, amount, status) VALUES ('" + order + "', 5, 'waiting')",
       "They've recorded a payment on order " + order +
           " that's waiting for your OK. Turn it down first, then undo the move."},
      {"INSERT INTO payments (order_id, amount) VALUES ('" + order + "', 5)",
       "A payment is recorded on order " + order +
           ". Remove it first (on the order), then undo the move: what they paid would be left on a cancelled order."},
      {"UPDATE order_lines SET quantity = 2",
       "Order " + order + " no longer has this move's line on it, so it can't be undone here."},
      // The line is found in any letter case of its lot.
      {"UPDATE order_lines SET lot_id = 'l100'", ""},
  };
  for (const auto& c : cases) {
    {
      // Inside the transaction the rollback below takes away.
      auto open = db::books_unlocked(*conn);
      // Cut at each semicolon and run one by one, so a setup can't have a semicolon inside a
      // value. Empty pieces are skipped.
      for (const auto& sql : text::split(c.setup, ";"))
        if (!text::strip(sql).empty()) conn->execute(sql);
    }
    // No problem and an empty text are the same here, which is how a case says that the move can
    // be undone.
    EXPECT_EQ(problem().value_or(""), c.why) << c.setup;
    conn->rollback();
  }
  EXPECT_EQ(problem(uma), std::nullopt);
  // Someone else's move is answered like one that doesn't exist.
  EXPECT_EQ(problem(dana), "There's no such move.");
}

TEST_F(Undo, AnyOtherDatabaseErrorReachesTheCaller) {
  conn->execute("DROP TABLE coa_reports");
  // SQLite can't take the absolute value of its lowest integer and raises an overflow, so reading
  // this view fails while it runs. Unlike a table that isn't there, such an error must not be
  // passed over as "no records".
  conn->execute("CREATE VIEW coa_reports AS SELECT lot_id FROM lots WHERE abs(-9223372036854775808) > 0");
  EXPECT_THROW(problem(), db::OperationalError);
}

TEST_F(Undo, TheOnlyLineCancelsTheOrderAndTheLotGoes) {
  conn->execute("UPDATE orders SET notes = 'Stock bought up front by Uma'");
  conn->commit();
  // A movement row from a sale, unlike one typed by hand, doesn't stop the undo. It points at the
  // lot, though, and has to go with it.
  add("movements",
      {{"date", Value(TODAY)}, {"lot_id", Value(mine)}, {"source", Value("Sale")}, {"qty_signed", Value(-1)}});
  // The line of a cancelled sale doesn't count as use of the lot either, but it would be left
  // pointing at nothing.
  const int64_t sale = add("own_sales", {{"sales_person_id", Value(uma)}, {"status", Value("Cancelled")}});
  add("own_sale_lines", {{"sale_id", Value(sale)}, {"lot_id", Value(mine)}, {"quantity", Value(1)}});
  conn->commit();
  const Undone u = undo_move(*conn, move, uma);
  EXPECT_EQ(u.vials, 3);
  EXPECT_EQ(u.batch, "L100");
  EXPECT_EQ(u.lot, mine);
  EXPECT_EQ(u.order_id, order);
  // The order had this one line, so nothing is left on it and it's cancelled rather than kept
  // empty.
  EXPECT_TRUE(u.cancelled);
  EXPECT_EQ(committed("SELECT status FROM orders WHERE order_id = ?", {Value(order)}).str(), "Cancelled");
  // The undo adds its account on a new line and keeps the notes already there.
  EXPECT_EQ(one("SELECT notes FROM orders").str(),
            "Stock bought up front by Uma\nUp-front move undone on 2026-03-10: 3 vial(s) of lot L100 went back on the "
            "batch, and their line came off this order.");
  // With its only move undone the lot is removed, and the movement row and the cancelled sale's
  // line go too, as the next checks show.
  EXPECT_EQ(committed("SELECT COUNT(*) FROM lots WHERE lot_id = ?", {Value(mine)}).as_int(), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM movements WHERE lot_id = ?", {Value(mine)}).as_int(), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM own_sale_lines").as_int(), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM stock_moves").as_int(), 0);
  // The batch is back where it was, by the view and by the stock on a day.
  EXPECT_EQ(lot("L100", "vials_on_hand"), 10);
  // The order line and the move row are both gone, so neither takes vials off the batch any more.
  EXPECT_EQ(calc::_lot_vials(calc::_lot_terms(*conn, TODAY).at("l100")), 10);
}

TEST_F(Undo, OneOfTwoLinesKeepsTheOrderUnlessItWouldBeOverpaid) {
  // A second line of the same batch and count, newer, on the same order.
  {
    // The order belongs to an up-front move and its lines are closed to change, so the guard is
    // lifted for this block alone.
    auto open = db::sales_unlocked(*conn);
    _add_line(*conn, order, Value("P1"), "L100", 3, Value(1));
  }
  // Kept to see which of two equal lines the undo takes.
  const int64_t newer = one("SELECT MAX(id) FROM order_lines").as_int();
  add("payments", {{"order_id", Value(order)}, {"date", Value(TODAY)}, {"amount", Value(150.0)}});
  conn->commit();
  // 180 due on two lines, 150 paid: without one it would cost 90.
  EXPECT_EQ(refusal([&] { undo_move(*conn, move, uma); }),
            "What's paid on order " + order +
                " would then be more than it costs. Refund the difference on it first, then undo the move.");
  // The refused undo has changed nothing: both lines and the move are still there.
  EXPECT_EQ(one("SELECT COUNT(*) FROM order_lines").as_int(), 2);
  EXPECT_EQ(one("SELECT COUNT(*) FROM stock_moves").as_int(), 1);
  // Exactly what the remaining line costs, 3 vials at 30. Paid in full isn't overpaid, so the undo
  // goes through.
  conn->execute("UPDATE payments SET amount = 90");
  conn->commit();
  const Undone u = undo_move(*conn, move, uma);
  EXPECT_FALSE(u.cancelled);
  // A line is still on the order, so it stays as delivered.
  EXPECT_EQ(committed("SELECT status FROM orders").str(), "Delivered");
  // Of two lines with the same batch and count, the newer one is taken off.
  EXPECT_EQ(one("SELECT COUNT(*) FROM order_lines WHERE id = ?", {Value(newer)}).as_int(), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM order_lines").as_int(), 1);
}

TEST_F(Undo, TwoMovesIntoOneLotGoOneAtATime) {
  // The second move has an order of its own but adds its 2 vials to the same P lot, which then has
  // 5.
  move_out(*conn, "L100", uma, Value(2));
  const int64_t second = one("SELECT MAX(id) FROM stock_moves").as_int();
  undo_move(*conn, second, uma);
  // The lot shrinks by the undone move only and stays, since the first move's 3 vials are still in
  // it.
  EXPECT_EQ(one("SELECT vials_received FROM lots WHERE lot_id = ?", {Value(mine)}).as_int(), 3);
  undo_move(*conn, move, uma);
  // Nothing rests on the lot any more, so this undo removes it.
  EXPECT_EQ(one("SELECT COUNT(*) FROM lots WHERE lot_id = ?", {Value(mine)}).as_int(), 0);
  // Both moves are gone, and the batch has its 10 vials to spare again.
  EXPECT_EQ(lot("L100"), 10);
}

}  // namespace
}  // namespace kr::sales
