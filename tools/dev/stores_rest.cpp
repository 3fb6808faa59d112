// kestrum-dev stores: a data folder's store through the REST client, its
// connection test, and the diagnosis of an address.
//
//   stores call DATA_DIR METHOD PATH [--param K=V]... [--raw-path P] [--body JSON] [--store N]
//        {"data": ..., "headers": {...}}; on a failure the error class, a tab
//        and its text, exit status 1. A repeated --param key is sent once per value.
//   stores test DATA_DIR [--store N]
//        the test's sentence; on a failure the error class, a tab and its text, exit status 1.
//   stores diagnose URL
//        where a connection to the address stops, as the diagnosis says it.
#include <cstdlib>
#include <iostream>

#include "core/json.h"
#include "core/num.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "paths/certs.h"
#include "paths/paths.h"
#include "stores/diagnose.h"
#include "stores/rest.h"
#include "stores/woo.h"

namespace stores_rest_verbs {

namespace {

namespace st = kr::stores;

// Prints the error's class, a tab and its text; the exit status 1.
int failed(const st::WooError& e) {
  const char* kind = dynamic_cast<const st::WooNotFound*>(&e)      ? "WooNotFound"
                     : dynamic_cast<const st::WooUnreachable*>(&e) ? "WooUnreachable"
                                                                   : "WooError";
  std::cout << kind << "\t" << e.what() << "\n";
  return 1;
}

int call(const std::vector<std::string>& a) {
  if (a.size() < 4 || a[0] != "call") return 2;
  st::Params params;
  std::optional<std::string> raw_path;
  std::optional<nlohmann::ordered_json> body;
  int64_t store = 0;
  for (size_t i = 4; i < a.size(); ++i) {
    if (i + 1 >= a.size()) return 2;
    const std::string& opt = a[i];
    const std::string& v = a[++i];
    if (opt == "--param" && v.find('=') != std::string::npos) {
      params.emplace_back(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
    } else if (opt == "--raw-path") {
      raw_path = v;
    } else if (opt == "--body") {
      body = kr::json::parse(v);
      if (!body) {
        std::cerr << "not JSON: " << v << "\n";
        return 2;
      }
    } else if (opt == "--store") {
      store = std::stoll(v);
    } else {
      return 2;
    }
  }
  ::setenv("KR_DATA_DIR", a[1].c_str(), 1);
  kr::paths::load();
  auto conn = kr::db::connect();
  auto in = st::using_store(store);
  const kr::Map s = st::_meta(*conn);
  conn.reset();  // the call waits on the network: no read is held meanwhile
  try {
    const st::Answer got = st::_call(s, a[2], a[3], params, body, raw_path);
    nlohmann::ordered_json headers = nlohmann::ordered_json::object();
    for (const auto& [k, v] : got.headers.items()) headers[k] = v;
    std::cout << kr::json::dumps(nlohmann::ordered_json{{"data", got.data}, {"headers", headers}}) << "\n";
    return 0;
  } catch (const st::WooError& e) {
    return failed(e);
  }
}

int test(const std::vector<std::string>& a) {
  if (a.size() != 2 && !(a.size() == 4 && a[2] == "--store")) return 2;
  int64_t store = 0;
  if (a.size() == 4) {
    const auto n = kr::num::parse_int(a[3]);
    if (!n) return 2;
    store = *n;
  }
  ::setenv("KR_DATA_DIR", a[1].c_str(), 1);
  kr::paths::load();
  auto conn = kr::db::connect();
  auto in = st::using_store(store);
  try {
    std::cout << st::test(*conn) << "\n";
    return 0;
  } catch (const st::WooError& e) {
    return failed(e);
  }
}

int stores_cmd(const std::vector<std::string>& a) {
  if (!a.empty() && a[0] == "test") return kr::dev::run_guarded(test, a);
  if (!a.empty() && a[0] == "diagnose") {
    if (a.size() != 2) return 2;
    kr::paths::use_shipped_certificates();
    std::cout << st::diagnose(a[1]) << "\n";
    return 0;
  }
  return kr::dev::run_guarded(call, a);
}

KR_DEV_COMMAND("stores",
               "call DATA_DIR METHOD PATH [--param K=V]... [--raw-path P] [--body JSON] [--store N]\n"
               "test DATA_DIR [--store N]\ndiagnose URL",
               stores_cmd, "call", "test", "diagnose");

}  // namespace

}  // namespace stores_rest_verbs
