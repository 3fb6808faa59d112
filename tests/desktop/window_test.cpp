// The native window's rules (close-to-hide, hooks, falling back to the
// browser) and the choice of opening a server copy instead.
#include "desktop/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "desktop/connect.h"
#include "desktop/server.h"
#include "program.h"

using namespace kr::desktop;
using kr::desktop_test::LogCapture;
using kr::testing::DataDir;
using kr::testing::EnvVar;
using kr::testing::PeerServer;
using kr::testing::write_file;

namespace {

// A window toolkit that records what is asked of it; run() plays a script.
struct FakeWindow : kr::platform::Window {
  // Points at the toolkit's list, which the test can still read after the window is gone. The
  // toolkit must outlive the window.
  std::vector<std::string>* calls;
  std::function<void(FakeWindow&)> script;
  kr::platform::WindowEvents events;
  // Guards destroyed, which run() waits for.
  std::mutex mu;
  std::condition_variable cv;
  bool destroyed = false;
  void show() override { calls->push_back("show"); }
  void hide() override { calls->push_back("hide"); }
  // Sets the flag under the lock and then wakes run(). A call from inside the script works too,
  // because run() takes the lock only after the script has returned.
  void destroy() override {
    std::lock_guard<std::mutex> lock(mu);
    calls->push_back("destroy");
    destroyed = true;
    cv.notify_all();
  }
  std::vector<std::string> pick_folder() override {
    calls->push_back("pick_folder");
    return {"/media/usb"};
  }
  // Plays the script on the calling thread, then blocks until destroy() has been called. The flag
  // stays set, so a destroy() during the script ends the wait at once. A script that neither
  // destroys the window nor throws would hang the test. The callback passed in is ignored.
  void run(std::function<void()>) override {
    if (script) script(*this);
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [this] { return destroyed; });
  }
};

struct FakeToolkit : kr::platform::Toolkit {
  std::vector<std::string> calls;
  kr::platform::WindowOptions made;
  std::function<void(FakeWindow&)> script;
  std::vector<std::string> alerts;
  // Keeps the title, the kind of dialog and the message in one string, "asks" for a question and
  // "says" for a notice, and always answers yes.
  bool dialog(const std::string& title, const std::string& message, bool ask, int) override {
    alerts.push_back(title + (ask ? " asks: " : " says: ") + message);
    return true;
  }
  std::shared_ptr<kr::platform::Window> make_window(const kr::platform::WindowOptions& o,
                                                    kr::platform::WindowEvents e) override {
    // The options are kept for the test to inspect. The script is copied into the window here, so
    // a test has to set it before it calls open_window.
    made = o;
    auto w = std::make_shared<FakeWindow>();
    w->calls = &calls;
    w->script = script;
    w->events = std::move(e);
    return w;
  }
};

// Opens a window whose person closes it once; answers whether that close hid it.
bool first_close_hides(FakeToolkit& tk, WindowArgs a) {
  // Starts as true so that a script that never ran can't pass for a close that went through.
  bool hide = true;
  // The script refers to a local of this function, so the toolkit needs a new script before it
  // opens another window.
  tk.script = [&](FakeWindow& w) {
    hide = w.events.hide_instead();
    // hide_instead() only answers the question; the script has to end the window itself or run()
    // would go on waiting.
    w.destroy();
  };
  a.toolkit = &tk;
  EXPECT_TRUE(open_window("http://127.0.0.1:5000", a));
  return hide;
}

}  // namespace

TEST(OpenWindow, WithoutToolkitFallsBackToTheBrowserUnlessHidden) {
  // Both variables are unset so that a display on the machine running the tests can't supply a
  // toolkit.
  EnvVar x("DISPLAY", std::nullopt), w("WAYLAND_DISPLAY", std::nullopt);
  // A hidden start must not put a browser tab in front of the person, yet it still returns false
  // and logs the fallback.
  for (bool hidden : {false, true}) {
    LogCapture log;
    std::vector<std::string> opened;
    WindowArgs a;
    a.hidden = hidden;
    a.open_browser = [&](const std::string& u) { opened.push_back(u); };
    EXPECT_FALSE(open_window("http://127.0.0.1:5000", a));
    EXPECT_EQ(opened, hidden ? std::vector<std::string>{} : std::vector<std::string>{"http://127.0.0.1:5000"});
    EXPECT_EQ(log.count("INFO no window toolkit (no display); falling back to the browser"), 1);
  }
}

TEST(OpenWindow, CloseHidesWhileKeptRunningAndQuitClosesForGood) {
  DataDir data;
  FakeToolkit tk;
  std::atomic<bool> keep{true};
  std::vector<bool> answers;
  HookSlots slots;
  tk.script = [&](FakeWindow& w) {
    // The order matters. keep_running is asked again at each close, so switching it off between
    // the first two closes changes the answer. It is switched on again before the quit, so the
    // last false can only come from the quit and not from the setting.
    answers.push_back(w.events.hide_instead());  // kept running: hide
    hooks(slots).show_window();                  // a second launch
    keep = false;                                // switched off while open
    answers.push_back(w.events.hide_instead());  // now closes
    keep = true;
    hooks(slots).quit_app();                     // the Stop button
    answers.push_back(w.events.hide_instead());  // quitting: every close goes through
  };
  set_show_window(slots, [] {});
  set_quit_app(slots, [] {});
  WindowArgs a;
  a.keep_running = [&] { return keep.load(); };
  a.toolkit = &tk;
  a.slots = &slots;
  EXPECT_TRUE(open_window("http://127.0.0.1:5000", a));
  EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
  // The "show" comes from the show_window hook and the "destroy" from quit_app, since the script
  // calls neither on the window. There is no "hide" because hide_instead() just returns its
  // answer.
  EXPECT_EQ(tk.calls, (std::vector<std::string>{"show", "destroy"}));
  EXPECT_EQ(tk.made.title, "Kestrum");
  EXPECT_EQ(tk.made.width, 1400);
  EXPECT_EQ(tk.made.min_height, 600);
  EXPECT_TRUE(tk.made.storage_dir.empty());  // private: nothing kept
}

TEST(OpenWindow, TheWindowsQuitLogAlertAndSaveDialogReachTheStartUp) {
  DataDir data;
  FakeToolkit tk;
  LogCapture log;
  std::vector<bool> answers;
  std::optional<std::string> saved_at;
  tk.script = [&](FakeWindow& w) {
    // keep_running says yes throughout, so the change from true to false comes from quitting()
    // alone.
    answers.push_back(w.events.hide_instead());  // kept running: hide
    w.events.quitting();                         // Quit, a power-off or log-out
    answers.push_back(w.events.hide_instead());  // now every close goes through
    // The first argument picks the level: false is logged as INFO and true as WARNING.
    w.events.log(false, "download saved: /tmp/a.pdf");
    w.events.log(true, "download failed: gone");
    w.events.alert("a.pdf couldn't be saved.");
    // The name goes to the save_as given in the arguments and its answer comes back unchanged.
    saved_at = w.events.save_as("a.pdf");
    w.events.reopen();  // shows the window
    // quitting() doesn't end the window, it only lets closes through, so the script must. The
    // single "destroy" expected below is this one.
    w.destroy();
  };
  WindowArgs a;
  a.keep_running = [] { return true; };
  a.toolkit = &tk;
  a.save_as = [](const std::string& name) { return std::optional<std::string>("/chosen/" + name); };
  EXPECT_TRUE(open_window("http://127.0.0.1:5000", a));
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
  EXPECT_EQ(log.count("INFO download saved: /tmp/a.pdf"), 1);
  EXPECT_EQ(log.count("WARNING download failed: gone"), 1);
  // The alert goes through the toolkit's dialog as a notice, not a question, under the program's
  // name.
  EXPECT_EQ(tk.alerts, std::vector<std::string>{"Kestrum says: a.pdf couldn't be saved."});
  EXPECT_EQ(saved_at, "/chosen/a.pdf");
  EXPECT_EQ(tk.calls, (std::vector<std::string>{"show", "destroy"}));
}

TEST(OpenWindow, ServerCopyWindowClosesForGoodAndKeepsItsSignIn) {
  DataDir data;
  FakeToolkit tk;
  WindowArgs a;
  a.title = "Kestrum (server)";
  a.remember_sign_in = true;
  EXPECT_FALSE(first_close_hides(tk, a));  // no keep_running: every close is for good
  EXPECT_EQ(tk.made.title, "Kestrum (server)");
  // remember_sign_in is what gives the window a storage folder, inside the data folder.
  EXPECT_EQ(tk.made.storage_dir, (data.data() / "window").string());
}

TEST(OpenWindow, FailureAfterHooksPutsTheStartUpHooksBack) {
  DataDir data;
  FakeToolkit tk;
  // run() throws only after the window has been made and its hooks are in the slots, which is the
  // state this test needs.
  tk.script = [](FakeWindow&) { throw std::runtime_error("the loop would not start"); };
  std::atomic<int> stops{0}, browser_shows{0};
  HookSlots slots;
  set_quit_app(slots, [&] { ++stops; });
  set_show_window(slots, [&] { ++browser_shows; });
  // Both rounds share the same slots, so the second starts from whatever the first put back.
  for (bool hidden : {false, true}) {
    LogCapture log;
    std::vector<std::string> opened;
    WindowArgs a;
    a.hidden = hidden;
    a.toolkit = &tk;
    a.slots = &slots;
    a.open_browser = [&](const std::string& u) { opened.push_back(u); };
    EXPECT_FALSE(open_window("http://127.0.0.1:5000", a));
    // The line break pins the end of the message, and the error's own text is counted separately
    // below.
    EXPECT_EQ(log.count("WARNING window failed to open, falling back to the browser\n"), 1);
    EXPECT_EQ(log.count("the loop would not start"), 1);
    EXPECT_EQ(opened.size(), hidden ? 0u : 1u);
  }
  // Stop really stops, show opens the browser: never the dead window.
  hooks(slots).quit_app();
  hooks(slots).show_window();
  // Exactly one each: the two calls above reached the start-up hooks, and open_window ran neither
  // of them on its way out.
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(browser_shows, 1);
  EXPECT_TRUE(tk.calls.empty());
}

// The pages get the window's folder dialog only while the window runs.
TEST(OpenWindow, TheFolderDialogIsOfferedWhileTheWindowRuns) {
  FakeToolkit tk;
  std::function<std::vector<std::string>()> offered;
  std::vector<std::string> answered;
  tk.script = [&](FakeWindow& w) {
    // The dialog has to be on offer before the window's loop starts, because the script runs
    // inside run().
    ASSERT_TRUE(offered);
    answered = offered();
    w.destroy();
  };
  WindowArgs a;
  a.toolkit = &tk;
  a.offer_folder_dialog = [&](std::function<std::vector<std::string>()> dialog) { offered = std::move(dialog); };
  EXPECT_TRUE(open_window("http://127.0.0.1:5000", a));
  EXPECT_EQ(answered, std::vector<std::string>{"/media/usb"});
  // The window withdraws its offer by passing an empty function. A dialog kept beyond this point
  // would call into a window that no longer exists.
  EXPECT_FALSE(offered) << "taken back when the window went";
}

TEST(OpenWindow, AnUnreadableSettingClosesTheWindow) {
  DataDir data;
  FakeToolkit tk;
  LogCapture log;
  WindowArgs a;
  // A setting that can't be read counts as not kept running. The error is logged once and the
  // close goes through, so the person isn't left with a window that won't shut.
  a.keep_running = []() -> bool { throw std::runtime_error("database is locked"); };
  EXPECT_FALSE(first_close_hides(tk, a));
  EXPECT_EQ(log.count("database is locked"), 1);
}

TEST(Connect, LoadReadsOnlyAWebAddress) {
  DataDir data;
  auto file = data.data() / "connect.json";
  struct Case {
    std::string content;
    std::optional<std::string> url;
  };
  const std::vector<Case> cases = {
      {R"({"url": "  https://nas.example:8765/ "})", "https://nas.example:8765"},
      {R"({"url": "http://10.0.0.5:8765"})", "http://10.0.0.5:8765"},
      {R"({"url": "ftp://nas.example"})", std::nullopt},
      {R"({"url": ""})", std::nullopt},
      {R"({"address": "http://x"})", std::nullopt},
      {R"(["http://x"])", std::nullopt},
      {"{not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(file, c.content);
    EXPECT_EQ(kr::desktop::connect::load(), c.url) << c.content;
  }
  // A missing file is the same as no connection.
  std::filesystem::remove(file);
  EXPECT_EQ(kr::desktop::connect::load(), std::nullopt);
}

// probe() asks for "/login" under the given address, so each prefix here plays a different server.
// The program's name in the page counts as reached, and so does a bare 401 with no page at all. A
// 500 or someone else's page doesn't.
TEST(Connect, ProbeTellsThisProgramFromAnythingElse) {
  PeerServer peer;
  peer.server().Get("/ours/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<title>Sign in - Kestrum</title>", "text/html");
  });
  peer.server().Get("/locked/login", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
  peer.server().Get("/broken/login", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  peer.server().Get("/other/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<title>Router admin</title>", "text/html");
  });
  peer.start();
  EXPECT_TRUE(kr::desktop::connect::probe(peer.url("/ours"), 6).reached);
  EXPECT_TRUE(kr::desktop::connect::probe(peer.url("/locked"), 6).reached);
  auto broken = kr::desktop::connect::probe(peer.url("/broken"), 6);
  EXPECT_FALSE(broken.reached);
  // The status has to appear in the words, since they are what the person gets to read.
  EXPECT_NE(broken.words.find("500"), std::string::npos);
  EXPECT_FALSE(kr::desktop::connect::probe(peer.url("/other"), 6).reached);
  // A port with nothing listening on it gives the failed connection.
  auto closed = kr::desktop::connect::probe("http://127.0.0.1:" + std::to_string(kr::testing::free_port()), 6);
  EXPECT_FALSE(closed.reached);
  EXPECT_EQ(closed.words.rfind("Couldn't reach it: ", 0), 0u) << closed.words;
}

TEST(Connect, ProbeRefusesACertificateItCantVerify) {
  // A server that would otherwise count as reached, behind a certificate it
  // signed itself.
  kr::testing::TempDir dir;
  // Needs the openssl command on the machine. Its error output is joined to the normal output so
  // that a failure shows up in the assertion below.
  auto made = kr::testing::run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" +
                               (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  httplib::SSLServer tls((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
  // A key or certificate that didn't load would make the probe fail for the wrong reason.
  ASSERT_TRUE(tls.is_valid());
  int seen = 0;
  tls.Get("/login", [&](const httplib::Request&, httplib::Response& res) {
    ++seen;
    res.set_content("<title>Sign in - Kestrum</title>", "text/html");
  });
  // Binding comes before the thread starts, so the port is known when the probe's address is
  // built.
  int port = tls.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { tls.listen_after_bind(); });
  auto found = kr::desktop::connect::probe("https://127.0.0.1:" + std::to_string(port), 6);
  // stop() makes listen_after_bind() return, and only then can the join finish. The thread must be
  // joined before it is destroyed, and seen is read only after serving has ended.
  tls.stop();
  serving.join();
  EXPECT_FALSE(found.reached);
  EXPECT_EQ(found.words.rfind("Its security certificate couldn't be verified: ", 0), 0u) << found.words;
  EXPECT_EQ(seen, 0);  // nothing was asked over the unverified connection
}

TEST(ServerToOpen, DecidesFromTheConnectionAndTheAnswer) {
  DataDir data;
  PeerServer peer;
  peer.server().Get("/ours/login",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("Kestrum", "text/html"); });
  peer.start();
  std::vector<std::string> asked;
  auto answer = [&](bool yes) {
    return [&asked, yes](const std::string& q) {
      asked.push_back(q);
      return yes;
    };
  };
  LogCapture log;
  // Not connected: nothing probed, asked or logged.
  EXPECT_EQ(server_to_open(answer(true)), std::nullopt);
  EXPECT_TRUE(peer.requests().empty());

  write_file(data.data() / "connect.json", R"({"url": ")" + peer.url("/ours") + R"("})");
  // The server answers, so its address comes back without a question. The reply would have been
  // no, which would show as "quit" had it been asked.
  EXPECT_EQ(server_to_open(answer(false)), peer.url("/ours"));
  EXPECT_TRUE(asked.empty());

  std::string dead = "http://127.0.0.1:" + std::to_string(kr::testing::free_port());
  write_file(data.data() / "connect.json", R"({"url": ")" + dead + R"("})");
  // With the server out of reach the question decides: yes gives nullopt, the same as not being
  // connected, and no gives the word "quit" in place of an address.
  EXPECT_EQ(server_to_open(answer(true)), std::nullopt);
  EXPECT_EQ(server_to_open(answer(false)), "quit");
  // Only the two calls with the dead address asked anything.
  ASSERT_EQ(asked.size(), 2u);
  // The question carries the address and probe()'s own words, so the person sees why it failed.
  EXPECT_EQ(asked[0].rfind("Kestrum can't reach your server right now:\n" + dead + "\n\nCouldn't reach it: ", 0), 0u)
      << asked[0];
  EXPECT_NE(asked[0].find("\n\nOpen this PC's own copy instead? (Its records may not be up to date.)"),
            std::string::npos);
  // One capture spans the whole test; each failed attempt logs the reason once, whatever the reply
  // was.
  EXPECT_EQ(log.count("INFO connected to " + dead + " but couldn't reach it: Couldn't reach it: "), 2);
}
