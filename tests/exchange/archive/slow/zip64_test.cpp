// Zips past the classic format's limits: more than 65,535 entries, and an
// entry (and so offsets) past 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "exchange/archive/zip_test_support.h"
#include "exchange/archive/zip_writer.h"
#include "support/testing.h"

namespace fs = std::filesystem;
namespace archive = kr::archive;

namespace {

void write_zip(const fs::path& out, const std::function<void(archive::ZipWriter&)>& fill) {
  int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  archive::FdSink sink(fd);
  archive::ZipWriter zip(sink);
  fill(zip);
  zip.finish();
  ::close(fd);
}

TEST(Zip64, MoreEntriesThanTheClassicCountHolds) {
  kr::testing::TempDir dir;
  write_zip(dir / "many.zip", [](archive::ZipWriter& zip) {
    for (int i = 0; i < 65536; ++i) zip.add_bytes("f/" + std::to_string(i) + ".txt", std::to_string(i), 0);
  });
  auto entries = kr::testing::read_zip(dir / "many.zip", false);
  ASSERT_EQ(entries.size(), 65536u);
  EXPECT_EQ(entries.back().name, "f/65535.txt");
  EXPECT_TRUE(kr::testing::unzip_accepts(dir / "many.zip"));
}

TEST(Zip64, AFileOverFourGiBAndAnEntryAfterIt) {
  kr::testing::TempDir dir;
  // The 4 GiB of zeros live in a sparse memory file: reading its holes costs
  // a copy of zeros, where a sparse file on disk has the kernel clear page
  // cache for every read (more than half of this test's time). It is still
  // added by its path, as any file is.
  const int mem = ::memfd_create("big.bin", MFD_CLOEXEC);
  ASSERT_GE(mem, 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{mem};
  ASSERT_EQ(::ftruncate(mem, (off_t{1} << 32) + 4096), 0);
  ASSERT_EQ(::pwrite(mem, "end", 3, (off_t{1} << 32) + 100), 3);
  const fs::path big = "/proc/self/fd/" + std::to_string(mem);
  // Its size needs the Zip64 fields; the zeros deflate to little, so the
  // entry after it still sits at a small offset.
  write_zip(dir / "big.zip", [&](archive::ZipWriter& zip) {
    zip.add_file("big.bin", big);
    zip.add_bytes("after.txt", "after", 0);
  });
  auto entries = kr::testing::read_zip(dir / "big.zip", false);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].size, (uint64_t{1} << 32) + 4096);
  EXPECT_EQ(entries[1].name, "after.txt");
  EXPECT_TRUE(kr::testing::unzip_accepts(dir / "big.zip"));
}

}  // namespace
