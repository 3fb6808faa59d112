// A PDF certificate's own text, rebuilt line by line as it sits on the page.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "coa/error.h"

namespace kr::coa {

// The most pages read from one document.
inline constexpr int MAX_TEXT_PAGES = 12;

// The bounds one reading keeps to. A certificate is a few pages of text, so
// none of them is near what a real one needs; a small file that unpacks to
// far more (a stream that inflates a thousandfold, a page of millions of
// characters) is refused instead of read. The reading runs in a process of
// its own, so that whatever poppler does with a file it can't take more
// than READ_MEMORY of this machine, nor run past READ_SECONDS.
inline constexpr size_t PAGE_CONTENT_MAX = 32u << 20;  // a page's content streams, unpacked
inline constexpr size_t PAGE_CHARS_MAX = 100000;       // characters one page draws
inline constexpr int READ_SECONDS = 30;                // one document
inline constexpr size_t READ_MEMORY = 512u << 20;      // the reading process's resident memory

// The start of every TooLarge message.
inline constexpr const char* TOO_LARGE = "This PDF is too large to read: ";

// The helper program that reads for pdf_text, found beside the PDF module.
inline constexpr const char* PDF_READER = "kestrum-pdf-read";

// (text, pages read): the first MAX_TEXT_PAGES pages' lines (page_lines),
// lines and pages joined by line feeds, after clean_text, not trimmed. When
// the characters can't be read, or give only blanks, poppler's plain page
// text stands in, and its page count. ("", 0) when the file can't be read
// as a PDF at all (not a PDF, or it needs a user password), and when the
// reading helper is missing or fails. Throws TooLarge when the document
// passes one of the bounds above, and nothing else.
std::pair<std::string, int> pdf_text(const std::string& path);

// The plain text poppler gives for each of the first `max_pages` pages (at
// most MAX_TEXT_PAGES), read by the same helper within the same bounds;
// empty when the file can't be read as a PDF, the helper is missing or
// fails, or a bound is passed. Never throws: for matching a file by the
// words on it, where an unreadable file simply adds none.
std::vector<std::string> plain_page_texts(const std::string& path, int max_pages);

}  // namespace kr::coa
