// Purchasing and lot costs on the synthetic business at 1,000 and 20,000
// orders, with supplier orders (one per ten sales orders, at least 100,
// three lines each) and a held cost list added: the supplier order list, an
// order's page and the Lot costs page through the real server on loopback,
// each beside its page's statements run bare on the same file. The rebuild
// a bill spread over 5 lots makes beside the whole-log rebuild a save of 50
// lots makes, in the process and as the two POSTs. A cost list read by
// _cost_list_rows and read_cost_list, a workbook just under the 200,000-cell
// guard over 20 sheets and a 20,001-row CSV, beside Python reading the same
// files (openpyxl read-only with saved values; the csv module) in the same
// run, the floor (the worksheet parts unpacked by libzip and walked by
// libxml2), and the peak memory the read adds.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "access/access.h"
#include "calc/stock/costs.h"
#include "calc/stock/movements.h"
#include "core/json.h"
#include "db/db.h"
#include "db/kept.h"
#include "lots/lot_costs.h"
#include "page_timing.h"
#include "peak_memory.h"
#include "serving.h"
#include "synthetic_business.h"
#include "web/session.h"
#include "xlsx_floor.h"

namespace {

namespace fs = std::filesystem;
using kr::Value;

// The session holds this value as csrf and post_costs sends it as csrf_token, so the two places
// must keep using the same constant.
constexpr const char* CODE = "bench-form-code";

// What the benchmarks need to know about the prepared business. add_purchasing fills everything
// but the cookie, which served() adds once there is a running server to sign it.
struct Picked {
  kr::Value order;                // a placed order from the middle of the list
  std::vector<std::string> lots;  // 50 lots for the save, the first 5 for the spread
  kr::Map session;
  std::string cookie;
};
using Served = kr::bench::Served<Picked>;

// Runs once the synthetic business exists and before any page is timed: it adds the supplier side
// in one transaction, then picks the order, lots and session that the benchmarks use. Both name
// lists must come back non-empty, because their sizes are used as divisors below.
void add_purchasing(kr::bench::SyntheticBusiness& b, Picked& p) {
  auto c = kr::db::connect(b.db);
  std::vector<std::string> vendors, skus;
  for (const auto& r : c->execute("SELECT vendor_name FROM vendors ORDER BY vendor_name").fetchall())
    vendors.push_back(r[0].str());
  for (const auto& r : c->execute("SELECT sku FROM products WHERE product_type = 'Vial' ORDER BY sku").fetchall())
    skus.push_back(r[0].str());
  // One supplier order per ten sales orders with a floor of 100: 1,000 orders give 100, 20,000
  // give 2,000 and 100,000 give 10,000.
  const int n = std::max(100, b.orders / 10);
  // Taken in turn by i % 6, so half the orders are Received and a sixth each are Placed, Draft and
  // Cancelled. At least one must stay Placed, or there is no order to pick for the order page.
  const char* statuses[] = {"Placed", "Received", "Draft", "Received", "Cancelled", "Received"};
  std::vector<kr::db::Params> orders, lines, claims;
  // Line ids are assigned here rather than by the database, so that a claim can name its line
  // before anything is inserted. The counter is raised before use, so the first line is 1001.
  int64_t line_id = 1000;
  for (int i = 0; i < n; ++i) {
    const int64_t id = 1000 + i;
    // Month and day cycle separately and get a leading zero below 10: i = 30 gives month 30 % 12 +
    // 1 = 7 and day 30 % 28 + 1 = 3, so 2026-07-03. Days stop at 28, which makes the date valid in
    // every month.
    const std::string day = "2026-" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) + "-" +
                            std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1);
    orders.push_back({Value(id), Value("PO-" + std::to_string(2000 + i)), Value(vendors[i % vendors.size()]),
                      Value(statuses[i % 6]), Value(day), Value(45.0 + i % 7), Value(day + "T09:00:00")});
    // The three lines take neighbouring SKUs, wrapping at the end of the list, and the middle one
    // is counted in units instead of kits, so both kinds of line occur on each order.
    for (int l = 0; l < 3; ++l) {
      lines.push_back({Value(++line_id), Value(id), Value(skus[(i + l) % skus.size()]), Value(1.5 + l),
                       Value(l == 1 ? "unit" : "kit"), Value(100.0 + l)});
      if (i % 20 == 0 && l == 0)
        claims.push_back({Value(id), Value(line_id), Value(skus[i % skus.size()]), Value(2.5), Value(25.0)});
    }
  }
  // One transaction around all the inserts avoids a commit for each row. Orders go in first, then
  // lines, then claims, so a row never refers to one that is not there yet.
  c->execute("BEGIN");
  c->executemany(
      "INSERT INTO supplier_orders (id, po_number, vendor, status, order_date, shipping_and_fees, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      orders);
  c->executemany("INSERT INTO supplier_order_lines (id, order_id, sku, kits, unit, kit_cost) VALUES (?, ?, ?, ?, ?, ?)",
                 lines);
  c->executemany(
      "INSERT INTO supplier_claims (order_id, line_id, sku, kind, vials, value) VALUES (?, ?, ?, 'short', ?, ?)",
      claims);
  // One held price for every vial SKU, stored under the key that cost_key makes of the SKU, so the
  // Lot costs page has a full list to work with.
  kr::Map prices;
  for (const auto& sku : skus)
    prices.set(
        kr::calc::cost_key(sku),
        Value(kr::Map{
            {"price", Value(9.5)}, {"date", Value("2026-03-01")}, {"sku", Value(sku)}, {"unsure", Value(false)}}));
  kr::lots::add_cost_list(*c, "supplier costs.xlsx", Value(std::move(prices)));
  // The server and the benchmarks open their own connections to this file, and those see the added
  // rows only after the commit.
  c->commit();
  // The offset is a whole-number half of the Placed count. Counting only the rows added above, 100
  // orders hold 17 Placed ones, 17 / 2 = 8 skips eight of them, and the pick is id 1000 + 8 * 6 =
  // 1048.
  p.order = c->execute(
                 "SELECT id FROM supplier_orders WHERE status = 'Placed' ORDER BY id LIMIT 1 OFFSET "
                 "(SELECT COUNT(*) / 2 FROM supplier_orders WHERE status = 'Placed')")
                .scalar();
  // The conditions are those of LISTED below, so each picked lot is one the Lot costs page shows.
  // The order by lot_id makes the pick the same in every run, and LIMIT allows fewer than 50 if
  // the business is small.
  for (const auto& r : c->execute("SELECT l.lot_id FROM lots l JOIN products p ON p.sku = l.sku WHERE p.product_type = "
                                  "'Vial' AND l.parent_lot_id IS NULL AND l.status NOT IN ('Disposed', 'Recalled') "
                                  "ORDER BY l.lot_id LIMIT 50")
                           .fetchall())
    p.lots.push_back(r[0].str());
  p.session.set("csrf", CODE);
  Value owner = c->execute("SELECT id FROM users WHERE role = 'owner' AND active = 1 ORDER BY id LIMIT 1").scalar();
  // Without an active owner there is no number here, and the session then carries the form code
  // alone. The version and epoch are read from this database so that the session agrees with what
  // it holds.
  if (owner.is_number()) {
    p.session.set("uid", owner);
    p.session.set("ver", c->execute("SELECT session_ver FROM users WHERE id = ?", {owner}).scalar());
    p.session.set("sid", kr::access::new_sid());
    p.session.set("ep", kr::access::session_epoch(*c));
  }
}

// The cookie is signed here and not in add_purchasing because the signer belongs to the server's
// app, which that function is not given. The empty check means a Served that comes back again
// keeps the cookie it already has.
Served& served(int orders) {
  Served& s = kr::bench::served<Picked>("purchasing", orders, add_purchasing);
  if (s.cookie.empty()) s.cookie = kr::web::encode_session(s.server->app->signer(), s.session);
  return s;
}

// Used by the POSTs only; the timed GETs go through time_get, which is handed no headers.
httplib::Headers with_cookie(const Served& s) { return {{"Cookie", "kr_session=" + s.cookie}}; }

// Times one GET on the business with range(0) orders. An empty path stands for the picked order's
// page, whose id is known only after served() has prepared the business.
void page(benchmark::State& state, const std::string& path) {
  Served& s = served(static_cast<int>(state.range(0)));
  kr::bench::time_get(state, s.server->port(),
                      path.empty() ? "/supplier-orders/" + std::to_string(s.order.as_int()) : path);
}

// Each Arg arrives as state.range(0), the number of sales orders. Only the aggregates over the
// five repetitions are printed, not the single runs.
#define BOTH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()
// A page about one supplier order stays flat as the business grows: it is
// measured at 100,000 orders (10,000 supplier orders) too.
#define ALL_SIZES(name)               \
  BENCHMARK(name)                     \
      ->Arg(1000)                     \
      ->Arg(20000)                    \
      ->Arg(100000)                   \
      ->Unit(benchmark::kMillisecond) \
      ->Repetitions(5)                \
      ->ReportAggregatesOnly()

// ---- the supplier order list ----

void BM_SupplierOrderList(benchmark::State& state) {
  page(state, "/supplier-orders?show=all");
  // Counted on a connection of its own after the timed loop has ended, so the query adds nothing
  // to the measured time.
  auto c = kr::db::connect(served(static_cast<int>(state.range(0))).business->db);
  state.counters["supplier_orders"] = c->execute("SELECT COUNT(*) FROM supplier_orders").scalar().as_real();
}
BOTH(BM_SupplierOrderList);
// The page's statements without the server, routing or rendering, so the gap to
// BM_SupplierOrderList is what the program adds. If the page's SQL changes, these strings have to
// follow or the comparison loses its meaning.
void BM_SupplierOrderListBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  kr::bench::time_reads(
      state, *c,
      {"SELECT * FROM v_supplier_order ORDER BY CASE status WHEN 'Placed' THEN 0 WHEN 'Draft' THEN 1 ELSE 2 END, "
       "COALESCE(order_date, created_at) DESC, id DESC",
       "SELECT DISTINCT o.id, o.po_number FROM supplier_claims cl JOIN supplier_orders o ON o.id = cl.order_id "
       "WHERE cl.status = 'Open' ORDER BY o.po_number",
       "SELECT COUNT(*) AS n, SUM(COALESCE(value, 0)) AS value, GROUP_CONCAT(DISTINCT po_number) AS pos FROM "
       "v_supplier_claim WHERE status = 'Open'",
       "SELECT COUNT(*) FROM supplier_orders WHERE status IN ('Draft', 'Placed')"});
}
BOTH(BM_SupplierOrderListBare);

// ---- one order's page ----

void BM_SupplierOrderPage(benchmark::State& state) { page(state, ""); }
ALL_SIZES(BM_SupplierOrderPage);
// Written out by hand instead of passed to time_reads, because these statements bind the order id
// and two of them are repeated for each row of an earlier result.
void BM_SupplierOrderPageBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  const kr::db::Params oid{s.order};
  const std::string kept_lots = kr::db::kept_source(*c, "v_lot");
  // After SkipWithError the range-for below runs no iteration, so the joined SQL is never executed
  // with an empty table name.
  if (kept_lots.empty()) state.SkipWithError("the kept lot figures are not current");
  for (auto _ : state) {
    c->execute("SELECT * FROM v_supplier_order WHERE id = ?", oid).fetchall();
    auto lines = c->execute("SELECT * FROM v_supplier_order_line WHERE order_id = ? ORDER BY id", oid).fetchall();
    // kept_lots is a table name and cannot be bound as a parameter, so it is spliced into the
    // text; the order id is still bound.
    c->execute(
         "SELECT v.*, sl.id AS line_id FROM supplier_order_lines sl JOIN lots l ON l.supplier_order_line_id = "
         "sl.id JOIN " +
             kept_lots +
             " AS v ON v.lot_id = l.lot_id WHERE sl.order_id = ? ORDER BY COALESCE(v.date_received, ''), "
             "v.lot_id",
         oid)
        .fetchall();
    c->execute(
         "SELECT COALESCE(SUM(x.shipping_and_fees), 0) FROM lots x JOIN supplier_order_lines sl ON sl.id = "
         "x.supplier_order_line_id WHERE sl.order_id = ?",
         oid)
        .fetchall();
    // One query per line of the order, so three for an order added by add_purchasing.
    for (const auto& ln : lines)
      c->execute("SELECT COALESCE(SUM(vials), 0) FROM supplier_claims WHERE line_id = ? AND kind = 'short'",
                 {ln.get("id")})
          .fetchall();
    c->execute("SELECT * FROM v_supplier_claim WHERE order_id = ? ORDER BY id", oid).fetchall();
    c->execute("SELECT vendor_name FROM vendors ORDER BY vendor_name").fetchall();
    auto products =
        c->execute("SELECT sku, product_name FROM products WHERE product_type = 'Vial' ORDER BY sku").fetchall();
    // One query per vial product, whatever the size of the order. The latest costed lot wins: IS
    // NULL sorts as 0 for dated lots and puts them before undated ones, then the newest date comes
    // first, and rowid settles equal dates.
    for (const auto& pr : products)
      c->execute(
           "SELECT vial_cost FROM lots WHERE sku = ? AND vial_cost > 0 ORDER BY COALESCE(date_received, "
           "mfg_date) IS NULL, COALESCE(date_received, mfg_date) DESC, rowid DESC LIMIT 1",
           {pr.get("sku")})
          .fetchall();
    // There is no WHERE here, so the read returns the lines of all supplier orders: those added
    // above are 300 at 1,000 sales orders and 30,000 at 100,000.
    c->execute("SELECT sku, unit FROM supplier_order_lines ORDER BY id").fetchall();
  }
}
ALL_SIZES(BM_SupplierOrderPageBare);

// ---- the Lot costs page ----

const std::string LISTED =
    " FROM lots l JOIN products p ON p.sku = l.sku WHERE l.status NOT IN ('Disposed', 'Recalled') AND "
    "p.product_type = 'Vial' AND l.parent_lot_id IS NULL";

void BM_LotCostsPage(benchmark::State& state) {
  page(state, "/inventory/lot-costs?show=all");
  auto c = kr::db::connect(served(static_cast<int>(state.range(0))).business->db);
  // LISTED starts at FROM with a leading space and ends inside its WHERE, so a SELECT list can be
  // put before it and a further AND or ORDER BY after it.
  state.counters["lots"] = c->execute("SELECT COUNT(*)" + LISTED).scalar().as_real();
}
BOTH(BM_LotCostsPage);
void BM_LotCostsPageBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  // LISTED is used three times here: for the rows themselves, for the count of lots with no cost
  // (NULL and 0 both count as none), and for the count of all listed lots.
  kr::bench::time_reads(
      state, *c,
      {"SELECT l.lot_id, l.sku, l.status, l.vials_received, l.vial_cost, l.shipping_and_fees, p.product_name" + LISTED +
           " ORDER BY p.product_name COLLATE NOCASE, l.lot_id",
       "SELECT v FROM meta WHERE k = 'lot_cost_list'",
       "SELECT ol.lot_id, COUNT(*) AS n FROM order_lines ol JOIN orders o ON o.order_id = ol.order_id WHERE "
       "ol.lot_id IS NOT NULL AND ol.lot_id != '' AND COALESCE(o.status, '') NOT IN ('Cancelled', 'Refunded') "
       "GROUP BY ol.lot_id",
       "SELECT sku, retail_price FROM products",
       "SELECT COUNT(*)" + LISTED + " AND (l.vial_cost IS NULL OR l.vial_cost = 0)", "SELECT COUNT(*)" + LISTED,
       "SELECT COUNT(*) FROM v_order_line WHERE is_service = 0 AND (unit_cost IS NULL OR unit_cost = 0) AND "
       "COALESCE(order_status, '') NOT IN ('Cancelled', 'Refunded')"});
}
BOTH(BM_LotCostsPageBare);

// ---- the rebuilds behind a spread and a save ----

void BM_RebuildSpreadFiveLots(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  // Needs at least five picked lots, since the range is taken without a check. The set is built
  // outside the loop, so only the rebuild is timed.
  const kr::calc::Ids five(s.lots.begin(), s.lots.begin() + 5);
  for (auto _ : state) kr::calc::regenerate_movements(*c, std::nullopt, five);
}
BOTH(BM_RebuildSpreadFiveLots);
void BM_RebuildWholeLog(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  // Called without lot ids, unlike the spread above, so the whole log is rebuilt. The movements
  // counter gives the size of that log beside the time.
  for (auto _ : state) kr::calc::regenerate_movements(*c);
  state.counters["movements"] = c->execute("SELECT COUNT(*) FROM movements").scalar().as_real();
}
BOTH(BM_RebuildWholeLog);

// The two POSTs end to end: the answer of a spread over 5 lots and of a save
// of 50 typed costs (each with its snapshot), a new figure every time.
void post_costs(benchmark::State& state, bool spread) {
  Served& s = served(static_cast<int>(state.range(0)));
  // One client serves all iterations. It waits up to 120 seconds for an answer; after that the
  // result is empty and the run ends with the error below.
  httplib::Client client("127.0.0.1", s.server->port());
  client.set_read_timeout(120);
  // Starts again at 0 in each repetition. Five iterations send bills of 1001 to 1005, or costs of
  // 3.01 to 3.05, and the next repetition begins at 1001 or 3.01 again, so two POSTs in a row
  // never carry the same figure.
  int n = 0;
  for (auto _ : state) {
    ++n;
    httplib::Params form{{"csrf_token", CODE}, {"action", spread ? "spread" : "save"}, {"show", "all"}};
    if (spread) {
      form.emplace("bill_total", std::to_string(1000 + n));
      // httplib::Params is a multimap, so the five bill_lot entries are all kept and sent as a
      // repeated field.
      for (size_t i = 0; i < 5; ++i) form.emplace("bill_lot", s.lots[i]);
    } else {
      // A save names the lot in the field itself, one cost_ field per lot, and gives all of them
      // the same figure.
      for (const auto& lot : s.lots) form.emplace("cost_" + lot, std::to_string(3 + n * 0.01));
    }
    auto r = client.Post("/inventory/lot-costs", with_cookie(s), form);
    // An empty result means no answer came at all. The client does not follow redirects by
    // default, so the 302 itself is seen here and the page it points to is not part of the time.
    if (!r || r->status != 302) {
      state.SkipWithError("the lot costs POST did not answer 302");
      // SkipWithError only marks the run as failed; the loop has to be left by hand.
      break;
    }
  }
}
// Each POST writes a snapshot, so a few sendings are enough.
#define POSTS(name)                   \
  BENCHMARK(name)                     \
      ->Arg(1000)                     \
      ->Arg(20000)                    \
      ->Unit(benchmark::kMillisecond) \
      ->Iterations(5)                 \
      ->Repetitions(3)                \
      ->ReportAggregatesOnly()
void BM_PostSpreadFiveLots(benchmark::State& state) { post_costs(state, true); }
POSTS(BM_PostSpreadFiveLots);
void BM_PostSaveFiftyLots(benchmark::State& state) { post_costs(state, false); }
POSTS(BM_PostSaveFiftyLots);

// ---- reading a cost list ----

struct Files {
  // The paths are for Python, which opens the files itself. The byte strings are for the C++
  // readers, which therefore do no disk reading while they are timed.
  fs::path dir, book, csv;
  std::string book_bytes, csv_bytes;
  // Milliseconds, one entry for each of Python's reads. Both stay empty when the script gives no
  // usable answer.
  std::vector<double> python_xlsx, python_csv;
};

// Binary mode keeps the bytes exactly as on disk. A file that cannot be opened gives an empty
// string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Takes a copy because it sorts. An empty list gives -1, which shows in the counters as no Python
// time; five values give the third smallest, and an even count gives the upper of the two middle
// ones.
double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A cost list of 20 monthly sheets, each the same 3,299 SKUs (shared
// strings) with a price per vial and a kit count under a heading: 198,000
// cells, written as compactly as a spreadsheet program may (no cell
// references), so that the 8 MB unpacked guard lets it through too.
std::string cost_workbook() {
  const std::string main = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string types = R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/)"
                      R"(package/2006/content-types"><Default Extension="rels" ContentType="application/)"
                      R"(vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" )"
                      R"(ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType=")"
                      R"(application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
                      R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/)"
                      R"(vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>)";
  std::string sheets, rels;
  std::vector<std::pair<std::string, std::string>> parts;
  // A sheet needs three entries that agree with its part name: a content type, a sheet in the
  // workbook and a relationship joining the two. For s = 3 the id rId3 leads to
  // worksheets/sheet3.xml.
  for (int s = 1; s <= 20; ++s) {
    const std::string n = std::to_string(s);
    types += R"(<Override PartName="/xl/worksheets/sheet)" + n +
             R"(.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)";
    sheets += R"(<sheet name="Month )" + n + R"(" sheetId=")" + n + R"(" r:id="rId)" + n + R"("/>)";
    rels += R"(<Relationship Id="rId)" + n + R"(" Type=")" + rel + R"(/worksheet" Target="worksheets/sheet)" + n +
            R"(.xml"/>)";
    // Cells of type s hold an index into the shared strings; 0, 1 and 2 are the three headings.
    std::string rows = R"(<row r="1"><c t="s"><v>0</v></c><c t="s"><v>1</v></c><c t="s"><v>2</v></c></row>)";
    // Rows 2 to 3300 hold 3,299 SKUs, so with the heading a sheet has 3,300 * 3 = 9,900 cells and
    // 20 sheets have 198,000. Row r points at string r + 1. On sheet 2, row 50 gets the price 1 +
    // 100 % 97 = 4, written 4.25, and 50 % 9 + 1 = 6 kits.
    for (int r = 2; r <= 3300; ++r)
      rows += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>" + std::to_string(r + 1) + "</v></c><c><v>" +
              std::to_string(1 + (r * s) % 97) + ".25</v></c><c><v>" + std::to_string(r % 9 + 1) + "</v></c></row>";
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml",
                       "<worksheet " + main + "><sheetData>" + rows + "</sheetData></worksheet>");
  }
  types += R"(<Override PartName="/xl/_rels/workbook.xml.rels" ContentType="application/)"
           R"(vnd.openxmlformats-package.relationships+xml"/></Types>)";
  // Has an id outside the numbered ones, so it cannot collide with a sheet's.
  rels += R"(<Relationship Id="rIdS" Type=")" + rel + R"(/sharedStrings" Target="sharedStrings.xml"/>)";
  // The order here fixes the indexes used in the rows: three headings first, then SKU-2 at index
  // 3, SKU-3 at index 4 and so on. Adding a heading would shift every SKU reference.
  std::string strings = "<si><t>SKU</t></si><si><t>Price per vial</t></si><si><t>Kits</t></si>";
  for (int r = 2; r <= 3300; ++r) strings += "<si><t>SKU-" + std::to_string(r) + "</t></si>";
  // These parts can be finished only after the loop has collected their entries, yet they are
  // placed ahead of the sheets, with the content types first.
  parts.insert(parts.begin(),
               {{"[Content_Types].xml", types},
                {"_rels/.rels", R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/)"
                                R"(relationships"><Relationship Id="rId1" Type=")" +
                                    rel + R"(/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
                {"xl/workbook.xml",
                 "<workbook " + main + R"( xmlns:r=")" + rel + R"("><sheets>)" + sheets + "</sheets></workbook>"},
                {"xl/_rels/workbook.xml.rels",
                 R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" + rels +
                     "</Relationships>"},
                {"xl/sharedStrings.xml", "<sst " + main + ">" + strings + "</sst>"}});
  return kr::bench::zip_of(parts);
}

// The workbook above, and a CSV of a heading and 20,000 rows; Python reads
// both five times.
Files& files() {
  // A function-local static, so the files are written and Python is run once, at the first call,
  // and the workbook, CSV and floor benchmarks all share the result.
  static Files f = [] {
    Files m;
    // The process id in the name keeps two runs at the same time out of each other's files.
    m.dir = fs::temp_directory_path() / ("kr-bench-cost-lists-" + std::to_string(::getpid()));
    fs::create_directories(m.dir);
    m.book = m.dir / "costs.xlsx";
    m.csv = m.dir / "costs.csv";
    m.book_bytes = cost_workbook();
    // The unnamed stream is closed at the end of this statement, so the workbook is complete on
    // disk before Python opens it.
    std::ofstream(m.book, std::ios::binary) << m.book_bytes;
    std::ofstream out(m.csv, std::ios::binary);
    // The file opens with a UTF-8 byte order mark, so both readers meet one in front of the first
    // heading.
    out << "\xEF\xBB\xBFSKU,Price per vial,Note\n";
    // The price is 1.25 plus r % 97, so row 100 costs 4.25. With the heading this makes 20,001
    // rows.
    for (int r = 1; r <= 20000; ++r) out << "SKU-" << r << "," << 1.25 + r % 97 << ",bought in March\n";
    // Closed before it is read back; otherwise the last buffered rows could be missing from
    // csv_bytes.
    out.close();
    m.csv_bytes = slurp(m.csv);
    const std::string script = (fs::path(KR_SOURCE_RESOURCES) / ".." / "bench" / "cost_list_read.py").string();
    // The quotes keep a path with spaces together in the shell. The final 5 is the number of times
    // each file is read.
    const std::string cmd = "/usr/bin/python3 '" + script + "' '" + m.book.string() + "' '" + m.csv.string() + "' 5";
    std::string said;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t got;
      while ((got = fread(buf, 1, sizeof buf, p)) > 0) said.append(buf, got);
      ::pclose(p);
    }
    // If Python could not be started or printed no JSON, the lists stay empty and the benchmarks
    // still run, with -1 as Python's figure.
    if (auto j = kr::json::parse(said)) {
      for (const auto& v : (*j)["xlsx_ms"]) m.python_xlsx.push_back(v.get<double>());
      for (const auto& v : (*j)["csv_ms"]) m.python_csv.push_back(v.get<double>());
    }
    return m;
  }();
  return f;
}

void read_list(benchmark::State& state, bool workbook) {
  // Called before the loop, so that building the files and waiting for Python is not timed.
  Files& f = files();
  // string() returns a new string; binding it to a const reference keeps it alive until the
  // function ends.
  const std::string& name = workbook ? f.book.string() : f.csv.string();
  const std::string& bytes = workbook ? f.book_bytes : f.csv_bytes;
  size_t skus = 0;
  for (auto _ : state) {
    kr::Value prices = kr::calc::read_cost_list(kr::lots::_cost_list_rows(name, bytes));
    skus = prices.as_map().size();
  }
  state.counters["skus"] = static_cast<double>(skus);
  // The same figure in every repetition, since Python's times were taken once when the files were
  // made.
  state.counters["python_p50_ms"] = median(workbook ? f.python_xlsx : f.python_csv);
  // Measured on one more read after the timed loop, so the memory check does not disturb the
  // times. The helper's KiB are divided by 1024 to give MiB.
  state.counters["peak_growth_mb"] =
      kr::bench::peak_growth_kib([&] { kr::calc::read_cost_list(kr::lots::_cost_list_rows(name, bytes)); }) / 1024.0;
}
void BM_CostListWorkbook(benchmark::State& state) { read_list(state, true); }
BENCHMARK(BM_CostListWorkbook)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
void BM_CostListCsv(benchmark::State& state) { read_list(state, false); }
BENCHMARK(BM_CostListCsv)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// The floor: every worksheet part unpacked and walked, nothing kept.
void BM_CostListWorkbookFloor(benchmark::State& state) {
  // Works on the same bytes as BM_CostListWorkbook, so the two times compare directly. The part
  // names must match those cost_workbook writes, and DoNotOptimize stops the compiler from
  // dropping a result nobody reads.
  Files& f = files();
  for (auto _ : state)
    for (int s = 1; s <= 20; ++s)
      benchmark::DoNotOptimize(
          kr::bench::unpack_and_walk(f.book_bytes, "xl/worksheets/sheet" + std::to_string(s) + ".xml"));
}
BENCHMARK(BM_CostListWorkbookFloor)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

KR_BENCHMARK_MAIN();
