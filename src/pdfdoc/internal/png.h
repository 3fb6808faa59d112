// The parts of PNG reading the loader and the upload check share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kr::pdfdoc::internal {

// What the chunk walk found.
struct PngChunks {
  bool has_ihdr = false;
  uint32_t width = 0, height = 0;
  uint8_t depth = 0, color_type = 0, interlace = 0;
  std::vector<std::string_view> idat;  // bodies, in file order
  std::string_view plte, trns;
  bool crc_ok = true;  // every chunk's checksum matched (when compared)
};

// Walks the chunks after the signature up to IEND, comparing checksums only
// when `compare_crc` (they never refuse anything here). Throws ImageDamaged
// for a length field cut short, an IHDR body of other than 13 bytes, or no
// IHDR at all.
PngChunks walk_png(std::string_view data, bool compare_crc = false);

// Channels per pixel of an accepted colour type (0, 2, 3, 4, 6), else 0.
unsigned png_channels(uint8_t color_type);

// Undoes one row's filter (None, Sub, Up, Average, Paeth; any other type
// leaves the row as it is) in place: `row` holds `len` filtered bytes,
// `prev` the reconstructed row above (zeros for the first).
void unfilter_row(uint8_t type, uint8_t* row, const uint8_t* prev, size_t len, unsigned bpp);

// Undoes the filtering of `raw`: h rows of a filter-type byte and w*bpp
// bytes each, at a fixed stride; bytes after the last row are ignored.
// Returns h*w*bpp bytes. Throws ImageDamaged when `raw` is shorter than the
// rows need.
std::string unfilter(std::string_view raw, uint32_t w, uint32_t h, unsigned bpp);

// Inflates and unfilters the image data row by row, keeping only one
// previous row, and hands each reconstructed row (w*bpp bytes) to `row`.
// Refuses an image over MAX_PIXELS and data that doesn't inflate or is
// short, with ImageDamaged.
void decode_rows(const PngChunks& png, unsigned bpp, const std::function<void(const uint8_t*, size_t)>& row);

}  // namespace kr::pdfdoc::internal
