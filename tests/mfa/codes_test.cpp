// Time-based codes, the set-up link, backup codes and remembered-browser tokens.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/crypto.h"
#include "mfa/mfa.h"

namespace mfa = kr::mfa;

namespace {

// Every character of s is one of `chars`.
bool only(const std::string& s, std::string_view chars) { return s.find_first_not_of(chars) == std::string::npos; }
const std::string_view B32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
const std::string_view BACKUP = "abcdefghjkmnpqrstuvwxyz23456789";
const std::string_view URLSAFE = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The RFC 4226 test key "12345678901234567890" in base32.
const std::string RFC = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

TEST(Totp, Rfc4226AndRfc6238Vectors) {
  const char* hotp[] = {"755224", "287082", "359152", "969429", "338314",
                        "254676", "287922", "162583", "399871", "520489"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(mfa::code_at(RFC, i), hotp[i]) << i;
  // RFC 6238 (SHA-1) at its test times, cut to 6 digits.
  struct Case {
    double when;
    const char* code;
  };
  for (auto c : {Case{59, "287082"}, Case{1111111109, "081804"}, Case{1111111111, "050471"}, Case{1234567890, "005924"},
                 Case{2000000000, "279037"}}) {
    EXPECT_EQ(mfa::code_at(RFC, mfa::now_step(c.when)), c.code) << c.when;
    EXPECT_EQ(mfa::check(RFC, c.code, std::nullopt, c.when), mfa::now_step(c.when));
  }
}

TEST(Totp, StepsAndSecretForms) {
  EXPECT_EQ(mfa::now_step(0.0), 0);
  EXPECT_EQ(mfa::now_step(59.9), 1);
  EXPECT_EQ(mfa::now_step(60.0), 2);
  // Lower case and the groups of four give the same key.
  EXPECT_EQ(mfa::_key("gezd gnbv gy3t qojq gezd gnbv gy3t qojq"), mfa::_key(RFC));
  EXPECT_EQ(mfa::_key(RFC), "12345678901234567890");
  // Strict decoding: no 0/1/8, and only lengths base32 allows.
  for (const char* bad : {"GEZDGNB0", "GEZDGNBVG", "GE=ZDGNB", "ABC"})
    EXPECT_THROW(mfa::_key(bad), mfa::BadSecret) << bad;
  std::string s = mfa::new_secret();
  EXPECT_EQ(s.size(), 32u);
  EXPECT_TRUE(only(s, B32));
  EXPECT_EQ(mfa::_key(s).size(), 20u);
  EXPECT_EQ(mfa::spaced(s).size(), 39u);
  EXPECT_EQ(mfa::spaced("ABCDEFGHIJ"), "ABCD EFGH IJ");
  EXPECT_EQ(mfa::spaced(""), "");
}

TEST(Totp, CheckWindowLastStepAndUsed) {
  const double when = 1000 * 30 + 5;  // step 1000
  auto code = [](int64_t step) { return mfa::code_at(RFC, step); };
  // Typed forms: spaces, hyphens, other scripts' digits.
  std::string c = code(1000);
  EXPECT_EQ(mfa::check(RFC, c.substr(0, 3) + " " + c.substr(3), {}, when), 1000);
  EXPECT_EQ(mfa::check(RFC, c.substr(0, 3) + "-" + c.substr(3), {}, when), 1000);
  std::string fullwidth;
  for (char d : c) fullwidth += std::string("\xEF\xBC") + static_cast<char>(0x90 + (d - '0'));
  EXPECT_EQ(mfa::check(RFC, fullwidth, {}, when), 1000);
  EXPECT_EQ(mfa::check(RFC, c + "\xC2\xA0", {}, when), 1000);  // a pasted NBSP
  for (std::string bad : {c.substr(0, 5), c + "1", std::string("abcdef"), std::string()})
    EXPECT_EQ(mfa::check(RFC, bad, {}, when), std::nullopt) << bad;
  EXPECT_EQ(mfa::check("", c, {}, when), std::nullopt);
  // A secret that cannot be decoded matches nothing and raises nothing.
  EXPECT_EQ(mfa::check("NOT-BASE32!", c, {}, when), std::nullopt);

  for (int d = -2; d <= 2; ++d) EXPECT_EQ(mfa::check(RFC, code(1000 + d), {}, when), 1000 + d) << d;
  EXPECT_EQ(mfa::check(RFC, code(1003), {}, when), std::nullopt);
  EXPECT_EQ(mfa::check(RFC, code(997), {}, when), std::nullopt);

  // last_step = now, default rule: now and earlier refused, later taken.
  EXPECT_EQ(mfa::check(RFC, code(1000), 1000, when), std::nullopt);
  EXPECT_EQ(mfa::check(RFC, code(999), 1000, when), std::nullopt);
  EXPECT_EQ(mfa::check(RFC, code(1001), 1000, when), 1001);
  // only_same: only that one step is refused.
  EXPECT_EQ(mfa::check(RFC, code(1000), 1001, when, true), 1000);
  EXPECT_EQ(mfa::check(RFC, code(999), 1001, when, true), 999);
  EXPECT_EQ(mfa::check(RFC, code(1001), 1001, when, true), std::nullopt);
  // used steps are refused with or without last_step.
  EXPECT_EQ(mfa::check(RFC, code(999), {}, when, true, {999}), std::nullopt);
}

TEST(Totp, SetUpLink) {
  EXPECT_EQ(mfa::uri("ABC", "ann"), "otpauth://totp/Kestrum%3Aann?secret=ABC&issuer=Kestrum&digits=6&period=30");
  EXPECT_EQ(mfa::uri("ABC", "ann", std::string()), mfa::uri("ABC", "ann"));
  EXPECT_EQ(mfa::uri("ABC", "a/b", std::string("Acme Labs/Co")),
            "otpauth://totp/Acme%20Labs/Co%3Aa/b?secret=ABC&issuer=Acme+Labs%2FCo&digits=6&period=30");
  EXPECT_EQ(mfa::uri("ABC", "zoë", std::string("Zoë")),
            "otpauth://totp/Zo%C3%AB%3Azo%C3%AB?secret=ABC&issuer=Zo%C3%AB&digits=6&period=30");
}

TEST(Backup, SlowHashMatchesPython) {
  // hashlib.scrypt(b"abcd2345", salt=bytes.fromhex("0011...eeff"), n=16384, r=8, p=1, dklen=32)
  std::string salt = *kr::crypto::unhex("00112233445566778899aabbccddeeff");
  EXPECT_EQ(mfa::_slow("ABCD-2345", salt), "7e5317b2a629723e1b97fb3829a275b0840d8fde1da3052e21e57a2d7c6fa8b8");
  EXPECT_EQ(mfa::_clean(" Ab-cd 23\xE2\x80\x93"
                        "45 "),
            "abcd2345");
}

TEST(Backup, MakeUseAndCount) {
  auto [shown, stored] = mfa::new_backup_codes();
  ASSERT_EQ(shown.size(), 10u);
  for (const auto& c : shown) {
    ASSERT_EQ(c.size(), 9u);
    EXPECT_EQ(c[4], '-');
    EXPECT_TRUE(only(c.substr(0, 4) + c.substr(5), BACKUP)) << c;
  }
  const std::string head = "{\"v\": 2, \"salt\": \"";
  ASSERT_EQ(stored.substr(0, head.size()), head);
  const std::string salt = stored.substr(head.size(), 32);
  EXPECT_TRUE(only(salt, "0123456789abcdef"));
  EXPECT_EQ(stored.substr(head.size() + 32, 14), "\", \"codes\": [\"");
  EXPECT_EQ(stored.substr(stored.size() - 3), "\"]}");
  EXPECT_EQ(mfa::backups_left(stored), 10);

  // A code typed in capitals without its hyphen matches; it works once.
  std::string typed = shown[3].substr(0, 4) + "  " + shown[3].substr(5);
  for (auto& ch : typed) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto [ok, after] = mfa::use_backup(stored, typed);
  ASSERT_TRUE(ok);
  EXPECT_EQ(mfa::backups_left(after), 9);
  EXPECT_NE(after->find("\"salt\": \"" + salt + "\""), std::string::npos);
  auto again = mfa::use_backup(after, shown[3]);
  EXPECT_FALSE(again.first);
  EXPECT_EQ(again.second, after);

  // The others stay, in order; after all are used the set is empty but keeps its salt.
  std::optional<std::string> cur = after;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i == 3) continue;
    auto r = mfa::use_backup(cur, shown[i]);
    ASSERT_TRUE(r.first) << i;
    cur = r.second;
  }
  EXPECT_EQ(*cur, "{\"v\": 2, \"salt\": \"" + salt + "\", \"codes\": []}");
  EXPECT_EQ(mfa::backups_left(cur), 0);
}

TEST(Backup, RefusalsLeaveTheSetUnchanged) {
  auto [shown, stored] = mfa::new_backup_codes();
  for (std::string bad : {shown[0].substr(0, 8), shown[0] + "x"}) {  // 7 and 9 characters once cleaned
    auto r = mfa::use_backup(stored, bad);
    EXPECT_FALSE(r.first);
    EXPECT_EQ(r.second, stored);
  }
  // Missing, empty, unreadable and older-form sets accept nothing and count 0.
  const std::optional<std::string> sets[] = {std::nullopt,
                                             std::string(),
                                             std::string("not json"),
                                             std::string("{\"v\": 2, \"salt\": \"00\"}"),
                                             std::string("{\"v\": 2, \"salt\": \"zz\", \"codes\": []}"),
                                             std::string("[\"ab12\"]")};
  for (const auto& s : sets) {
    auto r = mfa::use_backup(s, "abcd-2345");
    EXPECT_FALSE(r.first);
    EXPECT_EQ(r.second, s);
    EXPECT_EQ(mfa::backups_left(s), 0) << s.value_or("(none)");
  }
}

TEST(Devices, TokensAndExpiry) {
  auto [token, hash] = mfa::device_token();
  EXPECT_EQ(token.size(), 43u);
  EXPECT_TRUE(only(token, URLSAFE));
  EXPECT_EQ(mfa::token_hash(token), hash);
  EXPECT_EQ(mfa::token_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // 2026-03-01 12:00:00 New York time (tests run in that zone): 30 days on
  // the wall clock cross the change to summer time without shifting the hour.
  kr::clock::Pin pin(std::chrono::system_clock::from_time_t(1772384400));
  EXPECT_EQ(mfa::remember_until(), "2026-03-31T12:00:00");
}

}  // namespace
