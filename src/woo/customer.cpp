// The customer of a store order: checkout handles, the look-alike set and
// finding or adding the customer.
#include "woo/customer.h"

#include "calc/customers/blocked.h"
#include "calc/money/guards.h"
#include "core/json.h"
#include "core/re.h"
#include "core/text.h"
#include "db/db.h"
#include "stores/customers.h"
#include "stores/settings.h"
#include "stores/woo.h"
#include "woo/payment.h"

namespace kr::woo {

namespace {

// Finds or adds the customer behind a store order and gathers the contact handles and details that
// go with them. _customer drives it: the account link is tried first, then the e-mail, then the
// check against blocked customers, and only then is a new row added. The look-alike ids are kept
// as a JSON array in the store's meta, so an order let through once skips that check later.
// Details that could be followed go to a watcher held for each thread.
constexpr std::string_view LOOKALIKE_OK = "woo_lookalike_ok";

// Held per thread, so a watcher set on one thread sees no hand-over made on another.
thread_local DetailsWatcher details_watcher;

// A key that isn't text is written as JSON, so the number 5 becomes "5", and a null key becomes
// the empty text.
std::string key_text(const Json& k) {
  if (k.is_string()) return k.get<std::string>();
  if (k.is_null()) return {};
  return json::dumps(k);
}

Value text_or_null(const std::string& s) { return s.empty() ? Value() : Value(s); }

}  // namespace

std::optional<std::string> store_contact(const Json& w, std::string_view app) {
  Json meta = Json::object();
  // Keys are lowered before they are stored, so "Telegram" and "telegram" share one entry and the
  // later one in the list wins.
  if (const Json& md = field(w, "meta_data"); md.is_array())
    for (const auto& e : md)
      if (e.is_object()) meta[text::lower(key_text(field(e, "key")))] = field(e, "value");
  Json found;
  if (auto it = meta.find(std::string(app)); it != meta.end() && json::truthy(*it)) found = *it;
  // An empty value counts as not given, so a blank field named after the app doesn't stop the
  // search. For telegram, "billing_telegram" matches here while "_billing_telegram" is passed over
  // as hidden.
  if (!json::truthy(found)) {
    const std::string suffix = "_" + std::string(app);
    for (const auto& [k, v] : meta.items())
      if (text::ends_with(k, suffix) && !text::starts_with(k, "_")) {
        found = v;
        break;
      }
  }
  if (!json::truthy(found))
    if (auto it = meta.find("contact"); it != meta.end() && it->is_object()) found = field(*it, app);
  return calc::contact_value(Value::from_json(found));
}

std::optional<std::string> store_telegram(const Json& w) { return store_contact(w, "telegram"); }

Map store_contacts(const Json& w) {
  Map out;
  for (auto app : calc::CONTACT_APPS) {
    auto v = store_contact(w, app);
    out.set(std::string(app), v ? Value(*v) : Value());
  }
  return out;
}

// Despite the name, the handles of all the contact apps are passed on, not only Telegram's.
int64_t fill_telegram(db::Connection& conn, const std::string& cid, const Json& w) {
  return calc::fill_contacts(conn, Value(cid), Value(store_contacts(w)));
}

// Ids are held as id_key texts, the same form _customer looks them up in, so a numeric and a text
// id can be compared.
std::set<std::string> lookalike_ok(db::Connection& conn) {
  std::set<std::string> ids;
  const Value raw = db::get_meta(conn, stores::_mkey(conn, LOOKALIKE_OK));
  if (!raw.is_string() || raw.str().empty()) return ids;
  auto parsed = json::parse(raw.str());
  if (!parsed || !parsed->is_array()) return ids;
  for (const auto& v : *parsed) ids.insert(id_key(v));
  return ids;
}

void allow_lookalike(db::Connection& conn, const Json& woo_id) {
  std::set<std::string> ids = lookalike_ok(conn);
  // The set drops duplicates, so allowing the same order twice changes nothing.
  ids.insert(id_key(woo_id));
  Json arr = Json::array();
  for (const auto& id : ids) arr.push_back(id);
  db::set_meta(conn, stores::_mkey(conn, LOOKALIKE_OK), Value(json::dumps(arr)));
}

std::optional<int64_t> _account_id(const Json& w) {
  auto t = json::id_text(field(w, "customer_id"));
  if (!t) return std::nullopt;
  // std::stoll throws on text that isn't a number and on one too large for 64 bits; both count as
  // no account.
  try {
    const int64_t id = std::stoll(*t);
    return id == 0 ? std::nullopt : std::optional<int64_t>(id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Map _details(const Json& w) {
  const Map a = _addr(w);
  Map out;
  out.set("name", Value(_typed_name(w)));
  for (const char* f :
       {"email", "phone", "address_line1", "address_line2", "city", "postal_code", "ship_to_state", "country"})
    out.set(f, a.get(f));
  return out;
}

std::string _source(const Json& w) {
  if (text::starts_with(id_key(field(w, "id")), "customer ")) return "WooCommerce account";
  return "WooCommerce order #" + order_number(w);
}

std::optional<std::string> _when(const Json& w) {
  // Only the start is checked, down to the minutes, so a value without seconds passes too.
  // "2024-05-01T10:20:30Z" is then cut to "2024-05-01T10:20:30".
  static const re::Pattern moment(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d)", re::ASCII);
  for (const char* f : {"date_modified_gmt", "date_created_gmt"}) {
    const std::string v = text_field(w, f);
    if (moment.contains(v)) return v.substr(0, 19);
  }
  return std::nullopt;
}

int64_t store_details(db::Connection&, const DetailsHandOver& handover) {
  if (details_watcher) details_watcher(handover);
  return 0;
}

// Handing back the earlier watcher lets a caller put it back when done.
DetailsWatcher watch_store_details(DetailsWatcher watcher) {
  DetailsWatcher before = std::move(details_watcher);
  details_watcher = std::move(watcher);
  return before;
}

// The steps run from the surest match to the weakest. A result with a problem means no order may
// be made, and its id is set only when the customer found is blocked.
CustomerResult _customer(db::Connection& conn, const Json& w, bool history) {
  const Map a = _addr(w);
  const auto account = _account_id(w);
  const int64_t sid = stores::_sid(conn);
  const std::string business(BUSINESS_CUSTOMER);

  std::optional<db::Row> found;
  bool by_email = false;
  // The business filter applies to linked accounts too: a link to a sales person's customer who
  // isn't blocked finds nothing here, and the search goes on by e-mail.
  if (account) {
    found = conn.execute(
                    "SELECT c.customer_id, c.status, c.name, m.by_email FROM woo_customer_map m "
                    "JOIN customers c ON c.customer_id = m.customer_id "
                    "WHERE m.store_id = ? AND m.woo_customer_id = ? AND " +
                        business,
                    {Value(sid), Value(*account)})
                .fetchone();
    by_email = found && (*found)[3].truthy();
  }
  const std::string email = a.get("email").str();
  if (!found && !email.empty()) {
    // The comparison with 'Blocked' gives 1 or 0, so descending order puts a blocked customer
    // first when several share the address; the lowest customer_id settles the rest.
    found = conn.execute("SELECT customer_id, status, name FROM customers WHERE lower(email) = ? AND email <> '' AND " +
                             business + " ORDER BY status = 'Blocked' DESC, customer_id LIMIT 1",
                         {Value(text::lower(text::strip(email)))})
                .fetchone();
    if (found) {
      // The last argument marks the link as made by e-mail; later orders read it back as by_email
      // and stay unconfirmed.
      stores::_link_account(conn, account, (*found)[0].str(), true);
      by_email = true;
    }
  }
  const Map details = _details(w);
  if (found) {
    const std::string cid = (*found)[0].str();
    // Tested before anything is filled or handed over, so a blocked customer's handles and details
    // stay as they are.
    if ((*found)[1].text_or_empty() == "Blocked")
      return {cid, (*found)[2].text_or_empty() + " is blocked, so no orders are made for them.", false};
    // A match resting on the e-mail alone gets no handles, since it is unconfirmed. The hand-over
    // below still happens for it, but carries by_email as note_only.
    if (!by_email) fill_telegram(conn, cid, w);
    if (!history && stores::customer_mode(stores::_meta(conn)) == "update")
      store_details(conn, {cid, details, _source(w), _when(w), by_email});
    return {cid, std::nullopt, false};
  }

  const std::string name = a.get("name").str();
  if (name.empty()) return {std::nullopt, "The store order has no customer name or email.", false};

  // Past orders skip this check, as do orders whose id is in the let-through set.
  if (!history && !lookalike_ok(conn).contains(id_key(field(w, "id")))) {
    Map candidate;
    for (const char* f : {"name", "email", "phone", "address_line1", "postal_code", "city"}) candidate.set(f, a.get(f));
    for (const auto& m : calc::blocked_matches(conn, candidate)) {
      // A weak match doesn't hold the order back; the first stronger one does, and its reasons are
      // put into the message.
      if (m.level == "weak") continue;
      return {std::nullopt,
              std::string(LOOKALIKE) + m.customer["name"].text_or_empty() + ", who is blocked (" +
                  text::join(m.reasons, ", ") + "). If it isn't them, choose Not them to bring it in.",
              false};
    }
  }

  const std::string cid = db::next_id(conn, "customers", "customer_id", "C-", 3);
  Map row{{"customer_id", Value(cid)}};
  // Blank fields are stored as NULL rather than as empty text.
  for (const char* f :
       {"name", "email", "phone", "address_line1", "address_line2", "city", "postal_code", "ship_to_state", "country"})
    row.set(f, text_or_null(a.get(f).str()));
  // Any company name at checkout makes the customer B2B.
  row.set("customer_type", Value(a.get("company").str().empty() ? "Individual" : "B2B"));
  row.set("status", Value("Active"));
  for (const auto& [app, v] : store_contacts(w)) row.set(app, v);
  row.set("notes", Value("Added from WooCommerce order #" + order_number(w)));
  db::insert(conn, "customers", row);
  // The link comes after the insert because it names the new row. It is marked as not made by
  // e-mail, so the next order through this account counts as confirmed.
  stores::_link_account(conn, account, cid, false);
  store_details(conn, {cid, details, _source(w), _when(w), false});
  return {cid, std::nullopt, true};
}

}  // namespace kr::woo
