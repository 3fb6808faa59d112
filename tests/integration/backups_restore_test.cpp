// Restoring a snapshot and erasing all data through the real server: the
// messages, who may, the busy store lock, and sign-ins after.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "as_person.h"
#include "backups/backups.h"
#include "backups/backups_support.h"
#include "core/clock.h"
#include "pages/settings/store_wait.h"
#include "paths/paths.h"
#include "restore/restore.h"
#include "stores/current.h"
#include "support/testing.h"
#include "web/session.h"

namespace kr::integration {
namespace backups_restore_test {

namespace fs = std::filesystem;
using testing::write_file;

// Makes no accounts, so a test runs with sign-in off unless it adds a person itself.
class Endpoints : public ::testing::Test {
 protected:
  // How long a request waits for a busy store lock. It is set through a free function and not on
  // the server, so it would outlast the test if TearDown didn't set it again.
  void SetUp() override { pages::routes_settings::set_store_wait(std::chrono::milliseconds(300)); }
  void TearDown() override { pages::routes_settings::set_store_wait(std::chrono::milliseconds(0)); }
  // Calls the backup code directly, without a request. Returns the bare file name, which is the
  // form the restore page takes.
  std::string take_snapshot() {
    auto p = backups::snapshot("manual");
    return p->filename().string();
  }
  // Shows which state of the records is live: the tests add one customer before the snapshot and
  // another after it, so 1 means restored and 2 means untouched.
  int64_t customers() { return scalar("SELECT count(*) FROM customers").as_int(); }
  AppServer s{every_page};
};

TEST_F(Endpoints, ASnapshotByHandIsNamed) {
  const int64_t manager = make_user("mgr", "manager");
  Browser b = browser(s, manager);
  auto r = send(b, "/backups/snapshot");
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/backups");
  // The snapshots are listed newest first, so the front one is the one just taken.
  const fs::path taken = backups::snapshot_paths().front();
  EXPECT_EQ(backups::reason(taken), "manual");
  EXPECT_EQ(flashed(s, b),
            nlohmann::ordered_json::array({flash("ok", "Snapshot saved: " + taken.filename().string() + ".")}));
  EXPECT_EQ(log_rows().back(), "Took a snapshot|-|ok");
}

TEST_F(Endpoints, ARestorePutsTheRecordsBackAndSignsEveryoneOut) {
  // Added before the snapshot, so the owner's account is in the restored records as well.
  const int64_t owner = make_user("boss", "owner");
  run("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ann')");
  const std::string name = take_snapshot();
  run("INSERT INTO customers (customer_id, name) VALUES ('C-2', 'Bob')");
  Browser b = browser(s, owner);
  // Shows that the cookie works before the restore, so the redirect to the sign-in page afterwards
  // can only come from the restore.
  ASSERT_EQ(b.get("/")->status, 200);

  auto r = send(b, "/backups/restore", {{"name", name}});
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/backups");
  EXPECT_EQ(flashed(s, b),
            nlohmann::ordered_json::array(
                {flash("ok", "Restored from " + name + ". A safety snapshot of the previous database was saved first."),
                 flash("ok", "Everyone who was signed in, you included, signs in again.")}));
  // Bob was added after the snapshot, so he must be gone.
  EXPECT_EQ(customers(), 1);
  EXPECT_EQ(backups::reason(backups::snapshot_paths().front()), "pre-restore");
  // The cookie from before no longer signs anyone in.
  auto after = b.get("/");
  EXPECT_EQ(after->status, 302);
  EXPECT_TRUE(after->get_header_value("Location").starts_with("/login")) << after->get_header_value("Location");
  EXPECT_EQ(log_rows().back(), "Restored a backup|-|ok") << "the restored file's activity log gets the entry";

  // Added after the restore, to the records now live. Both posts are well formed, so the 403 is
  // about the role.
  const int64_t manager = make_user("mgr", "manager");
  Browser m = browser(s, manager);
  EXPECT_EQ(send(m, "/backups/restore", {{"name", name}})->status, 403);
  EXPECT_EQ(send(m, "/settings/erase", {{"confirm", "ERASE"}})->status, 403);
}

TEST_F(Endpoints, RefusedRestoresSayNothingChanged) {
  fs::create_directories(backups::backup_dir());
  // An empty file with a proper snapshot name: it is found, but holds nothing to restore.
  write_file(backups::backup_dir() / "backup-20260101-120000-000.db", "");
  const std::string unchanged = " Nothing was changed: your data is as it was.";
  // A missing field and a path are turned away by the form of the name. The third name has the
  // right form but no file behind it, and the fourth has the empty file. `name` is optional so
  // that the field can be left out altogether, which is not the same as sending it empty.
  struct Case {
    std::optional<std::string> name;
    std::string message;
  } cases[] = {
      {std::nullopt, "Not a snapshot name." + unchanged},
      {"../kestrum.db", "Not a snapshot name." + unchanged},
      {"backup-20260101-120000-001.db",
       "That snapshot couldn't be restored (it's missing or can't be read)." + unchanged},
      {"backup-20260101-120000-000.db",
       "That snapshot is empty (it was never finished), so nothing was restored." + unchanged},
  };
  for (const auto& c : cases) {
    Browser b = browser(s);
    httplib::Params fields;
    if (c.name) fields.emplace("name", *c.name);
    auto r = send(b, "/backups/restore", fields);
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(flashed(s, b), nlohmann::ordered_json::array({flash("error", c.message)})) << c.name.value_or("-");
  }
  // Only the empty file placed above is there, so no refused restore got as far as taking its
  // safety snapshot.
  EXPECT_EQ(backups::snapshot_paths().size(), 1u);
}

// Sign-in off: only the restore's own message, nobody told to sign in.
TEST_F(Endpoints, WithSignInOffOnlyTheRestoreIsAnnounced) {
  const std::string name = take_snapshot();
  Browser b = browser(s);
  send(b, "/backups/restore", {{"name", name}});
  EXPECT_EQ(flashed(s, b),
            nlohmann::ordered_json::array({flash(
                "ok", "Restored from " + name + ". A safety snapshot of the previous database was saved first.")}));
}

// While a store check holds the lock, nothing is restored or erased.
TEST_F(Endpoints, ABusyStoreLockChangesNothing) {
  run("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ann')");
  const std::string name = take_snapshot();
  run("INSERT INTO customers (customer_id, name) VALUES ('C-2', 'Bob')");
  // Held by the test's own thread while the server handles the posts on another. Each request
  // waits up to the 300 milliseconds set in SetUp and then gives up.
  std::unique_lock held(stores::_sync_lock());
  Browser b = browser(s);
  send(b, "/backups/restore", {{"name", name}});
  EXPECT_EQ(flashed(s, b), nlohmann::ordered_json::array(
                               {flash("warn",
                                      "A WooCommerce or EZFormz check or import is running right now, so nothing "
                                      "was restored. Try again in a minute.")}));
  Browser e = browser(s);
  auto r = send(e, "/settings/erase", {{"confirm", "ERASE"}});
  // The refused erase goes back to its own tab, not to the start page that a finished erase leads
  // to.
  EXPECT_EQ(r->get_header_value("Location"), "/settings?tab=erase");
  EXPECT_EQ(flashed(s, e), nlohmann::ordered_json::array(
                               {flash("warn",
                                      "A WooCommerce or EZFormz check or import is running right now, so nothing "
                                      "was erased. Try again in a minute.")}));
  held.unlock();
  // Two customers rule out both outcomes: a restore would leave one and an erase none.
  EXPECT_EQ(customers(), 2);
  // Still only the snapshot taken by hand, so the lock is tried before any safety copy is made.
  EXPECT_EQ(backups::snapshot_paths().size(), 1u);
}

TEST_F(Endpoints, EraseNeedsTheWordAndLandsOnTheStartPage) {
  run("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ann')");
  // The whole word has to match: an empty box, extra letters and a space inside are all refused.
  for (const char* word : {"", "ERASED", "era se"}) {
    Browser b = browser(s);
    auto r = send(b, "/settings/erase", {{"confirm", word}});
    EXPECT_EQ(r->get_header_value("Location"), "/settings?tab=erase");
    EXPECT_EQ(flashed(s, b),
              nlohmann::ordered_json::array({flash("error", "Type ERASE in the box to confirm. Nothing was erased.")}));
  }
  EXPECT_EQ(customers(), 1);

  Browser b = browser(s);
  // Small letters and spaces around the word are accepted, so "  erase " counts as ERASE.
  auto r = send(b, "/settings/erase", {{"confirm", "  erase "}, {"keep_settings", "1"}});
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/settings/features?first=1") << "the start page of a new business";
  EXPECT_EQ(flashed(s, b),
            nlohmann::ordered_json::array({flash("ok",
                                                 "All data erased. A backup was saved first: to undo, open Backups and "
                                                 "restore \u201cbefore erasing all data\u201d.")}));
  EXPECT_EQ(customers(), 0);
  // The reason is the same text the message quotes, so the person can find this snapshot in the
  // list.
  EXPECT_EQ(backups::reason(backups::snapshot_paths().front()), "before erasing all data");
}

TEST_F(Endpoints, ASignedInOwnerIsToldToSignInAgainAfterAnErase) {
  const int64_t owner = make_user("boss", "owner");
  Browser b = browser(s, owner);
  // With "permanent" ticked there is no way back on this computer, so the message must not offer a
  // snapshot to restore.
  auto r = send(b, "/settings/erase", {{"confirm", "ERASE"}, {"permanent", "on"}});
  ASSERT_EQ(r->status, 302);
  EXPECT_EQ(flashed(s, b),
            nlohmann::ordered_json::array(
                {flash("ok",
                       "All data erased permanently, including the snapshots on this computer. Copies in your "
                       "backup folder (a USB drive or cloud folder) are still there: delete them yourself if they "
                       "should go too."),
                 flash("ok", "Everyone who was signed in, you included, signs in again.")}));
  // The folder has to be quite empty, without even a snapshot from just before the erase.
  EXPECT_EQ(testing::names_in(backups::backup_dir()), std::vector<std::string>{});
  EXPECT_EQ(log_rows(), std::vector<std::string>{"Erased all data|-|ok"}) << "only this request's entry is left";
}

// A snapshot that restores but can't be brought up to date: the warning
// names the safety snapshot this restore took, the way back.
TEST_F(Endpoints, AStoppedUpgradeNamesTheSafetySnapshotTaken) {
  const std::string name = take_snapshot();
  {
    // A table where the upgrade makes one of its indexes: the upgrade stops
    // there, while sign-ins and the activity log still work.
    sqlite3* db = nullptr;
    // The snapshot file itself is changed, not the live records, so the trouble only begins once
    // it has been restored.
    ASSERT_EQ(sqlite3_open((backups::backup_dir() / name).c_str(), &db), SQLITE_OK);
    // Tables and indexes share one set of names in SQLite, so an index can't be created while a
    // table has its name.
    ASSERT_EQ(sqlite3_exec(db, "DROP INDEX ix_lots_sku; CREATE TABLE ix_lots_sku (x);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before the restore, so that no connection of the test's is still open on the file.
    sqlite3_close(db);
  }
  Browser b = browser(s);
  send(b, "/backups/restore", {{"name", name}});
  auto msgs = flashed(s, b);
  ASSERT_EQ(msgs.size(), 1u) << msgs;
  EXPECT_EQ(msgs[0][0], "warn") << msgs;
  const std::string text = msgs[0][1];
  // The restore took this one after the test's own snapshot, so it is at the front, and it is the
  // one the warning must name.
  const fs::path safety = backups::snapshot_paths().front();
  EXPECT_EQ(backups::reason(safety), "pre-restore");
  // Only the start and the end are compared. The reason in the brackets comes from the failed
  // upgrade and is left open.
  EXPECT_TRUE(text.starts_with("Restored from " + name + ", but bringing it up to date stopped (")) << text;
  EXPECT_TRUE(text.ends_with("). Close Kestrum and open it again; if it still stops, restore the snapshot " +
                             safety.filename().string() + "."))
      << text;
}

// A relock that fails leaves an ordinary, announced restore; a failure
// just past the copy keeps the safety snapshot and names it, never saying
// that nothing changed.
void relock_fails() { throw std::runtime_error("no key"); }
// The text thrown here is expected again, in brackets, in the message the person sees.
void stop_after_copy() { throw std::runtime_error("the disk went away"); }

TEST_F(Endpoints, FailuresAfterTheCopyAreNeverNothingChanged) {
  run("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ann')");
  const std::string name = take_snapshot();
  run("INSERT INTO customers (customer_id, name) VALUES ('C-2', 'Bob')");

  // The hook is global, so it is set for one request only and cleared straight after; left in
  // place it would break later restores.
  restore::seams::set_relock(relock_fails);
  Browser b = browser(s);
  send(b, "/backups/restore", {{"name", name}});
  restore::seams::set_relock(nullptr);
  // The same message as for an ordinary restore: the failed relock is not mentioned, and the count
  // below shows that the records did go back.
  EXPECT_EQ(flashed(s, b),
            nlohmann::ordered_json::array({flash(
                "ok", "Restored from " + name + ". A safety snapshot of the previous database was saved first.")}));
  EXPECT_EQ(customers(), 1);

  // The first restore left only Ann, so this makes two customers again. A count of one at the end
  // then shows that the second copy took place before the stop.
  run("INSERT INTO customers (customer_id, name) VALUES ('C-3', 'Cy')");
  // Counted just before the second restore, since the first has already added a safety snapshot of
  // its own.
  const size_t before = backups::snapshot_paths().size();
  restore::seams::set_after_copy(stop_after_copy);
  Browser c = browser(s);
  send(c, "/backups/restore", {{"name", name}});
  restore::seams::set_after_copy(nullptr);
  auto msgs = flashed(s, c);
  ASSERT_EQ(msgs.size(), 1u) << msgs;
  const std::string safety = backups::snapshot_paths().front().filename().string();
  EXPECT_EQ(backups::snapshot_paths().size(), before + 1) << "the safety snapshot stays";
  EXPECT_EQ(msgs[0][0], "error");
  // Both names matter: the snapshot now in place and the one that leads back. The message must
  // admit that the records changed.
  EXPECT_EQ(msgs[0][1], "The records were restored from " + name +
                            ", but the restore stopped part-way (the disk went away). Restore " + safety +
                            " to go back.");
  EXPECT_EQ(customers(), 1);
}

// A file part that arrives before a valid form code is never read: the
// post is refused as forged and the page never runs.
TEST(FormCodeFirst, AFilePartBeforeTheCodeIsRefused) {
  // Counts how often the page runs. Declared before the server, whose handler refers to it, so it
  // is still there until the server has gone.
  int ran = 0;
  AppServer s([&ran](web::App& app) {
    app.route("/take-file", "take_file", {"POST"}, [&ran](web::Request& r) {
      ++ran;
      return web::Response::text(std::to_string(r.files().size()));
    });
  });
  Browser b = browser(s);
  // Builds one part for the boundary "zz": the marker, its header, a blank line, the content and a
  // line end. The bodies below add the closing "--zz--".
  auto part = [](const std::string& head, const std::string& body) {
    return "--zz\r\nContent-Disposition: form-data; " + head + "\r\n\r\n" + body + "\r\n";
  };
  // Far larger than the code parts, so the file is most of each request.
  const std::string file = part("name=\"file\"; filename=\"backup.zip\"", std::string(100000, 'x'));
  const std::string code = part("name=\"csrf_token\"", CODE);
  const std::string wrong = part("name=\"csrf_token\"", "not-the-code");
  // The same parts in different orders. A file ahead of the right code is refused, and so is a
  // file behind a wrong code; only the right code followed by the file gets through.
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {file + code + "--zz--\r\n", 400}, {wrong + file + "--zz--\r\n", 400}, {code + file + "--zz--\r\n", 200}};
  for (const auto& c : cases) {
    auto r = b.post_body("/take-file", c.body, "multipart/form-data; boundary=zz");
    // A refused post must still get a proper answer, not just a dropped connection.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
  }
  // Three posts but one run: both refusals happened before the handler was called.
  EXPECT_EQ(ran, 1);
}

}  // namespace backups_restore_test
}  // namespace kr::integration
