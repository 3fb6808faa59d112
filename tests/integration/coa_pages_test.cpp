// The COA area through the real server: its address table, the capability
// each address needs, the activity log's labels and the addresses that
// answer without sign-in; the COA list and its save; the document library
// and the serving of stored documents.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/app.h"
#include "as_person.h"
#include "core/clock.h"
#include "files/files.h"
#include "pages/coa/routes.h"
#include "support/testing.h"

namespace kr::integration {
namespace coa_pages_test {

using web::Request;
using web::Response;

// Every page of the app, each answer naming its endpoint and the values
// its rule took from the address.
void coa_pages(web::App& app) {
  every_page(app);
  // Runs after the handler, so the headers name the rule that matched even when the answer itself
  // is a 404, a redirect or a 403. The tests read them instead of guessing the handler from the
  // page.
  app.after_request("t_endpoint", [](Request& r, Response& resp) {
    resp.set_header("X-Endpoint", r.endpoint);
    std::string args;
    // Pairs are joined with ";", so lot L/1 with report 7 reads "lot_id=L/1;report_id=7". A rule
    // without values gives an empty string.
    for (const auto& [k, v] : r.view_args) args += (args.empty() ? "" : ";") + k + "=" + v;
    resp.set_header("X-Args", args);
  });
}

Browser as(AppServer& s, const std::string& name, const std::string& role) { return browser(s, make_user(name, role)); }

// The table in its registered order, with what each role may do. GET rows
// are opened, POST rows posted; `label` is what the log keeps of a POST.
struct Row {
  const char* method;
  const char* path;
  const char* endpoint;
  // What X-Args must hold for this address, in the order the hook writes it.
  const char* args;
  // nullptr on the GET rows, which skips the log check for them.
  const char* label;
  // What read_only and order_entry accounts may do here; a false means the address must answer
  // 403.
  bool viewer, order_entry;  // the owner may do everything
};
// Rows follow the order of registration, and the GET and POST of one address must stand next to
// each other: the order test folds only neighbours with the same path into one rule.
const Row TABLE[] = {
    {"POST", "/coa/columns", "coa_columns", "", "Coa columns", true, true},
    {"GET", "/coa", "coa", "", nullptr, true, true},
    {"POST", "/coa", "coa", "", "Updated the COA index", false, false},
    {"GET", "/coa/documents", "coa_documents", "", nullptr, true, true},
    {"POST", "/coa/find-links", "coa_find_links", "", "Read the lab links on stored COAs", false, false},
    {"GET", "/coa/add", "coa_add", "", nullptr, false, false},
    {"POST", "/coa/add", "coa_add", "", "Read a COA to file it", false, false},
    {"POST", "/coa/add/file", "coa_add_file", "", "Filed a COA on a lot", false, false},
    {"POST", "/coa/add/discard", "coa_add_discard", "", "Discarded a COA that was read", false, false},
    {"POST", "/coa/L/1/upload", "coa_upload", "lot_id=L/1", "Uploaded a COA document", false, false},
    {"POST", "/coa/L/1/fetch", "coa_fetch_url", "lot_id=L/1", "Fetched a COA from a link", false, false},
    {"GET", "/coa/document/3", "coa_document_view", "doc_id=3", nullptr, true, true},
    {"GET", "/coa/document/3/download", "coa_document_download", "doc_id=3", nullptr, true, true},
    {"POST", "/coa/document/3/verify", "coa_document_verify", "doc_id=3", "Verified a COA document", false, false},
    {"POST", "/coa/document/3/delete", "coa_document_delete", "doc_id=3", "Deleted a COA document", false, false},
    {"POST", "/coa/document/3/publish", "coa_document_publish", "doc_id=3",
     "Published or unpublished a COA for customers", false, false},
    {"POST", "/lots/L/1/publish-coas", "lot_publish_coas", "lot_id=L/1", "Published a lot's COAs for customers", false,
     false},
    {"GET", "/coa/document/3/read", "coa_document_read", "doc_id=3", nullptr, false, false},
    {"POST", "/coa/document/3/apply", "coa_document_apply", "doc_id=3", "Applied values read from a COA", false, false},
    {"GET", "/lots/L/1/reports/7", "lot_report", "lot_id=L/1;report_id=7", nullptr, false, false},
    {"POST", "/lots/L/1/reports/7", "lot_report", "lot_id=L/1;report_id=7", "Saved a lab report", false, false},
    {"GET", "/lots/L/1/reports/new", "lot_report", "lot_id=L/1", nullptr, false, false},
    {"POST", "/lots/L/1/reports/new", "lot_report", "lot_id=L/1", "Saved a lab report", false, false},
    {"POST", "/coa/L/1/flag", "coa_flag", "lot_id=L/1", "Flagged a COA", false, false},
    {"GET", "/coa/custom", "coa_custom", "", nullptr, true, true},
    {"POST", "/coa/custom/upload", "coa_custom_upload", "", "Added a custom COA", false, true},
    {"GET", "/coa/custom/5", "coa_custom_file", "fid=5", nullptr, true, true},
    {"POST", "/coa/custom/5/link", "coa_custom_link", "fid=5", "Linked a custom COA to an order or customer", false,
     true},
    {"POST", "/lines/9/custom-coa-handled", "line_custom_coa_handled", "line_id=9", "Marked a custom COA handled",
     false, true},
    {"POST", "/coa/custom/handled-missing", "coa_custom_handled_missing", "", "Marked missing custom COAs handled",
     false, true},
    {"POST", "/coa/custom/5/complete", "coa_custom_complete", "fid=5", "Marked a custom COA complete", false, true},
    {"POST", "/coa/custom/5/delete", "coa_custom_delete", "fid=5", "Deleted a custom COA", false, false},
    {"POST", "/lines/9/custom-coa", "line_custom_coa_upload", "line_id=9", "Added a custom COA", false, true},
};

// Cuts the COA area out of the app's whole rule list and compares it with TABLE, so a rule added,
// dropped or moved inside that stretch fails here until the table follows.
TEST(CoaRoutes, TheAreaRegistersItsRulesInOrderWithLotReportsNewAddressLast) {
  AppServer s(coa_pages);
  std::vector<std::string> seen;
  bool in = false;
  // Collecting starts at the area's first endpoint and stops after its last, so rules registered
  // before or after the area don't matter.
  for (const auto& r : s.app().router().rules()) {
    if (r.endpoint == "coa_columns") in = true;
    if (in) seen.push_back(r.endpoint);
    if (r.endpoint == "line_custom_coa_upload") break;
  }
  // One rule per address: the table above lists GET and POST of a rule apart.
  std::vector<std::string> rules_in_order;
  // The 33 rows fold into 29 rules, because /coa, /coa/add and the two report addresses each have
  // a GET row and a POST row.
  for (size_t i = 0; i < std::size(TABLE); ++i)
    if (i == 0 || std::string(TABLE[i].path) != TABLE[i - 1].path) rules_in_order.push_back(TABLE[i].endpoint);
  // The two public rules, opened without sign-in, are checked apart.
  auto after = std::find(rules_in_order.begin(), rules_in_order.end(), "lot_publish_coas") + 1;
  // The public rules are registered right after lot_publish_coas, so that row has to stay in
  // TABLE: the position is worked out as one past where it is found.
  rules_in_order.insert(after, {"coa_public", "coa_public_file"});
  // 29 rules from the table and the 2 public ones. It stops the test here, before the longer
  // comparison, when the table itself has changed size.
  ASSERT_EQ(rules_in_order.size(), 31u);
  EXPECT_EQ(seen, rules_in_order);

  // Built without a report id, a lot's report address is the new one.
  EXPECT_EQ(s.app().url_for("lot_report", Map{{"lot_id", "L/1"}}), "/lots/L/1/reports/new");
  // The same endpoint has two rules, and the values given pick between them: with report_id the
  // numbered address is built, without it the one ending in "new".
  EXPECT_EQ(s.app().url_for("lot_report", Map{{"lot_id", "L/1"}, {"report_id", 7}}), "/lots/L/1/reports/7");
  EXPECT_EQ(pages::routes_coa::CUSTOM_COA_FILTERS().size(), 5u);
  EXPECT_EQ(pages::routes_coa::CUSTOM_COA_FILTERS()[2],
            (std::pair<std::string, std::string>{"on_file", "On file, not sent"}));
}

// Sends every row of TABLE as each of three roles. Nothing is stored for the ids in the paths, so
// the status of an allowed request is left open: it only must not be 403 or 405, and the headers
// must name the right rule and values.
TEST(CoaRoutes, EachAddressReachesItsHandlerUnderItsRuleAndThePostsAreLogged) {
  AppServer s(coa_pages);
  Browser owner = as(s, "olive", "owner");
  Browser viewer = as(s, "vera", "read_only");
  Browser clerk = as(s, "otto", "order_entry");
  for (const auto& row : TABLE) {
    for (auto [who, allowed] :
         {std::pair{&viewer, row.viewer}, std::pair{&clerk, row.order_entry}, std::pair{&owner, true}}) {
      // Counted anew before each request, so a line left by an earlier role or row can't pass for
      // this one's.
      const size_t logged = log_rows().size();
      auto r = std::string(row.method) == "GET" ? who->get(row.path) : send(*who, row.path);
      ASSERT_TRUE(r) << row.path;
      if (!allowed) {
        EXPECT_EQ(r->status, 403) << row.method << " " << row.path;
      } else {
        EXPECT_NE(r->status, 403) << row.method << " " << row.path;
        EXPECT_NE(r->status, 405) << row.method << " " << row.path;
        EXPECT_EQ(r->get_header_value("X-Endpoint"), row.endpoint) << row.method << " " << row.path;
        EXPECT_EQ(r->get_header_value("X-Args"), row.args) << row.method << " " << row.path;
      }
      // Checked whether or not the role was allowed: a refused post is expected to leave its label
      // in the log as well.
      if (row.label) {
        ASSERT_GT(log_rows().size(), logged) << row.path;
        EXPECT_NE(log_rows().back().find(row.label), std::string::npos) << row.path << ": " << log_rows().back();
      }
    }
  }
}

TEST(CoaRoutes, PublicAddressesAnswerWithoutSignInAndMethodsNotListedGet405) {
  AppServer s(coa_pages);
  // An account has to exist first. While there is none, sign-in is off and a stranger would be let
  // in everywhere, so the redirect checked below would not come.
  make_user("olive", "owner");
  Browser stranger = browser(s);
  for (const char* path : {"/c/tok-1", "/c/tok-1/4"}) {
    auto r = stranger.get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("X-Endpoint"), std::string(path) == "/c/tok-1" ? "coa_public" : "coa_public_file")
        << path;
    // A redirect is what a stranger gets from an address that needs sign-in, so any other status
    // shows that the public rule was reached.
    EXPECT_NE(r->status, 302) << path << " sent to sign in";
  }
  // Every other address sends a stranger to sign in.
  auto r = stranger.get("/coa");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);

  Browser owner = as(s, "ole", "owner");
  for (const char* path : {"/coa/find-links", "/coa/columns", "/coa/add/file", "/coa/L/1/flag", "/lines/9/custom-coa"})
    EXPECT_EQ(owner.get(path)->status, 405) << path;
  // The other direction: these addresses only open pages or files, and a post to them must be
  // turned away, the public one included.
  for (const char* path : {"/coa/documents", "/coa/document/3", "/coa/custom", "/c/tok-1"})
    EXPECT_EQ(send(owner, path)->status, 405) << path;
  // A lot named "custom" can't be uploaded to through the address of the
  // custom COAs; any other lot id, slashes and all, reaches the lot's rule.
  EXPECT_EQ(send(owner, "/coa/custom/upload")->get_header_value("X-Endpoint"), "coa_custom_upload");
  // The lot id takes in slashes, so only the last part of the address, "upload", ends it: the lot
  // here is a/b/c.
  auto lot = send(owner, "/coa/a/b/c/upload");
  EXPECT_EQ(lot->get_header_value("X-Endpoint"), "coa_upload");
  EXPECT_EQ(lot->get_header_value("X-Args"), "lot_id=a/b/c");
  auto report = owner.get("/lots/a/b/reports/new");
  EXPECT_EQ(report->get_header_value("X-Endpoint"), "lot_report") << "not the lot page of a/b/reports/new";
  EXPECT_EQ(report->get_header_value("X-Args"), "lot_id=a/b");
}

// ---------------------------------------------------------------- the COA list

using nlohmann::ordered_json;
namespace fs = std::filesystem;

// The pages drawn as their template's name and values.
void coa_json(web::App& app) {
  // Keeps the endpoint headers of coa_pages and adds the JSON drawing. A value that a test wants
  // to read from a page belongs in this list.
  coa_pages(app);
  draw_as_json(app, {"rows", "flag", "edit", "link_scan", "links_missing", "col_offered", "cols", "lots", "file_count",
                     "store_bytes", "store_dir"});
}

// Opens a page that must answer 200 and gives its values. On failure it records the status, or -1
// for no answer at all, and returns an empty object, so the calling test runs on and its own
// checks fail too.
ordered_json page(Browser& b, const std::string& path) {
  auto r = b.get(path);
  if (!r || r->status != 200) {
    ADD_FAILURE() << path << " answered " << (r ? r->status : -1);
    return ordered_json::object();
  }
  return *json::parse(r->body);
}

std::vector<std::string> ids(const ordered_json& rows, const char* key = "lot_id") {
  std::vector<std::string> out;
  // Text is taken as it is, since dump() would put quotes around it; a number becomes its digits,
  // so document id 3 reads "3". Each row must hold the key.
  for (const auto& r : rows) out.push_back(r[key].is_string() ? r[key].get<std::string>() : r[key].dump());
  return out;
}

// Five lots, of which E has no COA row but a net content of 9.5 on the lot itself. The COA rows go
// in as D, B, C, A, so a list in the expected order can't come from the order of insertion.
void lots_with_coa() {
  run("INSERT INTO products (sku, product_name) VALUES ('P', 'Product P')");
  for (const char* id : {"A", "B", "C", "D", "E"})
    run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES (?, 'P', 5, 'Available')", {Value(id)});
  run("INSERT INTO coa (lot_id, flag_status) VALUES ('D', 'Clean'), ('B', 'Query Raised'), ('C', 'Unresolved'), "
      "('A', 'Unresolved')");
  run("UPDATE lots SET tested_mg = 9.5 WHERE lot_id = 'E'");
}

// Covers the list's order, its flag filter and the form opened by ?lot=. The order is Unresolved
// (A, C), Query Raised (B), then Clean (D), by lot id within a status; E is left out because it
// has no COA row.
TEST(CoaList, OpenQueriesComeFirstAndALotWithoutARowOpensAnEmptyForm) {
  AppServer s(coa_json);
  lots_with_coa();
  // The only document in this test. A to D have no lab link either, but without a stored COA they
  // don't count as missing one.
  run("INSERT INTO coa_files (lot_id, doc_type, filename) VALUES ('E', 'COA', 'e.pdf')");
  Browser owner = as(s, "olive", "owner");
  Browser viewer = as(s, "vera", "read_only");
  auto all = page(owner, "/coa");
  EXPECT_EQ(ids(all["rows"]), (std::vector<std::string>{"A", "C", "B", "D"}));
  // A missing key also reads as null in nlohmann json, so this means "no form open" only as long
  // as coa_json draws "edit".
  EXPECT_EQ(all["edit"], nullptr);
  EXPECT_EQ(all["links_missing"], 1) << "E has a COA and no lab link";
  EXPECT_EQ(all["link_scan"], ordered_json::parse(R"({"running":false,"done":0,"total":0,"found":0})"));
  EXPECT_EQ(ids(all["lots"]), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
  EXPECT_EQ(all["cols"][0], "product");
  EXPECT_EQ(page(viewer, "/coa")["links_missing"], 0) << "only counted for who may start the scan";

  auto only = page(owner, "/coa?flag=Unresolved");
  EXPECT_EQ(ids(only["rows"]), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(only["flag"], "Unresolved");
  // The lot is found whatever the case of the letters. With no COA row to fill the form, it holds
  // just the lot's id and the weight kept on the lot.
  EXPECT_EQ(page(owner, "/coa?lot=e")["edit"], ordered_json::parse(R"({"lot_id":"E","net_content_mg":9.5})"));
  EXPECT_EQ(page(owner, "/coa?lot=B")["edit"]["flag_status"], "Query Raised");
  EXPECT_EQ(page(owner, "/coa?lot=nobody")["edit"], nullptr);
}

// Walks one lot through saves that build on each other: E's purity, net content and log at each
// step are what the step before left, so the order of the blocks matters.
TEST(CoaList, SavesLogWhatChangedAndRefuseWithoutWritingAnything) {
  AppServer s(coa_json);
  lots_with_coa();
  Browser owner = as(s, "qa1", "owner");
  // A log that is NULL and one that is empty both read as "", so the first check below accepts
  // either.
  auto log_of = [](const char* lot) {
    return scalar("SELECT reconciliation_log FROM coa WHERE lot_id = ?", {Value(lot)}).text_or_empty();
  };

  // The first save makes the row, with no log line.
  send(owner, "/coa", {{"lot_id", "e"}, {"purity_pct", "99.0"}, {"reviewed_by", ""}});
  EXPECT_EQ(flashes(owner), ordered_json::array({flash("ok", "COA saved for E.")}));
  // The form sent no status, and a new row then starts as Clean.
  EXPECT_EQ(scalar("SELECT flag_status FROM coa WHERE lot_id = 'E'").str(), "Clean");
  EXPECT_EQ(log_of("E"), "");

  // A later save logs the logged columns that changed and the net content last.
  send(owner, "/coa",
       {{"lot_id", "E"},
        {"purity_pct", "99.5"},
        {"reviewed_by", "Dr <b>"},
        {"endotoxin_result", "Passed"},
        {"net_content_mg", "10"}});
  // The line gives old and new values, the purity as 99 although "99.0" was typed. "Passed" is
  // missing from it because that field takes fixed results such as "Pass"; it was dropped, not
  // stored.
  const std::string line = "Edited " + clock::today() +
                           " by qa1: Purity 99 \u2192 99.5; Reviewed by blank \u2192 Dr <b>; Net content 9.5 \u2192 10";
  EXPECT_EQ(log_of("E"), line);
  EXPECT_TRUE(scalar("SELECT endotoxin_result FROM coa WHERE lot_id = 'E'").is_none()) << "not a result";
  EXPECT_EQ(scalar("SELECT tested_mg FROM lots WHERE lot_id = 'E'").as_real(), 10.0);
  // Nothing logged changed: no line, still saved.
  send(owner, "/coa", {{"lot_id", "E"}, {"purity_pct", "99.50"}, {"net_content_mg", "10.0"}});
  // 99.50 and 10.0 are compared as numbers with 99.5 and 10, so neither counts as a change.
  // Reviewed by was not sent, and a field left out doesn't count as cleared.
  EXPECT_EQ(log_of("E"), line);
  // Reading the messages empties them. The two saves above left theirs waiting, and each refusal
  // below expects to find exactly one.
  flashes(owner);

  // Refusals: nothing written, each with its own message and way back.
  struct Refusal {
    httplib::Params form;
    const char* message;
    // Where the refusal leads. The bad link goes back to the lot's own form, the others to the
    // plain list.
    const char* to;
  } refusals[] = {
      {{{"purity_pct", "1"}}, "A lot is required.", "/coa"},
      {{{"lot_id", "<b>X</b>"}, {"purity_pct", "1"}}, "There is no lot <b>X</b>. Nothing was saved.", "/coa"},
      {{{"lot_id", "E"}, {"purity_pct", "1"}, {"verify_url", "lab .com/x"}},
       "The lab verify link needs to be a web address, e.g. https://lab.example.com/verify/ABC123. Nothing was saved.",
       "/coa?lot=E"},
      {{{"lot_id", "E"}, {"purity_pct", "1"}, {"net_content_mg", "-1"}},
       "Net content is a weight in mg, e.g. 10.2. Nothing was saved.",
       "/coa"},
      {{{"lot_id", "E"}, {"purity_pct", "1"}, {"net_content_mg", "ten"}},
       "Net content is a weight in mg, e.g. 10.2. Nothing was saved.",
       "/coa"},
  };
  // Every form also carries a purity of 1. If any part of a refused form were written, E's purity
  // would no longer be 99.5.
  for (const auto& r : refusals) {
    auto answer = send(owner, "/coa", r.form);
    EXPECT_EQ(answer->status, 302) << r.message;
    EXPECT_EQ(answer->get_header_value("Location"), r.to) << r.message;
    EXPECT_EQ(flashes(owner), ordered_json::array({flash("error", r.message)}));
    EXPECT_EQ(scalar("SELECT purity_pct FROM coa WHERE lot_id = 'E'").as_real(), 99.5) << r.message;
    EXPECT_EQ(scalar("SELECT tested_mg FROM lots WHERE lot_id = 'E'").as_real(), 10.0) << r.message;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM coa WHERE lot_id = '<b>X</b>'").as_int(), 0);

  // A form without the status leaves an open query open; a status that is
  // not one of the three becomes Clean. A link without a scheme gets https.
  send(owner, "/coa", {{"lot_id", "A"}, {"verify_url", "lab.example.org/r/1"}});
  // A was Unresolved from the start, so saving only a link must not close its query the way a new
  // row's default would.
  EXPECT_EQ(scalar("SELECT flag_status FROM coa WHERE lot_id = 'A'").str(), "Unresolved");
  EXPECT_EQ(scalar("SELECT verify_url FROM coa WHERE lot_id = 'A'").str(), "https://lab.example.org/r/1");
  send(owner, "/coa", {{"lot_id", "A"}, {"flag_status", "Whatever"}});
  EXPECT_EQ(scalar("SELECT flag_status FROM coa WHERE lot_id = 'A'").str(), "Clean");
  // An empty net content clears it.
  send(owner, "/coa", {{"lot_id", "E"}, {"net_content_mg", ""}});
  EXPECT_TRUE(scalar("SELECT tested_mg FROM lots WHERE lot_id = 'E'").is_none());
  // Sending a different log replaces it, and says so.
  send(owner, "/coa", {{"lot_id", "E"}, {"reconciliation_log", "wiped"}});
  // The sent text stays as the new log, and the note that it was replaced goes on a line of its
  // own after it.
  EXPECT_EQ(log_of("E"), "wiped\nEdited " + clock::today() + " by qa1: edit log replaced");
}

// The release hangs on the result fields: three passes and "Not tested" for heavy metals are
// enough, and the purity may still be blank.
TEST(CoaList, ACompleteCleanCoaReleasesAQuarantinedLot) {
  AppServer s(coa_json);
  run("INSERT INTO products (sku, product_name) VALUES ('P', 'Product P')");
  run("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES ('Q', 'P', 5, 'Quarantine')");
  Browser owner = browser(s);  // sign-in off: no " by " in the log
  send(owner, "/coa",
       {{"lot_id", "Q"},
        {"endotoxin_result", "Pass"},
        {"identity_result", "Pass"},
        {"sterility_result", "Pass"},
        {"heavy_metals_result", "Not tested"}});
  // Two messages from one save, the release after the usual one.
  EXPECT_EQ(flashes(owner), ordered_json::array({flash("ok", "COA saved for Q."),
                                                 flash("ok", "Q is now Available: its COA is complete and clean.")}));
  EXPECT_EQ(scalar("SELECT status FROM lots WHERE lot_id = 'Q'").str(), "Available");
  send(owner, "/coa", {{"lot_id", "Q"}, {"purity_pct", "99"}});
  // The first save made the row and logged nothing, so this line is the whole log.
  EXPECT_EQ(scalar("SELECT reconciliation_log FROM coa WHERE lot_id = 'Q'").str(),
            "Edited " + clock::today() + ": Purity blank \u2192 99");
}

// ---------------------------------------------------------------- documents

// A file in the COA store, and its row.
int64_t stored(const std::string& lot, const std::string& name, const std::string& body, const std::string& when,
               const std::string& mime = "application/pdf") {
  const fs::path root = files::roots()->store;
  // The folder comes from a hash of the name, so quotes, line breaks or slashes in a name never
  // reach the disk. Names within one test must differ, or the later body replaces the earlier one.
  const std::string stored_name = "lot-" + std::to_string(std::hash<std::string>{}(name) % 100000) + "/" + "f.pdf";
  fs::create_directories(root / fs::path(stored_name).parent_path());
  std::ofstream(root / stored_name, std::ios::binary) << body;
  // One connection for both steps, because the new row's id belongs to the connection that
  // inserted it.
  auto c = db::connect();
  const int64_t id =
      c->execute(
           "INSERT INTO coa_files (lot_id, doc_type, filename, stored_name, mime, uploaded_at) VALUES (?, 'COA', "
           "?, ?, ?, ?)",
           {lot.empty() ? Value() : Value(lot), Value(name), Value(stored_name), Value(mime), Value(when)})
          .lastrowid();
  // The server reads through connections of its own and would not see the row before this.
  c->commit();
  return id;
}

TEST(CoaDocuments, TheLibraryListsNewestFirstWithTheStoreSize) {
  AppServer s(coa_json);
  lots_with_coa();
  Browser owner = as(s, "olive", "owner");
  auto empty = page(owner, "/coa/documents");
  EXPECT_EQ(empty["file_count"], 0);
  EXPECT_EQ(empty["store_bytes"], 0);
  const int64_t old = stored("A", "old.pdf", "12345", "2026-01-01T10:00:00");
  const int64_t first = stored("B", "same1.pdf", "123", "2026-02-01T10:00:00");
  // Has the same time as the one before it, so the order between the two falls to the id, the
  // higher one first.
  const int64_t second = stored("C", "same2.pdf", "1", "2026-02-01T10:00:00");
  // A file still being written ends in .part. Its 12 bytes must not show in the size.
  std::ofstream(files::roots()->store / "lot-x.part") << "half written";
  auto lib = page(owner, "/coa/documents");
  EXPECT_EQ(ids(lib["rows"], "id"),
            (std::vector<std::string>{std::to_string(second), std::to_string(first), std::to_string(old)}));
  EXPECT_EQ(lib["file_count"], 3);
  // 5 + 3 + 1 bytes, the three stored documents and nothing else.
  EXPECT_EQ(lib["store_bytes"], 9);
  EXPECT_EQ(lib["store_dir"], files::roots()->store.string());
  EXPECT_EQ(lib["lots"].size(), 5u);
}

// Takes one document through the whole serving path: headers, revalidation, ranges, odd types, a
// missing file and names that leave the store. The later blocks change the same row, so they rely
// on running in this order.
TEST(CoaDocuments, AStoredFileIsServedSafelyAndAGoneOneIsSaidSo) {
  AppServer s(coa_pages);
  lots_with_coa();
  Browser owner = as(s, "olive", "owner");
  const std::string body(200000, 'x');
  const int64_t pdf = stored("A", "report \"1\"\r\nX-Evil: 1 \u00e9t\u00e9.pdf", body, "2026-01-01");
  const std::string view = "/coa/document/" + std::to_string(pdf);

  auto shown = owner.get(view);
  ASSERT_EQ(shown->status, 200);
  EXPECT_EQ(shown->body, body);
  EXPECT_EQ(shown->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(shown->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(shown->get_header_value("Content-Security-Policy"),
            "default-src 'none'; img-src 'self'; object-src 'self'");
  // The name holds a line break followed by "X-Evil: 1". Copied into the header as it stands, it
  // would have become a header of its own.
  EXPECT_FALSE(shown->has_header("X-Evil"));
  // The client hands header values back percent-decoded, so the encoded
  // name reads back whole, while the plain fallback holds none of the
  // characters that could end the header or the quoted text.
  const std::string name = "report \"1\"\r\nX-Evil: 1 \u00e9t\u00e9.pdf";
  const std::string inline_cd = shown->get_header_value("Content-Disposition");
  // In the fallback each quote becomes "_", the line break is dropped and each accented letter
  // becomes one "_", though it takes two bytes in UTF-8.
  EXPECT_EQ(inline_cd, "inline; filename=\"report _1_X-Evil: 1 _t_.pdf\"; filename*=UTF-8''" + name);
  auto down = owner.get(view + "/download");
  const std::string cd = down->get_header_value("Content-Disposition");
  EXPECT_EQ(cd.rfind("attachment", 0), 0u) << cd;
  EXPECT_NE(cd.find("filename*=UTF-8''"), std::string::npos) << cd;

  // Sends back the tag of the first answer, so an unchanged file costs no second transfer.
  auto again = owner.get(view, {{"If-None-Match", shown->get_header_value("ETag")}});
  EXPECT_EQ(again->status, 304);
  auto part = owner.get(view, {{"Range", "bytes=0-9"}});
  EXPECT_EQ(part->status, 206);
  // Both ends of a byte range count, so 0-9 is ten bytes.
  EXPECT_EQ(part->body, "xxxxxxxxxx");
  EXPECT_EQ(owner.get("/coa/document/999")->status, 404);

  // A stored type is sent only when it is a well-formed one.
  for (auto [mime, sent] :
       {std::pair{"image/png", "image/png"}, std::pair{"text/html\r\nX-Evil: 1", "application/octet-stream"},
        std::pair{"pdf", "application/octet-stream"}}) {
    // Only the row changes, the file stays. A line break in the type or a type without a slash
    // makes the answer fall back to plain bytes.
    run("UPDATE coa_files SET mime = ? WHERE id = ?", {Value(mime), Value(pdf)});
    auto r = owner.get(view + "/download");
    EXPECT_EQ(r->get_header_value("Content-Type"), sent) << mime;
    EXPECT_FALSE(r->has_header("X-Evil"));
  }

  // Gone by hand: the message, and back to the lot's page, or to the list
  // for a document without a lot.
  const int64_t orphan = stored("", "loose.pdf", "z", "2026-01-02");
  for (auto [id, to] : {std::pair{pdf, std::string("/lots/A")}, std::pair{orphan, std::string("/coa/documents")}}) {
    const auto name = scalar("SELECT stored_name FROM coa_files WHERE id = ?", {Value(id)}).str();
    // The row stays and only the file goes. That is why the answer is a redirect with a message,
    // unlike the 404 for id 999, which has no row.
    fs::remove(files::roots()->store / name);
    auto gone = owner.get("/coa/document/" + std::to_string(id));
    EXPECT_EQ(gone->status, 302);
    EXPECT_EQ(gone->get_header_value("Location"), to);
    auto said = flashes(owner);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0][0], "error");
    EXPECT_NE(said[0][1].get<std::string>().find("is listed, but the file itself is gone from the COA folder. Upload "
                                                 "it again."),
              std::string::npos);
  }

  // A stored name leading out of the store, or a link out of it: 404.
  const fs::path outside = files::roots()->store.parent_path() / "secret.txt";
  std::ofstream(outside) << "secret";
  fs::create_directories(files::roots()->store / "lot-l");
  // The link's own name lies inside the store and only its target is outside, so looking at the
  // name alone would let it through.
  fs::create_symlink(outside, files::roots()->store / "lot-l" / "link.pdf");
  for (const char* name : {"../secret.txt", "lot-l/link.pdf"}) {
    run("UPDATE coa_files SET stored_name = ? WHERE id = ?", {Value(name), Value(pdf)});
    auto r = owner.get(view);
    EXPECT_EQ(r->status, 404) << name;
    // The word is in the file's text and in its name, so the 404 page may show neither.
    EXPECT_EQ(r->body.find("secret"), std::string::npos);
  }
}

// Names and texts that came from outside documents show as text on both
// pages, in the real templates.
TEST(CoaDocuments, TextFromDocumentsShowsEscapedOnBothPages) {
  // Uses coa_pages, not coa_json: escaping happens in the templates, and the JSON drawing would
  // pass them by.
  AppServer s(coa_pages);
  lots_with_coa();
  // Holds all five characters that matter in HTML: angle brackets, both quotes and the ampersand.
  const std::string evil = "<b>x</b>\" & 'y'";
  const int64_t id = stored("A", evil + ".pdf", "%PDF", "2026-01-01");
  run("UPDATE coa_files SET lot_mismatch = ? WHERE id = ?", {Value(evil), Value(id)});
  run("UPDATE coa SET coa_file = ?, reviewed_by = ?, reconciliation_log = ? WHERE lot_id = 'A'",
      {Value(evil), Value(evil), Value(evil)});
  Browser owner = as(s, "olive", "owner");
  // These columns show the texts set above. Left hidden, they would let the test pass without
  // drawing them.
  send(owner, "/coa/columns", {{"col_coa_ref", "1"}, {"col_reviewed", "1"}, {"col_log", "1"}, {"col_cdmo_lot", "1"}});
  for (const char* path : {"/coa", "/coa?lot=A", "/coa/documents"}) {
    auto r = owner.get(path);
    ASSERT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->body.find("<b>x"), std::string::npos) << path;
    // Proves that the text was drawn at all; without it the two checks for raw text would also
    // pass on a page that left it out.
    EXPECT_NE(r->body.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos) << path;
    EXPECT_EQ(r->body.find("\" & 'y'"), std::string::npos) << path;
  }
}

// A big document goes out in pieces: serving it never holds the whole file
// in memory. (Server and client share this process; the client drops what
// it receives.)
TEST(CoaDocuments, ABigDocumentIsStreamed) {
  AppServer s(coa_pages);
  lots_with_coa();
  Browser owner = as(s, "olive", "owner");
  const int64_t id = stored("A", "big.pdf", "%PDF-1.4\n", "2026-01-01");
  const auto name = scalar("SELECT stored_name FROM coa_files WHERE id = ?", {Value(id)}).str();
  constexpr uintmax_t SIZE = 96u << 20;
  // Stretches the small file to 96 MiB, the added part reading as zeros, so the test never has to
  // hold or write that much itself.
  fs::resize_file(files::roots()->store / name, SIZE);
  uintmax_t got = 0;
  // The request goes straight to the HTTP client to get a receiver for the pieces, so the session
  // cookie has to be added by hand.
  httplib::Headers cookie{{"Cookie", "kr_session=" + owner.cookie()}};
  std::optional<httplib::Result> r;
  const long grew_kib = kr::testing::peak_growth_kib([&] {
    // Counts each piece and lets it go; returning true asks for the next one. Without a receiver
    // the client would gather the whole body and its memory would be measured along with the
    // server's.
    r = owner.client().Get("/coa/document/" + std::to_string(id) + "/download", cookie, [&](const char*, size_t n) {
      got += n;
      return true;
    });
  });
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->status, 200);
  EXPECT_EQ(got, SIZE);
  // The limit is 32 x 1024 KiB, or 32 MiB. Holding the file whole would add about 98304 KiB, three
  // times that, which leaves room for ordinary buffers on both sides.
  EXPECT_LT(grew_kib, 32 << 10) << "resident memory grew by " << grew_kib << " KiB for a 96 MiB file";
}

}  // namespace coa_pages_test
}  // namespace kr::integration
