// Backups locked with the backup password: the download, the folder
// backups, the automatic ones, and the kestrum-dev verbs that set, check
// and use the password.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <regex>

#include "backup_lock/backup_lock.h"
#include "backup_lock/format.h"
#include "backups/backups.h"
#include "backups/backups_support.h"
#include "backups/offsite.h"
#include "backups/spool.h"
#include "backups/upkeep.h"
#include "db/db.h"
#include "exchange/archive/zip_test_support.h"

namespace fs = std::filesystem;
namespace backups = kr::backups;
namespace lock = kr::backup_lock;
using kr::testing::names_in;
using kr::testing::read_file;
using kr::testing::write_file;

namespace {

// Makes backups with a lock record, opens them again with the password and compares the result
// with what went in. Locking needs only the record, while opening needs the password, so the
// backup functions are never handed the password itself. The fixture's record takes effect when
// passed to a call or saved in the meta row, from where the automatic backups and the kestrum-dev
// verbs pick it up. Alongside the contents, the tests watch what is left on disk, because a plain
// copy exists for a while during locking.
const std::string kPassword = "a long backup password";

// The plain backup held in a locked file, or the LockError's message.
std::string unlock_bytes(const std::string& locked_file, const std::string& password, std::string* error = nullptr) {
  // Pieces opened before a failure stay in here, so a caller that needs the whole backup must look
  // at the error as well.
  std::string out;
  size_t at = 0;
  try {
    lock::unlock_stream(
        [&](char* buf, size_t n) {
          // Hands out at most what is left; at the end of the file k is 0, which tells the reader
          // that no more will come.
          size_t k = std::min(n, locked_file.size() - at);
          std::copy_n(locked_file.data() + at, k, buf);
          at += k;
          return k;
        },
        [&](const char* d, size_t n) { out.append(d, n); }, password);
  } catch (const lock::LockError& e) {
    // Untouched on success, so callers start with an empty string and test that it still is.
    if (error) *error = e.what();
  }
  return out;
}

// How many open files of this process live in `dir` (named or not).
int open_files_in(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    // An entry may be closed before its link is read, so such an error only skips it. For a file
    // already removed from its folder, Linux adds " (deleted)" to the link's name, and parent_path
    // still gives the folder.
    std::error_code ec;
    auto target = fs::read_symlink(e.path(), ec);
    if (!ec && target.parent_path() == dir) ++n;
  }
  return n;
}

class Locked : public kr::testing::WithDatabase {
 protected:
  // Made anew for each test with its own salt; the database has no record until a test saves this
  // one.
  lock::Lock record = lock::new_lock(kPassword);
};

TEST_F(Locked, TheDownloadIsLockedAndHoldsOnlyTheLockedSpool) {
  // Past 16 MiB both spools live on the disk, so what stays open shows.
  std::mt19937 gen(7);
  // Random bytes hardly compress, so the zip stays over 16 MiB. Zeros would shrink to almost
  // nothing and the spools would stay in memory.
  std::string noise(17 * 1024 * 1024, '\0');
  for (auto& c : noise) c = static_cast<char>(gen());
  write_file(kr::paths::photo_dir() / "big.jpg", noise);

  auto spool = backups::full_archive(record);
  // The one open file is the locked spool that is about to be read.
  EXPECT_EQ(open_files_in(backups::backup_dir()), 1) << "the plain spool is still open";
  std::string file;
  char buf[65536];
  while (size_t n = spool->read(buf, sizeof buf)) file.append(buf, n);
  spool->close();
  EXPECT_EQ(open_files_in(backups::backup_dir()), 0);
  EXPECT_EQ(names_in(backups::backup_dir()), std::vector<std::string>{});
  ASSERT_TRUE(file.starts_with("KRLOCK01"));

  std::string error;
  write_file(out / "opened.zip", unlock_bytes(file, kPassword, &error));
  EXPECT_EQ(error, "");
  auto entries = kr::testing::read_zip(out / "opened.zip");
  // The database, the photo and the guide, in that order, so entry 1 is the photo.
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_EQ(entries[1].data, noise);

  // An empty record locks nothing.
  auto plain = backups::full_archive(lock::Lock::object());
  char head[4];
  ASSERT_EQ(plain->read(head, 4), 4U);
  EXPECT_EQ(std::string(head, 4), std::string("PK\x03\x04", 4));
}

TEST_F(Locked, AFolderBackupIsLockedThroughAPlainCopyThatNeverStays) {
  auto r = backups::save_archive_to(out.path().string(), backups::KEEP_OFFSITE, record);
  EXPECT_TRUE(r.path.filename().string().ends_with(".krbackup")) << r.path;
  EXPECT_TRUE(backups::is_offsite_name(r.path.filename().string()));
  struct stat st {};
  ASSERT_EQ(::stat(r.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  // Checked before opened.zip is written to this same folder further down.
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{r.path.filename().string()});
  EXPECT_EQ(names_in(backups::backup_dir()), std::vector<std::string>{});
  const std::string file = read_file(r.path);
  EXPECT_EQ(r.size, file.size());
  std::string error;
  write_file(out / "opened.zip", unlock_bytes(file, kPassword, &error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(kr::testing::unzip_accepts(out / "opened.zip"));
  EXPECT_EQ(backups::locked_in(out.path().string()).size(), 1U);
}

// The drive fills while the locked file is written: neither the final nor
// the partial file stays, nor the plain copy beside the snapshots.
TEST_F(Locked, ALockedSaveThatFailsPartWayLeavesNothing) {
  std::string noise(4 << 20, '\0');
  uint32_t x = 3;
  // Takes the top byte of each step, since the low bits of such a generator repeat after short
  // cycles.
  for (auto& c : noise) c = static_cast<char>((x = x * 1664525 + 1013904223) >> 24);
  write_file(kr::paths::photo_dir() / "big.jpg", noise);
  // The plain copy is written first: a limit under the zip's size stops the
  // save there, and one just over it stops the locked file, which is 164
  // bytes longer here (the header and five piece records).
  kr::testing::TempDir sizing;
  const auto plain_size = static_cast<off_t>(backups::save_archive_to(sizing.path().string()).size);
  // Half the size stops the plain copy. With 64 bytes to spare the plain copy fits, and the locked
  // file, 164 bytes longer, runs 100 over the limit.
  for (off_t limit : {plain_size / 2, plain_size + 64}) {
    const std::string folder = out.path().string();
    // Runs in a child process, so the limit doesn't touch this one, and a failed EXPECT in there
    // would go uncounted. The exit code carries the result instead: 0 for the expected message, 2
    // for another one, 1 if the save went through, 98 for any other exception.
    const int rc = kr::testing::with_file_size_limit(limit, [&] {
      try {
        backups::save_archive_to(folder, backups::KEEP_OFFSITE, record);
      } catch (const backups::SaveFsError& e) {
        return std::string(e.what()) == "it couldn't be written there (File too large)." ? 0 : 2;
      }
      return 1;
    });
    EXPECT_EQ(rc, 0) << limit;
    EXPECT_EQ(names_in(out.path()), std::vector<std::string>{}) << limit;
    EXPECT_EQ(names_in(backups::backup_dir()), std::vector<std::string>{}) << limit;
  }
}

TEST_F(Locked, AutomaticBackupsLockWhileAPasswordIsSet) {
  auto conn = kr::db::connect();
  kr::db::set_meta(*conn, "backup_on_launch", kr::Value("1"));
  kr::db::set_meta(*conn, "backup_folder", kr::Value(out.path().string()));
  lock::save(*conn, record);
  conn->commit();
  auto launched = backups::launch_backup(*conn);
  ASSERT_TRUE(launched.saved);
  EXPECT_TRUE(launched.saved->path.string().ends_with(".krbackup"));
  EXPECT_TRUE(read_file(launched.saved->path).starts_with("KRLOCK01"));
  struct stat st {};
  ASSERT_EQ(::stat(launched.saved->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  // Leaves the folder empty, so the file checked next is the one that the daily upkeep made.
  fs::remove(launched.saved->path);

  auto done = backups::daily_upkeep(*conn);
  ASSERT_EQ(done.size(), 2U);
  EXPECT_TRUE(done[1].second.ends_with(".krbackup")) << done[1].second;
  std::string error;
  unlock_bytes(read_file(done[1].second), kPassword, &error);
  EXPECT_EQ(error, "");

  // Saving no record turns locking off again, and the next automatic backup is a plain zip.
  lock::save(*conn, std::nullopt);
  conn->commit();
  auto plain = backups::launch_backup(*conn);
  ASSERT_TRUE(plain.saved);
  EXPECT_TRUE(plain.saved->path.string().ends_with(".zip"));
  EXPECT_TRUE(kr::testing::unzip_accepts(plain.saved->path));
  conn->close();
}

// The password goes in through standard input, apart from the arguments.
kr::testing::RunResult dev_backups(const std::string& args, const std::string& stdin_text = "") {
  return kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev backups " + args + " 2>&1", stdin_text);
}

std::string stored_record() {
  // Opens its own connection each time, because the record is changed by the kestrum-dev process;
  // the result is empty when no password is set.
  auto conn = kr::db::connect();
  auto text = kr::db::get_meta(*conn, "backup_lock").text_or_empty();
  conn->close();
  return text;
}

TEST_F(Locked, DevVerbsSetCheckAndUseThePassword) {
  const std::regex layout(
      R"(\{"v": 1, "salt": "[0-9a-f]{32}", "n": 16, "r": 8, "p": 1, "pub": "[0-9a-f]{64}", "set_on": "\d{4}-\d{2}-\d{2}"\})");
  auto r = dev_backups("set-password", "first password\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string first = stored_record();
  EXPECT_TRUE(std::regex_match(first, layout)) << first;
  EXPECT_EQ(dev_backups("check-password", "first password\n").out, "true\n");
  // Only the line end is dropped from the typed password; the space before it counts.
  EXPECT_EQ(dev_backups("check-password", "first password \n").out, "false\n");

  const fs::path file_a = out / "a.krbackup";
  r = dev_backups("archive '" + file_a.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(read_file(file_a).starts_with("KRLOCK01"));

  ASSERT_EQ(dev_backups("set-password", "second password\n").status, 0);
  const std::string second = stored_record();
  EXPECT_TRUE(std::regex_match(second, layout)) << second;
  // The text up to the salt's opening quote is 18 characters and the salt 32, so the first 50 end
  // with the salt.
  EXPECT_NE(first.substr(0, 50), second.substr(0, 50)) << "the same salt twice";
  EXPECT_EQ(dev_backups("check-password", "first password\n").out, "false\n");
  EXPECT_EQ(dev_backups("check-password", "second password\n").out, "true\n");

  // The older file still opens with its own password, and only with it.
  const fs::path opened = out / "a.zip";
  // A new password changes the stored record only. The older file carries what it needs to be
  // opened, so it goes on wanting the first password.
  r = dev_backups("unlock '" + file_a.string() + "' '" + opened.string() + "'", "second password\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "That password doesn't open this backup.\n");
  EXPECT_FALSE(fs::exists(opened));
  r = dev_backups("unlock '" + file_a.string() + "' '" + opened.string() + "'", "first password\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(kr::testing::unzip_accepts(opened));

  // lock IN OUT with the current record, then save-to.
  const fs::path relocked = out / "again.krbackup";
  // No password is given here: the public half in the stored record is enough to lock.
  ASSERT_EQ(dev_backups("lock '" + opened.string() + "' '" + relocked.string() + "'").status, 0);
  EXPECT_EQ(unlock_bytes(read_file(relocked), "second password"), read_file(opened));
  r = dev_backups("save-to '" + (out / "usb").string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(".krbackup ("), std::string::npos) << r.out;

  ASSERT_EQ(dev_backups("password-off").status, 0);
  EXPECT_EQ(stored_record(), "");
  r = dev_backups("save-to '" + (out / "usb").string() + "'");
  EXPECT_NE(r.out.find(".zip ("), std::string::npos) << r.out;
  // With no record there is nothing to compare with, so this is a failure, not the answer "false".
  // The next line leaves out the OUT path and gets the status for wrong usage, 2.
  EXPECT_EQ(dev_backups("check-password", "x\n").status, 1);
  EXPECT_EQ(dev_backups("unlock onlyone", "x\n").status, 2);
}

TEST_F(Locked, DevUnlockRefusesDamagedFilesWithTheirMessages) {
  ASSERT_EQ(dev_backups("set-password", kPassword + "\n").status, 0);
  const fs::path good = out / "good.krbackup";
  ASSERT_EQ(dev_backups("archive '" + good.string() + "'").status, 0);
  const std::string file = read_file(good);
  std::string bad_figures = file, flipped = file;
  // 21 is one above the largest exponent figures_allowed takes, so the file must be refused before
  // any derivation at that cost.
  bad_figures[24] = 21;
  flipped[70] ^= 1;
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  // A first piece that fails its check looks the same as one opened with a wrong password, hence
  // the last message. The added byte follows an otherwise whole file, so the end has to be checked
  // too.
  const Case cases[] = {
      {"cut inside the header", file.substr(0, 58), "That isn't a locked Kestrum backup."},
      {"cut after the header", file.substr(0, file.size() - 20),
       "That backup file is incomplete (it was cut off while copying)."},
      {"a byte added", file + "!", "That backup file is damaged."},
      {"figures out of bounds", bad_figures, "That backup file is damaged."},
      {"a bit of the first piece", flipped, "That password doesn't open this backup."},
  };
  for (const auto& c : cases) {
    write_file(out / "bad.krbackup", c.bytes);
    const fs::path opened = out / "bad.zip";
    auto r =
        dev_backups("unlock '" + (out / "bad.krbackup").string() + "' '" + opened.string() + "'", kPassword + "\n");
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, std::string(c.message) + "\n") << c.what;
    // The cases share one output path, so a file left by one of them would fail the later ones as
    // well.
    EXPECT_FALSE(fs::exists(opened)) << c.what;
  }
}

}  // namespace
