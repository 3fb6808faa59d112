// kestrum-dev woo on a seeded data folder, as an operator checks what the
// intake would make of a store order: matches, the customer, payment and
// lots, the kept record (read back against python3's json.dumps) and news.
#include "dev_tool.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/testing.h"
#include "woo_db.h"

namespace {

using kr::Value;

using WooDevTool = kr::testing::WooDevToolOn<kr::testing::WooDb>;

TEST_F(WooDevTool, MatchKeysEachLineAndMakesTheTestingProductOnlyWhenNeeded) {
  // The fresh database comes with a Testing service product. With it gone, the counts below show
  // when the tool makes one of its own.
  conn->execute("DELETE FROM products WHERE product_type = 'Testing service'");
  product("Ab-10");
  product("AB-KIT");
  product("DEL-1");
  product("testing");
  add("woo_sku_map", {{"store_id", 1}, {"woo_key", "product:12"}, {"sku", "AB-KIT"}, {"unit", "kit"}});
  add("woo_sku_map", {{"store_id", 1}, {"woo_key", "name:old serum"}, {"sku", "DEL-1"}});
  // The five lines take different routes to a key. A SKU is trimmed and lowercased (sku:ab-10).
  // Variation 12 has a saved row, which beats its SKU. No SKU and a product_id of 0 leave the
  // name. An unknown SKU stays unmatched, and a blank one falls back to product_id 9.
  const std::string plain = file("plain.json", R"({"id": 1, "line_items": [
      {"sku": "  aB-10 ", "name": "Peptide", "product_id": 3, "variation_id": 0},
      {"sku": "AB-10", "name": "Peptide kit", "product_id": 3, "variation_id": 12},
      {"sku": "", "name": " Old Serum ", "product_id": 0},
      {"sku": "NOPE-1", "name": "Mystery", "product_id": 8},
      {"sku": " ", "name": "", "product_id": 9}]})");
  EXPECT_EQ(dev("match " + dir() + " " + plain), js(R"([
      {"key": "sku:ab-10", "sku": "Ab-10"},
      {"key": "product:12", "sku": "AB-KIT"},
      {"key": "name:old serum", "sku": "DEL-1"},
      {"key": "sku:nope-1", "name": "Mystery", "problem": "SKU NOPE-1 isn't in your Catalog"},
      {"key": "product:9", "name": "a product", "problem": "it has no SKU in the store"}])"));
  EXPECT_EQ(one("SELECT COUNT(*) FROM products WHERE product_type = 'Testing service'").as_int(), 0);

  // With no SKU and no product id the key comes from the name, and "Custom COA" reads as a testing
  // charge, so this order makes the product that the plain one did not.
  const std::string charge = file("charge.json", R"({"id": 2, "line_items": [
      {"sku": "", "name": "Custom COA", "product_id": 0}]})");
  EXPECT_EQ(dev("match " + dir() + " " + charge), js(R"([{"key": "name:custom coa", "sku": "TESTING-1"}])"))
      << "a product named testing in another case holds TESTING";
  EXPECT_EQ(one("SELECT product_type FROM products WHERE sku = 'TESTING-1'").str(), "Testing service")
      << "committed by the tool";
  EXPECT_EQ(dev("match " + dir() + " " + file("empty.json", R"({"id": 3, "line_items": []})")),
            js(R"([{"key": "", "name": "", "problem": "it has no products"}])"));
  // The words are matched whole: "Coastal" begins with coa and "Retesting" ends in testing, yet
  // neither counts.
  EXPECT_EQ(dev("testing 'Custom COA' Coastal 'Lab tests' Retesting"), js("[true, false, true, false]"));

  // Both products carry the import's note, but only F-1 has a name that looks like testing, so F-2
  // stays as it is.
  product("F-1", "COA fee", {{"notes", "Made by the WooCommerce import"}});
  product("F-2", "Peptide", {{"notes", "Made by the WooCommerce import"}});
  EXPECT_EQ(dev("fix-testing " + dir()), js(R"(["F-1"])"));
  EXPECT_EQ(dev("fix-testing " + dir()), js("[]"));
  // rfind with position 0 is a prefix test; the rest of the message depends on the temporary
  // folder.
  EXPECT_EQ(raw("match " + dir() + " '" + (*files / "none.json").string() + "'", 1).rfind("Can't read ", 0), 0u);
}

TEST_F(WooDevTool, CustomerPaymentAndAllocation) {
  add("customers",
      {{"customer_id", "C-004"}, {"name", "Ann Lee"}, {"email", "ann@example.test"}, {"status", "Active"}});
  // The email matches Ann's despite its spaces and capitals. 2.675 has no exact double and sits
  // just below the half cent, so it rounds to 2.67. "1,000.00" doesn't read as a number because of
  // its comma and becomes 0.0, as the amounts left out do.
  const std::string ann = file("ann.json", R"({"id": 60, "number": "1060", "customer_id": 5,
      "payment_method_title": "Zelle", "payment_method": "bacs", "total": "2.675", "discount_total": "1,000.00",
      "billing": {"first_name": "Ann", "email": " ANN@example.test "}})");
  const Json found = dev("customer " + dir() + " " + ann);
  EXPECT_EQ(found["customer_id"], "C-004");
  EXPECT_EQ(found["made_new"], false);
  EXPECT_EQ(found["link"]["by_email"], 1) << "linked unconfirmed";
  EXPECT_TRUE(found["details"][0]["note_only"].get<bool>());

  const Json pay = dev("payment " + dir() + " " + ann);
  EXPECT_EQ(pay["payment_method"], "Zelle");
  EXPECT_EQ(pay["money"], js(R"({"total": 2.67, "discount_total": 0.0, "shipping_total": 0.0, "total_tax": 0.0,
                                 "refunded": 0.0})"));
  EXPECT_EQ(pay["address"]["name"], "Ann");

  const std::string fresh = file("new.json", R"({"id": 61, "billing": {"first_name": "Neu", "company": "Co",
      "email": "neu@example.test", "city": "Reno"}})");
  // Nobody has this email, so a customer is made with the number after C-004. The company in the
  // billing address makes it B2B.
  const Json made = dev("customer " + dir() + " " + fresh);
  EXPECT_EQ(made["customer_id"], "C-005");
  EXPECT_EQ(made["customer"]["customer_type"], "B2B");
  EXPECT_EQ(made["customer"]["notes"], "Added from WooCommerce order #61");
  EXPECT_EQ(one("SELECT COUNT(*) FROM customers").as_int(), 2) << "committed";

  product("P");
  add("lots",
      {{"lot_id", "A"}, {"sku", "P"}, {"vials_received", 3}, {"status", "Available"}, {"date_received", "2026-01-01"}});
  add("lots", {{"lot_id", "B"},
               {"sku", "P"},
               {"vials_received", 10},
               {"status", "Available"},
               {"date_received", "2026-01-02"},
               {"store_id", 2}});
  // Lots are used from the oldest received. A gives its 3 vials and B, the last, takes the other
  // 12 although it received 10, so the allocation still adds up to 15.
  EXPECT_EQ(dev("allocate " + dir() + " P 15"),
            js(R"({"forms_scope": null, "allocation": [["A", 3.0], ["B", 12.0]]})"));
  store(1);
  store(2);
  // With two stores set up, the forms scope is 0 and store 2's lot B is left out. Lot A is then
  // the last one and takes all 5, over its 3.
  EXPECT_EQ(dev("allocate " + dir() + " P 5 --scope forms"), js(R"({"forms_scope": 0, "allocation": [["A", 5.0]]})"));
  EXPECT_EQ(dev("allocate " + dir() + " P 5 --first b --store 2")["allocation"], js(R"([["B", 5.0]])"));
}

TEST_F(WooDevTool, TheKeptCopyIsWhatPythonWrites) {
  // The values are picked for where JSON writers differ: accents, an emoji beyond 16 bits
  // (json.dumps escapes it as a surrogate pair), 1e16 (written 1e+16) and empty containers. The
  // empty number falls back to the id, 70.
  const std::string text =
      R"({"id": 70, "number": "", "status": "processing", "total": "19.90", "date_created": "2026-10-11T14:03:27",
          "billing": {"first_name": "Zoë", "last_name": "Ñandú 😀"}, "line_items": [{"price": 9.95, "qty": 2}],
          "n": 1e16, "meta_data": [], "_links": {}})";
  const std::string order = file("order.json", text);
  const Json kept = dev("keep " + dir() + " " + order + " state=waiting history=0");
  EXPECT_EQ(kept["number"], "70");
  EXPECT_EQ(kept["customer"], "Zoë Ñandú 😀");
  EXPECT_EQ(kept["created"], "2026-10-11 14:03");
  auto py =
      kr::testing::run(std::string(KR_TEST_PYTHON) +
                       " -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1]))))' " + order);
  // GTEST_SKIP returns from the test body, so the checks below it run only where python3 does.
  if (py.status != 0) GTEST_SKIP() << "python3 is not here to compare with";
  EXPECT_EQ(kept["data"], py.out);
  EXPECT_EQ(dev("row " + dir() + " 70")["data"], py.out);
  EXPECT_EQ(dev("row " + dir() + " 71"), Json());
  EXPECT_EQ(raw("keep " + dir() + " " + order + " woo_id=9", 1), "A store order record has no column woo_id.\n");

  // An order of exactly 200,000 characters is kept whole; one more and it
  // goes without its plugin data and links.
  for (size_t extra : {0, 1}) {
    Json w = js(R"({"id": 71, "pad": "", "meta_data": [{"key": "k", "value": "v"}], "_links": {"self": []}})");
    // The size is measured while pad is still empty, so filling it brings the text to exactly
    // 200,000 characters, or 200,001 when extra is 1.
    w["pad"] = std::string(200000 + extra - kr::json::dumps(w).size(), 'a');
    const std::string big = file("big.json", kr::json::dumps(w));
    const Json row = dev("keep " + dir() + " " + big);
    const auto back = kr::json::parse(row["data"].get<std::string>());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->contains("meta_data"), extra == 0) << extra;
    EXPECT_EQ(back->contains("_links"), extra == 0) << extra;
  }
}

TEST_F(WooDevTool, NewsIsNotedOnce) {
  // Refund 31 was sent to the store from here, so it isn't news when the store lists it. The
  // refunds noted below are 10.00 + 5.50 = $15.50 without its 99, the sign of a total making no
  // difference.
  add("woo_refund_push", {{"refund_id", 1}, {"store_id", 1}, {"woo_id", 80}, {"woo_refund_id", "31"}});
  dev("keep " + dir() + " " + file("was.json", R"({"id": 80, "total": "100.00", "refunds": []})") + " state=imported");
  const std::string now = file("now.json", R"({"id": 80, "total": "1234.5",
      "refunds": [{"id": 30, "total": "-10.00"}, {"id": 31, "total": "-99"}, {"id": 32, "total": "5.50"}]})");
  const Json first = dev("news " + dir() + " " + now);
  // One note is for the refunds and one for the changed total. ASSERT stops the test here, before
  // the indexing below could reach past the end.
  ASSERT_EQ(first["added"].size(), 2u) << first;
  EXPECT_EQ(first["added"][0].get<std::string>().rfind("Refunded $15.50 in the store on ", 0), 0u);
  EXPECT_NE(first["added"][1].get<std::string>().find(", from $100.00 to $1,234.50: check the order"),
            std::string::npos);
  // The first run leaves its mark on the kept record, so the same order compared again adds
  // nothing while the attention text stays.
  const Json again = dev("news " + dir() + " " + now);
  EXPECT_EQ(again["added"], Json::array()) << "however often it runs";
  EXPECT_EQ(again["attention"], first["attention"]);
  EXPECT_EQ(raw("news " + dir() + " " + file("none.json", R"({"id": 81})"), 1),
            "No record of store order 81 is kept here.\n");
}

}  // namespace
