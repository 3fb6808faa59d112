// The Users tab's writes to one account, and the names of the records the
// activity log mentions.
#include "access/people.h"

#include <string>

#include "access/access.h"
#include "db/connection.h"
#include "db/db.h"

namespace kr::access {

std::optional<db::Row> find_user(db::Connection& conn, int64_t user_id) {
  return conn.execute("SELECT * FROM users WHERE id = ?", {Value(user_id)}).fetchone();
}

void save_account(db::Connection& conn, int64_t user_id, const AccountChange& change) {
  conn.execute(
      "UPDATE users SET display_name = ?, role = ?, can_see_money = ?, active = ?, sales_person_id = ? WHERE id = ?",
      {change.display_name ? Value(*change.display_name) : Value(), Value(change.role),
       Value(int64_t{change.can_see_money ? 1 : 0}), Value(int64_t{change.active ? 1 : 0}), change.sales_person_id,
       Value(user_id)});
}

void set_password(db::Connection& conn, int64_t user_id, std::string_view password) {
  conn.execute("UPDATE users SET password_hash = ?, failed_logins = 0, locked_until = NULL WHERE id = ?",
               {Value(hash_password(password)), Value(user_id)});
}

int64_t session_version(db::Connection& conn, int64_t user_id) {
  const Value v = conn.execute("SELECT session_ver FROM users WHERE id = ?", {Value(user_id)}).scalar();
  return v.is_int() ? v.as_int() : 0;
}

void remove_user(db::Connection& conn, int64_t user_id) {
  // Remembered browsers go by the foreign key's cascade; the begun set-up
  // is a meta row, which nothing else would ever clear.
  db::set_meta(conn, "two_step_setup:" + std::to_string(user_id), Value());
  conn.execute("DELETE FROM users WHERE id = ?", {Value(user_id)});
}

const std::vector<RecordKind>& RECORD_KINDS() {
  static const std::vector<RecordKind> kinds{{"order_detail", "order_id", "for "},
                                             {"customer_detail", "customer_id", ""},
                                             {"lot_detail", "lot_id", ""},
                                             {"sku_detail", "sku", ""},
                                             {"vendor_detail", "vendor_id", ""}};
  return kinds;
}

std::vector<std::vector<std::pair<Value, Value>>> records_named(db::Connection& conn,
                                                                const std::vector<std::string>& ids) {
  // The statements of RECORD_KINDS, in its order; %s is the list of marks.
  static const char* const SQL[] = {
      "SELECT o.order_id, c.name FROM orders o LEFT JOIN customers c ON c.customer_id = o.customer_id "
      "WHERE o.order_id IN (%s)",
      "SELECT customer_id, name FROM customers WHERE customer_id IN (%s)",
      "SELECT lot_id, sku FROM lots WHERE lot_id IN (%s)", "SELECT sku, product_name FROM products WHERE sku IN (%s)",
      "SELECT vendor_id, vendor_name FROM vendors WHERE vendor_id IN (%s)"};
  std::vector<std::vector<std::pair<Value, Value>>> out(RECORD_KINDS().size());
  if (ids.empty()) return out;
  std::string marks;
  db::Params params;
  for (const auto& id : ids) {
    marks += marks.empty() ? "?" : ",?";
    params.push_back(Value(id));
  }
  for (size_t k = 0; k < out.size(); ++k) {
    std::string sql = SQL[k];
    sql.replace(sql.find("%s"), 2, marks);
    try {
      for (const auto& r : conn.execute(sql, params).fetchall()) out[k].emplace_back(r[0], r[1]);
    } catch (const db::DbError&) {
      // A table this copy lacks leaves its kind unlinked, the others not.
      out[k].clear();
    }
  }
  return out;
}

}  // namespace kr::access
