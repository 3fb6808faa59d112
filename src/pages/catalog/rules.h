// The product form rules every posted product form passes before a product
// is created or saved, applied in this order on the form projected onto
// the stored product columns (db::clean of "products"):
//   values = _not_for_sale(_typed_amounts(values), form);
//   problem = _auto_name(values, form), else _product_problem(values).
// A problem refuses the save; its text is ready to show as an error.
#pragma once

#include <optional>
#include <string>

#include "core/value.h"

namespace kr::web {
class MultiDict;
}

namespace kr::pages::catalog {

// The money boxes (retail price, kit price, cost per vial) typed as amounts
// ("$1,250.50") become their numbers, in place; text that isn't an amount
// stays for _product_problem to refuse.
Map& _typed_amounts(Map& values);

// Completes the values in place and returns them: the "Not for resale" and
// "Don't reorder" boxes (when the form showed them: not_for_sale_shown),
// the sell unit (kit or either, anything else vial) and, for a product sold
// in kits whose retail-price box came blank, the retail price
// worked out from the kit price: kit price / kit size (blank or 0 reads
// 10, cut toward zero), rounded to 6 places. A kit size that cuts to 0
// works nothing out: the kit-size rule then refuses the form.
Map& _not_for_sale(Map& values, const web::MultiDict& form);

// With the automatic-name box ticked (auto_name "1"), names the product
// from the posted compound and strength ("Enter the peptide / compound..."
// when there is no compound); otherwise insists on a typed name when the
// form has a name box. None when all is well.
std::optional<std::string> _auto_name(Map& values, const web::MultiDict& form);

// The first price, cost or kit-size problem of the values, worded in the
// business's count word; none when there is none.
std::optional<std::string> _product_problem(const Map& values);

}  // namespace kr::pages::catalog
