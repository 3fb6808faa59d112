// kr::calc, the commercial rules: plain functions over the caller's open
// database connection that work out derived figures and apply the business
// rules above the tables and v_* views. They keep no state between calls and
// never commit unless their header says so.
//
// Each part has its own header; include this one for all of them.
#pragma once

#include "core/calc_base.h"
#include "core/calc_blocked.h"
#include "core/calc_coa.h"
#include "core/calc_coa_read.h"
#include "core/calc_costs.h"
#include "core/calc_csv.h"
#include "core/calc_customers.h"
#include "core/calc_guards.h"
#include "core/calc_invoice.h"
#include "core/calc_lot_status.h"
#include "core/calc_lot_vocab.h"
#include "core/calc_money.h"
#include "core/calc_movements.h"
#include "core/calc_pick.h"
#include "core/calc_prices.h"
#include "core/calc_promo.h"
#include "core/calc_reorder.h"
#include "core/calc_ruo.h"
#include "core/calc_salestax.h"
#include "core/calc_stock_day.h"
#include "core/calc_store.h"
#include "core/calc_tax.h"
#include "core/calc_vocab.h"
