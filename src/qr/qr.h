// QR codes drawn by the program itself: byte mode over the text's UTF-8
// bytes, error-correction level M, the smallest version from 1 to 10 that
// holds the text (up to 213 bytes), and of the eight masks the one with the
// lowest penalty (the lower number wins a tie).
//
// Nothing is cached and nothing is shared between calls, so any number of
// threads may draw codes at once.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kr::qr {

// A text too long for any version up to 10; its message is exactly
// "too long for a QR code here".
class TooLong : public std::invalid_argument {
 public:
  TooLong();
};

// The longest text, in UTF-8 bytes, that a code holds.
inline constexpr size_t MAX_BYTES = 213;

// The symbol as rows from the top, each a row of modules from the left,
// true = dark; no quiet zone. Throws TooLong beyond MAX_BYTES.
std::vector<std::vector<bool>> matrix(std::string_view text);

// The symbol as one line of SVG, black on white: `module` pixels per module,
// a quiet zone of `border` modules on every side, the text (escaped) in its
// aria-label and nowhere else. Throws TooLong as matrix does.
std::string svg(std::string_view text, int module = 6, int border = 4);

}  // namespace kr::qr
