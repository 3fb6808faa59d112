// The backup password's lock record: how it is made, stored and checked.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "backup_lock/backup_lock.h"
#include "core/crypto.h"
#include "db/db.h"
#include "support/fixture.h"

namespace lock = kr::backup_lock;
namespace crypto = kr::crypto;

namespace {

// Makes lock records with new_lock, then checks their JSON text, stores them in the database's
// meta row and spoils them field by field. A record holds a random salt, the scrypt figures and a
// public half derived from the password, so matches has to derive again from the typed password to
// compare. "n" is the exponent: 16 means 65536 rounds and, with r = 8, about 64 MiB of memory.
// That cost is why figures_allowed bounds what a stored record may ask for.
TEST(LockRecord, NewLocksKeepOnlyThePublicHalfInTheirOwnLayout) {
  const auto a = lock::new_lock("correct horse");
  const auto b = lock::new_lock("correct horse");
  const std::regex layout(R"(\{"v": 1, "salt": "[0-9a-f]{32}", "n": 16, "r": 8, "p": 1, "pub": "[0-9a-f]{64}"\})");
  for (const auto& l : {a, b}) EXPECT_TRUE(std::regex_match(kr::json::dumps(l), layout)) << kr::json::dumps(l);
  EXPECT_NE(a["salt"], b["salt"]);
  EXPECT_NE(a["pub"], b["pub"]);
  // The default figures derive: the record's own password matches it.
  EXPECT_TRUE(lock::matches(a, "correct horse"));
  EXPECT_TRUE(lock::matches(b, "correct horse"));
  for (const char* other : {"correct horse ", "Correct horse", ""}) EXPECT_FALSE(lock::matches(a, other)) << other;
}

// No Unicode normalising takes place: the composed é is two bytes and the decomposed one three, so
// text that looks the same gives two different keys.
TEST(LockRecord, ThePasswordIsTakenExactlyAsTyped) {
  // "café" with a composed é and with e + a combining acute accent.
  const std::string composed = "caf\xc3\xa9 secret", decomposed = "cafe\xcc\x81 secret";
  const auto l = lock::new_lock(composed);
  EXPECT_TRUE(lock::matches(l, composed));
  EXPECT_FALSE(lock::matches(l, decomposed));
  const std::string salt(16, 's');
  EXPECT_NE(lock::password_key(composed, salt, 10, 8, 1), lock::password_key(decomposed, salt, 10, 8, 1));
}

TEST(LockRecord, TheFiguresAReaderWillSpendOn) {
  struct Case {
    int log2n, r, p;
    bool allowed;
  };
  // Memory is 128 * r * 2^n bytes: {17, 16, 1} needs 256 MiB and passes, {18, 16, 1} needs 512 MiB
  // and doesn't. {21, 1, 1} also needs 256 MiB, so there the exponent itself is what is refused.
  const Case cases[] = {{16, 8, 1, true},  {10, 1, 1, true},  {20, 1, 1, true},  {17, 8, 4, true},
                        {9, 8, 1, false},  {21, 1, 1, false}, {16, 0, 1, false}, {16, 33, 1, false},
                        {16, 8, 0, false}, {16, 8, 5, false}, {17, 16, 1, true}, {18, 16, 1, false}};
  for (const auto& c : cases)
    EXPECT_EQ(lock::figures_allowed(c.log2n, c.r, c.p), c.allowed) << c.log2n << " " << c.r << " " << c.p;
  // Over the bound the derivation is refused before scrypt runs; at it,
  // scrypt is given the memory it needs.
  EXPECT_THROW(lock::password_key("pw", "salt", 17, 32, 1), kr::Error);
  EXPECT_EQ(lock::password_key("pw", "salt", 17, 8, 1).size(), 32U);
}

class LockStore : public kr::testing::FreshDb {};

TEST_F(LockStore, LoadAndSaveThroughTheMetaRow) {
  EXPECT_FALSE(lock::load(*conn)) << "no row";
  meta("backup_lock", "{");
  EXPECT_FALSE(lock::load(*conn)) << "not JSON";

  auto l = lock::new_lock("pw");
  l["set_on"] = "2026-12-20";
  lock::save(*conn, l);
  conn->commit();
  const std::string stored = kr::db::get_meta(*conn, "backup_lock").text_or_empty();
  EXPECT_TRUE(stored.ends_with(R"(, "set_on": "2026-12-20"})")) << stored;
  auto back = lock::load(*conn);
  ASSERT_TRUE(back);
  std::vector<std::string> keys;
  for (auto it = back->begin(); it != back->end(); ++it) keys.push_back(it.key());
  // This order isn't alphabetical, so it shows that the fields keep the order they were written
  // in.
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "salt", "n", "r", "p", "pub", "set_on"}));
  EXPECT_TRUE(lock::matches(*back, "pw"));

  // No record and an empty object both mean "no password". The good record is saved first each
  // time, so there is a row for the second save to remove.
  for (const auto& off : {std::optional<lock::Lock>(), std::optional<lock::Lock>(lock::Lock::object())}) {
    lock::save(*conn, l);
    lock::save(*conn, off);
    conn->commit();
    EXPECT_FALSE(kr::db::meta_row(*conn, "backup_lock"));
    EXPECT_FALSE(lock::load(*conn));
  }
}

TEST(LockRecord, ARecordWithoutAUsablePublicHalfIsRefused) {
  const auto good = lock::new_lock("pw");
  struct Case {
    const char* what;
    std::function<void(lock::Lock&)> spoil;
  };
  // Each case breaks one thing: 30 hex digits are valid but only 15 bytes, while 32 times 'g' has
  // the right length and the wrong characters.
  const Case cases[] = {
      {"no salt", [](lock::Lock& l) { l.erase("salt"); }},
      {"a short salt", [](lock::Lock& l) { l["salt"] = std::string(30, 'a'); }},
      {"a salt that isn't hex", [](lock::Lock& l) { l["salt"] = std::string(32, 'g'); }},
      {"n as text", [](lock::Lock& l) { l["n"] = "16"; }},
      {"n as a real", [](lock::Lock& l) { l["n"] = 16.5; }},
      {"no r", [](lock::Lock& l) { l.erase("r"); }},
      {"p over the bound", [](lock::Lock& l) { l["p"] = 5; }},
      {"n over the bound", [](lock::Lock& l) { l["n"] = 21; }},
      {"a short pub", [](lock::Lock& l) { l["pub"] = std::string(62, 'a'); }},
      {"pub as a number", [](lock::Lock& l) { l["pub"] = 7; }},
      {"not an object",
       [](lock::Lock& l) {
         l = lock::Lock::array({1, 2});
       }},
  };
  // matches must throw here, not return false, or a damaged record would look like a mistyped
  // password.
  for (const auto& c : cases) {
    auto l = good;
    c.spoil(l);
    EXPECT_THROW(lock::public_half(l), kr::Error) << c.what;
    EXPECT_THROW(lock::matches(l, "pw"), kr::Error) << c.what;
  }
  // The unspoiled record passes, so the errors above come from the spoiling alone.
  EXPECT_NO_THROW(lock::public_half(good));
}

}  // namespace
