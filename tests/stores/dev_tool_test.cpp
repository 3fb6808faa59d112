// The store verbs of kestrum-dev on a data folder, as an operator checks a
// store's settings, its addresses and the Store filter without the pages,
// and adds, takes off and brings back stores and saves a store's details.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json.h"
#include "paths/paths.h"
#include "stores/settings.h"
#include "support/fixture.h"
#include "support/images.h"

namespace {

namespace st = kr::stores;
using kr::Value;

// These tests drive the kestrum-dev program as a separate process and compare its exact output,
// then look into the database or the branding folder for what it left behind. Rows planted through
// the test's connection are committed before each run, because the program reads the database
// through a connection of its own. dev() expects exit status 0 and refused() expects 1, so picking
// the helper already states whether the verb should go through. Later steps in a test build on the
// rows that earlier runs wrote, so their order matters.
class StoresDevTool : public kr::testing::FreshDb {
 protected:
  std::string dev(const std::string& args) {
    conn->commit();
    auto r = kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev stores " + args + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  // A verb that refuses: its text, exit status 1.
  std::string refused(const std::string& args) {
    conn->commit();
    auto r = kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev stores " + args + " 2>&1");
    EXPECT_EQ(r.status, 1) << r.out;
    return r.out;
  }
  // Written beside the data folder, one level above the database's own directory, so an upload
  // isn't mistaken for something the program stored. The unnamed stream closes at the end of its
  // statement, so the bytes are in the file before the program is started. The path comes back
  // quoted for the shell.
  std::string file(const std::string& name, const std::string& bytes) {
    const auto path = conn->path().parent_path().parent_path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return "'" + path.string() + "'";
  }
  // A file that can't be opened reads as an empty text.
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir() { return "'" + conn->path().parent_path().string() + "'"; }
};

TEST_F(StoresDevTool, SettingsAddressesRenamingAndTheFilter) {
  const std::string fresh = dev("settings " + dir());
  // rfind with position 0 matches at the very start or not at all, so this says the output begins
  // with the text.
  EXPECT_EQ(fresh.rfind(R"({"url": "", "key": "", "has_secret": false, "secret_locked_away": false, )", 0), 0u)
      << fresh;
  EXPECT_EQ(fresh, kr::json::dumps(Value(st::settings(*conn))) + "\n") << "the whole view, nothing more";
  // Valid JSON of the wrong kind and text that isn't JSON at all must both give the same view as
  // no record.
  for (const char* stored : {"[1, 2]", "not json {"}) {
    meta("woo_settings", stored);
    EXPECT_EQ(dev("settings " + dir()), fresh) << stored << " reads as no record";
  }
  // Plants a secret that can't be opened here. The view then says there is no usable secret but
  // that one is locked away, two separate answers a reader of the settings can tell apart.
  meta("woo_settings", R"({"url": "https://h", "key": "ck", "secret": "key1:gAAAAABlockedaway"})");
  const std::string away = dev("settings " + dir());
  EXPECT_NE(away.find(R"("has_secret": false, "secret_locked_away": true)"), std::string::npos) << away;
  EXPECT_EQ(away.find("gAAAA"), std::string::npos) << "never the secret in any form";

  // The double quotes are for the shell, so the blanks and the single quotes reach the verb as
  // part of the address. Cleaning takes them off, lowers the host's case, drops the /wp-admin/
  // path and puts https in front.
  EXPECT_EQ(dev("clean-url \" 'Shop.Test/wp-admin/' \""), "\"https://shop.test\"\n");
  EXPECT_EQ(dev("url-ok http://shop.test"), "false\n");
  EXPECT_EQ(dev("same-store https://www.shop.test/ http://shop.test"), "true\n");

  // Store 2 has no row yet, so renaming it also lists it. The rows added below and the labels in
  // the last check rely on that.
  EXPECT_EQ(dev("rename " + dir() + " --store 2 '  Wholesale   shop '"), "\"Wholesale shop\"\n");
  add("woo_stores", {{"id", 1}, {"name", "Main"}, {"active", 1}});
  add("orders", {{"order_id", "ORD-0001"}, {"status", "Pending"}});
  add("orders", {{"order_id", "ORD-0002"}, {"status", "Pending"}});
  add("woo_orders",
      {{"store_id", 2}, {"woo_id", 5}, {"number", "55"}, {"state", "imported"}, {"order_id", "ORD-0001"}});
  // The blanks around the store number are ignored and order ids match in any case, but the answer
  // repeats each id as it was typed. ORD-0002 has no import row and so isn't store 2's.
  EXPECT_EQ(dev("pick " + dir() + " ' 2 ' ord-0001 ORD-0002"), "{\"ord-0001\": true, \"ORD-0002\": false}\n");
  // "2.0" isn't taken as store 2: the answer is null, not a map of orders marked false.
  EXPECT_EQ(dev("pick " + dir() + " 2.0 ORD-0001"), "null\n");
  // The label shows the store's name and the order's number 55, not its woo_id 5. The id is given
  // in lower case, and the order without a store is absent.
  EXPECT_EQ(dev("order-stores " + dir()), "{\"ord-0001\": \"Wholesale shop #55\"}\n");
}

TEST_F(StoresDevTool, AddingTakingOffAndBringingBackStores) {
  add("woo_stores", {{"id", 1}, {"name", "Main"}, {"active", 1}});
  // Text where a number belongs. It must not stop the next id from being worked out of the ids in
  // use.
  meta("woo_store_last_id", "two");
  add("lots", {{"lot_id", "L-1"}, {"sku", "X"}, {"store_id", 3}, {"status", "Sold Out"}});
  // The highest id found is the lot's 3, although no store 3 is listed. Giving out 3 again would
  // hand that old lot to the new store.
  EXPECT_EQ(dev("add-store " + dir()), "4\n") << "after the lot's store 3; the noted text passed over";
  EXPECT_EQ(one("SELECT v FROM meta WHERE k = 'woo_store_last_id'").str(), "4");
  EXPECT_EQ(dev("add-store " + dir() + " Outlet"), "5\n");
  EXPECT_EQ(one("SELECT name FROM woo_stores WHERE id = 4").str(), "Store 4");
  // These become stores 6 and 7. With 1, 4 and 5 that makes five in use, so the next one is
  // refused.
  for (const char* name : {"Third", "Fourth"}) dev("add-store " + dir() + " " + name);
  EXPECT_EQ(refused("add-store " + dir() + " Sixth"), "Up to 5 stores can be connected.\n");
  EXPECT_EQ(one("SELECT COUNT(*) FROM woo_stores").as_int(), 5) << "nothing written";

  EXPECT_EQ(dev("leave-problem " + dir() + " 3"), "null\n") << "a sold-out lot on no open order";
  // One statement turns the lot into a reason to stay: no longer sold out, and now under store 5.
  conn->execute("UPDATE lots SET status = 'On Order', store_id = 5");
  EXPECT_EQ(dev("leave-problem " + dir() + " 5"),
            "\"Outlet still has 1 lot sold under it (its label): L-1. Move them to another store or Any store on "
            "their Edit pages first, so their vials don't get stranded.\"\n");
  conn->execute("DELETE FROM lots");

  meta("woo_settings:5", R"({"url": "https://outlet.test", "key": "ck_1"})");
  add("woo_orders", {{"store_id", 5}, {"woo_id", 1}, {"state", "waiting"}});
  add("sales_people", {{"name", "Kim"}, {"store_id", 5}});
  // The answer lists the sales people who were tied to the store. Its waiting order gets a problem
  // text, which bring-back later replaces.
  EXPECT_EQ(dev("let-go " + dir() + " --store 5"), "[\"Kim\"]\n");
  EXPECT_EQ(one("SELECT problem FROM woo_orders").str(), "The store was disconnected.");
  EXPECT_EQ(dev("store-at " + dir() + " www.outlet.test --store 7"), "{\"id\": 5, \"active\": false}\n");
  dev("add-store " + dir());  // store 8 in the freed place
  add("sales_people", {{"name", "Mo"}, {"store_id", 8}});
  // Store 5 comes back in place of 8, the new, empty one. Mo was tied to 8 and is therefore named.
  EXPECT_EQ(dev("bring-back " + dir() + " 5 8"), "[\"Mo\"]\n");
  EXPECT_EQ(one("SELECT state || ':' || problem FROM woo_orders").str(),
            "waiting:Waiting again: its store is back. It's tried again at the next check.");
  // Store 1 was not just added to fill a gap, so it can't be traded for a returning store.
  EXPECT_EQ(refused("bring-back " + dir() + " 5 1"),
            "Only a new, empty store makes way for a store coming back, and store 1 isn't one.\n");
  // Leaves 1, 4, 5 and 6 in use, which makes room for one more store under the limit of five.
  EXPECT_EQ(dev("let-go " + dir() + " --store 7"), "[]\n");
  EXPECT_EQ(dev("add-store " + dir()), "9\n") << "8 is never given out again";
  // The places are full with 1, 4, 5, 6 and 9. Putting 10 in 9's place keeps the count at five, so
  // the limit doesn't stand in the way.
  EXPECT_EQ(dev("new-store " + dir() + " --store 9"), "{\"id\": 10, \"moved\": []}\n")
      << "a different store in 9's place, with five in use";
  EXPECT_EQ(one("SELECT COUNT(*) FROM woo_stores WHERE active = 1").as_int(), 5);
}

TEST_F(StoresDevTool, SavingATabRollsBackOnAProblem) {
  add("woo_stores", {{"id", 1}, {"name", "Main"}, {"active", 1}});
  meta("woo_settings", R"({"url": "https://shop.test"})");
  // An order already imported under store 1, which must stay there when the tab is pointed at a
  // different store; the note after the successful save says so.
  add("woo_orders", {{"store_id", 1}, {"woo_id", 1}, {"state", "imported"}});
  add("promo_codes", {{"code", "SAVE5"}, {"active", 1}});
  // The same form is sent twice. It asks for a different store and for coupons managed by the app,
  // and with an active promo code the second part needs a tick that the first try leaves out.
  const std::string form = " url=https://other.test store_change=new secret=cs_1 coupons=app store_name=Outlet";
  EXPECT_EQ(refused("save-settings " + dir() + " --store 1" + form),
            "Coupons managed in this app makes each of your 1 active promo code (SAVE5) a coupon anyone can use at "
            "the store's checkout. Tick 'Yes, make them in the store' under Coupons and save again.\n");
  EXPECT_EQ(one("SELECT COUNT(*) FROM woo_stores").as_int(), 1) << "the new store is rolled back";
  // Store 1 must also still be in use: a rollback of just the new row would leave the business
  // with no store.
  EXPECT_EQ(one("SELECT active FROM woo_stores WHERE id = 1").as_int(), 1);
  // The tick is the one thing added. Store 1 is now let go, and the new store gets id 2.
  EXPECT_EQ(dev("save-settings " + dir() + " --store 1" + form + " coupons_ok=1"),
            "saved\n{\"notes\": [\"Main is disconnected, with its orders kept under it. Typing its address on a new "
            "store's tab brings it back.\"], \"made\": [2]}\n");
  EXPECT_EQ(one("SELECT name FROM woo_stores WHERE id = 2").str(), "Outlet");
  EXPECT_EQ(one("SELECT v FROM meta WHERE k = 'woo_settings:2'").str().find("cs_1"), std::string::npos)
      << "the secret only in its locked form";
}

TEST_F(StoresDevTool, ARefusedDetailsSaveNeverTouchesTheWorkingLogo) {
  add("woo_stores", {{"id", 1}, {"name", "Main"}, {"active", 1}});
  add("woo_stores", {{"id", 2}, {"name", "Outlet"}, {"active", 1}});
  // The two pictures differ in type as well as in bytes, so a replacement changes the stored
  // file's extension and both names can be looked for.
  const std::string png = kr::testing::make_png({4, 4, 8, 2, false, kr::testing::pattern(4, 4, 3)});
  const std::string jpg = kr::testing::make_jpeg(4, 4, 3, kr::testing::pattern(4, 4, 3));
  // The stored name is made of the store's number and the picture's type, not of the uploaded name
  // "first.png".
  EXPECT_EQ(dev("save-brand " + dir() + " --store 2 --logo " + file("first.png", png) + " name=Outlet"),
            R"({"logo_file": "storelogo2.png", "logo_mime": "image/png", "logo_ver": "1", "name": "Outlet"})"
            "\n");
  const std::string record = one("SELECT v FROM meta WHERE k = 'woo_settings:2'").str();
  const auto branding = kr::paths::branding_dir();
  EXPECT_EQ(read(branding / "storelogo2.png"), png);

  // Name and email are fine and the new picture is valid; the bad reply_to alone must hold all of
  // it back. If the picture were stored before the form was checked, the record would still name a
  // logo that had been replaced.
  EXPECT_EQ(refused("save-brand " + dir() + " --store 2 --logo " + file("second.jpg", jpg) +
                    " name=New 'email=a@x.test' 'reply_to=nope'"),
            "nope doesn't look like an email address.\n");
  EXPECT_EQ(read(branding / "storelogo2.png"), png) << "the working logo's file";
  EXPECT_FALSE(std::filesystem::exists(branding / "storelogo2.jpg"));
  EXPECT_EQ(one("SELECT v FROM meta WHERE k = 'woo_settings:2'").str(), record) << "its entries and logo_ver";

  // The version goes from 1 to 2, so the refused try in between used none up. The name isn't in
  // this form and stays.
  EXPECT_EQ(dev("save-brand " + dir() + " --store 2 --logo " + file("second.jpg", jpg) + " 'address=1 Outlet Rd'"),
            R"({"logo_file": "storelogo2.jpg", "logo_mime": "image/jpeg", "logo_ver": "2", "name": "Outlet", )"
            R"("address": "1 Outlet Rd"})"
            "\n");
  EXPECT_FALSE(std::filesystem::exists(branding / "storelogo2.png")) << "the new logo replaced the old";

  // The documents: store 2's orders get its details, mixed orders none.
  add("orders", {{"order_id", "W-1"}});
  add("orders", {{"order_id", "HERE-1"}});
  add("woo_orders", {{"store_id", 2}, {"woo_id", 1}, {"state", "imported"}, {"order_id", "W-1"}});
  EXPECT_EQ(dev("brand-store " + dir() + " W-1"), "2\n");
  // An order from outside the store turns the whole document back to the business's details.
  EXPECT_EQ(dev("brand-store " + dir() + " W-1 HERE-1"), "null\n");
  meta("company_name", "Biz");
  meta("company_phone", "555");
  // Store 2 has a name and an address, which cover the business's; the phone 555 is the
  // business's, since the store gave none. Fields neither of them filled come out as null.
  EXPECT_EQ(dev("with-brand " + dir() + " --store 2"),
            R"({"company_name": "Outlet", "company_address": "1 Outlet Rd", "company_email": null, )"
            R"("company_phone": "555", "company_website": null, "logo_file": "storelogo2.jpg", )"
            R"("logo_mime": "image/jpeg", "logo_ver": "2"})"
            "\n");
}

}  // namespace
