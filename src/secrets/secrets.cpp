/*
 * Finds or makes the data key and uses it to turn secrets into storable text and back. data_key
 * looks at the environment first and then, where wanted, at a key file that is made once and
 * remembered by its time and size. lock hashes that key into a Fernet key and encrypts, or uses
 * plain base64 when there is none; unlock reverses either form and answers failure with an empty
 * string. The database functions at the end build on these two, rewrite rows in place and leave
 * the commit to the caller.
 */
#include "secrets/secrets.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "core/clock.h"
#include "core/crypto.h"
#include "core/error.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "db/connection.h"
#include "paths/paths.h"

namespace kr::secrets {

namespace fs = std::filesystem;

namespace {

// ---- the data key ----

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// A value shorter than 32 characters after trimming counts as not set, and data_key goes on to the
// key file.
std::optional<std::string> key_from_env() {
  std::string k = text::strip(env("KR_DATA_KEY"));
  if (text::length(k) >= 32) return k;
  return std::nullopt;
}

bool keyfile_wanted() { return paths::mac_app() || env("KR_KEYFILE") == "1"; }

fs::path keyfile_path() { return paths::data_dir() / KEYFILE_NAME; }

// Held by keyfile() from the stat to the end, so threads of this process neither touch the
// key_seen map at once nor race to make the file. Against other processes the link in make_keyfile
// does the work.
std::mutex g_key_lock;
// A key as last read from its file, good only while the file's modification time and size both
// stay the same.
struct Seen {
  int64_t mtime_ns = 0;
  int64_t size = 0;
  std::string key;
};
std::map<std::string, Seen>& key_seen() {
  static std::map<std::string, Seen> seen;
  return seen;
}

// Closes its descriptor on leaving scope, so early returns need no close of their own. Don't copy
// one: both copies would close the same descriptor.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Stripping takes off the line end that make_keyfile writes. A read error, bytes that aren't UTF-8
// or too few characters give none, never part of a key.
std::optional<std::string> read_keyfile(const fs::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::nullopt;
  std::string data;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  if (!text::valid_utf8(data)) return std::nullopt;
  std::string key = text::strip(data);
  if (text::length(key) < 32) return std::nullopt;
  return key;
}

bool write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Puts the finished temporary file in place under `path` without ever
// replacing an existing file. Returns 0 or the errno of the failure.
int place_without_replacing(const fs::path& tmp, const fs::path& path) {
  // link fails with EEXIST when the name is taken, so checking and placing are one atomic step.
  // Only the errors that mean links aren't possible here go on to the rename below.
  if (::link(tmp.c_str(), path.c_str()) == 0) return 0;
  int err = errno;
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP) return err;
  // A file system without hard links: a rename that refuses to replace.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

// Makes the key file: the whole key is written and flushed under a
// temporary name, then linked into place, so the key file is never seen
// empty or half-written and an existing one is never overwritten. When
// another process got there first, its key is the one to use.
std::optional<std::string> make_keyfile(const fs::path& path) {
  std::string key, tmp_name;
  try {
    key = crypto::token_urlsafe(48);
    tmp_name = path.string() + "." + crypto::hex(crypto::random_bytes(4)) + ".new";
  } catch (...) {
    return std::nullopt;
  }
  fs::path tmp(tmp_name);
  std::optional<std::string> answer;
  bool made_tmp = false;
  int err = 0;
  {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::nullopt;
    // O_EXCL refuses a name that exists, and mode 0600 holds from creation. The block around this
    // closes the file before it is linked into place.
    Fd f{::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600)};
    if (f.fd < 0) {
      err = errno;
    } else {
      made_tmp = true;
      // Flushed before the link, or a crash could leave the final name on data that never reached
      // the disk. EIO covers an errno of 0, because err == 0 means success below.
      if (!write_all(f.fd, key + "\n") || ::fsync(f.fd) != 0) err = errno ? errno : EIO;
    }
  }
  if (made_tmp && err == 0) {
    err = place_without_replacing(tmp, path);
    if (err == 0) {
      answer = key;
      // Flushes the directory too, so that the new name survives a crash; a failure is ignored, as
      // the key is already in place.
      Fd dir{::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
      if (dir.fd >= 0) ::fsync(dir.fd);
    }
  }
  // Another process placed its file after the stat in keyfile(), so its key is returned and the
  // one made here is dropped.
  if (!answer && err == EEXIST) answer = read_keyfile(path);
  // After a link this removes the second name and leaves the key file; after a rename the
  // temporary name is already gone and nothing happens.
  if (made_tmp) ::unlink(tmp.c_str());
  return answer;
}

std::optional<std::string> keyfile() {
  fs::path path = keyfile_path();
  std::lock_guard<std::mutex> lock(g_key_lock);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only a missing file leads to a new key. After any other stat error a key may well exist, and
    // secrets locked with it could not be read with a new one.
    if (errno == ENOENT) return make_keyfile(path);
    return std::nullopt;
  }
  int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  int64_t size = static_cast<int64_t>(st.st_size);
  auto& seen = key_seen();
  auto it = seen.find(path.string());
  // Unchanged since the last read, so the file isn't opened. A failed read isn't remembered and is
  // tried again on the next call.
  if (it != seen.end() && it->second.mtime_ns == mtime_ns && it->second.size == size) return it->second.key;
  auto key = read_keyfile(path);
  if (!key) {
    log::warning("the data key file can't be read or is damaged: " + path.string());
    return std::nullopt;
  }
  seen[path.string()] = Seen{mtime_ns, size, *key};
  return key;
}

// ---- locking ----

// Derivation constant, not a secret: 23 characters and a NUL.
const std::string kLockLabel("kestrum locked secret 1\0", 24);

// Hashing gives the 32 bytes a Fernet key needs, whatever the data key's length. Changing the
// label or the order would make the "key1:" values already stored unreadable.
std::string fernet_key(const std::string& data_key) {
  return crypto::b64url_encode(crypto::sha256(kLockLabel + data_key), true);
}

// Cuts at the first colon; without one the whole text is the kind and the body is empty. Both
// views point into `stored`, which must outlive them.
std::pair<std::string_view, std::string_view> split_kind(std::string_view stored) {
  auto colon = stored.find(':');
  if (colon == std::string_view::npos) return {stored, {}};
  return {stored.substr(0, colon), stored.substr(colon + 1)};
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

std::string fernet_keys(std::string_view key, std::string* encryption) {
  auto raw = crypto::b64url_decode(key);
  if (!raw || raw->size() != 32) throw kr::Error("Fernet key must be 32 url-safe base64-encoded bytes.");
  *encryption = raw->substr(16);
  return raw->substr(0, 16);
}

std::string be64(uint64_t v) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8) out[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
  return out;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::optional<std::string> data_key() {
  if (auto k = key_from_env()) return k;
  if (!keyfile_wanted()) return std::nullopt;
  try {
    return keyfile();
  } catch (...) {
    return std::nullopt;
  }
}

bool key_travels() { return key_from_env().has_value(); }

// ---- Fernet ----

namespace fernet {

std::string encrypt_at(std::string_view key, std::string_view data, uint64_t unix_time, std::string_view iv) {
  std::string enc;
  std::string sign = fernet_keys(key, &enc);
  if (iv.size() != 16) throw kr::Error("Fernet needs a 16-byte IV.");
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  // CBC padding adds 1 to 16 bytes, so 16 spare ones are enough: 10 bytes of data become 16, and
  // 16 become 32. The resize below cuts to the true length.
  std::string ct(data.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes(enc), bytes(iv)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(ct.data()), &n1, bytes(data),
                        static_cast<int>(data.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(ct.data()) + n1, &n2) != 1)
    throw kr::Error("Fernet encryption failed.");
  ct.resize(static_cast<size_t>(n1 + n2));
  // The signature covers all that stands before it: 1 version byte, 8 of time, 16 of IV and the
  // ciphertext. For 10 bytes of data that is 41, or 73 with the HMAC.
  std::string basic = std::string(1, '\x80') + be64(unix_time) + std::string(iv) + ct;
  return crypto::b64url_encode(basic + crypto::hmac("SHA256", sign, basic), true);
}

std::string encrypt(std::string_view key, std::string_view data) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(clock::now().time_since_epoch()).count();
  return encrypt_at(key, data, static_cast<uint64_t>(now), crypto::random_bytes(16));
}

std::optional<std::string> decrypt(std::string_view key, std::string_view token) {
  std::string enc;
  std::string sign = fernet_keys(key, &enc);
  auto raw = crypto::b64url_decode(token);
  // version, time, IV, at least one block, HMAC
  if (!raw || raw->size() < 1 + 8 + 16 + 16 + 32 || static_cast<unsigned char>((*raw)[0]) != 0x80) return std::nullopt;
  std::string_view all(*raw);
  std::string_view body = all.substr(0, all.size() - 32), mac = all.substr(all.size() - 32);
  // The signature is checked before anything is decrypted, so a wrong key or a changed byte ends
  // here.
  std::string want = crypto::hmac("SHA256", sign, body);
  if (!crypto::compare_digest(want, mac)) return std::nullopt;
  // The offsets follow encrypt_at: the IV starts after version and time (1 + 8 = 9), the
  // ciphertext after the IV (25).
  std::string_view iv = body.substr(9, 16), ct = body.substr(25);
  if (ct.size() % 16 != 0) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  std::string out(ct.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, bytes(enc), bytes(iv)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n1, bytes(ct),
                        static_cast<int>(ct.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) != 1)
    return std::nullopt;
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

}  // namespace fernet

// ---- stored secrets ----

std::string lock(std::string_view secret) {
  if (auto key = data_key()) return "key1:" + fernet::encrypt(fernet_key(*key), secret);
  return "b64:" + crypto::b64encode(secret);
}

std::string unlock(std::string_view stored) {
  try {
    auto [kind, body] = split_kind(stored);
    if (kind == "key1") {
      auto key = data_key();
      if (!key || !text::is_ascii(body)) return {};
      auto plain = fernet::decrypt(fernet_key(*key), body);
      if (!plain || !text::valid_utf8(*plain)) return {};
      return *plain;
    }
    auto raw = crypto::b64decode_lenient(body);
    if (!raw) return {};
    if (kind == "b64" && text::valid_utf8(*raw)) return *raw;
    return {};  // "dpapi" can't be opened here; unknown kinds are nothing
  } catch (...) {
    return {};
  }
}

bool locked_away(std::string_view stored) {
  if (stored.empty()) return false;
  return text::starts_with(stored, "key1:") && unlock(stored).empty();
}

// ---- 2-step secrets and relocking ----

namespace {

bool is_stored_form(std::string_view saved) {
  auto kind = split_kind(saved).first;
  return kind == "key1" || kind == "b64" || kind == "dpapi";
}

}  // namespace

// A saved value without one of the three known kinds before its first colon is taken as plain text
// and returned as it is.
std::string mfa_secret(std::string_view saved) {
  if (!saved.empty() && is_stored_form(saved)) return unlock(saved);
  return std::string(saved);
}

// An empty secret stays empty instead of becoming a token, so the query in relock can still pass
// over users who have none.
std::string lock_mfa(std::string_view secret) {
  if (key_travels() && !secret.empty()) return lock(secret);
  return std::string(secret);
}

int unlock_mfa_for_moving(db::Connection& conn) {
  if (key_travels()) return 0;
  std::vector<db::Row> rows;
  try {
    rows = conn.execute("SELECT id, mfa_secret FROM users WHERE mfa_secret LIKE 'key1:%'").fetchall();
  } catch (const db::DbError&) {
    return 0;  // a database from before 2-step sign-in
  }
  int count = 0;
  for (const auto& row : rows) {
    std::string plain = unlock(row[1].str());
    // This copy can't open the value, so it stays locked; writing the empty answer back would wipe
    // it.
    if (plain.empty()) continue;
    conn.execute("UPDATE users SET mfa_secret = ? WHERE id = ?", {Value(plain), row[0]});
    ++count;
  }
  return count;
}

int relock(db::Connection& conn) {
  if (!data_key()) return 0;
  int count = 0;
  std::vector<db::Row> users;
  try {
    users =
        conn.execute("SELECT id, mfa_secret FROM users WHERE mfa_secret IS NOT NULL AND mfa_secret <> ''").fetchall();
  } catch (const db::DbError&) {
    // an older database: no 2-step secrets to look at
  }
  // Matches lock_mfa: with a key from the key file, 2-step secrets are left as they are and only
  // the meta rows below are handled.
  if (key_travels()) {
    for (const auto& row : users) {
      std::string saved = row[1].str();
      if (text::starts_with(saved, "key1:")) continue;
      conn.execute("UPDATE users SET mfa_secret = ? WHERE id = ?", {Value(lock(mfa_secret(saved))), row[0]});
      ++count;
    }
  }
  for (const auto& row : secret_meta_rows(conn)) {
    const std::string& k = row.key;
    const std::string& text_v = row.value;
    // An empty member means the whole value is the secret; otherwise the value is JSON and the
    // secret is one string inside it.
    if (row.member.empty()) {
      if (!text_v.empty() && text::starts_with(text_v, "b64:")) {
        conn.execute("UPDATE meta SET v = ? WHERE k = ?", {Value(lock(unlock(text_v))), Value(k)});
        ++count;
      }
      continue;
    }
    if (text_v.empty()) continue;
    auto parsed = json::parse(text_v);
    if (!parsed || !parsed->is_object()) continue;
    auto it = parsed->find(row.member);
    if (it == parsed->end() || !it->is_string()) continue;
    std::string secret = it->get<std::string>();
    if (!text::starts_with(secret, "b64:")) continue;
    *it = lock(unlock(secret));
    conn.execute("UPDATE meta SET v = ? WHERE k = ?", {Value(json::dumps(*parsed)), Value(k)});
    ++count;
  }
  return count;
}

std::vector<SecretRow> secret_meta_rows(db::Connection& conn) {
  std::vector<SecretRow> out;
  auto rows = conn.execute(
                      "SELECT k, v FROM meta WHERE k = 'email_password' OR k = 'woo_settings' "
                      "OR k LIKE 'woo_settings:%' OR k = 'ezformz_settings'")
                  .fetchall();
  for (const auto& row : rows) {
    SecretRow r;
    r.key = row[0].str();
    r.value = row[1].text_or_empty();
    // email_password takes neither branch and keeps its empty member. A new kind of row must be
    // added both to the query and here, or relock passes it by.
    if (r.key == "ezformz_settings")
      r.member = "key";
    else if (r.key != "email_password")
      r.member = "secret";
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace kr::secrets
