// The zip writer: what it writes, read back by libzip and by unzip.
#include "exchange/archive/zip_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "core/clock.h"
#include "exchange/archive/zip_test_support.h"
#include "support/testing.h"

namespace fs = std::filesystem;
namespace archive = kr::archive;
using kr::testing::read_zip;

namespace {

// A sink that keeps its bytes in memory and can be told to fail.
class MemorySink : public archive::ByteSink {
 public:
  std::string bytes;
  uint64_t pos = 0;
  void write(const char* d, size_t n) override {
    if (bytes.size() < pos + n) bytes.resize(pos + n);
    bytes.replace(pos, n, d, n);
    pos += n;
  }
  uint64_t tell() const override { return pos; }
  void seek(uint64_t o) override { pos = o; }
};

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

time_t local_time(int y, int mo, int d, int h, int mi, int s) {
  return std::chrono::system_clock::to_time_t(kr::clock::from_local({{y, mo, d}, h, mi, s, 0}));
}

TEST(ZipWriter, EntriesReadBackWithTheirNamesBytesTimesAndModes) {
  kr::testing::TempDir dir;
  const std::string noise = random_bytes(300 * 1024, 7);  // more than one buffer, incompressible
  kr::testing::write_file(dir / "noise.bin", noise);
  kr::testing::write_file(dir / "empty", "");
  ::chmod((dir / "noise.bin").c_str(), 0640);
  const time_t when = local_time(2024, 3, 9, 14, 30, 18);
  struct timespec times[2] = {{when, 0}, {when, 0}};
  ::utimensat(AT_FDCWD, (dir / "noise.bin").c_str(), times, 0);

  const fs::path out = dir / "out.zip";
  int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  {
    archive::FdSink sink(fd);
    archive::ZipWriter zip(sink);
    zip.add_file("docs/noise.bin", dir / "noise.bin");
    zip.add_file("empty", dir / "empty");
    zip.add_bytes("Reçus/été.txt", std::string(5000, 'a'), when);
    zip.finish();
  }
  ::close(fd);

  auto entries = read_zip(out);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "docs/noise.bin");
  EXPECT_EQ(entries[0].data, noise);
  EXPECT_EQ(entries[0].mtime, when);
  EXPECT_EQ((entries[0].attributes >> 16) & 07777, 0640u);
  EXPECT_EQ(entries[1].name, "empty");
  EXPECT_EQ(entries[1].data, "");
  EXPECT_EQ(entries[2].name, "Reçus/été.txt");
  EXPECT_EQ(entries[2].data, std::string(5000, 'a'));
  EXPECT_TRUE(kr::testing::unzip_accepts(out));
  // Deflated: the repeated text takes far less room than it holds.
  EXPECT_LT(fs::file_size(out), noise.size() + 2000);
}

// A stored entry keeps its bytes as they are and says so; deflated entries
// beside it read back as well, and unzip checks every CRC.
TEST(ZipWriter, StoredEntriesSitBesideDeflatedOnes) {
  kr::testing::TempDir dir;
  const std::string text(20000, 'z');
  kr::testing::write_file(dir / "scan.pdf", text);
  const fs::path out = dir / "out.zip";
  int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  {
    archive::FdSink sink(fd);
    archive::ZipWriter zip(sink);
    zip.add_file("a/scan.pdf", dir / "scan.pdf", archive::Method::Store);
    zip.add_bytes("b.txt", text, 0);
    zip.add_bytes("c.bin", "", 0, archive::Method::Store);
    zip.finish();
  }
  ::close(fd);
  int err = 0;
  zip_t* z = zip_open(out.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(z, nullptr) << err;
  std::vector<std::pair<uint16_t, uint64_t>> methods;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    methods.emplace_back(st.comp_method, st.comp_size);
  }
  zip_close(z);
  ASSERT_EQ(methods.size(), 3u);
  EXPECT_EQ(methods[0], (std::pair<uint16_t, uint64_t>{ZIP_CM_STORE, 20000}));
  EXPECT_EQ(methods[1].first, ZIP_CM_DEFLATE);
  EXPECT_LT(methods[1].second, 1000u);
  EXPECT_EQ(methods[2], (std::pair<uint16_t, uint64_t>{ZIP_CM_STORE, 0}));
  const auto entries = read_zip(out);
  EXPECT_EQ(entries[0].data, text);
  EXPECT_EQ(entries[1].data, text);
  EXPECT_TRUE(kr::testing::unzip_accepts(out));
}

// Times the format can't hold are clamped to its ends, never refused.
TEST(ZipWriter, DosTimesAreClampedToTheFormatsRange) {
  struct Case {
    time_t when;
    uint16_t time, date;
  } cases[] = {
      {0, 0, (0 << 9) | (1 << 5) | 1},  // 1970: 1980-01-01 00:00:00
      {local_time(2150, 6, 1, 12, 0, 0), (23 << 11) | (59 << 5) | 29,
       (127 << 9) | (12 << 5) | 31},  // 2107-12-31 23:59:58
      {local_time(2000, 2, 29, 23, 59, 59), (23 << 11) | (59 << 5) | 29, (20 << 9) | (2 << 5) | 29},
  };
  for (const auto& c : cases) {
    auto [t, d] = archive::dos_time(c.when);
    EXPECT_EQ(t, c.time) << c.when;
    EXPECT_EQ(d, c.date) << c.when;
  }
}

// Each entry's header is patched in place: a sink that is written out of
// order still ends as one well-formed zip, with the UTF-8 flag only on the
// name that needs it.
TEST(ZipWriter, FlagsOnlyNonAsciiNamesAsUtf8) {
  MemorySink sink;
  archive::ZipWriter zip(sink);
  zip.add_bytes("plain.txt", "x", 0);
  zip.add_bytes("naïve.txt", "y", 0);
  zip.add_bytes("bad\xff.txt", "z", 0);  // not UTF-8: kept as its bytes, unflagged
  zip.finish();
  auto flags_at = [&](size_t at) {
    return static_cast<unsigned char>(sink.bytes[at + 6]) | (static_cast<unsigned char>(sink.bytes[at + 7]) << 8);
  };
  ASSERT_EQ(sink.bytes.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_EQ(flags_at(0) & (1 << 11), 0);
  const size_t second = sink.bytes.find(std::string("PK\x03\x04", 4), 4);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(flags_at(second) & (1 << 11), 1 << 11);
  const size_t third = sink.bytes.find(std::string("PK\x03\x04", 4), second + 4);
  ASSERT_NE(third, std::string::npos);
  EXPECT_EQ(flags_at(third) & (1 << 11), 0);
  EXPECT_EQ(sink.bytes.substr(third + 30, 8), "bad\xff.txt");
  kr::testing::TempDir dir;
  kr::testing::write_file(dir / "m.zip", sink.bytes);
  auto entries = read_zip(dir / "m.zip");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].name, "naïve.txt");
  EXPECT_EQ(entries[1].data, "y");
}

}  // namespace
