/*
 * Answers two questions around a restore: whether the disk has room for it, and which connections
 * the owner must set up again afterwards. The second compares settings in the staged database with
 * values read from this computer's own meta table, so those must be taken with `meta_of` before
 * the live database is replaced. Unreadable meta tables count as having no settings, while a
 * database that can't be opened is an error.
 */
#include "restore/preconditions.h"

#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "backups/backups.h"
#include "core/json.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "db/outside.h"
#include "exchange/archive/reader.h"
#include "paths/paths.h"

namespace kr::restore {

namespace {

std::atomic<uint64_t (*)()> g_free_space{nullptr};

constexpr uint64_t MARGIN = 209715200;
// 2 to the power of 30, so the sizes in the refusal are binary gigabytes.
constexpr double GB = 1073741824.0;

using Json = nlohmann::ordered_json;

// A stored setting as a JSON object, or nullopt when it is missing, empty,
// not JSON, or JSON of another kind.
std::optional<Json> object_of(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

// A JSON member that is present and not empty, false or null.
bool set(const Json& obj, const char* key) {
  // Decides by the JSON type: "", false, 0, null, [] and {} all count as not set, while "0" is a
  // non-empty string and counts as set.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return false;
  if (it->is_string()) return !it->get<std::string>().empty();
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return !it->empty();
}

bool filled(const std::optional<std::string>& v) { return v && !v->empty(); }

// A live database that doesn't exist yet takes no space, so an error here counts as 0.
uintmax_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

}  // namespace

namespace seams {
void set_free_space(uint64_t (*fn)()) { g_free_space.store(fn); }
}  // namespace seams

MetaValues meta_of(const fs::path& path, const std::vector<std::string>& keys) {
  auto conn = db::open_outside_read_only(path);
  MetaValues out;
  // Each key gets an entry before anything is read, so callers find all of them in the result even
  // when the query fails.
  for (const auto& k : keys) out[k] = std::nullopt;
  try {
    for (const auto& k : keys) {
      const auto rows = conn->execute("SELECT v FROM meta WHERE k = ?", {Value(k)}).fetchall();
      if (!rows.empty() && !rows[0][0].is_none()) out[k] = rows[0][0].str();
    }
  } catch (const db::DbError&) {
    // Values read before the failure are dropped too: the result is either a complete reading or
    // all nullopt, never a mixture.
    for (auto& [k, v] : out) v = std::nullopt;
  }
  conn->close();
  return out;
}

std::vector<std::string> redo_list(const fs::path& staged_db, const MetaValues& ours_before) {
  auto conn = db::open_outside_read_only(staged_db);
  std::map<std::string, std::optional<std::string>> meta;
  try {
    // In LIKE an underscore matches any single character, so this pattern can fetch slightly more
    // than intended; the prefix test in the loop below does the exact match.
    for (auto& row : conn->execute("SELECT k, v FROM meta WHERE k = 'woo_settings' OR k LIKE 'woo_settings:%' OR k "
                                   "IN ('ezformz_settings', 'email_settings', 'email_password', 'backup_folder')")
                         .fetchall())
      meta[row[0].text_or_empty()] = row[1].is_none() ? std::nullopt : std::optional<std::string>(row[1].str());
  } catch (const db::DbError&) {
    meta.clear();
  }
  conn->close();
  auto get = [&](const std::string& k) {
    auto it = meta.find(k);
    return it == meta.end() ? std::optional<std::string>() : it->second;
  };

  std::vector<std::string> out;
  for (const auto& [k, v] : meta) {
    if (!text::starts_with(k, "woo_settings")) continue;
    auto store = object_of(v);
    if (store && set(*store, "url") && !set(*store, "secret")) {
      out.push_back("woo");
      // One store without its secret is enough; stopping here keeps "woo" in the list at most
      // once.
      break;
    }
  }
  // A missing key matters only if the connection shows signs of use: {"account": "a", "key": ""}
  // is listed, while {"key": ""} alone isn't.
  if (auto ez = object_of(get("ezformz_settings"));
      ez && !ez->empty() && !set(*ez, "key") &&
      (set(*ez, "account") || set(*ez, "last_ok") || set(*ez, "last_check") || set(*ez, "start")))
    out.push_back("ezformz");
  if (auto email = object_of(get("email_settings")); email && !email->empty() && !filled(get("email_password")))
    out.push_back("email");
  // Only a loss is reported: a folder in the backup and none here adds the entry, but if this
  // computer already had one, nothing is added.
  auto ours = ours_before.find("backup_folder");
  if (filled(get("backup_folder")) && !(ours != ours_before.end() && filled(ours->second)))
    out.push_back("backup_folder");
  return out;
}

uint64_t free_space() {
  if (auto fn = g_free_space.load()) return fn();
  struct statvfs st {};
  if (::statvfs(paths::data_dir().c_str(), &st) != 0)
    throw std::system_error(errno, std::generic_category(), "can't measure the free space");
  // `f_bavail` leaves out the blocks reserved for the superuser and is counted in units of
  // `f_frsize`. The cast comes first so that the product is worked out in 64 bits.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

// Sizes come from the zip's directory, so nothing is unpacked to find them. For example, 300 MiB
// of files, a 50 MiB staged and a 50 MiB live database and the 200 MiB margin need 600 MiB, shown
// as 0.6 GB. Exactly that much free space is accepted.
void room_for(const fs::path& zpath, const fs::path& dbpath) {
  uint64_t files = 0;
  {
    archive::Reader zip(zpath);
    for (int64_t i = 0, n = zip.count(); i < n; ++i) {
      auto m = zip.member(i);
      // Names ending in a slash are folders and add nothing; an entry with an empty name is still
      // counted.
      if (m.name.empty() || m.name.back() != '/') files += m.size;
    }
  }
  // The staged database has to exist, since `file_size` throws without it; only the live one may
  // be missing.
  const uint64_t needed = files + fs::file_size(dbpath) + size_or_zero(paths::db_path()) + MARGIN;
  const uint64_t free = free_space();
  if (free >= needed) return;
  throw backups::BackupFileError(
      "There isn't enough free space on this computer's disk to restore that backup: it needs about " +
      num::fixed(static_cast<double>(needed) / GB, 1) + " GB free and there's " +
      num::fixed(static_cast<double>(free) / GB, 1) + " GB. Free up some space and try again. Nothing was changed.");
}

}  // namespace kr::restore
