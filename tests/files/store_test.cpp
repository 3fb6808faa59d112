// The validating write: names, kinds, first bytes and sizes decided before
// anything is written; the stored name made only of the folder's and name's
// slugs and the digest; the file written whole under a temporary name of
// its own and renamed into place.
#include "store.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/crypto.h"
#include "core/text.h"
#include "files/files.h"

using namespace kr::files;
using namespace kr::files::test;
namespace t = kr::testing;

// Checks the store from its small name and signature helpers up to store_upload, which combines
// them. The first tests call the helpers directly on tables of odd input; the rest file uploads
// under the fixture's temporary roots and compare the returned record with what is on disk.
// Refusals are UploadError with an exact message, while disk trouble must arrive as some other
// exception. This list is spliced into the expected refusal messages, so its order and spacing
// matter.
const char* ALL_KINDS = ".csv, .docx, .eml, .gif, .jpeg, .jpg, .pdf, .png, .tif, .tiff, .txt, .webp, .xlsx";

TEST(FileNames, CleaningAndKinds) {
  struct Plain {
    std::optional<std::string> in;
    const char* out;
  };
  // Both slash and backslash end a folder part, and only the last part is kept. Leading dots go in
  // a single pass: in " . .x.pdf" the inner space stops it, so the second dot survives and gives
  // ".x.pdf". When nothing is left the name is "file".
  for (const Plain& c : std::vector<Plain>{{"..\\..\\x.png", "x.png"},
                                           {"C:\\Users\\me\\Scan 01.PDF", "Scan 01.PDF"},
                                           {"  .hidden.pdf  ", "hidden.pdf"},
                                           {" . .x.pdf", ".x.pdf"},
                                           {"folder/", "file"},
                                           {"...", "file"},
                                           {std::nullopt, "file"},
                                           {"a/b\\Ünïcode名.pdf", "Ünïcode名.pdf"}})
    EXPECT_EQ(plain_name(c.in), c.out) << c.in.value_or("(absent)");

  struct Slug {
    std::optional<std::string> in;
    std::string out;
  };
  // A run of characters outside the permitted set becomes one dash, so " (" in "report (1).pdf"
  // gives a single "-". Dots, dashes and underscores are then trimmed from the ends. The cut to 80
  // characters comes after the trimming, which is why 79 letters plus "-b" may end in a dash.
  // Unlike plain_name, a slash does not drop what stands before it.
  for (const Slug& c : std::vector<Slug>{{"report (1).pdf", "report-1-.pdf"},
                                         {"Lot 7 #12/3", "Lot-7-12-3"},
                                         {"A/B", "A-B"},
                                         {"A B", "A-B"},
                                         {"..", "file"},
                                         {"", "file"},
                                         {std::nullopt, "file"},
                                         {"Ünïcode名.pdf", "n-code-.pdf"},
                                         {"_-.x.-_", "x"},
                                         {" \xff\xfe bad bytes", "bad-bytes"},
                                         {std::string(79, 'a') + "-b", std::string(79, 'a') + "-"}})
    EXPECT_EQ(_slug(c.in), c.out) << c.in.value_or("(absent)");
  // The second argument replaces "file" as the result when nothing usable is left.
  EXPECT_EQ(_slug("#!..", "unfiled"), "unfiled");

  struct Ext {
    std::optional<std::string> in;
    const char* out;
  };
  // Leading dots do not start an extension, so ".pdf" and "..pdf" have none, but a trailing dot
  // counts as the extension ".". Only the last path part is looked at, so the dot in
  // "dir.d/README" is ignored.
  for (const Ext& c : std::vector<Ext>{{"report.PDF", ".pdf"},
                                       {"a.tar.gz", ".gz"},
                                       {".pdf", ""},
                                       {"..pdf", ""},
                                       {"x.", "."},
                                       {"README", ""},
                                       {"dir.d/README", ""},
                                       {"a\\b.PNG", ".png"},
                                       {std::nullopt, ""}})
    EXPECT_EQ(ext_of(c.in), c.out) << c.in.value_or("(absent)");

  for (const char* yes : {"a.pdf", "A.PNG", "x.jpg", "x.jpeg", "x.webp", "x.gif"})
    EXPECT_TRUE(is_inline_safe(yes)) << yes;
  // Being accepted for filing is not enough to be shown inline: .tif, .txt and .docx are in
  // ALLOWED and still give false here.
  for (const char* no : {"x.svg", "x.tif", "x.txt", "x.html", "x.docx", "x", ""})
    EXPECT_FALSE(is_inline_safe(no)) << no;
  // The same kinds as ALL_KINDS, but joined without spaces. A new kind has to be added to both
  // strings and to the count below.
  EXPECT_EQ(allowed_accept(), ".csv,.docx,.eml,.gif,.jpeg,.jpg,.pdf,.png,.tif,.tiff,.txt,.webp,.xlsx");
  EXPECT_EQ(ALLOWED.size(), 13u);
}

TEST(FileNames, FirstBytes) {
  struct Case {
    const char* ext;
    std::string data;
    bool ok;
  };
  // The extension picks the signature. "%PDF" alone is too short to pass, and a TIFF may start in
  // either byte order. The Office kinds need the header of a first zip entry, so "PK\x05\x06",
  // which begins an empty archive, fails. Text, CSV and mail have no signature and pass with any
  // bytes, even none; store_upload turns away empty files by a check of its own.
  for (const Case& c : std::vector<Case>{{".pdf", PDF, true},
                                         {".pdf", "%PDF", false},
                                         {".png", PNG, true},
                                         {".jpg", PNG, false},
                                         {".jpeg", JPEG, true},
                                         {".gif", "GIF87a", true},
                                         {".gif", "GIF88a", false},
                                         {".tif", std::string("II*\0", 4), true},
                                         {".tiff", std::string("MM\0*", 4), true},
                                         {".tif", "II*", false},
                                         {".webp", WEBP, true},
                                         {".webp", "RIFF\0\0\0\0WEBX1234", false},
                                         {".webp", "RIFF\0\0\0\0WEB", false},
                                         {".docx", "PK\x03\x04rest", true},
                                         {".xlsx", "PK\x05\x06", false},
                                         {".txt", "\xff\0anything", true},
                                         {".csv", "", true},
                                         {".eml", PNG, true}})
    EXPECT_EQ(_looks_right(c.ext, c.data), c.ok) << c.ext << " " << c.data;
}

class StoreUpload : public StoreTest {};

TEST_F(StoreUpload, RefusalsLeaveNothingOnDisk) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> data;  // none: must not be read
    std::string message;
  };
  // The braces take the extension in lower case without its dot, so "photo.JPG" is reported as a
  // jpg document.
  const std::string contents =
      "The contents of that file do not look like a {} document. It may be renamed or corrupt "
      "\xE2\x80\x94 check it before filing it.";
  // The rows follow the order of the checks: name, extension, emptiness, size, first bytes. The
  // oversized PDF is one byte past the limit and starts correctly, so only its size can refuse it;
  // rounding to one decimal still shows 25.0 MB. For the text file, 104858 / 1048576 is just over
  // 0.1, hence 30.1 MB.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "No file was selected."},
      {"", std::nullopt, "No file was selected."},
      {" \t ", std::nullopt, "No file was selected."},
      {"README", std::nullopt, std::string("Extension-less files are not accepted. Allowed: ") + ALL_KINDS + "."},
      {".pdf", std::nullopt, std::string("Extension-less files are not accepted. Allowed: ") + ALL_KINDS + "."},
      {"folder/", std::nullopt, std::string("Extension-less files are not accepted. Allowed: ") + ALL_KINDS + "."},
      {"x.", std::nullopt, std::string(". files are not accepted. Allowed: ") + ALL_KINDS + "."},
      {"x.HEIC", std::nullopt, std::string(".heic files are not accepted. Allowed: ") + ALL_KINDS + "."},
      {"empty.exe", std::nullopt, std::string(".exe files are not accepted. Allowed: ") + ALL_KINDS + "."},
      {"x.pdf", "", "That file is empty."},
      {"x.pdf", PDF + std::string(MAX_BYTES + 1 - PDF.size(), 'x'), "That file is 25.0 MB; the limit is 25 MB."},
      {"x.txt", std::string(30 * 1048576 + 104858, 't'), "That file is 30.1 MB; the limit is 25 MB."},
      {"x.webp", "RIFF\0\0\0\0WAVEfmt ", kr::text::fill(contents, {"webp"})},
      {"x.webp", "RIFF", kr::text::fill(contents, {"webp"})},
      {"photo.JPG", PNG, kr::text::fill(contents, {"jpg"})},
      {"scan.PDF", "not a pdf", kr::text::fill(contents, {"pdf"})},
  };
  for (const Case& c : cases) {
    // Rows without data get an upload that fails the test when read, which proves that the name
    // alone decided the refusal.
    Upload up = c.data ? in_memory(c.name, *c.data) : unread(c.name);
    EXPECT_EQ(refusal([&] { store_upload("Lot 1", up); }), c.message) << c.name.value_or("(absent)");
  }
  // Even the data folder must be absent, so folders may be made only once an upload has passed its
  // checks.
  EXPECT_TRUE(tree(dir.path()).empty());
}

TEST_F(StoreUpload, FilesUnderTheSlugsAndTheDigest) {
  Record r = store_upload("Lot 7 #12/3", in_memory("C:\\scans\\report (1).PDF", PDF));
  const std::string sha = kr::crypto::sha256_hex(PDF);
  EXPECT_EQ(r.filename, "report (1).PDF");
  // The folder slug, the first 12 hex digits of the digest and the name's slug make up the path.
  // The slug keeps the capital .PDF, while the MIME type is found regardless of case.
  EXPECT_EQ(r.stored_name, "Lot-7-12-3/" + sha.substr(0, 12) + "-report-1-.PDF");
  EXPECT_EQ(r.mime, "application/pdf");
  EXPECT_EQ(r.size_bytes, static_cast<int64_t>(PDF.size()));
  EXPECT_EQ(r.sha256, sha);
  EXPECT_EQ(t::read_file(roots.store / r.stored_name), PDF);
  EXPECT_EQ(tree(roots.store).size(), 2u);  // the folder and the file: no ".part" left
  const kr::Map m = r.to_map();
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  // The order of the keys is checked as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"filename", "stored_name", "mime", "size_bytes", "sha256"}));

  // The same bytes under the same name: an equal record and still one file;
  // under another name: a second file.
  Record again = store_upload("Lot 7 #12/3", in_memory("report (1).PDF", PDF));
  // The first upload carried a Windows path and this one does not, but both clean to the same
  // name, so even the filename field matches.
  EXPECT_EQ(kr::Value(again.to_map()), kr::Value(m));
  EXPECT_EQ(tree(roots.store).size(), 2u);
  store_upload("Lot 7 #12/3", in_memory("copy.pdf", PDF));
  // One folder and two files: the digest is shared, but the name's slug is part of the path.
  EXPECT_EQ(tree(roots.store).size(), 3u);

  // Folder texts that clean away, and two that share a slug.
  for (std::optional<std::string> folder : {std::optional<std::string>(""), std::optional<std::string>("#!.. ..")}) {
    EXPECT_TRUE(store_upload(*folder, in_memory("a.txt", "x")).stored_name.starts_with("unfiled/"));
  }
  // Different folder texts can lead to one folder, so the folder's name on disk cannot be turned
  // back into the text it came from.
  EXPECT_EQ(store_upload("A/B", in_memory("a.txt", "x")).stored_name,
            store_upload("A B", in_memory("a.txt", "x")).stored_name);

  // Long and non-ASCII names: the record keeps the name, the disk its slug.
  const std::string longname = std::string(90, 'n') + ".pdf";
  Record l = store_upload("x", in_memory(longname, PDF));
  EXPECT_EQ(l.filename, longname);
  // The 94-character name is cut to 80, which loses ".pdf" on disk. The type must therefore come
  // from the record's filename and not from the stored name.
  EXPECT_EQ(l.stored_name, "x/" + sha.substr(0, 12) + "-" + std::string(80, 'n'));
  EXPECT_EQ(l.mime, "application/pdf");
  Record u = store_upload("x", in_memory("Ünïcode名.pdf", PDF));
  EXPECT_EQ(u.filename, "Ünïcode名.pdf");
  EXPECT_EQ(u.stored_name, "x/" + sha.substr(0, 12) + "-n-code-.pdf");
}

TEST_F(StoreUpload, KindsWithoutFirstBytesAndTheExactLimit) {
  for (const char* name : {"notes.txt", "list.csv", "mail.eml"}) {
    Record r = store_upload("docs", in_memory(name, "\x89PNG anything at all"));
    EXPECT_EQ(t::read_file(roots.store / r.stored_name), "\x89PNG anything at all");
  }
  // The padding brings the file to exactly MAX_BYTES, the largest size accepted; one byte more is
  // refused above.
  std::string big = PDF + std::string(MAX_BYTES - PDF.size(), 'x');
  // The third argument chooses another root, and stored_name is then relative to that root.
  Record r = store_upload("big", in_memory("big.pdf", big), roots.receipt);
  EXPECT_EQ(r.size_bytes, static_cast<int64_t>(MAX_BYTES));
  EXPECT_EQ(fs::file_size(roots.receipt / r.stored_name), MAX_BYTES);
}

TEST_F(StoreUpload, FromDiskAndFromAPostedFileOnDisk) {
  t::write_file(dir / "held.pdf", PDF);
  // The name given here, not the one on disk, is what the upload is filed under.
  Record r = store_upload("L", on_disk(dir / "held.pdf", "COA.pdf"));
  EXPECT_EQ(t::read_file(roots.store / r.stored_name), PDF);
  // A file that has gone is the file system's error, not a refusal.
  EXPECT_THROW(store_upload("L", on_disk(dir / "gone.pdf", "COA.pdf")), std::system_error);
}

TEST_F(StoreUpload, TheSameFileFiledAtOnceFromManyThreads) {
  // Three megabytes make each write long enough that the threads are likely to overlap.
  std::string bytes = PDF + std::string(3 * 1048576, 'z');
  // Sized before the threads start, so each one writes its own element without a lock and the
  // vector never moves its storage.
  std::vector<Record> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = store_upload("Lot 9", in_memory("same.pdf", bytes)); });
  // All threads must be joined before `got` is read.
  for (auto& th : threads) th.join();
  for (const auto& r : got) EXPECT_EQ(kr::Value(r.to_map()), kr::Value(got[0].to_map()));
  auto files = tree(roots.store);
  // One folder and one file: no thread may leave a temporary file behind or make a second copy.
  // This is an ASSERT because the content check below means little otherwise.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(t::read_file(roots.store / got[0].stored_name), bytes);
}

TEST_F(StoreUpload, FileSystemErrorsReachTheCaller) {
  // A file stands where the lot's folder would go.
  t::write_file(roots.store / "Lot-1", "in the way");
  try {
    store_upload("Lot 1", in_memory("a.pdf", PDF));
    FAIL() << "stored through a file";
  } catch (const UploadError&) {
    // Handlers are tried in order, so the refusal is caught before the general handler, which
    // accepts any other standard exception as a pass.
    FAIL() << "a file-system error became a refusal";
  } catch (const std::exception&) {
  }
}
