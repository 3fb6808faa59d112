/*
 * Keeps the rows of tax certificates, research-use agreements and signed copies in step with their
 * stored files. Removals delete the row, commit, and then ask whether the file is still named; a
 * failure in between leaves a spare file, not a row pointing at nothing. The functions that file a
 * certificate or a copy leave the commit to the caller, while recording an agreement and both
 * removals commit themselves, along with anything else pending on the connection.
 */
#include "customers/filed.h"

#include <vector>

#include "db/db.h"
#include "files/access.h"
#include "helpers/stored.h"

namespace kr::customers {

namespace {

// Table names can't be bound as parameters; taking them from this fixed pair keeps caller text out
// of the SQL.
const char* table_of(Filed kind) { return kind == Filed::tax_certificate ? "tax_certificates" : "ruo_files"; }

}  // namespace

std::optional<Map> filed_row(db::Connection& c, Filed kind, const std::string& customer_id, int64_t fid) {
  // Asking for the customer too means a document id belonging to another customer finds nothing.
  auto row = c.execute(std::string("SELECT * FROM ") + table_of(kind) + " WHERE id = ? AND customer_id = ?",
                       {Value(fid), Value(customer_id)})
                 .fetchone();
  if (!row) return std::nullopt;
  return row->to_map();
}

void drop_if_unnamed(db::Connection& c, Filed kind, const Value& stored_name, const std::filesystem::path& root) {
  helpers::drop_if_unnamed(
      c, kind == Filed::tax_certificate ? helpers::Stored::tax_certificate : helpers::Stored::ruo_copy, stored_name,
      root);
}

// The row must carry its id and stored_name, as one read by filed_row does.
void remove_filed(db::Connection& c, Filed kind, const Map& row, const std::filesystem::path& root) {
  c.execute(std::string("DELETE FROM ") + table_of(kind) + " WHERE id = ?", {row.get("id")});
  c.commit();
  // The file goes only once the row's deletion is saved.
  drop_if_unnamed(c, kind, row.get("stored_name"), root);
}

Value uploader(const access::Viewer& viewer) {
  const auto name = viewer.recorded_name();
  if (!name || name->empty()) return Value();
  return Value(*name);
}

bool add_tax_certificate(db::Connection& c, const Map& row, const std::filesystem::path& root) {
  // The same content is recognised by its sha256, per customer, so two customers can each file the
  // same certificate. The new file has no row yet, so it is dropped unless an existing row names
  // that very file.
  if (c.execute("SELECT 1 FROM tax_certificates WHERE customer_id = ? AND sha256 = ?",
                {row.get("customer_id"), row.get("sha256")})
          .fetchone()) {
    drop_if_unnamed(c, Filed::tax_certificate, row.get("stored_name"), root);
    return false;
  }
  db::insert(c, "tax_certificates", row);
  return true;
}

int64_t add_agreement(db::Connection& c, const Map& data) {
  const int64_t rid = db::insert(c, "ruo_agreements", data);
  c.commit();
  return rid;
}

// The row is taken by value, so setting the agreement id doesn't alter the caller's copy.
void add_ruo_copy(db::Connection& c, int64_t agreement_id, Map row) {
  row.set("agreement_id", Value(agreement_id));
  db::insert(c, "ruo_files", row);
}

std::optional<Value> remove_agreement(db::Connection& c, int64_t agreement_id, const std::filesystem::path& root) {
  const Value customer =
      c.execute("SELECT customer_id FROM ruo_agreements WHERE id = ?", {Value(agreement_id)}).scalar();
  if (customer.is_none()) return std::nullopt;
  // The names are collected first because the rows holding them are about to go.
  std::vector<Value> names;
  for (const auto& r :
       c.execute("SELECT stored_name FROM ruo_files WHERE agreement_id = ? ORDER BY id", {Value(agreement_id)})
           .fetchall())
    names.push_back(r[0]);
  // Copies go before their agreement, so no copy row is left pointing at a deleted agreement, even
  // briefly.
  c.execute("DELETE FROM ruo_files WHERE agreement_id = ?", {Value(agreement_id)});
  c.execute("DELETE FROM ruo_agreements WHERE id = ?", {Value(agreement_id)});
  c.commit();
  for (const auto& n : names) drop_if_unnamed(c, Filed::ruo_copy, n, root);
  return customer;
}

}  // namespace kr::customers
