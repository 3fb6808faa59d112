// Clean-ups of extracted certificate text. Both are pure functions of their
// text and never fail.
#pragma once

#include <string>
#include <string_view>

namespace kr::coa {

// Undoes extraction artefacts: control characters between letters (tab,
// line feed and carriage return stay), private-use glyphs that stand for
// the letter i, and letter-spacing ("C e r t i f i c a t e"), which is
// collapsed line by line only when at least 45% of the blank-separated
// tokens are single characters. The empty text comes back as it is.
std::string clean_text(std::string_view text);

// Undoes two scanning mistakes: a percent sign read as "0/0" or "o/o" after
// a digit (written back as " %"), and a capital O read as a zero at the
// start of a lower-case word ("0xytocin").
std::string ocr_fix(std::string_view text);

}  // namespace kr::coa
