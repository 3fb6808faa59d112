// The lot picker: methods and their orders, what is never offered, stores,
// sales people, pre-sale lots, and the store of an order.
#include "calc/stock/pick.h"

#include <set>

#include "calc/stock/lot_vocab.h"
#include "calc/stock/store.h"
#include "calc/stock_fixture.h"
#include "stores/stores.h"

namespace calc = kr::calc;
using kr::Map;
using kr::Value;

namespace {

// Fixture for the picker. Today is pinned to 2026-03-01, and product P and ORD-0001 exist so that
// tests can use up stock with order lines. ids() shows the offered order and picked() the single
// choice.
class Picker : public kr::stocktest::StockTest {
 protected:
  void SetUp() override {
    StockTest::SetUp();
    pin_ = std::make_unique<kr::clock::Pin>(kr::stocktest::local_noon(2026, 3, 1));
    product("P");
    order("ORD-0001", "2026-02-01");
  }
  // The five lots whose orders the methods' table describes.
  void ranked_lots() {
    // A and D share a manufacture date, which makes a tie for fifo and lifo to settle.
    lot("A", "P", 10,
        {{"mfg_date", "2026-01-05"},
         {"date_received", "2026-01-20"},
         {"expiration_date", "2027-06-01"},
         {"vial_cost", 8.0}});
    // With a blank manufacture date, the received date 2026-01-10 is what B is ranked by.
    lot("B", "P", 10,
        {{"mfg_date", ""}, {"date_received", "2026-01-10"}, {"expiration_date", "2027-01-01"}, {"vial_cost", 3.0}});
    lot("C", "P", 10, {{"vial_cost", 5.0}});
    lot("D", "P", 10, {{"mfg_date", "2026-01-05"}, {"expiration_date", "2026-12-01"}});
    // E is older, expires sooner and costs less than the others, yet comes last under each method
    // because it is Reserved.
    lot("E", "P", 10,
        {{"status", "Reserved"}, {"mfg_date", "2025-01-01"}, {"expiration_date", "2026-11-01"}, {"vial_cost", 1.0}});
  }
  std::vector<std::string> ids(const std::vector<calc::LotRecord>& lots) {
    std::vector<std::string> out;
    for (const auto& l : lots) out.push_back(l.get("lot_id").str());
    return out;
  }
  // Gives "none" when no lot qualifies, so a test can expect that outcome like a lot id.
  std::string picked(const calc::PickQuery& q) {
    auto l = calc::pick_lot(*conn, q);
    return l ? l->get("lot_id").str() : "none";
  }
  // Held as a member so the pinned clock outlives SetUp and covers the test body.
  std::unique_ptr<kr::clock::Pin> pin_;
};

TEST_F(Picker, EachMethodsOrder) {
  ranked_lots();
  struct Case {
    const char* method;
    std::vector<std::string> order;
  };
  // By date, A and D (2026-01-05) come before B (2026-01-10); fifo puts A first in the tie and
  // lifo puts D first. By expiry, D (2026-12) precedes B (2027-01) and A (2027-06). By cost, B 3,
  // C 5, A 8, reversed for margin_least. A lot lacking the value a method needs follows those that
  // have it, in either direction, and the Reserved lot follows them all.
  const Case cases[] = {
      {"fifo", {"A", "D", "B", "C", "E"}},        {"manual", {"A", "D", "B", "C", "E"}},
      {"fefo", {"D", "B", "A", "C", "E"}},        {"lifo", {"B", "D", "A", "C", "E"}},
      {"margin_most", {"B", "C", "A", "D", "E"}}, {"margin_least", {"A", "C", "B", "D", "E"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(calc::sellable_lots(*conn, {"P", c.method})), c.order) << c.method;

  // No method given, or one that is no key: the owner's choice.
  EXPECT_EQ(ids(calc::sellable_lots(*conn, {"P", std::nullopt})), cases[0].order);
  // Keys are matched by exact case, so "LIFO" is no key and the stored choice applies. That choice
  // is lifo as well, hence the lifo order.
  meta("lot_pick", "lifo");
  EXPECT_EQ(ids(calc::sellable_lots(*conn, {"P", "LIFO"})), cases[3].order);
  EXPECT_EQ(picked({"P"}), "B");
}

TEST_F(Picker, OwnersMethodAndItsRecord) {
  // With nothing stored the method is fifo.
  EXPECT_EQ(calc::lot_pick(*conn), "fifo");
  for (const char* stored : {"FEFO", "oldest", ""}) {
    // Writing "x" first makes sure the row exists, so the UPDATE has something to change and can
    // store each value unchecked. Wrong case, an unknown word and a blank all fall back to fifo.
    meta("lot_pick", "x");
    conn->execute("UPDATE meta SET v = ? WHERE k = 'lot_pick'", {Value(stored)});
    EXPECT_EQ(calc::lot_pick(*conn), "fifo") << stored;
  }
  meta("lot_pick", "margin_least");
  EXPECT_EQ(calc::lot_pick(*conn), "margin_least");

  auto info = calc::lot_pick_info("margin_most");
  EXPECT_EQ(info.name, "Most margin");
  EXPECT_EQ(info.full, "Lowest cost first");
  // missing holds the words for a lot that lacks the value the method ranks by.
  EXPECT_EQ(info.missing, "no cost");
  EXPECT_EQ(calc::lot_pick_info("fefo").missing, "no expiration date");
  // An unknown key gets the whole fifo record, key included, rather than an empty one.
  auto fallback = calc::lot_pick_info("nonsense");
  EXPECT_EQ(fallback.key, "fifo");
  EXPECT_EQ(fallback.missing, "undated");
}

// Whether a lot can be ranked is decided twice, once in SQL and once in C++ on a record. For each
// method and lot the two must give opposite answers, so a change to one needs the same change in
// the other.
TEST_F(Picker, RankedIsTheTwinOfTheUnrankedCondition) {
  ranked_lots();
  // F covers the edge values: NULL and blank dates, and below a negative cost.
  lot("F", "P", 10, {{"mfg_date", nullptr}, {"date_received", ""}, {"expiration_date", nullptr}});
  conn->execute("UPDATE lots SET vial_cost = -2 WHERE lot_id = 'F'");
  for (const auto& key : calc::PICK_KEYS()) {
    std::string sql = "SELECT lot_id FROM v_lot WHERE " + calc::UNRANKED_SQL(key)->text();
    std::set<std::string> unranked;
    for (const auto& r : rows(sql)) unranked.insert(r[0].str());
    for (const auto& r : rows("SELECT * FROM v_lot")) {
      auto rec = r.to_map();
      EXPECT_EQ(calc::lot_is_ranked(rec, key), !unranked.count(rec.get("lot_id").str()))
          << key << " " << rec.get("lot_id").str();
    }
  }
}

// Separates what is offered from what is picked: sellable_lots still lists lots that have run out,
// while pick_lot skips them.
TEST_F(Picker, WhatIsNeverOfferedAndWhatIsPicked) {
  ranked_lots();
  product("N", {{"not_for_sale", 1}});
  lot("N1", "N", 10);
  // These lots are dated 2020, so under fifo any status let through by mistake would show up at
  // the front.
  for (const char* st : {"Quarantine", "Hold", "Sold Out", "On Order", "Expired", "Disposed", "Recalled"})
    lot(std::string("X-") + st, "P", 10, {{"status", st}, {"mfg_date", "2020-01-01"}});
  lot("Y", "P", 10, {{"expiration_date", "2026-02-28"}, {"mfg_date", "2020-01-01"}});  // yesterday
  // A lot may still be sold on its expiration day. Z therefore leads the list, while Y, one day
  // past, is absent.
  lot("Z", "P", 10, {{"expiration_date", "2026-03-01"}, {"mfg_date", "2020-01-02"}});  // today

  EXPECT_EQ(ids(calc::sellable_lots(*conn, {"P", "fifo"})), (std::vector<std::string>{"Z", "A", "D", "B", "C", "E"}));
  EXPECT_TRUE(calc::sellable_lots(*conn, {"N"}).empty());
  // Without a product the list covers all of them. N1 has stock but its product is not for sale,
  // so the count stays at P's six.
  EXPECT_EQ(calc::sellable_lots(*conn).size(), 6u);  // every product
  meta("auto_expire", "0");
  // With expiry off, Y is offered again and leads, being made one day before Z.
  EXPECT_EQ(ids(calc::sellable_lots(*conn, {"P"})).front(), "Y");
  meta("auto_expire", "1");

  // The first lot with vials available that is not Reserved.
  EXPECT_EQ(picked({"P"}), "Z");
  // Z goes to 10 - 10 = 0 and A to 10 - 12 = -2, so the pick moves on to D.
  line("ORD-0001", "P", "Z", 10);
  line("ORD-0001", "P", "A", 12);  // oversold: listed, never picked
  EXPECT_EQ(picked({"P"}), "D");
  EXPECT_EQ(calc::fifo_lot(*conn, "P")->get("lot_id"), Value("D"));
  for (const char* l : {"D", "B", "C"}) line("ORD-0001", "P", l, 10);
  // All six are still listed though five have nothing left.
  EXPECT_EQ(calc::sellable_lots(*conn, {"P"}).size(), 6u);
  EXPECT_EQ(picked({"P"}), "none");  // only the Reserved lot has stock

  // Manual: the business's lines start without a lot; a sales person's don't.
  conn->execute("DELETE FROM order_lines");
  // Stock is back after the delete, so "none" comes from the manual method itself, not from a lack
  // of vials.
  EXPECT_EQ(picked({"P", "manual"}), "none");
  lot("H1", "P", 10, {{"holder", 7}, {"mfg_date", "2026-02-01"}});
  EXPECT_EQ(picked({"P", "manual", std::nullopt, 7}), "H1");
}

// Lots are limited by store and by who holds them. Manufacture dates rise in the order the lots
// are added, so the fifo results read in that same order.
TEST_F(Picker, StoresAndSalesPeople) {
  lot("S-any", "P", 10, {{"mfg_date", "2026-01-01"}});
  lot("S-1", "P", 10, {{"mfg_date", "2026-01-02"}, {"store_id", 1}});
  lot("S-2", "P", 10, {{"mfg_date", "2026-01-03"}, {"store_id", 2}});
  lot("H-own", "P", 10, {{"mfg_date", "2026-01-04"}, {"holder", 7}});
  lot("H-bought", "P", 10, {{"mfg_date", "2026-01-05"}, {"holder", 7}, {"owned_by_holder", 1}});
  lot("H-other", "P", 10, {{"mfg_date", "2026-01-06"}, {"holder", 8}, {"store_id", 2}});
  struct Case {
    std::optional<int64_t> store, holder;
    std::vector<std::string> lots;
  };
  // Without a holder, held lots are never listed. Store 2 gets its own lots and those of no store;
  // ANY_STORE gets just the latter. Holder 7 gets H-own but not H-bought, which the holder owns.
  // Store and holder apply together: H-other belongs to store 2, so store 1 with holder 8 finds
  // nothing.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {"S-any", "S-1", "S-2"}},
      {2, std::nullopt, {"S-any", "S-2"}},
      {calc::ANY_STORE, std::nullopt, {"S-any"}},
      {std::nullopt, 7, {"H-own"}},
      {2, 8, {"H-other"}},
      {1, 8, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(calc::sellable_lots(*conn, {"P", std::nullopt, c.store, c.holder})), c.lots)
        << c.store.value_or(-1) << "/" << c.holder.value_or(-1);
}

TEST_F(Picker, PreSaleLots) {
  lot("IN", "P", 5, {{"mfg_date", "2026-01-01"}});
  // A pre-sale lot with no received count is open: it can be sold without a limit. PS-set below
  // has a count of 50 and is limited by it.
  lot("PS-open", "P", 0, {{"status", "On Order"}, {"presale", 1}, {"date_received", "2026-04-01"}});
  lot("PS-set", "P", 50, {{"status", "On Order"}, {"presale", 1}, {"vials_reserved", 5}});
  lot("PS-store3", "P", 0, {{"status", "On Order"}, {"presale", 1}, {"store_id", 3}});
  // A pre-sale lot held by a sales person is left out both for the business and for holder 7.
  lot("PS-held", "P", 0, {{"status", "On Order"}, {"presale", 1}, {"holder", 7}});
  lot("PS-received", "P", 10, {{"presale", 1}, {"mfg_date", "2026-01-02"}});  // Available: stock, not pre-sale
  line("ORD-0001", "P", "PS-set", 20);
  add("refunds", {{"id", 1}, {"order_id", "ORD-0001"}});
  add("returned_items", {{"refund_id", 1}, {"lot_id", "PS-set"}, {"quantity", 2}, {"restock", 1}});

  auto pre = calc::presale_lots(*conn, "P");
  ASSERT_EQ(ids(pre), (std::vector<std::string>{"PS-set", "PS-store3", "PS-open"}));  // undated first
  EXPECT_EQ(pre[0].get("vials_available"), Value(27));                                // 50 - 20 + 2 - 5 reserved
  EXPECT_EQ(pre[0].get("presale_open"), Value(false));
  // An open lot reports the PRESALE_OPEN figure as its available vials, so code comparing
  // quantities needs no special case.
  EXPECT_EQ(pre[2].get("vials_available"), Value(calc::PRESALE_OPEN));
  EXPECT_EQ(pre[2].get("presale_open"), Value(true));
  EXPECT_EQ(pre[2].get("presale"), Value(1));
  // Store 4 does not see the lot tied to store 3, while store 3 sees it beside the lots of no
  // store.
  EXPECT_EQ(ids(calc::presale_lots(*conn, "P", 4)), (std::vector<std::string>{"PS-set", "PS-open"}));
  EXPECT_EQ(ids(calc::presale_lots(*conn, "P", 3)), (std::vector<std::string>{"PS-set", "PS-store3", "PS-open"}));

  // After every lot in stock, for the business only.
  EXPECT_EQ(ids(calc::sellable_lots(*conn, {"P", std::nullopt, 4})),
            (std::vector<std::string>{"IN", "PS-received", "PS-set", "PS-open"}));
  EXPECT_TRUE(calc::sellable_lots(*conn, {"P", std::nullopt, std::nullopt, 7}).empty());
  EXPECT_EQ(picked({"P"}), "IN");
  // Uses up both lots in stock, 5 - 5 and 10 - 10, so the pick has to go on to pre-sale lots.
  // PS-set is then at 50 - 60 + 2 - 5 = -13 and is skipped, which leaves PS-store3, undated and so
  // ahead of PS-open.
  line("ORD-0001", "P", "IN", 5);
  line("ORD-0001", "P", "PS-received", 10);
  line("ORD-0001", "P", "PS-set", 40);  // sold past its count: never picked
  auto got = calc::pick_lot(*conn, {"P"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->get("lot_id"), Value("PS-store3"));
  EXPECT_EQ(got->get("vials_available"), Value(1000000000));

  EXPECT_TRUE(calc::is_presale(*conn, "ps-open"));
  // The presale flag alone is not enough: this lot is Available, so it counts as ordinary stock.
  EXPECT_FALSE(calc::is_presale(*conn, "PS-received"));
  EXPECT_FALSE(calc::is_presale(*conn, "no-such-lot"));
}

// Works on plain records without the database, so fields may be missing or null; both count as 0.
TEST_F(Picker, PreSaleCountsFromARecord) {
  struct Case {
    Map lot;
    double left;
    bool open;
  };
  // The first three have a count: 50 - 20 + 2 = 32, then 5 reserved makes 27, then 50 - 60 - 1 =
  // -11, which is not raised to 0. A lot is open when received less prior depletion leaves
  // nothing, as with 10 - 10 or a null count, and then has 1e9 left.
  const Case cases[] = {
      {Map{{"vials_received", 50}, {"prior_depletion_vials", 0}, {"vials_sold", 20}, {"vials_returned", 2}}, 32, false},
      {Map{{"vials_received", 50}, {"vials_sold", 20}, {"vials_returned", 2}, {"vials_reserved", 5}}, 27, false},
      {Map{{"vials_received", 50},
           {"vials_sold", 60},
           {"vials_returned", 0},
           {"test_vials", 1},
           {"writeoff_vials", Value()}},
       -11, false},
      {Map{{"vials_received", 10}, {"prior_depletion_vials", 10}}, 1e9, true},
      {Map{{"vials_received", Value()}}, 1e9, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calc::presale_open(c.lot), c.open);
    EXPECT_DOUBLE_EQ(calc::presale_left(c.lot), c.left);
  }
}

TEST_F(Picker, TheStoreOfAnOrderAndOfALot) {
  // Just store 1 is given a name here. The messages below fall back to "Store 2" and "Store 3" for
  // the others.
  conn->execute("INSERT OR REPLACE INTO woo_stores (id, name) VALUES (1, 'Main shop')");
  // W2 has two candidate stores, 5 on the order and 2 on its imported shop order. The imported one
  // wins.
  order("W2", "2026-02-01", {{"sales_store_id", 5}});
  add("woo_orders", {{"store_id", 2}, {"woo_id", 100}, {"state", "imported"}, {"order_id", "W2"}});
  // The shop order is merely seen, not imported, so it gives HERE no store.
  add("woo_orders", {{"store_id", 4}, {"woo_id", 101}, {"state", "seen"}, {"order_id", "HERE"}});
  order("HERE", "2026-02-01");
  order("SP3", "2026-02-01", {{"sales_store_id", 3}});
  order("SP0", "2026-02-01", {{"sales_store_id", 0}});
  // A reship takes the store of the order it replaces, matched in any case. The lookup goes one
  // step: RS2 points at RS1, which has no store of its own, so RS2 has none. That also keeps SELF
  // from looping.
  order("RS1", "2026-02-01", {{"reship_of", "w2"}});
  order("RS2", "2026-02-01", {{"reship_of", "RS1"}});
  order("SELF", "2026-02-01", {{"reship_of", "SELF"}});
  struct Case {
    const char* order;
    std::optional<int64_t> store;
  };
  const Case cases[] = {{"W2", 2},
                        {"w2", 2},
                        {"HERE", std::nullopt},
                        {"SP3", 3},
                        {"SP0", std::nullopt},
                        {"RS1", 2},
                        {"RS2", std::nullopt},
                        {"SELF", std::nullopt},
                        {"", std::nullopt},
                        {"NONE", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(kr::stores::order_store(*conn, c.order), c.store) << c.order;

  lot("B-17", "P", 10, {{"store_id", 1}});
  lot("ANY", "P", 10);
  EXPECT_EQ(calc::lot_wrong_store(*conn, "B-17", "W2"),
            "lot B-17 is sold under Main shop only, and this order is from Store 2");
  // The message repeats the lot id as the caller typed it.
  EXPECT_EQ(calc::lot_wrong_store(*conn, "b-17", "SP3"),
            "lot b-17 is sold under Main shop only, and this order is from Store 3");
  // An order without a store raises no objection, nor does a lot without one, an unknown lot or a
  // blank id.
  EXPECT_FALSE(calc::lot_wrong_store(*conn, "B-17", "HERE"));
  EXPECT_FALSE(calc::lot_wrong_store(*conn, "ANY", "W2"));
  EXPECT_FALSE(calc::lot_wrong_store(*conn, "NO-LOT", "W2"));
  EXPECT_FALSE(calc::lot_wrong_store(*conn, "", "W2"));
  conn->execute("UPDATE woo_orders SET store_id = 1 WHERE order_id = 'W2'");
  EXPECT_FALSE(calc::lot_wrong_store(*conn, "B-17", "W2"));
  // Store 0 on an imported order is not the same as no store: the lot is refused, and the message
  // says the order was made here.
  conn->execute("UPDATE woo_orders SET store_id = 0 WHERE order_id = 'W2'");
  EXPECT_EQ(calc::lot_wrong_store(*conn, "B-17", "W2"),
            "lot B-17 is sold under Main shop only, and this order was made here");
}

}  // namespace
