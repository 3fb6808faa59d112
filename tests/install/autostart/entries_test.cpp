// Start at sign-in: the refusal on this system, the launch agent file and
// launchctl on a Mac, and the Run key on Windows, each through real files or a
// recording registry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <system_error>

#include "install/autostart/autostart.h"
#include "install/placement/placement.h"
#include "support/pretend.h"
#include "support/testing.h"

namespace kr::autostart {
namespace {

namespace fs = std::filesystem;
using kr::testing::EnvVar;
using kr::testing::Pretending;
using kr::testing::read_file;
using kr::testing::TempDir;
using kr::testing::write_file;
using platform::System;

// Drives the start-at-sign-in code through supported, enabled, enable and disable, with a backend
// put in by each test: LaunchAgent works on real files in a temporary folder, and Registry on a
// map in memory. The system, the program's path and its mount flags come from Pretending, and
// folders come from environment variables, so Mac and Windows behaviour can be tested elsewhere.
// The backend and the pretence are shared by the whole process and must be reset between tests.
// enable and disable return nothing on success and a sentence for the user on failure.
const char* const MAC_EXE = "/Applications/Kestrum.app/Contents/MacOS/Kestrum";

// A registry kept in memory; `refuse` makes one operation fail with EACCES.
class FakeRegistry : public platform::RegistryApi {
 public:
  std::map<std::string, std::string> values;  // "key\\name" -> data
  std::string refuse;                         // "read", "write" or "delete"
  bool forget_deletes = false;                // a delete that reports success but changes nothing

  std::string read_string(const std::string& key, const std::string& name) override {
    // The refusal is checked before the lookup, so a refused read fails the same way whether or
    // not the value exists.
    fail_if("read");
    auto it = values.find(key + "\\" + name);
    if (it == values.end()) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
    return it->second;
  }
  void write_string(const std::string& key, const std::string& name, const std::string& data) override {
    fail_if("write");
    values[key + "\\" + name] = data;
  }
  void delete_value(const std::string& key, const std::string& name) override {
    fail_if("delete");
    // A value that isn't there is an error of its own kind, which disable has to treat as already
    // removed.
    if (!values.count(key + "\\" + name))
      throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
    // With forget_deletes set the caller sees a success, so only reading the value again shows
    // that it is still there.
    if (!forget_deletes) values.erase(key + "\\" + name);
  }

 private:
  void fail_if(const char* op) {
    if (refuse == op) throw std::system_error(std::make_error_code(std::errc::permission_denied));
  }
};

// The installed program in the Applications folder.
platform::Pretend installed_mac() {
  // The mount check answers false, where the refusal cases further down answer true, and enable
  // accepts a program in this place.
  return {.system = System::Mac, .installed = true, .exe = fs::path(MAC_EXE), .mount_flags = [](const std::string&) {
            return std::optional<bool>(false);
          }};
}

// Joined the same way as FakeRegistry joins its keys, so tests can plant or read the entry
// directly in its map.
const std::string RUN_VALUE = std::string(RUN_KEY) + "\\" + VALUE_NAME;

class Autostart : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so one test's backend or pretended system can't reach the
  // next.
  void TearDown() override {
    set_backend(nullptr);
    platform::stop_pretending();
  }
  // A launchctl that records its arguments, one a line.
  fs::path fake_launchctl() {
    const fs::path tool = dir_ / "launchctl";
    // The script appends, so calls add up over a test, and a test that wants a fresh count must
    // delete the log first.
    write_file(tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + (dir_ / "launchctl.log").string() + "\"\n");
    // The file is run as a program, so it needs its execute bits.
    fs::permissions(tool, fs::perms(0755));
    return tool;
  }
  // No log file means launchctl was never run, and that reads as an empty text.
  std::string launchctl_calls() { return fs::exists(dir_ / "launchctl.log") ? read_file(dir_ / "launchctl.log") : ""; }

  TempDir dir_;
  // These four variables are unset for the length of each test, so settings on the machine running
  // it can't change the results. Tests then set the ones they need with guards of their own.
  EnvVar no_entry_{"KR_NO_STARTUP_ENTRY", std::nullopt};
  EnvVar autostart_dir_{"KR_AUTOSTART_DIR", std::nullopt};
  EnvVar data_dir_{"KR_DATA_DIR", std::nullopt};
  EnvVar xpc_{"XPC_SERVICE_NAME", std::nullopt};
};

TEST_F(Autostart, ThisSystemHasNoEntryAndSaysWhy) {
  set_backend(nullptr);
  EXPECT_FALSE(supported());
  EXPECT_FALSE(enabled());
  EXPECT_EQ(enable(), "Starting with this computer is only available on Windows or a Mac.");
  // Having nothing to remove counts as success, even where an entry can't be made.
  EXPECT_EQ(disable(), std::nullopt);
}

TEST_F(Autostart, CommandQuotesPathsButNotOptions) {
  // The argument list holds bare paths, while the command line puts quotes around each path, with
  // or without spaces, and leaves options plain. The data folder is made absolute and tidied
  // first: "/srv/shop data/" loses its last slash, and "rel/../data" becomes data under the
  // current folder.
  struct Case {
    const char* exe;
    std::optional<std::string> data_dir;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"/opt/Kestrum/kestrum",
       std::nullopt,
       {"/opt/Kestrum/kestrum", "--background"},
       "\"/opt/Kestrum/kestrum\" --background"},
      {"/opt/My Apps/kestrum",
       "/srv/shop data/",
       {"/opt/My Apps/kestrum", "--background", "--data-dir", "/srv/shop data"},
       "\"/opt/My Apps/kestrum\" --background --data-dir \"/srv/shop data\""},
      {"/opt/k",
       "rel/../data",
       {"/opt/k", "--background", "--data-dir", (fs::current_path() / "data").string()},
       "\"/opt/k\" --background --data-dir \"" + (fs::current_path() / "data").string() + "\""},
  };
  for (const auto& c : cases) {
    // Both guards live for one round of the loop, so each case starts from the unpretended state.
    Pretending exe({.exe = fs::path(c.exe)});
    EnvVar data("KR_DATA_DIR", c.data_dir);
    EXPECT_EQ(command_args(), c.args);
    EXPECT_EQ(command(), c.line);
  }
}

TEST_F(Autostart, MacEntryIsExactlyTheLaunchAgentFile) {
  Pretending mac(installed_mac());
  // This variable moves the launch agent file into the temporary folder.
  EnvVar dir("KR_AUTOSTART_DIR", (dir_ / "agents").string());
  set_backend(std::make_shared<LaunchAgent>(fake_launchctl().string()));
  const fs::path file = dir_ / "agents" / "com.kestrum.app.plist";
  EXPECT_EQ(plist_path(), file.string());

  EXPECT_EQ(enable(), std::nullopt);
  // The whole text is compared, so a change in tabs, key order or the final newline fails here.
  EXPECT_EQ(read_file(file),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>Label</key>\n"
            "\t<string>com.kestrum.app</string>\n"
            "\t<key>ProgramArguments</key>\n"
            "\t<array>\n"
            "\t\t<string>/Applications/Kestrum.app/Contents/MacOS/Kestrum</string>\n"
            "\t\t<string>--background</string>\n"
            "\t</array>\n"
            "\t<key>RunAtLoad</key>\n"
            "\t<true/>\n"
            "</dict>\n"
            "</plist>\n");
  // Reading the file back with an XML parser shows that it is well formed, and the keys are
  // collected in file order.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(file.c_str()));
  std::vector<std::string> keys;
  for (auto key : doc.child("plist").child("dict").children("key")) keys.emplace_back(key.text().get());
  EXPECT_EQ(keys, (std::vector<std::string>{"Label", "ProgramArguments", "RunAtLoad"}));

  EXPECT_TRUE(enabled());
  // get joins the stored arguments with plain spaces and adds no quotes, so its text differs from
  // that of command.
  EXPECT_EQ(backend()->get(), std::string(MAC_EXE) + " --background");
  EXPECT_EQ(disable(), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(launchctl_calls(), "");  // a dry-run folder never touches launchd

  // A plain file in the path makes creating the folder fail with "Not a directory" whichever user
  // runs the test, which a folder without write permission would not do for root.
  write_file(dir_ / "blocker", "a file where the folder should be");
  EnvVar blocked("KR_AUTOSTART_DIR", (dir_ / "blocker" / "agents").string());
  EXPECT_EQ(enable(), "Your Mac didn't allow it: Not a directory");
}

TEST_F(Autostart, LaunchAgentFileThatIsntAPropertyListReadsAsAbsent) {
  EnvVar dir("KR_AUTOSTART_DIR", (dir_ / "agents").string());
  LaunchAgent agent;
  const fs::path file = plist_path();
  // No value means there is no entry, while an empty text means a valid property list that names
  // no arguments. An array at the root counts as no entry. The last case shows that & and <
  // survive being escaped on writing and read back.
  struct Case {
    std::string content;
    std::optional<std::string> command;
  } cases[] = {
      {"not a property list", std::nullopt},
      {"bplist00\x01\x02", std::nullopt},
      {"<plist version=\"1.0\"><array><string>x</string></array></plist>", std::nullopt},
      {"<plist version=\"1.0\"><dict><key>Label</key><string>com.kestrum.app</string></dict></plist>", ""},
      {plist_text({"/Other Copy/Kestrum", "--background"}), "/Other Copy/Kestrum --background"},
      {plist_text({"a&b<c>"}), "a&b<c>"},
  };
  for (const auto& c : cases) {
    write_file(file, c.content);
    EXPECT_EQ(agent.get(), c.command) << c.content;
  }

  // Enabling replaces garbage with a valid file.
  Pretending mac(installed_mac());
  set_backend(std::make_shared<LaunchAgent>());
  write_file(file, "garbage");
  // The file exists but can't be read as an entry, so enabled must go by its content and not by
  // its presence.
  EXPECT_FALSE(enabled());
  EXPECT_EQ(enable(), std::nullopt);
  EXPECT_TRUE(enabled());
}

TEST_F(Autostart, RemovingUnloadsTheAgentUnlessThisIsIt) {
  // With KR_AUTOSTART_DIR unset by the fixture, the path is built from HOME and removal does call
  // launchctl, here the recording script.
  EnvVar home("HOME", (dir_ / "home").string());
  LaunchAgent agent(fake_launchctl().string());
  const fs::path file = dir_ / "home" / "Library" / "LaunchAgents" / "com.kestrum.app.plist";
  EXPECT_EQ(plist_path(), file.string());
  // A home folder passed in takes the place of HOME.
  EXPECT_EQ(plist_path("/Users/ann"), "/Users/ann/Library/LaunchAgents/com.kestrum.app.plist");

  agent.del();  // the file is already gone: still unloads
  // The target is made of the user's id and the label, so for user id 501 it would be
  // gui/501/com.kestrum.app.
  EXPECT_EQ(launchctl_calls(), "bootout\ngui/" + std::to_string(::getuid()) + "/com.kestrum.app\n");

  fs::remove(dir_ / "launchctl.log");
  write_file(file, plist_text({"/x", "--background"}));
  {
    // launchd gives a job its label in this variable, so here the process looks like the agent
    // itself. Unloading the agent would then end the running program, so only the file is removed.
    EnvVar job("XPC_SERVICE_NAME", "com.kestrum.app");
    agent.del();
  }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(launchctl_calls(), "");

  // A launchctl that isn't there is no error.
  LaunchAgent missing((dir_ / "no-such-tool").string());
  EXPECT_NO_THROW(missing.del());
}

TEST_F(Autostart, MacRefusesWhereTheProgramCantKeepAnEntry) {
  // Each case is refused for its place or its origin. The translocated one sets a dry-run folder
  // and is still refused, so that folder doesn't excuse a bad place. The last case sits in
  // Applications but isn't installed, and gets the other sentence.
  struct Case {
    const char* name;
    bool installed;
    bool dry_run_folder;
    const char* exe;
    std::string answer;
  } cases[] = {
      {"disk image", true, false, "/Volumes/Kestrum/Kestrum.app/Contents/MacOS/Kestrum", placement::MAC_MOVE_TEXT},
      {"translocated", true, true, "/private/var/f/AppTranslocation/X/d/Kestrum.app/Contents/MacOS/Kestrum",
       placement::MAC_MOVE_TEXT},
      {"from source files", false, false, MAC_EXE,
       "Starting with your Mac is only available in the installed Kestrum app."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pretending mac({.system = System::Mac,
                    .installed = c.installed,
                    .exe = fs::path(c.exe),
                    .mount_flags = [](const std::string&) { return std::optional<bool>(true); }});
    EnvVar dir("KR_AUTOSTART_DIR", c.dry_run_folder ? std::optional<std::string>((dir_ / "a").string()) : std::nullopt);
    set_backend(std::make_shared<LaunchAgent>(fake_launchctl().string()));
    EXPECT_FALSE(supported());
    EXPECT_EQ(enable(), c.answer);
    // Only the translocated case points at this folder, and there the check shows that refusing
    // comes before any writing.
    EXPECT_FALSE(fs::exists(dir_ / "a"));
  }
  // A dry-run folder lets a copy run from its source files have the entry.
  Pretending source(
      {.system = System::Mac, .installed = false, .exe = fs::path(MAC_EXE), .mount_flags = [](const std::string&) {
         return std::optional<bool>(false);
       }});
  EnvVar dir("KR_AUTOSTART_DIR", (dir_ / "a").string());
  EXPECT_TRUE(supported());
}

TEST_F(Autostart, SwitchedOffComputerStillRemovesAnEntryItFinds) {
  Pretending mac(installed_mac());
  EnvVar dir("KR_AUTOSTART_DIR", (dir_ / "agents").string());
  set_backend(std::make_shared<LaunchAgent>());
  // The entry has to exist before the switch is set, since enable refuses afterwards.
  ASSERT_EQ(enable(), std::nullopt);

  EnvVar off("KR_NO_STARTUP_ENTRY", "1");
  EXPECT_FALSE(supported());
  // enabled answers false although the file is still on disk, so it can't be used to decide
  // whether there is something to remove.
  EXPECT_FALSE(enabled());
  EXPECT_EQ(enable(), "Starting with your Mac is only available in the installed Kestrum app.");
  EXPECT_TRUE(fs::exists(plist_path()));
  // Removal must work even while switched off, or an entry made earlier could not be taken away.
  EXPECT_EQ(disable(), std::nullopt);
  EXPECT_FALSE(fs::exists(plist_path()));
}

TEST_F(Autostart, UnremovableEntryIsNeverReportedGone) {
  auto registry = std::make_shared<FakeRegistry>();
  set_backend(std::make_shared<Registry>(*registry));
  // The entry is planted directly, as if left by an earlier copy, and no system is pretended in
  // this test.
  registry->values[RUN_VALUE] = "\"/old/kestrum\" --background";

  registry->refuse = "delete";
  EXPECT_EQ(disable(),
            "Kestrum's start-up entry couldn't be removed (Permission denied). Remove it by hand in Task Manager → "
            "Startup apps.");
  registry->refuse = "";
  // The delete now reports success, so disable has to look again before it may say the entry is
  // gone.
  registry->forget_deletes = true;
  EXPECT_EQ(disable(),
            "Kestrum's start-up entry couldn't be removed (it is still there). Remove it by hand in Task Manager → "
            "Startup apps.");
  registry->forget_deletes = false;
  EXPECT_EQ(disable(), std::nullopt);
  EXPECT_TRUE(registry->values.empty());
  set_backend(nullptr);  // before the fake registry goes
}

TEST_F(Autostart, WindowsEntryIsTheRunKeyValue) {
  Pretending windows({.system = System::Windows, .installed = true, .exe = fs::path("C:/Kestrum/Kestrum.exe")});
  FakeRegistry registry;
  set_backend(std::make_shared<Registry>(registry));

  EXPECT_TRUE(supported());
  EXPECT_FALSE(enabled());
  EXPECT_EQ(enable(), std::nullopt);
  // The path is stored as given, forward slashes included, in the quoted form that command builds.
  EXPECT_EQ(registry.values.at(RUN_VALUE), "\"C:/Kestrum/Kestrum.exe\" --background");
  registry.values[RUN_VALUE] = "\"D:\\Other\\Kestrum.exe\" --background";  // another copy's entry
  // An entry counts as enabled whichever copy it starts, so a true answer doesn't mean that it
  // starts this program.
  EXPECT_TRUE(enabled());
  EXPECT_EQ(enable(), std::nullopt);  // re-pointed at this copy
  EXPECT_EQ(registry.values.at(RUN_VALUE), "\"C:/Kestrum/Kestrum.exe\" --background");

  EXPECT_EQ(disable(), std::nullopt);
  EXPECT_FALSE(enabled());
  EXPECT_EQ(disable(), std::nullopt);  // never made: nothing to say

  registry.refuse = "write";
  EXPECT_EQ(enable(), "Windows didn't allow it: Permission denied");
  registry.refuse = "read";
  // A failed read counts as not enabled and is not passed on as an error.
  EXPECT_FALSE(enabled());
  // The entry was removed above and the refused write added none, so one is planted for the delete
  // to be refused on.
  registry.values[RUN_VALUE] = "x";
  registry.refuse = "delete";
  EXPECT_EQ(disable(), "Windows didn't allow it: Permission denied");
  // The registry is a local that ends with the test body, before TearDown runs, so the backend
  // using it must be dropped here.
  set_backend(nullptr);
}

}  // namespace
}  // namespace kr::autostart
