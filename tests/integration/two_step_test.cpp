// 2-step sign-in through the real server: the code page, backup codes,
// remembered browsers and the pending entry's limits.
#include "core/text.h"
#include "mfa/mfa.h"
#include "signin_server.h"

namespace kr::testing {
namespace two_step_test {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string SECRET = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";

class TwoStepPages : public SignInTest {
 protected:
  // 2-step on for ann with a fresh backup set; returns the shown codes.
  std::vector<std::string> two_step_on(const std::string& secret = SECRET) {
    auto [shown, stored] = mfa::new_backup_codes();
    access::two_step_set(*conn, owner, secret, stored, std::nullopt);
    conn->commit();
    return shown;
  }
  std::string code(int64_t offset = 0) { return mfa::code_at(SECRET, mfa::now_step() + offset); }
  std::string flashes(Jar& b) {
    // The next page shows the waiting messages; the home page doesn't, so ask the sign-in page.
    return b.get("/login")->body;
  }
};

TEST_F(TwoStepPages, ACodeFinishesTheSignInAndCanRememberTheBrowser) {
  clock::Pin pin(at(1800300000));
  start();
  two_step_on();
  Jar b(*server);
  auto r = sign_in(b, "ann", CHEAP_PASSWORD, "/orders?x=7");
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(location(r), "/login/code");
  EXPECT_EQ(location(b.get("/")), "/login?next=/") << "a pending entry signs nobody in";
  auto page = b.get("/login/code");
  EXPECT_THAT(page->body, HasSubstr("Remember this browser for 30 days"));

  r = b.post("/login/code", {{"code", "000000"}});
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(r->body, HasSubstr(text::escape_html("That code isn't right.")));

  r = b.post("/login/code", {{"code", code().insert(3, " ")}, {"remember", "1"}});
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(location(r), "/orders?x=7");
  const std::string remembered = "kr_2step_" + std::to_string(owner);
  EXPECT_THAT(b.set_line(remembered), HasSubstr("Max-Age=2592000; Path=/; HttpOnly; SameSite=Lax"));
  EXPECT_TRUE(b.set_line("kr_known_" + std::to_string(owner)).size());
  EXPECT_EQ(b.get("/")->body, "home:ann");
  EXPECT_THAT(flashes(b), Not(HasSubstr("backup code"))) << "a code from the app flashes nothing";

  // Signed out, the remembered browser skips the code.
  b.get("/logout");
  r = sign_in(b, "ann");
  EXPECT_EQ(location(r), "/");
  // Signed out everywhere: this browser is out and asked for a code again.
  access::end_sessions(*conn, owner);
  conn->commit();
  EXPECT_EQ(b.get("/")->status, 302);
  EXPECT_EQ(location(sign_in(b, "ann")), "/login/code");

  EXPECT_EQ(activity(), (std::vector<std::string>{"ann|Sign-in code wrong|denied", "ann|Signed in (2-step)|ok",
                                                  "ann|Signed out|ok", "ann|Signed in|ok"}));
}

TEST_F(TwoStepPages, ABackupCodeWorksOnce) {
  clock::Pin pin(at(1800400000));
  start();
  auto shown = two_step_on();
  Jar b(*server);
  ASSERT_EQ(location(sign_in(b, "ann")), "/login/code");
  b.get("/login/code");
  // Any remember value other than "1" remembers nothing.
  auto r = b.post("/login/code", {{"code", shown[0]}, {"remember", "on"}});
  ASSERT_EQ(location(r), "/");
  EXPECT_EQ(b.set_line("kr_2step_" + std::to_string(owner)), "");
  auto shown_page = b.get("/login")->body;
  EXPECT_THAT(shown_page, HasSubstr("Signed in with a backup code: 9 left."));
  EXPECT_THAT(shown_page, HasSubstr("msg msg-success"));
  EXPECT_EQ(activity().back(), "ann|Signed in (2-step, backup code)|ok");

  b.get("/logout");
  ASSERT_EQ(location(sign_in(b, "ann")), "/login/code");
  b.get("/login/code");
  r = b.post("/login/code", {{"code", shown[0]}});
  EXPECT_EQ(r->status, 200) << "a used backup code is a wrong code";
  // With three left afterwards the message is a warning.
  conn->execute(
      "UPDATE users SET mfa_backup = json_set(mfa_backup, '$.codes', json_array("
      "json_extract(mfa_backup, '$.codes[0]'), json_extract(mfa_backup, '$.codes[1]'),"
      "json_extract(mfa_backup, '$.codes[2]'), json_extract(mfa_backup, '$.codes[3]'))) WHERE id = ?",
      {Value(owner)});
  conn->commit();
  r = b.post("/login/code", {{"code", shown[1]}});
  ASSERT_EQ(r->status, 302);
  auto warned = b.get("/login")->body;
  EXPECT_THAT(warned, HasSubstr("Signed in with a backup code: 3 left."));
  EXPECT_THAT(warned, HasSubstr("msg msg-warning"));
}

TEST_F(TwoStepPages, ThePendingEntryEnds) {
  const int64_t t0 = 1800500000;
  start();
  Jar b(*server);
  EXPECT_EQ(location(b.get("/login/code")), "/login");
  EXPECT_THAT(b.get("/login")->body, HasSubstr("Sign in first."));
  {
    clock::Pin pin(at(t0));
    two_step_on();
    ASSERT_EQ(location(sign_in(b, "ann")), "/login/code");
  }
  {
    clock::Pin pin(at(t0 + 300));
    EXPECT_EQ(b.get("/login/code")->status, 200) << "at exactly five minutes it still counts";
  }
  {
    clock::Pin pin(at(t0 + 301));
    EXPECT_EQ(location(b.post("/login/code", {{"code", code()}})), "/login");
    EXPECT_THAT(b.get("/login")->body,
                HasSubstr(text::escape_html("Sign in again: the code wasn't entered within 5 minutes.")));
  }
  {
    // Sessions ended between the password and the code.
    clock::Pin pin(at(t0 + 1000));
    ASSERT_EQ(location(sign_in(b, "ann")), "/login/code");
    access::end_sessions(*conn, owner);
    conn->commit();
    EXPECT_EQ(location(b.get("/login/code")), "/login");
    EXPECT_THAT(b.get("/login")->body, HasSubstr("Sign in again."));
  }
  {
    // The wrong code that starts the person's pause sends them back to the password.
    clock::Pin pin(at(t0 + 2000));
    ASSERT_EQ(location(sign_in(b, "ann")), "/login/code");
    b.get("/login/code");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.post("/login/code", {{"code", "000000"}})->status, 200);
    EXPECT_EQ(location(b.post("/login/code", {{"code", "000000"}})), "/login");
    EXPECT_THAT(b.get("/login")->body, HasSubstr("Too many wrong codes. Try again in 10 minutes."));
    EXPECT_EQ(location(b.get("/login/code")), "/login");
  }
}

TEST_F(TwoStepPages, ASecretThatCannotBeDecodedStillTakesBackupCodes) {
  clock::Pin pin(at(1800600000));
  start();
  auto shown = two_step_on();
  conn->execute("UPDATE users SET mfa_secret = '!!not base32!!' WHERE id = ?", {Value(owner)});
  conn->commit();
  Jar b(*server);
  ASSERT_EQ(location(sign_in(b, "ann")), "/login/code");
  b.get("/login/code");
  auto r = b.post("/login/code", {{"code", "123456"}});
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(r->body, HasSubstr(text::escape_html("That code isn't right.")));
  EXPECT_EQ(location(b.post("/login/code", {{"code", shown[2]}})), "/");

  // Backup codes kept in the older stored form can't be checked: a wrong code, not a failure.
  b.get("/logout");
  ASSERT_EQ(location(sign_in(b, "ann")), "/login/code");
  conn->execute("UPDATE users SET mfa_backup = '[\"9f86d081884c7d65\"]' WHERE id = ?", {Value(owner)});
  conn->commit();
  b.get("/login/code");
  r = b.post("/login/code", {{"code", "abcd-efgh"}});
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(r->body, HasSubstr(text::escape_html("That code isn't right.")));
}

TEST_F(TwoStepPages, WrongCodesCountAgainstTheAddress) {
  clock::Pin pin(at(1800700000));
  start("the server password");
  two_step_on();
  httplib::Headers from{{"CF-Connecting-IP", "203.0.113.77"}};
  Jar b(*server);
  // The password was right before the address filled up; the code page now refuses.
  ASSERT_EQ(location(sign_in(b, "ann", CHEAP_PASSWORD, "", from)), "/login/code");
  for (int i = 0; i < 10; ++i) site::ip_failed("203.0.113.77");
  b.get("/login/code", from);
  auto r = b.post("/login/code", {{"code", code()}}, from);
  EXPECT_EQ(r->status, 200);
  // The failures and this check fall in the same pinned moment: a full 900 seconds to go.
  EXPECT_THAT(r->body, HasSubstr("Too many sign-in attempts from this network. Try again in 16 minutes."));
  site::ip_forget_all();
  r = b.post("/login/code", {{"code", "000000"}}, from);
  EXPECT_EQ(r->status, 200);
  for (int i = 0; i < 9; ++i) site::ip_failed("203.0.113.77");  // ten with the wrong code
  r = b.post("/login/code", {{"code", code()}}, from);
  EXPECT_THAT(r->body, HasSubstr("Too many sign-in attempts from this network."));
}

}  // namespace two_step_test
}  // namespace kr::testing
