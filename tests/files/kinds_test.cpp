// Filing by kind: each entry point's own refusals come before anything is
// read, on the name as sent; what passes meets every check of the store and
// lands under the entry point's own root.
#include "files/kinds.h"

#include <gtest/gtest.h>

#include <functional>

#include "store.h"

using namespace kr::files;
using namespace kr::files::test;
namespace t = kr::testing;

namespace {

const std::string PHOTO_ONLY = "Only photos can be added here (JPG, PNG or WebP).";
const std::string PROOF_ONLY = "Add a screenshot or photo (PNG, JPG, WebP, GIF) or a PDF.";
const std::string HEIC_PHOTO =
    "iPhone HEIC photos can't be shown in a browser. Add it from the phone's browser (it converts the photo), or set "
    "the iPhone's Camera \xE2\x86\x92 Formats to Most Compatible.";
const std::string HEIC_PROOF =
    "iPhone HEIC photos can't be shown in a browser. Take a screenshot instead (screenshots are PNG), or set the "
    "iPhone's Camera \xE2\x86\x92 Formats to Most Compatible.";
const std::string HEIC_DOC =
    "iPhone HEIC photos can't be shown in a browser. Save it as a PDF or a screenshot instead.";

// One entry point that accepts fewer kinds than the store does: how to call it, where its files
// land and its two refusals, heic for iPhone photos and other for the rest.
struct Entry {
  const char* name;
  std::function<Record(std::string_view, const Upload&)> save;
  // A pointer to a member, because the table is built without a fixture at hand; a test applies it
  // to its own roots.
  fs::path Roots::*root;
  std::string heic, other;
};

// Photo has to stay first: the test of GIFs and PDFs starts at index 1 to pass over it.
std::vector<Entry> narrowing() {
  return {
      {"photo", save_photo, &Roots::photo, HEIC_PHOTO, PHOTO_ONLY},
      {"proof", save_proof, &Roots::proof, HEIC_PROOF, PROOF_ONLY},
      {"tax cert", save_tax_cert, &Roots::tax_cert, HEIC_DOC,
       "Add the certificate as a PDF, or a photo or scan of it (PNG, JPG, WebP, GIF)."},
      {"custom COA", save_custom_coa, &Roots::custom_coa, HEIC_DOC,
       "Add the custom COA as a PDF, or a photo or scan of it (PNG, JPG, WebP, GIF)."},
      {"signed copy", save_ruo_copy, &Roots::ruo, HEIC_DOC,
       "Add the signed copy as a PDF, or a photo or scan of it (PNG, JPG, WebP, GIF)."},
  };
}

}  // namespace

// Adds nothing to the store fixture; it gives these tests their own group name.
class Kinds : public StoreTest {};

TEST_F(Kinds, NarrowingRefusalsComeFirst) {
  const std::string no_ext =
      "Extension-less files are not accepted. Allowed: .csv, .docx, .eml, .gif, .jpeg, .jpg, .pdf, .png, .tif, .tiff, "
      ".txt, .webp, .xlsx.";
  for (const Entry& e : narrowing()) {
    SCOPED_TRACE(e.name);
    // unread() is given a name and no content, so these refusals must rest on the name alone.
    EXPECT_EQ(refusal([&] { e.save("7", unread("IMG_0001.HEIC")); }), e.heic);
    // The extension is taken from the last part of the name, and .heif counts the same as .heic in
    // either case.
    EXPECT_EQ(refusal([&] { e.save("7", unread("a/b/x.heif")); }), e.heic);
    // With no name the entry point answers with its own message; the "No file was selected." of
    // the plain store is expected further down.
    EXPECT_EQ(refusal([&] { e.save("7", unread(std::nullopt)); }), e.other);
    // The trailing blank is not trimmed at this stage, so the extension is not .jpg and the kind
    // test fails.
    EXPECT_EQ(refusal([&] { e.save("7", unread("x.jpg ")); }), e.other);
    // The store takes .tif, as its list above shows, but these entry points don't.
    EXPECT_EQ(refusal([&] { e.save("7", unread("scan.tif")); }), e.other);
    // A blank before ".jpg" passes the kind test; the store then cleans the
    // name to "jpg", which has no extension.
    EXPECT_EQ(refusal([&] { e.save("7", in_memory(" .jpg", JPEG)); }), no_ext);
    // The name passes the kind test, so it is the store that compares content with extension and
    // refuses.
    EXPECT_EQ(refusal([&] { e.save("7", in_memory("x.jpg", PNG)); }),
              "The contents of that file do not look like a jpg document. It may be renamed or corrupt \xE2\x80\x94 "
              "check it before filing it.");
  }
  // Photos are the narrowest kind: GIF and PDF pass at the other four entry points.
  EXPECT_EQ(refusal([&] { save_photo("7", unread("anim.gif")); }), PHOTO_ONLY);
  EXPECT_EQ(refusal([&] { save_photo("7", unread("scan.pdf")); }), PHOTO_ONLY);
  // Looks at the whole temporary folder, so a refusal may not even leave an empty lot folder
  // behind.
  EXPECT_TRUE(tree(dir.path()).empty());

  const std::string heic =
      ".heic files are not accepted. Allowed: .csv, .docx, .eml, .gif, .jpeg, .jpg, .pdf, .png, "
      ".tif, .tiff, .txt, .webp, .xlsx.";
  // Certificates of a lot and receipts have no narrowing step, so HEIC meets the store's general
  // list without the advice about phones.
  EXPECT_EQ(refusal([&] { save("L-1", unread("IMG_0001.HEIC")); }), heic);
  EXPECT_EQ(refusal([&] { save_receipt("2026-03", unread("IMG_0001.HEIC")); }), heic);
  EXPECT_EQ(refusal([&] { save("L-1", unread(std::nullopt)); }), "No file was selected.");
  EXPECT_EQ(refusal([&] { save_receipt("2026-03", unread(std::nullopt)); }), "No file was selected.");
  EXPECT_TRUE(tree(dir.path()).empty());
}

TEST_F(Kinds, EachFilesUnderItsOwnRoot) {
  for (const Entry& e : narrowing()) {
    SCOPED_TRACE(e.name);
    Record r = e.save("Order 12", in_memory("IMG 1.png", PNG));
    EXPECT_TRUE(r.stored_name.starts_with("Order-12/"));
    // Reading through e.root proves that the file is under this entry's root and not under that of
    // another kind.
    EXPECT_EQ(t::read_file(roots.*e.root / r.stored_name), PNG);
    // The lot id is set by save() alone; the narrower entry points leave it empty.
    EXPECT_FALSE(r.lot_id);
  }
  // Index 0 is photo, which refuses both files used here.
  for (int i = 1; i < 5; ++i) {
    const Entry e = narrowing()[i];
    EXPECT_EQ(e.save("9", in_memory("a.gif", GIF)).mime, "image/gif");
    EXPECT_EQ(e.save("9", in_memory("a.pdf", PDF)).mime, "application/pdf");
  }
  EXPECT_EQ(save_photo("9", in_memory("a.webp", WEBP)).mime, "image/webp");

  Record receipt = save_receipt("2026-03", in_memory("Invoice.pdf", PDF));
  EXPECT_EQ(t::read_file(roots.receipt / receipt.stored_name), PDF);
  EXPECT_TRUE(receipt.stored_name.starts_with("2026-03/"));
}

TEST_F(Kinds, ACoaKeepsTheLotIdAsTyped) {
  // The four bytes that open a ZIP container are enough for a .docx; the rest of the content is
  // not a real document.
  Record r = save("Lot 5/B", in_memory("coa.docx", "PK\x03\x04 word"));
  ASSERT_TRUE(r.lot_id);
  // The folder gets the cleaned "Lot-5-B" while the record keeps the slash and the blank. Since
  // "Lot 5 B" cleans to the same folder, the folder name can't be turned back into a lot id.
  EXPECT_EQ(*r.lot_id, "Lot 5/B");
  EXPECT_TRUE(r.stored_name.starts_with("Lot-5-B/"));
  // A .docx is not to be shown within a page.
  EXPECT_FALSE(is_inline_safe(r.filename));
  EXPECT_EQ(t::read_file(roots.store / r.stored_name), "PK\x03\x04 word");
  // Two lot ids with one slug share a folder.
  Record other = save("Lot 5 B", in_memory("mail.eml", "From: lab"));
  EXPECT_EQ(other.stored_name.substr(0, 8), "Lot-5-B/");
  std::vector<std::string> keys;
  // Collects the keys in the order of the map, which is the order in which the record is written
  // out; lot_id comes last.
  for (const auto& [k, v] : r.to_map()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"filename", "stored_name", "mime", "size_bytes", "sha256", "lot_id"}));
}
