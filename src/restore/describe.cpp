/*
 * Inspects a backup that is waiting to be restored, without changing the live database. To judge
 * its version, a throwaway copy of the staged database is upgraded and its tables and columns are
 * compared with the live ones. The description combines three sources: the info text and member
 * names in the zip, a few queries on the staged database, and the zip's size on disk. Optional
 * pieces that are absent turn into null, empty or zero values instead of failing the whole
 * description.
 */
#include "restore/describe.h"

#include <system_error>

#include "backups/services.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "db/outside.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"

namespace kr::restore {

namespace {

// A table name can't be bound as an SQL parameter, so it is joined into the text; pass only fixed
// names. A table the backup doesn't have makes the query throw, and that counts as 0 rows.
int64_t count_rows(db::Connection& conn, const char* table) {
  try {
    return conn.execute(std::string("SELECT COUNT(*) FROM ") + table).scalar().as_int();
  } catch (const db::DbError&) {
    return 0;
  }
}

// `folder` must end in a slash and not be empty, which also guarantees that `name.back()` has a
// character to read. Names ending in a slash are folder entries and aren't counted: "COAs/",
// "COAs/a.pdf" and "COAs/x/b.pdf" give 2.
int64_t count_under(const archive::Reader& zip, std::string_view folder) {
  int64_t n = 0;
  for (int64_t i = 0, all = zip.count(); i < all; ++i) {
    const std::string name = zip.member(i).name;
    if (text::starts_with(name, folder) && name.back() != '/') ++n;
  }
  return n;
}

}  // namespace

std::map<std::string, std::set<std::string>> shape(const fs::path& path) {
  auto conn = db::open_outside_read_only(path);
  std::map<std::string, std::set<std::string>> out;
  try {
    for (auto& row :
         conn->execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'").fetchall())
      out[row[0].text_or_empty()];
    for (auto& [table, columns] : out)
      for (auto& col : conn->execute("SELECT name FROM pragma_table_info(?)", {Value(table)}).fetchall())
        columns.insert(col[0].text_or_empty());
  } catch (...) {
    conn->close();
    throw;
  }
  conn->close();
  return out;
}

// The comparison runs one way: only something the backup has and the live database lacks makes it
// newer. With lots(id, code, grade) in the copy and lots(id, code) live the answer is true; the
// other way round it is false. Column types aren't compared.
bool newer_version(const fs::path& staged_db) {
  const std::string check = staged_db.string() + ".check";
  std::map<std::string, std::set<std::string>> theirs;
  try {
    fs::copy_file(staged_db, check, fs::copy_options::overwrite_existing);
    // Upgrading first matters for older backups: a table or column that an upgrade renames or
    // drops would otherwise look like one from a newer version. The connection is closed before
    // `shape` opens the file again.
    upgrade::init_db(check)->close();
    theirs = shape(check);
  } catch (...) {
    backups::remove_quietly({check, check + "-journal", check + "-wal", check + "-shm"});
    throw;
  }
  backups::remove_quietly({check, check + "-journal", check + "-wal", check + "-shm"});
  const auto ours = shape(paths::db_path());
  for (const auto& [table, columns] : theirs) {
    auto here = ours.find(table);
    if (here == ours.end()) return true;
    for (const auto& c : columns)
      if (!here->second.count(c)) return true;
  }
  return false;
}

nlohmann::ordered_json describe(const std::string& token, const std::optional<std::string>& filename,
                                const archive::Reader& zip, const fs::path& zpath, const fs::path& staged_db) {
  std::string info;
  if (auto at = zip.find("BACKUP_INFO.txt")) info = text::valid_utf8_or_replaced(archive::read_member(zip, *at));

  nlohmann::ordered_json made_at = nullptr;
  const auto lines = text::splitlines(info);
  // The moment is on the second line, so a shorter text, or a line that doesn't read as an ISO
  // moment, leaves `made_at` null.
  if (lines.size() >= 2)
    if (auto m = clock::read_iso_moment(text::strip(lines[1]))) made_at = clock::iso_seconds(*m);

  std::string business;
  int64_t lots = 0, orders = 0, customers = 0, people = 0;
  {
    auto conn = db::open_outside_read_only(staged_db);
    try {
      // The inner catch lets a backup without a readable meta table go on with an empty name; the
      // outer one only closes the connection before passing an error on.
      try {
        auto rows = conn->execute("SELECT v FROM meta WHERE k = 'company_name'").fetchall();
        if (!rows.empty()) business = rows[0][0].text_or_empty();
      } catch (const db::DbError&) {
        business.clear();
      }
      lots = count_rows(*conn, "lots");
      orders = count_rows(*conn, "orders");
      customers = count_rows(*conn, "customers");
      people = count_rows(*conn, "users");
    } catch (...) {
      conn->close();
      throw;
    }
    conn->close();
  }

  std::string name = filename.value_or("");
  // Both kinds of separator are cut, whichever system the upload came from: "C:\old\june.zip"
  // becomes "june.zip".
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);

  nlohmann::ordered_json d;
  d["token"] = token;
  d["filename"] = text::cut(name, 120);
  d["made_at"] = made_at;
  d["business"] = business;
  d["counts"] = {{"lots", lots},
                 {"orders", orders},
                 {"customers", customers},
                 {"coa_files", count_under(zip, "COAs/")},
                 {"receipts", count_under(zip, "Receipts/")},
                 {"photos", count_under(zip, "Packing photos/")}};
  // Both conditions are needed for false: 3 users with the note give false, 3 users without it
  // give true, and 0 users give true either way.
  d["sign_ins"] = !(people > 0 && info.find("Sign-ins: left out") != std::string::npos);
  d["size"] = static_cast<int64_t>(fs::file_size(zpath));
  return d;
}

}  // namespace kr::restore
