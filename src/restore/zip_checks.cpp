/*
 * Brings a backup zip that was repacked on a Mac back to the plain layout, and refuses a zip whose
 * entries don't fit that layout. tidy_mac_zip has to run before check_entries, which looks for the
 * database under its exact top-level name. It picks the entries to keep in a first pass, copies
 * them with libzip into a second file and renames that over the first. Both functions compare
 * names through normalised and name_parts, and the unpacking of a restore uses the same two, so a
 * name is split the same way when checked and when written.
 */
#include "restore/zip_checks.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>

#include "backups/backups.h"
#include "core/text.h"
#include "paths/paths.h"
#include "platform/library.h"

namespace kr::restore {

namespace {

#define KR_ZIP(fn) KR_LIBRARY_FUNCTION(platform::libzip(), fn)

// The file type within a Unix mode. A link's mode 0120777 is 0xA1FF, and masked with 0xF000 it
// gives 0xA000.
constexpr uint32_t TYPE_BITS = 0xF000;
constexpr uint32_t SYMLINK = 0xA000;
constexpr const char* INFO_NAME = "BACKUP_INFO.txt";

bool in_top(const std::string& part) {
  return std::any_of(std::begin(backups::TOP), std::end(backups::TOP), [&](const char* t) { return part == t; });
}

// Expects a normalised name: "..\x" is caught only because its backslash has already become a
// slash.
bool unsafe(const std::string& norm, uint32_t attributes) {
  if (!norm.empty() && norm[0] == '/') return true;
  if (norm.size() >= 2 && norm[1] == ':' && ((norm[0] >= 'A' && norm[0] <= 'Z') || (norm[0] >= 'a' && norm[0] <= 'z')))
    return true;
  // Whole parts are compared, so "docs/../x" is refused while "docs/a..b" passes.
  for (const auto& part : name_parts(norm))
    if (part == "..") return true;
  return ((attributes >> 16) & TYPE_BITS) == SYMLINK;
}

// Raises libzip's reason for a failed call on the archive being written:
// a failure to write (a full disk) as the system's error, anything else
// (the old entries proved damaged while copied) as a read error.
[[noreturn]] void write_failed(zip_t* out, const std::string& what) {
  zip_error_t* e = KR_ZIP(zip_get_error)(out);
  const int code = KR_ZIP(zip_error_code_zip)(e);
  const int sys = KR_ZIP(zip_error_code_system)(e);
  const std::string why = KR_ZIP(zip_strerror)(out);
  // These codes speak of this computer's disk or memory, not of the zip. They may come without a
  // system error number, and EIO then stands in for it.
  if (code == ZIP_ER_WRITE || code == ZIP_ER_TMPOPEN || code == ZIP_ER_RENAME || code == ZIP_ER_CLOSE ||
      code == ZIP_ER_MEMORY)
    throw std::system_error(sys != 0 ? sys : EIO, std::generic_category(), what);
  throw archive::ReadError(what + ": " + why);
}

}  // namespace

std::string normalised(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Never returns an empty list: "" gives one empty part, so callers may use front() and back()
// without a check. "a//b" gives "a", "" and "b".
std::vector<std::string> name_parts(std::string_view norm) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = norm.find('/', start);
    parts.emplace_back(norm.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

bool mac_extra(std::string_view name) {
  // "__MACOSX/docs/x" matches by its first part and "docs/._scan.pdf" by its last; "docs/a._b"
  // doesn't match, since only the beginning of the last part counts.
  const auto parts = name_parts(normalised(name));
  const std::string& last = parts.back();
  return parts.front() == "__MACOSX" || last == ".DS_Store" || text::starts_with(last, "._");
}

uint32_t external_attributes(const archive::Reader& zip, int64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (KR_ZIP(zip_file_get_external_attributes)(zip.get(), static_cast<zip_uint64_t>(index), 0, &opsys, &attributes) !=
      0)
    throw archive::ReadError(KR_ZIP(zip_strerror)(zip.get()));
  return attributes;
}

void tidy_mac_zip(const fs::path& zpath) {
  struct Kept {
    int64_t index;
    std::string name;
  };
  std::vector<Kept> kept;
  int64_t all = 0;
  {
    // Read in a scope of its own, so the reader is gone before the zip is opened again and
    // replaced.
    archive::Reader in(zpath);
    all = in.count();
    for (int64_t i = 0; i < all; ++i) {
      auto m = in.member(i);
      if (!mac_extra(m.name)) kept.push_back({i, normalised(m.name)});
    }
  }
  const bool extras = static_cast<int64_t>(kept.size()) < all;
  auto listed = [&](const std::string& name) {
    return std::any_of(kept.begin(), kept.end(), [&](const Kept& k) { return k.name == name; });
  };
  std::string prefix;
  // Looks for a single wrapping folder. "Backup/kestrum.db" and "Backup/docs/a.pdf" share the
  // first part "Backup", so the prefix becomes "Backup/". With two different first parts, or
  // nothing kept, the zip stays as it is and check_entries gives the refusal.
  if (!listed(paths::DB_NAME)) {
    std::set<std::string> firsts;
    for (const auto& k : kept) firsts.insert(name_parts(k.name).front());
    if (firsts.size() != 1) return;
    prefix = *firsts.begin() + "/";
    if (!listed(prefix + paths::DB_NAME)) return;
  }
  // The database is at the top and there are no extras, so no rewrite is needed.
  if (!extras && prefix.empty()) return;

  const fs::path tidy = fs::path(zpath.string() + ".tidy");
  int err = 0;
  zip_t* src = KR_ZIP(zip_open)(zpath.c_str(), ZIP_RDONLY, &err);
  if (!src) throw archive::ReadError("the zip can't be opened again");
  zip_t* out = KR_ZIP(zip_open)(tidy.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!out) {
    KR_ZIP(zip_discard)(src);
    throw fs::filesystem_error("can't write the tidied zip", tidy, std::make_error_code(std::errc::io_error));
  }
  try {
    for (const auto& k : kept) {
      // With the prefix "Backup/", "Backup/docs/a.pdf" becomes "docs/a.pdf"; the entry of the
      // folder itself becomes empty and is dropped.
      const std::string name = k.name.substr(prefix.size());
      if (name.empty()) continue;
      zip_stat_t st;
      KR_ZIP(zip_stat_init)(&st);
      if (KR_ZIP(zip_stat_index)(src, static_cast<zip_uint64_t>(k.index), 0, &st) != 0)
        throw archive::ReadError(KR_ZIP(zip_strerror)(src));
      zip_uint8_t opsys = 0;
      zip_uint32_t attributes = 0;
      KR_ZIP(zip_file_get_external_attributes)(src, static_cast<zip_uint64_t>(k.index), 0, &opsys, &attributes);
      zip_int64_t added;
      if (name.back() == '/') {
        // libzip adds the closing slash of a folder name itself, so it is taken off here.
        added = KR_ZIP(zip_dir_add)(out, name.substr(0, name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
        if (added < 0) write_failed(out, "can't add " + name);
      } else {
        // The entry is read as it is written when the new zip closes,
        // through libzip's own buffer: never held whole.
        zip_source_t* from = KR_ZIP(zip_source_zip)(out, src, static_cast<zip_uint64_t>(k.index), 0, 0, -1);
        if (!from) write_failed(out, "can't read " + name);
        added = KR_ZIP(zip_file_add)(out, name.c_str(), from, ZIP_FL_ENC_UTF_8);
        if (added < 0) {
          // The new zip owns the source only once the add has succeeded; until then it has to be
          // freed here.
          KR_ZIP(zip_source_free)(from);
          write_failed(out, "can't add " + name);
        }
        KR_ZIP(zip_set_file_compression)(out, static_cast<zip_uint64_t>(added), ZIP_CM_DEFLATE, 0);
      }
      if (st.valid & ZIP_STAT_MTIME) KR_ZIP(zip_file_set_mtime)(out, static_cast<zip_uint64_t>(added), st.mtime, 0);
      KR_ZIP(zip_file_set_external_attributes)(out, static_cast<zip_uint64_t>(added), 0, opsys, attributes);
    }
    // The data is copied only now, so `src` must stay open until this returns. A failed close
    // leaves `out` open for the catch to discard; after a successful one nothing else in the try
    // can throw, so it isn't discarded twice.
    if (KR_ZIP(zip_close)(out) != 0) write_failed(out, "the tidied zip can't be written");
  } catch (...) {
    // `out` goes first because its sources still refer to `src`.
    KR_ZIP(zip_discard)(out);
    KR_ZIP(zip_discard)(src);
    throw;
  }
  KR_ZIP(zip_discard)(src);
  // The old zip is replaced in one step and only by a finished one; a failure before this leaves
  // it untouched.
  fs::rename(tidy, zpath);
}

void check_entries(const archive::Reader& zip) {
  const int64_t n = zip.count();
  bool has_db = false;
  for (int64_t i = 0; i < n && !has_db; ++i) has_db = zip.member(i).name == paths::DB_NAME;
  if (!has_db) throw backups::BackupFileError(backups::NOT_A_BACKUP);
  for (int64_t i = 0; i < n; ++i) {
    const std::string stored = zip.member(i).name;
    const std::string norm = normalised(stored);
    // Tested before the layout, so "../x" is reported by name instead of as not being a backup.
    if (unsafe(norm, external_attributes(zip, i)))
      throw backups::BackupFileError("That backup holds a file with an unsafe name (" + text::cut(stored, 80) +
                                     "), so nothing was changed.");
    const auto parts = name_parts(norm);
    // One part means a file at the top, which must be the database or the info text. "docs/" has
    // two parts, so it is judged as a folder by its first one.
    if (parts.size() == 1 ? norm != paths::DB_NAME && norm != INFO_NAME : !in_top(parts.front()))
      throw backups::BackupFileError(backups::NOT_A_BACKUP);
  }
}

}  // namespace kr::restore
