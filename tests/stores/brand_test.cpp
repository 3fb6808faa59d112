// A store's own details: how the tab's fields are cleaned and cut, the
// address refusals, the logo's version, which store a document belongs to
// and what is laid over the business's details.
#include "stores/brand.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "db/db.h"
#include "stores/current.h"
#include "stores/settings.h"
#include "support/fixture.h"

namespace {

namespace st = kr::stores;
using kr::Map;
using kr::Value;

// Details go in through st::save_brand and st::set_brand_logo and come back out as JSON text, so a
// test compares a whole record at once, with the order of its entries as well as their values.
// State the save functions wouldn't produce is planted straight into the database with add and
// meta. Two readers serve different ends: brand() shows what callers of store_brand get, while
// record() shows the stored text itself, which proves that a refused save wrote nothing. The later
// tests build stores and orders, then ask which store's details a document takes and how they
// cover the business's own.
class StoreBrand : public kr::testing::FreshDb {
 protected:
  std::string brand(int64_t sid = 1) { return kr::json::dumps(Value(st::store_brand(*conn, sid))); }
  std::string record(const std::string& key = "woo_settings") { return kr::db::get_meta(*conn, key).text_or_empty(); }
  // Without a store only the orders row is written, so the order has no import row tying it to a
  // store. An empty reship_of is stored as null, not as an empty text.
  void order(const std::string& id, std::optional<int64_t> store, const std::string& reship_of = "") {
    add("orders", {{"order_id", id}, {"reship_of", reship_of.empty() ? Value() : Value(reship_of)}});
    if (store)
      add("woo_orders", {{"store_id", *store}, {"woo_id", next_woo++}, {"state", "imported"}, {"order_id", id}});
  }
  // Counts up so that every imported row of a test gets its own woo_id, whichever store it is
  // under.
  int64_t next_woo = 1;
};

TEST_F(StoreBrand, FieldsAreCleanedAndCutInCharacters) {
  const std::string e80(79, 'e');
  // A save answers nullopt when it went through and the refusal's text when it didn't. ASSERT
  // stops the test here, since what follows reads the record this save makes.
  ASSERT_EQ(st::save_brand(*conn, Map{{"name", "  Blue\n  Vial   Shop \t"},
                                      {"address", " 1 Main  St\r\n\r\n  Suite 2\r\n"},
                                      {"phone", "\u00a0555  0100\u3000"},
                                      {"website", "   "},
                                      {"email", "a@shop.test, b@shop.test"},
                                      {"email_name", std::string(100, 'x')}}),
            std::nullopt);
  // Runs of blanks in the name shrink to one space, while the address keeps its double space and
  // the indent of its second line; its CRLFs become plain line breaks and the closing one goes.
  // The entries have an order of their own: email stands before phone although the form lists
  // phone first.
  EXPECT_EQ(brand(), R"({"name": "Blue Vial Shop", "address": "1 Main  St\n\n  Suite 2", )"
                     R"("email": "a@shop.test, b@shop.test", "phone": "555 0100", "email_name": ")" +
                         std::string(80, 'x') + R"("})")
      << "one line but for the address, Unicode blanks trimmed, blank fields left out";

  // Limits count characters: a name of 100 two-byte letters keeps 80.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\u00e9";
  std::string address;
  for (int i = 0; i < 500; ++i) address += "\u4e2d";
  ASSERT_EQ(st::save_brand(*conn, Map{{"name", wide}, {"address", address}}), std::nullopt);
  const Map b = st::store_brand(*conn, 1);
  EXPECT_EQ(b.get("name").str().size(), 160u);
  // Each of these letters takes three bytes in UTF-8, so 1200 bytes are 400 characters: the
  // address has a longer limit than the name, whose 160 bytes are 80 letters of two bytes.
  EXPECT_EQ(b.get("address").str().size(), 1200u);
  EXPECT_EQ(b.get("phone").str(), "555 0100") << "a field the form lacks stays";

  // The cut comes after the trim: a cut value may end in a space.
  ASSERT_EQ(st::save_brand(*conn, Map{{"name", std::string(79, 'n') + " tail"}, {"phone", ""}}), std::nullopt);
  // The sent name has 79 letters, a space and "tail", 84 characters in all. Cutting at 80 leaves
  // the 79 letters and the space, which a second trim would have taken off.
  EXPECT_EQ(st::store_brand(*conn, 1).get("name").str(), std::string(79, 'n') + " ");
  EXPECT_FALSE(st::store_brand(*conn, 1).contains("phone")) << "sent blank: removed";
}

TEST_F(StoreBrand, AddressesThatDontLookLikeOnesAreRefusedAndNothingChanges) {
  ASSERT_EQ(st::save_brand(*conn, Map{{"name", "Shop"}, {"email", "info@shop.test"}}), std::nullopt);
  // Puts entries in the record that no form below carries, so a refused save that rebuilt the
  // record from its form would show as a difference.
  st::set_brand_logo(*conn, st::BrandLogo{"storelogo1.png", "image/png"});
  // The raw text is kept rather than the parsed details, so even a rewrite with the same values in
  // another order would be noticed.
  const std::string before = record();
  // 140 characters long. The expected message quotes the first 120, which are all the letter a, so
  // the part from the @ on doesn't appear in it.
  const std::string long_one = std::string(130, 'a') + "@shop.test";
  // The first row mixes a good name and a good address with one bad address, and the message
  // quotes the whole field with its blanks tidied. The third row has two bad fields and expects
  // the email to be named, not the reply_to.
  struct Case {
    Map form;
    std::string problem;
  } cases[] = {
      {Map{{"name", "New"}, {"email", " sales@shop.test;  nobody "}},
       "sales@shop.test; nobody doesn't look like an email address."},
      {Map{{"reply_to", "reply at shop"}}, "reply at shop doesn't look like an email address."},
      {Map{{"email", "bad"}, {"reply_to", "worse"}}, "bad doesn't look like an email address."},
      {Map{{"email", long_one}}, std::string(120, 'a') + " doesn't look like an email address."},
  };
  for (const auto& c : cases) {
    // brand_problem only reports and save_brand acts, so both must give the same words for the
    // same form. The rows share one record, so a write slipping through in one row would also fail
    // the rows after it.
    EXPECT_EQ(st::brand_problem(*conn, c.form), c.problem);
    EXPECT_EQ(st::save_brand(*conn, c.form), c.problem);
    EXPECT_EQ(record(), before) << c.problem << ": every detail as it was, the valid ones and the logo too";
  }
  // The stored email is checked even when the form doesn't carry it.
  kr::db::set_meta(*conn, "woo_settings", Value(R"({"brand": {"email": "not-an-address"}})"));
  // The form holds a good name and no email, so the refusal can only come from the stored value.
  // That value had to be planted past save_brand, which turns such an address down.
  EXPECT_EQ(st::save_brand(*conn, Map{{"name", "Shop"}}), "not-an-address doesn't look like an email address.");
}

TEST_F(StoreBrand, TheLogoVersionCountsOnAndSurvivesARemoval) {
  std::vector<std::string> seen;
  // Passing nullopt takes the logo away. The whole record is kept after each step, so the four
  // steps can be compared in one go at the end.
  auto step = [&](std::optional<st::BrandLogo> logo) {
    st::set_brand_logo(*conn, logo);
    seen.push_back(brand());
  };
  step(st::BrandLogo{"storelogo1.png", "image/png"});
  step(st::BrandLogo{"storelogo1.jpg", "image/jpeg"});
  step(std::nullopt);
  step(st::BrandLogo{"storelogo1.webp", "image/webp"});
  // The versions run 1, 2, 2, 3. A removal drops the file and its type but leaves the number, so
  // the next logo gets 3; starting over at 1 would give two different logos the same version. In
  // the last record logo_ver comes first because it was the one entry left when the file and type
  // were added again.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"({"logo_file": "storelogo1.png", "logo_mime": "image/png", "logo_ver": "1"})",
                      R"({"logo_file": "storelogo1.jpg", "logo_mime": "image/jpeg", "logo_ver": "2"})",
                      R"({"logo_ver": "2"})",
                      R"({"logo_ver": "3", "logo_file": "storelogo1.webp", "logo_mime": "image/webp"})",
                  }));
  ASSERT_EQ(st::save_brand(*conn, Map{{"name", "Shop"}}), std::nullopt);
  EXPECT_NE(brand().find(R"("logo_file": "storelogo1.webp")"), std::string::npos) << "a details save keeps the logo";
}

TEST_F(StoreBrand, TheStoreOfADocumentsOrders) {
  add("woo_stores", {{"id", 1}, {"name", "Main"}, {"active", 1}});
  add("woo_stores", {{"id", 2}, {"name", "Outlet"}, {"active", 1}});
  add("woo_stores", {{"id", 3}, {"name", "Plain"}, {"active", 1}});
  // One filled detail is enough for a store to count as having details; the blank email_name next
  // to it doesn't matter. Store 3 below has a blank name and nothing else.
  meta("woo_settings:2", R"({"brand": {"name": "Outlet Co", "email_name": ""}})");
  meta("woo_settings:3", R"({"brand": {"name": ""}})");
  order("S2-A", 2);
  order("S2-B", 2);
  order("S2-R", std::nullopt, "S2-A");  // a reship of a store order
  order("S1-A", 1);
  order("S3-A", 3);
  order("HERE", std::nullopt);
  // A want of nullopt means the document carries the business's own details. In the first row
  // "s2-b" finds its order despite the case, and S2-R has no import row of its own but counts for
  // store 2 through the order it reships. One order from elsewhere, as in the second and third
  // rows, is enough to lose the store.
  struct Case {
    std::vector<Value> orders;
    std::optional<int64_t> want;
  } cases[] = {
      {{"S2-A", "s2-b", "S2-R"}, 2},
      {{"S2-A", "HERE"}, std::nullopt},
      {{"S2-A", "S1-A"}, std::nullopt},
      {{"HERE"}, std::nullopt},
      {{}, std::nullopt},
      {{"S1-A"}, std::nullopt},  // a store without details
      {{"S3-A"}, std::nullopt},  // details all blank
  };
  for (const auto& c : cases) {
    std::string names;
    for (const auto& o : c.orders) names += o.str() + " ";
    EXPECT_EQ(st::brand_store(*conn, c.orders), c.want) << names;
    // With three active stores listed, telling brand_store that there are several must change
    // nothing against letting it find out by itself.
    EXPECT_EQ(st::brand_store(*conn, c.orders, true), c.want) << names << "(several given)";
  }
  // The caller's word wins over the table: three stores are active here, yet false makes the same
  // order that gave 2 above give none.
  EXPECT_EQ(st::brand_store(*conn, {Value("S2-A")}, false), std::nullopt) << "the caller says one store";
  conn->execute("UPDATE woo_stores SET active = 0 WHERE id <> 2");
  // Together with the update before it this leaves store 2 as the sole active store and the sole
  // one with imported orders, so there is nothing left to tell apart.
  conn->execute("DELETE FROM woo_orders WHERE store_id <> 2");
  EXPECT_EQ(st::brand_store(*conn, {Value("S2-A")}), std::nullopt) << "a single store: the business's details";
}

TEST_F(StoreBrand, OnlyWhatTheStoreFilledInIsLaidOver) {
  // Holds a key that no brand detail maps to, "other", to show that unrelated entries come
  // through. Its logo_ver of 9 can't be confused with a store's own count, which starts at 1.
  const Map business{{"company_name", "Biz"},
                     {"company_address", "1 Biz Rd"},
                     {"company_email", "biz@x.test"},
                     {"company_phone", "555"},
                     {"logo_file", "logo.png"},
                     {"logo_mime", "image/png"},
                     {"logo_ver", "9"},
                     {"other", "kept"}};
  // Store 0 hands the business's map back as it is. Comparing the JSON text covers the order of
  // the entries too.
  EXPECT_EQ(kr::json::dumps(Value(st::with_brand(*conn, business, 0))), kr::json::dumps(Value(business)));
  EXPECT_EQ(kr::json::dumps(Value(st::with_brand(*conn, business, 2))), kr::json::dumps(Value(business)))
      << "a store never set up";
  meta("woo_settings:2", R"({"brand": {"name": "Outlet", "email": "o@x.test", "email_name": "Outlet team"}})");
  // Replaced values stay in the place the business's entry had. The address and phone, which this
  // store left out, still come from the business.
  EXPECT_EQ(kr::json::dumps(Value(st::with_brand(*conn, business, 2))),
            R"({"company_name": "Outlet", "company_address": "1 Biz Rd", "company_email": "o@x.test", )"
            R"("company_phone": "555", "logo_file": "logo.png", "logo_mime": "image/png", "logo_ver": "9", )"
            R"("other": "kept"})")
      << "the business logo with a store without one; the sender name is laid over nothing";
  meta("woo_settings:2", R"({"brand": {"logo_file": "storelogo2.png"}})");
  const Map logo = st::with_brand(*conn, business, 2);
  // The store's record names a logo file without type or version. The version comes out as 1 and
  // not as the business's 9, so a store's logo isn't paired with the version of another picture.
  EXPECT_EQ(logo.get("logo_file").str() + logo.get("logo_mime").str() + logo.get("logo_ver").str(),
            "storelogo2.pngimage/png1");
  // The record written just before replaced the whole earlier one, so the name "Outlet" is gone
  // and the business's name shows again.
  EXPECT_EQ(logo.get("company_name").str(), "Biz");
}

}  // namespace
