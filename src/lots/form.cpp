// The lot form: units, the figures that may not be below zero, what it shows.
#include "lots/form.h"

#include "core/money.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "lots/lots.h"
#include "stores/stores.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace kr::lots {

namespace {

// The posted unit of a dropdown: "vial" or "kit", anything else per vial.
std::string posted_unit(const Map& form, const std::string& field) {
  const std::string unit = form.get(field).text_or_empty();
  return vocab::COST_UNIT_KEYS().count(unit) ? unit : "vial";
}

// `data[field]` typed in `unit`: a kit figure becomes a per-vial one (a
// cost divided by ten, a count multiplied), rounded to six places; text
// that isn't a number stays for the typed write to refuse.
void convert(Map& data, const std::string& field, const std::string& unit, bool divide) {
  if (unit != "kit") return;
  const Value v = data.get(field);
  if (v.is_none() || (v.is_string() && v.str().empty())) return;
  const auto n = helpers::num_or_none(v);
  if (!n) return;
  const double k = vocab::VIALS_PER_KIT;
  data.set(field, Value(num::round(divide ? *n / k : *n * k, 6)));
}

}  // namespace

std::optional<std::string> _lot_negative(const Map& form) {
  for (const auto& [field, label] : vocab::LOT_NOT_NEGATIVE()) {
    if (!form.contains(field)) continue;
    const Value typed(form.get(field).text_or_empty());
    auto n = helpers::num_or_none(typed);
    if (!n) n = num::typed_money(typed).amount;  // "-$5" is below zero too
    if (n && *n < 0) return wording::say(label).str();
  }
  return std::nullopt;
}

Map& _cost_per_vial(db::Connection& conn, Map& data, const Map& form) {
  // The money boxes read as a person types an amount ("$1,250.50"); text
  // that isn't one stays for the typed write to refuse.
  for (const char* key : {"vial_cost", "shipping_and_fees", "testing_fee_override"}) {
    if (!data.contains(key) || !data.get(key).is_string()) continue;
    if (const auto amount = num::typed_money(data.get(key)).amount) data.set(key, Value(*amount));
  }
  if (!form.contains("cost_unit")) {
    data.erase("cost_unit");
  } else {
    const std::string unit = posted_unit(form, "cost_unit");
    data.set("cost_unit", Value(unit));
    convert(data, "vial_cost", unit, true);
    db::set_meta(conn, "last_cost_unit", Value(unit));
  }
  return _received_in_vials(conn, data, form);
}

Map& _received_in_vials(db::Connection& conn, Map& data, const Map& form) {
  if (!form.contains("received_unit")) {
    data.erase("received_unit");
    return data;
  }
  const std::string unit = posted_unit(form, "received_unit");
  data.set("received_unit", Value(unit));
  convert(data, "vials_received", unit, false);
  db::set_meta(conn, "last_received_unit", Value(unit));
  return data;
}

Map lot_form_facts(db::Connection& conn, const std::optional<Map>& lot, const std::optional<Map>& pre,
                   const Value& staged) {
  const Map proposed = pre.value_or(Map{});
  std::string cost_unit, received_unit;
  double cost = 0;
  if (lot) {
    cost_unit = lot->get("cost_unit").text_or_empty();
    cost = figure(lot->get("vial_cost"));
    received_unit = lot->get("received_unit").text_or_empty();
  } else {
    cost_unit = proposed.get("cost_unit").text_or_empty();
    if (cost_unit.empty()) cost_unit = db::get_meta(conn, "last_cost_unit").text_or_empty();
    cost = helpers::num_or_none(proposed.get("vial_cost")).value_or(0.0);
    // A refused save shows the count in the unit it was typed in.
    received_unit = proposed.get("received_unit").text_or_empty();
    if (!vocab::COST_UNIT_KEYS().count(received_unit))
      received_unit = db::get_meta(conn, "last_received_unit").text_or_empty();
  }
  if (cost_unit.empty()) cost_unit = "vial";
  if (received_unit.empty()) received_unit = "vial";
  if (lot && cost_unit == "kit") cost *= vocab::VIALS_PER_KIT;

  std::string cost_shown = num::fixed(cost, 6);
  while (!cost_shown.empty() && cost_shown.back() == '0') cost_shown.pop_back();
  if (!cost_shown.empty() && cost_shown.back() == '.') cost_shown.pop_back();

  Value dead_since;
  Value received_shown;
  if (lot) {
    if (auto r = conn.execute("SELECT dead_since FROM lots WHERE lot_id = ?", {lot->get("lot_id")}).fetchone())
      dead_since = (*r)[0];
    // The count goes back into the box in the unit its dropdown shows, so
    // an unchanged save stores the same vials.
    const double vials = figure(lot->get("vials_received"));
    received_shown = Value(received_unit == "kit" ? vials / vocab::VIALS_PER_KIT : vials);
  }
  List units;
  for (const auto& [key, label] : vocab::COST_UNITS) units.push_back(Value::tuple({Value(key), wording::say(label)}));
  List stores;
  for (const auto& [id, name] : stores::store_choices(conn)) stores.push_back(Value::tuple({Value(id), Value(name)}));
  List dead;
  for (const auto& s : vocab::DEAD_STATUSES) dead.push_back(Value(s));

  Map ctx;
  ctx.set("lot", lot ? Value(*lot) : Value());
  ctx.set("cost_unit", Value(cost_unit));
  ctx.set("cost_units", Value(std::move(units)));
  ctx.set("received_unit", Value(received_unit));
  ctx.set("received_shown", received_shown);
  ctx.set("cost_shown", Value(cost_shown));
  ctx.set("dead_since", dead_since);
  ctx.set("dead_statuses", Value(std::move(dead)));
  ctx.set("pre", Value(proposed));
  ctx.set("staged", staged);
  const List products = db::to_values(conn.execute("SELECT * FROM products ORDER BY sku").fetchall());
  const List vendors = db::to_values(conn.execute("SELECT * FROM vendors ORDER BY vendor_name").fetchall());
  // The choices as (value, label); a maker typed before the vendor list had
  // it stays on offer.
  List product_choices, vendor_choices;
  for (const auto& p : products) {
    const std::string name = p.get("product_name").text_or_empty();
    product_choices.push_back(
        Value::tuple({p.get("sku"), Value(p.get("sku").text_or_empty() + (name.empty() ? "" : " \u00b7 " + name))}));
  }
  const std::string maker = ((lot ? *lot : proposed).get("cdmo")).text_or_empty();
  bool listed = maker.empty();
  for (const auto& v : vendors) {
    const std::string name = v.get("vendor_name").text_or_empty();
    listed = listed || text::lower(name) == text::lower(maker);
    vendor_choices.push_back(Value::tuple({Value(name), Value(name)}));
  }
  if (!listed) vendor_choices.push_back(Value::tuple({Value(maker), Value(maker)}));
  ctx.set("products", Value(products));
  ctx.set("vendors", Value(vendors));
  ctx.set("product_choices", Value(std::move(product_choices)));
  ctx.set("vendor_choices", Value(std::move(vendor_choices)));
  ctx.set("stores", Value(std::move(stores)));
  return ctx;
}

}  // namespace kr::lots
