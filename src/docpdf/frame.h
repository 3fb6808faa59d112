// The frame the business documents (invoice, statement) share: the page
// geometry and palette, the value formatters, the seller's and a customer's
// address lines, the page-break aware writer and the footer block.
//
// Positions are points from the page's top-left corner, y growing down; a
// text's y is its baseline. Nothing here reads the database: settings and
// records arrive as plain maps (kr::Value), and empty, zero or missing
// values count as absent (whatever Value::truthy calls false).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "pdfdoc/document.h"
#include "pdfdoc/image.h"

namespace kr::docpdf {

// Page geometry: the margins every block keeps to.
inline constexpr double LEFT = 48.0;
inline constexpr double RIGHT = 564.0;
inline constexpr double TOP = 52.0;
inline constexpr double BOTTOM = 740.0;

// The palette.
inline constexpr const char* INK = "#1a2230";
inline constexpr const char* SOFT = "#5b6675";
inline constexpr const char* FAINT = "#8a95a4";
inline constexpr const char* LINE = "#d9dee5";
inline constexpr const char* SHADE = "#eef1f5";
// The accent of a document when none is given.
inline constexpr const char* DEFAULT_ACCENT = "#0d6efd";

// A record handed to a document that it can't print: a text where an amount
// belongs, or a field the statement needs missing.
class Error : public kr::Error {
 public:
  explicit Error(const std::string& message) : kr::Error(message) {}
};

// "$1,234.50"; "-$12.30" below -0.004, so -0.004 and up print $0.00. None,
// 0 and "" give $0.00; other text throws Error.
std::string money(const Value& v);
// "2026-10-04" (or a moment on that day) gives "Oct 4, 2026". A value whose
// first ten characters aren't a real ISO day comes back as its text,
// unchanged; none and "" give "".
std::string day(const Value& v);
// Whole numbers without a point ("3"), others as "%g" ("2.5"). None and ""
// give "0"; other text throws Error.
std::string qty(const Value& v);

// The business's contact lines: address, email, phone and website as
// stored, empty ones left out.
std::vector<std::string> _contact(const Value& meta);
// A customer's postal address lines (at most four): the street lines the
// record has, "City, ST 12345", and the country unless it is the US. No
// record gives none. `city`, `ship_to_state`, `postal_code` and `country`
// must be fields of the record (Error otherwise).
std::vector<std::string> _address(const Value& customer);

// The drawing state of one document: its pages and a running position y
// that moves down each page. Made for one document and never shared.
class Writer {
 public:
  // The document's title, the settings map (its company_* keys), the logo or
  // null, the accent colour. The author is company_name; starts no page.
  Writer(const std::string& title, Value meta, pdfdoc::ImagePtr logo, std::string accent);

  // A fresh page; y back to TOP.
  void new_page();
  // Room for `h` points from y down: when y + h passes BOTTOM, a fresh page,
  // on which `header` (when given) draws a table's heading band and moves y
  // below it. Breaks at most once.
  void need(double h, const std::function<void()>* header = nullptr);
  // Draws the seller block from y (logo scaled into 190 x 46 at most, the
  // business name, the contact lines) and returns the y below it; y itself
  // does not move.
  double seller();

  pdfdoc::Document doc;
  Value meta;
  pdfdoc::ImagePtr logo;
  std::string accent;
  double y = TOP;
};

// A column of a table: the x where its cells start ("left") or end
// ("right"), and its heading.
struct Column {
  double x;
  const char* label;
  pdfdoc::Align align;
};

// `s` made to fit `width` points at `size`: as it is when it fits, else cut
// between characters with "..." after, so nothing runs into the next column.
std::string fit(std::string_view s, double width, double size, bool bold = false);
// `s` wrapped into lines of `width` points (pdfdoc::wrap), a word too wide
// for a line cut to fit, and at most `max_lines` lines: the last one shown
// ends in "..." when there was more. Never empty.
std::vector<std::string> fit_lines(std::string_view s, double width, double size, bool bold = false,
                                   size_t max_lines = 3);

// A table's heading band at the writer's y: a SHADE box across the page, 18
// high, the column labels in small bold capitals; y moves 24 below its top.
void heading_band(Writer& w, const std::vector<Column>& columns);

// The footer block, drawn once after a document's content from the writer's
// y: a rule, "Notes. " and the note, the research-use line (its wording
// upper-cased, a terms address after " Terms: " kept as typed) and the
// closing line. Starts a new page when 60 points don't fit, and each note
// and research-use line breaks the page again when it has no room.
void _footer(Writer& w, const std::optional<std::string>& note = std::nullopt,
             const std::optional<std::string>& ruo = std::nullopt);

// Small readers of record fields shared by the documents.
namespace field {
// The number of an amount: none and "" are 0; other text throws Error.
double amount(const Value& v);
// The field of a map that must be there (Error naming it otherwise).
Value must(const Value& record, std::string_view key);
}  // namespace field

}  // namespace kr::docpdf
