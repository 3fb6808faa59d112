// Vendors and batch recalls:
//  - the vendors list, a vendor's page and a lot's recall page on the
//    synthetic business at 1,000 and 20,000 orders through the real server
//    on loopback, each beside its page's statements run bare on the same
//    file;
//  - the recall page of a batch of 5,000 lines over 2,000 customers beside
//    one of 500 lines over 200 customers, both with a history of notices
//    (goal: at most 12 times as long for 10 times the rows; the large page
//    well under a second);
//  - a recall send to 50 people through a mail server on 127.0.0.1 that
//    waits 2 ms before each reply, beside 50 plain mailer::send calls to the
//    same server (goal: within 1.2 times their time).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "access/access.h"
#include "db/db.h"
#include "documents/mailer/account.h"
#include "documents/mailer/send.h"
#include "lots/recall.h"
#include "page_timing.h"
#include "serving.h"
#include "support/fake_smtp.h"
#include "synthetic_business.h"
#include "upgrade/upgrade.h"

namespace {

using kr::Value;

// Chosen by prepare. The vendor's id goes into the page's path, while the bare reads also need the
// name, because lots hold their vendor by name in cdmo.
struct Picked {
  std::string vendor_id, vendor_name, lot_id;
};
using Served = kr::bench::Served<Picked>;

// A batch lot `lot` of `lines` order lines over `people` customers, each
// customer with one notice on record (every tenth a failure).
void add_batch(kr::db::Connection& c, const std::string& lot, int lines, int people) {
  // Any vial SKU will do; the ORDER BY makes it the same one each time. The function opens no
  // transaction of its own and leaves that to prepare.
  const std::string sku = c.execute("SELECT sku FROM products WHERE product_type = 'Vial' ORDER BY sku").scalar().str();
  // Two vials per line cover the quantities below, which run 1, 2, 3 in turn: 500 lines use 999 of
  // 1,000 vials and 5,000 lines use 9,999 of 10,000.
  c.execute("INSERT INTO lots (lot_id, sku, vials_received, status) VALUES (?, ?, ?, 'Available')",
            {Value(lot), Value(sku), Value(lines * 2)});
  std::vector<kr::db::Params> customers, orders, order_lines, notices;
  for (int p = 0; p < people; ++p) {
    // The lot id is part of each customer and order id, so the two batches can sit in one database
    // without clashing.
    const std::string id = lot + "-C" + std::to_string(p);
    // The email is stored with a quoted display name around the address, not as a bare address, so
    // the page has that form to deal with.
    customers.push_back({Value(id), Value("Person " + std::to_string(p) + " of " + lot),
                         Value("\"Person " + std::to_string(p) + "\" <p" + std::to_string(p) + "@" + lot + ".example>"),
                         Value("555-" + std::to_string(1000 + p))});
    // Customer p's notice names order p, which is theirs because p % people is p itself; this
    // needs at least as many lines as people. Failures are every tenth: 20 of 200 in the small
    // batch and 200 of 2,000 in the large one.
    notices.push_back({Value(lot), Value(id), Value(p % 10 == 0 ? 0 : 1), Value("2026-01-02T10:00:00"),
                       Value(lot + "-O" + std::to_string(p))});
  }
  // Each line is an order of its own, dealt out to the customers in turn. 500 lines over 200
  // people give the first 100 three orders and the rest two; 5,000 over 2,000 keep the same
  // shares, so the batches differ in size and not in shape.
  for (int i = 0; i < lines; ++i) {
    const std::string order = lot + "-O" + std::to_string(i);
    // Every seventh order, starting with the first, is Pending and has no ship date; the others
    // are Delivered.
    orders.push_back({Value(order), Value(lot + "-C" + std::to_string(i % people)),
                      Value(i % 7 == 0 ? "Pending" : "Delivered"), Value(i % 7 == 0 ? Value() : Value("2026-01-01"))});
    order_lines.push_back({Value(order), Value(sku), Value(lot), Value(1 + i % 3)});
  }
  // Customers, then orders, then lines and notices, so that a row's customer and order are already
  // there when it goes in.
  c.executemany("INSERT INTO customers (customer_id, name, email, phone) VALUES (?, ?, ?, ?)", customers);
  c.executemany(
      "INSERT INTO orders (order_id, customer_id, status, ship_date, order_date) VALUES (?, ?, ?, ?, "
      "'2025-12-30')",
      orders);
  c.executemany("INSERT INTO order_lines (order_id, sku, lot_id, quantity) VALUES (?, ?, ?, ?)", order_lines);
  c.executemany("INSERT INTO recall_notices (lot_id, customer_id, ok, sent_at, orders) VALUES (?, ?, ?, ?, ?)",
                notices);
}

void prepare(kr::bench::SyntheticBusiness& b, Picked& p) {
  auto c = kr::db::connect(b.db);
  // The vendor with the most lots, with the lowest vendor_id on a tie, gives the heaviest vendor
  // page. If no lot names a known vendor, both fields stay empty.
  auto v = c->execute(
                "SELECT v.vendor_id, v.vendor_name FROM vendors v JOIN lots l ON l.cdmo = v.vendor_name GROUP BY "
                "v.vendor_id ORDER BY COUNT(*) DESC, v.vendor_id LIMIT 1")
               .fetchone();
  if (v) {
    p.vendor_id = (*v)["vendor_id"].str();
    p.vendor_name = (*v)["vendor_name"].str();
  }
  // Has to run before the batches are added: it takes the lot with the most order lines, and
  // afterwards the 5,000 lines of BENCH-BIG could win and replace an ordinary lot of the business.
  p.lot_id = c->execute(
                  "SELECT lot_id FROM order_lines WHERE lot_id IS NOT NULL GROUP BY lot_id ORDER BY COUNT(*) "
                  "DESC, lot_id LIMIT 1")
                 .scalar()
                 .text_or_empty();
  // Both batches go in under one transaction, which avoids a commit per row and makes them visible
  // to the server together.
  c->execute("BEGIN");
  add_batch(*c, "BENCH-SMALL", 500, 200);
  add_batch(*c, "BENCH-BIG", 5000, 2000);
  c->commit();
}

Served& served(int orders) { return kr::bench::served<Picked>("recall", orders, prepare); }

#define BOTH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()

// ---- the vendors list ----

void BM_VendorList(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  kr::bench::time_get(state, s.server->port(), "/vendors");
}
BOTH(BM_VendorList);
void BM_VendorListBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  kr::bench::time_reads(state, *c, {"SELECT * FROM v_vendor ORDER BY lifetime_spend DESC, vendor_name"});
}
BOTH(BM_VendorListBare);

// ---- a vendor's page ----

void BM_VendorPage(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  kr::bench::time_get(state, s.server->port(), "/vendors/" + s.vendor_id);
}
BOTH(BM_VendorPage);
void BM_VendorPageBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  // Set anew by the first statement of each iteration and added to by the second, so the counter
  // shows the rows of one pass and not a running total.
  size_t rows = 0;
  for (auto _ : state) {
    rows = c->execute("SELECT * FROM v_vendor WHERE vendor_id = ?", {Value(s.vendor_id)}).fetchall().size();
    rows += c->execute("SELECT * FROM v_lot WHERE cdmo = ? ORDER BY COALESCE(date_received, mfg_date, '') DESC, lot_id",
                       {Value(s.vendor_name)})
                .fetchall()
                .size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BOTH(BM_VendorPageBare);

// ---- a lot's recall page ----

void recall_bare(benchmark::State& state, kr::db::Connection& c, const std::string& lot_id) {
  // Shared by the ordinary lot and the two added batches. The first statement assigns rows and the
  // later ones add to it, so the counter is again for a single pass.
  size_t rows = 0;
  for (auto _ : state) {
    // The batch, its rows and the notices, as the page reads them.
    rows = c.execute("SELECT * FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).fetchall().size();
    // The lot may stand on either side of an inbound line, so its id is bound twice.
    rows += c.execute("SELECT business_lot, person_lot FROM inbound_lines WHERE business_lot = ? OR person_lot = ?",
                      {Value(lot_id), Value(lot_id)})
                .fetchall()
                .size();
    // Finds direct children only; the ids it returns are not looked up in turn.
    rows += c.execute("SELECT lot_id FROM lots WHERE parent_lot_id IN (?) ORDER BY lot_id", {Value(lot_id)})
                .fetchall()
                .size();
    // This calls the program's own function instead of plain SQL, so whatever recall_rows does
    // beyond its reads is part of the bare time as well.
    rows += kr::lots::recall_rows(c, {lot_id}).size();
    // Successful and failed notices are read separately: 1,800 and 200 rows for BENCH-BIG.
    rows += c.execute("SELECT customer_id, sent_at, orders FROM recall_notices WHERE lot_id = ? AND ok = 1",
                      {Value(lot_id)})
                .fetchall()
                .size();
    rows +=
        c.execute("SELECT customer_id, sent_at, error FROM recall_notices WHERE lot_id = ? AND ok = 0 ORDER BY sent_at",
                  {Value(lot_id)})
            .fetchall()
            .size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_RecallPage(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  kr::bench::time_get(state, s.server->port(), "/lots/" + s.lot_id + "/recall");
}
BOTH(BM_RecallPage);
void BM_RecallPageBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  recall_bare(state, *c, s.lot_id);
}
BOTH(BM_RecallPageBare);

// ---- the recall page at 500 and 5,000 lines ----

void BM_RecallBatch(benchmark::State& state) {
  // The business stays at 1,000 orders here, and range(0) is the number of lines in the batch
  // instead. Only 5000 selects the large batch; any other value would fall to the small one.
  Served& s = served(1000);
  kr::bench::time_get(state, s.server->port(),
                      state.range(0) == 5000 ? "/lots/BENCH-BIG/recall" : "/lots/BENCH-SMALL/recall");
  state.counters["lines"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_RecallBatch)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
void BM_RecallBatchBare(benchmark::State& state) {
  Served& s = served(1000);
  auto c = kr::db::connect(s.business->db);
  recall_bare(state, *c, state.range(0) == 5000 ? "BENCH-BIG" : "BENCH-SMALL");
}
BENCHMARK(BM_RecallBatchBare)
    ->Arg(500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// ---- a recall send to 50 people ----

struct Mailing {
  // Members are built in this order and destroyed in reverse. The folder and mail server must
  // exist before the constructor body uses their path and port, and the connection is closed
  // before the folder goes.
  kr::bench::EmptyBusiness folder{"recall-send", 50};
  // The script offers no sign-in methods, which fits the settings saved below: they name no user.
  // The 2 ms before each reply stand in for a network round trip.
  kr::testing::FakeSmtp smtp{[] {
    kr::testing::SmtpScript s;
    s.auth.clear();
    s.delay = std::chrono::milliseconds(2);
    return s;
  }()};
  std::unique_ptr<kr::db::Connection> conn;
  kr::lots::RecallBatch batch;

  Mailing() {
    conn = kr::upgrade::init_db(folder.db);
    auto problem = kr::mailer::save_settings(*conn, {{"host", "127.0.0.1"},
                                                     {"port", std::to_string(smtp.port())},
                                                     {"security", "none"},
                                                     {"from_addr", "shop@example.com"}});
    // A refused setting stops the set-up here, so the sends are never timed with a half-configured
    // mailer.
    if (problem) throw kr::Error(*problem);
    conn->execute("INSERT INTO products (sku, product_name, product_type) VALUES ('P', 'Peptide', 'Vial')");
    conn->execute("INSERT INTO lots (lot_id, sku, vials_received) VALUES ('B1', 'P', 100)");
    // One delivered order with one line of B1 for each of 50 customers, so the batch has 50
    // different people to write to.
    for (int p = 0; p < 50; ++p) {
      const std::string id = "C" + std::to_string(p), order = "O" + std::to_string(p);
      conn->execute("INSERT INTO customers (customer_id, name, email) VALUES (?, ?, ?)",
                    {Value(id), Value("Person " + std::to_string(p)), Value("p" + std::to_string(p) + "@example.org")});
      conn->execute(
          "INSERT INTO orders (order_id, customer_id, status, ship_date) VALUES (?, ?, 'Delivered', "
          "'2026-01-02')",
          {Value(order), Value(id)});
      conn->execute("INSERT INTO order_lines (order_id, sku, lot_id, quantity) VALUES (?, 'P', 'B1', 1)",
                    {Value(order)});
    }
    conn->commit();
    // Read once, after the rows are committed, and reused by every send, so finding the batch is
    // not part of the measured time. The lot inserted above must exist, as the result is used
    // without a check.
    batch = *kr::lots::recall_batch(*conn, "B1");
  }
};

// Both send benchmarks share this one database and mail server. The data directory is set on every
// call, not just when the static is built, so each benchmark starts with its own folder in use.
Mailing& mailing() {
  static Mailing m;
  kr::bench::use_data_dir(m.folder.dir);
  return m;
}

void BM_RecallSend50(benchmark::State& state) {
  Mailing& m = mailing();
  int sent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Every pass starts without notices, as the first one did, and so does not depend on how many
    // came before. The commit ends the delete before the clock runs again.
    m.conn->execute("DELETE FROM recall_notices");
    m.conn->commit();
    state.ResumeTiming();
    // The callback builds the same kind of request and makes the same mailer::send call as
    // BM_PlainSend50, so the difference between the two times is the work recall_send does around
    // each message.
    sent = kr::lots::recall_send(
               *m.conn, m.batch, "Batch {batch}", "Hello {name}", false, std::nullopt,
               [&m](const std::vector<std::string>& to, const std::string& subject, const std::string& text) {
                 kr::mailer::SendRequest s;
                 s.to = to;
                 s.subject = kr::mailer::_one_line(subject);
                 s.text = text;
                 return kr::mailer::send(*m.conn, s);
               })
               .sent;
  }
  // The count from the last pass: 50 when every message was accepted, so a lower figure warns that
  // the time covers fewer sends.
  state.counters["sent"] = sent;
}
// Most of the time is spent waiting for the mail server, which CPU time would leave out;
// UseRealTime bases the iterations and the comparison on the clock instead.
BENCHMARK(BM_RecallSend50)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();

void BM_PlainSend50(benchmark::State& state) {
  Mailing& m = mailing();
  for (auto _ : state)
    for (int p = 0; p < 50; ++p) {
      // The subject and text repeat what the recall templates should give once filled in for B1
      // and this person, so both benchmarks send messages of about the same size.
      kr::mailer::SendRequest s;
      s.to = {"p" + std::to_string(p) + "@example.org"};
      s.subject = "Batch B1";
      s.text = "Hello Person " + std::to_string(p);
      kr::mailer::send(*m.conn, s);
    }
}
BENCHMARK(BM_PlainSend50)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();

}  // namespace

KR_BENCHMARK_MAIN();
