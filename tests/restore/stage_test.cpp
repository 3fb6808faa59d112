// Staging an uploaded backup: the description of a real full backup, the
// refusals that leave nothing behind, locked files, and the checks the
// staging runs (the newer-version test, the redo list, the room).
#include "restore/stage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "backup_lock/backup_lock.h"
#include "backup_lock/format.h"
#include "backups/backups.h"
#include "backups/services.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "restore/backup_files.h"
#include "restore/describe.h"
#include "restore/preconditions.h"

namespace fs = std::filesystem;
namespace restore = kr::restore;
namespace backups = kr::backups;
namespace db = kr::db;
using kr::Value;
using kr::testing::read_file;
using kr::testing::write_file;
using kr::testing::write_parts;
using kr::testing::ZipPart;

namespace {

// Feeds backups, whole and spoiled, to the restore staging and checks two things each time: what
// the caller is told, and what is left in the backups folder. Tests build a zip or a database file
// under `out`, often from database(), which copies the live schema and can alter the copy. The
// file goes to the staging call or to one of its checks directly; refusal() turns what is thrown
// into text and staged_files() shows what was kept. The free-space figure can be replaced through
// a seam that belongs to the whole process, so it has to be put back after each test.
class Staging : public kr::testing::WithDatabase {
 protected:
  // Runs after a failed assertion too, so a made-up free-space figure can't reach the next test.
  void TearDown() override { restore::seams::set_free_space(nullptr); }
  // Every "staged-" file of the backups folder, by name.
  std::vector<std::string> staged_files() {
    std::vector<std::string> out;
    // With an error code passed, a backups folder that doesn't exist yet gives an empty list
    // instead of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(backups::backup_dir(), ec))
      if (e.path().filename().string().rfind("staged-", 0) == 0) out.push_back(e.path().filename().string());
    // Directory order is unspecified. Sorted, one token's files come as .db, .json, .zip, which
    // the tests compare against.
    std::sort(out.begin(), out.end());
    return out;
  }
  // A copy of this version's database, `change` run on it first.
  fs::path database(const std::string& name, const std::string& change = "") {
    const fs::path p = out / name, base = out / "base.db";
    // The base is made on the first call and used again, so a later change to the live database in
    // the same test doesn't show in the copies.
    if (!fs::exists(base)) {
      auto c = db::connect();
      // VACUUM INTO writes one complete file, with no journal beside it, and refuses a target that
      // already has content; the exists check above keeps a second call from reaching it.
      c->execute_plain("VACUUM INTO ?", {Value(base.string())});
      c->close();
    }
    fs::copy_file(base, p, fs::copy_options::overwrite_existing);
    // The change goes to the copy only, so the base stays fit for the next call. The connection is
    // closed before the path is returned because callers read the file's raw bytes.
    if (!change.empty()) {
      auto plain = db::Connection::open(p);
      plain->executescript(change);
      plain->close();
    }
    return p;
  }
  // Turns the outcome into one string to compare. "(staged)" means nothing was refused, and the
  // staged files are then still in the folder. A missing password gets a prefix of its own, so it
  // can't be mistaken for an ordinary refusal; any other exception escapes and fails the test.
  std::string refusal(const fs::path& file, const std::optional<std::string>& password = std::nullopt) {
    try {
      restore::stage_upload_from_path(file, "upload.zip", password);
      return "(staged)";
    } catch (const backups::NeedsPassword& e) {
      return std::string("needs password: ") + e.what();
    } catch (const backups::BackupFileError& e) {
      return e.what();
    }
  }
};

TEST_F(Staging, AFullBackupIsStagedAndDescribed) {
  const fs::path zip = out / "Kestrum-backup.zip";
  kr::testing::write_other_business(zip);
  // A Windows path and a needless password: the description keeps only the part after the last
  // backslash, and a zip that isn't locked stages whatever password comes with it.
  auto d = restore::stage_upload_from_path(zip, "C:\\Users\\me\\Kestrum-backup.zip", "ignored for a plain zip");
  const std::string token = d["token"];
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(d["filename"], "Kestrum-backup.zip");
  EXPECT_EQ(d["business"], "Other Farm <b>");
  // A count of 0 is still given, not left out.
  EXPECT_EQ(d["counts"],
            nlohmann::ordered_json::parse(
                R"({"lots": 0, "orders": 0, "customers": 2, "coa_files": 1, "receipts": 1, "photos": 1})"));
  EXPECT_EQ(d["sign_ins"], true);
  EXPECT_EQ(d["size"], static_cast<int64_t>(fs::file_size(zip)));
  // An assertion, since the next line reads the value as a string and would throw on null.
  ASSERT_TRUE(d["made_at"].is_string());
  EXPECT_TRUE(kr::clock::read_iso_moment(d["made_at"].get<std::string>())) << d["made_at"];
  // One token names three files: the database taken out of the zip, the description and the zip
  // itself.
  EXPECT_EQ(staged_files(), (std::vector<std::string>{"staged-" + token + ".db", "staged-" + token + ".json",
                                                      "staged-" + token + ".zip"}));
  for (const auto& name : staged_files()) {
    struct stat st {};
    ::stat((backups::backup_dir() / name).c_str(), &st);
    // The mask drops the file type and keeps the permission bits: read and write for the owner,
    // nothing for anyone else, on the description as well as on the data.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  // The description can be had again from the token alone, equal to the one first returned.
  EXPECT_EQ(restore::staged_info(token), d);
  EXPECT_TRUE(fs::exists(zip)) << "the file staged from stays";

  // Upper-case letters, 31 characters instead of 32, and no token at all. Each finds nothing and
  // discards nothing.
  const std::vector<std::optional<std::string>> bad_tokens{kr::text::upper(token), token.substr(1), std::nullopt};
  for (const auto& bad : bad_tokens) {
    EXPECT_FALSE(restore::staged_info(bad));
    restore::discard_staged(bad);
  }
  // Counted before the real discard: the three calls with bad tokens must not have removed a file.
  EXPECT_EQ(staged_files().size(), 3u);
  restore::discard_staged(token);
  EXPECT_TRUE(staged_files().empty());
  EXPECT_FALSE(restore::staged_info(token));
}

TEST_F(Staging, RefusalsLeaveNothingBehind) {
  const std::string real_db = read_file(database("real.db"));
  // This version's schema has no column zz, which is what marks the file as newer.
  const std::string extra_column = read_file(database("extra.db", "ALTER TABLE customers ADD COLUMN zz TEXT;"));
  auto foreign = db::Connection::open(out / "foreign.db");
  // A sound SQLite file with a meta table and nothing else, so it is refused for what it holds and
  // not as damaged.
  foreign->executescript("CREATE TABLE meta (k TEXT, v TEXT);");
  foreign->close();
  const std::string no_orders = read_file(out / "foreign.db");
  // The first 4096 bytes stay whole, so the file still begins like a database and the damage is
  // only met when its pages are read.
  std::string flipped = real_db;
  // Page 2's header overwritten.
  for (size_t i = 4096; i < 4196 && i < flipped.size(); ++i) flipped[i] = static_cast<char>(0xEE);

  const fs::path broken = out / "broken.zip";
  write_parts(broken, {{"kestrum.db", real_db}});
  {
    // Bytes changed in the middle of the deflated database.
    std::string bytes = read_file(broken);
    // The local header and the name take the first 40 bytes or so, which puts offset 200 inside
    // the compressed data. XOR with a value other than zero changes each of the 60 bytes, while
    // the zip's directory at the end stays readable.
    for (size_t i = 200; i < 260; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    write_file(broken, bytes);
  }
  struct Case {
    std::string name;
    std::vector<ZipPart> parts;  // none: the raw bytes below
    std::string raw;
    // Empty: the message need only have "damaged" in it. Otherwise it must match in full.
    std::string said;
  } cases[] = {
      {"not a zip", {}, "hello, this is text", backups::NOT_A_BACKUP},
      {"empty file", {}, "", backups::NOT_A_BACKUP},
      {"empty zip", {{"COAs/"}}, "", backups::NOT_A_BACKUP},
      {"no database", {{"COAs/a.pdf", "a"}}, "", backups::NOT_A_BACKUP},
      {"dot-dot",
       {{"kestrum.db", real_db}, {"COAs/../../x", "x"}},
       "",
       "That backup holds a file with an unsafe name (COAs/../../x), so nothing was changed."},
      {"link",
       {{"kestrum.db", real_db}, {"COAs/l", "/etc", 0120777}},
       "",
       "That backup holds a file with an unsafe name (COAs/l), so nothing was changed."},
      {"empty database",
       {{"kestrum.db", ""}},
       "",
       "That backup's database is empty (it was never finished), so nothing was restored."},
      {"foreign database",
       {{"kestrum.db", no_orders}},
       "",
       "That file isn't a Kestrum database, so nothing was restored."},
      {"damaged pages", {{"kestrum.db", flipped}}, "", ""},
      {"newer version",
       {{"kestrum.db", extra_column}},
       "",
       "This backup was made by a newer version of Kestrum. Update the app first, then restore it. Nothing was "
       "changed."},
  };
  for (const auto& c : cases) {
    // One name for each case in turn; the file of the case before is overwritten.
    const fs::path file = out / "upload.bin";
    if (c.parts.empty())
      write_file(file, c.raw);
    else
      write_parts(file, c.parts);
    const std::string said = refusal(file);
    if (c.said.empty())
      EXPECT_TRUE(said.find("damaged") != std::string::npos) << c.name << ": " << said;
    else
      EXPECT_EQ(said, c.said) << c.name;
    // Looked at after each case, so a leftover is reported beside the case that made it.
    EXPECT_TRUE(staged_files().empty()) << c.name;
  }
  // Damage to the compressed data gives exactly this text, while the damaged pages above are held
  // to one word only.
  EXPECT_EQ(refusal(broken), backups::DAMAGED);
  EXPECT_TRUE(staged_files().empty());
}

TEST_F(Staging, LockedBackupsNeedTheirPassword) {
  const fs::path plain = out / "plain.zip", locked = out / "b.krbackup";
  kr::testing::write_other_business(plain);
  {
    const int src = ::open(plain.c_str(), O_RDONLY), dst = ::open(locked.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The lock is put straight onto plain.zip, so what comes out on unlocking has exactly that
    // file's size, which is compared below. The block ends with both descriptors closed before the
    // locked file is read.
    kr::backup_lock::lock_stream(kr::backup_lock::fd_reader(src), kr::backup_lock::fd_writer(dst),
                                 kr::backup_lock::new_lock("correct horse"));
    ::close(src);
    ::close(dst);
  }
  const std::string bytes = read_file(locked);
  const fs::path cut = out / "cut.krbackup";
  // Only the last 40 bytes go. With the right password the file must be told as cut off, not as a
  // wrong password.
  write_file(cut, bytes.substr(0, bytes.size() - 40));
  EXPECT_EQ(refusal(locked), "needs password: This backup is locked: type the backup password it was made with.");
  // An empty password counts as none: it asks again instead of answering that the password is
  // wrong.
  EXPECT_EQ(refusal(locked, ""), "needs password: This backup is locked: type the backup password it was made with.");
  EXPECT_EQ(refusal(locked, "wrong horse"), "That password doesn't open this backup.");
  EXPECT_EQ(refusal(cut, "correct horse"), "That backup file is incomplete (it was cut off while copying).");
  EXPECT_TRUE(staged_files().empty());

  auto d = restore::stage_upload_from_path(locked, "b.krbackup", "correct horse");
  EXPECT_EQ(d["business"], "Other Farm <b>");
  // The size is that of the unlocked zip, not of the locked file that was uploaded.
  EXPECT_EQ(d["size"], static_cast<int64_t>(fs::file_size(plain)));
  EXPECT_EQ(staged_files().size(), 3u) << "no .upload left once unlocked";
  const std::string json = read_file(backups::backup_dir() / ("staged-" + d["token"].get<std::string>() + ".json"));
  // The description is kept on disk beside the backup, so no part of the password may get into it.
  EXPECT_EQ(json.find("horse"), std::string::npos);
}

// The Mac's Compress of an unpacked backup stages, described at the size of
// the rewritten zip.
TEST_F(Staging, AMacReZipStages) {
  const fs::path zip = out / "real.zip", mac = out / "mac.zip";
  kr::testing::write_other_business(zip);
  // What the Mac's Compress makes of an unpacked backup: each entry inside one wrapping folder, a
  // companion under __MACOSX and a .DS_Store.
  std::vector<ZipPart> parts{{"Kestrum-backup/"}};
  for (const auto& [name, data] : kr::testing::zip_contents(zip)) parts.push_back({"Kestrum-backup/" + name, data});
  parts.push_back({"__MACOSX/Kestrum-backup/._kestrum.db", "fork"});
  parts.push_back({"Kestrum-backup/.DS_Store", "ds"});
  write_parts(mac, parts);
  auto d = restore::stage_upload_from_path(mac, "mac.zip", std::nullopt);
  const fs::path staged = backups::backup_dir() / ("staged-" + d["token"].get<std::string>() + ".zip");
  EXPECT_EQ(d["size"], static_cast<int64_t>(fs::file_size(staged)));
  // Without this the line above would also hold for an upload kept just as it came.
  EXPECT_NE(fs::file_size(staged), fs::file_size(mac));
  EXPECT_EQ(d["counts"]["coa_files"], 1);
  EXPECT_EQ(d["business"], "Other Farm <b>");
}

TEST_F(Staging, TheNewerVersionTest) {
  struct Case {
    // SQL run on the copy. A table or column this version lacks makes the file newer; a table
    // missing from it does not.
    std::string change;
    bool newer;
  } cases[] = {
      {"", false},
      {"DROP TABLE mfa_devices;", false},  // older: the upgrade makes it
      {"ALTER TABLE lots ADD COLUMN later TEXT;", true},
      {"CREATE TABLE later_feature (x);", true},
      {"CREATE TABLE t (x); CREATE INDEX ti ON t (x); ANALYZE; DROP TABLE t;", false},  // sqlite_stat1
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path p = database("staged-" + std::to_string(n++) + ".db", c.change);
    // The upgrade is tried on a ".check" copy beside the file, so the file itself must stay the
    // same byte for byte.
    const std::string before = read_file(p);
    EXPECT_EQ(restore::newer_version(p), c.newer) << c.change;
    EXPECT_EQ(read_file(p), before);
    // SQLite can leave a journal, a WAL and a shared-memory file next to a database; the copy's go
    // along with it.
    for (const char* tail : {".check", ".check-journal", ".check-wal", ".check-shm"})
      EXPECT_FALSE(fs::exists(p.string() + tail)) << c.change << tail;
  }
  // A copy that can't be upgraded still goes.
  const fs::path junk = out / "junk.db";
  // 4096 bytes without SQLite's header, which SQLite refuses as not being a database.
  write_file(junk, std::string(4096, 'j'));
  EXPECT_THROW(restore::newer_version(junk), std::exception);
  EXPECT_FALSE(fs::exists(junk.string() + ".check"));
}

TEST_F(Staging, TheDescriptionsFields) {
  // The two databases differ in their users: none here, at least one in the next.
  const fs::path dbfile = database("d.db", "DELETE FROM users;");
  auto with_user = database("u.db", "INSERT INTO users (username, password_hash, role) VALUES ('a', 'x', 'owner');");
  const std::string left_out = "Sign-ins: left out (a Manager's backup: the owner signs in with the reset file)";
  struct Case {
    // None means the zip has no BACKUP_INFO.txt at all.
    std::optional<std::string> info;
    fs::path db;
    std::optional<std::string> filename;
    // Read from the second line of the info, with spaces trimmed and the fraction of a second
    // dropped: "05:06:07.123456" becomes "05:06:07", while an offset such as +02:00 stays. A line
    // that isn't a moment gives null.
    nlohmann::ordered_json made_at;
    // Among these cases it is false only where the left-out line comes with a database that has a
    // user.
    bool sign_ins;
    // What follows the last slash or backslash, at most 120 characters: 200 of them are cut to
    // 120. Empty when no name came.
    std::string shown_name;
  } cases[] = {
      {std::nullopt, dbfile, std::nullopt, nullptr, true, ""},
      {"Kestrum backup", dbfile, "a/b\\c.zip", nullptr, true, "c.zip"},
      {"Kestrum backup\r\n  2026-03-04T05:06:07.123456  \r\n", dbfile, std::string(200, 'n'), "2026-03-04T05:06:07",
       true, std::string(120, 'n')},
      {"Kestrum backup\n2026-03-04T05:06:07+02:00\n" + left_out, with_user, "x.zip", "2026-03-04T05:06:07+02:00", false,
       "x.zip"},
      {"Kestrum backup\nyesterday\n" + left_out, dbfile, "x.zip", nullptr, true, "x.zip"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path zip = out / ("d" + std::to_string(n++) + ".zip");
    // The database entry can be a mere "-", since describe is handed the database as a file of its
    // own. The receipt lies one folder down and still counts.
    std::vector<ZipPart> parts{{"kestrum.db", "-"}, {"COAs/"}, {"Receipts/2026/r.pdf", "r"}};
    if (c.info) parts.push_back({"BACKUP_INFO.txt", *c.info});
    write_parts(zip, parts);
    kr::archive::Reader r(zip);
    auto d = restore::describe("t", c.filename, r, zip, c.db);
    // `n` has already moved on, so the first case reports itself as 1.
    EXPECT_EQ(d["made_at"], c.made_at) << n;
    EXPECT_EQ(d["sign_ins"], c.sign_ins) << n;
    EXPECT_EQ(d["filename"], c.shown_name) << n;
    EXPECT_EQ(d["counts"]["coa_files"], 0) << "a folder entry isn't a file";
    EXPECT_EQ(d["counts"]["receipts"], 1);
  }
  // A database without meta or lots: empty business, counts 0.
  auto bare = db::Connection::open(out / "bare.db");
  bare->executescript("CREATE TABLE customers (x); INSERT INTO customers VALUES (1);");
  bare->close();
  const fs::path zip = out / "bare.zip";
  write_parts(zip, {{"kestrum.db", "-"}});
  kr::archive::Reader r(zip);
  auto d = restore::describe("t", std::nullopt, r, zip, out / "bare.db");
  EXPECT_EQ(d["business"], "");
  EXPECT_EQ(d["counts"]["lots"], 0);
  EXPECT_EQ(d["counts"]["customers"], 1);
}

TEST_F(Staging, TheRedoList) {
  // A mail host with no email_password row beside it: set up, but the password has to be typed
  // again.
  const std::string email = "INSERT INTO meta VALUES ('email_settings', '{\"host\": \"smtp.example\"}');";
  struct Case {
    std::string meta;
    // The folder already set on this computer. When there is one, the backup's own folder needs no
    // redoing, even if the two differ.
    std::optional<std::string> our_folder;
    // Each name comes once, however many stores need it, and in a fixed order: the last mixed case
    // inserts email, folder, store and expects woo, email, backup_folder.
    std::vector<std::string> redo;
  } cases[] = {
      {"", std::nullopt, {}},
      {R"(INSERT INTO meta VALUES ('woo_settings', '{"url": "https://a", "secret": "s"}');
          INSERT INTO meta VALUES ('woo_settings:2', '{"url": "https://b", "secret": ""}');
          INSERT INTO meta VALUES ('woo_settings:3', '{"url": "https://c"}');)",
       std::nullopt,
       {"woo"}},
      {R"(INSERT INTO meta VALUES ('woo_settings', '{"secret": ""}');)", std::nullopt, {}},
      {R"(INSERT INTO meta VALUES ('ezformz_settings', '{"key": ""}');)", std::nullopt, {}},
      {R"(INSERT INTO meta VALUES ('ezformz_settings', '{"key": "", "last_ok": "2026-01-01"}');)",
       std::nullopt,
       {"ezformz"}},
      {"INSERT INTO meta VALUES ('email_settings', '{}');", std::nullopt, {}},
      {"INSERT INTO meta VALUES ('email_settings', 'not json');", std::nullopt, {}},
      {email, std::nullopt, {"email"}},
      {email + "INSERT INTO meta VALUES ('email_password', 'b64:cHc=');", std::nullopt, {}},
      {"INSERT INTO meta VALUES ('backup_folder', '/mnt/usb');", std::nullopt, {"backup_folder"}},
      {"INSERT INTO meta VALUES ('backup_folder', '/mnt/usb');", "/elsewhere", {}},
      {email + "INSERT INTO meta VALUES ('backup_folder', '/mnt/usb');" +
           R"(INSERT INTO meta VALUES ('woo_settings:9', '{"url": "https://z"}');)",
       std::nullopt,
       {"woo", "email", "backup_folder"}},
      {"DROP TABLE meta;", std::nullopt, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Clears these settings first, numbered stores such as woo_settings:2 included, so the answer
    // rests on the case's own rows.
    const fs::path p = database("r" + std::to_string(n++) + ".db",
                                "DELETE FROM meta WHERE k LIKE 'woo%' OR k IN "
                                "('ezformz_settings', 'email_settings', "
                                "'email_password', 'backup_folder');" +
                                    c.meta);
    EXPECT_EQ(restore::redo_list(p, {{"backup_folder", c.our_folder}}), c.redo) << c.meta;
  }
}

TEST_F(Staging, SettingsAreReadWithoutMakingAFile) {
  const fs::path p = database("m.db", "INSERT OR REPLACE INTO meta VALUES ('lan_port', '8765');");
  auto got = restore::meta_of(p, {"lan_port", "never_set"});
  EXPECT_EQ(got["lan_port"], "8765");
  // A key that was asked for but never set comes back as none; a database without a meta table
  // reads the same way.
  EXPECT_EQ(got["never_set"], std::nullopt);
  const fs::path no_meta = database("n.db", "DROP TABLE meta;");
  EXPECT_EQ(restore::meta_of(no_meta, {"lan_port"})["lan_port"], std::nullopt);
  EXPECT_THROW(restore::meta_of(out / "missing.db", {"lan_port"}), db::DbError);
  // An ordinary SQLite open creates a missing file. A read of settings must fail instead and leave
  // the folder as it was.
  EXPECT_FALSE(fs::exists(out / "missing.db"));
}

// fake_free takes no arguments, so the figure it gives has to be kept outside it.
uint64_t g_free = 0;
uint64_t fake_free() { return g_free; }

TEST_F(Staging, RoomOnTheDisk) {
  const fs::path zip = out / "room.zip", staged_db = out / "staged.db";
  write_parts(zip, {{"kestrum.db", std::string(300000, 'd')}, {"COAs/"}, {"COAs/a.pdf", std::string(100000, 'a')}});
  write_file(staged_db, std::string(50000, 's'));
  const uint64_t live = fs::file_size(kr::paths::db_path());
  // The entries count at their unpacked size: the repeated letters deflate to far less than 400000
  // bytes. The staged database, the live one and a fixed amount come on top, and the folder entry
  // adds nothing.
  const uint64_t needed = 300000 + 100000 + 50000 + live + 209715200;
  restore::seams::set_free_space(fake_free);
  // Exactly the needed amount is enough; one byte less is refused.
  g_free = needed;
  EXPECT_NO_THROW(restore::room_for(zip, staged_db));
  g_free = needed - 1;
  try {
    restore::room_for(zip, staged_db);
    ADD_FAILURE();
  } catch (const backups::BackupFileError& e) {
    // Need and room differ by a single byte here, so both round to 0.2 GB in the message.
    EXPECT_EQ(std::string(e.what()),
              "There isn't enough free space on this computer's disk to restore that backup: it needs about 0.2 GB "
              "free and there's 0.2 GB. Free up some space and try again. Nothing was changed.");
  }
  restore::seams::set_free_space(nullptr);
  EXPECT_GT(restore::free_space(), 0u);
}

TEST_F(Staging, OldStagedFilesAreCleared) {
  using Clock = std::chrono::system_clock;
  fs::create_directories(backups::backup_dir());
  const fs::path old_one = backups::backup_dir() / "staged-aaaa.zip", young = backups::backup_dir() / "staged-bbbb.db",
                 snap = backups::backup_dir() / "backup-20200101-000000-000.db";
  for (const auto& p : {old_one, young, snap, fs::path(snap.string() + ".txt")}) write_file(p, "x");
  // 61 and 59 minutes lie on either side of the 3600 seconds given below, so only the first file
  // goes.
  kr::testing::set_mtime(old_one, Clock::now() - std::chrono::minutes(61));
  kr::testing::set_mtime(young, Clock::now() - std::chrono::minutes(59));
  // Far older than the limit and still kept: the clearing goes by the "staged-" name, so snapshots
  // and their notes aren't touched.
  kr::testing::set_mtime(snap, Clock::now() - std::chrono::hours(99));
  EXPECT_EQ(backups::clear_staged(3600), 1);
  EXPECT_FALSE(fs::exists(old_one));
  EXPECT_TRUE(fs::exists(young));
  // A limit of 0 takes the younger staged file too.
  EXPECT_EQ(backups::clear_staged(0), 1);
  EXPECT_FALSE(fs::exists(young));
  EXPECT_TRUE(fs::exists(snap) && fs::exists(snap.string() + ".txt"));
}

}  // namespace
