// One certificate document turned into plain text: a PDF's own text, with
// text recognition where that text is thin or missing; a picture by
// recognition only; any other file gives no text.
#pragma once

#include <optional>
#include <string>

namespace kr::coa {

// Characters per page from which a PDF's own text is used without
// recognition, and below which the PDF counts as a scan.
inline constexpr int THIN_CHARS_PER_PAGE = 250;
inline constexpr int SPARSE_CHARS_PER_PAGE = 40;

struct Extracted {
  std::string text;                 // empty when nothing usable was read; never trimmed
  std::string method;               // "text", "ocr" or "none"
  std::optional<std::string> note;  // for the operator, when the outcome is poor
};

// The document's text, how it was had, and a note when it is poor. Runs
// recognition at most once, and never on a PDF past the reading bounds,
// which throws TooLarge; an answer file that can't be created throws
// coa::Error. No other failure passes through.
Extracted extract_text(const std::string& path, const std::string& mime);

}  // namespace kr::coa
