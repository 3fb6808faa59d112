#include "stores/diagnose.h"

#include <mutex>

#include "core/text.h"
#include "net/exchange.h"

namespace kr::stores {

namespace {

std::mutex trace_mu;
std::string trace_override;

std::string trace_page() {
  std::lock_guard<std::mutex> lock(trace_mu);
  return trace_override.empty() ? std::string(TRACE_PAGE) : trace_override;
}

bool blank_free(std::string_view s) {
  for (const char c : s)
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') return false;
  return !s.empty();
}

}  // namespace

void use_trace_page_for_tests(const std::string& url) {
  std::lock_guard<std::mutex> lock(trace_mu);
  trace_override = url;
}

std::optional<std::string> _my_internet_address() {
  net::Request req;
  req.url = trace_page();
  req.headers = {"User-Agent: Kestrum"};
  req.connect_seconds = 8;
  req.idle_seconds = 8;
  req.max_body = 4096;
  req.cut_at_cap = true;
  req.skip_error_body = true;
  const net::Answer got = net::exchange(req);
  if (got.stage != net::Answer::Stage::Done || got.status < 200 || got.status > 299) return std::nullopt;
  const std::string text = text::valid_utf8_or_replaced(got.body);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("ip=") && blank_free(line.substr(3))) return std::string(line.substr(3));
    start = end + 1;
  }
  return std::string("an address Cloudflare didn't report");
}

}  // namespace kr::stores
