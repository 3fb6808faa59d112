// The invoice of one order, drawn top to bottom in one pass: title and
// facts, status badge, billed-to block, the lines table, the totals with
// payments and refunds, the balance box and the footer.
#include "calc/money/invoice.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "calc/money/prices.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "docpdf/docpdf.h"
#include "exchange/privacy/privacy.h"
#include "pdfdoc/text.h"
#include "wording/wording.h"

namespace kr::docpdf {

namespace {

using pdfdoc::Align;
using pdfdoc::TextStyle;

// line_row places its cells with the numbers 52, 74, 318, 440, 500 and 560, which equal these x
// values. A column moved here must be moved there too, or the headings no longer stand over their
// cells.
const std::vector<Column> COLUMNS = {
    {LEFT + 4, "#", Align::left}, {LEFT + 26, "DESCRIPTION", Align::left}, {318, "LOT", Align::left},
    {440, "QTY", Align::right},   {500, "UNIT PRICE", Align::right},       {RIGHT - 4, "AMOUNT", Align::right},
};
// Descriptions start at 74 and end by 310, which leaves 8 points before the lot column at 318.
constexpr double DESC_WIDTH = 236;
// Lots end by 318 + 102 = 420. Quantities grow leftwards from 440, so 20 points are free before
// the two meet.
constexpr double LOT_ROOM = 102;
// The billed-to block: the customer's column ends before the Customer ID's.
constexpr double ID_X = 330;
// 330 - 48 - 12 = 270 points, which leaves a 12 point gap before the Customer ID.
constexpr double CUSTOMER_ROOM = ID_X - LEFT - 12;
// The facts on the right stay clear of the seller block on the left.
constexpr double FACT_ROOM = 250;

struct Badge {
  const char* label;
  const char* fill;
  const char* ink;
};

// An exact, case-sensitive match. None and numbers compare false, so a status or kind that isn't
// text falls to the default case at the callers.
bool is(const Value& v, std::string_view s) { return v.is_text() && v.text() == s; }

// The lot text in the size that fits LOT_ROOM (8.5 down to 7 points), then
// cut between characters into lines that each fit.
std::pair<double, std::vector<std::string>> lot_lines(const std::string& lot) {
  // Tries 8.5, 8, 7.5 and 7 in turn. At 7 the loop ends whether or not the lot fits, and the
  // cutting below deals with what is still too wide.
  double size = 8.5;
  while (pdfdoc::text_width(lot, size) > LOT_ROOM && size > 7) size -= 0.5;
  std::vector<std::string> lines;
  // Widths simply add up (no kerning), so each piece is measured once, code
  // point by code point.
  std::string_view rest = lot;
  // Each turn takes the longest prefix of rest that fits as one line. fit is the byte offset after
  // the last whole character that had room.
  while (true) {
    size_t i = 0, fit = 0;
    double width = 0;
    while (i < rest.size()) {
      size_t from = i;
      text::next_cp(rest, i);
      width += pdfdoc::text_width(rest.substr(from, i - from), size);
      if (width > LOT_ROOM) break;
      fit = i;
    }
    // Both tests are needed: the final character may bring i to the end and still be the one that
    // passed the limit. An empty lot also stops here with one empty line, so the result has at
    // least one entry.
    if (i >= rest.size() && width <= LOT_ROOM) {
      lines.emplace_back(rest);
      break;
    }
    // Without this, a character wider than the column would leave rest unchanged and the loop
    // would not end.
    if (fit == 0) {  // at least one character a line
      size_t one = 0;
      text::next_cp(rest, one);
      fit = one;
    }
    lines.emplace_back(rest.substr(0, fit));
    rest = rest.substr(fit);
    // Reached when the character forced above was the last one; going on would add an empty line.
    if (rest.empty()) break;
  }
  return {size, lines};
}

// One text of a line row, `off` below the row's top.
struct Piece {
  double off;
  // The left end of the text or its right end, as style.align says.
  double x;
  std::string s;
  TextStyle style;
};

// Fills the first %s with the vial count and the first %d with the kit size. A quantity of 20 with
// a kit size of 10 reads "20 vials (kits of 10)" when say returns the pattern unchanged.
std::string kit_extra(const Value& quantity, const Value& kit_size) {
  std::string pattern = wording::say("%s vials (kits of %d)");
  double size = calc::num_or(kit_size);
  // Truncates as a double and prints without an integer cast, which a huge size would overflow. A
  // size that isn't finite is shown as its stored text.
  std::string whole = std::isfinite(size) ? num::fixed(std::trunc(size), 0) : kit_size.text_or_empty();
  // Truncating -0.5 gives negative zero, whose minus sign is dropped here.
  if (whole == "-0") whole = "0";
  pattern = text::replace(pattern, "%s", qty(quantity), 1);
  return text::replace(pattern, "%d", whole, 1);
}

// Only the details the line has are added: a batch B1 and a client Lee give "Custom COA - Batch:
// B1 - Client: Lee", and none at all leaves the bare "Custom COA".
std::string custom_coa_text(const Value& line) {
  std::vector<std::string> parts{"Custom COA"};
  for (auto [label, key] : {std::pair{"Batch", "coa_batch"},
                            {"Sample", "coa_sample"},
                            {"Manufacturer", "coa_manufacturer"},
                            {"Client", "coa_client"}}) {
    Value v = line.get(key);
    if (v.truthy()) parts.push_back(std::string(label) + ": " + v.text_or_empty());
  }
  return text::join(parts, " - ");
}

// Draws one line row at the writer's y. A row taller than a page is drawn
// line by line, each line checking for room, and carries on under the
// heading band of the next page.
void line_row(Writer& w, const Value& line, const std::function<void()>& header) {
  // The description falls back from the product name to the sku to "-". The limit of 1000 lines,
  // in place of the default three, lets a long text make the row taller instead of being cut
  // short.
  Value name = line.get("product_name"), sku = line.get("sku");
  // A word too wide for the column is cut rather than run into the lot's.
  auto desc = fit_lines(name.truthy()  ? name.text_or_empty()
                        : sku.truthy() ? sku.text_or_empty()
                                       : "-",
                        DESC_WIDTH, 9.5, false, 1000);
  std::string lot = "-";
  // A service line shows "-" even when it carries a lot_id.
  if (!line.get("is_service").truthy() && line.get("lot_id").truthy()) lot = line.get("lot_id").text_or_empty();
  auto [lot_size, lots] = lot_lines(lot);
  Value kit_size = line.get("kit_size");
  bool kit = kit_size.truthy();
  std::vector<std::string> extra;
  // The extras keep this order under the description: the kit line, the line's notes, then the
  // custom COA details.
  if (kit) extra.push_back(kit_extra(line.get("quantity"), kit_size));
  if (line.get("notes").truthy())
    for (auto& l : fit_lines(line.get("notes").text_or_empty(), DESC_WIDTH, 8, false, 1000))
      extra.push_back(std::move(l));
  if (line.get("custom_coa").truthy())
    for (auto& l : fit_lines(custom_coa_text(line), DESC_WIDTH, 8, false, 1000)) extra.push_back(std::move(l));

  double nd = double(desc.size()), ne = double(extra.size()), nl = double(lots.size());
  // The row is as tall as the taller of two stacks, plus 8 points. One description line, one extra
  // and one lot give max(22, 12) + 8 = 30; with three lots and no extra it is max(12, 32) + 8 =
  // 40.
  double h = std::max(12 * nd + 10 * ne, 10 * nl + 2) + 8;

  std::vector<Piece> pieces;
  const TextStyle row_ink{.size = 9.5, .color = INK, .align = Align::right};
  pieces.push_back({9, 52, line.get("line_number").text_or_empty(), {.size = 9.5, .color = SOFT}});
  for (size_t k = 0; k < desc.size(); ++k) pieces.push_back({9 + 12.0 * k, 74, desc[k], {.size = 9.5, .color = INK}});
  // Extras begin where the description ends: after two description lines the first has an offset
  // of 9 + 24 = 33.
  for (size_t k = 0; k < extra.size(); ++k)
    pieces.push_back({9 + 12 * nd + 10.0 * k, 74, extra[k], {.size = 8, .color = SOFT}});
  for (size_t k = 0; k < lots.size(); ++k)
    pieces.push_back({9 + 10.0 * k, 318, lots[k], {.size = lot_size, .color = SOFT}});
  // Goes through field::amount because the kit price multiplies it; a price given as text throws
  // here, before the row draws anything.
  const double price = field::amount(line.get("unit_price"));
  pieces.push_back(
      {9, 440, kit ? calc::kits_text(line.get("quantity"), kit_size, true) : qty(line.get("quantity")), row_ink});
  // A kit line shows the price of a whole kit: a unit_price of 4.5 with a kit_size of 10 prints
  // $45.00. The subtotal beside it is printed as stored, not worked out from the two.
  pieces.push_back({9, 500, money(kit ? Value(price * calc::num_or(kit_size)) : Value(price)), row_ink});
  pieces.push_back({9, 560, money(line.get("line_subtotal")), row_ink});

  double top = w.y, consumed = 0;
  if (h <= BOTTOM - TOP) {
    // A row that fits on a page moves there whole. top is read again afterwards, since need may
    // have started a page and drawn the heading band.
    w.need(h, &header);
    top = w.y;
  } else {
    // The pieces were added column by column. A row that crosses pages has to be drawn from the
    // top down, or lots with small offsets would come after the page had already turned. The
    // stable sort keeps the column order among pieces at equal height.
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.off < b.off; });
  }
  for (const Piece& p : pieces) {
    // Only a row taller than a page breaks here, when a piece's baseline plus 9 points would pass
    // BOTTOM.
    if (h > BOTTOM - TOP && top + p.off - consumed + 9 > BOTTOM) {
      w.new_page();
      header();
      top = w.y;
      // consumed is the height left behind on earlier pages. A piece at offset 609 that starts a
      // page sets it to 600 and lands 9 below the new top, as a row's first line does; one at 619
      // then lands at 19.
      consumed = p.off - 9;
    }
    w.doc.text(p.x, top + p.off - consumed, p.s, p.style);
  }
  // Only the part of the row on this page counts. The rule goes 3 points above the next row's top,
  // inside the 8 points of padding.
  w.y = top + h - consumed;
  w.doc.line(LEFT, w.y - 3, RIGHT, w.y - 3, 0.4, LINE);
}

}  // namespace

// Draws as it goes, with w.y as the shared position from the head rule down. Above that rule the
// seller block and the facts run side by side, each with its own y. Amounts are printed as the
// order stores them; the totals are not added up again here. An Error thrown part way leaves no
// bytes to return.
std::string invoice(const Value& order, const Value& lines, const Value& customer, const Value& payments,
                    const Value& meta, const InvoiceOptions& options) {
  // 1. Kind and number.
  const std::string kind = calc::doc_kind(order);
  // Paid depends on the document's kind, not on the balance. It hides the due date and rules out
  // the overdue badge, and it picks the wording and colour of the balance box.
  const bool paid = kind == "Receipt";
  const Value status = order.get("status");
  // A cancelled order takes its badge before paid or overdue is considered, and its totals leave
  // out shipping, the payment fee and tax.
  const bool cancelled = is(status, "Cancelled");
  // Closed orders show no due date and can't be overdue.
  const bool closed = cancelled || is(status, "Refunded");
  const bool has_number = order.get("invoice_number").truthy();
  // Without an invoice number the order id stands in the title. The "Order:" fact is then left
  // out, as it would repeat it.
  const std::string number = (has_number ? order.get("invoice_number") : order.get("order_id")).text_or_empty();
  Writer w(kind + " " + number, meta, options.logo, options.accent);
  w.new_page();
  // seller leaves w.y where it was, so the returned value is kept until the head rule.
  const double below_seller = w.seller();

  // 2. Title.
  w.doc.text(RIGHT, TOP + 20, text::upper(kind), {.size = 22, .bold = true, .color = w.accent, .align = Align::right});
  w.doc.text(RIGHT, TOP + 40, number, {.size = 11, .bold = true, .color = INK, .align = Align::right});

  // 3. Facts.
  std::vector<std::string> facts;
  if (has_number) facts.push_back("Order: " + order.get("order_id").text_or_empty());
  if (order.get("invoice_date").truthy()) {
    facts.push_back("Invoice date: " + day(order.get("invoice_date")));
  } else {
    // Without an invoice date the order date is shown, or "-" when that is empty too, so the facts
    // always have a date line.
    std::string d = day(order.get("order_date"));
    facts.push_back("Order date: " + (d.empty() ? std::string("-") : d));
  }
  if (order.get("due_date").truthy() && !paid && !closed) {
    std::string due = "Due: " + day(order.get("due_date"));
    if (options.terms && !options.terms->empty()) due += " (" + *options.terms + ")";
    facts.push_back(due);
  }
  if (order.get("ship_date").truthy()) {
    std::string s = "Shipped: " + day(order.get("ship_date"));
    if (order.get("carrier").truthy()) s += " - " + order.get("carrier").text_or_empty();
    facts.push_back(s);
  }
  if (order.get("tracking_number").truthy())
    facts.push_back("Tracking: " + order.get("tracking_number").text_or_empty());
  if (order.get("payment_method").truthy()) facts.push_back("Payment: " + order.get("payment_method").text_or_empty());
  // The first fact sits 16 points below the number's baseline at TOP + 40, and each one after it
  // 12 further down.
  double y = TOP + 56;
  for (const std::string& f : facts) {
    w.doc.text(RIGHT, y, fit(f, FACT_ROOM, 9), {.size = 9, .color = SOFT, .align = Align::right});
    y += 12;
  }

  // 4. Overdue.
  const std::string today = options.today ? *options.today : clock::today();
  const Value due_date = order.get("due_date");
  // Compares ISO days as text, which sorts them by date. A due date of 2026-10-04 is overdue from
  // 2026-10-05 on, not on the day itself. Balances up to half a cent are ignored, so a rounding
  // remainder doesn't mark an order overdue.
  const bool overdue = !paid && due_date.truthy() && due_date.text_or_empty() < today &&
                       field::amount(order.get("balance_due")) > 0.005 && !closed;

  // 5. Status badge.
  const Badge badge = cancelled ? Badge{"CANCELLED", "#f8d7da", "#842029"}
                      : paid    ? Badge{"PAID", "#d1e7dd", "#0a3622"}
                      : overdue ? Badge{"OVERDUE", "#f8d7da", "#842029"}
                                : Badge{"BALANCE DUE", "#fff3cd", "#664d03"};
  // The label's width plus 8 points on either side. The box ends at the right margin, and the
  // label is centred on its middle.
  const double bw = pdfdoc::text_width(badge.label, 8, true) + 16;
  w.doc.rect(RIGHT - bw, y + 2, bw, 15, pdfdoc::Color(badge.fill));
  w.doc.text(RIGHT - bw / 2, y + 12.5, badge.label,
             {.size = 8, .bold = true, .color = badge.ink, .align = Align::center});
  // Until here y follows the right-hand side only. The head rule then goes below whichever is
  // lower, this or the seller block, so neither crosses it.
  y += 20;

  // 6. Head rule.
  w.y = std::max(below_seller, y) + 6;
  w.doc.line(LEFT, w.y, RIGHT, w.y, 1.4, INK);
  w.y += 24;

  // 7. Billed to.
  const double Y = w.y;
  const bool has_customer = customer.truthy();
  w.doc.text(LEFT, Y, "BILLED TO", {.size = 7.5, .bold = true, .color = FAINT});
  std::string name = has_customer ? customer.get("name").text_or_empty() : "";
  // The customer record's name comes first, then the name kept on the order, then the plain word
  // "Customer".
  if (name.empty() || !customer.get("name").truthy()) {
    name = order.get("customer_name").truthy() ? order.get("customer_name").text_or_empty() : "Customer";
  }
  // A long name wraps within its column, clear of the Customer ID.
  double last = Y + 15;
  // last is the baseline of the lowest line drawn so far. The first piece of the name uses its
  // starting value and later ones step down first, so the details continue under however many
  // lines the name took.
  bool first_line = true;
  for (const std::string& piece : fit_lines(name, CUSTOMER_ROOM, 11.5, true, 3)) {
    if (!first_line) last += 14;
    first_line = false;
    w.doc.text(LEFT, last, piece, {.size = 11.5, .bold = true, .color = INK});
  }
  // Gives no lines for an absent customer, but throws for a record without its city, state, postal
  // code or country field.
  std::vector<std::string> details = _address(customer);
  if (has_customer) {
    for (const char* key : {"email", "phone"})
      if (customer.get(key).truthy()) details.push_back(customer.get(key).text_or_empty());
  }
  for (const std::string& d : details) {
    last += 12;
    w.doc.text(LEFT, last, fit(d, CUSTOMER_ROOM, 9), {.size = 9, .color = SOFT});
  }
  if (has_customer) {
    const double id_room = RIGHT - ID_X;
    w.doc.text(ID_X, Y, "CUSTOMER ID", {.size = 7.5, .bold = true, .color = FAINT});
    w.doc.text(ID_X, Y + 15, fit(customer.get("customer_id").text_or_empty(), id_room, 10, true),
               {.size = 10, .bold = true, .color = INK});
    if (customer.get("tax_exempt").truthy()) {
      std::string s = "Tax-exempt";
      if (customer.get("tax_exempt_id").truthy())
        s += " - certificate " + customer.get("tax_exempt_id").text_or_empty();
      w.doc.text(ID_X, Y + 28, fit(s, id_room, 9), {.size = 9, .color = SOFT});
    }
  }
  // Only the left column is followed, as the right one ends at Y + 28 at the lowest. With a
  // one-line name and no details the table starts at Y + 15 + 22 = Y + 37, still below it.
  w.y = last + 22;

  // 8. The lines table's heading band, here and atop each page a row starts on.
  const std::function<void()> header = [&w] { heading_band(w, COLUMNS); };
  // Draws the first page's band straight away, so the rows start below it; the "No line items."
  // text sits under the same band.
  header();

  // 9. The line rows.
  const bool any_lines = lines.is_list() && !lines.as_list().empty();
  if (any_lines) {
    for (const Value& line : lines.as_list()) line_row(w, line, header);
  } else {
    w.doc.text((LEFT + RIGHT) / 2, w.y + 10, "No line items.", {.size = 9.5, .color = FAINT, .align = Align::center});
    w.y += 22;
  }

  // 10. Totals rows.
  std::vector<std::pair<std::string, std::string>> rows;
  // Amounts are turned into text here, before anything is drawn, because the number of rows
  // decides the space reserved and each amount's width limits its label.
  rows.emplace_back("Subtotal", money(order.get("subtotal")));
  if (order.get("discount").truthy()) {
    std::string label = "Discount";
    if (order.get("promo_code").truthy()) label += " (" + order.get("promo_code").text_or_empty() + ")";
    // The minus is added here, so a discount stored as 5 prints "-$5.00".
    rows.emplace_back(label, "-" + money(order.get("discount")));
  }
  // This row has no amount, which leaves its label the full 560 - 10 - 340 = 210 points.
  if (cancelled) rows.emplace_back("Cancelled: nothing is owed", "");
  if (order.get("shipping").truthy() && !cancelled) rows.emplace_back("Shipping", money(order.get("shipping")));
  if (order.get("payment_fee").truthy() && !cancelled) {
    Value label = order.get("payment_fee_label");
    rows.emplace_back(label.truthy() ? label.text_or_empty() : "Payment fee", money(order.get("payment_fee")));
  }
  const Value rate = order.get("tax_rate");
  // A rate of 0 counts as given, which truthy would miss, so the tax row still appears for it.
  // None and "" mean no rate.
  const bool has_rate = !rate.is_none() && !is(rate, "");
  if ((order.get("tax").truthy() || has_rate) && !cancelled) {
    std::string label = "Tax";
    if (has_rate) {
      double r = field::amount(rate);
      // "(exempt)" needs both a zero rate and an exempt customer. An exempt customer taxed at 8.25
      // still gets "Tax (8.25%)".
      if (r == 0 && has_customer && customer.get("tax_exempt").truthy()) {
        label += " (exempt)";
      } else {
        label += " (" + num::general(r) + "%)";
      }
    }
    rows.emplace_back(label, money(order.get("tax")));
  }

  // 11. Refunds that count: those with an amount.
  std::vector<Value> refunds;
  if (options.refunds.is_list())
    for (const Value& r : options.refunds.as_list())
      if (field::amount(r.get("amount")) != 0) refunds.push_back(r);
  const std::vector<Value> no_payments;
  // pays refers to a list and copies nothing. The empty list is a named local so that the
  // reference stays valid when there are no payments.
  const auto& pays = payments.is_list() ? static_cast<const std::vector<Value>&>(payments.as_list()) : no_payments;

  // A label of the totals block ends before its amount: the room between
  // the block's left edge and the amount's left end.
  const double x0 = 340, xv = RIGHT - 4;
  auto label_room = [&](const std::string& amount, double size) {
    // An amount 50 points wide leaves its label 560 - 50 - 10 - 340 = 160 points.
    return xv - pdfdoc::text_width(amount, size) - 10 - x0;
  };
  // A refund's label with its reason, wrapped within that room.
  std::vector<std::vector<std::string>> refund_labels;
  // Counts label lines beyond the first, since the reserve below already allows for one: a
  // three-line label adds 2.
  size_t extra_lines = 0;
  for (const Value& r : refunds) {
    std::string reason = r.get("reason").truthy() ? " - " + r.get("reason").text_or_empty() : "";
    refund_labels.push_back(
        fit_lines("Refund " + day(r.get("date")) + reason, label_room("-" + money(r.get("amount")), 9), 9, false, 3));
    extra_lines += refund_labels.back().size() - 1;
  }

  // 12. Room for the totals. A block taller than a page is drawn line by
  // line instead, each line checking for room.
  const double reserve = 22.0 * double(rows.size() + pays.size() + 2 * refunds.size() + 3) + 12.0 * double(extra_lines);
  // The reserve is generous: 22 points an entry, where a row takes 16 and a payment 14, with two
  // entries for each refund and three for the total and the balance box. Four rows and one payment
  // give 22 x 8 = 176. Without extra label lines, 31 entries (682) still fit the 688 points of a
  // page and 32 (704) do not.
  const bool split = reserve > BOTTOM - TOP;
  if (!split) w.need(reserve);
  // Does nothing when the whole block already has its room, so the steps below can ask before each
  // line in both cases.
  auto room = [&](double h) {
    if (split) w.need(h);
  };

  // 13. Totals block.
  const TextStyle label9{.size = 9, .color = SOFT}, value9{.size = 9, .color = INK, .align = Align::right};
  w.y += 10;
  for (const auto& [label, value] : rows) {
    room(16);
    w.doc.text(x0, w.y, fit(label, label_room(value, 9.5), 9.5), {.size = 9.5, .color = SOFT});
    w.doc.text(xv, w.y, value, {.size = 9.5, .color = INK, .align = Align::right});
    w.y += 16;
  }
  // The rule and the total stay together: the 8 and 18 points they move down make up the 26.
  room(26);
  w.doc.line(x0, w.y - 6, RIGHT, w.y - 6, 1.4, INK);
  w.y += 8;
  w.doc.text(x0, w.y, "Total", {.size = 12, .bold = true, .color = INK});
  w.doc.text(xv, w.y, money(order.get("order_total")), {.size = 12, .bold = true, .color = INK, .align = Align::right});
  w.y += 18;
  for (const Value& p : pays) {
    room(14);
    std::string method = p.get("method").truthy() ? " - " + p.get("method").text_or_empty() : "";
    const std::string amount = "-" + money(p.get("amount"));
    w.doc.text(x0, w.y, fit("Paid " + day(p.get("date")) + method, label_room(amount, 9), 9), label9);
    w.doc.text(xv, w.y, amount, value9);
    w.y += 14;
  }
  for (size_t k = 0; k < refunds.size(); ++k) {
    const Value& r = refunds[k];
    // A refund can print two rows: what comes off the total, then where the money went. An excess
    // one prints only the second, worded as an overpayment.
    const bool excess = r.get("excess").truthy();
    if (!excess) {
      const auto& label = refund_labels[k];
      // Asks for the whole label at once, so a reason of several lines isn't divided between
      // pages: three lines need 14 + 24 = 38 points.
      room(14 + 12.0 * double(label.size() - 1));
      w.doc.text(x0, w.y, label[0], label9);
      w.doc.text(xv, w.y, "-" + money(r.get("amount")), value9);
      for (size_t i = 1; i < label.size(); ++i) {
        w.y += 12;
        w.doc.text(x0, w.y, label[i], label9);
      }
      w.y += 14;
    }
    const Value rkind = r.get("kind");
    // An owed refund has no second row, so it shows just the deduction, and an excess one that is
    // owed shows nothing.
    if (is(rkind, "owed")) continue;
    // Only "credit" reads as store credit; other kinds, and none, read as refunded. The amount
    // carries no minus here, unlike the deduction row above.
    std::string where = is(rkind, "credit") ? (excess ? "Overpayment kept as store credit" : "Kept as store credit")
                                            : (excess ? "Overpayment refunded" : "Refunded to you");
    if (r.get("method").truthy()) where += " - " + r.get("method").text_or_empty();
    room(14);
    w.doc.text(x0, w.y, fit(where, label_room(money(r.get("amount")), 9), 9), label9);
    w.doc.text(xv, w.y, money(r.get("amount")), value9);
    w.y += 14;
  }
  room(26);
  // Starts 6 points left of the labels at 340 and is 564 - 340 + 6 = 230 wide, which ends it
  // exactly on the right margin.
  w.doc.rect(334, w.y - 4, RIGHT - 340 + 6, 20, pdfdoc::Color(paid ? "#d1e7dd" : "#fff3cd"));
  const TextStyle box{.size = 10.5, .bold = true, .color = INK};
  w.doc.text(x0, w.y + 10, paid ? "Paid in full" : "Balance due", box);
  w.doc.text(xv, w.y + 10, money(order.get("balance_due")),
             {.size = 10.5, .bold = true, .color = INK, .align = Align::right});
  // _footer starts from this y and makes its own page breaks.
  w.y += 26;

  // 14. Footer: the customer's copy never carries the program's own notes.
  _footer(w, privacy::customer_notes(order.get("notes").text_or_empty()), options.ruo);
  // Taken after the footer, the last thing drawn, so the bytes hold the complete document.
  return w.doc.bytes();
}

}  // namespace kr::docpdf
