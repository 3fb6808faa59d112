// The locked backup file: sizes and piece layout, the round trip, and every
// way a damaged file or a wrong password is told to the operator.
#include "backup_lock/format.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/crypto.h"

namespace lock = kr::backup_lock;
namespace crypto = kr::crypto;

namespace {

// The cases below also spell out 1 MiB by hand, such as the length bytes edited for big_length, so
// changing CHUNK means redoing those edits.
constexpr size_t MiB = lock::CHUNK;
const std::string kPassword = "correct horse";

// A record for kPassword with cheap figures, so the many openings below
// stay quick; the figures of new locks are used where the size matters.
lock::Lock cheap_lock(const std::string& password = kPassword) {
  const std::string salt = crypto::random_bytes(16);
  lock::Lock l;
  l["v"] = 1;
  l["salt"] = crypto::hex(salt);
  // n holds log2 of scrypt's N: 10 gives N = 1024, and with r 8 one derivation takes 128 * 8 *
  // 1024 bytes, 1 MiB.
  l["n"] = 10;
  l["r"] = 8;
  l["p"] = 1;
  // The key derived from the password acts as the X25519 private key and only its public half goes
  // into the record, so locking needs no password while opening does.
  l["pub"] = crypto::hex(*crypto::x25519_public_key(lock::password_key(password, salt, 10, 8, 1)));
  return l;
}

std::string pattern(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  // The top byte is kept because the low byte of this generator repeats every 256 steps, which
  // would make all full 1 MiB pieces identical and hide a swap from the plain-text checks.
  for (auto& c : s) c = static_cast<char>((seed = seed * 1664525 + 1013904223) >> 24);
  return s;
}

// The returned reader keeps a reference to bytes, so the string must outlive it. The position sits
// behind a shared_ptr, so copies of the reader go on from one place. At the end of the bytes it
// returns 0.
lock::Reader from(const std::string& bytes, size_t step = SIZE_MAX) {
  auto at = std::make_shared<size_t>(0);
  // Short reads on purpose: a reader must loop until it has its bytes.
  return [&bytes, at, step](char* buf, size_t n) {
    size_t k = std::min({n, step, bytes.size() - *at});
    std::copy_n(bytes.data() + *at, k, buf);
    *at += k;
    return k;
  };
}

lock::Writer into(std::string& out) {
  return [&out](const char* d, size_t n) { out.append(d, n); };
}

std::string locked(const std::string& plain, const lock::Lock& l) {
  std::string out;
  lock::lock_stream(from(plain), into(out), l);
  return out;
}

struct Opened {
  std::string plain;
  std::string error;  // the LockError's message, empty on success
};

Opened open(const std::string& file, const std::string& password = kPassword) {
  Opened o;
  try {
    // Reads of at most 70000 bytes split a full piece over at least 15 calls. Text written before
    // an error stays in o.plain, which is how the damage cases count what came out.
    lock::unlock_stream(from(file, 70000), into(o.plain), password);
  } catch (const lock::LockError& e) {
    o.error = e.what();
  }
  return o;
}

// Where each piece record starts, read from the layout.
std::vector<size_t> records(const std::string& file) {
  std::vector<size_t> at;
  // A record is one flag byte, four big-endian length bytes, the piece and a 16-byte tag. The
  // lengths are taken on trust, so pass only undamaged files.
  for (size_t i = lock::HEADER_SIZE; i < file.size();) {
    at.push_back(i);
    size_t len = 0;
    // Without the unsigned cast, a byte of 0x80 or more could spread its sign over the whole
    // length.
    for (int k = 1; k <= 4; ++k) len = (len << 8) | static_cast<unsigned char>(file[i + k]);
    i += 5 + len + crypto::GCM_TAG;
  }
  return at;
}

const char* const kNotLocked = "That isn't a locked Kestrum backup.";
const char* const kDamaged = "That backup file is damaged.";
const char* const kIncomplete = "That backup file is incomplete (it was cut off while copying).";
// Expected when the first piece fails its tag, since a wrong key and a changed byte look the same
// there. Once a piece has opened, the key is proven and later failures read as damage.
const char* const kWrongPassword = "That password doesn't open this backup.";

TEST(LockedFormat, SizesPiecesAndTheRoundTrip) {
  const auto l = lock::new_lock(kPassword);
  struct Case {
    size_t size, pieces;
  };
  // Empty text still makes one final piece, and exactly 1 MiB makes one piece, not a full one
  // followed by an empty one.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{MiB, 1}, Case{MiB + 1, 2}, Case{2 * MiB + 5, 3}}) {
    const std::string plain = pattern(c.size, static_cast<uint32_t>(c.size));
    const std::string file = locked(plain, l);
    // The header is 59 bytes and each piece adds 21 (5 of head, 16 of tag): 2 MiB + 5 makes three
    // pieces, so 2097157 + 59 + 63 = 2097279.
    EXPECT_EQ(file.size(), 59 + c.size + 21 * c.pieces) << c.size;
    EXPECT_TRUE(file.starts_with("KRLOCK01"));
    EXPECT_EQ(file.substr(8, 16), *crypto::unhex(l["salt"].get<std::string>()));
    EXPECT_EQ(file.substr(24, 3), std::string("\x10\x08\x01", 3));
    const auto at = records(file);
    ASSERT_EQ(at.size(), c.pieces) << c.size;
    for (size_t i = 0; i < at.size(); ++i) EXPECT_EQ(file[at[i]], i + 1 == at.size() ? 1 : 0) << c.size << " " << i;
    const auto opened = open(file);
    EXPECT_EQ(opened.error, "") << c.size;
    EXPECT_TRUE(opened.plain == plain) << c.size;
  }
}

TEST(LockedFormat, EachFileHasItsOwnKey) {
  const auto l = cheap_lock();
  const std::string plain = pattern(5000);
  const std::string a = locked(plain, l), b = locked(plain, l);
  // Bytes 27 to 58 hold the one-off public key.
  EXPECT_NE(a.substr(27, 32), b.substr(27, 32)) << "the same one-off key twice";
  EXPECT_NE(a.substr(59), b.substr(59));
  EXPECT_EQ(open(a).plain, plain);
  EXPECT_EQ(open(b).plain, plain);
  // The number fills the last bytes big-endian. The length 12 is passed because the literal begins
  // with zero bytes.
  EXPECT_EQ(lock::nonce(0x0102), std::string("\0\0\0\0\0\0\0\0\0\0\x01\x02", 12));
}

// Three full pieces and a short final one, so pieces can be swapped,
// repeated and dropped.
class Damaged : public ::testing::Test {
 protected:
  void SetUp() override {
    plain = pattern(3 * MiB + 10);
    file = locked(plain, l);
    at = records(file);
    ASSERT_EQ(at.size(), 4U);
  }
  std::string piece(size_t i) const {
    return file.substr(at[i], (i + 1 < at.size() ? at[i + 1] : file.size()) - at[i]);
  }
  lock::Lock l = cheap_lock();
  std::string plain, file;
  std::vector<size_t> at;
};

TEST_F(Damaged, EveryDamageHasItsMessageAndOnlyVerifiedPiecesComeOut) {
  struct Case {
    const char* what;
    std::string file;
    const char* error;
    size_t written;  // how many plain bytes reached the target first
  };
  auto flipped = [&](size_t offset, int bit = 0) {
    std::string f = file;
    f[offset] = static_cast<char>(f[offset] ^ (1 << bit));
    return f;
  };
  auto with_byte = [&](size_t offset, char value) {
    std::string f = file;
    f[offset] = value;
    return f;
  };
  const std::string zip = "PK\x03\x04" + std::string(100, 'z');
  // Pieces 1 and 2 are both full and not final, so the swapped file still parses; only a piece's
  // tie to its position can refuse it, after piece 0's 1 MiB is out.
  const std::string swapped = file.substr(0, at[1]) + piece(2) + piece(1) + piece(3);
  const std::string repeated = file.substr(0, at[2]) + piece(1) + file.substr(at[2]);
  const std::string dropped = file.substr(0, at[1]) + file.substr(at[2]);
  std::string big_length = file;
  big_length[at[1] + 2] = 0x10;  // L = 0x00100001 and more: over 1 MiB
  // The length sits 1 to 4 bytes past the flag. A full piece already reads 0x00100000, so this
  // byte takes it to 1048577, one over the limit.
  big_length[at[1] + 4] = 0x01;
  std::string zero_key = file;
  std::fill_n(zero_key.begin() + 27, 32, '\0');
  // Rows with bad header figures expect damage, not a wrong password, and no output. With log2n
  // 10, r 33 would need only about 4 MiB, so it is refused for r itself; r 32 with log2n 17 is
  // refused for its memory, 128 * 32 * 131072 bytes.
  const Case cases[] = {
      {"shorter than the header", file.substr(0, 58), kNotLocked, 0},
      {"nothing at all", "", kNotLocked, 0},
      {"a plain zip", zip, kNotLocked, 0},
      {"only the header", file.substr(0, 59), kIncomplete, 0},
      {"cut inside the first record's head", file.substr(0, 62), kIncomplete, 0},
      {"cut inside the first piece", file.substr(0, 64 + 1000), kIncomplete, 0},
      {"cut inside the first tag", file.substr(0, at[1] - 1), kIncomplete, 0},
      {"cut after a piece that isn't final", file.substr(0, at[1]), kIncomplete, MiB},
      {"cut inside the last piece", file.substr(0, file.size() - 1), kIncomplete, 3 * MiB},
      {"a byte after the final piece", file + "x", kDamaged, 3 * MiB + 10},
      {"a bit of the first piece", flipped(at[0] + 5 + 100), kWrongPassword, 0},
      {"a bit of the salt", flipped(8), kWrongPassword, 0},
      {"a bit of the one-off key", flipped(40, 3), kWrongPassword, 0},
      {"a bit of the second piece", flipped(at[1] + 5 + 7), kDamaged, MiB},
      {"a bit of the last tag", flipped(file.size() - 1, 7), kDamaged, 3 * MiB},
      {"pieces swapped", swapped, kDamaged, MiB},
      {"a piece repeated", repeated, kDamaged, 2 * MiB},
      {"a piece dropped", dropped, kDamaged, MiB},
      {"the last piece not final", with_byte(at[3], 0), kDamaged, 3 * MiB},
      {"a middle piece made final", with_byte(at[1], 1), kDamaged, MiB},
      {"a final flag of 2", with_byte(at[1], 2), kDamaged, MiB},
      {"a length over 1 MiB", big_length, kDamaged, MiB},
      {"log2n 21", with_byte(24, 21), kDamaged, 0},
      {"log2n 9", with_byte(24, 9), kDamaged, 0},
      {"r 33", with_byte(25, 33), kDamaged, 0},
      {"r 32 with log2n 17 (512 MiB)", with_byte(25, 32).replace(24, 1, 1, 17), kDamaged, 0},
      {"p 5", with_byte(26, 5), kDamaged, 0},
      {"p 0", with_byte(26, 0), kDamaged, 0},
      {"a one-off key of all zeros", zero_key, kDamaged, 0},
  };
  for (const auto& c : cases) {
    const auto o = open(c.file);
    EXPECT_EQ(o.error, c.error) << c.what;
    // The exact length matters because the prefix check below would also pass on empty output.
    EXPECT_EQ(o.plain.size(), c.written) << c.what;
    EXPECT_TRUE(plain.starts_with(o.plain)) << c.what << ": bytes that weren't the backup's";
  }
  // Only the capital letter differs, and the file is intact, so this failure comes from the
  // password alone.
  const auto wrong = open(file, "Correct horse");
  EXPECT_EQ(wrong.error, kWrongPassword);
  EXPECT_EQ(wrong.plain, "");
}

TEST_F(Damaged, FiguresAtTheMemoryBoundStillDerive) {
  // log2n 17 with r 8 is exactly 128 MiB: past the check, then the changed
  // header reads as the wrong password.
  std::string f = file;
  f[24] = 17;
  EXPECT_EQ(open(f).error, kWrongPassword);
  // log2n 20 with r 1 passes the check but not scrypt (N must stay under
  // 2^(16 r)): damaged.
  f[24] = 20;
  // This is also 128 MiB (128 * 1 * 2^20), but r 1 limits N to below 65536 and N here is 1048576.
  f[25] = 1;
  EXPECT_EQ(open(f).error, kDamaged);
}

TEST(LockedFormat, OlderFilesKeepTheirOwnPassword) {
  const auto first = cheap_lock("first password");
  const std::string old_file = locked("the old backup", first);
  const auto second = cheap_lock("second password");
  const std::string new_file = locked("the new backup", second);
  // Each file carries its own salt and figures in its header, so a later lock with another
  // password changes nothing for files already written.
  EXPECT_EQ(open(old_file, "first password").plain, "the old backup");
  EXPECT_EQ(open(old_file, "second password").error, kWrongPassword);
  EXPECT_EQ(open(new_file, "second password").plain, "the new backup");
  EXPECT_EQ(open(new_file, "first password").error, kWrongPassword);
}

TEST(LockedFormat, TheWriterRefusesAKeyWithoutASecret) {
  auto l = cheap_lock();
  l["pub"] = std::string(64, '0');
  std::string out;
  EXPECT_THROW(lock::lock_stream(from("plain"), into(out), l), kr::Error);
  // A record with no pub at all must be refused as well, with the same error type.
  l.erase("pub");
  EXPECT_THROW(lock::lock_stream(from("plain"), into(out), l), kr::Error);
}

}  // namespace
