// The sales people's records, their commission code and their store.
#include <algorithm>

#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "sales/sales.h"
#include "stores/stores.h"

namespace kr::sales {

namespace {

Value or_null(const std::string& s) { return s.empty() ? Value() : Value(s); }

}  // namespace

const std::vector<std::pair<std::string, std::string>>& MODES() {
  static const std::vector<std::pair<std::string, std::string>> modes{
      {"commission", "Your sale, they earn commission"},
      {"consign", "They owe you as they sell"},
      {"upfront", "They pay you up front"},
  };
  return modes;
}

const Map& MODE_NAMES() {
  static const Map names = [] {
    Map m;
    for (const auto& [k, v] : MODES()) m.set(k, Value(v));
    return m;
  }();
  return names;
}

const Map& MY_MODE_NAMES() {
  static const Map names{{"commission", Value("You earn commission on what you sell")},
                         {"consign", Value("You pay as you sell")},
                         {"upfront", Value("You pay up front for your stock")}};
  return names;
}

bool movable_mode(std::string_view mode) { return MODE_NAMES().contains(std::string(mode)); }

bool priced_mode(std::string_view mode) { return mode == "consign" || mode == "upfront"; }

std::optional<Map> person(db::Connection& conn, int64_t person_id) {
  auto row = conn.execute("SELECT * FROM sales_people WHERE id = ?", {Value(person_id)}).fetchone();
  if (!row) return std::nullopt;
  return std::move(*row).to_map();
}

int64_t add_person(db::Connection& conn, const NewPerson& p) {
  const std::string name = text::strip(p.name);
  if (name.empty()) throw MoveError("Type the sales person's name.");
  if (!MODE_NAMES().contains(p.money_mode)) throw MoveError("Choose how the money works for this person.");
  Value price_list = p.price_list_id;
  if (price_list.is_text() && text::strip(price_list.text()).empty()) price_list = Value();
  auto cur = conn.execute(
      "INSERT INTO sales_people (name, email, phone, money_mode, price_list_id, notes, active, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, 1, ?)",
      {Value(name), or_null(p.email), or_null(p.phone), Value(p.money_mode), price_list, or_null(p.notes),
       Value(clock::now_iso())});
  const int64_t id = cur.lastrowid();
  if (p.money_mode == "commission") set_commission(conn, id, p.commission_type, p.commission_value, p.rep_pays);
  return id;
}

void set_commission(db::Connection& conn, int64_t person_id, const std::string& commission_type, double value,
                    bool rep_pays) {
  const std::string type = commission_type == "per_vial" ? "per_vial" : "percent";
  value = std::max(0.0, value);
  if (type == "percent" && value > 100) throw MoveError("Commission must be between 0 and 100%.");
  auto p = person(conn, person_id);
  if (!p) throw MoveError("There's no such sales person.");
  const std::string name = p->get("name").text_or_empty();

  std::string affiliate = p->get("affiliate_id").text_or_empty();
  if (affiliate.empty() ||
      !conn.execute("SELECT 1 FROM affiliates WHERE affiliate_id = ?", {Value(affiliate)}).fetchone()) {
    if (affiliate.empty()) affiliate = db::next_id(conn, "affiliates", "affiliate_id", "A-", 3);
    conn.execute(
        "INSERT INTO affiliates (affiliate_id, name, email, phone, status, notes) VALUES (?, ?, ?, ?, 'Active', ?)",
        {Value(affiliate), Value(name), p->get("email"), p->get("phone"),
         Value("Sales person (their sign-in sells their own stock)")});
  }

  // Their own code stays theirs unless another affiliate has come to own it.
  std::string code = p->get("promo_code").text_or_empty();
  if (!code.empty()) {
    auto owner = conn.execute("SELECT affiliate_id FROM promo_codes WHERE code = ?", {Value(code)}).fetchone();
    if (owner && !(*owner)[0].is_none() && text::lower((*owner)[0].str()) != text::lower(affiliate)) code.clear();
  }
  if (code.empty()) {
    const std::string base = "REP-" + std::to_string(person_id);
    code = base;
    for (int n = 2; conn.execute("SELECT 1 FROM promo_codes WHERE code = ?", {Value(code)}).fetchone(); ++n)
      code = base + "-" + std::to_string(n);
  }
  const Value pct = type == "percent" ? Value(value) : Value();
  const Value per_vial = type == "per_vial" ? Value(value) : Value();
  const Value pays(int64_t{rep_pays ? 1 : 0});
  if (conn.execute("SELECT 1 FROM promo_codes WHERE code = ?", {Value(code)}).fetchone()) {
    conn.execute(
        "UPDATE promo_codes SET affiliate_id = ?, commission_type = ?, commission_pct = ?, commission_per_vial = ?, "
        "rep_pays_discount = ?, active = 1 WHERE code = ?",
        {Value(affiliate), Value(type), pct, per_vial, pays, Value(code)});
  } else {
    conn.execute(
        "INSERT INTO promo_codes (code, affiliate_id, discount_type, discount_value, commission_type, commission_pct, "
        "commission_per_vial, rep_pays_discount, active, notes) VALUES (?, ?, 'none', 0, ?, ?, ?, ?, 1, ?)",
        {Value(code), Value(affiliate), Value(type), pct, per_vial, pays,
         Value(name + "'s own code: on every order they make")});
  }
  conn.execute("UPDATE sales_people SET affiliate_id = ?, promo_code = ? WHERE id = ?",
               {Value(affiliate), Value(code), Value(person_id)});
}

void set_store(db::Connection& conn, int64_t person_id, const std::string& store_id) {
  std::optional<int64_t> sid = num::parse_int(store_id);
  if (sid && !conn.execute("SELECT 1 FROM woo_stores WHERE id = ? AND active = 1", {Value(*sid)}).fetchone())
    sid.reset();
  if (sid) {
    List other = conn.execute(
                         "SELECT lot_id FROM v_lot WHERE holder = ? AND vials_on_hand > 0 AND store_id IS NOT NULL "
                         "AND store_id <> ? ORDER BY lot_id LIMIT 4",
                         {Value(person_id), Value(*sid)})
                     .fetchall_values();
    if (!other.empty()) {
      std::vector<std::string> ids;
      for (const auto& r : other) ids.push_back(r.get("lot_id").text_or_empty());
      throw MoveError("they hold stock sold under another store (" + text::join(ids, ", ") +
                      "). Move it back first, then choose " + stores::store_name(conn, *sid) + ".");
    }
  }
  conn.execute("UPDATE sales_people SET store_id = ? WHERE id = ?", {sid ? Value(*sid) : Value(), Value(person_id)});
}

std::pair<double, double> owed_by(db::Connection& conn, const Map& p) {
  const Value customer = p.get("customer_id");
  if (customer.text_or_empty().empty()) return {0.0, 0.0};
  auto row = conn.execute(
                     "SELECT COALESCE(SUM(balance_due), 0), COALESCE(SUM(amount_paid), 0) FROM v_order "
                     "WHERE customer_id = ? AND status <> 'Cancelled'",
                     {customer})
                 .fetchone();
  return {(*row)[0].as_real(), (*row)[1].as_real()};
}

bool own_sales_on(db::Connection& conn, const std::optional<Map>& p) {
  if (!p) return false;
  if (p->get("money_mode").text_or_empty() != "commission") return true;
  const Value id = p->get("id");
  return conn
      .execute(
          "SELECT EXISTS (SELECT 1 FROM lots WHERE holder = ? AND owned_by_holder = 1) "
          "OR EXISTS (SELECT 1 FROM own_sales WHERE sales_person_id = ?)",
          {id, id})
      .scalar()
      .truthy();
}

List held_lots(db::Connection& conn, int64_t person_id, bool with_stock) {
  return conn
      .execute(with_stock ? "SELECT * FROM v_lot WHERE holder = ? AND vials_on_hand > 0 ORDER BY date_received, lot_id"
                          : "SELECT * FROM v_lot WHERE holder = ? ORDER BY date_received, lot_id",
               {Value(person_id)})
      .fetchall_values();
}

List lots_they_can_get(db::Connection& conn, int64_t person_id) {
  auto p = person(conn, person_id);
  const Value store = p ? p->get("store_id") : Value();
  std::string sql =
      "SELECT lot_id, sku, product_name, vials_available, store_id FROM v_lot WHERE holder IS NULL AND status IN (" +
      db::placeholders(3) + ") AND vials_available > 0";
  db::Params params{Value("Available"), Value("Reserved"), Value("Sold Out")};
  if (!store.is_none()) {
    sql += " AND (store_id IS NULL OR store_id = ?)";
    params.push_back(store);
  }
  sql += " ORDER BY sku, lot_id";
  return conn.execute(sql, params).fetchall_values();
}

std::vector<std::string> open_commission_orders(db::Connection& conn, int64_t person_id) {
  std::vector<std::string> ids;
  for (const auto& r : conn.execute("SELECT order_id FROM orders WHERE sales_person_id = ? AND status = 'Pending' "
                                    "AND ship_date IS NULL ORDER BY order_id",
                                    {Value(person_id)})
                           .fetchall())
    ids.push_back(r[0].text_or_empty());
  return ids;
}

}  // namespace kr::sales
