// The COA field parser: the text of one certificate in, the proposed field
// values out, each with its confidence and the piece of text it was read
// from. It reads no files and no database, keeps nothing between calls and
// may run on several threads at once.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "coa/field_record.h"
#include "coa/purity.h"
#include "coa/test_results.h"

namespace kr::coa {

// The longest line, in characters, that the field patterns ever see (the C
// library already names LINE_MAX).
inline constexpr size_t LINE_MAX_CHARS = 2000;

// The reader's two extractors the parser calls. A test or the developer
// tool may hand in ones that find nothing.
struct ParseServices {
  std::function<std::optional<Purity>(std::string_view)> purity = extract_purity;
  std::function<void(std::string_view, const Put&, const FieldRecord*)> tests =
      [](std::string_view text, const Put& put, const FieldRecord* fields) { extract_tests(text, put, fields); };

  // Extractors that find nothing.
  static ParseServices none();
};

// The proposed fields of a certificate's text (valid UTF-8, lines separated
// by line feeds). An empty record when nothing is found.
FieldRecord parse(std::string_view text);
FieldRecord parse(std::string_view text, const ParseServices& services);

// The text with extraction's number and bracket habits undone: "[USP]"
// loses its brackets, "12,5mg" reads "12.5 mg", "1,500 mg" reads
// "1500 mg", "0,125" reads "0.125", "12,345" reads "12345", "99. 5 %"
// reads "99.5%".
std::string preclean(std::string_view text);

// Every line longer than `n` characters broken at its last space in the
// second half of its first `n` characters, or after `n` characters when
// there is none; spaces at the start of a continued piece are dropped.
std::string short_lines(std::string_view text, size_t n = LINE_MAX_CHARS);

}  // namespace kr::coa
