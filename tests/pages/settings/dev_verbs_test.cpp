// `kestrum-dev settings`: the status lines of a data folder, for the
// implicit owner or a named account, the role matrix as JSON in order, the
// backup folder check, and the Audit Log's record links.
#include <gtest/gtest.h>

#include <filesystem>

#include "access/access.h"
#include "backups/backups_support.h"
#include "core/json.h"
#include "db/db.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;

// The arguments go to a shell as they stand, so callers put single quotes around paths. Error
// output is folded into r.out, which means that a stray warning would break the JSON parsing and
// the exact comparisons below.
kr::testing::RunResult dev(const std::string& args) {
  return kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev settings " + args + " 2>&1");
}

// ordered_json keeps the keys as they were written, where plain nlohmann::json would sort them, so
// the result can be used to check the order of the output.
std::vector<std::string> keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

class DevSettings : public kr::testing::WithDatabase {};

// The same command is run twice, first with sign-in off and no account named, then with sign-in
// required and an account given. The two_step line is absent from the first answer and present in
// the second.
TEST_F(DevSettings, StatusForTheOwnerOrAnAccountAndTheRoleMatrix) {
  const std::string folder = kr::paths::data_dir().string();
  auto r = dev("status '" + folder + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  auto lines = kr::json::parse(r.out);
  ASSERT_TRUE(lines) << r.out;
  EXPECT_EQ((*lines)["users"], nlohmann::ordered_json::parse(R"(["sign-in off", false])"));
  EXPECT_FALSE(lines->contains("two_step"));
  EXPECT_EQ(keys(*lines).front(), "company");
  EXPECT_EQ(keys(*lines).back(), "features");

  {
    // The command is a process of its own and sees only committed rows. The block also lets go of
    // this connection before the command opens the database.
    auto c = kr::db::connect();
    ASSERT_FALSE(kr::access::create_user(*c, std::string("ann"), "correct-horse-9", "owner").problem);
    kr::db::set_meta(*c, "require_login", kr::Value("1"));
    c->commit();
  }
  r = dev("status '" + folder + "' ann");
  ASSERT_EQ(r.status, 0) << r.out;
  lines = kr::json::parse(r.out);
  ASSERT_TRUE(lines) << r.out;
  EXPECT_EQ((*lines)["users"][0], "1 person");
  EXPECT_EQ((*lines)["two_step"][0], "off for you \u00b7 0 of 1 on");
  // An account that doesn't exist ends with status 1, while an unknown verb further down ends with
  // 2, the status for wrong usage.
  EXPECT_EQ(dev("status '" + folder + "' nobody").status, 1);

  r = dev("role-matrix");
  ASSERT_EQ(r.status, 0) << r.out;
  auto matrix = kr::json::parse(r.out);
  ASSERT_TRUE(matrix) << r.out;
  // The roles are compared as a list, so their order counts as well as their names.
  EXPECT_EQ(keys(*matrix),
            (std::vector<std::string>{"owner", "manager", "order_entry", "shipping", "read_only", "sales"}));
  EXPECT_EQ(keys((*matrix)["owner"]).front(), "edit_orders");
  EXPECT_EQ(keys((*matrix)["owner"]).back(), "admin");
  EXPECT_EQ((*matrix)["read_only"]["export"], "optional");
  EXPECT_EQ(dev("bogus").status, 2);
}

}  // namespace

// The backup folder check on a real folder tree: whole parts compared, links
// not followed, a leading ~ taken from HOME.
TEST(DevSettingsFolder, InsideAppFolderComparesWholePartsAndFollowsNoLink) {
  // The command is given the data folder and treats the folder above it as the app folder, which
  // is why app itself and app/beside answer true. "app-old" begins with the same letters but is a
  // different folder, so a plain text prefix test would get it wrong.
  kr::testing::TempDir root;
  const fs::path app = root.path() / "app";
  const fs::path data = app / "data";
  fs::create_directories(data / "inner");
  fs::create_directories(root.path() / "app-old");
  fs::create_directories(root.path() / "home");
  // link/data reaches the real data folder on disk, yet the answer expected is false, because the
  // path is judged by its own parts without resolving the link.
  fs::create_directory_symlink(app, root.path() / "link");
  // The path is passed in single quotes, so the shell leaves the ~ alone and the program has to
  // expand it. With this HOME, "~/../app/backups" becomes root/home/../app/backups, which folds to
  // root/app/backups and lies inside.
  kr::testing::EnvVar home("HOME", (root.path() / "home").string());
  struct Case {
    std::string path;
    const char* answer;
  } cases[] = {
      {app.string(), "true"},
      {data.string(), "true"},
      {(data / "inner" / "deeper").string(), "true"},
      {(app / "beside").string() + "/", "true"},
      {(root.path() / "app-old" / "x").string(), "false"},
      {(root.path() / "app-old" / ".." / "app" / "x").string(), "true"},
      {(root.path() / "link" / "data").string(), "false"},
      {root.path().string(), "false"},
      {"~/../app/backups", "true"},
      {"~/backups", "false"},
  };
  for (const auto& c : cases) {
    auto r = dev("inside-app-folder '" + data.string() + "' '" + c.path + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, std::string(c.answer) + "\n") << c.path;
  }
  EXPECT_EQ(dev("inside-app-folder only-one").status, 2);
}

// Links are worked out from the comma-separated targets of the log rows. "ORD-1, nobody" gives an
// entry for the order and none for the word that matches no record.
TEST_F(DevSettings, ActivityRecordsOfTheLatestRows) {
  {
    auto c = kr::db::connect();
    c->execute("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ada')");
    c->execute("INSERT INTO orders (order_id, order_date, customer_id) VALUES ('ORD-1', '2026-01-01', 'C-1')");
    c->execute(
        "INSERT INTO activity_log (at, action, target, outcome) VALUES ('2026-01-01T09:00:00', 'a', 'C-1', 'ok'), "
        "('2026-01-01T10:00:00', 'b', 'ORD-1, nobody', 'ok')");
    c->commit();
  }
  const std::string folder = kr::paths::data_dir().string();
  // A limit of 1 takes only the newest row, the one from 10:00, so C-1 from the 09:00 row is
  // missing. Without a limit both rows count.
  auto r = dev("activity-records '" + folder + "' 1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "{\"ORD-1\": [\"ORD-1\", \"/orders/ORD-1\", \"for Ada\"]}\n");
  r = dev("activity-records '" + folder + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  auto all = kr::json::parse(r.out);
  ASSERT_TRUE(all) << r.out;
  EXPECT_EQ((*all)["C-1"][1], "/customers/C-1");
  // A limit of 0 is refused instead of being read as "no rows" or "no limit".
  EXPECT_EQ(dev("activity-records '" + folder + "' 0").status, 1);
}
