// The identifiers a certificate prints: the lab's lot (batch) number of the
// sample, the certificate's own number and the access code for checking it
// on the lab's site. Lot numbers sit before or after their label, in cells,
// under a label or as a phrase, and many words beside a lot label are no lot
// number: so the lot is tried in a fixed order with stop words, shape tests
// and a widening step.
#include <algorithm>
#include <array>

#include "coa/internal/parse_state.h"
#include "coa/internal/re_flags.h"
#include "coa/values.h"
#include "core/text.h"

namespace kr::coa::internal {
namespace {

// Words that sit where a lot number would and are none (compared with the
// whole lower-cased candidate). There is no "may": it is also a month.
constexpr std::array<std::string_view, 47> LOT_STOP = {
    "unspecified",  "unidentified", "unknown", "order",   "formula",   "cas",     "mw",       "appearance",
    "storage",      "none",         "n/a",     "na",      "xxx",       "-",       "\u2014",   "number",
    "no",           "of",           "claim",   "units",   "result",    "date",    "batch",    "lot",
    "id",           "sample",       "label",   "clear",   "group",     "march",   "january",  "february",
    "april",        "june",         "july",    "august",  "september", "october", "november", "december",
    "manufacturer", "client",       "purity",  "content", "report",    "test",    "peptide"};

struct IdPatterns {
  const re::Pattern label_line{R"(^\s*(?:batch|lot)\s*(?:/\s*lot)?\s*[:\-]?[ \t]+([A-Za-z0-9][^\n]{2,40}?)\s*$)", IM};
  const re::Pattern hyphen_gap{R"(\s*-\s*)"};
  const re::Pattern capitals_cell{R"([A-Z][A-Z0-9/\-]{2,})"};
  const re::Pattern not_a_lot{R"(number|date|ident)", I};
  const re::Pattern token{R"([A-Za-z0-9][A-Za-z0-9\-\.\/]{2,})"};
  const re::Pattern digit{R"(\d)"};
  const re::Pattern words_lot{R"([A-Z][a-z]+(?: [A-Z][a-z]+){1,2})"};
  const re::Pattern lot_label{R"(lot:?)", I};
  const re::Pattern accreditation{R"((?:A2LA|ISO|accreditation)[^\n]{0,20}certificate\s*#\s*[\d.]+)", I};
};

const IdPatterns& id_pats() {
  static const IdPatterns p;
  return p;
}

const std::vector<std::string> BEFORE_LABEL = {R"(\b((?=[A-Za-z]*\d)[A-Za-z0-9]{5,14})[ \t]*batch\s*/?\s*lot\b)"};
constexpr std::string_view LOT_CELL =
    R"((?:lot\s*/\s*batch|batch\s*/\s*lot|lot|batch)(?:\s*(?:code|number|no\.?|#|id))?)";

const std::vector<std::string> LOT_LABELS = {
    R"(lot\s*(?:number|no\.?|#)\s*[:\-]?\s*((?:jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*[ _\-/]+\d{2,4})\b)",
    R"(lot\s*(?:number|no\.?|#)\s*[:\-]?\s*([A-Za-z0-9][A-Za-z0-9\-\.\/]{2,}))",
    R"(batch\s*(?:number|no\.?|#)\s*[:\-]?\s*([A-Za-z0-9][A-Za-z0-9\-\.\/]{2,}))",
    R"(batch\s*/?\s*lot\s*[:\-]?\s*([A-Za-z0-9][A-Za-z0-9\-\.\/]{2,}))",
    R"(\bbatch\b\s*[:\-]?\s*\n\s*([A-Za-z0-9][A-Za-z0-9\-\.]{3,}))",
};

const std::vector<std::string> COA_NUMBERS = {
    R"(coa\s*#?\s*[:\-]?\s*(COA[-\s]?\d[\w\-]+))",
    R"(\b(COA-\d{4}-[A-Z0-9][A-Z0-9\-]{3,})\b)",
    R"(\bcoa\s*#\s*(\d{4,})\b)",
    R"(\breport\s+id\s*:\s*([A-Z0-9][\w\-]{5,}))",
    R"(\bverification\s+code\s*:?\s*([A-Z0-9][\w\-]{3,}))",
    R"(certificate\s*(?:no\.?|#)\s*[:\-]?\s*([\w\-]+))",
    R"(\bcoa\s*(?:#|no\.?|number)?\s*:\s*([A-Za-z0-9][\w\-]{4,}))",
    R"(\btask\s*(?:number|no\.?)?\s*[:\-]?\s*#?\s*(\d{4,}))",
    R"(report\s*(?:#|no\.?|number)\s*:?[^\n]*?\n?[^\n]*?\b([A-Z]{2,}-[A-Z0-9][A-Z0-9\-]{5,}))",
    R"(\breport\s*#\s*(\d{4,8})\b)",
    R"(\banalysis\s+report\s+([A-Z0-9]{3}-[A-Z0-9]{3,})\b)",
    R"(\bsample\s+id\s*:\s*([A-Z]{2,}-[A-Z0-9][\w\-]{3,}))",
    R"(\bsample\s+ids?\s+([A-Z]{2,}-\d{3,})\b)",
    R"(\blab\s*#\s*(\d{4,})\b)",
    R"(laboratory\s*id\s*:\s*([A-Za-z0-9][\w\-]*(?:\s\d{2,4})?))",
    R"(sample\s+code\s*:\s*([A-Za-z0-9][\w\-]{3,}))",
    R"(accession\s*(?:number|no\.?|#)\s*:?\s*([A-Za-z0-9][\w\-]{4,}))",
};

const std::vector<std::string> VERIFY_KEYS = {
    R"(unique\s+key\s*[:\-]?\s*\n?\s*([A-Z0-9]{8,16})\b)",
    R"(access\s+code\s*:?\s*([A-Za-z0-9]{6,16})\b)",
    R"(\bkey\s*=\s*([A-Z0-9]{8,16})\b)",
    R"(\b(?:security|validation)\s+key\s*:?\s*((?-i:[A-Z0-9]{6,16}))\b)",
};
const std::vector<std::string> NUMBERED_KEY = {R"(^\s*#\d{4,8}\s*([A-Z0-9]{10,14})\s*$)"};

bool stop_word(std::string_view candidate) {
  const std::string lowered = text::lower(candidate);
  return std::find(LOT_STOP.begin(), LOT_STOP.end(), lowered) != LOT_STOP.end();
}

bool has_digit(std::string_view s) { return id_pats().digit.contains(s); }

// The candidate widened to the longest token of its line that begins as
// it does and holds a digit: a capture cut short at a bracket or a space.
std::string widened(std::string candidate, std::string_view text, const std::string& ev) {
  std::string whole_line = ev;
  for (const auto& line : text::split(text, "\n"))
    if (line.find(ev) != std::string::npos) {
      whole_line = line;
      break;
    }
  const size_t n = text::length(candidate);
  const std::string head = text::lower(text::cut(candidate, 4));
  std::string best;
  size_t best_len = 0;
  for (const auto& token : id_pats().token.findall(whole_line)) {
    const size_t len = text::length(token);
    if (len <= n || !text::starts_with(text::lower(token), head) || !has_digit(token)) continue;
    if (len > best_len) {
      best = token;
      best_len = len;
    }
  }
  return best_len ? best : candidate;
}

void fallback_lot(ParseState& s, const std::optional<Found>& cell) {
  const auto& p = id_pats();
  std::optional<Found> found = search(s.text, LOT_LABELS);
  if (!found) {
    if (auto m = p.label_line.search(s.text))
      found = Found{p.hyphen_gap.sub("-", text::strip(m->group(1))), text::strip(m->group(0))};
  }
  if (!found && cell && !stop_word(cell->value) && text::length(cell->value) <= 25 &&
      p.capitals_cell.fullmatch(cell->value))
    found = cell;
  if (!found || found->value.empty() || p.not_a_lot.contains(found->value) || stop_word(found->value)) return;
  s.put("cdmo_lot_number", widened(found->value, s.text, found->evidence), 0.85, found->evidence);
}

// The second-to-last piece of the cell's row between three-space gaps:
// the label cell just before the value.
std::string label_before(const std::string& row) {
  if (!text::contains(row, "   ")) return "";
  const auto pieces = text::split(row, "   ");
  return pieces[pieces.size() - 2];
}

void lot_number(ParseState& s) {
  const auto& p = id_pats();
  auto before = search(s.text, BEFORE_LABEL);
  auto cell = cell_value(s.text, LOT_CELL);
  if (cell && cell->value.empty()) cell.reset();
  if (before && !before->value.empty() && !stop_word(before->value)) {
    s.put("cdmo_lot_number", before->value, 0.8, before->evidence);
  } else if (cell && !stop_word(cell->value) && has_digit(cell->value) && text::length(cell->value) <= 40) {
    s.put("cdmo_lot_number", cell->value, 0.85, cell->evidence);
  } else if (!(cell && stop_word(cell->value))) {
    fallback_lot(s, cell);
  }
  // Two or three capitalised words after a Lot label, only when nothing
  // better was found.
  if (!s.fields.has("cdmo_lot_number") && cell && !stop_word(cell->value) && p.words_lot.fullmatch(cell->value) &&
      p.lot_label.fullmatch(label_before(cell->evidence)))
    s.put("cdmo_lot_number", cell->value, 0.7, cell->evidence);
}

void coa_number(ParseState& s) {
  // An accreditation certificate's number is the lab's, not this report's.
  const std::string ref_text = id_pats().accreditation.sub(" ", s.text);
  if (auto f = search(ref_text, COA_NUMBERS)) s.put("coa_number", f->value, 0.9, f->evidence);
}

void verify_key(ParseState& s) {
  auto f = search(s.text, VERIFY_KEYS);
  if (f && !f->value.empty()) {
    // The key as printed after a number sign and digits, in its own case.
    const re::Pattern printed("#\\d{4,8}\\s*(" + re::escape(f->value) + ")\\b", I);
    if (auto m = printed.search(s.text)) f->value = m->group(1);
  } else {
    f = search(s.text, NUMBERED_KEY, 1, re::MULTILINE);
  }
  if (f) s.put("verify_key", f->value, 0.8, f->evidence);
}

}  // namespace

size_t fresh_id_patterns() {
  IdPatterns fresh;
  return sizeof fresh / sizeof(re::Pattern);
}

void lot_numbers(ParseState& s) {
  lot_number(s);
  coa_number(s);
  verify_key(s);
}

}  // namespace kr::coa::internal
