/*
 * Signs and opens update documents, and turns human-readable build stamps into versions that sort
 * correctly as plain text. Signing serialises the payload in one fixed form, signs LABEL followed
 * by that body, and encodes both parts. Opening decodes the two parts and verifies the signature
 * over the bytes as received, and only then parses them, so nothing in a payload is interpreted
 * before its signature holds. Stamps are read strictly from left to right by a small cursor, and a
 * stamp that doesn't fit gives no version instead of an error.
 */
#include "updates/documents.h"

#include <cstdlib>

#include "core/clock.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/text.h"
#include "paths/paths.h"
#include "updates/release_key.h"
#include "updates/seams.h"

namespace kr::updates {

namespace {

const char* DAMAGED = "The update information is damaged.";
const char* NOT_SIGNED = "That update isn't signed by Kestrum, so it won't be installed.";

// Sorted keys at every level, as the signer writes them.
Json sorted(const Json& j) {
  if (j.is_object()) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // Strings compare byte by byte here, so "Z" comes before "a"; a signer using another order
    // would produce a different body.
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    for (const auto& k : keys) out[k] = sorted(j.at(k));
    return out;
  }
  if (j.is_array()) {
    Json out = Json::array();
    // Array items keep their order, since it is part of the data; only objects inside them are
    // rearranged.
    for (const auto& item : j) out.push_back(sorted(item));
    return out;
  }
  return j;
}

std::optional<std::string> member(const Json& doc, const char* name) {
  auto it = doc.find(name);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and slip
  // past this test.
  for (unsigned char c : text)
    if (c >= 0x80) return std::nullopt;
  return crypto::b64url_decode(text);
}

// A cursor over the stamp's text for the hand-written reader below.
struct Cursor {
  // Only a view, so the text must outlive the cursor; version_of keeps it in a local string.
  std::string_view s;
  size_t at = 0;
  void blanks() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  }
  // Stops after `most` digits and leaves the rest unread: "123" read with a most of 2 gives 12,
  // and the 3 then spoils the month. Callers ask for four digits at most, so the int can't
  // overflow.
  std::optional<int> digits(size_t least, size_t most) {
    size_t n = 0;
    int v = 0;
    while (at < s.size() && n < most && s[at] >= '0' && s[at] <= '9') {
      v = v * 10 + (s[at] - '0');
      ++at;
      ++n;
    }
    if (n < least) return std::nullopt;
    return v;
  }
  bool take(char c) {
    if (at < s.size() && s[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  // Returns an empty word without moving when fewer than n characters remain, which matches no
  // month and neither half of the day.
  std::string word(size_t n) {
    if (at + n > s.size()) return {};
    std::string w = text::ascii_lower(s.substr(at, n));
    at += n;
    return w;
  }
};

std::string two(int v) {
  std::string out = std::to_string(v);
  return out.size() < 2 ? "0" + out : out;
}

}  // namespace

std::string canonical_body(const Json& payload) {
  json::DumpOptions opt;
  opt.ensure_ascii = true;
  opt.item_sep = ",";
  opt.key_sep = ":";
  return json::dumps(sorted(payload), opt);
}

Json sign(std::string_view secret, const Json& payload) {
  const std::string body = canonical_body(payload);
  // LABEL is put before the body here and in open_signed; both must use the same one or no
  // signature will verify.
  const std::string sig = crypto::ed25519_sign(secret, std::string(LABEL) + body);
  Json doc = Json::object();
  doc["payload"] = crypto::b64url_encode(body);
  doc["sig"] = crypto::b64url_encode(sig);
  return doc;
}

const std::string& release_key() {
  // Decoded once, on the first call. The result is dereferenced unchecked, so RELEASE_KEY_HEX must
  // be valid hex.
  static const std::string key = *crypto::unhex(RELEASE_KEY_HEX);
  return key;
}

Json open_signed(const Json& document, std::string_view public_key) {
  if (!document.is_object()) throw UpdateError(DAMAGED);
  const auto body = member(document, "payload");
  const auto sig = member(document, "sig");
  if (!body || !sig) throw UpdateError(DAMAGED);
  const std::string_view key = public_key.empty() ? std::string_view(release_key()) : public_key;
  if (!crypto::ed25519_verify(key, std::string(LABEL) + *body, *sig)) throw UpdateError(NOT_SIGNED);
  if (!text::valid_utf8(*body)) throw UpdateError(DAMAGED);
  auto parsed = json::parse(*body);
  if (!parsed) throw UpdateError(DAMAGED);
  return *parsed;
}

std::optional<std::string> version_of(std::optional<std::string_view> stamp) {
  const std::string text = text::strip(stamp.value_or(""));
  Cursor c{text};
  const auto day = c.digits(1, 2);
  if (!day) return std::nullopt;
  c.blanks();
  const std::string mon = c.word(3);
  int month = 0;
  for (int m = 1; m <= 12; ++m)
    if (text::ascii_lower(clock::month_abbr(m)) == mon) month = m;
  if (!month) return std::nullopt;
  c.blanks();
  const auto year = c.digits(4, 4);
  if (!year) return std::nullopt;
  c.blanks();
  if (!c.take(',')) return std::nullopt;
  c.blanks();
  const auto hour = c.digits(1, 2);
  if (!hour || !c.take(':')) return std::nullopt;
  const auto minute = c.digits(1, 2);
  if (!minute) return std::nullopt;
  c.blanks();
  const std::string half = c.word(2);
  // The position check refuses anything left after AM or PM.
  if ((half != "am" && half != "pm") || c.at != text.size()) return std::nullopt;
  if (*hour < 1 || *hour > 12 || *minute > 59 || !clock::valid_day(*year, month, *day)) return std::nullopt;
  // Twelve wraps to zero before the half is added: 12 AM gives 0, 12 PM gives 12 and 1 PM gives
  // 13.
  const int h24 = (*hour % 12) + (half == "pm" ? 12 : 0);
  // Fixed widths make text order equal time order, as callers comparing versions need: "12 Oct
  // 2026, 1:55 PM" becomes "2026-10-12T13:55".
  return std::to_string(*year) + "-" + two(month) + "-" + two(*day) + "T" + two(h24) + ":" + two(*minute);
}

Current current_of(std::optional<std::string> stamp) {
  Current c;
  // Must come before the next line, which moves the stamp away.
  c.version = version_of(stamp ? std::optional<std::string_view>(*stamp) : std::nullopt);
  c.stamp = std::move(stamp);
  return c;
}

Current current() {
  if (auto pinned = seams::pinned_stamp()) return current_of(*pinned);
  return current_of(paths::build_stamp());
}

}  // namespace kr::updates
