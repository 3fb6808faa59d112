// load_image and check_image on files made by the reference encoders
// (libpng, libjpeg) and on hand-made damaged and hostile ones.
#include "pdfdoc/image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <fstream>

#include "pdf_check.h"
#include "pdfdoc/internal/flate.h"
#include "pdfdoc/internal/png.h"
#include "pdfdoc/text.h"
#include "support/images.h"
#include "support/testing.h"

namespace pdf = kr::pdfdoc;
namespace t = kr::testing;
using kr::pdftest::inflate;

namespace {

// compressBound gives the worst-case size for the buffer. compress2 takes n as the capacity and
// sets it to the bytes written, so the string is cut to that length afterwards; otherwise zero
// bytes would trail the stream.
std::string zlib_of(const std::string& raw) {
  uLongf n = compressBound(raw.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size(),
            Z_DEFAULT_COMPRESSION);
  out.resize(n);
  return out;
}

// A PNG put together chunk by chunk, for what no encoder writes.
std::string hand_png(const std::string& ihdr_body, const std::string& idat, const std::string& more = "") {
  // The header body goes in as given, whatever its length, and the extra chunks land between IHDR
  // and IDAT. Tests rely on this for headers of 12 or 14 bytes and for sizes that don't fit the
  // data.
  return std::string(t::PNG_SIGNATURE) + t::png_chunk("IHDR", ihdr_body) + more + t::png_chunk("IDAT", idat) +
         t::png_chunk("IEND", "");
}

// The IDAT bodies of a PNG, joined, read with the simplest possible walk.
std::string idat_of(const std::string& png) {
  std::string out;
  // Starts after the 8-byte signature and needs a whole length and type field to go on. Each step
  // is the body plus 12: four bytes each for length, type and checksum.
  for (size_t pos = 8; pos + 8 <= png.size();) {
    // The casts matter where char is signed: a length byte of 0x80 or more would otherwise be
    // sign-extended and spoil the higher bits.
    uint32_t n = (uint8_t(png[pos]) << 24) | (uint8_t(png[pos + 1]) << 16) | (uint8_t(png[pos + 2]) << 8) |
                 uint8_t(png[pos + 3]);
    if (png.compare(pos + 4, 4, "IDAT") == 0) out += png.substr(pos + 8, n);
    pos += 12 + size_t(n);
  }
  return out;
}

// "ok", "damaged" or the ImageError's message, for what `fn` does with `data`.
template <typename Fn>
std::string outcome(Fn fn, const std::string& data) {
  // The two exception types are kept apart because they mean different things to callers: a
  // refusal with a message, or damage. Any other exception passes through and fails the test that
  // made the call.
  try {
    fn(data);
    return "ok";
  } catch (const pdf::ImageError& e) {
    return std::string("ImageError: ") + e.what();
  } catch (const pdf::ImageDamaged&) {
    return "damaged";
  }
}
// The loaded image is dropped, as only the way the call ends is of interest.
std::string message_of(const std::string& data) {
  return outcome([](const std::string& d) { pdf::load_image(d); }, data);
}
std::string check_of(const std::string& data) { return outcome(pdf::check_image, data); }

// The tests compare these texts whole, so a change of wording in the library has to be repeated
// here.
const std::string NOT_IMAGE = "ImageError: only JPEG and PNG images can go in a PDF";
const std::string BAD_JPEG = "ImageError: unreadable JPEG";
const std::string BAD_PNG = "ImageError: only 8-bit, non-interlaced PNG images can go in a PDF";
const std::string EMPTY = "ImageError: unreadable image";

// A frame header segment: marker, length 11 (+3 per component), precision,
// height, width, components.
std::string sof(uint8_t marker, uint16_t h, uint16_t w, uint8_t comps) {
  // The length counts itself but not the two marker bytes: 2 for the length, 1 for precision, 4
  // for the sizes, 1 for the count, and 3 per component. One component gives 11, three give 17.
  // Height comes before width, both high byte first.
  std::string s = {char(0xFF),   char(marker),   0,          char(8 + 3 * comps), 8, char(h >> 8), char(h & 0xFF),
                   char(w >> 8), char(w & 0xFF), char(comps)};
  for (int c = 0; c < comps; ++c) s += {char(c + 1), 0x11, 0};
  return s;
}
const std::string SOI = "\xFF\xD8", EOI = "\xFF\xD9";

TEST(LoadImage, OnlyJpegAndPng) {
  // Strings with zero bytes inside are built with an explicit length, or they would end early. The
  // last input is a PNG signature one byte short, and the single 0xFF is half of a JPEG start
  // marker.
  for (std::string data : {std::string(), std::string("\xFF"), std::string("GIF89a\x01\x00\x01\x00"),
                           std::string("BM\x3a\x00\x00\x00"), std::string("%PDF-1.4\n"), std::string("II*\0", 4),
                           std::string("RIFF\0\0\0\0WEBP", 12), std::string(t::PNG_SIGNATURE.substr(0, 7))})
    EXPECT_EQ(message_of(data), NOT_IMAGE) << data;
}

TEST(LoadImage, JpegKinds) {
  struct Case {
    int comps;
    bool progressive;
    std::string space;
  } cases[] = {
      {1, false, "/DeviceGray"},
      {3, false, "/DeviceRGB"},
      {3, true, "/DeviceRGB"},
      {4, false, "/DeviceCMYK"},
  };
  for (const auto& c : cases) {
    std::string file = t::make_jpeg(64, 48, c.comps, t::pattern(64, 48, c.comps), c.progressive) + "trailing";
    auto img = pdf::load_image(file);
    EXPECT_EQ(img->width, 64u);
    EXPECT_EQ(img->height, 48u);
    std::string entries = "/ColorSpace " + c.space + " /BitsPerComponent 8 /Filter /DCTDecode";
    // The reversed ranges make a PDF reader invert each CMYK channel, so a stored 255 counts as 0.
    // Grey and RGB files keep the default ranges and get no such entry.
    if (c.comps == 4) entries += " /Decode [1 0 1 0 1 0 1 0]";
    EXPECT_EQ(img->entries, entries);
    EXPECT_EQ(img->data, file);  // the whole file, trailing bytes included
    EXPECT_EQ(img->smask, nullptr);
    // Cutting 8 bytes takes off exactly the word "trailing" and leaves the encoder's own file for
    // the full decode.
    EXPECT_EQ(check_of(file.substr(0, file.size() - 8)), "ok");
  }
}

TEST(LoadImage, JpegMarkerWalk) {
  // The length 4 covers its own two bytes and "xx". The explicit 6 keeps the zero byte from ending
  // the string.
  const std::string app0 = std::string("\xFF\xE0\x00\x04xx", 6);
  // Results are width by height, while sof takes height first. The third case puts stray bytes,
  // then markers without a length field (0xD0, 0x01, 0xD7), then an ordinary segment before the
  // frame header; reading a length after one of those markers would lose the frame. The cuts at 9
  // and 10 bytes show that nothing past the component count is needed to load.
  struct Case {
    std::string data;
    std::string result;
  } cases[] = {
      {SOI + sof(0xC0, 480, 640, 3) + EOI, "640x480"},
      {SOI + sof(0xC1, 2, 3, 1) + EOI, "3x2"},
      {SOI + "\x12\x34" + "\xFF\xD0\xFF\x01\xFF\xD7" + app0 + sof(0xC2, 5, 6, 4) + EOI, "6x5"},
      {SOI + sof(0xC3, 5, 6, 3) + EOI, BAD_JPEG},                    // lossless only
      {SOI + sof(0xC9, 5, 6, 3) + EOI, BAD_JPEG},                    // arithmetic only
      {SOI + sof(0xC3, 5, 6, 3) + sof(0xC0, 7, 8, 1) + EOI, "8x7"},  // stepped over like any segment
      {SOI + sof(0xC0, 5, 6, 2) + EOI, BAD_JPEG},                    // two components
      {SOI + std::string(9, '\0'), BAD_JPEG},                        // 11 bytes
      {SOI + sof(0xC0, 5, 6, 1).substr(0, 9), BAD_JPEG},             // cut before the component count
      {SOI + sof(0xC0, 5, 6, 1).substr(0, 10), "6x5"},               // cut just after it
      {SOI + sof(0xC0, 0, 6, 3) + EOI, EMPTY},
      {SOI + sof(0xC0, 5, 0, 3) + EOI, EMPTY},
      {SOI + std::string("\xFF\xE1\xFF\xFF", 4) + std::string(20, 'a'), BAD_JPEG},  // a segment past the end
  };
  for (const auto& c : cases) {
    std::string got;
    // ImageDamaged is not caught, so a JPEG reported as damaged instead of unreadable fails the
    // test.
    try {
      auto img = pdf::load_image(c.data);
      got = std::to_string(img->width) + "x" + std::to_string(img->height);
    } catch (const pdf::ImageError& e) {
      got = std::string("ImageError: ") + e.what();
    }
    EXPECT_EQ(got, c.result);
  }
}

TEST(LoadImage, GreyAndRgbPngsPassThroughUnread) {
  for (int type : {0, 2}) {
    int ch = type == 0 ? 1 : 3;
    std::string file = t::make_png({.width = 40, .height = 30, .color_type = type, .pixels = t::pattern(40, 30, ch)});
    // The counter is compared before and after the load, which proves that the pixels were not
    // decompressed on the way.
    uint64_t inflates = pdf::internal::inflate_count();
    auto img = pdf::load_image(file);
    EXPECT_EQ(pdf::internal::inflate_count(), inflates);
    // Since the rows keep their PNG filter bytes, the reader has to undo them. Predictor 15
    // announces a filter byte on each row, and /Colors with /Columns gives the row length: 1 + 40
    // * 3 bytes for RGB.
    EXPECT_EQ(img->entries, std::string("/ColorSpace ") + (type == 0 ? "/DeviceGray" : "/DeviceRGB") +
                                " /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors " +
                                std::to_string(ch) + " /BitsPerComponent 8 /Columns 40 >>");
    EXPECT_EQ(img->data, idat_of(file));
    EXPECT_EQ(img->smask, nullptr);
  }
  // Several IDAT chunks are joined in order; no IDAT gives empty data.
  std::string two = std::string(t::PNG_SIGNATURE) + t::png_chunk("IHDR", t::ihdr(1, 1, 8, 0)) +
                    t::png_chunk("IDAT", "ab") + t::png_chunk("tEXt", "x") + t::png_chunk("IDAT", "cd") +
                    t::png_chunk("IEND", "") + t::png_chunk("IDAT", "ignored");
  // The text chunk between the two is stepped over, and the chunk after IEND is not reached.
  // "abcd" is no zlib stream either, so a load that looked inside would fail here.
  EXPECT_EQ(pdf::load_image(two)->data, "abcd");
  std::string none = std::string(t::PNG_SIGNATURE) + t::png_chunk("IHDR", t::ihdr(1, 1, 8, 2));
  EXPECT_EQ(pdf::load_image(none)->data, "");
}

TEST(LoadImage, PalettePngs) {
  std::string palette;
  // Entry 13 gets a blue value of 13, the carriage return. Inside a PDF string a raw one is read
  // as a line feed, which would turn that value into 10, so it has to come out escaped.
  for (int i = 0; i < 16; ++i) palette += {char(i * 16), char(255 - i * 16), char(i == 13 ? 13 : 40)};
  std::string pixels;
  for (int i = 0; i < 8 * 4; ++i) pixels.push_back(char(i % 16));
  auto plain =
      pdf::load_image(t::make_png({.width = 8, .height = 4, .color_type = 3, .pixels = pixels, .palette = palette}));
  // The number after the base colour space is the highest index, not the count: 16 entries give
  // 15.
  EXPECT_EQ(plain->entries, "/ColorSpace [/Indexed /DeviceRGB 15 " + pdf::pdf_str(palette) +
                                "] /BitsPerComponent 8 /Filter /FlateDecode");
  EXPECT_NE(plain->entries.find("\\r"), std::string::npos);  // the palette byte 13, escaped
  // Indexes come back without filter bytes: the rows were unfiltered and compressed anew, which is
  // why the entries hold no /DecodeParms.
  EXPECT_EQ(inflate(plain->data), pixels);
  EXPECT_EQ(plain->smask, nullptr);

  // A tRNS shorter than the palette: indices past it are opaque.
  auto masked = pdf::load_image(t::make_png({.width = 8,
                                             .height = 4,
                                             .color_type = 3,
                                             .pixels = pixels,
                                             .palette = palette,
                                             .trns = std::string("\x00\x80\x10", 3)}));
  ASSERT_NE(masked->smask, nullptr);
  std::string alpha;
  // The three tRNS bytes belong to indexes 0, 1 and 2; indexes 3 to 15 fall back to 0xff.
  for (char p : pixels) alpha.push_back(p == 0 ? '\x00' : p == 1 ? '\x80' : p == 2 ? '\x10' : '\xff');
  EXPECT_EQ(inflate(masked->smask->data), alpha);
  EXPECT_EQ(masked->smask->entries, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode");
  EXPECT_EQ(masked->smask->smask, nullptr);
  EXPECT_EQ(masked->smask->width, 8u);

  // No PLTE at all: an empty palette and the highest index -1.
  auto bare = pdf::load_image(hand_png(t::ihdr(2, 1, 8, 3), zlib_of(std::string("\x00\x05\x07", 3))));
  EXPECT_EQ(bare->entries, "/ColorSpace [/Indexed /DeviceRGB -1 ()] /BitsPerComponent 8 /Filter /FlateDecode");
  // The indexes 5 and 7 point past the empty palette and are still stored as they are; loading
  // doesn't check them against it.
  EXPECT_EQ(inflate(bare->data), "\x05\x07");
}

TEST(LoadImage, AlphaPngsSplitIntoColourAndMask) {
  for (int type : {4, 6}) {
    int ch = type == 4 ? 2 : 4;
    for (bool opaque : {false, true}) {
      std::string pixels = t::pattern(17, 9, ch);
      if (opaque)
        for (size_t i = ch - 1; i < pixels.size(); i += ch) pixels[i] = '\xff';
      auto img = pdf::load_image(t::make_png({.width = 17, .height = 9, .color_type = type, .pixels = pixels}));
      std::string colour, alpha;
      // Alpha is the last byte of each pixel. In type 4 that leaves one byte of colour out of two,
      // in type 6 three out of four.
      for (size_t i = 0; i < pixels.size(); i += ch) {
        colour += pixels.substr(i, ch - 1);
        alpha += pixels[i + ch - 1];
      }
      EXPECT_EQ(img->entries, std::string("/ColorSpace ") + (type == 4 ? "/DeviceGray" : "/DeviceRGB") +
                                  " /BitsPerComponent 8 /Filter /FlateDecode");
      EXPECT_EQ(inflate(img->data), colour);
      ASSERT_NE(img->smask, nullptr);  // even when every pixel is opaque
      EXPECT_EQ(inflate(img->smask->data), alpha);
    }
  }
}

TEST(LoadImage, ColourKeyBecomesAMask) {
  // Grey: key 7. RGB: key (1, 2, 3).
  std::string grey = std::string("\x07\x08\x07\x00", 4);
  auto g = pdf::load_image(
      t::make_png({.width = 2, .height = 2, .color_type = 0, .pixels = grey, .trns = std::string("\x00\x07", 2)}));
  // An image with a colour key can't pass through, because its pixels must be read to build the
  // mask. It is unfiltered and compressed again, so /DecodeParms is gone.
  EXPECT_EQ(g->entries, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode");
  EXPECT_EQ(inflate(g->data), grey);
  ASSERT_NE(g->smask, nullptr);
  // The tRNS key is 16 bits per channel, here 0x0007. Pixels 7, 8, 7, 0 give 0, 255, 0, 255: a
  // match is fully transparent and anything else fully opaque.
  EXPECT_EQ(inflate(g->smask->data), std::string("\x00\xff\x00\xff", 4));
  std::string rgb = std::string("\x01\x02\x03\x01\x02\x04", 6);
  auto c = pdf::load_image(t::make_png(
      {.width = 2, .height = 1, .color_type = 2, .pixels = rgb, .trns = std::string("\x00\x01\x00\x02\x00\x03", 6)}));
  EXPECT_EQ(c->entries, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode");
  EXPECT_EQ(inflate(c->data), rgb);
  ASSERT_NE(c->smask, nullptr);
  // All three channels must match. (1, 2, 3) is the key, while (1, 2, 4) differs in one channel
  // and stays opaque.
  EXPECT_EQ(inflate(c->smask->data), std::string("\x00\xff", 2));
}

TEST(LoadImage, RefusedPngs) {
  // Six bytes a pixel: three channels of 16 bits.
  std::string px16 = t::pattern(4, 4, 6);
  // The cases are 16-bit and 4-bit depth, interlacing, a colour type PNG doesn't define, and a
  // zero width or height. The last three have empty image data, so the header alone must decide
  // the answer; otherwise they would count as damaged.
  struct Case {
    std::string data, result;
  } cases[] = {
      {t::make_png({.width = 4, .height = 4, .depth = 16, .color_type = 2, .pixels = px16}), BAD_PNG},
      {t::make_png({.width = 4, .height = 4, .depth = 4, .color_type = 0, .pixels = t::pattern(2, 4, 1)}), BAD_PNG},
      {t::make_png({.width = 9, .height = 9, .color_type = 6, .interlace = true, .pixels = t::pattern(9, 9, 4)}),
       BAD_PNG},
      {hand_png(t::ihdr(4, 4, 8, 5), ""), BAD_PNG},
      {hand_png(t::ihdr(0, 4, 8, 2), ""), EMPTY},
      {hand_png(t::ihdr(4, 0, 8, 6), ""), EMPTY},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.data), c.result);
}

TEST(LoadImage, ChecksumsAreNotReadButTheUploadCheckReadsThem) {
  std::string file = t::make_png({.width = 5, .height = 5, .color_type = 6, .pixels = t::pattern(5, 5, 4)});
  std::string bad = file;
  // Offset 29 is the first checksum byte: 8 for the signature, 8 for length and type, 13 for the
  // header body.
  bad[8 + 8 + 13] ^= 0x55;  // IHDR's checksum
  auto a = pdf::load_image(file), b = pdf::load_image(bad);
  EXPECT_EQ(a->data, b->data);
  EXPECT_EQ(a->smask->data, b->smask->data);
  EXPECT_EQ(check_of(file), "ok");
  EXPECT_EQ(check_of(bad), "damaged");
}

TEST(LoadImage, DamagedPngData) {
  // Two rows of one filter byte plus two RGBA pixels, 2 * (1 + 2 * 4) = 18 bytes. The short case
  // below has 17.
  std::string good = zlib_of(std::string(2 * (1 + 2 * 4), '\0'));
  // Types 3, 4 and 6 are used because loading has to unpack them, so load_image meets the damage
  // as well as check_image. The short palette image has 11 of its 3 * (1 + 3) = 12 bytes, and the
  // type 4 image 9 of 10, one byte missing from its second row.
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"no header", std::string(t::PNG_SIGNATURE) + t::png_chunk("IDAT", good)},
      {"header of 12 bytes", hand_png(t::ihdr(2, 2, 8, 6).substr(0, 12), good)},
      {"header of 14 bytes", hand_png(t::ihdr(2, 2, 8, 6) + "x", good)},
      {"length field cut short", std::string(t::PNG_SIGNATURE) + t::png_chunk("IHDR", t::ihdr(2, 2, 8, 6)) +
                                     t::png_chunk("IDAT", good) + std::string(2, '\0')},
      {"no image data", std::string(t::PNG_SIGNATURE) + t::png_chunk("IHDR", t::ihdr(2, 2, 8, 6))},
      {"data that doesn't inflate", hand_png(t::ihdr(2, 2, 8, 6), "not zlib at all")},
      {"short data", hand_png(t::ihdr(2, 2, 8, 6), zlib_of(std::string(2 * (1 + 2 * 4) - 1, '\0')))},
      {"cut stream", hand_png(t::ihdr(2, 2, 8, 6), good.substr(0, 5))},
      {"short palette data", hand_png(t::ihdr(3, 3, 8, 3), zlib_of(std::string(3 * 4 - 1, '\0')))},
      {"short last row of type 0", hand_png(t::ihdr(2, 2, 8, 4), zlib_of(std::string(5 + 4, '\0')))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(c.data), "damaged") << c.what;
    EXPECT_EQ(check_of(c.data), "damaged") << c.what;
  }
  // Bytes after the last row are ignored.
  EXPECT_EQ(message_of(hand_png(t::ihdr(2, 2, 8, 6), zlib_of(std::string(100, '\0')))), "ok");
}

TEST(CheckImage, DecodesWhatDocumentsPassThrough) {
  std::string grey = t::make_png({.width = 30, .height = 20, .color_type = 0, .pixels = t::pattern(30, 20, 1)});
  std::string idat = idat_of(grey);
  // The chunk itself is well formed; just the compressed stream inside it stops halfway.
  std::string broken = hand_png(t::ihdr(30, 20, 8, 0), idat.substr(0, idat.size() / 2));
  EXPECT_EQ(message_of(broken), "ok");  // documents never look inside
  EXPECT_EQ(check_of(broken), "damaged");
  // Without image data a type 2 file still loads, with empty data, but the check wants its rows.
  EXPECT_EQ(check_of(std::string(t::PNG_SIGNATURE) + t::png_chunk("IHDR", t::ihdr(2, 2, 8, 2))), "damaged");
  EXPECT_EQ(check_of(grey), "ok");
  EXPECT_EQ(check_of("GIF89a"), NOT_IMAGE);
  EXPECT_EQ(check_of(hand_png(t::ihdr(4, 4, 16, 0), "")), BAD_PNG);

  std::string jpeg = t::make_jpeg(64, 64, 3, t::pattern(64, 64, 3));
  // The first half still holds the frame header, which is what loading reads.
  std::string cut = jpeg.substr(0, jpeg.size() / 2);
  EXPECT_EQ(message_of(cut), "ok");
  EXPECT_EQ(check_of(cut), "damaged");
  std::string garbled = jpeg;
  // Unlike the cut, this keeps the file's length and its end, so the check has to notice bad data
  // in the middle.
  for (size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 40; ++i) garbled[i] = '\xff';
  EXPECT_EQ(check_of(garbled), "damaged");
  EXPECT_EQ(check_of(SOI + sof(0xC0, 8, 8, 3) + EOI), "damaged");  // a frame header and nothing else
}

TEST(LoadImage, HostileFilesAreRefusedQuicklyAndCheaply) {
  const std::string zeros = zlib_of(std::string(32 << 20, '\0'));  // 32 MiB of zeros in about 32 KiB
  std::string huge_len = std::string(t::PNG_SIGNATURE) + t::png_chunk("IHDR", t::ihdr(2, 2, 8, 6));
  // This chunk starts at offset 33. In 32 bits, 33 + 12 + 0xfffffff0 wraps to 29, which would send
  // a walk backwards, so the length must be compared with the bytes that remain.
  huge_len += std::string("\xff\xff\xff\xf0IDAT", 8) + "tiny";
  std::string max_len = std::string(t::PNG_SIGNATURE) + std::string("\xff\xff\xff\xffIHDR", 8) + t::ihdr(1, 1, 8, 6);
  // In the first case four bytes for each of (2^32 - 1)^2 pixels exceed even 64 bits. The last one
  // needs 4000 * (1 + 16000) = 64,004,000 bytes, while the stream inflates to 33,554,432.
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"sizes whose product overflows", hand_png(t::ihdr(0xFFFFFFFF, 0xFFFFFFFF, 8, 6), zeros)},
      {"sizes past the pixel cap", hand_png(t::ihdr(100000, 100000, 8, 3), zeros)},
      {"a chunk length near 2^32", huge_len},
      {"a header whose length says 2^32 - 1", max_len},
      {"a header of 5 bytes", hand_png(std::string("\0\0\0\x01\0", 5), zeros)},
      {"short inflated data", hand_png(t::ihdr(4000, 4000, 8, 6), zeros)},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    long kib = t::peak_growth_kib([&] {
      EXPECT_EQ(message_of(c.data), "damaged") << c.what;
      EXPECT_EQ(check_of(c.data), "damaged") << c.what;
    });
    // The 48 MiB limit leaves room for the 32 MiB that the stream really holds, but not for the 61
    // MiB that the 4000 by 4000 header promises. Memory must therefore grow with the data found,
    // not with the size claimed.
    EXPECT_LT(kib, 48 * 1024) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.what;
  }
  // A small file that inflates to far more than its rows: only the rows are
  // inflated, the rest is never looked at.
  std::string bomb = hand_png(t::ihdr(64, 64, 8, 6), zeros);
  long kib = t::peak_growth_kib([&] { EXPECT_EQ(message_of(bomb), "ok"); });
  // The rows need 64 * (1 + 64 * 4) = 16,448 bytes. Inflating the whole stream would take 32 MiB,
  // twice the limit.
  EXPECT_LT(kib, 16 * 1024);
}

TEST(Unfilter, EveryFilterTypeAgainstKnownPixels) {
  // Three pixels of two bytes; the row above is (10,20 30,40 50,60).
  const std::string above = {10, 20, 30, 40, 50, 60};
  // Average, traced: the first pixel has no left neighbour, so 1 + 10 / 2 = 6 and 2 + 20 / 2 = 12.
  // Then 3 + (6 + 30) / 2 = 21 and 4 + (12 + 40) / 2 = 30. The left value is the one already
  // decoded, not the filtered byte.
  struct Case {
    uint8_t type;
    std::string filtered, pixels;
  } cases[] = {
      {0, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {7, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},               // unknown: as it is
      {1, {1, 2, 3, 4, 5, 6}, {1, 2, 4, 6, 9, 12}},              // Sub: left byte a pixel back
      {2, {1, 2, 3, 4, 5, 6}, {11, 22, 33, 44, 55, 66}},         // Up
      {2, {char(250), 0, 0, 0, 0, 0}, {4, 20, 30, 40, 50, 60}},  // modulo 256
      {3, {1, 2, 3, 4, 5, 6}, {6, 12, 21, 30, 40, 51}},          // Average: floor((left + above) / 2)
      {4, {1, 2, 3, 4, 5, 6}, {11, 22, 33, 44, 55, 66}},         // Paeth: above wins at the left edge
  };
  for (const auto& c : cases) {
    // The first row has filter type 0, so it decodes to itself and gives the second row known
    // bytes above. The output drops the filter bytes, which is why the second row starts at 6.
    std::string raw = std::string(1, '\0') + above + std::string(1, char(c.type)) + c.filtered;
    std::string out = pdf::internal::unfilter(raw, 3, 2, 2);
    EXPECT_EQ(out.substr(6), c.pixels) << int(c.type);
    EXPECT_EQ(out.substr(0, 6), above);
  }
  // Average without overflow: left 255 and above 255 give 255, not 127.
  EXPECT_EQ(pdf::internal::unfilter(std::string("\x00\xff\xff", 3) + std::string("\x03\x80\x00", 3), 2, 2, 1),
            std::string("\xff\xff\xff\xff", 4));
  // A Paeth tie between left (6) and above-left (10): left wins.
  EXPECT_EQ(pdf::internal::unfilter(std::string("\x00\x0a\x0c", 3) + std::string("\x04\xfc\x00", 3), 2, 2, 1),
            std::string("\x0a\x0c\x06\x06", 4));
  // Bytes after the last row are ignored; a short row is damage.
  EXPECT_EQ(pdf::internal::unfilter(std::string("\x00\x01\x02xyz", 6), 2, 1, 1), "\x01\x02");
  // A row of two pixels needs three bytes with its filter byte, and here there are two.
  EXPECT_THROW(pdf::internal::unfilter(std::string("\x00\x01", 2), 2, 1, 1), pdf::ImageDamaged);
}

TEST(Flate, PiecewiseCompressionEqualsOneCall) {
  std::string data = t::pattern(300, 200, 4);
  pdf::internal::Deflater d;
  // 240,000 bytes in steps of 777 make 309 pieces, the last of 684 bytes, hence the min.
  for (size_t i = 0; i < data.size(); i += 777)
    d.add(reinterpret_cast<const uint8_t*>(data.data()) + i, std::min<size_t>(777, data.size() - i));
  // Byte equality also fixes the compression level, and it rules out a flush between pieces, which
  // would add bytes to the stream.
  EXPECT_EQ(d.finish(), zlib_of(data));
  // Empty input still gives a complete stream: two header bytes, an empty two-byte block and the
  // checksum 1.
  EXPECT_EQ(pdf::internal::deflate(""), std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
}

}  // namespace
