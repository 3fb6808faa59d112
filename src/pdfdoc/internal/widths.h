// The advance widths of Helvetica and Helvetica-Bold, in thousandths of the
// font size (the fonts' 1000-unit glyph space), by Windows-1252 code.
#pragma once

#include <cstdint>

namespace kr::pdfdoc::internal {

// The width of code `c` in the chosen font.
int glyph_width(unsigned char c, bool bold);

}  // namespace kr::pdfdoc::internal
