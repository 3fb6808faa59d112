// The store from outside, through `kestrum-dev files`: records printed in
// their key order, refusals word for word with a failing exit status and
// the folders as they were.
#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/json.h"
#include "core/text.h"
#include "files/logos.h"
#include "store.h"

using namespace kr::files::test;
namespace t = kr::testing;

namespace {

// Quotes one argument for the shell. Nothing is special inside single quotes except the quote
// itself, so that one closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. An empty argument becomes '' and is still passed.
std::string q(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs `kestrum-dev files ARGS`; standard output, or with `errors` standard
// error, and the exit status.
t::RunResult dev(const std::vector<std::string>& args, bool errors = false) {
  std::string cmd = q(std::string(KR_BINARY_DIR) + "/kestrum-dev") + " files";
  for (const auto& a : args) cmd += " " + q(a);
  // The order of the redirections matters: standard error is first sent to where standard output
  // goes, then standard output is dropped. The other way round both would be lost.
  cmd += errors ? " 2>&1 >/dev/null" : " 2>/dev/null";
  return t::run(cmd);
}

// A small PDF that PDF readers open: one empty page.
const std::string REAL_PDF =
    "%PDF-1.4\n1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n2 0 obj <</Type /Pages /Kids [3 0 R] /Count 1>> "
    "endobj\n3 0 obj <</Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]>> endobj\ntrailer <</Root 1 0 R>>\n%%EOF\n";

}  // namespace

// Runs the built program as a separate process on folders of its own. Inputs go under "in" and the
// program's data under "data", so writing an input doesn't disturb a before-and-after comparison
// of the data folder.
class DevFiles : public ::testing::Test {
 protected:
  t::TempDir dir;
  fs::path data() const { return dir / "data"; }
  // Writes an input file and returns its path, which lets the tables below create their inputs in
  // the middle of an argument list. A second call with the same name overwrites the first file.
  fs::path file(const std::string& name, const std::string& bytes) {
    t::write_file(dir / "in" / name, bytes);
    return dir / "in" / name;
  }
};

TEST_F(DevFiles, StoreFilesARealPdfAndPrintsItsRecord) {
  const fs::path pdf = file("scan.pdf", REAL_PDF);
  const fs::path root = dir / "COAs";
  // The --name value stands in for the name of the file on disk: it brings folders to climb
  // through and characters that a stored name can't keep.
  const std::vector<std::string> args = {
      "store", "Lot 4 #2/B x", pdf.string(), "--name", "../../Scans [v2]/COA (final).pdf", "--root", root.string()};
  t::RunResult r = dev(args);
  ASSERT_EQ(r.status, 0);
  const std::string sha = kr::crypto::sha256_hex(REAL_PDF);
  // Each run of other characters turns into one hyphen: " #" between 4 and 2 gives one, and so
  // does the slash before B. "COA (final).pdf" becomes "COA-final-.pdf", behind the first 12
  // digits of the hash.
  const std::string stored = "Lot-4-2-B-x/" + sha.substr(0, 12) + "-COA-final-.pdf";
  // The record keeps the readable name, without its folders, beside the cleaned stored name. The
  // text is compared whole, so key order and spacing count as well.
  EXPECT_EQ(r.out, "{\"filename\": \"COA (final).pdf\", \"stored_name\": \"" + stored +
                       "\", \"mime\": \"application/pdf\", \"size_bytes\": " + std::to_string(REAL_PDF.size()) +
                       ", \"sha256\": \"" + sha + "\"}\n");
  EXPECT_EQ(t::read_file(root / stored), REAL_PDF);
  // Two entries, the lot's folder and the file in it.
  EXPECT_EQ(tree(root).size(), 2u);
  // The stored name comes from the lot, the content's hash and the file name, so filing the same
  // file again gives the same record and no second copy.
  EXPECT_EQ(dev(args).out, r.out);
  EXPECT_EQ(tree(root).size(), 2u);

  // These calls build on one another: the file is found intact, counted, deleted and then reported
  // missing. The size is printed as the number of files and their bytes.
  EXPECT_EQ(dev({"verify", stored, sha, "--root", root.string()}).out, "ok\n");
  EXPECT_EQ(dev({"size", "--root", root.string()}).out, "[1, " + std::to_string(REAL_PDF.size()) + "]\n");
  EXPECT_EQ(dev({"delete", stored, "--root", root.string()}).out, "true\n");
  EXPECT_EQ(dev({"verify", stored, sha, "--root", root.string()}).out, "missing\n");
  EXPECT_EQ(dev({"human", "1536"}).out, "1.5 KB\n");
}

TEST_F(DevFiles, EveryRefusalWordForWord) {
  const std::string kinds = ".csv, .docx, .eml, .gif, .jpeg, .jpg, .pdf, .png, .tif, .tiff, .txt, .webp, .xlsx";
  // The braces are filled with the extension by text::fill, as in the messages of the program.
  const std::string doc =
      "The contents of that file do not look like a {} document. It may be renamed or corrupt "
      "\xE2\x80\x94 check it before filing it.";
  // Seeds both folders so that the final comparison has something to lose, and so that
  // ../branding/logo.png names a file that exists.
  t::write_file(data() / "COAs" / "Lot-1" / "kept.pdf", PDF);
  t::write_file(data() / "branding" / "logo.png", PNG);
  // One byte over the limit, which still rounds to "25.0 MB" in the message. The file begins as a
  // real PDF, so the size is the sole reason to refuse it.
  const fs::path big = file("big.pdf", PDF + std::string(kr::files::MAX_BYTES + 1 - PDF.size(), 'x'));
  const fs::path big_logo = file("big.png", PNG + std::string(kr::files::LOGO_MAX_BYTES + 1 - PNG.size(), 'x'));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string d = data().string();
  // The inputs are written while this table is built. Several rows pin down the order of the
  // checks: e.exe is empty but is refused for its extension, and n.pdf is sound but its blank
  // --name counts as no file. The RIFF row has the container's first four bytes with WAVE where
  // WEBP belongs; its length is given because the zeros would end a C string.
  const std::vector<Case> cases = {
      {{"store", "L", file("README", PDF).string(), "--data", d},
       "Extension-less files are not accepted. Allowed: " + kinds + "."},
      {{"store", "L", file("e.exe", "").string(), "--data", d}, ".exe files are not accepted. Allowed: " + kinds + "."},
      {{"store", "L", file("dot.", PDF).string(), "--data", d}, ". files are not accepted. Allowed: " + kinds + "."},
      {{"store", "L", file("empty.pdf", "").string(), "--data", d}, "That file is empty."},
      {{"store", "L", big.string(), "--data", d}, "That file is 25.0 MB; the limit is 25 MB."},
      {{"store", "L", file("x.jpg", PNG).string(), "--data", d}, kr::text::fill(doc, {"jpg"})},
      {{"store", "L", file("x.webp", std::string("RIFF\0\0\0\0WAVE", 12)).string(), "--data", d},
       kr::text::fill(doc, {"webp"})},
      {{"store", "L", file("n.pdf", PDF).string(), "--name", " ", "--data", d}, "No file was selected."},
      {{"save-kind", "photo", "7", file("a.gif", GIF).string(), "--data", d},
       "Only photos can be added here (JPG, PNG or WebP)."},
      {{"save-kind", "photo", "7", file("IMG.HEIC", "x").string(), "--data", d},
       "iPhone HEIC photos can't be shown in a browser. Add it from the phone's browser (it converts the photo), or "
       "set the iPhone's Camera \xE2\x86\x92 Formats to Most Compatible."},
      {{"save-kind", "proof", "7", file("IMG.heif", "x").string(), "--data", d},
       "iPhone HEIC photos can't be shown in a browser. Take a screenshot instead (screenshots are PNG), or set the "
       "iPhone's Camera \xE2\x86\x92 Formats to Most Compatible."},
      {{"save-kind", "proof", "7", file("a.txt", "x").string(), "--data", d},
       "Add a screenshot or photo (PNG, JPG, WebP, GIF) or a PDF."},
      {{"save-kind", "tax-cert", "7", file("a.heic", "x").string(), "--data", d},
       "iPhone HEIC photos can't be shown in a browser. Save it as a PDF or a screenshot instead."},
      {{"save-kind", "tax-cert", "7", file("a.csv", "x").string(), "--data", d},
       "Add the certificate as a PDF, or a photo or scan of it (PNG, JPG, WebP, GIF)."},
      {{"save-kind", "custom-coa", "7", file("a.docx", "x").string(), "--data", d},
       "Add the custom COA as a PDF, or a photo or scan of it (PNG, JPG, WebP, GIF)."},
      {{"save-kind", "ruo", "7", file("a.eml", "x").string(), "--data", d},
       "Add the signed copy as a PDF, or a photo or scan of it (PNG, JPG, WebP, GIF)."},
      {{"logo-save", file("logo.svg", "<svg/>").string(), "--data", d}, "Logo must be a PNG, JPG, WEBP or GIF image."},
      {{"logo-save", file("void.png", "").string(), "--data", d}, "That file is empty."},
      {{"logo-save", big_logo.string(), "--data", d}, "That image is 5.0 MB; the limit is 5 MB."},
      {{"logo-save", file("l.gif", PNG).string(), "--data", d}, "That file's contents do not look like a gif image."},
      {{"logo-path", "..", "--data", d}, "Logo path is outside the branding folder."},
      {{"path", "../branding/logo.png", "--data", d}, "That path is outside the document store."},
  };
  // Taken after the seeding and before the first run, so a folder or partial file left by a
  // refused command would show up below.
  const auto before = tree(data());
  for (const Case& c : cases) {
    // Reads standard error, where the refusals go; the comparison is with the whole output, so
    // nothing else may be printed there.
    t::RunResult r = dev(c.args, true);
    EXPECT_EQ(r.out, c.message + "\n") << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
  }
  EXPECT_EQ(tree(data()), before);
}

TEST_F(DevFiles, StagedLogosAndStoreOrders) {
  const std::string d = data().string();
  t::RunResult staged = dev({"stage", file("COA Lot 12.pdf", PDF).string(), "--data", d});
  ASSERT_EQ(staged.status, 0);
  // The held name can't be predicted in full, so it is read back from the printed record.
  auto rec = kr::json::loads(staged.out);
  ASSERT_TRUE(rec);
  const std::string held = (*rec)["stored_name"];
  // The beginning and the end are fixed; what stands between them is left open.
  EXPECT_TRUE(held.starts_with("held/") && held.ends_with("-COA-Lot-12.pdf")) << held;
  // NaN is not standard JSON, but it must survive the round trip. The omega goes in as two UTF-8
  // bytes and comes back as an ASCII escape.
  EXPECT_EQ(dev({"staged-info", held, "--set", "{\"a\": NaN, \"b\": \"\xCE\xA9\"}", "--data", d}).out,
            "{\"a\": NaN, \"b\": \"\\u03a9\"}\n");
  // The details live next to the held file, under its full name with .json added, and without the
  // line end that the command prints.
  EXPECT_EQ(t::read_file(data() / "COA staging" / (held + ".json")), "{\"a\": NaN, \"b\": \"\\u03a9\"}");
  EXPECT_EQ(dev({"discard", held, "--data", d}).status, 0);
  // Discarding takes the details away too, and asking for them afterwards prints null instead of
  // failing.
  EXPECT_EQ(dev({"staged-info", held, "--data", d}).out, "null\n");

  // The name on disk comes from --base; the upload supplies just the extension, in lower case.
  EXPECT_EQ(dev({"logo-save", file("Brand.PNG", PNG).string(), "--base", "storelogo3", "--data", d}).out,
            "{\"stored_name\": \"storelogo3.png\", \"mime\": \"image/png\", \"size_bytes\": " +
                std::to_string(PNG.size()) + "}\n");
  // The folder part is dropped, so x/ need not exist.
  EXPECT_EQ(dev({"logo-path", "x/storelogo3.png", "--data", d}).out,
            fs::canonical(data() / "branding" / "storelogo3.png").string() + "\n");
  EXPECT_EQ(dev({"logo-delete", "--base", "storelogo3", "--data", d}).status, 0);
  EXPECT_FALSE(fs::exists(data() / "branding" / "storelogo3.png"));

  // The \n is a JSON escape within a raw string, so the value holds a real line break. Outer
  // blanks go and inner runs shrink to one space.
  EXPECT_EQ(dev({"coa-header", R"({"meta_data": [{"key": "coa_header", "value": "  Acme \n Labs  "}]})"}).out,
            "Acme Labs\n");
  EXPECT_EQ(dev({"coa-item", "Testing + COA"}).out, "true\n");
  // "cocoa" contains the letters coa, but they have to stand as a word of their own.
  EXPECT_EQ(dev({"coa-item", "cocoa"}).out, "false\n");
}
