// Proposals from a certificate: the product and the new-lot form's values.
#include "lots/proposals.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "calc/stock/coa_read.h"
#include "coa/lot_match.h"
#include "coa/reader.h"
#include "core/num.h"
#include "core/re.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "lots/guards.h"
#include "vocab/vocab.h"

namespace kr::lots {

namespace {

// The field's value, or none when the field is absent or its value empty.
Value val(const Value& fields, const char* key) {
  if (!fields.is_map()) return Value();
  const Map& m = fields.as_map();
  if (!m.contains(key)) return Value();
  const Value& entry = m.get(key);
  if (!entry.is_map() || !entry.as_map().contains("value")) return Value();
  Value v = entry.as_map().get("value");
  // Only none and the empty string count as empty; a 0 is returned as it stands.
  if (v.is_none() || (v.is_string() && v.str().empty())) return Value();
  return v;
}

// The part before the first "-", "_", blank or "/", in normal form.
std::string head(const std::string& s) {
  // A text that starts with a separator gives an empty head, which then fails the three-character
  // test in _suggest_sku.
  const size_t cut = s.find_first_of("-_ /");
  return coa::norm(cut == std::string::npos ? s : s.substr(0, cut));
}

// A figure that is neither none nor zero.
std::optional<double> nonzero(std::optional<double> x) {
  // Zero is treated as unknown, which also keeps _suggest_sku from dividing by a strength of 0.
  if (!x || *x == 0) return std::nullopt;
  return x;
}

}  // namespace

coa::FieldRecord field_record(const Value& fields) {
  coa::FieldRecord out;
  if (!fields.is_map()) return out;
  for (const auto& [key, entry] : fields.as_map()) {
    if (!entry.is_map()) continue;
    const Map& e = entry.as_map();
    const Value v = e.contains("value") ? e.get("value") : Value();
    coa::FieldEntry fe;
    // A bool is shut out by name so that it is kept as text and not as a number.
    if ((v.is_int() || v.is_real()) && !v.is_bool())
      fe.value = v.as_real();
    else
      fe.value = v.text_or_empty();
    // A confidence that can't be read as a number becomes 0.
    if (e.contains("confidence")) fe.confidence = helpers::num_or_none(e.get("confidence")).value_or(0);
    if (e.contains("evidence")) fe.evidence = e.get("evidence").text_or_empty();
    out.set(key, std::move(fe));
  }
  return out;
}

std::string name_before_strength(const std::string& name) {
  // Only a number directly followed by a unit starts the cut, so digits within the name survive:
  // "BPC-157 5 mg (kit)" becomes "BPC-157 ", with its trailing blank.
  return re::sub(R"(\d+(\.\d+)?\s*(mg|mcg|ml|iu)\b.*$)", "", name, 1, re::IGNORECASE);
}

std::optional<std::string> _suggest_sku(db::Connection& conn, const Value& fields) {
  const std::string lot_head = head(val(fields, "cdmo_lot_number").text_or_empty());
  const std::string name = coa::norm(val(fields, "sample_name").text_or_empty());
  const auto labeled = nonzero(helpers::num_or_none(val(fields, "labeled_content_mg")));
  const auto tested = nonzero(helpers::num_or_none(val(fields, "tested_mg")));

  // Only the lot head's own set is ever looked at: the other heads need not
  // be worked out.
  std::map<std::string, std::set<std::string>> heads;
  // With a shorter head the lots aren't read at all, and no product can earn the 3 points.
  if (lot_head.size() >= 3)
    for (const auto& row : conn.execute("SELECT sku, cdmo_lot_number FROM lots WHERE cdmo_lot_number IS NOT NULL"))
      if (head(row["cdmo_lot_number"].text_or_empty()) == lot_head)
        heads[text::lower(row["sku"].text_or_empty())].insert(lot_head);

  std::vector<std::pair<double, std::string>> contenders;
  for (const auto& row : conn.execute(
           "SELECT sku, product_name, peptide_compound, strength_mg_per_vial FROM products WHERE product_type = "
           "'Vial'")) {
    const std::string sku = row["sku"].text_or_empty();
    double points = 0;
    // SKUs are compared in lower case, as lots and products may spell them differently. Several
    // matching lots still earn 3 points once.
    if (lot_head.size() >= 3) {
      auto h = heads.find(text::lower(sku));
      if (h != heads.end() && h->second.count(lot_head)) points += 3;
    }
    if (!name.empty())
      for (const std::string& t :
           {name_before_strength(row["product_name"].text_or_empty()), row["peptide_compound"].text_or_empty()}) {
        // The stored name must lie within the sample name, not the other way round. The break
        // keeps a product whose name and compound both match at 2 points instead of 4.
        const std::string n = coa::norm(t);
        if (n.size() >= 3 && name.find(n) != std::string::npos) {
          points += 2;
          break;
        }
      }
    if (const auto strength = nonzero(helpers::num_or_none(row["strength_mg_per_vial"]))) {
      // A labelled figure that doesn't match earns nothing, even if the tested one would fit.
      // Without a label, a strength of 10 accepts a tested 11.2 (ratio 1.12) but not 13 (1.3).
      if (labeled && std::fabs(*strength - *labeled) < 0.01)
        points += 1.5;
      else if (!labeled && tested && *tested / *strength >= 0.8 && *tested / *strength <= 1.25)
        points += 0.75;
    }
    // Strength alone gives at most 1.5, so a contender needs a matching lot head or name.
    if (points >= 2) contenders.emplace_back(points, sku);
  }
  std::stable_sort(contenders.begin(), contenders.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // Two strengths of one peptide both get 2 for the name; a label of 10 mg lifts the 10 mg product
  // to 3.5 and it wins. Without that they tie and none is suggested.
  if (contenders.size() == 1 || (contenders.size() > 1 && contenders[0].first > contenders[1].first))
    return contenders[0].second;
  return std::nullopt;
}

// The product comes first because its strength steers how the fields are converted and tested for
// a kit's total. The lot ID comes last, as it needs both the SKU and the lot number that was
// filled.
Proposal propose_from_coa(db::Connection& conn, const Value& fields) {
  Proposal out;
  const auto sku = _suggest_sku(conn, fields);
  std::optional<double> strength;
  if (sku)
    if (auto row = conn.execute("SELECT strength_mg_per_vial FROM products WHERE sku = ?", {Value(*sku)}).fetchone())
      strength = nonzero(helpers::num_or_none((*row)[0]));
  // This fallback takes the labelled mg whatever its confidence; the threshold below applies only
  // to what is filled in.
  if (!strength) {
    // The labelled mg as read; a value that is no number gives no strength.
    strength = helpers::num_or_none(val(fields, "labeled_content_mg"));
  }
  const Map* record = fields.is_map() ? &fields.as_map() : nullptr;
  for (const auto& row : coa::FIELD_MAP) {
    if (!row.lots_column || !record || !record->contains(row.key)) continue;
    const Value& entry = record->get(row.key);
    if (!entry.is_map()) continue;
    const Map& e = entry.as_map();
    const double conf = e.contains("confidence") ? helpers::num_or_none(e.get("confidence")).value_or(0) : 0;
    // Written as a negated >= so that a NaN would be refused too.
    if (!(conf >= vocab::COA_AUTOFILL_CONFIDENCE)) continue;
    const Value typed = calc::coa_value(row.kind, e.contains("value") ? e.get("value") : Value(), row.key, strength);
    // With a strength of 10, a tested 98 is over 30 and is left out. The warning reads both
    // figures unchecked, so kit_total may hold only when both are known.
    if (std::string(row.key) == "tested_mg" && !typed.is_none() &&
        calc::kit_total(helpers::num_or_none(typed), strength)) {
      out.warning = text::fill(
          "The COA reads {} mg, more than three times the {} mg on the label: likely a kit's total, so the tested "
          "mg wasn't filled in.",
          {num::general(*helpers::num_or_none(typed)), num::general(*strength)});
      continue;
    }
    if (typed.is_none()) continue;
    out.pre.set(row.lots_column, typed);
    out.filled.emplace_back(row.label);
  }
  if (sku) {
    out.pre.set("sku", Value(*sku));
    out.filled.emplace_back("Product");
  }
  // Taken from the filled values, not the raw fields, so a lot number read with too little
  // confidence stays out of the lot ID.
  std::optional<std::string> batch;
  if (out.pre.contains("cdmo_lot_number")) batch = out.pre.get("cdmo_lot_number").text_or_empty();
  const auto [lot_id, tail] = _coa_lot_id(conn, sku, batch);
  out.pre.set("lot_id", Value(lot_id));
  out.pre.set("lot_tail", Value(tail));
  return out;
}

}  // namespace kr::lots
