// In-app updates, each beside a reference doing the same work in the same
// run.
//
// a. GET /settings?tab=license (the Updates box, an update on offer) through
//    the real server on the synthetic business at two sizes, beside the
//    page's own statements run bare. Run with KR_UPDATES_ON=1 so the box
//    is drawn in full.
// b. crypto::ed25519_verify, median and p99 over 1,000 runs, beside
//    OpenSSL's own Ed25519 verify of the same inputs.
// c. read_package on a package of about 100 MiB: its time, and the growth
//    of the peak resident memory in a child (goal: under 3 times the
//    package), beside SHA-256 over the same bytes (the floor of any check).
// d. download of 400 MiB from a loopback site: the peak resident memory's
//    growth (goal: the package plus a few MiB), and a body one byte over
//    the limit stopped with nothing kept.
//
// Usage: bench_updates [REPS] [ORDERS_SMALL] [ORDERS_BIG] (defaults 5,
// 1000, 20000). Needs a build with KR_UPDATE_TEST_KEY (the default with
// the tests).
#include "updates/updates.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto.h"
#include "core/json.h"
#include "db/db.h"
#include "exchange/archive/zip_writer.h"
#include "peak_memory.h"
#include "serving.h"
#include "support/statements.h"
#include "synthetic_business.h"
#include "timing.h"

namespace updates = kr::updates;
namespace crypto = kr::crypto;
using kr::bench::Clock;
using kr::bench::ms_since;
using kr::bench::repeat;
using updates::Json;

namespace {

// The test signer's seed (a test-only key; the build verifies with its
// public half).
std::string test_secret() { return *crypto::unhex("ac3a876f0ec000edc9688e972ba758c19679b64bae2a340b4ad226516ee957ca"); }

void print(const char* what, const std::vector<double>& ms) { kr::bench::print_spread(what, ms, 3); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// ---- a. the page ----

void page(int reps, int orders) {
  kr::bench::SyntheticBusiness biz("updates-page", orders);
  {
    auto c = kr::db::connect(biz.db);
    Json offer = {{"kind", "feed"},
                  {"stamp", "12 Oct 2099, 1:55 PM"},
                  {"version", "2099-10-12T13:55"},
                  {"url", "https://example.invalid/p"},
                  {"size", 1},
                  {"sha256", "00"}};
    kr::db::set_meta(*c, "update_available", kr::Value(kr::json::dumps(offer)));
    kr::db::set_meta(*c, "update_last_check", kr::Value("2026-10-20T09:15:00"));
    c->commit();
  }
  kr::bench::Serving server(biz.dir);
  httplib::Client client("127.0.0.1", server.port());
  auto get = [&] {
    auto r = client.Get("/settings?tab=license");
    if (!r || r->status != 200) std::printf("  GET failed: %d\n", r ? r->status : -1);
  };
  get();
  std::printf("a. /settings?tab=license at %d orders (updates %s)\n", orders, updates::ENABLED ? "on" : "OFF");
  const auto served = repeat(reps * 20, get);
  auto conn = kr::db::connect(biz.db);
  kr::testing::BareStatements bare(*conn, [&] { updates::state(*conn); });
  const auto bare_ms = repeat(reps * 20, [&] { bare.run(); });
  print("GET /settings?tab=license through the server", served);
  print("reference: updates::state's statements bare", bare_ms);
  std::printf("  statements: %zu; page / bare = %.1f\n", bare.size(),
              kr::bench::spread(served).median / std::max(1e-6, kr::bench::spread(bare_ms).median));
  server.stop();
}

// ---- b. verification ----

void verify() {
  const std::string secret = crypto::random_bytes(32);
  const std::string pub = crypto::ed25519_public_key(secret);
  const std::string message = std::string(updates::LABEL) + std::string(2000, 'f');
  const std::string sig = crypto::ed25519_sign(secret, message);
  EVP_PKEY* key =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(pub.data()), 32);
  auto openssl = [&] {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key);
    const bool ok = EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(md);
    if (!ok) std::printf("  OpenSSL refused the signature\n");
  };
  auto ours = [&] {
    if (!crypto::ed25519_verify(pub, message, sig)) std::printf("  ed25519_verify refused the signature\n");
  };
  ours();
  const auto mine = repeat(1000, ours);
  const auto theirs = repeat(1000, openssl);
  EVP_PKEY_free(key);
  std::printf("b. Ed25519 verify of a 2 KB message, 1,000 runs each\n");
  print("crypto::ed25519_verify", mine);
  print("reference: OpenSSL's Ed25519 verify", theirs);
  std::printf("  p99: %.3f ms vs %.3f ms; median ratio %.1f\n", percentile(mine, 0.99), percentile(theirs, 0.99),
              kr::bench::spread(mine).median / kr::bench::spread(theirs).median);
}

// ---- c. reading a package ----

std::string package_of(size_t exe_bytes) {
  std::string exe = crypto::random_bytes(exe_bytes);
  Json man = {{"kind", "package"},
              {"stamp", "12 Oct 2099, 1:55 PM"},
              {"exe_size", exe.size()},
              {"exe_sha256", crypto::sha256_hex(exe)},
              {"notes", Json::array()}};
  kr::archive::MemorySink sink;
  sink.reserve(exe_bytes + (1 << 20));
  kr::archive::ZipWriter zip(sink);
  zip.add_bytes("manifest.json", kr::json::dumps(updates::sign(test_secret(), man)), 0);
  zip.add_bytes(std::string(updates::EXE_NAME), exe, 0);
  zip.finish();
  return std::move(sink).take();
}

void read(int reps) {
  const std::string raw = package_of(size_t(100) << 20);
  const double mib = static_cast<double>(raw.size()) / (1 << 20);
  std::printf("c. read_package on a %.0f MiB package\n", mib);
  const auto took = repeat(reps, [&] { updates::read_package(raw); });
  const auto sha = repeat(reps, [&] { crypto::sha256_hex(raw); });
  print("read_package", took);
  print("reference: SHA-256 of the package alone", sha);
  const double grew = kr::bench::peak_growth_kib([&] { updates::read_package(raw); }) / 1024.0;
  std::printf("  peak resident growth %.0f MiB (package %.0f MiB; %.2f times)\n", grew, mib, grew / mib);
}

// ---- d. downloading ----

void download() {
  const size_t size = updates::MAX_PACKAGE;
  httplib::Server site;
  site.Get("/p", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size, "application/octet-stream",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               static const std::string block(1 << 20, 'k');
                               (void)offset;
                               return sink.write(block.data(), std::min(length, block.size()));
                             });
  });
  site.Get("/over", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [sent = size_t(0)](size_t, httplib::DataSink& sink) mutable {
                                       static const std::string block(1 << 20, 'k');
                                       const size_t left = updates::MAX_PACKAGE + 1 - sent;
                                       const size_t n = std::min(left, block.size());
                                       if (n) sink.write(block.data(), n);
                                       sent += n;
                                       if (sent == updates::MAX_PACKAGE + 1) sink.done();
                                       return true;
                                     });
  });
  const int port = site.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { site.listen_after_bind(); });
  while (!site.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  Json avail = {{"url", base + "/p"}, {"size", size}, {"sha256", ""}};
  std::printf("d. download of %zu MiB from a loopback site\n", size >> 20);
  const auto t = Clock::now();
  std::string said;
  const double grew = kr::bench::peak_growth_kib([&] {
    try {
      updates::_get(avail["url"].get<std::string>(), updates::MAX_PACKAGE);
    } catch (const std::exception& e) {
      std::printf("  failed: %s\n", e.what());
    }
  });
  std::printf("  %.0f ms; peak resident growth %.0f MiB (package %zu MiB)\n", ms_since(t), grew / 1024.0, size >> 20);
  const double over = kr::bench::peak_growth_kib([&] {
    try {
      updates::_get(base + "/over", updates::MAX_PACKAGE);
    } catch (const updates::UpdateError&) {
    }
  });
  try {
    const std::string kept = updates::_get(base + "/over", updates::MAX_PACKAGE);
    std::printf("  one byte over: %zu bytes kept\n", kept.size());
  } catch (const updates::UpdateError& e) {
    std::printf("  one byte over: nothing kept, \"%s\"\n", e.what());
  }
  std::printf("  one byte over (no length announced): peak resident growth %.0f MiB\n", over / 1024.0);
  site.stop();
  serving.join();
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 5;
  const int small = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int big = argc > 3 ? std::atoi(argv[3]) : 20000;
  verify();
  read(reps);
  download();
  page(reps, small);
  page(reps, big);
  kr::bench::stop_serving();
  return 0;
}
