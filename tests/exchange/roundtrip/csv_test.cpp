// CSV files read as an upload: names to tabs, decoding, the app's own
// apostrophe protection undone, and files for one tab adding up.
#include "exchange/roundtrip/csv.h"

#include <gtest/gtest.h>

#include "cell_literals.h"
#include "sheet/csv_read.h"

namespace kr::roundtrip {
namespace {

using namespace literals;

TEST(CsvNames, FileNamesToTabs) {
  // The folder, the ending, the case and a copy number such as (1) play no part. A tab's name at
  // the start is enough, so orders_lines.csv goes to orders; the leading 2026 doesn't get in the
  // way, but the "my" of my_orders_export.csv does. nullptr stands for no tab.
  const std::pair<const char*, const char*> cases[] = {
      {"order_lines.csv", "order_lines"},
      {"Order lines.csv", "order_lines"},
      {"Payments (1).csv", "payments"},
      {"orders (2).CSV", "orders"},
      {"lines.csv", "order_lines"},
      {"items.csv", "order_lines"},
      {"Sales people's payments.csv", "sales_payments"},
      {"returned_units.csv", "returned_items"},
      {"Returned vials.csv", "returned_items"},
      {"QC & write-offs.csv", "qc_entries"},
      {"2026 orders export.csv", "orders"},
      {"orders_lines.csv", "orders"},
      {"lots_coas.csv", "lots"},
      {"uploads/Inventory (lots).txt", "lots"},
      {"state_tax_rates.csv", "tax_rates"},
      {"my_orders_export.csv", nullptr},
      {"customer_list.csv", nullptr},
      {"notes.csv", nullptr},
      {".csv", nullptr},
      {"", nullptr},
  };
  for (const auto& [name, tab] : cases) {
    SCOPED_TRACE(name);
    const auto got = table_for_csv(name);
    // The text after << is built only when the expectation fails, so *got is never read from an
    // empty optional.
    if (tab)
      EXPECT_EQ(got, std::optional<std::string>(tab));
    else
      EXPECT_FALSE(got) << *got;
  }
}

TEST(CsvText, Decoding) {
  // The byte order mark goes only from the very start; later in the text it stays. In these
  // literals a \x escape runs on through every hex digit, so a letter from a to f right after one
  // would be swallowed.
  EXPECT_EQ(csv_text("\xEF\xBB\xBForder_id\r\n"), "order_id\r\n");
  EXPECT_EQ(csv_text("a\xEF\xBB\xBF"), "a\xEF\xBB\xBF");
  // A lone E9 is not valid UTF-8, so the bytes are read as Windows-1252. Byte 81 has no character
  // there and becomes U+FFFD, while the strict decode_cp1252 gives up on the whole text.
  EXPECT_EQ(csv_text("Ren\xE9"), "Ren\u00e9");
  EXPECT_EQ(csv_text("x\x81y\x80"), "x\uFFFDy\u20AC");
  EXPECT_EQ(sheet::decode_cp1252("x\x81"), std::nullopt);
}

TEST(CsvText, Cells) {
  // The apostrophe goes before =, @ and +x, but stays before -5 and the phone number, and before a
  // plain word. Spaces alone become none, and " 12 " is trimmed yet remains text.
  const std::pair<const char*, Cell> cases[] = {
      {"'=SUM(A1:A3)", T("=SUM(A1:A3)")},
      {"'@home", T("@home")},
      {"'+x", T("+x")},
      {"'-5", T("'-5")},
      {"'+1 (555) 123-4567", T("'+1 (555) 123-4567")},
      {"'Tis", T("'Tis")},
      {"'", T("'")},
      {"   ", NONE},
      {" 12 ", T("12")},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(show(_csv_cell(raw)), show(want)) << raw;
}

TEST(CsvFiles, ReadAsAnUpload) {
  const std::string header = "order_id,notes\r\n";
  // Records with nothing but commas and spaces vanish without a note, while one with notes but no
  // order_id is skipped with one. A picked tab overrides the file name but has to match exactly:
  // "Orders" is not taken for orders.
  auto [data, notes] = read_csvs({
      {"orders.csv", header + "ORD-1,\"two\nlines, and \"\"quotes\"\"\"\r\n,,\r\n   ,  \r\nORD-2,'=1+1\r\n",
       std::nullopt},
      {"notes.csv", header + "ORD-3,x\n", std::nullopt},
      {"notes.csv", header + "ORD-4,picked\n", std::string("orders")},
      {"Orders (1).csv", header + ",no key\n", std::nullopt},
      {"payments.csv", "id,order_id\n", std::nullopt},
      {"refunds.csv", "", std::nullopt},
      {"bad.csv", header + "ORD-9\n", std::string("Orders")},
  });
  ASSERT_TRUE(data.find("orders"));
  const Rows& orders = *data.find("orders");
  // ORD-1 and ORD-2 come from orders.csv and ORD-4 from the file with a picked tab, in upload
  // order.
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[0].get("notes"), T("two\nlines, and \"quotes\""));
  EXPECT_EQ(orders[1].get("notes"), T("=1+1"));
  EXPECT_EQ(orders[2].get("order_id"), T("ORD-4"));
  EXPECT_EQ(data.tabs.size(), 1u);
  EXPECT_FALSE(data.from);
  EXPECT_FALSE(data.downloaded);
  const std::string unknown =
      ": couldn't tell which tab it's for. Name it after a tab (e.g. orders.csv, order_lines.csv) or pick the tab "
      "when uploading.";
  // Files that gave no rows share one closing note. Orders (1).csv is named twice, as its only row
  // was skipped; the wholly empty refunds.csv isn't named at all.
  EXPECT_EQ(notes, (Notes{"notes.csv" + unknown, "A row on 'Orders (1).csv' had no order_id and was skipped.",
                          "bad.csv" + unknown, "Empty tabs left as they are: 'Orders (1).csv', 'payments.csv'."}));
}

TEST(CsvFiles, TheReadersOpenPoints) {
  // A lone carriage return ends a record; a stray quote in an unquoted field
  // is a character; a quote left open closes at the end.
  auto [data, notes] = read_csvs({{"orders.csv", "order_id,notes\rORD-1,5\" tall\rORD-2,\"open", std::nullopt}});
  const Rows& orders = *data.find("orders");
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].get("notes"), T("5\" tall"));
  EXPECT_EQ(orders[1].get("notes"), T("open"));
  // A field past the reader's limit ends the whole read.
  EXPECT_THROW(read_csvs({{"orders.csv", "order_id\n" + std::string(sheet::FIELD_LIMIT + 1, 'x'), std::nullopt}}),
               sheet::CsvError);
  // So does a file of more records than a tab may hold.
  std::string many = "state\n";
  // The header counts as a record too, so this many rows is one over the limit. Cutting the last
  // three characters, one "CO" and its line end, brings the file to exactly the limit.
  for (size_t i = 0; i < MAX_CSV_RECORDS; ++i) many += "CO\n";
  EXPECT_THROW(read_csvs({{"tax_rates.csv", many, std::nullopt}}), Error);
  many.resize(many.size() - 3);
  EXPECT_EQ(read_csvs({{"tax_rates.csv", many, std::nullopt}}).first.find("tax_rates")->size(), MAX_CSV_RECORDS - 1);
}

}  // namespace
}  // namespace kr::roundtrip
