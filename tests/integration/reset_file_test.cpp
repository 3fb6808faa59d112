// The sign-in reset file, applied by the real server.
#include "core/text.h"
#include "mfa/mfa.h"
#include "signin_server.h"

namespace kr::testing {
namespace reset_file_test {

using ::testing::HasSubstr;

// Drops a reset file into the running server's data folder, makes an ordinary request and looks at
// what became of the file, the account and the activity log. A file that is accepted changes the
// password, switches 2-step off, ends open sessions and is deleted. One that is refused stays in
// place and leaves the old password working.
class ResetPages : public SignInTest {
 protected:
  fs::path file() const { return server->data().data() / "RESET-SIGN-IN.txt"; }
};

TEST_F(ResetPages, AResetFileSetsANewPasswordAndIsRemoved) {
  start();
  auto [shown, stored] = mfa::new_backup_codes();
  access::two_step_set(*conn, owner, "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP", stored, std::nullopt);
  conn->commit();
  Jar b(*server);
  // Landing on the code page proves 2-step is on beforehand; without that, going straight to "/"
  // later would prove nothing.
  ASSERT_EQ(location(sign_in(b, "ann")), "/login/code");

  // A byte order mark, padding spaces and CRLF line ends must all be dropped: the password that
  // works below is the bare "a fresh start 42". The second line names the account.
  write_file(file(), "\xEF\xBB\xBF  a fresh start 42  \r\nann\r\n");
  // The sign-in form applies it before checking the password: the new one works at once.
  auto r = sign_in(b, "ann", "a fresh start 42");
  EXPECT_EQ(location(r), "/") << "2-step is off after a reset";
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(b.get("/")->body, "home:ann");
  Jar old(*server);
  EXPECT_EQ(sign_in(old, "ann")->status, 200) << "the old password is gone";
  auto log = activity();
  ASSERT_GE(log.size(), 1u);
  EXPECT_EQ(log[0], "(reset file)|Reset the sign-in password|ok");
  EXPECT_EQ(conn->execute("SELECT target FROM activity_log WHERE action = 'Reset the sign-in password'").scalar(),
            Value("ann"));

  // Any signed-in page applies a file too, and that signs the account out everywhere.
  write_file(file(), "another new one 7\n");
  // This file has no user name line, yet it resets ann, the one account there is.
  EXPECT_EQ(location(b.get("/")), "/login?next=/");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(location(sign_in(b, "ann", "another new one 7")), "/");
}

TEST_F(ResetPages, AFileTheRulesRefuseChangesNothingAndStays) {
  start();
  struct Case {
    std::string content, why;
  };
  // The two Bob Smith lines differ only in case, so the comparison of password and name has to
  // ignore case.
  for (const Case& c : {Case{"short\n", "too short"}, Case{"", "empty"},
                        Case{"Bob Smith 1234\nbob smith 1234\n", "the password is the user name"},
                        Case{"a fine password 9\nname with spaces\n", "a user name no account may have"},
                        Case{"a fine password 9\n" + std::string(41, 'n') + "\n", "a user name too long"},
                        Case{"\xff\xfe not text\n", "not UTF-8"}}) {
    write_file(file(), c.content);
    // A new jar for each case, so a session from the case before cannot make the sign-in look
    // good.
    Jar b(*server);
    EXPECT_EQ(sign_in(b, "ann")->status, 302) << c.why;
    EXPECT_TRUE(fs::exists(file())) << c.why;
    EXPECT_EQ(conn->execute("SELECT COUNT(*) FROM users").scalar().as_int(), 1) << c.why;
    EXPECT_EQ(conn->execute("SELECT COUNT(*) FROM activity_log WHERE username = '(reset file)'").scalar().as_int(), 0)
        << c.why;
  }
}

}  // namespace reset_file_test
}  // namespace kr::testing
