/*
 * Writes, reads and removes the entry that starts the program at sign-in. enable, disable and
 * enabled first ask supported, then work through one shared Backend: a launch agent file on a Mac,
 * a registry value elsewhere. Both forms of the entry come from command_args, joined into one
 * quoted line for the registry or written as separate strings in the property list. Backends
 * report failure by throwing, and enable and disable turn that into a sentence for the owner.
 */
#include "install/autostart/autostart.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>
#include <system_error>

#include "install/placement/placement.h"
#include "paths/paths.h"
#include "platform/placement_host.h"
#include "platform/placement_spawn.h"

namespace kr::autostart {

namespace fs = std::filesystem;
using platform::System;

namespace {

// An unset variable and an empty one read the same, which is why callers test only for empty.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool on_mac() { return platform::system() == System::Mac; }

// HOME wins when set; the account's entry in the password database is the fallback for a process
// started without it.
std::string home_folder() {
  std::string h = env("HOME");
  if (!h.empty()) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::optional<std::string> misplaced() { return placement::mac_misplaced(platform::running_exe().string()); }

// The sentence enable gives when supported says no. On a Mac a misplaced program is told first to
// move, since that is something the owner can put right.
std::string not_here() {
  switch (platform::system()) {
    case System::Mac:
      if (misplaced()) return placement::MAC_MOVE_TEXT;
      return "Starting with your Mac is only available in the installed Kestrum app.";
    case System::Windows:
      return "Starting with Windows is switched off on this PC.";
    case System::Other:
      break;
  }
  return "Starting with " + paths::os_name() + " is only available on Windows or a Mac.";
}

// "Your Mac didn't allow it: Permission denied".
std::string refused(const std::string& why) {
  return (on_mac() ? "Your Mac" : "Windows") + std::string(" didn't allow it: ") + why;
}

// Compares with the portable error condition, so a code from the system's own category matches as
// well as a generic one.
bool not_found(const std::system_error& e) { return e.code() == std::errc::no_such_file_or_directory; }

// These three are enough for text between tags; quotes need escaping only inside attributes.
// Working character by character keeps the "&" of an added entity from being escaped again.
std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Guards g_backend. Callers get their own shared_ptr, so a backend replaced by set_backend lives
// on until a call already using it has finished.
std::mutex g_mu;
std::shared_ptr<Backend> g_backend;

std::shared_ptr<Backend> pick_backend() {
  if (on_mac()) return std::make_shared<LaunchAgent>();
  // Systems that are neither Mac nor Windows get this one too: enable and enabled stop at
  // supported before reaching it, but disable still asks it for a leftover entry.
  return std::make_shared<Registry>(platform::registry());
}

}  // namespace

std::string startup_list() {
  return on_mac() ? "System Settings → General → Login Items" : "Task Manager → Startup apps";
}

// ---- Registry ----

std::optional<std::string> Registry::get() {
  try {
    return api_.read_string(RUN_KEY, VALUE_NAME);
  } catch (const std::system_error&) {
    // Any read failure counts as no entry, so enabled answers false instead of throwing.
    return std::nullopt;
  }
}

void Registry::set(const std::string& command) { api_.write_string(RUN_KEY, VALUE_NAME, command); }

void Registry::del() {
  try {
    api_.delete_value(RUN_KEY, VALUE_NAME);
  } catch (const std::system_error& e) {
    // An absent value is the result asked for; any other failure, such as a denied permission,
    // must reach disable so that the owner is told.
    if (!not_found(e)) throw;
  }
}

// ---- Launch agent ----

std::optional<std::string> LaunchAgent::get() {
  // Reads the file back into one line of text. A file that can't be opened or parsed, or whose
  // dictionary is malformed, counts as no entry.
  std::ifstream in(plist_path(), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string content = buf.str();
  pugi::xml_document doc;
  if (!doc.load_buffer(content.data(), content.size())) return std::nullopt;
  pugi::xml_node plist = doc.child("plist");
  pugi::xml_node dict = plist.first_child();
  // launchd reads only a dictionary of key and value pairs.
  if (!plist || std::string(dict.name()) != "dict") return std::nullopt;
  // Stays empty when the dictionary has no ProgramArguments; the answer is then an empty command,
  // not nothing, so enabled still reports an entry.
  std::string command;
  // Each pass takes a key and the value after it. A stray element or a key without a value breaks
  // the pairing and rejects the whole file, even if ProgramArguments was already read.
  for (pugi::xml_node key = dict.first_child(); key; key = key.next_sibling()) {
    pugi::xml_node value = key.next_sibling();
    if (std::string(key.name()) != "key" || !value) return std::nullopt;
    if (std::string(key.text().get()) == "ProgramArguments" && std::string(value.name()) == "array") {
      std::vector<std::string> parts;
      for (pugi::xml_node item : value.children("string")) parts.emplace_back(item.text().get());
      command.clear();
      for (size_t i = 0; i < parts.size(); ++i) command += (i ? " " : "") + parts[i];
    }
    // Steps onto the value, so the loop's own next_sibling lands on the following key.
    key = value;
  }
  return command;
}

// The one-line command is ignored because launchd takes the arguments as separate strings, and
// splitting a quoted line again would be needless work.
void LaunchAgent::set(const std::string&) {
  const fs::path file = plist_path();
  fs::create_directories(file.parent_path());
  // Written beside the target and renamed over it, so a failed write leaves the earlier entry
  // whole and a half-written file never bears the .plist name.
  const fs::path part = file.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << plist_text(command_args());
    // Closed before the test because buffered text may be written only now, and a full disk would
    // show up only here.
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(part, ec);
      // filesystem_error is a system_error, so enable catches it and shows its message.
      throw fs::filesystem_error("cannot write", part, std::make_error_code(std::errc::io_error));
    }
  }
  fs::rename(part, file);
}

void LaunchAgent::del() {
  fs::remove(plist_path());  // a file already gone is no error
  // Unloading the job stops its process; when this process is that job, the program would end
  // itself just because the owner switched the setting off.
  if (env("XPC_SERVICE_NAME") == PLIST_LABEL) return;
  launchctl({"bootout", "gui/" + std::to_string(::getuid()) + "/" + PLIST_LABEL});
}

void LaunchAgent::launchctl(const std::vector<std::string>& args) const {
  if (!env("KR_AUTOSTART_DIR").empty()) return;
  try {
    pid_t pid = platform::spawn(launchctl_, args, {.cwd = {}, .new_session = false, .quiet = true});
    platform::wait_for(pid, limit_);
  } catch (const std::exception&) {
    // Unloading is a courtesy: the file is gone, so the job won't come back.
  }
}

// ---- The entry ----

std::shared_ptr<Backend> backend() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_backend) g_backend = pick_backend();
  return g_backend;
}

void set_backend(std::shared_ptr<Backend> b) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_backend = b ? std::move(b) : pick_backend();
}

bool supported() {
  if (!env("KR_NO_STARTUP_ENTRY").empty()) return false;
  switch (platform::system()) {
    case System::Mac:
      // KR_AUTOSTART_DIR stands in for being installed, but a misplaced program is still refused
      // below.
      if (!platform::installed() && env("KR_AUTOSTART_DIR").empty()) return false;
      return !misplaced();
    case System::Windows:
      return true;
    case System::Other:
      break;
  }
  return false;
}

// The backend is not asked where no entry can be had, so a leftover entry shows as off there;
// disable still looks for it.
bool enabled() { return supported() && backend()->get().has_value(); }

std::optional<std::string> enable() {
  if (!supported()) return not_here();
  try {
    backend()->set(command());
  } catch (const std::system_error& e) {
    return refused(e.code().message());
  } catch (const AutostartError& e) {
    return refused(e.what());
  }
  return std::nullopt;
}

std::optional<std::string> disable() {
  const auto b = backend();
  // Read once at the start, so the removal path and the wording of a failure rest on the same
  // answer.
  const bool can = supported();
  auto failed = [&](const std::string& why) -> std::string {
    if (can) return refused(why);
    return "Kestrum's start-up entry couldn't be removed (" + why + "). Remove it by hand in " + startup_list() + ".";
  };
  try {
    if (can) {
      b->del();
      return std::nullopt;
    }
    // An entry made while it could be had would otherwise go on starting the
    // program, with no switch left to stop it.
    if (!b->get()) return std::nullopt;
    b->del();
    // Read back because here the owner has no switch to try again: the entry must be seen to be
    // gone before this reports success.
    if (!b->get()) return std::nullopt;
    return failed("it is still there");
  } catch (const std::system_error& e) {
    return failed(e.code().message());
  } catch (const AutostartError& e) {
    return failed(e.what());
  }
}

std::vector<std::string> command_args() {
  // The built program starts itself; there are no source files to hand to
  // an interpreter.
  std::vector<std::string> args = {platform::running_exe().string(), "--background"};
  std::string data = env("KR_DATA_DIR");
  if (!data.empty()) {
    // The entry runs later from another working folder, where a relative path would point
    // elsewhere. "/a/b/../c/" becomes "/a/c/", and the loop below trims it to "/a/c" but leaves a
    // lone "/" alone.
    fs::path abs = fs::absolute(data).lexically_normal();
    std::string s = abs.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    args.push_back("--data-dir");
    args.push_back(s);
  }
  return args;
}

std::string command() {
  std::string line;
  for (const auto& a : command_args()) {
    if (!line.empty()) line += ' ';
    // Gives, for example, "C:\Apps\k.exe" --background --data-dir "D:\data", with the quotes kept
    // around both paths so that spaces in them don't split an argument.
    if (a.rfind("--", 0) == 0 && a.find(' ') == std::string::npos)
      line += a;
    else
      line += '"' + a + '"';
  }
  return line;
}

std::string plist_path(const std::optional<std::string>& home) {
  fs::path folder;
  if (home)
    folder = fs::path(*home) / "Library" / "LaunchAgents";
  else if (std::string dir = env("KR_AUTOSTART_DIR"); !dir.empty())
    folder = dir;
  else
    folder = fs::path(home_folder()) / "Library" / "LaunchAgents";
  return (folder / (std::string(PLIST_LABEL) + ".plist")).string();
}

std::string plist_text(const std::vector<std::string>& args) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n"
      "\t<string>" +
      xml_escape(PLIST_LABEL) +
      "</string>\n"
      "\t<key>ProgramArguments</key>\n";
  // An empty list still writes the key with an empty array, which LaunchAgent::get reads back as
  // an empty command.
  if (args.empty()) {
    out += "\t<array/>\n";
  } else {
    out += "\t<array>\n";
    // One string element per argument, so a path with spaces needs no quoting, only XML escaping.
    for (const auto& a : args) out += "\t\t<string>" + xml_escape(a) + "</string>\n";
    out += "\t</array>\n";
  }
  // RunAtLoad makes launchd start the program when it loads the agent, which for a file in this
  // folder happens at sign-in.
  out +=
      "\t<key>RunAtLoad</key>\n"
      "\t<true/>\n"
      "</dict>\n"
      "</plist>\n";
  return out;
}

}  // namespace kr::autostart
