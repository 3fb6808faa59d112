// The Backups page through the real server: what it lists, saving into the
// backup folder and who may choose it, the folder dialog's answers,
// downloads, the backup password and opening a locked backup.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>

#include "as_person.h"
#include "backup_lock/backup_lock.h"
#include "backups/backups.h"
#include "backups/backups_support.h"
#include "backups/offsite.h"
#include "core/clock.h"
#include "exchange/archive/zip_test_support.h"
#include "paths/paths.h"
#include "site/effects.h"
#include "web/session.h"

namespace kr::integration {
namespace backups_page_test {

namespace fs = std::filesystem;
using kr::testing::read_file;
using kr::testing::TempDir;
using kr::testing::write_file;
using ordered_json = nlohmann::ordered_json;

// Fourteen characters, so it passes the eight-character minimum. Several tests also search pages,
// cookies and logs for it, so it has to be a phrase that would not turn up there by chance.
constexpr const char* kPassword = "tall ladder 42";

// Reads through a connection of its own, so it sees what the server has committed. The tests
// compare the result with "" to say that nothing is stored; a missing key and an empty value look
// alike here.
std::string meta(const std::string& key) {
  auto c = db::connect();
  return db::get_meta(*c, key).text_or_empty();
}

// Commits at once, so the value is in place for the requests that follow.
void set_meta(const std::string& key, const Value& v) {
  auto c = db::connect();
  db::set_meta(*c, key, v);
  c->commit();
}

// The hash each account's password is kept as, by user name, in the
// database file at `path`.
std::map<std::string, std::string> password_hashes(const fs::path& path) {
  // Opened through SQLite directly because the path may be a database taken out of a downloaded
  // zip, not only the live one. Reading only, it can't alter the file being compared.
  sqlite3* db = nullptr;
  std::map<std::string, std::string> out;
  // A file that can't be opened gives an empty map, not an error, so callers compare the map with
  // one that has users in it.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT username, password_hash FROM users", -1, &st, nullptr);
    // A failed prepare leaves `st` null, for example when the file has no users table. The loop is
    // then skipped, and finalizing null does nothing.
    while (st && sqlite3_step(st) == SQLITE_ROW)
      out[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] =
          reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    sqlite3_finalize(st);
  }
  // Runs after a failed open as well, since SQLite normally hands back a handle even then, and
  // that handle must be closed.
  sqlite3_close(db);
  return out;
}

// Keeps the order of the archive, so comparing two of these lists compares the order of the
// entries as well as their names.
std::vector<std::string> entry_names(const std::vector<kr::testing::ZipEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

// A form post with the session's form code from another address of the
// loopback network (a phone on the network, as the server sees it); the
// whole raw answer.
std::string post_from_elsewhere(AppServer& s, const Browser& b, const std::string& path, const std::string& fields) {
  // `fields` is added as it stands, neither encoded nor separated. It is therefore either empty or
  // starts with "&": "&folder=/x" makes "csrf_token=CODE&folder=/x", with the session's code in
  // place of CODE.
  const std::string body = "csrf_token=" + std::string(CODE) + fields;
  // The browser only lends its cookie. The answer doesn't pass through it, so a caller that needs
  // the cookie set by this answer must take it from the returned text.
  const std::string head =
      "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: kr_session=" + b.cookie() +
      "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  return kr::testing::raw_exchange(s.port(), head, "127.0.0.2");
}

// The server and the drive folder are members with initializers, so both exist before SetUp adds
// the two accounts. Each test gets a new fixture, and with it a new server and an empty drive.
class BackupsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = make_user("boss", "owner");
    manager = make_user("mgr", "manager");
  }
  int64_t owner = 0, manager = 0;
  AppServer s{every_page};
  TempDir drive;  // a folder away from the program's own, like a USB drive
};

TEST_F(BackupsPage, ListsSnapshotsFolderAndPasswordWithEverythingEscaped) {
  const auto now = std::chrono::system_clock::now();
  // The numbers 1, 2, 3 go with ages of three, one and two hours. Listing by number, forwards or
  // backwards, would give a different order from newest first, so the order check below can't pass
  // by accident.
  const fs::path older = kr::testing::seed_snapshot(1, now - std::chrono::hours(3), "<b>manual</b>");
  const fs::path erased = kr::testing::seed_snapshot(2, now - std::chrono::hours(1), "before erasing all data", true);
  const fs::path middle = kr::testing::seed_snapshot(3, now - std::chrono::hours(2), "startup");
  // The contents are not real archives, and both files were written just now. The page can only
  // call the newest one years old by reading the date in its name: 20200102-030405 becomes
  // 2020-01-02 03:04:05. The locked file is a day older, so the zip is the latest backup and the
  // locked one appears only among those to open.
  write_file(drive / "Kestrum-backup-20200102-030405.zip", "zip");
  write_file(drive / "Kestrum-backup-20200101-030405.krbackup", "locked");
  set_meta("backup_folder", Value(drive.path().string()));
  {
    auto c = db::connect();
    // The lock is saved directly, not through the form, so that its date can be a fixed one to
    // look for in the page.
    backup_lock::Lock lock = backup_lock::new_lock(kPassword);
    lock["set_on"] = "2026-03-04";
    backup_lock::save(*c, lock);
    db::set_meta(*c, "backup_lock_hint", Value("the <i>blue</i> one"));
    c->commit();
  }
  Browser b = browser(s, owner);
  auto r = b.get("/backups");
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string& page = r->body;
  // Newest first, by the restore forms' names.
  const size_t at_erased = page.find(erased.filename().string()), at_middle = page.find(middle.filename().string()),
               at_older = page.find(older.filename().string());
  // Checking this one position is enough. A name that isn't found gives the largest size_t, so if
  // either of the others were missing, the comparisons below would fail.
  ASSERT_NE(at_older, std::string::npos);
  EXPECT_LT(at_erased, at_middle);
  EXPECT_LT(at_middle, at_older);
  EXPECT_NE(page.find("before erasing all data <span class=\"pill info\">documents</span>"), std::string::npos);
  // Both checks are needed: the raw tag must be gone, and the escaped text must be there, or a
  // page that dropped the reason altogether would pass.
  EXPECT_EQ(page.find("<b>manual"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;manual&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(page.find("set on 2026-03-04"), std::string::npos);
  EXPECT_NE(page.find("the &lt;i&gt;blue&lt;/i&gt; one"), std::string::npos);
  EXPECT_NE(page.find((drive / "Kestrum-backup-20200102-030405.zip").string()), std::string::npos);
  EXPECT_NE(page.find("2020-01-02 03:04:05"), std::string::npos);
  EXPECT_NE(page.find("days old. Save a new one."), std::string::npos) << "the newest is years old";
  EXPECT_NE(page.find("<option value=\"Kestrum-backup-20200101-030405.krbackup\">"), std::string::npos);
  // The full stop after the extension matters: the option value above ends in a quote, so it can't
  // satisfy this search.
  EXPECT_NE(page.find(".krbackup."), std::string::npos) << "the download's name says it is locked";
  EXPECT_EQ(page.find(kPassword), std::string::npos);

  // A Manager sees the page but neither the restore nor the password forms.
  Browser m = browser(s, manager);
  auto mr = m.get("/backups");
  ASSERT_EQ(mr->status, 200);
  EXPECT_EQ(mr->body.find("action=\"/backups/restore\""), std::string::npos);
  EXPECT_EQ(mr->body.find("action=\"/backups/lock\""), std::string::npos);
  // Leaving the form out of the page is not the protection; the post itself has to be refused too.
  EXPECT_EQ(send(m, "/backups/lock", {{"action", "off"}})->status, 403);

  // These checks are for absence, so an endpoint that is renamed must be renamed here too, or its
  // check no longer tests anything.
  const auto& not_built = site::run_state(s.app()).not_built;
  for (const char* e :
       {"backups_page", "backups_save", "backups_pick_folder", "backups_download", "backups_lock", "backups_unlock"})
    EXPECT_FALSE(not_built.contains(e)) << e;
}

// A missing folder (an unplugged drive) is said to be missing.
TEST_F(BackupsPage, AMissingFolderIsSaidToBeMissing) {
  // The drive folder exists but "unplugged" inside it is never made, so the stored path leads
  // nowhere.
  set_meta("backup_folder", Value((drive / "unplugged").string()));
  Browser b = browser(s, owner);
  auto r = b.get("/backups");
  ASSERT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("can't be found. Is the drive plugged in?"), std::string::npos);
}

TEST_F(BackupsPage, TheOwnerAtThisComputerChoosesTheFolder) {
  const fs::path folder = drive / "Backups";
  Browser b = browser(s, owner);
  // The spaces around the path must be trimmed, as the stored value is compared with the bare path
  // below. The folder doesn't exist yet either: saving creates it.
  auto r = send(b, "/backups/save", {{"folder", "  " + folder.string() + " "}, {"on_launch", "1"}});
  ASSERT_EQ(r->status, 302);
  const auto ours = backups::latest_offsite(folder.string());
  ASSERT_TRUE(ours && ours->path) << "the backup was written";
  // The path and size are taken from the file found in the folder, so the message has to describe
  // the backup that was really written.
  EXPECT_EQ(flashed(s, b), ordered_json::array({flash("ok", "Backed up to " + ours->path->string() + " (" +
                                                                backups::human(static_cast<double>(ours->size)) +
                                                                "). It will also back up here each time you open "
                                                                "the app.")}));
  EXPECT_EQ(meta("backup_folder"), folder.string());
  EXPECT_EQ(meta("backup_on_launch"), "1");
  EXPECT_EQ(log_rows().back(), "Saved a full backup to a folder|-|ok");

  // Unticked, the on-launch choice goes and the message has one sentence.
  Browser again = browser(s, owner);
  // An unticked box sends no field at all. A missing on_launch therefore has to clear the "1"
  // stored by the save above.
  send(again, "/backups/save", {{"folder", folder.string()}});
  EXPECT_EQ(meta("backup_on_launch"), "");
  auto msgs = flashed(s, again);
  ASSERT_EQ(msgs.size(), 1u);
  // The text must end right after the size in brackets, which leaves no room for the sentence
  // about backing up at each start.
  EXPECT_TRUE(msgs[0][1].get<std::string>().ends_with(").")) << msgs;

  // A folder beside the data folder is saved into, with the warning after.
  const fs::path beside = s.data().path() / "backups-here";
  Browser near = browser(s, owner);
  send(near, "/backups/save", {{"folder", beside.string()}});
  msgs = flashed(s, near);
  ASSERT_EQ(msgs.size(), 2u) << msgs;
  EXPECT_EQ(msgs[0][0], "ok");
  // A warning, not a refusal: the success message comes first and the folder is still stored, as
  // the last check shows.
  EXPECT_EQ(msgs[1], flash("warn",
                           "That folder is inside the app's own folder, so a disk failure would lose both the app and "
                           "this backup. Point it at a USB drive or a synced cloud folder instead."));
  EXPECT_EQ(meta("backup_folder"), beside.string());
}

TEST_F(BackupsPage, RefusedSavesStoreNothing) {
  // Neither folder gets as far as a write. on_launch is sent along to show that a refused folder
  // takes the other choice down with it: neither value is stored.
  struct Case {
    std::string folder;
    std::string message;
  } cases[] = {
      {"", "Backup not saved: Choose a folder to save the backup in."},
      {"relative/folder",
       "Backup not saved: type the folder's full path, e.g. D:\\Backups or \\\\NAS\\share\\Backups."},
  };
  for (const auto& c : cases) {
    // A new browser for each case, so that the one message expected can't be mixed with one left
    // from the case before.
    Browser b = browser(s, owner);
    send(b, "/backups/save", {{"folder", c.folder}, {"on_launch", "1"}});
    EXPECT_EQ(flashed(s, b), ordered_json::array({flash("error", c.message)})) << c.folder;
    EXPECT_EQ(meta("backup_folder"), "");
    EXPECT_EQ(meta("backup_on_launch"), "");
    EXPECT_EQ(log_rows().back(), "Saved a full backup to a folder|-|refused") << c.folder;
  }
  // A file where the folder should be.
  write_file(drive / "plain-file", "x");
  Browser b = browser(s, owner);
  send(b, "/backups/save", {{"folder", (drive / "plain-file").string()}});
  auto msgs = flashed(s, b);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0][1].get<std::string>().starts_with("Backup not saved: ")) << msgs;
  EXPECT_EQ(meta("backup_folder"), "");
}

TEST_F(BackupsPage, AManagersTypedFolderIsIgnored) {
  const fs::path typed = drive / "typed";
  Browser m = browser(s, manager);
  // No folder is stored yet, so the typed one would be the only place to save. It must be neither
  // used nor created.
  send(m, "/backups/save", {{"folder", typed.string()}, {"on_launch", "1"}});
  EXPECT_EQ(flashed(s, m), ordered_json::array({flash("error", "The owner chooses the backup folder first.")}));
  EXPECT_FALSE(fs::exists(typed));
  EXPECT_EQ(meta("backup_folder"), "");

  // With the owner's folder stored, the Manager's backup goes there and the
  // owner's choices stay.
  const fs::path stored = drive / "stored";
  set_meta("backup_folder", Value(stored.string()));
  set_meta("backup_on_launch", Value("1"));
  Browser again = browser(s, manager);
  // on_launch is missing here too. From the owner at this computer that would turn the choice off;
  // from a Manager it must leave the stored "1" alone.
  send(again, "/backups/save", {{"folder", typed.string()}});
  EXPECT_FALSE(fs::exists(typed));
  // The folder didn't exist before this post, so the one backup counted in it is the Manager's.
  EXPECT_EQ(backups::latest_offsite(stored.string())->count, 1);
  EXPECT_EQ(meta("backup_folder"), stored.string());
  EXPECT_EQ(meta("backup_on_launch"), "1");
}

// The owner on a phone: the form's folder is not taken.
TEST_F(BackupsPage, TheOwnerOnAnotherDeviceUsesTheStoredFolder) {
  Browser b = browser(s, owner);
  // The same owner and the same session as at the computer; only the address differs, so the
  // refusal can't be due to the role.
  const std::string answer = post_from_elsewhere(s, b, "/backups/save", "&folder=" + (drive / "phone").string());
  EXPECT_NE(answer.find("HTTP/1.1 302"), std::string::npos) << answer;
  EXPECT_FALSE(fs::exists(drive / "phone"));
  EXPECT_EQ(meta("backup_folder"), "");
  std::smatch cookie;
  // Takes the value up to the first semicolon or line end: "kr_session=abc; Path=/" gives "abc".
  const std::regex set_cookie("kr_session=([^;\\r\\n]+)");
  ASSERT_TRUE(std::regex_search(answer, cookie, set_cookie));
  // The raw post went round the browser, so the cookie from its answer is put in by hand. The
  // message is then read with that cookie.
  b.set_cookie(cookie[1]);
  EXPECT_EQ(flashed(s, b),
            ordered_json::array({flash("error", "Choose the backup folder at the PC that runs Kestrum first.")}));
}

TEST_F(BackupsPage, TheFolderDialogAnswers) {
  Browser b = browser(s, owner);
  // An answer that isn't JSON becomes a null value, which equals none of the expected objects, so
  // the test fails with a comparison and not an exception.
  auto ask = [&] { return json::parse(send(b, "/backups/pick-folder")->body).value_or(ordered_json()); };
  EXPECT_EQ(ask(), ordered_json({{"available", false}})) << "no window";
  // Two paths come back from the dialog, and only the first is passed on.
  site::set_folder_dialog(s.app(), [] { return std::vector<std::string>{"/media/usb", "/media/other"}; });
  EXPECT_EQ(ask(), ordered_json({{"available", true}, {"folder", "/media/usb"}}));
  // An empty list means the person cancelled. The dialog still counts as available, with a null
  // folder, so the page can tell this from having no dialog at all.
  site::set_folder_dialog(s.app(), [] { return std::vector<std::string>{}; });
  EXPECT_EQ(ask(), ordered_json({{"available", true}, {"folder", nullptr}})) << "cancelled";
  // A dialog that throws gives the same answer as none; the exception doesn't reach the browser.
  site::set_folder_dialog(s.app(), []() -> std::vector<std::string> { throw std::runtime_error("no portal"); });
  EXPECT_EQ(ask(), ordered_json({{"available", false}}));

  // From another device the dialog is never opened.
  bool opened = false;
  // Holds a reference to the local `opened`, so the dialog is taken out again further down, before
  // that variable is gone.
  site::set_folder_dialog(s.app(), [&] {
    opened = true;
    return std::vector<std::string>{"/x"};
  });
  const std::string answer = post_from_elsewhere(s, b, "/backups/pick-folder", "");
  // The headers end at the first blank line; skipping its four characters leaves the JSON body.
  const size_t at = answer.find("\r\n\r\n");
  ASSERT_NE(at, std::string::npos) << answer;
  EXPECT_EQ(json::parse(answer.substr(at + 4)).value_or(ordered_json()), ordered_json({{"available", false}}))
      << answer;
  EXPECT_FALSE(opened);
  site::set_folder_dialog(s.app(), nullptr);
  EXPECT_TRUE(log_rows().empty()) << "the dialog is never logged";
}

TEST_F(BackupsPage, DownloadsCarrySignInsOnlyForTheOwner) {
  const fs::path lot = paths::coa_dir() / "LOT-1";
  fs::create_directories(lot);
  // Gives the backup a document beside the database, so the locked copy can later be checked for
  // both.
  write_file(lot / "coa.pdf", "%PDF-1.4 coa");
  const auto live = password_hashes(paths::db_path());
  // A download is stamped with the date and four digits of time, as in 20260101-1200, while
  // backups in the folder carry six. The loose end allows for whatever follows the quoted name in
  // the header.
  const std::regex plain_name("attachment; filename=\"Kestrum-backup-\\d{8}-\\d{4}\\.zip\".*");

  Browser b = browser(s, owner);
  auto r = b.get("/backups/download");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/zip");
  EXPECT_TRUE(std::regex_match(r->get_header_value("Content-Disposition"), plain_name))
      << r->get_header_value("Content-Disposition");
  write_file(drive / "owner.zip", r->body);
  auto entries = kr::testing::read_zip(drive / "owner.zip");
  const std::vector<std::string> names = entry_names(entries);
  // The database has to be the first entry: here and for the Manager, the first entry's data is
  // written out and opened as one.
  ASSERT_EQ(entries.front().name, "kestrum.db");
  write_file(drive / "owner.db", entries.front().data);
  EXPECT_EQ(password_hashes(drive / "owner.db"), live);

  Browser m = browser(s, manager);
  auto mr = m.get("/backups/download");
  ASSERT_EQ(mr->status, 200);
  write_file(drive / "manager.zip", mr->body);
  auto mentries = kr::testing::read_zip(drive / "manager.zip");
  write_file(drive / "manager.db", mentries.front().data);
  const auto left_out = password_hashes(drive / "manager.db");
  // The Manager's copy still has a row for each user; it is the hashes that differ. Equal sizes
  // also rule out the empty map that an unreadable file would give.
  ASSERT_EQ(left_out.size(), live.size());
  for (const auto& [user, hash] : live) EXPECT_NE(left_out.at(user), hash) << user;

  // Locked: named and typed as a locked file, and it opens to the same
  // entries and documents.
  {
    auto c = db::connect();
    backup_lock::save(*c, backup_lock::new_lock(kPassword));
    c->commit();
  }
  auto lr = b.get("/backups/download");
  ASSERT_EQ(lr->status, 200);
  EXPECT_EQ(lr->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_TRUE(std::regex_match(lr->get_header_value("Content-Disposition"),
                               std::regex("attachment; filename=\"Kestrum-backup-\\d{8}-\\d{4}\\.krbackup\".*")));
  // A locked file starts with this marker, so the body is seen to be locked and not just named
  // that way.
  ASSERT_TRUE(lr->body.starts_with("KRLOCK01"));
  // Uploaded under a fixed name, not the one the server gave, so that the name of the opened file
  // can be compared exactly.
  auto opened = post_files(b, "/backups/unlock", {{"password", kPassword}}, "file",
                           {{"Kestrum-backup-20260101-1200.krbackup", lr->body}});
  ASSERT_EQ(opened->status, 200) << opened->body;
  // The first 57 characters run through the quoted name and the "; " after it: 12 for "attachment;
  // ", 10 for the start of filename, 32 for the name and 3 to close. What follows is not compared.
  EXPECT_EQ(opened->get_header_value("Content-Disposition").substr(0, 57),
            "attachment; filename=\"Kestrum-backup-20260101-1200.zip\"; ");
  write_file(drive / "opened.zip", opened->body);
  auto back = kr::testing::read_zip(drive / "opened.zip");
  // `names` comes from the owner's plain download, so locking and opening again must keep the same
  // entries in the same order.
  EXPECT_EQ(entry_names(back), names);
  for (const auto& e : back)
    if (e.name == "COAs/LOT-1/coa.pdf") {
      EXPECT_EQ(e.data, "%PDF-1.4 coa");
    }
}

TEST_F(BackupsPage, TheBackupPassword) {
  // `message` is the whole expected flash, its kind first and then its text; the loop uses the
  // kind to choose what to check. `locked_after` says whether a lock is stored once the step is
  // done.
  struct Step {
    httplib::Params form;
    ordered_json message;
    bool locked_after;
  };
  const std::string too_short = "Use at least 8 characters for the backup password.";
  const std::string mismatch = "The two passwords don't match. Nothing was changed.";
  const std::string now_locked =
      "Backups are now locked with your password. Write it down and keep it away from this computer: without it a "
      "locked backup can't be opened.";
  const std::string changed =
      "Backup password changed. New backups use it; older ones still open with the password they were made with.";
  const std::string off =
      "Backup password turned off. New backups are plain .zip files again; backups already locked still need their "
      "password.";
  const std::string hint200(200, 'h');
  // The order matters, as each step starts from what the last one left. Turning off with nothing
  // set is accepted. "seven77" is one character short, while "eight888" just reaches the minimum
  // of 8. The space after the confirmation makes a mismatch, so passwords are not trimmed. The
  // second short one is refused while a lock is in force, and must not disturb it.
  Step steps[] = {
      {{{"action", "off"}}, flash("ok", off), false},
      {{{"password", "seven77"}, {"confirm", "seven77"}}, flash("error", too_short), false},
      {{{"password", "eight888"}, {"confirm", "eight888 "}}, flash("error", mismatch), false},
      {{{"password", "eight888"}, {"confirm", "eight888"}, {"hint", "  " + hint200 + " "}},
       flash("ok", now_locked),
       true},
      {{{"password", "short"}, {"confirm", "short"}}, flash("error", too_short), true},
      {{{"password", kPassword}, {"confirm", kPassword}}, flash("ok", changed), true},
      {{{"action", "off"}}, flash("ok", off), false},
  };
  // Empty at first, then the salt of the last password accepted, so that changing the password is
  // seen to make a new salt.
  std::string last_salt;
  for (const auto& st : steps) {
    Browser b = browser(s, owner);
    // Read before the post, so that a refused step can be held to leaving both values exactly as
    // they were, whether or not a lock was set.
    const std::string before_lock = meta("backup_lock"), before_hint = meta("backup_lock_hint");
    send(b, "/backups/lock", st.form);
    EXPECT_EQ(flashed(s, b), ordered_json::array({st.message})) << st.message;
    auto c = db::connect();
    auto lock = backup_lock::load(*c);
    EXPECT_EQ(backup_lock::present(lock), st.locked_after) << st.message;
    if (st.message[0] == "error") {
      EXPECT_EQ(meta("backup_lock"), before_lock);
      EXPECT_EQ(meta("backup_lock_hint"), before_hint);
    } else if (st.locked_after) {
      // Steps that end locked are dated today and get a new salt. A successful "off" goes into
      // neither branch; the check on the lock above covers it.
      EXPECT_EQ((*lock)["set_on"], clock::today());
      EXPECT_NE((*lock)["salt"].get<std::string>(), last_salt);
      last_salt = (*lock)["salt"].get<std::string>();
    }
    EXPECT_TRUE(b.cookie().find(kPassword) == std::string::npos);
  }
  // The hint as set with the first password, then removed by the change
  // that came without one; and neither password anywhere.
  EXPECT_EQ(meta("backup_lock_hint"), "");
  const auto rows = log_rows();
  // The first row belongs to the first step: turning the password off is logged as a change even
  // when none was set.
  EXPECT_EQ(rows.front(), "Changed the backup password|-|ok");
  for (const auto& row : rows) {
    EXPECT_EQ(row.find(kPassword), std::string::npos);
    EXPECT_EQ(row.find("eight888"), std::string::npos);
  }
  // The log file need not exist; if nothing was written there, there is nothing to search.
  if (fs::exists(paths::log_path())) {
    EXPECT_EQ(read_file(paths::log_path()).find(kPassword), std::string::npos);
  }
  {
    auto c = db::connect();
    // Takes every column of the table as one text, so a password in a column that log_rows leaves
    // out would be found too.
    auto all = c->execute("SELECT * FROM activity_log").fetchall_values();
    EXPECT_EQ(json::dumps(Value(all)).find(kPassword), std::string::npos);
  }

  // The hint is kept as its first 120 characters.
  Browser b = browser(s, owner);
  // The 200 characters sent are cut to 120 without an error, and the password is still accepted.
  send(b, "/backups/lock", {{"password", kPassword}, {"confirm", kPassword}, {"hint", hint200}});
  EXPECT_EQ(meta("backup_lock_hint"), std::string(120, 'h'));
}

TEST_F(BackupsPage, OpeningALockedBackup) {
  kr::testing::TempDir tmp;
  // Points temporary files at an empty folder of this test's own, so the last check can see what
  // opening leaves behind. The fixture's folders were made earlier and lie elsewhere.
  kr::testing::EnvVar tmpdir("TMPDIR", tmp.path().string());
  {
    auto c = db::connect();
    backup_lock::save(*c, backup_lock::new_lock(kPassword));
    db::set_meta(*c, "backup_folder", Value(drive.path().string()));
    c->commit();
  }
  Browser b = browser(s, owner);
  // With the lock stored first, this save writes a locked backup, and the tests below open that
  // file.
  send(b, "/backups/save", {{"folder", drive.path().string()}});
  const auto listed = backups::locked_in(drive.path().string());
  ASSERT_EQ(listed.size(), 1u);
  const std::string name = listed.front().name;
  const std::string locked = read_file(drive / name);
  // The same bytes under a name that isn't a backup's, then a backup's name on a plain zip. Both
  // are added after the listing, which had to hold exactly one file.
  write_file(drive / "renamed.krbackup", locked);
  write_file(drive / "Kestrum-backup-20200101-0101.zip", "PK");

  // By its listed name, ahead of an upload given beside it.
  Browser m = browser(s, manager);
  // The upload's content would be refused, so a 200 shows that the listed name was used. It also
  // shows that a Manager with the password may open a locked backup.
  auto r = post_files(m, "/backups/unlock", {{"name", name}, {"password", kPassword}}, "file",
                      {{"other.krbackup", "not this"}});
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/zip");
  // ".krbackup" is nine characters; cutting them off and adding ".zip" gives the expected name.
  EXPECT_NE(r->get_header_value("Content-Disposition").find(name.substr(0, name.size() - 9) + ".zip"),
            std::string::npos);
  write_file(drive / "by-name.zip", r->body);
  EXPECT_TRUE(kr::testing::unzip_accepts(drive / "by-name.zip"));
  EXPECT_EQ(log_rows().back(), "Opened a locked backup|-|ok");

  // The first three give a name that isn't listed. The "../" one leads to the real locked file and
  // is still refused, so a name is matched against the list and not followed as a path. An upload
  // with no file name counts as no choice, even with good content. The last three differ in their
  // reason: not a locked file, a wrong password, and a file ten bytes short, which must be called
  // incomplete and not blamed on the password.
  struct Case {
    httplib::Params fields;
    kr::integration::Files files;
    std::string message;
  } cases[] = {
      {{{"name", "../" + drive.path().filename().string() + "/" + name}, {"password", kPassword}},
       {},
       "That backup isn't in the backup folder any more."},
      {{{"name", "renamed.krbackup"}, {"password", kPassword}}, {}, "That backup isn't in the backup folder any more."},
      {{{"name", "Kestrum-backup-20200101-0101.zip"}, {"password", kPassword}},
       {},
       "That backup isn't in the backup folder any more."},
      {{{"password", kPassword}}, {}, "Choose a locked backup to open."},
      {{{"password", kPassword}}, {{"", locked}}, "Choose a locked backup to open."},
      {{{"password", kPassword}}, {{"plain.zip", "PK\x03\x04 a plain zip"}}, "That isn't a locked Kestrum backup."},
      {{{"password", "not the password"}}, {{"a.krbackup", locked}}, "That password doesn't open this backup."},
      {{{"password", kPassword}},
       {{"cut.krbackup", locked.substr(0, locked.size() - 10)}},
       "That backup file is incomplete (it was cut off while copying)."},
  };
  for (const auto& c : cases) {
    Browser one = browser(s, manager);
    auto answer = post_files(one, "/backups/unlock", c.fields, "file", c.files);
    // A refusal sends the browser back to the page with a message, while a success answers 200
    // with the zip itself.
    ASSERT_EQ(answer->status, 302) << c.message;
    EXPECT_EQ(answer->get_header_value("Location"), "/backups");
    EXPECT_EQ(flashed(s, one), ordered_json::array({flash("error", c.message)})) << c.message;
    EXPECT_EQ(log_rows().back(), "Opened a locked backup|-|refused") << c.message;
  }
  // Uploaded under a changed name it opens, named after the upload.
  auto renamed = post_files(b, "/backups/unlock", {{"password", kPassword}}, "file", {{"copy.bin", locked}});
  ASSERT_EQ(renamed->status, 200);
  EXPECT_NE(renamed->get_header_value("Content-Disposition").find("filename=\"copy.zip\""), std::string::npos);
  // Checked last, so it covers the successful openings and the refused ones alike.
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "nothing unlocked is left in the temporary folder";
}

// On a server the backup folder may come from the environment; on a
// desktop it never does.
TEST(BackupsFolder, KR_BACKUP_DIRCountsOnlyOnAServer) {
  TempDir drive;
  kr::testing::EnvVar env("KR_BACKUP_DIR", drive.path().string());
  write_file(drive / "Kestrum-backup-20200102-030405.zip", "zip");
  // Each round needs a server with its own options, which is why this test doesn't use the
  // fixture. The variable is set before either server starts.
  for (bool server : {false, true}) {
    web::AppOptions opt;
    // Having a server password is what makes this round a server; nothing else differs.
    if (server) opt.server_password = "server-pass-1";
    AppServer s(every_page, opt);
    // Gives "boss0" and "boss1", so the two rounds never ask for the same user name.
    const int64_t owner = make_user("boss" + std::to_string(server), "owner");
    Browser b = browser(s, owner);
    auto r = b.get("/backups");
    ASSERT_EQ(r->status, 200) << server;
    // One comparison covers both rounds: the file must be listed when `server` is true and missing
    // when it is false.
    EXPECT_EQ(r->body.find("Kestrum-backup-20200102-030405.zip") != std::string::npos, server) << server;
  }
}

}  // namespace backups_page_test
}  // namespace kr::integration
