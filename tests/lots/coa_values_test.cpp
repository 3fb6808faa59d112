// Writing values chosen from a certificate onto a lot, its COA summary and
// the document's own lab report, against a real database.
#include "lots/coa_values.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "db/db.h"
#include "support/fixture.h"

namespace kr::lots {
namespace {

namespace t = kr::testing;

// Exercises _write_coa_values, which takes pairs of field and value and spreads them over the lot,
// its summary row and, when a document is given, that document's lab report. The tests check the
// columns, the log line, the commit and the single report kept for each document. field() finds a
// key in coa::FIELD_MAP and returns a pointer into that table; an unknown key records a test
// failure and gives null, so a misspelt key shows up by name.
const coa::FieldSpec* field(std::string_view key) {
  for (const auto& f : coa::FIELD_MAP)
    if (key == f.key) return &f;
  ADD_FAILURE() << "no field " << key;
  return nullptr;
}

// Lot L1 starts without a summary row, so the tests also see when a write creates one and when it
// doesn't.
class CoaValues : public t::FreshDb {
 protected:
  void SetUp() override {
    t::FreshDb::SetUp();
    add("products", {{"sku", Value("P")}, {"product_name", Value("Product P")}});
    add("lots", {{"lot_id", Value("L1")}, {"sku", Value("P")}, {"vials_received", Value(10)}});
    conn->commit();
  }
  int64_t document(const std::string& type) {
    const int64_t id =
        add("coa_files", {{"lot_id", Value("L1")}, {"doc_type", Value(type)}, {"filename", Value("c.pdf")}});
    conn->commit();
    return id;
  }
  std::string log() { return one("SELECT reconciliation_log FROM coa WHERE lot_id = 'L1'").text_or_empty(); }
};

TEST_F(CoaValues, NothingChosenWritesAndCommitsNothing) {
  const int64_t doc = document("COA");
  // This pending change is the probe: had the call committed anything, the rollback below could no
  // longer undo it.
  conn->execute("UPDATE lots SET notes = 'pending' WHERE lot_id = 'L1'");  // left uncommitted
  // The reviewed flag and a document are both given, yet with no values chosen neither may cause a
  // row or a review date.
  EXPECT_TRUE(_write_coa_values(*conn, "L1", {}, "Lead: ", true, doc).empty());
  conn->rollback();
  EXPECT_EQ(one("SELECT COUNT(*) FROM coa").as_int(), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM coa_reports").as_int(), 0);
  EXPECT_TRUE(one("SELECT notes FROM lots").is_none()) << "nothing was committed";
}

TEST_F(CoaValues, ValuesGoToTheirColumnsAndEachWriteIsOneLogLine) {
  auto applied = _write_coa_values(*conn, "L1",
                                   {{field("purity_pct"), Value(99.2)},
                                    {field("tested_mg"), Value(10.0)},
                                    {field("coa_number"), Value("C-7")},
                                    {field("mfg_date"), Value("2026-01-02")}},
                                   "First: ");
  // The descriptions come back in the order the values were chosen, and the log line below joins
  // the same texts with semicolons after the lead.
  EXPECT_EQ(applied, (std::vector<std::string>{"Peptide purity (%) = 99.2", "Net peptide content = 10.0",
                                               "COA number = C-7", "Manufacture date = 2026-01-02"}));
  auto lot = rows("SELECT purity_pct, tested_mg, mfg_date FROM lots")[0];
  EXPECT_EQ(lot["purity_pct"].as_real(), 99.2);
  EXPECT_EQ(lot["tested_mg"].as_real(), 10.0);
  EXPECT_EQ(lot["mfg_date"].str(), "2026-01-02");
  auto coa = rows("SELECT flag_status, purity_pct, coa_file, review_date FROM coa")[0];
  EXPECT_EQ(coa["flag_status"].str(), "Clean") << "a missing row starts clean";
  EXPECT_EQ(coa["purity_pct"].as_real(), 99.2) << "purity goes to both";
  EXPECT_EQ(coa["coa_file"].str(), "C-7");
  // The reviewed flag was left out of this call, so no review date is set.
  EXPECT_TRUE(coa["review_date"].is_none());
  EXPECT_EQ(log(),
            "First: Peptide purity (%) = 99.2; Net peptide content = 10.0; COA number = C-7; Manufacture date = "
            "2026-01-02");
  EXPECT_EQ(one("SELECT COUNT(*) FROM coa_reports").as_int(), 0) << "no document, no report";

  // A reviewed write touching only the lot still stamps the review date; its
  // line follows after exactly one line feed.
  _write_coa_values(*conn, "L1", {{field("expiration_date"), Value("2028-01-02")}}, "Second: ", true);
  EXPECT_EQ(one("SELECT review_date FROM coa").str(), clock::today());
  // The text from the first line feed to the end must equal this, which rules out a blank line
  // between the two entries and anything after the second.
  EXPECT_EQ(log().substr(log().find('\n')), "\nSecond: Expiration date = 2028-01-02");
  // With the rollback first, the date can be found just because the call had committed it.
  conn->rollback();
  EXPECT_EQ(one("SELECT expiration_date FROM lots").str(), "2028-01-02") << "committed";
}

TEST_F(CoaValues, ADocumentKeepsOneReportUpdatedInPlace) {
  // Shows which values call for a report. A COA number with a manufacture date makes none, while a
  // COA date alone makes one with no tests named. The last case is chosen as sterility, mass,
  // endotoxin but listed as mass, endotoxin, sterility, so the list has a fixed order of its own.
  struct Case {
    const char* type;
    std::vector<ChosenValue> chosen;
    const char* tests;  // nullptr: no value
    bool report;
  } cases[] = {
      {"COA", {{field("purity_pct"), Value(99.2)}}, "purity", true},
      {"COA", {{field("coa_number"), Value("N")}, {field("mfg_date"), Value("2026-01-01")}}, nullptr, false},
      {"COA", {{field("coa_date"), Value("2026-02-03")}}, nullptr, true},
      {"Retest",
       {{field("sterility_result"), Value("Pass")},
        {field("tested_mg"), Value(10.0)},
        {field("endotoxin_result"), Value("Pass")}},
       "mass, endotoxin, sterility",
       true},
  };
  for (const auto& c : cases) {
    // Clears the previous case's report, so the count below belongs to this case alone.
    conn->execute("DELETE FROM coa_reports");
    conn->commit();
    const int64_t doc = document(c.type);
    _write_coa_values(*conn, "L1", c.chosen, "x: ", false, doc, {});
    auto found = rows("SELECT * FROM coa_reports");
    ASSERT_EQ(found.size(), c.report ? 1u : 0u) << c.type;
    if (!c.report) continue;
    EXPECT_EQ(found[0]["file_id"].as_int(), doc);
    // The flag follows the document's type, not the values chosen.
    EXPECT_EQ(found[0]["retest"].as_int(), std::string(c.type) == "Retest" ? 1 : 0);
    if (c.tests)
      EXPECT_EQ(found[0]["tests"].str(), c.tests);
    else
      EXPECT_TRUE(found[0]["tests"].is_none());
  }
  // The last case's report is still there, since the clearing happens at the start of a round. The
  // mass is kept as text with its decimal, 10.0.
  EXPECT_EQ(one("SELECT mass_values FROM coa_reports").str(), "10.0");

  // Read again: the same row; a column the new reading lacks keeps its
  // value, `tests` follows the new reading, and who made it stays.
  const access::User vera(7, "vera", "Vera", "manager");
  const int64_t doc = document("COA");
  // Vera makes the report. The lab lot number goes into its batch column, which the second reading
  // doesn't mention.
  _write_coa_values(*conn, "L1", {{field("cdmo_lot_number"), Value("B-9")}, {field("purity_pct"), Value(98.0)}},
                    "a: ", false, doc, access::Viewer{&vera});
  const Value id = one("SELECT id FROM coa_reports WHERE file_id = ?", {Value(doc)});
  // Written with an empty viewer, so a changed created_by would show that the second write had
  // replaced the maker.
  _write_coa_values(*conn, "L1", {{field("identity_result"), Value("Pass")}}, "b: ", false, doc, {});
  auto again = rows("SELECT * FROM coa_reports WHERE file_id = ?", {Value(doc)});
  ASSERT_EQ(again.size(), 1u);
  // The same id, along with the batch and purity from the first reading, shows that the row was
  // updated and not made anew.
  EXPECT_EQ(again[0]["id"], id);
  EXPECT_EQ(again[0]["batch"].str(), "B-9");
  EXPECT_EQ(again[0]["purity_pct"].as_real(), 98.0);
  EXPECT_EQ(again[0]["identity_result"].str(), "Pass");
  // The purity value remains in its column but is no longer listed, because the second reading
  // held identity alone.
  EXPECT_EQ(again[0]["tests"].str(), "identity");
  EXPECT_EQ(again[0]["created_by"].str(), "vera");
}

}  // namespace
}  // namespace kr::lots
