// The COA pages' reads and the lab-link scan's write, against a real
// database.
#include "lots/coa_pages.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "db/db.h"
#include "support/fixture.h"

namespace kr::lots {
namespace {

namespace t = kr::testing;

// Covers both ends of the lab-link scan: choosing the documents still to be read for a link, and
// storing a link once it is found. The fixture gives three lots of one product no summary row, and
// doc() adds a certificate or other paper whose stored name is the file name plus .s, so a result
// that mixes the two up is noticed. The list from _links_missing and the count from
// links_missing_lots describe the same rows and have to agree.
class CoaPages : public t::FreshDb {
 protected:
  void SetUp() override {
    t::FreshDb::SetUp();
    add("products", {{"sku", Value("P")}, {"product_name", Value("Product P")}});
    for (const char* id : {"A", "B", "C"}) add("lots", {{"lot_id", Value(id)}, {"sku", Value("P")}});
    conn->commit();
  }
  void doc(const char* lot, const char* type, const char* name, const char* when, int published = 0) {
    add("coa_files", {{"lot_id", Value(lot)},
                      {"doc_type", Value(type)},
                      {"stored_name", Value(std::string(name) + ".s")},
                      {"filename", Value(name)},
                      {"uploaded_at", Value(when)},
                      {"published", Value(published)}});
    conn->commit();
  }
};

TEST_F(CoaPages, TheLinksToReadAreTheNewestCertificatesOfLotsWithoutOne) {
  doc("A", "COA", "a-old", "2026-01-01");
  doc("A", "Retest", "a-new", "2026-03-01");
  // The newest paper on lot A, but correspondence is not a certificate, so it must not appear.
  doc("A", "Lab correspondence", "a-mail", "2026-04-01");
  doc("B", "COA", "b-draft", "2026-05-01");
  doc("B", "COA", "b-shared", "2026-01-01", 1);  // once one is published, only those
  doc("C", "COA", "c", "2026-01-01");
  // There is no lot with this id, so the document has no place in the list.
  doc("gone", "COA", "orphan", "2026-01-01");
  // A saved link takes lot C off the list, although it has a certificate.
  add("coa", {{"lot_id", Value("C")}, {"verify_url", Value("https://lab.example.com/c")}});
  conn->commit();
  EXPECT_EQ(
      _links_missing(*conn),
      (std::vector<LinkTodo>{{"A", "a-new.s", "a-new"}, {"A", "a-old.s", "a-old"}, {"B", "b-shared.s", "b-shared"}}));
  // Counts lots, not documents: A has two entries above and counts once, B makes two.
  EXPECT_EQ(links_missing_lots(*conn), 2);
}

TEST_F(CoaPages, AScannedLinkNeverReplacesOneSavedMeanwhile) {
  // Lot A has no summary row yet, so storing the link has to create one.
  EXPECT_TRUE(_store_scanned_link(*conn, "A", "https://lab.example.com/a", "a.pdf"));
  EXPECT_EQ(one("SELECT verify_url FROM coa WHERE lot_id = 'A'").str(), "https://lab.example.com/a");
  EXPECT_EQ(
      one("SELECT reconciliation_log FROM coa WHERE lot_id = 'A'").str(),
      "Lab link read from the QR code on a.pdf on " + clock::today() + ": Lab verify link = https://lab.example.com/a");
  // A link by itself is no lab result, so no report is made.
  EXPECT_EQ(one("SELECT COUNT(*) FROM coa_reports").as_int(), 0);

  add("coa",
      {{"lot_id", Value("B")}, {"verify_url", Value("https://typed.example.com/b")}, {"flag_status", Value("Clean")}});
  conn->commit();
  // False tells the caller that the link already there was kept; the log gets no line for a link
  // that wasn't stored.
  EXPECT_FALSE(_store_scanned_link(*conn, "B", "https://lab.example.com/b", "b.pdf"));
  EXPECT_EQ(one("SELECT verify_url FROM coa WHERE lot_id = 'B'").str(), "https://typed.example.com/b");
  EXPECT_TRUE(one("SELECT reconciliation_log FROM coa WHERE lot_id = 'B'").is_none());
  // A refused write must also end its transaction, or later work on this connection would run
  // inside it.
  EXPECT_FALSE(conn->in_transaction());
}

}  // namespace
}  // namespace kr::lots
