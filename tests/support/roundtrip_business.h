// A small business for the round-trip's row checks, made by plain inserts
// into a database init_db made. Call it with the clock pinned (the tests pin
// 2026-03-01 at noon); every date it writes is fixed text.
//
//   customers   C1 (the business's), C-REP (the sales person's own record),
//               C-SAM (one of the sales person's customers), C-NONE unused
//   products    VIAL-A, TEST-SVC (the testing service), NFS-1 (not for sale)
//   lots        LA, LB (VIAL-A, 10 in, Available), LH (VIAL-A, Hold),
//               LN (NFS-1), BATCH (VIAL-A, 20 in) split into BATCH-S1 (the
//               business's stock Sam holds: 4 moved out) and BATCH-P1 (what
//               Sam bought up front: 2 moved out); a split lot holds what was
//               moved to it as its vials received
//   sales       1 "Sam Rep": customer C-REP, code SAMCODE, on commission
//   orders      ORD-1 (C1, sent 2026-02-01): LA x5, TEST-SVC x1, VIAL-A x2
//               with no lot; paid 50.00. ORD-2 (C1, unsent): LB x3 at 10.00.
//               ORD-S (Sam's, C-SAM, Pending, unsent): BATCH-S1 x1.
//               ORD-X (no customer, paid 20).
//   price list  1 "Wholesale"
#pragma once

#include "db/connection.h"
#include "support/fixture.h"

namespace kr::testing {

inline void roundtrip_business(db::Connection& c) {
  c.executescript(R"(
    INSERT INTO customers (customer_id, name) VALUES ('C1', 'Ann Buyer'), ('C-REP', 'Sam Rep'), ('C-NONE', 'Nobody');
    INSERT INTO sales_people (id, name, customer_id, promo_code, money_mode) VALUES (1, 'Sam Rep', 'C-REP', 'SAMCODE', 'commission');
    INSERT INTO customers (customer_id, name, sales_person_id) VALUES ('C-SAM', 'Sam''s buyer', 1);
    INSERT INTO products (sku, product_name) VALUES ('VIAL-A', 'Vial A');
    INSERT INTO products (sku, product_name, product_type) VALUES ('TEST-SVC', 'Lab test', 'Testing service');
    INSERT INTO products (sku, product_name, not_for_sale) VALUES ('NFS-1', 'Old stock', 1);
    INSERT INTO price_lists (id, name) VALUES (1, 'Wholesale');
    INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES
      ('LA', 'VIAL-A', 10, 'Available', '2026-01-10'), ('LB', 'VIAL-A', 10, 'Available', '2026-01-10'),
      ('LH', 'VIAL-A', 10, 'Hold', '2026-01-10'), ('LN', 'NFS-1', 10, 'Available', '2026-01-10'),
      ('BATCH', 'VIAL-A', 20, 'Available', '2026-01-10');
    INSERT INTO lots (lot_id, sku, vials_received, status, holder, parent_lot_id, owned_by_holder) VALUES
      ('BATCH-S1', 'VIAL-A', 4, 'Available', 1, 'BATCH', 0), ('BATCH-P1', 'VIAL-A', 2, 'Available', 1, 'BATCH', 1);
    INSERT INTO stock_moves (date, kind, from_lot, to_lot, sales_person_id, vials, money_mode) VALUES
      ('2026-01-15', 'out', 'BATCH', 'BATCH-S1', 1, 4, 'commission'),
      ('2026-01-15', 'out', 'BATCH', 'BATCH-P1', 1, 2, 'upfront');
    INSERT INTO orders (order_id, order_date, customer_id, status, ship_date) VALUES
      ('ORD-1', '2026-01-20', 'C1', 'Shipped', '2026-02-01'), ('ORD-2', '2026-02-20', 'C1', 'Pending', NULL),
      ('ORD-X', '2026-02-21', NULL, 'Pending', NULL);
    INSERT INTO orders (order_id, order_date, customer_id, status, sales_person_id) VALUES
      ('ORD-S', '2026-02-22', 'C-SAM', 'Pending', 1);
    INSERT INTO order_lines (id, order_id, seq, sku, lot_id, quantity) VALUES
      (1, 'ORD-1', 1, 'VIAL-A', 'LA', 5), (2, 'ORD-1', 2, 'TEST-SVC', NULL, 1), (3, 'ORD-1', 3, 'VIAL-A', NULL, 2),
      (4, 'ORD-2', 1, 'VIAL-A', 'LB', 3), (5, 'ORD-S', 1, 'VIAL-A', 'BATCH-S1', 1);
    UPDATE order_lines SET price_override = 10 WHERE id = 4;
    INSERT INTO payments (id, order_id, date, amount, method) VALUES
      (1, 'ORD-1', '2026-02-01', 50.00, 'Card'), (2, 'ORD-X', '2026-02-21', 20, 'Card');
  )");
  c.commit();
}

}  // namespace kr::testing
