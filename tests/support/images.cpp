/*
 * Builds image files and raw samples in memory as byte strings. Whole files come from libpng and
 * libjpeg, which write through a callback or a growing buffer that ends up in the returned string.
 * The pattern and logo functions make interleaved 8-bit samples those encoders can take. The chunk
 * and header functions assemble PNG bytes by hand without checking the values, so a caller can
 * describe images libpng would refuse.
 */
#include "support/images.h"

#include <zlib.h>

#include <cmath>
#include <stdexcept>
#include <vector>

// libjpeg's headers use FILE and size_t without including their headers.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
// clang-format on

namespace kr::testing {

namespace {
void put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(char((v >> s) & 0xFF));
}
void png_append(png_structp p, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
}
// There is nothing to flush in a string; given null instead, libpng would use its own flush, which
// takes the io pointer for a FILE.
void png_nothing(png_structp) {}
}  // namespace

std::string make_png(const PngImage& s) {
  std::string out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  // libpng reports an error by jumping back here, which turns it into an exception.
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    throw std::runtime_error("libpng could not write the test image");
  }
  png_set_write_fn(p, &out, png_append, png_nothing);
  png_set_IHDR(p, info, s.width, s.height, s.depth, s.color_type,
               s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> pal;
  // Three bytes make one entry and an incomplete last one is dropped: 7 bytes give 2 colours.
  for (size_t i = 0; i + 2 < s.palette.size(); i += 3)
    pal.push_back({png_byte(s.palette[i]), png_byte(s.palette[i + 1]), png_byte(s.palette[i + 2])});
  if (!pal.empty()) png_set_PLTE(p, info, pal.data(), int(pal.size()));
  if (!s.trns.empty()) {
    if (s.color_type == 3) {
      png_set_tRNS(p, info, reinterpret_cast<png_const_bytep>(s.trns.data()), int(s.trns.size()), nullptr);
    } else {
      png_color_16 key{};
      // Key samples are 16 bits, high byte first: bytes 01 02 give 258. Grey needs 2 bytes in
      // trns, RGB 6.
      auto v = [&](size_t k) { return png_uint_16((uint8_t(s.trns[k]) << 8) | uint8_t(s.trns[k + 1])); };
      if (s.color_type == 0)
        key.gray = v(0);
      else {
        key.red = v(0);
        key.green = v(2);
        key.blue = v(4);
      }
      png_set_tRNS(p, info, nullptr, 0, &key);
    }
  }
  png_write_info(p, info);
  int channels = s.color_type == 2 ? 3 : s.color_type == 4 ? 2 : s.color_type == 6 ? 4 : 1;
  // Rows end on whole bytes: 5 grey pixels at depth 1 take (5 + 7) / 8 = 1 byte.
  size_t stride = (size_t(s.width) * channels * s.depth + 7) / 8;
  std::vector<png_bytep> rows(s.height);
  std::string pixels = s.pixels;
  // Missing samples become zero and extra ones are cut, so the row pointers stay inside the
  // buffer. They are taken afterwards because resizing may move the data.
  pixels.resize(stride * s.height, '\0');
  for (uint32_t y = 0; y < s.height; ++y) rows[y] = reinterpret_cast<png_bytep>(pixels.data() + y * stride);
  png_write_image(p, rows.data());
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  return out;
}

std::string make_jpeg(uint32_t width, uint32_t height, int components, const std::string& pixels, bool progressive) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // Given a null buffer, libjpeg allocates one and replaces it as it grows; buf and size are final
  // only after jpeg_finish_compress, and freeing is left to this function.
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  // The defaults depend on the input colour space, so that is set first; quality and progression
  // come after, or they would be overwritten.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::string rows = pixels;
  rows.resize(size_t(width) * height * components, '\0');
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(rows.data() + size_t(c.next_scanline) * width * components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<const char*>(buf), size);
  std::free(buf);
  return out;
}

// Samples wrap at 256 and differ by channel: at x=1, y=2 the first is 1 + 6 + 3 = 10, the second 2
// + 4 + 3 = 9.
std::string pattern(uint32_t width, uint32_t height, int channels) {
  std::string out;
  out.reserve(size_t(width) * height * channels);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) out.push_back(char((x * (c + 1) + y * (3 - c % 3) + (x ^ y) % 7) & 0xFF));
  return out;
}

std::string logo_pixels(uint32_t width, uint32_t height) {
  std::string out;
  out.reserve(size_t(width) * height * 4);
  double cx = width / 2.0, cy = height / 2.0, r = std::min(width, height) * 0.45;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Measures from the pixel's centre, which keeps the disc symmetric about the middle of the
      // image.
      bool inside = std::hypot(x + 0.5 - cx, y + 0.5 - cy) <= r;
      out.push_back(char(inside ? 0x1f : 0));
      out.push_back(char(inside ? 0x6f : 0));
      out.push_back(char(inside ? 0xd0 : 0));
      out.push_back(char(inside ? 255 : 0));
    }
  }
  return out;
}

std::string png_chunk(std::string_view type, std::string_view body) {
  std::string out;
  put32(out, uint32_t(body.size()));
  // The checksum covers type and body but not the length, and the length counts the body alone.
  std::string tb = std::string(type) + std::string(body);
  out += tb;
  put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(tb.data()), uInt(tb.size()))));
  return out;
}

std::string ihdr(uint32_t width, uint32_t height, int depth, int color_type, int interlace) {
  std::string b;
  put32(b, width);
  put32(b, height);
  b += {char(depth), char(color_type), 0, 0, char(interlace)};
  return b;
}

}  // namespace kr::testing
