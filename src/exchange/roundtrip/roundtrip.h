// kr::roundtrip: the spreadsheet round-trip's reading half. The editable
// workbook's tabs and columns, the cell forms every comparison goes
// through, the column guide, and the readers that turn an uploaded workbook
// or a set of CSV files back into rows.
#pragma once

#include "exchange/roundtrip/cells.h"
#include "exchange/roundtrip/csv.h"
#include "exchange/roundtrip/guide.h"
#include "exchange/roundtrip/layout.h"
#include "exchange/roundtrip/rows.h"
#include "exchange/roundtrip/tables.h"
#include "exchange/roundtrip/workbook.h"
