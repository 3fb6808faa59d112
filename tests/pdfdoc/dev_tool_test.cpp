// `kestrum-dev pdf`: the demonstration document read by real PDF readers,
// and the image records and text measures the tool prints.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "pdf_check.h"
#include "support/images.h"
#include "support/testing.h"

namespace t = kr::testing;
using kr::pdftest::inflate;
using kr::pdftest::stream_data;

namespace {

const std::string DEV = std::string(KR_BINARY_DIR) + "/kestrum-dev";

// Guards spaces and shell characters. The text itself must hold no single quote, which would end
// the quoting early.
std::string sh_quote(const std::string& s) { return "'" + s + "'"; }

// The demonstration PDF is made once for the whole suite and shared through static members, so
// tests may read it but must not change it. What they produce themselves goes into a TempDir of
// their own.
class Demo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must be set before path() is called, which builds on it. If the tool fails, the assertion
    // below stops the set-up with bytes_ still null.
    dir_ = new t::TempDir();
    auto r = t::run(DEV + " pdf demo " + sh_quote(path()));
    ASSERT_EQ(r.status, 0) << r.out;
    bytes_ = new std::string(t::read_file(path()));
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete bytes_;
  }
  static std::string path() { return (*dir_ / "demo.pdf").string(); }
  static const std::string& bytes() { return *bytes_; }

  static t::TempDir* dir_;
  static std::string* bytes_;
};
t::TempDir* Demo::dir_ = nullptr;
std::string* Demo::bytes_ = nullptr;

TEST_F(Demo, QpdfFindsNoError) {
  // The error stream is joined to the output, so a failure shows what qpdf complained about.
  auto r = t::run("qpdf --check " + sh_quote(path()) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("No syntax or stream encoding errors found"), std::string::npos) << r.out;
}

// The expected text is what a reader gets back, not always what was written: characters in the
// font's code page return as themselves, while arrows and comparison signs come back as plain
// substitutes such as "->", and those with no substitute as "?".
TEST_F(Demo, PdftotextGivesBackEveryText) {
  auto r = t::run("pdftotext -layout " + sh_quote(path()) + " - 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* text : {
           "Kestrum PDF demo",
           "Right aligned",
           "Centred text",
           "Euro \u20ac, en \u2013 and em \u2014 dashes, \u201cdouble\u201d and \u2018single\u2019 quotes",
           "Ellipsis \u2026 bullet \u2022 copyright \u00a9 degree \u00b0 micro \u00b5 dot \u00b7 times \u00d7",
           "Arrows -> and <-, <= and >=, minus - sign, check v",
           "Lacking from the code page: ? and ?",
           "Bold: Euro \u20ac \u2013 \u201cquoted\u201d -> done",
           "Page two: the same logo, stored once",
       })
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

// A number written with a comma, such as 1,5, isn't a number in PDF syntax, so the program's
// locale must not reach the file. Equal bytes also require that nothing in the document varies
// from run to run.
TEST_F(Demo, TheSameBytesUnderADecimalCommaLocale) {
  t::DecimalCommaLocale de;  // also names the locale to the programs it starts
  if (!de.ok()) GTEST_SKIP() << "no decimal-comma locale could be made";
  // A locale of a folder of its own (LOCPATH) makes the C library keep a
  // little memory for good in every program started with it, which the leak
  // check of the started program would report: that needs the system's.
  if (std::getenv("LOCPATH")) GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/setup.sh makes it)";
  t::TempDir dir;
  auto r = t::run(DEV + " pdf demo " + sh_quote((dir / "de.pdf").string()));
  ASSERT_EQ(r.status, 0) << r.out;
  // Compared as a plain condition, so a mismatch doesn't print two whole PDFs.
  EXPECT_TRUE(t::read_file(dir / "de.pdf") == bytes());
}

TEST_F(Demo, PdfinfoShowsTheDocumentInformation) {
  auto r = t::run("pdfinfo " + sh_quote(path()) + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  // The title holds brackets and a backslash, which have a meaning of their own inside a PDF
  // string and must be escaped to come back intact. The line end in each expected text makes sure
  // nothing follows the value.
  for (const char* line : {"Title:           Kestrum demo (sample) \\ one\n", "Author:          Demo Author\n",
                           "Creator:         kestrum-dev\n", "Producer:        Kestrum\n", "Pages:           2\n",
                           "PDF version:     1.4\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
}

TEST_F(Demo, TheLogoIsOneImageWithOneMaskOnEveryPage) {
  auto p = kr::pdftest::parse(bytes());
  int images = 0, masks = 0;
  // A soft mask is an image object too, so it counts among the images; only an image that refers
  // to a mask counts in masks.
  for (const auto& [n, body] : p.objects) {
    if (body.find("/Subtype /Image") == std::string::npos) continue;
    ++images;
    if (body.find("/SMask") != std::string::npos) ++masks;
  }
  EXPECT_EQ(images, 3);  // the logo, its mask and the photo
  EXPECT_EQ(masks, 1);
  // Objects: fonts 3 and 4, the logo's mask 5, the logo 6, the photo 7.
  EXPECT_NE(p.objects[6].find("/SMask 5 0 R"), std::string::npos);
  // Objects 9 and 11 are the pages, 8 and 10 their contents. Both pages must name the same object
  // 6, or the logo would be stored twice.
  for (int page : {9, 11})
    EXPECT_NE(p.objects[page].find("/XObject << /Im1 6 0 R /Im2 7 0 R >>"), std::string::npos) << p.objects[page];
  // Page contents are compressed, so the drawing command can be found only after inflating them.
  EXPECT_NE(inflate(stream_data(p.objects[8])).find("/Im1 Do"), std::string::npos);
  EXPECT_NE(inflate(stream_data(p.objects[10])).find("/Im1 Do"), std::string::npos);
}

// The pixels of page `page` rendered at 72 dpi: one pixel per point.
struct Render {
  int w = 0, h = 0;
  std::string rgb;
  // Rows run from the top, three bytes to a pixel: on a page 612 wide, point (50, 26) starts at
  // byte (26 * 612 + 50) * 3 = 47886. The casts matter where char is signed, since 0xe8 would
  // otherwise come out negative. The point must lie inside the image.
  std::array<int, 3> at(int x, int y) const {
    size_t i = (size_t(y) * w + x) * 3;
    return {uint8_t(rgb[i]), uint8_t(rgb[i + 1]), uint8_t(rgb[i + 2])};
  }
};
Render render(const std::string& pdf, int page, const t::TempDir& dir) {
  std::string out = (dir / ("page" + std::to_string(page))).string();
  // First and last page are the same, and -singlefile keeps the page number out of the name, so
  // the result is exactly the given name plus ".ppm".
  auto r = t::run("pdftoppm -r 72 -f " + std::to_string(page) + " -l " + std::to_string(page) + " -singlefile " +
                  sh_quote(pdf) + " " + sh_quote(out) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  std::string ppm = t::read_file(out + ".ppm");
  Render img;
  int maxval = 0, consumed = 0;
  // %n stores how many characters the header took. A single white space byte follows it, and the
  // pixels start right after, hence the + 1 below. Skipping more white space would eat pixels
  // whose value happens to look like it.
  std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &img.w, &img.h, &maxval, &consumed);
  img.rgb = ppm.substr(consumed + 1);
  // Fails if the header was misread or the file cut short, before at() indexes into the pixels.
  EXPECT_EQ(img.rgb.size(), size_t(img.w) * img.h * 3);
  return img;
}

// The slack applies to each colour channel separately. Edges get a wider one, because smoothing
// blends a thin line with what lies beside it.
void expect_colour(const Render& img, int x, int y, std::array<int, 3> want, int slack = 3) {
  auto got = img.at(x, y);
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(got[c], want[c], slack) << "at " << x << "," << y << ": " << got[0] << " " << got[1] << " " << got[2];
}

TEST_F(Demo, PagesRenderWithTransparencyAndPaintedBoxes) {
  t::TempDir dir;
  Render one = render(path(), 1, dir);
  // With one pixel to a point, this size lets the checks below use page positions as pixel
  // positions, measured from the top left.
  ASSERT_EQ(one.w, 612);
  ASSERT_EQ(one.h, 792);
  expect_colour(one, 50, 26, {0xe8, 0xee, 0xf7});        // the logo's transparent corner shows the band behind it
  expect_colour(one, 80, 56, {0x1f, 0x6f, 0xd0});        // the logo's disc
  expect_colour(one, 98, 275, {0xfd, 0xe6, 0x8a});       // fill only
  expect_colour(one, 218, 275, {255, 255, 255});         // stroke only: white inside
  expect_colour(one, 168, 275, {0x25, 0x63, 0xeb}, 40);  // its blue edge, 2 points wide
  expect_colour(one, 338, 275, {0xbb, 0xf7, 0xd0});      // both: the fill inside
  expect_colour(one, 289, 275, {0x15, 0x80, 0x3d}, 40);  // and the green edge
  expect_colour(one, 458, 275, {255, 255, 255});         // neither: stroked in black at 1 point
  int darkest = 255;
  for (int x = 406; x <= 410; ++x) darkest = std::min(darkest, one.at(x, 275)[0]);
  EXPECT_LT(darkest, 128);

  // Here no band lies behind the logo, so its transparent corner must show the bare page.
  Render two = render(path(), 2, dir);
  expect_colour(two, 50, 50, {255, 255, 255});  // white where the logo is transparent
  expect_colour(two, 112, 112, {0x1f, 0x6f, 0xd0});
}

struct ImageCase {
  const char* name;
  std::string file;
  std::string output;  // the whole output, or its start
};

std::vector<ImageCase> image_cases() {
  // Two colours of three bytes each. The record names them with a highest index of 1, which is why
  // the expected output has "/DeviceRGB 1" followed by these six bytes.
  std::string pal = "\x10\x20\x30\x40\x50\x60";
  // Four pixels, 0 1 over 1 0, used both as palette indexes and as grey values. Written as a list
  // because a string literal would end at the first zero byte.
  std::string idx = {0, 1, 1, 0};
  // The plain grey and RGB files are expected with /DecodeParms, which describe PNG's own row
  // filters. Those with transparency, by alpha channel or by a marked colour, are expected without
  // them. The 16-bit file borrows a 4 by 2 pattern because 2 by 2 pixels of two bytes need the
  // same 8 bytes. Strings with zero bytes inside are given their length.
  return {
      {"grey.jpg", t::make_jpeg(64, 48, 1, t::pattern(64, 48, 1)),
       "size 64 x 48\nentries /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode\n"},
      {"rgb.jpg", t::make_jpeg(64, 48, 3, t::pattern(64, 48, 3)),
       "size 64 x 48\nentries /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode\n"},
      {"cmyk.jpg", t::make_jpeg(8, 8, 4, t::pattern(8, 8, 4)),
       "size 8 x 8\nentries /ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode /Decode [1 0 1 0 1 0 1 "
       "0]\n"},
      {"progressive.jpg", t::make_jpeg(32, 16, 3, t::pattern(32, 16, 3), true), "size 32 x 16\n"},
      {"lossless.jpg", std::string("\xFF\xD8\xFF\xC3\x00\x0b\x08\x00\x10\x00\x10\x01\x01\x11\x00\xFF\xD9", 17),
       "ImageError: unreadable JPEG\n"},
      {"grey.png", t::make_png({.width = 4, .height = 2, .color_type = 0, .pixels = t::pattern(4, 2, 1)}),
       "size 4 x 2\nentries /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << "
       "/Predictor 15 /Colors 1 /BitsPerComponent 8 /Columns 4 >>\n"},
      {"grey-trns.png",
       t::make_png({.width = 2, .height = 2, .color_type = 0, .pixels = idx, .trns = std::string("\0\1", 2)}),
       "size 2 x 2\nentries /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode\n"},
      {"rgb.png", t::make_png({.width = 3, .height = 3, .color_type = 2, .pixels = t::pattern(3, 3, 3)}),
       "size 3 x 3\nentries /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms"},
      {"rgb-trns.png",
       t::make_png({.width = 3,
                    .height = 3,
                    .color_type = 2,
                    .pixels = t::pattern(3, 3, 3),
                    .trns = std::string("\0\1\0\2\0\3", 6)}),
       "size 3 x 3\nentries /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode\n"},
      {"palette.png", t::make_png({.width = 2, .height = 2, .color_type = 3, .pixels = idx, .palette = pal}),
       "size 2 x 2\nentries /ColorSpace [/Indexed /DeviceRGB 1 (\x10\x20\x30\x40\x50\x60)] /BitsPerComponent 8 "
       "/Filter /FlateDecode\ndata "},
      {"palette-trns.png",
       t::make_png({.width = 2, .height = 2, .color_type = 3, .pixels = idx, .palette = pal, .trns = "\x80"}),
       "size 2 x 2\nentries /ColorSpace [/Indexed"},
      {"grey-alpha.png", t::make_png({.width = 5, .height = 5, .color_type = 4, .pixels = t::pattern(5, 5, 2)}),
       "size 5 x 5\nentries /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode\n"},
      {"rgba.png", t::make_png({.width = 5, .height = 5, .color_type = 6, .pixels = t::pattern(5, 5, 4)}),
       "size 5 x 5\nentries /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode\n"},
      {"16bit.png", t::make_png({.width = 2, .height = 2, .depth = 16, .color_type = 0, .pixels = t::pattern(4, 2, 1)}),
       "ImageError: only 8-bit, non-interlaced PNG images can go in a PDF\n"},
      {"interlaced.png",
       t::make_png({.width = 9, .height = 9, .color_type = 2, .interlace = true, .pixels = t::pattern(9, 9, 3)}),
       "ImageError: only 8-bit, non-interlaced PNG images can go in a PDF\n"},
      {"image.gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;", "ImageError: only JPEG and PNG images can go in a PDF\n"},
      {"image.bmp", std::string("BM\x1e\0\0\0", 6), "ImageError: only JPEG and PNG images can go in a PDF\n"},
      {"empty.png",
       std::string(t::PNG_SIGNATURE) + t::png_chunk("IHDR", t::ihdr(0, 0, 8, 6)) + t::png_chunk("IEND", ""),
       "ImageError: unreadable image\n"},
      {"damaged.png",
       std::string(t::PNG_SIGNATURE) + t::png_chunk("IHDR", t::ihdr(4, 4, 8, 6)) + t::png_chunk("IDAT", "garbage"),
       "damaged: damaged PNG: the image data doesn't inflate\n"},
  };
}

TEST(DevImage, PrintsTheRecordOrTheExactMessage) {
  t::TempDir dir;
  // The files stay in the folder after the loop, and the checks below run the tool on them again.
  for (const auto& c : image_cases()) {
    t::write_file(dir / c.name, c.file);
    auto r = t::run(DEV + " pdf image " + sh_quote((dir / c.name).string()));
    // Only the start is compared, so a case may leave out what follows, such as the data line.
    // Output shorter than expected fails as well.
    EXPECT_EQ(r.out.substr(0, c.output.size()), c.output) << c.name << "\n" << r.out;
    // Whether the tool should fail is read from the expected text: both kinds of message go with
    // status 1.
    bool error = c.output.rfind("ImageError", 0) == 0 || c.output.rfind("damaged", 0) == 0;
    EXPECT_EQ(r.status, error ? 1 : 0) << c.name;
  }
  // A record's mask, and the lack of one.
  auto masked = t::run(DEV + " pdf image " + sh_quote((dir / "rgba.png").string()));
  // The alpha channel becomes a grey image of the same size, printed indented under the record it
  // belongs to.
  EXPECT_NE(masked.out.find("\nmask\n  size 5 x 5\n  entries /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter "
                            "/FlateDecode\n  data "),
            std::string::npos)
      << masked.out;
  // One alpha value, for the first of the two colours, is enough to need a mask; the same palette
  // without it has none.
  EXPECT_NE(t::run(DEV + " pdf image " + sh_quote((dir / "palette-trns.png").string())).out.find("\nmask\n"),
            std::string::npos);
  EXPECT_NE(t::run(DEV + " pdf image " + sh_quote((dir / "palette.png").string())).out.find("\nmask none\n"),
            std::string::npos);
  auto jpeg = t::run(DEV + " pdf image " + sh_quote((dir / "rgb.jpg").string()));
  // The data is as long as the file itself: a JPEG goes into the PDF whole, not compressed again.
  EXPECT_NE(jpeg.out.find("data " + std::to_string(t::read_file(dir / "rgb.jpg").size()) + " bytes\nmask none\n"),
            std::string::npos);
}

TEST(DevText, WidthAndWrap) {
  // Letter widths are in thousandths of the font size. Hello is 722 + 556 + 222 + 222 + 556 =
  // 2278, and 2278 * 12 / 1000 = 27.336.
  EXPECT_EQ(t::run(DEV + " pdf width Hello 12").out, "27.336\n");
  EXPECT_EQ(t::run(DEV + " pdf width Hello 12 bold").out, "29.34\n");
  // The arrow is measured as the "->" that is drawn in its place: 333 + 584 = 917, at size 10
  // 9.17.
  EXPECT_EQ(t::run(DEV + " pdf width '\u2192' 10").out, "9.17\n");
  // "one two" measures 35.02 and fits in 40; with " three" it would be 60.59, so the line breaks
  // there.
  EXPECT_EQ(t::run(DEV + " pdf wrap 'one two three' 40 10").out, "one two\nthree\n");
  // In bold "one two" grows to 37.78, over the limit of 30, so each word gets its own line.
  EXPECT_EQ(t::run(DEV + " pdf wrap 'one two three' 30 10 bold").out, "one\ntwo\nthree\n");
  // Leaving out the size is a mistake in the call, told apart by status 2 from the 1 given for a
  // bad image.
  EXPECT_EQ(t::run(DEV + " pdf width Hello 2>&1").status, 2);
}

}  // namespace
