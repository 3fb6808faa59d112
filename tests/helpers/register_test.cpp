// The helpers as page templates call them.
#include "helpers/register.h"

#include <gtest/gtest.h>

#include "tmpl/tmpl.h"

using kr::Map;
using kr::Value;

// Renders one template string on a bare environment, so that the registered names, their arguments
// and their chaining are tested along with the results. The pieces are split by bars and compared
// as a single text, including the non-breaking spaces and the true minus sign.
TEST(Register, TemplatesUseTheHouseStyle) {
  kr::tmpl::Environment env;
  kr::helpers::register_filters(env);
  Map ctx;
  ctx.set("amount", -36.05);
  ctx.set("junk", "N/A");
  ctx.set("when", "2026-11-18T14:05:09");
  // 25 vials in kits of 10 make 2 kits and 5 vials, and 12.5 a vial times 10 gives the kit price
  // of $125.00.
  ctx.set("line", Value(Map{{"quantity", 25}, {"kit_size", 10}, {"unit_price", 12.5}}));
  // The state is found under ship_to_state, and a country that means the United States is left off
  // the lines.
  ctx.set("addr", Value(Map{{"address_line1", "1 Main St"},
                            {"city", "Springfield"},
                            {"ship_to_state", "IL"},
                            {"postal_code", "62701"},
                            {"country", "usa"}}));
  std::string src =
      "{{ amount|money }}|{{ junk|money }}|{{ when|date }}|{{ when|date('day') }}|{{ line|line_qty(false) }}|"
      "{{ line|line_unit_price|money }}|{{ addr|address_lines|join(' / ') }}|{{ none|blank }}|"
      "{{ order_pill('Pending', '2026-11-18') }}|{{ stock_pill({'stock_check': '! short 2', 'lot_id': 'L'}, "
      "true).label }}";
  std::string out = env.render_string(src, ctx, nullptr, "t.html");
  EXPECT_EQ(out,
            "\u2212$36.05|\u2014|Nov\u00a018,\u00a02026,\u00a02:05\u00a0PM|Nov\u00a018,\u00a02026|2 kits + 5 vials|"
            "$125.00|1 Main St / Springfield, IL 62701|\u2014|"
            "<span class=\"pill shipped\">Shipped</span>|Sent");
}
