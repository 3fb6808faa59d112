// The Updates box's actions through the real server: with updates off
// (UpdatesOff) and, in a run with KR_UPDATES_ON=1 (UpdatesOn), against a
// fake update site on 127.0.0.1; the install flow through the seams only
// tests have, in a temporary program folder with a script as the new
// program; the what's-new note on every page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "as_person.h"
#include "backups/backups.h"
#include "core/clock.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/log.h"
#include "desktop/upkeep.h"
#include "paths/paths.h"
#include "platform/placement_host.h"
#include "site/effects.h"
#include "support/testing.h"
#include "support/update_signer.h"
#include "updates/seams.h"
#include "updates/updates.h"

namespace kr::integration {
namespace updates_pages_test {

namespace fs = std::filesystem;
using kr::testing::read_file;
using kr::testing::TempDir;
using kr::testing::write_file;
using updates::Json;

// UpdatesOn pins the running version to the first stamp, so the second, six days later, counts as
// newer. Stamps are written as people read them; a check stores a sortable form beside them, so
// 1:55 PM on 12 October becomes 2026-10-12T13:55.
const std::string THIS_STAMP = "6 Oct 2026, 2:20 PM";
const std::string NEWER = "12 Oct 2026, 1:55 PM";
// The sixth action, seen, is left out because it still works with updates off and is tested apart.
const char* const ACTIONS[] = {"check", "auto", "install", "file", "back"};
// The refusal expected wherever a test tries to install without an AllowInstall seam in place.
const char* NOT_HERE = "Updates install into the Windows program (this copy runs from the source folder or a server).";

// Opens a new connection on each call, so it reads what the server has committed so far. An empty
// result means the key has no value, which the tests use to show that something was removed or
// never written.
std::optional<std::string> meta(const std::string& key) {
  auto c = db::connect();
  return updates::_meta(*c, key);
}

// The commit is needed: the server reads through its own connections and would not see the value
// without it.
void set_meta(const std::string& key, const Value& v) {
  auto c = db::connect();
  db::set_meta(*c, key, v);
  c->commit();
}

// The messages flashed so far, as [category, text] pairs.
std::vector<std::pair<std::string, std::string>> flashed(Browser& b) {
  // Relies on the test server's home page answering with a JSON array of pairs. Some tests call
  // this and drop the result, to take earlier messages out of the way before the next action.
  auto r = b.get("/");
  std::vector<std::pair<std::string, std::string>> out;
  if (!r) return out;
  for (const auto& m : nlohmann::json::parse(r->body)) out.emplace_back(m[0], m[1]);
  return out;
}

// Joins the newest pair as "category: text", so one comparison covers both. With no message the
// text is "(none)", which reads clearly in a failed comparison.
std::string last_message(Browser& b) {
  auto all = flashed(b);
  return all.empty() ? std::string("(none)") : all.back().first + ": " + all.back().second;
}

// The pair is file name, then content, while the form item wants content before file name, hence
// second before first. Without a pair the form has no file part at all, which differs from a part
// with an empty name.
httplib::Result upload(Browser& b, const std::optional<std::pair<std::string, std::string>>& file) {
  httplib::MultipartFormDataItems items{{"csrf_token", CODE, "", ""}};
  if (file) items.push_back({"file", file->second, file->first, "application/octet-stream"});
  auto r = b.client().Post("/settings/updates/file", httplib::Headers{{"Cookie", "kr_session=" + b.cookie()}}, items);
  // This request goes through the raw client, so the new session has to be carried back by hand or
  // the next page would be asked for with the old one. "kr_session=" is 11 characters: in
  // "kr_session=abc; Path=/" the semicolon is at 14, so 3 characters, "abc", are kept. With no
  // semicolon the count is huge and substr takes the rest.
  for (size_t i = 0; r && i < r->get_header_value_count("Set-Cookie"); ++i) {
    const std::string c = r->get_header_value("Set-Cookie", i);
    if (c.rfind("kr_session=", 0) == 0) b.set_cookie(c.substr(11, c.find(';') - 11));
  }
  return r;
}

// Tests compare this count before and after an action to learn whether a backup was taken. The
// error-code forms make a folder that can't be opened count as 0 instead of throwing.
size_t snapshots() {
  size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(backups::backup_dir(), ec), end; !ec && it != end; it.increment(ec))
    n += it->path().extension() == ".db";
  return n;
}

class UpdatesOff : public ::testing::Test {
 protected:
  void SetUp() override {
    // A run covers either this fixture or UpdatesOn, as ENABLED decides. Skipping here keeps the
    // test body from running, though the server member has already been constructed by then.
    if (updates::ENABLED) GTEST_SKIP() << "updates are on in this run";
    owner = make_user("boss", "owner");
    manager = make_user("mgr", "manager");
  }
  int64_t owner = 0, manager = 0;
  AppServer s{every_page};
};

TEST_F(UpdatesOff, EveryActionButClosingTheNoteIsNotFound) {
  Browser b = browser(s, owner);
  // Stored first, so that its survival further down shows that neither the 404 answers nor the
  // manager's refused requests touched it.
  set_meta("update_whats_new", Value("{\"stamp\": \"x\"}"));
  for (const char* action : ACTIONS) {
    // The auto field goes with each action because a working auto action would store update_auto;
    // its absence after the loop shows that nothing ran behind the 404.
    auto r = send(b, std::string("/settings/updates/") + action, {{"auto", "1"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << action;
  }
  EXPECT_FALSE(meta("update_auto"));
  EXPECT_FALSE(meta("update_last_check"));
  // GET is refused for all six, and so is a person without admin.
  Browser m = browser(s, manager);
  for (const char* action : {"check", "auto", "install", "file", "back", "seen"}) {
    const std::string path = std::string("/settings/updates/") + action;
    auto g = b.get(path);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->status, 405) << action;
    // The owner gets 404 for five of these paths and the manager gets 403 for the same ones, so
    // the permission check has to come before the check that updates are on.
    auto p = send(m, path);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->status, 403) << action;
  }
  EXPECT_TRUE(meta("update_whats_new"));
  // Closing the note works either way, back to where it was closed from.
  auto seen = send(b, "/settings/updates/seen", {}, {{"Referer", s.url("/orders?page=2")}});
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->status, 302);
  // The Referer was a full address on the test server; the redirect keeps just its path and query.
  EXPECT_EQ(seen->get_header_value("Location"), "/orders?page=2");
  EXPECT_FALSE(meta("update_whats_new"));
  // An address on another host is not followed, and the answer falls back to the home page. The
  // note is already gone, so this also covers closing one that isn't there.
  auto foreign = send(b, "/settings/updates/seen", {}, {{"Referer", "https://elsewhere.example/orders"}});
  EXPECT_EQ(foreign->get_header_value("Location"), "/");
}

// The update site of the whole suite: KR_UPDATE_FEED is read once a run.
struct Site {
  kr::testing::PeerServer server;
  // Guards feed and package: the handlers read them on the server's threads while a test replaces
  // them from its own.
  std::mutex mu;
  std::string feed, package;
  Site() {
    server.server().Get("/updates/feed.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu);
      res.set_content(feed, "application/json");
    });
    server.server().Get("/updates/p.krupdate", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu);
      res.set_content(package, "application/octet-stream");
    });
    // Started last, when both routes are in place. The handlers hold this object's address, so a
    // Site must stay where it was built.
    server.start();
  }
  void serve(const std::string& stamp, const std::string& pkg,
             const std::string& secret = kr::testing::update_test_secret()) {
    // Both texts change under one lock, so no request can fall between the old package and the new
    // feed. The package keeps the same path each time; tests check again after serving so that the
    // stored offer matches what is served now.
    std::lock_guard lock(mu);
    package = pkg;
    feed = kr::testing::signed_text(kr::testing::feed_for(stamp, server.url("/updates/p.krupdate"), pkg), secret);
  }
  // Requests add up over the suite because its tests share one Site, so a test that needs its own
  // count takes one beforehand and compares.
  size_t hits(const std::string& path) {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }
};

// Shares its name with a namespace used below. That works because a name before :: is looked up
// among namespaces and types only, so site:: finds the namespace and site-> this pointer.
Site* site = nullptr;

class UpdatesOn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs before the first test object, and so before its AppServer, is built. The address has to
    // be in the environment before anything reads it.
    site = new Site;
    ::setenv("KR_UPDATE_FEED", site->server.url("/updates/feed.json").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete site;
    site = nullptr;
  }
  void SetUp() override {
    if (!updates::ENABLED) GTEST_SKIP() << "run with KR_UPDATES_ON=1";
    // Fails early if the address was read before the fake site set it; the checks would otherwise
    // go somewhere else.
    ASSERT_EQ(updates::FEED_URL(), site->server.url("/updates/feed.json"));
    owner = make_user("boss", "owner");
    manager = make_user("mgr", "manager");
    // The browser is optional because it needs the owner's id, which exists only once the account
    // is made here.
    b.emplace(browser(s, owner));
    exe = "#!/bin/sh\necho \"$@\" > \"$PWD/started.txt\"\n";
    site->serve(NEWER, kr::testing::package_of(exe, NEWER, Json::array({"Faster lists", "<b>bold</b>"})));
  }
  httplib::Result post(const std::string& action, httplib::Params fields = {}) {
    return send(*b, "/settings/updates/" + action, std::move(fields));
  }
  // The quit hook, as the desktop program would set it; records its calls.
  void quit_hook_set() {
    // There are two levels: the source is asked for a hook and returns the function that quits. A
    // null source means there is no hook, which one test uses.
    site::set_quit_source(s.app(), [this] { return std::function<void()>([this] { ++quits; }); });
  }

  // Declared before the server, so the version is pinned before the server is built and stays
  // pinned until after it is destroyed.
  updates::seams::PinStamp stamp{THIS_STAMP};
  int64_t owner = 0, manager = 0;
  AppServer s{every_page};
  std::optional<Browser> b;
  std::string exe;
  // Atomic because the hook runs on another thread while the test polls the count.
  std::atomic<int> quits{0};
};

TEST_F(UpdatesOn, CheckNowNamesTheVersionAsWritten) {
  auto r = post("check");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/settings?tab=license#updates");
  EXPECT_EQ(last_message(*b), "ok: Version 12 Oct 2026, 1:55 PM is available.");
  EXPECT_EQ(meta("update_feed_seen").value_or(""), "2026-10-12T13:55");
  EXPECT_TRUE(meta("update_available"));
  EXPECT_TRUE(meta("update_last_check"));

  // Signed by someone else: refused, remembered, the offer kept.
  site->serve("13 Oct 2026, 1:55 PM", "x", kr::crypto::random_bytes(32));
  post("check");
  EXPECT_EQ(last_message(*b), "error: That update isn't signed by Kestrum, so it won't be installed.");
  EXPECT_EQ(meta("update_last_error").value_or(""), "That update isn't signed by Kestrum, so it won't be installed.");
  EXPECT_TRUE(meta("update_available"));

  site->serve(THIS_STAMP, "x");
  // The first check left 12 October here, later than the 6 October feed now served, so the value
  // is cleared before checking again.
  set_meta("update_feed_seen", Value());
  post("check");
  EXPECT_EQ(last_message(*b), "ok: This is the latest version.");
  // Finding nothing newer clears both the earlier offer and the error left by the refused feed.
  EXPECT_FALSE(meta("update_available"));
  EXPECT_FALSE(meta("update_last_error"));
}

TEST_F(UpdatesOn, OnlyTheExactOneSwitchesTheDailyCheckOn) {
  post("auto", {{"auto", "1"}});
  EXPECT_EQ(last_message(*b), "ok: The app will check for updates once a day.");
  EXPECT_EQ(meta("update_auto").value_or(""), "1");
  for (const char* off : {"on", "true", ""}) {
    // Switched on again in each round, so that the missing value afterwards comes from this
    // request and not the one before.
    set_meta("update_auto", Value("1"));
    // For the empty string off[0] is the terminating zero, so no field is sent at all, as a
    // browser does with an unticked box.
    post("auto", off[0] ? httplib::Params{{"auto", off}} : httplib::Params{});
    EXPECT_EQ(last_message(*b), "ok: Automatic update checks are off.") << off;
    EXPECT_FALSE(meta("update_auto")) << off;
  }
}

TEST_F(UpdatesOn, InstallingOnThisMachineStopsAtItsFirstStep) {
  post("install");
  EXPECT_EQ(last_message(*b), "error: There's no newer version to install. Check for updates first.");
  post("check");
  flashed(*b);
  // Counted after the check, so the equal count below shows that the refusal came before any
  // backup.
  const size_t before = snapshots();
  post("install");
  EXPECT_EQ(last_message(*b), std::string("error: ") + NOT_HERE);
  // The count runs from the start of the suite, so a test placed before this one must not fetch
  // the package.
  EXPECT_EQ(site->hits("/updates/p.krupdate"), 0u);  // nothing fetched for nothing
  upload(*b, std::make_pair("new.krupdate", site->package));
  EXPECT_EQ(last_message(*b), std::string("error: ") + NOT_HERE);
  EXPECT_EQ(snapshots(), before);
  EXPECT_TRUE(meta("update_available"));
  EXPECT_FALSE(meta("update_whats_new"));
}

TEST_F(UpdatesOn, UploadsAnswerTheirOwnRefusals) {
  upload(*b, std::nullopt);
  EXPECT_EQ(last_message(*b), "error: Choose the update file (.krupdate) first.");
  // A file part with an empty name is what a browser sends when no file was chosen; it must get
  // the same answer as no part.
  upload(*b, std::make_pair("", std::string("bytes")));
  EXPECT_EQ(last_message(*b), "error: Choose the update file (.krupdate) first.");
  upload(*b, std::make_pair("notes.txt", std::string("just some text")));
  EXPECT_EQ(last_message(*b), "error: That isn't a Kestrum update file.");
  std::string changed = exe;
  // Turns "#!/bin/sh" into "#!/Xin/sh". The length stays the same and the signed manifest still
  // describes the original, so only a check of the content can notice.
  changed[3] = 'X';
  upload(*b, std::make_pair("bad.krupdate",
                            kr::testing::zip_of(
                                {{"manifest.json", kr::testing::signed_text(kr::testing::manifest_for(exe, NEWER))},
                                 {std::string(updates::EXE_NAME), changed}})));
  EXPECT_EQ(last_message(*b),
            "error: That update file was changed or damaged after it was made, so it won't be installed.");
  // A manifest that would unpack to 1 GiB: refused at once. The request's
  // own copies (client, multipart reading, the sanitizer's quarantine)
  // show in the peak; the 1 GiB never does.
  const std::string bomb = kr::testing::manifest_bomb();
  const long grew = kr::testing::peak_growth_kib([&] { upload(*b, std::make_pair("bomb.krupdate", bomb)); });
  EXPECT_EQ(last_message(*b), "error: That isn't a Kestrum update file.");
  // The limit is in KiB: 128 * 1024 is 128 MiB, an eighth of the 1 GiB the manifest would unpack
  // to.
  EXPECT_LT(grew, 128 * 1024);
}

TEST_F(UpdatesOn, GoingBackOnlyAtThisComputerInTheProgram) {
  // The cases below each break one condition: an installed program, a request from this computer,
  // a quit hook. With all three met, the last attempt gets as far as looking for a previous
  // version.
  const std::string refused =
      "error: " + paths::pc_words("Go back at the PC that runs Kestrum, in the program itself.");
  // A copy run from its build folder.
  quit_hook_set();
  platform::pretend(platform::Pretend{.installed = false});
  post("back");
  platform::stop_pretending();
  EXPECT_EQ(last_message(*b), refused);
  platform::pretend(platform::Pretend{.installed = true});
  TempDir folder;
  write_file(folder / "Kestrum.exe", "running program");
  updates::seams::AllowInstall here(folder.path());
  // From another computer on the network.
  const std::string head =
      "POST /settings/updates/back HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: kr_session=" + b->cookie() +
      "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(std::string("csrf_token=").size() + std::strlen(CODE)) +
      "\r\nConnection: close\r\n\r\ncsrf_token=" + CODE;
  const std::string answer = kr::testing::raw_exchange(s.port(), head, "127.0.0.2");
  EXPECT_NE(answer.find("302"), std::string::npos) << answer.substr(0, 200);
  EXPECT_NE(answer.find("#updates"), std::string::npos) << answer.substr(0, 400);
  EXPECT_EQ(read_file(folder / "Kestrum.exe"), "running program");
  // Without a quit hook.
  site::set_quit_source(s.app(), nullptr);
  post("back");
  EXPECT_EQ(last_message(*b), refused);
  quit_hook_set();
  post("back");
  EXPECT_EQ(last_message(*b), "error: Couldn't go back: There's no previous version kept.");
  EXPECT_EQ(read_file(folder / "Kestrum.exe"), "running program");
  EXPECT_FALSE(fs::exists(folder / "Kestrum (previous).exe"));
  // The pretence isn't tied to a scope, so it has to be ended by hand or it would carry over into
  // the next test.
  platform::stop_pretending();
}

TEST_F(UpdatesOn, GoingBackStartsThePreviousVersionAndQuits) {
  platform::pretend(platform::Pretend{.installed = true});
  TempDir folder;
  write_file(folder / "Kestrum.exe", "running program");
  write_file(folder / "Kestrum (previous).exe", exe);
  ::chmod((folder / "Kestrum (previous).exe").c_str(), 0755);
  updates::seams::AllowInstall here(folder.path());
  quit_hook_set();
  set_meta("update_whats_new", Value("{\"stamp\": \"x\"}"));
  auto r = post("back");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("the previous version"), std::string::npos);  // no stamp file
  // The page has to reach the browser before the program ends, so the hook must not have run yet.
  EXPECT_EQ(quits.load(), 0);
  // Going back is a swap: the running program takes the previous one's place together with its
  // stamp, so the step can be reversed.
  EXPECT_EQ(read_file(folder / "Kestrum (previous).exe"), "running program");
  EXPECT_EQ(read_file(folder / "Kestrum (previous).exe.txt"), THIS_STAMP);
  EXPECT_FALSE(meta("update_whats_new"));
  // Polls for at most 60 * 50 ms, 3 seconds, and stops as soon as the hook has run.
  for (int i = 0; i < 60 && quits.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(quits.load(), 1);
  for (int i = 0; i < 60 && !fs::exists(folder / "started.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // more arguments may follow. The number is the id of the process that started the script.
  EXPECT_EQ(read_file(folder / "started.txt").rfind("--after-update " + std::to_string(::getpid()), 0), 0u);
  platform::stop_pretending();
}

TEST_F(UpdatesOn, APreviousVersionThatWontStartIsPutBack) {
  platform::pretend(platform::Pretend{.installed = true});
  TempDir folder;
  write_file(folder / "Kestrum.exe", "running program");
  // Executable but with no "#!" line or binary header, so the system refuses it with "Exec format
  // error". Without the execute permission set below, the error would be a different one.
  write_file(folder / "Kestrum (previous).exe", "not a program");
  write_file(folder / "Kestrum (previous).exe.txt", "1 Oct 2026, 9:00 AM");
  ::chmod((folder / "Kestrum (previous).exe").c_str(), 0755);
  updates::seams::AllowInstall here(folder.path());
  quit_hook_set();
  set_meta("update_whats_new", Value("{\"stamp\": \"x\"}"));
  post("back");
  EXPECT_EQ(last_message(*b),
            "error: The previous version couldn't be started (Exec format error), so this version "
            "was kept. Nothing changed.");
  EXPECT_EQ(read_file(folder / "Kestrum.exe"), "running program");
  EXPECT_EQ(read_file(folder / "Kestrum (previous).exe"), "not a program");
  EXPECT_EQ(read_file(folder / "Kestrum (previous).exe.txt"), "1 Oct 2026, 9:00 AM");
  EXPECT_TRUE(meta("update_whats_new"));
  // A successful step quits about a second after its answer, so the wait has to be longer than
  // that to show that no quit is pending.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(quits.load(), 0);
  platform::stop_pretending();
}

TEST_F(UpdatesOn, TheInstallFlowThroughTheSeams) {
  TempDir folder;
  write_file(folder / "Kestrum.exe", "running program");
  updates::seams::AllowInstall here(folder.path());
  quit_hook_set();
  post("check");
  flashed(*b);
  // Kept as the exact stored text, so a failed install can be shown to restore it unchanged.
  const auto offer = meta("update_available");

  // Not newer than this copy.
  {
    // Makes the running version equal to the offered one: the same stamp is refused, not just an
    // older one.
    updates::seams::PinStamp same(NEWER);
    upload(*b, std::make_pair("same.krupdate", site->package));
    EXPECT_EQ(last_message(*b),
              "error: That update (12 Oct 2026, 1:55 PM) isn't newer than this version (12 Oct "
              "2026, 1:55 PM).");
  }
  // The snapshot fails: nothing recorded, nothing moved.
  const size_t before = snapshots();
  {
    backups::FailSnapshots fail("the disk is full");
    post("install");
    EXPECT_EQ(last_message(*b), "error: The update was stopped: a backup couldn't be taken first (the disk is full).");
  }
  EXPECT_FALSE(meta("update_whats_new"));
  EXPECT_EQ(read_file(folder / "Kestrum.exe"), "running program");
  // The swap fails: the notes are undone, the offer is back exactly.
  {
    // Fails only the rename whose source ends in .new and lets others through, so the program must
    // be in its place afterwards even if earlier moves succeeded.
    updates::seams::FailRename fail([](const fs::path& from, const fs::path&) { return from.extension() == ".new"; });
    post("install");
    EXPECT_EQ(last_message(*b), "error: The update couldn't be put in place (Permission denied). Nothing was changed.");
  }
  EXPECT_FALSE(meta("update_whats_new"));
  EXPECT_EQ(meta("update_available"), offer);
  EXPECT_EQ(read_file(folder / "Kestrum.exe"), "running program");
  // The new program can't start: the old one is put back.
  site->serve(NEWER, kr::testing::package_of("not a program", NEWER));
  post("check");
  flashed(*b);
  const auto second_offer = meta("update_available");
  post("install");
  EXPECT_EQ(last_message(*b),
            "error: The new version couldn't be started (Exec format error), so this version was "
            "put back. Nothing changed; try the update again later.");
  EXPECT_EQ(read_file(folder / "Kestrum.exe"), "running program");
  // Putting the old version back leaves the failed program in the previous place, under its own
  // stamp.
  EXPECT_EQ(read_file(folder / "Kestrum (previous).exe"), "not a program");
  EXPECT_EQ(read_file(folder / "Kestrum (previous).exe.txt"), NEWER);
  EXPECT_EQ(meta("update_available"), second_offer);
  // Attempts that got past the backup step leave their snapshot behind even though the install was
  // undone.
  EXPECT_GT(snapshots(), before);

  // And through: the restart page, the note, the quit a second later.
  site->serve(NEWER, kr::testing::package_of(exe, NEWER, Json::array({"Faster lists", "<b>bold</b>"})));
  post("check");
  flashed(*b);
  auto r = post("install");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("12 Oct 2026, 1:55 PM"), std::string::npos);
  EXPECT_EQ(read_file(folder / "Kestrum.exe"), exe);
  EXPECT_EQ(read_file(folder / "Kestrum (previous).exe"), "running program");
  EXPECT_EQ(read_file(folder / "Kestrum (previous).exe.txt"), THIS_STAMP);
  EXPECT_FALSE(meta("update_available"));
  // The notes are stored as they came, markup included; escaping happens when a page shows them.
  EXPECT_EQ(meta("update_whats_new").value_or(""),
            "{\"stamp\": \"12 Oct 2026, 1:55 PM\", \"from\": \"6 Oct 2026, 2:20 PM\", \"notes\": [\"Faster lists\", "
            "\"<b>bold</b>\"]}");
  for (int i = 0; i < 60 && quits.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(quits.load(), 1);
}

TEST_F(UpdatesOn, TheUpkeepPassChecksOnceADayWhenSwitchedOn) {
  TempDir logs;
  log::setup(logs / "kestrum.log", false);
  desktop::UpkeepHooks hooks = desktop::default_upkeep_hooks();
  // The other two jobs are taken out so that they don't run during these passes.
  hooks.daily_backups = nullptr;
  hooks.weekly_summary = nullptr;
  // With a pause of 0.05 seconds, 400 ms leaves room for several rounds, so a single request shows
  // that the check doesn't repeat. The thread is joined before the stop event it refers to goes
  // away.
  auto passes = [&] {
    desktop::StopEvent stopped;
    std::thread loop([&] { desktop::upkeep_loop(stopped, hooks, 0.05); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    stopped.set();
    loop.join();
  };
  const size_t before = site->hits("/updates/feed.json");
  passes();  // the daily check is off
  set_meta("update_auto", Value("1"));
  set_meta("update_last_check", Value(clock::now_iso_plus(-3600)));
  passes();  // checked an hour ago
  EXPECT_EQ(site->hits("/updates/feed.json"), before);
  // A day is 86400 seconds, so this is one second past due.
  set_meta("update_last_check", Value(clock::now_iso_plus(-86401)));
  passes();
  EXPECT_EQ(site->hits("/updates/feed.json"), before + 1);  // and not again: it just checked
  // The log is closed before it is read and before its temporary folder is removed.
  log::shutdown();
  EXPECT_NE(read_file(logs / "kestrum.log").find("update available: 12 Oct 2026, 1:55 PM"), std::string::npos)
      << read_file(logs / "kestrum.log");
}

TEST_F(UpdatesOn, TheNoteShowsOnEveryPageForAdminOnly) {
  // The stamp has to equal the pinned running version for the note to show; pinning another one
  // further down hides the same note.
  set_meta("update_whats_new", Value("{\"stamp\": \"6 Oct 2026, 2:20 PM\", \"from\": \"1 Oct 2026, 9:00 AM\", "
                                     "\"notes\": [\"<b>bold</b> lists\"]}"));
  for (const char* page : {"/settings?tab=license", "/backups"}) {
    auto r = b->get(page);
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("What's new in version 6 Oct 2026, 2:20 PM"), std::string::npos) << page;
    EXPECT_NE(r->body.find("&lt;b&gt;bold&lt;/b&gt; lists"), std::string::npos) << page;
  }
  Browser m = browser(s, manager);
  EXPECT_EQ(m.get("/orders")->body.find("What's new"), std::string::npos);
  // Another version's note, or one that isn't JSON, shows nowhere.
  {
    updates::seams::PinStamp other(NEWER);
    EXPECT_EQ(b->get("/backups")->body.find("What's new"), std::string::npos);
  }
  // A note that can't be parsed must not break the page: it still answers 200, without the note.
  set_meta("update_whats_new", Value("not json"));
  auto r = b->get("/backups");
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.find("What's new"), std::string::npos);
}

}  // namespace updates_pages_test
}  // namespace kr::integration
