/*
 * Each writer runs its SQL or store call on the caller's connection, so its commit also saves
 * whatever the caller already had pending there. The two that hand out numbers, for customer ids
 * and invoices, take the write lock before reading the rows they start from.
 */
#include "customers/write.h"

#include "calc/money/invoice.h"
#include "customers/read.h"
#include "db/db.h"
#include "stores/customers.h"

namespace kr::customers {

std::string add(db::Connection& c, Map data) {
  // The lock comes before next_id reads, so no other writer can take the same id between that read
  // and the insert.
  db::_write_lock(c);
  const std::string id = next_id(c);
  // This replaces any customer_id already in the values; data is a copy, so the caller's map stays
  // as it was.
  data.set("customer_id", Value(id));
  db::insert(c, "customers", data);
  return id;
}

void save_edit(db::Connection& c, const Value& customer_id, const Map& stored, const Map& data,
               const std::optional<std::string>& who) {
  db::update(c, "customers", data, "customer_id", customer_id);
  // The store links get the row as it was and the new values before the commit, so both writes are
  // saved together.
  stores::edited_here(c, customer_id, stored, data, who);
  c.commit();
}

void unblock(db::Connection& c, const Value& customer_id) {
  c.execute(
      "UPDATE customers SET status = 'Active', blocked_reason = NULL, blocked_at = NULL, blocked_by = NULL "
      "WHERE customer_id = ?",
      {customer_id});
  c.commit();
}

void set_cleared(db::Connection& c, const Value& customer_id, const std::string& cleared) {
  c.execute("UPDATE customers SET blocked_cleared = ? WHERE customer_id = ?", {Value(cleared), customer_id});
  c.commit();
}

void block(db::Connection& c, const Value& customer_id, const Map& stamp) {
  c.execute(
      "UPDATE customers SET status = 'Blocked', blocked_reason = ?, blocked_at = ?, blocked_by = ? "
      "WHERE customer_id = ?",
      {stamp.get("blocked_reason"), stamp.get("blocked_at"), stamp.get("blocked_by"), customer_id});
  c.commit();
}

bool take_store_value(db::Connection& c, const Value& customer_id, const std::string& field,
                      const std::optional<std::string>& who) {
  if (!stores::use_store_value(c, customer_id, field, who)) return false;
  c.commit();
  return true;
}

bool confirm_store_account(db::Connection& c, const Value& customer_id, int64_t store_id, int64_t account,
                           bool theirs) {
  if (!stores::confirm_account(c, customer_id, store_id, account, theirs)) return false;
  c.commit();
  return true;
}

void _number_open_invoices(db::Connection& c, const std::string& customer_id, const access::Viewer& viewer,
                           bool cross_site) {
  if (!viewer.can("edit_orders")) return;
  if (cross_site) return;
  db::_write_lock(c);
  // All the numbers share one transaction: if the third order throws, the first two lose theirs as
  // well, and the caller still gets the exception.
  try {
    for (const auto& id : _open_invoice_ids(c, customer_id)) calc::issue_invoice(c, id);
    c.commit();
  } catch (...) {
    c.rollback();
    throw;
  }
}

}  // namespace kr::customers
