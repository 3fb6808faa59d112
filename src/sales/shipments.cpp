// Incoming shipments: entered, counted, split into the business's lot and
// the person's own.
#include "sales/shipments.h"

#include <cmath>

#include "calc/reports/books.h"
#include "calc/stock/movements.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "sales/internal/helpers.h"
#include "sales/own.h"
#include "sales/sales.h"
#include "vocab/vocab.h"

namespace kr::sales {

namespace {

// One tracking number a line: commas count as line breaks, blank ones go.
Value tracking_lines(const std::optional<std::string>& typed) {
  // "A1, B2,,C3" becomes three lines, A1, B2 and C3. Nothing typed, or only commas and spaces,
  // gives null.
  if (!typed) return Value();
  std::string all = *typed;
  for (char& c : all)
    if (c == ',') c = '\n';
  std::string out;
  for (const auto& line : text::splitlines(all)) {
    const std::string t = text::strip(line);
    if (t.empty()) continue;
    if (!out.empty()) out += '\n';
    out += t;
  }
  return out.empty() ? Value() : Value(out);
}

// The LEFT JOIN keeps a line whose sku has no product row, with a null name. expected_vials is
// worked out on reading: 3 kits of 10 give 30. Ordering by id keeps the lines as they were
// entered.
constexpr const char* LINES_SQL =
    "SELECT l.*, p.product_name, l.kits * l.kit_size AS expected_vials FROM inbound_lines l "
    "LEFT JOIN products p ON l.sku = p.sku WHERE l.shipment_id = ? ORDER BY l.id";

// Falls back to the sku when the join found no product name, so a refusal can still say which line
// it means.
std::string name_of(const Value& line) {
  const Value name = line.get("product_name");
  return name.is_none() ? line.get("sku").text_or_empty() : name.str();
}

}  // namespace

// Checks each row first and collects the good ones in `kept`, and writes only once all have
// passed, so a bad row is refused before any of the shipment is stored. The shipment starts as
// 'expected', the one status shipment_receive accepts.
int64_t shipment_new(db::Connection& conn, int64_t person_id, const std::optional<std::string>& tracking,
                     const std::optional<std::string>& supplier, const std::vector<ShipmentRow>& lines,
                     const std::optional<std::string>& by, const std::optional<std::string>& notes) {
  auto p = person(conn, person_id);
  if (!p || !p->get("active").truthy()) throw MoveError("There's no such sales person, or they're switched off.");
  struct Kept {
    std::string sku;
    double kits, size;
  };
  std::vector<Kept> kept;
  for (const auto& row : lines) {
    const std::string sku = row.sku ? text::strip(*row.sku) : std::string();
    const std::string kits = row.kits ? text::strip(*row.kits) : std::string();
    // A row with neither product nor kits is skipped as unused, even if a kit size was typed. A
    // row with kits but no product goes on to be refused.
    if (sku.empty() && kits.empty()) continue;
    const bool product =
        conn.execute("SELECT 1 FROM products WHERE sku = ? COLLATE NOCASE", {Value(sku)}).fetchone().has_value();
    if (sku.empty() || !product) throw MoveError("Pick a product from the list for each line.");
    const double k = _whole(Value(kits), "the kits expected");
    const std::string size = row.size ? text::strip(*row.size) : std::string();
    // A blank size means the usual number of vials per kit. Both figures must be whole, since they
    // are cast to integers when stored.
    const double s = _whole(size.empty() ? Value(int64_t{vocab::VIALS_PER_KIT}) : Value(size), "the vials per kit");
    kept.push_back({sku, k, s});
  }
  if (kept.empty()) throw MoveError("Add at least one product and how many kits are coming.");
  const int64_t sid =
      conn.execute(
              "INSERT INTO inbound_shipments (sales_person_id, tracking, supplier, status, notes, created_at, "
              "created_by) VALUES (?, ?, ?, 'expected', ?, ?, ?)",
              {Value(person_id), tracking_lines(tracking), stripped_or_none(supplier.value_or("")),
               stripped_or_none(notes.value_or("")), Value(_now()), by ? Value(*by) : Value()})
          .lastrowid();
  // The lines go in after the shipment because each needs its id.
  for (const auto& k : kept)
    conn.execute("INSERT INTO inbound_lines (shipment_id, sku, kits, kit_size) VALUES (?, ?, ?, ?)",
                 {Value(sid), Value(k.sku), Value(static_cast<int64_t>(k.kits)), Value(static_cast<int64_t>(k.size))});
  return sid;
}

// With a person id, someone else's shipment comes back as none, just like one that doesn't exist,
// so the caller can't tell which it was. Without one, any shipment is returned.
std::optional<Map> shipment(db::Connection& conn, int64_t sid, std::optional<int64_t> person_id) {
  auto row = conn.execute("SELECT * FROM inbound_shipments WHERE id = ?", {Value(sid)}).fetchone();
  if (!row) return std::nullopt;
  Map s = std::move(*row).to_map();
  if (person_id) {
    const Value owner = s.get("sales_person_id");
    if (!owner.is_number() || owner.as_int() != *person_id) return std::nullopt;
  }
  return s;
}

List shipment_lines(db::Connection& conn, int64_t sid) {
  return conn.execute(LINES_SQL, {Value(sid)}).fetchall_values();
}

// The vials are summed in subqueries, so a shipment stays one row however many lines it has.
// `received` is null while no line has been counted.
List shipments_of(db::Connection& conn, std::optional<int64_t> person_id) {
  std::string sql =
      "SELECT s.*, sp.name AS person_name, "
      "(SELECT SUM(kits * kit_size) FROM inbound_lines WHERE shipment_id = s.id) AS expected, "
      "(SELECT SUM(received_vials) FROM inbound_lines WHERE shipment_id = s.id) AS received "
      "FROM inbound_shipments s LEFT JOIN sales_people sp ON sp.id = s.sales_person_id ";
  if (person_id)
    return conn.execute(sql + "WHERE s.sales_person_id = ? ORDER BY s.id DESC", {Value(*person_id)}).fetchall_values();
  // The comparison gives 0 or 1, so shipments already split sort last, with the newest first in
  // each group.
  return conn.execute(sql + "ORDER BY s.status = 'split', s.id DESC").fetchall_values();
}

// Takes a shipment from 'expected' to 'received' and stores the count for each line. No lots are
// made yet; shipment_split does that from these counts.
void shipment_receive(db::Connection& conn, int64_t sid, const std::map<int64_t, Value>& counts,
                      const std::optional<std::string>& day, const std::optional<std::string>& by) {
  auto s = shipment(conn, sid);
  if (!s || s->get("status").text_or_empty() != "expected")
    throw MoveError("That shipment isn't waiting to be received.");
  const std::string on = day && !day->empty() ? *day : clock::today();
  if (!strict_past_day(on)) throw MoveError("Type the day it came in as a date, today or before (YYYY-MM-DD).");
  // The day is checked against the closed books here because it later becomes the date_received of
  // the lots.
  if (auto closed = _closed_day(conn, on))
    throw MoveError("The books are closed through " + calc::_longdate(*closed) + ", so a shipment can't come in on " +
                    on + ". Type a later day.");
  for (const auto& line : shipment_lines(conn, sid)) {
    const int64_t id = line.get("id").as_int();
    auto it = counts.find(id);
    // A line missing from `counts` is passed on as null. A refusal can come after earlier lines
    // were updated, so the caller must roll back on MoveError.
    const double got = _whole(it == counts.end() ? Value() : it->second, "the vials counted", true);
    conn.execute("UPDATE inbound_lines SET received_vials = ? WHERE id = ?",
                 {Value(static_cast<int64_t>(got)), Value(id)});
  }
  conn.execute("UPDATE inbound_shipments SET status = 'received', received_on = ?, received_by = ? WHERE id = ?",
               {Value(on), by ? Value(*by) : Value(), Value(sid)});
}

// For sku ABC and shipment 7 this tries ABC-IN7, then ABC-IN7-2, ABC-IN7-3 and so on. It only
// looks and reserves nothing, so each lot must be inserted before the next id is asked for.
std::string _new_lot_id(db::Connection& conn, const std::string& sku, int64_t sid) {
  const std::string first = sku + "-IN" + std::to_string(sid);
  auto taken = [&](const std::string& id) {
    // lots.lot_id is NOCASE: a lot differing only in letter case takes it.
    return conn.execute("SELECT 1 FROM lots WHERE lot_id = ?", {Value(id)}).fetchone().has_value();
  };
  if (!taken(first)) return first;
  for (int n = 2;; ++n) {
    std::string next = first + "-" + std::to_string(n);
    if (!taken(next)) return next;
  }
}

// Divides each counted line between the business and the person, making up to two lots a line.
// Only a 'received' shipment is accepted and it ends as 'split', so it can't be divided twice.
// Lines are checked and written one by one, so a refusal on a later line leaves earlier lots for
// the caller's rollback. Returns the ids of the new lots.
std::vector<std::string> shipment_split(db::Connection& conn, int64_t sid,
                                        const std::map<int64_t, std::pair<Value, Value>>& parts,
                                        const std::optional<std::string>& by) {
  auto s = shipment(conn, sid);
  if (!s || s->get("status").text_or_empty() != "received")
    throw MoveError("Receive the shipment (with the count) before splitting it.");
  auto p = person(conn, s->get("sales_person_id").as_int());
  const std::string who = p ? p->get("name").text_or_empty() : std::string();
  const std::string came_in = s->get("received_on").text_or_empty();
  // The books may have been closed after the shipment was received, so the day is checked again.
  const std::optional<std::string> closed = _closed_day(conn, came_in);
  std::vector<std::string> made;
  for (const auto& line : shipment_lines(conn, sid)) {
    const int64_t id = line.get("id").as_int();
    const std::string sku = line.get("sku").text_or_empty();
    const std::string name = name_of(line);
    const Value counted_v = line.get("received_vials");
    const double counted = counted_v.is_number() ? counted_v.as_real() : 0.0;
    auto it = parts.find(id);
    // A line missing from `parts` gives the business nothing, so all its vials go to the person. A
    // null or blank entry below counts as zero too.
    Value biz_typed = it == parts.end() ? Value(int64_t{0}) : it->second.first;
    const Value cost_typed = it == parts.end() ? Value() : it->second.second;
    if (biz_typed.is_none() || (biz_typed.is_string() && text::strip(biz_typed.str()).empty()))
      biz_typed = Value(int64_t{0});
    const double biz = _whole(biz_typed, "the vials for the business", true);
    if (biz > counted)
      throw MoveError(name + ": " + g(counted) + " vials came; " + g(biz) + " can't go to the business.");
    // Closed books stop only the business's share. A line given wholly to the person still goes
    // through.
    if (biz > 0 && closed)
      throw MoveError("It came in on " + came_in + ", and the books are now closed through " +
                      calc::_longdate(*closed) +
                      ", so the business's part would be new stock in them. Open the books again at the bottom of "
                      "the P&L page to split it, or give all of it to " +
                      who + ".");
    Value cost;
    if (biz > 0) {
      const std::optional<double> c = read_count(cost_typed);
      // Zero is an accepted cost, up to a million per vial. Written as a negated range, the test
      // also refuses a NaN, for which both comparisons are false.
      if (!c || !(*c >= 0 && *c <= 1'000'000))
        throw MoveError(name + ": type what the business pays per vial for its part.");
      cost = Value(num::round(*c, 6));
    }
    // Whatever the business doesn't take is the person's: 30 counted with 10 for the business
    // leaves 20. The check above keeps this from going below zero.
    const double theirs = counted - biz;
    Value business_lot, person_lot;
    {
      // The books are unlocked just for the lot inserts and locked again when this block ends.
      auto open = db::books_unlocked(conn);
      if (biz > 0) {
        // The business's lot starts in Quarantine, which is not among MOVABLE_STATUSES, so its
        // vials can't be moved to a sales person until that status changes.
        const std::string lot = _new_lot_id(conn, sku, sid);
        conn.execute(
            "INSERT INTO lots (lot_id, sku, vials_received, received_unit, vial_cost, cost_unit, status, "
            "date_received, notes) VALUES (?, ?, ?, 'vial', ?, 'vial', 'Quarantine', ?, ?)",
            {Value(lot), Value(sku), Value(static_cast<int64_t>(biz)), cost, Value(came_in),
             Value("From " + who + "'s shipment " + std::to_string(sid))});
        business_lot = Value(lot);
        made.push_back(lot);
      }
      if (theirs > 0) {
        // When both lots are made, the business's row is already in, so this one gets the next
        // free id, such as ABC-IN7-2. It costs the business nothing, and owned_by_holder = 1 keeps
        // it out of the products my_order offers for commission orders.
        const std::string lot = _new_lot_id(conn, sku, sid);
        conn.execute(
            "INSERT INTO lots (lot_id, sku, vials_received, received_unit, vial_cost, cost_unit, status, "
            "date_received, notes, holder, owned_by_holder) VALUES (?, ?, ?, 'vial', 0, 'vial', 'Available', ?, ?, "
            "?, 1)",
            {Value(lot), Value(sku), Value(static_cast<int64_t>(theirs)), Value(came_in),
             Value(who + "'s own (their shipment " + std::to_string(sid) + ")"), s->get("sales_person_id")});
        person_lot = Value(lot);
        made.push_back(lot);
      }
    }
    // A side that got no vials has a null lot here, and the cost is null when the business took
    // none.
    conn.execute(
        "UPDATE inbound_lines SET to_business = ?, business_vial_cost = ?, business_lot = ?, person_lot = ? "
        "WHERE id = ?",
        {Value(static_cast<int64_t>(biz)), cost, business_lot, person_lot, Value(id)});
  }
  conn.execute("UPDATE inbound_shipments SET status = 'split', split_at = ?, split_by = ? WHERE id = ?",
               {Value(_now()), by ? Value(*by) : Value(), Value(sid)});
  // Kept for last because rebuilding movement rows commits, after which a refusal could no longer
  // be rolled back. If every count was zero there are no lots and no rebuild, so the commit is
  // left to the caller.
  if (!made.empty()) calc::regenerate_movements(conn, calc::Ids{}, made);
  return made;
}

}  // namespace kr::sales
