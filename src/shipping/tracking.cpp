#include "coa_share/coa_share.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "helpers/helpers.h"
#include "shipping/batch.h"
#include "shipping/carriers.h"
#include "shipping/shipping.h"

namespace kr::shipping {

const char* const DEFAULT_SUBJECT = "Your order {order} has shipped";
const char* const DEFAULT_BODY =
    "Hi {first_name},\n"
    "\n"
    "Your order {order} shipped on {ship_date} by {carrier}.\n"
    "Tracking number: {tracking}\n"
    "{tracking_link}\n"
    "\n"
    "What's in the box: {items}\n"
    "\n"
    "Thank you,\n"
    "{company}";
// These names must match the keys set in tracking_email; one without a value there would stay in
// the email as typed.
const std::vector<std::string> PLACEHOLDERS = {"first_name", "name",          "order", "ship_date",   "carrier",
                                               "tracking",   "tracking_link", "items", "lab_results", "company"};

namespace {

// Runs of three or more line feeds become two; blank edges go; one line
// feed ends the text.
std::string tidy(const std::string& body) {
  std::string out;
  size_t feeds = 0;
  for (char c : body) {
    if (c == '\n') {
      // Any character other than a line feed restarts the count. In the default body an empty
      // {tracking_link} leaves three feeds in a row, and this brings them back to two.
      if (++feeds > 2) continue;
    } else {
      feeds = 0;
    }
    out += c;
  }
  return text::strip(out) + "\n";
}

}  // namespace

std::string fill(const Value& tpl, const Map& values) {
  if (tpl.is_none()) return "";
  return text::fill_names(tpl.str(), [&](std::string_view name) -> std::optional<std::string> {
    const Value* v = values.find(name);
    // An unknown name returns nothing, which leaves the placeholder standing; a known name with an
    // empty value is replaced by empty text.
    if (!v) return std::nullopt;
    return v->text_or_empty();
  });
}

Value _longdate(const Value& iso) {
  if (iso.is_none()) return iso;
  return helpers::f_longdate(iso);
}

Map tracking_email(db::Connection& conn, const Value& order, const Value& customer, const Map& meta,
                   const std::vector<db::Row>* lines, const std::map<std::string, std::string>* lab_links) {
  // Declared outside the block below because `lines` may point at it for the rest of the function.
  std::vector<db::Row> read;
  // Noted before `lines` is redirected, since the pointer can't tell afterwards. It is also handed
  // to page_url, where it decides whether a missing page key may be made.
  const bool read_here = lines == nullptr;
  if (read_here) {
    read = conn.execute("SELECT * FROM v_order_line WHERE order_id = ? ORDER BY line_number", {order.get("order_id")})
               .fetchall();
    lines = &read;
  }
  const std::string name = customer.get("name").text_or_empty();
  const std::vector<std::string> words = text::split(name);
  const Value ship_date = order.get("ship_date");
  // The order's own carrier comes first, then a guess from the tracking number, then "courier",
  // which still fits "shipped by".
  std::string carrier = shipping::carrier_name(order.get("carrier"))
                            .value_or(shipping::guess_carrier(order.get("tracking_number")).value_or(""));
  if (carrier.empty()) carrier = "courier";
  std::string items = items_text(*lines);
  const std::string company = meta.get("company_name").text_or_empty();
  Map values{
      {"first_name", Value(words.empty() ? std::string("there") : words.front())},
      {"name", Value(name.empty() ? std::string("there") : name)},
      {"order", Value(order.get("order_id").text_or_empty())},
      {"ship_date", Value(_longdate(ship_date.truthy() ? ship_date : Value(clock::today())).text_or_empty())},
      {"carrier", Value(carrier)},
      {"tracking", Value(order.get("tracking_number").text_or_empty())},
      {"tracking_link", Value(tracking_url(order.get("carrier"), order.get("tracking_number")).value_or(""))},
      {"items", Value(items.empty() ? std::string("your items") : items)},
      {"lab_results", Value("")},
      {"company", Value(company.empty() ? std::string("us") : company)},
  };
  // Given links are final: an order not among them keeps an empty link and is not looked up. Their
  // keys are lower-case order ids.
  if (lab_links) {
    auto it = lab_links->find(text::lower(order.get("order_id").text_or_empty()));
    if (it != lab_links->end()) values.set("lab_results", Value(it->second));
  } else {
    // A failure here costs only the link. It is logged, and the email goes on with the empty value
    // already in the map.
    try {
      values.set("lab_results",
                 Value(coa_share::page_url(conn, order.get("order_id").text_or_empty(), read_here).value_or("")));
    } catch (const std::exception& e) {
      log::warning(std::string("lab-results link left out of a tracking email: ") + e.what());
    }
  }
  const std::string subject_tpl = meta.get("ship_email_subject").text_or_empty();
  const std::string body_tpl = meta.get("ship_email_body").text_or_empty();
  const std::string subject = fill(Value(subject_tpl.empty() ? DEFAULT_SUBJECT : subject_tpl), values);
  // Tidying comes after filling, because it is the empty values that leave surplus blank lines.
  const std::string body = tidy(fill(Value(body_tpl.empty() ? DEFAULT_BODY : body_tpl), values));
  const std::string to = customer.get("email").text_or_empty();
  // Quoting keeps an ampersand or line feed in the subject or body from breaking the link apart.
  const std::string mailto = "mailto:" + text::url_quote(to, "@") + "?subject=" + text::url_quote(subject, "/") +
                             "&body=" + text::url_quote(body, "/");
  return Map{{"to", Value(to)}, {"subject", Value(subject)}, {"body", Value(body)}, {"mailto", Value(mailto)}};
}

void mark_tracking_emailed(db::Connection& conn, const std::string& order_id) {
  // Emailing again replaces the earlier time.
  conn.execute("UPDATE orders SET tracking_emailed_at = ? WHERE order_id = ?",
               {Value(clock::now_iso()), Value(order_id)});
}

}  // namespace kr::shipping
