/*
 * Keeps uploads on disk between preview and apply and settles whose they are. write_pending puts a
 * header line before the bytes and leaves the writing to write_private; read_pending takes the two
 * apart again. A claim puts the same token in the session and the meta store, so the next claim of
 * that kind makes earlier sessions stop matching. None of these functions takes pending_lock: the
 * caller must hold it across the whole sequence.
 */
#include "web/pending.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "core/crypto.h"
#include "core/json.h"
#include "core/text.h"
#include "db/db.h"
#include "paths/paths.h"
#include "web/app.h"

namespace kr::web {

namespace fs = std::filesystem;

namespace {
fs::path data_folder(const Request& req) {
  const fs::path& dir = req.app().data_dir();
  return dir.empty() ? paths::data_dir() : dir;
}
}  // namespace

fs::path _pending_tracking(const Request& req) { return data_folder(req) / "pending_tracking.bin"; }
fs::path _pending_upload_path(const Request& req) { return data_folder(req) / "pending_upload.xlsx"; }
fs::path _pending_csv_path(const Request& req) { return data_folder(req) / "pending_upload_csv.json"; }

void _clear_pending(const Request& req) {
  _safe_unlink(_pending_upload_path(req));
  _safe_unlink(_pending_csv_path(req));
}

// The mutexes are function statics, so all requests of this process share them; they don't hold
// back another process.
std::mutex& pending_lock(std::string_view kind) {
  static std::mutex data, forms, tracking;
  if (kind == "data") return data;
  if (kind == "forms") return forms;
  if (kind == "tracking") return tracking;
  throw std::invalid_argument("no upload kind " + std::string(kind));
}

std::string _pending_claim(Request& req, std::string_view kind, std::string token) {
  if (token.empty()) token = crypto::token_urlsafe(16);
  req.session.set("pending_" + std::string(kind), Value(token));
  db::Connection& c = req.conn();
  db::_write_lock(c);
  db::set_meta(c, "pending_owner_" + std::string(kind), Value(token));
  // Until this commit other connections still see the previous owner.
  c.commit();
  return token;
}

namespace {
// A missing value or one that isn't a string counts as no token.
std::string session_token(Request& req, std::string_view kind) {
  const Value v = req.session.get("pending_" + std::string(kind));
  return v.is_string() ? v.str() : std::string();
}
}  // namespace

bool _pending_mine(Request& req, std::string_view kind) {
  const std::string mine = session_token(req, kind);
  if (mine.empty()) return false;
  const Value stored = db::get_meta(req.conn(), "pending_owner_" + std::string(kind));
  // A kind without a stored owner compares as an empty string, which the session's non-empty token
  // can't equal.
  return crypto::compare_digest(mine, stored.is_none() ? std::string() : stored.str());
}

bool _pending_is(Request& req, std::string_view kind, std::string_view token) {
  const std::string mine = session_token(req, kind);
  return !mine.empty() && !token.empty() && crypto::compare_digest(mine, token);
}

void _safe_unlink(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void write_private(const fs::path& path, const std::vector<std::string_view>& chunks) {
  // The temporary file sits in the target's folder so that the rename stays within one file
  // system. The random part is 12 hex digits, so writers of the same path don't share a temporary
  // name.
  const fs::path tmp =
      path.parent_path() / ("." + path.filename().string() + "." + crypto::hex(crypto::random_bytes(6)));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "can't write " + tmp.string());
  auto put = [&](std::string_view data) {
    while (!data.empty()) {
      // One call may write only part of the data. The written part is cut off and the loop goes on
      // with the rest; an interrupted call is simply repeated.
      ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  };
  bool ok = true;
  // After the first failure neither further chunks nor the sync are tried, so errno still belongs
  // to that failure.
  for (std::string_view chunk : chunks) ok = ok && put(chunk);
  ok = ok && ::fsync(fd) == 0;
  // Saved here because closing and unlinking can change errno before it is reported.
  const int err = errno;
  ::close(fd);
  if (!ok) {
    _safe_unlink(tmp);
    throw std::system_error(err, std::generic_category(), "can't write " + tmp.string());
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    _safe_unlink(tmp);
    throw std::system_error(ec, "can't write " + path.string());
  }
}

void write_pending(const fs::path& path, const PendingFile& file) {
  // The name is made valid UTF-8 first because JSON text must be.
  nlohmann::ordered_json head{{"name", text::valid_utf8_or_replaced(file.name)}, {"token", file.token}};
  const std::string header = json::dumps(head) + "\n";
  write_private(path, {header, file.bytes});
}

std::optional<PendingFile> read_pending(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the first line feed ends the header; later ones belong to the upload.
  const size_t lf = all.find('\n');
  if (lf == std::string::npos) return std::nullopt;
  auto head = json::parse(std::string_view(all).substr(0, lf));
  if (!head || !head->is_object() || !head->contains("name") || !(*head)["name"].is_string()) return std::nullopt;
  PendingFile out;
  out.name = (*head)["name"].get<std::string>();
  // The token is optional here. Without one it stays empty, and _pending_is then answers false.
  if (head->contains("token") && (*head)["token"].is_string()) out.token = (*head)["token"].get<std::string>();
  out.bytes = all.substr(lf + 1);
  return out;
}

}  // namespace kr::web
