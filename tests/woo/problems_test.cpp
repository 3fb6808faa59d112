// Lots for a store or form line, the scope of form orders, what stops a
// store order coming in, store statuses, quantities and coupon parts.
#include "woo/problems.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "calc/stock/lot_vocab.h"
#include "db/db.h"
#include "stores/current.h"
#include "woo/allocate.h"
#include "woo/items.h"
#include "woo_db.h"

namespace {

namespace st = kr::stores;
namespace woo = kr::woo;
using kr::Value;
using Alloc = woo::Allocation;

// Fixture for choosing lots of one product, P. Each test puts lots in with lot() and asks for a
// quantity with take(), which gives pairs of lot and quantity; a pair without a lot means that
// part has none assigned.
class Lots : public kr::testing::WooDb {
 protected:
  void SetUp() override {
    WooDb::SetUp();
    product("P");
  }
  // Columns in `more` are combined with the defaults, which is how a test sets a status, a store
  // or the presale mark.
  void lot(const std::string& id, int vials, const std::string& received, const Cols& more = {}) {
    add("lots", with({{"lot_id", Value(id)},
                      {"sku", Value("P")},
                      {"vials_received", Value(vials)},
                      {"date_received", Value(received)},
                      {"status", Value("Available")}},
                     more));
  }
  Alloc take(double qty, const std::optional<std::string>& first = std::nullopt,
             std::optional<int64_t> store = std::nullopt) {
    return woo::_allocate(*conn, "P", qty, first, store);
  }
};

TEST_F(Lots, TheLotChoiceSpreadsALineAndTheLastLotCarriesTheShortfall) {
  lot("A", 3, "2026-01-01");
  lot("B", 10, "2026-01-05");
  lot("R", 50, "2025-12-01", {{"status", "Reserved"}});
  lot("Z", 0, "2025-11-01");
  // Oldest first: A gives its 3 and B the other 2. R and Z are older still, but one is Reserved
  // and the other empty.
  EXPECT_EQ(take(5), (Alloc{{"A", 3}, {"B", 2}}));
  // A and B hold 13 together. The 2 missing are put on B, which ends up with 12 against the 10 it
  // received.
  EXPECT_EQ(take(15), (Alloc{{"A", 3}, {"B", 12}})) << "no pair without a lot for the shortfall";
  EXPECT_EQ(take(2.5), (Alloc{{"A", 2.5}}));
  EXPECT_EQ(take(5, "b"), (Alloc{{"B", 5}})) << "first in another letter case";
  // A lot asked for first that is Reserved, empty or unknown is passed over, and the usual order
  // applies.
  for (const char* ignored : {"R", "Z", "NOPE"}) EXPECT_EQ(take(5, ignored), (Alloc{{"A", 3}, {"B", 2}})) << ignored;
  meta("lot_pick", "lifo");
  // With "lifo" the newest lot, B, comes first and covers all 5.
  EXPECT_EQ(take(5), (Alloc{{"B", 5}}));
  meta("lot_pick", "manual");
  // With "manual" no lot is picked, not even the one asked for first; the whole quantity stays on
  // a single pair without a lot.
  EXPECT_EQ(take(5, "A"), (Alloc{{std::nullopt, 5}}));
}

TEST_F(Lots, NothingToTakeLeavesTheLineWithoutALot) {
  lot("R", 50, "2025-12-01", {{"status", "Reserved"}});
  EXPECT_EQ(take(4), (Alloc{{std::nullopt, 4}}));
  EXPECT_EQ(take(4, "R"), (Alloc{{std::nullopt, 4}})) << "a Reserved lot is only ever chosen by hand";
}

TEST_F(Lots, PreSaleLotsComeAfterStockAndCarryTheRest) {
  lot("PS", 0, "2026-04-01", {{"status", "On Order"}, {"presale", 1}});
  lot("A", 3, "2026-01-01");
  // The pre-sale lot has received nothing yet, but it takes the 7 that A can't cover, so no part
  // is left without a lot.
  EXPECT_EQ(take(10), (Alloc{{"A", 3}, {"PS", 7}}));
}

TEST_F(Lots, TheStoreScopeComesFromTheThreadWhenNoneIsGiven) {
  lot("S2", 5, "2026-01-01", {{"store_id", 2}});
  lot("ANY", 5, "2026-01-02");
  lot("S3", 5, "2026-01-03", {{"store_id", 3}});
  // Lots of both stores and the one without a store are used in order of date received.
  EXPECT_EQ(take(15), (Alloc{{"S2", 5}, {"ANY", 5}, {"S3", 5}})) << "outside any store every lot counts";
  {
    auto three = st::using_store(3);
    // Inside store 3 its own lots and those without a store count. They hold 10, so the 5 missing
    // go on S3, the last one.
    EXPECT_EQ(take(15), (Alloc{{"ANY", 5}, {"S3", 10}}));
    // An explicit scope wins over the thread's: ANY_STORE leaves just the lot without a store,
    // which then carries all 15.
    EXPECT_EQ(take(15, std::nullopt, kr::calc::ANY_STORE), (Alloc{{"ANY", 15}}));
    EXPECT_EQ(take(6, "S2"), (Alloc{{"ANY", 5}, {"S3", 1}})) << "a lot out of scope is not taken first";
  }
  store(1);
  EXPECT_EQ(woo::forms_scope(*conn), std::nullopt);
  store(2);
  // With a second store listed, form orders are limited to lots that belong to no store, whereas a
  // single store sets no limit.
  EXPECT_EQ(woo::forms_scope(*conn), kr::calc::ANY_STORE);
  conn->execute("DELETE FROM woo_stores");
  EXPECT_EQ(woo::forms_scope(*conn), std::nullopt) << "no store listed is store 1 alone";
}

TEST_F(Lots, TwoThreadsOnTwoStoresEachTakeTheirOwnLots) {
  lot("S2", 5, "2026-01-01", {{"store_id", 2}});
  lot("ANY", 5, "2026-01-02");
  lot("S3", 5, "2026-01-03", {{"store_id", 3}});
  // The threads open connections of their own, so the lots have to be committed first.
  conn->commit();
  std::barrier both(2);
  Alloc got[2];
  auto work = [&](int64_t sid, Alloc& out) {
    auto c = kr::db::connect(conn->path());
    auto in = st::using_store(sid);
    // Without the meeting point one thread could finish before the other enters its store, and a
    // scope shared between threads would go unnoticed.
    both.arrive_and_wait();  // both threads are inside their store before either allocates
    out = woo::_allocate(*c, "P", 15);
  };
  std::thread two(work, 2, std::ref(got[0])), three(work, 3, std::ref(got[1]));
  two.join();
  three.join();
  // Each thread finds its own store's lot and the one without a store, 10 in all, and the last lot
  // in its order carries the 5 missing.
  EXPECT_EQ(got[0], (Alloc{{"S2", 5}, {"ANY", 10}}));
  EXPECT_EQ(got[1], (Alloc{{"ANY", 5}, {"S3", 10}}));
}

using Problems = kr::testing::WooDb;

TEST_F(Problems, EachUnmatchedLineWithItsReason) {
  product("AB-10");
  // Takes away the product that a COA charge would be matched to, so the check has to make one
  // itself.
  conn->execute("DELETE FROM products WHERE product_type = 'Testing service'");
  // The first line matches despite its letter case and trailing space. The third has a blank SKU
  // and is known by its variation id, 8, ahead of product id 6.
  const Json w = js(R"({"id": 70, "line_items": [
      {"sku": "ab-10 ", "name": "Matched", "quantity": 1},
      {"sku": " Zz-9 ", "name": "Unknown", "product_id": 5},
      {"sku": "  ", "name": "", "product_id": 6, "variation_id": 8},
      {"sku": "", "name": "Custom COA", "product_id": 0},
      {"sku": "CHOSE", "name": "Chosen"}]})");
  // A match chosen earlier by hand settles this line, so it must not appear among the problems.
  woo::set_order_matches(*conn, 70, js(R"({"sku:chose": ["AB-10", null]})"));
  const auto p = woo::problems(*conn, w);
  // The key is trimmed and in lower case, but the message shows the SKU as the store wrote it,
  // spaces included. An empty name reads as "a product".
  EXPECT_EQ(p, (std::vector<woo::Problem>{{"sku:zz-9", "Unknown", "SKU  Zz-9  isn't in your Catalog"},
                                          {"product:8", "a product", "it has no SKU in the store"}}));
  EXPECT_EQ(one("SELECT sku FROM products WHERE product_type = 'Testing service'").str(), "TESTING")
      << "the COA charge went to a Testing service product made for it";
  for (const char* none : {R"({"id": 1})", R"({"id": 1, "line_items": []})", R"({"id": 1, "line_items": null})"})
    EXPECT_EQ(woo::problems(*conn, js(none)), (std::vector<woo::Problem>{{"", "", "it has no products"}})) << none;
}

TEST_F(Problems, StoreStatusesOfPastOrders) {
  // Orders still open, failed or thrown away have no status here. A status not known, such as
  // "shipped", counts as Delivered.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"completed", "Delivered"},
      {"cancelled", "Cancelled"},
      {"refunded", "Refunded"},
      {"processing", {}},
      {"on-hold", {}},
      {"pending", {}},
      {"checkout-draft", {}},
      {"failed", {}},
      {"trash", {}},
      {"", {}},
      {"shipped", "Delivered"},
      {"Completed", "Delivered"},
  };
  for (const auto& [status, here] : cases) EXPECT_EQ(woo::history_status(status), here) << status;
  EXPECT_EQ(woo::gone_wording("failed"), "marked failed");
  EXPECT_EQ(woo::gone_wording("trash"), "deleted");
  EXPECT_EQ(woo::gone_wording("completed"), std::nullopt);
}

TEST_F(Problems, QuantitiesAreWholeNumbersOrSayWhyNot) {
  // Numbers and numeric text are both accepted, with spaces or a zero fraction. Null and empty
  // text count as 0, and a negative quantity is let through.
  const std::vector<std::pair<std::string, int64_t>> whole{{"2", 2},       {"\"2\"", 2},   {"\"2.0\"", 2},
                                                           {"\" 2 \"", 2}, {"2.0", 2},     {"null", 0},
                                                           {"\"\"", 0},    {"\"-1\"", -1}, {"0", 0}};
  for (const auto& [v, n] : whole) EXPECT_EQ(woo::_qty(js(v)), n) << v;
  // Text that is no number is shown in quotes, double ones if it holds an apostrophe. Text that
  // does read as a number, "nan" and "inf" included, is shown bare with its spaces.
  const std::vector<std::pair<std::string, std::string>> refused{
      {"\"two\"", "a quantity of 'two' isn't a whole number"},
      {"\"it's\"", "a quantity of \"it's\" isn't a whole number"},
      {"1.5", "a quantity of 1.5 isn't a whole number"},
      {"\"1.5\"", "a quantity of 1.5 isn't a whole number"},
      {"\" 1.5 \"", "a quantity of  1.5  isn't a whole number"},
      {"\"nan\"", "a quantity of nan isn't a whole number"},
      {"\"inf\"", "a quantity of inf isn't a whole number"},
  };
  for (const auto& [v, message] : refused) {
    try {
      woo::_qty(js(v));
      // Without this line a quantity wrongly accepted would throw nothing and the test would pass.
      ADD_FAILURE() << v << " passed";
    } catch (const woo::QuantityError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  static_assert(std::is_base_of_v<kr::Error, woo::QuantityError>);
  // Code that catches WooError for trouble with the store does not catch a bad quantity; that
  // takes QuantityError or the common Error.
  static_assert(!std::is_base_of_v<st::WooError, woo::QuantityError>);
}

TEST_F(Problems, CouponParts) {
  const Json w = js(R"({"coupon_lines": [{"code": "SAVE10", "discount": ""}, {"code": "OTHER", "discount": "2"},
                                         {"code": "save10", "discount": "4.50"}, {"code": "SAVE10", "discount": "9"}]})");
  // Codes match in any letter case. The first SAVE10 line has an empty discount and is passed
  // over, so the next one's 4.50 is taken; the later 9 is neither added nor preferred.
  EXPECT_EQ(woo::coupon_part(w, "Save10"), 4.5);
  EXPECT_EQ(woo::coupon_part(w, "other"), 2.0);
  EXPECT_EQ(woo::coupon_part(w, "NOPE"), std::nullopt);
  EXPECT_EQ(woo::coupon_part(js("{}"), "SAVE10"), std::nullopt);
  EXPECT_EQ(woo::coupon_part(js(R"({"coupon_lines": [{"discount": "1"}]})"), ""), 1.0) << "no code is the empty code";
}

}  // namespace
