#include "lots/link_scan.h"

#include <mutex>
#include <set>
#include <utility>

#include "coa/ocr.h"
#include "core/text.h"
#include "db/db.h"
#include "files/access.h"

namespace kr::lots {

namespace {

struct Seams {
  std::mutex mu;
  LinkReader reader;
  LinkWriter writer;
};

Seams& seams() {
  static Seams s;
  return s;
}

}  // namespace

LinkReader use_link_reader(LinkReader reader) {
  std::lock_guard lock(seams().mu);
  return std::exchange(seams().reader, std::move(reader));
}

LinkWriter use_link_writer(LinkWriter writer) {
  std::lock_guard lock(seams().mu);
  return std::exchange(seams().writer, std::move(writer));
}

void _scan_links(const std::filesystem::path& db_path, const std::vector<LinkTodo>& todo, std::stop_token stop,
                 const LinkScanSteps& steps) {
  LinkReader read;
  LinkWriter write;
  {
    std::lock_guard lock(seams().mu);
    read = seams().reader;
    write = seams().writer;
  }
  if (!read) read = [](const std::string& path, std::stop_token s) { return coa::qr_link(path, std::move(s)); };
  if (!write) write = _store_scanned_link;

  auto conn = db::connect(db_path);
  try {
    // Lot ids are compared without letter case, as the database does.
    std::set<std::string> linked;
    for (const auto& entry : todo) {
      if (stop.stop_requested()) break;
      const std::string lot_key = text::ascii_lower(entry.lot_id);
      if (!linked.contains(lot_key)) {
        std::optional<std::string> link;
        try {
          if (auto raw = read(files::path_of(entry.stored_name).string(), stop)) link = db::web_link(Value(*raw));
        } catch (const std::exception&) {
          link.reset();
        }
        if (link) {
          // A lot that got its link some other way while this one was read
          // keeps that one; its older documents need no reading either.
          linked.insert(lot_key);
          if (write(*conn, entry.lot_id, *link, entry.filename) && steps.found) steps.found(entry, *link);
        }
      }
      if (steps.done) steps.done();
    }
  } catch (...) {
    conn->close();
    throw;
  }
  conn->close();
}

}  // namespace kr::lots
