// The logo through the real server: uploads with their refusals and their
// version, failures around the commit, uploads at once, where it prints,
// its removal, and the branding file with its types, validators, ranges,
// confinement to the branding folder and the stores' own logos.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "as_person.h"
#include "files/files.h"
#include "files/logos.h"
#include "slips/slips.h"
#include "stores/brand.h"
#include "stores/woo.h"
#include "support/images.h"
#include "support/testing.h"

namespace kr::integration {
// Named, so these helpers stand beside the other files' in one build.
namespace settings_logo_test {

namespace fs = std::filesystem;
namespace t = kr::testing;
using ordered_json = nlohmann::ordered_json;

// These images are built once and shared by the tests, which compare the served body with them
// byte for byte.
const std::string PNG = t::make_png({6, 4, 8, 6, false, t::logo_pixels(6, 4)});
const std::string JPEG = t::make_jpeg(4, 4, 3, t::pattern(4, 4, 3));
// A signature and 20 filler bytes, 26 in all, with no picture behind them. Uploads of it are
// expected to succeed, so the tests rely on a check of the leading bytes and not on a full decode.
const std::string GIF = std::string("GIF89a") + std::string(20, '\1');
// The explicit length 4 keeps the three zero bytes, which a plain C string would drop. The size
// field is little-endian 16, matching the 16 bytes after it: 8 of "WEBPVP8 " and 8 zeros.
const std::string WEBP = std::string("RIFF") + std::string("\x10\0\0\0", 4) + "WEBPVP8 " + std::string(8, '\0');

// The member order matters: roots is built from the data folder of s, so s has to be constructed
// first and destroyed last.
struct Site {
  AppServer s{every_page};
  files::UseRoots roots{files::Roots::in_data_folder(s.data().data())};
  fs::path branding() const { return files::roots()->branding; }
  std::set<std::string> on_disk() const {
    std::set<std::string> out;
    // With the error code, a branding folder that doesn't exist gives an empty set instead of an
    // exception, so an empty result means either no files or no folder.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(branding(), ec)) out.insert(e.path().filename().string());
    return out;
  }
  // One upload in a fresh session: its answer's messages.
  ordered_json upload(const std::string& name, const std::string& bytes) {
    // A new session for each upload keeps messages left by an earlier one out of the answer.
    Browser b = browser(s);
    auto r = post_files(b, "/settings/logo", {}, "logo", {{name, bytes}});
    // The ASSERT macros need a void function, so a missing response is recorded here and then
    // returned as an empty array, which can't equal the one message a caller expects.
    EXPECT_TRUE(r);
    if (!r) return ordered_json::array();
    EXPECT_EQ(r->status, 302) << r->body.substr(0, 300);
    // A refused upload is redirected to the same tab as an accepted one, so callers tell them
    // apart by the message.
    EXPECT_EQ(r->get_header_value("Location"), "/settings?tab=company");
    return flashed(s, b);
  }
  httplib::Result logo(const std::string& query = "", httplib::Headers headers = {}) {
    Browser b(s);
    return b.get("/branding/logo" + query, std::move(headers));
  }
  // Anything but a 200 becomes text such as "(status 404)", with 0 for no response at all, so a
  // failed comparison with image bytes also shows what happened.
  std::string served(const std::string& query = "") {
    auto r = logo(query);
    return r && r->status == 200 ? r->body : "(status " + std::to_string(r ? r->status : 0) + ")";
  }
};

// The whole list is compared, so a second, unexpected message fails the test as well.
ordered_json one(const std::string& category, const std::string& message) {
  return ordered_json::array({flash(category, message)});
}

TEST(SettingsLogo, UploadsStoreTheLowerCaseNameAndRaiseTheVersionAcrossARemoval) {
  Site site;
  EXPECT_EQ(site.upload("Logo.PNG", PNG), one("ok", "Logo updated."));
  EXPECT_EQ(meta_text("logo_file"), "logo.png");
  EXPECT_EQ(meta_text("logo_mime"), "image/png");
  EXPECT_EQ(meta_text("logo_ver"), "1");
  EXPECT_EQ(site.served(), PNG);

  EXPECT_EQ(site.upload("photo.jpeg", JPEG), one("ok", "Logo updated."));
  // The stem is fixed and the extension is kept as sent, "jpeg" not shortened to "jpg". Since the
  // name differs from logo.png, the set also shows that the earlier file was deleted.
  EXPECT_EQ(site.on_disk(), std::set<std::string>{"logo.jpeg"});
  EXPECT_EQ(meta_text("logo_mime"), "image/jpeg");
  EXPECT_EQ(meta_text("logo_ver"), "2");

  Browser b = browser(site.s);
  ASSERT_TRUE(send(b, "/settings/logo/delete"));
  EXPECT_EQ(flashed(site.s, b), one("ok", "Logo removed — back to the default mark."));
  EXPECT_EQ(meta_text("logo_file"), "<none>");
  EXPECT_EQ(meta_text("logo_mime"), "<none>");
  // The version outlives the removal, so the next upload gets 3 and not a used number. The file is
  // served with a max-age of a day, and a repeated ?v= could bring an old picture back from a
  // browser's cache.
  EXPECT_EQ(meta_text("logo_ver"), "2");
  EXPECT_TRUE(site.on_disk().empty());
  EXPECT_EQ(site.logo()->status, 404);

  EXPECT_EQ(site.upload("anim.gif", GIF), one("ok", "Logo updated."));
  EXPECT_EQ(meta_text("logo_ver"), "3");

  // No file, or a file without a name.
  Browser none = browser(site.s);
  // The file is sent under the field "other", so the form has no "logo" part even though the bytes
  // are a good PNG.
  ASSERT_TRUE(post_files(none, "/settings/logo", {}, "other", {{"x.png", PNG}}));
  EXPECT_EQ(flashed(site.s, none), one("error", "No image was selected."));
  EXPECT_EQ(site.upload("", PNG), one("error", "No image was selected."));
  EXPECT_EQ(meta_text("logo_ver"), "3");
}

TEST(SettingsLogo, RefusalsComeInOrderAndTheEarlierLogoStaysServed) {
  Site site;
  ASSERT_EQ(site.upload("logo.png", PNG), one("ok", "Logo updated."));
  // One byte over the limit, with a real PNG at the front, so its size is the reason for refusal.
  // The excess is too small to show, hence "5.0 MB" in the message.
  const std::string over = PNG + std::string(files::LOGO_MAX_BYTES + 1 - PNG.size(), '\0');
  // It opens with RIFF as a WEBP does but has "AVI " where "WEBP" belongs, so a check of the first
  // four bytes alone would let it through.
  const std::string riff = std::string("RIFF") + std::string(4, '\0') + "AVI LIST" + std::string(8, '\0');
  // The empty files fix the order of two checks: mark.bmp is both empty and of a wrong type and
  // gets the type message, while mark.gif passes on its extension and is then called empty.
  struct Case {
    std::string name, bytes, message;
  } cases[] = {
      {"mark.svg", "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>",
       "Logo must be a PNG, JPG, WEBP or GIF image."},
      {"mark.bmp", "", "Logo must be a PNG, JPG, WEBP or GIF image."},
      {"mark.gif", "", "That file is empty."},
      {"big.png", over, "That image is 5.0 MB; the limit is 5 MB."},
      {"photo.jpg", PNG, "That file's contents do not look like a jpg image."},
      {"shop.webp", riff, "That file's contents do not look like a webp image."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(site.upload(c.name, c.bytes), one("error", c.message)) << c.name;
    EXPECT_EQ(site.served(), PNG) << c.name;
    EXPECT_EQ(meta_text("logo_ver"), "1") << c.name;
  }
  EXPECT_EQ(site.on_disk(), std::set<std::string>{"logo.png"});
  // Exactly the limit is taken.
  const std::string exact = GIF + std::string(files::LOGO_MAX_BYTES - GIF.size(), 'g');
  // The padding brings the file to LOGO_MAX_BYTES exactly, so the limit is inclusive; one byte
  // more is refused above.
  EXPECT_EQ(site.upload("exact.gif", exact), one("ok", "Logo updated."));
  EXPECT_EQ(site.on_disk(), std::set<std::string>{"logo.gif"});
}

TEST(SettingsLogo, AnUploadFarOverTheLimitIsRefusedBeforeItsBodyIsRead) {
  Site site;
  Browser b = browser(site.s);
  // This goes past Site::upload, which expects a redirect. One byte over the limit still reaches
  // the form and gets a message; 200000 over is answered with a bare 413.
  auto r =
      post_files(b, "/settings/logo", {}, "logo", {{"huge.png", std::string(files::LOGO_MAX_BYTES + 200000, 'x')}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_FALSE(fs::exists(site.branding()));
}

TEST(SettingsLogo, AFailureBeforeTheCommitLeavesTheEarlierLogoNamedAndServed) {
  Site site;
  ASSERT_EQ(site.upload("logo.png", PNG), one("ok", "Logo updated."));
  // After the new file is in place: the version can't be written.
  run("CREATE TRIGGER no_logo_ver BEFORE INSERT ON meta WHEN NEW.k = 'logo_ver' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // With a trigger for inserts and one for updates, the version write fails whichever way it is
  // made.
  run("CREATE TRIGGER no_logo_ver_update BEFORE UPDATE ON meta WHEN NEW.k = 'logo_ver' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  {
    Browser b = browser(site.s);
    auto r = post_files(b, "/settings/logo", {}, "logo", {{"new.jpg", JPEG}});
    ASSERT_TRUE(r);
    // Success and ordinary refusals both redirect to this tab, so any other answer marks a
    // failure; its exact form is left open.
    EXPECT_NE(r->get_header_value("Location"), "/settings?tab=company");
  }
  EXPECT_EQ(meta_text("logo_file"), "logo.png");
  // The JPEG would have become logo.jpg, so this also shows that the new file was taken away
  // again.
  EXPECT_EQ(site.on_disk(), std::set<std::string>{"logo.png"});
  EXPECT_EQ(site.served(), PNG);
  run("DROP TRIGGER no_logo_ver");
  run("DROP TRIGGER no_logo_ver_update");

  // Before the rename: a folder stands where the new file would go.
  fs::create_directories(site.branding() / "logo.gif" / "inside");
  // The upload's target is logo.gif, and a file can't be renamed over a folder. With the triggers
  // dropped, the file system is the one cause of failure here.
  Browser b = browser(site.s);
  auto r = post_files(b, "/settings/logo", {}, "logo", {{"new.gif", GIF}});
  ASSERT_TRUE(r);
  EXPECT_NE(r->get_header_value("Location"), "/settings?tab=company");
  EXPECT_EQ(meta_text("logo_file"), "logo.png");
  EXPECT_EQ(meta_text("logo_ver"), "1");
  EXPECT_EQ(site.served(), PNG);
  // The planted logo.gif folder is listed too, so the names are checked for leftover temporary
  // files instead of being compared with an exact set.
  for (const auto& name : site.on_disk()) EXPECT_FALSE(name.ends_with(".part")) << name;
}

TEST(SettingsLogo, UploadsAtOnceLeaveExactlyTheFileMetaNames) {
  Site site;
  // Four extensions mean four different target names, so a file left by a losing upload would show
  // as an extra entry.
  const std::vector<std::pair<std::string, std::string>> uploads{
      {"a.png", PNG}, {"b.jpg", JPEG}, {"c.gif", GIF}, {"d.webp", WEBP}};
  std::vector<std::thread> threads;
  for (const auto& [name, bytes] : uploads) {
    // Each thread owns copies of its name and bytes and opens its own session; site is shared by
    // reference, which holds because the threads are joined before it goes away.
    threads.emplace_back([&site, name = name, bytes = bytes] {
      Browser b = browser(site.s);
      auto r = post_files(b, "/settings/logo", {}, "logo", {{name, bytes}});
      EXPECT_TRUE(r && r->status == 302);
    });
  }
  for (auto& th : threads) th.join();
  // Which upload wins is not fixed, so the folder is compared with whatever name the meta row
  // ended up with.
  EXPECT_EQ(site.on_disk(), std::set<std::string>{meta_text("logo_file")});
  // Four uploads from a fresh start must count to 4; two that read the same old version would
  // leave a lower number.
  EXPECT_EQ(meta_text("logo_ver"), "4");
  EXPECT_EQ(site.logo()->status, 200);
}

TEST(SettingsLogo, ThePlacesFormStoresTheSwitchesAndTouchesTheSlipOnlyWhenItChanges) {
  Site site;
  auto post_places = [&](const std::vector<std::string>& places, std::string* where = nullptr) {
    Browser b = browser(site.s);
    httplib::Params fields;
    for (const auto& p : places) fields.emplace("place", p);
    // An unknown place goes along with every post, and the expected messages show it being
    // ignored.
    fields.emplace("place", "nowhere");
    auto r = send(b, "/settings/logo-use", fields);
    EXPECT_TRUE(r && r->status == 302);
    if (where && r) *where = r->get_header_value("Location");
    return flashed(site.s, b);
  };
  std::string where;
  // The places are sent as emails, invoices but named the other way round: the message follows a
  // fixed order, not the form's.
  EXPECT_EQ(post_places({"emails", "invoices"}, &where), one("ok", "Logo set for: Invoices and receipts, Emails."));
  EXPECT_EQ(where, "/settings?tab=company#logo-use");
  EXPECT_EQ(meta_text("logo_on_invoices"), "1");
  EXPECT_EQ(meta_text("logo_on_statements"), "0");
  EXPECT_EQ(meta_text("logo_on_emails"), "1");
  EXPECT_EQ(meta_json("packing_slip"), "{\"logo\": false}");

  // The slip's tick as it stands: its row is left as it was, even unusual.
  run("UPDATE meta SET v = '{\"logo\":false}' WHERE k = 'packing_slip'");
  EXPECT_EQ(post_places({"statements"}), one("ok", "Logo set for: Statements."));
  // The row was written without a space after the colon, unlike the form's own output, so an exact
  // match shows that it was not rewritten with an equal value.
  EXPECT_EQ(meta_text("packing_slip"), "{\"logo\":false}");
  EXPECT_EQ(post_places({}), one("ok", "Logo set for: nothing (no logo printed)."));
  // A place missing from the form is switched off: statements was turned on by the post before
  // this one.
  EXPECT_EQ(meta_text("logo_on_statements"), "0");
  EXPECT_EQ(post_places({"emails", "statements", "slips", "invoices"}),
            one("ok", "Logo set for: Packing Slips, Invoices and receipts, Statements, Emails."));
  // Ticking slips drops the key instead of storing true, so an absent "logo" means that it prints.
  EXPECT_EQ(meta_json("packing_slip"), "{}");
}

TEST(SettingsLogo, TheBrandingFileIsTypedByItsExtensionConditionalAndConfined) {
  Site site;
  EXPECT_EQ(site.logo()->status, 404);
  ASSERT_EQ(site.upload("logo.png", PNG), one("ok", "Logo updated."));
  // The stored type is made wrong on purpose; image/png in the answer must then come from the
  // file's extension.
  run("UPDATE meta SET v = 'text/html' WHERE k = 'logo_mime'");
  auto r = site.logo("?v=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "public, max-age=86400");
  const std::string etag = r->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());
  // Each validator is sent alone, so each has to produce the 304 by itself.
  for (const auto& h : std::vector<httplib::Headers>{{{"If-None-Match", etag}},
                                                     {{"If-Modified-Since", r->get_header_value("Last-Modified")}}}) {
    auto again = site.logo("", h);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);
    EXPECT_EQ(again->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(again->get_header_value("Cache-Control"), "public, max-age=86400");
  }
  auto part = site.logo("", {{"Range", "bytes=0-7"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  // Both ends of a byte range are included, so 0-7 is 8 bytes.
  EXPECT_EQ(part->body, PNG.substr(0, 8));
  EXPECT_EQ(part->get_header_value("Cache-Control"), "public, max-age=86400");

  // A store with its own logo; a store without one, 0 and a word: the company's.
  fs::create_directories(site.branding());
  t::write_file(site.branding() / "storelogo2.webp", WEBP);
  {
    auto c = db::connect();
    auto in = stores::using_store(2);
    stores::set_brand_logo(*c, stores::BrandLogo{"storelogo2.webp", "image/webp"});
    // The brand is committed before the request, so that the server can see it.
    c->commit();
  }
  auto own = site.logo("?store=2");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->body, WEBP);
  EXPECT_EQ(own->get_header_value("Content-Type"), "image/webp");
  for (const char* q : {"?store=3", "?store=0", "?store=two", "?store="}) EXPECT_EQ(site.served(q), PNG) << q;

  // Names that lead out, a link in the folder, another extension, a file
  // deleted by hand.
  t::write_file(site.s.data().data() / "secret.png", "not for the web");
  // The link has a plain name and an allowed extension, so the name alone doesn't show that it
  // leads out of the folder.
  fs::create_symlink(site.s.data().data() / "secret.png", site.branding() / "planted.png");
  t::write_file(site.branding() / "page.html", "<script>alert(1)</script>");
  // secret.png and page.html really exist, so their 404s can't be put down to a missing file. The
  // absolute path matters because joining one to a folder with fs::path discards the folder.
  for (const char* name : {"../../etc/passwd", "../secret.png", "planted.png", "page.html", "/etc/hostname", ".."}) {
    // The names are written straight into meta, because an upload stores its own "logo" name and
    // could not produce them.
    run("UPDATE meta SET v = ? WHERE k = 'logo_file'", {Value(name)});
    EXPECT_EQ(site.logo()->status, 404) << name;
  }
  run("UPDATE meta SET v = 'logo.png' WHERE k = 'logo_file'");
  fs::remove(site.branding() / "logo.png");
  EXPECT_EQ(site.logo()->status, 404);
}

TEST(SettingsLogo, TheBrandingFileIsForEveryRoleButSalesAndForThisComputerWithSignInOff) {
  Site site;
  ASSERT_EQ(site.upload("logo.png", PNG), one("ok", "Logo updated."));
  // This check comes before any user is made in the test.
  EXPECT_EQ(site.served(), PNG);  // sign-in off, this computer
  for (const char* role : {"owner", "manager", "order_entry", "shipping", "read_only"}) {
    Browser b = browser(site.s, make_user(std::string("u-") + role, role));
    auto r = b.get("/branding/logo");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << role;
  }
  // Sales is tried apart from the other roles because its user is created with a link to a sales
  // person, here id 7.
  run("INSERT INTO sales_people (id, name) VALUES (7, 'Rep')");
  int64_t sales = 0;
  {
    auto c = db::connect();
    auto made = access::create_user(*c, "rep", "correct-horse-9", "sales", std::nullopt, false, Value(7));
    // The problem is checked first, since the id is dereferenced below.
    ASSERT_FALSE(made.problem);
    c->commit();
    sales = *made.id;
  }
  Browser seller = browser(site.s, sales);
  auto r = seller.get("/branding/logo");
  ASSERT_TRUE(r);
  // The kind of refusal is left open; what matters is that neither a 200 nor the image reaches
  // this role.
  EXPECT_NE(r->status, 200);
  EXPECT_NE(r->body, PNG);
}

}  // namespace settings_logo_test
}  // namespace kr::integration
