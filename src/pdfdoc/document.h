// A PDF 1.4 document drawn in memory: pages of drawing commands in Helvetica
// text, lines, boxes and images, turned into one complete file by bytes().
//
// Coordinates are points (1/72 inch) from the page's TOP-left corner, y
// growing downwards: a text's y is its baseline, a box's or image's (x, y)
// its top-left corner. The document flips them to PDF's own origin.
//
// Call page() first, draw, then bytes(). page() may be called again at any
// time to begin the next page; drawing goes to the newest page. Every number
// is written the same whatever the process locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdfdoc/image.h"
#include "pdfdoc/text.h"

namespace kr::pdfdoc {

// US Letter, width and height in points.
inline constexpr std::pair<double, double> LETTER{612.0, 792.0};

enum class Align { left, right, center };

struct TextStyle {
  double size = 10;
  bool bold = false;
  Color color = Rgb{};
  Align align = Align::left;
};

class Document {
 public:
  // An empty title, author or creator is left out of the file.
  explicit Document(std::pair<double, double> size = LETTER, std::string title = "", std::string author = "",
                    std::string creator = "");

  // Begins a new page and makes it the current one.
  Document& page();

  // Draws `s` with its baseline at y; x is the baseline's left end, its right
  // end or its middle as `style.align` says. An empty text draws nothing and
  // needs no page. Drawing before page() throws std::logic_error.
  void text(double x, double y, std::string_view s, const TextStyle& style = {});
  // Draws each entry under the one before, `leading` apart (size x 1.3 when
  // absent or 0); an empty entry draws nothing but still moves down. Returns
  // the baseline where a following line would go.
  double lines(double x, double y, const std::vector<std::string>& lines, const TextStyle& style = {},
               std::optional<double> leading = std::nullopt);
  // One stroked straight segment.
  void line(double x1, double y1, double x2, double y2, double width = 0.5, Color color = Rgb{});
  // A box: filled, stroked (in `stroke` at `width`), both, or with neither
  // stroked in the content's current colour and width (black, 1 point).
  void rect(double x, double y, double w, double h, std::optional<Color> fill = std::nullopt,
            std::optional<Color> stroke = std::nullopt, double width = 0.5);
  // Draws `img` with its top-left corner at (x, y): one point per pixel when
  // neither w nor h is given, in proportion when one is, stretched when both
  // are. The record is stored once in the file however often it is drawn.
  // Returns the size drawn.
  std::pair<double, double> image(const ImagePtr& img, double x, double y, std::optional<double> w = std::nullopt,
                                  std::optional<double> h = std::nullopt);

  // The whole PDF file. Changes nothing: drawing may go on, and two calls
  // with no drawing between them give the same bytes.
  std::string bytes() const;

  double width() const { return width_; }
  double height() const { return height_; }
  // Each page's commands, one per drawing call, and the images in order of
  // first use (image i is /Im(i+1)).
  const std::vector<std::vector<std::string>>& pages() const { return pages_; }
  const std::vector<ImagePtr>& images() const { return images_; }

 private:
  void add(std::string command);

  double width_, height_;
  std::vector<std::vector<std::string>> pages_;
  std::vector<ImagePtr> images_;
  std::string title_, author_, creator_;
};

}  // namespace kr::pdfdoc
