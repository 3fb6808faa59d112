// `kestrum-dev backups`: the verbs the operator's own checks use, on the
// data folder of KR_DATA_DIR.
#include <gtest/gtest.h>

#include "backups/backups.h"
#include "backups/backups_support.h"
#include "exchange/archive/zip_test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs the kestrum-dev program as a child process and compares its printed text and exit status.
// Error output is folded into the same text, so refusals can be compared too. The steps build on
// each other: a snapshot needs the database made by init_db, and check and list use the snapshot
// taken before them.
kr::testing::RunResult dev(const std::string& args) {
  return kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev backups " + args + " 2>&1");
}

TEST(DevBackups, VerbsOnADataFolder) {
  kr::db::set_schema_path(kr::paths::schema_path());
  kr::testing::DataDir data;
  auto r = dev("snapshot manual");
  EXPECT_EQ(r.out, "no database yet\n");
  EXPECT_FALSE(fs::exists(kr::backups::backup_dir()));
  kr::upgrade::init_db()->close();

  r = dev("snapshot 'before lot costs'");
  ASSERT_EQ(r.status, 0) << r.out;
  // The first line printed is the snapshot's path; a later line gives the reason after two spaces.
  const std::string path = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(fs::path(path).parent_path(), kr::backups::backup_dir());
  EXPECT_NE(r.out.find("  before lot costs\n"), std::string::npos);
  EXPECT_EQ(dev("check '" + path + "'").out, "ok\n");
  kr::testing::write_file(data.path() / "empty.db", "");
  EXPECT_EQ(dev("check '" + (data.path() / "empty.db").string() + "'").out,
            "That snapshot is empty (it was never finished), so nothing was restored.\n");
  r = dev("list");
  EXPECT_NE(r.out.find(fs::path(path).filename().string() + "\t"), std::string::npos);
  EXPECT_NE(r.out.find("\tbefore lot costs\tfalse\n"), std::string::npos);

  r = dev("archive '" + (data.path() / "a.zip").string() + "' --no-sign-ins");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(kr::testing::unzip_accepts(data.path() / "a.zip"));

  // The quotes pass the blanks on as one argument, so the verb itself refuses them with status 1;
  // an unknown verb gives 2.
  r = dev("save-to '   '");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Backup not saved: Choose a folder to save the backup in.\n");
  r = dev("save-to '" + (data.path() / "usb").string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with("Backed up to " + (data.path() / "usb").string() + "/Kestrum-backup-")) << r.out;
  EXPECT_TRUE(r.out.ends_with(" KB).\n")) << r.out;
  EXPECT_TRUE(dev("latest '" + (data.path() / "usb").string() + "'").out.starts_with("count\t1\t"));
  EXPECT_EQ(dev("bogus").status, 2);
}

}  // namespace
