/*
 * Works out where custom COA lines stand and writes the two stamps this rests on: handled on a
 * line, sent on a file. The state itself is never stored; line_status derives it on each call,
 * starting from the handled mark and letting files override it. Clearing a stamp therefore takes a
 * line back to whatever its other facts support.
 */
#include "custom_coa/states.h"

#include "core/clock.h"

namespace kr::custom_coa {

Map line_status(db::Connection& conn, const Value& order_id) {
  Map out;
  // This first pass settles which lines appear at all; the files read next can raise a line's
  // state but not add a line.
  for (const auto& r : conn.execute("SELECT id, coa_handled_at FROM order_lines WHERE order_id = ? AND custom_coa = 1 "
                                    "ORDER BY seq, id",
                                    {order_id})
                           .fetchall())
    out.set(r[0].str(), Value(r[1].truthy() ? "handled" : "waiting"));
  for (const auto& f : conn.execute("SELECT f.order_line_id, f.sent_at FROM custom_coa_files f JOIN orders o ON "
                                    "o.order_id = f.order_id WHERE f.order_id = ? AND f.customer_id IS o.customer_id",
                                    {order_id})
                           .fetchall()) {
    // A file linked to the order without a line says nothing about any one line.
    if (f[0].is_none()) continue;
    const std::string line = f[0].str();
    // The file's line is not among this order's custom COA lines.
    if (!out.contains(line)) continue;
    // Once sent, a line stays sent whatever file comes next, so the unordered query is harmless: a
    // sent and an unsent file give "sent" either way round.
    const bool sent = f[1].truthy() || out.get(line).str() == "sent";
    out.set(line, Value(sent ? "sent" : "on file"));
  }
  return out;
}

// An empty optional means no such line; a line found with an empty order_id still gives a value,
// itself empty.
std::optional<Value> line_order(db::Connection& conn, int64_t line_id, bool custom_only) {
  auto row = conn.execute(custom_only ? "SELECT order_id FROM order_lines WHERE id = ? AND custom_coa = 1"
                                      : "SELECT order_id FROM order_lines WHERE id = ?",
                          {Value(line_id)})
                 .fetchone();
  if (!row) return std::nullopt;
  return (*row)[0];
}

void set_handled(db::Connection& conn, const std::vector<int64_t>& line_ids, bool on,
                 const std::optional<std::string>& who) {
  for (const int64_t id : line_ids) {
    // The clock is read for each line, so a long list may carry slightly different times. Clearing
    // writes NULL to both columns.
    const Value at = on ? Value(clock::now_iso()) : Value();
    const Value by = on ? Value(who && !who->empty() ? *who : std::string("marked by hand")) : Value();
    conn.execute("UPDATE order_lines SET coa_handled_at = ?, coa_handled_by = ? WHERE id = ? AND custom_coa = 1",
                 {at, by, Value(id)});
  }
}

// The counterpart of waiting_lines for marked lines: a file made for a customer the order had
// before doesn't take a line off this list.
std::vector<db::Row> handled_lines(db::Connection& conn) {
  return conn
      .execute(
          "SELECT ol.id AS line_id, ol.order_id, ol.coa_client, ol.coa_handled_at, ol.coa_handled_by, o.order_date, "
          "o.customer_id, c.name AS customer_name FROM order_lines ol JOIN orders o ON o.order_id = ol.order_id "
          "LEFT JOIN customers c ON c.customer_id = o.customer_id "
          "WHERE ol.custom_coa = 1 AND COALESCE(ol.coa_handled_at, '') <> '' "
          "AND NOT EXISTS (SELECT 1 FROM custom_coa_files f WHERE f.order_line_id = ol.id "
          "AND f.customer_id IS o.customer_id) "
          "ORDER BY ol.coa_handled_at DESC, ol.id DESC")
      .fetchall();
}

void set_sent(db::Connection& conn, int64_t fid, bool on, const std::optional<std::string>& who) {
  const Value at = on ? Value(clock::now_iso()) : Value();
  const Value to =
      on ? Value(who && !who->empty() ? "marked complete by " + *who : std::string("marked complete")) : Value();
  conn.execute("UPDATE custom_coa_files SET sent_at = ?, sent_to = ? WHERE id = ?", {at, to, Value(fid)});
}

}  // namespace kr::custom_coa
