/*
 * Turns one order record into a forms::Submission. Answers and labels are settled first, because
 * the contact, note and payment fields are looked up through them. Product lines follow, then
 * charge lines, each with a matching entry in item_keys. Fields of the wrong type are mostly read
 * as empty, so a partial order still gives a submission. The paid flag isn't set here: callers set
 * it on the result.
 */
#include "exchange/ezforms/order.h"

#include <map>

#include "core/num.h"
#include "core/text.h"
#include "exchange/ezforms/ezforms.h"
#include "exchange/ezforms/readers.h"
#include "exchange/ezforms/vocab.h"
#include "exchange/forms/lines.h"

namespace kr::ezforms {

namespace {

Value record_or_empty(const Value& v) { return v.is_map() ? v : Value(Map{}); }

// A field's text, "" for absent or null.
std::string text_of(const Value& v) { return v.is_none() ? std::string() : v.str(); }
// An option id that names nothing: missing, or the number 0.
bool no_option(const Value& id) { return no_id(id) || (id.is_number() && !id.is_bool() && id.as_real() == 0); }

}  // namespace

forms::Submission sub(const Value& o, const date::time_zone* tz, const std::vector<forms::CatalogRow>& catalog,
                      bool known_only) {
  // 1. Items, answers and labels.
  Value items = _json(o.get("order_items"), Value(Map{}));
  // Items may be a bare list: [a, b] is read as {"items": [a, b]}, which leaves the order without
  // custom answers or labels.
  if (items.is_list())
    items = Value(Map{{"items", items}});
  else if (!items.is_map())
    items = Value(Map{});
  const Value answers = record_or_empty(items.get("custom_fields"));
  Map labels_map;
  if (const Value l = items.get("custom_field_labels"); l.is_map()) labels_map = l.as_map();
  // The order's own label for this key wins; the default only fills a gap.
  if (!labels_map.contains(SOCIAL)) labels_map.set(std::string(SOCIAL), Value("Username (Telegram / Discord)"));
  const Value labels(std::move(labels_map));
  const Value address = record_or_empty(_json(o.get("shipping_address"), Value(Map{})));

  forms::Submission s;
  s.sid = "ez:" + o.get("id").str();
  s.date = date_of(o.get("created_at"), tz);
  s.first = squeezed(o.get("customer_name"));
  // Without a customer name the email stands in for the name, while first stays empty.
  s.name = !s.first.empty() ? s.first : text_of(o.get("customer_email"));
  s.email = text::strip(text_of(o.get("customer_email")));
  s.phone = _field(answers, labels, {"phone"}, {"whatsapp"});

  // 2. Chat handles: the social keys first, the first handle per app staying.
  std::map<std::string, std::string> handles;
  for (const auto& [key, answer] : answers.as_map()) {
    if (!text::starts_with(key, SOCIAL)) continue;
    const std::string value = text::strip(text_of(answer));
    if (value.empty()) continue;
    // What follows the SOCIAL prefix names the app: a suffix of "_Telegram" gives "telegram". A
    // key that is the prefix alone gives "", and the app is then worked out from the answer
    // itself. Other suffixes are passed over.
    const std::string app = text::lower(text::strip(key.substr(SOCIAL.size()), "_"));
    if (app.empty()) {
      if (auto got = _socials(value)) handles.emplace(got->first, got->second);
    } else if (app == "telegram" || app == "discord" || app == "whatsapp") {
      handles.emplace(app, value);
    }
  }
  Map others;
  // The social keys were read above, so their labels are left out to keep the search below to the
  // other questions.
  for (const auto& [key, label] : labels.as_map())
    if (!text::starts_with(key, SOCIAL)) others.set(key, label);
  const Value other_labels(std::move(others));
  // Only these two apps have this fallback; a Telegram handle comes from the social keys alone.
  for (const char* app : {"whatsapp", "discord"})
    if (!handles.count(app)) handles[app] = _field(answers, other_labels, {app}, {"telegram", "tg "});
  auto handle = [&](const char* app) {
    auto it = handles.find(app);
    return it == handles.end() ? std::string() : it->second;
  };
  s.telegram = handle("telegram");
  s.whatsapp = handle("whatsapp");
  s.discord = handle("discord");

  s.line1 = text_of(address.get("street"));
  s.line2 = text_of(address.get("street2"));
  s.city = text_of(address.get("city"));
  s.state = text_of(address.get("state"));
  s.zip = text_of(address.get("zip"));

  // 7. Notes, one to a line.
  std::vector<std::string> notes;
  for (std::string n : {_field(answers, labels, {"notes", "message"}),
                        _field(answers, labels, {"delivery instruction"}), text::strip(text_of(o.get("notes")))})
    if (!n.empty()) notes.push_back(std::move(n));
  s.note = text::join(notes, "\n");
  s.seller_note = squeezed(o.get("seller_notes"));
  // 8. What the buyer said they paid with.
  s.pay = _pay(answers, labels);
  // The buyer's own answer comes first, and the order's payment label is used only when there is
  // none.
  if (s.pay.empty()) s.pay = text::strip(text_of(o.get("pnl_payment_method_label")));
  s.hash = _field(answers, labels, {"hash"});
  // 3. The amount the buyer said was received.
  s.received_text = _field(answers, labels, {"payment confirmation", "amount received"});
  s.received = forms::_received(s.received_text);
  // Zero or less counts as no amount given; received_text still keeps the buyer's words.
  if (s.received && *s.received <= 0) s.received.reset();

  // 4. Product lines.
  s.item_keys.emplace();
  if (const Value list = items.get("items"); list.is_list()) {
    for (const Value& it : list.as_list()) {
      if (!it.is_map()) continue;
      const int64_t qty = _qty(it.get("quantity"));
      // A product line without a positive quantity is dropped before anything is pushed, so it
      // leaves no key behind either.
      if (qty <= 0) continue;
      const std::string name = item_name(it);
      // items and item_keys run in parallel: the key at a position belongs to the line at that
      // position. Every push here needs its push below, or all later keys shift.
      s.items.push_back(forms::Line{name, qty, _amount(it.get("price"))});
      Value option = it.get("option_id");
      // An option id the catalogue doesn't list is blanked, not refused, so the line gets a second
      // chance by name below.
      if (known_only && !no_option(option)) {
        const std::string id = option.str();
        bool listed = false;
        for (const auto& r : catalog) listed = listed || r.option_id == id;
        if (!listed) option = Value();
      }
      std::string key;
      if (!no_option(option)) {
        key = option_key(option.str());
      } else {
        const std::string low = text::lower(name);
        int found = 0;
        // A name decides the key only when exactly one row has it, ignoring letter case. With two
        // rows of the same name the choice would be a guess, so the key stays empty.
        for (const auto& r : catalog)
          if (text::lower(r.name) == low) ++found, key = r.key;
        if (found != 1) key.clear();
      }
      s.item_keys->push_back(std::move(key));
    }
  }
  // 5. Charge lines, after every product line.
  if (const Value list = o.get("shipping"); list.is_list()) {
    for (const Value& e : list.as_list()) {
      if (!e.is_map()) continue;
      int64_t qty = _qty(e.get("quantity"));
      // Unlike a product line, a charge with quantity 0 is kept and counts once.
      if (qty == 0) qty = 1;
      const Value label = e.get("label");
      const std::string base = squeezed(label.truthy() ? label : Value("Shipping"));
      std::string name = base;
      // A label that already reads as a charge is left alone; others get a prefix. Where is_charge
      // says no to "Gift wrap", an option_type of "Addon" makes it "Add-on: Gift wrap".
      if (!forms::is_charge(base))
        name = (text::lower(text_of(e.get("option_type"))) == "addon" ? "Add-on: " : "Shipping: ") + base;
      // The presence of unit_price decides, not its value: a null unit_price is still read in
      // place of price.
      const bool has_unit = e.as_map().contains("unit_price");
      s.items.push_back(forms::Line{name, qty, _amount(e.get(has_unit ? "unit_price" : "price"))});
      // Charges have no catalogue option, but the empty key keeps item_keys in step with items.
      s.item_keys->push_back("");
    }
  }
  s.total = _amount(o.get("total"));
  s.proofs = {};

  // 6. The payment fee.
  double fee = 0;
  std::vector<std::string> fee_names;
  if (const Value list = o.get("surcharges"); list.is_list()) {
    for (const Value& e : list.as_list()) {
      if (!e.is_map()) continue;
      fee += _num(e.get("amount"));
      const Value option = e.get("option"), label = e.get("label");
      // Each surcharge is named by its option, else its label, else "Fee".
      fee_names.push_back(option.truthy() ? option.str() : label.truthy() ? label.str() : "Fee");
    }
  }
  // Rounding once after the sum keeps small parts from being lost: 0.004 and 0.004 give 0.01,
  // where rounding each first would give 0.
  s.fee = num::round(fee, 2);
  const std::string fee_label = text::cut(text::join(fee_names, ", "), 60);
  if (!fee_label.empty()) s.fee_label = fee_label;
  s.tracking = text::strip(text_of(o.get("tracking_number")));
  s.ship_date = date_of(o.get("shipped_at"), tz);
  s.paid_date = date_of(o.get("paid_at"), tz);
  s.ticked = _ticked(answers, labels);

  // 9. Status.
  const Value status = o.get("status").is_none() ? Value("") : o.get("status");
  s.progress = state(status);
  // Unknown statuses are flagged only with known_only, so orders read from an export file never
  // carry this mark.
  s.unknown_live = known_only && !known_status(status);
  s.status_note = _status_note(status);
  s.proof_note = o.get("payment_proof_url").truthy() ? "Payment proof is on EZFormz." : "";
  s.source = forms::EZ_SOURCE;
  return s;
}

}  // namespace kr::ezforms
