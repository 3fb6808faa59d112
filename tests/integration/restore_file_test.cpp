// Restoring from a backup file through the real server: the upload and its
// preview, the refusals and where they go back to, the session's tokens,
// the confirm under the store lock, and the cancel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "as_person.h"
#include "backup_lock/backup_lock.h"
#include "backup_lock/format.h"
#include "backups/backups.h"
#include "pages/settings/store_wait.h"
#include "paths/paths.h"
#include "restore/backup_files.h"
#include "stores/current.h"
#include "web/session.h"

namespace kr::integration {
namespace restore_file_test {

namespace fs = std::filesystem;
using kr::testing::read_file;
using kr::testing::write_file;
using ordered_json = nlohmann::ordered_json;

// Uploads another business's backup to the running server, then confirms or cancels it with the
// token the server keeps in the session cookie. An upload only stages files in the backup folder;
// the data is replaced at the confirm, which needs a token from the same session and the store
// lock. The tests follow three things side by side: the tokens in the cookie, the number of staged
// files and the customers in the database. The single customer from SetUp shows whether the old
// data is still there.
class RestoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The wait is set through a free function and outlives the fixture, so TearDown puts it back
    // to zero for the tests that follow.
    pages::routes_settings::set_store_wait(std::chrono::milliseconds(300));
    run("INSERT INTO customers (customer_id, name) VALUES ('C-7', 'Mine')");
    kr::testing::write_other_business(out / "their.zip");
    backup = read_file(out / "their.zip");
  }
  void TearDown() override { pages::routes_settings::set_store_wait(std::chrono::milliseconds(0)); }
  httplib::Result upload(Browser& b, const std::string& bytes, httplib::Params fields = {}) {
    return post_files(b, "/backups/restore-file", fields, "file", {{"their.zip", bytes}});
  }
  // Reads the waiting tokens out of the signed session cookie, in the order the session holds
  // them. A session without a token list gives an empty vector.
  std::vector<std::string> tokens(const Browser& b) {
    std::vector<std::string> out;
    const Value v = web::decode_session(s.app().signer(), b.cookie()).get("restore_tokens");
    if (v.is_list())
      for (const auto& t : v.as_list()) out.push_back(t.str());
    return out;
  }
  // Counts by file name prefix. The error code makes a backup folder that does not exist count as
  // zero instead of throwing. One waiting upload accounts for three files.
  int staged_files() {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(backups::backup_dir(), ec))
      n += e.path().filename().string().rfind("staged-", 0) == 0;
    return n;
  }
  int64_t customers() { return scalar("SELECT count(*) FROM customers").as_int(); }
  AppServer s{every_page};
  kr::testing::TempDir out;
  std::string backup;
};

TEST_F(RestoreFile, UploadPreviewConfirm) {
  const int64_t owner = make_user("boss", "owner");
  Browser b = browser(s, owner);
  auto r = upload(b, backup, {{"from", "backups"}, {"password", ""}});
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_NE(r->body.find("Other Farm &lt;b&gt;"), std::string::npos) << "the business's name, escaped";
  EXPECT_EQ(r->body.find("Other Farm <b>"), std::string::npos);
  EXPECT_NE(r->body.find("their.zip"), std::string::npos);
  const auto waiting = tokens(b);
  ASSERT_EQ(waiting.size(), 1u);
  // The preview page carries the token in a form field, which is what the confirm sends back.
  EXPECT_NE(r->body.find("value=\"" + waiting[0] + "\""), std::string::npos);
  EXPECT_EQ(staged_files(), 3);

  // Only this session's token, and only the owner.
  const int64_t manager = make_user("mgr", "manager");
  Browser m = browser(s, manager);
  EXPECT_EQ(send(m, "/backups/restore-file/confirm", {{"token", waiting[0]}})->status, 403);
  // The same owner in a second session: being the right person is not enough, because this
  // session's cookie does not hold the token.
  Browser other = browser(s, owner);
  auto refused = send(other, "/backups/restore-file/confirm", {{"token", waiting[0]}});
  EXPECT_EQ(refused->get_header_value("Location"), "/backups#restore-file");
  EXPECT_EQ(flashed(s, other),
            ordered_json::array({flash("error", "That backup is no longer waiting to be restored. Upload it again.")}));
  EXPECT_EQ(customers(), 1);

  // Two confirms sent together restore once.
  std::optional<httplib::Result> second;
  Browser twin = browser(s, owner);
  // With the cookie copied, both browsers present the same session and the same token, so nothing
  // but the server's own handling can keep the second confirm from restoring again.
  twin.set_cookie(b.cookie());
  // The thread fills the optional, which is read only after the join.
  std::thread t([&] { second.emplace(send(twin, "/backups/restore-file/confirm", {{"token", waiting[0]}})); });
  httplib::Result first = send(b, "/backups/restore-file/confirm", {{"token", waiting[0]}});
  t.join();
  // Either request may win, so the answers are sorted by status before they are checked: 200 for
  // the one that restored, 302 for the one that came too late.
  const bool first_done = first->status == 200;
  auto& done = first_done ? first : *second;
  auto& again = first_done ? *second : first;
  ASSERT_EQ(done->status, 200) << done->body;
  EXPECT_NE(done->body.find("The backup was restored"), std::string::npos);
  EXPECT_NE(done->body.find(backups::snapshot_paths().front().filename().string()), std::string::npos);
  EXPECT_EQ(again->status, 302);
  // The inner ORDER BY gives the names a fixed order. Mine is missing from them, so the restore
  // replaced the data and did not merge it.
  EXPECT_EQ(scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM customers ORDER BY name)").str(),
            "Olga,Otto");
  EXPECT_EQ(read_file(paths::coa_dir() / "LOT-9" / "coa.pdf"), "their coa");
  EXPECT_EQ(staged_files(), 0);
  EXPECT_EQ(backups::snapshot_paths().size(), 1u) << "one restore, one safety snapshot";
}

// A locked backup's password opens it for staging and goes nowhere else.
TEST_F(RestoreFile, ALockedBackupsPasswordStaysOut) {
  const std::string password = "attic ladder 77";
  const fs::path plain = out / "their.zip", locked = out / "their.krbackup";
  {
    // Makes the locked copy by streaming the plain zip through the lock, so both hold the same
    // business.
    const int src = ::open(plain.c_str(), O_RDONLY), dst = ::open(locked.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    backup_lock::lock_stream(backup_lock::fd_reader(src), backup_lock::fd_writer(dst), backup_lock::new_lock(password));
    ::close(src);
    ::close(dst);
  }
  Browser b = browser(s);
  auto r =
      post_files(b, "/backups/restore-file", {{"password", password}}, "file", {{"their.krbackup", read_file(locked)}});
  ASSERT_EQ(r->status, 200) << r->body;
  // Seeing the business's name proves the password did open the backup; the searches below would
  // pass trivially if it had been refused.
  EXPECT_NE(r->body.find("Other Farm &lt;b&gt;"), std::string::npos);
  EXPECT_EQ(r->body.find(password), std::string::npos);
  // The session is decoded and dumped as JSON first, since a search of the encoded cookie could
  // miss the password.
  EXPECT_EQ(json::dumps(Value(web::decode_session(s.app().signer(), b.cookie()))).find(password), std::string::npos);
  if (fs::exists(paths::log_path())) {
    EXPECT_EQ(read_file(paths::log_path()).find(password), std::string::npos);
  }
  auto c = db::connect();
  EXPECT_EQ(json::dumps(Value(c->execute("SELECT * FROM activity_log").fetchall_values())).find(password),
            std::string::npos);
  for (const auto& e : fs::directory_iterator(backups::backup_dir()))
    if (e.path().extension() == ".json") {
      EXPECT_EQ(read_file(e.path()).find(password), std::string::npos);
    }
}

TEST_F(RestoreFile, RefusalsGoBackToTheirForm) {
  Browser b = browser(s);
  struct Case {
    std::string bytes;
    httplib::Params fields;
    std::string where;
    ordered_json said;
  } cases[] = {
      {"not a zip", {}, "/backups#restore-file", flash("error", backups::NOT_A_BACKUP)},
      {"not a zip", {{"from", "welcome"}}, "/welcome", flash("error", backups::NOT_A_BACKUP)},
      {"KRLOCK01 and the rest",
       {{"from", "elsewhere"}},
       "/backups#restore-file",
       flash("warn",
             "This backup is locked: type the backup password it was made with. Choose the file again and type its "
             "password.")},
  };
  for (const auto& c : cases) {
    auto r = upload(b, c.bytes, c.fields);
    ASSERT_EQ(r->status, 302) << c.said;
    EXPECT_EQ(r->get_header_value("Location"), c.where);
    EXPECT_EQ(flashes(b), ordered_json::array({c.said}));
    EXPECT_EQ(staged_files(), 0);
  }
  // The bytes are a good backup but the file name is empty, and that alone counts as no file
  // chosen.
  auto none = post_files(b, "/backups/restore-file", {}, "file", {{"", backup}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error", "Choose a backup file (.zip or .krbackup) to restore.")}));
  // This token was never handed out, yet the cancel gives its usual answer.
  auto cancel =
      send(b, "/backups/restore-file/cancel", {{"token", "0123456789abcdef0123456789abcdef"}, {"from", "welcome"}});
  EXPECT_EQ(cancel->get_header_value("Location"), "/welcome");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Nothing was restored.")}));
}

TEST_F(RestoreFile, FourTokensWaitAndTheLockIsWaitedFor) {
  Browser b = browser(s);
  // Five uploads against a limit of four: the oldest token is dropped, and 4 x 3 = 12 staged files
  // remain.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(upload(b, backup)->status, 200);
  const auto waiting = tokens(b);
  EXPECT_EQ(waiting.size(), 4u);
  EXPECT_EQ(staged_files(), 12) << "the first upload's files went with its token";

  {
    // The test holds the lock itself, so the confirm has to give up after its wait. The block ends
    // before the later confirm, which needs the lock free.
    std::unique_lock held(stores::_sync_lock());
    auto r = send(b, "/backups/restore-file/confirm", {{"token", waiting[1]}});
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(flashes(b), ordered_json::array({flash("warn",
                                                     "A WooCommerce or EZFormz check or import is running right "
                                                     "now, so nothing was restored. Try again in a minute.")}));
  }
  EXPECT_EQ(customers(), 1);
  // A confirm turned away by the lock does not use up its token, so the same one works below.
  EXPECT_EQ(tokens(b), waiting);

  send(b, "/backups/restore-file/cancel", {{"token", waiting[0]}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Nothing was restored.")}));
  EXPECT_EQ(tokens(b), std::vector<std::string>(waiting.begin() + 1, waiting.end()));
  EXPECT_EQ(staged_files(), 9);

  auto r = send(b, "/backups/restore-file/confirm", {{"token", waiting[1]}});
  ASSERT_EQ(r->status, 200) << r->body;
  // Of the four tokens the first was cancelled and the second is now spent; the last two still
  // wait, even after the data was replaced.
  EXPECT_EQ(tokens(b), std::vector<std::string>(waiting.begin() + 2, waiting.end()));
  EXPECT_EQ(customers(), 2);
}

}  // namespace restore_file_test
}  // namespace kr::integration
