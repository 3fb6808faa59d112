// A writer of small raw PDF files for the COA reader's tests: Helvetica
// text placed with explicit text matrices (so it can be turned, tiled at an
// angle or drawn twice a hair apart), pages turned as a whole, and pages
// holding one grey image (a scan without a text layer).
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace kr::coatest {

struct RawText {
  double x = 72, y = 720;  // baseline start, PDF units (y up)
  std::string text;        // ASCII
  double size = 11;
  double degrees = 0;  // counter-clockwise
};

struct RawImage {
  int width = 0, height = 0;
  std::string gray;  // 8-bit grey pixels, rows top to bottom
  double x = 0, y = 0, w = 612, h = 792;
};

struct RawPage {
  std::vector<RawText> texts;
  int rotate = 0;  // the page's /Rotate
  std::vector<RawImage> images{};
  std::vector<std::array<double, 4>> boxes{};  // filled black: x, y (lower left), w, h
};

inline std::string pdf_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

inline std::string pdf_string(const std::string& s) {
  std::string out = "(";
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// A PDF file of these objects (object i + 1 is objects[i], the catalog
// first), with a correct cross-reference table.
inline std::string pdf_file(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
    out += buf;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// The whole file, with a correct cross-reference table.
inline std::string raw_pdf(const std::vector<RawPage>& pages) {
  std::vector<std::string> objects;  // object i+1
  auto add = [&](std::string body) {
    objects.push_back(std::move(body));
    return static_cast<int>(objects.size());
  };
  add("");  // 1: catalog, filled below
  add("");  // 2: page tree
  const int font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::vector<int> kids;
  for (const auto& page : pages) {
    std::string content;
    std::string xobjects;
    for (size_t i = 0; i < page.images.size(); ++i) {
      const auto& im = page.images[i];
      const int obj = add("<< /Type /XObject /Subtype /Image /Width " + std::to_string(im.width) + " /Height " +
                          std::to_string(im.height) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
                          std::to_string(im.gray.size()) + " >>\nstream\n" + im.gray + "\nendstream");
      xobjects += "/Im" + std::to_string(i) + " " + std::to_string(obj) + " 0 R ";
      content += "q " + pdf_number(im.w) + " 0 0 " + pdf_number(im.h) + " " + pdf_number(im.x) + " " +
                 pdf_number(im.y) + " cm /Im" + std::to_string(i) + " Do Q\n";
    }
    for (const auto& b : page.boxes)
      content += "0 g " + pdf_number(b[0]) + " " + pdf_number(b[1]) + " " + pdf_number(b[2]) + " " + pdf_number(b[3]) +
                 " re f\n";
    for (const auto& t : page.texts) {
      const double a = t.degrees * std::numbers::pi / 180;
      content += "BT /F1 " + pdf_number(t.size) + " Tf " + pdf_number(std::cos(a)) + " " + pdf_number(std::sin(a)) +
                 " " + pdf_number(-std::sin(a)) + " " + pdf_number(std::cos(a)) + " " + pdf_number(t.x) + " " +
                 pdf_number(t.y) + " Tm " + pdf_string(t.text) + " Tj ET\n";
    }
    const int stream = add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    std::string resources = "<< /Font << /F1 " + std::to_string(font) + " 0 R >>";
    if (!xobjects.empty()) resources += " /XObject << " + xobjects + ">>";
    resources += " >>";
    kids.push_back(add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate " + std::to_string(page.rotate) +
                       " /Resources " + resources + " /Contents " + std::to_string(stream) + " 0 R >>"));
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string list;
  for (int k : kids) list += std::to_string(k) + " 0 R ";
  objects[1] = "<< /Type /Pages /Kids [" + list + "] /Count " + std::to_string(kids.size()) + " >>";

  return pdf_file(objects);
}

}  // namespace kr::coatest
