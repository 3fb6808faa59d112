// Adobe's published core-14 font metrics, each code taking the glyph that
// WinAnsiEncoding gives it: code 39 is quotesingle and 96 is grave, not the
// curly quotes of the older standard encoding.
#include "pdfdoc/internal/widths.h"

namespace kr::pdfdoc::internal {

namespace {

// Codes 32 to 126.
constexpr int16_t HELV[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333,  278, 278, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667,
    611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667,  611, 722, 667, 944, 667,
    667, 611, 278, 278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278,  556, 556, 222, 222, 500,
    222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500,  500, 334, 260, 334, 584,
};
constexpr int16_t BOLD[95] = {
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611, 975, 722, 722, 722, 722, 667,
    611, 778, 722, 278, 556, 722, 611, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667,
    667, 611, 333, 278, 333, 584, 556, 333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556,
    278, 889, 611, 611, 611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584,
};

struct Extra {
  unsigned char code;
  int16_t helv, bold;
};
// The few codes outside 32..126 that documents print; every other code
// counts 556 in both fonts.
constexpr Extra EXTRA[] = {
    {0x85, 1000, 1000}, {0x91, 222, 278}, {0x92, 222, 278},   {0x93, 333, 500}, {0x94, 333, 500},
    {0x95, 350, 350},   {0x96, 556, 556}, {0x97, 1000, 1000}, {0xA9, 737, 737}, {0xB0, 400, 400},
    {0xB5, 556, 611},   {0xB7, 278, 278}, {0xD7, 584, 584},
};

}  // namespace

int glyph_width(unsigned char c, bool bold) {
  if (c >= 32 && c <= 126) return (bold ? BOLD : HELV)[c - 32];
  for (const Extra& e : EXTRA)
    if (e.code == c) return bold ? e.bold : e.helv;
  return 556;
}

}  // namespace kr::pdfdoc::internal
