// Windows-1252, the single-byte code page of PDF text and of older
// spreadsheet and label files: the one table both directions read.
#pragma once

#include <cstdint>

namespace kr::text {

// The byte that holds `cp` in Windows-1252, or -1 when the code page lacks
// it. U+0000-U+007F and U+00A0-U+00FF are their own bytes; 27 further
// characters hold 0x80-0x9F. U+0080-U+009F themselves are not in it.
int cp1252_byte(char32_t cp);

// The character byte `b` stands for, or -1 for the five bytes the code page
// leaves empty (0x81, 0x8D, 0x8F, 0x90, 0x9D).
int32_t cp1252_char(unsigned char b);

}  // namespace kr::text
