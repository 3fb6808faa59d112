// The customer pages at 1,000 and 20,000 orders of the synthetic business,
// through the real server on loopback, each beside the bare read of its
// main query on the same file: the customer page (a customer from the
// middle of the business) beside its v_order read, the customer list (at
// most 300 rows drawn; the rows drawn are reported) beside its v_customer
// read, the new-customer form beside the id preview and the price lists.
// Then a sending of the new-customer form with 20,000 customers on file,
// whose name is like an existing one (it comes back with the similar
// customers and writes nothing), beside a bare read of the 20,000 names,
// and the similar-name check alone.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calc/customers/customers.h"
#include "db/db.h"
#include "page_timing.h"
#include "serving.h"
#include "synthetic_business.h"
#include "upgrade/upgrade.h"
#include "web/session.h"

namespace {

struct Picked {
  std::string customer;
};
using Served = kr::bench::Served<Picked>;

Served& served(int orders) {
  return kr::bench::served<Picked>("customers", orders, [](kr::bench::SyntheticBusiness& b, Picked& p) {
    // The customer with the most orders: the page's reads grow with them.
    auto c = kr::db::connect(b.db);
    p.customer = c->execute(
                      "SELECT customer_id FROM orders WHERE customer_id IS NOT NULL GROUP BY customer_id "
                      "ORDER BY COUNT(*) DESC, customer_id LIMIT 1")
                     .scalar()
                     .str();
  });
}

void page(benchmark::State& state, const std::string& path) {
  Served& s = served(static_cast<int>(state.range(0)));
  const std::string body =
      kr::bench::time_get(state, s.server->port(), path == "customer" ? "/customers/" + s.customer : path);
  size_t rows = 0;
  for (size_t at = body.find("<tr>"); at != std::string::npos; at = body.find("<tr>", at + 1)) ++rows;
  state.counters["table_rows"] = static_cast<double>(rows);
}

void bare(benchmark::State& state, const std::vector<std::string>& sql, bool customer_param = false) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  kr::bench::time_reads(state, *c, sql, customer_param ? kr::db::Params{kr::Value(s.customer)} : kr::db::Params{});
}

#define BOTH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()

void BM_CustomerPage(benchmark::State& state) { page(state, "customer"); }
BOTH(BM_CustomerPage);
void BM_CustomerPageBare(benchmark::State& state) {
  bare(state, {"SELECT * FROM v_order WHERE customer_id = ? ORDER BY order_date DESC, order_id DESC"}, true);
}
BOTH(BM_CustomerPageBare);
// The page's one-record view reads, which grow with the whole business.
void BM_CustomerPageRowReads(benchmark::State& state) {
  bare(state,
       {"SELECT * FROM v_customer WHERE customer_id = ?",
        "SELECT * FROM v_payment WHERE customer_id = ? ORDER BY COALESCE(date,'') DESC, id DESC"},
       true);
}
BOTH(BM_CustomerPageRowReads);
void BM_CustomerList(benchmark::State& state) {
  page(state, "/customers");
  auto c = kr::db::connect(served(static_cast<int>(state.range(0))).business->db);
  state.counters["customers"] = c->execute("SELECT COUNT(*) FROM customers").scalar().as_real();
}
BOTH(BM_CustomerList);
void BM_CustomerListBare(benchmark::State& state) {
  bare(state, {"SELECT * FROM v_customer WHERE COALESCE(status, '') <> 'Blocked' ORDER BY lifetime_revenue DESC, "
               "name COLLATE NOCASE"});
}
BOTH(BM_CustomerListBare);
void BM_CustomerNewForm(benchmark::State& state) { page(state, "/customers/new"); }
BOTH(BM_CustomerNewForm);
void BM_CustomerNewFormBare(benchmark::State& state) {
  bare(state, {"SELECT customer_id FROM customers WHERE customer_id LIKE 'C-%'",
               "SELECT * FROM price_lists WHERE active = 1 ORDER BY name"});
}
BOTH(BM_CustomerNewFormBare);

// ---- POST /customers/new with 20,000 customers on file ----

struct ManyCustomers : kr::bench::EmptyBusiness {
  ManyCustomers() : EmptyBusiness("customers-many", 20000) {}
  std::unique_ptr<kr::bench::Serving> server;
  std::string cookie;
};

constexpr const char* CODE = "bench-form-code";
const char* FIRST[] = {"Avery",   "Blake", "Casey",  "Devon",  "Emery", "Finley", "Harper", "Jordan",
                       "Kendall", "Logan", "Morgan", "Parker", "Quinn", "Riley",  "Sawyer", "Taylor"};
const char* LAST[] = {"Adams", "Brooks", "Carter", "Diaz",  "Evans",  "Foster", "Garcia", "Hughes",
                      "Irwin", "Jones",  "Kim",    "Lopez", "Murphy", "Nguyen", "Owens",  "Patel"};

ManyCustomers& many_customers() {
  static std::unique_ptr<ManyCustomers> m;
  if (!m) {
    m = std::make_unique<ManyCustomers>();
    auto c = kr::upgrade::init_db(m->db);
    c->execute("BEGIN");
    std::vector<kr::db::Params> rows;
    for (int i = 0; i < 20000; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "C-%05d", i + 1);
      rows.push_back({kr::Value(id),
                      kr::Value(std::string(FIRST[i % 16]) + " " + LAST[(i / 16) % 16] + " " + std::to_string(i)),
                      kr::Value("c" + std::to_string(i) + "@example.com")});
    }
    c->executemany("INSERT INTO customers (customer_id, name, email) VALUES (?, ?, ?)", rows);
    c->commit();
    m->server = std::make_unique<kr::bench::Serving>(m->dir);
    m->cookie = kr::web::encode_session(m->server->app->signer(), kr::Map{{"csrf", CODE}});
  }
  kr::bench::use_data_dir(m->dir);
  return *m;
}

// One sending of the form: the name is like thousands on file, so it comes
// back with the similar customers (after the blocked-lookalike check) and
// writes nothing.
void BM_NewCustomerPost(benchmark::State& state) {
  ManyCustomers& m = many_customers();
  httplib::Client client("127.0.0.1", m.server->port());
  for (auto _ : state) {
    auto r = client.Post("/customers/new", {{"Cookie", "kr_session=" + m.cookie}},
                         httplib::Params{{"csrf_token", CODE}, {"name", "Morgan Lopez 4321"}, {"email", "new@x.com"}});
    if (!r || r->status != 200) state.SkipWithError("the form did not come back");
  }
}
BENCHMARK(BM_NewCustomerPost)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
void BM_SimilarCustomers(benchmark::State& state) {
  ManyCustomers& m = many_customers();
  auto c = kr::db::connect(m.db);
  size_t found = 0;
  for (auto _ : state) found = kr::calc::similar_customers(*c, kr::Value("Morgan Lopez 4321")).size();
  state.counters["similar"] = static_cast<double>(found);
}
BENCHMARK(BM_SimilarCustomers)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
void BM_CustomerNamesBare(benchmark::State& state) {
  ManyCustomers& m = many_customers();
  auto c = kr::db::connect(m.db);
  for (auto _ : state) benchmark::DoNotOptimize(c->execute("SELECT name FROM customers").fetchall());
}
BENCHMARK(BM_CustomerNamesBare)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

KR_BENCHMARK_MAIN();
