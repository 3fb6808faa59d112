// `kestrum-dev import` on files a person might pick: each refusal with its
// exact text and nothing written, what a re-import would lose, and a run
// that stops after the reloaded tables were committed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "import_fixture.h"
#include "support/workbooks.h"

namespace kr::importer {
namespace dev_test {

using nlohmann::json;

// Runs the built program as a process of its own, so it sees only what the test has committed;
// that is why the tests commit before calling it. A wrong exit status is reported with the
// arguments and the whole output. Parsing is told not to throw, so output that isn't JSON comes
// back as a discarded value and the test carries on to its own checks.
json dev(const std::string& args, int want_status) {
  auto r = kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev import " + args);
  EXPECT_EQ(r.status, want_status) << args << "\n" << r.out;
  return json::parse(r.out, nullptr, false);
}

// The fixture's file name holds a space ("Inventory 2026.xlsx"), so without the quotes the command
// would get two arguments.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

TEST_F(ImportTest, OpenRefusesWhatIsntTheInventoryWorkbookWithItsExactText) {
  // A committed row that must still be there after all the refusals; an empty table couldn't show
  // that nothing was erased.
  conn->execute("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Kept')");
  conn->commit();
  const auto dir = data.path();
  kr::testing::write_file(dir / "notes.xlsx", "just some text\n");
  kr::testing::Parts many;
  // The refusal quotes this count as "2,001 parts", so the loop bound and the expected text have
  // to change together.
  for (int i = 0; i < 2001; ++i) many.emplace_back("p" + std::to_string(i) + ".xml", "<a/>");
  kr::testing::write_file(dir / "many.xlsx", kr::testing::zip_of(many));
  // Each variant starts from a new, complete book, so the change passed in is the sole reason for
  // its refusal.
  auto variant = [&](const std::string& name, const std::function<void(kr::testing::InventoryBook&)>& change) {
    kr::testing::InventoryBook b;
    change(b);
    b.write(dir / name);
  };
  variant("no_headline.xlsx", [](auto& b) { b.drop_tab("P&L").drop_tab("Dashboard"); });
  variant("no_dashboard.xlsx", [](auto& b) { b.drop_tab("Dashboard"); });
  // Tab names must match to the letter: another case here, or a trailing blank in the next book,
  // both count as a missing 'Orders' tab.
  variant("lower.xlsx", [](auto& b) { b.rename_tab("Orders", "orders"); });
  variant("spaced.xlsx", [](auto& b) { b.rename_tab("Orders", "Orders "); });
  variant("slash.xlsx", [](auto& b) { b.rename_tab("Vendor _ CDMO", "Vendors"); });
  // With four tabs gone the answer is no longer a list of missing names, as it is for one or two,
  // but that this isn't the inventory workbook.
  variant("four.xlsx",
          [](auto& b) { b.drop_tab("Orders").drop_tab("Order Lines").drop_tab("Customers").drop_tab("Expenses"); });

  const std::string missing_orders =
      "That workbook is missing the 'Orders' tab, so it can't be imported. Nothing was changed.";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"notes.xlsx", "That file couldn't be opened as an Excel workbook (.xlsx)."},
      {"many.xlsx", "That workbook can't be read: it holds 2,001 parts."},
      {"no_headline.xlsx",
       "That workbook is missing the 'P&L' and 'Dashboard' tabs, so it can't be imported. Nothing was changed."},
      {"no_dashboard.xlsx",
       "That workbook is missing the 'Dashboard' tab, so it can't be imported. Nothing was changed."},
      {"lower.xlsx", missing_orders},
      {"spaced.xlsx", missing_orders},
      {"slash.xlsx", "That workbook is missing the 'Vendor _ CDMO' tab, so it can't be imported. Nothing was changed."},
      {"four.xlsx",
       "That isn't the inventory workbook: it doesn't have the expected tabs (Inventory (Lots), Orders, Order Lines, "
       "Customers and so on). Nothing was changed."},
  };
  for (const auto& [name, text] : cases)
    EXPECT_EQ(dev("open " + quoted(dir / name), 1).value("error", ""), text) << name;

  book.write(file);
  // Opening an intact workbook only reports its tabs; the checks below show that it loads nothing
  // either.
  auto opened = dev("open " + quoted(file), 0);
  EXPECT_EQ(opened["tabs"].size(), 12u);
  EXPECT_EQ(opened["tabs"][5], "Vendor _ CDMO");
  // A path that isn't there at all is no workbook refusal.
  EXPECT_EQ(dev("open " + quoted(dir / "absent.xlsx"), 1).value("unreadable", false), true);
  auto c = other();
  EXPECT_EQ(count("customers", c.get()), 1);
  EXPECT_TRUE(db::get_meta(*c, "imported_from").is_none());
}

TEST_F(ImportTest, RunReportsWhetherItStoppedBeforeOrAfterTheCommit) {
  conn->execute("INSERT INTO refunds (order_id, amount) VALUES ('ORD-1', 5)");
  conn->commit();
  // A re-import would drop nothing but the refund, and the count is worded in the singular.
  EXPECT_EQ(dev("would-lose", 0), json::parse(R"(["1 refund"])"));
  book.row("Product Catalog", 4, {"ABC-1", "Alpha"});
  // The lot gets no date, which gives the finished run its single warning, on date_received.
  book.cells("Inventory (Lots)", 4, {{1, "L1"}, {2, "ABC-1"}, {14, 5.0}});
  book.write(file);
  // Without --allow-loss the refund alone stops the run before anything is written.
  auto refused = dev("run " + quoted(file), 1);
  EXPECT_EQ(refused["stage"], "before");
  EXPECT_EQ(refused["error"].get<std::string>().rfind("Not imported, and nothing was changed: ", 0), 0u);

  // Writing the findings fails: the reloaded tables are already in.
  conn->execute(
      "CREATE TRIGGER refuse_findings BEFORE INSERT ON import_reconciliation BEGIN SELECT RAISE(ABORT, 'findings "
      "refused'); END");
  // The trigger has to be committed, or the separate process would never meet it.
  conn->commit();
  // The name given with --source is what gets stored as imported_from, not the name of the file
  // that was read.
  auto stopped = dev("run " + quoted(file) + " --allow-loss --source 'Old book.xlsx'", 1);
  EXPECT_EQ(stopped["stage"], "after");
  EXPECT_EQ(stopped["error"], "findings refused");
  auto c = other();
  EXPECT_EQ(count("lots", c.get()), 1);
  EXPECT_EQ(count("refunds", c.get()), 1);  // not one of the emptied tables
  EXPECT_EQ(db::get_meta(*c, "imported_from"), Value("Old book.xlsx"));

  conn->execute("DROP TRIGGER refuse_findings");
  conn->commit();
  // The tables already hold the lot from the stopped run; loading again replaces it, so the count
  // stays at 1.
  auto done = dev("run " + quoted(file) + " --allow-loss", 0);
  EXPECT_EQ(done["summary"]["counts"]["lots"], 1);
  ASSERT_EQ(done["summary"]["warnings"].size(), 1u);
  EXPECT_EQ(done["summary"]["warnings"][0]["field"], "date_received");
  EXPECT_EQ(done["findings"].size(), 1u);
}

}  // namespace dev_test
}  // namespace kr::importer
