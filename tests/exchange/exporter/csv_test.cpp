// The CSV exports written from a real database: the bytes of one file, and
// the zip of them all read back with libzip.
#include "exchange/exporter/csv.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "exchange/exporter/fetch.h"
#include "exchange/exporter/looks.h"
#include "exchange/exporter/snapshot.h"
#include "support/fixture.h"
#include "support/zip_bytes.h"
#include "vocab/vocab.h"

namespace kr::exporter {
namespace {

namespace t = kr::testing;

// Fills a fresh database, then checks one source's CSV byte for byte and the zip of all sources
// entry by entry. The zip tests commit their setup before exporting, and the single-source tests
// read through the connection that wrote the rows. AfterSnapshot runs a callback in the middle of
// an export, which is how a concurrent write and a failure part way are staged.
const std::string NOTICE_LINE = "\"# " + std::string(RUO_NOTICE) + "\"\r\n";

class CsvExport : public t::FreshDb {};

TEST_F(CsvExport, AnEmptySourceIsTheNoticeAndTheHeader) {
  EXPECT_EQ(table_csv(*conn, "import_reconciliation"),
            NOTICE_LINE + "id,run_at,scope,entity,field,workbook,app,delta,severity,detail\r\n");
}

TEST_F(CsvExport, ValuesAsStoredGuardedAndQuotedOnlyWhereNeeded) {
  // id, date, category, payee_vendor, amount, notes
  struct Case {
    int64_t id;
    Value payee, amount, notes;
    const char* line;
  } cases[] = {
      {1, Value("=1+1"), Value(0.1 + 0.2), Value(), "1,,,'=1+1,0.3,"},
      {2, Value("@home"), Value(2.5), Value("\tx"), "2,,,'@home,2.5,'\tx"},
      {3, Value("-abc"), Value(int64_t{40}), Value("+1 (555) 010-0000"), "3,,,'-abc,40.0,+1 (555) 010-0000"},
      {4, Value("-12.5"), Value(1e-7), Value("#1"), "4,,,-12.5,0.0,#1"},
      {5, Value("+abc"), Value(0.000001), Value("a, \"b\"\nc"), "5,,,'+abc,1e-06,\"a, \"\"b\"\"\nc\""},
      {6, Value("=\"x,y\""), Value(-5.0), Value("\rz"), "6,,,\"'=\"\"x,y\"\"\",-5.0,\"'\rz\""},
      {40, Value("Acme"), Value(123456789.1234567), Value(), "40,,,Acme,123456789.123457,"},
  };
  for (const auto& c : cases)
    add("expenses", {{"id", Value(c.id)}, {"payee_vendor", c.payee}, {"amount", c.amount}, {"notes", c.notes}});
  // Inserted after id 40, yet expected before it, which shows that rows come out by id and not by
  // insertion. The three bytes are A, 0xFF and an apostrophe.
  conn->execute("INSERT INTO expenses (id, payee_vendor, amount) VALUES (7, X'41FF27', 40)");
  std::string want = NOTICE_LINE + "id,date,category,payee_vendor,amount,notes\r\n";
  // Id 40 is held back so that the blob row, id 7, can go in ahead of it.
  for (const auto& c : cases)
    if (c.id < 40) want += std::string(c.line) + "\r\n";
  want += "7,,,\"b\"\"A\\xff'\"\"\",40.0,\r\n";  // a blob as its bytes' written form
  want += std::string(cases[6].line) + "\r\n";
  EXPECT_EQ(table_csv(*conn, "expenses"), want);
}

TEST_F(CsvExport, EntryNamesFollowTheTitles) {
  // Spaces become underscores, an ampersand becomes "and" and parentheses are dropped, while
  // hyphens and apostrophes stay.
  const std::pair<const char*, const char*> cases[] = {
      {"Inventory (Lots)", "Inventory_Lots.csv"},
      {"QC & Write-Offs", "QC_and_Write-Offs.csv"},
      {"Sales People's Payments", "Sales_People's_Payments.csv"},
      {"Returned Vials", "Returned_Vials.csv"},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(csv_entry_name(title), name);
}

TEST_F(CsvExport, TheZipHoldsEveryTableThenTheFindingsThenTheReadMe) {
  // Noon plus 150 minutes and 7 seconds is the 14:30:07 expected in the read-me.
  clock::Pin pin(t::local_noon(2026, 11, 5) + std::chrono::minutes(150) + std::chrono::seconds(7));
  meta("company_name", "Acme Research Supply");
  add("orders", {{"order_id", Value("ORD-1")}, {"status", Value("Pending")}, {"ship_date", Value("2026-11-01")}});
  conn->commit();
  std::vector<std::string> want;
  for (const auto& [title, source] : vocab::EXPORT_TABLES) want.push_back(csv_entry_name(title));
  {
    const auto entries = t::unzip_bytes(all_csv_zip(*conn));
    auto names = t::names_of(entries);
    // Thirty-five tables and the read-me; the findings table is empty, so it has no entry yet.
    ASSERT_EQ(names.size(), 36u);
    EXPECT_EQ(names.back(), "README.txt");
    names.pop_back();
    EXPECT_EQ(names, want);
    for (const auto& e : entries) EXPECT_TRUE(e.deflated) << e.name;
    EXPECT_EQ(t::entry(entries, "Orders.csv").data, table_csv(*conn, "v_order"));
    EXPECT_NE(t::entry(entries, "Orders.csv").data.find("ORD-1,"), std::string::npos);
    EXPECT_EQ(t::entry(entries, "README.txt").data,
              "Acme Research Supply — full dataset export\r\n2026-11-05T14:30:07\r\n\r\n" + std::string(RUO_NOTICE) +
                  "\r\n\r\nDerived columns in these files were computed at export time from stored\r\n"
                  "fields. They are not stored values and cannot drift from their inputs.\r\n");
  }
  // A single finding is enough to add the findings entry, which goes between the last table and
  // the read-me.
  add("import_reconciliation", {{"scope", Value("lot")}, {"severity", Value("error")}});
  conn->commit();
  const auto names = t::names_of(t::unzip_bytes(all_csv_zip(*conn)));
  ASSERT_EQ(names.size(), 37u);
  EXPECT_EQ(names[35], "Import_Reconciliation.csv");
  EXPECT_EQ(names[36], "README.txt");
}

TEST_F(CsvExport, TheZipIsOneMomentOfTheData) {
  add("products", {{"sku", Value("P")}, {"product_name", Value("P")}});
  conn->commit();
  {
    auto other = upgrade::init_db();
    // The second connection commits once the export has its snapshot, so neither the order nor its
    // line may show up in the zip. The enclosing block ends the hook before the next export, which
    // must see both.
    AfterSnapshot during([&](db::Connection&) {
      other->execute("INSERT INTO orders (order_id) VALUES ('LATE')");
      other->execute("INSERT INTO order_lines (order_id, sku, quantity) VALUES ('LATE', 'P', 1)");
      other->commit();
    });
    const auto first = t::unzip_bytes(all_csv_zip(*conn));
    for (const char* name : {"Orders.csv", "Order_Lines.csv"})
      EXPECT_EQ(t::entry(first, name).data.find("LATE"), std::string::npos) << name;
  }
  const auto next = t::unzip_bytes(all_csv_zip(*conn));
  for (const char* name : {"Orders.csv", "Order_Lines.csv"})
    EXPECT_NE(t::entry(next, name).data.find("LATE"), std::string::npos) << name;
}

TEST_F(CsvExport, AFailurePartWayGivesNoZipAndLeavesTheConnectionUsable) {
  // The view is dropped in the copy being exported, so the export fails when it needs that view,
  // and the query on the original connection still finds it.
  AfterSnapshot during([](db::Connection& copy) { copy.execute("DROP VIEW v_payment"); });
  EXPECT_THROW(all_csv_zip(*conn), db::DbError);
  EXPECT_TRUE(one("SELECT COUNT(*) FROM v_payment").is_int());
}

}  // namespace
}  // namespace kr::exporter
