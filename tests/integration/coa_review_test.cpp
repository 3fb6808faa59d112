// Reviewing a stored COA beside its lot and applying the ticked values,
// through the real server: the proposals and what starts ticked, the scan
// look-alike of the lot's own number, the warning for another batch, the
// still-reading page, a file gone from disk, and the apply's refusals,
// writes, roll-up, rebuild and release.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <future>

#include "coa/fake_helper.h"
#include "coa_filing.h"
#include "core/clock.h"
#include "files/files.h"
#include "support/images.h"
#include "wording/wording.h"

namespace kr::integration {
namespace coa_review_test {

using namespace coafile;

// Has the pages answer with the listed template values as JSON, so the tests can check a
// proposal's fields directly instead of searching HTML. A value a test wants to read through
// page_json has to be named in this list.
void json_pages(web::App& app) {
  every_page(app);
  draw_as_json(app, {"doc", "lot", "result", "proposals", "info", "lot_warning", "issues", "filename", "back"});
}

// Each test gets a fresh server, a signed-in owner and two lots. The usual path is document() to
// store a file, read_url() to look at the proposals and apply_url() to write the ticked ones, with
// flashes() read after each step that leaves messages.
class CoaReview : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 10 mg strength is the base of the kit's-total check: up to 30 mg is accepted for one
    // vial and 31 is refused.
    run("INSERT INTO products (sku, product_name, strength_mg_per_vial) VALUES ('P', 'P 10mg', 10)");
    // The space and the "#" in the id have to be escaped in addresses, as L%201%23; a bare "#"
    // would cut the address off there. The Quarantine status is what the release test starts from.
    run("INSERT INTO lots (lot_id, sku, vials_received, cdmo_lot_number, status) VALUES ('L 1#', 'P', 10, "
        "'OBC-123', 'Quarantine')");
    // L-2 carries the batch number that a later certificate shows, so it is the lot the warning
    // should suggest instead.
    run("INSERT INTO lots (lot_id, sku, vials_received, cdmo_lot_number) VALUES ('L-2', 'P', 10, 'XYZ-999')");
  }
  // A document stored on the lot without being read into it.
  int64_t document(const std::string& lot = "L%201%23", const std::string& bytes = "%PDF-1.4 doc") {
    post_files(b, "/coa/" + lot + "/upload", {{"doc_type", "Other"}}, "document", {{"c.pdf", bytes}});
    // Reads off the upload's own messages, so that a test's next flashes() holds only what its own
    // request said.
    flashes(b);
    // The upload just made has the highest id, as nothing else adds documents in between.
    return count("SELECT MAX(id) FROM coa_files");
  }
  std::string read_url(int64_t id) { return "/coa/document/" + std::to_string(id) + "/read"; }
  std::string apply_url(int64_t id) { return "/coa/document/" + std::to_string(id) + "/apply"; }
  // s must stay declared before b: members are built in this order, and b needs a running server.
  // Both exist before SetUp inserts its rows.
  AppServer s{json_pages};
  Browser b = browser(s, make_user("olive", "owner"));
};

// Gives a JSON null when no proposal has the key, so a missing proposal shows up as a failure in
// the caller's checks.
ordered_json by_key(const ordered_json& proposals, const std::string& key) {
  for (const auto& p : proposals)
    if (p["key"] == key) return p;
  return ordered_json();
}

TEST_F(CoaReview, ProposalsFollowTheFieldMapBesideTheLotAndStartTickedOnlyWhenSureAndEmpty) {
  // The lot's certificate number is kept in coa_file, so QA-1 is what the coa_number proposal
  // finds as its current value.
  run("INSERT INTO coa (lot_id, flag_status, coa_file) VALUES ('L 1#', 'Clean', 'QA-1')");
  // Each field is a name, a value and a confidence. 0.6 and 0.59 sit on either side of the limit
  // for starting ticked: coa_date gets its tick and tested_mg doesn't, though the lot has neither
  // value. The fields are deliberately not in the order the page should show them.
  Reader fake([](const std::string&, const std::string&) {
    return read_as({{"lab_name", std::string("Acme Labs"), 0.9},
                    {"endotoxin_result", std::string("Fail"), 0.9},
                    {"coa_date", std::string("2026-01-09"), 0.6},
                    {"cdmo_lot_number", std::string("OBC-123"), 0.95},
                    {"coa_number", std::string("QA-2"), 0.95},
                    {"tested_mg", 9.9, 0.59},
                    {"purity_pct", 99.49, 0.9}});
  });
  const int64_t doc = document();
  ordered_json p = page_json(b, read_url(doc));
  EXPECT_EQ(p["template"], "coa_review.html");
  EXPECT_EQ(p["doc"]["id"], doc);
  EXPECT_EQ(p["lot"]["lot_id"], "L 1#");
  std::vector<std::string> keys;
  for (const auto& x : p["proposals"]) keys.push_back(x["key"]);
  // The order is the page's own, not the reader's. lab_name is absent because it isn't proposed
  // for the lot; it arrives under info instead.
  EXPECT_EQ(keys, (std::vector<std::string>{"purity_pct", "tested_mg", "cdmo_lot_number", "coa_date", "coa_number",
                                            "endotoxin_result"}));
  // (key, ticked, differs, current)
  struct Want {
    const char* key;
    bool on, differs;
    ordered_json current;
  };
  // A tick needs both enough confidence and an empty place on the lot. coa_number was read at 0.95
  // but stays unticked because QA-1 is already there, and cdmo_lot_number equals the lot's value,
  // so it doesn't differ either.
  for (const Want& w : {Want{"purity_pct", true, true, nullptr}, Want{"tested_mg", false, true, nullptr},
                        Want{"cdmo_lot_number", false, false, "OBC-123"}, Want{"coa_date", true, true, nullptr},
                        Want{"coa_number", false, true, "QA-1"}, Want{"endotoxin_result", true, true, nullptr}}) {
    const ordered_json x = by_key(p["proposals"], w.key);
    EXPECT_EQ(x["default_on"], w.on) << w.key;
    EXPECT_EQ(x["differs"], w.differs) << w.key;
    EXPECT_EQ(x["current"], w.current) << w.key;
  }
  // A failing result is marked bad yet still starts ticked: the mark is about what the value says,
  // not about how sure the reading is.
  EXPECT_EQ(by_key(p["proposals"], "endotoxin_result")["problem"], "bad");
  EXPECT_EQ(by_key(p["proposals"], "purity_pct")["label"], "Peptide purity (%)");
  EXPECT_EQ(by_key(p["proposals"], "purity_pct")["evidence"], "read purity_pct");
  EXPECT_EQ(p["info"]["lab_name"]["value"], "Acme Labs");
  EXPECT_FALSE(p["issues"].empty());
  EXPECT_TRUE(p["lot_warning"].is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_reports"), 0) << "the review writes nothing";
}

TEST_F(CoaReview, AScanLookAlikeOfTheLotsNumberIsTheLotsNumberAndAnotherBatchWarns) {
  struct Case {
    const char* method;
    const char* read;
    const char* shown;
    bool warns;
  };
  // "0BC-123" starts with a zero where the lot has the letter O. From a scan it is taken as the
  // lot's own number; from a text PDF it is kept as written, but still raises no warning. XYZ-999
  // is a different batch and does warn.
  for (const Case& c : {Case{"ocr", "0BC-123", "OBC-123", false}, Case{"text", "0BC-123", "0BC-123", false},
                        Case{"text", "XYZ-999", "XYZ-999", true}}) {
    const std::string read = c.read;
    // The lambda holds read and c by reference. The fake is declared after both, so it is gone
    // before they are.
    Reader fake([&](const std::string&, const std::string&) {
      return read_as({{"cdmo_lot_number", read, 0.95}}, c.method);
    });
    // The method and the number go into the bytes, so no two passes upload the same content.
    const int64_t doc = document("L%201%23", std::string("%PDF-1.4 ") + c.method + c.read);
    ordered_json p = page_json(b, read_url(doc));
    const ordered_json x = by_key(p["proposals"], "cdmo_lot_number");
    EXPECT_EQ(x["value"], c.shown) << c.method << c.read;
    // The lot already has OBC-123 in all three cases, so even a confident reading must not start
    // ticked over it.
    EXPECT_FALSE(x["default_on"]);
    if (std::string(c.method) == "ocr") {
      // The value shown is the corrected one, so the evidence has to keep what the scan really
      // read for the person to compare.
      EXPECT_EQ(x["evidence"], "read cdmo_lot_number (the scan read it as 0BC-123)");
      EXPECT_FALSE(x["differs"]);
    }
    EXPECT_EQ(!p["lot_warning"].is_null(), c.warns) << c.method << c.read;
    if (c.warns) {
      EXPECT_EQ(p["lot_warning"]["coa_lot"], "XYZ-999");
      EXPECT_EQ(p["lot_warning"]["lot_lot"], "OBC-123");
      ASSERT_FALSE(p["lot_warning"]["better"].empty());
      // L-2 was given XYZ-999 in SetUp, which makes it the first suggestion.
      EXPECT_EQ(p["lot_warning"]["better"][0]["lot"]["lot_id"], "L-2");
    }
  }
  // A lot id carrying the certificate's batch raises no warning.
  run("INSERT INTO lots (lot_id, sku, vials_received, cdmo_lot_number) VALUES ('XYZ999-A', 'P', 1, 'OTHER-1')");
  // The lot's batch number is OTHER-1, which doesn't match. Its id XYZ999-A does contain the batch
  // once the hyphen in XYZ-999 is ignored, and that is enough to silence the warning.
  Reader fake([](const std::string&, const std::string&) {
    return read_as({{"cdmo_lot_number", std::string("XYZ-999"), 0.9}});
  });
  const int64_t doc = document("XYZ999-A");
  EXPECT_TRUE(page_json(b, read_url(doc))["lot_warning"].is_null());
}

TEST_F(CoaReview, AScanReadByTheRecognitionHelperShowsTheLotsOwnNumber) {
  // Here only the recognition helper's answer is supplied, as plain text and links. Finding the
  // fields in that text is left to the program, unlike in the tests that hand over finished fields
  // through Reader.
  coatest::Shipped helper(coatest::COPY_ANSWER);
  helper.answer(nlohmann::ordered_json{
      {"text", "Certificate of Analysis\nLot: 0BC-123\nPurity (HPLC): 99.49%\nNet Peptide Content: 9.8 mg"},
      {"links", nlohmann::ordered_json::array()}}
                    .dump());
  // 4 x 4 pixels at 3 bytes each make the 48 bytes. An image has no text of its own to take, so
  // the reading has to go through recognition.
  const std::string png = kr::testing::make_png({.width = 4, .height = 4, .pixels = std::string(48, '\x80')});
  post_files(b, "/coa/L%201%23/upload", {{"doc_type", "Other"}}, "document", {{"scan.png", png}});
  flashes(b);
  const int64_t doc = count("SELECT MAX(id) FROM coa_files");
  ordered_json p = page_json(b, read_url(doc));
  EXPECT_EQ(p["result"]["method"], "ocr");
  const ordered_json lot = by_key(p["proposals"], "cdmo_lot_number");
  EXPECT_EQ(lot["value"], "OBC-123");
  EXPECT_NE(lot["evidence"].get<std::string>().find("(the scan read it as 0BC-123)"), std::string::npos)
      << lot["evidence"];
  EXPECT_FALSE(lot["default_on"]);
  EXPECT_TRUE(p["lot_warning"].is_null());
  EXPECT_GE(helper.runs(), 1) << "read by the helper";
}

TEST_F(CoaReview, ASlowReadingAMissingFileAForeignNameAndALotGone) {
  // The reading blocks on this gate until the test opens it, so the still-reading page is reached
  // without depending on timing. The lambda holds its own copy of the shared future, and all
  // copies are released by the one set_value.
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  Reader slow(
      [open](const std::string&, const std::string&) {
        open.wait();
        return read_as({{"purity_pct", 99.0, 0.9}});
      },
      0.05);
  const int64_t doc = document();
  ordered_json p = page_json(b, read_url(doc));
  EXPECT_EQ(p["template"], "coa_reading.html");
  EXPECT_EQ(p["filename"], "c.pdf");
  EXPECT_EQ(p["back"], "/lots/L%201%23");
  gate.set_value();
  // With a long wait the next request stays until the released reading is done; with the short one
  // it could still get the reading page.
  lots::set_read_wait(20);
  EXPECT_EQ(page_json(b, read_url(doc))["template"], "coa_review.html");

  // The file gone from the COA folder: said, with where a copy may be.
  const std::string stored = scalar("SELECT stored_name FROM coa_files WHERE id = ?", {Value(doc)}).str();
  // Only the file goes; the row stays. The person is sent back to the lot with an explanation, not
  // given a 404.
  fs::remove(files::roots()->store / stored);
  auto r = b.get(read_url(doc));
  EXPECT_EQ(location(r), "/lots/L%201%23");
  const auto said = texts(flashes(b));
  ASSERT_EQ(said.size(), 1u);
  // Only the opening is compared, since the sentence about a backup copy that follows can vary.
  // The size check after it proves that something does follow.
  EXPECT_EQ(
      said[0].rfind("error: c.pdf is listed, but the file itself is gone from the COA folder. Upload it again. ", 0),
      0u)
      << said[0];
  EXPECT_GT(said[0].size(), std::string("error: c.pdf is listed, but the file itself is gone from the COA folder. "
                                        "Upload it again. ")
                                .size())
      << "the backup sentence follows";

  // A stored name that points outside the store and an id without a row are both plain 404s,
  // unlike the missing file above.
  run("UPDATE coa_files SET stored_name = '../x' WHERE id = ?", {Value(doc)});
  EXPECT_EQ(b.get(read_url(doc))->status, 404);
  EXPECT_EQ(b.get(read_url(doc + 100))->status, 404);

  // The document outlives its lot. With no lot page left to return to, the redirect goes to the
  // list of documents.
  const int64_t orphan = document("L-2", "%PDF-1.4 orphan");
  run("DELETE FROM lots WHERE lot_id = 'L-2'");
  r = b.get(read_url(orphan));
  EXPECT_EQ(location(r), "/coa/documents");
  EXPECT_EQ(texts(flashes(b)),
            (std::vector<std::string>{"error: c.pdf is filed under lot L-2, which no longer exists."}));
}

// ---------------------------------------------------------------- the apply

TEST_F(CoaReview, AnApplyWritesWhatTypesAndSaysWhyEachOtherTickedValueWasNot) {
  run("INSERT INTO lots (lot_id, sku, vials_received) VALUES ('L-3', 'P', 10)");
  const int64_t doc = document("L-3");
  // A value counts only when its apply_ partner is sent too, so the sterility result is ignored.
  // The blank lot number and the unknown "nonsense" key are ticked but passed over without a
  // message. The other refusals each get their own sentence, and they don't stop the good date and
  // identity result from being written.
  const httplib::Params form{{"apply_purity_pct", "1"},
                             {"value_purity_pct", "101"},
                             {"apply_tested_mg", "1"},
                             {"value_tested_mg", "31"},
                             {"apply_cdmo_lot_number", "1"},
                             {"value_cdmo_lot_number", "  "},
                             {"apply_coa_date", "1"},
                             {"value_coa_date", "2026-01-09"},
                             {"apply_endotoxin_result", "1"},
                             {"value_endotoxin_result", "maybe"},
                             {"apply_identity_result", "1"},
                             {"value_identity_result", "pass"},
                             {"value_sterility_result", "Pass"},
                             {"apply_verify_url", "1"},
                             {"value_verify_url", "not a link"},
                             {"apply_nonsense", "1"},
                             {"value_nonsense", "x"}};
  auto r = send(b, apply_url(doc), form);
  EXPECT_EQ(location(r), "/lots/L-3");
  const std::string today = clock::today();
  // Refusals come first and the one line of applied values last. "pass" was sent in lower case and
  // is stored as the listed choice "Pass".
  EXPECT_EQ(texts(flashes(b)),
            (std::vector<std::string>{
                "error: Not applied: Peptide purity (%) '101' isn't a percentage from 0 to 100.",
                "error: Not applied: Net peptide content 31 mg is more than three times the 10 mg on the label, likely "
                "a kit's total. Type one vial's.",
                "error: Not applied: Endotoxin result 'maybe' isn't one of the choices.",
                "error: Not applied: the lab verify link needs to be a web address, e.g. "
                "https://lab.example.com/verify/ABC123.",
                "ok: Applied to L-3: COA / analysis date = 2026-01-09; Identity result = Pass."}));
  // The action is logged as ok even though some of its values were refused.
  EXPECT_EQ(last_logged(), "Applied values read from a COA|ok");
  // review_date wasn't in the form; applying sets it to today.
  EXPECT_EQ(
      scalar("SELECT identity_result || '|' || coa_date || '|' || review_date FROM coa WHERE lot_id = 'L-3'").str(),
      "Pass|2026-01-09|" + today);
  EXPECT_TRUE(scalar("SELECT sterility_result FROM coa WHERE lot_id = 'L-3'").is_none()) << "not ticked";
  EXPECT_EQ(scalar("SELECT reconciliation_log FROM coa WHERE lot_id = 'L-3'").str(),
            "Auto-filled from c.pdf on " + today + ": COA / analysis date = 2026-01-09; Identity result = Pass");
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_reports WHERE lot_id = 'L-3' AND file_id = ?", {Value(doc)}), 1);

  // Applied again (and better typed), the document keeps its one report.
  send(b, apply_url(doc),
       {{"apply_purity_pct", "1"},
        {"value_purity_pct", "99,49"},
        {"apply_verify_url", "1"},
        {"value_verify_url", "lab.example.org/r/7"},
        {"apply_tested_mg", "1"},
        {"value_tested_mg", "30"}});
  EXPECT_EQ(texts(flashes(b)),
            (std::vector<std::string>{"ok: Applied to L-3: Peptide purity (%) = 99.49; Net peptide content = 30.0; Lab "
                                      "verify link = https://lab.example.org/r/7."}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_reports WHERE lot_id = 'L-3'"), 1);
  // The purity was applied from the document, and it must reach the lot's own row as well.
  EXPECT_EQ(scalar("SELECT purity_pct FROM lots WHERE lot_id = 'L-3'").as_real(), 99.49);
  EXPECT_EQ(scalar("SELECT verify_url FROM coa WHERE lot_id = 'L-3'").str(), "https://lab.example.org/r/7");

  // Counting units, the kit's-total message asks for one unit's value (the
  // lot's tested mg, 30 now, is its labelled strength).
  {
    // The setting is written on a connection of its own and has to be committed before the next
    // request can see it.
    auto c = db::connect();
    db::set_meta(*c, wording::META_KEY, Value("unit"));
    c->commit();
  }
  // 3 x 30 = 90, so 91 is just over the limit.
  send(b, apply_url(doc), {{"apply_tested_mg", "1"}, {"value_tested_mg", "91"}});
  const auto said = texts(flashes(b));
  ASSERT_EQ(said.size(), 2u) << ::testing::PrintToString(said);
  EXPECT_EQ(said[0],
            "error: Not applied: Net peptide content 91 mg is more than three times the 30 mg on the label, "
            "likely a kit's total. Type one unit's.");
  // The only ticked value was refused, so nothing is left to apply and the warning follows the
  // error.
  EXPECT_EQ(said[1], "warn: Nothing was selected to apply.");
}

TEST_F(CoaReview, ACleanQuarantinedLotIsReleasedLastAndNothingTickedStillTriesTheRelease) {
  const int64_t doc = document();
  httplib::Params form;
  for (const char* t : {"endotoxin", "identity", "sterility", "heavy_metals"}) {
    form.emplace(std::string("apply_") + t + "_result", "1");
    // "Not tested" for sterility still counts as clean, so it must not hold back the release.
    form.emplace(std::string("value_") + t + "_result", t == std::string("sterility") ? "Not tested" : "Pass");
  }
  send(b, apply_url(doc), form);
  const auto said = texts(flashes(b));
  ASSERT_FALSE(said.empty());
  // The release depends on the results written by this same apply, so it is the last item in the
  // message.
  EXPECT_EQ(
      said.back(),
      "ok: Applied to L 1#: Endotoxin result = Pass; Identity result = Pass; Sterility result = Not tested; Heavy "
      "metals result = Pass; released from quarantine.");
  EXPECT_EQ(scalar("SELECT status FROM lots WHERE lot_id = 'L 1#'").str(), "Available");

  // Nothing ticked on a lot already complete and clean but put back in
  // quarantine: the release alone is the applied item.
  run("UPDATE lots SET status = 'Quarantine' WHERE lot_id = 'L 1#'");
  send(b, apply_url(doc), {});
  EXPECT_EQ(texts(flashes(b)), (std::vector<std::string>{"ok: Applied to L 1#: released from quarantine."}));
  EXPECT_EQ(scalar("SELECT status FROM lots WHERE lot_id = 'L 1#'").str(), "Available");
  // The lot is Available again, so there is no release left to make and the same empty form now
  // gives the warning.
  send(b, apply_url(doc), {});
  EXPECT_EQ(texts(flashes(b)), (std::vector<std::string>{"warn: Nothing was selected to apply."}));
}

TEST_F(CoaReview, ADocumentWhoseLotIsGoneWritesNothing) {
  const int64_t doc = document("L-2");
  run("DELETE FROM lots WHERE lot_id = 'L-2'");
  // Counted after the lot is deleted and before the apply, so any difference at the end could only
  // come from the apply.
  const int64_t movements = count("SELECT COUNT(*) FROM movements");
  // 99 is a valid purity, so the missing lot is the only reason for the refusal.
  auto r = send(b, apply_url(doc), {{"apply_purity_pct", "1"}, {"value_purity_pct", "99"}});
  EXPECT_EQ(location(r), "/coa/documents");
  EXPECT_EQ(texts(flashes(b)),
            (std::vector<std::string>{"error: c.pdf is filed under lot L-2, which no longer exists."}));
  EXPECT_EQ(last_logged(), "Applied values read from a COA|refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_reports"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa WHERE lot_id = 'L-2'"), 1) << "the upload's own summary, untouched";
  EXPECT_TRUE(scalar("SELECT reconciliation_log FROM coa WHERE lot_id = 'L-2'").is_none());
  // The apply must not bring the deleted lot back.
  EXPECT_EQ(count("SELECT COUNT(*) FROM lots WHERE lot_id = 'L-2'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM movements"), movements);
  // A document that doesn't exist is a 404, while one whose lot is gone gets a redirect and a
  // message.
  EXPECT_EQ(send(b, apply_url(doc + 100), {})->status, 404);
}

}  // namespace coa_review_test
}  // namespace kr::integration
