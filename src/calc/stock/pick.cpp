#include "calc/stock/pick.h"

#include "calc/base/base.h"
#include "calc/stock/lot_status.h"
#include "calc/stock/lot_vocab.h"
#include "db/db.h"
#include "db/kept.h"
#include "vocab/vocab.h"

namespace kr::calc {

namespace {

std::string known_method(db::Connection& conn, const std::optional<std::string>& method) {
  return method && is_pick_key(*method) ? *method : lot_pick(conn);
}

// A count of a lot record; no value (or no such column) counts as 0.
double count(const LotRecord& lot, std::string_view col) { return num_or(lot.get(col)); }

double planned(const LotRecord& lot) { return count(lot, "vials_received") - count(lot, "prior_depletion_vials"); }

// Where a read of v_lot's rows for the lots that meet `where` takes them
// from. `where` is a condition on columns the lots table and v_lot share,
// its values in `args`; the caller still filters by it. Where the filtered
// text is to be had, the figures are worked out for those lots alone (a
// WITH clause in front names them), so the cost follows the lots asked for
// rather than every line of the business; else the whole view.
struct LotSource {
  std::string head, from;
  db::Params args;  // the values of `head`, before the caller's own
};
LotSource lots_meeting(db::Connection& conn, const std::string& where, const db::Params& args) {
  // The kept figures answer by the lots' own indexes.
  if (std::string kept = db::kept_source(conn, "v_lot"); !kept.empty()) return {"", kept, {}};
  const auto& fast = db::fast_sql(conn);
  const auto it = fast.find("wanted_lots");
  if (it == fast.end() || it->second.empty()) return {"", "v_lot", {}};
  return {"WITH wanted_lots AS (SELECT lot_id FROM lots WHERE " + where + ") ", "(" + it->second + ")", args};
}

}  // namespace

std::string lot_pick(db::Connection& conn) {
  std::optional<Value> v = db::meta_row(conn, "lot_pick");
  if (v && v->is_text() && is_pick_key(v->text())) return v->text();
  return "fifo";
}

LotPickInfo lot_pick_info(std::string_view key) {
  const vocab::LotPickMethod* found = &vocab::LOT_PICK_METHODS.front();
  for (const auto& m : vocab::LOT_PICK_METHODS)
    if (m.key == key) found = &m;
  std::string_view why = UNRANKED_WHY(found->key);
  return {found->key, found->name, found->full, found->meaning, why.empty() ? "undated" : std::string(why)};
}

namespace {

template <class Record>
bool ranked(const Record& lot, std::string_view method) {
  if (method == "fefo") return !is_blank(lot.get("expiration_date"));
  if (method == "margin_most" || method == "margin_least") return num_or(lot.get("loaded_vial_cost")) > 0;
  return !is_blank(lot.get("mfg_date")) || !is_blank(lot.get("date_received"));
}

}  // namespace

bool lot_is_ranked(const LotRecord& lot, std::string_view method) { return ranked(lot, method); }

bool lot_is_ranked(const db::Row& lot, std::string_view method) { return ranked(lot, method); }

bool presale_open(const LotRecord& lot) { return planned(lot) <= 0; }

double presale_left(const LotRecord& lot) {
  if (presale_open(lot)) return static_cast<double>(PRESALE_OPEN);
  return planned(lot) - count(lot, "vials_sold") + count(lot, "vials_returned") - count(lot, "test_vials") -
         count(lot, "writeoff_vials") - count(lot, "vials_reserved");
}

bool is_presale(db::Connection& conn, std::string_view lot_id) {
  try {
    auto row = conn.execute("SELECT presale, status FROM lots WHERE lot_id = ?", {Value(lot_id)}).fetchone();
    return row && (*row)["presale"].truthy() && (*row)["status"] == Value("On Order");
  } catch (const db::OperationalError&) {
    return false;
  }
}

std::vector<LotRecord> presale_lots(db::Connection& conn, std::string_view sku, std::optional<int64_t> store) {
  std::string where = "presale = 1 AND status = 'On Order' AND holder IS NULL";
  db::Params where_args;
  if (!sku.empty()) {
    where += " AND sku = ?";
    where_args.emplace_back(sku);
  }
  if (store) {
    where += " AND (store_id IS NULL OR store_id = ?)";
    where_args.emplace_back(*store);
  }
  LotSource src = lots_meeting(conn, where, where_args);
  const std::string sql = src.head + "SELECT * FROM " + src.from + " AS v WHERE " + where +
                          " AND not_for_sale = 0 ORDER BY COALESCE(date_received, ''), lot_id";
  db::Params args = std::move(src.args);
  args.insert(args.end(), where_args.begin(), where_args.end());
  std::vector<LotRecord> out;
  try {
    for (const auto& row : conn.execute(sql, args).fetchall()) {
      LotRecord rec = row.to_map();
      double left = presale_left(rec);
      bool open = presale_open(rec);
      rec.set("vials_available", left == static_cast<double>(static_cast<int64_t>(left))
                                     ? Value(static_cast<int64_t>(left))
                                     : Value(left));
      rec.set("presale", Value(1));
      rec.set("presale_open", Value(open));
      out.push_back(std::move(rec));
    }
  } catch (const db::OperationalError&) {
    return {};
  }
  return out;
}

std::vector<LotRecord> sellable_lots(db::Connection& conn, const PickQuery& q) {
  std::string where = "status NOT IN (" + db::placeholders(vocab::NON_SELLABLE_STATUSES.size()) + ")";
  db::Params where_args;
  for (const auto& s : vocab::NON_SELLABLE_STATUSES) where_args.emplace_back(s);
  Range fresh = past_expiry_sql(conn);
  where += fresh.sql;
  where_args.insert(where_args.end(), fresh.args.begin(), fresh.args.end());
  if (q.holder) {
    where += " AND holder = ? AND COALESCE(owned_by_holder, 0) = 0";
    where_args.emplace_back(*q.holder);
  } else {
    where += " AND holder IS NULL";
  }
  if (!q.sku.empty()) {
    where += " AND sku = ?";
    where_args.emplace_back(q.sku);
  }
  if (q.store) {
    where += " AND (store_id IS NULL OR store_id = ?)";
    where_args.emplace_back(*q.store);
  }
  // The kept lots when they are current; else the lots named first from the
  // lots table, so the figures are worked out for the sellable lots alone: a
  // business that has traded for years holds far more sold-out lots than
  // open ones.
  const std::string kept = db::kept_source(conn, "v_lot");
  LotSource src = !kept.empty() ? LotSource{"", kept, {}} : lots_meeting(conn, where, where_args);
  std::string sql = src.head + "SELECT " + (q.columns.empty() ? std::string("*") : q.columns) + " FROM " + src.from +
                    " AS v_lot WHERE " + where + " AND not_for_sale = 0";
  db::Params args = std::move(src.args);
  args.insert(args.end(), where_args.begin(), where_args.end());
  // Only a known key reaches the SQL text: the stored setting never does.
  sql += " ORDER BY status = 'Reserved', ";
  sql += LOT_ORDER(known_method(conn, q.method))->str();
  std::vector<LotRecord> out;
  for (const auto& row : conn.execute(sql, args).fetchall()) out.push_back(row.to_map());
  if (!q.holder)
    for (auto& rec : presale_lots(conn, q.sku, q.store)) out.push_back(std::move(rec));
  return out;
}

std::optional<LotRecord> pick_lot(db::Connection& conn, const PickQuery& q) {
  PickQuery ask = q;
  ask.method = known_method(conn, q.method);
  if (*ask.method == "manual") {
    if (!q.holder) return std::nullopt;
    ask.method = "fifo";
  }
  for (auto& lot : sellable_lots(conn, ask))
    if (count(lot, "vials_available") > 0 && picks_itself(lot)) return std::move(lot);
  return std::nullopt;
}

bool picks_itself(const LotRecord& lot) { return lot.get("status") != Value("Reserved"); }

std::optional<LotRecord> fifo_lot(db::Connection& conn, std::string_view sku) {
  return pick_lot(conn, {std::string(sku), "fifo", std::nullopt, std::nullopt});
}

}  // namespace kr::calc
