// kestrum-dev coa_fetch: the certificate fetch and its checks from outside.
//
//   coa_fetch check URL            "ok", or the refusal
//   coa_fetch fetch URL [--out FILE]
//                                  {"filename", "ext", "size", "source_url"}, the bytes to FILE
//   coa_fetch kind FILE            the kind its first bytes show, or null
//   coa_fetch candidates PAGE BASE the candidate links of a saved page, as a list
//   coa_fetch name HINT EXT FINAL SOURCE
//                                  the file name the naming rule gives ("" HINT: none)
//
// A refusal prints its exact text and exits 1. The options
//   --loopback-port N   (repeatable) let a fake peer on 127.0.0.0/8 at port N be reached
//   --resolve NAME=IP   (repeatable) answer the look-up of NAME with IP
//   --ca FILE           trust this authority instead of the system's
//   --timeout SECONDS   for each network step
// replace the built-in network policy for this run only; the program
// itself has no way to set them.
#include "documents/coa_fetch/coa_fetch.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include "core/json.h"
#include "dev.h"
#include "documents/coa_fetch/internal/policy.h"
#include "fixtures.h"

namespace coa_fetch_verbs {

namespace {

namespace cf = kr::coa_fetch;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The words after the verb, with the policy options applied.
std::optional<std::vector<std::string>> take_options(const std::vector<std::string>& a, std::string& out_file) {
  cf::internal::Policy p;
  bool changed = false;
  std::map<std::string, std::string> names;
  std::vector<std::string> plain;
  for (size_t i = 1; i < a.size(); ++i) {
    const std::string& w = a[i];
    if (!w.starts_with("--")) {
      plain.push_back(w);
      continue;
    }
    if (i + 1 >= a.size()) return std::nullopt;
    const std::string v = a[++i];
    changed = true;
    if (w == "--loopback-port") {
      p.ports.insert(std::stoi(v));
      p.also_public = [](const std::string& ip) { return ip.rfind("127.", 0) == 0; };
    } else if (w == "--resolve" && v.find('=') != std::string::npos) {
      names[v.substr(0, v.find('='))] = v.substr(v.find('=') + 1);
    } else if (w == "--ca") {
      p.ca_file = v;
    } else if (w == "--timeout") {
      p.timeout = std::stol(v);
    } else if (w == "--out") {
      out_file = v;
    } else {
      return std::nullopt;
    }
  }
  if (!names.empty())
    p.resolve = [names](const std::string& host, int) -> std::optional<std::vector<std::string>> {
      auto it = names.find(host);
      if (it == names.end()) return std::nullopt;
      return std::vector<std::string>{it->second};
    };
  if (changed) cf::internal::set_policy(std::move(p));
  return plain;
}

int run(const std::vector<std::string>& a) {
  std::string out_file;
  const auto words = take_options(a, out_file);
  if (!words) return 2;
  const auto& p = *words;
  const std::string& verb = a[0];
  try {
    if (verb == "check" && p.size() == 1) {
      cf::internal::check_host(p[0]);
      std::cout << "ok\n";
    } else if (verb == "fetch" && p.size() == 1) {
      const cf::Fetched f = cf::fetch(p[0]);
      if (!out_file.empty()) std::ofstream(out_file, std::ios::binary) << f.data;
      kr::Map m{{"filename", kr::Value(f.filename)},
                {"ext", kr::Value(f.ext)},
                {"size", kr::Value(static_cast<int64_t>(f.data.size()))},
                {"source_url", kr::Value(f.source_url)}};
      std::cout << kr::json::dumps(kr::Value(std::move(m))) << "\n";
    } else if (verb == "kind" && p.size() == 1) {
      const std::string k = cf::internal::kind(read_all(p[0]));
      std::cout << kr::json::dumps(k.empty() ? kr::Value() : kr::Value(k)) << "\n";
    } else if (verb == "candidates" && p.size() == 2) {
      kr::List out;
      for (const auto& link : cf::internal::candidates(read_all(p[0]), p[1])) out.emplace_back(link);
      std::cout << kr::json::dumps(kr::Value(std::move(out))) << "\n";
    } else if (verb == "name" && p.size() == 4) {
      const std::optional<std::string> hint = p[0].empty() ? std::nullopt : std::optional<std::string>(p[0]);
      std::cout << kr::json::dumps(kr::Value(cf::internal::file_name(hint, p[1], p[2], p[3]))) << "\n";
    } else {
      return 2;
    }
  } catch (const cf::FetchError& e) {
    std::cout << e.what() << "\n";
    return 1;
  }
  return 0;
}

int coa_fetch_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("coa_fetch",
               "check URL [OPTIONS]\nfetch URL [--out FILE] [OPTIONS]\nkind FILE\ncandidates PAGE BASE\n"
               "name HINT EXT FINAL_URL SOURCE_URL\n"
               "(OPTIONS: --loopback-port N, --resolve NAME=IP, --ca FILE, --timeout SECONDS)",
               coa_fetch_cmd, "check", "fetch", "kind", "candidates", "name");

}  // namespace

}  // namespace coa_fetch_verbs
