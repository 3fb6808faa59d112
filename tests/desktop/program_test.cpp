// The real kestrum program: start, second launches, Ctrl+C, start failures.
#include "program.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "backup_lock/backup_lock.h"
#include "core/text.h"
#include "db/connection.h"

using kr::desktop_test::kestrum_exe;
using kr::desktop_test::LockPortTurn;
using kr::testing::read_file;
using kr::testing::TempDir;
using kr::testing::write_file;
namespace fs = std::filesystem;

// Starts the built kestrum program as a child process and judges it from outside, by its exit
// status, output, port file, log and served pages. A test that needs a live copy takes the
// LockPortTurn, starts a Running, waits for its port file and stops it with a signal; with_copy
// wraps the start, wait and stop for the plain case. Launches that should end by themselves go
// through kr::testing::run. The log in a data folder grows from one start to the next, so a count
// of a log line covers all the starts made there so far.
extern char** environ;

namespace {

// One running copy of the program, its standard output kept in a file.
class Running {
 public:
  Running(const fs::path& data, const std::vector<std::string>& extra, const fs::path& out) {
    std::vector<std::string> args = {kestrum_exe(), "--data-dir", data.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // argv holds pointers into the strings of args, so it is filled only once args is complete: a
    // later insert could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 1 is opened first and empties the file; descriptor 2 then opens the same file
    // without emptying it, so error messages end up in the text a failing test prints.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The child gets this process's environment as it stands now, so a variable such as BROWSER or
    // KR_PASSWORD has to be set before the Running is made.
    posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    port_file_ = data / "kestrum.port";
  }
  // Covers a test that a failed ASSERT ends early: the copy is killed and reaped, so it can't keep
  // the lock port from the next test. After stop() pid_ is -1 and nothing is left to do here.
  ~Running() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Polls for up to 1000 x 10 ms, about ten seconds. The file must also hold a newline, because it
  // can exist a moment before its text does. A port file left by an earlier copy would pass at
  // once.
  bool wait_published() {
    for (int i = 0; i < 1000; ++i) {
      if (fs::exists(port_file_) && read_file(port_file_).find('\n') != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Sends `sig` and returns the exit status (-1: ended otherwise).
  int stop(int sig = SIGINT) {
    ::kill(pid_, sig);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    // Once the child is reaped the system may give its number to another process, so the
    // destructor must not signal it again.
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  fs::path port_file_;
};

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search moves on by one character, not by the needle's length, so overlapping matches count
  // too: "aa" is found twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// No display: dialogs become plain text on standard output.
std::string headless() { return "env -u DISPLAY -u WAYLAND_DISPLAY "; }

}  // namespace

TEST(Program, VersionAndBadOption) {
  std::string exe = kestrum_exe();
  TempDir dir;
  auto r = kr::testing::run(exe + " --data-dir " + dir.path().string() + " --version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Kestrum ", 0), 0u);
  // 2>&1 brings standard error into the captured text, so the message is found whichever stream it
  // was written to.
  auto bad = kr::testing::run(exe + " --bogus 2>&1");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("unrecognized arguments: --bogus"), std::string::npos);
}

TEST(Program, ServesPublishesAndStopsOnceOnCtrlC) {
  LockPortTurn turn;
  TempDir dir;
  auto data = dir / "data";
  Running copy(data, {"--no-open"}, dir / "out.txt");
  ASSERT_TRUE(copy.wait_published()) << read_file(dir / "out.txt");
  std::string port_file = read_file(data / "kestrum.port");
  auto words = kr::text::split(port_file);
  ASSERT_EQ(words.size(), 2u) << port_file;
  // Splitting drops the white space, so the text is put together again from its two words: this
  // fails on a blank line, a stray space or a missing last newline.
  ASSERT_EQ(port_file, words[0] + "\n" + words[1] + "\n");
  ASSERT_EQ(words[1].size(), 32u);
  // std::stoi stops quietly at the first character that isn't a digit, so the port is checked to
  // be digits throughout before it is converted below.
  ASSERT_EQ(words[0].find_first_not_of("0123456789"), std::string::npos);
  struct stat st {};
  ::stat((data / "kestrum.port").c_str(), &st);
  // The second word is the token that lets a caller bring up the window, hence no access for group
  // or others.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  std::string url = "http://127.0.0.1:" + words[0];
  // What it serves is the application itself, through its whole pipeline.
  httplib::Client client("127.0.0.1", std::stoi(words[0]));
  auto page = client.Get("/no-such-page");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 404);
  EXPECT_NE(page->body.find("<!doctype html>"), std::string::npos) << page->body;
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  // libcurl is neither linked nor loaded until a feature needs it.
  EXPECT_EQ(kr::testing::run("readelf -d " + kestrum_exe() + " | grep -c NEEDED.*libcurl").out, "0\n");
  // readelf shows only what the program file links to, while the memory map of the live process
  // would also show a library loaded at run time. It has to be read before stop(), since the /proc
  // entry goes with the process.
  EXPECT_EQ(read_file("/proc/" + std::to_string(copy.pid()) + "/maps").find("libcurl"), std::string::npos);
  // Ends once, cleanly, on Ctrl+C.
  EXPECT_EQ(copy.stop(SIGINT), 0);
  // stop() has waited for the process to end, so the output and the log are complete from here on.
  std::string out = read_file(dir / "out.txt");
  EXPECT_NE(out.find(url + "   (Ctrl+C to stop)\n"), std::string::npos) << out;
  std::string log = read_file(data / "kestrum.log");
  EXPECT_NE(log.find(" INFO starting | {'frozen': True, "), std::string::npos) << log;
  EXPECT_NE(log.find(" INFO serving with libmicrohttpd on port " + words[0]), std::string::npos);
  EXPECT_NE(log.find(" INFO headless; serving at " + url), std::string::npos);
  // One signal must lead to one shutdown, so a second pass through the closing steps would show up
  // as a count of 2.
  EXPECT_EQ(count(log, "INFO shutting down"), 1);
  EXPECT_FALSE(fs::exists(data / "kestrum.port"));
  // A clean stop: nothing went wrong on the way out, and the database was
  // closed with no journal left behind for the next start to roll back.
  EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(data / "kestrum.db-journal"));
  EXPECT_FALSE(fs::exists(data / "kestrum.db-wal"));
}

TEST(Program, SecondLaunchHandsOverAndExits) {
  LockPortTurn turn;
  TempDir dir;
  auto data = dir / "data";
  // The running copy opens "the browser" through a script that notes the address.
  auto browser = dir / "browser.sh";
  write_file(browser, "#!/bin/sh\necho \"$1\" >> '" + (dir / "opened.txt").string() + "'\n");
  fs::permissions(browser, fs::perms::owner_all);
  kr::testing::EnvVar b("BROWSER", browser.string());
  Running copy(data, {"--no-open"}, dir / "out.txt");
  ASSERT_TRUE(copy.wait_published());
  std::string port = read_file(data / "kestrum.port").substr(0, read_file(data / "kestrum.port").find('\n'));
  // The second launch gets /bin/false as its browser, while the running copy has the script from
  // BROWSER above. An address in opened.txt can therefore only have been opened by the running
  // copy.
  std::string second = headless() + "BROWSER=/bin/false " + kestrum_exe() + " --data-dir " + data.string();

  // With --background the second launch ends without the alert, leaving just the log line to tell
  // what happened.
  auto quiet = kr::testing::run(second + " --background");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out.find("already running."), std::string::npos);
  EXPECT_NE(quiet.out.find("INFO another copy is already running"), std::string::npos);
  EXPECT_TRUE(fs::exists(data / "kestrum.port"));  // still the running copy's

  // With --no-open the running copy isn't asked to show itself; the user is told the address,
  // whose port comes from the port file in the shared data folder.
  auto told = kr::testing::run(second + " --no-open");
  EXPECT_EQ(told.status, 0);
  EXPECT_NE(told.out.find("Kestrum is already running at http://127.0.0.1:" + port +
                          ".\n\nLook for its window, or open that address in a browser.\n"),
            std::string::npos)
      << told.out;

  // A plain launch asks the running copy, which opens its address.
  auto shown = kr::testing::run(second);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out.find("already running."), std::string::npos) << shown.out;
  // The script's file exists a moment before its line is in it.
  for (int i = 0; i < 1000 && read_file(dir / "opened.txt").find('\n') == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The whole file is compared, so this also proves that neither the --background nor the
  // --no-open launch made the running copy open its address.
  EXPECT_EQ(read_file(dir / "opened.txt"), "http://127.0.0.1:" + port + "\n");

  // Another data folder with no port file: nobody to ask, the alert.
  auto other = kr::testing::run(headless() + kestrum_exe() + " --data-dir " + (dir / "other").string());
  EXPECT_EQ(other.status, 0);
  // The full stop straight after "running" matters: with no port file there is no address to name,
  // unlike the "running at" text above.
  EXPECT_NE(other.out.find("Kestrum is already running."), std::string::npos);
  EXPECT_EQ(copy.stop(), 0);
}

TEST(Program, StartFailuresExitWithStatusOne) {
  LockPortTurn turn;
  TempDir dir;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> prepare;
    std::string extra;
  };
  int taken_port = 0;
  // Lives until the test ends and keeps its port bound all that time, so the copy started with
  // --port and this number can't get it.
  httplib::Server holder;
  taken_port = holder.bind_to_any_port("127.0.0.1");
  const std::vector<Case> cases = {
      {"not-a-database",
       [](const fs::path& d) { write_file(d / "kestrum.db", "this is not a database at all, just text\n"); }, ""},
      {"pinned-port-taken", [](const fs::path&) {}, " --port " + std::to_string(taken_port)},
  };
  for (const auto& c : cases) {
    auto data = dir / c.name;
    fs::create_directories(data);
    c.prepare(data);
    // Each case has a folder of its own, so the log lines checked below can't come from the other
    // case.
    auto r = kr::testing::run(headless() + kestrum_exe() + " --no-open --data-dir '" + data.string() + "'" + c.extra);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("Kestrum could not start.\n\nDetails were written to:\n" + (data / "kestrum.log").string()),
              std::string::npos)
        << c.name << "\n"
        << r.out;
    std::string log = read_file(data / "kestrum.log");
    EXPECT_NE(log.find(" ERROR failed to start\n"), std::string::npos) << c.name;
    // The copy never got as far as serving, so there is no orderly shutdown to report, and no port
    // file may point at it.
    EXPECT_EQ(log.find("shutting down"), std::string::npos) << c.name;
    EXPECT_FALSE(fs::exists(data / "kestrum.port")) << c.name;
  }
  // The lock was let go: the next start gets it.
  Running copy(dir / "fresh", {"--no-open"}, dir / "out.txt");
  // Were the lock still held, this copy would take itself for a second launch and exit, no port
  // file would appear in its folder, and the wait would run out.
  EXPECT_TRUE(copy.wait_published());
  EXPECT_EQ(copy.stop(), 0);
}

TEST(Program, LogFolderThatCantBeMadeFailsBeforeTheLock) {
  TempDir dir;
  write_file(dir / "file", "x");
  // The data folder is asked for below a plain file, where no folder can be made whatever rights
  // the user has. No LockPortTurn is taken, as the start ends before the lock.
  auto r = kr::testing::run(kestrum_exe() + " --no-open --data-dir '" + (dir / "file" / "data").string() + "' 2>&1");
  EXPECT_EQ(r.status, 1);
  // Without a data folder there is no log to look in, so the reason has to reach the output.
  EXPECT_FALSE(r.out.empty());
}

TEST(Program, RelativeDataDirIsMadeAbsolute) {
  LockPortTurn turn;
  TempDir dir;
  // timeout sends SIGINT after 3 seconds, as Ctrl+C would. Without --preserve-status it would exit
  // with 124 for a run it cut short, and the status check below would fail even after a clean
  // stop.
  auto r = kr::testing::run("cd '" + dir.path().string() + "' && " + headless() +
                            "timeout --preserve-status -s INT 3 " + kestrum_exe() + " --no-open --data-dir rel/d");
  EXPECT_EQ(r.status, 0) << r.out;
  std::string log = read_file(dir / "rel" / "d" / "kestrum.log");
  EXPECT_NE(log.find("'data': '" + (dir / "rel" / "d").string() + "'"), std::string::npos) << log;
}

namespace {

// Every folder and file under `root` that someone other than its owner may use.
std::vector<std::string> not_owner_only(const fs::path& root) {
  std::vector<std::string> wide;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    // lstat looks at a symbolic link itself, not at its target. The mask 077 keeps the bits of
    // group and others: 0644 leaves 044 and is listed, 0600 leaves 0 and is not.
    if (::lstat(e.path().c_str(), &st) == 0 && (st.st_mode & 077) != 0) wide.push_back(e.path().string());
  }
  return wide;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Drops the file type bits, so a plain file's 0100600 compares equal to 0600.
  return st.st_mode & 0777;
}

// A page's session cookie ("kr_session=...") and form code, as a browser
// keeps them; an empty code when the page has no form.
struct FormSession {
  std::string cookie, code;
};
FormSession form_session(httplib::Client& client, const std::string& path) {
  FormSession out;
  auto page = client.Get(path);
  // With no answer both fields stay empty, which callers catch by checking the code.
  if (!page) return out;
  out.cookie = page->get_header_value("Set-Cookie");
  // Keeps only the name and value a browser would send back: "kr_session=abc; Path=/" becomes
  // "kr_session=abc".
  out.cookie = out.cookie.substr(0, out.cookie.find(';'));
  const std::string mark = "name=\"csrf_token\" value=\"";
  const size_t at = page->body.find(mark);
  if (at == std::string::npos) return out;
  const size_t from = at + mark.size();
  // The code runs from just after the mark to the next double quote, so the length is that
  // position less `from`.
  out.code = page->body.substr(from, page->body.find('"', from) - from);
  return out;
}

// Runs one copy with `env` added, until `use` is done with its port.
void with_copy(const fs::path& data, const fs::path& out, const std::function<void(int port)>& use) {
  Running copy(data, {"--no-open"}, out);
  // A failed ASSERT returns from this function only: `use` is skipped and the Running destructor
  // kills the copy, but the calling test goes on to its next line.
  ASSERT_TRUE(copy.wait_published()) << read_file(out);
  use(std::stoi(kr::text::split(read_file(data / "kestrum.port"))[0]));
  // Each run must end cleanly before this returns, so callers can read the log, open the database
  // or start the next copy on the same folder.
  EXPECT_EQ(copy.stop(SIGINT), 0);
}

}  // namespace

TEST(Program, WhatItKeepsIsTheOwnersOnlyAndFollowsTheDataFolder) {
  LockPortTurn turn;
  TempDir dir;
  ::umask(022);
  ::unsetenv("KR_COA_DIR");
  auto data = dir / "data";
  with_copy(data, dir / "out.txt", [](int port) {
    httplib::Client client("127.0.0.1", port);
    ASSERT_TRUE(client.Get("/login"));
  });
  // The document folders live under the folder the command line named.
  for (const char* name : {"COAs", "Receipts", "Packing photos"}) EXPECT_TRUE(fs::is_directory(data / name)) << name;
  EXPECT_TRUE(fs::exists(data / "kestrum.db"));
  // The folder is checked by itself because the recursive walk in not_owner_only lists what is
  // inside it, not the folder.
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(not_owner_only(data), std::vector<std::string>{});
  // A new folder is private from the moment it is made, so there was nothing to narrow and nothing
  // to log.
  EXPECT_EQ(read_file(data / "kestrum.log").find("made owner-only"), std::string::npos);

  // A folder from before, readable by everyone, is narrowed at the next start, once.
  fs::permissions(data, fs::perms(0755), fs::perm_options::replace);
  fs::permissions(data / "kestrum.db", fs::perms(0644), fs::perm_options::replace);
  fs::permissions(data / "kestrum.log", fs::perms(0644), fs::perm_options::replace);
  fs::permissions(data / "COAs", fs::perms(0755), fs::perm_options::replace);
  with_copy(data, dir / "out2.txt", [](int) {});
  EXPECT_EQ(mode_of(data / "kestrum.db"), 0600u);
  EXPECT_EQ(not_owner_only(data), std::vector<std::string>{});
  with_copy(data, dir / "out3.txt", [](int) {});
  // Two starts followed the widening. The first narrows the modes and logs it, the second finds
  // nothing left to do, so the line stands in the log once.
  EXPECT_EQ(count(read_file(data / "kestrum.log"), "INFO made owner-only"), 1);
}

TEST(Program, AServerPasswordTheRulesRefuseStopsTheStart) {
  LockPortTurn turn;
  TempDir dir;
  // The order of the redirections counts: standard error goes to the captured pipe first, then
  // standard output is thrown away. The text checked below is therefore standard error alone.
  // "secret" has 6 characters, under the 8 required.
  auto r = kr::testing::run("KR_PASSWORD=secret " + kestrum_exe() + " --no-open --data-dir '" +
                            (dir / "data").string() + "' 2>&1 >/dev/null");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("A password needs at least 8 characters."), std::string::npos) << r.out;
  EXPECT_NE(read_file(dir / "data" / "kestrum.log").find(" ERROR KR_PASSWORD can't be used: A password needs at least"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "data" / "kestrum.port"));
}

// The password only makes the first account: given again once accounts
// exist, the start says so in the log and on standard output.
TEST(Program, AServerPasswordWithAccountsAlreadyMadeSaysItIsNotUsed) {
  LockPortTurn turn;
  TempDir dir;
  ::setenv("KR_PASSWORD", "a long server password", 1);
  ::setenv("KR_HTTPS_ONLY", "0", 1);
  const std::string said = "KR_PASSWORD is not used: this data folder already has accounts";
  with_copy(dir / "data", dir / "out.txt", [](int) {});
  EXPECT_EQ(read_file(dir / "out.txt").find(said), std::string::npos) << "the first start makes the owner";
  ::setenv("KR_PASSWORD", "another long password", 1);
  // The same data folder as before, which now has the owner's account, so the changed password has
  // nothing to create.
  with_copy(dir / "data", dir / "out2.txt", [](int) {});
  ::unsetenv("KR_PASSWORD");
  EXPECT_NE(read_file(dir / "out2.txt").find(said), std::string::npos) << read_file(dir / "out2.txt");
  EXPECT_NE(read_file(dir / "data" / "kestrum.log").find(" WARNING " + said), std::string::npos);
}

TEST(Program, AServersOwnerCanSignInWhenTheSignInPageIsTheFirstPage) {
  LockPortTurn turn;
  TempDir dir;
  ::setenv("KR_PASSWORD", "a long server password", 1);
  ::setenv("KR_HTTPS_ONLY", "0", 1);
  with_copy(dir / "data", dir / "out.txt", [](int port) {
    httplib::Client client("127.0.0.1", port);
    const FormSession form = form_session(client, "/login");
    ASSERT_FALSE(form.code.empty());
    // httplib::Client keeps no cookies, so the session cookie is sent by hand. It has to come from
    // the same page as the form code.
    auto signed_in = client.Post(
        "/login", {{"Cookie", form.cookie}},
        httplib::Params{{"csrf_token", form.code}, {"username", "owner"}, {"password", "a long server password"}});
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(signed_in->status, 302) << signed_in->body;
    // A redirect alone doesn't prove the sign-in worked, as it could lead back to the sign-in
    // page.
    EXPECT_EQ(signed_in->get_header_value("Location").find("/login"), std::string::npos);
  });
  ::unsetenv("KR_PASSWORD");
}

namespace {

// The spooled uploads in the data folder.
int spooled(const fs::path& data) {
  int n = 0;
  std::error_code ec;
  // The error_code forms don't throw: when .incoming doesn't exist yet the loop is never entered
  // and the count is 0, which lets a caller poll before the first upload.
  for (fs::directory_iterator it(data / ".incoming", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("upload-", 0) == 0) ++n;
  }
  return n;
}

}  // namespace

TEST(Program, AnUploadCutShortByAKillIsSweptAtTheNextStart) {
  LockPortTurn turn;
  TempDir dir;
  auto data = dir / "data";
  {
    Running copy(data, {"--no-open"}, dir / "out.txt");
    ASSERT_TRUE(copy.wait_published()) << read_file(dir / "out.txt");
    const int port = std::stoi(kr::text::split(read_file(data / "kestrum.port"))[0]);
    httplib::Client client("127.0.0.1", port);
    const FormSession form = form_session(client, "/customers/new");
    ASSERT_FALSE(form.code.empty());

    // A 10 MiB document on its way, of which the first MiB has come.
    const std::string part =
        "--zzz\r\nContent-Disposition: form-data; name=\"document\"; filename=\"big.pdf\"\r\n"
        "Content-Type: application/pdf\r\n\r\n" +
        std::string(1 << 20, 'p');
    // The header promises 10 << 20 = 10485760 bytes, but only a little over 1 << 20 = 1048576
    // follow and the closing boundary never comes, so the server is left waiting with the upload
    // half done.
    const std::string head =
        "POST /customers/new HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nCookie: " + form.cookie +
        "\r\nX-CSRF-Token: " + form.code +
        "\r\nContent-Type: multipart/form-data; boundary=zzz\r\nContent-Length: " + std::to_string(10 << 20) +
        "\r\n\r\n";
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::string sent = head + part;
    // With MSG_NOSIGNAL a connection closed by the server makes send fail and the check report it;
    // a SIGPIPE would end the whole test program.
    ASSERT_EQ(::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
    // Sending only hands the bytes to the system. The kill has to wait until the copy has put them
    // in a spool file, or there would be nothing to sweep.
    for (int i = 0; i < 1000 && spooled(data) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(spooled(data), 1) << "the upload never reached the spool";
    // SIGKILL can't be caught, so none of the copy's own cleaning up runs.
    copy.stop(SIGKILL);
    ::close(fd);
  }
  // The kill left the part behind (and the port file, which the next copy
  // writes again once it serves).
  ASSERT_EQ(spooled(data), 1);
  // Otherwise wait_published would accept the old file at once, before the new copy has swept the
  // spool or is serving.
  fs::remove(data / "kestrum.port");
  // The count is taken while the copy is up, which shows that the sweep comes before the port is
  // published and not at the stop.
  with_copy(data, dir / "out2.txt", [&](int) { EXPECT_EQ(spooled(data), 0); });
  EXPECT_EQ(count(read_file(data / "kestrum.log"), "INFO removed 1 unfinished upload left by a crash"), 1);
}

TEST(Program, HelpFollowsTheUpdatesSwitchOfThisCopy) {
  LockPortTurn turn;
  // "yes" is there to show that only "1" turns updates on; it must give the same page as "0".
  for (const char* value : {"1", "0", "yes"}) {
    TempDir dir;
    kr::testing::EnvVar on("KR_UPDATES_ON", std::string(value));
    Running copy(dir / "data", {"--no-open"}, dir / "out.txt");
    ASSERT_TRUE(copy.wait_published()) << read_file(dir / "out.txt");
    const std::string port_file = read_file(dir / "data" / "kestrum.port");
    httplib::Client client("127.0.0.1", std::stoi(port_file.substr(0, port_file.find('\n'))));
    auto help = client.Get("/help");
    ASSERT_TRUE(help);
    EXPECT_EQ(help->status, 200);
    const bool on_here = std::string(value) == "1";
    // The two phrases exclude each other, so each value is checked for the text it should show and
    // for the text it should not.
    EXPECT_EQ(help->body.find("This copy keeps itself up to date") != std::string::npos, on_here) << value;
    EXPECT_EQ(help->body.find("update itself") != std::string::npos, !on_here) << value;
    EXPECT_EQ(copy.stop(), 0);
  }
}

// The backups a start takes: a snapshot unless the newest is under an hour
// old (or dated in the future), and a folder backup when the owner asked
// for one; a folder that isn't there or can't be used never stops the start.
TEST(Program, StartupSnapshotAndTheBackupOnLaunch) {
  LockPortTurn turn;
  TempDir dir;
  auto data = dir / "data";
  auto backups = data / "backups";
  // Counts the .db files in the backups folder; a folder that doesn't exist gives 0.
  auto snapshots = [&] {
    int n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec))
      n += it->path().extension() == ".db";
    return n;
  };
  with_copy(data, dir / "out1.txt", [](int) {});
  EXPECT_FALSE(fs::exists(backups));  // nothing to copy on the first start
  with_copy(data, dir / "out2.txt", [](int) {});
  EXPECT_EQ(snapshots(), 1);
  with_copy(data, dir / "out3.txt", [](int) {});
  EXPECT_EQ(snapshots(), 1);  // within the hour
  for (const auto& e : fs::directory_iterator(backups))
    if (e.path().extension() == ".db")
      fs::last_write_time(e.path(), fs::file_time_type::clock::now() + std::chrono::hours(5));
  with_copy(data, dir / "out4.txt", [](int) {});
  // A date five hours ahead would otherwise pass for a fresh snapshot and hold off new ones until
  // the clock caught up.
  EXPECT_EQ(snapshots(), 2);
  EXPECT_EQ(count(read_file(data / "kestrum.log"), "INFO the newest snapshot is dated in the future"), 1);
  // Four starts, two snapshots: the first had no database to copy and the third came within the
  // hour.
  EXPECT_EQ(count(read_file(data / "kestrum.log"), "INFO startup backup: " + backups.string() + "/backup-"), 2);

  // Writes the owner's settings straight into the database between two runs. Without the commit
  // the next copy wouldn't see them.
  auto set_folder = [&](const fs::path& folder) {
    auto c = kr::db::Connection::open(data / "kestrum.db");
    c->execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('backup_on_launch', '1')");
    c->execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('backup_folder', ?)", {kr::Value(folder.string())});
    c->commit();
  };
  fs::create_directory(dir / "usb");
  set_folder(dir / "usb");
  with_copy(data, dir / "out5.txt", [](int) {});
  std::vector<fs::path> saved;
  for (const auto& e : fs::directory_iterator(dir / "usb")) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(count(read_file(data / "kestrum.log"), "INFO off-machine backup on launch: " + saved[0].string()), 1);

  set_folder(dir / "unplugged" / "Backups");
  with_copy(data, dir / "out6.txt", [](int) {});
  // A missing folder, such as an unplugged drive, is skipped and not created, and with_copy has
  // already checked that the copy served and stopped with status 0.
  EXPECT_FALSE(fs::exists(dir / "unplugged"));
  EXPECT_EQ(
      count(read_file(data / "kestrum.log"), "WARNING off-machine backup on launch skipped: that folder isn't there (" +
                                                 (dir / "unplugged" / "Backups").string() + ")."),
      1);

  write_file(dir / "a-file", "x");
  // Here the path exists but is a plain file, so the message differs from the one for a missing
  // folder.
  set_folder(dir / "a-file");
  with_copy(data, dir / "out7.txt", [](int) {});
  EXPECT_EQ(
      count(read_file(data / "kestrum.log"),
            "WARNING off-machine backup on launch skipped: that folder can't be created or reached (File exists)."),
      1);

  // With a backup password set, the backup on launch is locked and only the
  // owner may read it.
  {
    auto c = kr::db::Connection::open(data / "kestrum.db");
    // The lock is kept in the data folder's own database, so the next start finds it there without
    // being given the password.
    kr::backup_lock::save(*c, kr::backup_lock::new_lock("a long backup password"));
    c->commit();
  }
  fs::create_directory(dir / "locked");
  set_folder(dir / "locked");
  with_copy(data, dir / "out8.txt", [](int) {});
  saved.clear();
  for (const auto& e : fs::directory_iterator(dir / "locked")) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].extension(), ".krbackup");
  EXPECT_TRUE(read_file(saved[0]).starts_with("KRLOCK01"));
  struct stat st {};
  ASSERT_EQ(::stat(saved[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Program, EachLaunchRebuildsTheMovementLogThenRunsTheStoreRepairsOnce) {
  LockPortTurn turn;
  TempDir dir;
  auto data = dir / "data";
  with_copy(data, dir / "out1.txt", [](int) {});
  const std::string log1 = read_file(data / "kestrum.log");
  EXPECT_EQ(count(log1, "WooCommerce repair skipped"), 0) << log1;
  {
    auto c = kr::db::Connection::open(data / "kestrum.db");
    // The first start on a new folder has already marked each of these four store repairs as done.
    // The repair below can only run because its mark is taken away.
    for (const char* flag :
         {"woo_repair_past_retries", "woo_backfill_fees", "woo_coa_headers_backfilled", "woo_backfill_telegram"})
      EXPECT_FALSE(c->execute("SELECT v FROM meta WHERE k = ?", {kr::Value(flag)}).scalar().is_none()) << flag;
    // A past order imported, then one a retry brought in open that the store
    // had completed: the repair wants a snapshot first, which can't be made
    // while the backups folder is a file.
    c->execute("DELETE FROM meta WHERE k = 'woo_repair_past_retries'");
    c->execute("INSERT INTO orders (order_id, status, order_date) VALUES ('ORD-1', 'Pending', '2026-01-10')");
    c->execute(
        "INSERT INTO woo_orders (store_id, woo_id, state, history, imported_at, data) VALUES "
        "(1, 4, 'imported', 1, '2026-01-01T10:00:00', '{}')");
    c->execute(
        "INSERT INTO woo_orders (store_id, woo_id, state, history, imported_at, order_id, data) VALUES "
        "(1, 5, 'imported', 0, '2026-01-10T10:00:00', 'ORD-1', ?)",
        {kr::Value(R"({"id": 5, "status": "completed"})")});
    c->commit();
  }
  // The folder has to go first, since a plain file can't be written over a folder of the same
  // name.
  fs::remove_all(data / "backups");
  write_file(data / "backups", "not a folder");
  with_copy(data, dir / "out2.txt", [](int port) {
    httplib::Client client("127.0.0.1", port);
    EXPECT_TRUE(client.Get("/login")) << "the program still starts";
  });
  const std::string log2 = read_file(data / "kestrum.log");
  // The line break in the needle means the message must end its line there; the cause is looked
  // for separately below.
  EXPECT_EQ(count(log2, "WooCommerce repair skipped\n"), 1) << log2;
  EXPECT_NE(log2.find("repair_past_retries failed ("), std::string::npos) << log2;
  auto c = kr::db::Connection::open(data / "kestrum.db");
  EXPECT_TRUE(c->execute("SELECT v FROM meta WHERE k = 'woo_repair_past_retries'").scalar().is_none())
      << "it runs again at the next launch";
  // The failed repair left the imported order linked as it was, so the next try starts from the
  // same data.
  EXPECT_EQ(c->execute("SELECT order_id FROM woo_orders WHERE woo_id = 5").scalar().str(), "ORD-1");
}
