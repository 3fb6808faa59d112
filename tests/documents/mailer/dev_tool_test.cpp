// kestrum-dev mail from outside, as a person at a server's shell uses it.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/testing.h"

namespace {

// Runs the built kestrum-dev program through the shell and checks its exit status and what it
// prints. An account is saved into a temporary folder and read back, then read and saved again
// with KR_SMTP variables set. Each run is a separate process, so the stored account passes between
// them only through the folder in KR_DATA_DIR.
std::string tool() { return std::string(KR_BINARY_DIR) + "/kestrum-dev"; }

}  // namespace

TEST(MailTool, TheEnvironmentsAccountWinsAndNoPasswordIsShown) {
  if (!std::filesystem::exists(tool())) GTEST_SKIP() << "kestrum-dev not built";
  kr::testing::TempDir dir;
  std::string data = "KR_DATA_DIR='" + (dir / "data").string() + "' ";
  // With password=- the password comes from standard input, given as the second argument, and so
  // stays out of the command. Joining standard error to the output lets the password search below
  // cover both.
  auto saved = kr::testing::run(
      data + tool() + " mail save host=smtp.example.com port=587 from_addr=db@example.com password=- 2>&1",
      "db-password-1\n");
  ASSERT_EQ(saved.status, 0) << saved.out;
  EXPECT_EQ(saved.out, "");
  auto own = kr::testing::run(data + tool() + " mail account 2>&1");
  EXPECT_NE(own.out.find("\"from_addr\": \"db@example.com\""), std::string::npos) << own.out;
  EXPECT_NE(own.out.find("\"has_password\": true"), std::string::npos) << own.out;

  // Put in front of a command, these variables apply to that run alone.
  std::string env =
      "KR_SMTP_HOST=mail.example.net KR_SMTP_PORT=465 KR_SMTP_SECURITY=ssl KR_SMTP_FROM=env@example.net "
      "KR_SMTP_PASSWORD=env-password-2 ";
  auto shown = kr::testing::run(data + env + tool() + " mail account 2>&1");
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out,
            "{\"host\": \"mail.example.net\", \"port\": 465, \"security\": \"ssl\", \"username\": \"\", \"from_name\": "
            "\"\", \"from_addr\": \"env@example.net\", \"bcc_me\": false, \"has_password\": true, \"env\": true}\n");
  // A save is refused while the environment holds the account.
  auto refused = kr::testing::run(data + env + tool() + " mail save host=x.example.com port=25 from_addr=a@b.cd 2>&1");
  EXPECT_EQ(refused.status, 1);
  for (const auto& out : {saved.out, own.out, shown.out, refused.out}) {
    EXPECT_EQ(out.find("db-password-1"), std::string::npos);
    EXPECT_EQ(out.find("env-password-2"), std::string::npos);
  }
  // The stored password is never in the clear in the database file.
  std::string db = kr::testing::read_file(dir / "data" / "kestrum.db");
  EXPECT_EQ(db.find("db-password-1"), std::string::npos);
}
