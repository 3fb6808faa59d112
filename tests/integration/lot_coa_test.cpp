// A new lot started from its certificate, through the real server: holding
// the certificate (a file or a lab's link on loopback), its background
// reading with a slow or failing reader put in, the proposed form, and the
// certificate's filing when the lot is saved.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "as_person.h"
#include "coa/inflating_pdf.h"
#include "coa/raw_pdf.h"
#include "coa_filing.h"
#include "db/db.h"
#include "documents/coa_fetch/coa_fetch.h"
#include "documents/coa_fetch/internal/policy.h"
#include "files/files.h"
#include "files/staging.h"
#include "lots/reading.h"
#include "support/testing.h"

namespace kr::integration {
namespace lot_coa_test {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Has the pages answer these template values as JSON, so the tests can check what the lot form
// proposes ("pre", "staged") and what the waiting page shows ("filename", "back").
void pages(web::App& app) {
  every_page(app);
  draw_as_json(app, {"pre", "staged", "filename", "back"});
}

// A small text PDF certificate, with text enough to be read as text (a
// thinner one goes through the recognition helper as well).
std::string certificate() {
  coatest::RawPage p;
  // PDF heights grow upwards, so the text starts near the top and steps down: eleven lines, from
  // 740 to 540.
  double y = 740;
  for (const char* line :
       {"Certificate of Analysis", "Sample Name: BPC-157", "Lot Number: BP10-0412", "Manufacture Date: 2026-01-05",
        "Expiration Date: 2028-01-05", "Test Date: 2026-01-09", "Purity (HPLC): 99.5%", "Net Peptide Content: 9.9 mg",
        "Identity (MS): Pass", "Endotoxin: <0.5 EU/mg Pass", "Reviewed by: Dr. Q. Analyst"}) {
    p.texts.push_back({72, y, line, 11});
    y -= 20;
  }
  return coatest::raw_pdf({p});
}

// A multipart post with the session's form code: (name, value) text fields
// and at most one file part.
httplib::Result send_file(Browser& b, const std::string& path, const std::string& field, const std::string& filename,
                          const std::string& content, const httplib::Params& fields = {}) {
  // The boundary must not occur in a posted value or file, or the body would be split there.
  const std::string boundary = "kr-boundary-7d1f";
  std::string body;
  // A null file pointer makes a text field. A pointer to an empty name still writes filename="",
  // which is how a browser sends a file input left empty. Names go in unescaped, so a quote in one
  // would break the header.
  auto part = [&](const std::string& name, const std::string& value, const std::string* file) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (file) body += "; filename=\"" + *file + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + value + "\r\n";
  };
  part("csrf_token", CODE, nullptr);
  for (const auto& [k, v] : fields) part(k, v, nullptr);
  // An empty field name leaves the file part out altogether, as for a form that sends a link
  // alone.
  if (!field.empty()) part(field, content, &filename);
  // The two extra hyphens after the boundary end the body.
  body += "--" + boundary + "--\r\n";
  return b.post_body(path, body, "multipart/form-data; boundary=" + boundary);
}

// The outcome of the last request the activity log holds.
std::string last_outcome() {
  // Needs at least one logged request, since back() on an empty list is undefined. The outcome is
  // what follows the last bar: a row ending in "|ok" gives "ok".
  const std::string last = log_rows().back();
  return last.substr(last.rfind('|') + 1);
}

// No answer at all gives the same empty text as an answer without a redirect, so a comparison
// fails plainly instead of dereferencing nothing.
std::string location(const httplib::Result& r) { return r ? r->get_header_value("Location") : ""; }

// The held name in a redirect to the new-lot form.
std::string held_in(const std::string& loc) {
  // Takes everything after "coa=" to the end, so it relies on the name being the last parameter.
  // The result is decoded, because the slash in the name may arrive escaped. An address without
  // the parameter gives empty text.
  const std::string key = "coa=";
  const size_t at = loc.find(key);
  if (at == std::string::npos) return "";
  return httplib::detail::decode_url(loc.substr(at + key.size()), true);
}

ordered_json page(Browser& b, const std::string& path) {
  auto r = b.get(path);
  // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
  // value. After a failure the caller gets an object to index, empty if the body couldn't be
  // parsed.
  EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
  auto j = json::parse(r ? r->body : "{}");
  return j ? *j : ordered_json::object();
}

using coafile::held_files;
using coafile::Reader;

// Builds a reader's answer from triples of field, value and confidence. The confidence decides
// later what is proposed and recorded: the tests below put the line at 0.6, with 0.6 itself
// accepted.
coa::ReadResult read_as(std::initializer_list<std::tuple<const char*, coa::FieldValue, double>> fields) {
  coa::ReadResult r;
  r.method = "text";
  r.is_coa = true;
  for (const auto& [k, v, c] : fields) r.fields.put(k, v, c, "read");
  return r;
}

// Each test gets its own server, one product and an older lot whose lab number, 'bp10 0412',
// differs from the certificate's BP10-0412 just in case and punctuation. That older lot lets the
// search for the same batch be tested.
class LotFromCoa : public ::testing::Test {
 protected:
  void SetUp() override {
    run("INSERT INTO products (sku, product_name, strength_mg_per_vial) VALUES ('KR-BPC-10', 'BPC-157 10mg', 10)");
    run("INSERT INTO lots (lot_id, sku, vials_received, cdmo_lot_number) VALUES ('OLD-1', 'KR-BPC-10', 5, "
        "'bp10 0412')");
  }
  // Declared before the browser, which is made from it: members are built in this order.
  AppServer s{pages};
  Browser b = browser(s, make_user("olive", "owner"));
};

TEST_F(LotFromCoa, ARealCertificateIsHeldReadProposedAndFiledWithTheNewLot) {
  auto r = send_file(b, "/lots/new/coa", "document", "BP10-0412 COA.pdf", certificate());
  ASSERT_EQ(r->status, 302) << r->body;
  const std::string held = held_in(location(r));
  // A held name is "held/", twelve hex digits, a hyphen and a cleaned file name.
  ASSERT_EQ(held.rfind("held/", 0), 0u) << location(r);
  // 17 skips "held/" (5) and the twelve digits. The space in the uploaded name became a hyphen
  // here; the name as uploaded is kept in the info file.
  EXPECT_EQ(held.substr(17), "-BP10-0412-COA.pdf");
  const fs::path staged = s.data().data() / files::STAGING_FOLDER / held;
  ASSERT_TRUE(fs::exists(staged));
  auto info = json::parse(kr::testing::read_file(staged.string() + ".json"));
  ASSERT_TRUE(info);
  // Collected in the order they are stored, so the comparison fixes the order of the keys as well
  // as their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : info->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"filename", "source_url", "mime", "reading", "fields", "note"}));
  EXPECT_EQ((*info)["filename"], "BP10-0412 COA.pdf");
  EXPECT_TRUE((*info)["source_url"].is_null());
  EXPECT_EQ((*info)["mime"], "application/pdf");
  // The test counts on a certificate this small having been read by the time the post has
  // answered.
  EXPECT_EQ((*info)["reading"], false);
  EXPECT_EQ((*info)["fields"]["purity_pct"]["value"], 99.5);

  ordered_json form = page(b, location(r));
  EXPECT_EQ(form["template"], "lot_form.html");
  EXPECT_EQ(form["pre"]["purity_pct"], 99.5);
  EXPECT_EQ(form["staged"]["name"], held);
  EXPECT_EQ(form["staged"]["filename"], "BP10-0412 COA.pdf");
  EXPECT_NE(std::find(form["staged"]["filled"].begin(), form["staged"]["filled"].end(), "Peptide purity (%)"),
            form["staged"]["filled"].end());
  // The product is checked just when the form proposes one, so this test doesn't fail if the real
  // reader finds no sample name.
  if (form["pre"].contains("sku")) {
    EXPECT_EQ(form["pre"]["sku"], "KR-BPC-10");
  }

  // The held name travels back in staged_coa, which ties the new lot to the certificate waiting
  // for it.
  r = send(b, "/lots/new",
           {{"lot_id", "NEW-1"},
            {"sku", "KR-BPC-10"},
            {"vials_received", "10"},
            {"purity_pct", "99.5"},
            {"status", "Available"},
            {"staged_coa", held}});
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(location(r), "/lots/NEW-1");
  const int64_t doc = scalar("SELECT id FROM coa_files WHERE lot_id = 'NEW-1'").as_int();
  auto msgs = flashes(b);
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], flash("ok", "Lot NEW-1 created."));
  EXPECT_EQ(msgs[1], flash("ok", "Filed BP10-0412 COA.pdf with NEW-1. <a href=\"/coa/document/" + std::to_string(doc) +
                                     "/read\">Review the COA</a>."));
  // The first 25 characters cover the type (3), the mime type (15), the two bars and "NEW-1" (5).
  // The rest of the stored name is left open.
  EXPECT_EQ(scalar("SELECT doc_type || '|' || mime || '|' || stored_name FROM coa_files WHERE id = ?", {Value(doc)})
                .str()
                .substr(0, 25),
            "COA|application/pdf|NEW-1");
  const std::string stored = scalar("SELECT stored_name FROM coa_files WHERE id = ?", {Value(doc)}).str();
  EXPECT_TRUE(fs::exists(files::roots()->store / stored));
  EXPECT_EQ(scalar("SELECT flag_status FROM coa WHERE lot_id = 'NEW-1'").str(), "Clean");
  const std::string log = scalar("SELECT reconciliation_log FROM coa WHERE lot_id = 'NEW-1'").str();
  // The log goes on with the date of the run, so just its fixed start is compared.
  EXPECT_EQ(log.rfind("Filled in from BP10-0412 COA.pdf when the lot was created on ", 0), 0u) << log;
  EXPECT_NE(log.find("Peptide purity (%) = 99.5"), std::string::npos) << log;
  EXPECT_EQ(log.find('\n'), std::string::npos) << "one line";
  EXPECT_TRUE(held_files(s).empty()) << "the held copy and its info are gone";
  // The review page's address answers (its page comes with the COA pages).
  auto review = b.get("/coa/document/" + std::to_string(doc) + "/read");
  ASSERT_TRUE(review);
  EXPECT_NE(review->status, 404);
}

TEST_F(LotFromCoa, ProposalsShowTheProductAFreeLotIdProblemsAndTheSameBatch) {
  // Stands in for the real reader, so the upload's content doesn't matter and the confidences can
  // be set on both sides of the limit: 0.59 for the tested mass, 0.6 for the date, 0.5 for the
  // reviewer.
  Reader fake([](const std::string&, const std::string&) {
    return read_as({{"sample_name", std::string("BPC-157"), 0.9},
                    {"cdmo_lot_number", std::string("BP10-0412"), 0.9},
                    {"purity_pct", 99.1, 0.95},
                    {"tested_mg", 9.9, 0.59},
                    {"identity_result", std::string("Fail"), 0.9},
                    {"coa_date", std::string("2026-01-09"), 0.6},
                    {"reviewed_by", std::string("Dr. <b>Q</b>"), 0.5}});
  });
  // Takes the ID that would be made from the product and the batch's last digits, so the form has
  // to move on to the next free one, ending in -2.
  run("INSERT INTO lots (lot_id, sku, vials_received) VALUES ('KR-BPC-10-0412', 'KR-BPC-10', 1)");
  auto r = send_file(b, "/lots/new/coa", "document", "c.pdf", "%PDF-1.4 fake");
  const std::string held = held_in(location(r));
  ordered_json form = page(b, location(r));
  EXPECT_EQ(form["pre"]["sku"], "KR-BPC-10");
  EXPECT_EQ(form["pre"]["lot_id"], "KR-BPC-10-0412-2");
  EXPECT_EQ(form["pre"]["cdmo_lot_number"], "BP10-0412");
  EXPECT_FALSE(form["pre"].contains("tested_mg")) << "read below 0.6";
  // The list names what was put into the lot's form. Identity and the COA date were read well
  // enough but aren't in it; they are recorded when the certificate is filed.
  EXPECT_EQ(form["staged"]["filled"], ordered_json({"Peptide purity (%)", "Lab lot number", "Product"}));
  // OLD-1 has the same lab number once case, space and hyphen are set aside.
  EXPECT_EQ(form["staged"]["existing"], ordered_json({"OLD-1"}));
  ASSERT_FALSE(form["staged"]["issues"].empty());
  EXPECT_EQ(form["staged"]["issues"][0]["level"], "bad");

  // Saved with a lot ID that needs escaping, and a failed result: the lot
  // is created and logged as done, the filing reports its red note.
  const std::string id = "B<1>/../x";
  r = send(b, "/lots/new",
           {{"lot_id", id},
            {"sku", "KR-BPC-10"},
            {"vials_received", "3"},
            {"purity_pct", "99.1"},
            {"status", "Available"},
            {"staged_coa", held}});
  ASSERT_EQ(r->status, 302);
  const int64_t doc = scalar("SELECT id FROM coa_files WHERE lot_id = ?", {Value(id)}).as_int();
  auto msgs = flashes(b);
  ASSERT_GE(msgs.size(), 3u);
  EXPECT_EQ(msgs[1], flash("ok", "Filed c.pdf with B&lt;1&gt;/../x. <a href=\"/coa/document/" + std::to_string(doc) +
                                     "/read\">Review the COA</a>."));
  EXPECT_EQ(msgs[2][0], "error");
  // Compared by its start, as what follows the heading isn't fixed here.
  EXPECT_EQ(msgs[2][1].get<std::string>().rfind("<strong>\u2717 This COA shows a failed result:</strong> ", 0), 0u);
  EXPECT_EQ(last_outcome(), "ok") << "the lot is logged as done";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lots WHERE lot_id = ?", {Value(id)}).as_int(), 1);
  const std::string stored = scalar("SELECT stored_name FROM coa_files WHERE id = ?", {Value(doc)}).str();
  // Both paths are resolved first, so a ".." left in the stored name would show as a different
  // parent folder.
  const fs::path store = fs::weakly_canonical(files::roots()->store);
  const fs::path file = fs::weakly_canonical(store / stored);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(file.parent_path().parent_path(), store) << "inside the COA store, one folder down: " << stored;
  // Recorded: the lot's purity, the COA date at 0.6 and the result; not the
  // reviewer read at 0.5.
  auto row = db::connect()->execute("SELECT * FROM coa WHERE lot_id = ?", {Value(id)}).fetchone();
  ASSERT_TRUE(row);
  // The purity comes from the saved form, where it was typed as 99.1, and agrees with the reading.
  EXPECT_DOUBLE_EQ((*row)["purity_pct"].as_real(), 99.1);
  EXPECT_EQ((*row)["coa_date"].str(), "2026-01-09");
  EXPECT_EQ((*row)["identity_result"].str(), "Fail");
  EXPECT_TRUE((*row)["reviewed_by"].is_none());
  EXPECT_NE((*row)["reconciliation_log"].str().find(
                ": Peptide purity (%) = 99.1; COA / analysis date = 2026-01-09; Identity result = Fail"),
            std::string::npos)
      << (*row)["reconciliation_log"].str();
}

TEST_F(LotFromCoa, ASlowReadingAnswersTheStillReadingPageUntilItEnds) {
  // Atomic because the reading runs on a background thread while the test looks on. Both variables
  // are captured by reference, so they are declared before the reader that uses them.
  std::atomic<int> calls{0};
  std::atomic<bool> release{false};
  Reader slow(
      [&](const std::string&, const std::string&) {
        // Counts the readings, then holds this one until the test lets it go, so "still reading"
        // is a state the test controls and not a matter of timing.
        ++calls;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return read_as({{"purity_pct", 99.7, 0.9}});
      },
      0.2);
  auto r = send_file(b, "/lots/new/coa", "document", "scan.pdf", "%PDF-1.4 slow");
  ASSERT_EQ(r->status, 302);
  const std::string held = held_in(location(r));
  auto info = files::staged_info(held);
  ASSERT_TRUE(info);
  // The post has answered while the reader is still held, so the info file says the reading is
  // under way.
  EXPECT_TRUE(info->as_map().get("reading").truthy());
  // Asked twice to show that a look at the page neither ends the reading nor loses the held file.
  for (int i = 0; i < 2; ++i) {
    ordered_json waiting = page(b, location(r));
    EXPECT_EQ(waiting["template"], "coa_reading.html");
    EXPECT_EQ(waiting["filename"], "scan.pdf");
    EXPECT_EQ(waiting["back"], "/inventory");
  }
  // HEAD never waits on the reading.
  auto head = b.client().Head(location(r), {{"Cookie", "kr_session=" + b.cookie()}});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  release = true;
  ordered_json form;
  // The result is stored a moment after the release, so the page is asked up to 50 times. An empty
  // form has no template yet, so the first round runs.
  for (int i = 0; i < 50 && form["template"] != "lot_form.html"; ++i) form = page(b, location(r));
  EXPECT_EQ(form["template"], "lot_form.html");
  EXPECT_EQ(form["pre"]["purity_pct"], 99.7);
  EXPECT_FALSE(files::staged_info(held)->as_map().get("reading").truthy());
  // The same file held again within the hour: answered from the result.
  r = send_file(b, "/lots/new/coa", "document", "scan.pdf", "%PDF-1.4 slow");
  EXPECT_EQ(held_in(location(r)), held);
  EXPECT_FALSE(files::staged_info(held)->as_map().get("reading").truthy());
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(LotFromCoa, AFailedReadingLeavesACertificateThatCanStillBeFiled) {
  // An exception from the reader must not reach the user or leave the file marked as being read.
  Reader broken(
      [](const std::string&, const std::string&) -> coa::ReadResult { throw std::runtime_error("helper crashed"); });
  auto r = send_file(b, "/lots/new/coa", "document", "bad.pdf", "%PDF-1.4 corrupt");
  const std::string held = held_in(location(r));
  auto info = files::staged_info(held);
  ASSERT_TRUE(info);
  // Compared as a whole text, so the key order and spacing are fixed too. A failed reading looks
  // like a finished one that found no fields, and the error's own words aren't kept.
  EXPECT_EQ(json::dumps(*info), R"({"filename": "bad.pdf", "source_url": null, "mime": "application/pdf", )"
                                R"("reading": false, "fields": {}, "note": null})");
  ordered_json form = page(b, location(r));
  EXPECT_EQ(form["template"], "lot_form.html");
  EXPECT_EQ(form["staged"]["filled"], ordered_json::array());
  r = send(b, "/lots/new", {{"lot_id", "L-2"}, {"sku", "KR-BPC-10"}, {"status", "Available"}, {"staged_coa", held}});
  ASSERT_EQ(r->status, 302);
  auto msgs = flashes(b);
  // Just the two good messages: the lot created and the document filed. A reading without results
  // adds no warning.
  ASSERT_EQ(msgs.size(), 2u) << msgs.dump();
  EXPECT_EQ(msgs[1][0], "ok");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coa_files WHERE lot_id = 'L-2'").as_int(), 1);
  // No field was read or typed, so there is nothing to log, although the document is filed.
  EXPECT_TRUE(scalar("SELECT reconciliation_log FROM coa WHERE lot_id = 'L-2'").is_none()) << "nothing chosen";
}

TEST_F(LotFromCoa, FormsThatHoldNothing) {
  // A link of spaces counts as none, so the form asks for a file or a link.
  auto r = send_file(b, "/lots/new/coa", "", "", "", {{"url", "   "}});
  EXPECT_EQ(location(r), "/lots/new");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error", "Choose the COA file, or paste its link.")}));
  // A file part without a file name is no file.
  r = send_file(b, "/lots/new/coa", "document", "", "%PDF-1.4");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error", "Choose the COA file, or paste its link.")}));
  // Refused by its extension, before anything is held.
  r = send_file(b, "/lots/new/coa", "document", "notes.exe", "MZ");
  EXPECT_EQ(location(r), "/lots/new");
  auto msgs = flashes(b);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0][1].get<std::string>().rfind("Couldn't use that COA: .exe files are not accepted.", 0), 0u);
  EXPECT_TRUE(held_files(s).empty());
}

TEST_F(LotFromCoa, APdfThatInflatesPastTheBoundsIsRefusedOnTheForm) {
  // One page whose content inflates a thousandfold, to 400 MiB.
  const std::string pdf = coatest::inflating_pdf(400u << 20);
  // VmHWM is the highest resident memory the process has had, given in KiB; the shift by 10 turns
  // it into bytes.
  auto peak = [] { return static_cast<size_t>(kr::testing::own_memory_kib("VmHWM:")) << 10; };
  // Taken after the PDF is built, so that the memory used to make it isn't counted against the
  // server. The peak can't fall, so the difference is what the request added.
  const size_t before = peak();
  auto r = send_file(b, "/lots/new/coa", "document", "lab report.pdf", pdf);
  ASSERT_EQ(r->status, 302) << r->body;
  EXPECT_EQ(location(r), "/lots/new");
  auto msgs = flashes(b);
  ASSERT_EQ(msgs.size(), 1u) << msgs.dump();
  EXPECT_EQ(msgs[0][0], "error");
  EXPECT_EQ(msgs[0][1].get<std::string>(),
            "This PDF is too large to read: a page's content is more than 32 MiB once unpacked. Fill the fields by "
            "hand.");
  EXPECT_TRUE(held_files(s).empty()) << "nothing held";
  // The server (this process) never held the document unpacked.
  EXPECT_LT(peak() - before, size_t{64} << 20);
}

TEST_F(LotFromCoa, LinksAreFetchedOnlyWhereTheNetworkRulesAllow) {
  // The reader is replaced because this test is about the fetch; the lab's file is just a short
  // text that begins like a PDF.
  Reader fake([](const std::string&, const std::string&) { return read_as({{"purity_pct", 99.0, 0.9}}); });
  kr::testing::PeerServer lab;
  const std::string pdf = "%PDF-1.4 from the lab";
  lab.server().Get("/c.pdf",
                   [&](const httplib::Request&, httplib::Response& a) { a.set_content(pdf, "application/pdf"); });
  // A page that isn't a document itself but links to one, so the fetch has to follow the link to
  // reach the certificate.
  lab.server().Get("/page.html", [](const httplib::Request&, httplib::Response& a) {
    a.set_content("<a href=\"/c.pdf\">COA</a>", "text/html");
  });
  lab.start();
  // The lab's port let through, its loopback address not: refused, and
  // nothing reaches it.
  coa_fetch::internal::Policy p;
  // Port and address are separate rules. Opening the port alone leaves the refusal to the address,
  // which is what the message names.
  p.ports.insert(lab.port());
  coa_fetch::internal::set_policy(p);
  auto r = send_file(b, "/lots/new/coa", "", "", "", {{"url", lab.url("/c.pdf")}});
  EXPECT_EQ(location(r), "/lots/new");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error",
                                                   "Couldn't use that COA: That link points inside your own network "
                                                   "(127.0.0.1). Only public lab websites can be fetched.")}));
  // The lab saw no request, so the address was checked before connecting and not after the answer.
  EXPECT_TRUE(lab.requests().empty());

  // Lets this one address count as public and no other.
  p.also_public = [](const std::string& ip) { return ip == "127.0.0.1"; };
  coa_fetch::internal::set_policy(p);
  const std::string long_url = lab.url("/c.pdf?k=" + std::string(1100, 'a'));
  for (const std::string& url : {lab.url("/page.html"), long_url}) {
    // Sends the empty file input together with the link, as a browser does, to show that the
    // nameless file doesn't hide the link.
    r = send_file(b, "/lots/new/coa", "document", "", "", {{"url", url}});
    const std::string held = held_in(location(r));
    ASSERT_FALSE(held.empty()) << url;
    auto info = files::staged_info(held);
    ASSERT_TRUE(info);
    // Where the document came from is the link as given, cut to 1000 characters.
    EXPECT_EQ(info->as_map().get("source_url").str(), url.substr(0, 1000));
    // The same bytes are held in both rounds, so for the page it was the linked PDF that was kept
    // and not the HTML.
    EXPECT_EQ(kr::testing::read_file(s.data().data() / files::STAGING_FOLDER / held), pdf);
  }
  // The policy outlives this test within the process, so it is put back for the tests that follow.
  coa_fetch::internal::reset_policy();
}

TEST_F(LotFromCoa, HeldNamesThatAreNotOnesNeverReachTheFileSystem) {
  // A real file outside the staging folder, so a name that got through would find something to
  // file.
  kr::testing::write_file(s.data().data() / "secret.pdf", "%PDF-1.4 not to be filed");
  // Each name misses the held form in one way: no "held/" in front, a path that climbs out, digits
  // in capitals, a newline at the end, or an absolute path.
  for (const char* name : {"../secret.pdf", "held/../../secret.pdf", "held/0123456789ab-../../x.pdf",
                           "held/0123456789AB-x.pdf", "held/0123456789ab-x.pdf\n", "/etc/passwd"}) {
    // Encoded so that slashes and the newline arrive as part of the name.
    auto r = b.get("/lots/new?coa=" + httplib::detail::encode_query_param(name));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302) << name;
    EXPECT_EQ(location(r), "/lots/new");
    // The message is the one for a certificate that has expired, so the answer doesn't tell
    // whether such a file exists.
    EXPECT_EQ(
        flashes(b),
        ordered_json::array({flash("warn", "That COA is no longer waiting (they're kept for a day). Read it again.")}));
  }
  // On saving, a bad name costs just the certificate: the lot is created and a warning says how to
  // add the document later.
  auto r = send(b, "/lots/new",
                {{"lot_id", "L-3"}, {"sku", "KR-BPC-10"}, {"status", "Available"}, {"staged_coa", "../secret.pdf"}});
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Lot L-3 created."),
                                             flash("warn",
                                                   "The COA read earlier is no longer waiting (they're kept "
                                                   "for a day). Add it from the lot page.")}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coa_files").as_int(), 0);
  EXPECT_EQ(last_outcome(), "ok") << "the lot is logged as done";
}

TEST_F(LotFromCoa, ACertificateTheStoreRefusesAtFilingStaysHeldAndTheLotStays) {
  // A reading with no fields, so the messages below come from the filing alone.
  Reader fake([](const std::string&, const std::string&) { return read_as({}); });
  auto r = send_file(b, "/lots/new/coa", "document", "c.pdf", "%PDF-1.4 fine");
  const std::string held = held_in(location(r));
  // The held copy spoilt meanwhile: the store's own check refuses it.
  kr::testing::write_file(s.data().data() / files::STAGING_FOLDER / held, "");
  // The lot is created first and the filing comes after it, so a refusal there can't undo the lot.
  // It is reported beside the success message.
  r = send(b, "/lots/new", {{"lot_id", "L-4"}, {"sku", "KR-BPC-10"}, {"status", "Available"}, {"staged_coa", held}});
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Lot L-4 created."),
                                             flash("error",
                                                   "The lot was created, but its COA couldn't be filed: "
                                                   "That file is empty.")}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lots WHERE lot_id = 'L-4'").as_int(), 1);
  EXPECT_EQ(last_outcome(), "ok") << "the lot is logged as done";
  // The held copy is let go once it has been filed. Here the filing failed, so its info is still
  // found under the same name.
  EXPECT_TRUE(files::staged_info(held)) << "still held";
}

}  // namespace lot_coa_test
}  // namespace kr::integration
