// Stored names back to files without leaving the store: climbing out, an
// absolute name and planted links are refused and the outside untouched;
// deleting removes at most the file and its emptied folder, never the root;
// re-hashing and sizing on real files.
#include "files/access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/crypto.h"
#include "core/text.h"
#include "store.h"

using namespace kr::files;
using namespace kr::files::test;
namespace t = kr::testing;

namespace {
const std::string OUTSIDE = "That path is outside the document store.";
}

// Starts each test with one stored PDF, Lot-1/abc-a.pdf, its hash in sha, and a file outside the
// store that the refused names try to reach.
class Access : public StoreTest {
 protected:
  // The base set-up has to be called by hand, since this override replaces it, and it comes first
  // because the lines below write under its folders.
  void SetUp() override {
    StoreTest::SetUp();
    t::write_file(roots.store / "Lot-1" / "abc-a.pdf", PDF);
    t::write_file(dir / "outside" / "secret.txt", "secret");
    sha = kr::crypto::sha256_hex(PDF);
  }
  std::string sha;
};

TEST_F(Access, NamesThatLeadOutAreRefused) {
  // A linked folder: the name Lot-2/secret.txt has no dots in it and leaves the store only once
  // the link is followed.
  fs::create_directory_symlink(dir / "outside", roots.store / "Lot-2");
  fs::create_symlink(dir / "outside" / "secret.txt", roots.store / "Lot-1" / "link.txt");
  // The target doesn't exist, so a check that follows links only to existing files would miss this
  // one.
  fs::create_symlink(dir / "outside" / "not-yet.txt", roots.store / "Lot-1" / "dangling.txt");
  // A neighbour whose name begins like the store's: comparing paths as plain text would take COAs2
  // for a part of COAs.
  fs::create_directory(dir / "data" / "COAs2");
  t::write_file(dir / "data" / "COAs2" / "x.pdf", PDF);
  const std::string abs = (dir / "outside" / "secret.txt").string();
  const auto before = tree(dir / "outside");
  // The last name holds a zero byte after the 15 characters of a real stored file. The explicit
  // length of 24 (15, the zero, then 8 more) keeps the tail, which a C string would drop, leaving
  // the name of the real file.
  const std::vector<std::string> names = {"../outside/secret.txt",
                                          "Lot-1/../../../outside/secret.txt",
                                          abs,
                                          "Lot-2/secret.txt",
                                          "Lot-1/link.txt",
                                          "Lot-1/dangling.txt",
                                          "../COAs2/x.pdf",
                                          "..",
                                          std::string("Lot-1/abc-a.pdf\0/../../x", 24)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(refusal([&] { path_of(name); }), OUTSIDE);
    // The same refusal takes three shapes: path_of throws, verify answers with a word and
    // delete_file returns false.
    EXPECT_EQ(verify(name, sha), "unreadable");
    EXPECT_FALSE(delete_file(name));
  }
  // Here nothing after the zero byte climbs out, so the zero byte alone is enough for a refusal.
  EXPECT_EQ(refusal([&] { path_of(std::string("Lot-1/abc-a.pdf\0x", 17)); }), OUTSIDE);
  // The snapshot covers additions too: not-yet.txt must not have appeared through the dangling
  // link.
  EXPECT_EQ(tree(dir / "outside"), before);
  EXPECT_TRUE(fs::exists(dir / "data" / "COAs2" / "x.pdf"));
}

TEST_F(Access, ResolvesInsideTheRealRoot) {
  // The temporary folder may itself lie behind a link, so expected paths are built on the resolved
  // root.
  const fs::path real_root = fs::canonical(roots.store);
  EXPECT_EQ(path_of("Lot-1/abc-a.pdf"), real_root / "Lot-1" / "abc-a.pdf");
  // Resolving a name doesn't need the file to exist; verify relies on that to answer "missing".
  EXPECT_EQ(path_of("Lot-1/not-there.pdf"), real_root / "Lot-1" / "not-there.pdf");
  // A backslash is an ordinary character in a POSIX file name, not a separator.
  EXPECT_EQ(path_of("Lot-1/x\\y.pdf"), real_root / "Lot-1" / "x\\y.pdf");
  EXPECT_EQ(path_of(""), real_root);
  EXPECT_EQ(path_of("."), real_root);
  // An absolute name that lands in the store is taken; so is a root that is
  // itself a link, resolved to where it points.
  EXPECT_EQ(path_of((real_root / "Lot-1" / "abc-a.pdf").string()), real_root / "Lot-1" / "abc-a.pdf");
  fs::create_directory_symlink(roots.store, dir / "store-link");
  EXPECT_EQ(path_of("Lot-1/abc-a.pdf", dir / "store-link"), real_root / "Lot-1" / "abc-a.pdf");
  EXPECT_EQ(verify("Lot-1/abc-a.pdf", sha, dir / "store-link"), "ok");
  EXPECT_EQ(refusal([&] { path_of("../outside/secret.txt", dir / "store-link"); }), OUTSIDE);

  // A root and the empty name: the root is never removed as a file.
  EXPECT_FALSE(delete_file(""));
  EXPECT_FALSE(delete_file("."));
  // path_of accepts these folder names, so it is delete_file itself that has to decline anything
  // that isn't a file.
  EXPECT_FALSE(delete_file("Lot-1"));
  EXPECT_TRUE(fs::is_directory(roots.store / "Lot-1"));
}

TEST_F(Access, DeleteRemovesTheFileAndItsEmptiedFolderOnly) {
  t::write_file(roots.store / "Lot-1" / "def-b.pdf", PDF);
  EXPECT_TRUE(delete_file("Lot-1/abc-a.pdf"));
  EXPECT_TRUE(fs::is_directory(roots.store / "Lot-1"));  // one file still there
  // This was the last file in Lot-1, so the folder goes with it.
  EXPECT_TRUE(delete_file("Lot-1/def-b.pdf"));
  EXPECT_FALSE(fs::exists(roots.store / "Lot-1"));
  EXPECT_FALSE(delete_file("Lot-1/def-b.pdf"));
  EXPECT_TRUE(fs::is_directory(roots.store));

  // A file straight in the root: the emptied root stays.
  t::write_file(roots.receipt / "loose.pdf", PDF);
  // The file's folder is the root here, so the rule that removes an emptied folder has to stop at
  // it.
  EXPECT_TRUE(delete_file("loose.pdf", roots.receipt));
  EXPECT_TRUE(fs::is_directory(roots.receipt));
  EXPECT_TRUE(fs::is_empty(roots.receipt));
}

TEST_F(Access, VerifyGivesEachOfItsWords) {
  EXPECT_EQ(verify("Lot-1/abc-a.pdf", sha), "ok");
  // The comparison is exact: the stored hash is lower-case hex, and the same digits in capitals
  // don't match.
  EXPECT_EQ(verify("Lot-1/abc-a.pdf", kr::text::upper(sha)), "altered");
  EXPECT_EQ(verify("Lot-1/abc-a.pdf", ""), "altered");
  std::string changed = PDF;
  // Flips one bit and keeps the length, so a check of the size would not notice.
  changed[10] ^= 1;
  t::write_file(roots.store / "Lot-1" / "abc-a.pdf", changed);
  EXPECT_EQ(verify("Lot-1/abc-a.pdf", sha), "altered");
  // An emptied file still exists, so it counts as altered and not as missing.
  t::write_file(roots.store / "Lot-1" / "abc-a.pdf", "");
  EXPECT_EQ(verify("Lot-1/abc-a.pdf", sha), "altered");
  fs::remove(roots.store / "Lot-1" / "abc-a.pdf");
  EXPECT_EQ(verify("Lot-1/abc-a.pdf", sha), "missing");
  // The hash given is the right one for the outside file's content, yet the name is refused before
  // that could count.
  EXPECT_EQ(verify("../outside/secret.txt", kr::crypto::sha256_hex("secret")), "unreadable");
  // A folder in the file's place is the file system's error.
  EXPECT_THROW(verify("Lot-1", sha), std::system_error);
}

TEST_F(Access, StoreSize) {
  const fs::path r = roots.receipt;
  EXPECT_EQ(store_size(r), (StoreSize{0, 0}));
  t::write_file(r / "2026-01" / "a.pdf", "12345");
  // Hidden files count towards the size, but the .part file written next does not.
  t::write_file(r / "2026-01" / ".hidden", "12");
  t::write_file(r / "2026-01" / "b.pdf.1234.part", "half-written");
  t::write_file(r / "Payment proofs" / "7" / "p.png", "skipped");
  // The same folder name one level down: skipping applies directly under the root, so these 7
  // bytes count in both results.
  t::write_file(r / "2026-01" / "Payment proofs" / "q.png", "1234567");
  t::write_file(dir / "elsewhere" / "big.bin", std::string(1000, 'x'));
  // A linked folder is not entered, so its 1000 bytes are not added here; the link to the file
  // itself counts at its target's size.
  fs::create_directory_symlink(dir / "elsewhere", r / "linked-folder");
  fs::create_symlink(dir / "elsewhere" / "big.bin", r / "2026-01" / "link.bin");
  // Four files: a.pdf 5, .hidden 2, q.png 7 and link.bin 1000, which is 1014 bytes. Without the
  // skip p.png adds 7 more, giving 5 files and 1021 bytes.
  EXPECT_EQ(store_size(r, {"Payment proofs"}), (StoreSize{4, 5 + 2 + 7 + 1000}));
  EXPECT_EQ(store_size(r), (StoreSize{5, 5 + 2 + 7 + 1000 + 7}));
  EXPECT_EQ(store_size(r, {"payment proofs"}), (StoreSize{5, 5 + 2 + 7 + 1000 + 7}));  // exact match only
  EXPECT_EQ(store_size(), (StoreSize{1, static_cast<int64_t>(PDF.size())}));
  // A link whose target has gone can't be sized: that reaches the caller.
  fs::create_symlink(dir / "gone", r / "2026-01" / "broken");
  EXPECT_THROW(store_size(r), std::exception);
}

TEST(HumanBytes, EachUnitBoundary) {
  struct Case {
    std::optional<double> n;
    const char* label;
  };
  // The unit is chosen before rounding: 1048575 is still below 1024 * 1024, so it is shown in KB,
  // and 1023.999 rounds to "1024.0 KB". Bytes have no decimals, an absent size reads as zero, and
  // GB is the largest unit, so 5 * 1024 GB stays "5120.0 GB".
  for (const Case& c : std::vector<Case>{{std::nullopt, "0 B"},
                                         {0, "0 B"},
                                         {512, "512 B"},
                                         {1023, "1023 B"},
                                         {1024, "1.0 KB"},
                                         {1536, "1.5 KB"},
                                         {1048575, "1024.0 KB"},
                                         {1048576, "1.0 MB"},
                                         {1073741823, "1024.0 MB"},
                                         {1073741824, "1.0 GB"},
                                         {5.0 * 1024 * 1024 * 1024 * 1024, "5120.0 GB"}})
    EXPECT_EQ(human_bytes(c.n), c.label) << (c.n ? *c.n : -1);
}
