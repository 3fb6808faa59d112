// Static files: confined to the static folder, stamped with their content
// (a changed file is seen within RECHECK).
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "core/crypto.h"
#include "core/text.h"
#include "web/pipeline.h"

namespace kr::web {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Stamp {
  fs::path path;  // where the name led, confined to the folder, when last resolved
  int64_t mtime_ns = 0;
  int64_t size = 0;
  std::string stamp;
  Clock::time_point checked;  // the last stat that found it unchanged
};

// Stamps by folder and file name: the name is resolved once, then one stat
// per use at most every RECHECK (a page links three files, thousands of
// pages a second); a re-hash only after a change, a new resolution only when
// the file it led to is gone.
constexpr auto RECHECK = std::chrono::milliseconds(10);
std::mutex g_stamps_mu;
std::unordered_map<std::string, Stamp> g_stamps;

std::optional<std::string> sha1_prefix(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return crypto::hex(crypto::sha1(content)).substr(0, 10);
}

}  // namespace

std::optional<fs::path> static_path(const fs::path& static_dir, std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name[0] == '/') {
    return std::nullopt;
  }
  for (const auto& part : text::split(name, "/")) {
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  fs::path root = fs::canonical(static_dir, ec);
  if (ec) return std::nullopt;
  fs::path full = fs::canonical(static_dir / std::string(name), ec);
  if (ec) return std::nullopt;
  // Symbolic links are followed; where they lead must still be inside.
  auto rel = full.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return full;
}

std::optional<std::string> static_stamp(const App& app, const std::string& filename) {
  const std::string key = app.static_dir().string() + '\0' + filename;
  std::optional<fs::path> path;
  const Clock::time_point now = Clock::now();
  {
    std::lock_guard lock(g_stamps_mu);
    if (auto it = g_stamps.find(key); it != g_stamps.end()) {
      if (now - it->second.checked < RECHECK) return it->second.stamp;
      path = it->second.path;
    }
  }
  struct stat st {};
  if (!path || ::stat(path->c_str(), &st) != 0) {
    path = static_path(app.static_dir(), filename);
    if (!path || ::stat(path->c_str(), &st) != 0) return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  {
    std::lock_guard lock(g_stamps_mu);
    auto it = g_stamps.find(key);
    if (it != g_stamps.end() && it->second.path == *path && it->second.mtime_ns == mtime &&
        it->second.size == st.st_size) {
      it->second.checked = now;
      return it->second.stamp;
    }
  }
  auto stamp = sha1_prefix(*path);
  if (!stamp) return std::nullopt;
  std::lock_guard lock(g_stamps_mu);
  g_stamps[key] = Stamp{*path, mtime, static_cast<int64_t>(st.st_size), *stamp, now};
  return stamp;
}

void stamp_static(const App& app, const std::string& endpoint, Map& values) {
  if (endpoint != "static" || values.contains("v")) return;
  Value name = values.get("filename");
  if (name.is_none() || name.str().empty()) return;
  if (auto s = static_stamp(app, name.str())) values.set("v", *s);
}

Response serve_static(Request& req) {
  auto path = static_path(req.app().static_dir(), req.view_arg("filename"));
  if (!path) throw HttpError(404);
  return Response::send_file(req, *path, mimetype_for(*path));
}

}  // namespace kr::web
