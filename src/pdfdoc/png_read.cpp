// Reading PNG files: the chunk walk, row filters and the bounded decoder.
#include <zlib.h>

#include <cstdlib>

#include "pdfdoc/image.h"
#include "pdfdoc/internal/flate.h"
#include "pdfdoc/internal/png.h"

namespace kr::pdfdoc::internal {

namespace {
uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
}  // namespace

// The views in the result point into `data`, so those bytes must outlive it. When IHDR, PLTE or
// tRNS is repeated the last one counts, while IDAT bodies add up in file order.
PngChunks walk_png(std::string_view data, bool compare_crc) {
  PngChunks png;
  const auto* d = reinterpret_cast<const unsigned char*>(data.data());
  const uint64_t size = data.size();
  uint64_t pos = 8;
  while (pos < size) {
    if (size - pos < 4) throw ImageDamaged("damaged PNG: a chunk is cut short");
    // Kept in 64 bits so that adding a length near 4 GiB to a position can't wrap round and send
    // the walk backwards.
    uint64_t n = be32(d + pos);
    std::string_view type = data.substr(pos + 4, std::min<uint64_t>(4, size - pos - 4));
    // The body is clipped to the bytes present: a chunk claiming 100 with 40 left gives a view of
    // 40. Its start is clipped as well, because substr throws when asked to begin past the end.
    uint64_t body_at = std::min(pos + 8, size);
    std::string_view body = data.substr(body_at, std::min(n, size - body_at));
    // The checksum covers the type and the body; a chunk cut short has none.
    if (!compare_crc) {
      // Documents read chunks as if their checksums were right.
    } else if (pos + 12 + n <= size) {
      uLong crc = crc32(0, d + pos + 4, 4);
      crc = crc32_z(crc, d + pos + 8, n);
      if (crc != be32(d + pos + 8 + n)) png.crc_ok = false;
    } else {
      png.crc_ok = false;
    }
    // Steps by the declared length, not the clipped one, plus four bytes each for length, type and
    // checksum. A chunk cut short therefore puts `pos` past the end and the loop stops after it.
    pos += 12 + n;
    if (type == "IHDR") {
      if (body.size() != 13) throw ImageDamaged("damaged PNG: the header is not 13 bytes");
      const auto* b = reinterpret_cast<const unsigned char*>(body.data());
      png.has_ihdr = true;
      png.width = be32(b);
      png.height = be32(b + 4);
      png.depth = b[8];
      png.color_type = b[9];
      png.interlace = b[12];
    } else if (type == "IDAT") {
      png.idat.push_back(body);
    } else if (type == "PLTE") {
      png.plte = body;
    } else if (type == "tRNS") {
      png.trns = body;
    } else if (type == "IEND") {
      break;
    }
  }
  if (!png.has_ihdr) throw ImageDamaged("damaged PNG: no header chunk");
  return png;
}

unsigned png_channels(uint8_t color_type) {
  switch (color_type) {
    case 0:
    case 3:
      return 1;
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 0;
  }
}

// Runs left to right because Sub, Average and Paeth read bytes of this row that must already be
// reconstructed. Sums wrap modulo 256 as the filters require: 200 + 100 gives 44.
void unfilter_row(uint8_t type, uint8_t* row, const uint8_t* prev, size_t len, unsigned bpp) {
  switch (type) {
    case 1:
      for (size_t i = bpp; i < len; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < len; ++i) row[i] = uint8_t(row[i] + prev[i]);
      break;
    case 3:
      for (size_t i = 0; i < len; ++i) {
        unsigned left = i >= bpp ? row[i - bpp] : 0;
        // The sum keeps its ninth bit until it is halved: left 200 and above 100 predict 150,
        // where a sum cut to a byte first would give 22.
        row[i] = uint8_t(row[i] + ((left + prev[i]) >> 1));
      }
      break;
    case 4:
      for (size_t i = 0; i < len; ++i) {
        int a = i >= bpp ? row[i - bpp] : 0;
        int b = prev[i];
        int c = i >= bpp ? prev[i - bpp] : 0;
        int p = a + b - c;
        int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        // Picks the neighbour nearest to p, ties going to left, then above, then above-left. With
        // a = 10, b = 20, c = 12, p is 18 and the distances are 8, 2 and 6, so b is the
        // prediction.
        int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        row[i] = uint8_t(row[i] + pred);
      }
      break;
    default:
      break;  // None, and unknown types: the row stays as it is.
  }
}

namespace {
// The bytes of one row's samples, refused beyond the pixel cap (which also
// keeps every product below overflow: w*h <= MAX_PIXELS, bpp <= 4).
size_t checked_row_bytes(uint32_t w, uint32_t h, unsigned bpp) {
  // Widened before multiplying, since 65536 x 65536 is 0 in 32 bits and would pass the cap.
  if (uint64_t(w) * uint64_t(h) > MAX_PIXELS)
    throw ImageDamaged("the image is too large: " + std::to_string(w) + " x " + std::to_string(h) +
                       " pixels (at most 40 million)");
  return size_t(w) * bpp;
}
}  // namespace

std::string unfilter(std::string_view raw, uint32_t w, uint32_t h, unsigned bpp) {
  size_t len = checked_row_bytes(w, h, bpp);
  std::string out(len * h, '\0');
  std::string zeros(len, '\0');
  const uint8_t* prev = reinterpret_cast<const uint8_t*>(zeros.data());
  for (uint32_t y = 0; y < h; ++y) {
    size_t at = size_t(y) * (1 + len);
    // For w = 2 and bpp = 3 a row takes 7 bytes, so row 1 starts at 7 and needs 14 bytes in `raw`.
    if (raw.size() < at + 1 + len) throw ImageDamaged("damaged PNG: the image data is shorter than its rows");
    auto* row = reinterpret_cast<uint8_t*>(out.data() + size_t(y) * len);
    std::copy_n(raw.data() + at + 1, len, reinterpret_cast<char*>(row));
    unfilter_row(uint8_t(raw[at]), row, prev, len, bpp);
    // This pointer stays good because `out` got its full size before the loop and is never
    // reallocated.
    prev = row;
  }
  return out;
}

void decode_rows(const PngChunks& png, unsigned bpp, const std::function<void(const uint8_t*, size_t)>& row) {
  size_t len = checked_row_bytes(png.width, png.height, bpp);
  if (png.idat.empty()) throw ImageDamaged("damaged PNG: no image data");
  Inflater in(png.idat);
  // Two rows, each with its filter-type byte in front.
  std::vector<uint8_t> a(1 + len, 0), b(1 + len, 0);
  uint8_t* cur = a.data();
  uint8_t* prev = b.data();
  for (uint32_t y = 0; y < png.height; ++y) {
    in.read(cur, 1 + len);
    unfilter_row(cur[0], cur + 1, prev + 1, len, bpp);
    // The row just handed over is the next one's row above, and its buffer is overwritten in the
    // round after that, so a callback must copy what it wants to keep.
    row(cur + 1, len);
    std::swap(cur, prev);
  }
}

}  // namespace kr::pdfdoc::internal
