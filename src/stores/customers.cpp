// Store customer details: labels, linked accounts, noted store values, the
// change log and the hand-edit marks.
#include "stores/customers.h"

#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "stores/woo.h"

namespace kr::stores {

namespace {

// Runs of white space made one space, ends trimmed.
std::string folded(const Value& v) { return text::join(text::split(v.text_or_empty()), " "); }

}  // namespace

// Each key is also a column of customers: store_notes reads the row by it and use_store_value
// writes to it, so a new entry needs a column of that name. The list's order is the order of
// store_notes.
const std::vector<std::pair<std::string, std::string>>& CUSTOMER_LABELS() {
  static const std::vector<std::pair<std::string, std::string>> labels{
      {"name", "Name"},
      {"email", "Email"},
      {"phone", "Phone"},
      {"address_line1", "Address"},
      {"address_line2", "Address line 2"},
      {"city", "City"},
      {"postal_code", "ZIP / postal code"},
      {"ship_to_state", "State"},
      {"country", "Country"},
  };
  return labels;
}

// Doubles as the test of whether a field is followed at all, which use_store_value relies on
// before it writes.
std::optional<std::string> customer_label(std::string_view field) {
  for (const auto& [k, label] : CUSTOMER_LABELS())
    if (k == field) return label;
  return std::nullopt;
}

List linked_accounts(db::Connection& conn, const Value& customer_id) {
  List out;
  // The LEFT JOIN keeps a link whose store has no row in woo_stores; its name is then null and the
  // fallback below names it.
  for (const auto& r : conn.execute("SELECT m.store_id, m.woo_customer_id, m.by_email, s.name FROM woo_customer_map m "
                                    "LEFT JOIN woo_stores s ON s.id = m.store_id WHERE m.customer_id = ? "
                                    "ORDER BY m.store_id, m.woo_customer_id",
                                    {customer_id})
                           .fetchall()) {
    // Stripped first, so a name of blanks alone also falls back to "Store N".
    std::string name = text::strip(r["name"].text_or_empty());
    if (name.empty()) name = "Store " + r["store_id"].text_or_empty();
    out.push_back(Value(Map{{"store_id", r["store_id"]},
                            {"store", Value(name)},
                            {"account", r["woo_customer_id"]},
                            {"confirmed", Value(!r["by_email"].truthy())}}));
  }
  return out;
}

List store_notes(db::Connection& conn, const Value& customer_id) {
  List out;
  auto cust = conn.execute("SELECT * FROM customers WHERE customer_id = ?", {customer_id}).fetchone();
  if (!cust) return out;
  Map stored;
  // A row of customer_fields may hold only the marks edited_here wrote, with no store value; such
  // rows have nothing to compare.
  for (const auto& r : conn.execute("SELECT field, store_value, store_at FROM customer_fields WHERE customer_id = ? "
                                    "AND store_value IS NOT NULL",
                                    {customer_id})
                           .fetchall())
    stored.set(r["field"].str(), r.to_value());
  // Going by the labels instead of the rows gives label order and drops stored fields that aren't
  // followed.
  for (const auto& [field, label] : CUSTOMER_LABELS()) {
    const Value* f = stored.find(field);
    if (!f) continue;
    const Value here = cust->get(field);
    // "12  Main St" and "12 main st" count as the same and give no note. Folding serves the
    // comparison only: the values handed out keep their own spelling.
    if (text::lower(folded(f->get("store_value"))) == text::lower(folded(here))) continue;
    out.push_back(Value(Map{{"field", Value(field)},
                            {"label", Value(label)},
                            {"store_value", f->get("store_value")},
                            {"store_at", f->get("store_at")},
                            {"here", here}}));
  }
  return out;
}

List customer_history(db::Connection& conn, const Value& customer_id, int limit) {
  List out;
  // Newest is judged by the row id, not by the time in the at column.
  for (const auto& r : conn.execute("SELECT * FROM customer_changes WHERE customer_id = ? ORDER BY id DESC LIMIT ?",
                                    {customer_id, Value(static_cast<int64_t>(limit))})
                           .fetchall())
    out.push_back(r.to_value());
  return out;
}

bool use_store_value(db::Connection& conn, const Value& customer_id, const std::string& field,
                     const std::optional<std::string>& who) {
  // The field becomes a column name in the update below, so only keys from CUSTOMER_LABELS may
  // pass this point.
  if (!customer_label(field)) return false;
  auto cust = conn.execute("SELECT * FROM customers WHERE customer_id = ?", {customer_id}).fetchone();
  if (!cust) return false;
  const Value store = conn.execute("SELECT store_value FROM customer_fields WHERE customer_id = ? AND field = ?",
                                   {(*cust)["customer_id"], Value(field)})
                          .scalar();
  // Null, no row and empty text all stop here, so taking the store's value can't blank a detail.
  if (store.text_or_empty().empty()) return false;
  const Value id = (*cust)["customer_id"];
  // The update, the cleared marks and the log row belong together, so the caller should commit
  // them as one.
  db::update(conn, "customers", Map{{field, store}}, "customer_id", id);
  // Only the marks go; store_value stays in the row, and store_notes stays quiet because both
  // sides now agree.
  conn.execute("UPDATE customer_fields SET edited_at = NULL, edited_by = NULL WHERE customer_id = ? AND field = ?",
               {id, Value(field)});
  std::string source = "Store's value taken";
  if (who && !who->empty()) source += " by " + *who;
  // The old value comes from cust, which was read before the update and so still holds what was
  // replaced.
  conn.execute(
      "INSERT INTO customer_changes (at, customer_id, field, old_value, new_value, source, kept) "
      "VALUES (?, ?, ?, ?, ?, ?, 0)",
      {Value(clock::now_iso()), id, Value(field), (*cust)[field], store, Value(source)});
  return true;
}

// The customer is part of both conditions, so an account that has since been linked to someone
// else is neither confirmed nor removed, and the answer is false.
bool confirm_account(db::Connection& conn, const Value& customer_id, int64_t store_id, int64_t account, bool theirs) {
  const db::Params p{Value(store_id), Value(account), customer_id};
  auto cur = theirs ? conn.execute(
                          "UPDATE woo_customer_map SET by_email = 0 WHERE store_id = ? AND "
                          "woo_customer_id = ? AND customer_id = ?",
                          p)
                    : conn.execute(
                          "DELETE FROM woo_customer_map WHERE store_id = ? AND woo_customer_id = ? AND "
                          "customer_id = ?",
                          p);
  // An UPDATE counts the rows it matches, so confirming a link that is already confirmed still
  // gives true.
  return cur.rowcount() > 0;
}

void _link_account(db::Connection& conn, std::optional<int64_t> account, const std::string& customer_id,
                   bool by_email) {
  if (!account || *account == 0 || customer_id.empty()) return;
  const db::Params p{Value(_sid(conn)), Value(*account), Value(customer_id)};
  // Say account 7 is linked to customer A and a call names customer B. By email the INSERT is
  // ignored and A keeps it, confirmed or not; otherwise the conflict on store and account moves
  // the link to B and sets by_email to 0.
  if (by_email)
    conn.execute(
        "INSERT OR IGNORE INTO woo_customer_map (store_id, woo_customer_id, customer_id, by_email) "
        "VALUES (?, ?, ?, 1)",
        p);
  else
    conn.execute(
        "INSERT INTO woo_customer_map (store_id, woo_customer_id, customer_id, by_email) VALUES (?, ?, ?, 0) "
        "ON CONFLICT (store_id, woo_customer_id) DO UPDATE SET customer_id = excluded.customer_id, by_email = 0",
        p);
}

void edited_here(db::Connection& conn, const Value& customer_id, const Map& before, const Map& after,
                 const std::optional<std::string>& who) {
  // Read once, so all details changed by one save carry the same time.
  const std::string now = clock::now_iso();
  for (const auto& [field, label] : CUSTOMER_LABELS()) {
    const Value* v = after.find(field);
    // A field missing from after is left alone, while one missing from before compares as empty.
    // Case counts here, unlike in store_notes: "main st" changed to "Main St" is marked as an
    // edit.
    if (!v || folded(*v) == folded(before.get(field))) continue;
    // On conflict only the two marks are replaced, so a store value already noted in the row
    // survives the edit.
    conn.execute(
        "INSERT INTO customer_fields (customer_id, field, edited_at, edited_by) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (customer_id, field) DO UPDATE SET edited_at = excluded.edited_at, "
        "edited_by = excluded.edited_by",
        {customer_id, Value(field), Value(now), who ? Value(*who) : Value()});
  }
}

}  // namespace kr::stores
