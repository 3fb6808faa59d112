// On-hold store orders not brought in: remembered with their items until
// the store moves them on, and dropped once too old.
#include "woo/on_hold.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "db/db.h"
#include "stores/woo.h"
#include "woo/record.h"
#include "woo_db.h"

namespace {

namespace st = kr::stores;
namespace woo = kr::woo;
using kr::Value;

// Fixture for the remembered list of on-hold orders. held() makes a store order, note() shows it
// to the code under test, and raw() reads the saved text, so that a test can tell an empty list
// from a key that was never written or has been removed.
class OnHold : public kr::testing::WooDb {
 protected:
  const std::vector<std::string> wanted{"processing"};
  // Builds an order with one full line, one with just a name, and one that is no object. Text in
  // `more` follows the line items directly, so it has to begin with a comma.
  static Json held(int id, const std::string& more = "") {
    return js(R"({"id": )" + std::to_string(id) + R"(, "number": "N)" + std::to_string(id) +
              R"(", "status": "on-hold", "date_created": "2026-02-01T09:00:00",
                 "line_items": [{"sku": "P", "product_id": 3, "quantity": 2, "name": "Peptide", "price": 10},
                                {"name": "No SKU"}, "junk"])" +
              more + "}");
  }
  Value raw(const std::string& key = "woo_on_hold") { return kr::db::get_meta(*conn, key); }
  // The start date is fixed at 2026-02-01, the day held() orders are created, so they fall just
  // inside it.
  void note(const Json& w, const std::vector<std::string>& want = {"processing"}) {
    woo::_note_on_hold(*conn, w, want, "2026-02-01");
  }
};

TEST_F(OnHold, AnOnHoldOrderIsRememberedWithExactlyItsFiveItemKeys) {
  note(held(7));
  // The saved text is compared whole, so key order counts too. The price is left out, keys the
  // store did not send become null, and "junk" leaves no item.
  EXPECT_EQ(raw().str(),
            R"({"7": {"at": "2026-03-01", "number": "N7", "items": [{"sku": "P", "product_id": 3, "variation_id": )"
            R"(null, "quantity": 2, "name": "Peptide"}, {"sku": null, "product_id": null, "variation_id": null, )"
            R"("quantity": null, "name": "No SKU"}]}})");
  Json no_number = held(8);
  no_number["number"] = "";
  note(no_number);
  EXPECT_EQ(woo::on_hold(*conn)["8"]["number"], "8") << "the id stands in for a missing number";
}

TEST_F(OnHold, OrdersThatMustNotBeRememberedLeaveNothing) {
  Json early = held(1);
  early["date_created"] = "2026-01-31T23:59:59";
  Json undated = held(2);
  undated.erase("date_created");
  Json paid = held(3);
  paid["status"] = "processing";
  // Each case fails one condition: created a second before the start day, no creation date, a
  // status other than on-hold, and on-hold being among the statuses brought in anyway.
  const std::vector<std::pair<Json, std::vector<std::string>>> cases{
      {early, wanted}, {undated, wanted}, {paid, wanted}, {held(4), {"processing", "on-hold"}}};
  for (const auto& [w, want] : cases) note(w, want);
  // An order that already has a record here is not remembered a second time as on hold.
  woo::_keep(*conn, held(5), {{"state", Value("waiting")}});
  note(held(5));
  EXPECT_TRUE(raw().is_none()) << "nothing written at all";
}

TEST_F(OnHold, AnEntryGoesWhenTheStoreMovesItOnAndTheLastTakesTheKeyWithIt) {
  note(held(7));
  note(held(9));
  Json paid = held(7);
  paid["status"] = "processing";
  // Order 7 is now processing, so its entry goes while order 9 keeps the list alive.
  note(paid);
  EXPECT_FALSE(woo::on_hold(*conn).contains("7"));
  EXPECT_TRUE(woo::on_hold(*conn).contains("9"));
  Json cancelled = held(9);
  cancelled["status"] = "cancelled";
  note(cancelled);
  EXPECT_TRUE(raw().is_none()) << "the key itself is removed";
}

TEST_F(OnHold, EntriesLastSeenMoreThanThirtyDaysAgoAreDroppedAtTheNextNote) {
  note(held(30));  // seen 2026-03-01
  pin_to(2026, 3, 2);
  note(held(31));
  // Thirty days back from 2026-03-31 is 2026-03-01, the day order 30 was seen. An entry dated on
  // the cutoff itself is kept.
  pin_to(2026, 3, 31);  // cutoff 2026-03-01: the first entry stays
  // An order that is neither on hold nor on the list: noting it adds nothing, but still clears out
  // old entries.
  Json other = held(99);
  other["status"] = "processing";
  note(other);
  EXPECT_TRUE(woo::on_hold(*conn).contains("30"));
  pin_to(2026, 4, 1);  // cutoff 2026-03-02: only the second stays
  note(other);
  EXPECT_FALSE(woo::on_hold(*conn).contains("30"));
  EXPECT_TRUE(woo::on_hold(*conn).contains("31"));
}

TEST_F(OnHold, EachStoreKeepsItsOwnList) {
  store(1);
  store(2);
  {
    auto in = st::using_store(2);
    note(held(7));
  }
  // Store 1 uses the bare key and store 2 the key ending in ":2", so the entry noted inside store
  // 2's scope does not show here.
  EXPECT_TRUE(raw().is_none());
  EXPECT_TRUE(kr::json::parse(raw("woo_on_hold:2").str())->contains("7"));
  // A saved list that can't be read counts as empty instead of raising an error.
  kr::db::set_meta(*conn, "woo_on_hold", Value("not json"));
  EXPECT_TRUE(woo::on_hold(*conn).empty());
}

}  // namespace
