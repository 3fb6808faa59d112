// A customer's statement: heading block, account block, summary boxes, the
// aging of the balance due, the open invoices or the full history, the
// payments of the last 90 days and the footer.
#include <algorithm>
#include <functional>

#include "core/text.h"
#include "docpdf/docpdf.h"
#include "pdfdoc/text.h"

namespace kr::docpdf {

namespace {

using field::must;
using pdfdoc::Align;

const std::vector<Value>& items(const Value& list) {
  if (!list.is_list()) throw Error("The statement's record holds no list where one belongs.");
  return list.as_list();
}

std::string or_dash(const std::string& s) { return s.empty() ? "-" : s; }

// One titled table at the writer's y; its heading band comes again at the
// top of each page a row continues on.
void table(Writer& w, const std::string& title, const std::vector<Column>& heads,
           const std::vector<std::vector<std::string>>& rows) {
  w.need(60);
  w.doc.text(LEFT, w.y + 4, title, {.size = 11, .bold = true, .color = INK});
  w.y += 14;
  const std::function<void()> header = [&w, &heads] { heading_band(w, heads); };
  header();
  if (rows.empty()) {
    w.doc.text(LEFT + 4, w.y + 4, "Nothing here.", {.size = 9, .color = FAINT});
    w.y += 18;
  }
  for (const auto& row : rows) {
    w.need(18, &header);
    const size_t n = std::min(row.size(), heads.size());
    for (size_t i = 0; i < n; ++i) {
      // A left-aligned cell ends before the next column's text begins.
      std::string cell = row[i];
      if (heads[i].align == Align::left) {
        double end = RIGHT;
        for (size_t j = i + 1; j < n; ++j) {
          if (row[j].empty()) continue;
          end = std::min(end, heads[j].align == Align::left ? heads[j].x : heads[j].x - pdfdoc::text_width(row[j], 9));
        }
        cell = fit(cell, end - heads[i].x - 8, 9);
      }
      w.doc.text(heads[i].x, w.y + 4, cell, {.size = 9, .color = INK, .align = heads[i].align});
    }
    w.y += 16;
    w.doc.line(LEFT, w.y - 6, RIGHT, w.y - 6, 0.4, LINE);
  }
  w.y += 14;
}

}  // namespace

std::string statement(const Value& ctx, const StatementOptions& options) {
  // 1. Set-up.
  const Value meta = must(ctx, "meta");
  const Value customer = must(ctx, "customer");
  const std::string today = must(ctx, "today").text_or_empty();
  const Value mode = must(ctx, "mode");
  const bool open = mode.is_text() && mode.text() == "open";
  Writer w("Statement - " + must(customer, "name").text_or_empty(), meta, options.logo, options.accent);
  w.new_page();
  const double below_seller = w.seller();

  // 2. Heading block.
  w.doc.text(RIGHT, TOP + 20, "STATEMENT", {.size = 22, .bold = true, .color = w.accent, .align = Align::right});
  w.doc.text(RIGHT, TOP + 40, "As of " + today, {.size = 10, .bold = true, .color = INK, .align = Align::right});
  w.doc.text(RIGHT, TOP + 54, open ? "Open invoices" : "Full account history",
             {.size = 9, .color = SOFT, .align = Align::right});

  // 3. Rule.
  w.y = std::max(below_seller, TOP + 66) + 6;
  w.doc.line(LEFT, w.y, RIGHT, w.y, 1.4, INK);
  w.y += 24;

  // 4. Account block.
  const double y0 = w.y;
  w.doc.text(LEFT, y0, "ACCOUNT", {.size = 7.5, .bold = true, .color = FAINT});
  // The account's own column ends before the Customer ID's.
  constexpr double ID_X = 330, ROOM = ID_X - LEFT - 12;
  double last = y0 + 15;
  const auto name_lines = fit_lines(must(customer, "name").text_or_empty(), ROOM, 11.5, true, 3);
  for (size_t k = 0; k < name_lines.size(); ++k) {
    if (k > 0) last += 14;
    w.doc.text(LEFT, last, name_lines[k], {.size = 11.5, .bold = true, .color = INK});
  }
  std::vector<std::string> under = _address(customer);
  for (const char* key : {"email", "phone"}) {
    Value v = must(customer, key);
    if (v.truthy()) under.push_back(v.text_or_empty());
  }
  for (const std::string& line : under) {
    last += 12;
    w.doc.text(LEFT, last, fit(line, ROOM, 9), {.size = 9, .color = SOFT});
  }
  w.doc.text(ID_X, y0, "CUSTOMER ID", {.size = 7.5, .bold = true, .color = FAINT});
  w.doc.text(ID_X, y0 + 15, fit(must(customer, "customer_id").text_or_empty(), RIGHT - ID_X, 10, true),
             {.size = 10, .bold = true, .color = INK});
  w.y = last + 24;

  // 5. Summary boxes; the credit box only for a credit worth showing.
  std::vector<std::pair<std::string, std::string>> boxes = {
      {"Billed", money(must(ctx, "billed"))},
      {"Paid", money(must(ctx, "paid"))},
      {"Balance due", money(must(ctx, "due"))},
  };
  const Value credit = ctx.get("credit");
  if (credit.truthy() && field::amount(credit) > 0.005) boxes.emplace_back("Credit", money(credit));
  const double n = double(boxes.size());
  const double bw = (RIGHT - LEFT - 10 * (n - 1)) / n;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const double x = LEFT + double(i) * (bw + 10);
    const bool due = boxes[i].first == "Balance due";
    w.doc.rect(x, w.y, bw, 40, pdfdoc::Color(due ? "#fff3cd" : SHADE));
    w.doc.text(x + 10, w.y + 14, text::upper(boxes[i].first), {.size = 7.5, .bold = true, .color = SOFT});
    w.doc.text(x + 10, w.y + 32, boxes[i].second, {.size = 13, .bold = true, .color = INK});
  }
  w.y += 54;

  // 6. Aging.
  const auto& buckets = items(must(ctx, "buckets"));
  if (!buckets.empty()) {
    w.doc.text(LEFT, w.y, "AGING OF BALANCE DUE", {.size = 7.5, .bold = true, .color = FAINT});
    w.y += 14;
    const double step = (RIGHT - LEFT) / double(std::max<size_t>(buckets.size(), 1));
    double x = LEFT;
    for (const Value& b : buckets) {
      w.doc.text(x, w.y, b.at(0).text_or_empty(), {.size = 8.5, .color = SOFT});
      w.doc.text(x, w.y + 13, money(b.at(1)), {.size = 10, .bold = true, .color = INK});
      x += step;
    }
    w.y += 32;
  }

  // 7. The middle table.
  std::vector<std::vector<std::string>> rows;
  if (open) {
    for (const Value& item : items(must(ctx, "open_items"))) {
      const Value o = item.at(0);
      const Value due = must(o, "due_date");
      std::string due_text = or_dash(day(due));
      if (due.truthy() && due.text_or_empty() < today) due_text += " overdue";
      rows.push_back({or_dash(must(o, "invoice_number").text_or_empty()), must(o, "order_id").text_or_empty(),
                      or_dash(day(must(o, "order_date"))), due_text, money(must(o, "order_total")),
                      money(must(o, "balance_due"))});
    }
    table(w, "Open Invoices",
          {{LEFT + 4, "INVOICE", Align::left},
           {150, "ORDER", Align::left},
           {232, "DATE", Align::left},
           {306, "DUE", Align::left},
           {440, "TOTAL", Align::right},
           {RIGHT - 4, "BALANCE", Align::right}},
          rows);
  } else {
    for (const Value& e : items(must(ctx, "events"))) {
      const Value charge = must(e, "charge"), paid = must(e, "credit");
      rows.push_back({or_dash(day(must(e, "date"))), must(e, "order").text_or_empty(),
                      text::cut(must(e, "what").text_or_empty(), 40), charge.truthy() ? money(charge) : "",
                      paid.truthy() ? money(paid) : "", money(must(e, "balance"))});
    }
    table(w, "Account History",
          {{LEFT + 4, "DATE", Align::left},
           {120, "ORDER", Align::left},
           {196, "DETAIL", Align::left},
           {420, "CHARGE", Align::right},
           {482, "CREDIT", Align::right},
           {RIGHT - 4, "BALANCE", Align::right}},
          rows);
  }

  // 8. Payments of the last 90 days, in both modes.
  rows.clear();
  for (const Value& p : items(must(ctx, "recent_payments")))
    rows.push_back({or_dash(day(must(p, "date"))), must(p, "order_id").text_or_empty(),
                    or_dash(must(p, "method").text_or_empty()), money(must(p, "amount"))});
  table(w, "Payments Received - Last 90 Days",
        {{LEFT + 4, "DATE", Align::left},
         {130, "ORDER", Align::left},
         {230, "METHOD", Align::left},
         {RIGHT - 4, "AMOUNT", Align::right}},
        rows);

  // 9. Footer.
  _footer(w, std::nullopt, options.ruo);
  return w.doc.bytes();
}

}  // namespace kr::docpdf
