// What is done to stored COA documents through the real server: checking a
// file against its fingerprint, deleting (the file only with the last row
// naming it), publishing one document or a whole lot, and the lot's COA
// flag. Files lie in a real data folder and are changed by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "as_person.h"
#include "core/log.h"
#include "files/access.h"
#include "files/files.h"
#include "support/testing.h"

namespace kr::integration {
namespace coa_document_actions_test {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Posts to the COA document routes as a signed-in person and checks what follows: the redirect,
// the waiting messages, and the rows and files left behind. A test starts its server, adds the two
// lots, then stores documents through filed, whose row id leads to the document's address and its
// place on disk. Between requests the tests change rows by direct SQL and files by hand, so the
// same document can be put through several states. Messages are read after a post and before the
// next, because the checks compare the whole waiting list.
Browser owner_of(AppServer& s) { return browser(s, make_user("olive", "owner")); }

// The product goes in first because both lots name its sku. Lot A takes the documents made by
// filed; B is the lot published as a whole, with a row on A beside it to show that the action
// keeps to its own lot.
void two_lots() {
  run("INSERT INTO products (sku, product_name) VALUES ('P', 'Product P')");
  run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('A', 'P', 5, 'Available'), "
      "('B', 'P', 5, 'Available')");
}

// A real file stored in lot `lot`'s folder of the COA store, and its row.
int64_t filed(const std::string& lot, const std::string& name, const std::string& bytes,
              const std::string& doc_type = "COA") {
  // The folder comes from the lot id, so lot A's files lie under "lot-A". The record that comes
  // back supplies the stored name, type, size and fingerprint for the row, which makes the row
  // agree with the file until a test changes one of them.
  const files::Record rec = files::store_upload("lot-" + lot, files::in_memory(name, bytes));
  auto c = db::connect();
  const int64_t id = c->execute(
                          "INSERT INTO coa_files (lot_id, doc_type, filename, stored_name, mime, size_bytes, "
                          "sha256, uploaded_at) VALUES (?, ?, ?, ?, ?, ?, ?, '2026-03-01T10:00:00')",
                          {Value(lot), Value(doc_type), Value(name), Value(rec.stored_name), Value(rec.mime),
                           Value(rec.size_bytes), Value(rec.sha256)})
                         .lastrowid();
  // The insert runs on a connection of its own, so it has to be committed before another
  // connection can see the row.
  c->commit();
  return id;
}

// Looks the stored name up afresh at each call, so the answer follows a row that a test has
// changed. Once the row is deleted there is nothing to look up: a test that needs the path
// afterwards must take it first.
fs::path path_of(int64_t id) {
  return files::roots()->store / scalar("SELECT stored_name FROM coa_files WHERE id = ?", {Value(id)}).str();
}

// With id 7, doc(7) gives "/coa/document/7" and doc(7, "verify") gives "/coa/document/7/verify".
std::string doc(int64_t id, const std::string& action = "") {
  return "/coa/document/" + std::to_string(id) + (action.empty() ? "" : "/" + action);
}

// Tests that need documents with different fingerprints append a character to this text, as in PDF
// + "1"; those that want a duplicate file it unchanged.
const std::string PDF = "%PDF-1.4\nbody of the certificate\n%%EOF\n";

// Shown inline only for the kinds a browser shows safely, judged by the
// extension of the name it came under in any letter case (never by its
// stored name or type); the download is always an attachment.
TEST(CoaDocumentView, InlineOnlyForSafeKindsByTheNamesExtension) {
  AppServer s(every_page);
  two_lots();
  Browser owner = owner_of(s);
  // One document serves all the cases. Its bytes, stored name and type stay those of a PDF while
  // the name it came under changes, so a different answer can come from that name alone.
  const int64_t id = filed("A", "stored.pdf", PDF);
  struct Case {
    const char* filename;
    bool shown;
  } cases[] = {{"scan.JPEG", true}, {"Report.PDF", true}, {"a.webp", true},   {"a.gif", true},
               {"a.png", true},     {"notes.txt", false}, {"lab.csv", false}, {"mail.eml", false},
               {"scan.tif", false}, {"a.docx", false},    {"a.xlsx", false},  {"no extension", false}};
  for (const auto& c : cases) {
    run("UPDATE coa_files SET filename = ? WHERE id = ?", {Value(c.filename), Value(id)});
    auto shown = owner.get(doc(id));
    ASSERT_EQ(shown->status, 200) << c.filename;
    // rfind with position 0 matches at the very start or not at all, so this is a prefix test; the
    // rest of the header, such as the file name, is left open.
    EXPECT_EQ(shown->get_header_value("Content-Disposition").rfind(c.shown ? "inline;" : "attachment;", 0), 0u)
        << c.filename;
    EXPECT_EQ(shown->get_header_value("Content-Type"), "application/pdf") << "the recorded type, whatever the name";
    EXPECT_EQ(owner.get(doc(id, "download"))->get_header_value("Content-Disposition").rfind("attachment;", 0), 0u)
        << c.filename;
  }
}

// The cases share one row and one file and run in order, each starting from what the one before
// left. A new case therefore has to undo whatever earlier change would affect its answer, as
// "removed" does with the fingerprint.
TEST(CoaDocumentVerify, EachAnswerOfTheCheckAndNothingWritten) {
  AppServer s(every_page);
  two_lots();
  Browser owner = owner_of(s);
  // The braces in the name are there on purpose: they look like a format placeholder and have to
  // come back unchanged in each message.
  const int64_t id = filed("A", "cert {}.pdf", PDF);
  // Both values are kept now because later cases overwrite them in the row, and they are needed
  // again to put it right.
  const std::string stored = scalar("SELECT stored_name FROM coa_files WHERE id = ?", {Value(id)}).str();
  const std::string sha = scalar("SELECT sha256 FROM coa_files WHERE id = ?", {Value(id)}).str();
  const std::string help = "If you no longer have it, it's in a full backup made before it went";

  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* category;
    // Only the beginning of the message is compared, since the missing-file answer goes on to name
    // the stored file. It is a std::string because that case joins its text with help.
    std::string starts;
  } cases[] = {
      {"intact", [] {}, "ok", "cert {}.pdf is the same file that was uploaded."},
      {"one byte changed",
       [&] {
         // Opening for both reading and writing changes the file in place; writing alone would
         // empty it. Offset 10 is the "o" of "body" (the first line takes bytes 0 to 8), so the
         // size and the PDF heading stay the same and only the contents differ.
         std::fstream f(path_of(id), std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(10);
         f.put('X');
       },
       "error", "cert {}.pdf has changed since it was uploaded (it isn't the same file any more)."},
      {"no fingerprint", [&] { run("UPDATE coa_files SET sha256 = NULL WHERE id = ?", {Value(id)}); }, "warn",
       "cert {}.pdf has no recorded fingerprint, so it can't be checked."},
      {"empty fingerprint", [&] { run("UPDATE coa_files SET sha256 = '' WHERE id = ?", {Value(id)}); }, "warn",
       "cert {}.pdf has no recorded fingerprint, so it can't be checked."},
      {"removed",
       [&] {
         // The case before left the fingerprint empty. With it restored, the missing file is the
         // only thing wrong.
         run("UPDATE coa_files SET sha256 = ? WHERE id = ?", {Value(sha), Value(id)});
         fs::remove(path_of(id));
       },
       "error", "cert {}.pdf is on the list, but the file is missing from the COA folder. Upload it again. " + help},
      {"a name leading out", [&] { run("UPDATE coa_files SET stored_name = '../x' WHERE id = ?", {Value(id)}); },
       "error", "cert {}.pdf could not be read."},
  };
  for (const auto& c : cases) {
    c.arrange();
    // Taken after the case is arranged and before the post, so a difference later can only come
    // from the check itself. json_array puts the three columns into one string and keeps NULL
    // distinct from an empty string.
    const std::string before =
        scalar("SELECT json_array(sha256, stored_name, published) FROM coa_files WHERE id = ?", {Value(id)})
            .text_or_empty();
    auto r = send(owner, doc(id, "verify"), {{"next", "/lots/A#coa"}});
    EXPECT_EQ(r->status, 302) << c.what;
    EXPECT_EQ(r->get_header_value("Location"), "/lots/A#coa") << c.what;
    auto said = flashes(owner);
    ASSERT_EQ(said.size(), 1u) << c.what;
    EXPECT_EQ(said[0][0], c.category) << c.what;
    EXPECT_EQ(said[0][1].get<std::string>().rfind(c.starts, 0), 0u) << c.what << ": " << said[0][1];
    EXPECT_EQ(scalar("SELECT json_array(sha256, stored_name, published) FROM coa_files WHERE id = ?", {Value(id)})
                  .text_or_empty(),
              before)
        << c.what;
  }
  // The missing-file answer names where the copy may be found.
  run("UPDATE coa_files SET stored_name = ? WHERE id = ?", {Value(stored), Value(id)});
  // The file is still gone from the "removed" case; with the stored name put back after '../x',
  // the answer is again the one for a missing file.
  send(owner, doc(id, "verify"));
  EXPECT_NE(flashes(owner)[0][1].get<std::string>().find("as " + stored + " here."), std::string::npos);
  EXPECT_EQ(send(owner, doc(999, "verify"))->status, 404);
}

TEST(CoaDocumentDelete, TheFileGoesWithTheLastRowAndReportsKeepTheirValues) {
  AppServer s(every_page);
  two_lots();
  Browser owner = owner_of(s);
  const int64_t first = filed("A", "shared.pdf", PDF);
  const int64_t second = filed("A", "shared.pdf", PDF);
  ASSERT_EQ(path_of(first), path_of(second)) << "the same bytes under the same name share one stored file";
  // Two reports point at the first document, so its deletion has to release more than one row
  // while leaving the purity and lab read from it.
  run("INSERT INTO coa_reports (lot_id, file_id, purity_pct, lab) VALUES ('A', ?, 99.1, 'Lab one'), "
      "('A', ?, 98.7, 'Lab two')",
      {Value(first), Value(first)});
  // Kept before any deletion, because path_of needs the row.
  const fs::path file = path_of(first);

  auto r = send(owner, doc(first, "delete"), {{"next", "https://elsewhere.example/x"}});
  EXPECT_EQ(r->get_header_value("Location"), "/lots/A") << "a next off the site is not followed";
  EXPECT_EQ(flashes(owner), ordered_json::array({flash("ok", "Removed shared.pdf from A.")}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coa_files WHERE id = ?", {Value(first)}).as_int(), 0);
  // The inner query fixes the order by id, so the text can be compared whole. The file ids have
  // become null, while 99.1 and 98.7 stay with their labs.
  EXPECT_EQ(scalar("SELECT json_group_array(json_array(file_id, purity_pct, lab)) FROM (SELECT * FROM coa_reports "
                   "ORDER BY id)")
                .str(),
            R"([[null,99.1,"Lab one"],[null,98.7,"Lab two"]])");
  EXPECT_TRUE(fs::exists(file)) << "the other row still names it";

  // This is now the only row naming the file, so the same request that left the file in place a
  // moment ago takes it away.
  send(owner, doc(second, "delete"), {{"next", "/coa/documents"}});
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file.parent_path())) << "the lot's folder, left empty, goes too";
  EXPECT_EQ(send(owner, doc(second, "delete"))->status, 404);
}

TEST(CoaDocumentDelete, AFileThatCantBeRemovedIsLoggedAndTheDeletionStands) {
  const kr::testing::TempDir logs;
  // The log goes to a file of this test's own. The inner block ends the server before the log is
  // shut down, and the file is read only after that, so the server's last lines are not missed.
  log::setup(logs.path() / "kestrum.log", false);
  {
    AppServer s(every_page);
    two_lots();
    Browser owner = owner_of(s);
    const int64_t id = filed("A", "stuck.pdf", PDF);
    // A folder where the file should be: removing it fails however the
    // program runs (as root too).
    const fs::path where = path_of(id);
    // The file has to go before a folder can take its name. The folder is given another inside it
    // because fs::remove does delete an empty folder, and the removal would then succeed.
    fs::remove(where);
    fs::create_directories(where / "inside");
    auto r = send(owner, doc(id, "delete"));
    EXPECT_EQ(r->get_header_value("Location"), "/lots/A");
    EXPECT_EQ(flashes(owner), ordered_json::array({flash("ok", "Removed stuck.pdf from A.")}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM coa_files").as_int(), 0);
  }
  log::shutdown();
  std::ifstream in(logs.path() / "kestrum.log");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "lot-A/" is the start of the stored name, from the folder filed chose; the rest is left out of
  // the check.
  EXPECT_NE(text.find("WARNING couldn't remove lot-A/"), std::string::npos) << text;
}

TEST(CoaDocumentPublish, RefusalsChangeNothingAndTheConfirmedPublishClearsTheMismatch) {
  AppServer s(every_page);
  two_lots();
  Browser owner = owner_of(s);
  // The three differ in their bytes as well as their types, so none of them is a duplicate of
  // another.
  const int64_t coa = filed("A", "coa.pdf", PDF);
  const int64_t letter = filed("A", "letter.pdf", PDF + "1", "Lab correspondence");
  const int64_t odd = filed("A", "odd.pdf", PDF + "2", "Retest");
  run("UPDATE coa_files SET lot_mismatch = 'Z-9' WHERE id = ?", {Value(odd)});
  // Gives both columns as one text: "[0,null]" is unpublished with no mismatch, and "[0,\"Z-9\"]"
  // is unpublished and reading lot Z-9.
  auto state = [](int64_t id) {
    return scalar("SELECT json_array(published, lot_mismatch) FROM coa_files WHERE id = ?", {Value(id)}).str();
  };

  // Order matters, as the rows carry their state onwards. odd is refused with a confirm_lot of
  // "yes" and accepted with "1", which also clears Z-9. coa is published twice with the same
  // answer, then taken back by a published value of "on". letter may not be published, yet a form
  // without the field is accepted and leaves it at 0.
  struct Case {
    int64_t id;
    httplib::Params form;
    const char* category;
    const char* message;
    const char* after;
  } cases[] = {
      {letter, {{"published", "1"}}, "error", "Only COAs and retests can be shared with customers.", "[0,null]"},
      {odd,
       {{"published", "1"}, {"confirm_lot", "yes"}},
       "error",
       "odd.pdf reads lot Z-9, not A, so it wasn't published. If it is this lot's, publish it again and confirm.",
       "[0,\"Z-9\"]"},
      {odd,
       {{"published", "1"}, {"confirm_lot", "1"}},
       "ok",
       "odd.pdf is published: customers who got lot A can be sent it.",
       "[1,null]"},
      {coa, {{"published", "1"}}, "ok", "coa.pdf is published: customers who got lot A can be sent it.", "[1,null]"},
      {coa, {{"published", "1"}}, "ok", "coa.pdf is published: customers who got lot A can be sent it.", "[1,null]"},
      {coa, {{"published", "on"}}, "ok", "coa.pdf is no longer shared with customers.", "[0,null]"},
      {letter, {}, "ok", "letter.pdf is no longer shared with customers.", "[0,null]"},
  };
  for (const auto& c : cases) {
    // The case is const, so its form is copied before the next address is added.
    auto form = c.form;
    form.emplace("next", "/coa/documents");
    auto r = send(owner, doc(c.id, "publish"), form);
    EXPECT_EQ(r->get_header_value("Location"), "/coa/documents") << c.message;
    EXPECT_EQ(flashes(owner), ordered_json::array({flash(c.category, c.message)}));
    EXPECT_EQ(state(c.id), c.after) << c.message;
  }
}

TEST(CoaDocumentPublish, ALotPublishesItsEligibleCertificatesAndCountsThosePassedOver) {
  AppServer s(every_page);
  two_lots();
  Browser owner = owner_of(s);
  // The message counts newly published documents, while published_after counts all that are
  // published in the end. In the second case the COA was published already, so it says 0 and the
  // count is 1. In the third, an empty and a null mismatch both pass, giving 2, and X-1 is warned
  // of. In the last, three are warned of, and X-4, published beforehand, stays so.
  struct Case {
    std::vector<std::tuple<const char*, const char*, int>> docs;  // type, mismatch, published
    std::vector<ordered_json> said;
    int published_after;
  } cases[] = {
      {{{"COA", "", 0}}, {flash("ok", "Published 1 COA document for lot B.")}, 1},
      {{{"COA", "", 1}, {"Other", "", 0}}, {flash("ok", "Published 0 COA documents for lot B.")}, 1},
      {{{"Retest", "", 0}, {"COA", nullptr, 0}, {"Other", "X-1", 0}},
       {flash("ok", "Published 2 COA documents for lot B."),
        flash("warn",
              "1 reading another lot's number was left unpublished: publish it on its own once you've checked.")},
       2},
      {{{"COA", "X-1", 0}, {"Retest", "X-2", 0}, {"Other", "X-3", 0}, {"COA", "X-4", 1}},
       {flash("ok", "Published 0 COA documents for lot B."),
        flash("warn",
              "3 reading another lot's number were left unpublished: publish each on its own once you've checked.")},
       1},
  };
  for (const auto& c : cases) {
    // Clears both lots, so a case starts with its own rows and a single one on A.
    run("DELETE FROM coa_files");
    // A null mismatch pointer is stored as NULL and an empty string as an empty string, so both
    // ways of having no mismatch are tried. The rows have no stored file.
    for (const auto& [type, mismatch, published] : c.docs)
      run("INSERT INTO coa_files (lot_id, doc_type, filename, published, lot_mismatch) VALUES ('B', ?, 'f.pdf', ?, ?)",
          {Value(type), Value(published), mismatch ? Value(mismatch) : Value()});
    run("INSERT INTO coa_files (lot_id, doc_type, filename) VALUES ('A', 'COA', 'other lot.pdf')");
    // An address beginning with two slashes looks like a path on this site, but a browser takes
    // what follows as another host. The answer has to fall back to the lot's page.
    auto r = send(owner, "/lots/B/publish-coas", {{"next", "//evil.example/"}});
    EXPECT_EQ(r->get_header_value("Location"), "/lots/B");
    EXPECT_EQ(flashes(owner), ordered_json(c.said));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM coa_files WHERE lot_id = 'B' AND published = 1").as_int(),
              c.published_after);
    EXPECT_EQ(scalar("SELECT published FROM coa_files WHERE lot_id = 'A'").as_int(), 0) << "another lot untouched";
  }
  // A lot id naming no lot publishes nothing and says so.
  send(owner, "/lots/nowhere/publish-coas");
  EXPECT_EQ(flashes(owner), ordered_json::array({flash("ok", "Published 0 COA documents for lot nowhere.")}));
}

TEST(CoaFlag, RefusedStatusesAndLotsWriteNothingAndTheLogIsKeptOrReplaced) {
  AppServer s(every_page);
  two_lots();
  run("INSERT INTO coa (lot_id, flag_status, reconciliation_log, purity_pct) VALUES ('A', 'Clean', 'first note', 99)");
  Browser owner = owner_of(s);
  auto row = [](const char* lot) {
    return scalar("SELECT json_array(flag_status, reconciliation_log, purity_pct) FROM coa WHERE lot_id = ?",
                  {Value(lot)})
        .text_or_empty();
  };

  // The status must match exactly: lower case, an empty value and a trailing space are each
  // refused with 400. The last entry has a valid status, so its 404 comes from the lot.
  for (auto [path, status, code] :
       {std::tuple{"/coa/A/flag", "query raised", 400}, std::tuple{"/coa/A/flag", "", 400},
        std::tuple{"/coa/A/flag", "Clean ", 400}, std::tuple{"/coa/NOPE/flag", "Unresolved", 404}}) {
    auto r = send(owner, path, {{"flag_status", status}, {"reconciliation_log", "x"}});
    EXPECT_EQ(r->status, code) << path << " " << status;
  }
  EXPECT_EQ(row("A"), R"(["Clean","first note",99.0])");
  // Still the one row put in above: the refused post for NOPE created none.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coa").as_int(), 1);

  // An empty log keeps the stored one; a sent log replaces it.
  auto r = send(owner, "/coa/A/flag",
                {{"flag_status", "Query Raised"}, {"reconciliation_log", "  "}, {"next", "/lots/A#coa"}});
  EXPECT_EQ(r->get_header_value("Location"), "/lots/A#coa");
  EXPECT_EQ(flashes(owner), ordered_json::array({flash("ok", "COA for A flagged Query Raised.")}));
  // A log of two spaces counts as empty, so "first note" survives while the status changes.
  EXPECT_EQ(row("A"), R"(["Query Raised","first note",99.0])");
  send(owner, "/coa/A/flag", {{"flag_status", "Unresolved"}, {"reconciliation_log", " asked the lab again "}});
  EXPECT_EQ(row("A"), R"(["Unresolved","asked the lab again",99.0])");
  // Takes the message of the post just made, so that the next comparison sees one message and not
  // two.
  flashes(owner);

  // A lot without a COA row gets one with the flag and the log only; a
  // next off the site goes to the COA list.
  r = send(owner, "/coa/b/flag", {{"flag_status", "Clean"}, {"next", "https://evil.example/"}});
  EXPECT_EQ(r->get_header_value("Location"), "/coa");
  // The address says "b" and the message repeats it as typed, but the row checked below is under
  // the lot's own id, B.
  EXPECT_EQ(flashes(owner), ordered_json::array({flash("ok", "COA for b flagged Clean.")}));
  EXPECT_EQ(row("B"), R"(["Clean",null,null])");
}

// The lot page offers every action beside each document, and the flag form.
TEST(CoaDocumentActions, TheLotPageOffersThemToWhoMayUseThem) {
  AppServer s(every_page);
  two_lots();
  // The name carries markup so that the page can be checked for escaping it: the raw "<i>cert"
  // must not turn up in the body.
  const int64_t id = filed("A", "<i>cert</i>.pdf", PDF);
  // With a mismatch recorded, publishing needs the confirmation, so the page has to offer the
  // confirm_lot field looked for below.
  run("UPDATE coa_files SET lot_mismatch = 'Q-1' WHERE id = ?", {Value(id)});
  Browser owner = owner_of(s);
  auto page = owner.get("/lots/A");
  ASSERT_EQ(page->status, 200);
  const std::string& b = page->body;
  for (const std::string& action : {doc(id, "verify"), doc(id, "publish"), doc(id, "delete"),
                                    std::string("/lots/A/publish-coas"), std::string("/coa/A/flag")})
    EXPECT_NE(b.find("action=\"" + action + "\""), std::string::npos) << action;
  for (const std::string& link : {doc(id), doc(id, "download")})
    EXPECT_NE(b.find("href=\"" + link + "\""), std::string::npos) << link;
  EXPECT_NE(b.find("name=\"confirm_lot\""), std::string::npos);
  EXPECT_EQ(b.find("<i>cert"), std::string::npos);

  Browser viewer = browser(s, make_user("vera", "read_only"));
  const std::string seen = viewer.get("/lots/A")->body;
  EXPECT_NE(seen.find(doc(id, "download")), std::string::npos);
  // Searches for the bare address and not for a form's action, so a link or script naming it would
  // fail the check too. The download stays open to a reader.
  for (const std::string& action : {doc(id, "verify"), doc(id, "delete"), std::string("/coa/A/flag")})
    EXPECT_EQ(seen.find(action), std::string::npos) << action;
}

}  // namespace coa_document_actions_test
}  // namespace kr::integration
