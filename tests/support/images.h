// Image files for tests, the developer tool and the benchmarks, made by the
// reference encoders (libpng, libjpeg), and raw PNG chunks for hand-made
// damaged files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kr::testing {

struct PngImage {
  uint32_t width = 0, height = 0;
  int depth = 8;           // bits per sample
  int color_type = 2;      // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  bool interlace = false;  // Adam7
  std::string pixels{};    // rows of samples, top to bottom, no filter bytes
  std::string palette{};   // PLTE body (type 3)
  std::string trns{};      // tRNS body, when not empty
};
// A PNG file as libpng writes it.
std::string make_png(const PngImage& image);

// A JPEG file as libjpeg writes it: 1 (grey), 3 (RGB) or 4 (CMYK)
// components, `pixels` interleaved rows.
std::string make_jpeg(uint32_t width, uint32_t height, int components, const std::string& pixels,
                      bool progressive = false);

// Pixels for w x h with `channels` samples each: a smooth pattern that
// compresses well but not to nothing.
std::string pattern(uint32_t width, uint32_t height, int channels);
// An RGBA logo: a coloured disc on a fully transparent background.
std::string logo_pixels(uint32_t width, uint32_t height);

// One PNG chunk: length, type, body and a correct checksum.
std::string png_chunk(std::string_view type, std::string_view body);
inline constexpr std::string_view PNG_SIGNATURE{"\x89PNG\r\n\x1a\n", 8};
// An IHDR body.
std::string ihdr(uint32_t width, uint32_t height, int depth, int color_type, int interlace = 0);

}  // namespace kr::testing
