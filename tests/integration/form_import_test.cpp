// The form-order import page through the real server: the upload stage, an
// export read straight into its preview, exports that can't be read, saving
// the matches with the ship dates, clearing, and who may use the page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "as_person.h"
#include "core/log.h"
#include "exchange/jotform/zips.h"
#include "support/testing.h"

namespace kr::integration {
namespace form_import_test {

namespace fs = std::filesystem;
namespace t = kr::testing;
using FJson = nlohmann::ordered_json;

// Runs the form-order import page on a real server and database, with a Browser sending the
// requests. The uploads are zips built in a temp folder by form_export_zip or seed_plans, and
// pending_export gives the path where an accepted upload waits between requests. Later steps of a
// test work on that waiting file and on picks already saved, so their order matters: upload, save
// or apply, clear. Page checks read the template's values, which forms_json_pages has drawn as
// JSON, while the escaping test uses every_page alone to get real HTML.
void forms_json_pages(web::App& app) {
  every_page(app);
  draw_as_json(app, {"stage", "names", "products", "ship_dates", "kind_pick", "form_kinds", "catalog", "has_catalog",
                     "ez", "forms", "plans"});
}

// The tests expect this folder name to come apart into the title "Spring Buy", with its underscore
// as a space, and the form id 123456789012345.
const std::string FORM_FOLDER = "Spring_Buy_123456789012345";

// Returns the zip's bytes, since an upload posts content and not a path. The picture beside the
// CSV stands for a buyer's attachment, which the import has to pass over.
std::string form_export_zip(const std::string& csv) {
  const fs::path p = t::own_temp() / "export.zip";
  t::write_zip(p, {{FORM_FOLDER + "/Spring.csv", csv}, {FORM_FOLDER + "/uploads_11/pay.png", "png"}});
  return t::read_file(p);
}

// Two spellings of one product, which must fold into a single name with 2 + 3 = 5 pieces. The
// Shipping item must not turn up as a name to match, and the tags in Rho show that markup in a
// name survives as plain text.
const std::string FORMS_CSV =
    "Submission ID,Submission Date,Product List,E-mail\n"
    "11,2026-01-04,\"NFT of Tiger-10 (Amount: 10, Quantity: 2) Shipping (Amount: 5, Quantity: 1)\",a@x.com\n"
    "12,2026-01-05,\"NFT TIGER-10 (Amount: 10, Quantity: 3) <b>Rho</b> (Amount: 1, Quantity: 1)\",b@x.com\n";

// A body that isn't JSON comes back as a null value, so the caller's comparisons fail with a
// message instead of throwing.
FJson forms_page(const httplib::Result& r) {
  EXPECT_TRUE(r);
  EXPECT_EQ(r->status, 200) << (r ? r->body : "");
  auto j = json::parse(r ? r->body : "");
  return j ? *j : FJson();
}

fs::path pending_export(AppServer& s, const char* name = "pending_jotform.zip") { return s.app().data_dir() / name; }

TEST(FormImport, UploadPreviewSaveAndClear) {
  AppServer s(forms_json_pages);
  // By SKU alone LAB would sort before TIG-10, so the order checked below has to come from the
  // product type.
  run("INSERT INTO products (sku, product_name, product_type) VALUES ('TIG-10', 'Tiger 10', 'Vial')");
  run("INSERT INTO products (sku, product_name, product_type) VALUES ('LAB', 'Lab test', 'Testing service')");
  Browser b = browser(s);
  // The whole object is compared, so this also says that no names, plans or other preview values
  // are given while nothing is waiting.
  EXPECT_EQ(forms_page(b.get("/data/jotform")), (FJson{{"template", "jotform_import.html"}, {"stage", "upload"}}));

  // Named .json, but its first bytes say zip: it waits as the zip, and the
  // answer is the preview itself.
  FJson p = forms_page(post_files(b, "/data/jotform", {}, "export", {{"../evil.json", form_export_zip(FORMS_CSV)}}));
  EXPECT_EQ(p["stage"], "preview");
  EXPECT_EQ(p["ez"], false);
  // The sent name "../evil.json" has no say in where the file goes: it waits in the data folder
  // under the page's own name.
  ASSERT_TRUE(fs::exists(pending_export(s)));
  EXPECT_FALSE(fs::exists(pending_export(s, "pending_ezforms.json")));
  struct stat st {};
  ASSERT_EQ(::stat(pending_export(s).c_str(), &st), 0);
  // The mask drops the file-type bits. An export holds buyers' details, so only the account
  // running the server may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(p["names"].size(), 2u) << p["names"].dump();
  // Keys are lower case and sorted, and "<" comes before "t", which fixes the positions that the
  // posts below use as key_0 and key_1.
  EXPECT_EQ(p["names"][0]["key"], "<b>rho</b>");
  EXPECT_EQ(p["names"][1]["key"], "tiger-10");
  // The label is the first spelling met; later spellings of the same key go to aka.
  EXPECT_EQ(p["names"][1]["label"], "NFT of Tiger-10");
  EXPECT_EQ(p["names"][1]["aka"], FJson::array({"NFT TIGER-10"}));
  EXPECT_EQ(p["names"][1]["count"], 5);
  EXPECT_EQ(p["names"][1]["forms"], FJson::array({"Spring Buy"}));
  EXPECT_EQ(p["products"][0]["sku"], "TIG-10") << "vials first";
  EXPECT_EQ(p["products"][1]["sku"], "LAB");
  EXPECT_EQ(p["forms"][0]["form_id"], "123456789012345");
  EXPECT_EQ(p["catalog"], true);

  // Save: the SKU in another letter case, a ship date in the short ISO form.
  p = forms_page(send(b, "/data/jotform",
                      {{"save", "1"},
                       {"key_0", "<b>rho</b>"},
                       {"map_0", "__testing__"},
                       {"kit_0", "1"},
                       {"key_1", "tiger-10"},
                       {"map_1", "tig-10"},
                       {"kit_1", "0"},
                       {"ship_123456789012345", " 20260105 "}}));
  // The date was posted as " 20260105 ", so the blanks are trimmed and the dashes put in before it
  // is kept.
  EXPECT_EQ(p["ship_dates"], (FJson{{"123456789012345", "2026-01-05"}}));
  // Posted as tig-10 but stored in the catalogue's own spelling.
  EXPECT_EQ(scalar("SELECT sku || '/' || kit FROM jotform_product_map WHERE name_key = 'tiger-10'").str(), "TIG-10/0");
  // The testing choice is stored as TESTING, and with kit 0 although kit_0 was posted as 1.
  EXPECT_EQ(scalar("SELECT sku || '/' || kit FROM jotform_product_map WHERE name_key = '<b>rho</b>'").str(),
            "TESTING/0");
  EXPECT_EQ(p["names"][1]["sku"], "TIG-10");
  EXPECT_EQ(p["names"][1]["kit"], 0);

  // A date that isn't one: the warning with the form's title, no date.
  p = forms_page(send(b, "/data/jotform", {{"ship_123456789012345", "2026-13-01"}}));
  // The date saved a step earlier is gone too: a bad date clears the form's entry instead of
  // leaving the old one.
  EXPECT_EQ(p["ship_dates"], FJson::object());
  EXPECT_EQ(flashes(b),
            FJson::array({flash("warn", "Spring Buy: the date sent isn't a date, so each order's own date is used.")}));

  // Apply saves the picks posted with it, then imports.
  auto applied = send(b, "/data/jotform", {{"apply", "1"}, {"key_1", "tiger-10"}, {"map_1", "TIG-10"}});
  EXPECT_EQ(applied->status, 302);
  // No kit_1 was posted this time, and the stored 0 became 1: a pick without a kit value counts as
  // a kit.
  EXPECT_EQ(scalar("SELECT kit FROM jotform_product_map WHERE name_key = 'tiger-10'").as_int(), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders").as_int(), 2);
  EXPECT_FALSE(fs::exists(pending_export(s)));

  // Applying removed the waiting file, so clearing needs a fresh upload to have something to
  // delete.
  post_files(b, "/data/jotform", {}, "export", {{"export.zip", form_export_zip(FORMS_CSV)}});
  auto cleared = send(b, "/data/jotform", {{"clear", "1"}});
  EXPECT_EQ(cleared->status, 302);
  EXPECT_EQ(cleared->get_header_value("Location"), "/data/jotform");
  EXPECT_FALSE(fs::exists(pending_export(s)));
  EXPECT_EQ(forms_page(b.get("/data/jotform"))["stage"], "upload");

  const std::vector<std::string> logged = log_rows();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back().substr(0, logged.back().find('|')), "Imported orders from a JotForm export");
}

// A blocked customer, a remembered pick, and an export whose replacement
// form comes first in the zip.
std::string seed_plans() {
  // Tiger-10 already has its pick, so in these exports only zeta and Alpha are left to be matched.
  run("INSERT INTO products (sku, product_name, product_type) VALUES ('TIG-10', 'Tiger 10', 'Vial')");
  run("INSERT INTO jotform_product_map (name_key, sku, kit) VALUES ('tiger-10', 'TIG-10', 1)");
  run("INSERT INTO customers (customer_id, name, email, status) VALUES ('C-001', 'Bad <b>Buyer</b>', "
      "'bad@x.com', 'Blocked')");
  // Request 31 names the invoice of order 21, written INV-000034 here and #000034 there. Request
  // 32 gives no number, and 33 has an apostrophe to show how the message quotes it.
  const std::string replace_csv =
      "Submission ID,Submission Date,To be replaced,Order Number,E-mail\n"
      "31,2026-01-03,2 vials,INV-000034,a@x.com\n"
      "32,2026-01-03,1 vial,,a@x.com\n"
      "33,2026-01-03,1 vial,O'Brien,a@x.com\n";
  // One case a row: 21 is ready, 22 has unmatched names and no buyer, 23 has the blocked
  // customer's address in other letter case, and 24 shares only that customer's name.
  const std::string orders_csv =
      "Submission ID,Submission Date,Product List,E-mail,First Name,Invoice ID\n"
      "21,2026-01-04,\"Tiger-10 (Amount: 10, Quantity: 1)\",a@x.com,Ann,#000034\n"
      "22,2026-01-04,\"zeta (Amount: 1, Quantity: 1) Alpha (Amount: 1, Quantity: 1) zeta (Amount: 1, Quantity: "
      "2)\",,,\n"
      "23,2026-01-04,\"Tiger-10 (Amount: 10, Quantity: 1)\",BAD@x.com,Bo,\n"
      "24,2026-01-04,\"Tiger-10 (Amount: 10, Quantity: 1)\",c@x.com,Bad <b>Buyer</b>,\n";
  const fs::path zip = t::own_temp() / "plans.zip";
  // The requests' folder goes in first, so request 31 is met before the order it depends on.
  t::write_zip(zip, {{"Replacements_123456789013/r.csv", replace_csv}, {FORM_FOLDER + "/Spring.csv", orders_csv}});
  return t::read_file(zip);
}

TEST(FormImport, ThePreviewPlansEachFormWithTheReasonsToWait) {
  AppServer s(forms_json_pages);
  const std::string zip = seed_plans();
  Browser b = browser(s);
  FJson p = forms_page(post_files(b, "/data/jotform", {}, "export", {{"plans.zip", zip}}));
  ASSERT_EQ(p["plans"].size(), 2u) << p.dump();
  const FJson& orders = p["plans"][1];
  EXPECT_EQ(orders["title"], "Spring Buy") << "the requests' form came first, and keeps its place";
  // Orders 21 and 24 are ready; 22 and 23 wait.
  EXPECT_EQ(orders["ready"], 2) << "a likeness by name alone holds nobody back";
  EXPECT_EQ(orders["done"], 0);
  EXPECT_EQ(orders["waiting"], 2);
  // The names are listed once each and sorted, though the row has zeta, Alpha, zeta. The blocked
  // reason uses the name on the customer's record, not the "Bo" typed in the form.
  EXPECT_EQ(orders["problems"],
            (FJson::array({FJson{{"sid", "22"}, {"name", ""}, {"reason", "choose a product for Alpha, zeta"}},
                           FJson{{"sid", "23"}, {"name", "Bo"}, {"reason", "Bad <b>Buyer</b> is blocked"}}})));
  const FJson& requests = p["plans"][0];
  EXPECT_EQ(requests["ready"], 1) << "the invoice of a ready order of the same export";
  // With no buyer's name in the form, the e-mail stands in for it. The number is put in single
  // quotes, or in double quotes when it holds an apostrophe itself.
  EXPECT_EQ(requests["problems"],
            (FJson::array(
                {FJson{{"sid", "32"}, {"name", "a@x.com"}, {"reason", "no order here with the number '(none)'"}},
                 FJson{{"sid", "33"}, {"name", "a@x.com"}, {"reason", "no order here with the number \"O'Brien\""}}})));
}

TEST(FormImport, ThePlansShowWhatBuyersWroteEscaped) {
  AppServer s(every_page);
  const std::string zip = seed_plans();
  Browser b = browser(s);
  auto page = post_files(b, "/data/jotform", {}, "export", {{"plans.zip", zip}});
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("choose a product for Alpha, zeta"), std::string::npos);
  EXPECT_NE(page->body.find("Bad &lt;b&gt;Buyer&lt;/b&gt; is blocked"), std::string::npos);
  EXPECT_EQ(page->body.find("<b>Buyer</b>"), std::string::npos);
}

TEST(FormImport, AnExportThatCantBeReadIsDeletedAndSaysWhy) {
  AppServer s(forms_json_pages);
  Browser b = browser(s);
  // Checks what the refusals share and returns the message for the caller to compare. With more or
  // fewer than one message it returns the whole list, so the comparison fails and shows them.
  auto refused = [&](const httplib::Result& r) {
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->get_header_value("Location"), "/data/jotform");
    EXPECT_FALSE(fs::exists(pending_export(s)));
    EXPECT_FALSE(fs::exists(pending_export(s, "pending_ezforms.json")));
    auto f = flashes(b);
    return f.size() == 1 ? f[0][1].get<std::string>() : f.dump();
  };
  EXPECT_EQ(refused(post_files(b, "/data/jotform", {}, "export", {{"orders.zip", "not a zip at all"}})),
            "That isn't a JotForm export (.zip) or an EZFormz export (.json).")
      << "no PK: read as the EZFormz file whatever its name";
  // This zip opens well but its CSV has no submission columns, which earns a different message
  // from a damaged file.
  EXPECT_EQ(refused(post_files(b, "/data/jotform", {}, "export", {{"x.zip", form_export_zip("Name\nAnn\n")}})),
            "No JotForm submissions were found in that zip. Use the zip JotForm gives you from a form's Submissions "
            "page (or Download all).");

  const fs::path locked = t::own_temp() / "locked.zip";
  t::write_zip(locked, {{"F/f.csv", FORMS_CSV, true}});
  const fs::path log_file = t::own_temp() / "kestrum.log";
  // The page gives only a general sentence, so the log is sent to a file here to find the error's
  // own text. It is shut down before that file is read.
  log::setup(log_file, false);
  const std::string said = refused(post_files(b, "/data/jotform", {}, "export", {{"x.zip", t::read_file(locked)}}));
  log::shutdown();
  EXPECT_EQ(said,
            "That export couldn't be read: it may be damaged or not a JotForm zip / EZFormz .json file. Download it "
            "again and choose it here.");
  EXPECT_NE(t::read_file(log_file).find("form export couldn't be read: ReadError("), std::string::npos)
      << t::read_file(log_file);
  EXPECT_EQ(forms_page(b.get("/data/jotform"))["stage"], "upload");
}

TEST(FormImport, OnlyAdminsMayUseThePage) {
  AppServer s(forms_json_pages);
  make_user("olive", "owner");
  const int64_t clerk = make_user("rita", "read_only");
  Browser b = browser(s, clerk);
  EXPECT_EQ(b.get("/data/jotform")->status, 403);
  // The post is refused as well as the page, so knowing the form's fields is not enough to clear
  // an export.
  EXPECT_EQ(send(b, "/data/jotform", {{"clear", "1"}})->status, 403);
}

}  // namespace form_import_test
}  // namespace kr::integration
