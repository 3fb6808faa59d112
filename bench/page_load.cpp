// The real server (the program's application and listener, 8 workers) on the
// synthetic business under 64 keep-alive clients on loopback: for each page,
// a warm-up, then `seconds` of load, with requests per second, p50 and p99
// latency and errors. One-record pages (an order, a lot, a customer, a
// product) and the list pages (orders, customers, catalog, inventory, the
// movement log, the Shipping page), each measured on its own.
//
//   bench_page_load [orders=100000] [seconds=10] [clients=64] [only]
//
// `only`: a comma-separated list of the pages to measure (their paths as
// below, "{order}" and the like left as written); every page without it.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "load_client.h"
#include "serving.h"
#include "synthetic_business.h"

int main(int argc, char** argv) {
  const int orders = argc > 1 ? std::stoi(argv[1]) : 100000;
  const double seconds = argc > 2 ? std::stod(argv[2]) : 10.0;
  const int clients = argc > 3 ? std::stoi(argv[3]) : 64;
  const std::string only = argc > 4 ? "," + std::string(argv[4]) + "," : "";

  const auto t0 = std::chrono::steady_clock::now();
  auto business = std::make_unique<kr::bench::SyntheticBusiness>("load", orders);
  const double made_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("business of %d orders made in %.1f s\n", orders, made_s);

  std::string order, lot, customer, sku;
  {
    auto c = kr::db::connect(business->db);
    order = c->execute("SELECT order_id FROM orders ORDER BY order_id LIMIT 1 OFFSET (SELECT COUNT(*) / 2 FROM orders)")
                .scalar()
                .str();
    lot = c->execute("SELECT lot_id FROM lots ORDER BY lot_id LIMIT 1 OFFSET (SELECT COUNT(*) / 2 FROM lots)")
              .scalar()
              .str();
    customer = c->execute("SELECT customer_id FROM orders WHERE order_id = ?", {kr::Value(order)}).scalar().str();
    sku = c->execute("SELECT sku FROM lots WHERE lot_id = ?", {kr::Value(lot)}).scalar().str();
  }
  auto server = std::make_unique<kr::bench::Serving>(business->dir);

  struct Page {
    const char* kind;
    std::string path;
  };
  const std::vector<Page> pages = {
      {"record", "/orders/" + order}, {"record", "/lots/" + lot}, {"record", "/customers/" + customer},
      {"record", "/catalog/" + sku},  {"list", "/orders"},        {"list", "/orders?status=Shipped"},
      {"list", "/customers"},         {"list", "/catalog"},       {"list", "/inventory"},
      {"list", "/movements"},         {"list", "/shipping"},
  };
  std::printf("%-7s %-28s %9s %10s %10s %8s %7s\n", "kind", "page", "req/s", "p50 ms", "p99 ms", "requests", "errors");
  for (const auto& p : pages) {
    if (!only.empty() && only.find("," + p.path + ",") == std::string::npos) continue;
    // The first visit works out what later ones keep; then a short run at
    // full load, not counted.
    kr::bench::load(server->port(), p.path, 200, 1, 0, 3);
    kr::bench::load(server->port(), p.path, 200, clients, std::min(2.0, seconds / 5));
    const kr::bench::LoadResult r = kr::bench::load(server->port(), p.path, 200, clients, seconds);
    std::printf("%-7s %-28s %9.0f %10.2f %10.2f %8zu %7zu\n", p.kind, p.path.c_str(), r.rps, r.p50_ms, r.p99_ms,
                r.requests, r.errors);
    std::fflush(stdout);
  }
  server.reset();
  return 0;
}
