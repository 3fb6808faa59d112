// The COA pages at 1,000 and 20,000 orders of the synthetic business, every
// lot with a COA row and four stored documents (their files on disk, so the
// store's size is real), through the real server on loopback, each beside
// its page's statements run bare on the same file:
//   - GET /coa for an account that may start the lab-link scan and for a
//     view-only one (the difference is the count of lab links to read);
//   - GET /coa/documents;
//   - one stored document served (a page about one record: it must not grow
//     with the business) beside its one-row read.
// And the answer to POST /coa/find-links with 10,000 certificates to read,
// with a QR reader that sleeps and with an instant one: the answer never
// waits for the reading, so the two stay near each other.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access/access.h"
#include "db/db.h"
#include "lots/link_scan.h"
#include "page_get.h"
#include "page_timing.h"
#include "serving.h"
#include "synthetic_business.h"
#include "upgrade/upgrade.h"
#include "web/session.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* CODE = "bench-form-code";

// A signed-in person's session cookie.
std::string session_of(kr::bench::Serving& server, const fs::path& db, const std::string& name,
                       const std::string& role) {
  auto c = kr::db::connect(db);
  auto made = kr::access::create_user(*c, name, "correct-horse-9", role);
  kr::db::set_meta(*c, "require_login", kr::Value("1"));
  c->commit();
  kr::Map session{{"csrf", kr::Value(CODE)},
                  {"uid", kr::Value(*made.id)},
                  {"ver", kr::Value(1)},
                  {"sid", kr::Value(kr::access::new_sid())},
                  {"ep", kr::access::session_epoch(*c)}};
  return "kr_session=" + kr::web::encode_session(server.app->signer(), session);
}

struct Picked {
  int64_t doc_id = 0;
  std::string editor, viewer;  // session cookies
};
using Served = kr::bench::Served<Picked>;

Served& served(int orders) {
  auto& s = kr::bench::served<Picked>("coa", orders, [](kr::bench::SyntheticBusiness& b, Picked& p) {
    auto c = kr::db::connect(b.db);
    c->execute("BEGIN");
    c->execute("INSERT OR IGNORE INTO coa (lot_id, flag_status) SELECT lot_id, 'Clean' FROM lots");
    c->execute("UPDATE coa SET flag_status = 'Unresolved' WHERE rowid % 11 = 0");
    const fs::path store = b.dir / "COAs";
    std::vector<kr::db::Params> files;
    int n = 0;
    for (const auto& r : c->execute("SELECT lot_id FROM lots ORDER BY lot_id").fetchall()) {
      const std::string lot = r[0].str(), folder = "bench-" + std::to_string(n++);
      fs::create_directories(store / folder);
      for (int f = 0; f < 4; ++f) {
        const std::string stored = folder + "/coa-" + std::to_string(f) + ".pdf";
        std::ofstream(store / stored, std::ios::binary) << "%PDF-1.4\n" << std::string(2000 + f * 100, 'x');
        files.push_back({kr::Value(lot), kr::Value(f == 3 ? "Lab correspondence" : "COA"),
                         kr::Value(lot + " COA " + std::to_string(f) + ".pdf"), kr::Value(stored),
                         kr::Value("application/pdf"), kr::Value("2026-0" + std::to_string(1 + f) + "-01T10:00:00")});
      }
    }
    c->executemany(
        "INSERT INTO coa_files (lot_id, doc_type, filename, stored_name, mime, uploaded_at) VALUES (?, ?, ?, ?, ?, ?)",
        files);
    c->commit();
    p.doc_id = c->execute("SELECT id FROM coa_files ORDER BY id LIMIT 1 OFFSET (SELECT COUNT(*) / 2 FROM coa_files)")
                   .scalar()
                   .as_int();
  });
  if (s.editor.empty()) {
    s.editor = session_of(*s.server, s.business->db, "bench-editor", "owner");
    s.viewer = session_of(*s.server, s.business->db, "bench-viewer", "read_only");
  }
  return s;
}

void page(benchmark::State& state, const std::string& path, bool editor = true) {
  Served& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  const httplib::Headers cookie{{"Cookie", editor ? s.editor : s.viewer}};
  const std::string target = path == "document" ? "/coa/document/" + std::to_string(s.doc_id) : path;
  kr::bench::get_each(state, client, target, cookie);
}

void bare(benchmark::State& state, const std::vector<std::string>& sql, const kr::db::Params& params = {}) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  kr::bench::time_reads(state, *c, sql, params);
}

#define BOTH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()

const char* LIST =
    "SELECT * FROM v_coa ORDER BY CASE flag_status WHEN 'Unresolved' THEN 0 WHEN 'Query Raised' THEN 1 ELSE 2 END, "
    "lot_id";
const char* PICKS = "SELECT lot_id, product_name FROM v_lot ORDER BY lot_id";
const char* LINKS_MISSING =
    "SELECT f.lot_id, f.stored_name, f.filename FROM coa_files f LEFT JOIN coa x ON x.lot_id = f.lot_id WHERE "
    "f.doc_type IN ('COA', 'Retest') AND COALESCE(x.verify_url, '') = '' AND f.lot_id IN (SELECT lot_id FROM lots) "
    "AND (f.published = 1 OR NOT EXISTS (SELECT 1 FROM coa_files p WHERE p.lot_id = f.lot_id AND p.published = 1)) "
    "ORDER BY f.lot_id, f.uploaded_at DESC, f.id DESC";

void BM_CoaListEditor(benchmark::State& state) {
  page(state, "/coa", true);
  auto c = kr::db::connect(served(static_cast<int>(state.range(0))).business->db);
  state.counters["lots"] = c->execute("SELECT COUNT(*) FROM coa").scalar().as_real();
}
BOTH(BM_CoaListEditor);
void BM_CoaListViewer(benchmark::State& state) { page(state, "/coa", false); }
BOTH(BM_CoaListViewer);
void BM_CoaListBare(benchmark::State& state) { bare(state, {LIST, PICKS, LINKS_MISSING}); }
BOTH(BM_CoaListBare);
void BM_CoaListViewerBare(benchmark::State& state) { bare(state, {LIST, PICKS}); }
BOTH(BM_CoaListViewerBare);
void BM_LinksMissingBare(benchmark::State& state) { bare(state, {LINKS_MISSING}); }
BOTH(BM_LinksMissingBare);

void BM_CoaDocuments(benchmark::State& state) {
  page(state, "/coa/documents");
  auto c = kr::db::connect(served(static_cast<int>(state.range(0))).business->db);
  state.counters["documents"] = c->execute("SELECT COUNT(*) FROM coa_files").scalar().as_real();
}
BOTH(BM_CoaDocuments);
void BM_CoaDocumentsBare(benchmark::State& state) {
  // The store's size is a walk of the folder: timed with the reads.
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  size_t rows = 0;
  for (auto _ : state) {
    rows = c->execute("SELECT * FROM v_coa_file ORDER BY uploaded_at DESC, id DESC").fetchall().size();
    rows += c->execute("SELECT lot_id, sku, product_name FROM v_lot ORDER BY sku, lot_id").fetchall().size();
    uintmax_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(s.business->dir / "COAs"))
      if (e.is_regular_file()) bytes += e.file_size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BOTH(BM_CoaDocumentsBare);

void BM_CoaDocumentServed(benchmark::State& state) { page(state, "document"); }
BOTH(BM_CoaDocumentServed);
void BM_CoaDocumentBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  bare(state, {"SELECT * FROM coa_files WHERE id = ?"}, {kr::Value(s.doc_id)});
}
BOTH(BM_CoaDocumentBare);

// ---- POST /coa/find-links with 10,000 certificates to read ----

// A QR reader that, while `held`, waits at each document until let go, and
// reads nothing: the scan runs until the run lets it go.
struct Reader {
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;
  std::atomic<int64_t> reads{0};
  std::optional<std::string> read() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !held; });
    ++reads;
    return std::nullopt;
  }
};
Reader& reader() {
  static Reader r;
  return r;
}

struct ManyCertificates : kr::bench::EmptyBusiness {
  ManyCertificates() : EmptyBusiness("coa-scan", 10000) {}
  std::unique_ptr<kr::bench::Serving> server;
  std::string cookie;
};

ManyCertificates& many() {
  static std::unique_ptr<ManyCertificates> m;
  if (!m) {
    m = std::make_unique<ManyCertificates>();
    auto c = kr::upgrade::init_db(m->db);
    c->execute("BEGIN");
    c->execute("INSERT INTO products (sku, product_name) VALUES ('P', 'Product P')");
    std::vector<kr::db::Params> lots, files;
    for (int i = 0; i < 10000; ++i) {
      const std::string id = "LOT-" + std::to_string(100000 + i);
      lots.push_back({kr::Value(id)});
      files.push_back({kr::Value(id), kr::Value(id + ".pdf"), kr::Value("lot/" + id + ".pdf")});
    }
    c->executemany("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES (?, 'P', 10, 'Available')", lots);
    c->executemany("INSERT INTO coa_files (lot_id, doc_type, filename, stored_name) VALUES (?, 'COA', ?, ?)", files);
    c->commit();
    kr::lots::use_link_reader([](const std::string&, std::stop_token) { return reader().read(); });
    m->server = std::make_unique<kr::bench::Serving>(m->dir);
    m->cookie = "kr_session=" + kr::web::encode_session(m->server->app->signer(), kr::Map{{"csrf", kr::Value(CODE)}});
  }
  kr::bench::use_data_dir(m->dir);
  return *m;
}

// Lets the scan go, and waits until it has read every document (none
// gives a link) and ended, so the next start lists them all again.
void let_the_scan_end(httplib::Client& client, const httplib::Headers& cookie, int64_t reads_before) {
  {
    std::lock_guard lock(reader().mu);
    reader().held = false;
  }
  reader().cv.notify_all();
  while (reader().reads < reads_before + 10000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (;;) {
    auto page = client.Get("/coa", cookie);
    if (page && page->body.find("Reading the lab links") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// One start: the answer's time is what is measured.
bool start_scan(httplib::Client& client, const httplib::Headers& cookie, bool slow) {
  {
    std::lock_guard lock(reader().mu);
    reader().held = slow;
  }
  auto r = client.Post("/coa/find-links", cookie, httplib::Params{{"csrf_token", CODE}});
  return r && r->status == 302;
}

void find_links(benchmark::State& state, bool slow) {
  ManyCertificates& m = many();
  httplib::Client client("127.0.0.1", m.server->port());
  const httplib::Headers cookie{{"Cookie", m.cookie}};
  // The server's workers open their connections on first use: a few
  // untimed starts first, the two readers taking turns.
  static bool warm = false;
  for (int i = 0; !warm && i < 16; ++i) {
    const int64_t before = reader().reads;
    start_scan(client, cookie, i % 2 == 0);
    let_the_scan_end(client, cookie, before);
  }
  warm = true;
  for (auto _ : state) {
    const int64_t before = reader().reads;
    const bool ok = start_scan(client, cookie, slow);
    state.PauseTiming();
    if (!ok) state.SkipWithError("the start did not answer with a redirect");
    let_the_scan_end(client, cookie, before);
    state.ResumeTiming();
  }
}
void BM_FindLinksAnswerReaderSleeps(benchmark::State& state) { find_links(state, true); }
BENCHMARK(BM_FindLinksAnswerReaderSleeps)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
void BM_FindLinksAnswerReaderInstant(benchmark::State& state) { find_links(state, false); }
BENCHMARK(BM_FindLinksAnswerReaderInstant)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
void BM_FindLinksListBare(benchmark::State& state) {
  auto c = kr::db::connect(many().db);
  kr::bench::time_reads(state, *c, {LINKS_MISSING});
}
BENCHMARK(BM_FindLinksListBare)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

KR_BENCHMARK_MAIN();
