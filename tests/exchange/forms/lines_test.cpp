// The free-text rules of form imports: name keys, money and plain amounts,
// product lists and charges.
#include "exchange/forms/lines.h"

#include <gtest/gtest.h>

#include <optional>

namespace kr::forms {
namespace {

// "NFT" goes with or without "of", but only when a blank and a name follow, so "NFT" alone and
// "NFT: Tiger" keep it. Runs of blanks become one space, and dashes and colons are trimmed from
// the ends. A name that is only a kit note leaves an empty key.
TEST(NameKey, KitNotesAndTheNftPrefixGoWhereverTheyStand) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"NFT of Tiger-10", "tiger-10"},
      {"NFT TIGER-10", "tiger-10"},
      {"NFT of R-10 (5 kits)", "r-10"},
      {"Semax (2 kit) 10mg", "semax 10mg"},
      {"(5 kits)", ""},
      {"", ""},
      {"NFT", "nft"},
      {"NFT: Tiger", "nft: tiger"},
      {"Box (kitten) x", "box (kitten) x"},
      {"  Tiger\t-10\n", "tiger -10"},
      {"nft   of  BPC", "bpc"},
      {"- Tiger :", "tiger"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(name_key(name), key) << name;
}

// _money takes what digits it can find, while _received accepts only a text that is an amount as a
// whole. The pairs show where they part: "25 EUR" is 25 to the first and nothing to the second,
// though USD is fine for both.
TEST(Amounts, MoneyAndPlainAmounts) {
  struct Case {
    std::string text;
    std::optional<double> money, received;
  };
  // For _money, "0x9f3a77" loses its letters and leaves 09377, which is 9377, and "1.999" is
  // rounded to cents, giving 2.
  const std::vector<Case> cases{
      {"$1,350.00", 1350, 1350},
      {"1,350.00 USD", 1350, 1350},
      {"usd 325", 325, 325},
      {"$325", 325, 325},
      {"0", 0, 0},
      {"123456789012", 123456789012.0, 123456789012.0},
      {"  42  ", 42, 42},
      {"1,35", 1.35, std::nullopt},                 // a decimal comma is no plain amount
      {"1.999", 2, std::nullopt},                   // nor are three decimals
      {"Sent 10/14/2026", 10142026, std::nullopt},  // a date is no plain amount
      {"0x9f3a77", 9377, std::nullopt},             // a hash's digits never make a plain amount
      {"-5", -5, std::nullopt},
      {"25 EUR", 25, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The optionals keep an amount of 0 apart from no amount: "0" must give 0, and "" must give
    // nothing.
    EXPECT_EQ(_money(c.text), c.money) << c.text;
    EXPECT_EQ(_received(c.text), c.received) << c.text;
  }
}

// A kit note multiplies the quantity and divides the price, so the line's worth stays the same.
// One order of 5 kits at 325 becomes 5 at 65, and 2 of 3 kits at 100 becomes 6 at 33.333333.
TEST(ProductList, LinesKitsAndTheTotal) {
  struct Case {
    const char* why;
    std::string text;
    // Each line is the name, the quantity and the price of one. The name keeps its kit note.
    std::vector<Line> lines;
    // Read only after the last group, with a capital T and as a plain number: "5.00" gives 5,
    // while "$1,365" gives none.
    std::optional<double> total;
  };
  // A name is the text between the end of the last group and the start of the next. A group
  // without a name gives no line but still moves that point on, or its text would end up in the
  // next name. Something that is no group, such as one with Size before Quantity, stays in the
  // name that follows.
  const std::vector<Case> cases{
      {"a kit count multiplies and divides",
       "NFT of R-10 (5 kits) (Amount: 325.00 USD, Quantity: 1)",
       {{"NFT of R-10 (5 kits)", 5, 65}},
       std::nullopt},
      {"to six decimals", "Box (3 kits) (Amount: 100, Quantity: 2)", {{"Box (3 kits)", 6, 33.333333}}, std::nullopt},
      {"a count of 1 changes nothing", "A (1 kit) (Amount: 10, Quantity: 2)", {{"A (1 kit)", 2, 10}}, std::nullopt},
      {"a longer kit note is no count",
       "A (5 kits of 10) (Amount: 10, Quantity: 2)",
       {{"A (5 kits of 10)", 2, 10}},
       std::nullopt},
      {"several lines, fields after the quantity, thousands commas, the total",
       "Tiger  (Amount: 1,350.00 USD, Quantity: 2, Size: big)\nShipping (Amount: 15, Quantity: 1) Total: $1,365",
       {{"Tiger", 2, 1350}, {"Shipping", 1, 15}},
       std::nullopt},
      {"a plain total", "X (Amount: 5, Quantity: 1) Total: 5.00", {{"X", 1, 5}}, 5},
      {"a group with no name moves the read position",
       "(Amount: 5, Quantity: 1) Y (Amount: 6, Quantity: 1)",
       {{"Y", 1, 6}},
       std::nullopt},
      {"a group right after another",
       "X (Amount: 5, Quantity: 1)(Amount: 6, Quantity: 1) Z (Amount: 7, Quantity: 1)",
       {{"X", 1, 5}, {"Z", 1, 7}},
       std::nullopt},
      {"a quantity of 0 gives no line", "X (Amount: 5, Quantity: 0)", {}, std::nullopt},
      {"an amount of only commas is 0", "X (Amount: ,., Quantity: 2)", {{"X", 2, 0}}, std::nullopt},
      {"a field between amount and quantity is no group",
       "A (Amount: 5 USD, Size: 1, Quantity: 1) B (Amount: 6, Quantity: 1)",
       {{"A (Amount: 5 USD, Size: 1, Quantity: 1) B", 1, 6}},
       std::nullopt},
      {"a total before the last group is none",
       "Total: 9 X (Amount: 5, Quantity: 1)",
       {{"Total: 9 X", 1, 5}},
       std::nullopt},
      {"no groups, still a total", "nothing here Total: 12", {}, 12},
      {"lower-case total", "X (Amount: 5, Quantity: 1) total: 5", {{"X", 1, 5}}, std::nullopt},
      {"digits of another script", "X (Amount: 5, Quantity: \u0663)", {{"X", 3, 5}}, std::nullopt},
      {"empty", "", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const Items got = parse_items(c.text);
    EXPECT_EQ(got.lines, c.lines) << c.why;
    EXPECT_EQ(got.total, c.total) << c.why;
  }
}

TEST(ProductList, AQuantityTooLargeIsRefusedNotWrapped) {
  // Twenty nines are more than a signed 64-bit integer can hold, about 9.22e18.
  EXPECT_THROW(parse_items("X (Amount: 5, Quantity: 99999999999999999999)"), LineError);
  // Each fits, the product does not.
  EXPECT_THROW(parse_items("X (4000000000 kits) (Amount: 5, Quantity: 4000000000)"), LineError);
}

// Charge words count only as whole words: "Coffee" ends in "fee" and "Cups" contains "ups", yet
// both are products. A testing line is no charge even when it says "fee".
TEST(Charges, WordsOptionKeysAndTestingLines) {
  const std::vector<std::pair<std::string, bool>> names{
      {"Shipping", true},    {"Membership", true}, {"Priority handling", true},     {"UPS ground", true},
      {"Coffee", false},     {"Cups", false},      {"COA testing fee", false},      {"Card fee", true},
      {"Add-on: box", true}, {"Tiger-10", false},  {"Tirz 30 (Ships Dec 1)", true},
  };
  for (const auto& [name, charge] : names) EXPECT_EQ(is_charge(name), charge) << name;

  Submission ez;
  ez.items = {{"Tirz 30 (Ships Dec 1)", 1, 10}, {"Shipping", 1, 5}, {"Tiger", 1, 5}};
  // There are fewer keys than items, and the second is empty, so the checks below cover a set key,
  // an empty one and a missing one.
  ez.item_keys = std::vector<std::string>{"ez-option:7", ""};
  // By its name alone this line is a charge, as the table above shows for "Ships". The option key
  // has to be looked at first.
  EXPECT_FALSE(is_charge_line(ez, 0, ez.items[0].name)) << "an option is a product whatever its name";
  EXPECT_TRUE(is_charge_line(ez, 1, ez.items[1].name));
  EXPECT_EQ(item_key(ez, 0, ez.items[0].name), "ez-option:7");
  EXPECT_EQ(item_key(ez, 1, "NFT Shipping"), "shipping") << "an empty entry goes by name";
  EXPECT_EQ(item_key(ez, 2, "NFT of Tiger"), "tiger") << "past the keys, by name";
}

}  // namespace
}  // namespace kr::forms
