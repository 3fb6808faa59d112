/*
 * Turns the values of a posted product form into what is stored and finds the first reason to
 * refuse them. The completing steps change one shared Map in place, and the final check reads that
 * same Map, so it must run last to see the derived price and name. Some steps also need the raw
 * form, because a box that was left unticked or not shown at all cannot be told from the values
 * alone. Problems come back as text, and nothing here writes to the database.
 */
#include "pages/catalog/rules.h"

#include <cmath>

#include "calc/customers/customers.h"
#include "core/money.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "vocab/vocab.h"
#include "web/http.h"
#include "wording/wording.h"

namespace kr::pages::catalog {

namespace {

// A value present and not blank.
bool typed(const Map& values, const char* key) {
  if (!values.contains(key)) return false;
  const Value v = values.get(key);
  return !v.is_none() && !(v.is_string() && text::strip(v.str()).empty());
}

}  // namespace

Map& _not_for_sale(Map& values, const web::MultiDict& form) {
  // An unticked box posts nothing, just like a form without the box. The marker field tells the
  // two apart; without it, a form lacking these boxes would reset both flags to 0.
  if (!form.value("not_for_sale_shown").empty()) {
    values.set("not_for_sale", Value(int64_t(form.value("not_for_sale") == "1" ? 1 : 0)));
    values.set("no_reorder", Value(int64_t(form.value("no_reorder") == "1" ? 1 : 0)));
  }
  // A form without a sell unit ends here, so no retail price is derived for it.
  if (!values.contains("sell_unit")) return values;
  const Value unit = values.get("sell_unit");
  const std::string u = unit.is_string() ? unit.str() : std::string();
  const std::string sell = u == "kit" || u == "either" ? u : "vial";
  values.set("sell_unit", Value(sell));
  const auto kit_price = num::typed_money(values.get("kit_price")).amount;
  // Only a blank box is worked out: one that isn't an amount is refused.
  const bool retail_blank = num::typed_money(values.get("retail_price")).blank;
  // The retail price is derived just when its box was on the form and came blank. A form without
  // the box leaves the stored price alone.
  if (sell != "vial" && kit_price && retail_blank && values.contains("retail_price")) {
    const auto size = helpers::num_or_none(values.get("kit_size"));
    // A kit price of 100 with size 3.7 cuts the size to 3 and gives 33.333333. Size 0.5 cuts to 0
    // and skips the division below.
    const double whole = std::trunc(size && *size != 0 ? *size : double(vocab::VIALS_PER_KIT));
    // A size below 1 never divides: the kit-size rule refuses the form.
    if (whole != 0) values.set("retail_price", Value(num::round(*kit_price / whole, 6)));
  }
  return values;
}

Map& _typed_amounts(Map& values) {
  for (const char* key : {"retail_price", "kit_price", "est_vial_cost"}) {
    if (!values.contains(key)) continue;
    const num::TypedMoney n = num::typed_money(values.get(key));
    if (n.amount) values.set(key, Value(*n.amount));
  }
  return values;
}

std::optional<std::string> _auto_name(Map& values, const web::MultiDict& form) {
  // Compound and strength are read from the form as posted, and the name built from them replaces
  // a typed one.
  if (form.value("auto_name") == "1") {
    auto name =
        calc::auto_product_name(form.get("peptide_compound") ? Value(*form.get("peptide_compound")) : Value(),
                                form.get("strength_mg_per_vial") ? Value(*form.get("strength_mg_per_vial")) : Value());
    if (!name) return std::string("Enter the peptide / compound, or untick the automatic name and type one.");
    values.set("product_name", Value(*name));
    return std::nullopt;
  }
  if (form.contains("product_name") && !typed(values, "product_name")) return std::string("Enter a product name.");
  return std::nullopt;
}

std::optional<std::string> _product_problem(const Map& values) {
  const std::pair<const char*, std::string> money[] = {
      {"retail_price", "retail price"}, {"kit_price", "kit price"}, {"est_vial_cost", wording::say("cost per vial")}};
  for (const auto& [key, label] : money) {
    if (!typed(values, key)) continue;
    const num::TypedMoney n = num::typed_money(values.get(key));
    if (n.bad()) return num::not_a_number(label);
    if (*n.amount < 0) return text::fill("The {} can't be less than zero.", {label});
  }
  // A blank kit size passes; 0.5, 0 or text is refused.
  if (typed(values, "kit_size")) {
    const auto n = helpers::num_or_none(values.get("kit_size"));
    if (!n || *n < 1) return wording::say("Vials in a kit must be at least 1.");
  }
  return std::nullopt;
}

}  // namespace kr::pages::catalog
