// The symbol grid and the arithmetic under it: the level-M tables, products
// in GF(256), Reed-Solomon error correction, the function patterns, the
// format and version information, then the placement, masks and penalty.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kr::qr::internal {

inline constexpr int MAX_VERSION = 10;
inline constexpr int FORMAT_ECL_M = 0;
// Indexed by version; entry 0 holds nothing.
inline constexpr std::array<int, 11> ECC_PER_BLOCK = {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26};
inline constexpr std::array<int, 11> NUM_BLOCKS = {-1, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5};

// The product of two field elements (0-255), computed bit by bit.
int gf_mul(int x, int y);
// The generator of that degree, highest power first, the leading 1 left out.
std::vector<uint8_t> rs_divisor(int degree);
// The error-correction codewords of one block.
std::vector<uint8_t> rs_remainder(const std::vector<uint8_t>& data, const std::vector<uint8_t>& divisor);
// The modules of a version that are not function modules.
int raw_modules(int ver);
int data_codewords(int ver);
// Alignment centres, ascending; empty for version 1.
std::vector<int> alignment_positions(int ver, int size);

// One candidate symbol of one version.
class Matrix {
 public:
  explicit Matrix(int ver);

  int ver;
  int size;
  // [y][x], 1 = dark / a function module. Bytes, not bits: the eight
  // candidates of one code read and write every module many times.
  std::vector<std::vector<uint8_t>> dark;
  std::vector<std::vector<uint8_t>> function;

  // Sets the module and marks it a function module.
  void setf(int x, int y, bool is_dark);
  // Every function module, the format for mask 0 as a placeholder.
  void draw_function_patterns();
  // The format information of level M with `mask` (0-7) and the dark module.
  void draw_format(int mask);
  // The codewords into the non-function modules, most significant bit first.
  void draw_codewords(const std::vector<uint8_t>& codewords);
  // Inverts the non-function modules that mask `mask` selects.
  void apply_mask(int mask);
  // The penalty score of the symbol as it stands.
  int penalty() const;
};

}  // namespace kr::qr::internal
