// Hands the page helpers to the template engine.
#pragma once

namespace kr::tmpl {
class Environment;
}

namespace kr::helpers {

// Registers every display filter (money, money0, pct, qty, line_qty,
// line_units, line_unit_price, blank, box_money, code_terms, bytes, customer_notes,
// address_lines, keepunits, date, longdate, shortdate, dayname, weblink,
// flag_label) and the globals order_state, order_pill and stock_pill. money, money0 and
// code_terms show what the page's viewer may see (helpers/looking.h). Call
// once, before the environment's first render. lot_states needs the
// request's database connection and is added with the page context
// (page_context/context.h).
void register_filters(tmpl::Environment& env);

}  // namespace kr::helpers
