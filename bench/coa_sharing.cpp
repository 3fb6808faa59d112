// The Custom COAs tab and the customers' lab-results page at 1,000 and
// 20,000 orders of the synthetic business, through the real server on
// loopback, each beside its page's statements run bare on the same file.
// Every seventh line is bought with a custom COA and every other one of
// those has its file on disk; every lot has a published certificate; one
// order has a lab-results key.
//
// And two published certificates of that order, of 1 MiB and of 25 MiB,
// fetched through /c/<key>/<id>: the whole file, a repeat with its
// validator (304) and a 10-byte range (206), as p50/p99. The bytes each
// kind of answer reads from disk are counted apart, untimed: the file's
// pages are dropped from the cache first, and the process's read_bytes
// (/proc/self/io) tell what came off the disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "access/access.h"
#include "db/db.h"
#include "files/files.h"
#include "page_get.h"
#include "page_timing.h"
#include "serving.h"
#include "synthetic_business.h"
#include "web/session.h"

namespace {

namespace fs = std::filesystem;
using kr::Value;

// Shared by three places that must agree: the setup writes it to orders.coa_token, the requests
// put it in the /c/ address, and the bare queries look the order up by it.
constexpr const char* KEY = "benchLabResultsKey000001";

// What the benchmarks need from a prepared data set. The setup callback in served() fills the
// document ids and paths; the cookie is added afterwards, because signing it takes the running
// server's app.
struct Picked {
  std::string owner;  // session cookie
  int64_t small_doc = 0, big_doc = 0;
  fs::path small_path, big_path;
};
using Served = kr::bench::Served<Picked>;

// Signs an owner in without going through a login form: it creates the user, turns require_login
// on and signs a session map with the server's own signer. The user and the setting are committed
// before the cookie is returned, so the server's connections can see them when the first request
// arrives.
std::string session_of(kr::bench::Serving& server, const fs::path& db) {
  auto c = kr::db::connect(db);
  auto made = kr::access::create_user(*c, "bench-owner", "correct-horse-9", "owner");
  kr::db::set_meta(*c, "require_login", Value("1"));
  c->commit();
  kr::Map session{{"csrf", Value("bench")},
                  {"uid", Value(*made.id)},
                  {"ver", Value(1)},
                  {"sid", Value(kr::access::new_sid())},
                  {"ep", kr::access::session_epoch(*c)}};
  return "kr_session=" + kr::web::encode_session(server.app->signer(), session);
}

// Writes a file of exactly `bytes` bytes, a PDF header line and then filler: for 3000 that is 9
// bytes of header and 2991 of 'x'. `bytes` must be at least 9, since the subtraction is unsigned
// and would wrap round.
void write_file(const fs::path& p, size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  const std::string head = "%PDF-1.4\n";
  out << head << std::string(bytes - head.size(), 'x');
}

// Returns the data set and server for this number of orders. The callback adds the certificates
// and the key to the synthetic business; the cookie is made only while `owner` is still empty, so
// repeated calls don't try to create bench-owner again.
Served& served(int orders) {
  auto& s = kr::bench::served<Picked>("coa-share", orders, [](kr::bench::SyntheticBusiness& b, Picked& p) {
    const kr::files::Roots roots = kr::files::Roots::in_data_folder(b.dir);
    auto c = kr::db::connect(b.db);
    // One transaction holds the whole setup up to the commit at its end, which spares a commit for
    // each of the many rows.
    c->execute("BEGIN");
    c->execute(
        "UPDATE order_lines SET custom_coa = 1, coa_client = (SELECT c.name FROM orders o JOIN customers c ON "
        "c.customer_id = o.customer_id WHERE o.order_id = order_lines.order_id), coa_batch = 'B-' || id "
        "WHERE id % 7 = 0");
    std::vector<kr::db::Params> files;
    for (const auto& r : c->execute("SELECT l.id, l.order_id, o.customer_id FROM order_lines l JOIN orders o ON "
                                    "o.order_id = l.order_id WHERE l.custom_coa = 1 AND l.id % 2 = 0 AND "
                                    "o.customer_id IS NOT NULL")
                             .fetchall()) {
      const std::string stored = r[2].str() + "/custom-" + r[0].str() + ".pdf";
      write_file(roots.custom_coa / stored, 3000);
      files.push_back({r[2], r[1], r[0], Value("custom " + r[0].str() + ".pdf"), Value(stored),
                       Value(r[0].as_int() % 3 == 0 ? "2026-03-01T10:00:00" : "")});
    }
    c->executemany(
        "INSERT INTO custom_coa_files (customer_id, order_id, order_line_id, filename, stored_name, mime, "
        "size_bytes, uploaded_at, sent_at) VALUES (?, ?, ?, ?, ?, 'application/pdf', 3000, '2026-02-01T10:00:00', "
        "NULLIF(?, ''))",
        files);
    // The folder is numbered by `n` and not named after the lot, so the stored names stay distinct
    // whatever the lot ids contain.
    std::vector<kr::db::Params> docs;
    int n = 0;
    for (const auto& r : c->execute("SELECT lot_id FROM lots ORDER BY lot_id").fetchall()) {
      const std::string stored = "bench-" + std::to_string(n++) + "/coa.pdf";
      write_file(roots.store / stored, 2000);
      docs.push_back({r[0], Value(r[0].str() + " COA.pdf"), Value(stored)});
    }
    c->executemany(
        "INSERT INTO coa_files (lot_id, doc_type, filename, stored_name, mime, uploaded_at, published) VALUES (?, "
        "'COA', ?, ?, 'application/pdf', '2026-01-01T10:00:00', 1)",
        docs);
    // The key goes on the order with the most lines with a lot.
    const Value order = c->execute(
                             "SELECT order_id FROM order_lines WHERE lot_id IS NOT NULL GROUP BY order_id "
                             "ORDER BY COUNT(*) DESC, order_id LIMIT 1")
                            .scalar();
    // The status is set as well because the page's order query leaves out cancelled orders.
    c->execute("UPDATE orders SET coa_token = ?, status = 'Delivered' WHERE order_id = ?", {Value(KEY), order});
    const Value lot = c->execute(
                           "SELECT lot_id FROM order_lines WHERE order_id = ? AND lot_id IS NOT NULL ORDER BY "
                           "seq, id LIMIT 1",
                           {order})
                          .scalar();
    // Stores one published certificate for the chosen lot and returns its row id, which the
    // /c/<key>/<id> address needs. Its upload time is a day after the other certificates', so it
    // sorts behind them on the page.
    auto big = [&](const char* name, size_t bytes, fs::path& path) {
      const std::string stored = std::string("bench-big/") + name;
      path = roots.store / stored;
      write_file(path, bytes);
      return c
          ->execute(
              "INSERT INTO coa_files (lot_id, doc_type, filename, stored_name, mime, uploaded_at, published) "
              "VALUES (?, 'COA', ?, ?, 'application/pdf', '2026-01-02T10:00:00', 1)",
              {lot, Value(name), Value(stored)})
          .lastrowid();
    };
    p.small_doc = big("one-mib.pdf", 1u << 20, p.small_path);
    p.big_doc = big("twenty-five-mib.pdf", 26214400, p.big_path);
    c->commit();
  });
  if (s.owner.empty()) s.owner = session_of(*s.server, s.business->db);
  return s;
}

// The argument is the number of orders, read back as state.range(0) to choose the data set.
#define BOTH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()

// One client serves all the requests of a run. The cookie goes along only for the staff tab; the
// lab-results page is fetched with nothing but the key in its address.
void get_page(benchmark::State& state, const std::string& target, bool signed_in) {
  Served& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  httplib::Headers headers;
  if (signed_in) headers.emplace("Cookie", s.owner);
  kr::bench::get_each(state, client, target, headers);
}

// The reference for a page: the same database file read through a direct connection, with no HTTP
// and no rendering. Every statement gets the same `params`.
void bare(benchmark::State& state, const std::vector<std::string>& sql, const kr::db::Params& params = {}) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  kr::bench::time_reads(state, *c, sql, params);
}

// ---- the Custom COAs tab

const char* FILES =
    "SELECT f.*, c.name AS customer_name, l.coa_client, l.coa_batch, l.coa_sample, l.coa_manufacturer, "
    "o.order_date, o.status AS order_status FROM custom_coa_files f LEFT JOIN customers c ON c.customer_id = "
    "f.customer_id LEFT JOIN order_lines l ON l.id = f.order_line_id LEFT JOIN orders o ON o.order_id = f.order_id "
    "WHERE 1 = 1 ORDER BY f.uploaded_at DESC, f.id DESC";
// A file counts only if it is recorded for the order's own customer, and IS lets two NULL
// customers match where = would not. COALESCE keeps orders without a status, which a plain
// comparison with NULL would drop.
const char* WAITING =
    "SELECT ol.id AS line_id, ol.order_id, ol.coa_client, ol.coa_batch, ol.coa_sample, ol.coa_manufacturer, "
    "o.order_date, o.customer_id, c.name AS customer_name FROM order_lines ol JOIN orders o ON o.order_id = "
    "ol.order_id LEFT JOIN customers c ON c.customer_id = o.customer_id WHERE ol.custom_coa = 1 AND "
    "COALESCE(ol.coa_handled_at, '') = '' AND NOT EXISTS (SELECT 1 FROM custom_coa_files f WHERE f.order_line_id = "
    "ol.id AND f.customer_id IS o.customer_id) AND COALESCE(o.status, '') <> 'Cancelled' ORDER BY o.order_date, "
    "ol.order_id, ol.seq, ol.id";
// Unlike the waiting lines, these are not filtered by order status, so a handled line of a
// cancelled order is still returned.
const char* HANDLED =
    "SELECT ol.id AS line_id FROM order_lines ol JOIN orders o ON o.order_id = ol.order_id WHERE ol.custom_coa = 1 "
    "AND COALESCE(ol.coa_handled_at, '') <> '' AND NOT EXISTS (SELECT 1 FROM custom_coa_files f WHERE "
    "f.order_line_id = ol.id AND f.customer_id IS o.customer_id) ORDER BY ol.coa_handled_at DESC, ol.id DESC";
const char* CUSTOMERS =
    "SELECT customer_id, name FROM customers WHERE COALESCE(removed_at, '') = '' ORDER BY name, customer_id";

void BM_CustomCoaTab(benchmark::State& state) {
  get_page(state, "/coa/custom", true);
  // The counters are read after the timed requests, so these queries don't add to the page's time.
  auto c = kr::db::connect(served(static_cast<int>(state.range(0))).business->db);
  state.counters["files"] = c->execute("SELECT COUNT(*) FROM custom_coa_files").scalar().as_real();
  state.counters["waiting"] = static_cast<double>(c->execute(WAITING).fetchall().size());
}
BOTH(BM_CustomCoaTab);
void BM_CustomCoaTabBare(benchmark::State& state) {
  // The waiting lines are read twice: all of them, and the late ones.
  bare(state, {FILES, WAITING, WAITING, HANDLED, CUSTOMERS});
}
BOTH(BM_CustomCoaTabBare);

// ---- the lab-results page

void BM_LabResultsPage(benchmark::State& state) { get_page(state, std::string("/c/") + KEY, false); }
BOTH(BM_LabResultsPage);
// Has its own loop instead of using bare(), because the certificate query runs once per line with
// the lot that the line query returned. The order id is looked up before the clock starts.
void BM_LabResultsPageBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  const Value order = c->execute("SELECT order_id FROM orders WHERE coa_token = ?", {Value(KEY)}).scalar();
  size_t rows = 0;
  for (auto _ : state) {
    rows = c->execute("SELECT * FROM orders WHERE coa_token = ? AND COALESCE(status, '') <> 'Cancelled'", {Value(KEY)})
               .fetchall()
               .size();
    const auto lines = c->execute(
                            "SELECT lot_id FROM v_order_line WHERE order_id = ? AND lot_id IS NOT NULL AND "
                            "COALESCE(is_service, 0) = 0 AND quantity > 0 ORDER BY line_number",
                            {order})
                           .fetchall();
    // A lot with a parent shows the parent's certificates. An empty parent becomes NULL through
    // NULLIF, and COALESCE then falls back to the lot itself, which is why the lot id is passed
    // twice.
    for (const auto& l : lines)
      rows += c->execute(
                   "SELECT id, lot_id, doc_type, filename, stored_name, mime, size_bytes, uploaded_at FROM "
                   "coa_files WHERE lot_id = COALESCE((SELECT NULLIF(parent_lot_id, '') FROM lots WHERE lot_id "
                   "= ?), ?) AND published = 1 AND doc_type IN ('COA', 'Retest') ORDER BY uploaded_at, id",
                   {l[0], l[0]})
                  .fetchall()
                  .size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BOTH(BM_LabResultsPageBare);

// ---- one certificate through its key

enum class Ask { whole, again, range };

// Both ends of a byte range are included, so 100-109 asks for 10 bytes.
httplib::Headers asking(Ask ask, const std::string& etag) {
  if (ask == Ask::again) return {{"If-None-Match", etag}};
  if (ask == Ask::range) return {{"Range", "bytes=100-109"}};
  return {};
}

// Reads the "name: value" pairs until the wanted one, and gives -1 if it isn't found. The figure
// covers the whole process, so it includes what the server's threads read, and it counts storage
// reads only, not those answered from the page cache.
int64_t read_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "read_bytes:") return value;
  return -1;
}

// Measures one kind of answer for one certificate, always on the 1,000-order data set: first the
// disk bytes of a single request, then the timed requests.
void certificate(benchmark::State& state, bool big, Ask ask) {
  Served& s = served(1000);
  const int64_t id = big ? s.big_doc : s.small_doc;
  const fs::path& path = big ? s.big_path : s.small_path;
  const std::string target = std::string("/c/") + KEY + "/" + std::to_string(id);
  httplib::Client client("127.0.0.1", s.server->port());
  // This fetch reads the file and may leave it in the page cache, so it has to come before the
  // pages are dropped below.
  const std::string etag = client.Get(target)->get_header_value("ETag");
  const int want = ask == Ask::whole ? 200 : ask == Ask::again ? 304 : 206;
  // What one answer of this kind reads off the disk, the file's pages
  // dropped from the cache before it.
  {
    // The sync comes first because dirty pages are not dropped by POSIX_FADV_DONTNEED; a length of
    // 0 means up to the end of the file.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    const int64_t before = read_bytes();
    client.Get(target, asking(ask, etag));
    state.counters["disk_bytes"] = static_cast<double>(read_bytes() - before);
  }
  size_t got = 0;
  // The pages are not dropped again here, so the times are for a file that may already be cached.
  // The status check stops, say, a 200 with the full body from being timed as a 304.
  kr::bench::timed(state, [&] {
    auto r = client.Get(target, asking(ask, etag));
    if (!r || r->status != want) state.SkipWithError(("unexpected answer from " + target).c_str());
    got = r ? r->body.size() : 0;
  });
  // For the 1 MiB file this should read 1048576 for the whole, 0 for the 304 and 10 for the range.
  state.counters["body_bytes"] = static_cast<double>(got);
}

void BM_Certificate1MiBWhole(benchmark::State& state) { certificate(state, false, Ask::whole); }
void BM_Certificate1MiB304(benchmark::State& state) { certificate(state, false, Ask::again); }
void BM_Certificate1MiBRange(benchmark::State& state) { certificate(state, false, Ask::range); }
void BM_Certificate25MiBWhole(benchmark::State& state) { certificate(state, true, Ask::whole); }
void BM_Certificate25MiB304(benchmark::State& state) { certificate(state, true, Ask::again); }
void BM_Certificate25MiBRange(benchmark::State& state) { certificate(state, true, Ask::range); }
// Takes no argument, unlike BOTH, since certificate() fixes the data set itself.
#define ONE(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()
ONE(BM_Certificate1MiBWhole);
ONE(BM_Certificate1MiB304);
ONE(BM_Certificate1MiBRange);
ONE(BM_Certificate25MiBWhole);
ONE(BM_Certificate25MiB304);
ONE(BM_Certificate25MiBRange);

}  // namespace

KR_BENCHMARK_MAIN();
