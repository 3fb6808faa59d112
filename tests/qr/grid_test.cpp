// The symbol grid: field arithmetic, Reed-Solomon, function patterns,
// format and version information, and the penalty rules.
#include "qr/internal/grid.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace kr::qr::internal;

int unmarked(const Matrix& m) {
  int n = 0;
  for (const auto& row : m.function)
    for (bool f : row) n += f ? 0 : 1;
  return n;
}

TEST(QrField, ProductsAndGenerator) {
  for (int x : {0, 1, 77, 255}) {
    EXPECT_EQ(gf_mul(x, 0), 0);
    EXPECT_EQ(gf_mul(x, 1), x);
  }
  EXPECT_EQ(gf_mul(128, 2), 0x1D);
  // The standard's generator of degree 10: α^251, α^67, α^46, α^61, α^118,
  // α^70, α^64, α^94, α^32, α^45.
  auto alpha = [](int k) {
    int v = 1;
    for (int i = 0; i < k; ++i) v = gf_mul(v, 2);
    return v;
  };
  std::vector<uint8_t> expected;
  for (int k : {251, 67, 46, 61, 118, 70, 64, 94, 32, 45}) expected.push_back(static_cast<uint8_t>(alpha(k)));
  EXPECT_EQ(rs_divisor(10), expected);
  for (int degree : {10, 16, 18, 22, 24, 26}) EXPECT_EQ(rs_divisor(degree).size(), static_cast<size_t>(degree));
}

TEST(QrField, RemainderOfNothingIsZeros) {
  const auto div = rs_divisor(16);
  EXPECT_EQ(rs_remainder({}, div), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(rs_remainder(std::vector<uint8_t>(20, 0), div), std::vector<uint8_t>(16, 0));
  // The ISO example "01234567" at 1-M: data 10 20 0C 56 61 80 EC 11 EC 11
  // EC 11 EC 11 EC 11 gives A5 24 D4 C1 ED 36 C7 87 2C 55.
  const std::vector<uint8_t> data = {0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11,
                                     0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11};
  EXPECT_EQ(rs_remainder(data, rs_divisor(10)),
            (std::vector<uint8_t>{0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55}));
}

TEST(QrGrid, EveryVersionLeavesItsRawModules) {
  // version: codewords, data codewords, alignment centres
  struct Row {
    int ver, codewords, data;
    std::vector<int> align;
  };
  const std::vector<Row> rows = {
      {1, 26, 16, {}},
      {2, 44, 28, {6, 18}},
      {3, 70, 44, {6, 22}},
      {4, 100, 64, {6, 26}},
      {5, 134, 86, {6, 30}},
      {6, 172, 108, {6, 34}},
      {7, 196, 124, {6, 22, 38}},
      {8, 242, 154, {6, 24, 42}},
      {9, 292, 182, {6, 26, 46}},
      {10, 346, 216, {6, 28, 50}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.ver);
    Matrix m(r.ver);
    EXPECT_EQ(m.size, 4 * r.ver + 17);
    EXPECT_EQ(raw_modules(r.ver) / 8, r.codewords);
    EXPECT_EQ(data_codewords(r.ver), r.data);
    EXPECT_EQ(alignment_positions(r.ver, m.size), r.align);
    m.draw_function_patterns();
    EXPECT_EQ(unmarked(m), raw_modules(r.ver));
    EXPECT_TRUE(m.dark[static_cast<size_t>(m.size - 8)][8]) << "the dark module";
  }
  EXPECT_EQ(raw_modules(1), 208);
}

TEST(QrGrid, FinderSeparatorsAndAlignmentAtVersion7) {
  Matrix m(7);
  m.draw_function_patterns();
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_FALSE(m.dark[i][7]);
    EXPECT_FALSE(m.dark[7][i]);
    EXPECT_FALSE(m.dark[i][37]) << "top-right separator";
    EXPECT_FALSE(m.dark[37][i]) << "bottom-left separator";
  }
  // Alignment centres are dark with a light ring; none on the finders.
  for (int x : {6, 22, 38})
    for (int y : {6, 22, 38}) {
      const bool drawn = !((x == 6 && y == 6) || (x == 38 && y == 6) || (x == 6 && y == 38));
      if (!drawn) continue;
      EXPECT_TRUE(m.dark[static_cast<size_t>(y)][static_cast<size_t>(x)]);
      EXPECT_FALSE(m.dark[static_cast<size_t>(y)][static_cast<size_t>(x + 1)]);
      EXPECT_TRUE(m.dark[static_cast<size_t>(y)][static_cast<size_t>(x + 2)]);
    }
  // The finder's centre at (3, 3) is dark, its light ring at distance 2.
  EXPECT_TRUE(m.dark[3][3]);
  EXPECT_FALSE(m.dark[1][3]);
}

// The 18 version bits read back from the block beside the top-right finder.
long version_bits(const Matrix& m) {
  long bits = 0;
  for (int i = 0; i < 18; ++i)
    if (m.dark[static_cast<size_t>(i / 3)][static_cast<size_t>(m.size - 11 + i % 3)]) bits |= 1L << i;
  return bits;
}

// The 15 format bits of the first copy, around the top-left finder.
int format_bits(const Matrix& m) {
  auto at = [&](int x, int y) { return m.dark[static_cast<size_t>(y)][static_cast<size_t>(x)] ? 1 : 0; };
  int bits = 0;
  for (int i = 0; i <= 5; ++i) bits |= at(8, i) << i;
  bits |= at(8, 7) << 6 | at(8, 8) << 7 | at(7, 8) << 8;
  for (int i = 9; i < 15; ++i) bits |= at(14 - i, 8) << i;
  return bits;
}

TEST(QrGrid, VersionAndFormatInformation) {
  const long expected[] = {0x07C94, 0x085BC, 0x09A99, 0x0A4D3};
  for (int v = 7; v <= 10; ++v) {
    Matrix m(v);
    m.draw_function_patterns();
    EXPECT_EQ(version_bits(m), expected[v - 7]) << v;
    // The mirrored block beside the bottom-left finder.
    for (int i = 0; i < 18; ++i)
      EXPECT_EQ(m.dark[static_cast<size_t>(m.size - 11 + i % 3)][static_cast<size_t>(i / 3)],
                ((expected[v - 7] >> i) & 1) != 0);
  }
  // The standard's level-M format words for masks 0 to 7.
  const int words[] = {0x5412, 0x5125, 0x5E7C, 0x5B4B, 0x45F9, 0x40CE, 0x4F97, 0x4AA0};
  Matrix m(1);
  m.draw_function_patterns();
  EXPECT_EQ(format_bits(m), 0x5412);
  const auto function_before = m.function;
  for (int mask = 0; mask < 8; ++mask) {
    m.draw_format(mask);
    EXPECT_EQ(format_bits(m), words[mask]) << mask;
  }
  EXPECT_EQ(m.function, function_before);
  EXPECT_TRUE(m.dark[13][8]);
}

TEST(QrGrid, MaskTwiceRestores) {
  Matrix m(2);
  m.draw_function_patterns();
  m.draw_codewords(std::vector<uint8_t>(44, 0xA5));
  const auto before = m.dark;
  for (int mask = 0; mask < 8; ++mask) {
    m.apply_mask(mask);
    EXPECT_NE(m.dark, before) << mask;
    m.apply_mask(mask);
    EXPECT_EQ(m.dark, before) << mask;
  }
}

// A 21 x 21 symbol laid out by hand: row patterns only.
Matrix painted(const std::function<bool(int x, int y)>& dark) {
  Matrix m(1);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 21; ++x) m.dark[static_cast<size_t>(y)][static_cast<size_t>(x)] = dark(x, y);
  return m;
}

TEST(QrPenalty, RunsAndBlocks) {
  // A checkerboard: no runs, no blocks, no finder windows, 221 of 441 dark.
  const Matrix board = painted([](int x, int y) { return (x + y) % 2 == 0; });
  EXPECT_EQ(board.penalty(), 0);
  // One row made all dark adds its run of 21 (3 + 16); the columns it
  // crosses keep runs of 3 at most; 231 dark stays within 5 %.
  Matrix one_row = board;
  for (size_t x = 0; x < 21; ++x) one_row.dark[10][x] = true;
  EXPECT_EQ(one_row.penalty(), 19);
  // A 2 x 3 light corner: two overlapping squares, runs of 4 at most.
  Matrix corner = board;
  for (size_t y = 0; y < 2; ++y)
    for (size_t x = 0; x < 3; ++x) corner.dark[y][x] = false;
  EXPECT_EQ(corner.penalty(), 6);
  // All light: 42 lines of 21 (19 each), 400 squares, and k = 9 steps.
  const Matrix light = painted([](int, int) { return false; });
  EXPECT_EQ(light.penalty(), 42 * 19 + 400 * 3 + 90);
}

}  // namespace
