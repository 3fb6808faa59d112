// COA verify links, trouble per lot, the roll-up of lab reports and the
// release from Quarantine, on a real database made from the shipped schema.
#include "calc/stock/coa.h"

#include <gtest/gtest.h>

#include "calc/stock_fixture.h"

namespace calc = kr::calc;
using kr::Value;
using kr::stocktest::Cols;
using kr::stocktest::StockTest;
using Links = std::map<std::string, std::string>;

namespace {

// Tests what is shown and decided from a lot's certificates. The helpers fill three tables:
// coa_files for documents, coa_reports for single lab reports and coa for the summary of a lot.
// roll_up_coa condenses the reports into the summary, coa_trouble and coa_release judge a summary,
// and coa_verify_links picks the link to show from typed links and documents. Each test inserts
// its rows first, then calls the rule and checks what it returns or writes.
struct Coa : StockTest {
  // The date in the expected reconciliation log line, 2026-03-15, comes from this pin.
  kr::clock::Pin pin{kr::stocktest::local_noon(2026, 3, 15)};
  void SetUp() override {
    // This override replaces the base SetUp, so the base's work is done only if it is called here.
    StockTest::SetUp();
    product("P");
  }
  // Returns the new row's id, which a report can carry as file_id to tie itself to the document.
  int64_t file(const std::string& lot_id, const std::string& type, const std::string& url, int published,
               const std::string& at) {
    return add(
        "coa_files",
        {{"lot_id", lot_id}, {"doc_type", type}, {"source_url", url}, {"published", published}, {"uploaded_at", at}});
  }
  // more is a copy, so putting lot_id in front does not change the caller's list.
  void summary(const std::string& lot_id, Cols more = {}) {
    more.insert(more.begin(), {"lot_id", lot_id});
    add("coa", more);
  }
  void report(const std::string& lot_id, Cols more) {
    more.insert(more.begin(), {"lot_id", lot_id});
    add("coa_reports", more);
  }
  // A column name cannot be bound to a ? mark, so it is joined into the SQL text, while the lot id
  // is bound.
  Value coa(const std::string& col, const std::string& lot_id) {
    return one("SELECT " + col + " FROM coa WHERE lot_id = ?", {Value(lot_id)});
  }
};

// With neither flag, a typed link comes first and then the newest document, published or not.
// Setting the fourth argument keeps links of unpublished documents out. Setting the third as well
// drops lots without a published COA or Retest: L2 has only a hidden COA and L4 only a published
// letter, so both disappear.
TEST_F(Coa, VerifyLinksDependOnWhoMaySeeThem) {
  lot("L1", "P", 10);
  file("L1", "COA", "https://lab/old", 1, "2026-01-01 10:00");
  file("L1", "COA", "https://lab/new", 1, "2026-01-05 10:00");
  file("L1", "Retest", "https://lab/retest-unpub", 0, "2026-02-01 10:00");
  lot("L2", "P", 10);  // only an unpublished COA, with a typed link
  file("L2", "COA", "https://lab/l2", 0, "2026-01-01 10:00");
  summary("L2", {{"verify_url", "https://lab/typed2"}});
  lot("L3", "P", 10);  // typed link equals a hidden one
  file("L3", "COA", "https://lab/l3-pub", 1, "2026-01-01 10:00");
  // This file has no URL of its own. The hidden link is known through the report that names the
  // file by its id.
  int64_t unpub = file("L3", "Retest", "", 0, "2026-01-02 10:00");
  report("L3", {{"file_id", unpub}, {"verify_url", "https://lab/failing"}});
  summary("L3", {{"verify_url", "https://lab/failing"}});
  lot("L4", "P", 10);  // a published document of another kind
  file("L4", "Lab correspondence", "https://lab/letter", 1, "2026-01-01 10:00");
  file("L4", "Retest", "https://lab/l4-unpub", 0, "2026-01-03 10:00");
  lot("L5", "P", 10);  // typed link wins
  file("L5", "COA", "https://lab/l5", 1, "2026-01-01 10:00");
  summary("L5", {{"verify_url", "https://lab/typed5"}});

  // A blank id gives no entry, and the repeated L1 gives one.
  std::vector<std::string> all{"L1", "L2", "", "L3", "L4", "L5", "L1"};
  EXPECT_EQ(calc::coa_verify_links(*conn, all), (Links{{"L1", "https://lab/retest-unpub"},
                                                       {"L2", "https://lab/typed2"},
                                                       {"L3", "https://lab/failing"},
                                                       {"L4", "https://lab/l4-unpub"},
                                                       {"L5", "https://lab/typed5"}}));
  // L3's typed link is the same as that of its unpublished retest, so the published COA's link
  // takes its place. L2's typed link differs from its hidden document's and stays.
  EXPECT_EQ(calc::coa_verify_links(*conn, all, false, true), (Links{{"L1", "https://lab/new"},
                                                                    {"L2", "https://lab/typed2"},
                                                                    {"L3", "https://lab/l3-pub"},
                                                                    {"L4", "https://lab/letter"},
                                                                    {"L5", "https://lab/typed5"}}));
  EXPECT_EQ(calc::coa_verify_links(*conn, all, true, true),
            (Links{{"L1", "https://lab/new"}, {"L3", "https://lab/l3-pub"}, {"L5", "https://lab/typed5"}}));
  EXPECT_TRUE(calc::coa_verify_links(*conn, {"", ""}).empty());
}

TEST_F(Coa, SplitLotsTakeTheirBatchsLinkAndCorruptParentsCannotLoop) {
  lot("BATCH", "P", 10);
  file("BATCH", "COA", "https://lab/batch", 1, "2026-01-01 10:00");
  // The parent is written in lower case while the lot is BATCH. coa_lot hands back the text as
  // stored, "batch", and the link lookup still finds BATCH's file. The result is keyed by the lot
  // asked for, SPLIT.
  lot("SPLIT", "P", 2, {{"parent_lot_id", "batch"}});
  lot("WHOLE", "P", 5);
  file("WHOLE", "COA", "https://lab/whole", 1, "2026-01-01 10:00");
  EXPECT_EQ(calc::coa_lot(*conn, "SPLIT"), "batch");
  EXPECT_EQ(calc::coa_lot(*conn, "WHOLE"), "WHOLE");
  EXPECT_EQ(calc::coa_lot(*conn, "NOPE"), "NOPE");
  EXPECT_EQ(calc::coa_verify_links(*conn, {"SPLIT", "WHOLE"}, true),
            (Links{{"SPLIT", "https://lab/batch"}, {"WHOLE", "https://lab/whole"}}));

  // Two lots naming each other as parent, and one naming itself in another case.
  lot("X", "P", 1, {{"parent_lot_id", "Y"}});
  // Closes the ring. The lookup climbs one step and stops: Y gets X's link, and X gets none
  // despite its own file, because its parent Y has no file.
  lot("Y", "P", 1, {{"parent_lot_id", "X"}});
  lot("SELF", "P", 1, {{"parent_lot_id", "self"}});
  file("X", "COA", "https://lab/x", 1, "2026-01-01 10:00");
  file("SELF", "COA", "https://lab/self", 1, "2026-01-01 10:00");
  EXPECT_EQ(calc::coa_verify_links(*conn, {"X", "Y", "SELF"}),
            (Links{{"SELF", "https://lab/self"}, {"Y", "https://lab/x"}}));
}

// A failed result outranks the flag: F has a raised query, yet its text lists the failures, in a
// fixed order and not in the order they were set. Clean lots, blank ids and lots without a summary
// get no entry.
TEST_F(Coa, TroubleNamesFailuresAndOpenQueries) {
  for (const char* id : {"F", "U", "C", "Q"}) lot(id, "P", 1);
  summary("F", {{"flag_status", "Query Raised"}, {"sterility_result", "Fail"}, {"endotoxin_result", "Fail"}});
  summary("U", {{"flag_status", "Unresolved"}, {"identity_result", "Pass"}});
  summary("C", {{"flag_status", "Clean"}, {"identity_result", "Pass"}});
  summary("Q", {{"flag_status", "Query Raised"}});
  EXPECT_EQ(calc::coa_trouble(*conn, {"F", "U", "C", "Q", "NONE", ""}),
            (Links{{"F", "failed: Endotoxin, Sterility"}, {"U", "unresolved"}, {"Q", "query raised"}}));
  EXPECT_TRUE(calc::coa_trouble(*conn, {}).empty());
}

TEST_F(Coa, RollUpTakesTheNewestFigureAndLogsWhatItReplaces) {
  // A single space counts as blank, so the roll-up may fill this in from a report's batch.
  lot("L", "P", 10, {{"cdmo_lot_number", " "}});
  // A retest dated before the first reports still wins; among first reports
  // of one day the one added last wins; an empty purity leaves the older one.
  report("L",
         {{"retest", 1}, {"test_date", "2026-01-01"}, {"sterility_result", "Pass"}, {"sterility_value", "No growth"}});
  // Loses its purity to the next report of the same day and its sterility result to the retest.
  // Its 10.2 stands, as no other report gives a tested_mg.
  report("L", {{"test_date", "2026-02-01"},
               {"purity_pct", 98.7},
               {"sterility_result", "Fail"},
               {"batch", "B-1"},
               {"tested_mg", 10.2}});
  report("L", {{"test_date", "2026-02-01"}, {"purity_pct", 99.1}, {"endotoxin_result", "Pass"}});
  // Has created_at in place of a test_date and still ranks as the newest first report, so its
  // batch B-2 is taken over B-1.
  report("L", {{"created_at", "2026-02-03T09:00:00"},
               {"purity_pct", ""},
               {"identity_result", "Pass"},
               {"batch", "B-2"},
               {"verify_url", "https://lab/v"}});

  kr::Map got = calc::roll_up_coa(*conn, "L");
  std::vector<std::string> keys;
  for (const auto& [k, v] : got) keys.push_back(k);
  // Comparing lists checks the order of the keys too. Heavy metals are absent because no report
  // gave them, and the batch comes back under the name cdmo_lot_number.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"purity_pct", "endotoxin_result", "identity_result", "sterility_value",
                                      "sterility_result", "verify_url", "coa_date", "tested_mg", "cdmo_lot_number"}));
  EXPECT_EQ(got.get("purity_pct"), Value(99.1));
  EXPECT_EQ(got.get("sterility_result"), Value("Pass"));
  // This is the date of the top-ranked report, the retest, and not the latest date among the
  // reports.
  EXPECT_EQ(got.get("coa_date"), Value("2026-01-01"));
  EXPECT_EQ(got.get("cdmo_lot_number"), Value("B-2"));
  // Clean although one report failed sterility: the retest's Pass is the result that stands.
  EXPECT_EQ(coa("flag_status", "L"), Value("Clean"));
  EXPECT_TRUE(coa("reconciliation_log", "L").is_null());  // filled in, nothing replaced
  // The purity goes to the lot's own row as well as to the summary, so a change to the roll-up has
  // to keep both equal.
  EXPECT_EQ(one("SELECT purity_pct FROM lots WHERE lot_id = 'L'"), Value(99.1));
  EXPECT_TRUE(conn->in_transaction());  // the caller commits

  // A second run writes the same values and logs nothing; the lab lot
  // number is no longer blank, so it stays.
  kr::Map again = calc::roll_up_coa(*conn, "L");
  EXPECT_EQ(again.size(), got.size() - 1);
  EXPECT_FALSE(again.contains("cdmo_lot_number"));
  EXPECT_TRUE(coa("reconciliation_log", "L").is_null());

  // A newer retest replaces figures: one log line, and the typed lab lot
  // number stays.
  conn->execute("UPDATE lots SET cdmo_lot_number = 'TYPED' WHERE lot_id = 'L'");
  // Both retests rank above the first reports, and the later date puts this one on top, so its
  // Fail replaces the other retest's Pass.
  report("L", {{"retest", 1},
               {"test_date", "2026-03-01"},
               {"purity_pct", 99.4},
               {"sterility_result", "Fail"},
               {"batch", "B-3"}});
  got = calc::roll_up_coa(*conn, "L");
  EXPECT_FALSE(got.contains("cdmo_lot_number"));
  EXPECT_EQ(one("SELECT cdmo_lot_number FROM lots WHERE lot_id = 'L'"), Value("TYPED"));
  // The log names only figures that changed, old then new, so endotoxin and identity are missing
  // from it. The entry starts with a line break even when the log was empty.
  EXPECT_EQ(coa("reconciliation_log", "L").str(),
            std::string("\nFrom the lab reports on 2026-03-15: purity pct 99.1 → 99.4; sterility result Pass → Fail; "
                        "coa date 2026-01-01 → 2026-03-01"));

  // Nothing was committed, so this takes back the reports and the summary together. A roll-up
  // without reports then returns an empty map and adds no coa row.
  conn->rollback();
  EXPECT_TRUE(calc::roll_up_coa(*conn, "L").empty());  // rolled back: no reports
  EXPECT_TRUE(one("SELECT COUNT(*) FROM coa").as_int() == 0);
}

TEST_F(Coa, ReleaseNeedsACleanCompleteSummary) {
  // The starting point for each case: a Clean flag and an answer for all four results. "Not
  // tested" counts as an answer, whereas the NULL in the MISSING case does not.
  const Cols passing{{"flag_status", "Clean"},
                     {"endotoxin_result", "Pass"},
                     {"identity_result", "Not tested"},
                     {"sterility_result", "Pass"},
                     {"heavy_metals_result", "Pass"}};
  struct Case {
    const char* lot;
    const char* status;
    // Values to replace in passing, where Value() means NULL. The loop below silently ignores a
    // column that passing does not have, so a new case must name one of its columns.
    Cols change;
    bool released;
  } cases[] = {
      {"OK", "Quarantine", {}, true},
      {"QUERY", "Quarantine", {{"flag_status", "Query Raised"}}, false},
      {"NOFLAG", "Quarantine", {{"flag_status", Value()}}, false},
      {"MISSING", "Quarantine", {{"sterility_result", Value()}}, false},
      {"FAILED", "Quarantine", {{"heavy_metals_result", "Fail"}}, false},
      {"AVAIL", "Available", {}, false},
      {"HOLD", "Hold", {}, false},
      {"ONORDER", "On Order", {}, false},
  };
  for (const auto& c : cases) {
    lot(c.lot, "P", 5, {{"status", c.status}});
    Cols cols = passing;
    for (const auto& [k, v] : c.change)
      for (auto& [k2, v2] : cols)
        if (k2 == k) v2 = v;
    summary(c.lot, cols);
  }
  lot("NOSUM", "P", 5, {{"status", "Quarantine"}});
  // Ends the set-up's transaction, so the later check that none is open tells of coa_release and
  // not of these inserts.
  conn->commit();
  // The status is read back too, so a refusal must leave the lot as it was. AVAIL has passing
  // results and still gives false, because only a lot in Quarantine can be released.
  for (const auto& c : cases) {
    EXPECT_EQ(calc::coa_release(*conn, c.lot), c.released) << c.lot;
    EXPECT_EQ(status(c.lot), c.released ? "Available" : c.status) << c.lot;
  }
  EXPECT_FALSE(calc::coa_release(*conn, "NOSUM"));
  EXPECT_FALSE(calc::coa_release(*conn, "NO-SUCH-LOT"));
  EXPECT_EQ(one("SELECT status_auto FROM lots WHERE lot_id = 'OK'"), Value("released"));
  EXPECT_FALSE(conn->in_transaction());

  // Has the same summary as the released lot OK, so the auto_release setting of "0" is what holds
  // it back.
  lot("LATER", "P", 5, {{"status", "Quarantine"}});
  summary("LATER", passing);
  meta("auto_release", "0");
  conn->commit();
  EXPECT_FALSE(calc::coa_release(*conn, "LATER"));
  EXPECT_EQ(status("LATER"), "Quarantine");
}

}  // namespace
