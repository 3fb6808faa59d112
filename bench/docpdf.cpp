// Invoices and statements, each beside the floor: a bare pdfdoc::Document
// drawing the same number of texts, rules and the same logo, then bytes().
// - an invoice of 10 and of 500 lines with an RGBA logo: us/line at 500
//   should stay within 1.5x of that at 10 (goal: about 5 ms for one page);
// - a statement of 5,000 history events and 200 payments, with 300 open
//   items in the context (goal: under 150 ms);
// - 8 threads making 10-line invoices beside one thread: items/s should
//   grow near-linearly up to the machine's cores.
#include "docpdf/docpdf.h"

#include <benchmark/benchmark.h>

#include "core/value.h"
#include "pdfdoc/document.h"
#include "support/images.h"

namespace {

namespace dp = kr::docpdf;
namespace pdf = kr::pdfdoc;
using kr::List;
using kr::Map;
using kr::Value;

// The PNG is made and loaded once, on the first call. Later calls return the same image, so
// loading it is not part of the cost per document. The language makes this first call safe to
// race: other threads wait until the image is ready.
const pdf::ImagePtr& logo() {
  static const pdf::ImagePtr img = pdf::load_image(kr::testing::make_png(
      {.width = 380, .height = 92, .color_type = 6, .pixels = kr::testing::logo_pixels(380, 92)}));
  return img;
}

const Value& meta() {
  static const Value m(Map{{"company_name", "Northwind Research Supply"},
                           {"company_address", "12 Harbor Rd, Salem, MA 01970"},
                           {"company_email", "orders@northwind.test"}});
  return m;
}

Value customer() {
  return Value(Map{{"name", "Dana Whitfield"},
                   {"customer_id", "C-0042"},
                   {"email", "dana@whitfield.test"},
                   {"phone", "555-0100"},
                   {"address_line1", "400 Elm St"},
                   {"city", "Portland"},
                   {"ship_to_state", "OR"},
                   {"postal_code", "97201"},
                   {"country", "US"}});
}

struct Order {
  Value order, lines, customer, payments;
};

// Builds an order whose size depends on n alone, so runs of one size draw the same content. Each
// line is 3 x 40.00 = 120.00, hence the subtotal of 120 * n: 1,200.00 for ten lines. Every fifth
// line carries a note and the others an empty one, so ten lines hold two notes, at 5 and 10.
Order order_of(int n) {
  List lines;
  for (int i = 1; i <= n; ++i)
    lines.push_back(Value(Map{{"line_number", i},
                              {"product_name", "Research peptide number " + std::to_string(i)},
                              {"sku", "RP" + std::to_string(i)},
                              {"lot_id", "LOT-2026-" + std::to_string(1000 + i)},
                              {"quantity", 3},
                              {"unit_price", 40.0},
                              {"line_subtotal", 120.0},
                              {"notes", i % 5 ? "" : "Keep refrigerated on arrival."}}));
  Value order(Map{{"order_id", "ORD-1001"},
                  {"invoice_number", "INV-0007"},
                  {"invoice_date", "2026-10-04"},
                  {"due_date", "2026-11-03"},
                  {"status", "Invoiced"},
                  {"payment_method", "Card"},
                  {"subtotal", 120.0 * n},
                  {"tax", 9.9},
                  {"tax_rate", 8.25},
                  {"order_total", 120.0 * n + 9.9},
                  {"balance_due", 29.9},
                  {"payments_total", 100.0}});
  Value pays(List{Value(Map{{"date", "2026-10-05"}, {"method", "Card"}, {"amount", 100.0}})});
  return {order, Value(lines), customer(), pays};
}

// Turns the iteration count into microseconds per line. The rate flag divides the value by the
// elapsed seconds and the invert flag takes the reciprocal. For example, 100 iterations of 10
// lines in 0.5 s give 0.001 million lines, a rate of 0.002, and inverted 500 us per line.
benchmark::Counter per_line(const benchmark::State& state, int lines) {
  return benchmark::Counter(double(state.iterations()) * double(lines) / 1e6,
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Invoice(benchmark::State& state) {
  // The order is made before the loop, so building its maps and strings is not timed.
  const Order o = order_of(int(state.range(0)));
  const dp::InvoiceOptions opt{.logo = logo(), .today = "2026-10-20"};
  for (auto _ : state) benchmark::DoNotOptimize(dp::invoice(o.order, o.lines, o.customer, o.payments, meta(), opt));
  // Set after the loop, when the iteration count is final. The figure includes the costs each
  // document pays once, such as its logo, and these weigh more on 10 lines than on 500.
  state.counters["us/line"] = per_line(state, int(state.range(0)));
}
BENCHMARK(BM_Invoice)->Arg(10)->Arg(500)->Unit(benchmark::kMillisecond);

// The floor: the same logo, six texts and a rule per line, pages of 30
// lines, the file made; no layout decisions, no measuring beyond the
// writer's own right alignment.
void BM_Invoice_ReferenceBareDocument(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    // A new document for each iteration, since pages added to a kept one would pile up and make
    // every pass dearer than the last.
    pdf::Document doc(pdf::LETTER, "Invoice INV-0007", "Northwind Research Supply", "Kestrum");
    doc.page();
    doc.image(logo(), 48, 52, 190.0, 46.0);
    double y = 300;
    for (int i = 1; i <= n; ++i) {
      if (i % 30 == 0) {
        doc.page();
        y = 76;
      }
      doc.text(52, y, std::to_string(i), {.size = 9.5});
      doc.text(74, y, "Research peptide number " + std::to_string(i), {.size = 9.5});
      doc.text(318, y, "LOT-2026-" + std::to_string(1000 + i), {.size = 8.5});
      doc.text(440, y, "3", {.size = 9.5, .align = pdf::Align::right});
      doc.text(500, y, "$40.00", {.size = 9.5, .align = pdf::Align::right});
      doc.text(560, y, "$120.00", {.size = 9.5, .align = pdf::Align::right});
      doc.line(48, y + 8, 564, y + 8, 0.4, "#d9dee5");
      y += 20;
    }
    // Making the bytes is inside the timed loop, as the invoice it is compared with must also
    // produce its finished file.
    benchmark::DoNotOptimize(doc.bytes());
  }
  state.counters["us/line"] = per_line(state, n);
}
BENCHMARK(BM_Invoice_ReferenceBareDocument)->Arg(10)->Arg(500)->Unit(benchmark::kMillisecond);

// Builds the whole context once, for the caller to reuse. Events and payments take their order ids
// from the same ORD-0 to ORD-299 as the open items, so they refer to orders that the context
// holds. Open items and buckets are tuples, not maps: an item is its invoice map followed by a
// number, a bucket its label followed by an amount.
Value statement_context() {
  List items, events, payments;
  for (int i = 0; i < 300; ++i)
    items.push_back(Value::tuple({Value(Map{{"invoice_number", "INV-" + std::to_string(i)},
                                            {"order_id", "ORD-" + std::to_string(i)},
                                            {"order_date", "2026-08-01"},
                                            {"due_date", "2026-09-01"},
                                            {"order_total", 100.0},
                                            {"balance_due", 50.0}}),
                                  30}));
  // Even events are orders with a charge of 100, odd ones payments with a credit of 50, so both
  // kinds of row are drawn 2,500 times.
  for (int i = 0; i < 5000; ++i)
    events.push_back(Value(Map{{"date", "2026-08-01"},
                               {"order", "ORD-" + std::to_string(i % 300)},
                               {"kind", i % 2 ? "payment" : "order"},
                               {"what", i % 2 ? "Payment - Wire - reference 42" : "Order"},
                               {"charge", i % 2 ? 0.0 : 100.0},
                               {"credit", i % 2 ? 50.0 : 0.0},
                               {"balance", 50.0 * i}}));
  for (int i = 0; i < 200; ++i)
    payments.push_back(Value(
        Map{{"date", "2026-10-01"}, {"order_id", "ORD-" + std::to_string(i)}, {"method", "Wire"}, {"amount", 50.0}}));
  List buckets;
  for (const char* label : {"Current (0-30 days)", "31-60 days", "61-90 days", "Over 90 days"})
    buckets.push_back(Value::tuple({label, 1000.0}));
  // The totals follow from the open items: 300 at 100.00 make 30,000 billed, and 300 at 50.00
  // still owed make 15,000 due. Change them together with the item count or amounts.
  return Value(Map{{"customer", customer()},
                   {"mode", "activity"},
                   {"meta", meta()},
                   {"today", "2026-10-24"},
                   {"open_items", Value(items)},
                   {"buckets", Value(buckets)},
                   {"events", Value(events)},
                   {"recent_payments", Value(payments)},
                   {"billed", 30000.0},
                   {"paid", 15000.0},
                   {"due", 15000.0},
                   {"credit", 0.0}});
}

void BM_Statement(benchmark::State& state) {
  const Value ctx = statement_context();
  for (auto _ : state) benchmark::DoNotOptimize(dp::statement(ctx, {.logo = logo()}));
}
BENCHMARK(BM_Statement)->Unit(benchmark::kMillisecond);

// The floor: 5,200 rows of six (four) texts and a hairline, 40 to a page.
void BM_Statement_ReferenceBareDocument(benchmark::State& state) {
  for (auto _ : state) {
    pdf::Document doc(pdf::LETTER, "Statement - Dana Whitfield", "Northwind Research Supply", "Kestrum");
    doc.page();
    doc.image(logo(), 48, 52, 190.0, 46.0);
    double y = 400;
    for (int i = 0; i < 5200; ++i) {
      // Tested before drawing, so a row at 720 still fits and the next, at 736, starts a page. The
      // first page takes 21 rows from 400 down, later ones 41 from 80 down, which makes 128 pages
      // for 5,200 rows.
      if (y > 724) {
        doc.page();
        y = 80;
      }
      doc.text(52, y, "Aug 1, 2026", {.size = 9});
      doc.text(120, y, "ORD-" + std::to_string(i % 300), {.size = 9});
      // Rows from 5,000 on stand for the 200 payments and leave out this text and the one at 482,
      // which gives them four texts in place of six.
      if (i < 5000) doc.text(196, y, i % 2 ? "Payment - Wire - reference 42" : "Order", {.size = 9});
      doc.text(420, y, "$100.00", {.size = 9, .align = pdf::Align::right});
      if (i < 5000) doc.text(482, y, "$50.00", {.size = 9, .align = pdf::Align::right});
      doc.text(560, y, "$1,250.00", {.size = 9, .align = pdf::Align::right});
      doc.line(48, y + 6, 564, y + 6, 0.4, "#d9dee5");
      y += 16;
    }
    benchmark::DoNotOptimize(doc.bytes());
  }
}
BENCHMARK(BM_Statement_ReferenceBareDocument)->Unit(benchmark::kMillisecond);

// Many request threads at once: nothing shared but the logo record.
void BM_InvoiceThreads(benchmark::State& state) {
  // Static, so the threads read one order, built by whichever arrives first while the others wait.
  // It is const and must stay unchanged while they run.
  static const Order o = order_of(10);
  const dp::InvoiceOptions opt{.logo = logo(), .today = "2026-10-20"};
  for (auto _ : state) benchmark::DoNotOptimize(dp::invoice(o.order, o.lines, o.customer, o.payments, meta(), opt));
  // Each thread reports its own iterations and the library adds them up: eight threads making 100
  // invoices each count as 800 items.
  state.SetItemsProcessed(int64_t(state.iterations()));
}
// Rates are taken over wall-clock time. Processor time adds up across threads, so a rate based on
// it would hide the gain from running them side by side.
BENCHMARK(BM_InvoiceThreads)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
