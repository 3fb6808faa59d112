/*
 * Turns the results already read from a certificate into flags, each with a level and a sentence
 * to show. `problems` runs the checks in turn and lets `net_content` and `per_vial` append to its
 * own vector, so the order of the calls is the order of the flags. The checks share nothing but
 * that vector, and a value that is absent raises no flag.
 */
#include "coa/problems.h"

#include "coa/internal/safe_re.h"
#include "core/num.h"
#include "core/text.h"

namespace kr::coa {
namespace {

using internal::pat;

// The pointer reaches into `fields`, so it holds only while that record lives unchanged.
const FieldValue* value_of(const FieldRecord& fields, std::string_view key) {
  const FieldEntry* e = fields.find(key);
  return e ? &e->value : nullptr;
}

const double* number_of(const FieldValue* v) { return v ? std::get_if<double>(v) : nullptr; }

// Not absent, not zero, not the empty text.
bool present(const FieldValue* v) {
  if (!v) return false;
  if (const auto* s = std::get_if<std::string>(v)) return !s->empty();
  return std::get<double>(*v) != 0;
}

std::optional<double> as_number(const FieldValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return num::parse_number(std::get<std::string>(v));
}

std::string g(double x) { return num::general(x); }

// The ratio as a whole percentage, halves to even; printed in full as an
// integer would be, never as "-0".
std::string percent(double ratio) { return num::fixed(num::round(ratio * 100) + 0.0, 0); }

// The certificate's own label comes first; the lot's strength fills in when that is absent, zero
// or empty.
void net_content(const FieldRecord& fields, std::optional<double> labeled_mg, std::vector<Problem>& out) {
  const double* tested = number_of(value_of(fields, "tested_mg"));
  const bool lot_label = labeled_mg && *labeled_mg != 0;
  std::optional<FieldValue> label;
  if (const FieldValue* v = value_of(fields, "labeled_content_mg"); present(v))
    label = *v;
  else if (lot_label)
    label = FieldValue{*labeled_mg};
  // A label above three times the lot's strength gives way to it. With 50 mg on the certificate, a
  // 10 mg lot and 10.4 mg tested, the ratio is 1.04 and raises nothing; against 50 it would be
  // 0.208 and "bad".
  if (lot_label && label) {
    auto n = as_number(*label);
    if (n && *n > 3 * *labeled_mg) label = FieldValue{*labeled_mg};
  }
  if (!tested || !label) return;
  auto label_mg = as_number(*label);
  // A label held as the text "0" passes `present`, so this test keeps zero out of the division.
  if (!label_mg || *label_mg == 0) return;
  const double ratio = *tested / *label_mg;
  const std::string head =
      "Net content " + g(*tested) + " mg against " + g(*label_mg) + " mg labeled (" + percent(ratio) + "%)";
  // The unrounded ratio decides: 8.49 mg of 10 prints as 85% but is 0.849, hence "bad". From 0.9
  // to 1.3 nothing is raised.
  if (ratio < CONTENT_FAIL)
    out.push_back({"bad", "tested_mg", head + (*tested == 0 ? " -- none of the peptide was measured" : "") + "."});
  else if (ratio > CONTENT_HIGH)
    out.push_back({"warn", "tested_mg",
                   head + " -- far more than the label; check the vial is the product and strength you think."});
  else if (ratio < CONTENT_CHECK)
    out.push_back({"warn", "tested_mg", head + " -- a little under."});
}

void per_vial(const FieldRecord& fields, std::vector<Problem>& out) {
  // A leading "3 vials:" is dropped, or it would be taken for the first vial's name.
  const std::string detail = pat(R"(^\s*\d+\s+vials?:\s*)").sub("", fields.text("net_content_detail"), 1);
  int number = 0;
  for (const auto& m :
       internal::finditer(pat(R"(([^;]*?)\s*([\d.]+)\s*mg\s*\((\d+(?:\.\d+)?)%\s*of\s*label\))"), detail)) {
    // Counted before the skip below, so a nameless vial keeps its place: after a first vial at
    // 101%, one at 80% is "Vial 2".
    ++number;
    auto pct = num::parse_number(m.group(3));
    if (!pct || !(*pct < CONTENT_FAIL * 100 || *pct < CONTENT_CHECK * 100)) continue;
    std::string name = text::strip(m.group(1));
    if (name.empty()) name = "Vial " + std::to_string(number);
    const bool bad = *pct < CONTENT_FAIL * 100;
    out.push_back(
        {bad ? "bad" : "warn", "net_content_detail",
         name + ": " + m.group(2) + " mg, " + g(*pct) + "% of its label" + (bad ? "" : " -- a little under") + "."});
  }
}

}  // namespace

std::vector<Problem> problems(const FieldRecord& fields, std::optional<double> labeled_mg) {
  std::vector<Problem> out;
  for (const auto& [key, name] : RESULT_NAMES) {
    const FieldValue* v = value_of(fields, key);
    const auto* s = v ? std::get_if<std::string>(v) : nullptr;
    if (s && *s == "Fail") out.push_back({"bad", std::string(key), std::string(name) + ": the lab reports a FAIL."});
  }
  // Any case and ending will do here, as in "Failed"; the single tests above must read exactly
  // "Fail".
  if (text::upper(fields.text("overall_result")).starts_with("FAIL"))
    out.push_back({"bad", "overall_result", "The certificate's overall result is FAIL."});
  // A purity held as text is not judged.
  if (const double* purity = number_of(value_of(fields, "purity_pct"))) {
    if (*purity < PURITY_FAIL)
      out.push_back({"bad", "purity_pct",
                     "Purity " + g(*purity) + "% -- far below the usual " + g(PURITY_CHECK) + "% specification" +
                         (*purity == 0 ? " (none of the peptide was detected)" : "") + "."});
    else if (*purity < PURITY_CHECK)
      out.push_back({"warn", "purity_pct",
                     "Purity " + g(*purity) + "% -- below the usual " + g(PURITY_CHECK) + "% specification."});
  }
  net_content(fields, labeled_mg, out);
  per_vial(fields, out);
  return out;
}

}  // namespace kr::coa
