/*
 * Parks checked uploads for a limited time, each with an optional JSON file beside it. stage
 * clears out old entries, then stores; the stored_name it returns is the key the other operations
 * take. They turn it into a path through staged_path, which gives none for a name of the wrong
 * form or a file that is gone, and then do nothing or return nothing. No timer runs here: old
 * entries go when tidy_staging is called.
 */
#include "files/staging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/re.h"
#include "core/text.h"
#include "files/access.h"
#include "files/internal/disk.h"

namespace kr::files {

fs::path staging_dir() { return roots()->staging; }

void tidy_staging() {
  const fs::path held = staging_dir() / HELD_FOLDER;
  std::error_code ec;
  if (!fs::is_directory(held, ec)) return;
  using namespace std::chrono;
  const auto cutoff = clock::now() - hours(STAGING_HOURS);
  for (const auto& entry : fs::directory_iterator(held)) {
    struct stat st {};
    // Another request may be tidying too, so an entry can vanish after it was listed.
    if (::stat(entry.path().c_str(), &st) != 0) continue;
    // The time as the system keeps it, to the nanosecond.
    const auto changed = system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
    if (changed < cutoff) ::unlink(entry.path().c_str());  // a folder stays
  }
}

Record stage(const Upload& upload) {
  tidy_staging();
  return store_upload(HELD_FOLDER, upload, staging_dir());
}

std::optional<fs::path> staged_path(std::optional<std::string_view> held_name) {
  if (!held_name || held_name->empty()) return std::nullopt;
  static const re::Pattern form(STAGED_NAME);
  try {
    if (!form.fullmatch(*held_name)) return std::nullopt;
  } catch (const re::Error& e) {
    // exchange returns the old value, so one warning is logged per run, however many threads get
    // here.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) log::warning(std::string("held name check gave up: ") + e.what());
    return std::nullopt;
  }
  try {
    fs::path p = path_of(*held_name, staging_dir());
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return p;
  } catch (...) {
    return std::nullopt;
  }
}

namespace {
// Appended, not swapped for the extension: "x.pdf" gives "x.pdf.json", so "x.png" keeps an info
// file of its own.
fs::path info_file(const fs::path& held) { return fs::path(held.string() + ".json"); }
}  // namespace

void set_staged_info(std::optional<std::string_view> held_name, const Value& content) {
  std::optional<fs::path> held = staged_path(held_name);
  if (!held) return;
  // Whole or not at all: a reader meets the old content or the new.
  internal::write_whole(info_file(*held), json::dumps(content));
}

std::optional<Value> staged_info(std::optional<std::string_view> held_name) {
  try {
    std::optional<fs::path> held = staged_path(held_name);
    if (!held) return std::nullopt;
    const std::string raw = internal::read_whole(info_file(*held));
    if (!text::valid_utf8(raw)) return std::nullopt;
    std::optional<nlohmann::ordered_json> j = json::loads(raw);
    if (!j) return std::nullopt;
    return Value::from_json(*j);
  } catch (...) {
    // A missing info file ends here too, as read_whole throws for it.
    return std::nullopt;
  }
}

void discard_staged(std::optional<std::string_view> held_name) {
  // Resolved once for both removals; after the first, staged_path would give none.
  std::optional<fs::path> held = staged_path(held_name);
  if (!held) return;
  ::unlink(held->c_str());
  ::unlink(info_file(*held).c_str());
}

}  // namespace kr::files
