// What the passes of one parse share: the prepared text, the record and the
// working values one pass hands on to the next.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coa/field_record.h"
#include "coa/parse.h"
#include "core/re.h"

namespace kr::coa::internal {

// A component name and its amount, both as the text printed them.
using Amounts = std::vector<std::pair<std::string, std::string>>;

struct ParseState {
  ParseState(std::string prepared, FieldRecord& record, const ParseServices& with)
      : text(std::move(prepared)), fields(record), services(with) {}

  const std::string text;  // the prepared text
  FieldRecord& fields;
  const ParseServices& services;

  void put(std::string_view name, const std::optional<FieldValue>& value, double conf, std::string evidence) {
    fields.put(name, value, conf, std::move(evidence));
  }
  // The same rule as a callable, for the reader's extractors and the verdicts.
  Put putter() {
    return [this](std::string_view name, const std::optional<FieldValue>& value, double conf, std::string evidence) {
      put(name, value, conf, std::move(evidence));
    };
  }

  // Purity and labelled content.
  std::string text_nc;               // the text without the labelled-content match
  std::optional<re::Match> potency;  // in text_nc; group 1 the amount
  std::optional<std::string> v;      // the pending measured amount
  std::string ev;                    // and the text it came from
  std::optional<re::Match> blend;    // the average-net-peptide passage
  Amounts amounts;                   // components already known

  // Tested content.
  size_t max_vials = 1;             // most vial values on one result row
  bool window_walked = false;       // the potency fallback window was read
  Amounts vial_pairs;               // per-vial amounts and their % of label
  std::vector<std::string> lines_;  // text_nc's lines, for the fallback window
  size_t at = 0;                    // the line the potency figure starts on
};

// The passes, in the order the parse runs them.
void purity_and_labels(ParseState& s);                 // purity, labelled content, carried values
void tested_content(ParseState& s);                    // blends, result rows, potency
void tested_from_vials(ParseState& s);                 // vials, IU, table rows
void breakdowns(ParseState& s);                        // per-peptide content, ND, failed identity
void lot_numbers(ParseState& s);                       // lot number, COA number, verify key
void names_and_dates(ParseState& s);                   // product name, dates, strength, identity, result
void tests_and_people(ParseState& s);                  // test results, reviewer, laboratory
void adjustments(ParseState& s);                       // last adjustments
void verdicts(std::string_view text, const Put& put);  // failing wording the result keys missed

// The purity and content passes, in their order (the first four above).
void content_passes(ParseState& s);
// The text prepared and only those passes run: the benchmark's measure of
// what the later sections add.
FieldRecord parse_content_only(std::string_view text, const ParseServices& services);

// Number of the text a pattern matched (digits of any script); never
// fails on a digit pattern's match.
double number(std::string_view digits);
// Every run of white space one space, then trimmed; cut to `chars`
// characters when given.
std::string collapse(std::string_view s, size_t chars = std::string::npos);
// Component items "name amount mg" joined by "; ".
std::string items(const Amounts& pairs);
// True when no two names are equal ignoring case.
bool distinct_names(const std::vector<std::string>& names);
std::vector<std::string> names_of(const Amounts& pairs);

// Compiles every pattern of the passes afresh and returns how many there
// are (the benchmark's measure of the one-off compile); one per file.
size_t compile_pattern_table();
size_t fresh_frame_patterns();
size_t fresh_content_patterns();
size_t fresh_breakdown_patterns();
size_t fresh_id_patterns();
size_t fresh_name_patterns();
size_t fresh_people_patterns();
size_t fresh_final_patterns();

}  // namespace kr::coa::internal
