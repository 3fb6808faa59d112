// kestrum-dev pdf: the PDF writer checked from outside: a demonstration
// document, the record an image file gives, and the text measures.
#include <clocale>
#include <fstream>
#include <iostream>
#include <iterator>

#include "core/num.h"
#include "dev.h"
#include "pdfdoc/document.h"
#include "pdfdoc/image.h"
#include "pdfdoc/text.h"
#include "support/images.h"

namespace pdfdoc_verbs {

namespace {

namespace pdf = kr::pdfdoc;

// Every kind of drawing the writer does, on two pages: text in both fonts
// with the characters it substitutes or can't hold, alignment, lines, boxes
// painted every way, a JPEG, and one RGBA logo drawn on both pages.
std::string demo_bytes() {
  // The title holds parentheses and a backslash, which have special meaning in a PDF literal
  // string, so it exercises the writer's escaping.
  pdf::Document doc(pdf::LETTER, "Kestrum demo (sample) \\ one", "Demo Author", "kestrum-dev");
  // Colour type 6 is RGBA, so this PNG carries an alpha channel. The one loaded image is passed to
  // both pages.
  auto logo = pdf::load_image(
      kr::testing::make_png({.width = 96, .height = 96, .color_type = 6, .pixels = kr::testing::logo_pixels(96, 96)}));
  auto photo = pdf::load_image(kr::testing::make_jpeg(120, 80, 3, kr::testing::pattern(120, 80, 3)));

  doc.page();
  // US Letter is 612 points wide (8.5 inches at 72 points), so this band runs from edge to edge.
  doc.rect(0, 0, 612, 110, pdf::Color("#e8eef7"));
  // Only one of the two sizes is given here, and page two gives the other, so both ways of scaling
  // are drawn.
  doc.image(logo, 48, 24, std::nullopt, 64);
  doc.text(130, 60, "Kestrum PDF demo", {.size = 20, .bold = true, .color = "#1f2937"});
  // With right alignment x is where the text ends: 564 is 612 less the 48 point margin. The
  // centred line below uses 306, half the page width.
  doc.text(564, 60, "Right aligned", {.align = pdf::Align::right});
  doc.text(306, 95, "Centred text", {.align = pdf::Align::center});
  // The returned y is where the bold line below starts, so lines added here push it down.
  // Everything from the rule at 230 on has fixed positions and doesn't move with it.
  double y = doc.lines(48, 140,
                       {"Euro \u20ac, en \u2013 and em \u2014 dashes, \u201cdouble\u201d and \u2018single\u2019 quotes",
                        "Ellipsis \u2026 bullet \u2022 copyright \u00a9 degree \u00b0 micro \u00b5 dot \u00b7 "
                        "times \u00d7",
                        "Arrows \u2192 and \u2190, \u2264 and \u2265, minus \u2212 sign, check \u2713",
                        "Lacking from the code page: \u0142 and \u4e2d"});
  doc.lines(48, y, {"Bold: Euro \u20ac \u2013 \u201cquoted\u201d \u2192 done"}, {.size = 12, .bold = true});
  doc.line(48, 230, 564, 230, 1, "#b91c1c");
  // The four boxes follow the order of the caption beneath them; the last passes no colours at all
  // and is the "neither" case.
  doc.rect(48, 250, 100, 50, pdf::Color("#fde68a"));
  doc.rect(168, 250, 100, 50, std::nullopt, pdf::Color("#2563eb"), 2);
  doc.rect(288, 250, 100, 50, pdf::Color("#bbf7d0"), pdf::Color("#15803d"), 3);
  doc.rect(408, 250, 100, 50);
  doc.text(48, 320, "Fill only, stroke only, both, neither", {.size = 9});
  // No size is given, so the 120 pixel wide photo spans 48 to 168, and its caption at 180 clears
  // it by 12 points.
  doc.image(photo, 48, 340);
  doc.text(180, 380, "A JPEG photo at one point per pixel");

  doc.page();
  doc.image(logo, 48, 48, 128);
  doc.text(200, 100, "Page two: the same logo, stored once", {.size = 14, .bold = true});
  return doc.bytes();
}

// Binary mode keeps image bytes unchanged on every platform. The error for an unreadable file is
// neither ImageError nor ImageDamaged, so it passes the catches in pdf_cmd and goes on to the
// caller.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("can't read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void print_record(const pdf::Image& img, const std::string& lead) {
  std::cout << lead << "size " << img.width << " x " << img.height << "\n"
            << lead << "entries " << img.entries << "\n"
            << lead << "data " << img.data.size() << " bytes\n";
}

int pdf_cmd(const std::vector<std::string>& a) {
  if (a.size() == 2 && a[0] == "demo") {
    // Take the locale the environment names, as the window does at
    // start-up: the file must come out the same under any of them.
    std::setlocale(LC_ALL, "");
    // Built while the environment's locale is in force: one with a decimal comma can make C
    // formatting write 0.5 as 0,5, which would break a PDF's numbers.
    std::string bytes = demo_bytes();
    std::setlocale(LC_ALL, "C");
    std::ofstream out(a[1], std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Flushing before the test brings out write errors still held in the buffer, such as a full
    // disk; a failed open shows up here too.
    if (!out.flush()) {
      std::cerr << "can't write " << a[1] << "\n";
      return 1;
    }
    return 0;
  }
  if (a.size() == 2 && a[0] == "image") {
    try {
      pdf::ImagePtr img = pdf::load_image(read_all(a[1]));
      print_record(*img, "");
      if (img->smask) {
        std::cout << "mask\n";
        print_record(*img->smask, "  ");
      } else {
        std::cout << "mask none\n";
      }
      return 0;
    } catch (const pdf::ImageError& e) {
      // Both kinds of failure go to standard output as results, told apart by their prefix, and
      // both end in exit status 1.
      std::cout << "ImageError: " << e.what() << "\n";
    } catch (const pdf::ImageDamaged& e) {
      std::cout << "damaged: " << e.what() << "\n";
    }
    return 1;
  }
  // The size test comes first so that a[3] is read only when it exists.
  bool bold = a.size() == 4 && a[3] == "bold";
  if (a.size() >= 3 && a[0] == "width") {
    auto size = kr::num::parse_number(a[2]);
    // A fourth argument other than "bold" is refused instead of ignored: "width Hi 12 italic"
    // returns 2.
    if (!size || (a.size() == 4 && !bold) || a.size() > 4) return 2;
    std::cout << kr::num::repr(pdf::text_width(a[1], *size, bold)) << "\n";
    return 0;
  }
  // Worked out again because wrap takes one more number, which moves the optional word from a[3]
  // to a[4].
  bold = a.size() == 5 && a[4] == "bold";
  if (a.size() >= 4 && a[0] == "wrap") {
    auto width = kr::num::parse_number(a[2]);
    auto size = kr::num::parse_number(a[3]);
    if (!width || !size || (a.size() == 5 && !bold) || a.size() > 5) return 2;
    for (const std::string& line : pdf::wrap(a[1], *width, *size, bold)) std::cout << line << "\n";
    return 0;
  }
  // Also reached by a known verb with the wrong number of arguments, such as demo without a path.
  return 2;
}

KR_DEV_COMMAND("pdf",
               "demo OUT.pdf\n"
               "image FILE           (the record load_image makes, or its error)\n"
               "width TEXT SIZE [bold]\n"
               "wrap TEXT WIDTH SIZE [bold]   (one line of output per line)",
               pdf_cmd, "demo", "image", "width", "wrap");

}  // namespace

}  // namespace pdfdoc_verbs
