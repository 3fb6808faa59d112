// Filing COA documents on lots through the real server: the Add COA page
// (a certificate held and read before its lot is chosen, then filed or
// discarded) and documents uploaded onto a lot or fetched from a lab's
// link on a fake lab server.
#include "coa_filing.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <regex>

#include "coa_certificate_pdf.h"
#include "core/text.h"
#include "files/files.h"

namespace kr::integration {
namespace coa_filing_test {

using namespace coafile;

// Sends certificates to a running server and follows them until they are filed on a lot, refused
// or discarded. The AddCoa tests draw pages as JSON, as set up here, to check the values given to
// the template; there hold posts a file and returns its held name, which the later page, filing
// and discard requests must carry. The LotDocuments tests use the ordinary pages and put documents
// straight on a lot by upload or link. Reader and LabOnLoopback replace the reading and the fetch
// policy until their scope ends, so they must be in place before the posts they affect.
void json_pages(web::App& app) {
  every_page(app);
  draw_as_json(app, {"staged", "shown", "issues", "matches", "chosen", "product", "batch", "lots", "filename", "back"});
}

class AddCoa : public ::testing::Test {
 protected:
  // Runs after the members below are built, so the server is already up when the rows go in.
  void SetUp() override {
    run("INSERT INTO products (sku, product_name, strength_mg_per_vial, product_type) VALUES ('KR-BPC-5', 'BPC-157 "
        "5mg', 5, 'Vial')");
    run("INSERT INTO products (sku, product_name, strength_mg_per_vial) VALUES ('KR-TB-10', 'TB-500 10mg', 10)");
    // Two lots of the certificate's batch (one written as a scan would),
    // and one of another; only the last has a COA summary.
    run("INSERT INTO lots (lot_id, sku, vials_received, cdmo_lot_number, expiration_date) VALUES "
        "('BPC 5#1', 'KR-BPC-5', 10, '2404-117B', '2030-01-01')");
    run("INSERT INTO lots (lot_id, sku, vials_received, cdmo_lot_number) VALUES ('BPC-2', 'KR-BPC-5', 10, "
        "'2404 117b')");
    run("INSERT INTO lots (lot_id, sku, vials_received, cdmo_lot_number) VALUES ('TB-1', 'KR-TB-10', 10, 'TB-9')");
    // The status and reviewer are values a newly made summary would not carry, so the first test
    // can tell that filing on TB-1 left this row alone.
    run("INSERT INTO coa (lot_id, flag_status, reviewed_by) VALUES ('TB-1', 'Query Raised', 'Kept')");
  }
  // Posts the files as the page's form would and returns the held name from the redirect, or an
  // empty string if the redirect carries none. The status is an EXPECT because a gtest ASSERT
  // cannot be used in a function that returns a value.
  std::string hold(const Files& files, const httplib::Params& fields = {}) {
    auto r = post_files(b, "/coa/add", fields, "document", files);
    EXPECT_EQ(r->status, 302);
    return held_in(location(r));
  }
  // Declared before the browser, which is built from it; members are built in this order and
  // destroyed in reverse.
  AppServer s{json_pages};
  Browser b = browser(s, make_user("olive", "owner"));
};

TEST_F(AddCoa, ARealCertificateIsHeldReadMatchedAndFiledOnItsLot) {
  const std::string pdf = coa_certificate_pdf();
  const std::string held = hold({{"2404-117B COA.pdf", pdf}});
  ASSERT_EQ(held.rfind("held/", 0), 0u);
  // substr(5) drops "held/". A held COA is two files, the document and its details under the same
  // name with ".json" added, and the sorted list puts the shorter name first.
  EXPECT_EQ(held_files(s), (std::vector<std::string>{held.substr(5), held.substr(5) + ".json"}));
  EXPECT_EQ(last_logged(), "Read a COA to file it|ok");

  // The held name contains a slash and comes from an uploaded name, so it is encoded before it
  // goes into a query.
  ordered_json p = page_json(b, "/coa/add?coa=" + httplib::detail::encode_query_param(held));
  EXPECT_EQ(p["template"], "coa_add.html");
  EXPECT_EQ(p["staged"]["name"], held);
  EXPECT_EQ(p["staged"]["filename"], "2404-117B COA.pdf");
  // The map finds a value by its label but sorts the labels, so their order on the page is kept
  // separately in the vector.
  std::map<std::string, std::string> shown;
  std::vector<std::string> labels;
  for (const auto& pair : p["shown"]) {
    labels.push_back(pair[0]);
    // A number is turned into its JSON text, so a purity of 99.31 can be compared as "99.31"
    // whether it came as a string or a number.
    shown[pair[0]] = pair[1].is_string() ? pair[1].get<std::string>() : pair[1].dump();
  }
  EXPECT_EQ(shown["Batch / lot"], "2404-117B");
  EXPECT_EQ(shown["Purity (%)"], "99.31");
  // The labels keep the page's own order.
  EXPECT_LT(std::find(labels.begin(), labels.end(), "Batch / lot") - labels.begin(),
            std::find(labels.begin(), labels.end(), "Purity (%)") - labels.begin());
  EXPECT_EQ(p["batch"], "2404-117B");
  ASSERT_GE(p["matches"].size(), 2u);
  // Both BPC lots carry the certificate's batch, 2404-117B. The lot that spells it the same way
  // comes first and is the one chosen beforehand; BPC-2, with "2404 117b", still counts as the
  // same batch.
  EXPECT_EQ(p["matches"][0]["lot"]["lot_id"], "BPC 5#1");
  EXPECT_EQ(p["matches"][1]["lot"]["lot_id"], "BPC-2");
  EXPECT_TRUE(p["matches"][1]["same_batch"]);
  EXPECT_EQ(p["matches"][0]["why"], ordered_json::array({"same batch number"}));
  EXPECT_EQ(p["chosen"], "BPC 5#1");
  EXPECT_EQ(p["product"]["sku"], "KR-BPC-5");
  EXPECT_EQ(p["lots"].size(), 3u);

  // The type is sent empty on purpose; the row checked below has to come out as "COA".
  auto r =
      send(b, "/coa/add/file", {{"staged_coa", held}, {"lot", "BPC 5#1"}, {"doc_type", ""}, {"uploaded_by", "Olive"}});
  // The space and the # of the lot id must be written as %20 and %23. An unescaped # would start a
  // fragment and cut the address short at "BPC 5".
  EXPECT_EQ(location(r), "/lots/BPC%205%231");
  const auto msgs = texts(flashes(b));
  ASSERT_GE(msgs.size(), 2u) << "the filing, then the fill's own outcome";
  EXPECT_EQ(msgs[0], "ok: Filed 2404-117B COA.pdf on BPC 5#1.");
  EXPECT_EQ(last_logged(), "Filed a COA on a lot|ok");
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_files"), 1);
  const auto row = db::connect()->execute("SELECT * FROM coa_files").fetchone();
  EXPECT_EQ((*row)["lot_id"].str(), "BPC 5#1");
  EXPECT_EQ((*row)["doc_type"].str(), "COA");
  EXPECT_EQ((*row)["uploaded_by"].str(), "Olive");
  EXPECT_TRUE((*row)["source_url"].is_none());
  EXPECT_TRUE(std::regex_match((*row)["uploaded_at"].str(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
  EXPECT_EQ(kr::testing::read_file(files::roots()->store / (*row)["stored_name"].str()), pdf);
  // This lot had no summary in SetUp, so the row with the status "Clean" was made by the filing.
  EXPECT_EQ(scalar("SELECT flag_status FROM coa WHERE lot_id = 'BPC 5#1'").str(), "Clean");
  EXPECT_TRUE(held_files(s).empty());
  // Only what the lot lacked was filled.
  EXPECT_EQ(scalar("SELECT purity_pct FROM lots WHERE lot_id = 'BPC 5#1'").as_real(), 99.31);
  // The certificate gives an expiry of 01/15/27, but the lot already had a date, so that date
  // stays.
  EXPECT_EQ(scalar("SELECT expiration_date FROM lots WHERE lot_id = 'BPC 5#1'").str(), "2030-01-01");

  // The same bytes again on that lot: no second row, the held copy goes.
  const std::string again = hold({{"other name.pdf", pdf}});
  // "__other__" makes the server take the lot from the typed other_lot field, and the lower-case
  // id still finds BPC 5#1.
  r = send(b, "/coa/add/file", {{"staged_coa", again}, {"lot", "__other__"}, {"other_lot", "bpc 5#1"}});
  EXPECT_EQ(location(r), "/lots/BPC%205%231");
  // The copy is recognised by its bytes: it came as "other name.pdf", and the message gives the
  // name of the document already there.
  EXPECT_EQ(texts(flashes(b)), (std::vector<std::string>{"ok: That COA is already on BPC 5#1 as 2404-117B COA.pdf."}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_files"), 1);
  EXPECT_TRUE(held_files(s).empty());
  EXPECT_TRUE(fs::exists(files::roots()->store / (*row)["stored_name"].str())) << "the first copy stays";

  // On a lot that has a summary already it stays as it was.
  const std::string third = hold({{"c.pdf", pdf}});
  // The same bytes are accepted here because the check for a copy looks within one lot. With this
  // type there is a single message, as no fill follows.
  r = send(b, "/coa/add/file", {{"staged_coa", third}, {"lot", "TB-1"}, {"doc_type", "Lab correspondence"}});
  EXPECT_EQ(texts(flashes(b)), (std::vector<std::string>{"ok: Filed c.pdf on TB-1."}))
      << "a letter from the lab is not read into the lot";
  // Joins the two columns without a separator, so "Query Raised" and "Kept" read as one word.
  EXPECT_EQ(scalar("SELECT flag_status || reviewed_by FROM coa WHERE lot_id = 'TB-1'").str(), "Query RaisedKept");
  EXPECT_EQ(scalar("SELECT doc_type FROM coa_files WHERE lot_id = 'TB-1'").str(), "Lab correspondence");
}

TEST_F(AddCoa, SeveralFilesHoldOnlyTheFirstAndAFileBeatsALink) {
  Reader fake([](const std::string&, const std::string&) { return read_as({{"purity_pct", 99.0, 0.9}}); });
  const std::string held = hold({{"a.pdf", "%PDF-1.4 a"}, {"b.pdf", "%PDF-1.4 b"}, {"c.pdf", "%PDF-1.4 c"}},
                                {{"url", "https://x.example/c.pdf"}});
  ASSERT_FALSE(held.empty());
  // "held/" is 5 characters and the generated part 12, so the original name starts after 17, with
  // a dash before it.
  EXPECT_EQ(held.substr(17), "-a.pdf");
  EXPECT_EQ(held_files(s).size(), 2u) << "one file and its info";
  // Three files were sent and one is held, hence "the other 2". This is the only message, so the
  // link sent with them was passed over without a word.
  EXPECT_EQ(texts(flashes(b)), (std::vector<std::string>{"warn: Reading the first file. With no lot chosen, COAs are "
                                                         "added one at a time; add the other 2 after this one."}));
}

TEST_F(AddCoa, WhatCanBeWrongWithTheHeldNameTheLotOrTheFile) {
  Reader fake([](const std::string&, const std::string&) { return read_as({}); });
  // A browser sends a part with no name and no contents when no file was chosen, so this counts as
  // nothing sent.
  auto r = post_files(b, "/coa/add", {}, "document", {{"", ""}});
  EXPECT_EQ(location(r), "/coa/add");
  EXPECT_EQ(texts(flashes(b)), (std::vector<std::string>{"error: Choose the COA file, or paste its link."}));
  EXPECT_EQ(last_logged(), "Read a COA to file it|refused");

  // Real files are put where the names below would lead if ".." were followed, so their survival
  // shows that none of the requests reached them.
  kr::testing::write_file(s.data().data() / "secret.pdf", "%PDF-1.4 keep");
  kr::testing::write_file(s.data().data() / files::STAGING_FOLDER / "keep.pdf", "%PDF-1.4 keep");
  const std::string gone = "warn: That COA is no longer waiting (they're kept for a day). Add it again.";
  // The first name is well formed but nothing is held under it. The next two lead out of the held
  // folder, and the last has capitals in its generated part. All four get the same answer as a COA
  // that has expired.
  for (const char* name :
       {"held/0123456789ab-never.pdf", "../secret.pdf", "held/../keep.pdf", "held/0123456789AB-x.pdf"}) {
    r = b.get("/coa/add?coa=" + httplib::detail::encode_query_param(name));
    EXPECT_EQ(location(r), "/coa/add") << name;
    EXPECT_EQ(texts(flashes(b)), (std::vector<std::string>{gone})) << name;
    r = send(b, "/coa/add/file", {{"staged_coa", name}, {"lot", "TB-1"}});
    EXPECT_EQ(location(r), "/coa/add") << name;
    EXPECT_EQ(texts(flashes(b)), (std::vector<std::string>{gone})) << name;
    EXPECT_EQ(last_logged(), "Filed a COA on a lot|refused");
    // Discarding gives the same answer whether or not something was held, so the message proves
    // little; the checks after the loop show that nothing outside was removed.
    r = send(b, "/coa/add/discard", {{"staged_coa", name}});
    EXPECT_EQ(location(r), "/coa/add");
    EXPECT_EQ(texts(flashes(b)), (std::vector<std::string>{"ok: Discarded. Nothing was filed."}));
  }
  EXPECT_TRUE(fs::exists(s.data().data() / "secret.pdf"));
  EXPECT_TRUE(fs::exists(s.data().data() / files::STAGING_FOLDER / "keep.pdf"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_files"), 0);

  // No lot, or one that doesn't exist: the held COA waits.
  const std::string held = hold({{"x.pdf", "%PDF-1.4 x"}});
  // Three ways of naming no lot: nothing picked, "other" picked with nothing typed, and an id that
  // doesn't exist.
  for (const httplib::Params& choice :
       std::vector<httplib::Params>{{{"lot", ""}}, {{"lot", "__other__"}, {"other_lot", ""}}, {{"lot", "NOPE"}}}) {
    httplib::Params form = choice;
    form.emplace("staged_coa", held);
    r = send(b, "/coa/add/file", form);
    // The redirect still carries the held name, so another lot can be picked without sending the
    // file again.
    EXPECT_EQ(held_in(location(r)), held);
    EXPECT_EQ(texts(flashes(b)),
              (std::vector<std::string>{"error: Pick the lot this COA belongs to, or create a new lot from it."}));
  }
  // The held copy spoilt meanwhile: the store refuses it and it stays held.
  kr::testing::write_file(s.data().data() / files::STAGING_FOLDER / held, "");
  r = send(b, "/coa/add/file", {{"staged_coa", held}, {"lot", "TB-1"}});
  EXPECT_EQ(held_in(location(r)), held);
  EXPECT_EQ(texts(flashes(b)), (std::vector<std::string>{"error: Couldn't file that COA: That file is empty."}));
  // The document was emptied but its details are untouched, and a failed filing must leave the
  // held COA there to be tried again or discarded.
  EXPECT_TRUE(files::staged_info(held));
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_files"), 0);

  r = send(b, "/coa/add/discard", {{"staged_coa", held}});
  EXPECT_EQ(texts(flashes(b)), (std::vector<std::string>{"ok: Discarded. Nothing was filed."}));
  EXPECT_TRUE(held_files(s).empty());
  EXPECT_EQ(last_logged(), "Discarded a COA that was read|ok");

  // A held COA left more than a day goes when the next one is held.
  const std::string old = hold({{"old.pdf", "%PDF-1.4 old"}});
  // Twenty-five hours is just past the day a held COA is kept. The document and its ".json"
  // details are both dated back, so neither looks recent.
  const auto day_ago = fs::file_time_type::clock::now() - std::chrono::hours(25);
  for (const std::string& name : {old, old + ".json"})
    fs::last_write_time(s.data().data() / files::STAGING_FOLDER / name, day_ago);
  // The name returned isn't needed: the post is made because holding a new COA is what clears out
  // the old ones.
  hold({{"new.pdf", "%PDF-1.4 new"}});
  EXPECT_FALSE(files::staged_info(old));
  r = b.get("/coa/add?coa=" + httplib::detail::encode_query_param(old));
  EXPECT_EQ(location(r), "/coa/add");
  EXPECT_EQ(texts(flashes(b)), (std::vector<std::string>{gone}));
}

TEST_F(AddCoa, ASlowReadingShowsTheStillReadingPageThenThePage) {
  // The reader waits on this gate, so the test decides when the reading ends and doesn't depend on
  // how fast the machine is. The future is shared because the lambda goes into a copyable function
  // object and a plain future can't be copied.
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  Reader slow(
      [open](const std::string&, const std::string&) {
        open.wait();
        return read_as({{"cdmo_lot_number", std::string("TB-9"), 0.9}});
      },
      0.05);
  const std::string held = hold({{"scan.pdf", "%PDF-1.4 scan"}});
  const std::string path = "/coa/add?coa=" + httplib::detail::encode_query_param(held);
  // The gate is still shut, so the wait of 0.05 seconds runs out and the page for an unfinished
  // reading is drawn.
  ordered_json p = page_json(b, path);
  EXPECT_EQ(p["template"], "coa_reading.html");
  EXPECT_EQ(p["filename"], "scan.pdf");
  EXPECT_EQ(p["back"], "/coa/add");
  gate.set_value();
  // The wait is raised after the gate opens. With 0.05 seconds left in place, the second request
  // could give up before the reading thread had finished.
  lots::set_read_wait(20);
  p = page_json(b, path);
  EXPECT_EQ(p["template"], "coa_add.html");
  // The reader gave only the batch number TB-9, which is lot TB-1's, so that is enough to choose
  // the lot.
  EXPECT_EQ(p["chosen"], "TB-1");
}

// ---------------------------------------------------------------- on a lot

class LotDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    run("INSERT INTO products (sku, product_name, strength_mg_per_vial) VALUES ('P', 'P 10mg', 10)");
    // The id holds a space and three characters with a meaning in addresses, so a link or redirect
    // that fails to escape it goes somewhere else.
    run("INSERT INTO lots (lot_id, sku, vials_received) VALUES ('L 1#?%', 'P', 10)");
  }
  AppServer s{every_page};
  Browser b = browser(s, make_user("olive", "owner"));
  // Space becomes %20, # becomes %23, ? becomes %3F and % becomes %25.
  const std::string lot_url = "/lots/L%201%23%3F%25";
  const std::string upload_url = "/coa/L%201%23%3F%25/upload";
  const std::string fetch_url = "/coa/L%201%23%3F%25/fetch";
};

TEST_F(LotDocuments, AnUploadFilesTheGoodOnesAndSaysWhyEachOtherWasSkippedInOrder) {
  Reader fake([](const std::string&, const std::string&) { return read_as({{"purity_pct", 99.2, 0.9}}); });
  // Filed as a letter, so it isn't read into the lot. The purity stays empty, which leaves new.pdf
  // something to fill in the next post.
  auto r =
      post_files(b, upload_url, {{"doc_type", "Lab correspondence"}}, "document", {{"first.pdf", "%PDF-1.4 first"}});
  EXPECT_EQ(location(r), lot_url);
  flashes(b);
  r = post_files(b, upload_url,
                 {{"uploaded_by", "Olive"}, {"notes", "from the lab"}, {"next", "https://evil.example/x"}}, "document",
                 {{"virus.exe", "MZ"},
                  {"copy.pdf", "%PDF-1.4 first"},
                  {"new.pdf", "%PDF-1.4 new"},
                  {"again.pdf", "%PDF-1.4 new"}});
  EXPECT_EQ(location(r), lot_url) << "a next on another site is not followed";
  const auto msgs = texts(flashes(b));
  ASSERT_GE(msgs.size(), 4u);
  // The filed document is reported first although it was sent third; the skipped ones follow in
  // the order they were sent.
  EXPECT_EQ(msgs[0], "ok: Filed new.pdf against L 1#?%.");
  EXPECT_EQ(msgs[1].rfind("error: virus.exe: ", 0), 0u) << msgs[1];
  // Copies are found by their bytes, not their names: this one matches a document from the earlier
  // post, and again.pdf matches one filed moments before in the same post.
  EXPECT_EQ(msgs[2], "error: copy.pdf: identical to first.pdf already on this lot");
  EXPECT_EQ(msgs[3], "error: again.pdf: identical to new.pdf already on this lot");
  // One filed, three skipped and one outcome of the fill make five.
  ASSERT_EQ(msgs.size(), 5u) << "and the fill's outcome for new.pdf";
  EXPECT_EQ(msgs[4].rfind("ok: ", 0), 0u) << msgs[4];
  EXPECT_NE(msgs[4].find("Peptide purity (%)"), std::string::npos) << msgs[4];
  EXPECT_EQ(last_logged(), "Uploaded a COA document|ok");
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_files"), 2);
  EXPECT_EQ(
      scalar("SELECT uploaded_by || '|' || notes || '|' || doc_type FROM coa_files WHERE filename = 'new.pdf'").str(),
      "Olive|from the lab|COA");
  EXPECT_EQ(scalar("SELECT purity_pct FROM lots").as_real(), 99.2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa WHERE lot_id = 'L 1#?%'"), 1);
  // The lot's folder holds one file per document.
  size_t on_disk = 0;
  // is_regular_file gives true or false, which adds 1 or 0, so folders aren't counted. Two files
  // for two rows means that the skipped uploads left no copy behind.
  for (const auto& e : fs::recursive_directory_iterator(files::roots()->store)) on_disk += e.is_regular_file();
  EXPECT_EQ(on_disk, 2u);

  // The same file under its same name: the copy is the row's own and stays.
  r = post_files(b, upload_url, {{"next", "/coa"}}, "document", {{"new.pdf", "%PDF-1.4 new"}});
  EXPECT_EQ(location(r), "/coa");
  EXPECT_EQ(texts(flashes(b)), (std::vector<std::string>{"error: new.pdf: identical to new.pdf already on this lot"}));
  EXPECT_EQ(last_logged(), "Uploaded a COA document|refused");
  // The same bytes under the same name share one stored file, so clearing away the refused copy
  // would have taken the file that the existing row names.
  EXPECT_TRUE(
      fs::exists(files::roots()->store / scalar("SELECT stored_name FROM coa_files WHERE filename = 'new.pdf'").str()));
}

TEST_F(LotDocuments, NothingIsStoredForAnUnknownLotAnEmptyInputOrAStrangeType) {
  auto r = post_files(b, "/coa/NOPE/upload", {}, "document", {{"a.pdf", "%PDF-1.4 a"}});
  EXPECT_EQ(r->status, 404);
  // The lot is checked before the link: a fetch that had been tried and failed would answer with a
  // redirect and a message, not 404.
  r = send(b, "/coa/NOPE/fetch", {{"url", "https://lab.example/x.pdf"}});
  EXPECT_EQ(r->status, 404);
  r = post_files(b, upload_url, {{"next", "/coa"}}, "document", {{"", ""}});
  EXPECT_EQ(location(r), "/coa");
  EXPECT_EQ(texts(flashes(b)), (std::vector<std::string>{"error: No file was selected."}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa"), 0) << "no summary for a post that stored nothing";

  // "Invoice" isn't a known type, so it is stored as "Other", and a document of that type gets no
  // fill and no second message.
  r = post_files(b, upload_url, {{"doc_type", "Invoice"}}, "document", {{"a.pdf", "%PDF-1.4 a"}});
  EXPECT_EQ(texts(flashes(b)), (std::vector<std::string>{"ok: Filed a.pdf against L 1#?%."})) << "not read";
  EXPECT_EQ(scalar("SELECT doc_type FROM coa_files").str(), "Other");
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_files"), 1);
}

TEST_F(LotDocuments, ALinkIsFetchedFromThePublicInternetOnly) {
  Reader fake([](const std::string&, const std::string&) { return read_as({{"purity_pct", 99.2, 0.9}}); });
  // The handlers below use the server and the text by reference, so both are declared in the test
  // itself, where they outlive the requests. The routes are set before the server starts.
  kr::testing::PeerServer lab;
  const std::string pdf = "%PDF-1.4 from the lab";
  lab.server().Get("/c.pdf",
                   [&](const httplib::Request&, httplib::Response& a) { a.set_content(pdf, "application/pdf"); });
  // The added " 2", and " 3" further down, make the bytes differ; otherwise these documents would
  // be refused as copies of the first.
  lab.server().Get("/other.pdf", [&](const httplib::Request&, httplib::Response& a) {
    a.set_content(pdf + " 2", "application/pdf");
  });
  lab.server().Get("/page.html", [](const httplib::Request&, httplib::Response& a) {
    a.set_content("<html><body><a href=\"/other.pdf\">Download the COA</a></body></html>", "text/html");
  });
  // The address is made when the request arrives and not when the route is set, so the server's
  // port is known by then.
  lab.server().Get("/r1", [&](const httplib::Request&, httplib::Response& a) { a.set_redirect(lab.url("/r2")); });
  lab.server().Get("/r2",
                   [&](const httplib::Request&, httplib::Response& a) { a.set_redirect(lab.url("/third.pdf")); });
  lab.server().Get("/third.pdf", [&](const httplib::Request&, httplib::Response& a) {
    a.set_content(pdf + " 3", "application/pdf");
  });
  lab.start();

  // By default a link into this machine is refused with the fetch's reason.
  auto r = send(b, fetch_url, {{"url", lab.url("/c.pdf")}});
  EXPECT_EQ(location(r), lot_url);
  const auto refused = texts(flashes(b));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].rfind("error: Couldn't fetch that COA: ", 0), 0u) << refused[0];
  // The lab saw no request at all, so the refusal came before anything was asked of it.
  EXPECT_TRUE(lab.requests().empty());
  EXPECT_EQ(last_logged(), "Fetched a COA from a link|refused");
  r = send(b, fetch_url, {{"url", "  "}});
  EXPECT_EQ(texts(flashes(b)),
            (std::vector<std::string>{"error: Couldn't fetch that COA: Paste the link to the COA first."}));

  LabOnLoopback allowed(lab.port());
  r = send(b, fetch_url, {{"url", lab.url("/missing.pdf")}});
  const auto missing = texts(flashes(b));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].rfind("error: Couldn't fetch that COA: ", 0), 0u) << missing[0];
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_files"), 0);
  // The 1100 letters make the link longer than the 1000 characters that are kept. They sit in the
  // query, so the request still reaches the /c.pdf route.
  const std::string long_url = lab.url("/c.pdf?k=" + std::string(1100, 'a'));
  r = send(b, fetch_url, {{"url", long_url}, {"read", "1"}, {"uploaded_by", "Olive"}, {"doc_type", "Retest"}});
  // The table was empty just before, so the highest id is the document saved by this fetch.
  // Because reading was asked for, the redirect goes to its review and not to the lot.
  const int64_t first = count("SELECT MAX(id) FROM coa_files");
  EXPECT_EQ(location(r), "/coa/document/" + std::to_string(first) + "/read");
  const auto msgs = texts(flashes(b));
  ASSERT_GE(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].rfind("ok: Saved ", 0), 0u) << msgs[0];
  EXPECT_NE(msgs[0].find(" from the link against L 1#?% (a local copy, so it stays even if the link stops working)."),
            std::string::npos)
      << msgs[0];
  EXPECT_EQ(scalar("SELECT source_url FROM coa_files WHERE id = ?", {Value(first)}).str(), long_url.substr(0, 1000));
  EXPECT_EQ(scalar("SELECT doc_type FROM coa_files WHERE id = ?", {Value(first)}).str(), "Retest");

  // A page linking the file, and a redirect chain, each stored.
  for (const std::string& path : {std::string("/page.html"), std::string("/r1")}) {
    // The page leads to /other.pdf through its link, and /r1 goes by way of /r2 to /third.pdf.
    // Filed as "Other", neither is read, so a single message is expected.
    r = send(b, fetch_url, {{"url", lab.url(path)}, {"doc_type", "Other"}});
    EXPECT_EQ(location(r), lot_url) << path;
    const auto said = texts(flashes(b));
    ASSERT_EQ(said.size(), 1u) << path;
    EXPECT_EQ(said[0].rfind("ok: Saved ", 0), 0u) << said[0];
  }
  // One from the long link and two from the loop.
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_files"), 3);

  // The same document again, with reading asked: the existing one's review.
  r = send(b, fetch_url, {{"url", lab.url("/c.pdf")}, {"read", "1"}});
  // The link is shorter than the one first used and the type isn't sent, so the match rests on the
  // bytes. The redirect leads to the first document's review, and no row is added.
  EXPECT_EQ(location(r), "/coa/document/" + std::to_string(first) + "/read");
  const std::string name = scalar("SELECT filename FROM coa_files WHERE id = ?", {Value(first)}).str();
  EXPECT_EQ(texts(flashes(b)), (std::vector<std::string>{"ok: That COA is already on L 1#?% as " + name + "."}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM coa_files"), 3);
}

}  // namespace coa_filing_test
}  // namespace kr::integration
