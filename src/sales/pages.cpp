// The readers and writers behind the sales people pages.
#include "sales/pages.h"

#include "access/access.h"
#include "calc/customers/blocked.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "sales/sales.h"
#include "sales/shipments.h"
#include "stores/stores.h"
#include "vocab/vocab.h"

namespace kr::sales {

namespace {

Value pair_value(const Value& a, const Value& b) { return Value::tuple({a, b}); }

// Keeps the order of owed_by's pair: what is owed first, then what is paid.
Value owed_value(const std::pair<double, double>& owed) { return pair_value(Value(owed.first), Value(owed.second)); }

// Gives (key, label) pairs in the order of MODES, which a map wouldn't promise to its reader.
Value modes_value() {
  List out;
  for (const auto& [k, v] : MODES()) out.push_back(pair_value(Value(k), Value(v)));
  return Value(std::move(out));
}

Value priced_modes_value() {
  List out;
  for (const char* m : PRICED_MODES) out.push_back(Value(m));
  return Value(std::move(out));
}

List price_lists(db::Connection& conn) {
  return conn.execute("SELECT id, name FROM price_lists ORDER BY name").fetchall_values();
}

// An empty or null key gives nothing without running the query, so a person with no code or
// affiliate costs no lookup. The SQL must have exactly one placeholder, for the key.
Value row_or_none(db::Connection& conn, const char* sql, const Value& key) {
  if (key.text_or_empty().empty()) return Value();
  auto row = conn.execute(sql, {key}).fetchone();
  return row ? std::move(*row).to_value() : Value();
}

// Form fields left blank or holding only spaces are stored as null, not as empty text.
Value trimmed_or_null(const std::string& s) {
  std::string t = text::strip(s);
  return t.empty() ? Value() : Value(std::move(t));
}

}  // namespace

// Joins the stock, affiliate, order and sign-in figures in one query, then works out separately
// what each person owes.
Map people_page(db::Connection& conn) {
  // The affiliate is left-joined, so earned, pending and owed are null for a person without one.
  // Cancelled orders aren't counted, and LIMIT 1 picks a single sign-in when a person has several
  // active ones.
  List people = conn.execute(
                        "SELECT sp.*, (SELECT COALESCE(SUM(v.vials_on_hand), 0) FROM v_lot v WHERE v.holder = sp.id) "
                        "AS vials_held, a.earned, a.pending, a.owed, (SELECT COUNT(*) FROM orders o WHERE "
                        "o.sales_person_id = sp.id AND o.status <> 'Cancelled') AS order_count, (SELECT u.username "
                        "FROM users u WHERE u.sales_person_id = sp.id AND u.active = 1 LIMIT 1) AS sign_in FROM "
                        "sales_people sp LEFT JOIN v_affiliate a ON a.affiliate_id = sp.affiliate_id ORDER BY "
                        "sp.active DESC, sp.name")
                    .fetchall_values();
  Map owes;
  // Runs before the rows are moved into the result below. This owed figure is the person's debt to
  // the business, apart from the affiliate's owed column in the row.
  for (const auto& row : people) owes.set(Map::key_name(row.get("id")), Value(owed_by(conn, row.as_map()).first));
  return Map{{"people", Value(std::move(people))},
             {"modes", modes_value()},
             {"owes", Value(std::move(owes))},
             {"priced_modes", priced_modes_value()},
             {"price_lists", Value(price_lists(conn))}};
}

// Gathers the page from many small reads keyed on the person's id, so p has to be a saved row with
// an integer id.
Map person_page(db::Connection& conn, const Map& p, bool admin) {
  const Value pid = p.get("id");
  const int64_t id = pid.as_int();
  const std::string mode = p.get("money_mode").text_or_empty();
  Map out;
  out.set("p", Value(p));
  // The row's promo_code is the key; a person without a code gets none here.
  out.set("code", row_or_none(conn, "SELECT * FROM promo_codes WHERE code = ?", p.get("promo_code")));
  List moves =
      conn.execute("SELECT * FROM stock_moves WHERE sales_person_id = ? ORDER BY date DESC, id DESC LIMIT 50", {pid})
          .fetchall_values();
  out.set("modes", modes_value());
  out.set("mode_names", Value(MODE_NAMES()));
  out.set("movable", Value(movable_mode(mode)));
  out.set("held", Value(held_lots(conn, id)));
  // Maps a lot to the shipment it came in on. Lines with no person_lot yet are left out, as there
  // is no lot to key them by.
  Map from_ship;
  for (const auto& r :
       conn.execute("SELECT l.person_lot, l.shipment_id FROM inbound_lines l JOIN inbound_shipments s ON "
                    "s.id = l.shipment_id WHERE s.sales_person_id = ? AND l.person_lot IS NOT NULL",
                    {pid})
           .fetchall())
    from_ship.set(r[0].text_or_empty(), r[1]);
  out.set("from_ship", Value(std::move(from_ship)));
  out.set("sources", Value(lots_they_can_get(conn, id)));
  List stores;
  for (const auto& [sid, name] : stores::store_choices(conn)) stores.push_back(pair_value(Value(sid), Value(name)));
  out.set("stores", Value(std::move(stores)));
  const Value store = p.get("store_id");
  // A person with no store gets none here instead of a name lookup on a null id.
  out.set("works_for", store.is_int() ? Value(stores::store_name(conn, store.as_int())) : Value());
  // Undoing an up-front move takes the checks of the stock library's undo,
  // which this program doesn't have yet: no move is offered for undoing
  // until then, rather than one whose undo might leave the books wrong.
  (void)admin;
  out.set("undoable", Value(List{}));
  out.set("moves", Value(std::move(moves)));
  out.set("aff", row_or_none(conn, "SELECT * FROM v_affiliate WHERE affiliate_id = ?", p.get("affiliate_id")));
  out.set("sign_ins",
          Value(conn.execute("SELECT username, active FROM users WHERE sales_person_id = ? ORDER BY username", {pid})
                    .fetchall_values()));
  out.set("ships", Value(shipments_of(conn, id)));
  out.set("ship_products", Value(vial_products(conn)));
  out.set("kit", Value(int64_t{vocab::VIALS_PER_KIT}));
  out.set("owed", owed_value(owed_by(conn, p)));
  out.set("priced", Value(priced_mode(mode)));
  // Kept as ISO text because it is compared with decided_at as text.
  const std::string cutoff = clock::iso(clock::add_days(clock::today_day(), -30));
  // Waiting payments are shown however old they are and sort ahead of decided ones, so the limit
  // of 60 cuts decided payments first. A payment decided on the cutoff day itself is still
  // included.
  out.set("pays",
          Value(conn.execute("SELECT * FROM sales_payments WHERE sales_person_id = ? AND (status = 'waiting' OR "
                             "decided_at >= ?) ORDER BY status = 'waiting' DESC, id DESC LIMIT 60",
                             {pid, Value(cutoff)})
                    .fetchall_values()));
  out.set("price_lists", Value(price_lists(conn)));
  return out;
}

// A null not_for_sale doesn't equal 0, so such a product isn't offered.
List vial_products(db::Connection& conn) {
  return conn
      .execute(
          "SELECT sku, product_name, kit_size FROM products WHERE not_for_sale = 0 AND product_type = 'Vial' ORDER BY "
          "product_name COLLATE NOCASE")
      .fetchall_values();
}

// Works from two states: p is the row before the save and s is what the form asks for. The changes
// of mode and of active are found by comparing them, so p must be read before anything is updated.
void save_settings(db::Connection& conn, const Map& p, const Settings& s) {
  const std::string name = text::strip(s.name);
  if (name.empty()) throw MoveError("type the sales person's name.");
  const std::string was = p.get("money_mode").text_or_empty();
  // An unknown mode falls back to the stored one, so a bad form value can't change how the
  // person's money works.
  const std::string mode = MODE_NAMES().contains(s.money_mode) ? s.money_mode : was;
  const Value pid = p.get("id");
  // Checked before the update, so a refusal here leaves the row as it was.
  if (was == "commission" && mode != "commission") {
    const auto open = open_commission_orders(conn, pid.as_int());
    if (!open.empty()) {
      const bool one = open.size() == 1;
      // At most 8 order ids are named. With 10 open orders the message gives the count 10, lists 8
      // and ends with "and more"; with exactly 8 it lists them all.
      std::vector<std::string> shown(open.begin(), open.begin() + static_cast<long>(std::min<size_t>(open.size(), 8)));
      throw MoveError(name + " still has " + std::to_string(open.size()) + " open order" + (one ? "" : "s") +
                      " on commission (" + text::join(shown, ", ") + (open.size() > 8 ? " and more" : "") +
                      "). Send or cancel " + (one ? "it" : "them") + " first, then switch them to \"" +
                      MODE_NAMES().get(mode).text_or_empty() + "\".");
    }
  }
  conn.execute(
      "UPDATE sales_people SET name = ?, email = ?, phone = ?, money_mode = ?, price_list_id = ?, active = ?, "
      "notes = ? WHERE id = ?",
      {Value(name), trimmed_or_null(s.email), trimmed_or_null(s.phone), Value(mode), trimmed_or_null(s.price_list_id),
       Value(int64_t{s.active ? 1 : 0}), trimmed_or_null(s.notes), pid});
  // Staying on commission goes through here as well, so changed commission terms are saved along
  // with the settings.
  if (mode == "commission") {
    set_commission(conn, pid.as_int(), s.commission_type, s.commission_value, s.rep_pays);
  } else if (!p.get("promo_code").text_or_empty().empty()) {
    // The code is switched off, not deleted, and the person keeps their link to it.
    conn.execute("UPDATE promo_codes SET active = 0 WHERE code = ?", {p.get("promo_code")});
  }
  // An absent store_id leaves the store alone. Empty text is not absent: it is still handed to
  // set_store.
  if (s.store_id) set_store(conn, pid.as_int(), Value(*s.store_id));
  // Acts only on the change from on to off. Saving a person who was already off ends no sessions.
  if (p.get("active").truthy() && !s.active) {
    for (const auto& r : conn.execute("SELECT id FROM users WHERE sales_person_id = ?", {pid}).fetchall())
      access::end_sessions(conn, r[0].as_int());
  }
}

// Builds the person's own view from their row; like person_page it needs a saved row with its id.
Map my_home(db::Connection& conn, const Map& p) {
  const Value pid = p.get("id");
  const std::string mode = p.get("money_mode").text_or_empty();
  Map out;
  out.set("p", Value(p));
  // Uses the wording addressed to the person, not the owner's wording from MODE_NAMES.
  out.set("mode_name", MY_MODE_NAMES().get(mode));
  out.set("owed", owed_value(owed_by(conn, p)));
  // Counts available vials, while the owner's list in people_page counts vials on hand, so the two
  // figures can differ. COALESCE turns holding nothing into 0.
  out.set("vials",
          conn.execute("SELECT COALESCE(SUM(vials_available), 0) FROM v_lot WHERE holder = ?", {pid}).scalar());
  out.set("open_orders",
          Value(conn.execute("SELECT * FROM v_order WHERE order_id IN (SELECT order_id FROM orders WHERE "
                             "sales_person_id = ?) AND status NOT IN ('Cancelled', 'Delivered', 'Refunded') "
                             "ORDER BY order_date DESC",
                             {pid})
                    .fetchall_values()));
  // Only a person on commission may start an order from here.
  out.set("can_start", Value(mode == "commission"));
  out.set("aff", row_or_none(conn, "SELECT * FROM v_affiliate WHERE affiliate_id = ?", p.get("affiliate_id")));
  return out;
}

List my_customers(db::Connection& conn, int64_t person_id) {
  return conn.execute("SELECT * FROM customers WHERE sales_person_id = ? ORDER BY name", {Value(person_id)})
      .fetchall_values();
}

std::optional<std::string> blocked_refusal(db::Connection& conn, const NewCustomer& c) {
  // Compared in trimmed form, so stray spaces in the form don't hide a match. Blank fields go in
  // as empty text, not null.
  Map candidate{{"name", Value(text::strip(c.name))},
                {"email", Value(text::strip(c.email))},
                {"phone", Value(text::strip(c.phone))},
                {"address_line1", Value(text::strip(c.address_line1))},
                {"postal_code", Value(text::strip(c.postal_code))},
                {"city", Value(text::strip(c.city))}};
  // The first hit that isn't weak decides the refusal, and later hits aren't looked at. Weak hits
  // are skipped, so a customer with nothing but weak matches may be added.
  for (const auto& hit : calc::blocked_matches(conn, candidate)) {
    if (hit.level == "weak") continue;
    return text::strip(c.name) + " matches a customer the business has blocked (" + text::join(hit.reasons, ", ") +
           "). If it's someone else, ask the owner to add them.";
  }
  return std::nullopt;
}

// Doesn't check for blocked customers itself; blocked_refusal has to be asked beforehand.
std::string add_customer(db::Connection& conn, int64_t person_id, const NewCustomer& c) {
  const std::string cid = db::next_id(conn, "customers", "customer_id", "C-", 3);
  db::insert(conn, "customers",
             Map{{"customer_id", Value(cid)},
                 {"name", Value(text::strip(c.name))},
                 {"email", trimmed_or_null(c.email)},
                 {"phone", trimmed_or_null(c.phone)},
                 {"address_line1", trimmed_or_null(c.address_line1)},
                 {"address_line2", trimmed_or_null(c.address_line2)},
                 {"city", trimmed_or_null(c.city)},
                 {"ship_to_state", trimmed_or_null(c.ship_to_state)},
                 {"postal_code", trimmed_or_null(c.postal_code)},
                 {"status", Value("Active")},
                 {"country", Value("US")}});
  // Ties the customer to the person in a second statement. Without it the customer would be
  // missing from my_customers and own_sale_new would refuse them.
  conn.execute("UPDATE customers SET sales_person_id = ? WHERE customer_id = ?", {Value(person_id), Value(cid)});
  return cid;
}

}  // namespace kr::sales
