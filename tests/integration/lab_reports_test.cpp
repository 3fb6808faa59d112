// A lot's lab reports typed by hand, through the real server: the form's
// refusals in one message with nothing stored, a saved report's figures,
// its document chosen, uploaded or fetched, the roll-up and release after
// a save, the delete and its warning, and a value the typed write refuses.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "coa_filing.h"
#include "core/text.h"
#include "files/files.h"

namespace kr::integration {
namespace lab_reports_test {

using namespace coafile;

// Has the pages answer these template values as JSON instead of HTML. The tests read them by these
// names through page_json, so a value renamed in a page has to be renamed here.
void json_pages(web::App& app) {
  every_page(app);
  draw_as_json(app, {"lot", "report", "docs", "report_tests", "coa_results", "picked"});
}

// Counts what really lies in the store, subfolders included, so a file left behind without a
// database row shows up.
size_t files_on_disk() {
  size_t n = 0;
  // Walking a folder that doesn't exist would throw, and a store not yet created simply holds 0
  // files.
  if (fs::exists(files::roots()->store))
    for (const auto& e : fs::recursive_directory_iterator(files::roots()->store)) n += e.is_regular_file();
  return n;
}

// The main lot's ID has a space and a # on purpose: both need escaping in an address, since a bare
// # would start the fragment and cut the path short. L-2 is there for the checks that one lot
// can't reach another's reports or documents.
class LabReports : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs after the members below are built, so the server is already there. The first lot starts
    // in quarantine so that a release can be seen.
    run("INSERT INTO products (sku, product_name, strength_mg_per_vial) VALUES ('P', 'P 25mg', 25)");
    run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('L 1#', 'P', 10, 'Quarantine')");
    run("INSERT INTO lots (lot_id, sku, vials_received) VALUES ('L-2', 'P', 10)");
  }
  const std::string new_url = "/lots/L%201%23/reports/new";
  // %23 belongs to the lot's ID, while the last # is a real fragment that leads to the page's
  // reports section.
  const std::string lot_reports = "/lots/L%201%23#reports";
  // Has to stand before the browser: members are built in the order they are declared, and the
  // browser is made from this server.
  AppServer s{json_pages};
  Browser b = browser(s, make_user("olive", "owner"));
};

TEST_F(LabReports, TheNewReportPageHasTheLotItsDocumentsAndTheTests) {
  // One document on each lot, so the page's list shows whether it keeps to its own lot.
  run("INSERT INTO coa_files (lot_id, filename, doc_type) VALUES ('L 1#', 'a.pdf', 'COA'), ('L-2', 'b.pdf', 'COA')");
  ordered_json p = page_json(b, new_url);
  EXPECT_EQ(p["template"], "lot_report.html");
  EXPECT_EQ(p["lot"]["lot_id"], "L 1#");
  // A new report has no stored row, so the form gets null here and an empty list of picked tests.
  EXPECT_TRUE(p["report"].is_null());
  // Stops the test when the list is empty, before the next check indexes into it.
  ASSERT_EQ(p["docs"].size(), 1u);
  EXPECT_EQ(p["docs"][0]["filename"], "a.pdf");
  EXPECT_EQ(p["report_tests"].size(), 6u);
  EXPECT_EQ(p["report_tests"][3]["label"], "Identity (LCMS)");
  EXPECT_EQ(p["coa_results"], ordered_json::array({"Pass", "Fail", "Not tested"}));
  EXPECT_EQ(p["picked"], ordered_json::array());
  EXPECT_EQ(b.get("/lots/NOPE/reports/new")->status, 404);
}

TEST_F(LabReports, FormProblemsComeInOneMessageAndNothingIsStoredNotEvenTheUpload) {
  // Four fields are wrong at once: there is no month 13, the link isn't an address, 25 is more
  // than twice 10.2 (20.4), and a purity of 0 isn't accepted. The upload itself is fine, so its
  // absence afterwards shows that the form is checked as a whole.
  auto r = post_files(
      b, new_url + "?from=lot",
      {{"test_date", "2026-13-01"}, {"verify_url", "not a link"}, {"mass_values", "10.2; 25"}, {"purity_pct", "0"}},
      "document", {{"c.pdf", "%PDF-1.4 c"}});
  // The redirect keeps the query, so the form opens again as it was reached.
  EXPECT_EQ(location(r), new_url + "?from=lot");
  EXPECT_EQ(texts(flashes(b)),
            (std::vector<std::string>{
                "error: Nothing was saved: the test date isn't a date; the lab verify link needs to be a web address, "
                "e.g. https://lab.example.com/verify/ABC123; the masses differ by more than double (10.2 mg, 25 mg): "
                "check they're all in the same unit; purity is a percentage, e.g. 99.6."}));
  EXPECT_EQ(last_logged(), "Saved a lab report|refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_files"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_reports"), 0);
  // Counts files as well as rows, since a rollback in the database wouldn't take a written file
  // away.
  EXPECT_EQ(files_on_disk(), 0u);

  // A lab and a batch alone are nothing to keep.
  r = send(b, new_url, {{"lab", "Acme"}, {"batch", "B-1"}});
  EXPECT_EQ(location(r), new_url);
  EXPECT_EQ(texts(flashes(b)), (std::vector<std::string>{"error: Add at least a document, a link or a result."}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_reports"), 0);
}

TEST_F(LabReports, ASavedReportKeepsItsFiguresAndDocumentAndTheLotFollows) {
  auto r = post_files(b, new_url,
                      {{"test_date", "2026-02-03"},
                       {"lab", "  Acme Labs  "},
                       {"mass_values", "22.891; 23.24; 23.11"},
                       {"purity_pct", "99,6"},
                       {"endotoxin_value", "<0.5 EU/mg"},
                       {"identity_result", "Pass"},
                       {"sterility_result", "Not tested"},
                       {"heavy_metals_result", "Maybe"},
                       {"test_heavy_metals", "1"},
                       {"doc_url", "https://never.example/fetched.pdf"}},
                      "document", {{"first.pdf", "%PDF-1.4 first"}});
  EXPECT_EQ(location(r), lot_reports);
  EXPECT_EQ(texts(flashes(b)),
            (std::vector<std::string>{"ok: Report saved. The lot's COA now shows its newest results."}));
  EXPECT_EQ(last_logged(), "Saved a lab report|ok");
  auto c = db::connect();
  auto rep = c->execute("SELECT * FROM coa_reports").fetchone();
  ASSERT_TRUE(rep);
  EXPECT_EQ((*rep)["lot_id"].str(), "L 1#");
  EXPECT_EQ((*rep)["lab"].str(), "Acme Labs");
  EXPECT_EQ((*rep)["mass_values"].str(), "22.891; 23.24; 23.11");
  // The mean of the three masses, rounded to two places: 69.241 / 3 = 23.0803, kept as 23.08.
  EXPECT_EQ((*rep)["tested_mg"].as_real(), 23.08);
  // Typed as "99,6": a decimal comma is read as a point.
  EXPECT_EQ((*rep)["purity_pct"].as_real(), 99.6);
  EXPECT_TRUE((*rep)["heavy_metals_result"].is_none()) << "a word outside the three is dropped";
  // A test is listed when it has a value, a result or a ticked box. Heavy metals stays by its box
  // although its result was dropped, and sterility is listed although it says "Not tested".
  EXPECT_EQ((*rep)["tests"].str(), "mass, purity, endotoxin, identity, sterility, heavy_metals");
  EXPECT_EQ((*rep)["created_by"].str(), "olive");
  const int64_t doc = (*rep)["file_id"].as_int();
  EXPECT_EQ(c->execute("SELECT filename || '|' || doc_type FROM coa_files WHERE id = ?", {Value(doc)}).scalar().str(),
            "first.pdf|COA")
      << "the upload wins over the link";
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_files"), 1);
  // Saving the report also carried its results to the lot's COA row and its mass to the lot.
  EXPECT_EQ(scalar("SELECT identity_result FROM coa WHERE lot_id = 'L 1#'").str(), "Pass");
  EXPECT_EQ(scalar("SELECT tested_mg FROM lots WHERE lot_id = 'L 1#'").as_real(), 23.08);

  // The same file again as a retest reuses its row, whose type stays.
  const int64_t id = (*rep)["id"].as_int();
  const std::string own = "/lots/L%201%23/reports/" + std::to_string(id);
  // The bytes are the same as first.pdf under another name, so the match is made on content.
  // Without that a second document row would appear, typed as a retest.
  post_files(b, new_url, {{"retest", "1"}, {"notes", "second look"}}, "document", {{"again.pdf", "%PDF-1.4 first"}});
  // Takes the waiting messages away, so the next check reads the message of its own save.
  flashes(b);
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_files"), 1);
  EXPECT_EQ(scalar("SELECT doc_type FROM coa_files").str(), "COA");
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_reports WHERE file_id = ?", {Value(doc)}), 2);

  // Changing a report without choosing a document keeps its document; a
  // document of another lot is ignored.
  run("INSERT INTO coa_files (lot_id, filename) VALUES ('L-2', 'theirs.pdf')");
  const int64_t theirs = count("SELECT MAX(id) FROM coa_files");
  ordered_json p = page_json(b, own);
  EXPECT_EQ(p["picked"], ordered_json::array({"mass", "purity", "endotoxin", "identity", "sterility", "heavy_metals"}));
  // This form leaves the lab out and names a document of L-2. The missing lab is stored as null,
  // while the foreign document leaves the report's own in place.
  send(b, own, {{"notes", "only notes"}, {"file_id", std::to_string(theirs)}});
  EXPECT_EQ(texts(flashes(b))[0].rfind("ok: Report saved.", 0), 0u);
  EXPECT_EQ(scalar("SELECT file_id FROM coa_reports WHERE id = ?", {Value(id)}).as_int(), doc);
  EXPECT_TRUE(scalar("SELECT lab FROM coa_reports WHERE id = ?", {Value(id)}).is_none()) << "every field is the form's";

  // A new report may point at a document already on the lot.
  send(b, new_url, {{"file_id", std::to_string(doc)}});
  flashes(b);
  // count() serves here to read one number: the newest report's document ID.
  EXPECT_EQ(count("SELECT file_id FROM coa_reports ORDER BY id DESC LIMIT 1"), doc);
  // The two are first.pdf and the theirs.pdf row put in for L-2.
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_files"), 2) << "no new document for a chosen one";

  // Another lot's report number, and a report of a lot that doesn't exist.
  EXPECT_EQ(b.get("/lots/L-2/reports/" + std::to_string(id))->status, 404);
  // The delete is refused in the same way as the view, because the report has to belong to the lot
  // in the address. The count that follows shows it is still there.
  EXPECT_EQ(send(b, "/lots/L-2/reports/" + std::to_string(id), {{"delete", "1"}})->status, 404);
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_reports"), 3);
}

TEST_F(LabReports, AReportOfFourPassesReleasesAndDeletingTheLastOneWarns) {
  // Four passes are what the release needs here. The "delete" field has no effect at the address
  // for a new report, where there is nothing to delete yet.
  auto r = send(b, new_url,
                {{"endotoxin_result", "Pass"},
                 {"identity_result", "Pass"},
                 {"sterility_result", "Pass"},
                 {"heavy_metals_result", "Pass"},
                 {"delete", "1"}});
  EXPECT_EQ(location(r), lot_reports);
  EXPECT_EQ(texts(flashes(b)), (std::vector<std::string>{"ok: Report saved. The lot's COA now shows its newest "
                                                         "results. Released from quarantine."}));
  EXPECT_EQ(scalar("SELECT status FROM lots WHERE lot_id = 'L 1#'").str(), "Available");
  const int64_t id = count("SELECT id FROM coa_reports");

  // The same field sent to the report's own address does remove it.
  r = send(b, "/lots/L%201%23/reports/" + std::to_string(id), {{"delete", "1"}});
  EXPECT_EQ(location(r), lot_reports);
  EXPECT_EQ(texts(flashes(b)),
            (std::vector<std::string>{"ok: Report removed (its document stays on the lot under Documents on File).",
                                      "warn: L 1# has no lab report now, but its COA results are still the ones that "
                                      "report gave. Check them on the COAs page, and the lot's status."}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_reports"), 0);
  EXPECT_EQ(scalar("SELECT identity_result FROM coa WHERE lot_id = 'L 1#'").str(), "Pass") << "results stay";
}

TEST_F(LabReports, AValueTheTypedWriteRefusesRollsBackTheNewDocumentsRowToo) {
  // 1800-01-01 is a real date, so the form's own checks let it through and the refusal comes
  // later, at the write, when the document's row has already been added.
  auto r = post_files(b, new_url, {{"test_date", "1800-01-01"}, {"notes", "old"}}, "document",
                      {{"old.pdf", "%PDF-1.4 old"}});
  ASSERT_EQ(r->status, 302);
  const auto said = texts(flashes(b));
  ASSERT_EQ(said.size(), 1u);
  // "Not saved:" marks a refusal by the write, while the form's own checks say "Nothing was
  // saved:". The rest of the text isn't fixed here.
  EXPECT_EQ(said[0].rfind("error: Not saved: ", 0), 0u) << said[0];
  EXPECT_EQ(last_logged(), "Saved a lab report|refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_files"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_reports"), 0);
}

TEST_F(LabReports, ADocumentFetchedFromALinkKeepsWhereItCameFrom) {
  kr::testing::PeerServer lab;
  lab.server().Get("/r.pdf", [](const httplib::Request&, httplib::Response& a) {
    a.set_content("%PDF-1.4 lab", "application/pdf");
  });
  lab.start();
  // Tried first without permission: the lab runs on the loopback address, which the fetch refuses,
  // and the form comes back with nothing saved.
  auto r = send(b, new_url, {{"doc_url", lab.url("/r.pdf")}, {"notes", "x"}});
  EXPECT_EQ(location(r), new_url);
  const auto refused = texts(flashes(b));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].rfind("error: Nothing was saved: couldn't fetch the document: ", 0), 0u) << refused[0];

  // Lets the fetch reach this lab's port on loopback, so the same link works from here on.
  LabOnLoopback allowed(lab.port());
  send(b, new_url, {{"doc_url", lab.url("/r.pdf")}, {"retest", "1"}});
  EXPECT_EQ(texts(flashes(b))[0].rfind("ok: Report saved.", 0), 0u);
  // The document is typed Retest because the report was marked as one; an ordinary report files
  // its document as COA.
  EXPECT_EQ(scalar("SELECT source_url || '|' || doc_type FROM coa_files").str(), lab.url("/r.pdf") + "|Retest");
  EXPECT_EQ(scalar("SELECT retest FROM coa_reports").as_int(), 1);
}

TEST(LabReportForm, TheDeveloperToolPrintsTheValuesInColumnOrderAndTheProblem) {
  kr::testing::TempDir dir;
  const std::string dev = std::string(KR_BINARY_DIR) + "/kestrum-dev";
  // The 5 is the strength on the label in mg. A mass of 20 is above three times that (15), which
  // gives the problem on the last line.
  auto r = kr::testing::run("KR_DATA_DIR='" + dir.path().string() + "' '" + dev +
                            "' coa report-form 5 mass_values=20 'purity_pct=99,6' purity_pct=1 test_identity=1");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = text::splitlines(r.out);
  // Eighteen fields, one to a line as name, tab and JSON value, then the line with the problem.
  ASSERT_EQ(lines.size(), 19u) << r.out;
  EXPECT_EQ(lines[0], "lab\tnull");
  // Mass and purity are listed for their values, identity for its ticked box alone.
  EXPECT_EQ(lines[2], "tests\t\"mass, purity, identity\"");
  EXPECT_EQ(lines[6], "purity_pct\t99.6") << "a field given twice keeps its first value";
  EXPECT_EQ(lines[18],
            "problem\tthe mass reads 20 mg, more than three times the 5 mg on the label: likely a kit's total. Type "
            "one vial's");
  // A label strength that isn't a number is a usage error, told by exit status 2.
  EXPECT_EQ(kr::testing::run("'" + dev + "' coa report-form five").status, 2);
}

}  // namespace lab_reports_test
}  // namespace kr::integration
