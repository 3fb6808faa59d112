// A small business written into the inventory workbook, every formula
// column of every keyed row holding a formula with nothing cached, so that
// a test's own cells are the only ones the reconciliation compares or
// finds typed over.
#pragma once

#include <string>

#include "exchange/importer/run.h"
#include "support/inventory_book.h"

namespace kr::importer {

inline const std::string TAB_LOTS = "Inventory (Lots)", TAB_PRODUCTS = "Product Catalog", TAB_ORDERS = "Orders",
                         TAB_LINES = "Order Lines", TAB_CUSTOMERS = "Customers", TAB_QC = "QC & Write-Offs",
                         TAB_EXPENSES = "Expenses", TAB_COA = "COA Library", TAB_MOVES = "Movement Log";

using C = kr::testing::InventoryBook::Cell;
inline const C none{};

// Every formula column of `key`'s row holds a formula that cached nothing.
inline void formulas_on(kr::testing::InventoryBook& b, const std::string& key, int row) {
  for (const auto& [tab_key, cols] : Importer::FORMULA_COLUMNS)
    if (tab_key == key)
      for (const auto& [col, label] : cols) b.set(sheet_name(key), row, col, kr::testing::text_formula("=F()"));
}

// Product ABC-1 at $10, lot L1 of 100 vials at $2 and the customer C-1.
inline void base_business(kr::testing::InventoryBook& b) {
  b.row(TAB_PRODUCTS, 4,
        {"ABC-1", "Alpha", "BPC", 5.0, std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, 10.0});
  formulas_on(b, "products", 4);
  b.cells(TAB_LOTS, 4, {{1, "L1"}, {2, "ABC-1"}, {14, 100.0}, {18, "Available"}, {21, "2026-01-05"}, {24, 2.0}});
  formulas_on(b, "lots", 4);
  b.row(TAB_CUSTOMERS, 3, {"Customer ID", "Name"});
  b.row(TAB_CUSTOMERS, 4, {"C-1", "Cora"});
}

// An order row with its formula columns filled: id, date, customer, status.
inline void order_row(kr::testing::InventoryBook& b, int row, const std::string& id, const std::string& date,
                      const std::string& customer, const std::string& status) {
  using C = kr::testing::InventoryBook::Cell;
  b.cells(TAB_ORDERS, row,
          {{1, id},
           {2, date.empty() ? C{} : C{date}},
           {3, customer.empty() ? C{} : C{customer}},
           {5, status.empty() ? C{} : C{status}}});
  formulas_on(b, "orders", row);
}

}  // namespace kr::importer
