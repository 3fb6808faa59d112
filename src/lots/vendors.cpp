/*
 * Reads vendors and their lots as query rows, and writes the vendors table. The two writers check
 * the name before changing anything and refuse by throwing LotError. add_vendor takes the write
 * lock and commits its own work. save_vendor has two paths: a plain update, which the caller must
 * commit, and a rename, which carries the tables that store the old name along with it. The
 * functions keep nothing between calls and share only the connection passed in.
 */
#include "lots/vendors.h"

#include <array>
#include <utility>

#include "core/text.h"
#include "db/connection.h"
#include "db/db.h"
#include "db/kept.h"
#include "db/keys_off.h"
#include "lots/errors.h"

namespace kr::lots {
namespace {

// The columns that name a vendor, renamed in this order. SQL is built from
// these constants only; the names themselves are always bound.
constexpr std::array<std::pair<const char*, const char*>, 5> VENDOR_REFERENCES{{
    {"lots", "cdmo"},
    {"supplier_orders", "vendor"},
    {"products", "default_cdmo"},
    {"receipts", "vendor"},
    {"expenses", "payee_vendor"},
}};

}  // namespace

List vendor_list(db::Connection& conn) {
  return conn.execute("SELECT * FROM v_vendor ORDER BY lifetime_spend DESC, vendor_name").fetchall_values();
}

std::optional<Map> vendor_row(db::Connection& conn, const std::string& vendor_id) {
  auto row = conn.execute("SELECT * FROM v_vendor WHERE vendor_id = ?", {Value(vendor_id)}).fetchone();
  if (!row) return std::nullopt;
  return std::move(*row).to_map();
}

List vendor_lots(db::Connection& conn, const std::string& vendor_name) {
  // The vendor's lots found through the lots table and read from the kept
  // figures, so the page never works out the lot view for every lot.
  const std::string kept = db::kept_source(conn, "v_lot");
  // An empty kept_source result falls back to the v_lot view itself. A lot with neither date sorts
  // as '', which is below any other text and so comes last under DESC.
  return conn
      .execute("SELECT v.* FROM lots l JOIN " + (kept.empty() ? std::string("v_lot") : kept) +
                   " AS v ON v.lot_id = l.lot_id WHERE l.cdmo = ? "
                   "ORDER BY COALESCE(v.date_received, v.mfg_date, '') DESC, v.lot_id",
               {Value(vendor_name)})
      .fetchall_values();
}

std::optional<std::string> vendor_name_of(db::Connection& conn, const std::string& vendor_id) {
  auto row = conn.execute("SELECT vendor_name FROM vendors WHERE vendor_id = ?", {Value(vendor_id)}).fetchone();
  if (!row) return std::nullopt;
  return (*row)["vendor_name"].text_or_empty();
}

std::string add_vendor(db::Connection& conn, Map data) {
  const std::string name = text::strip(data.get("vendor_name").text_or_empty());
  if (name.empty()) throw LotError("A vendor name is required.");
  // Looked for under the lock, so two adds of one name at once can't both
  // pass.
  db::_write_lock(conn);
  if (conn.execute("SELECT 1 FROM vendors WHERE vendor_name = ? COLLATE NOCASE", {Value(name)}).fetchone())
    throw LotError(text::fill("A vendor named {} already exists.", {name}));
  // Drawn while the write lock is held, so no other writer can take the same id between this read
  // and the insert.
  const std::string id = db::next_id(conn, "vendors", "vendor_id", "V", 3);
  data.set("vendor_id", Value(id));
  data.set("vendor_name", Value(name));
  db::insert(conn, "vendors", data);
  conn.commit();
  return id;
}

void save_vendor(db::Connection& conn, const std::string& vendor_id, const std::string& stored, Map data) {
  data.erase("vendor_id");
  // A missing name and a blank one are different cases: without vendor_name in `data` the stored
  // name stays, while a blank one is refused.
  const bool named = data.contains("vendor_name");
  const std::string name = text::strip(data.get("vendor_name").text_or_empty());
  if (named && name.empty()) throw LotError("Not saved: a vendor needs a name.");
  if (named) data.set("vendor_name", Value(name));
  const bool rename = named && name != stored;
  // A change of letter case only, such as "Acme" to "ACME", skips this lookup but is still a
  // rename, so the references get the new spelling too.
  if (rename && text::lower(name) != text::lower(stored) &&
      conn.execute("SELECT 1 FROM vendors WHERE vendor_name = ? COLLATE NOCASE AND vendor_id <> ?",
                   {Value(name), Value(vendor_id)})
          .fetchone())
    throw LotError(text::fill("Not saved: there's already a vendor called {}.", {name}));
  if (!rename) {
    db::update(conn, "vendors", data, "vendor_id", Value(vendor_id));
    return;
  }
  // The vendor row changes before the rows that name it, so for a moment they hold a name no
  // vendor has. Enforcement has to be off for that stretch.
  db::ForeignKeysOff off(conn);
  try {
    db::update(conn, "vendors", data, "vendor_id", Value(vendor_id));
    // Rows are found by `stored`, so it must be the name the vendor had just before this call;
    // with an outdated one the references would keep the old name.
    for (const auto& [table, column] : VENDOR_REFERENCES)
      conn.execute(text::fill("UPDATE {} SET {} = ? WHERE {} = ? COLLATE NOCASE", {table, column, column}),
                   {Value(name), Value(stored)});
  } catch (...) {
    off.undo();
    throw;
  }
  off.commit();
}

}  // namespace kr::lots
