// The documents from outside, through `kestrum-dev docs`: the file written
// whole and its download name printed, the logo taken from the branding
// folder beside the database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fixture.h"
#include "support/images.h"

namespace kr::pages {
namespace {

namespace t = kr::testing;
namespace fs = std::filesystem;

class DocsDev : public t::FreshDb {};

TEST_F(DocsDev, WritesTheDocumentAndPrintsItsName) {
  add("customers", {{"customer_id", "C-007"}, {"name", "***"}});
  add("orders", {{"order_id", "ORD-0001"},
                 {"order_date", "2026-03-01"},
                 {"customer_id", "C-007"},
                 {"status", "Pending"},
                 {"invoice_number", "INV-1001"},
                 {"shipping", 40}});
  add("payments", {{"order_id", "ORD-0001"}, {"date", "2026-03-02"}, {"amount", 40}});
  const fs::path branding = paths::db_path().parent_path() / "branding";
  fs::create_directories(branding);
  t::write_file(branding / "logo.png", t::make_png({8, 8, 8, 6, false, t::logo_pixels(8, 8)}));
  meta("logo_file", "logo.png");
  conn->commit();

  const std::string dev = "'" + std::string(KR_BINARY_DIR) + "/kestrum-dev' docs ";
  const std::string db = "'" + paths::db_path().string() + "' ";
  const fs::path out = data.path() / "out.pdf";
  struct Case {
    std::string args, name, heading;
  } cases[] = {
      {"invoice " + db + "ORD-0001", "Receipt INV-1001.pdf", "RECEIPT"},
      {"statement " + db + "C-007 --mode activity", "Statement C-007 " + clock::today() + ".pdf",
       "Full account history"},
      {"statement " + db + "C-007", "Statement C-007 " + clock::today() + ".pdf", "Open invoices"},
  };
  for (const auto& c : cases) {
    fs::remove(out);
    auto r = t::run(dev + c.args + " '" + out.string() + "' 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.name + "\n");
    const std::string pdf = t::read_file(out);
    EXPECT_NE(pdf.find("/Subtype /Image"), std::string::npos) << c.args;
    EXPECT_EQ(t::run("qpdf --check '" + out.string() + "' 2>&1").status, 0) << c.args;
    EXPECT_NE(t::run("pdftotext -raw '" + out.string() + "' -").out.find(c.heading), std::string::npos) << c.args;
  }
  auto missing = t::run(dev + "invoice " + db + "ORD-9 '" + out.string() + "' 2>&1");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("no order ORD-9"), std::string::npos) << missing.out;
}

// The statement record for a given day, as JSON: ages and buckets follow
// the day asked for, not the clock.
TEST_F(DocsDev, PrintsTheStatementRecordForADay) {
  add("customers", {{"customer_id", "C-007"}, {"name", "Ann"}});
  add("orders", {{"order_id", "ORD-0001"},
                 {"order_date", "2026-03-01"},
                 {"customer_id", "C-007"},
                 {"status", "Pending"},
                 {"shipping", 40}});
  add("orders", {{"order_id", "ORD-0002"}, {"customer_id", "C-007"}, {"status", "Cancelled"}, {"shipping", 9}});
  conn->commit();
  const std::string dev = "'" + std::string(KR_BINARY_DIR) + "/kestrum-dev' docs record '" + paths::db_path().string() +
                          "' C-007 --today 2026-04-15 2>&1";
  auto r = t::run(dev);
  ASSERT_EQ(r.status, 0) << r.out;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["today"], "2026-04-15");
  EXPECT_EQ(j["open_items"].size(), 1u);
  EXPECT_EQ(j["open_items"][0][1], 45);
  EXPECT_EQ(j["buckets"][1], nlohmann::json::array({"31\u201360 days", 40.0}));
  EXPECT_EQ(j["due"], 40.0);
  EXPECT_EQ(j["events"].size(), 1u) << "the cancelled order is left out";
}

}  // namespace
}  // namespace kr::pages
