// The download's spool: memory while small, an unnamed file once big, and
// nothing left in the backups folder either way.
#include "backups/spool.h"

#include <gtest/gtest.h>

#include <random>

#include "backups/backups.h"
#include "backups/backups_support.h"
#include "exchange/archive/zip_test_support.h"

namespace fs = std::filesystem;
namespace backups = kr::backups;

namespace {

std::string read_all(backups::Spool& s) {
  std::string out;
  char buf[7000];
  s.seek(0);
  while (size_t n = s.read(buf, sizeof buf)) out.append(buf, n);
  return out;
}

TEST(Spool, MovesToAnUnnamedFileOnlyPastItsThreshold) {
  kr::testing::TempDir dir;
  const fs::path folder = dir / "backups";
  const std::string block(1000, 'x');
  backups::Spool s(10000, folder);
  for (int i = 0; i < 10; ++i) s.write(block.data(), block.size());
  EXPECT_FALSE(s.on_disk());  // exactly the threshold stays in memory
  s.seek(5);
  s.write("HELLO", 5);  // writing over what is there
  EXPECT_FALSE(s.on_disk());
  s.seek(10000);
  s.write("!", 1);  // one byte more
  EXPECT_TRUE(s.on_disk());
  EXPECT_EQ(kr::testing::names_in(folder), std::vector<std::string>{});
  const std::string all = read_all(s);
  ASSERT_EQ(all.size(), 10001u);
  EXPECT_EQ(all.substr(0, 12), "xxxxxHELLOxx");
  EXPECT_EQ(all.back(), '!');
  char buf[4];
  EXPECT_EQ(s.read_at(9998, buf, 4), 3u);
  EXPECT_EQ(std::string(buf, 3), "xx!");
  EXPECT_EQ(s.read_at(10001, buf, 4), 0u);
  s.close();
  EXPECT_EQ(kr::testing::names_in(folder), std::vector<std::string>{});
}

class Download : public kr::testing::WithDatabase {};

// A small backup stays in memory; one past 16 MiB moves to disk; a spool
// read back is the zip, and nothing of the download stays in the folder.
TEST_F(Download, FullArchiveSpoolsBySize) {
  auto small = backups::full_archive();
  EXPECT_FALSE(small->on_disk());
  EXPECT_EQ(small->tell(), 0u);
  char head[4];
  ASSERT_EQ(small->read_at(0, head, 4), 4u);
  EXPECT_EQ(std::string(head, 4), std::string("PK\x03\x04", 4));
  small->close();

  std::mt19937 gen(1);
  std::string noise(17 * 1024 * 1024, '\0');
  for (auto& c : noise) c = static_cast<char>(gen());
  kr::testing::write_file(kr::paths::photo_dir() / "big.jpg", noise);
  auto big = backups::full_archive(std::nullopt, false);
  EXPECT_TRUE(big->on_disk());
  EXPECT_EQ(kr::testing::names_in(backups::backup_dir()), std::vector<std::string>{});
  kr::testing::write_file(data.path() / "read.zip", read_all(*big));
  big->close();
  auto entries = kr::testing::read_zip(data.path() / "read.zip");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].name, "Packing photos/big.jpg");
  EXPECT_EQ(entries[1].data, noise);
  EXPECT_NE(entries[2].data.find("Sign-ins: left out"), std::string::npos);
  EXPECT_EQ(kr::testing::names_in(backups::backup_dir()), std::vector<std::string>{});
}

// An archive that fails leaves nothing of itself behind either.
TEST_F(Download, AFailedArchiveClosesItsSpool) {
  fs::remove(kr::paths::db_path());
  kr::testing::write_file(kr::paths::db_path(), "not a database, so the copy fails");
  EXPECT_ANY_THROW(backups::full_archive());
  EXPECT_EQ(kr::testing::names_in(backups::backup_dir()), std::vector<std::string>{});
}

}  // namespace
