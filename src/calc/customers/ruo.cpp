/*
 * Reads the feature switches and the agreement settings, and works out whose research-use
 * agreement is missing or outdated. Settings come through meta(). ruo_warnings_on combines the
 * mode, the "research" switch and `ruo_warn`, and ruo_open_orders runs its query only when that
 * says yes. customer_ruo and ruo_open_orders share kLatestAgreement, so both look at the same
 * agreement. The test for an outdated version exists twice, in ruo_state and in the SQL of
 * ruo_open_orders, and the two must be changed together.
 */
#include "calc/customers/ruo.h"

#include <algorithm>

#include "calc/customers/in_use.h"
#include "core/json.h"
#include "core/text.h"
#include "db/db.h"

namespace kr::calc {

namespace {

// The id of a customer's latest agreement: greatest day (blank oldest),
// then greatest id. Expects the customer as `c`.
constexpr const char* kLatestAgreement =
    "(SELECT a2.id FROM ruo_agreements a2 WHERE a2.customer_id = c.customer_id "
    "ORDER BY COALESCE(a2.accepted_date, '') DESC, a2.id DESC LIMIT 1)";

// A missing key gives none, not empty text, so callers can tell an unset setting from a stored
// one.
std::optional<std::string> meta(db::Connection& conn, std::string_view key) {
  std::optional<Value> v = db::meta_row(conn, key);
  if (!v) return std::nullopt;
  return text_or(*v);
}

}  // namespace

Map features(db::Connection& conn) {
  Value saved;
  try {
    auto text = meta(conn, "features");
    if (text && !text->empty()) {
      auto j = json::parse(*text);
      // Anything but a JSON object is ignored, leaving `saved` without a map and every part on.
      if (j && j->is_object()) saved = Value::from_json(*j);
    }
  } catch (const db::DbError&) {
    saved = Value();
  }
  Map out;
  // Goes by FEATURE_KEYS, so unknown saved keys are dropped and absent ones stay on: {"codes":
  // false} turns off "codes" and leaves the other three on.
  for (auto key : FEATURE_KEYS) {
    bool on = true;
    if (saved.is_map()) {
      if (const Value* v = saved.as_map().find(key)) on = v->truthy();
    }
    out.set(std::string(key), Value(on));
  }
  return out;
}

bool feature_on(db::Connection& conn, std::string_view key) {
  Map f = features(conn);
  const Value* v = f.find(key);
  return v ? v->truthy() : true;
}

std::vector<std::string> features_in_use(db::Connection& conn) {
  // Each part's main table, in FEATURE_KEYS order.
  static constexpr std::array<const char*, 4> READS{
      "SELECT 1 FROM price_lists LIMIT 1", "SELECT 1 FROM promo_codes LIMIT 1", "SELECT 1 FROM ruo_agreements LIMIT 1",
      "SELECT 1 FROM expenses LIMIT 1"};
  std::vector<std::string> out;
  // READS and FEATURE_KEYS are paired by position, so a change to the order of one needs the same
  // change in the other.
  for (size_t i = 0; i < READS.size(); ++i) {
    // The try sits inside the loop so that one failing read does not stop the later ones.
    try {
      if (conn.execute(READS[i]).fetchone()) out.emplace_back(FEATURE_KEYS[i]);
    } catch (const db::DbError&) {
      // A table this copy lacks only leaves its part unmarked.
    }
  }
  return out;
}

std::string ruo_current_version(db::Connection& conn) { return meta(conn, "ruo_version").value_or(""); }

// The join is on the single id kLatestAgreement picks, so a customer with several agreements still
// gives one row. Without an agreement that id is NULL and the left join keeps the customer.
std::optional<Value> customer_ruo(db::Connection& conn, const Value& customer_id) {
  auto row =
      conn.execute(std::string("SELECT c.*, a.accepted_date AS ruo_date, a.method AS ruo_method, "
                               "a.version AS ruo_version FROM customers c LEFT JOIN ruo_agreements a ON a.id = ") +
                       kLatestAgreement + " WHERE c.customer_id = ?",
                   {customer_id})
          .fetchone();
  if (!row) return std::nullopt;
  return row->to_value();
}

std::string ruo_state(const Value& customer, const std::string& current_version) {
  if (!customer.is_map()) return "missing";
  // Any one of the three fields being filled counts as an agreement on file.
  bool on_file = !is_blank(customer.get("ruo_date")) || !is_blank(customer.get("ruo_method")) ||
                 !is_blank(customer.get("ruo_version"));
  if (!on_file) return "missing";
  // With no current version set, any agreement on file will do. Versions are compared as exact
  // text, so "3.0" is outdated when the current one is "3".
  if (!current_version.empty() && text_or(customer.get("ruo_version")) != current_version) return "outdated";
  return "ok";
}

// A saved mode counts only if RUO_MODES lists it. Otherwise `ruo_warn` decides: "0" means
// "website", anything else or nothing means "records".
std::string ruo_mode(db::Connection& conn) {
  std::optional<std::string> mode = meta(conn, "ruo_mode"), warn = meta(conn, "ruo_warn");
  for (const auto& m : RUO_MODES)
    if (mode && *mode == m.mode) return *mode;
  return warn && *warn == "0" ? "website" : "records";
}

std::string ruo_terms_url(db::Connection& conn) { return text::strip(meta(conn, "ruo_terms_url").value_or("")); }

bool ruo_warnings_on(db::Connection& conn) {
  if (ruo_mode(conn) != "records") return false;
  if (!feature_on(conn, "research")) return false;
  // Checked again although ruo_mode reads it, because a saved "records" mode wins there even when
  // `ruo_warn` is "0". An unset value differs from "0" and leaves warnings on.
  return meta(conn, "ruo_warn") != std::optional<std::string>("0");
}

std::vector<db::Row> ruo_open_orders(db::Connection& conn) {
  if (!ruo_warnings_on(conn)) return {};
  std::string current = ruo_current_version(conn);
  // The current version is bound twice: the first use switches the version test off when it is
  // empty, the second compares. COALESCE is needed because a NULL version compared with <> gives
  // NULL, and the order would drop out of the list.
  return conn
      .execute(std::string("SELECT o.order_id, o.order_date, o.customer_id, c.name AS customer_name, "
                           "a.accepted_date AS ruo_date, a.version AS ruo_version FROM orders o "
                           "JOIN customers c ON c.customer_id = o.customer_id "
                           "LEFT JOIN ruo_agreements a ON a.id = ") +
                   kLatestAgreement +
                   " WHERE o.status = 'Pending' AND (a.id IS NULL OR (? <> '' AND COALESCE(a.version, '') <> ?)) "
                   "ORDER BY COALESCE(o.order_date, ''), o.order_id",
               {Value(current), Value(current)})
      .fetchall();
}

}  // namespace kr::calc
