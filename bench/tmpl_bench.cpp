// Two pages rendered from a warm cache: the list page (a layout with
// blocks, 300 rows of 12 cells, each cell through filters and a macro) and
// the orders page (imported macros and an included row per order). Compare
// with bench/tmpl_bench.py, which times Python's Jinja2 on the same
// templates and data (`--print NAME` on both writes the page, byte for
// byte the same). The allocation counters show what one render allocates
// and whether anything is left over after 10,000 renders.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "core/num.h"
#include "tmpl/tmpl.h"

namespace {
std::atomic<long long> g_allocs{0};
std::atomic<long long> g_live{0};
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  ++g_allocs;
  g_live += static_cast<long long>(n);
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  g_live -= static_cast<long long>(*reinterpret_cast<std::size_t*>(base));
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

kr::Map page_data() {
  const char* statuses[] = {"Available", "Hold", "Sold Out"};
  kr::List rows;
  char buf[128];
  for (int i = 0; i < 300; ++i) {
    kr::Map r;
    r.set("id", i + 1);
    std::snprintf(buf, sizeof buf, "sku-%04d", i);
    r.set("sku", std::string(buf));
    std::snprintf(buf, sizeof buf, "Product %d <Premium> & Co long name", i);
    r.set("name", std::string(buf));
    r.set("qty", (i * 7) % 50);
    r.set("price", i * 1.25 + 0.5);
    r.set("cost", i * 0.333);
    r.set("status", statuses[i % 3]);
    if (i % 5) {
      std::snprintf(buf, sizeof buf, "2026-01-%02d", i % 28 + 1);
      r.set("date", std::string(buf));
    } else {
      r.set("date", kr::Value());
    }
    std::snprintf(buf, sizeof buf, "Vendor \"%d\"", i % 10);
    r.set("vendor", std::string(buf));
    std::snprintf(buf, sizeof buf, "L-%d-%d", i, i % 7);
    r.set("lot", std::string(buf));
    std::snprintf(buf, sizeof buf, "<b>note</b> %d", i);
    r.set("notes", std::string(buf));
    r.set("active", i % 2 == 0);
    rows.push_back(kr::Value(std::move(r)));
  }
  kr::List headers;
  for (const char* h :
       {"id", "sku", "name", "qty", "price", "cost", "status", "date", "vendor", "lot", "notes", "active"})
    headers.emplace_back(h);
  kr::List menu;
  for (int i = 0; i < 6; ++i)
    menu.push_back(kr::Value(
        kr::Map{{"url", "/x" + std::to_string(i)}, {"label", "Menu " + std::to_string(i)}, {"active", i == 2}}));
  return kr::Map{{"rows", kr::Value(std::move(rows))},
                 {"headers", kr::Value(std::move(headers))},
                 {"menu", kr::Value(std::move(menu))},
                 {"now", "2026-12-17 09:00"}};
}

// The orders page: a layout, imported macros and an included row per order,
// 200 orders through about twenty filters. bench/tmpl_bench.py builds the
// same data for Jinja2.
kr::Map orders_data() {
  const char* statuses[] = {"Pending", "Paid", "Shipped", "On Hold", "Delivered"};
  const char* ships[] = {"usps priority", "", nullptr, "ups ground"};
  kr::List orders;
  char buf[128];
  for (int i = 0; i < 200; ++i) {
    kr::List lines;
    int qty = 0;
    for (int k = 0; k < i % 4 + 1; ++k) {
      std::snprintf(buf, sizeof buf, "sku-%03d", (i * 7 + k) % 90);
      lines.push_back(kr::Value(kr::Map{{"sku", std::string(buf)}, {"qty", (i + k) % 6 + 1}}));
      qty += (i + k) % 6 + 1;
    }
    const double total = kr::num::round(qty * 19.5 + (i % 9) * 0.25, 2);
    kr::Map o;
    std::snprintf(buf, sizeof buf, "ORD-%04d", i + 1);
    o.set("id", std::string(buf));
    if (i % 7) {
      std::snprintf(buf, sizeof buf, "2026-%02d-%02d", i % 12 + 1, i % 28 + 1);
      o.set("date", std::string(buf));
    } else {
      o.set("date", kr::Value());
    }
    std::snprintf(buf, sizeof buf, "  Customer %d & <Sons>  ", i);
    o.set("customer", std::string(buf));
    std::snprintf(buf, sizeof buf, "Buyer%d@Example.COM", i);
    o.set("email", i % 3 ? std::string(buf) : std::string());
    o.set("status", statuses[i % 5]);
    o.set("lines", kr::Value(std::move(lines)));
    o.set("total", total);
    o.set("paid", i % 4 == 0 ? total : i % 4 == 1 ? kr::num::round(total / 2, 2) : 0.0);
    std::snprintf(buf, sizeof buf, "a<%d>", i % 5);
    o.set("tags", kr::Value(kr::List{kr::Value("b" + std::to_string(i % 3)), kr::Value(std::string(buf))}));
    o.set("ship", ships[i % 4] ? kr::Value(ships[i % 4]) : kr::Value());
    std::snprintf(buf, sizeof buf, "<i>Call</i> before shipping order %d, please, it is a long note", i);
    o.set("notes", std::string(buf));
    o.set("overdue", i % 6 == 0);
    orders.push_back(kr::Value(std::move(o)));
  }
  kr::List headers;
  for (const char* h :
       {"order", "date", "customer", "status", "lines", "products", "vials", "total", "paid", "due", "tags", "ship_by"})
    headers.emplace_back(h);
  kr::Map page = page_data();
  return kr::Map{{"orders", kr::Value(std::move(orders))},
                 {"headers", kr::Value(std::move(headers))},
                 {"menu", page.get("menu")},
                 {"now", "2026-12-17 09:00"},
                 {"title", "Orders <all>"}};
}

// The templates sit in the source tree, which holds the build folder.
std::filesystem::path template_dir() {
  std::filesystem::path p = std::filesystem::canonical("/proc/self/exe");
  for (p = p.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path())
    if (std::filesystem::exists(p / "bench" / "tmpl_list" / "list.html")) return p / "bench" / "tmpl_list";
  return "bench/tmpl_list";
}

kr::tmpl::Environment& env() {
  kr::tmpl::Options opt;
  opt.trim_blocks = true;
  opt.lstrip_blocks = true;
  static kr::tmpl::Environment e(std::vector<std::filesystem::path>{template_dir()}, opt);
  return e;
}

// Renders `name` over `data` for each iteration, counting its allocations.
void render_page(benchmark::State& state, const std::string& name, const kr::Map& data) {
  std::string page = env().render(name, data);  // warms the cache
  size_t bytes = page.size();
  long long a0 = g_allocs;
  for (auto _ : state) {
    std::string out = env().render(name, data);
    benchmark::DoNotOptimize(out);
  }
  state.counters["allocs_per_render"] =
      benchmark::Counter(static_cast<double>(g_allocs - a0) / static_cast<double>(state.iterations()));
  state.counters["page_bytes"] = static_cast<double>(bytes);
}

void BM_ListPage(benchmark::State& state) { render_page(state, "list.html", page_data()); }
BENCHMARK(BM_ListPage)->Unit(benchmark::kMillisecond);

void BM_OrdersPage(benchmark::State& state) { render_page(state, "orders.html", orders_data()); }
BENCHMARK(BM_OrdersPage)->Unit(benchmark::kMillisecond);

// 10,000 renders: the bytes still allocated afterwards must equal those
// before (nothing accumulates from one render to the next).
void BM_NoGrowthOver10000(benchmark::State& state) {
  kr::Map data = page_data();
  env().render("list.html", data);
  for (auto _ : state) {
    long long before = g_live;
    for (int i = 0; i < 10000; ++i) {
      std::string out = env().render("list.html", data);
      benchmark::DoNotOptimize(out);
    }
    state.counters["live_bytes_growth"] = static_cast<double>(g_live - before);
  }
}
BENCHMARK(BM_NoGrowthOver10000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// `--print NAME` writes that page (list.html or orders.html) instead, to
// compare its bytes with what bench/tmpl_bench.py --print NAME writes.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--print") {
    const std::string name = argv[2];
    std::fputs(env().render(name, name == "orders.html" ? orders_data() : page_data()).c_str(), stdout);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
