// Names are read as Python's str.isidentifier reads them, for every
// character the two Unicode tables here agree on.
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <string>

#include "core/text.h"
#include "support/testing.h"

namespace {

// Per code point: its category, then whether it starts a name and whether
// it continues one ("1" or "0"), as Python answers.
const char* PYTHON =
    "import sys, unicodedata as u\n"
    "out = []\n"
    "for c in range(0x80, 0x110000):\n"
    "    ch = chr(c)\n"
    "    out.append(u.category(ch) + ('1' if ch.isidentifier() else '0') + ('1' if ('a' + ch).isidentifier() else "
    "'0'))\n"
    "sys.stdout.write(''.join(out))\n";

TEST(Identifier, EveryCharacterAsPythonReadsIt) {
  auto r = kr::testing::run("python3 -", PYTHON);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.out.size(), (0x110000u - 0x80u) * 4);
  int compared = 0;
  for (char32_t c = 0x80; c < 0x110000; ++c) {
    const char* at = r.out.data() + (c - 0x80) * 4;
    // Characters added or moved by a newer table on one side are left out.
    if (std::string(at, 2) != utf8proc_category_string(static_cast<utf8proc_int32_t>(c))) continue;
    ++compared;
    SCOPED_TRACE(static_cast<uint32_t>(c));
    EXPECT_EQ(kr::text::is_identifier_char(c, true), at[2] == '1');
    EXPECT_EQ(kr::text::is_identifier_char(c, false), at[3] == '1');
  }
  EXPECT_GT(compared, 1000000);
}

}  // namespace
