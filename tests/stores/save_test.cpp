// Saving a store's settings tab: every refusal leaves the database as it
// was, what a save keeps and drops, the address meaning the same store or
// a different one, and sales people's own promo codes.
#include "stores/save.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "db/db.h"
#include "secrets/secrets.h"
#include "stores/current.h"
#include "stores/lifecycle.h"
#include "stores/settings.h"
#include "stores/stores.h"
#include "support/fixture.h"

namespace {

namespace st = kr::stores;
using kr::Map;
using kr::Value;

// Each test starts with store 1 already set up and a saved record that holds entries the settings
// tab sends (url, key, start, price_list) beside ones it doesn't (last_ok, resume, prices_ok,
// store_name, brand). The tests save a form over that record and read back what stayed, changed or
// went.
class SaveSettings : public kr::testing::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    add("woo_stores", {{"id", 1}, {"name", "Main"}, {"active", 1}});
    // The saved price list is 4, which is switched off below, and the saved first day lies before
    // last_ok. The tests on keeping a switched-off list and on moving the first day lean on both.
    meta("woo_settings", R"({"url": "https://shop.test", "key": "ck_old", "secret": "b64:Y3Nfb2xk",
        "start": "2026-03-01", "last_ok": "2026-03-05", "resume": {"page": 2}, "prices_ok": "2026-03-02",
        "store_name": "Shop", "price_list": 4, "brand": {"name": "Shop Co"}})");
    add("price_lists", {{"id", 4}, {"name", "Wholesale"}, {"active", 0}});
    // List 5 is switched off and isn't this store's, so picking it is refused, while 4, also off,
    // may stay because the store already has it. List 6 is the active one that can be picked.
    add("price_lists", {{"id", 5}, {"name", "Retail"}, {"active", 0}});
    add("price_lists", {{"id", 6}, {"name", "Friends"}, {"active", 1}});
    // Committed so that a rollback inside a test returns to this set-up store and not to an empty
    // database.
    conn->commit();
  }
  // A form that passes every check on the store as set up.
  static Map form(std::initializer_list<Map::Item> changes = {}) {
    // Address and key repeat the saved ones, and a blank secret and first day mean "keep what is
    // saved". Fields such as price_list, store_change and the status ticks are left out, not sent
    // blank: a missing price_list keeps the saved list, a blank one drops it.
    Map f{{"url", "https://shop.test"}, {"key", "ck_old"}, {"secret", ""}, {"start", ""}};
    // A change replaces the default of the same name or adds a field the defaults leave out.
    for (const auto& [k, v] : changes) f.set(k, v);
    return f;
  }
  // Reads the settings back through the database, so it shows what was really stored. Store 1's
  // record is under woo_settings, store 2's under woo_settings:2.
  Map record(const std::string& key = "woo_settings") {
    return Value::from_json(*kr::json::parse(kr::db::get_meta(*conn, key).text_or_empty())).as_map();
  }
  // Gives the entry as JSON text, so a string keeps its quotes and the number 4 can't pass for the
  // text "4". Several entries can be joined and compared in one go.
  std::string entry(const std::string& name, const std::string& key = "woo_settings") {
    return kr::json::dumps(record(key).get(name));
  }
  // One text of four tables, in rowid order so that equal contents give equal text. Equal dumps
  // before and after a save mean it left these tables alone; lots, promo_codes and price_lists
  // aren't covered.
  std::string dump() {
    std::string out;
    for (const char* t : {"woo_stores", "woo_orders", "sales_people", "meta"})
      out += kr::json::dumps(
                 Value(conn->execute(std::string("SELECT * FROM ") + t + " ORDER BY rowid").fetchall_values())) +
             "\n";
    return out;
  }
  // Adds n active codes, C1 up to Cn, and a switched-off OFF1 that the refusal must not count.
  // With the personal one there is also ANN10, held by Ann as ann10 and so matched whatever the
  // case. codes(7, true) thus makes eight active codes, of which the message counts 7.
  void codes(int n, bool with_personal = false) {
    for (int i = 1; i <= n; ++i) add("promo_codes", {{"code", "C" + std::to_string(i)}, {"active", 1}});
    add("promo_codes", {{"code", "OFF1"}, {"active", 0}});
    if (with_personal) {
      add("promo_codes", {{"code", "ANN10"}, {"active", 1}});
      add("sales_people", {{"name", "Ann"}, {"promo_code", "ann10"}, {"active", 0}});
    }
  }
  // One order, even a skipped one, is enough for the store to count as having orders here. That is
  // what makes a new address raise a question and a blank one a refusal.
  void store_orders() { add("woo_orders", {{"store_id", 1}, {"woo_id", 1}, {"state", "skipped"}}); }
};

TEST_F(SaveSettings, EachRefusalIsWordForWordAndWritesNothing) {
  // Shared by two cases: an unknown choice such as "both" is answered just like no choice at all.
  const std::string changed_address =
      "You changed the store address. Under it, say whether it's the same store at a new address or a different "
      "store, then save again.";
  // An empty setup means the store from SetUp is enough for the case.
  struct Case {
    const char* what;
    std::function<void()> setup;
    Map form;
    std::string problem;
  } cases[] = {
      {"plain http to the internet",
       {},
       form({{"url", "http://shop.example"}}),
       "Use the store's https:// address (WooCommerce only hands out orders over a secure connection)."},
      {"a key with its prefix in capitals",
       {},
       form({{"key", "CK_abc"}}),
       "The consumer key starts with ck_ — copy it again from WooCommerce."},
      {"a secret pasted without its prefix",
       {},
       form({{"secret", " abc "}}),
       "The consumer secret starts with cs_ — copy it again from WooCommerce."},
      {"month 13",
       {},
       form({{"start", "2026-13-01"}}),
       "Enter the first day to bring orders in from as a date, e.g. 2026-10-11."},
      {"the compact day form",
       {},
       form({{"start", "20261011"}}),
       "Enter the first day to bring orders in from as a date, e.g. 2026-10-11."},
      {"another store's address, no choice", [this] { store_orders(); }, form({{"url", "https://other.test"}}),
       changed_address},
      {"another store's address, an unknown choice", [this] { store_orders(); },
       form({{"url", "https://other.test"}, {"store_change", "both"}}), changed_address},
      {"the address cleared on a store with orders here", [this] { store_orders(); }, form({{"url", ""}, {"key", ""}}),
       "Orders from this store are kept here, so its address can't be left blank. To stop using the store, "
       "Disconnect it."},
      {"a different store while a lot is sold under this one",
       [this] {
         // With the order present and "new" chosen, the address question is settled, so the
         // refusal comes from the lot still tied to store 1.
         store_orders();
         add("lots", {{"lot_id", "L-7"}, {"sku", "X"}, {"store_id", 1}, {"status", "On Order"}});
       },
       form({{"url", "https://other.test"}, {"store_change", "new"}}),
       "Main still has 1 lot sold under it (its label): L-7. Move them to another store or Any store on their Edit "
       "pages first, so their vials don't get stranded."},
      {"coupons by this app: seven codes, a sales person's own left out", [this] { codes(7, true); },
       form({{"coupons", "app"}}),
       "Coupons managed in this app makes each of your 7 active promo codes (C1, C2, C3, C4, C5, C6, …) a coupon "
       "anyone can use at the store's checkout. Tick 'Yes, make them in the store' under Coupons and save again."},
      {"coupons by this app: one code", [this] { codes(1); }, form({{"coupons", "app"}}),
       "Coupons managed in this app makes each of your 1 active promo code (C1) a coupon anyone can use at the "
       "store's checkout. Tick 'Yes, make them in the store' under Coupons and save again."},
      {"a price list that doesn't exist", {}, form({{"price_list", "99"}}), "Pick a price list from the list."},
      {"another switched-off price list", {}, form({{"price_list", "5"}}), "Pick a price list from the list."},
  };
  for (const auto& c : cases) {
    if (c.setup) c.setup();
    // The setup is committed before the dump is taken, so its rows don't look like writes of the
    // save and the rollback below doesn't take them away.
    conn->commit();
    const std::string before = dump();
    std::vector<std::string> notes;
    std::vector<int64_t> made;
    EXPECT_EQ(st::save_settings(*conn, c.form, true, &notes, &made), c.problem) << c.what;
    // Compared before the rollback, so a save that wrote something and then refused would be
    // caught here and not hidden by the undo.
    EXPECT_EQ(dump(), before) << c.what << ": nothing written";
    EXPECT_TRUE(made.empty()) << c.what;
    conn->rollback();
    // The cases share one database, so each clears the rows the setups add. Codes left from the
    // seven-code case, for one, would spoil the count of 1 in the next.
    for (const char* t : {"woo_orders", "lots", "promo_codes", "sales_people"})
      conn->execute(std::string("DELETE FROM ") + t);
    conn->commit();
  }
}

TEST_F(SaveSettings, ASaveKeepsTheLockedSecretTheStatusesInOrderAndTheFirstDay) {
  // Held for the whole test, because the first day given to store 2 further down is taken from
  // today's date.
  kr::clock::Pin pin(std::chrono::system_clock::from_time_t(1797507539));  // 2026-12-17 in New York
  std::vector<std::string> notes;
  ASSERT_EQ(st::save_settings(*conn,
                              form({{"secret", " cs_new "},
                                    {"status_on-hold", "1"},
                                    {"status_processing", "x"},
                                    {"auto", "1"},
                                    {"push", "true"},
                                    {"customers", "off"},
                                    {"coupons", "bogus"}}),
                              false, &notes),
            std::nullopt);
  const std::string locked = record().get("secret").str();
  EXPECT_EQ(locked.find("cs_new"), std::string::npos);
  EXPECT_EQ(kr::secrets::unlock(locked), "cs_new") << "kept only in its locked form";
  // The form sends on-hold first, yet processing is stored first: the order is the save's own, not
  // the form's. A tick sent as "x" counts too.
  EXPECT_EQ(entry("statuses"), R"(["processing", "on-hold"])");
  // The switches are stricter than the status ticks: auto sent as "1" is true, push sent as the
  // word "true" is false. The unknown coupons mode "bogus" ends up as off.
  EXPECT_EQ(entry("auto") + entry("push") + entry("customers") + entry("coupons"), R"(truefalse"off""off")");
  EXPECT_EQ(entry("start"), R"("2026-03-01")") << "a blank first day keeps the saved one";
  EXPECT_EQ(entry("last_ok"), R"("2026-03-05")");
  EXPECT_EQ(entry("store_name"), R"("Shop")") << "same address text";
  EXPECT_EQ(entry("prices_ok"), R"("2026-03-02")") << "no price change";
  EXPECT_EQ(entry("price_list"), "4") << "not sent: the saved list, even switched off";
  EXPECT_TRUE(notes.empty()) << "and no note without the field";
  EXPECT_EQ(entry("brand"), R"({"name": "Shop Co"})") << "entries the tab doesn't own stay";

  ASSERT_EQ(st::save_settings(*conn, form()), std::nullopt);
  // The locked text itself has to match, not just what it unlocks to.
  EXPECT_EQ(record().get("secret").str(), locked) << "a blank secret field keeps the saved one";
  EXPECT_EQ(entry("statuses"), R"(["processing"])") << "none ticked";

  // A later first day keeps the check's marks; an earlier one drops them.
  ASSERT_EQ(st::save_settings(*conn, form({{"start", " 2026-04-01 "}})), std::nullopt);
  // last_ok stays at 2026-03-05 although the new first day is later than it. The spaces around the
  // typed date are dropped.
  EXPECT_EQ(entry("start") + entry("last_ok"), R"("2026-04-01""2026-03-05")");
  // The saved first day is 2026-04-01 by now, from the save just above, so this one reaches
  // further back than the marks were kept for.
  ASSERT_EQ(st::save_settings(*conn, form({{"start", "2026-02-01"}})), std::nullopt);
  EXPECT_EQ(entry("start"), R"("2026-02-01")");
  EXPECT_FALSE(record().contains("last_ok"));
  EXPECT_FALSE(record().contains("resume"));

  // A store that never had a first day starts today.
  {
    // While this guard lives, the save works on store 2 and its own record. It ends with the
    // block, so the saves after it go to store 1 again.
    auto in = st::using_store(2);
    ASSERT_EQ(st::save_settings(*conn, form({{"url", "https://two.test"}})), std::nullopt);
    EXPECT_EQ(entry("start", "woo_settings:2"), R"("2026-12-17")");
  }
  // Address and key cleared: the secret goes, even one typed now.
  ASSERT_EQ(st::save_settings(*conn, form({{"url", ""}, {"key", ""}, {"secret", "cs_x"}})), std::nullopt);
  EXPECT_FALSE(record().contains("secret"));
  EXPECT_EQ(entry("url"), R"("")") << "a store without store orders may clear its address";
}

TEST_F(SaveSettings, TheAddressAndThePriceListDecideWhatTheCheckForgets) {
  // A www. added is the same store: no question, but the store's own name
  // for itself and the price approval go.
  store_orders();
  ASSERT_EQ(st::save_settings(*conn, form({{"url", "www.shop.test"}})), std::nullopt);
  EXPECT_EQ(entry("url"), R"("https://www.shop.test")");
  EXPECT_FALSE(record().contains("store_name"));
  EXPECT_FALSE(record().contains("prices_ok"));

  // The price list field sent: the store's own switched-off list stays
  // chosen with a note; 0, blank or text that isn't a whole number choose
  // the Catalog's prices; another list drops the approval.
  auto saved_with = [&](Map f, std::vector<std::string>* notes = nullptr) {
    // Puts back a fresh record before each save. Its address equals the one the forms send, so if
    // prices_ok goes, the price list or price mode caused it and not the address. The list is
    // saved as 4.0 to check that numbers are compared by value.
    meta("woo_settings", R"({"url": "https://www.shop.test", "price_list": 4.0, "prices_ok": "x"})");
    EXPECT_EQ(st::save_settings(*conn, f, false, notes), std::nullopt);
  };
  std::vector<std::string> notes;
  saved_with(form({{"url", "https://www.shop.test"}, {"price_list", "4"}}), &notes);
  EXPECT_EQ(entry("price_list") + entry("prices_ok"), R"(4"x")") << "4 and 4.0 are one list";
  EXPECT_EQ(notes, std::vector<std::string>{
                       "Main's price list, Wholesale, is switched off, so the store gets the Catalog's prices until "
                       "you switch it on again (Catalog → Price lists) or pick another."});
  // The text "4.0" isn't a whole number, so it chooses no list, though a saved number 4.0 does
  // mean list 4. Compare "99" among the refusals: a whole number with no list behind it is a
  // problem, not a blank.
  for (const char* none : {"0", "", "4.0", "four"}) {
    saved_with(form({{"url", "https://www.shop.test"}, {"price_list", none}}));
    EXPECT_EQ(entry("price_list"), "null") << none;
    EXPECT_FALSE(record().contains("prices_ok")) << none;
  }
  saved_with(form({{"url", "https://www.shop.test"}, {"price_list", "6"}}));
  EXPECT_EQ(entry("price_list"), "6");
  EXPECT_FALSE(record().contains("prices_ok"));
  // No price_list is sent, so the saved list stays and the mode is the one thing that changes.
  saved_with(form({{"url", "https://www.shop.test"}, {"prices", "app"}}));
  EXPECT_FALSE(record().contains("prices_ok")) << "the price mode changed";

  // Another address on a store with orders here: "moved" keeps the store.
  ASSERT_EQ(st::save_settings(*conn, form({{"url", "https://moved.test"}, {"store_change", "moved"}})), std::nullopt);
  EXPECT_EQ(entry("url"), R"("https://moved.test")");
  // Still just store 1: "moved" changes its address and makes no second store.
  EXPECT_EQ(st::store_ids(*conn), std::vector<int64_t>{1});
  // With no store orders, no question at all.
  conn->execute("DELETE FROM woo_orders");
  ASSERT_EQ(st::save_settings(*conn, form({{"url", "https://third.test"}})), std::nullopt);
  EXPECT_EQ(entry("url"), R"("https://third.test")");

  // Coupons by this app: no tick needed once the store is in that mode, or
  // with the tick.
  codes(2);
  // The order of these two saves matters. The ticked one puts the store in app mode, and the
  // second passes without coupons_ok because that mode is already saved.
  EXPECT_EQ(st::save_settings(*conn, form({{"url", "https://third.test"}, {"coupons", "app"}, {"coupons_ok", "1"}})),
            std::nullopt);
  EXPECT_EQ(st::save_settings(*conn, form({{"url", "https://third.test"}, {"coupons", "app"}})), std::nullopt);
  EXPECT_EQ(entry("coupons"), R"("app")");
}

TEST_F(SaveSettings, ADifferentStoreRetiresTheOldOneAndSavesTheFormOnANewOne) {
  store_orders();
  // Bea is tied to store 1, which brings the second note: when a store is retired, its sales
  // people are freed to sell for any store.
  add("sales_people", {{"name", "Bea"}, {"store_id", 1}});
  conn->commit();
  std::vector<std::string> notes;
  std::vector<int64_t> made;
  ASSERT_EQ(
      st::save_settings(
          *conn,
          form({{"url", "https://other.test"}, {"store_change", "new"}, {"secret", "cs_2"}, {"store_name", " Main "}}),
          true, &notes, &made),
      std::nullopt);
  EXPECT_EQ(made, std::vector<int64_t>{2});
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "Main is disconnected, with its orders kept under it. Typing its address on a new store's tab "
                       "brings it back.",
                       "Bea worked for Main, so now sells for any store. Choose their store again on their page if "
                       "you like."}));
  EXPECT_EQ(st::store_ids(*conn), std::vector<int64_t>{2});
  // " Main " matches the old store's name once trimmed, so the new store gets a name made from its
  // id.
  EXPECT_EQ(st::store_name(*conn, 2), "Store 2") << "the old store's name, typed again, isn't taken over";
  EXPECT_EQ(entry("url", "woo_settings:2"), R"("https://other.test")");
  EXPECT_EQ(kr::secrets::unlock(record("woo_settings:2").get("secret").str()), "cs_2");
  EXPECT_EQ(entry("url"), R"("https://shop.test")") << "the old store keeps its address to be found again";
  // The retired store loses its key but not its address.
  EXPECT_FALSE(record().contains("key"));
  // The save leaves the commit to its caller, so this undoes the whole switch. Store 1 is
  // connected again, with its order and Bea, for the next part.
  conn->rollback();

  // A name of its own typed: the new store takes it.
  made.clear();
  ASSERT_EQ(
      st::save_settings(*conn, form({{"url", "https://other.test"}, {"store_change", "new"}, {"store_name", "Outlet"}}),
                        true, nullptr, &made),
      std::nullopt);
  // The new id is read from made, as the test doesn't rely on which id comes after a rollback.
  EXPECT_EQ(st::store_name(*conn, made.at(0)), "Outlet");
  conn->rollback();

  // A problem in the second pass: after the caller's rollback the old store
  // is still connected and there is no new store.
  codes(2);
  conn->commit();
  const std::string before = dump();
  // Unlike the refusals in the first test, this one comes after the old store has been retired and
  // the new one made. The caller therefore has to roll back when a problem is returned, and the
  // dump is compared after that.
  EXPECT_NE(st::save_settings(*conn, form({{"url", "https://other.test"}, {"store_change", "new"}, {"coupons", "app"}}),
                              true),
            std::nullopt);
  // A scope left open would send the caller's later reads and saves to a store that the rollback
  // has just removed.
  EXPECT_FALSE(st::current_raw()) << "the scope of the second pass is closed again";
  conn->rollback();
  EXPECT_EQ(dump(), before);
  EXPECT_TRUE(st::connected(*conn));
}

TEST_F(SaveSettings, ASalesPersonsOwnCodeIsKnownInAnyCase) {
  add("sales_people", {{"name", "Ann"}, {"promo_code", "Ann10"}, {"active", 0}});
  // Bo has no code, so neither the name typed as a code nor a blank one may match this person.
  add("sales_people", {{"name", "Bo"}});
  EXPECT_TRUE(st::personal_code(*conn, "aNN10")) << "an inactive person's code counts";
  EXPECT_FALSE(st::personal_code(*conn, "BO"));
  EXPECT_FALSE(st::personal_code(*conn, ""));
}

}  // namespace
