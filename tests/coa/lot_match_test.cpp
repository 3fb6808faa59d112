// Lot numbers compared with the scan look-alikes, and the ranking of lots
// against a real database made from the shipped schema; also through
// `kestrum-dev coa suggest`.
#include "coa/lot_match.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/num.h"
#include "support/fixture.h"

namespace coa = kr::coa;
namespace t = kr::testing;
using kr::Value;
using Strings = std::vector<std::string>;

TEST(SameLot, NormalAndScanForms) {
  EXPECT_EQ(coa::norm("Ab-123 / x.Y"), "ab123xy");
  EXPECT_EQ(coa::norm_scan("OILSZBG-x"), "0115289x");
  EXPECT_TRUE(coa::same_lot("B0S-1Z", "80s 12"));
  EXPECT_TRUE(coa::same_lot("Ab-123", "AB123"));
  EXPECT_FALSE(coa::same_lot("AB124", "AB123"));
  // An empty number matches nothing, not even another empty one; otherwise a certificate without a
  // lot number would match every lot that has none.
  EXPECT_FALSE(coa::same_lot("", "AB123"));
  EXPECT_FALSE(coa::same_lot("", ""));
}

// A fresh database with two products, to which each test adds its own lots. Scores are compared as
// text through summary(), so order, score and reasons are all checked at once.
class SuggestLots : public t::FreshDb {
 protected:
  void lot(const std::string& id, const std::string& sku, const std::string& cdmo_lot) {
    // An empty batch number is stored as null, which is how a lot without one is entered.
    add("lots", {{"lot_id", id},
                 {"sku", sku},
                 {"cdmo_lot_number", cdmo_lot.empty() ? Value() : Value(cdmo_lot)},
                 {"status", "Available"}});
  }
  void SetUp() override {
    FreshDb::SetUp();
    add("products", {{"sku", "BPC5"}, {"product_name", "Semaglow 5"}, {"retail_price", 100}});
    add("products", {{"sku", "TZ10"}, {"product_name", "Tirzalux 10"}, {"retail_price", 100}});
    conn->commit();
  }
  std::vector<coa::LotMatch> suggest(const std::string& lot_number, const std::string& filename,
                                     const std::string& coa_number = "") {
    coa::FieldRecord r;
    r.put("cdmo_lot_number", coa::FieldValue{lot_number}, 0.8, "e");
    r.put("coa_number", coa::FieldValue{coa_number}, 0.8, "e");
    return coa::suggest_lots(*conn, r, filename);
  }
  static std::string summary(const std::vector<coa::LotMatch>& got) {
    std::string out;
    for (const auto& m : got) {
      // The shortest exact form of the score is printed, so a sum that wasn't rounded would show
      // its stray digits and fail the comparison.
      out += m.lot.get("lot_id").str() + " " + kr::num::repr(m.score);
      for (const auto& w : m.why) out += " | " + w;
      out += "\n";
    }
    return out;
  }
};

TEST_F(SuggestLots, RulesInOrderWithThePrefix) {
  lot("L-EXACT", "TZ10", "AB-1234");
  lot("L-SCAN", "TZ10", "A8-I234");   // look-alikes: scan form a81234 = a81234
  lot("L-OVER", "TZ10", "XAB1234Q");  // contains the certificate's number
  lot("AB1234-2", "TZ10", "");        // the number in the lot ID
  lot("L-NONE", "TZ10", "ZZZ");
  lot("L-SCAN2", "TZ10", "0B-999");  // scan form 08999: no match
  // Only the first rule that fits a lot number counts: L-EXACT also contains the number but earns
  // no overlap reason. The prefix then adds 0.2, so 1.0 becomes 1.2 and 0.6 for the lot ID becomes
  // 0.8. XAB1234Q earns it without beginning with the number, while L-SCAN doesn't, because
  // look-alikes are not allowed for there.
  EXPECT_EQ(summary(suggest("ab 1234", "")),
            "L-EXACT 1.2 | CDMO lot number matches exactly | lot prefix matches\n"
            "L-SCAN 0.9 | CDMO lot number matches (allowing for scanning look-alikes)\n"
            // 0.7 + 0.2 is just under 0.9: the unrounded score ranks it after L-SCAN.
            "L-OVER 0.9 | CDMO lot number overlaps | lot prefix matches\n"
            "AB1234-2 0.8 | lot number appears in the lot ID | lot prefix matches\n");
}

TEST_F(SuggestLots, FileNameOnlyWithoutALotNumberAndTheBestSixInViewOrder) {
  lot("L-1", "BPC5", "BPC5-77");  // its batch number in the file name earns nothing without a lot number
  lot("L-2", "TZ10", "");
  // 0.3 for the SKU and 0.2 for the product name. "Semaglow" is enough for the product "Semaglow
  // 5"; the whole name needn't appear.
  EXPECT_EQ(summary(suggest("", "COA_bpc5_semaglow.pdf")),
            "L-1 0.5 | SKU appears in the filename | product name appears in the filename\n");
  // Lots that score nothing are left out, so an empty certificate and file name suggest none.
  EXPECT_EQ(summary(suggest("", "")), "");
  // With L-2 this makes eight lots tied at 0.2, two more than are returned.
  for (int i = 3; i <= 9; ++i) lot("L-" + std::to_string(i), "TZ10", "");
  auto got = suggest("", "tirzalux.pdf");
  ASSERT_EQ(got.size(), 6u);
  Strings ids;
  for (const auto& m : got) ids.push_back(m.lot.get("lot_id").str());
  // The expected order is read from the view itself, so the test holds whatever order the view
  // gives. L-1 is skipped because its product isn't in the file name.
  Strings view_order;
  for (const auto& row : rows("SELECT lot_id FROM v_lot"))
    if (row[0].str() != "L-1" && view_order.size() < 6) view_order.push_back(row[0].str());
  EXPECT_EQ(ids, view_order);
  EXPECT_EQ(got[0].score, 0.2);
  EXPECT_EQ(got[0].lot.size(), 8u);
}

TEST_F(SuggestLots, AllFourReasonsAndRules) {
  lot("L-A", "BPC5", "Q77-1");
  lot("L-B", "TZ10", "Q77-1");
  // All reasons add up: 1.0 + 0.2 + 0.3 + 0.2 = 1.7 for L-A. L-B has the same batch number but
  // another product, and stops at 1.2.
  EXPECT_EQ(summary(suggest("q77 1", "bpc5 semaglow q77.pdf")),
            "L-A 1.7 | CDMO lot number matches exactly | lot prefix matches | SKU appears in the filename | product "
            "name appears in the filename\n"
            "L-B 1.2 | CDMO lot number matches exactly | lot prefix matches\n");
  // Rule c through the COA number alone.
  lot("L-C", "TZ10", "ZX9");
  // The lot number "nothing" fits no lot, but the normalised COA number "coazx92" contains "zx9".
  EXPECT_EQ(summary(suggest("nothing", "", "COA-ZX9-2")), "L-C 0.7 | CDMO lot number overlaps\n");
}

TEST_F(SuggestLots, TheDevToolListsTheRankedLots) {
  lot("L-A", "BPC5", "Q77-1");
  // The tool runs as a separate process with its own connection, and would not see a lot that is
  // still uncommitted.
  conn->commit();
  // Only the value is given, without confidence or evidence, and the tool must accept that.
  t::write_file(data.path() / "fields.json", R"({"cdmo_lot_number": {"value": "Q77-1"}})");
  auto r = t::run(std::string(KR_BINARY_DIR) + "/kestrum-dev coa suggest " + kr::paths::db_path().string() + " " +
                  (data.path() / "fields.json").string() + " x.pdf");
  ASSERT_EQ(r.status, 0) << r.out;
  auto j = kr::json::loads(r.out);
  ASSERT_TRUE(j) << r.out;
  ASSERT_EQ(j->size(), 1u);
  EXPECT_EQ((*j)[0]["score"], 1.2);
  EXPECT_EQ((*j)[0]["lot"]["lot_id"], "L-A");
  EXPECT_EQ((*j)[0]["why"].dump(), R"(["CDMO lot number matches exactly","lot prefix matches"])");
}
