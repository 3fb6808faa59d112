// The public encoder: versions by length, codes that an independent decoder
// reads back, the SVG text, the too-long refusal and many threads at once.
#include "qr/qr.h"

#include <gtest/gtest.h>

#include <future>

#include "decode.h"
#include "support/testing.h"

namespace {

using kr::testing::zbar_decode;

// Drives the encoder through matrix and svg and proves the result by reading it back. Grids go
// straight to zbar, while SVG text is first turned back into a grid, so both forms meet the same
// decoder. The last test holds the command-line tool's output against svg called in this process.
// Test texts are made of single-byte letters where length matters, so the number asked for is also
// the byte count.
std::string ascii(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// Lengths sit on both sides of a version's limit. Version 1 has 16 data codewords, 128 bits; less
// 4 for the mode and 8 for the count, 116 remain, which is 14 whole bytes. A 15th byte moves to
// version 2, 25 modules a side.
TEST(Qr, VersionsByLengthAndReadBack) {
  // bytes -> modules per side
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"", 21},
      {ascii(14), 21},
      {ascii(15), 25},
      {"http://192.168.1.20:8765", 25},  // 24 bytes: a network address
      {ascii(26), 25},
      {ascii(27), 29},
      {ascii(106), 41},
      {ascii(107), 45},
      {ascii(180), 53},
      {ascii(181), 57},
      {ascii(213), 57},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 21},  // 7 x é: 14 bytes
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 25},
      {"Lot \xe2\x84\x96 7 \xe2\x80\x94 \xce\xbcg/mL", 25},
  };
  for (const auto& [text, side] : cases) {
    SCOPED_TRACE(text.size());
    const auto grid = kr::qr::matrix(text);
    ASSERT_EQ(grid.size(), side);
    // zbar_decode sizes its picture by the number of rows, so a row of another length has to stop
    // the test before the drawing.
    for (const auto& row : grid) ASSERT_EQ(row.size(), side);
    if (text.empty()) continue;  // zbar reports no symbol for an empty payload
    EXPECT_EQ(zbar_decode(grid), std::vector<std::string>{text});
  }
}

// Version 10 is the largest: 216 codewords are 1728 bits, less 4 for the mode and 16 for the
// count, which leaves 213 whole bytes.
TEST(Qr, TooLongIsRefused) {
  EXPECT_NO_THROW(kr::qr::matrix(ascii(213)));
  for (const std::string& text : {ascii(214), ascii(2000)}) {
    try {
      kr::qr::svg(text);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "too long for a QR code here");
    }
  }
  // 107 two-byte characters: 214 bytes.
  std::string wide;
  // The limit counts bytes: as 107 characters this text would fit.
  for (int i = 0; i < 107; ++i) wide += "\xc3\xa9";
  EXPECT_THROW(kr::qr::matrix(wide), kr::qr::TooLong);
}

TEST(Qr, SvgTextForm) {
  const std::string s = kr::qr::svg("");
  // Without further arguments the border is 4 modules and a module 6 units wide: 21 + 2 * 4 = 29,
  // and 29 * 6 = 174.
  const std::string head =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 29 29\" width=\"174\" height=\"174\" "
      "shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"QR code for \"><rect width=\"29\" height=\"29\" "
      "fill=\"#fff\"/><path d=\"M4,4h1v1h-1zM5,4h1v1h-1z";
  EXPECT_EQ(s.substr(0, head.size()), head);
  EXPECT_TRUE(s.ends_with("h1v1h-1z\" fill=\"#000\"/></svg>")) << s.substr(s.size() - 40);
  EXPECT_EQ(s.find('\n'), std::string::npos);
  // The squares are exactly the grid's dark modules, shifted by the border.
  EXPECT_EQ(kr::testing::grid_of_svg(s, 4), kr::qr::matrix(""));

  // The arguments are scale, then border: 21 + 2 * 2 = 25, and 25 * 3 = 75.
  const std::string small = kr::qr::svg("ORD-0042", 3, 2);
  EXPECT_NE(small.find("viewBox=\"0 0 25 25\" width=\"75\" height=\"75\""), std::string::npos);
  EXPECT_EQ(zbar_decode(kr::testing::grid_of_svg(small, 2)), std::vector<std::string>{"ORD-0042"});
}

TEST(Qr, LabelIsTheOnlyPlaceTheTextGoesAndIsEscaped) {
  const std::string text = "a\"><script>alert(1)</script>&'";
  const std::string s = kr::qr::svg(text, 3, 2);
  // In a value between double quotes XML lets ">" and "'" stand, so only the quote, "<" and "&"
  // are replaced.
  EXPECT_NE(s.find("aria-label=\"QR code for a&quot;>&lt;script>alert(1)&lt;/script>&amp;'\">"), std::string::npos)
      << s;
  EXPECT_EQ(s.find("<script"), std::string::npos);
  // One start tag of each kind: nothing of the text opened an element.
  EXPECT_EQ(std::count(s.begin(), s.end(), '<'), 4);
  // The escaping touches the label alone; the modules carry the text as given.
  EXPECT_EQ(zbar_decode(kr::testing::grid_of_svg(s, 2)), std::vector<std::string>{text});
}

TEST(Qr, SameAnswerOnManyThreads) {
  const std::string text = ascii(213);
  const std::string once = kr::qr::svg(text, 3, 2);
  std::vector<std::future<bool>> runs;
  // The async policy forces real threads; deferred calls would run one after another inside get().
  for (int t = 0; t < 8; ++t)
    runs.push_back(std::async(std::launch::async, [&] {
      for (int i = 0; i < 5; ++i)
        if (kr::qr::svg(text, 3, 2) != once) return false;
      return true;
    }));
  for (auto& r : runs) EXPECT_TRUE(r.get());
}

TEST(QrDevTool, WritesTheSvgByteForByte) {
  const std::string dev = std::string(KR_BINARY_DIR) + "/kestrum-dev qr ";
  auto r = kr::testing::run(dev + "svg ''");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kr::qr::svg(""));
  // With "-" the text arrives as input instead of an argument, which keeps its quotes and "&" away
  // from the shell.
  r = kr::testing::run(dev + "svg - 3 2", "https://lab.example/verify?id=7&k=\"x\"");
  EXPECT_EQ(r.out, kr::qr::svg("https://lab.example/verify?id=7&k=\"x\"", 3, 2));
  r = kr::testing::run(dev + "grid ORD-0001");
  EXPECT_EQ(r.status, 0);
  // One line is printed for each row of modules, and 8 bytes fit version 1.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 21);
  r = kr::testing::run(dev + "svg -", ascii(214));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "too long for a QR code here\n");
}

}  // namespace
