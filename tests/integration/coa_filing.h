// What the tests of filing and reviewing COAs on lots share: a server with
// every page (optionally drawn as JSON), a signed-in owner, a reader put in
// for one test, and looks at the held folder and the answers.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "as_person.h"
#include "coa/reader.h"
#include "documents/coa_fetch/internal/policy.h"
#include "files/staging.h"
#include "lots/reading.h"
#include "support/testing.h"

namespace kr::integration::coafile {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The address a redirect sends to, as the server wrote it (the client
// decodes its Location header; the page's link keeps it as sent).
inline std::string location(const httplib::Result& r) {
  if (!r || r->get_header_value("Location").empty()) return "";
  const std::string& body = r->body;
  const size_t at = body.find("href=\"");
  if (at == std::string::npos) return r->get_header_value("Location");
  const size_t end = body.find('"', at + 6);
  std::string href = body.substr(at + 6, end - at - 6);
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&amp;", "&"},
                                 {"&#34;", "\""},
                                 {"&#39;", "'"},
                                 {"&quot;", "\""},
                                 {"&lt;", "<"},
                                 {"&gt;", ">"}})
    for (size_t p = href.find(from); p != std::string::npos; p = href.find(from, p + to.size()))
      href.replace(p, from.size(), to);
  return href;
}

// The held name in a redirect carrying coa=...
inline std::string held_in(const std::string& loc) {
  const size_t at = loc.find("coa=");
  if (at == std::string::npos) return "";
  return httplib::detail::decode_url(loc.substr(at + 4), true);
}

// The entries of the held folder, by name.
inline std::vector<std::string> held_files(const AppServer& s) {
  std::vector<std::string> out;
  const fs::path dir = s.data().data() / files::STAGING_FOLDER / files::HELD_FOLDER;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The activity log's last entry as "action|outcome".
inline std::string last_logged() {
  const auto rows = log_rows();
  if (rows.empty()) return "";
  const std::string& last = rows.back();
  return last.substr(0, last.find('|')) + last.substr(last.rfind('|'));
}

inline ordered_json page_json(Browser& b, const std::string& path) {
  auto r = b.get(path);
  if (!r || r->status != 200) {
    ADD_FAILURE() << path << " answered " << (r ? r->status : -1) << (r ? r->body : "");
    return ordered_json::object();
  }
  auto j = json::parse(r->body);
  return j ? *j : ordered_json::object();
}

// A reader put in for one test, with a wait of `wait` seconds; coa::read
// and the usual wait come back after.
struct Reader {
  explicit Reader(lots::CoaReader r, double wait = 20) {
    lots::use_coa_reader(std::move(r));
    lots::set_read_wait(wait);
  }
  ~Reader() {
    lots::use_coa_reader({});
    lots::set_read_wait(20);
  }
};

inline coa::ReadResult read_as(std::initializer_list<std::tuple<const char*, coa::FieldValue, double>> fields,
                               const char* method = "text") {
  coa::ReadResult r;
  r.method = method;
  r.is_coa = true;
  for (const auto& [k, v, c] : fields) r.fields.put(k, v, c, std::string("read ") + k);
  return r;
}

// The fetch policy letting the fake lab on loopback through, for one test.
struct LabOnLoopback {
  explicit LabOnLoopback(int port) {
    coa_fetch::internal::Policy p;
    p.ports.insert(port);
    p.also_public = [](const std::string& ip) { return ip == "127.0.0.1"; };
    coa_fetch::internal::set_policy(p);
  }
  ~LabOnLoopback() { coa_fetch::internal::reset_policy(); }
};

// The messages a page left waiting, as [category, text] pairs.
inline std::vector<std::string> texts(const ordered_json& flashed) {
  std::vector<std::string> out;
  for (const auto& f : flashed) out.push_back(f[0].get<std::string>() + ": " + f[1].get<std::string>());
  return out;
}

inline int64_t count(const std::string& sql, const db::Params& params = {}) { return scalar(sql, params).as_int(); }

}  // namespace kr::integration::coafile
