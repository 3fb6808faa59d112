// `kestrum-dev backups restore`, `erase` and `return-files` on a data
// folder, with no server running.
#include <gtest/gtest.h>

#include "backups/backups.h"
#include "backups/backups_support.h"
#include "backups/services.h"
#include "db/db.h"
#include "paths/paths.h"
#include "support/testing.h"

namespace fs = std::filesystem;
using kr::testing::read_file;
using kr::testing::write_file;

namespace {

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
    auto c = kr::db::connect();
    c->execute("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ann')");
    c->commit();
  }
  r = dev("erase --keep-settings");
  ASSERT_EQ(r.status, 0) << r.out;
  auto j = nlohmann::json::parse(r.out);
  const std::string snap = j["snapshot"];
  EXPECT_TRUE(fs::exists(kr::backups::sidecar(kr::backups::backup_dir() / snap) / "COAs" / "LOT-1" / "a.pdf"));

  r = dev("return-files " + snap);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(nlohmann::json::parse(r.out)["count"], 1);
  EXPECT_EQ(read_file(kr::paths::coa_dir() / "LOT-1" / "a.pdf"), "a");

  r = dev("restore " + snap);
  ASSERT_EQ(r.status, 0) << r.out;
  j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["snapshot"], (kr::backups::backup_dir() / snap).string());
  EXPECT_EQ(kr::backups::reason(kr::backups::backup_dir() / std::string(j["safety"])), "pre-restore");
  EXPECT_EQ(j["signed_out"], true);
  EXPECT_EQ(kr::db::connect()->execute("SELECT name FROM customers").scalar(), kr::Value("Ann"));

  r = dev("erase --permanent");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "{\"snapshot\":null}\n");
  EXPECT_TRUE(fs::is_empty(kr::backups::backup_dir()));
  EXPECT_EQ(dev("erase --everything").status, 2);
}

}  // namespace
