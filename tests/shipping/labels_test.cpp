// The label services' upload file, byte for byte, and its parts.
#include "shipping/labels.h"

#include <gtest/gtest.h>

#include "seed.h"
#include "support/statements.h"
#include "wording/wording.h"

namespace {

namespace s = kr::shipping;
using kr::Value;

// Seeds three orders that put awkward input through every layout: O1 has a name that looks like a
// formula and a comma in its address, O2 has quotes in the name and a customer with no postal
// code, email or phone, and O3 names no customer and has no date. The tests compare whole files as
// text, so a changed seed value means changed literals.
class LabelExport : public kr::shipping_tests::Business {
 protected:
  void SetUp() override {
    Business::SetUp();
    // The expected files show what happens to these values: the name gets a leading apostrophe
    // because a spreadsheet would run text starting with an equals sign, the address loses its
    // outer blanks, "new york" becomes NY and the country becomes US.
    add("customers", {{"customer_id", "C-1"},
                      {"name", "=HYPERLINK(\"x\")"},
                      {"address_line1", " 1 Main St, Apt 2 "},
                      {"city", "Albany"},
                      {"ship_to_state", "new york"},
                      {"postal_code", "12207"},
                      {"country", "United States of America"},
                      {"email", "a@x.example"},
                      {"phone", "+1 (555) 010-0000"}});
    add("customers", {{"customer_id", "C-2"},
                      {"name", "Bob \"B\" Smith"},
                      {"address_line1", "9 Bay Rd"},
                      {"city", "Toronto"},
                      {"ship_to_state", "Ontario"},
                      {"country", "Canada "}});
    order("O1", "2026-05-01", "Pending", Value("C-1"));
    // With the Y line below, O1 comes to 2 × 12.50 + 1 × 25.00 = 50.00 and 3 vials.
    add("order_lines",
        {{"order_id", "O1"}, {"sku", "X"}, {"lot_id", "A"}, {"quantity", 2}, {"price_override", 12.5}, {"seq", 1}});
    add("order_lines",
        {{"order_id", "O1"}, {"sku", "Y"}, {"lot_id", "Y1"}, {"quantity", 1}, {"price_override", 25}, {"seq", 2}});
    // A line without a lot: the expected item lists and vial counts leave it out. O2 has nothing
    // else, so it shows 0 vials and no items.
    add("order_lines", {{"order_id", "O1"}, {"sku", "LAB"}, {"quantity", 1}, {"price_override", 0}, {"seq", 3}});
    order("O2", "2026-05-02", "Pending", Value("C-2"));
    add("order_lines", {{"order_id", "O2"}, {"sku", "LAB"}, {"quantity", 1}, {"price_override", 0}, {"seq", 1}});
    order("O3", "", "Pending");
  }
  // The ids are out of date order on purpose. Rows follow the order asked for, "nope" drops out
  // without an error, and "o1" finds O1 whatever its case.
  std::string csv(const std::string& fmt, const Value& weight = Value("6.5")) {
    return s::export_csv(*conn, {"O2", "nope", "o1", "O3"}, fmt, weight);
  }
};

TEST_F(LabelExport, GenericFileByteForByte) {
  // Lines end in CR LF, a cell is quoted only when it holds a comma or a quote, and quotes inside
  // it are doubled. The weight text 6.5 is written with two decimals here.
  EXPECT_EQ(csv("generic"),
            "Order,Order Date,Name,Address Line 1,Address Line 2,City,State,ZIP,Country,Email,Phone,Items,Vials,"
            "Weight (oz),Order Total\r\n"
            "O2,2026-05-02,\"Bob \"\"B\"\" Smith\",9 Bay Rd,,Toronto,Ontario,,Canada,,,,0,6.50,0.00\r\n"
            "O1,2026-05-01,\"'=HYPERLINK(\"\"x\"\")\",\"1 Main St, Apt 2\",,Albany,NY,12207,US,a@x.example,"
            "+1 (555) 010-0000,\"2 \u00d7 Product X, 1 \u00d7 Product Y\",3,6.50,50.00\r\n"
            "O3,,,,,,,,US,,,,0,6.50,0.00\r\n");
  // An unknown key is the generic layout.
  EXPECT_EQ(csv("ups"), csv("generic"));
}

TEST_F(LabelExport, PirateShipFileByteForByte) {
  // This layout writes the weight 6 without decimals, unlike the generic one.
  EXPECT_EQ(csv("pirateship", Value("6")),
            "Order ID,Name,Company,Address,Address Line 2,City,State,Zipcode,Country,Email,Phone,Weight (oz),"
            "Description\r\n"
            "O2,\"Bob \"\"B\"\" Smith\",,9 Bay Rd,,Toronto,Ontario,,Canada,,,6,\r\n"
            "O1,\"'=HYPERLINK(\"\"x\"\")\",,\"1 Main St, Apt 2\",,Albany,NY,12207,US,a@x.example,+1 (555) 010-0000,6,"
            "\"2 \u00d7 Product X, 1 \u00d7 Product Y\"\r\n"
            "O3,,,,,,,,US,,,6,\r\n");
}

TEST_F(LabelExport, ShipStationOneRowPerItem) {
  // O1 gives two rows, and each repeats the whole order's total of 50.00, so that column can't be
  // summed. O2 and O3 have no items to list but still get one row with empty item cells. A weight
  // of none leaves the last cell empty.
  EXPECT_EQ(csv("shipstation", Value()),
            "Order Number,Order Date,Recipient Name,Company,Address Line 1,Address Line 2,City,State,Postal Code,"
            "Country,Email,Phone,Item SKU,Item Name,Quantity,Item Unit Price,Order Total,Weight (oz)\r\n"
            "O2,2026-05-02,\"Bob \"\"B\"\" Smith\",,9 Bay Rd,,Toronto,Ontario,,Canada,,,,,,,0.00,\r\n"
            "O1,2026-05-01,\"'=HYPERLINK(\"\"x\"\")\",,\"1 Main St, Apt 2\",,Albany,NY,12207,US,a@x.example,"
            "+1 (555) 010-0000,X,Product X,2,12.50,50.00,\r\n"
            "O1,2026-05-01,\"'=HYPERLINK(\"\"x\"\")\",,\"1 Main St, Apt 2\",,Albany,NY,12207,US,a@x.example,"
            "+1 (555) 010-0000,Y,Product Y,1,25.00,50.00,\r\n"
            "O3,,,,,,,,,US,,,,,,,0.00,\r\n");
}

TEST_F(LabelExport, UnitsBusinessAndBatchedReads) {
  meta("count_word", "unit");
  kr::wording::RequestScope words([this]() -> kr::db::Connection& { return *conn; });
  // Counting starts after the seeding and the setting above, so only the export's own statements
  // are measured.
  kr::testing::StatementCounter counter(*conn);
  const std::string file = csv("generic");
  EXPECT_TRUE(
      file.starts_with("Order,Order Date,Name,Address Line 1,Address Line 2,City,State,ZIP,Country,Email,"
                       "Phone,Items,Units,"))
      << file.substr(0, 200);
  // Orders, customers and lines: one read each whatever the number of
  // orders (plus the count word's setting).
  EXPECT_LE(counter.count(), 4);
}

TEST(LabelParts, UnitPriceCountryAndShipTo) {
  // Prices keep at least two decimals and are rounded to six: 25 becomes 25.00, 0.125 keeps its
  // third digit, and 33.3333333 ends after six. None reads as zero.
  for (const auto& [in, out] : std::vector<std::pair<Value, std::string>>{{Value(33.3333333), "33.333333"},
                                                                          {Value(25), "25.00"},
                                                                          {Value(12.5), "12.50"},
                                                                          {Value(0.125), "0.125"},
                                                                          {Value(), "0.00"},
                                                                          {Value(0), "0.00"}})
    EXPECT_EQ(s::_unit_price(in), out) << in.repr();
  // Case, dots and outer blanks don't matter, and an empty country counts as US.
  for (const char* us : {"United States of America", "U.S.", "usa", "", " US "})
    EXPECT_EQ(s::_country_code(Value(us)), "US") << us;
  EXPECT_EQ(s::_country_code(Value()), "US");
  // A country that isn't recognised as US is passed on as written, only trimmed.
  EXPECT_EQ(s::_country_code(Value("Canada ")), "Canada");
  // Having no customer still gives all nine fields, which is the shape O3's row shows: empty text
  // with US as the country.
  const kr::Map none = s::ship_to(Value());
  EXPECT_EQ(none.get("country").str(), "US");
  EXPECT_EQ(none.get("name").str(), "");
  EXPECT_EQ(none.size(), 9u);
}

}  // namespace
