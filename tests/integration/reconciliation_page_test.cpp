// The Reconciliation page on the real server: present only with the
// workbook tools, the stored findings errors first with their counts, the
// workbook's text shown as text, and only for those who see money.
#include <gtest/gtest.h>

#include <algorithm>

#include "as_person.h"

namespace kr::integration {
namespace reconciliation_page_test {

// Seeds six reconciliation rows in the database and reads them back through the page over HTTP, as
// an owner and as a read-only user. The server and the owner's browser are members, so both exist
// before SetUp inserts the rows. The page answers 404 until an environment variable or a meta row
// opens it, so the tests arrange that first and then check the status or where marker texts stand
// in the body.
class ReconciliationPage : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* ins =
        "INSERT INTO import_reconciliation (run_at, scope, entity, field, workbook, app, delta, severity, detail) "
        "VALUES ('2026-01-01T10:00:00', ?, ?, ?, ?, ?, NULL, ?, ?)";
    // The rows go in out of page order, so a page that merely kept insertion order would fail. A
    // null pointer is bound as SQL NULL, which leaves the matched lot L2 without a detail text.
    const std::vector<std::vector<const char*>> rows = {
        {"lot", "L2", "vials_sold", "5", "4", "ok", nullptr},
        {"order", "O-2", "subtotal", "5", "4", "error", "second error"},
        {"headline", "workbook", "Vials sold", "3", "1", "info", "allowance"},
        {"data", "O-9", "status", "<b>Shipped</b>", "Pending", "warn", "<script>alert(1)</script>"},
        {"lot", "L1", "vials_sold", "5", "4", "error", "first error"},
        {"lot", "L1", "lot_revenue", "5", "4", "error", "the field sorts first"},
    };
    for (const auto& r : rows) {
      db::Params p;
      for (const char* v : r) p.push_back(v ? Value(v) : Value());
      run(ins, p);
    }
  }
  AppServer s{every_page};
  Browser br = browser(s, make_user("boss", "owner"));
};

TEST_F(ReconciliationPage, OnlyWithTheWorkbookToolsAndOnlyForMoney) {
  EXPECT_EQ(br.get("/reconciliation")->status, 404);
  {
    // The variable is set for this block alone. The 404 after it shows the page closing again, and
    // the meta row then opens it without the variable.
    kr::testing::EnvVar on("KR_WORKBOOK_IMPORT", "1");
    EXPECT_EQ(br.get("/reconciliation")->status, 200);
    Browser reader = browser(s, make_user("rita", "read_only"));
    auto refused = reader.get("/reconciliation");
    EXPECT_NE(refused->status, 200);
    EXPECT_EQ(refused->body.find("first error"), std::string::npos);
    auto posted = send(br, "/reconciliation");
    EXPECT_EQ(posted->status, 405);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM import_reconciliation"), Value(6));
  }
  EXPECT_EQ(br.get("/reconciliation")->status, 404);
  run("INSERT INTO meta (k, v) VALUES ('imported_from', 'Inventory.xlsx')");
  EXPECT_EQ(br.get("/reconciliation")->status, 200);
}

TEST_F(ReconciliationPage, ErrorsFirstThenByScopeEntityAndFieldWithTheCounts) {
  kr::testing::EnvVar on("KR_WORKBOOK_IMPORT", "1");
  auto r = br.get("/reconciliation");
  ASSERT_EQ(r->status, 200);
  const std::string& body = r->body;
  // A missing mark gives npos, the largest size_t, which in last place would still count as
  // sorted; hence the separate check on each mark.
  std::vector<size_t> at;
  for (const char* mark :
       {"the field sorts first", "first error", "second error", "&lt;script&gt;", "allowance", "L2</td>"}) {
    at.push_back(body.find(mark));
    EXPECT_NE(at.back(), std::string::npos) << mark;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_EQ(body.find("<script>alert"), std::string::npos);
  EXPECT_NE(body.find("&lt;b&gt;Shipped&lt;/b&gt;"), std::string::npos);
  for (const char* count : {"3 errors", "1 warning", "1 explained", "1 matched"})
    EXPECT_NE(body.find(count), std::string::npos) << count;
}

}  // namespace reconciliation_page_test
}  // namespace kr::integration
