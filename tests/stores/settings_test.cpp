// A store's settings record: the view and its defaults, saving whole, the
// Disconnect step, the locked secret, the modes and the address rules.
#include "stores/settings.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "db/db.h"
#include "secrets/secrets.h"
#include "stores/current.h"
#include "support/fixture.h"

namespace {

namespace st = kr::stores;
using kr::Map;
using kr::Value;

class StoreSettings : public kr::testing::FreshDb {
 protected:
  // Gives the record's text exactly as stored, so a test can check the order of entries as well as
  // their values. Tests that must know a row is gone ask kr::db::meta_row instead.
  std::string db_meta(const std::string& key) { return kr::db::get_meta(*conn, key).text_or_empty(); }
};

std::vector<std::string> keys_of(const Map& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

TEST_F(StoreSettings, TheViewHasExactlyItsEntriesWithTheirDefaults) {
  // Comparing the dumped text pins the order of the 23 entries and the difference between null,
  // false and "", not just the values. An entry added to the view has to go in here at its place,
  // and into the count of 23 in the next test.
  const std::string expected =
      R"({"url": "", "key": "", "has_secret": false, "secret_locked_away": false, "statuses": ["processing"], )"
      R"("auto": false, "push": true, "push_refunds": true, "stock": false, "pull_tracking": true, "coupons": "off", )"
      R"("customers": "update", "coupon_error": null, "prices": "store", "prices_ok": null, "price_list": null, )"
      R"("customer_error": null, "start": "", "last_check": null, "last_ok": null, "last_error": null, )"
      R"("last_secs": null, "store_name": ""})";
  EXPECT_EQ(kr::json::dumps(Value(st::settings(*conn))), expected);
  EXPECT_FALSE(st::connected(*conn));
  // The first text isn't JSON at all; the other three parse, but to an array, a string and a
  // number instead of an object. Each must read like a missing record.
  for (const char* stored : {"not json {", "[1, 2]", "\"text\"", "7"}) {
    meta("woo_settings", stored);
    EXPECT_EQ(kr::json::dumps(Value(st::settings(*conn))), expected) << stored;
  }
}

TEST_F(StoreSettings, TheViewReadsStoredEntriesOfAnyType) {
  // An empty status list falls back to the default, while a null for pull_tracking stays null
  // although its default is true. The 1 and "yes" count as on without being booleans.
  meta("woo_settings", R"({"url": "https://shop.test", "key": "ck_1", "secret": "cs", "statuses": [], "push": false,
      "auto": 1, "stock": "yes", "pull_tracking": null, "coupons": "app", "customers": "off", "prices": "APP",
      "price_list": 4, "brand": {"name": "B"}, "resume": {"page": 2}, "back_at": "x", "extra": 1})");
  const Map v = st::settings(*conn);
  // The same 23 as in the default view: the five stored entries it doesn't list, checked by name
  // below, add nothing.
  EXPECT_EQ(keys_of(v).size(), 23u);
  EXPECT_EQ(v.get("url").str(), "https://shop.test");
  EXPECT_EQ(kr::json::dumps(v.get("statuses")), R"(["processing"])");
  EXPECT_FALSE(v.get("push").truthy());
  EXPECT_TRUE(v.get("auto").truthy());
  EXPECT_TRUE(v.get("stock").truthy());
  EXPECT_TRUE(v.get("pull_tracking").is_null()) << "as stored";
  EXPECT_EQ(v.get("coupons").str(), "app");
  EXPECT_EQ(v.get("customers").str(), "off");
  EXPECT_EQ(v.get("prices").str(), "store") << "only the exact word";
  EXPECT_EQ(v.get("price_list").as_int(), 4);
  for (const char* hidden : {"secret", "brand", "resume", "back_at", "extra"}) EXPECT_FALSE(v.contains(hidden));

  // Here a string stands where a list belongs, a list where a word belongs and a number where text
  // belongs. Only the absence of an exception is checked, not what the view makes of them.
  meta("woo_settings", R"({"statuses": "processing", "coupons": ["app"], "url": 5})");
  EXPECT_NO_THROW(st::settings(*conn)) << "entries of another type never throw";
}

TEST_F(StoreSettings, SecretStates) {
  const std::string locked = kr::secrets::lock("cs_plain");
  meta("woo_settings", kr::json::dumps(Value(Map{{"url", "https://h"}, {"key", "ck"}, {"secret", Value(locked)}})));
  EXPECT_TRUE(st::connected(*conn));
  EXPECT_TRUE(st::settings(*conn).get("has_secret").truthy());
  EXPECT_EQ(st::_secret(st::_meta(*conn)), "cs_plain");
  EXPECT_EQ(kr::json::dumps(Value(st::settings(*conn))).find("cs_plain"), std::string::npos);

  // The secret is present but can't be opened. The store still counts as connected, yet _secret
  // gives "", so a caller can't take connected() as proof that it has a usable secret.
  meta("woo_settings", R"({"url": "https://h", "key": "ck", "secret": "key1:gAAAAABlockedaway"})");
  const Map away = st::settings(*conn);
  EXPECT_TRUE(st::connected(*conn)) << "a secret from another data key still counts";
  EXPECT_FALSE(away.get("has_secret").truthy());
  EXPECT_TRUE(away.get("secret_locked_away").truthy());
  EXPECT_EQ(st::_secret(st::_meta(*conn)), "");

  // With no secret at all both flags are false, which is how the view tells a missing secret from
  // a locked one.
  meta("woo_settings", R"({"url": "https://h", "key": "ck"})");
  EXPECT_FALSE(st::connected(*conn));
  EXPECT_FALSE(st::settings(*conn).get("has_secret").truthy());
  EXPECT_FALSE(st::settings(*conn).get("secret_locked_away").truthy());
  EXPECT_EQ(st::_secret(Map{{"secret", Value(5)}}), "");
}

TEST_F(StoreSettings, SavingIsWholeAndKeepsOrder) {
  {
    // The selection lasts as long as the returned object, so it needs a name and a block of its
    // own. Store 3 keeps its record under "woo_settings:3"; store 1 uses the bare "woo_settings".
    auto in = st::using_store(3);
    // "zeta" comes before "alpha" on purpose: a save that sorted its entries would fail the text
    // comparison below. The save also has to create the store's row, named "Store 3".
    st::_save(*conn, Map{{"url", "https://three"}, {"zeta", 1}, {"alpha", 2}});
  }
  EXPECT_EQ(one("SELECT name FROM woo_stores WHERE id = 3").str(), "Store 3");
  EXPECT_EQ(db_meta("woo_settings:3"), R"({"url": "https://three", "zeta": 1, "alpha": 2})");

  auto in = st::using_store(3);
  st::edit_record(*conn, [](Map& s) {
    s.set("url", Value("https://new"));
    return true;
  });
  EXPECT_EQ(db_meta("woo_settings:3"), R"({"url": "https://new", "zeta": 1, "alpha": 2})")
      << "untouched entries keep their place";
  // Saving an empty record removes the stored row instead of writing "{}".
  st::_save(*conn, Map{});
  EXPECT_FALSE(kr::db::meta_row(*conn, "woo_settings:3"));
  {
    auto four = st::using_store(4);
    st::_save(*conn, Map{});
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM woo_stores WHERE id = 4").as_int(), 0) << "an empty record makes no row";
}

TEST_F(StoreSettings, ForgetDropsTheKeysAndKeepsTheRest) {
  // Beyond the key and secret, forget also drops auto, last_error and store_name. The address and
  // the chosen statuses stay.
  meta("woo_settings", R"({"url": "https://h", "key": "ck", "secret": "s", "auto": true, "statuses": ["on-hold"],
      "last_error": "x", "store_name": "Old"})");
  st::forget(*conn);
  EXPECT_EQ(db_meta("woo_settings"), R"({"url": "https://h", "statuses": ["on-hold"]})");
  EXPECT_FALSE(st::connected(*conn));
  // Nothing is left once the key and secret go, so the whole row must disappear, as it does when
  // an empty record is saved.
  meta("woo_settings", R"({"key": "ck", "secret": "s"})");
  st::forget(*conn);
  EXPECT_FALSE(kr::db::meta_row(*conn, "woo_settings"));
}

TEST_F(StoreSettings, TheFirstConnectedStoreInUse) {
  const std::string full = R"({"url": "https://h", "key": "ck", "secret": "s"})";
  EXPECT_FALSE(st::any_connected(*conn));
  meta("woo_settings", full);
  EXPECT_EQ(st::any_connected(*conn), 1) << "no store listed: store 1 is asked";
  // Once stores are listed, store 1 is passed over as inactive although its record is still
  // complete. Store 2 is active but has no record yet, so the answer is 3.
  add("woo_stores", {{"id", 1}, {"active", 0}});
  add("woo_stores", {{"id", 2}, {"active", 1}});
  add("woo_stores", {{"id", 3}, {"active", 1}});
  meta("woo_settings:3", full);
  EXPECT_EQ(st::any_connected(*conn), 3);
  // Now 2 and 3 both qualify and the earlier one wins. Ids and order of insertion agree here, so
  // the test doesn't tell which of them decides.
  meta("woo_settings:2", full);
  EXPECT_EQ(st::any_connected(*conn), 2);
  EXPECT_FALSE(st::current_raw()) << "the thread's store given back";
}

TEST(StoreModes, AbsentAndUnknownGiveTheDefault) {
  // Each mode has its own fallback, "off", "store" or "update", the same as in the default view.
  // Words match by exact case, and a number or a null counts as unknown.
  EXPECT_EQ(st::coupon_mode(Map{}), "off");
  EXPECT_EQ(st::coupon_mode(Map{{"coupons", "store"}}), "store");
  EXPECT_EQ(st::coupon_mode(Map{{"coupons", "Store"}}), "off");
  EXPECT_EQ(st::price_mode(Map{{"prices", "app"}}), "app");
  EXPECT_EQ(st::price_mode(Map{{"prices", Value(1)}}), "store");
  EXPECT_EQ(st::customer_mode(Map{{"customers", "off"}}), "off");
  EXPECT_EQ(st::customer_mode(Map{{"customers", Value()}}), "update");
}

TEST(StoreAddresses, CleaningAcceptingAndSameness) {
  struct Clean {
    const char* typed;
    const char* stored;
  };
  for (const auto& c : std::vector<Clean>{
           {"", ""},
           {"   ", ""},
           {"\"''\"", ""},
           {"shop.test", "https://shop.test"},
           {"https://shop.test/", "https://shop.test"},
           {"  'https://shop.test'  ", "https://shop.test"},
           {" \"https://shop.test\" ", "https://shop.test"},
           {"HTTPS://SHOP.TEST/", "https://shop.test"},
           {"http://shop.test", "http://shop.test"},
           {"shop.test/wp-login.php?redirect_to=x", "https://shop.test"},
           {"https://shop.test/wp-admin/post.php", "https://shop.test"},
           {"https://shop.test/wp-json/wc/v3/orders", "https://shop.test"},
           {"shop.test/shop/", "https://shop.test/shop"},
           {"shop.test/shop/wp-admin/", "https://shop.test/shop"},
           {"shop.test/Shop", "https://shop.test/Shop"},
           {"shop.test/WP-ADMIN/", "https://shop.test/WP-ADMIN"},
           {"shop.test/wp-adminer", "https://shop.test/wp-adminer"},
           {"https://shop.test:8443/", "https://shop.test:8443"},
           {"https://shop.test/?p=5#top", "https://shop.test"},
           {"https://shop.\ttest/", "https://shop.test"},
       })
    EXPECT_EQ(st::clean_url(c.typed), c.stored) << c.typed;

  struct Ok {
    const char* url;
    bool ok;
  };
  // Plain http passes only for the loopback hosts listed here. A login inside the address, a port
  // above 65535 or an unclosed bracket gives false, not an exception.
  for (const auto& c : std::vector<Ok>{
           {"https://shop.test", true},
           {"http://shop.test", false},
           {"http://localhost:8080", true},
           {"http://127.0.0.1", true},
           {"http://[::1]:8080", true},
           {"https://", false},
           {"ftp://shop.test", false},
           {"https://user:pw@shop.test", false},
           {"https://shop.test:99999", false},
           {"https://[::1", false},
           {"", false},
       })
    EXPECT_EQ(st::_url_ok(c.url), c.ok) << c.url;

  struct Same {
    const char *a, *b;
    bool same;
  };
  for (const auto& c : std::vector<Same>{
           {"https://www.shop.test/", "http://shop.test", true},
           {"https://shop.test", "HTTPS://shop.test", true},
           {"https://shop.test/shop", "https://shop.test", false},
           {"https://shop.test:8443", "https://shop.test", false},
           {"", "", true},
           {"www.shop.test", "shop.test", false},
       })
    EXPECT_EQ(st::same_store(c.a, c.b), c.same) << c.a << " | " << c.b;
}

}  // namespace
