/*
 * Gathers what the customer pages show and answers small lookups about customers and their orders.
 * list_facts builds one page of the list with its counts, and page_facts builds everything for a
 * single customer, both as maps keyed by name. Figures such as balances and revenue come from the
 * v_ views, while the plain tables serve where the stored columns are enough. Nothing here writes
 * to the database directly.
 */
#include "customers/read.h"

#include "calc/customers/blocked.h"
#include "calc/customers/customers.h"
#include "calc/customers/ruo.h"
#include "custom_coa/for_customer.h"
#include "customers/blocking.h"
#include "db/db.h"
#include "db/kept.h"
#include "exchange/privacy/removal.h"
#include "stores/customers.h"

namespace kr::customers {

namespace {

// The two fixed orders of the list, chosen by the person's list view.
constexpr const char* COMPACT_ORDER =
    " ORDER BY outstanding_balance > 0.005 DESC, outstanding_balance DESC, COALESCE(last_order_date, '') DESC, "
    "name COLLATE NOCASE";
// Customers with equal revenue follow by name, ignoring ASCII case.
constexpr const char* DETAILED_ORDER = " ORDER BY lifetime_revenue DESC, name COLLATE NOCASE";

// Runs a query and returns all its rows as values ready to be put in a page's map.
List all_rows(db::Connection& c, const std::string& sql, const db::Params& params = {}) {
  return c.execute(sql, params).fetchall_values();
}

}  // namespace

// The rows are one page, from limit and offset, but customer_count covers everyone matching the
// search and the blocked choice, so the number of pages can be worked out from it. blocked_count
// ignores the search.
Map list_facts(db::Connection& c, const ListQuery& query) {
  // The conditions ask only stored columns, so the count is the customers
  // table's own; the order asks the figures.
  std::string where = " WHERE COALESCE(status, '') ";
  where += query.blocked ? "= 'Blocked'" : "<> 'Blocked'";
  db::Params params;
  if (!query.q.empty()) {
    where += " AND (name LIKE ? OR customer_id LIKE ? OR COALESCE(email,'') LIKE ? OR COALESCE(phone,'') LIKE ?)";
    // One value for each of the four placeholders: a search for "ann" binds "%ann%" four times and
    // so matches anywhere in the text.
    for (int i = 0; i < 4; ++i) params.push_back(Value("%" + query.q + "%"));
  }
  const int64_t blocked = c.execute("SELECT COUNT(*) FROM customers WHERE status = 'Blocked'").scalar().as_int();
  // Without a search the count is the blocked customers' or the others':
  // the small index of the blocked ones and the table's own count.
  int64_t count = blocked;
  // With 120 customers of whom 5 are blocked, the ordinary list counts 120 - 5 = 115 and the
  // blocked list 5. A customer without a status falls in the 115, just as COALESCE puts it in the
  // ordinary list.
  if (!query.q.empty())
    count = c.execute("SELECT COUNT(*) FROM customers" + where, params).scalar().as_int();
  else if (!query.blocked)
    count = c.execute("SELECT COUNT(*) FROM customers").scalar().as_int() - blocked;
  // An empty name means there is no kept source to read, so the view itself is used. Either is
  // given the alias v_customer.
  std::string from = db::kept_source(c, "v_customer");
  if (from.empty()) from = "v_customer";
  // A copy of the search values with limit and offset added last, matching the order of the
  // placeholders in the query below.
  db::Params page = params;
  page.push_back(Value(query.limit));
  page.push_back(Value(query.offset));
  List rows = all_rows(c,
                       "SELECT * FROM " + from + " AS v_customer" + where +
                           (query.compact ? COMPACT_ORDER : DETAILED_ORDER) + " LIMIT ? OFFSET ?",
                       page);
  // Map keys are text, so price list ids are turned into text here and must be looked up that way.
  Map price_lists;
  for (const auto& r : c.execute("SELECT id, name FROM price_lists").fetchall())
    price_lists.set(r["id"].str(), r["name"]);
  Map out;
  out.set("customers", Value(std::move(rows)));
  out.set("customer_count", Value(count));
  out.set("ruo_current", Value(calc::ruo_current_version(c)));
  out.set("ruo_on", Value(calc::ruo_warnings_on(c)));
  out.set("blocked_count", Value(blocked));
  out.set("price_list_names", Value(std::move(price_lists)));
  return out;
}

// Groups the customer's signed copies by agreement id, as text; within a group they stay in id
// order. An agreement without copies has no entry.
Map _ruo_files(db::Connection& c, const Value& customer_id) {
  Map out;
  for (const auto& r :
       c.execute("SELECT * FROM ruo_files WHERE customer_id = ? ORDER BY id", {customer_id}).fetchall()) {
    const Value aid = r["agreement_id"];
    // A copy not tied to an agreement has no group to go in and is left out.
    if (aid.is_none()) continue;
    // The first copy of an agreement creates the entry, which becomes a list before anything is
    // added to it.
    Value& group = out[aid.str()];
    if (!group.is_list()) group = Value(List{});
    group.as_list().push_back(r.to_value());
  }
  return out;
}

// Returns none for an unknown customer before doing any other work. The reads that follow use the
// id from the row found, not the argument.
std::optional<Map> page_facts(db::Connection& c, const std::string& customer_id, const calc::BlockedContext* blocked) {
  auto cust = c.execute("SELECT * FROM v_customer WHERE customer_id = ?", {Value(customer_id)}).fetchone();
  if (!cust) return std::nullopt;
  const Value id = (*cust)["customer_id"];
  const std::string current = calc::ruo_current_version(c);
  List lookalikes;
  // Lookalikes are sought only for a customer who isn't blocked; for a blocked one the list stays
  // empty. A missing status counts as not blocked.
  if ((*cust)["status"].is_none() || (*cust)["status"].str() != "Blocked") {
    // The comparison is given the customers table's own row rather than the view's.
    auto row = c.execute("SELECT * FROM customers WHERE customer_id = ?", {id}).fetchone();
    if (row) {
      const calc::BlockedContext context = calc::_blocked_context_for(c, id, blocked);
      // The hits aren't passed through serious(), so weak ones are shown too.
      lookalikes = hits_value(calc::lookalike_hits(c, row->to_map(), &context));
    }
  }
  Map labels;
  for (const auto& [k, label] : stores::CUSTOMER_LABELS()) labels.set(k, Value(label));
  Map ctx;
  ctx.set("customer", cust->to_value());
  ctx.set("store_notes", Value(stores::store_notes(c, id)));
  ctx.set("store_history", Value(stores::customer_history(c, id)));
  ctx.set("store_accounts", Value(stores::linked_accounts(c, id)));
  ctx.set("store_labels", Value(std::move(labels)));
  ctx.set("privacy", Value(privacy::what_is_removed(c, id)));
  ctx.set("removed_at", c.execute("SELECT removed_at FROM customers WHERE customer_id = ?", {id}).scalar());
  ctx.set("tax_certs", Value(all_rows(c, "SELECT * FROM tax_certificates WHERE customer_id = ? ORDER BY id", {id})));
  ctx.set("custom_coas", Value(custom_coa::for_customer(c, id)));
  ctx.set(
      "orders",
      Value(all_rows(c, "SELECT * FROM v_order WHERE customer_id = ? ORDER BY order_date DESC, order_id DESC", {id})));
  // An undated payment sorts as the empty text, which puts it last in descending order; the id
  // then settles equal dates.
  ctx.set("payments",
          Value(all_rows(c, "SELECT * FROM v_payment WHERE customer_id = ? ORDER BY COALESCE(date,'') DESC, id DESC",
                         {id})));
  ctx.set("credit", Value(calc::credit_balance(c, id)));
  // Only the 50 latest entries are listed, so adding them up need not give the balance under
  // "credit".
  ctx.set("credit_rows", Value(all_rows(c,
                                        "SELECT * FROM store_credit WHERE customer_id = ? ORDER BY COALESCE(date,'') "
                                        "DESC, id DESC LIMIT 50",
                                        {id})));
  ctx.set("agreements", Value(all_rows(c,
                                       "SELECT * FROM ruo_agreements WHERE customer_id = ? ORDER BY "
                                       "COALESCE(accepted_date, '') DESC, id DESC",
                                       {id})));
  // Uses the version read at the top, the same one given out as ruo_current, so the state and the
  // version shown agree.
  ctx.set("ruo", Value(calc::ruo_state(cust->to_value(), current)));
  ctx.set("ruo_current", Value(current));
  ctx.set("ruo_mode", Value(calc::ruo_mode(c)));
  ctx.set("ruo_terms_url", Value(calc::ruo_terms_url(c)));
  ctx.set("ruo_files", Value(_ruo_files(c, id)));
  ctx.set("lookalikes", Value(std::move(lookalikes)));
  return ctx;
}

// The customer with the view's worked-out columns; stored_row below gives the customers table's
// columns alone.
std::optional<Value> view_row(db::Connection& c, const std::string& customer_id) {
  auto row = c.execute("SELECT * FROM v_customer WHERE customer_id = ?", {Value(customer_id)}).fetchone();
  if (!row) return std::nullopt;
  return row->to_value();
}

std::optional<Map> stored_row(db::Connection& c, const std::string& customer_id) {
  auto row = c.execute("SELECT * FROM customers WHERE customer_id = ?", {Value(customer_id)}).fetchone();
  if (!row) return std::nullopt;
  return row->to_map();
}

// Gives the id as the table holds it, and doubles as a check that the customer exists.
std::optional<std::string> stored_id(db::Connection& c, const std::string& customer_id) {
  const Value id = c.execute("SELECT customer_id FROM customers WHERE customer_id = ?", {Value(customer_id)}).scalar();
  if (id.is_none()) return std::nullopt;
  return id.str();
}

std::string next_id(db::Connection& c) { return db::next_id(c, "customers", "customer_id", "C-", 3); }

// Returns the order's id as stored, or an empty value when there is no such order.
Value order_for_new(db::Connection& c, const std::string& order_id) {
  return c.execute("SELECT order_id FROM orders WHERE order_id = ?", {Value(order_id)}).scalar();
}

int64_t pending_orders(db::Connection& c, const Value& customer_id) {
  return c.execute("SELECT COUNT(*) FROM orders WHERE customer_id = ? AND status = 'Pending'", {customer_id})
      .scalar()
      .as_int();
}

// Cancelled orders count neither for the date nor for the number: orders on 1 May and 3 June and a
// cancelled one on 2 July give 3 June and 2. The inner join leaves out orders without a known
// customer.
std::vector<db::Row> recently_ordered(db::Connection& c, int64_t limit) {
  return c
      .execute(
          "SELECT c.customer_id, c.name, MAX(o.order_date) AS last_order, COUNT(*) AS orders "
          "FROM orders o JOIN customers c ON c.customer_id = o.customer_id "
          "WHERE o.status <> 'Cancelled' AND COALESCE(c.status, '') <> 'Blocked' "
          "GROUP BY c.customer_id ORDER BY last_order DESC LIMIT ?",
          {Value(limit)})
      .fetchall();
}

// A balance must exceed half a cent to count as owed, so a rounding remainder of 0.004 is ignored
// while 0.01 is open. An order without a status is treated as not cancelled.
std::vector<std::string> _open_invoice_ids(db::Connection& c, const std::string& customer_id) {
  // The whole row, so the read runs as the customer's-orders fast read: the
  // customer's own orders, not every order of the business worked out first
  // (it runs under the write lock).
  std::vector<std::string> ids;
  for (const auto& r : c.execute("SELECT * FROM v_order WHERE customer_id = ? AND "
                                 "COALESCE(status, '') <> 'Cancelled' AND balance_due > 0.005",
                                 {Value(customer_id)})
                           .fetchall())
    ids.push_back(r["order_id"].str());
  return ids;
}

}  // namespace kr::customers
