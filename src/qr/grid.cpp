/*
 * Builds the module grid of a QR code and the numbers behind it: Reed-Solomon bytes, capacity and
 * mask scores. A Matrix keeps two grids indexed [y][x], the colour of each module and whether it
 * belongs to a fixed pattern. draw_function_patterns() must come before draw_codewords() and
 * apply_mask(), which leave the flagged modules alone. draw_format() then records the mask in use,
 * and penalty() scores the colours as they stand.
 */
#include "qr/internal/grid.h"

#include <algorithm>
#include <cstdlib>

namespace kr::qr::internal {

// Both factors must be 0 to 255. z doubles once per bit of y, and 285 brings it back under 256
// when it overflows: 128 times 2 gives 256 ^ 285 = 29.
int gf_mul(int x, int y) {
  // Russian-peasant multiplication modulo x^8 + x^4 + x^3 + x^2 + 1 (285).
  int z = 0;
  for (int i = 7; i >= 0; --i) {
    z = (z << 1) ^ ((z >> 7) * 285);
    z ^= ((y >> i) & 1) * x;
  }
  return z;
}

// Multiplies out (x + 1)(x + 2)(x + 4)... over this field, highest power first, without the
// leading 1: degree 2 gives {3, 2}, for x^2 + 3x + 2. `degree` must be at least 1.
std::vector<uint8_t> rs_divisor(int degree) {
  std::vector<uint8_t> result(static_cast<size_t>(degree), 0);
  result.back() = 1;
  int root = 1;
  for (int i = 0; i < degree; ++i) {
    for (size_t j = 0; j < result.size(); ++j) {
      result[j] = static_cast<uint8_t>(gf_mul(result[j], root));
      if (j + 1 < result.size()) result[j] ^= result[j + 1];
    }
    root = gf_mul(root, 2);
  }
  return result;
}

// Long division one byte at a time: the front byte picks the multiple of the divisor to cancel and
// is shifted out. The result is as long as the divisor.
std::vector<uint8_t> rs_remainder(const std::vector<uint8_t>& data, const std::vector<uint8_t>& divisor) {
  std::vector<uint8_t> result(divisor.size(), 0);
  for (uint8_t b : data) {
    const int factor = b ^ result.front();
    result.erase(result.begin());
    result.push_back(0);
    for (size_t i = 0; i < divisor.size(); ++i) result[i] ^= static_cast<uint8_t>(gf_mul(divisor[i], factor));
  }
  return result;
}

// Modules left for codewords once the fixed patterns are taken out: version 1 gives 144 + 64 =
// 208, version 2 gives 384 - 25 = 359, which is 44 whole bytes and 7 modules over.
int raw_modules(int ver) {
  int result = (16 * ver + 128) * ver + 64;
  if (ver >= 2) {
    const int numalign = ver / 7 + 2;
    result -= (25 * numalign - 10) * numalign - 55;
    if (ver >= 7) result -= 36;
  }
  return result;
}

int data_codewords(int ver) { return raw_modules(ver) / 8 - ECC_PER_BLOCK[ver] * NUM_BLOCKS[ver]; }

// Version 7, size 45: numalign is 3 and step 16, which gives 6, 22, 38. The first stays at 6 and
// the others are counted back from the far edge.
std::vector<int> alignment_positions(int ver, int size) {
  if (ver == 1) return {};
  const int numalign = ver / 7 + 2;
  const int step = ((ver * 8 + numalign * 3 + 5) / (numalign * 4 - 4)) * 2;
  std::vector<int> result{6};
  for (int i = numalign - 2; i >= 0; --i) result.push_back(size - 7 - i * step);
  return result;
}

Matrix::Matrix(int v)
    : ver(v),
      size(4 * v + 17),
      dark(static_cast<size_t>(size), std::vector<uint8_t>(static_cast<size_t>(size), 0)),
      function(static_cast<size_t>(size), std::vector<uint8_t>(static_cast<size_t>(size), 0)) {}

void Matrix::setf(int x, int y, bool is_dark) {
  dark[static_cast<size_t>(y)][static_cast<size_t>(x)] = is_dark ? 1 : 0;
  function[static_cast<size_t>(y)][static_cast<size_t>(x)] = 1;
}

void Matrix::draw_function_patterns() {
  const int n = size;
  for (int i = 0; i < n; ++i) {
    setf(6, i, i % 2 == 0);
    setf(i, 6, i % 2 == 0);
  }
  const int centres[3][2] = {{3, 3}, {n - 4, 3}, {3, n - 4}};
  for (const auto& c : centres) {
    for (int dy = -4; dy <= 4; ++dy) {
      for (int dx = -4; dx <= 4; ++dx) {
        const int x = c[0] + dx, y = c[1] + dy;
        if (x < 0 || x >= n || y < 0 || y >= n) continue;
        const int dist = std::max(std::abs(dx), std::abs(dy));
        setf(x, y, dist != 2 && dist != 4);
      }
    }
  }
  const std::vector<int> pos = alignment_positions(ver, n);
  const size_t last = pos.empty() ? 0 : pos.size() - 1;
  for (size_t i = 0; i < pos.size(); ++i) {
    for (size_t j = 0; j < pos.size(); ++j) {
      if ((i == 0 && j == 0) || (i == 0 && j == last) || (i == last && j == 0)) continue;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) setf(pos[i] + dx, pos[j] + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }
  }
  // Reserves the format modules with mask 0 so that no data lands there; a later draw_format()
  // overwrites them.
  draw_format(0);
  if (ver >= 7) {
    int rem = ver;
    for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
    const long bits = (static_cast<long>(ver) << 12) | rem;
    for (int i = 0; i < 18; ++i) {
      const bool bit = ((bits >> i) & 1) != 0;
      const int a = n - 11 + i % 3, b = i / 3;
      setf(a, b, bit);
      setf(b, a, bit);
    }
  }
}

// Five data bits and their ten-bit remainder, drawn twice so that a reader can do with either
// copy. `mask` must be 0 to 7.
void Matrix::draw_format(int mask) {
  const int n = size;
  const int data = (FORMAT_ECL_M << 3) | mask;
  int rem = data;
  for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
  const int bits = ((data << 10) | rem) ^ 0x5412;
  auto bit = [&](int i) { return ((bits >> i) & 1) != 0; };
  for (int i = 0; i <= 5; ++i) setf(8, i, bit(i));
  setf(8, 7, bit(6));
  setf(8, 8, bit(7));
  setf(7, 8, bit(8));
  for (int i = 9; i < 15; ++i) setf(14 - i, 8, bit(i));
  for (int i = 0; i < 8; ++i) setf(n - 1 - i, 8, bit(i));
  for (int i = 8; i < 15; ++i) setf(8, n - 15 + i, bit(i));
  setf(8, n - 8, true);
}

void Matrix::draw_codewords(const std::vector<uint8_t>& codewords) {
  const size_t bits = codewords.size() * 8;
  size_t i = 0;
  for (int right = size - 1; right >= 1; right -= 2) {
    // Column 6 is the vertical timing line, so the column pairs shift left by one from here on.
    if (right == 6) right = 5;
    for (int vert = 0; vert < size; ++vert) {
      for (int j = 0; j < 2; ++j) {
        const int x = right - j;
        const bool upward = ((right + 1) & 2) == 0;
        const int y = upward ? size - 1 - vert : vert;
        // Modules left over after the last bit stay light until a mask flips them.
        if (!function[static_cast<size_t>(y)][static_cast<size_t>(x)] && i < bits) {
          dark[static_cast<size_t>(y)][static_cast<size_t>(x)] = (codewords[i / 8] >> (7 - i % 8)) & 1;
          ++i;
        }
      }
    }
  }
}

namespace {
bool mask_holds(int mask, int i, int j) {
  switch (mask) {
    case 0:
      return (i + j) % 2 == 0;
    case 1:
      return i % 2 == 0;
    case 2:
      return j % 3 == 0;
    case 3:
      return (i + j) % 3 == 0;
    case 4:
      return (i / 2 + j / 3) % 2 == 0;
    case 5:
      return (i * j) % 2 + (i * j) % 3 == 0;
    case 6:
      return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default:
      return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
  }
}

// The run and finder-like parts of the penalty for one line.
int line_penalty(const std::vector<uint8_t>& line) {
  int score = 0;
  const int n = static_cast<int>(line.size());
  for (int start = 0; start < n;) {
    int end = start;
    while (end < n && line[static_cast<size_t>(end)] == line[static_cast<size_t>(start)]) ++end;
    // A run of 5 scores 3 and each further module 1 more: 7 alike score 5.
    if (end - start >= 5) score += 3 + (end - start - 5);
    start = end;
  }
  static constexpr uint8_t pattern[11] = {1, 0, 1, 1, 1, 0, 1, 0, 0, 0, 0};
  for (int s = 0; s + 11 <= n; ++s) {
    bool fwd = true, back = true;
    for (int k = 0; k < 11; ++k) {
      const uint8_t m = line[static_cast<size_t>(s + k)];
      fwd = fwd && m == pattern[k];
      back = back && m == pattern[10 - k];
    }
    if (fwd) score += 40;
    if (back) score += 40;
  }
  return score;
}
}  // namespace

// Xor undoes itself: the same mask applied twice restores the grid, so masks can be tried in turn.
void Matrix::apply_mask(int mask) {
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      if (!function[static_cast<size_t>(y)][static_cast<size_t>(x)] && mask_holds(mask, y, x))
        dark[static_cast<size_t>(y)][static_cast<size_t>(x)] ^= 1;
}

int Matrix::penalty() const {
  int score = 0;
  const auto n = static_cast<size_t>(size);
  for (size_t y = 0; y < n; ++y) score += line_penalty(dark[y]);
  std::vector<uint8_t> column(n);
  for (size_t x = 0; x < n; ++x) {
    for (size_t y = 0; y < n; ++y) column[y] = dark[y][x];
    score += line_penalty(column);
  }
  for (size_t y = 0; y + 1 < n; ++y)
    for (size_t x = 0; x + 1 < n; ++x) {
      // Blocks overlap: a 3 by 3 area of one colour counts four times, 12 points.
      const uint8_t c = dark[y][x];
      if (dark[y][x + 1] == c && dark[y + 1][x] == c && dark[y + 1][x + 1] == c) score += 3;
    }
  long d = 0;
  for (const auto& row : dark)
    for (uint8_t m : row) d += m;
  const long t = static_cast<long>(n * n);
  // Ten points for each 5% step passed on the way from half dark: 265 dark of 441 gives 890,
  // rounded up to 3 steps, less 1, so 20 points. `size` is odd, so the difference is never 0 and k
  // never negative.
  const long k = (std::labs(20 * d - 10 * t) + t - 1) / t - 1;
  return score + static_cast<int>(10 * k);
}

}  // namespace kr::qr::internal
