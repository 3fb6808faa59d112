#include "backups/full_backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "access/access.h"
#include "backups/backups.h"
#include "backups/copy.h"
#include "backups/services.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/text.h"
#include "db/connection.h"
#include "paths/paths.h"
#include "secrets/secrets.h"

namespace kr::backups {

namespace {

constexpr const char* ARCHIVE_PREFIX = "_archive_";

// Creates a new, empty, owner-only file of a random name in `dir`.
fs::path new_private_file(const fs::path& dir, const std::string& prefix, const std::string& suffix) {
  while (true) {
    fs::path p = dir / (prefix + crypto::hex(crypto::random_bytes(8)) + suffix);
    if (create_private(p)) return p;
  }
}

// Removes the files it names when it goes, whatever happened.
struct Leftovers {
  std::vector<fs::path> files;
  ~Leftovers() {
    for (const auto& f : files) ::unlink(f.c_str());
  }
};

// Adds every regular file below `top` (its own files first, then each
// sub-folder in turn, in listing order) under `label`; names ending in
// ".part" and linked files or folders are left out. A folder that is
// missing or can't be listed adds nothing. Returns how many were added.
int add_tree(archive::ZipWriter& zip, const fs::path& top, const std::string& label, const std::string& rel) {
  DIR* d = ::opendir(top.c_str());
  if (!d) return 0;
  std::vector<std::string> files, dirs;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    if (::lstat((top / e->d_name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      dirs.emplace_back(e->d_name);
    else if (S_ISREG(st.st_mode))
      files.emplace_back(e->d_name);
  }
  ::closedir(d);
  int count = 0;
  for (const auto& f : files) {
    if (text::ends_with(f, ".part")) continue;
    zip.add_file(label + "/" + rel + f, top / f);
    ++count;
  }
  for (const auto& sub : dirs) count += add_tree(zip, top / sub, label, rel + sub + "/");
  return count;
}

// "  " + name padded to 21 + text: the text starts at the 24th character.
std::string contents_line(const std::string& name, const std::string& text) {
  std::string line = "  " + name;
  if (line.size() < 23) line.append(23 - line.size(), ' ');
  return line + text + "\r\n";
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::string guide(const std::string& made_at, int coas, int receipts, int photos, bool sign_ins) {
  const std::string db = paths::DB_NAME;
  std::string g = std::string(paths::APP_NAME) + " backup\r\n" + made_at + "\r\n\r\nContents:\r\n";
  g += "  " + db + "   the full database (a consistent snapshot)\r\n";
  g += contents_line("COAs/", std::to_string(coas) + " certificate file(s)");
  g += contents_line("Receipts/", std::to_string(receipts) + " invoice / receipt file(s)");
  g += contents_line("Packing photos/", std::to_string(photos) + " packing photo(s)");
  g += contents_line("branding/", "your logo, if set");
  if (!sign_ins) g += "Sign-ins: left out (a Manager's backup: the owner signs in with the reset file)\r\n";
  g += "\r\nTo restore: open Kestrum -> Backups -> Restore from a backup file (on a new copy,\r\n";
  g += "the welcome screen has the same button) and pick this file.\r\n";
  g += replace_all(by_hand(), "{db}", db);
  return g;
}

// Drops `member` from the JSON object stored in `value`, when it is there
// and not null; nullopt when the value stays as it is.
std::optional<std::string> without_member(const std::string& value, const std::string& member) {
  if (value.empty()) return std::nullopt;
  auto parsed = json::loads(value);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find(member);
  if (it == parsed->end() || it->is_null()) return std::nullopt;
  parsed->erase(it);
  return json::dumps(*parsed);
}

}  // namespace

void sweep_archive_copies() {
  const fs::path dir = backup_dir();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(ARCHIVE_PREFIX, 0) == 0) stale.push_back(it->path());
  for (const auto& p : stale) ::unlink(p.c_str());
}

void leave_out_sign_ins(db::Connection& c) {
  try {
    auto ids = c.execute("SELECT id FROM users").fetchall();
    for (const auto& row : ids) {
      const std::string pw = crypto::hex(crypto::random_bytes(16));
      c.execute(
          "UPDATE users SET password_hash = ?, mfa_secret = NULL, mfa_backup = NULL, mfa_on = 0, "
          "session_ver = session_ver + 1 WHERE id = ?",
          {Value(access::hash_password(pw)), row[0]});
    }
    c.execute("DELETE FROM mfa_devices");
    c.execute("DELETE FROM meta WHERE k LIKE 'two_step_setup:%'");
  } catch (const db::OperationalError& e) {
    // A database from before these tables or columns: nothing more of
    // them to take out.
    if (!db::missing_schema(e)) throw;
  }
}

void leave_out_secrets(const fs::path& db_file, bool sign_ins) {
  if (is_live_database(db_file)) throw kr::Error("the live database is never stripped; strip a copy of it");
  {
    auto c = db::Connection::open(db_file, SQLITE_OPEN_READWRITE);
    // What is taken out is overwritten, not only marked free.
    c->execute_plain("PRAGMA secure_delete = ON");
    for (const auto& row : secrets::secret_meta_rows(*c)) {
      if (row.member.empty()) continue;
      if (auto v = without_member(row.value, row.member))
        c->execute("UPDATE meta SET v = ? WHERE k = ?", {Value(*v), Value(row.key)});
    }
    c->execute("DELETE FROM meta WHERE k = 'email_password'");
    secrets::unlock_mfa_for_moving(*c);
    if (!sign_ins) leave_out_sign_ins(*c);
    c->commit();
    c->close();
  }
  // Compacted into a second file beside it rather than through the
  // system's temporary folder, which may be small; then put in its place.
  Leftovers left;
  fs::path packed = new_private_file(db_file.parent_path(), db_file.filename().string() + ".", ".vacuum");
  left.files.push_back(packed);
  {
    auto c = db::Connection::open(db_file, SQLITE_OPEN_READWRITE);
    c->execute_plain("VACUUM INTO ?", {Value(packed.string())});
    c->close();
  }
  fs::rename(packed, db_file);
  left.files.clear();
  ::unlink((db_file.string() + "-journal").c_str());
}

void write_archive(archive::ByteSink& sink, bool sign_ins) {
  archive::ZipWriter zip(sink);
  {
    Leftovers left;
    fs::path copy = new_private_file(ensure_dir(), ARCHIVE_PREFIX, ".db");
    left.files.push_back(copy);
    left.files.push_back(copy.string() + "-journal");
    {
      const fs::path& live = paths::db_path();
      auto from = db::Connection::open(live);
      sqlite3_busy_timeout(from->handle(), 5000);
      copy_database(*from, live, copy);
      from->close();
    }
    ::chmod(copy.c_str(), 0600);
    leave_out_secrets(copy, sign_ins);
    zip.add_file(paths::DB_NAME, copy);
  }
  const int coas = add_tree(zip, paths::coa_dir(), "COAs", "");
  const int receipts = add_tree(zip, paths::receipt_dir(), "Receipts", "");
  const int photos = add_tree(zip, paths::photo_dir(), "Packing photos", "");
  if (DIR* d = ::opendir(paths::branding_dir().c_str())) {
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(d);
    for (const auto& n : names) {
      struct stat st {};
      if (::lstat((paths::branding_dir() / n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      zip.add_file("branding/" + n, paths::branding_dir() / n);
    }
  }
  zip.add_bytes("BACKUP_INFO.txt", guide(clock::now_iso(), coas, receipts, photos, sign_ins),
                std::chrono::system_clock::to_time_t(clock::now()));
  zip.finish();
}

}  // namespace kr::backups
