// The full backup zip: its entries, its guide, and the database copy with
// the secrets (and for a Manager the sign-ins) left out.
#include "backups/full_backup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "access/access.h"
#include "backups/backups.h"
#include "backups/backups_support.h"
#include "backups/services.h"
#include "core/clock.h"
#include "exchange/archive/zip_test_support.h"
#include "exchange/archive/zip_writer.h"
#include "secrets/secrets.h"

namespace fs = std::filesystem;
namespace backups = kr::backups;
namespace db = kr::db;
using kr::Value;
using kr::testing::write_file;

namespace {

// Seeds a database with stored secrets and two users' sign-ins, writes the full backup to a zip
// and inspects what came out. archive produces the entries, copy_of opens the database among them,
// and meta_of reads single settings from that copy or from the live database. Tests compare the
// copy with what SetUp stored, so the seeded values and the expected ones have to change together.
// The backup folder is also checked, since a temporary database copy must not outlive the call.
class FullBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    db::set_schema_path(kr::paths::schema_path());
    conn = kr::upgrade::init_db();
    auto meta = [&](const std::string& k, const std::string& v) {
      conn->execute("INSERT OR REPLACE INTO meta (k, v) VALUES (?, ?)", {Value(k), Value(v)});
    };
    meta("woo_settings", R"({"url": "https://a.example", "key": "ck_a", "secret": "b64:c2VjcmV0", "on": true})");
    meta("woo_settings:2", R"({"url": "https://b.example", "secret": "b64:b3RoZXI=", "key": "ck_b", "tags": [1, 2]})");
    // Settings that don't parse, and a secret that is null, have nothing to take out; both must
    // come through unchanged instead of stopping the backup.
    meta("woo_settings:3", "not json {");
    meta("woo_settings:4", R"({"url": "https://c.example", "secret": null})");
    meta("ezformz_settings", R"({"team": "Ünïcode", "key": "b64:ZXo=", "form": 7})");
    meta("email_password", "b64:cHc=");
    meta("email_settings", R"({"host": "smtp.example"})");
    meta("two_step_setup:1", "JBSWY3DP");
    // Each password is "pw-" plus the user name, which lets a later test rebuild it from the row
    // alone.
    for (const char* name : {"ann", "bo"})
      conn->execute(
          "INSERT INTO users (username, password_hash, role, mfa_on, mfa_secret, mfa_backup, session_ver) "
          "VALUES (?, ?, 'owner', 1, 'JBFHX9CSUMMI2IFV', '[\"h1\"]', 3)",
          {Value(name), Value(kr::access::hash_password(std::string("pw-") + name))});
    conn->execute("INSERT INTO mfa_devices (token_hash, user_id) VALUES ('t1', 1)");
    conn->commit();
  }
  void TearDown() override {
    if (conn) conn->close();
  }

  // Writes the archive to a file and reads it back.
  std::vector<kr::testing::ZipEntry> archive(bool sign_ins = true) {
    const fs::path out = data.path() / "out.zip";
    int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    {
      // The inner block ends the sink's life before its descriptor is closed.
      kr::archive::FdSink sink(fd);
      backups::write_archive(sink, sign_ins);
    }
    ::close(fd);
    EXPECT_TRUE(kr::testing::unzip_accepts(out));
    return kr::testing::read_zip(out);
  }

  // The database entry, written out and opened.
  std::unique_ptr<db::Connection> copy_of(const std::vector<kr::testing::ZipEntry>& entries) {
    EXPECT_EQ(entries.front().name, "kestrum.db");
    write_file(data.path() / "copy.db", entries.front().data);
    return db::Connection::open(data.path() / "copy.db");
  }

  // A row that is gone reads "<missing>", which keeps it apart from a row that holds empty text.
  std::string meta_of(db::Connection& c, const std::string& k) {
    auto row = c.execute("SELECT v FROM meta WHERE k = ?", {Value(k)}).fetchone();
    return row ? (*row)[0].text_or_empty() : "<missing>";
  }

  // Declared before conn, so the folder is destroyed after the connection to the database inside
  // it.
  kr::testing::DataDir data;
  std::unique_ptr<db::Connection> conn;
};

TEST_F(FullBackup, EntriesInOrderWithTheGuideByteForByte) {
  write_file(kr::paths::coa_dir() / "top.pdf", "top");
  write_file(kr::paths::coa_dir() / "LOT-1" / "report.pdf", "report");
  // Left out of the archive: a .part file is a half-written one. The hidden file on the next line
  // is an ordinary file and does go in.
  write_file(kr::paths::coa_dir() / "LOT-1" / "report.pdf.part", "half");
  write_file(kr::paths::coa_dir() / "LOT-1" / "deeper" / ".hidden", "h");
  write_file(kr::paths::receipt_dir() / "2026-10" / "r é.pdf", "receipt");
  write_file(data.path() / "outside.txt", "secret outside");
  // Neither link may be followed: the first would bring in a file from outside the COA folder, the
  // second the whole data folder, which would carry the live database with its secrets.
  fs::create_symlink(data.path() / "outside.txt", kr::paths::coa_dir() / "planted.pdf");
  fs::create_directory_symlink(data.path(), kr::paths::coa_dir() / "linked");
  write_file(kr::paths::branding_dir() / "logo.png", "png");
  // The guide states the time of the backup, so the clock has to stand still for a byte-for-byte
  // comparison.
  kr::clock::Pin pin(kr::testing::local_noon(2026, 7, 1));

  auto entries = archive();
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // The database, three COA files, one receipt, the logo and the guide make seven; the .part file
  // and both links are missing. The guide's own counts (3, 1 and 0) must agree with this.
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(names[0], "kestrum.db");
  // The COA folder's own file comes before its sub-folders', at any depth.
  EXPECT_EQ(names[1], "COAs/top.pdf");
  EXPECT_EQ(names[2], "COAs/LOT-1/report.pdf");
  EXPECT_EQ(names[3], "COAs/LOT-1/deeper/.hidden");
  EXPECT_EQ(names[4], "Receipts/2026-10/r é.pdf");
  EXPECT_EQ(names[5], "branding/logo.png");
  EXPECT_EQ(names[6], "BACKUP_INFO.txt");
  EXPECT_EQ(entries[2].data, "report");
  EXPECT_EQ(entries[6].data,
            "Kestrum backup\r\n"
            "2026-07-01T12:00:00\r\n"
            "\r\n"
            "Contents:\r\n"
            "  kestrum.db   the full database (a consistent snapshot)\r\n"
            "  COAs/                3 certificate file(s)\r\n"
            "  Receipts/            1 invoice / receipt file(s)\r\n"
            "  Packing photos/      0 packing photo(s)\r\n"
            "  branding/            your logo, if set\r\n"
            "\r\n"
            "To restore: open Kestrum -> Backups -> Restore from a backup file (on a new copy,\r\n"
            "the welcome screen has the same button) and pick this file.\r\n"
            "By hand: close Kestrum, then replace data\\kestrum.db and the\r\n"
            "COAs\\, Receipts\\, Packing photos\\ and data\\branding\\ folders with these.\r\n");
  // No database copy stays behind.
  EXPECT_EQ(kr::testing::names_in(backups::backup_dir()), std::vector<std::string>{});
}

TEST_F(FullBackup, TheCopyLosesItsStoredSecretsOnly) {
  // The secrets are taken out of a copy, so the live file's bytes must be the same before and
  // after.
  const std::string live_before = kr::testing::read_file(kr::paths::db_path());
  auto entries = archive();
  EXPECT_EQ(kr::testing::read_file(kr::paths::db_path()), live_before);
  auto copy = copy_of(entries);
  // Only the "secret" field goes from the shop settings; "key" stays and the other fields keep
  // their order. In the ezformz row below, "key" is the field that goes.
  EXPECT_EQ(meta_of(*copy, "woo_settings"), R"({"url": "https://a.example", "key": "ck_a", "on": true})");
  EXPECT_EQ(meta_of(*copy, "woo_settings:2"), R"({"url": "https://b.example", "key": "ck_b", "tags": [1, 2]})");
  EXPECT_EQ(meta_of(*copy, "woo_settings:3"), "not json {");
  EXPECT_EQ(meta_of(*copy, "woo_settings:4"), R"({"url": "https://c.example", "secret": null})");
  EXPECT_EQ(meta_of(*copy, "ezformz_settings"), R"({"team": "\u00dcn\u00efcode", "form": 7})");
  // This row is nothing but a secret, so it goes as a whole.
  EXPECT_EQ(meta_of(*copy, "email_password"), "<missing>");
  EXPECT_EQ(meta_of(*copy, "email_settings"), R"({"host": "smtp.example"})");
  // Sign-ins kept: the same hashes, 2-step sign-in as it was.
  EXPECT_EQ(copy->execute("SELECT password_hash FROM users WHERE username = 'ann'").scalar(),
            conn->execute("SELECT password_hash FROM users WHERE username = 'ann'").scalar());
  EXPECT_EQ(copy->execute("SELECT count(*) FROM mfa_devices").scalar(), Value(1));
  EXPECT_EQ(entries.back().data.find("Sign-ins:"), std::string::npos);
  // Compacted: nothing taken out lingers in the file's free pages.
  EXPECT_EQ(entries.front().data.find("c2VjcmV0"), std::string::npos);
  EXPECT_EQ(entries.front().data.find("cHc="), std::string::npos);
}

TEST_F(FullBackup, AManagersCopyLeavesTheSignInsOut) {
  auto entries = archive(false);
  auto copy = copy_of(entries);
  for (const auto& row :
       copy->execute("SELECT username, password_hash, mfa_on, mfa_secret, mfa_backup, session_ver FROM users")
           .fetchall()) {
    // The users are still there, but the passwords they had no longer open their accounts.
    EXPECT_FALSE(kr::access::check_password_hash(row[1].text_or_empty(), "pw-" + row[0].str())) << row[0].str();
    EXPECT_EQ(row[2], Value(0));
    EXPECT_TRUE(row[3].is_null());
    EXPECT_TRUE(row[4].is_null());
    // Seeded as 3 and raised by one, so a session that carries the old number no longer agrees
    // with the row.
    EXPECT_EQ(row[5], Value(4));
  }
  // Each user gets a replacement hash of their own, not one shared value.
  EXPECT_NE(copy->execute("SELECT password_hash FROM users WHERE id = 1").scalar(),
            copy->execute("SELECT password_hash FROM users WHERE id = 2").scalar());
  EXPECT_EQ(copy->execute("SELECT count(*) FROM mfa_devices").scalar(), Value(0));
  EXPECT_EQ(meta_of(*copy, "two_step_setup:1"), "<missing>");
  EXPECT_NE(entries.back().data.find(
                "  branding/            your logo, if set\r\n"
                "Sign-ins: left out (a Manager's backup: the owner signs in with the reset file)\r\n\r\nTo restore"),
            std::string::npos);
  // The live database keeps its sign-ins.
  EXPECT_TRUE(kr::access::check_password_hash(
      conn->execute("SELECT password_hash FROM users WHERE username = 'ann'").scalar().str(), "pw-ann"));
}

// A 2-step secret locked with this computer's key travels plain, unless the
// key travels with the data.
TEST_F(FullBackup, TwoStepSecretsLockedWithThisComputersKey) {
  for (const bool key_travels : {false, true}) {
    // Set anew on each pass: first without KR_DATA_KEY, then with it. The secret is locked again
    // under the settings of that pass, because the expected result depends on where its key comes
    // from.
    kr::testing::EnvVar key("KR_DATA_KEY",
                            key_travels ? std::optional<std::string>(std::string(44, 'k')) : std::nullopt);
    kr::testing::EnvVar file("KR_KEYFILE", "1");
    const std::string locked = kr::secrets::lock("JBFHX9CSUMMI2IFV");
    ASSERT_TRUE(locked.starts_with("key1:"));
    conn->execute("UPDATE users SET mfa_secret = ? WHERE id = 1", {Value(locked)});
    conn->commit();
    auto copy = copy_of(archive());
    // Without a travelling key the copy must hold the readable secret, as another computer
    // couldn't unlock it. With one, the locked text is copied as it stands.
    EXPECT_EQ(copy->execute("SELECT mfa_secret FROM users WHERE id = 1").scalar().str(),
              key_travels ? locked : "JBFHX9CSUMMI2IFV");
  }
}

TEST_F(FullBackup, StrippingRefusesTheLiveDatabase) {
  const std::string before = kr::testing::read_file(kr::paths::db_path());
  EXPECT_THROW(backups::leave_out_secrets(kr::paths::db_path()), kr::Error);
  // The same file spelled with an extra "." in its path: comparing the two paths as plain text
  // would miss it and strip the live database.
  EXPECT_THROW(backups::leave_out_secrets(kr::paths::db_path().parent_path() / "." / "kestrum.db"), kr::Error);
  EXPECT_EQ(kr::testing::read_file(kr::paths::db_path()), before);
}

// A sink that fails part-way: the error reaches the caller and the
// database copy doesn't stay behind.
TEST_F(FullBackup, AFailedArchiveLeavesNoCopy) {
  struct Failing : kr::archive::ByteSink {
    uint64_t pos = 0;
    void write(const char*, size_t n) override {
      // Refuses before counting, so pos stays at what was accepted: at 16384, a write of 8192
      // would reach 24576 and throws. A seek moves pos too, which makes this a limit on the
      // position in the file, not on the total written.
      if (pos + n > 20000) throw std::system_error(ENOSPC, std::generic_category(), "write");
      pos += n;
    }
    uint64_t tell() const override { return pos; }
    void seek(uint64_t o) override { pos = o; }
  } sink;
  EXPECT_THROW(backups::write_archive(sink), std::system_error);
  // The folder is looked at after the exception has passed through write_archive, so the clean-up
  // has to work on that path as well as on success.
  EXPECT_EQ(kr::testing::names_in(backups::backup_dir()), std::vector<std::string>{});
}

}  // namespace
