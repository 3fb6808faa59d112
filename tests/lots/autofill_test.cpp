// Filling a lot from a certificate just filed on it, with the reading put
// in as a field record, against a real database.
#include "lots/autofill.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "files/access.h"
#include "files/files.h"
#include "integration/coa_certificate_pdf.h"
#include "lots/reading.h"
#include "support/fixture.h"

namespace kr::lots {
namespace {

namespace t = kr::testing;

// Runs coa_autofill on a fresh database and checks what it leaves behind: columns on the lot, the
// coa summary row, the document's coa_reports row and the notes for the user. Many tests hand it a
// finished reading built by record(), where each value has its own confidence; the last two store
// a file and pass no reading, so the call has to get one from the reader. One test covers
// coa_lot_matches, which ranks lots against a reading without filling them.
coa::FieldRecord record(std::initializer_list<std::tuple<const char*, coa::FieldValue, double>> entries) {
  coa::FieldRecord r;
  for (const auto& [key, value, conf] : entries) r.set(key, {value, conf, "seen"});
  return r;
}

// Each test starts with product P, labelled 10 mg per vial, the figure the kit-total check
// compares with. The helpers that add lots and documents commit them at once, so the code under
// test doesn't start inside a transaction of theirs.
class Autofill : public t::FreshDb {
 protected:
  void SetUp() override {
    t::FreshDb::SetUp();
    add("products", {{"sku", Value("P")}, {"product_name", Value("Product P")}, {"strength_mg_per_vial", Value(10.0)}});
    conn->commit();
  }
  // Without a second argument the lot has no lab lot number, so a certificate's number has nothing
  // on the lot itself to disagree with.
  void lot(const std::string& id, const Value& cdmo_lot = Value()) {
    add("lots",
        {{"lot_id", Value(id)}, {"sku", Value("P")}, {"vials_received", Value(10)}, {"cdmo_lot_number", cdmo_lot}});
    conn->commit();
  }
  // Adds just the row, with no stored file, which is enough when the reading is passed in.
  // Documents with the same sha256 count as copies of one file, so a test that cares about the
  // copy note has to choose its own.
  int64_t doc(const std::string& lot_id, const std::string& name = "c.pdf", const std::string& type = "COA",
              const std::string& sha = "aa", int published = 0) {
    const int64_t id = add("coa_files", {{"lot_id", Value(lot_id)},
                                         {"doc_type", Value(type)},
                                         {"filename", Value(name)},
                                         {"sha256", Value(sha)},
                                         {"published", Value(published)}});
    conn->commit();
    return id;
  }
  // The review address holds an ampersand so that the notes have to show it as &amp; inside the
  // link.
  std::vector<CoaNote> fill(const std::string& lot_id, int64_t d, const coa::FieldRecord& f) {
    return coa_autofill(*conn, lot_id, d, f, "/review?x=1&y=2");
  }
  // A document whose file is in the store, as filing leaves it.
  int64_t stored_doc(const std::string& lot_id, const std::string& name, const std::string& body) {
    const std::string stored_name = "lot-" + lot_id + "/" + name;
    std::filesystem::create_directories(files::roots()->store / ("lot-" + lot_id));
    t::write_file(files::roots()->store / stored_name, body);
    // The stored name is relative to the store folder. The file name stands in the sha256 column
    // too, so documents with different names don't count as copies.
    const int64_t id = add("coa_files", {{"lot_id", Value(lot_id)},
                                         {"doc_type", Value("COA")},
                                         {"filename", Value(name)},
                                         {"stored_name", Value(stored_name)},
                                         {"mime", Value("application/pdf")},
                                         {"sha256", Value(name)}});
    conn->commit();
    return id;
  }
  // A column name can't be bound as a parameter, so it is joined into the SQL and has to be a
  // literal from the test; the lot id is bound.
  Value lot_value(const char* col, const std::string& id = "L1") {
    return one(std::string("SELECT ") + col + " FROM lots WHERE lot_id = ?", {Value(id)});
  }
};

TEST_F(Autofill, FillsOnlyWhatIsMissingAtTheConfidenceAndSaysWhat) {
  lot("L1");
  // The summary row exists beforehand with an empty coa_file and a named reviewer, so one call
  // shows both a gap being filled and a value being left alone.
  add("coa", {{"lot_id", Value("L1")},
              {"flag_status", Value("Clean")},
              {"coa_file", Value("")},
              {"reviewed_by", Value("Dr A")}});
  conn->commit();
  const int64_t d = doc("L1", "<b>cert</b>.pdf");
  // The threshold is 0.6 and includes it: purity at exactly 0.6 is taken, the manufacture date at
  // 0.59 is not. The link has confidence enough but fails on its scheme.
  auto notes = fill("L1", d,
                    record({{"purity_pct", 99.12, 0.6},
                            {"coa_number", std::string("C-1"), 0.9},
                            {"reviewed_by", std::string("Dr B"), 0.9},
                            {"mfg_date", std::string("2026-01-02"), 0.59},
                            {"verify_url", std::string("javascript:alert(1)"), 0.9}}));
  EXPECT_EQ(lot_value("purity_pct").as_real(), 99.12);
  EXPECT_EQ(one("SELECT purity_pct FROM coa").as_real(), 99.12);
  EXPECT_EQ(one("SELECT coa_file FROM coa").str(), "C-1") << "an empty text counts as missing";
  EXPECT_EQ(one("SELECT reviewed_by FROM coa").str(), "Dr A") << "never overwritten";
  EXPECT_TRUE(lot_value("mfg_date").is_none()) << "0.59 is under the confidence";
  EXPECT_TRUE(one("SELECT verify_url FROM coa").is_none()) << "not a web link";
  // The log keeps the file name as it is, angle brackets and all, while the note below escapes it.
  // The note's last member is true where its text is markup and false where it is plain text.
  EXPECT_EQ(one("SELECT reconciliation_log FROM coa").str(), "Filled in from <b>cert</b>.pdf when it was added on " +
                                                                 clock::today() +
                                                                 ": Peptide purity (%) = 99.12; COA number = C-1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM coa_reports WHERE file_id = ?", {Value(d)}).as_int(), 1);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0],
            (CoaNote{"ok",
                     "Read &lt;b&gt;cert&lt;/b&gt;.pdf and filled in what L1 was missing: Peptide purity (%) = 99.12; "
                     "COA number = C-1. <a href=\"/review?x=1&amp;y=2\">Review the COA</a>.",
                     true}));

  // Read again with nothing missing: no line, no note, the one report kept.
  const auto log = one("SELECT reconciliation_log FROM coa").str();
  // 98.0 differs from the stored 99.12 and has a high confidence, yet the column is no longer
  // missing, so it stays.
  EXPECT_TRUE(fill("L1", d, record({{"purity_pct", 98.0, 0.9}})).empty());
  EXPECT_EQ(one("SELECT reconciliation_log FROM coa").str(), log);
  EXPECT_EQ(one("SELECT COUNT(*) FROM coa_reports").as_int(), 1);
}

// Lot numbers are compared without case or separators: AB-12/34 equals AB1234, and QQ 7 equals
// both QQ7 and qq-7, so the note names T1 and T2 together. A lot with no number of its own, such
// as L3, is still refused when another lot carries the certificate's number; L4 at the end has no
// such rival and takes the number.
TEST_F(Autofill, ACertificateForAnotherLotFillsNothingAndIsMarked) {
  lot("L1", Value("AB1234"));
  // Its lab lot number X9 disagrees with the certificate's 0915, so the match can come just from
  // the end of the lot id.
  lot("BPC10-0915", Value("X9"));
  lot("L3");
  lot("L5", Value("K5"));
  lot("T1", Value("QQ7"));
  lot("T2", Value("qq-7"));
  // At 100 characters this is longer than the 80 that the mark on the document keeps.
  const std::string long_lot(100, 'Z');
  struct Case {
    std::string lot_id, cert_lot;
    bool marked;
    const char* note_start;
  } cases[] = {
      {"L1", "AB-12/34", false, nullptr},      // the same number written otherwise
      {"BPC10-0915", "0915", false, nullptr},  // the number is in the lot id
      {"L5", long_lot, true, "c.pdf is for lot <span class=\"mono\">ZZZ"},
      {"L3", "QQ 7", true, "c.pdf is for batch <span class=\"mono\">QQ 7</span>, which is lot T1, T2. Nothing"},
  };
  for (const auto& c : cases) {
    const int64_t d = doc(c.lot_id);
    auto notes = fill(c.lot_id, d, record({{"cdmo_lot_number", c.cert_lot, 0.9}, {"purity_pct", 99.0, 0.9}}));
    // Null means the document was accepted for this lot; otherwise the column holds the
    // certificate's own lot number, cut to length.
    const Value mark = one("SELECT lot_mismatch FROM coa_files WHERE id = ?", {Value(d)});
    if (!c.marked) {
      EXPECT_TRUE(mark.is_none()) << c.cert_lot;
      EXPECT_EQ(lot_value("purity_pct", c.lot_id).as_real(), 99.0) << c.cert_lot;
      continue;
    }
    EXPECT_EQ(mark.str(), text::cut(c.cert_lot, 80)) << c.cert_lot;
    EXPECT_TRUE(lot_value("purity_pct", c.lot_id).is_none()) << c.cert_lot;
    // A refused certificate leaves no lab report either, so its values can't be taken for this
    // lot's results.
    EXPECT_EQ(one("SELECT COUNT(*) FROM coa_reports WHERE file_id = ?", {Value(d)}).as_int(), 0);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].category, "error");
    EXPECT_EQ(notes[0].text.rfind(c.note_start, 0), 0u) << notes[0].text;
  }
  // With no lab lot number and no other lot carrying it, it is filled in.
  lot("L4");
  fill("L4", doc("L4"), record({{"cdmo_lot_number", std::string("NEW-1"), 0.6}}));
  EXPECT_EQ(lot_value("cdmo_lot_number", "L4").str(), "NEW-1");
}

// Several warnings come from one call, and their order is part of the check: the copy, the kit
// total, the flag, then what was filled in, and the failed result last. The total is 31.0 mg
// against a label of 10.0 mg, just over the limit of three times, 30.0.
TEST_F(Autofill, KitTotalsCopiesAndFailedCertificatesGetTheirNotes) {
  lot("L1");
  lot("L2");
  // Shares its sha256 with the document read below, which brings up the copy note naming L2.
  doc("L2", "other.pdf", "COA", "same");
  // Published, and filed before the failing certificate, so the flag note gains its sentence about
  // the earlier COA.
  doc("L1", "old.pdf", "COA", "older", 1);
  const int64_t d = doc("L1", "a&b.pdf", "COA", "same");
  auto notes = fill("L1", d,
                    record({{"tested_mg", 31.0, 0.9},
                            {"purity_pct", 99.5, 0.9},
                            {"identity_result", std::string("Fail"), 0.9},
                            {"endotoxin_result", std::string("Pass"), 0.9}}));
  EXPECT_TRUE(lot_value("tested_mg").is_none());
  // No summary row existed before; the fill creates it, and the failed identity sets its flag.
  EXPECT_EQ(one("SELECT flag_status FROM coa").str(), "Query Raised");
  auto report = rows("SELECT * FROM coa_reports WHERE file_id = ?", {Value(d)});
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["identity_result"].str(), "Fail");
  EXPECT_TRUE(report[0]["tested_mg"].is_none()) << "a kit's total is not kept";
  // Checked before the indexing below. With five notes or more, the last one is also a different
  // note from number 3.
  ASSERT_GE(notes.size(), 5u);
  EXPECT_EQ(notes[0], (CoaNote{"warn", "The same file is also on lot L2: check it's this lot's.", false}));
  EXPECT_EQ(notes[1], (CoaNote{"warn",
                               "a&b.pdf reads 31.0 mg, more than three times the 10.0 mg on the label: likely a "
                               "kit's total, so it wasn't filled in.",
                               false}));
  EXPECT_EQ(notes[2], (CoaNote{"error",
                               "L1 is flagged (Query raised) and won't be released from quarantine. Its earlier COA "
                               "is still published to customers: unpublish it on the lot page if it shouldn't be sent.",
                               false}));
  EXPECT_EQ(notes[3].category, "ok");
  EXPECT_NE(notes[3].text.find("a&amp;b.pdf"), std::string::npos);
  EXPECT_EQ(notes.back().category, "error");
  EXPECT_EQ(notes.back().text.rfind("<strong>\u2717 This COA shows a failed result:</strong> ", 0), 0u);

  // An open query is left as it is; no earlier published COA, no sentence.
  conn->execute("UPDATE coa SET flag_status = 'Unresolved'");
  // With the old certificate unpublished, the flag note must end after its first sentence.
  conn->execute("UPDATE coa_files SET published = 0");
  conn->commit();
  // The new sha256 avoids the copy note and there is no mass to question, so the flag note moves
  // up to the front. It still says Query raised, although the stored status is Unresolved.
  notes = fill("L1", doc("L1", "again.pdf", "COA", "x"), record({{"identity_result", std::string("Fail"), 0.9}}));
  EXPECT_EQ(one("SELECT flag_status FROM coa").str(), "Unresolved");
  EXPECT_EQ(notes[0].text, "L1 is flagged (Query raised) and won't be released from quarantine.");
}

TEST_F(Autofill, NothingReadNothingDone) {
  lot("L1");
  // An empty record is a finished reading that found nothing, unlike std::nullopt, which sends the
  // call to the reader.
  EXPECT_TRUE(fill("L1", doc("L1"), coa::FieldRecord{}).empty());
  // Not even a blank summary row may be created.
  EXPECT_EQ(one("SELECT COUNT(*) FROM coa").as_int(), 0);
}

TEST_F(Autofill, LotMatchesListTheSameBatchFirstAndEachLotOnce) {
  // Added ahead of A-1 and written with separators, so neither the order of insertion nor an exact
  // spelling explains the expected result.
  lot("b-2", Value("AB-12/34"));
  lot("A-1", Value("ab1234"));
  lot("C-3", Value("ZZ9"));
  // The file name repeats the batch number, a second way to reach the same lots; each must still
  // be listed once, with the batch number as its single reason.
  const auto found = coa_lot_matches(*conn, record({{"cdmo_lot_number", std::string("AB1234"), 0.9}}), "ab1234.pdf");
  // A lower bound, because the test leaves open whether C-3, whose batch has nothing in common
  // with the reading, follows further down.
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[0].lot.get("lot_id").str(), "A-1");
  EXPECT_EQ(found[1].lot.get("lot_id").str(), "b-2");
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(found[i].same_batch);
    EXPECT_EQ(found[i].why, std::vector<std::string>{"same batch number"});
  }
  // Ids are lowered before they are compared, so a lot listed twice in different case would be
  // caught too.
  std::set<std::string> seen;
  for (const auto& m : found) {
    EXPECT_TRUE(seen.insert(text::lower(m.lot.get("lot_id").str())).second) << m.lot.get("lot_id").str();
    EXPECT_FALSE(m.lot.get("product_name").is_none()) << "the lot's full row";
  }
}

// A reading that is not in by the time the caller stops waiting: the note
// says so (the name escaped, the review link working) and nothing is
// written; the reading goes on and a later call picks it up.
TEST_F(Autofill, AReadingStillGoingSaysSoAndWritesNothing) {
  // The replacement reader waits on this until the test opens it, so the reading is sure to
  // outlast the caller's wait without a timed sleep.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  // Shared with the reader's closure, which holds its own reference, so the gate stays alive for
  // as long as a background reading may touch it.
  auto gate = std::make_shared<Gate>();
  auto before = use_coa_reader([gate](const std::string&, const std::string&) {
    std::unique_lock lock(gate->mu);
    // The condition is tested before sleeping and after each wake-up, so a gate opened early or a
    // spurious wake-up does no harm.
    gate->cv.wait(lock, [&] { return gate->open; });
    return failed_reading();
  });
  // The wait is a setting outside this test, so the old value is kept and put back right after the
  // call.
  const double wait = read_wait();
  set_read_wait(0.05);
  lot("L1");
  const int64_t d = stored_doc("L1", "<i>scan</i> & co.pdf", "%PDF-1.4 a scan");
  // std::nullopt makes the call start a reading and wait for it, here for 0.05 seconds at the
  // longest.
  const auto notes = coa_autofill(*conn, "L1", d, std::nullopt, "/review?x=1&y=2");
  set_read_wait(wait);
  {
    // The flag changes under the mutex; otherwise the reader could find it false, miss the
    // notification and then sleep for good.
    std::lock_guard lock(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
  // The earlier reader is back before the first ASSERT, which would leave the test on failure and
  // pass the blocking one on to later tests.
  use_coa_reader(before);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], (CoaNote{"warn",
                               "Still reading &lt;i&gt;scan&lt;/i&gt; &amp; co.pdf (scans take a while here). <a "
                               "href=\"/review?x=1&amp;y=2\">Read it</a> in a minute to fill in the lot.",
                               true}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM coa").as_int(), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM coa_reports").as_int(), 0);
  // The held reading ends before the test's folder goes.
  EXPECT_TRUE(_read_coa(files::path_of(one("SELECT stored_name FROM coa_files").str()).string(), "application/pdf", 30)
                  .has_value());
}

// The certificate the PDF writer makes, filed and read by the real reader
// through the background pool: the lot is filled from its text.
TEST_F(Autofill, ATextCertificateIsReadAndFillsTheLotFromEndToEnd) {
  lot("L1");
  // The expected values below all come out of this generated PDF; the test itself supplies no
  // reading.
  const int64_t d = stored_doc("L1", "QA-240117.pdf", kr::integration::coa_certificate_pdf());
  // The call waits for the background reading, so the database can be checked as soon as it
  // returns.
  const auto notes = coa_autofill(*conn, "L1", d, std::nullopt, "/review");
  EXPECT_EQ(lot_value("cdmo_lot_number").str(), "2404-117B");
  EXPECT_EQ(lot_value("purity_pct").as_real(), 99.31);
  // The summary's coa_file column takes the COA number, as in the first test, and not the file
  // name with its ending.
  EXPECT_EQ(one("SELECT coa_file FROM coa").str(), "QA-240117");
  EXPECT_EQ(one("SELECT coa_date FROM coa").str(), "2025-03-04");
  EXPECT_EQ(one("SELECT reviewed_by FROM coa").str(), "Jane Smith");
  EXPECT_TRUE(text::starts_with(one("SELECT reconciliation_log FROM coa").str(),
                                "Filled in from QA-240117.pdf when it was added on " + clock::today() + ": "));
  EXPECT_EQ(one("SELECT COUNT(*) FROM coa_reports WHERE file_id = ?", {Value(d)}).as_int(), 1);
  ASSERT_FALSE(notes.empty());
  // A failed result would put an error note last, so ok in that place also shows that none was
  // found.
  EXPECT_EQ(notes.back().category, "ok") << notes.back().text;
}

}  // namespace
}  // namespace kr::lots
