// The shipments import page's preview of a 200-row label file at 1,000 and
// 20,000 orders of the synthetic business, through the real server on
// loopback (each iteration uploads the file, which is read, matched against
// every order and drawn), beside the bare reads of its five bulk queries on
// the same file. The page reads every order once, so it grows with the
// orders as the first bulk read does; the rest (matching and drawing the
// 200 rows) is the page's time less the bare reads.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "db/db.h"
#include "page_timing.h"
#include "serving.h"
#include "synthetic_business.h"
#include "web/session.h"

namespace {

constexpr const char* CODE = "bench-form-code";

struct Picked {
  std::string labels;  // the label file
  std::string cookie;
};
using Served = kr::bench::Served<Picked>;

Served& served(int orders) {
  auto& s = kr::bench::served<Picked>("shipments-page", orders, [](kr::bench::SyntheticBusiness& b, Picked& p) {
    auto c = kr::db::connect(b.db);
    p.labels = "Order #,Tracking Number,Ship Date,Label Cost,Recipient,Zip\r\n";
    int n = 0;
    for (const auto& r : c->execute("SELECT o.order_id, c.name, c.postal_code FROM orders o "
                                    "LEFT JOIN customers c ON c.customer_id = o.customer_id "
                                    "ORDER BY o.order_id DESC LIMIT 200")) {
      p.labels += r[0].str() + ",9400111899223" + std::to_string(100000000 + n++) + ",10/23/2026,$4.10,\"" +
                  (r[1].is_none() ? "" : r[1].str()) + "\"," + (r[2].is_none() ? "" : r[2].str()) + "\r\n";
    }
  });
  if (s.cookie.empty()) s.cookie = kr::web::encode_session(s.server->app->signer(), kr::Map{{"csrf", CODE}});
  return s;
}

void BM_ImportPreview(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  httplib::MultipartFormDataItems items{{"csrf_token", CODE, "", ""}, {"file", s.labels, "labels.csv", "text/csv"}};
  size_t rows = 0;
  for (auto _ : state) {
    auto r = client.Post("/shipping/import", {{"Cookie", "kr_session=" + s.cookie}}, items);
    if (!r || r->status != 200) {
      state.SkipWithError("no preview");
      break;
    }
    rows = 0;
    for (size_t at = r->body.find("<td class=\"num\">"); at != std::string::npos;
         at = r->body.find("<td class=\"num\">", at + 1))
      ++rows;
  }
  state.counters["number_cells"] = static_cast<double>(rows);
}

void BM_ImportPreviewBulkReadsBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  kr::bench::time_reads(
      state, *c,
      {"SELECT o.order_id, o.status, o.ship_date, o.tracking_number, o.carrier, o.postage_cost, o.order_date, "
       "c.name, c.postal_code, c.email, c.address_line1 FROM orders o LEFT JOIN customers c ON c.customer_id = "
       "o.customer_id",
       "SELECT id FROM woo_stores WHERE active = 1",
       "SELECT number, order_id FROM woo_orders WHERE state = 'imported' AND order_id IS NOT NULL AND number IS "
       "NOT NULL ORDER BY store_id",
       "SELECT order_id FROM woo_orders WHERE order_id IS NOT NULL",
       "SELECT order_id FROM ezformz_orders WHERE order_id IS NOT NULL UNION SELECT order_id FROM "
       "jotform_submissions WHERE submission_id LIKE 'ez:%' AND order_id IS NOT NULL"});
}

#define BOTH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()
BOTH(BM_ImportPreview);
BOTH(BM_ImportPreviewBulkReadsBare);

}  // namespace

KR_BENCHMARK_MAIN();
