// Two pages rendered from a warm cache: the list page (a layout with
// blocks, 300 rows of 12 cells, each cell through filters and a macro) and
// the orders page (imported macros and an included row per order). Compare
// with bench/tmpl_bench.py, which times Python's Jinja2 on the same
// templates and data (`--print NAME` on both writes the page, byte for
// byte the same). The allocation counters show what one render allocates
// and whether anything is left over after 10,000 renders.
//
// Then the frame every small page pays for: the program's own not-found
// page (resources/templates/404.html inside base.html, with its sidebar
// and tab bar) over a context shaped like the one a request builds (about
// eighty names: the person, switches, vocabularies, menus), and the
// building of that context itself (Map::set and copies into it).
//
//   bench_tmpl_bench --renders N NAME   renders NAME N times and stops, for
//                                       a profiler or callgrind to count
//                                       (NAME: list.html, orders.html, 404.html;
//                                       context builds the context N times)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "core/num.h"
#include "tmpl/tmpl.h"

namespace {
// Counted per thread without atomics: every render runs on the benchmark's
// one thread, and a locked add on every allocation would be timed with it.
thread_local long long g_allocs = 0;
thread_local long long g_live = 0;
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

// The program's own templates, as the application sets them up.
kr::tmpl::Environment& app_env() {
  static kr::tmpl::Environment& e = []() -> kr::tmpl::Environment& {
    kr::tmpl::Options opt;
    opt.trim_blocks = true;
    opt.lstrip_blocks = true;
    static kr::tmpl::Environment made(
        std::vector<std::filesystem::path>{std::filesystem::path(KR_SOURCE_RESOURCES) / "templates"}, opt);
    made.add_global("url_for", kr::Value(kr::Function([](kr::Args& a) {
                      std::string url = "/" + a.get(0, "endpoint").str();
                      if (const kr::Value* f = a.kwarg("filename")) url += "/" + f->str() + "?v=20261218093000";
                      return kr::Value(std::move(url));
                    })));
    made.add_global("get_flashed_messages", kr::Value(kr::Function([](kr::Args&) { return kr::Value(kr::List()); })));
    return made;
  }();
  return e;
}

kr::Value words(std::initializer_list<const char*> ws) {
  kr::List l;
  for (const char* w : ws) l.emplace_back(w);
  return kr::Value(std::move(l));
}

// The fixed parts of a request's page context: made once, shared by every
// page (as the program keeps them).
const kr::Map& fixed_context() {
  static const kr::Map made = [] {
    kr::Map v;
    v.set("lot_statuses", words({"Available", "Hold", "Quarantine", "Sold Out", "Recalled", "Expired"}));
    v.set("order_statuses", words({"Pending", "Paid", "Packed", "Shipped", "Delivered", "On Hold", "Cancelled"}));
    v.set("customer_types", words({"Research", "Clinic", "Reseller"}));
    v.set("payment_methods", words({"Cash", "Check", "Card", "Zelle", "Wire", "Store Credit"}));
    v.set("carriers", words({"USPS", "UPS", "FedEx", "DHL"}));
    v.set("qc_categories", words({"Damaged", "Failed test", "Sample", "Lost"}));
    v.set("expense_categories", words({"Supplies", "Shipping", "Testing", "Software", "Fees", "Other"}));
    for (const char* k : {"customer_statuses", "coa_flag_statuses", "movement_types", "coa_doc_types", "coa_results",
                          "claim_statuses", "affiliate_statuses", "reship_reasons", "ruo_methods", "product_types",
                          "receipt_doc_types", "discount_types", "commission_types", "custom_coa_fields"})
      v.set(k, words({"One", "Two", "Three", "Four"}));
    v.set("kit_size", 10);
    v.set("coa_accept", ".pdf,.png,.jpg,.jpeg,.heic,.webp,.tif,.tiff");
    v.set("coa_max_mb", 40);
    kr::List groups;
    const char* headings[] = {"", "Sell", "Stock", "Money", "Set up"};
    for (int g = 0; g < 5; ++g) {
      kr::List entries;
      for (int e = 0; e < 4; ++e) {
        const std::string n = std::to_string(g * 4 + e);
        entries.push_back(kr::Value(kr::Map{{"url", "/section-" + n},
                                            {"endpoint", "section_page_" + n},
                                            {"label", "Section " + n},
                                            {"icon", "icon-" + n},
                                            {"current", false},
                                            {"badge", g == 0 && e == 1 ? kr::Value(3) : kr::Value()}}));
      }
      groups.push_back(kr::Value(kr::Map{{"heading", headings[g]}, {"entries", kr::Value(std::move(entries))}}));
    }
    v.set("sidebar_rows", kr::Value(std::move(groups)));
    kr::List tabs;
    for (const char* t : {"home", "orders", "stock", "money", "more"})
      tabs.push_back(
          kr::Value::tuple({t, std::string(t) + " tab", "/" + std::string(t), "icon-" + std::string(t), false}));
    v.set("phone_tabs", kr::Value(std::move(tabs)));
    return v;
  }();
  return made;
}

// One request's context for the not-found page: what changes per request
// set in place, the fixed parts copied in by reference.
kr::Map frame_context() {
  const kr::Map& fixed = fixed_context();
  kr::Map ctx;
  ctx.set("request", kr::Value(kr::Map{{"path", "/no-such-page"},
                                       {"full_path", "/no-such-page?"},
                                       {"method", "GET"},
                                       {"endpoint", kr::Value()},
                                       {"args", kr::Value(kr::Map())},
                                       {"host", "127.0.0.1:49913"},
                                       {"scheme", "http"}}));
  ctx.set("session", kr::Value(kr::Map{{"_csrf", "0123456789abcdef0123456789abcdef"}}));
  ctx.set("g", kr::Value(kr::Map()));
  ctx.set("csrf_token", kr::Value(kr::Function([](kr::Args&) { return kr::Value("token"); })));
  // The computer's words and the business's settings, each a name set to
  // a value made for this request.
  using Setting = std::pair<const char*, kr::Value>;
  const auto set_all = [&ctx](std::initializer_list<Setting> settings) {
    for (const auto& [k, v] : settings) ctx.set(k, v);
  };
  set_all({{"build_stamp", "20261218093000"},
           {"program_name", "Kestrum"},
           {"os_name", "Linux"},
           {"on_mac", false},
           {"pc", "PC"},
           {"other_pcs", "other PCs"},
           {"Other_PCs", "Other PCs"},
           {"key", "Ctrl"},
           {"mac_visitor", false}});
  ctx.set("current_user", kr::Value(kr::Map{{"id", kr::Value()},
                                            {"username", "owner"},
                                            {"name", "Owner"},
                                            {"role", "owner"},
                                            {"role_name", "Owner"},
                                            {"can_see_money", true},
                                            {"implicit", true},
                                            {"sales_person_id", kr::Value()},
                                            {"is_full", true}}));
  for (const char* k : {"can", "may", "menu_ok", "feature", "feature_page_on", "section_on"})
    ctx.set(k, kr::Value(kr::Function([](kr::Args&) { return kr::Value(true); })));
  ctx.set("feature_off_here", kr::Value());
  ctx.set("phone_tabs", *fixed.find("phone_tabs"));
  ctx.set("update_whats_new", kr::Value());
  ctx.set("nav_exceptions", 3);
  ctx.set("server_mode", false);
  ctx.set("workbook_tools", false);
  const kr::Value sidebar = *fixed.find("sidebar_rows");
  ctx.set("sidebar", kr::Value(kr::Function([sidebar](kr::Args&) { return sidebar; })));
  ctx.set("list_view", "detailed");
  for (const auto& [key, value] : fixed)
    if (key != "sidebar_rows" && key != "phone_tabs") ctx.set(key, value);
  set_all({{"lot_pick", "fifo"},
           {"has_data", true},
           {"today", "2026-12-18"},
           {"ruo_line", "For research use only. Not for human consumption."},
           {"company_name", "Northwind Research Supply"},
           {"company_set", true},
           {"company_tagline", "operations"},
           {"company_initials", "NR"},
           {"logo_url", kr::Value()},
           {"kr_brand", false},
           {"doc_logo_url", kr::Value()}});
  ctx.set("logo_on", kr::Value(kr::Map{{"pages", true}, {"invoices", true}, {"statements", false}}));
  ctx.set("theme", "brand");
  ctx.set("print_accent", "#1f4e79");
  ctx.set("copyright", "");
  ctx.set("trademark", "");
  return ctx;
}

// Renders `name` over `data` for each iteration, counting its allocations.
void render_page(benchmark::State& state, const std::string& name, const kr::Map& data,
                 kr::tmpl::Environment& e = env()) {
  std::string page = e.render(name, data);  // warms the cache
  size_t bytes = page.size();
  long long a0 = g_allocs;
  for (auto _ : state) {
    std::string out = e.render(name, data);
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

// The not-found page with its frame, over one request's context.
void BM_NotFoundPage(benchmark::State& state) { render_page(state, "404.html", frame_context(), app_env()); }
BENCHMARK(BM_NotFoundPage)->Unit(benchmark::kMicrosecond);

// Building that context: about eighty names set, the fixed ones copied in.
void BM_FrameContext(benchmark::State& state) {
  fixed_context();
  long long a0 = g_allocs;
  size_t names = 0;
  for (auto _ : state) {
    kr::Map ctx = frame_context();
    names = ctx.size();
    benchmark::DoNotOptimize(ctx);
  }
  state.counters["allocs_per_context"] =
      benchmark::Counter(static_cast<double>(g_allocs - a0) / static_cast<double>(state.iterations()));
  state.counters["names"] = static_cast<double>(names);
}
BENCHMARK(BM_FrameContext)->Unit(benchmark::kMicrosecond);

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
// compare its bytes with what bench/tmpl_bench.py --print NAME writes
// (404.html: the not-found page, to compare two builds).
int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--renders") {
    const std::string name = argv[3];
    if (name == "context") {
      size_t names = 0;
      for (long i = std::atol(argv[2]); i > 0; --i) names += frame_context().size();
      std::printf("%zu names\n", names);
      return 0;
    }
    const bool frame = name == "404.html";
    const kr::Map data = frame ? frame_context() : name == "orders.html" ? orders_data() : page_data();
    kr::tmpl::Environment& e = frame ? app_env() : env();
    size_t bytes = 0;
    for (long i = std::atol(argv[2]); i > 0; --i) bytes += e.render(name, data).size();
    std::printf("%zu bytes\n", bytes);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--print") {
    const std::string name = argv[2];
    if (name == "404.html")
      std::fputs(app_env().render(name, frame_context()).c_str(), stdout);
    else
      std::fputs(env().render(name, name == "orders.html" ? orders_data() : page_data()).c_str(), stdout);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
