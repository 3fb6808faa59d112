// What a benchmark needs to post a page's form as the browser would: the
// form code its forms carry and the session cookie that goes with it.
#pragma once

#include <httplib.h>

#include <string>

namespace kr::bench {

struct PageForm {
  std::string code;    // the csrf_token value, "" when the page has none
  std::string cookie;  // "kr_session=...", "" when none was set
};

// GETs `path` and reads its form code and the session cookie it set.
inline PageForm page_form(httplib::Client& client, const std::string& path) {
  PageForm out;
  auto page = client.Get(path);
  if (!page) return out;
  const std::string mark = "name=\"csrf_token\" value=\"";
  const size_t at = page->body.find(mark);
  if (at != std::string::npos)
    out.code = page->body.substr(at + mark.size(), page->body.find('"', at + mark.size()) - at - mark.size());
  if (page->has_header("Set-Cookie")) out.cookie = page->get_header_value("Set-Cookie");
  out.cookie = out.cookie.substr(0, out.cookie.find(';'));
  return out;
}

}  // namespace kr::bench
