// The Audit Log tab with its record links and the features page, through
// the real server on loopback, on the synthetic business at each size:
//   - GET /settings?tab=activity with 300 log rows naming three ids each,
//     beside the same tab whose rows name none, and beside the page's own
//     statements run bare; _activity_records' statement count;
//   - GET /settings/features beside its statements bare (four LIMIT 1 reads);
//   - the peak resident growth of one 25 MB /setup upload, as a multiple of
//     the file's size.
//
// Usage: bench_users_pages [REPS] [SIZES] (defaults 40, "1000,20000").
#include <httplib.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "access/access.h"
#include "db/db.h"
#include "page_form.h"
#include "pages/settings/activity.h"
#include "pages/settings/features.h"
#include "pages/settings/values.h"
#include "peak_memory.h"
#include "serving.h"
#include "site/tables.h"
#include "site/viewer.h"
#include "support/statements.h"
#include "synthetic_business.h"
#include "timing.h"

using kr::bench::repeat;

namespace {

void print(const char* what, const std::vector<double>& ms) { kr::bench::print_spread(what, ms, 3); }

double ratio(const std::vector<double>& a, const std::vector<double>& b) {
  return kr::bench::spread(a).median / std::max(kr::bench::spread(b).median, 1e-6);
}

// 300 log rows, each naming an order, its customer and a lot (or none).
void fill_log(const std::filesystem::path& db, bool with_ids) {
  auto c = kr::db::connect(db);
  c->execute("DELETE FROM activity_log");
  auto orders =
      c->execute("SELECT order_id, COALESCE(customer_id, '') FROM orders ORDER BY rowid LIMIT 300").fetchall();
  auto lots = c->execute("SELECT lot_id FROM lots ORDER BY rowid LIMIT 300").fetchall();
  for (int i = 0; i < 300; ++i) {
    kr::Value target;
    if (with_ids) {
      const auto& o = orders[i % orders.size()];
      target = kr::Value(o[0].str() + ", " + o[1].str() + ", " + lots[i % lots.size()][0].str());
    }
    c->execute("INSERT INTO activity_log (at, username, action, target, outcome) VALUES (?, 'owner', 'Saved', ?, 'ok')",
               {kr::Value("2026-01-01T10:00:00"), target});
  }
  c->commit();
}

std::vector<double> served(httplib::Client& client, const char* target, int reps) {
  auto get = [&] {
    auto r = client.Get(target);
    if (!r || r->status != 200) std::printf("  GET %s failed: %d\n", target, r ? r->status : -1);
  };
  get();
  return repeat(reps, get);
}

void sizes(int reps, int orders) {
  kr::bench::SyntheticBusiness biz("users-pages", orders);
  kr::bench::Serving server(biz.dir);
  httplib::Client client("127.0.0.1", server.port());
  std::printf("Audit Log tab and features page at %d orders\n", orders);

  fill_log(biz.db, false);
  const auto plain = served(client, "/settings?tab=activity", reps);
  fill_log(biz.db, true);
  const auto linked = served(client, "/settings?tab=activity", reps);
  kr::web::Request req(*server.app, "GET", "/settings?tab=activity");
  kr::site::set_user(
      req, std::shared_ptr<const kr::access::User>(&kr::access::NO_SIGN_IN(), [](const kr::access::User*) {}));
  kr::testing::BareStatements bare(req.conn(), [&] { kr::pages::routes_settings::page_values(req, req.conn()); });
  const auto bare_ms = repeat(reps, [&] { bare.run(); });
  const kr::List rows = kr::db::to_values(kr::access::recent_activity(req.conn(), std::nullopt, 300));
  int64_t statements = 0;
  {
    kr::testing::StatementCounter count(req.conn());
    kr::pages::routes_settings::_activity_records(*server.app, req.conn(), rows);
    statements = count.count();
  }
  std::printf("  _activity_records: %lld statements for 300 rows (goal exactly 5)\n",
              static_cast<long long>(statements));
  print("tab with links", linked);
  print("reference: tab whose rows name no record", plain);
  print("reference: the page's statements bare", bare_ms);
  std::printf("    links / none = %.2f (goal within 2), links / bare = %.2f\n", ratio(linked, plain),
              ratio(linked, bare_ms));
  req.conn().rollback();

  const auto features = served(client, "/settings/features", reps);
  kr::web::Request freq(*server.app, "GET", "/settings/features");
  kr::testing::BareStatements fbare(freq.conn(), [&] { kr::pages::routes_settings::_features_in_use(freq.conn()); });
  const auto fbare_ms = repeat(reps, [&] { fbare.run(); });
  print("GET /settings/features", features);
  print("reference: its four LIMIT 1 reads bare", fbare_ms);
  std::printf("    page / reads = %.2f\n", ratio(features, fbare_ms));
  server.stop();
}

// The upload's peak: the file is streamed from disk to /setup with the
// page's form code, the process's peak reset first; the business holds
// nothing the import could reach, since the file is no workbook: what is
// measured is the size test and the copy to its own name.
void upload_peak() {
  namespace fs = std::filesystem;
  kr::bench::SyntheticBusiness biz("users-upload", 1000);
  ::setenv("KR_WORKBOOK_IMPORT", "1", 1);
  const fs::path file = biz.dir / "big-upload.xlsx";
  const uint64_t size = static_cast<uint64_t>(kr::site::DATA_MAX_BYTES);
  {
    std::ofstream out(file, std::ios::binary);
    const std::string block(1 << 20, 'x');
    for (uint64_t left = size; left > 0; left -= std::min<uint64_t>(left, block.size()))
      out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(left, block.size())));
  }
  kr::bench::Serving server(biz.dir);
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(600, 0);
  client.set_write_timeout(600, 0);
  const kr::bench::PageForm form = kr::bench::page_form(client, "/setup");
  ::malloc_trim(0);
  const long idle = kr::bench::status_kib("VmRSS");
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::string boundary = "----krbenchboundary";
  const std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"csrf_token\"\r\n\r\n" +
                           form.code + "\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"workbook\"; filename=\"big.xlsx\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n";
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buf(1 << 20);
  httplib::Request req;
  req.method = "POST";
  req.path = "/setup";
  req.headers = {{"Cookie", form.cookie}};
  req.set_header("Content-Type", "multipart/form-data; boundary=" + boundary);
  req.content_length_ = head.size() + size + tail.size();
  req.content_provider_ = [&](size_t offset, size_t, httplib::DataSink& sink) {
    if (offset < head.size()) return sink.write(head.data() + offset, head.size() - offset);
    if (offset < head.size() + size) {
      in.seekg(static_cast<std::streamoff>(offset - head.size()));
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      const auto n = in.gcount();
      return n > 0 && sink.write(buf.data(), static_cast<size_t>(n));
    }
    return sink.write(tail.data() + (offset - head.size() - size), tail.size() - (offset - head.size() - size));
  };
  auto res = client.send(req);
  const long peak = kr::bench::status_kib("VmHWM");
  const double file_kib = static_cast<double>(size) / 1024;
  std::printf("POST /setup, one 25 MB upload (%s): peak resident growth %.1f MB = %.2f x the file (aim about 1)\n",
              res && res->status == 302 ? "answered" : "FAILED", (peak - idle) / 1024.0, (peak - idle) / file_kib);
  server.stop();
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 40;
  const std::vector<int> all = kr::bench::numbers(argc > 2 ? argv[2] : "1000,20000");
  upload_peak();
  for (int n : all) sizes(reps, n);
  kr::bench::stop_serving();
  return 0;
}
