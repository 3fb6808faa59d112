// A snapshot of the live database: a complete copy beside its note.
#include <gtest/gtest.h>

#include <filesystem>

#include "backups/backups.h"
#include "db/db.h"
#include "paths/paths.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"

using kr::Value;
namespace db = kr::db;
namespace fs = std::filesystem;
using kr::testing::read_file;

namespace {

class Backups : public ::testing::Test {
 protected:
  void SetUp() override { db::set_schema_path(kr::paths::schema_path()); }
  kr::testing::DataDir data;
};

TEST_F(Backups, SnapshotIsACompleteCopyWithItsNote) {
  EXPECT_EQ(kr::backups::snapshot("before nothing"), std::nullopt);
  EXPECT_FALSE(fs::exists(kr::backups::backup_dir()));
  auto conn = kr::upgrade::init_db();
  conn->execute("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ann')");
  conn->commit();
  auto a = kr::backups::snapshot("before the WooCommerce import");
  auto b = kr::backups::snapshot();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  std::string name = a->filename().string();
  EXPECT_TRUE(name.size() == 29 && name.rfind("backup-", 0) == 0 && name.substr(26) == ".db") << name;
  for (char ch : name.substr(7, 8) + name.substr(16, 6) + name.substr(23, 3)) EXPECT_TRUE(ch >= '0' && ch <= '9');
  std::string note = read_file(a->string() + ".txt");
  EXPECT_EQ(note.size(), 19 + 2 + std::string("before the WooCommerce import").size() + 1);
  EXPECT_EQ(note.substr(19), "  before the WooCommerce import\n");
  EXPECT_EQ(read_file(b->string() + ".txt").substr(19), "  manual\n");
  auto copy = db::Connection::open(*a);
  EXPECT_EQ(copy->execute("SELECT name FROM customers").scalar(), Value("Ann"));
  for (const auto& e : fs::directory_iterator(kr::backups::backup_dir()))
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos);
}

}  // namespace
