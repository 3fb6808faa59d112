// Locking and opening a big backup, beside a bare AES-256-GCM pass of
// OpenSSL over the same bytes in 1 MiB pieces in the same run (the floor:
// the cipher alone, no header, no piece records, no key exchange).
//
// 1. lock_stream from a file to a file, against the bare pass reading the
//    same file and writing the sealed pieces to a file: wall time (goal:
//    within 1.2x of the bare pass).
// 2. unlock_stream of that locked file, against the bare pass opening the
//    same sealed pieces: wall time, with the one scrypt run of the default
//    figures timed on its own.
// 3. The peak resident memory of each direction at two sizes, which should
//    be about the same (two pieces and a sealed one, plus scrypt's 64 MiB
//    while it runs when opening).
//
// Usage: bench_backup_lock [REPS] [MB] (defaults 5, 1024). The files are
// made in KR_BENCH_DIR (else the system's temporary folder) and removed at
// the end.
#include "backup_lock/backup_lock.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "backup_lock/format.h"
#include "core/crypto.h"
#include "peak_memory.h"
#include "timing.h"

namespace fs = std::filesystem;
namespace lock = kr::backup_lock;
using kr::bench::Clock;
using kr::bench::ms_since;

namespace {

void print(const char* what, const std::vector<double>& ms, double mb) {
  auto s = kr::bench::spread(ms);
  std::printf("  %-34s median %9.1f ms  min %9.1f  max %9.1f  (%6.0f MB/s)\n", what, s.median, s.min, s.max,
              mb / (s.median / 1000.0));
}

int open_in(const fs::path& p) { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC); }
int open_out(const fs::path& p) { return ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }

// Something zip-like to lock: random bytes (a zip of photos doesn't
// compress further either).
void make_input(const fs::path& file, size_t mb) {
  int fd = open_out(file);
  std::mt19937_64 gen(42);
  std::string buf(lock::CHUNK, '\0');
  for (size_t i = 0; i < mb; ++i) {
    for (size_t k = 0; k < buf.size(); k += 8) {
      uint64_t v = gen();
      std::memcpy(buf.data() + k, &v, 8);
    }
    lock::fd_writer(fd)(buf.data(), buf.size());
  }
  ::close(fd);
}

size_t read_full(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t k = ::read(fd, buf + got, n - got);
    if (k <= 0) break;
    got += static_cast<size_t>(k);
  }
  return got;
}

// The floor: OpenSSL's AES-256-GCM over 1 MiB pieces read from `in` and
// written to `out`, with nothing else around it.
void bare_seal(const fs::path& in, const fs::path& out, const std::string& key) {
  int src = open_in(in), dst = open_out(out);
  std::string plain(lock::CHUNK, '\0'), sealed(lock::CHUNK + 16, '\0'), nonce(12, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (uint64_t i = 0;; ++i) {
    size_t n = read_full(src, plain.data(), plain.size());
    if (n == 0) break;
    std::memcpy(nonce.data() + 4, &i, 8);
    int len = 0;
    auto* o = reinterpret_cast<unsigned char*>(sealed.data());
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(nonce.data()));
    EVP_EncryptUpdate(ctx, o, &len, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(n));
    EVP_EncryptFinal_ex(ctx, o + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, o + n);
    lock::fd_writer(dst)(sealed.data(), n + 16);
  }
  EVP_CIPHER_CTX_free(ctx);
  ::close(src);
  ::close(dst);
}

void bare_open(const fs::path& in, const fs::path& out, const std::string& key, size_t total) {
  int src = open_in(in), dst = open_out(out);
  std::string plain(lock::CHUNK, '\0'), sealed(lock::CHUNK + 16, '\0'), nonce(12, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (uint64_t i = 0; total > 0; ++i) {
    size_t n = std::min(total, lock::CHUNK);
    total -= n;
    read_full(src, sealed.data(), n + 16);
    std::memcpy(nonce.data() + 4, &i, 8);
    int len = 0;
    auto* o = reinterpret_cast<unsigned char*>(plain.data());
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                       reinterpret_cast<const unsigned char*>(nonce.data()));
    EVP_DecryptUpdate(ctx, o, &len, reinterpret_cast<const unsigned char*>(sealed.data()), static_cast<int>(n));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + n);
    if (EVP_DecryptFinal_ex(ctx, o + len, &len) != 1) std::abort();
    lock::fd_writer(dst)(plain.data(), n);
  }
  EVP_CIPHER_CTX_free(ctx);
  ::close(src);
  ::close(dst);
}

void lock_file(const fs::path& in, const fs::path& out, const lock::Lock& l) {
  int src = open_in(in), dst = open_out(out);
  lock::lock_stream(lock::fd_reader(src), lock::fd_writer(dst), l);
  ::close(src);
  ::close(dst);
}

void unlock_file(const fs::path& in, const fs::path& out, const std::string& password) {
  int src = open_in(in), dst = open_out(out);
  lock::unlock_stream(lock::fd_reader(src), lock::fd_writer(dst), password);
  ::close(src);
  ::close(dst);
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const size_t mb = argc > 2 ? static_cast<size_t>(std::max(1, std::atoi(argv[2]))) : 1024;
  const char* base = std::getenv("KR_BENCH_DIR");
  const fs::path root =
      fs::path(base ? base : fs::temp_directory_path().c_str()) / ("kr-bench-lock-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const std::string password = "a long backup password";
  const auto record = lock::new_lock(password);
  const std::string key = kr::crypto::random_bytes(32);
  const fs::path plain = root / "plain.zip", locked = root / "locked.krbackup", sealed = root / "bare.sealed",
                 opened = root / "opened.zip";
  make_input(plain, mb);
  // Both passes read and write the same amount, so the page cache serves
  // them alike; one warm-up each first.
  lock_file(plain, locked, record);
  bare_seal(plain, sealed, key);

  std::vector<double> t_lock, t_bare_seal, t_unlock, t_bare_open, t_scrypt;
  for (int i = 0; i < reps; ++i) {
    auto t = Clock::now();
    lock_file(plain, locked, record);
    t_lock.push_back(ms_since(t));
    t = Clock::now();
    bare_seal(plain, sealed, key);
    t_bare_seal.push_back(ms_since(t));
    t = Clock::now();
    unlock_file(locked, opened, password);
    t_unlock.push_back(ms_since(t));
    t = Clock::now();
    bare_open(sealed, opened, key, mb * lock::CHUNK);
    t_bare_open.push_back(ms_since(t));
    t = Clock::now();
    auto k = lock::password_key(password, std::string(16, 's'), lock::LOG2N, lock::R, lock::P);
    t_scrypt.push_back(ms_since(t));
    kr::crypto::wipe(k);
  }
  std::printf("Locking and opening %zu MiB (%d runs)\n", mb, reps);
  print("lock_stream", t_lock, static_cast<double>(mb));
  print("bare AES-256-GCM seal", t_bare_seal, static_cast<double>(mb));
  print("unlock_stream (with one scrypt)", t_unlock, static_cast<double>(mb));
  print("bare AES-256-GCM open", t_bare_open, static_cast<double>(mb));
  print("scrypt N=2^16 r=8 p=1 alone", t_scrypt, 0);
  std::printf("  lock / bare seal: %.2fx   unlock / (bare open + scrypt): %.2fx\n",
              kr::bench::spread(t_lock).median / kr::bench::spread(t_bare_seal).median,
              kr::bench::spread(t_unlock).median /
                  (kr::bench::spread(t_bare_open).median + kr::bench::spread(t_scrypt).median));

  // Resident memory stays flat whatever the size: a tenth of the input
  // against the whole of it.
  const fs::path small = root / "small.zip", small_locked = root / "small.krbackup";
  make_input(small, std::max<size_t>(1, mb / 10));
  lock_file(small, small_locked, record);
  std::printf("Peak resident memory growth (KiB)\n");
  std::printf("  lock   %5zu MiB: %8.0f   %5zu MiB: %8.0f\n", std::max<size_t>(1, mb / 10),
              kr::bench::peak_growth_kib([&] { lock_file(small, root / "m1", record); }), mb,
              kr::bench::peak_growth_kib([&] { lock_file(plain, root / "m2", record); }));
  std::printf("  unlock %5zu MiB: %8.0f   %5zu MiB: %8.0f\n", std::max<size_t>(1, mb / 10),
              kr::bench::peak_growth_kib([&] { unlock_file(small_locked, root / "m3", password); }), mb,
              kr::bench::peak_growth_kib([&] { unlock_file(locked, root / "m4", password); }));
  fs::remove_all(root);
  return 0;
}
