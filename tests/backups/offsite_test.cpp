// Full backups saved into the owner's folder, and what that folder holds of
// ours.
#include "backups/offsite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backups/backups.h"
#include "backups/backups_support.h"
#include "core/clock.h"
#include "exchange/archive/zip_test_support.h"

namespace fs = std::filesystem;
namespace backups = kr::backups;
using kr::testing::names_in;
using kr::testing::write_file;

namespace {

// Exercises saving a full backup into a folder the owner chooses, and reading back which backups
// of ours that folder holds. The database tests use a scratch folder, out, as the owner's folder:
// they save into it or plant files there, then compare the names left behind. Where a stamp
// matters the clock is pinned, because the file name is built from it and pruning goes by name.
// The last two tests need no database and check only the size text and the name pattern.
class Offsite : public kr::testing::WithDatabase {};

// Turns the outcome of a save into one string, so a table can check both the exception type and
// its text. An exception of another type is not caught here and fails the test.
std::string message_of(const std::string& folder) {
  try {
    backups::save_archive_to(folder);
  } catch (const backups::SaveRefused& e) {
    return std::string("refused: ") + e.what();
  } catch (const backups::SaveFsError& e) {
    return std::string("fs: ") + e.what();
  }
  return "saved";
}

TEST_F(Offsite, RefusalsAndFolderErrorsCarryTheirMessages) {
  write_file(out / "a-file", "x");
  struct Case {
    std::string folder, message;
  } cases[] = {
      {"", "refused: Choose a folder to save the backup in."},
      {" \t\u00a0", "refused: Choose a folder to save the backup in."},
      {"Backups", "refused: type the folder's full path, e.g. D:\\Backups or \\\\NAS\\share\\Backups."},
      {(out / "a-file").string(), "fs: that folder can't be created or reached (File exists)."},
      {(out / "a-file" / "below").string(), "fs: that folder can't be created or reached (Not a directory)."},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.folder), c.message) << c.folder;
  if (::geteuid() != 0) {
    fs::create_directory(out / "locked");
    // Without the write bit the folder can be entered but takes no new file, so the error comes
    // from the writing step and not from creating the folder. Root ignores these bits, hence the
    // check above.
    fs::permissions(out / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(message_of((out / "locked").string()), "fs: it couldn't be written there (Permission denied).");
    fs::permissions(out / "locked", fs::perms::owner_all);
  }
}

// A typed path is trimmed, "~" is the home folder, and the folder is made
// with its parents; the file is the owner's only and a zip unzip accepts.
TEST_F(Offsite, SavesIntoANewFolderUnderHome) {
  kr::testing::EnvVar home("HOME", out.path().string());
  kr::clock::Pin pin(kr::testing::local_noon(2026, 3, 7));
  auto r = backups::save_archive_to("  ~/Backups/kestrum/  ");
  EXPECT_EQ(r.path, out / "Backups" / "kestrum" / "Kestrum-backup-20260307-120000.zip");
  EXPECT_EQ(r.size, fs::file_size(r.path));
  struct stat st {};
  ASSERT_EQ(::stat(r.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(kr::testing::unzip_accepts(r.path));
  EXPECT_EQ(kr::testing::read_zip(r.path).front().name, "kestrum.db");
  // Two saves in one second: the second takes a counter.
  auto again = backups::save_archive_to((out / "Backups/./kestrum").string());
  EXPECT_EQ(again.path.filename(), "Kestrum-backup-20260307-120000-2.zip");
  // The counter name lists first because '-' sorts before '.'. An exact list also shows that no
  // partial file remains.
  EXPECT_EQ(names_in(out / "Backups" / "kestrum"),
            (std::vector<std::string>{"Kestrum-backup-20260307-120000-2.zip", "Kestrum-backup-20260307-120000.zip"}));
  EXPECT_EQ(names_in(backups::backup_dir()), std::vector<std::string>{});
}

// After a save the folder keeps the ten greatest of our names; nothing that
// isn't ours is touched.
TEST_F(Offsite, KeepsTheTenNewestOfOursAndNothingElse) {
  // In ascending name order: '-' sorts before '.', and '.' before '0', so "0930.zip" comes before
  // "093000-2.zip". These ten and the new save make eleven, one over the limit, so only ours[0]
  // goes.
  const std::vector<std::string> ours = {
      "Kestrum-backup-20250101-0930.zip",  // a download's minute stamp
      "Kestrum-backup-20250101-093000-2.zip", "Kestrum-backup-20250101-093000.krbackup",
      "Kestrum-backup-20250101-093000.zip",   "Kestrum-backup-20250102-000000.zip",
      "Kestrum-backup-20250103-000000.zip",   "Kestrum-backup-20250104-000000.zip",
      "Kestrum-backup-20250105-000000.zip",   "Kestrum-backup-20250106-000000.zip",
      "Kestrum-backup-20251399-000000.zip",  // an impossible stamp is still ours
  };
  // Near misses of the pattern: no stamp, a lower-case first letter, a partial suffix and an
  // upper-case extension.
  const std::vector<std::string> others = {"notes.txt", "Kestrum-backup-old.zip", "kestrum-backup-20250101-000000.zip",
                                           "Kestrum-backup-20250101-000000.zip.ab12.partial",
                                           "Kestrum-backup-20250101-000000.ZIP"};
  for (const auto& n : ours) write_file(out / n, "old");
  for (const auto& n : others) write_file(out / n, "other");
  kr::clock::Pin pin(kr::testing::local_noon(2026, 3, 7));
  backups::save_archive_to(out.path().string());
  auto left = names_in(out.path());
  EXPECT_FALSE(std::count(left.begin(), left.end(), ours[0]));  // the smallest name goes
  for (size_t i = 1; i < ours.size(); ++i) EXPECT_TRUE(std::count(left.begin(), left.end(), ours[i])) << ours[i];
  for (const auto& n : others) EXPECT_TRUE(std::count(left.begin(), left.end(), n)) << n;
  EXPECT_TRUE(std::count(left.begin(), left.end(), "Kestrum-backup-20260307-120000.zip"));
}

// A write that fails part-way (the drive is full) leaves neither the final
// nor the partial file, and the older backups stay.
TEST_F(Offsite, AWriteThatFailsPartWayLeavesNothing) {
  write_file(out / "Kestrum-backup-20250101-000000.zip", "old");
  // The database copy fits under the limit; the photo makes the zip pass it.
  std::string noise(4 << 20, '\0');
  uint32_t x = 1;
  // The noise must not compress, or the zip could stay under the limit and the save would succeed.
  // Unsigned arithmetic wraps at 32 bits and the top byte is kept: the first step gives
  // 1015568748, whose top byte is 60.
  for (auto& c : noise) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
  write_file(kr::paths::photo_dir() / "big.jpg", noise);
  const off_t limit = static_cast<off_t>(fs::file_size(kr::paths::db_path()) + (1 << 20));
  const std::string folder = out.path().string();
  // The result tells the outcomes apart: 0 for the expected message, 2 for another SaveFsError
  // text, 1 when the save went through.
  const int rc = kr::testing::with_file_size_limit(limit, [&] {
    try {
      backups::save_archive_to(folder);
    } catch (const backups::SaveFsError& e) {
      return std::string(e.what()) == "it couldn't be written there (File too large)." ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"Kestrum-backup-20250101-000000.zip"});
  // The backups folder must be empty too, so no working copy of the database outlives the failed
  // save.
  EXPECT_EQ(names_in(backups::backup_dir()), std::vector<std::string>{});
}

TEST_F(Offsite, LatestAndLockedInTheFolder) {
  // A blank setting gives no result at all, while a folder that is set but absent gives one marked
  // missing, with its path normalised.
  EXPECT_EQ(backups::latest_offsite("  "), std::nullopt);
  auto missing = backups::latest_offsite((out / "nowhere" / ".." / "gone").string());
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->missing);
  EXPECT_EQ(missing->folder, out / "gone");
  write_file(out / "notes.txt", "n");
  auto none = backups::latest_offsite(out.path().string());
  ASSERT_TRUE(none && !none->missing);
  EXPECT_EQ(none->count, 0);
  EXPECT_FALSE(none->path);

  // Older than every stamp in the names, so a time taken from the file can't be confused with one
  // read from a name.
  const auto mtime = kr::testing::local_noon(2024, 2, 3);
  write_file(out / "Kestrum-backup-20250101-0930.zip", "minute");
  kr::testing::set_mtime(out / "Kestrum-backup-20250101-0930.zip", mtime);
  write_file(out / "Kestrum-backup-20250101-093000.krbackup", "locked one");
  write_file(out / "Kestrum-backup-20251301-000000.krbackup", "odd");
  kr::testing::set_mtime(out / "Kestrum-backup-20251301-000000.krbackup", mtime);
  auto latest = backups::latest_offsite(out.path().string());
  ASSERT_TRUE(latest && latest->path);
  EXPECT_EQ(latest->count, 3);
  // The greatest name wins, although month 13 makes its stamp unreadable and its file time is the
  // 2024 one.
  EXPECT_EQ(latest->path->filename(), "Kestrum-backup-20251301-000000.krbackup");
  EXPECT_EQ(latest->when->day, (kr::clock::Day{2024, 2, 3}));  // the impossible stamp falls back to the file's time
  EXPECT_EQ(latest->size, 3u);

  auto locked = backups::locked_in(out.path().string());
  // Only the .krbackup files are listed, greatest name first; the zip counted above is left out.
  ASSERT_EQ(locked.size(), 2u);
  EXPECT_EQ(locked[0].name, "Kestrum-backup-20251301-000000.krbackup");
  EXPECT_EQ(locked[1].name, "Kestrum-backup-20250101-093000.krbackup");
  EXPECT_EQ(locked[1].when.day, (kr::clock::Day{2025, 1, 1}));
  EXPECT_EQ(locked[1].when.hour, 9);
  EXPECT_EQ(locked[1].when.minute, 30);
  // A four-digit time is accepted as one of our names but not read as a moment, so the file's own
  // time is used here as well.
  EXPECT_EQ(backups::offsite_when(out / "Kestrum-backup-20250101-0930.zip").day, (kr::clock::Day{2024, 2, 3}));
  EXPECT_TRUE(backups::locked_in((out / "gone").string()).empty());
}

// Steps are of 1024 and GB is the largest unit, so 2048 GB stays in GB. The unit is chosen before
// rounding: 1048575 is one byte short of a megabyte and shows as "1024.0 KB".
TEST(OffsiteWords, HumanSizes) {
  struct Case {
    double n;
    std::string text;
  } cases[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1024, "1.0 KB"},
               {1536, "1.5 KB"},
               {1048575, "1024.0 KB"},
               {1073741824, "1.0 GB"},
               {2199023255552.0, "2048.0 GB"}};
  for (const auto& c : cases) EXPECT_EQ(backups::human(c.n), c.text) << c.n;
}

TEST(OffsiteWords, OurNames) {
  for (const char* n : {"Kestrum-backup-20250101-0930.zip", "Kestrum-backup-20250101-093000.zip",
                        "Kestrum-backup-20250101-093000-12.krbackup", "Kestrum-backup-20250101-0930-2.zip"})
    EXPECT_TRUE(backups::is_offsite_name(n)) << n;
  for (const char* n : {"Kestrum-backup-20250101-09300.zip", "Kestrum-backup-20250101-093000-.zip",
                        "kestrum-backup-20250101-093000.zip", "Kestrum-backup-20250101-093000.zip.partial",
                        "Kestrum-backup-2025010-093000.zip", "Kestrum-backup-20250101-093000.tar"})
    EXPECT_FALSE(backups::is_offsite_name(n)) << n;
}

}  // namespace
