// The sign-in reset file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "access/access.h"
#include "accounts_db.h"
#include "paths/paths.h"

namespace acc = kr::access;
namespace fs = std::filesystem;
using kr::Value;

namespace {

// Runs the reset file through its whole life: written into the data folder, applied to the
// accounts, then deleted, or left in place when it is refused or can't be deleted. Each test
// writes the file with put, calls apply_reset_file on the shared connection and compares the
// returned user name, the stored account and the presence of the file. The result is the name of
// the account that was reset or made, or nothing when no change was applied.
class ResetFile : public kr::testing::AccessDb {
 protected:
  // The base class has to run first to set up the database; the data folder must then exist before
  // put can write into it.
  void SetUp() override {
    AccessDb::SetUp();
    fs::create_directories(kr::paths::data_dir());
  }
  fs::path file() const { return kr::paths::data_dir() / acc::RESET_FILE; }
  void put(const std::string& text) { kr::testing::write_file(file(), text); }
  int64_t log_entries() { return count("SELECT COUNT(*) FROM activity_log"); }
};

TEST_F(ResetFile, ResetsTheFirstOwner) {
  // The manager and the switched-off owner are added before ann and so have lower ids. Only a
  // choice by both role and active state arrives at ann.
  int64_t manager = add_user("mia", "manager");
  int64_t off_owner = add_user("old", "owner", 0);
  int64_t owner = add_user("ann", "owner");
  // The lock runs to 2999, so the sign-in at the end can succeed only if the reset clears it.
  conn->execute(
      "UPDATE users SET failed_logins = 3, locked_until = '2999-01-01T00:00:00', mfa_on = 1, "
      "mfa_secret = 'ABCD', display_name = 'Ann A' WHERE id = ?",
      {Value(owner)});
  conn->execute("INSERT INTO mfa_devices VALUES ('h', ?, 'x', '2999-01-01T00:00:00')", {Value(owner)});
  conn->commit();
  // Read before the reset, as the check below wants exactly one more than this.
  const Value ver = col(owner, "session_ver");
  // A byte-order mark, Windows line ends and spaces round the password.
  put("\xEF\xBB\xBF  new secret 42  \r\n\r\n");
  EXPECT_EQ(acc::apply_reset_file(*conn), std::string("ann"));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_TRUE(acc::check_password_hash(col(owner, "password_hash").text(), "new secret 42"));
  // The session version goes up by one, while fields the reset has no business with, such as the
  // display name, stay as they were.
  EXPECT_EQ(col(owner, "session_ver").as_int(), ver.as_int() + 1);
  EXPECT_EQ(col(owner, "failed_logins"), Value(int64_t{0}));
  EXPECT_TRUE(col(owner, "locked_until").is_null());
  EXPECT_EQ(col(owner, "mfa_on"), Value(int64_t{0}));
  EXPECT_EQ(col(owner, "display_name"), Value("Ann A"));
  // The remembered device goes along with the second step that was switched off.
  EXPECT_EQ(count("SELECT COUNT(*) FROM mfa_devices"), 0);
  EXPECT_EQ(col(off_owner, "active"), Value(int64_t{0}));
  EXPECT_EQ(col(manager, "password_hash"), Value(kr::testing::CHEAP_HASH));
  auto entry = acc::recent_activity(*conn)[0];
  EXPECT_EQ(entry["username"], Value("(reset file)"));
  EXPECT_EQ(entry["action"], Value("Reset the sign-in password"));
  EXPECT_EQ(entry["target"], Value("ann"));
  // A paused account signs in at once with the new password.
  EXPECT_TRUE(acc::authenticate(*conn, std::string("ann"), std::string("new secret 42")).user);
  // No file: nothing.
  EXPECT_EQ(acc::apply_reset_file(*conn), std::nullopt);
}

TEST_F(ResetFile, NamedAccountsAndNewOwners) {
  int64_t off = add_user("sam", "shipping", 0);
  // The first line is the password, the second the account name; further lines are ignored.
  put("new secret 42\nsam\nignored");
  EXPECT_EQ(acc::apply_reset_file(*conn), std::string("sam"));
  // Naming a switched-off account switches it on again but keeps its role, so sam stays in
  // shipping and doesn't become an owner.
  EXPECT_EQ(col(off, "active"), Value(int64_t{1}));
  EXPECT_EQ(col(off, "role"), Value("shipping"));

  // A valid name that no account has makes a new one, with the owner role.
  put("new secret 42\nnewboss\n");
  EXPECT_EQ(acc::apply_reset_file(*conn), std::string("newboss"));
  EXPECT_EQ(conn->execute("SELECT role FROM users WHERE username = 'newboss'").scalar(), Value("owner"));

  // Leaves sam but no owner at all, so a file without a name finds nobody to reset and an account
  // called "owner" is made instead.
  conn->execute("DELETE FROM users WHERE role = 'owner'");
  conn->commit();
  put("new secret 42");
  EXPECT_EQ(acc::apply_reset_file(*conn), std::string("owner"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE username = 'owner' AND role = 'owner'"), 1);
}

TEST_F(ResetFile, RefusedFilesChangeNothingAndStay) {
  add_user("ann");
  // Refused for the password, the name or the encoding. The name of 41 letters is one over the
  // limit of 40.
  const std::string refused[] = {
      "short\n",
      "\nann\n",
      "",
      "Ann12345\nann12345\n",        // the password is the user name
      "new secret 42\nann smith\n",  // a name no account can have
      std::string("new secret 42\n") + std::string(41, 'x') + "\n",
      "new secret \xFF\xFE 42\n",  // not UTF-8
  };
  for (const auto& text : refused) {
    put(text);
    EXPECT_EQ(acc::apply_reset_file(*conn), std::nullopt) << text;
    EXPECT_TRUE(fs::exists(file()));
  }
  // A refusal leaves no trace in the activity log either.
  EXPECT_EQ(log_entries(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
  // Ann is the only account, and her hash being the seeded one shows that no refused file got as
  // far as her password.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE password_hash = '" + kr::testing::CHEAP_HASH + "'"), 1);
}

// Makes the reset file undeletable while it lives: a read-only folder, or
// for root (who may delete from one anyway) the immutable flag.
class Undeletable {
 public:
  // The file must exist already, since chattr works on the file itself. Deleting a file needs
  // write permission on its folder, which is why the other branch changes the parent.
  explicit Undeletable(fs::path file) : file_(std::move(file)) {
    if (geteuid() != 0) {
      fs::permissions(file_.parent_path(), fs::perms::owner_write, fs::perm_options::remove);
      on_ = true;
    } else {
      // Fails where chattr is missing or the file system has no such flag; on() then stays false
      // and the test can skip.
      on_ = kr::testing::run("chattr +i '" + file_.string() + "' 2>/dev/null").status == 0;
    }
  }
  // Undoes only what the constructor managed to set. Without this, later writes to the file and
  // the clean-up of the folder could fail.
  ~Undeletable() {
    if (!on_) return;
    if (geteuid() != 0)
      fs::permissions(file_.parent_path(), fs::perms::owner_write, fs::perm_options::add);
    else
      kr::testing::run("chattr -i '" + file_.string() + "'");
  }
  bool on() const { return on_; }

 private:
  fs::path file_;
  bool on_ = false;
};

TEST_F(ResetFile, AFileThatCannotBeDeletedIsAppliedOnce) {
  int64_t ann = add_user("ann");
  put("new secret 42\n");
  {
    // Lives only in this block, so the file can be replaced and deleted again after it.
    Undeletable hold(file());
    if (!hold.on()) GTEST_SKIP() << "cannot make a file undeletable here";
    // The reset takes effect and is reported although the file stays behind.
    EXPECT_EQ(acc::apply_reset_file(*conn), std::string("ann"));
    const Value ver = col(ann, "session_ver");
    EXPECT_EQ(acc::apply_reset_file(*conn), std::nullopt);  // the same file again: not applied twice
    // An unchanged session version and a single log entry show that the second call did no work,
    // beyond merely returning nothing.
    EXPECT_EQ(col(ann, "session_ver"), ver);
    EXPECT_EQ(log_entries(), 1);
  }
  EXPECT_TRUE(fs::exists(file()));
  // A different file is applied as usual.
  put("another secret 7\n");
  // New contents are told apart from the file already applied, and this time the deletion works.
  EXPECT_EQ(acc::apply_reset_file(*conn), std::string("ann"));
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
