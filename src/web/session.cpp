/*
 * Turns a session map into a signed cookie and back, and supplies the key for it. encode_session
 * writes the map as compact JSON and passes it to Signer::sign; decode_session undoes this through
 * Signer::unsign and gives an empty map where a step fails. Both must use the same salt, since the
 * MAC key is derived from it. install_secret has to yield the same bytes on the next start, or
 * cookies already handed out stop verifying.
 */
#include "web/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "core/clock.h"
#include "core/crypto.h"
#include "core/error.h"
#include "core/json.h"
#include "core/log.h"

namespace kr::web {

namespace fs = std::filesystem;

namespace {

// Mixed with the data key to make the cookie-signing key. Never change it:
// a different label signs everyone out.
constexpr std::string_view SESSION_KEY_LABEL = "kestrum-session-key-v1";
static_assert(SESSION_KEY_LABEL.size() == 22);

std::string hmac_sha256(std::string_view key, std::string_view msg) { return crypto::hmac("SHA256", key, msg); }

using crypto::b64url_decode;
using crypto::b64url_encode;
using crypto::random_bytes;

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(clock::now().time_since_epoch()).count();
}

}  // namespace

namespace {

// The salt is joined to a fixed suffix before hashing: "cookie-session" gives HMAC(secret,
// "cookie-sessionsigner"). Changing either part voids the tokens signed so far.
std::string derived_key(const std::string& secret, std::string_view salt) {
  std::string msg(salt);
  msg += "signer";
  return hmac_sha256(secret, msg);
}

}  // namespace

// session_mac_ is built from the member secret_, since the parameter has been moved from by then.
// This needs secret_ declared before session_mac_ in the class.
Signer::Signer(std::string secret)
    : secret_(std::move(secret)),
      session_mac_(std::make_shared<const crypto::HmacSha256>(derived_key(secret_, SESSION_SALT))) {}

std::string Signer::mac(std::string_view salt, std::string_view payload) const {
  // A shortcut only: the stored object has the same derived key that the line below would compute
  // for this salt.
  if (salt == SESSION_SALT) return (*session_mac_)(payload);
  return hmac_sha256(derived_key(secret_, salt), payload);
}

std::string Signer::sign(std::string_view value, std::string_view salt, std::optional<int64_t> now) const {
  int64_t t = now ? *now : now_seconds();
  std::string ts;
  // Leading zero bytes are skipped only while ts is empty, so 256 becomes the two bytes 01 00 and
  // keeps its last zero.
  for (int shift = 56; shift >= 0; shift -= 8) {
    char byte = static_cast<char>((static_cast<uint64_t>(t) >> shift) & 0xFF);
    if (ts.empty() && byte == 0) continue;
    ts += byte;
  }
  std::string payload = b64url_encode(value) + "." + b64url_encode(ts);
  return payload + "." + b64url_encode(mac(salt, payload));
}

std::optional<std::string> Signer::unsign(std::string_view token, std::string_view salt, int64_t max_age,
                                          std::optional<int64_t> now) const {
  size_t last = token.rfind('.');
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(0, last);
  auto sent = b64url_decode(token.substr(last + 1));
  // The MAC covers the encoded text, so it is checked before the time or value is decoded.
  if (!sent || !crypto::compare_digest(*sent, mac(salt, payload))) return std::nullopt;
  size_t dot = payload.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto ts = b64url_decode(payload.substr(dot + 1));
  auto value = b64url_decode(payload.substr(0, dot));
  // Eight bytes fill an int64_t; with more, the loop below would shift the first ones out.
  if (!ts || !value || ts->size() > 8) return std::nullopt;
  int64_t t = 0;
  for (unsigned char c : *ts) t = (t << 8) | c;
  // With max_age 60, a token signed at 1000 passes from 1000 through 1060, and fails at 999 and
  // 1061.
  int64_t current = now ? *now : now_seconds();
  // A signature from the future is as unbelievable as an old one.
  if (current - t > max_age || current < t) return std::nullopt;
  return value;
}

std::string encode_session(const Signer& s, const Map& data) {
  return s.sign(json::dumps_compact(Value(data).to_json()), SESSION_SALT);
}

Map decode_session(const Signer& s, std::string_view cookie) {
  if (cookie.empty()) return {};
  auto raw = s.unsign(cookie, SESSION_SALT, SESSION_LIFETIME);
  if (!raw) return {};
  auto j = json::parse(*raw);
  if (!j || !j->is_object()) return {};
  Value v = Value::from_json(*j);
  return v.as_map();
}

std::string install_secret(const fs::path& data_dir, const std::optional<std::string>& data_key) {
  fs::path file = data_dir / "session.key";
  // An empty data key counts as none. A failed removal is ignored, as the derived key doesn't
  // depend on the file.
  if (data_key && !data_key->empty()) {
    std::error_code ec;
    fs::remove(file, ec);
    return hmac_sha256(*data_key, SESSION_KEY_LABEL);
  }
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (in.good() || in.eof()) {
        // A file under 32 bytes is not used: the code below makes a new key and renames it over
        // this one.
        if (content.size() >= 32) return content;
      }
    }
  }
  fs::create_directories(data_dir);
  std::string key = random_bytes(48);
  // Made under a temporary name with owner-only access from the first byte,
  // then renamed over, so the key is never readable by others nor half-written.
  fs::path tmp = data_dir / ("session.key." + b64url_encode(random_bytes(6)) + ".new");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw kr::Error("can't write the cookie-signing key " + file.string());
  size_t done = 0;
  // write may take only part: after 20 of 48 bytes, the next call asks for the remaining 28.
  while (done < key.size()) {
    ssize_t n = ::write(fd, key.data() + done, key.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      throw kr::Error("can't write the cookie-signing key " + file.string());
    }
    done += static_cast<size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw kr::Error("can't write the cookie-signing key " + file.string());
  }
  return key;
}

}  // namespace kr::web
