// The native window itself, on a display (scripts/window-check.sh runs
// these under Xvfb with the window module built): downloads behind the Save
// dialog's answer, links handed to the desktop, new-window requests and zoom
// from the keyboard. Pages come from a server on 127.0.0.1 started here.
// Skipped where there is no display or no window module.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "desktop/server.h"
#include "desktop/window.h"
#include "paths/paths.h"
#include "platform/window.h"
#include "program.h"

using namespace kr::desktop;
using kr::desktop_test::LogCapture;
using kr::testing::PeerServer;
using kr::testing::read_file;
using kr::testing::TempDir;
using kr::testing::write_file;
namespace fs = std::filesystem;

namespace {

// The title given to the window itself. The helpers find the window by it, whatever title the
// loaded page has.
constexpr const char* kTitle = "Kestrum window check";

// The desktop's handler for mail, phone and message links, recording each
// address it is given. Set before GTK or GIO first read these folders.
struct Desktop : ::testing::Environment {
  TempDir dir;
  fs::path record() const { return dir / "handed.txt"; }
  void SetUp() override {
    fs::path data = dir / "data", config = dir / "config";
    fs::path script = dir / "record.sh";
    // Appends one line per call, so the file shows both which addresses were handed over and in
    // what order.
    write_file(script, "#!/bin/sh\necho \"$1\" >> '" + record().string() + "'\n");
    // The desktop entry runs the script directly, so it needs the execute permission.
    fs::permissions(script, fs::perms::owner_all);
    // The %u in Exec is where the desktop puts the address, which the script then sees as its
    // first argument.
    write_file(data / "applications" / "kr-record.desktop",
               "[Desktop Entry]\nType=Application\nName=Record\nExec=" + script.string() +
                   " %u\nMimeType=x-scheme-handler/mailto;x-scheme-handler/tel;\n");
    // Makes the recorder the default for both schemes, ahead of any mail or phone program
    // installed on the machine.
    write_file(config / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/mailto=kr-record.desktop\n"
               "x-scheme-handler/tel=kr-record.desktop\n");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The test's folder comes first, and the usual system folders stay in the list so that shared
    // data installed there is still found.
    std::string dirs = data.string() + ":/usr/local/share:/usr/share";
    ::setenv("XDG_DATA_DIRS", dirs.c_str(), 1);
  }
};
// Registered while globals are initialised, so SetUp runs before the first test and the variables
// are in place before a window opens. GoogleTest owns the object and deletes it; this pointer is
// only for reading the record.
Desktop* desktop = static_cast<Desktop*>(::testing::AddGlobalTestEnvironment(new Desktop));

// Asks every 100 ms until ok() is true or the time is up. A timeout is only a false result, so a
// caller that needs the condition has to check it.
bool wait_until(const std::function<bool()>& ok, double seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last look, for a condition that came true during the final sleep.
  return ok();
}

// Returns only what the command printed; a failed command shows up as missing output, not as an
// error.
std::string sh(const std::string& command) { return kr::testing::run(command).out; }

// The X window id of the window titled `title` that is shown, or "".
std::string window_id(const std::string& title) {
  // The name is a pattern, so ^ and $ keep longer titles from matching. The title goes between
  // single quotes in a shell command and must not contain one itself.
  std::string out = sh("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n1");
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Keys typed into the window, as a person would.
void keys(const std::string& which) {
  std::string id = window_id(kTitle);
  // With --sync the focus has arrived before the first key is sent; otherwise the keys could go to
  // another window.
  sh("xdotool windowfocus --sync " + id + " key --delay 60 " + which);
}

// Opens `path` of `server` in the window on this (main) thread while
// `scenario` runs beside it; the window closes when the scenario is done.
void with_window(PeerServer& server, const std::string& path, const std::function<void()>& scenario,
                 std::function<std::optional<std::string>(const std::string&)> save_as = nullptr) {
  // Shared by the window and the driver thread, so it lives here until both have finished.
  HookSlots slots;
  WindowArgs args;
  args.title = kTitle;
  args.slots = &slots;
  args.save_as = std::move(save_as);
  args.open_browser = [](const std::string&) { ADD_FAILURE() << "fell back to the browser"; };
  // open_window holds this thread until the window closes, so the scenario needs a thread of its
  // own. Locals the scenario writes can be read once with_window returns, because the driver is
  // joined first.
  std::thread driver([&] {
    // The quit hook being filled in is the sign that the window is up and can be closed again.
    wait_until([&] { return hooks(slots).quit_app != nullptr; });
    try {
      scenario();
    } catch (const std::exception& e) {
      // An exception leaving a thread's function would end the program, so it becomes a failure of
      // this test instead.
      ADD_FAILURE() << e.what();
    }
    // Reached after a failed scenario too; without it the window would stay open and open_window
    // would not return.
    if (auto quit = hooks(slots).quit_app) quit();
  });
  EXPECT_TRUE(open_window(server.url(path), std::move(args)));
  driver.join();
}

// The same bytes on every run, with a pattern that shifts: byte 0 is 0, and byte 256 is 1, because
// 256 / 251 adds one. A plain 256-byte cycle would hide a block that was lost or written twice.
std::string bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
  return s;
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted to make comparisons exact.
  std::sort(out.begin(), out.end());
  return out;
}

// A page that goes to `to` as soon as it loads.
std::string goes_to(const std::string& to) {
  // The address is put into a quoted script string as it is, so callers pass plain paths without
  // quotes.
  return "<!doctype html><title>start</title><script>location.href='" + to + "'</script>";
}

class GtkWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running.
    if (!kr::platform::toolkit_available()) GTEST_SKIP() << "no display or no window module";
  }
};

}  // namespace

TEST_F(GtkWindow, AnAttachmentIsSavedWhereTheDialogSaysByteForByte) {
  LogCapture log;
  TempDir folder;
  // 3,145,745 bytes: big enough to arrive in many pieces, and the odd 17 leave a last piece that
  // is not a round size.
  const std::string body = bytes(3 * 1024 * 1024 + 17);
  PeerServer server;
  server.server().Get("/start", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(goes_to("/invoice.pdf"), "text/html");
  });
  server.server().Get("/invoice.pdf", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"INV-1001.pdf\"");
    res.set_content(body, "application/pdf");
  });
  server.start();
  std::string suggested;
  fs::path chosen = folder / "saved invoice.pdf";
  with_window(
      server, "/start",
      [&] {
        // Waits for the log line before the scenario ends, since the window closes right after it
        // and the download might not be finished.
        EXPECT_TRUE(wait_until([&] { return log.count("download saved: ") == 1; }));
        EXPECT_EQ(log.count("download saved: " + chosen.string()), 1);
      },
      [&](const std::string& name) -> std::optional<std::string> {
        suggested = name;
        return chosen.string();
      });
  EXPECT_EQ(suggested, "INV-1001.pdf");
  ASSERT_TRUE(fs::exists(chosen));
  // Compared inside EXPECT_TRUE so that a difference does not print three megabytes of binary
  // data.
  EXPECT_TRUE(read_file(chosen) == body);
  // The chosen file is the only one in the folder, so no partial or temporary file was left beside
  // it.
  EXPECT_EQ(files_in(folder.path()), std::vector<std::string>{"saved invoice.pdf"});
  EXPECT_EQ(log.count("download failed"), 0);
}

TEST_F(GtkWindow, ADownloadThatStopsHalfwayLeavesTheOldFileAndTellsThePerson) {
  LogCapture log;
  TempDir folder;
  fs::path chosen = folder / "export.csv";
  write_file(chosen, "the file that was here\n");
  const std::string half = bytes(256 * 1024);
  PeerServer server;
  server.server().Get("/start", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(goes_to("/export.csv"), "text/html");
  });
  server.server().Get("/export.csv", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=export.csv");
    // Promises 4 x 256 KiB, which is 1 MiB. The first call, at offset 0, sends 256 KiB; the
    // second, at offset 262144, returns false, and the connection ends with the promised length
    // unmet.
    res.set_content_provider(half.size() * 4, "text/csv", [&](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset >= half.size()) return false;  // the connection drops halfway
      sink.write(half.data(), half.size());
      return true;
    });
  });
  server.start();
  bool alert_seen = false;
  with_window(
      server, "/start",
      [&] {
        EXPECT_TRUE(wait_until([&] { return log.count("download failed: ") == 1; }));
        // The alert is a dialog titled with the product's name; OK closes it.
        alert_seen = wait_until([] { return !window_id(kr::paths::APP_NAME).empty(); }, 10);
        std::string id = window_id(kr::paths::APP_NAME);
        // Return presses the alert's OK button. Without an alert there is no window to focus, and
        // the missing alert is reported by the check after the window has closed.
        if (!id.empty()) sh("xdotool windowfocus --sync " + id + " key Return");
        wait_until([] { return window_id(kr::paths::APP_NAME).empty(); }, 10);
      },
      [&](const std::string&) -> std::optional<std::string> { return chosen.string(); });
  EXPECT_TRUE(alert_seen);
  // The old text is intact, so the incomplete download never replaced the file; the listing below
  // shows that no partial copy stayed either.
  EXPECT_EQ(read_file(chosen), "the file that was here\n");
  EXPECT_EQ(files_in(folder.path()), std::vector<std::string>{"export.csv"});
  EXPECT_EQ(log.count("download saved"), 0);
}

TEST_F(GtkWindow, ACancelledSaveWritesNothingAndSaysNothing) {
  LogCapture log;
  TempDir folder;
  PeerServer server;
  bool sent = false;
  server.server().Get("/start", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(goes_to("/backup.zip"), "text/html");
  });
  server.server().Get("/backup.zip", [&](const httplib::Request&, httplib::Response& res) {
    sent = true;
    res.set_header("Content-Disposition", "attachment; filename=backup.zip");
    res.set_content(bytes(4096), "application/zip");
  });
  server.start();
  bool asked = false;
  with_window(
      server, "/start",
      [&] {
        EXPECT_TRUE(wait_until([&] { return asked; }));
        // Nothing marks the moment an alert fails to appear, so the test allows two seconds for
        // one to show up.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_TRUE(window_id(kr::paths::APP_NAME).empty()) << "an alert was shown";
      },
      [&](const std::string&) -> std::optional<std::string> {
        asked = true;
        // No path is the answer of a person who cancelled the dialog.
        return std::nullopt;
      });
  EXPECT_TRUE(sent);
  EXPECT_TRUE(files_in(folder.path()).empty());
  // The bare word matches both the saved and the failed line, so a cancel must log neither.
  EXPECT_EQ(log.count("download"), 0);
}

TEST_F(GtkWindow, MailAndPhoneLinksGoToTheDesktopAndThePageStays) {
  // The script only appends, so lines from an earlier run in the same process would spoil the
  // exact comparison below.
  fs::remove(desktop->record());
  PeerServer server;
  std::mutex mu;
  std::vector<std::string> reports;
  server.server().Get("/links", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><title>links</title>"
        "<a id=m href='MAILTO:Someone@Example.com'>mail</a> <a id=t href='tel:+15551234567'>call</a>"
        "<a id=n href='next'>next</a><script>"
        "const clicks = ['m', 't'];"
        "clicks.forEach((id, i) => setTimeout(() => document.getElementById(id).click(), 300 + 300 * i));"
        "setTimeout(() => fetch('/report?at=' + encodeURIComponent(location.pathname) + '&h=' + history.length)"
        "  .then(() => document.getElementById('n').click()), 2500);"
        "</script>",
        "text/html");
  });
  server.server().Get("/next", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><script>fetch('/report?at=' + location.pathname)</script>", "text/html");
  });
  server.server().Get("/report", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    // The first page sends its path and history length, giving "/links 1". The next page sends no
    // h, so its entry ends in a bare space.
    reports.push_back(req.get_param_value("at") + " " + req.get_param_value("h"));
    res.set_content("", "text/plain");
  });
  server.start();
  auto seen = [&] {
    // Copies the list under the lock, because the server's handlers may add to it while the
    // scenario is looking.
    std::lock_guard<std::mutex> lock(mu);
    return reports;
  };
  // The page clicks the mail link at 300 ms and the phone link at 600 ms, then reports at 2500 ms
  // and follows the plain link. The second report therefore proves the page still worked after
  // both hand-overs.
  with_window(server, "/links", [&] { EXPECT_TRUE(wait_until([&] { return seen().size() >= 2; })); });
  // The handler is a separate program and may write after the window has closed. The phone link is
  // clicked last, so its line is the one to wait for.
  EXPECT_TRUE(wait_until([&] { return read_file(desktop->record()).find("tel:") != std::string::npos; }, 5));
  // The page's address comes with its scheme in small letters.
  EXPECT_EQ(read_file(desktop->record()), "mailto:Someone@Example.com\ntel:+15551234567\n");
  // Still on the page, with no history added; then a plain link is followed.
  ASSERT_GE(seen().size(), 2u);
  EXPECT_EQ(seen()[0], "/links 1");
  EXPECT_EQ(seen()[1], "/next ");
}

TEST_F(GtkWindow, APageScriptsNewWindowOpensInThisOne) {
  PeerServer server;
  std::atomic<bool> second{false};
  server.server().Get("/first", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><title>first</title><style>button{position:fixed;inset:0;width:100%;height:100%}</style>"
        "<button onclick=\"window.open('/second', '_blank')\">open</button>",
        "text/html");
  });
  server.server().Get("/second", [&](const httplib::Request&, httplib::Response& res) {
    second = true;
    res.set_content("<!doctype html><title>second</title>second", "text/html");
  });
  server.start();
  std::string windows;
  with_window(server, "/first", [&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string id = window_id(kTitle);
    // The button fills the whole page, so a point 300 pixels in from the window's corner lands on
    // it.
    sh("xdotool mousemove --sync --window " + id + " 300 300 click 1");
    EXPECT_TRUE(wait_until([&] { return second.load(); }, 10));
    // Time for a second window, if one were opened, to appear before the count.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The pattern . matches every visible window with a name, so an extra window is counted
    // whatever its title.
    windows = sh("xdotool search --onlyvisible --name . 2>/dev/null | wc -l");
  });
  EXPECT_TRUE(second);
  EXPECT_EQ(windows, "1\n");
}

TEST_F(GtkWindow, ZoomKeysStopAtThreeAndAtHalfAndCtrl0GoesBack) {
  PeerServer server;
  std::mutex mu;
  // The page's last reported width, in its own units: it shrinks as the zoom grows. 0 means no
  // report yet.
  int width = 0;
  server.server().Get("/zoom", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><title>zoom</title><p>Zoom</p><script>"
        "setInterval(() => fetch('/width?w=' + window.innerWidth), 150);</script>",
        "text/html");
  });
  server.server().Get("/width", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    width = std::atoi(req.get_param_value("w").c_str());
    res.set_content("", "text/plain");
  });
  server.start();
  auto now = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return width;
  };
  auto settles_at = [&](double ratio, int base) {
    // With a base of 1200, a ratio of 3.0 expects 400 and 0.5 expects 2400, with 2 either way for
    // rounding. It succeeds at the first width that fits, so it can't show by itself that the
    // width stays there.
    return wait_until([&] { return std::abs(now() - base / ratio) <= 2; }, 10);
  };
  with_window(server, "/zoom", [&] {
    // A failed ASSERT leaves only this lambda; with_window then closes the window as usual.
    ASSERT_TRUE(wait_until([&] { return now() > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int base = now();
    std::string twelve, eight;
    for (int i = 0; i < 12; ++i) twelve += " ctrl+equal";
    for (int i = 0; i < 8; ++i) eight += " ctrl+minus";
    keys(twelve);
    EXPECT_TRUE(settles_at(3.0, base)) << now() << " from " << base;
    keys("ctrl+equal");  // no further than 3.0
    // The old width would pass at once, so this waits for several of the page's 150 ms reports to
    // show any further zoom.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(settles_at(3.0, base)) << now();
    keys("ctrl+0");
    EXPECT_TRUE(settles_at(1.0, base)) << now();
    // Starts from the normal size again, so the eight steps out are not used up on undoing the
    // zoom in.
    keys(eight);
    EXPECT_TRUE(settles_at(0.5, base)) << now();
    keys("ctrl+0");
    EXPECT_TRUE(settles_at(1.0, base)) << now();
  });
}

TEST_F(GtkWindow, FindSelectsTheWordsAndFindNextWrapsToTheTop) {
  PeerServer server;
  std::mutex mu;
  std::string at;  // where the selection is: the id of the paragraph holding it
  server.server().Get("/find", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><title>find</title><p id=a>a Needle first</p><p id=b>then</p><p id=c>needle second</p>"
        "<script>setInterval(() => { const s = getSelection();"
        "  const where = s.rangeCount ? s.anchorNode.parentElement.id + ':' + s.toString() : '';"
        "  fetch('/at?w=' + encodeURIComponent(where)); }, 150);</script>",
        "text/html");
  });
  server.server().Get("/at", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    at = req.get_param_value("w");
    res.set_content("", "text/plain");
  });
  server.start();
  auto now = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return at;
  };
  auto answer_find_box = [](const std::string& typed) {
    std::string box;
    // Keeps the id it finds, so the box is looked up once and then used for both commands.
    wait_until([&] { return !(box = window_id("Find on this page")).empty(); }, 10);
    ASSERT_FALSE(box.empty()) << "no Find box";
    // The single quotes keep the spaces around the words, which the trimming is tested with. An
    // empty text types nothing and leaves the box as it opened.
    sh("xdotool windowfocus --sync " + box + " type --delay 40 '" + typed + "'");
    sh("xdotool windowfocus --sync " + box + " key Return");
    // The box must be gone before the next keys, which are meant for the main window.
    wait_until([] { return window_id("Find on this page").empty(); }, 10);
  };
  with_window(server, "/find", [&] {
    ASSERT_TRUE(wait_until([&] { return now().empty() && !window_id(kTitle).empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    keys("ctrl+f");
    answer_find_box("  needle ");  // trimmed; any letter case matches
    // The selection carries the page's own spelling, so typing needle gives Needle in paragraph a
    // and needle in paragraph c. That, with the id, tells the two matches apart.
    EXPECT_TRUE(wait_until([&] { return now() == "a:Needle"; }, 5)) << now();
    keys("ctrl+g");
    EXPECT_TRUE(wait_until([&] { return now() == "c:needle"; }, 5)) << now();
    keys("F3");  // past the last match: back to the top
    EXPECT_TRUE(wait_until([&] { return now() == "a:Needle"; }, 5)) << now();
    keys("ctrl+f");  // the box starts with the remembered words; Return finds the next
    answer_find_box("");
    EXPECT_TRUE(wait_until([&] { return now() == "c:needle"; }, 5)) << now();
  });
}
