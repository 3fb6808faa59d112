// The backups folder's names and the documents set aside beside a snapshot.
#include "restore/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "backups/backups.h"
#include "paths/paths.h"
#include "support/testing.h"

namespace fs = std::filesystem;
namespace restore = kr::restore;
using kr::testing::read_file;
using kr::testing::write_file;

namespace {

// Fails every rename as a move to another volume does.
int cross_device(const char*, const char*) {
  errno = EXDEV;
  return -1;
}
// Lets the first two renames through, then refuses the rest.
int g_renames_left = 0;
int fails_after_two(const char* a, const char* b) {
  // The count is tested before it is lowered. Set to 2, it lets two calls reach the real rename;
  // the third finds 0 and is refused, as is each call after it.
  if (g_renames_left-- > 0) return ::rename(a, b);
  // Not EXDEV, which is met by copying instead; this error has to come out of the move as a
  // failure.
  errno = EACCES;
  return -1;
}

class Files : public ::testing::Test {
 protected:
  void TearDown() override { restore::seams::set_rename(nullptr); }
  // Keep this ahead of the two paths: members are built in the order they are declared, and both
  // paths are worked out during that building.
  kr::testing::DataDir data;
  const fs::path coas = kr::paths::coa_dir();
  const fs::path side = kr::backups::backup_dir() / "backup-20260101-120000-000.db.files";
};

TEST_F(Files, SnapshotAndStagedNamesAreMatchedWhole) {
  EXPECT_EQ(restore::safe("backup-20260101-120000-123.db"),
            kr::backups::backup_dir() / "backup-20260101-120000-123.db");
  // Each entry spoils a good name in one way: no name, an empty one, a path in front, nine digits
  // in the date, a newline at the end, a second ending, and bytes outside ASCII where two digits
  // belong.
  const std::optional<std::string> refused[] = {std::nullopt,
                                                "",
                                                "../backup-20260101-120000-123.db",
                                                "backup-202601011-120000-123.db",
                                                "backup-20260101-120000-123.db\n",
                                                "backup-20260101-120000-123.db.txt",
                                                "backup-2026\xd9\xa1\xd9\xa1"
                                                "01-120000-123.db"};
  for (const auto& name : refused) {
    try {
      restore::safe(name);
      ADD_FAILURE() << name.value_or("(none)");
    } catch (const restore::Refused& e) {
      EXPECT_STREQ(e.what(), "Not a snapshot name.");
    }
  }
  const std::string token(32, 'a');
  EXPECT_EQ(restore::staged(token, ".json"), kr::backups::backup_dir() / ("staged-" + token + ".json"));
  // Lengths 31 and 33 lie on either side of the accepted 32. The last token has 3 + 29 = 32
  // characters, so its length is right and only its characters can get it refused.
  const std::optional<std::string> bad_tokens[] = {
      std::nullopt, "", std::string(31, 'a'), std::string(32, 'A'), std::string(33, 'a'), "../" + std::string(29, 'a')};
  for (const auto& t : bad_tokens)
    EXPECT_THROW(
        {
          try {
            restore::staged(t, ".zip");
          } catch (const kr::backups::BackupFileError& e) {
            EXPECT_STREQ(e.what(), "That backup is no longer waiting to be restored. Upload it again.");
            // Thrown on so that EXPECT_THROW still sees it; the inner catch is there only to read
            // the text.
            throw;
          }
        },
        kr::backups::BackupFileError);
}

TEST_F(Files, StoresComeInOrderWithBrandingLast) {
  auto three = restore::stores(false);
  auto four = restore::stores(true);
  // The sizes are asserted, not just expected, because the lines below index up to four[3].
  ASSERT_EQ(three.size(), 3u);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[0], std::make_pair(std::string("COAs"), kr::paths::coa_dir()));
  EXPECT_EQ(four[1].first, "Receipts");
  EXPECT_EQ(four[2], std::make_pair(std::string("Packing photos"), kr::paths::photo_dir()));
  EXPECT_EQ(four[3], std::make_pair(std::string("branding"), kr::paths::branding_dir()));
}

// Emptying a store: nothing made for nothing, folders moved whole (hidden
// files too), or everything deleted with the store left in place.
TEST_F(Files, EmptyingAStore) {
  restore::empty_folder(data.path() / "nowhere", side / "COAs");
  EXPECT_FALSE(fs::exists(data.path() / "nowhere"));
  // The store holds nothing yet, so not even the sidecar folder may appear.
  restore::empty_folder(coas, side / "COAs");
  EXPECT_FALSE(fs::exists(side));

  write_file(coas / "LOT-1" / "a.pdf", "a");
  write_file(coas / "LOT-1" / ".hidden", "h");
  write_file(coas / ".top", "t");
  restore::empty_folder(coas, side / "COAs");
  EXPECT_TRUE(fs::is_directory(coas));
  EXPECT_TRUE(fs::is_empty(coas));
  EXPECT_EQ(read_file(side / "COAs" / "LOT-1" / "a.pdf"), "a");
  EXPECT_EQ(read_file(side / "COAs" / "LOT-1" / ".hidden"), "h");
  EXPECT_EQ(read_file(side / "COAs" / ".top"), "t");

  write_file(coas / "LOT-2" / "b.pdf", "b");
  write_file(coas / "c.pdf", "c");
  // Without a second argument nothing is set aside: the folder and the loose file are both
  // deleted.
  restore::empty_folder(coas);
  EXPECT_TRUE(fs::is_directory(coas));
  EXPECT_TRUE(fs::is_empty(coas));
}

// A move to another volume is a copy that keeps the times, then removal.
TEST_F(Files, MovesAcrossVolumesKeepTimesAndLeaveNothingBehind) {
  restore::seams::set_rename(cross_device);
  write_file(coas / "LOT-1" / "a.pdf", "a");
  // Forty days back, so a copy stamped with the present time can't match by chance.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 40);
  fs::last_write_time(coas / "LOT-1" / "a.pdf", old);
  fs::last_write_time(coas / "LOT-1", old);
  restore::empty_folder(coas, side / "COAs");
  EXPECT_TRUE(fs::is_empty(coas));
  EXPECT_EQ(read_file(side / "COAs" / "LOT-1" / "a.pdf"), "a");
  EXPECT_EQ(fs::last_write_time(side / "COAs" / "LOT-1" / "a.pdf"), old);
  // This holds only if the folder gets its time after its file was copied in, since a new entry
  // renews a folder's time.
  EXPECT_EQ(fs::last_write_time(side / "COAs" / "LOT-1"), old);

  EXPECT_EQ(restore::return_files(side), 1);
  EXPECT_EQ(read_file(coas / "LOT-1" / "a.pdf"), "a");
  EXPECT_FALSE(fs::exists(side));
}

TEST_F(Files, ReturningFilesNeverOverwritesAndUsesUpTheSidecar) {
  EXPECT_EQ(restore::return_files(side), 0);
  write_file(side / "COAs" / "LOT-1" / "a.pdf", "set aside");
  write_file(side / "COAs" / "LOT-1" / "b.pdf", "b");
  write_file(side / "Receipts" / "2026-01" / "r.pdf", "r");
  write_file(side / "branding" / "logo.png", "logo");
  fs::create_directories(side / "Packing photos" / "empty");
  write_file(coas / "LOT-1" / "a.pdf", "in place");
  // Three of the four files count: b.pdf, r.pdf and logo.png. The sidecar's a.pdf gives way to the
  // one in place and goes with the sidecar, and the empty folder is neither counted nor made
  // again.
  EXPECT_EQ(restore::return_files(side), 3);
  EXPECT_EQ(read_file(coas / "LOT-1" / "a.pdf"), "in place");
  EXPECT_EQ(read_file(coas / "LOT-1" / "b.pdf"), "b");
  EXPECT_EQ(read_file(kr::paths::receipt_dir() / "2026-01" / "r.pdf"), "r");
  EXPECT_EQ(read_file(kr::paths::branding_dir() / "logo.png"), "logo");
  EXPECT_FALSE(fs::exists(kr::paths::photo_dir() / "empty"));
  EXPECT_FALSE(fs::exists(side));

  fs::create_directories(side / "COAs" / "nothing" / "inside");
  EXPECT_EQ(restore::return_files(side), 0);
  EXPECT_FALSE(fs::exists(side));
}

TEST_F(Files, AFailedReturnKeepsWhatWasNotMoved) {
  for (const char* f : {"1.pdf", "2.pdf", "3.pdf", "4.pdf"}) write_file(side / "COAs" / "LOT-1" / f, f);
  // Files go back one rename at a time, so a count of 2 returns two of the four. Had LOT-1 moved
  // whole, one rename would have been enough.
  g_renames_left = 2;
  restore::seams::set_rename(fails_after_two);
  EXPECT_THROW(restore::return_files(side), fs::filesystem_error);
  int back = 0, kept = 0;
  // Directory order isn't fixed, so which two came back is unknown; only the numbers are compared.
  for (const auto& e : fs::directory_iterator(coas / "LOT-1")) back += e.is_regular_file();
  for (const auto& e : fs::directory_iterator(side / "COAs" / "LOT-1")) kept += e.is_regular_file();
  EXPECT_EQ(back, 2);
  EXPECT_EQ(kept, 2);
}

}  // namespace
