// The Custom COAs tab and its actions through the real server, with the
// clock pinned: the filters and late lines, filing a file by its pick or
// holding it and offering the likeliest lines (a real PDF's words count),
// serving a stored file, linking anew, the two ticks, the four-week
// button, deleting, and the upload from an order line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "as_person.h"
#include "coa_filing.h"
#include "core/clock.h"
#include "files/files.h"
#include "files/staging.h"
#include "pdfdoc/document.h"
#include "support/testing.h"

namespace kr::integration {
namespace custom_coas_test {

namespace fs = std::filesystem;
using coafile::location;
using coafile::page_json;
using nlohmann::ordered_json;

// This short text passes the upload's check as a .pdf, while fake.pdf further down, which lacks
// the %PDF- start, is refused. It has no page and no words to match on, so a test that needs words
// builds its file with pdf_naming.
const std::string PDF = "%PDF-1.4\nplain\n%%EOF\n";

// A PDF whose first page names a customer and a batch.
std::string pdf_naming(const std::string& who, const std::string& batch) {
  pdfdoc::Document doc;
  doc.page();
  doc.text(72, 80, "Certificate of Analysis", pdfdoc::TextStyle{.size = 14});
  doc.text(72, 110, "Client: " + who, pdfdoc::TextStyle{.size = 14});
  doc.text(72, 140, "Batch " + batch, pdfdoc::TextStyle{.size = 14});
  return doc.bytes();
}

// Sets up the whole site, then has the named template values come back as JSON, so that a test can
// compare ids and counts instead of searching markup. Tests that look for real HTML pass
// every_page alone.
void custom_pages(web::App& app) {
  every_page(app);
  draw_as_json(app, {"rows", "waiting", "show", "handled", "filters", "wait_days", "late_ids", "customers", "held"});
}

// Today is 2026-06-15. Customers Acme Research and Bolt Labs (and a removed
// one); custom-COA lines: OLD-1 (28 days ago, late), NEW-1 (27 days ago),
// UNDATED-1, CANC-1 (cancelled, 40 days ago); NEW-1 has a second line of
// its own; PLAIN-1 has a line without a custom COA.
struct Shop {
  // The pin is a member, so it is set before the constructor's inserts and holds until the Shop
  // goes out of scope. The late lines and the 2026-06-15T12:00:00 stamps expected below rest on
  // it.
  clock::Pin pin{kr::testing::local_noon(2026, 6, 15)};
  Shop() {
    run("INSERT INTO customers (customer_id, name, removed_at) VALUES ('C1', 'Acme Research', NULL), "
        "('C2', 'Bolt Labs', NULL), ('C3', 'Gone Away', '2026-01-01')");
    // The dates sit on both sides of the four-week limit: from May 18 to June 15 is 13 + 15 = 28
    // days, from May 19 it is 27. NOBODY-1 has no customer, so a file can't be filed on it until
    // one is picked.
    run("INSERT INTO orders (order_id, order_date, customer_id, status) VALUES "
        "('OLD-1', '2026-05-18', 'C1', 'Shipped'), ('NEW-1', '2026-05-19', 'C2', 'Shipped'), "
        "('UNDATED-1', NULL, 'C2', 'Shipped'), ('CANC-1', '2026-05-06', 'C1', 'Cancelled'), "
        "('PLAIN-1', '2026-06-01', 'C1', 'Shipped'), ('NOBODY-1', '2026-06-01', NULL, 'Shipped')");
    run("INSERT INTO order_lines (id, order_id, seq, sku, quantity, custom_coa, coa_client, coa_batch) VALUES "
        "(1, 'OLD-1', 1, NULL, 1, 1, 'Acme Research', 'ZX-4411'), (2, 'NEW-1', 1, NULL, 1, 1, 'Bolt', 'QX-7721'), "
        "(3, 'NEW-1', 2, NULL, 1, 1, 'Bolt', 'QX-8832'), (4, 'UNDATED-1', 1, NULL, 1, 1, 'Bolt', NULL), "
        "(5, 'CANC-1', 1, NULL, 1, 1, 'Acme', NULL), (6, 'PLAIN-1', 1, NULL, 1, 0, NULL, NULL), "
        "(7, 'NOBODY-1', 1, NULL, 1, 1, NULL, NULL)");
  }
};

// Reads one integer from any query, so it also fetches an id. Such a query should match a single
// row, or which id comes back depends on the row order.
int64_t count(const std::string& sql) { return scalar(sql).as_int(); }

// Keeps the rows in the order the page gave them, so comparing the result checks the sorting as
// well as the membership. The waiting lines carry their id under line_id, hence the key.
std::vector<int64_t> ids(const ordered_json& rows, const char* key = "id") {
  std::vector<int64_t> out;
  for (const auto& r : rows) out.push_back(r[key].get<int64_t>());
  return out;
}

// The files under the custom COA store, by path.
std::vector<std::string> stored_files() {
  std::vector<std::string> out;
  // The store folder may not exist before the first file is filed, and an absent folder counts as
  // an empty list rather than an error.
  const fs::path root = files::roots()->custom_coa;
  if (fs::exists(root))
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  // A directory walk has no fixed order, so without the sort two listings of the same files could
  // compare as different.
  std::sort(out.begin(), out.end());
  return out;
}

// Gives the newest message as its kind and text, such as "ok: Custom COA linked.", or an empty
// string when there is none. Reading the messages also clears them, so call this once after an
// action and keep the result if it is needed twice.
std::string last_flash(Browser& b) {
  auto f = flashes(b);
  return f.empty() ? "" : f.back()[0].get<std::string>() + ": " + f.back()[1].get<std::string>();
}

TEST(CustomCoaTab, FiltersListTheirFilesAndLateLinesStartAtExactlyFourWeeks) {
  AppServer s(custom_pages);
  Shop shop;
  Browser owner = browser(s, make_user("olive", "owner"));
  post_files(owner, "/coa/custom/upload", {{"order_id", "OLD-1"}}, "file", {{"sent.pdf", PDF}});
  post_files(owner, "/coa/custom/upload", {{"customer_id", "C2"}}, "file", {{"loose.pdf", PDF + "2"}});
  // The sent time is written straight into the row, as this test needs a sent file but not the
  // sending.
  run("UPDATE custom_coa_files SET sent_at = '2026-06-01T10:00:00' WHERE filename = 'sent.pdf'");
  const int64_t sent = count("SELECT id FROM custom_coa_files WHERE filename = 'sent.pdf'");
  const int64_t loose = count("SELECT id FROM custom_coa_files WHERE filename = 'loose.pdf'");
  flashes(owner);

  // Each filter with the files it must list, the later upload first. "waiting" lists none, because
  // a waiting line is one without a file, and an unknown key falls back to the full list while
  // still being echoed in "show".
  struct Case {
    const char* show;
    std::vector<int64_t> rows;
  } cases[] = {{"", {loose, sent}}, {"waiting", {}},       {"on_file", {loose}},
               {"sent", {sent}},    {"unlinked", {loose}}, {"no-such-key", {loose, sent}}};
  for (const auto& c : cases) {
    auto tab = page_json(owner, std::string("/coa/custom?show=") + c.show);
    EXPECT_EQ(ids(tab["rows"]), c.rows) << c.show;
    EXPECT_EQ(tab["show"], c.show);
    // Whatever the filter, the lines are all there: OLD-1's line now has a
    // file, so UNDATED-1's (no date comes first), NEW-1's two and
    // NOBODY-1's are waiting.
    EXPECT_EQ(ids(tab["waiting"], "line_id"), (std::vector<int64_t>{4, 2, 3, 7})) << c.show;
    EXPECT_EQ(tab["filters"].size(), 5u);
    EXPECT_EQ(tab["wait_days"], 28);
  }
  EXPECT_EQ(page_json(owner, "/coa/custom")["show"], "");
  // A line dated exactly 28 days ago is late, 27 is not, none is never.
  run("DELETE FROM custom_coa_files WHERE id = ?", {Value(sent)});
  auto tab = page_json(owner, "/coa/custom");
  EXPECT_EQ(tab["late_ids"], ordered_json::array({1}));
  std::vector<std::string> names;
  for (const auto& c : tab["customers"]) names.push_back(c["name"]);
  // C3 has a removed_at date and is left out of the customers on offer.
  EXPECT_EQ(names, (std::vector<std::string>{"Acme Research", "Bolt Labs"}));
  EXPECT_EQ(tab["held"], nullptr);
}

TEST(CustomCoaUpload, APickFilesItByTheLinkRulesAndEachRefusalStoresNothing) {
  AppServer s(every_page);
  Shop shop;
  Browser owner = browser(s, make_user("olive", "owner"));
  // One accepted upload: the fields sent, the file name, the message expected and the resulting
  // link. The link is compared as the exact text of SQLite's json_array, which puts no spaces
  // after commas. The padded " 2 " and " OLD-1 " show that picks are trimmed before they are
  // looked up.
  struct Filed {
    httplib::Params form;
    const char* name;
    const char* said;
    const char* link;  // customer, order, line
  } filed[] = {
      // The line wins over the order and customer picked with it.
      {{{"line_id", " 2 "}, {"order_id", "OLD-1"}, {"customer_id", "C1"}},
       "a.pdf",
       "ok: Custom COA filed for Bolt Labs on order NEW-1.",
       R"(["C2","NEW-1",2])"},
      // An order with exactly one waiting line takes that line (NEW-1 has
      // one left now), OLD-1 also one.
      {{{"order_id", " OLD-1 "}},
       "b.pdf",
       "ok: Custom COA filed for Acme Research on order OLD-1.",
       R"(["C1","OLD-1",1])"},
      {{{"order_id", "UNDATED-1"}, {"notes", "  from the lab  "}},
       "c.pdf",
       "ok: Custom COA filed for Bolt Labs on order UNDATED-1.",
       R"(["C2","UNDATED-1",4])"},
      {{{"customer_id", "C1"}},
       "d.png",
       "ok: Custom COA filed for Acme Research (no order linked).",
       R"(["C1",null,null])"},
  };
  // Only the eight-byte PNG signature followed by zeros. It is accepted under a .png name although
  // no picture could be drawn from it.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0');
  for (const auto& f : filed) {
    // The case is const, so the form is copied before the return address is added.
    auto form = f.form;
    form.emplace("next", "/orders/OLD-1");
    auto r = post_files(owner, "/coa/custom/upload", form, "file",
                        {{f.name, std::string(f.name).ends_with(".png") ? png : PDF + f.name}});
    // A successful filing follows "next"; the refusals below send the same "next" and must not
    // follow it.
    EXPECT_EQ(r->get_header_value("Location"), "/orders/OLD-1") << f.name;
    EXPECT_EQ(last_flash(owner), f.said);
    EXPECT_EQ(scalar("SELECT json_array(customer_id, order_id, order_line_id) FROM custom_coa_files WHERE filename = ?",
                     {Value(f.name)})
                  .str(),
              f.link)
        << f.name;
  }
  // The spaces around the note are trimmed, and the uploader is stored by sign-in name.
  EXPECT_EQ(scalar("SELECT json_array(notes, uploaded_by) FROM custom_coa_files WHERE filename = 'c.pdf'").str(),
            R"(["from the lab","olive"])");

  // Taken after the accepted uploads, so the refusals are measured against a store and a table
  // that already hold something.
  const auto before = stored_files();
  const int64_t rows = count("SELECT COUNT(*) FROM custom_coa_files");
  // One refused upload. A null "said" means only the "error: " start is checked, not the wording.
  // A file part with an empty name counts as no file, and a held name that no longer exists is
  // refused even when a fresh file comes with it.
  struct Refusal {
    httplib::Params form;
    Files files;
    const char* said;
  } refusals[] = {
      {{{"order_id", "OLD-1"}}, {}, "error: Choose the custom COA file first."},
      {{{"order_id", "OLD-1"}}, {{"", PDF}}, "error: Choose the custom COA file first."},
      {{{"held", "held/0123456789ab-gone.pdf"}, {"order_id", "OLD-1"}},
       {{"x.pdf", PDF}},
       "error: That file is no longer waiting. Choose it again."},
      {{{"held", "../../etc/passwd"}}, {}, "error: That file is no longer waiting. Choose it again."},
      {{{"line_id", "999"}}, {{"x.pdf", PDF}}, "error: That order line doesn't exist any more."},
      {{{"order_id", "NOPE"}}, {{"x.pdf", PDF}}, "error: There's no order NOPE."},
      {{{"customer_id", "C9"}}, {{"x.pdf", PDF}}, "error: There's no customer C9."},
      {{{"order_id", "NOBODY-1"}}, {{"x.pdf", PDF}}, "error: Order NOBODY-1 has no customer: pick its customer first."},
      {{{"order_id", "OLD-1"}},
       {{"photo.heic", PDF}},
       "error: iPhone HEIC photos can't be shown in a browser. Save it as a PDF or a screenshot instead."},
      {{{"order_id", "OLD-1"}},
       {{"notes.txt", "text"}},
       "error: Add the custom COA as a PDF, or a photo or scan of it (PNG, JPG, WebP, GIF)."},
      {{{"order_id", "OLD-1"}}, {{"fake.pdf", "not a pdf at all"}}, nullptr},
  };
  for (const auto& r : refusals) {
    auto form = r.form;
    form.emplace("next", "/orders/OLD-1");
    auto answer = post_files(owner, "/coa/custom/upload", form, "file", r.files);
    EXPECT_EQ(answer->get_header_value("Location"), "/coa/custom") << "refusals return to the tab, not to next";
    // Kept in a variable because reading the messages clears them, and the failure text needs the
    // same words again.
    const std::string said = last_flash(owner);
    if (r.said)
      EXPECT_EQ(said, r.said);
    else
      EXPECT_EQ(said.rfind("error: ", 0), 0u) << said;
  }
  // A refusal must leave three places as they were: the table, the store, and the holding area for
  // files without a pick.
  EXPECT_EQ(count("SELECT COUNT(*) FROM custom_coa_files"), rows);
  EXPECT_EQ(stored_files(), before);
  EXPECT_TRUE(coafile::held_files(s).empty()) << "nothing was held by a refusal";
}

TEST(CustomCoaUpload, WithNoPickTheFileIsHeldOfferedAndFiledOnceChosen) {
  AppServer s(custom_pages);
  Shop shop;
  Browser owner = browser(s, make_user("olive", "owner"));
  // The PDF's name says nothing; its first page names Bolt and batch QX-8832.
  auto r = post_files(owner, "/coa/custom/upload", {{"line_id", "two"}, {"notes", "x"}}, "file",
                      {{"scan_0001.pdf", pdf_naming("Bolt Labs", "QX-8832")}});
  // A held file is answered with the tab itself, not a redirect. The line_id "two" is no number
  // and counts as no pick, unlike 999 above, which is a number without a line and is refused.
  ASSERT_EQ(r->status, 200) << r->body;
  auto held = json::parse(r->body).value_or(ordered_json::object());
  // This name is the only handle on the held file; the form has to send it back as "held" together
  // with a pick.
  const std::string name = held["held"]["stored_name"];
  EXPECT_EQ(name.rfind("held/", 0), 0u);
  EXPECT_EQ(held["held"]["filename"], "scan_0001.pdf");
  ASSERT_FALSE(held["held"]["hits"].empty());
  EXPECT_EQ(held["held"]["hits"][0][1]["line_id"], 3) << held["held"]["hits"].dump();
  EXPECT_LE(held["held"]["hits"].size(), 5u);
  EXPECT_EQ(held["rows"], ordered_json::array());
  EXPECT_EQ(held["handled"], ordered_json::array());
  EXPECT_EQ(held["show"], "");
  // Holding a file writes no row; that happens once a line, order or customer is picked.
  EXPECT_EQ(count("SELECT COUNT(*) FROM custom_coa_files"), 0);
  EXPECT_EQ(coafile::held_files(s).size(), 2u)
      << "the file and its info: " << ::testing::PrintToString(coafile::held_files(s));
  EXPECT_TRUE(flashes(owner).empty());

  // A name with no word of three letters, not a PDF: held with no offers.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0');
  auto none = json::parse(post_files(owner, "/coa/custom/upload", {}, "file", {{"a_b.png", png}})->body);
  EXPECT_EQ((*none)["held"]["hits"], ordered_json::array());

  // Sent back with a pick (and another file, which is ignored): filed under
  // the uploaded name, and the held file goes.
  r = post_files(owner, "/coa/custom/upload", {{"held", name}, {"line_id", "3"}}, "file", {{"other.pdf", PDF}});
  EXPECT_EQ(r->get_header_value("Location"), "/coa/custom");
  EXPECT_EQ(last_flash(owner), "ok: Custom COA filed for Bolt Labs on order NEW-1.");
  // The name comes from what was kept with the held file, not from other.pdf. The query needs no
  // WHERE because the held PNG never became a row.
  EXPECT_EQ(scalar("SELECT json_array(filename, order_line_id) FROM custom_coa_files").str(), R"(["scan_0001.pdf",3])");
  EXPECT_FALSE(files::staged_path(name));
  // Sending the same form twice, as a double click would, must not file the document twice: the
  // held name is used up by the first.
  post_files(owner, "/coa/custom/upload", {{"held", name}, {"line_id", "3"}}, "file", {});
  EXPECT_EQ(last_flash(owner), "error: That file is no longer waiting. Choose it again.");
}

TEST(CustomCoaFile, ServedInlineOnlyWhenSafeAndNotFoundOutsideItsStore) {
  AppServer s(every_page);
  Shop shop;
  Browser owner = browser(s, make_user("olive", "owner"));
  post_files(owner, "/coa/custom/upload", {{"customer_id", "C1"}}, "file", {{"cert.pdf", PDF}});
  const int64_t id = count("SELECT id FROM custom_coa_files");
  const std::string at = "/coa/custom/" + std::to_string(id);
  auto shown = owner.get(at);
  ASSERT_EQ(shown->status, 200);
  // The body must be the stored bytes unchanged, and the headers stop the browser from guessing
  // another type or letting the document load anything from elsewhere.
  EXPECT_EQ(shown->body, PDF);
  EXPECT_EQ(shown->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(shown->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(shown->get_header_value("Content-Security-Policy"),
            "default-src 'none'; img-src 'self'; object-src 'self'");
  // Only the exact value 1 asks for a download; "true" still shows the file inline. Using rfind
  // with position 0 tests the start of the header, as the file name follows.
  for (auto [query, disposition] :
       {std::pair{"", "inline;"}, std::pair{"?download=1", "attachment;"}, std::pair{"?download=true", "inline;"}})
    EXPECT_EQ(owner.get(at + query)->get_header_value("Content-Disposition").rfind(disposition, 0), 0u) << query;
  EXPECT_EQ(owner.get(at, {{"If-None-Match", shown->get_header_value("ETag")}})->status, 304);
  // Ranges count from zero and include both ends, so bytes 1 to 3 of "%PDF-1.4" are "PDF".
  EXPECT_EQ(owner.get(at, {{"Range", "bytes=1-3"}})->body, "PDF");
  // A row brought back by a restore may name any kind: only the safe ones
  // are shown.
  run("UPDATE custom_coa_files SET filename = 'page.html', mime = 'text/html'");
  // HTML shown inline would run as a page of this site, so it must be sent as a download whatever
  // the row says.
  EXPECT_EQ(owner.get(at)->get_header_value("Content-Disposition").rfind("attachment;", 0), 0u);
  // The first path climbs out of the store, the second stays inside but has no file. Both get the
  // same 404.
  for (const char* stored : {"../../secret.pdf", "C1/missing.pdf"}) {
    run("UPDATE custom_coa_files SET stored_name = ?", {Value(stored)});
    EXPECT_EQ(owner.get(at)->status, 404) << stored;
  }
  EXPECT_EQ(owner.get("/coa/custom/999")->status, 404);
}

TEST(CustomCoaLink, ALinkIsMadeAnewOrKeptWithTheReason) {
  AppServer s(every_page);
  Shop shop;
  Browser owner = browser(s, make_user("olive", "owner"));
  post_files(owner, "/coa/custom/upload", {{"customer_id", "C1"}}, "file", {{"cert.pdf", PDF}});
  flashes(owner);
  const std::string at = "/coa/custom/" + std::to_string(count("SELECT id FROM custom_coa_files")) + "/link";
  auto link = [] {
    return scalar("SELECT json_array(customer_id, order_id, order_line_id) FROM custom_coa_files").str();
  };
  // With nothing picked the old link must stay. The "next" address points to another site, so the
  // answer goes to the tab instead.
  auto r = send(owner, at, {{"next", "https://evil.example/"}});
  EXPECT_EQ(r->get_header_value("Location"), "/coa/custom");
  EXPECT_EQ(last_flash(owner), "error: Pick the order (or the customer) this custom COA belongs to.");
  EXPECT_EQ(link(), R"(["C1",null,null])");
  // The order decides the customer, so the link moves from C1 to C2. A "next" within the site is
  // followed with its query intact.
  r = send(owner, at, {{"order_id", "NEW-1"}, {"next", "/coa/custom?show=sent"}});
  EXPECT_EQ(r->get_header_value("Location"), "/coa/custom?show=sent");
  EXPECT_EQ(last_flash(owner), "ok: Custom COA linked.");
  EXPECT_EQ(link(), R"(["C2","NEW-1",null])") << "two lines wait on NEW-1: the order alone";
  EXPECT_EQ(send(owner, "/coa/custom/999/link", {{"order_id", "NEW-1"}})->status, 404);
}

TEST(CustomCoaTicks, TheTicksStampWhoDidItAndClearBothColumns) {
  AppServer s(every_page);
  Shop shop;
  // Without sign-in there is no name to stamp, so the ticks below fall back to "marked by hand"
  // and "marked complete".
  Browser local = browser(s);  // sign-in off
  auto line = [](int id) {
    return scalar("SELECT json_array(coa_handled_at, coa_handled_by) FROM order_lines WHERE id = ?", {Value(id)}).str();
  };
  auto r = send(local, "/lines/2/custom-coa-handled", {{"on", "1"}, {"next", "/orders/NEW-1"}});
  EXPECT_EQ(r->get_header_value("Location"), "/orders/NEW-1");
  EXPECT_EQ(line(2), R"(["2026-06-15T12:00:00","marked by hand"])");
  EXPECT_TRUE(flashes(local).empty());
  // Only "1" sets the tick. Any other value, here "yes", clears the time and the name together, so
  // neither is left without the other.
  send(local, "/lines/2/custom-coa-handled", {{"on", "yes"}});
  EXPECT_EQ(line(2), "[null,null]");
  EXPECT_EQ(send(local, "/lines/6/custom-coa-handled", {{"on", "1"}})->status, 404) << "not bought with a custom COA";
  EXPECT_EQ(line(6), "[null,null]");
  EXPECT_EQ(send(local, "/lines/999/custom-coa-handled", {{"on", "1"}})->status, 404);

  post_files(local, "/coa/custom/upload", {{"customer_id", "C1"}}, "file", {{"cert.pdf", PDF}});
  const std::string fid = std::to_string(count("SELECT id FROM custom_coa_files"));
  auto sent = [] { return scalar("SELECT json_array(sent_at, sent_to) FROM custom_coa_files").str(); };
  send(local, "/coa/custom/" + fid + "/complete", {{"on", "1"}});
  EXPECT_EQ(sent(), R"(["2026-06-15T12:00:00","marked complete"])");

  Browser owner = browser(s, make_user("olive", "owner"));
  send(owner, "/lines/4/custom-coa-handled", {{"on", "1"}});
  EXPECT_EQ(line(4), R"(["2026-06-15T12:00:00","olive"])");
  // Ticking a file that is already complete writes the stamp again, now with the name of whoever
  // did it.
  send(owner, "/coa/custom/" + fid + "/complete", {{"on", "1"}});
  EXPECT_EQ(sent(), R"(["2026-06-15T12:00:00","marked complete by olive"])");
  // Unticking clears an emailed stamp too.
  run("UPDATE custom_coa_files SET sent_to = 'carla@example.com'");
  // An unticked box sends no "on" field at all, so its absence means clear. An address starting
  // with two slashes leads to another host, so it isn't followed as "next".
  auto back = send(owner, "/coa/custom/" + fid + "/complete", {{"next", "//evil.example"}});
  EXPECT_EQ(back->get_header_value("Location"), "/coa/custom");
  EXPECT_EQ(sent(), "[null,null]");
  EXPECT_EQ(send(owner, "/coa/custom/999/complete", {{"on", "1"}})->status, 404);
}

TEST(CustomCoaTicks, TheFourWeekButtonTicksOnlyTheLateLines) {
  AppServer s(every_page);
  Shop shop;
  Browser owner = browser(s, make_user("olive", "owner"));
  auto r = send(owner, "/coa/custom/handled-missing", {{"next", "/orders/OLD-1"}});
  EXPECT_EQ(r->get_header_value("Location"), "/coa/custom") << "no next is read";
  EXPECT_EQ(last_flash(owner), "ok: Marked 1 custom COA as handled. Untick any under Handled to bring it back.");
  EXPECT_EQ(scalar("SELECT group_concat(id) FROM order_lines WHERE coa_handled_at IS NOT NULL").str(), "1");
  EXPECT_EQ(scalar("SELECT coa_handled_by FROM order_lines WHERE id = 1").str(), "olive");
  send(owner, "/coa/custom/handled-missing");
  EXPECT_EQ(last_flash(owner), "ok: Marked 0 custom COAs as handled. Untick any under Handled to bring it back.");
  run("UPDATE order_lines SET coa_handled_at = NULL, coa_handled_by = NULL");
  run("UPDATE orders SET order_date = '2026-04-01' WHERE order_id IN ('NEW-1', 'OLD-1')");
  send(owner, "/coa/custom/handled-missing");
  EXPECT_EQ(last_flash(owner), "ok: Marked 3 custom COAs as handled. Untick any under Handled to bring it back.");
}

TEST(CustomCoaDelete, AStoredFileSharedByTwoRowsGoesWithTheLast) {
  AppServer s(every_page);
  Shop shop;
  Browser owner = browser(s, make_user("olive", "owner"));
  // The same bytes for the same line twice give two rows but one stored file. A line that already
  // has a file still accepts another.
  for (int i = 0; i < 2; ++i) post_files(owner, "/coa/custom/upload", {{"line_id", "1"}}, "file", {{"same.pdf", PDF}});
  flashes(owner);
  ASSERT_EQ(stored_files().size(), 1u);
  // The folder is worked out now, because after the last delete there is no stored file left to
  // derive it from.
  const fs::path folder = (files::roots()->custom_coa / stored_files()[0]).parent_path();
  const auto fids = scalar("SELECT json_group_array(id) FROM custom_coa_files").str();
  const int64_t first = count("SELECT MIN(id) FROM custom_coa_files");
  const int64_t second = count("SELECT MAX(id) FROM custom_coa_files");
  auto r = send(owner, "/coa/custom/" + std::to_string(first) + "/delete", {{"next", "/orders/OLD-1"}});
  EXPECT_EQ(r->get_header_value("Location"), "/orders/OLD-1");
  EXPECT_EQ(last_flash(owner), "ok: Deleted the custom COA same.pdf.");
  // The second row still points at the file, so deleting the first row must leave it on disk.
  EXPECT_EQ(stored_files().size(), 1u) << fids;
  send(owner, "/coa/custom/" + std::to_string(second) + "/delete");
  EXPECT_TRUE(stored_files().empty());
  EXPECT_FALSE(fs::exists(folder)) << "the customer's last file: its folder goes";
  EXPECT_EQ(count("SELECT COUNT(*) FROM custom_coa_files"), 0);
  EXPECT_EQ(send(owner, "/coa/custom/" + std::to_string(second) + "/delete")->status, 404);
  // The line waits again: its handled tick is offered on the tab.
  EXPECT_NE(owner.get("/coa/custom")->body.find("/lines/1/custom-coa-handled"), std::string::npos);
}

TEST(CustomCoaLineUpload, EveryOutcomeButTheMissingLineLandsOnTheOrdersLines) {
  AppServer s(every_page);
  Shop shop;
  Browser owner = browser(s, make_user("olive", "owner"));
  // The expected address includes the #lines fragment, which brings the reader back to the lines
  // of the order.
  struct Case {
    const char* line;
    Files files;
    const char* to;
    const char* said;
  } cases[] = {
      {"6", {{"plain.pdf", PDF}}, "/orders/PLAIN-1#lines", "ok: Custom COA filed on PLAIN-1."},
      {"2", {}, "/orders/NEW-1#lines", "error: Choose the custom COA file first."},
      {"2",
       {{"x.heif", PDF}},
       "/orders/NEW-1#lines",
       "error: iPhone HEIC photos can't be shown in a browser. Save it as a PDF or a screenshot instead."},
      {"7",
       {{"x.pdf", PDF}},
       "/orders/NOBODY-1#lines",
       "error: Order NOBODY-1 has no customer: pick its customer first."},
  };
  for (const auto& c : cases) {
    // "next" is sent with each case and must be ignored: the order of the line alone decides where
    // the answer goes.
    auto r = post_files(owner, std::string("/lines/") + c.line + "/custom-coa", {{"next", "/coa"}}, "file", c.files);
    EXPECT_EQ(location(r), c.to) << c.said;
    EXPECT_EQ(last_flash(owner), c.said);
  }
  EXPECT_EQ(scalar("SELECT json_array(customer_id, order_id, order_line_id, uploaded_by) FROM custom_coa_files").str(),
            R"(["C1","PLAIN-1",6,"olive"])");
  EXPECT_EQ(count("SELECT COUNT(*) FROM custom_coa_files"), 1);
  // Without a line there is no order to return to, so this one answers 404 instead of redirecting
  // with a message.
  EXPECT_EQ(post_files(owner, "/lines/999/custom-coa", {}, "file", {{"x.pdf", PDF}})->status, 404);
}

// The pages themselves, in their real templates: the tab with its forms
// and the order page's upload beside a custom-COA line.
TEST(CustomCoaTab, TheTabAndTheOrderPageOfferTheirForms) {
  AppServer s(every_page);
  Shop shop;
  Browser owner = browser(s, make_user("olive", "owner"));
  // The file name contains markup, so the page has to escape it; the search for "<b>evil" below
  // would find it if it came through raw.
  post_files(owner, "/coa/custom/upload", {{"customer_id", "C1"}}, "file", {{"<b>evil</b>.pdf", PDF}});
  flashes(owner);
  const std::string tab = owner.get("/coa/custom")->body;
  for (const char* shown :
       {"action=\"/coa/custom/upload\"", "/coa/custom/handled-missing", "/lines/2/custom-coa-handled",
        "Waiting for lab", "On file, not sent", "Late", "<label for=\"custom-line\">"})
    EXPECT_NE(tab.find(shown), std::string::npos) << shown;
  EXPECT_EQ(tab.find("<b>evil"), std::string::npos);
  const std::string order = owner.get("/orders/NEW-1")->body;
  EXPECT_NE(order.find("action=\"/lines/2/custom-coa\""), std::string::npos);
  EXPECT_NE(order.find("action=\"/lines/3/custom-coa\""), std::string::npos);
  // The closing quote in the search makes it match an upload form's action and not the
  // "custom-coa-handled" address. PLAIN-1 offers no form because its line has no custom COA.
  EXPECT_EQ(owner.get("/orders/PLAIN-1")->body.find("/custom-coa\""), std::string::npos);
}

}  // namespace custom_coas_test
}  // namespace kr::integration
