// Signed tokens, the signed session cookie and the cookie-signing key.
//
// A token reads base64url(value) "." base64url(time) "." base64url(mac): the
// value, the second it was signed (big-endian, leading zero bytes dropped)
// and an HMAC-SHA256 over both, keyed by the secret key mixed with a salt, so
// one key serves several cookies that can't stand in for each other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/value.h"

namespace kr::web {

class Signer {
 public:
  explicit Signer(std::string secret);
  // `now` is seconds since the epoch; by default the program's clock.
  std::string sign(std::string_view value, std::string_view salt, std::optional<int64_t> now = {}) const;
  // The value, or nothing when the token is damaged, forged, signed with
  // another salt or older than max_age seconds.
  std::optional<std::string> unsign(std::string_view token, std::string_view salt, int64_t max_age,
                                    std::optional<int64_t> now = {}) const;

 private:
  std::string mac(std::string_view salt, std::string_view payload) const;
  std::string secret_;
  // The session cookie's MAC, signed and checked on most requests: keyed once.
  std::shared_ptr<const crypto::HmacSha256> session_mac_;
};

// The session as the cookie carries it: an ordered map; "_permanent" marks a
// session that outlives the browser.
inline constexpr const char* SESSION_SALT = "cookie-session";
inline constexpr int64_t SESSION_LIFETIME = 30LL * 24 * 3600;
std::string encode_session(const Signer& s, const Map& data);
// A bad, forged or expired cookie gives an empty session.
Map decode_session(const Signer& s, std::string_view cookie);

// The cookie-signing key: derived from the data key when the installation
// has one (and any session.key then removed), else the 48 bytes of
// data_dir/session.key, made on first start with mode 0600. Throws when the
// key file can't be written.
std::string install_secret(const std::filesystem::path& data_dir, const std::optional<std::string>& data_key);

}  // namespace kr::web
