// Logos: checked by name before their bytes are read, then by size and
// first bytes, with nothing changed on a refusal; the new logo is put in
// place before the other files of its base go, so a failed write keeps the
// working one.
#include "files/logos.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/text.h"
#include "store.h"

using namespace kr::files;
using namespace kr::files::test;
namespace t = kr::testing;

// Works on the branding folder of the store fixture, which doesn't exist until something is
// written to it.
class Logos : public StoreTest {
 protected:
  // Read at call time, as the fixture's folders belong to the running test.
  fs::path branding() const { return roots.branding; }
};

TEST_F(Logos, RefusalsChangeNothing) {
  t::write_file(branding() / "logo.png", PNG);
  const auto before = tree(branding());
  const std::string kinds = "Logo must be a PNG, JPG, WEBP or GIF image.";
  // An absent data means an upload built from its name alone, for refusals due before reading; an
  // empty string is a file that was read and has no bytes.
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> data;
    std::string message;
  };
  // ".png" counts as a name without an extension. One byte over the limit still prints as 5.0 MB,
  // while 6000000 / 1048576 is 5.72 and prints as 5.7 MB. The JPEG row shows that the message uses
  // the sent extension in lower case and doesn't shorten it to jpg.
  for (const Case& c : std::vector<Case>{
           {"logo.svg", std::nullopt, kinds},
           {"logo", std::nullopt, kinds},
           {".png", std::nullopt, kinds},
           {std::nullopt, std::nullopt, kinds},
           {"logo.tif", std::nullopt, kinds},
           {"logo.png", "", "That file is empty."},
           {"logo.png", PNG + std::string(LOGO_MAX_BYTES + 1 - PNG.size(), 'x'),
            "That image is 5.0 MB; the limit is 5 MB."},
           {"logo.png", PNG + std::string(6000000 - PNG.size(), 'x'), "That image is 5.7 MB; the limit is 5 MB."},
           {"logo.png", JPEG, "That file's contents do not look like a png image."},
           {"photo.JPEG", PNG, "That file's contents do not look like a jpeg image."},
       }) {
    Upload up = c.data ? in_memory(c.name, *c.data) : unread(c.name);
    EXPECT_EQ(refusal([&] { save_logo(up); }), c.message) << c.name.value_or("(absent)");
  }
  EXPECT_EQ(tree(branding()), before);
}

TEST_F(Logos, ANewLogoReplacesItsBaseOnly) {
  EXPECT_FALSE(fs::exists(branding()));
  // Neither the folder nor the name "Logo" is used: the stored name is the default base plus the
  // extension in lower case.
  LogoRecord png = save_logo(in_memory("Brand/Logo.PNG", PNG));
  EXPECT_EQ(
      kr::json::dumps(kr::Value(png.to_map())),
      "{\"stored_name\": \"logo.png\", \"mime\": \"image/png\", \"size_bytes\": " + std::to_string(PNG.size()) + "}");
  EXPECT_EQ(t::read_file(branding() / "logo.png"), PNG);

  save_logo(in_memory("shop.webp", WEBP), "storelogo2");
  // Begins with "logo." and so belongs to the base, whatever follows; the clean-up below has to
  // take it along.
  t::write_file(branding() / "logo.png.bak", "old");
  LogoRecord jpg = save_logo(in_memory("new.jpeg", JPEG));
  // The earlier files stay until the caller has recorded the new one.
  EXPECT_EQ(t::read_file(branding() / "logo.png"), PNG);
  // A separate step after the save: it removes the files of the base except the one named, so here
  // logo.png and its .bak go while logo.jpeg stays.
  remove_other_logos("logo", jpg.stored_name);
  EXPECT_EQ(jpg.stored_name, "logo.jpeg");
  EXPECT_EQ(jpg.mime, "image/jpeg");
  // storelogo2 also has "logo" in its name but is another base and must be left alone.
  EXPECT_EQ(tree(branding()), (std::map<std::string, std::string>{{"logo.jpeg", JPEG}, {"storelogo2.webp", WEBP}}));

  // Exactly at the limit, which is still accepted; one byte more is refused in the test above.
  std::string exact = GIF + std::string(LOGO_MAX_BYTES - GIF.size(), 'g');
  EXPECT_EQ(save_logo(in_memory("big.gif", exact)).size_bytes, static_cast<int64_t>(LOGO_MAX_BYTES));
  EXPECT_EQ(logo_fullpath("logo.gif"), fs::canonical(branding() / "logo.gif"));
}

TEST_F(Logos, DamagedPngAndJpegAreRefusedAndSoundOnesThatNoPdfTakesAreKept) {
  save_logo(in_memory("logo.gif", GIF));
  const auto before = tree(branding());
  std::string bad_crc = PNG;
  // A PNG ends with a 12-byte closing chunk, and the 4 bytes before it are the checksum of the
  // image data, so 20 from the end lands just inside that data.
  bad_crc[bad_crc.size() - 20] ^= 0x55;  // inside the image data: its checksum no longer holds
  // The opening bytes are intact, so looking at the first bytes alone would let this half file
  // through.
  const std::string cut_jpeg = JPEG.substr(0, JPEG.size() / 2);
  for (const auto& [name, data] :
       std::vector<std::pair<std::string, std::string>>{{"logo.png", bad_crc}, {"logo.jpg", cut_jpeg}}) {
    // The loop's names are structured bindings, so the capture list binds them again as plain
    // references. substr(5) cuts off "logo." and leaves the extension for the message.
    EXPECT_EQ(refusal([&, &name = name, &data = data] { save_logo(in_memory(name, data)); }),
              kr::text::fill("That file's contents do not look like a {} image.", {name.substr(5)}))
        << name;
  }
  EXPECT_EQ(tree(branding()), before);
  // Sixteen bits a sample: sound, shown by pages and emails, left off PDFs.
  const std::string deep = t::make_png({2, 2, 16, 2, false, t::pattern(2, 2, 6)});
  EXPECT_EQ(save_logo(in_memory("deep.png", deep)).stored_name, "logo.png");
  // The bytes are stored as sent, with no conversion.
  EXPECT_EQ(t::read_file(branding() / "logo.png"), deep);
}

TEST_F(Logos, AFailedWriteKeepsTheWorkingLogo) {
  save_logo(in_memory("logo.jpg", JPEG));
  // A folder stands where the new logo would go.
  fs::create_directories(branding() / "logo.png" / "inside");
  // A file can't take the place of a folder, so this is the file system's error and not a refusal
  // with a message for the user.
  EXPECT_THROW(save_logo(in_memory("logo.png", PNG)), std::system_error);
  // The old logo can still be read because saving doesn't remove it, even when the new one fails.
  EXPECT_EQ(t::read_file(logo_fullpath("logo.jpg")), JPEG);
  EXPECT_TRUE(fs::is_directory(branding() / "logo.png" / "inside"));
  // The partial file has to be cleared away on failure as well.
  for (const auto& [name, content] : tree(branding())) EXPECT_FALSE(name.ends_with(".part")) << name;
}

TEST_F(Logos, DeleteAndFullPath) {
  for (const char* name : {"logo.png", "logo.png.bak", "logo2.png", "storelogo1.png", "Logo.png"})
    t::write_file(branding() / name, "x");
  // The base must be followed directly by a dot: logo.png and logo.png.bak go, logo2.png stays.
  // Case counts too, so Logo.png stays.
  delete_logo();
  EXPECT_EQ(tree(branding()),
            (std::map<std::string, std::string>{{"Logo.png", "x"}, {"logo2.png", "x"}, {"storelogo1.png", "x"}}));
  delete_logo("storelogo1");
  EXPECT_FALSE(fs::exists(branding() / "storelogo1.png"));

  const fs::path real = fs::canonical(branding());
  // Just the last part of the name is used, so the climbing in front of it has no effect and even
  // /etc/passwd becomes a file name within the branding folder.
  EXPECT_EQ(logo_fullpath("a/b/../../logo2.png"), real / "logo2.png");
  EXPECT_EQ(logo_fullpath("/etc/passwd"), real / "passwd");
  // The file need not exist to get a path.
  EXPECT_EQ(logo_fullpath("not-yet.png"), real / "not-yet.png");
  const std::string outside = "Logo path is outside the branding folder.";
  EXPECT_EQ(refusal([&] { logo_fullpath(".."); }), outside);
  // Here the last part is ".." itself, so dropping the folders in front is not enough and the
  // result still has to be checked.
  EXPECT_EQ(refusal([&] { logo_fullpath("x/.."); }), outside);
  t::write_file(dir / "elsewhere.png", PNG);
  fs::create_symlink(dir / "elsewhere.png", branding() / "planted.png");
  // The name is plain, but the link leads out, so the check has to be made on the resolved path.
  EXPECT_EQ(refusal([&] { logo_fullpath("planted.png"); }), outside);

  // No branding folder: nothing to remove, and no error.
  fs::remove_all(branding());
  delete_logo();
  EXPECT_FALSE(fs::exists(branding()));
}
