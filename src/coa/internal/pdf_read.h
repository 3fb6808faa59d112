// The reading pdf_text hands to its helper process, done in the calling
// process: the helper program runs it, and so does the fuzzer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kr::coa::internal {

// pdf_text's answer for the document at `path`, read here: each page's
// content is measured before it is drawn, drawing stops at PAGE_CHARS_MAX
// characters or at `until`, and passing any of those throws TooLarge.
// Memory is not bounded here: that is the helper process's limit. A PDF
// module that can't be loaded reads as ("", 0).
std::pair<std::string, int> read_text_here(const std::string& path, std::chrono::steady_clock::time_point until);

// Each of the first `max_pages` pages' plain text as poppler gives it, read
// here under the module's lock; none when the file can't be opened.
// Memory and time are the helper process's limits.
std::optional<std::vector<std::string>> read_plain_pages_here(const std::string& path, int max_pages);

// The TooLarge messages, one per bound.
std::string content_too_large();
std::string chars_too_large();
std::string time_too_large();
std::string memory_too_large();

}  // namespace kr::coa::internal
