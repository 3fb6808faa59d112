// Replacing the whole business with a staged backup file: records and
// documents swapped, this computer's own settings kept, the way back, and
// the two ways a restore stops.
#include "restore/restore_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "backups/backups.h"
#include "db/db.h"
#include "restore/backup_files.h"
#include "restore/files.h"
#include "restore/preconditions.h"
#include "restore/restore.h"
#include "restore/stage.h"

namespace fs = std::filesystem;
namespace restore = kr::restore;
namespace backups = kr::backups;
namespace db = kr::db;
using kr::Value;
using kr::testing::read_file;
using kr::testing::write_file;

namespace {

void stop_after_copy() { throw std::runtime_error("the disk went away"); }
// EACCES leaves no copy to fall back on, as a move between volumes would have, so setting a store
// aside fails outright.
int refuse_renames(const char*, const char*) {
  errno = EACCES;
  return -1;
}

// Each test starts as a small business of its own: one customer, a port, sign-in not required, one
// COA and one logo. A second business is then staged from a zip and restored over it, and the
// helpers read back records, settings and documents to tell whose they are.
class FileRestore : public kr::testing::WithDatabase {
 protected:
  void SetUp() override {
    // The base goes first, because run() and meta() below need its database.
    WithDatabase::SetUp();
    run("INSERT INTO customers (customer_id, name) VALUES ('C-7', 'Mine')");
    meta("lan_port", "8123");
    meta("require_login", "0");
    write_file(kr::paths::coa_dir() / "LOT-1" / "mine.pdf", "my coa");
    write_file(kr::paths::branding_dir() / "mine.png", "my logo");
  }
  void TearDown() override {
    restore::seams::set_after_copy(nullptr);
    restore::seams::set_rename(nullptr);
  }
  // Opens, commits and closes for each statement, so no helper holds the live database open or
  // leaves a change pending when a restore begins.
  void run(const std::string& sql) {
    auto c = db::connect();
    c->execute(sql);
    c->commit();
    c->close();
  }
  void meta(const std::string& k, const std::string& v) {
    auto c = db::connect();
    c->execute("INSERT OR REPLACE INTO meta (k, v) VALUES (?, ?)", {Value(k), Value(v)});
    c->commit();
    c->close();
  }
  std::optional<std::string> meta_value(const std::string& k) {
    auto c = db::connect();
    auto rows = c->execute("SELECT v FROM meta WHERE k = ?", {Value(k)}).fetchall();
    c->close();
    // A missing row is told apart from a stored "0" or an empty text; the sign-in cases depend on
    // that difference.
    if (rows.empty()) return std::nullopt;
    return rows[0][0].text_or_empty();
  }
  std::vector<std::string> customers() {
    auto c = db::connect();
    std::vector<std::string> out;
    for (auto& row : c->execute("SELECT name FROM customers ORDER BY name").fetchall())
      out.push_back(row[0].text_or_empty());
    c->close();
    return out;
  }
  // Every file below the stores, as "label/relative path".
  std::vector<std::string> documents() {
    std::vector<std::string> out;
    for (const auto& [label, folder] : restore::stores(true)) {
      // With the error code a store that doesn't exist, or can't be walked, simply adds nothing
      // instead of throwing. It is new for each store, so one failure doesn't end the others.
      std::error_code ec;
      for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) out.push_back(label + "/" + fs::relative(it->path(), folder).string());
    }
    // Directory order isn't fixed. Sorting is by byte, so capitals come first and "branding/"
    // lands after "Receipts/" in the expected lists.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Builds the other business's zip, lets `more` change its database, and stages it. The token
  // returned is what restore_staged() takes.
  std::string stage(bool sign_ins = true, const std::function<void(db::Connection&)>& more = {}) {
    const fs::path zip = out / "their.zip";
    kr::testing::write_other_business(zip, sign_ins, more);
    return restore::stage_upload_from_path(zip, "their.zip", std::nullopt)["token"];
  }
  std::string failure(const std::string& token) {
    try {
      restore::restore_staged(token);
      // Returned when nothing was thrown, so a comparison with an expected message fails readably.
      // Other exception types pass through and fail the test.
      return "(restored)";
    } catch (const backups::BackupFileError& e) {
      return e.what();
    }
  }
};

TEST_F(FileRestore, TheBusinessBecomesTheBackupsAndCanBeUndone) {
  // One setting this computer has no value for, and one where it has its own (8123), to show the
  // two are treated differently.
  const std::string token = stage(true, [](db::Connection& c) {
    c.execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('backup_folder', '/their/usb')");
    c.execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('lan_port', '9999')");
  });
  // Taken before the restore, to compare with what the undo brings back.
  const std::vector<std::string> mine = documents();
  auto done = restore::restore_staged(token);

  ASSERT_TRUE(done.snapshot);
  const fs::path safety = backups::backup_dir() / *done.snapshot;
  EXPECT_EQ(backups::reason(safety), backups::FILE_RESTORE);
  EXPECT_TRUE(done.signed_out);
  // Only the folder is listed as needing to be set again: the backup had one and its value was
  // dropped. The port isn't listed, since this computer kept its own.
  EXPECT_EQ(done.redo, std::vector<std::string>{"backup_folder"});
  EXPECT_EQ(customers(), (std::vector<std::string>{"Olga", "Otto"}));
  EXPECT_EQ(documents(), (std::vector<std::string>{"COAs/LOT-9/coa.pdf", "Packing photos/p.jpg", "Receipts/2026/r.pdf",
                                                   "branding/logo.png"}));
  EXPECT_EQ(read_file(kr::paths::coa_dir() / "LOT-9" / "coa.pdf"), "their coa");
  // This computer's own settings: its port stays, a folder it never had is gone.
  EXPECT_EQ(meta_value("lan_port"), "8123");
  EXPECT_EQ(meta_value("backup_folder"), std::nullopt);
  EXPECT_EQ(read_file(backups::sidecar(safety) / "COAs" / "LOT-1" / "mine.pdf"), "my coa");
  // A finished restore uses up the upload, so a second try gets the same answer as an unknown
  // token.
  EXPECT_FALSE(restore::staged_info(token));
  EXPECT_EQ(failure(token), "That backup is no longer waiting to be restored. Upload it again.");

  // The safety snapshot puts this computer's business back, and sets the
  // backup's documents aside in its own "(undo)" snapshot.
  auto back = restore::restore(*done.snapshot);
  EXPECT_EQ(customers(), std::vector<std::string>{"Mine"});
  EXPECT_EQ(documents(), mine);
  ASSERT_TRUE(back.safety);
  EXPECT_EQ(backups::reason(backups::backup_dir() / *back.safety), std::string(backups::FILE_RESTORE) + " (undo)");
  EXPECT_EQ(read_file(backups::sidecar(backups::backup_dir() / *back.safety) / "COAs" / "LOT-9" / "coa.pdf"),
            "their coa");
}

TEST_F(FileRestore, SignInStaysRequiredWhenEitherSideRequiredIt) {
  struct Case {
    // Our "1" wins over a backup that says nothing. In the other four cases the backup's value
    // comes through as it is: "0" against none ends as none, and "yes" isn't turned into "1".
    std::optional<std::string> ours, theirs, after;
  } cases[] = {{"1", std::nullopt, "1"},
               {std::nullopt, "1", "1"},
               {"0", "0", "0"},
               {"0", std::nullopt, std::nullopt},
               {std::nullopt, "yes", "yes"}};
  for (const auto& c : cases) {
    {
      auto conn = db::connect();
      // The cases share one database, so this clears the row left by SetUp or by the case before;
      // the plain INSERT below relies on it being gone.
      conn->execute("DELETE FROM meta WHERE k = 'require_login'");
      if (c.ours) conn->execute("INSERT INTO meta (k, v) VALUES ('require_login', ?)", {Value(*c.ours)});
      conn->commit();
      conn->close();
    }
    const std::string token = stage(true, [&](db::Connection& conn) {
      conn.execute("DELETE FROM meta WHERE k = 'require_login'");
      if (c.theirs) conn.execute("INSERT INTO meta (k, v) VALUES ('require_login', ?)", {Value(*c.theirs)});
    });
    restore::restore_staged(token);
    EXPECT_EQ(meta_value("require_login"), c.after) << c.ours.value_or("-") << " " << c.theirs.value_or("-");
  }
}

TEST_F(FileRestore, ABackupWithoutSignInsSaysSoLast) {
  const std::string token = stage(false);
  // The whole list is compared. The first test stages with sign-ins, and its list has no such
  // entry.
  EXPECT_EQ(restore::restore_staged(token).redo, std::vector<std::string>{"sign_ins"});
}

TEST_F(FileRestore, WhatIsCheckedFirstChangesNothing) {
  const std::string token = stage();
  // The plus sign turns the lambda into a plain function pointer. With 0 bytes free, any backup is
  // too big.
  restore::seams::set_free_space(+[]() -> uint64_t { return 0; });
  const std::string no_room = failure(token);
  restore::seams::set_free_space(nullptr);
  EXPECT_TRUE(no_room.starts_with("There isn't enough free space on this computer's disk")) << no_room;
  // The space check comes before the safety snapshot, so none was left behind.
  EXPECT_TRUE(backups::snapshot_paths().empty());
  write_file(backups::backup_dir() / ("staged-" + token + ".db"), "");
  EXPECT_EQ(failure(token), "That backup's database is empty (it was never finished), so nothing was restored.");
  fs::remove(backups::backup_dir() / ("staged-" + token + ".db"));
  EXPECT_EQ(failure(token), "That backup is no longer waiting to be restored. Upload it again.");
  // Rightly formed, with 32 lower-case hex characters, so it is refused for having no upload and
  // not for its shape.
  EXPECT_EQ(failure("0123456789abcdef0123456789abcdef"),
            "That backup is no longer waiting to be restored. Upload it again.");
  EXPECT_EQ(customers(), std::vector<std::string>{"Mine"});
  EXPECT_TRUE(backups::snapshot_paths().empty());
}

TEST_F(FileRestore, AStoreThatCantBeMovedMeansTheRestoreCouldntStart) {
  const std::string token = stage();
  const auto before = documents();
  restore::seams::set_rename(refuse_renames);
  const std::string said = failure(token);
  restore::seams::set_rename(nullptr);
  // The reason inside the brackets is the system's wording, so only the text around it is
  // compared.
  EXPECT_TRUE(said.starts_with("The restore couldn't start (")) << said;
  EXPECT_TRUE(
      said.ends_with("). Nothing was changed: your records and files are as they were. Close any program "
                     "that has one of the app's files open, then try again."))
      << said;
  EXPECT_EQ(customers(), std::vector<std::string>{"Mine"});
  EXPECT_EQ(documents(), before);
  EXPECT_TRUE(backups::snapshot_paths().empty()) << "the safety snapshot went again";
  EXPECT_TRUE(restore::staged_info(token)) << "the upload still waits";
}

// Past the write-back nothing is undone: the part-way message names the
// safety snapshot, which stays with this computer's documents.
TEST_F(FileRestore, AStopPastTheWriteBackNamesTheWayBack) {
  struct Case {
    std::string name;
    // Run after staging and just before the restore, so that only the restore meets the trouble.
    std::function<void()> arrange;
    std::string cause;
  } cases[] = {
      {"right after the copy", [] { restore::seams::set_after_copy(stop_after_copy); }, "the disk went away"},
      {"a store that can't take files",
       [] {
         // A plain file now stands at the folder's path, so the records go over but the backup's
         // receipt can't be put in place. The empty cause below leaves only the fixed opening of
         // the message to match.
         fs::remove_all(kr::paths::receipt_dir());
         write_file(kr::paths::receipt_dir(), "a file where the folder goes");
       },
       ""},
  };
  for (const auto& c : cases) {
    const std::string token = stage();
    c.arrange();
    const std::string said = failure(token);
    // Cleared before the restore further down, which passes through the same hook and would stop
    // as well.
    restore::seams::set_after_copy(nullptr);
    ASSERT_FALSE(backups::snapshot_paths().empty()) << c.name;
    // The newest snapshot comes first. That matters in the second round, when those of the first
    // are still in the folder.
    const fs::path safety = backups::snapshot_paths().front();
    EXPECT_EQ(backups::reason(safety), backups::FILE_RESTORE) << c.name;
    EXPECT_TRUE(said.starts_with("The restore stopped part-way (" + c.cause)) << said;
    EXPECT_TRUE(said.ends_with("). To go back to how things were, restore the snapshot " + safety.filename().string() +
                               " on the Backups page."))
        << said;
    EXPECT_EQ(customers(), (std::vector<std::string>{"Olga", "Otto"})) << c.name;
    EXPECT_EQ(read_file(backups::sidecar(safety) / "COAs" / "LOT-1" / "mine.pdf"), "my coa") << c.name;
    // Unlike a finished restore, one that stopped keeps the upload.
    EXPECT_TRUE(restore::staged_info(token)) << c.name;
    // Back to this computer's business for the next case.
    restore::restore(safety.filename().string());
    // Takes away the planted file, or in the first case the folder, which must be empty for this
    // to work; the business put back has no receipts.
    fs::remove(kr::paths::receipt_dir());
    fs::create_directories(kr::paths::receipt_dir());
  }
}

// An entry that unpacks to more than the zip's directory declares is
// stopped at the declared size: the restore stops part-way and the disk
// holds no more than was declared.
TEST_F(FileRestore, AnEntryLongerThanDeclaredStopsTheUnpacking) {
  const fs::path real = out / "real.zip", zip = out / "long.zip";
  kr::testing::write_other_business(real);
  std::vector<kr::testing::ZipPart> parts;
  for (const auto& [name, data] : kr::testing::zip_contents(real)) parts.push_back({name, data});
  // Added last, so that its headers are the last of their kind in the zip and can be found by
  // searching from the end.
  parts.push_back({"COAs/big.pdf", std::string(1 << 20, 'a')});
  kr::testing::write_parts(zip, parts);
  // Both headers of the last entry say it holds 10 bytes.
  std::string bytes = read_file(zip);
  auto declare_ten = [&](const std::string& signature, size_t size_at) {
    // The name stands in the entry's own header and again in the directory at the end. For the
    // directory the search starts at the end of the file; for the entry's header it starts at the
    // last directory record, whose name lies beyond that point and is passed over.
    const size_t name_at =
        bytes.rfind("COAs/big.pdf", signature == "PK\x01\x02" ? std::string::npos : bytes.rfind("PK\x01\x02"));
    const size_t head = bytes.rfind(signature, name_at);
    ASSERT_NE(head, std::string::npos);
    // The size is four bytes, lowest first, so 10 is 0a 00 00 00. The length 4 is given because
    // the text would otherwise end at its first zero byte.
    bytes.replace(head + size_at, 4, std::string("\x0a\0\0\0", 4));
  };
  // The unpacked size lies 24 bytes into a directory record but 22 into an entry's own header.
  declare_ten("PK\x01\x02", 24);
  declare_ten("PK\x03\x04", 22);
  write_file(zip, bytes);
  // Staging accepts the zip, so the false size comes to light only while unpacking.
  const std::string token = restore::stage_upload_from_path(zip, "long.zip", std::nullopt)["token"];
  const std::string said = failure(token);
  EXPECT_TRUE(said.starts_with("The restore stopped part-way (a part of it unpacks to more than it declares)")) << said;
  std::error_code ec;
  // At most 10 of the 1,048,576 bytes may reach the disk. A missing file fails here too, since
  // file_size then returns the largest value there is.
  EXPECT_LE(fs::file_size(kr::paths::coa_dir() / "big.pdf", ec), 10u);
}

}  // namespace
