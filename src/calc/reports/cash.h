// The cash-basis figures: what money moved in a window, by the day it moved
// (a payment's date, a refund's own day else its order's), never by order
// date. Store credit spent is not cash. Nothing here writes.
#pragma once

#include "calc/reports/report.h"

namespace kr::calc {

// Payments other than store credit, less refunds handed back as money
// (kind neither "owed" nor "credit"; a refund with no kind moves nothing).
// Payments on cancelled orders count until they are handed back.
double cash_received(db::Connection& conn, const Window& w = {});

// The sales part of that money: each payment and money refund at its
// order's share of sales (no tax; no shipping unless shipping is revenue;
// nothing for a cancelled order), plus credit from cancelled orders spent in
// the window.
double cash_sales(db::Connection& conn, const Window& w = {});

// Store credit spent in the window on orders that are not cancelled,
// hand-given credit included.
double store_credit_used(db::Connection& conn, const Window& w = {});

// The SQL expression of a v_order row `o`'s share of sales for the shipping
// setting: (product sales + payment fee [+ shipping]) / total, at most 1,
// and 0 for a cancelled order or a total of 0 or less.
SqlFragment sales_share(bool shipping_in);

// Credit that came from cancelled orders, counted as it is spent, at the
// spending order's `share`. Per customer that credit is spent first, up to
// what had come in by the spend's day; spends before the window use it up
// without counting. One statement when no such credit exists, else one
// ordered pass over the store-credit payments.
double _cancelled_credit_spent(db::Connection& conn, const SqlFragment& share, const Window& w = {});

}  // namespace kr::calc
