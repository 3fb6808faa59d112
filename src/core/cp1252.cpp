/*
 * Converts between Unicode characters and Windows-1252 bytes, looking up 0x80 to 0x9F in one
 * shared table and passing the remaining byte values through unchanged.
 */
#include "core/cp1252.h"

namespace kr::text {

namespace {
// The characters of bytes 0x80-0x9F; 0 marks a byte with no character.
constexpr char32_t HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};
}  // namespace

int cp1252_byte(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  if (cp < 0xA0) return -1;
  // Character 0 has already been returned above, so the zeros marking empty slots can never match
  // here. U+20AC is at index 0 and gives 0x80.
  for (int i = 0; i < 32; ++i)
    if (HIGH[i] == cp) return 0x80 + i;
  return -1;
}

int32_t cp1252_char(unsigned char b) {
  if (b < 0x80 || b >= 0xA0) return b;
  char32_t c = HIGH[b - 0x80];
  return c == 0 ? -1 : static_cast<int32_t>(c);
}

}  // namespace kr::text
