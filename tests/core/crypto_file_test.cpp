// The SHA-256 of a file read in chunks is the one-shot digest of its bytes,
// whatever the chunk size against the file's, and a file that can't be read
// reports the system's error.
#include <gtest/gtest.h>

#include <system_error>

#include "core/crypto.h"
#include "support/testing.h"

namespace t = kr::testing;

TEST(CryptoFile, ChunkedDigestEqualsOneShot) {
  t::TempDir dir;
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7 % 256);
  t::write_file(dir / "f", bytes);
  t::write_file(dir / "empty", "");
  for (size_t chunk : {size_t(1), size_t(64), size_t(4999), size_t(5000), size_t(1) << 20})
    EXPECT_EQ(kr::crypto::sha256_file_hex((dir / "f").string(), chunk), kr::crypto::sha256_hex(bytes)) << chunk;
  EXPECT_EQ(kr::crypto::sha256_file_hex((dir / "empty").string()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  try {
    kr::crypto::sha256_file_hex((dir / "none").string());
    FAIL() << "a missing file was hashed";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
  try {
    kr::crypto::sha256_file_hex(dir.path().string());
    FAIL() << "a folder was hashed";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EISDIR);
  }
}
