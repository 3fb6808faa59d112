// The page filters and globals, registered on a template environment.
#include "helpers/register.h"

#include "helpers/helpers.h"
#include "helpers/looking.h"
#include "helpers/pills.h"
#include "helpers/toolkit.h"
#include "tmpl/tmpl.h"

namespace kr::helpers {

namespace {

using F1 = Value (*)(const Value&);

// For filters that already return a Value, so the result passes through unchanged.
Function one(F1 f) {
  return [f](Args& a) { return f(a.get(0, "value")); };
}
// For filters that return a plain type, such as text; the explicit Value(...) turns the result
// into what the engine takes.
template <class Fn>
Function as_text(Fn f) {
  return [f](Args& a) { return Value(f(a.get(0, "value"))); };
}
// A filter whose text depends on the person looking: the page's viewer.
template <class Fn>
Function for_viewer(Fn f) {
  // viewer_in(a) runs at each call, not at registration, so the one registered filter can serve
  // pages drawn for different people.
  return [f](Args& a) { return Value(f(a.get(0, "value"), viewer_in(a))); };
}

}  // namespace

void register_filters(tmpl::Environment& env) {
  env.add_filter("contact_link",
                 [](Args& a) { return Value(contact_link(a.get(0, "value"), a.get(1, "app_key").str())); });
  env.add_filter("money", for_viewer(f_money));
  env.add_filter("money0", for_viewer(f_money0));
  env.add_filter("pct", as_text(f_pct));
  env.add_filter("qty", as_text(f_qty));
  // vials defaults to true, so a template that names no argument gets the same result as one
  // passing true.
  env.add_filter("line_qty",
                 [](Args& a) { return Value(f_line_qty(a.get(0, "line"), a.get(1, "vials", true).truthy())); });
  env.add_filter("line_units", as_text(f_line_units));
  // Without an argument the price is read from unit_price; a template can name another field of
  // the line instead.
  env.add_filter("line_unit_price", [](Args& a) {
    Value field = a.get(1, "field", "unit_price");
    return f_line_unit_price(a.get(0, "line"), field.str());
  });
  env.add_filter("blank", one(f_blank));
  env.add_filter("box_money", one(f_box_money));
  env.add_filter("code_terms", for_viewer(f_code_terms));
  env.add_filter("bytes", as_text(f_bytes));
  env.add_filter("customer_notes", one(_customer_notes_filter));
  env.add_filter("address_lines", [](Args& a) { return Value(f_address_lines(a.get(0, "value"))); });
  env.add_filter("keepunits", one(f_keepunits));
  // date and longdate run the same code and pass on the template's style, or "" when it gives
  // none; shortdate below fixes the style to "short" and reads no argument.
  env.add_filter("date", [](Args& a) { return f_date(a.get(0, "value"), a.get(1, "style", "").str()); });
  env.add_filter("longdate", [](Args& a) { return f_date(a.get(0, "value"), a.get(1, "style", "").str()); });
  env.add_filter("shortdate", [](Args& a) { return f_date(a.get(0, "value"), "short"); });
  env.add_filter("dayname", one(f_dayname));
  env.add_filter("weblink", as_text(f_weblink));
  env.add_filter("flag_label", one(f_flag_label));

  // A global is a value the template looks up by name and then calls, so the Function is wrapped
  // in a Value, unlike the filters above.
  env.add_global(
      "order_state",
      Value(Function([](Args& a) { return Value(order_state(a.get(0, "status"), a.get(1, "ship_date"))); })));
  env.add_global("order_pill",
                 Value(Function([](Args& a) { return order_pill(a.get(0, "status"), a.get(1, "ship_date")); })));
  // sent defaults to false. states is meant to be an answer of lot_states, which the template
  // fetches once and hands to each line's pill.
  env.add_global("stock_pill", Value(Function([](Args& a) {
                   return Value(stock_pill(a.get(0, "line"), a.get(1, "sent", false).truthy(), a.get(2, "states")));
                 })));
}

}  // namespace kr::helpers
