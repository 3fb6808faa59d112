// kr::stores, what explains a failed connection test: the public address
// this computer goes out as, read from a public trace page.
#pragma once

#include <optional>
#include <string>

namespace kr::stores {

// The public trace page (plain text, one key=value a line, the caller's
// address on a line "ip=...").
inline constexpr const char* TRACE_PAGE = "https://www.cloudflare.com/cdn-cgi/trace";

// The address this computer reaches the internet as: the first line of the
// trace page that is exactly "ip=" and non-blank characters; "an address
// Cloudflare didn't report" when the page answers without one; none when
// the page can't be reached or answers with an error. No proxy, 8 seconds
// a step, at most 4096 bytes read. Waits on the network.
std::optional<std::string> _my_internet_address();

// Points _my_internet_address at another page ("" puts TRACE_PAGE back).
void use_trace_page_for_tests(const std::string& url);

}  // namespace kr::stores
