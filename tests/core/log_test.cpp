// The log's lines and the rotation of its files.
#include "core/log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/clock.h"
#include "support/testing.h"

TEST(Log, LinesAndRotation) {
  kr::testing::TempDir dir;
  auto file = dir / "kestrum.log";
  kr::log::setup(file, false, 200, 3);
  kr::clock::Pin pin(std::chrono::system_clock::from_time_t(1797507539) + std::chrono::milliseconds(123));
  kr::log::info("hello");
  EXPECT_EQ(kr::testing::read_file(file), "2026-12-17 06:38:59,123 INFO hello\n");
  for (int i = 0; i < 40; ++i) kr::log::warning("line " + std::to_string(i));
  kr::log::shutdown();
  EXPECT_TRUE(std::filesystem::exists(dir / "kestrum.log.1"));
  EXPECT_TRUE(std::filesystem::exists(dir / "kestrum.log.3"));
  EXPECT_FALSE(std::filesystem::exists(dir / "kestrum.log.4"));
  EXPECT_LT(std::filesystem::file_size(file), 200u);
}
