/*
 * Turns text into a QR symbol and, if wanted, into SVG. The smallest version that fits is picked
 * first, then the text is packed into data codewords, error correction is added block by block and
 * interleaved, and eight masked candidates are scored. matrix drives these steps and svg draws its
 * result. The size check in matrix is what lets codewords assume that the text fits the version it
 * is given.
 */
#include "qr/qr.h"

#include <algorithm>
#include <charconv>

#include "qr/internal/grid.h"

namespace kr::qr {

using namespace internal;

TooLong::TooLong() : std::invalid_argument("too long for a QR code here") {}

namespace {

class Bits {
 public:
  // Appends the low `count` bits of `value`, most significant first.
  void put(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1) != 0);
  }
  size_t size() const { return bits_.size(); }
  // The bit count must be a multiple of 8 by now: out has size / 8 bytes, so a leftover bit would
  // land past its end.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out(bits_.size() / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i)
      if (bits_[i]) out[i / 8] |= static_cast<uint8_t>(1 << (7 - i % 8));
    return out;
  }

 private:
  std::vector<bool> bits_;
};

// The codewords of `text` at version `ver`, interleaved in placement order.
std::vector<uint8_t> codewords(std::string_view text, int ver) {
  const size_t capacity = static_cast<size_t>(data_codewords(ver)) * 8;
  Bits bits;
  bits.put(4, 4);
  // The count field is 8 bits wide, or 16 from version 10 on; matrix reckons with the same widths
  // when it picks the version, so the two must change together.
  bits.put(static_cast<unsigned>(text.size()), ver < 10 ? 8 : 16);
  for (unsigned char c : text) bits.put(c, 8);
  // The terminator is at most four zero bits, fewer when less room is left. Fourteen bytes at
  // version 1 take 4 + 8 + 112 = 124 of 128 bits, so the four zeros fill it and no pad byte
  // follows.
  bits.put(0, static_cast<int>(std::min<size_t>(4, capacity - bits.size())));
  bits.put(0, static_cast<int>((8 - bits.size() % 8) % 8));
  for (unsigned pad = 0xEC; bits.size() < capacity; pad ^= 0xEC ^ 0x11) bits.put(pad, 8);
  const std::vector<uint8_t> data = bits.bytes();

  const int numblocks = NUM_BLOCKS[static_cast<size_t>(ver)];
  const int ecclen = ECC_PER_BLOCK[static_cast<size_t>(ver)];
  const int raw = raw_modules(ver) / 8;
  // Data lengths differ by at most one byte, longer blocks last. Version 10 has 346 codewords in 5
  // blocks: 346 % 5 = 1, so four blocks hold 69 (43 data, 26 correction) and the last holds 70.
  const int numshort = numblocks - raw % numblocks;
  const int shortlen = raw / numblocks;
  const std::vector<uint8_t> divisor = rs_divisor(ecclen);
  std::vector<std::vector<uint8_t>> blocks;
  size_t k = 0;
  for (int b = 0; b < numblocks; ++b) {
    const size_t len = static_cast<size_t>(shortlen - ecclen + (b < numshort ? 0 : 1));
    std::vector<uint8_t> block(data.begin() + static_cast<long>(k), data.begin() + static_cast<long>(k + len));
    k += len;
    const std::vector<uint8_t> ecc = rs_remainder(block, divisor);
    // The filler makes short blocks as long as long ones, so correction bytes share the same
    // indexes; the interleaving loop skips it at index shortlen - ecclen.
    if (b < numshort) block.push_back(0);
    block.insert(block.end(), ecc.begin(), ecc.end());
    blocks.push_back(std::move(block));
  }
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(raw));
  for (int i = 0; i <= shortlen; ++i)
    for (int b = 0; b < numblocks; ++b)
      if (i != shortlen - ecclen || b >= numshort)
        out.push_back(blocks[static_cast<size_t>(b)][static_cast<size_t>(i)]);
  return out;
}

}  // namespace

std::vector<std::vector<bool>> matrix(std::string_view text) {
  int ver = 0;
  for (int v = 1; v <= MAX_VERSION; ++v) {
    const size_t count_bits = v < 10 ? 8 : 16;
    if (4 + count_bits + 8 * text.size() <= static_cast<size_t>(data_codewords(v)) * 8) {
      ver = v;
      break;
    }
  }
  if (ver == 0) throw TooLong();
  const std::vector<uint8_t> words = codewords(text, ver);
  std::vector<std::vector<uint8_t>> best;
  int best_score = 0;
  for (int mask = 0; mask < 8; ++mask) {
    Matrix m(ver);
    // The function modules must be marked first, since codewords and mask go only into the others.
    // The real format replaces the placeholder before scoring, because its modules count in the
    // penalty too.
    m.draw_function_patterns();
    m.draw_codewords(words);
    m.apply_mask(mask);
    m.draw_format(mask);
    const int score = m.penalty();
    if (best.empty() || score < best_score) {
      best = std::move(m.dark);
      best_score = score;
    }
  }
  std::vector<std::vector<bool>> grid;
  grid.reserve(best.size());
  for (const auto& row : best) grid.emplace_back(row.begin(), row.end());
  return grid;
}

std::string svg(std::string_view text, int module, int border) {
  const auto m = matrix(text);
  // The viewBox is in modules and only width and height are in pixels: version 1 with the defaults
  // gives 21 + 8 = 29 units and 174 pixels.
  const int n = static_cast<int>(m.size()) + 2 * border;
  const int px = n * module;
  std::string path;
  for (size_t y = 0; y < m.size(); ++y)
    for (size_t x = 0; x < m[y].size(); ++x)
      if (m[y][x])
        path += "M" + std::to_string(static_cast<int>(x) + border) + "," +
                std::to_string(static_cast<int>(y) + border) + "h1v1h-1z";
  std::string label;
  for (char c : text) {
    if (c == '&')
      label += "&amp;";
    else if (c == '"')
      label += "&quot;";
    else if (c == '<')
      label += "&lt;";
    else
      label += c;
  }
  const std::string ns = std::to_string(n), pxs = std::to_string(px);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + ns + " " + ns + "\" width=\"" + pxs +
         "\" height=\"" + pxs + "\" shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"QR code for " + label +
         "\"><rect width=\"" + ns + "\" height=\"" + ns + "\" fill=\"#fff\"/><path d=\"" + path +
         "\" fill=\"#000\"/></svg>";
}

}  // namespace kr::qr
