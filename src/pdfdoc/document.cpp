/*
 * Turns each drawing call at once into a string of PDF operators, then wraps those strings in a
 * numbered object file. A call formats its command with y already flipped and passes it to add(),
 * which appends it to the newest page; images are kept beside the pages and named by their
 * position. bytes() works out the object numbers first and then has Writer emit the objects in
 * exactly that order, because the page tree and the resources name objects that come later in the
 * file. The cross-reference table is built last, from the offsets Writer noted.
 */
#include "pdfdoc/document.h"

#include <algorithm>
#include <stdexcept>

#include "core/num.h"
#include "pdfdoc/internal/flate.h"

namespace kr::pdfdoc {

namespace {

// Numbers in content and dictionaries: fixed decimals, never the locale's.
std::string f2(double x) { return num::fixed(x, 2); }
// Colours get a third decimal because one step of 1/255 is about 0.004, which two decimals would
// lose.
std::string f3(double x) { return num::fixed(x, 3); }
std::string rgb3(const Rgb& c) { return f3(c.r) + " " + f3(c.g) + " " + f3(c.b); }

}  // namespace

Document::Document(std::pair<double, double> size, std::string title, std::string author, std::string creator)
    : width_(size.first),
      height_(size.second),
      title_(std::move(title)),
      author_(std::move(author)),
      creator_(std::move(creator)) {}

Document& Document::page() {
  pages_.emplace_back();
  return *this;
}

void Document::add(std::string command) {
  if (pages_.empty()) throw std::logic_error("PDF document: call page() before drawing");
  pages_.back().push_back(std::move(command));
}

void Document::text(double x, double y, std::string_view s, const TextStyle& style) {
  if (s.empty()) return;
  // Td places the left end, so the text is shifted by its measured width: 40 points wide at x =
  // 300, it starts at 260 when right-aligned and at 280 when centred.
  if (style.align != Align::left) {
    double w = text_width(s, style.size, style.bold);
    x = style.align == Align::right ? x - w : x - w / 2;
  }
  // F1 and F2 must match the font names in the resources bytes() writes. There is no q/Q pair
  // here, so the fill colour stays set afterwards; a filled box sets its own, and strokes use the
  // separate RG colour.
  add("BT /" + std::string(style.bold ? "F2" : "F1") + " " + f2(style.size) + " Tf " + rgb3(style.color.value) +
      " rg " + f2(x) + " " + f2(height_ - y) + " Td " + pdf_str(encode(s)) + " Tj ET");
}

double Document::lines(double x, double y, const std::vector<std::string>& lines, const TextStyle& style,
                       std::optional<double> leading) {
  // At size 10 the step is 13 points: three entries from y = 100 are drawn at 100, 113 and 126,
  // and 139 is returned.
  double step = leading && *leading != 0 ? *leading : style.size * 1.3;
  for (const std::string& s : lines) {
    text(x, y, s, style);
    y += step;
  }
  return y;
}

// q and Q confine the colour and width to this segment; without them a later box with neither fill
// nor stroke would inherit both.
void Document::line(double x1, double y1, double x2, double y2, double width, Color color) {
  add("q " + rgb3(color.value) + " RG " + f2(width) + " w " + f2(x1) + " " + f2(height_ - y1) + " m " + f2(x2) + " " +
      f2(height_ - y2) + " l S Q");
}

void Document::rect(double x, double y, double w, double h, std::optional<Color> fill, std::optional<Color> stroke,
                    double width) {
  // Appended piece by piece: one token list, joined by single spaces.
  std::string cmd = "q";
  auto token = [&cmd](const std::string& t) {
    cmd += ' ';
    cmd += t;
  };
  if (fill) {
    token(rgb3(fill->value));
    token("rg");
  }
  if (stroke) {
    token(rgb3(stroke->value));
    token("RG");
    token(f2(width));
    token("w");
  }
  // re wants the lower-left corner, so the height is taken off too: a box 50 high at y = 100 on a
  // Letter page gets 792 - 100 - 50 = 642.
  for (double v : {x, height_ - y - h, w, h}) token(f2(v));
  token("re");
  token(fill && stroke ? "B" : fill ? "f" : "S");
  token("Q");
  add(std::move(cmd));
}

std::pair<double, double> Document::image(const ImagePtr& img, double x, double y, std::optional<double> w,
                                          std::optional<double> h) {
  double dw, dh;
  // A missing side follows the pixel proportions: 200 x 100 pixels with w = 50 gives a height of
  // 25.
  if (!w && !h) {
    dw = img->width;
    dh = img->height;
  } else if (!w) {
    dh = *h;
    dw = dh * img->width / img->height;
  } else if (!h) {
    dw = *w;
    dh = dw * img->height / img->width;
  } else {
    dw = *w;
    dh = *h;
  }
  // The search compares pointers, not pixels, so the same picture loaded twice is stored twice.
  size_t n = 0;
  while (n < images_.size() && images_[n] != img) ++n;
  // Registered only once the command can be recorded, so a failed call
  // leaves the document as it was.
  if (pages_.empty()) throw std::logic_error("PDF document: call page() before drawing");
  if (n == images_.size()) images_.push_back(img);
  // An image fills a 1 x 1 square in PDF, so cm carries the drawn size as its scale and the
  // lower-left corner as its offset.
  add("q " + f2(dw) + " 0 0 " + f2(dh) + " " + f2(x) + " " + f2(height_ - y - dh) + " cm /Im" + std::to_string(n + 1) +
      " Do Q");
  return {dw, dh};
}

namespace {

// The file as it grows: objects in number order, each offset noted.
struct Writer {
  std::string out;
  std::vector<size_t> offsets;  // offsets[k] is object k + 1's

  void object(std::string_view body) {
    // Noted before anything is appended: the offset must point at the object's first byte, and the
    // new count of offsets is the object's number.
    offsets.push_back(out.size());
    out += std::to_string(offsets.size());
    out += " 0 obj\n";
    out += body;
    out += "\nendobj\n";
  }
  // A stream object: `dict_start` is the dictionary up to its /Length.
  void stream(std::string_view dict_start, std::string_view data, std::string_view dict_end = "") {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size());
    out += " 0 obj\n";
    out += dict_start;
    // The length covers the data alone, not the line break added before endstream.
    out += std::to_string(data.size());
    out += dict_end;
    out += " >>\nstream\n";
    out += data;
    out += "\nendstream\nendobj\n";
  }
};

// The dictionary is left open so that the caller can add the mask reference and /Length;
// Writer::stream closes it.
std::string image_dict(const Image& img) {
  return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(img.width) + " /Height " +
         std::to_string(img.height) + " " + img.entries;
}

}  // namespace

std::string Document::bytes() const {
  // Object numbers: catalog 1, page tree 2, fonts 3 and 4, then each image
  // (its mask first), then each page's content stream and page, then Info.
  int next = 5;
  std::vector<int> image_obj;
  for (const ImagePtr& img : images_) {
    // A mask takes the number just before its image: a single masked image gives mask 5 and image
    // 6, and the first page's content is then 7.
    if (img->smask) ++next;
    image_obj.push_back(next++);
  }
  const size_t page_count = pages_.empty() ? 1 : pages_.size();
  // Content and page alternate, so page objects are two apart: 6, 8, 10 when there are no images.
  const int first_page_obj = next + 1;

  // Every page gets this same dictionary, listing all the images whether the page draws them or
  // not.
  std::string resources = "<< /Font << /F1 3 0 R /F2 4 0 R >>";
  if (!images_.empty()) {
    resources += " /XObject << ";
    for (size_t k = 0; k < images_.size(); ++k) {
      if (k) resources += " ";
      resources += "/Im" + std::to_string(k + 1) + " " + std::to_string(image_obj[k]) + " 0 R";
    }
    resources += " >>";
  }
  resources += " >>";

  size_t data_size = 0;
  for (const ImagePtr& img : images_) data_size += img->data.size() + (img->smask ? img->smask->data.size() : 0);
  Writer w;
  w.out.reserve(data_size + 2048 * (page_count + 4));
  w.out += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";

  w.object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids = "<< /Type /Pages /Kids [";
  for (size_t p = 0; p < page_count; ++p) {
    if (p) kids += " ";
    kids += std::to_string(first_page_obj + 2 * static_cast<int>(p)) + " 0 R";
  }
  kids += "] /Count " + std::to_string(page_count) + " >>";
  w.object(kids);
  w.object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  w.object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");

  for (const ImagePtr& img : images_) {
    std::string mask_ref;
    if (img->smask) {
      w.stream(image_dict(*img->smask) + " /Length ", img->smask->data);
      // The count of offsets is the number of the object just written, so it has to be read before
      // the image itself is added.
      mask_ref = " /SMask " + std::to_string(w.offsets.size()) + " 0 R";
    }
    w.stream(image_dict(*img) + mask_ref + " /Length ", img->data);
  }

  const std::string media = " /MediaBox [0 0 " + f2(width_) + " " + f2(height_) + "] /Resources ";
  static const std::vector<std::string> blank;
  for (size_t p = 0; p < page_count; ++p) {
    const std::vector<std::string>& cmds = pages_.empty() ? blank : pages_[p];
    std::string content;
    for (size_t k = 0; k < cmds.size(); ++k) {
      if (k) content += '\n';
      content += cmds[k];
    }
    w.stream("<< /Length ", internal::deflate(content), " /Filter /FlateDecode");
    w.object("<< /Type /Page /Parent 2 0 R" + media + resources + " /Contents " + std::to_string(w.offsets.size()) +
             " 0 R >>");
  }

  std::string info = "<< /Producer (Kestrum)";
  if (!title_.empty()) info += " /Title " + pdf_str(encode(title_));
  if (!author_.empty()) info += " /Author " + pdf_str(encode(author_));
  if (!creator_.empty()) info += " /Creator " + pdf_str(encode(creator_));
  info += " >>";
  w.object(info);

  // Taken before the table is appended, as startxref must give the byte where "xref" begins. The
  // count is one higher than the last object number because entry 0, the free one, is included.
  const size_t xref = w.out.size();
  const size_t count = w.offsets.size() + 1;
  w.out += "xref\n0 " + std::to_string(count) + "\n0000000000 65535 f \n";
  for (size_t off : w.offsets) {
    // Ten zero-padded digits: an offset never has more.
    std::string digits = std::to_string(off);
    // Readers find an entry by multiplying, so each must be exactly 20 bytes, counting the space
    // before the newline. Object 1 follows the 15-byte header and gets 0000000015.
    std::string line = std::string(10 - std::min<size_t>(10, digits.size()), '0') + digits + " 00000 n \n";
    w.out += line;
  }
  w.out += "trailer\n<< /Size " + std::to_string(count) + " /Root 1 0 R /Info " + std::to_string(w.offsets.size()) +
           " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return std::move(w.out);
}

}  // namespace kr::pdfdoc
