// `kestrum-dev backups restore`, `erase` and `return-files` on a data
// folder, with no server running.
#include <gtest/gtest.h>

#include "backups/backups.h"
#include "backups/backups_support.h"
#include "backups/services.h"
#include "db/db.h"
#include "paths/paths.h"
#include "restore/backup_files.h"
#include "support/testing.h"

namespace fs = std::filesystem;
using kr::testing::read_file;
using kr::testing::write_file;

namespace {

// Runs the built tool as a process of its own and checks its exit status, its printed answer and
// what it left in the data folder. Standard error is joined to the output, so refusals can be
// compared as text. The steps within a test depend on their order: the snapshot named by erase
// feeds return-files and restore, and the token printed by stage is used up by restore-staged.
kr::testing::RunResult dev(const std::string& args) {
  return kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev backups " + args + " 2>&1");
}

class DevRestore : public kr::testing::WithDatabase {};

TEST_F(DevRestore, RestoreEraseAndReturnFiles) {
  auto r = dev("restore backup-1.db");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Refused: Not a snapshot name.\n");

  write_file(kr::paths::coa_dir() / "LOT-1" / "a.pdf", "a");
  {
    // The block closes this connection before another process erases the database.
    auto c = kr::db::connect();
    c->execute("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ann')");
    c->commit();
  }
  r = dev("erase --keep-settings");
  // Stops here on failure, with the output shown, because the next line can parse only JSON.
  ASSERT_EQ(r.status, 0) << r.out;
  auto j = nlohmann::json::parse(r.out);
  const std::string snap = j["snapshot"];
  EXPECT_TRUE(fs::exists(kr::backups::sidecar(kr::backups::backup_dir() / snap) / "COAs" / "LOT-1" / "a.pdf"));

  // Returns the files alone, hence a count of 1 for the single COA; the customer is looked for
  // only after the restore below.
  r = dev("return-files " + snap);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(nlohmann::json::parse(r.out)["count"], 1);
  EXPECT_EQ(read_file(kr::paths::coa_dir() / "LOT-1" / "a.pdf"), "a");

  r = dev("restore " + snap);
  ASSERT_EQ(r.status, 0) << r.out;
  j = nlohmann::json::parse(r.out);
  // restore answers with the full path, whereas erase gave the bare file name.
  EXPECT_EQ(j["snapshot"], (kr::backups::backup_dir() / snap).string());
  // The state just before the restore is itself kept as a snapshot, named under "safety".
  EXPECT_EQ(kr::backups::reason(kr::backups::backup_dir() / std::string(j["safety"])), "pre-restore");
  EXPECT_EQ(j["signed_out"], true);
  EXPECT_EQ(kr::db::connect()->execute("SELECT name FROM customers").scalar(), kr::Value("Ann"));

  r = dev("erase --permanent");
  ASSERT_EQ(r.status, 0) << r.out;
  // A permanent erase makes no snapshot and also removes the earlier ones, so the backup folder
  // ends up empty.
  EXPECT_EQ(r.out, "{\"snapshot\":null}\n");
  EXPECT_TRUE(fs::is_empty(kr::backups::backup_dir()));
  // A wrong option ends with status 2, apart from the 1 of a refused request.
  EXPECT_EQ(dev("erase --everything").status, 2);
}

// The backup-file verbs: staging with its description, the staged
// record, the restore, the checks, and clearing what waited too long.
TEST_F(DevRestore, BackupFileVerbs) {
  const fs::path zip = out.path() / "their.zip";
  kr::testing::write_other_business(zip);
  EXPECT_EQ(dev("check-zip " + zip.string()).out, "\"ok\"\n");
  write_file(out.path() / "bad.zip", "not a zip");
  auto r = dev("check-zip " + (out.path() / "bad.zip").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "NotAZip: it isn't a zip archive\n");

  r = dev("stage " + zip.string());
  ASSERT_EQ(r.status, 0) << r.out;
  // Ordered JSON keeps the keys as printed, so the comparison with the staged record covers their
  // order too.
  auto d = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(d["business"], "Other Farm <b>");
  EXPECT_EQ(d["filename"], "their.zip");
  const std::string token = d["token"];
  EXPECT_EQ(nlohmann::ordered_json::parse(dev("staged " + token).out), d);
  // An unknown token is answered with null rather than an error.
  EXPECT_EQ(dev("staged nothing").out, "null\n");
  // Staging leaves a .db and a .zip under the same token; the room check below takes both.
  const fs::path staged_db = kr::backups::backup_dir() / ("staged-" + token + ".db");
  EXPECT_EQ(dev("redo-list " + staged_db.string()).out, "[]\n");
  EXPECT_EQ(
      dev("room " + (kr::backups::backup_dir() / ("staged-" + token + ".zip")).string() + " " + staged_db.string()).out,
      "\"ok\"\n");

  r = dev("restore-staged " + token);
  ASSERT_EQ(r.status, 0) << r.out;
  auto done = nlohmann::json::parse(r.out);
  EXPECT_EQ(kr::backups::reason(kr::backups::backup_dir() / std::string(done["snapshot"])), kr::backups::FILE_RESTORE);
  EXPECT_EQ(done["redo"], nlohmann::json::array());
  // A token works once: the first restore used up what was staged.
  r = dev("restore-staged " + token);
  EXPECT_EQ(r.out, "BackupFileError: That backup is no longer waiting to be restored. Upload it again.\n");

  using Clock = std::chrono::system_clock;
  const fs::path old_one = kr::backups::backup_dir() / "staged-old.zip",
                 young = kr::backups::backup_dir() / "staged-young.zip";
  write_file(old_one, "x");
  write_file(young, "x");
  // The limit of 3600 seconds is 60 minutes, so 61 is over it and 59 under, with a minute to spare
  // for a slow run. Age comes from the modification time, and the content plays no part.
  kr::testing::set_mtime(old_one, Clock::now() - std::chrono::minutes(61));
  kr::testing::set_mtime(young, Clock::now() - std::chrono::minutes(59));
  r = dev("clear-staged --older-than 3600");
  EXPECT_EQ(r.out, "{\"count\":1}\n");
  EXPECT_FALSE(fs::exists(old_one));
  EXPECT_TRUE(fs::exists(young));
  // Clearing must pass over the snapshot that the restore made in the same folder.
  EXPECT_TRUE(fs::exists(kr::backups::backup_dir() / std::string(done["snapshot"])));
}

}  // namespace
