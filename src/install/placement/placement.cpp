// The folder checks: temporary, synced and read-only folders, the safe home
// and the Mac test.
#include "install/placement/placement.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

#include "core/text.h"
#include "platform/placement_host.h"

namespace kr::placement {

namespace fs = std::filesystem;
using platform::System;

// Judges folders by their path text, environment variables and a probe file, and picks the folder
// to move to. problem runs temporary, synced_by and writable in turn and stops at the first
// objection; safe_home uses synced_by to turn down a base folder. Path comparisons go through
// inside, which puts both sides in norm form first, so doubled separators, or letter case on
// Windows, make no difference. An `env` map, when given, stands in for the process's environment
// in every lookup.
const char* const MAC_MOVE_TEXT =
    "Kestrum isn't in your Applications folder yet: it's running from the download. Drag Kestrum onto "
    "your Applications folder, then open it from there. Until then, Keep It Running can't be switched on.";

namespace {

bool on_windows() { return platform::system() == System::Windows; }
char separator() { return on_windows() ? '\\' : '/'; }

const char* const TEMPORARY_TEXT =
    "Kestrum is running from a temporary folder (or straight from the downloaded zip file). Windows "
    "empties that folder, and everything you enter here would be lost.";
// The first {} takes the service's name, the second the folder.
const char* const SYNCED_TEXT =
    "Kestrum is in a folder that {} keeps in sync:\n{}\n\nSyncing the database while the app is open can "
    "damage it.";
const char* const READ_ONLY_TEXT =
    "Kestrum can't save anything in this folder:\n{}\n\nWindows doesn't let programs write there (Program "
    "Files is like that).";

// A path with its symbolic links resolved as far as they exist.
std::string resolved(const std::string& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::path(p), ec);
  // A path that can't be resolved is used as given, so the caller still has something to compare.
  return ec ? p : r.string();
}

// Folds ".", ".." and doubled separators of an absolute path. On Windows a
// drive ("c:") or the "\\" of a network share is kept as the first part.
std::string fold(const std::string& p, bool windows) {
  std::string s = p;
  if (windows) std::replace(s.begin(), s.end(), '/', '\\');
  const char sep = windows ? '\\' : '/';
  std::string head;
  size_t i = 0;
  if (windows && s.size() >= 2 && s[1] == ':') {
    head = s.substr(0, 2);
    i = 2;
  } else if (windows && s.rfind("\\\\", 0) == 0) {
    // One backslash is enough, since the return line adds the other: "\\server\share\" splits into
    // "server" and "share" and comes back as "\\server\share".
    head = "\\";
    i = 1;
  }
  std::vector<std::string> parts;
  for (const auto& part : text::split(std::string_view(s).substr(i), std::string(1, sep))) {
    if (part.empty() || part == ".") continue;
    // At the top there is nothing left to remove, so the ".." is dropped: "/../a" gives "/a", and
    // "/a/./b//../c" gives "/a/c".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return head + sep + text::join(parts, std::string(1, sep));
}

bool is_absolute(const std::string& p, bool windows) {
  if (!windows) return !p.empty() && p[0] == '/';
  // Both kinds of slash are accepted because norm asks before fold has unified them.
  if (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) return true;
  return p.rfind("\\\\", 0) == 0 || p.rfind("//", 0) == 0;
}

std::string join_path(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  char last = base.back();
  if (last == '/' || (on_windows() && last == '\\')) return base + name;
  return base + separator() + name;
}

// The value of an environment variable from `env`, or from the process's
// environment when no map is given; empty when unset.
std::string env_value(const OptEnv& env, const std::string& name) {
  // A name missing from the map counts as unset; the process's environment isn't consulted as a
  // fallback.
  if (env) {
    auto it = env->find(name);
    return it == env->end() ? std::string() : it->second;
  }
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string norm(const std::string& p) {
  const bool windows = on_windows();
  std::string abs = p;
  if (!is_absolute(p, windows)) {
    std::error_code ec;
    // The forward slash suits Windows too, as fold turns it into a backslash.
    abs = fs::current_path(ec).string() + "/" + p;
  }
  std::string n = fold(abs, windows);
  if (windows) n = text::lower(n);
  while (!n.empty() && (n.back() == '/' || n.back() == '\\')) n.pop_back();
  // "C:\Data\" has become "c:\data" on Windows. The root "/" ends up empty, which inside takes as
  // holding nothing.
  return n;
}

bool inside(const std::string& path, const std::string& root) {
  std::string r = norm(root);
  if (r.empty()) return false;
  std::string p = norm(path);
  // The separator after the root is what keeps "/home/me2" from passing as part of "/home/me".
  return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == separator());
}

std::optional<std::string> synced_by(const std::string& folder, const OptEnv& env) {
  // These variables catch a synced folder whatever it is called; the loop below goes by folder
  // names alone.
  for (const char* var : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
    std::string root = env_value(env, var);
    if (!root.empty() && inside(folder, root)) return "OneDrive";
  }
  for (const auto& raw : text::split(norm(folder), std::string(1, separator()))) {
    std::string name = text::strip(raw);
    // A prefix match, so that "OneDrive - Work" counts as well; the other services need the whole
    // name. The names are in lower case, the form norm gives on Windows.
    if (name.rfind("onedrive", 0) == 0) return "OneDrive";
    if (name == "dropbox") return "Dropbox";
    if (name == "my drive") return "Google Drive";
    if (name == "icloud drive" || name == "iclouddrive") return "iCloud";
  }
  return std::nullopt;
}

bool temporary(const std::string& folder, const OptEnv& env) {
  std::vector<std::string> roots;
  if (!env) {
    std::error_code ec;
    fs::path t = fs::temp_directory_path(ec);
    if (!ec) roots.push_back(t.string());
  }
  for (const char* var : {"TEMP", "TMP"}) {
    std::string v = env_value(env, var);
    if (!v.empty()) roots.push_back(v);
  }
  // Keeps each root both as written and with links resolved. The count is taken beforehand because
  // the list grows inside the loop. With "/tmp" linked to "/private/tmp", a folder
  // "/private/tmp/x" matches the resolved root.
  for (size_t i = 0, n = roots.size(); i < n; ++i) roots.push_back(resolved(roots[i]));
  const std::string real = resolved(folder);
  for (const auto& root : roots)
    if (inside(folder, root) || inside(real, root)) return true;
  return false;
}

bool writable(const std::string& folder) {
  std::random_device rd;
  std::string name = ".kr-write-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  fs::path probe = fs::path(folder) / name;
  // O_EXCL refuses a name that already exists, so the probe can't overwrite, or later delete, a
  // file of the owner's.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Some file systems report a failed write only on closing, so that counts as not writable too.
  if (::close(fd) != 0) {
    ::unlink(probe.c_str());
    return false;
  }
  return ::unlink(probe.c_str()) == 0;
}

// The write test comes last, so the probe file is only created in a folder that passed the other
// two.
std::optional<Problem> problem(const std::string& folder, const OptEnv& env) {
  if (temporary(folder, env)) return Problem{"temporary", TEMPORARY_TEXT};
  if (auto service = synced_by(folder, env)) return Problem{"synced", text::fill(SYNCED_TEXT, {*service, folder})};
  if (!writable(folder)) return Problem{"read-only", text::fill(READ_ONLY_TEXT, {folder})};
  return std::nullopt;
}

std::optional<std::string> safe_home(const OptEnv& env) {
  for (const char* var : {"USERPROFILE", "LOCALAPPDATA"}) {
    std::string base = env_value(env, var);
    // "C:\Users\me" gives "C:\Users\me\Kestrum". Whether that folder exists isn't looked at; move
    // deals with one that does.
    if (!base.empty() && !synced_by(base, env)) return join_path(base, SAFE_NAME);
  }
  return std::nullopt;
}

bool read_only(const std::string& path) {
  auto flag = platform::mounted_read_only(path);
  return !flag || *flag;
}

std::optional<std::string> mac_misplaced(const std::string& exe, const OptEnv& env) {
  std::string p = exe;
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.find("/AppTranslocation/") != std::string::npos) return "translocated";
  // Being under "/Volumes/" isn't enough, since external disks appear there too; only a read-only
  // one is taken for a disk image.
  if (p.rfind("/Volumes/", 0) == 0 && read_only(p)) return "disk image";
  if (temporary(fs::path(p).parent_path().string(), env)) return "temporary";
  return std::nullopt;
}

}  // namespace kr::placement
