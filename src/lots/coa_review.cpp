// Reviewing a stored COA against its lot, and applying the confirmed values.
#include "lots/coa_review.h"

#include "calc/stock/coa.h"
#include "calc/stock/coa_read.h"
#include "calc/stock/movements.h"
#include "coa/lot_match.h"
#include "coa/problems.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "wording/wording.h"

namespace kr::lots {

namespace {

// A reading's value is either a double or a string. The double is tried first, so the get below it
// is reached only for text.
Value value_of(const coa::FieldValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return Value(*d);
  return Value(std::get<std::string>(v));
}

Value entry_value(const coa::FieldEntry& e) {
  return Value(Map{{"value", value_of(e.value)}, {"confidence", Value(e.confidence)}, {"evidence", Value(e.evidence)}});
}

// A stored 0 is not blank, and neither is text made only of spaces; both count as a value already
// filled in.
bool blank(const Value& v) { return v.is_none() || (v.is_string() && v.str().empty()); }

std::string lower(const std::string& s) { return text::lower(s); }

}  // namespace

// The text is trimmed only to decide whether it is blank; db::web_link gets it as typed. At most
// one half of the pair is set, and both are none for blank input, so a caller has to test the
// problem and the link separately.
std::pair<std::optional<std::string>, std::optional<std::string>> clean_link(const Value& typed) {
  if (typed.is_none() || text::strip(typed.text_or_empty()).empty()) return {std::nullopt, std::nullopt};
  if (auto link = db::web_link(typed)) return {*link, std::nullopt};
  return {std::nullopt, std::string("the lab verify link needs to be a web address, e.g. ") + VERIFY_EXAMPLE};
}

// A lot that isn't found and a strength that is not a number both come back as none, so the caller
// can't tell them apart.
std::optional<double> lot_strength(db::Connection& conn, const std::string& lot_id) {
  auto row = conn.execute("SELECT strength FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  return row ? helpers::num_or_none((*row)[0]) : std::nullopt;
}

// `reading` is taken by value because the lot number in it may be rewritten below. That rewrite
// comes first, so the problems, the proposals and the lot warning all work from the corrected
// number.
std::optional<Map> coa_review_facts(db::Connection& conn, const Map& doc, coa::ReadResult reading) {
  const std::string lot_id = doc.get("lot_id").text_or_empty();
  auto lot_row = conn.execute("SELECT * FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  if (!lot_row) return std::nullopt;
  const Map lot = lot_row->to_map();
  // Stays empty for a lot with no COA summary; the contains checks further down then leave the
  // current value none.
  Map coa_row;
  if (auto found = conn.execute("SELECT * FROM coa WHERE lot_id = ?", {Value(lot_id)}).fetchone())
    coa_row = found->to_map();
  const std::string lot_lot = lot.get("cdmo_lot_number").text_or_empty();

  // A scan's look-alike (O read as 0) of the lot's own lab lot number is
  // shown as the lot's number, so it neither differs nor warns.
  if (reading.method == "ocr" && !lot_lot.empty())
    if (auto* e = reading.fields.find("cdmo_lot_number")) {
      // Copied before the entry is changed, because the evidence text quotes what the scan read.
      // For a lot number B-1004 scanned as B-1OO4, the value becomes B-1004 and the evidence keeps
      // B-1OO4.
      const std::string read = reading.fields.text("cdmo_lot_number");
      if (read != lot_lot && coa::same_lot(read, lot_lot)) {
        e->evidence = text::fill("{} (the scan read it as {})", {e->evidence, read});
        e->value = lot_lot;
      }
    }

  const std::optional<double> strength = helpers::num_or_none(lot.get("strength"));
  const auto problems = coa::problems(reading.fields, strength);
  List issues;
  for (const auto& p : problems)
    issues.push_back(Value(Map{{"level", Value(p.level)}, {"field", Value(p.field)}, {"text", Value(p.text)}}));

  List proposals;
  // Walking the field map, not the reading, fixes the order of the proposals; a field the
  // certificate didn't give makes no row.
  for (const auto& row : coa::FIELD_MAP) {
    const coa::FieldEntry* e = reading.fields.find(row.key);
    if (!e) continue;
    Value current;
    // The lot's own column wins. The COA summary is looked at only when that left none, so an
    // empty string on the lot is kept as the current value and stops the fallback.
    if (row.lots_column && lot.contains(row.lots_column)) current = lot.get(row.lots_column);
    if (current.is_none() && row.coa_column && coa_row.contains(row.coa_column)) current = coa_row.get(row.coa_column);
    const Value value = value_of(e->value);
    const bool is_empty = blank(current);
    Value problem;
    // There is no break, so when a field has several problems the level of the last one listed is
    // shown; with no problem it stays none.
    for (const auto& p : problems)
      if (p.field == row.key) problem = Value(p.level);
    // `differs` compares the two values as text. A row starts ticked only when the reading is at
    // least 0.6 confident and nothing is stored: 0.6 over a blank is ticked, 0.95 over a stored
    // value is not, so replacing a stored value takes a deliberate tick.
    proposals.push_back(Value(Map{{"key", Value(row.key)},
                                  {"label", Value(row.label)},
                                  {"kind", Value(row.kind)},
                                  {"value", value},
                                  {"confidence", Value(e->confidence)},
                                  {"evidence", Value(e->evidence)},
                                  {"current", current},
                                  {"differs", Value(current.is_none() || current.str() != value.str())},
                                  {"is_empty", Value(is_empty)},
                                  {"default_on", Value(e->confidence >= 0.6 && is_empty)},
                                  {"problem", problem}}));
  }

  Map info;
  for (const char* key : coa::INFO_FIELDS)
    if (const auto* e = reading.fields.find(key)) info.set(key, entry_value(*e));

  Value warning;
  // Read again after the look-alike rewrite, so a number corrected above now equals the lot's and
  // raises no warning.
  const std::string read = reading.fields.text("cdmo_lot_number");
  // Both numbers must be known before they can disagree. A certificate number found inside our own
  // lot id, once both are normalised, also counts as a match.
  if (!read.empty() && !lot_lot.empty() && !coa::same_lot(read, lot_lot) &&
      !text::contains(coa::norm(lot_id), coa::norm(read))) {
    List better;
    for (const auto& s : coa::suggest_lots(conn, reading.fields, doc.get("filename").text_or_empty())) {
      // Drops weak suggestions (0.69 goes, 0.7 stays) and the lot under review itself, compared
      // without regard to case. The warning is still given when the list ends up empty.
      if (s.score < 0.7 || lower(s.lot.get("lot_id").text_or_empty()) == lower(lot_id)) continue;
      List why;
      for (const auto& w : s.why) why.push_back(Value(w));
      better.push_back(Value(Map{{"score", Value(s.score)}, {"lot", Value(s.lot)}, {"why", Value(std::move(why))}}));
    }
    warning = Value(Map{{"coa_lot", Value(read)}, {"lot_lot", Value(lot_lot)}, {"better", Value(std::move(better))}});
  }

  Map result{{"method", Value(reading.method)},
             {"note", reading.note ? Value(*reading.note) : Value()},
             {"is_coa", Value(reading.is_coa)},
             {"coa_score", Value(reading.coa_score)}};
  return Map{{"doc", Value(doc)},
             {"lot", Value(lot)},
             {"result", Value(std::move(result))},
             {"proposals", Value(std::move(proposals))},
             {"info", Value(std::move(info))},
             {"lot_warning", warning},
             {"issues", Value(std::move(issues))}};
}

// Goes through the field map and looks each key up in the form, so posted names outside the map
// are ignored and both lists follow the map's order. Each row either ends in `chosen`, adds a
// refusal, or is skipped silently for want of a tick or a value.
ChosenFromForm chosen_from_review(const Map& form, std::optional<double> strength) {
  ChosenFromForm out;
  for (const auto& row : coa::FIELD_MAP) {
    const std::string key = row.key;
    if (form.get("apply_" + key).text_or_empty().empty()) continue;
    const std::string typed = text::strip(form.get("value_" + key).text_or_empty());
    if (typed.empty()) continue;
    Value value = calc::coa_value(row.kind, Value(typed), key, strength);
    const std::string label = row.label;
    if (value.is_none()) {
      // The purity key is tested before the kind, so its message names the range even if the row's
      // kind is a number.
      const char* what = key == "purity_pct"                 ? "a percentage from 0 to 100"
                         : std::string(row.kind) == "number" ? "a number"
                                                             : "one of the choices";
      out.refusals.push_back(text::fill("Not applied: {} '{}' isn't {}.", {label, typed, what}));
      continue;
    }
    // Catches a whole kit's mass typed as one vial's: with 10 mg on the label, 100 mg is refused.
    // The message dereferences `strength`, so kit_total must answer false when there is none.
    if (key == "tested_mg" && calc::kit_total(helpers::num_or_none(value), strength)) {
      out.refusals.push_back(text::fill(wording::say("Not applied: {} {} mg is more than three times the {} mg on "
                                                     "the label, likely a kit's total. Type one vial's."),
                                        {label, num::general(value.as_real()), num::general(*strength)}));
      continue;
    }
    if (key == "verify_url") {
      // The link that clean_link returns replaces the typed text, because it may have gained a
      // scheme in front. A blank result has neither link nor problem and is dropped without a
      // message.
      auto [link, problem] = clean_link(value);
      if (problem) out.refusals.push_back("Not applied: " + *problem + ".");
      if (!link) continue;
      value = Value(*link);
    }
    // Keeps the address of the table's own row, so `row` must stay a reference in the loop; the
    // address of a copy would dangle.
    out.chosen.emplace_back(&row, std::move(value));
  }
  return out;
}

// Runs in stages, not as one transaction: the values are committed inside _write_coa_values, so a
// failure in a later stage leaves them stored.
CoaApplied apply_coa_values(db::Connection& conn, const Map& doc, const std::vector<ChosenValue>& chosen,
                            const access::Viewer& by) {
  const std::string lot_id = doc.get("lot_id").text_or_empty();
  const int64_t doc_id = doc.get("id").as_int();
  CoaApplied out;
  out.items = _write_coa_values(
      conn, lot_id, chosen,
      text::fill("Auto-filled from {} on {}: ", {doc.get("filename").text_or_empty(), clock::today()}), true, doc_id,
      by);
  // The roll-up runs only when values were written, and is committed only when it reports
  // something set.
  if (!out.items.empty() && !calc::roll_up_coa(conn, lot_id).empty()) conn.commit();
  calc::regenerate_movements(conn);
  // The release comes after the roll-up so that it judges the lot with its new values. The log is
  // rebuilt a second time because the first rebuild saw the lot still in quarantine. The release
  // item is added after the reconciliation line was written, so it shows in the result but not in
  // that line.
  if (calc::coa_release(conn, lot_id)) {
    calc::regenerate_movements(conn);
    out.released = true;
    out.items.emplace_back("released from quarantine");
  }
  return out;
}

}  // namespace kr::lots
