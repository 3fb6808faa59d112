#include "calc/stock/lot_status.h"

#include <algorithm>
#include <cmath>

#include "calc/stock/movements.h"
#include "db/db.h"
#include "db/kept.h"
#include "wording/wording.h"

namespace kr::calc {

namespace {

// A lot this close to zero has nothing left (counts are decimal numbers).
constexpr double EMPTY = 0.0001;

struct Pending {
  LotChange change;
  Value status_auto;
};

// The statuses the expiry rule moves to Expired.
const SqlFragment EXPIRING = "('Available', 'Reserved', 'Quarantine', 'Hold')";

std::string day_or_today(const std::optional<std::string>& day) { return day && !day->empty() ? *day : clock::today(); }

// The sold-out reason in the business's count word. Outside a request the
// word is read on this same connection, so a caller holding the write lock
// never waits on a second connection of its own.
std::string sold_out_reason(db::Connection& conn) {
  if (wording::RequestScope::current()) return wording::say(std::string("the last vial went"));
  wording::RequestScope scope([&conn]() -> db::Connection& { return conn; });
  return wording::say(std::string("the last vial went"));
}

void sold_out_rule(db::Connection& conn, std::vector<Pending>& out) {
  // The kept lots when they are current: the view works out every lot's
  // stock from every line of the business, after every save.
  const std::string kept = db::kept_source(conn, "v_lot");
  auto rows =
      conn.execute("SELECT lot_id, status, vials_on_hand, status_auto FROM " +
                       (kept.empty() ? std::string("v_lot") : kept + " AS v_lot") +
                       " WHERE (status IN ('Available', 'Reserved') AND ABS(COALESCE(vials_on_hand, 0)) < ? "
                       "AND COALESCE(vials_received, 0) > 0) "
                       "OR (status = 'Sold Out' AND status_auto = 'sold_out' AND COALESCE(vials_on_hand, 0) > ?)",
                   {EMPTY, EMPTY})
          .fetchall();
  std::string reason;
  for (const auto& r : rows) {
    std::string lot = r["lot_id"].str(), status = r["status"].str();
    if (status == "Sold Out") {
      out.push_back({{lot, status, "Available", "stock is back"}, Value()});
    } else {
      if (reason.empty()) reason = sold_out_reason(conn);
      out.push_back({{lot, status, "Sold Out", reason}, Value("sold_out")});
    }
  }
}

void expiry_rule(db::Connection& conn, const std::string& day, std::vector<Pending>& out) {
  SqlFragment sql = "SELECT lot_id, status FROM lots l WHERE status IN " + EXPIRING +
                    " AND COALESCE(expiration_date, '') <> '' AND expiration_date < ?";
  // A split lot follows its batch: while the batch is still live with the
  // same date, the batch's own change carries the split lot along.
  auto cols = db::table_columns(conn, "lots");
  if (std::find(cols.begin(), cols.end(), "parent_lot_id") != cols.end())
    sql += " AND NOT EXISTS (SELECT 1 FROM lots p WHERE p.lot_id = l.parent_lot_id AND p.status IN " + EXPIRING +
           " AND COALESCE(p.expiration_date, '') = l.expiration_date)";
  for (const auto& r : conn.execute(sql.str(), {Value(day)}).fetchall()) {
    std::string lot = r["lot_id"].str();
    bool seen = std::any_of(out.begin(), out.end(), [&](const Pending& p) { return p.change.lot_id == lot; });
    if (!seen) out.push_back({{lot, r["status"].str(), "Expired", "past its expiration date"}, Value("expired")});
  }
}

}  // namespace

bool auto_status_on(db::Connection& conn, std::string_view key) {
  std::optional<Value> v = db::meta_row(conn, key);
  return !(v && v->is_text() && v->text() == "0");
}

std::vector<LotChange> auto_lot_statuses(db::Connection& conn, const std::optional<std::string>& today_iso) {
  const std::string day = day_or_today(today_iso);
  std::vector<Pending> pending;
  if (auto_status_on(conn, "auto_sold_out")) sold_out_rule(conn, pending);
  if (auto_status_on(conn, "auto_expire")) expiry_rule(conn, day, pending);
  std::vector<LotChange> changes;
  for (const auto& p : pending) {
    conn.execute("UPDATE lots SET status = ?, status_auto = ? WHERE lot_id = ?",
                 {Value(p.change.new_status), p.status_auto, Value(p.change.lot_id)});
    changes.push_back(p.change);
  }
  if (!changes.empty()) conn.commit();
  return changes;
}

bool lot_statuses_due(db::Connection& conn, const std::optional<std::string>& today_iso) {
  std::vector<Pending> pending;
  if (auto_status_on(conn, "auto_sold_out")) sold_out_rule(conn, pending);
  if (pending.empty() && auto_status_on(conn, "auto_expire")) expiry_rule(conn, day_or_today(today_iso), pending);
  return !pending.empty();
}

std::optional<std::vector<LotChange>> daily_lot_statuses(db::Connection& conn,
                                                         const std::optional<std::string>& today_iso) {
  const std::string day = day_or_today(today_iso);
  if (db::get_meta(conn, "auto_status_day") == Value(day)) return std::nullopt;
  // Take the write lock before reading, so two checks racing on one day
  // run one after the other. A transaction already open on this connection
  // is carried on instead.
  if (!conn.in_transaction()) {
    try {
      conn.execute("BEGIN IMMEDIATE");
    } catch (const db::OperationalError& e) {
      if (std::string(e.what()).find("within a transaction") == std::string::npos) throw;
    }
  }
  try {
    auto changes = auto_lot_statuses(conn, day);
    if (!changes.empty()) {
      Ids lots;
      for (const auto& c : changes) lots.push_back(c.lot_id);
      regenerate_movements(conn, std::nullopt, lots);
    }
    db::set_meta(conn, "auto_status_day", Value(day));
    conn.commit();
    return changes;
  } catch (...) {
    conn.rollback();
    throw;
  }
}

Range past_expiry_sql(db::Connection& conn, const SqlFragment& col) {
  if (!auto_status_on(conn, "auto_expire")) return {};
  return {SqlFragment::format(" AND (COALESCE(%s, '') = '' OR %s >= ?)", {col, col}).text(), {Value(clock::today())}};
}

}  // namespace kr::calc
