// Password sign-in with pauses, and checking a signed-in person's password again.
#include <gtest/gtest.h>

#include "access/access.h"
#include "accounts_db.h"
#include "core/clock.h"

namespace acc = kr::access;
using kr::Value;
using kr::testing::at;
using kr::testing::CHEAP_PASSWORD;

namespace {

const std::string WRONG = "That username or password isn't right.";
const std::string BEGUN = "Too many wrong passwords. Try again in 10 minutes.";
const std::string PAUSED = "Too many wrong passwords. Try again in a few minutes.";
const std::string OFF = "This account is switched off. Ask the owner.";

class SignIn : public kr::testing::AccessDb {
 protected:
  std::string try_(const std::string& name, const std::string& pw, std::function<bool(int64_t)> known = nullptr) {
    auto r = acc::authenticate(*conn, name, pw, known);
    EXPECT_FALSE(conn->in_transaction());
    return r.user ? "signed in as " + *r.user->username : r.message.value_or("(no message)");
  }
};

TEST_F(SignIn, FiveWrongTriesGiveTheSameAnswersForRealAndUnknownNames) {
  kr::clock::Pin pin(at(1781000000));
  int64_t ann = add_user("ann");
  for (const std::string name : {"ann", "nobody"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> expected = {WRONG, WRONG, WRONG, WRONG, BEGUN, PAUSED};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(try_(name, "wrong " + std::to_string(i)), expected[i]) << i;
    // During the pause even the right password is refused and nothing is counted.
    EXPECT_EQ(try_(name, CHEAP_PASSWORD), PAUSED);
  }
  EXPECT_EQ(col(ann, "failed_logins"), Value(int64_t{0}));
  EXPECT_EQ(col(ann, "locked_until").text(), kr::clock::now_iso_plus(600));

  // Once the pause has passed, counting starts again from one.
  kr::clock::Pin later(at(1781000000 + 601));
  EXPECT_EQ(try_("ann", "wrong"), WRONG);
  EXPECT_EQ(col(ann, "failed_logins"), Value(int64_t{1}));
  EXPECT_TRUE(col(ann, "locked_until").is_null());
  EXPECT_EQ(try_("nobody", "wrong"), WRONG);
  EXPECT_EQ(try_("ann", CHEAP_PASSWORD), "signed in as ann");
  EXPECT_EQ(col(ann, "failed_logins"), Value(int64_t{0}));
  EXPECT_EQ(col(ann, "last_login_at").text(), kr::clock::now_iso());
}

TEST_F(SignIn, ARightPasswordResetsTheCount) {
  int64_t ann = add_user("ann");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(try_("ann", "wrong"), WRONG);
  EXPECT_EQ(try_("  ann  ", CHEAP_PASSWORD), "signed in as ann");  // trimmed name finds the account
  for (int i = 0; i < 4; ++i) EXPECT_EQ(try_("ann", "wrong"), WRONG);
  EXPECT_EQ(col(ann, "failed_logins"), Value(int64_t{4}));
}

TEST_F(SignIn, KnownBrowserGetsThroughAPause) {
  int64_t ann = add_user("ann");
  for (int i = 0; i < 5; ++i) try_("ann", "wrong");
  const Value until = col(ann, "locked_until");
  std::vector<int64_t> asked;
  auto vouches = [&](int64_t id) {
    asked.push_back(id);
    return true;
  };
  auto stranger = [](int64_t) { return false; };
  EXPECT_EQ(try_("ann", "wrong", vouches), PAUSED);
  EXPECT_TRUE(asked.empty());  // asked only with the right password
  EXPECT_EQ(try_("ann", CHEAP_PASSWORD, stranger), PAUSED);
  EXPECT_EQ(try_("ann", CHEAP_PASSWORD), PAUSED);
  EXPECT_EQ(try_("ann", CHEAP_PASSWORD, vouches), "signed in as ann");
  EXPECT_EQ(asked, std::vector<int64_t>{ann});
  // The pause still holds for every other browser.
  EXPECT_EQ(col(ann, "locked_until"), until);
  EXPECT_EQ(try_("ann", CHEAP_PASSWORD), PAUSED);
}

TEST_F(SignIn, SwitchedOffAccount) {
  int64_t off = add_user("off", "manager", 0);
  EXPECT_EQ(try_("off", CHEAP_PASSWORD, [](int64_t) { return true; }), OFF);
  EXPECT_EQ(col(off, "failed_logins"), Value(int64_t{0}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(try_("off", "wrong"), WRONG);
  EXPECT_EQ(try_("off", "wrong"), BEGUN);
  EXPECT_EQ(try_("off", CHEAP_PASSWORD, [](int64_t) { return true; }), PAUSED);
}

TEST_F(SignIn, UnknownNamesShareOneRecordAcrossCaseAndSpaces) {
  EXPECT_EQ(try_("Ghost", "a"), WRONG);
  EXPECT_EQ(try_(" ghost ", "b"), WRONG);
  EXPECT_EQ(try_("GHOST", "c"), WRONG);
  EXPECT_EQ(try_("ghost", "d"), WRONG);
  EXPECT_EQ(try_("gHost", "e"), BEGUN);
  // An empty or missing name is an unknown name; a missing password is empty text.
  auto r = acc::authenticate(*conn, std::nullopt, std::nullopt);
  EXPECT_EQ(r.message, WRONG);
}

TEST_F(SignIn, ConfirmPassword) {
  int64_t ann = add_user("ann");
  auto gone = acc::confirm_password(*conn, 999, CHEAP_PASSWORD);
  EXPECT_FALSE(gone.first);
  EXPECT_EQ(gone.second, "Sign in again.");
  conn->execute("UPDATE users SET failed_logins = 3 WHERE id = ?", {Value(ann)});
  conn->commit();
  auto right = acc::confirm_password(*conn, ann, CHEAP_PASSWORD);
  EXPECT_TRUE(right.first);
  EXPECT_FALSE(right.second);
  EXPECT_TRUE(conn->in_transaction());  // the caller commits a right password
  conn->rollback();                     // (here it doesn't: the count stays 3)

  const std::string wrong = "Your password isn't right.";
  EXPECT_EQ(acc::confirm_password(*conn, ann, std::string("nope")).second, wrong);
  EXPECT_EQ(col(ann, "failed_logins"), Value(int64_t{4}));
  EXPECT_EQ(acc::confirm_password(*conn, ann, std::string("nope")).second, BEGUN);
  EXPECT_EQ(col(ann, "failed_logins"), Value(int64_t{0}));
  EXPECT_FALSE(col(ann, "locked_until").is_null());
  // Paused: even the right password gets the pause message, and nothing changes.
  EXPECT_EQ(acc::confirm_password(*conn, ann, CHEAP_PASSWORD).second, PAUSED);
  EXPECT_EQ(acc::confirm_password(*conn, ann, std::nullopt).second, PAUSED);
  EXPECT_EQ(col(ann, "failed_logins"), Value(int64_t{0}));
  // Sign-in and confirming count on the same columns.
  EXPECT_EQ(try_("ann", CHEAP_PASSWORD), PAUSED);
}

}  // namespace
