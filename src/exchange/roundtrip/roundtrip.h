// kr::roundtrip: the spreadsheet round-trip. The editable workbook's tabs
// and columns, the cell forms every comparison goes through, the column
// guide, the readers that turn an uploaded workbook or a set of CSV files
// back into rows, the rows' names and preparation, the comparison of an
// upload with the live data, the checks a row meets before and after it is
// written, the row writes, and the trial run and apply of an upload.
#pragma once

#include "exchange/roundtrip/cells.h"
#include "exchange/roundtrip/checks.h"
#include "exchange/roundtrip/csv.h"
#include "exchange/roundtrip/diff.h"
#include "exchange/roundtrip/guide.h"
#include "exchange/roundtrip/layout.h"
#include "exchange/roundtrip/names.h"
#include "exchange/roundtrip/prepare.h"
#include "exchange/roundtrip/refunds.h"
#include "exchange/roundtrip/rows.h"
#include "exchange/roundtrip/run.h"
#include "exchange/roundtrip/stock.h"
#include "exchange/roundtrip/tables.h"
#include "exchange/roundtrip/whose.h"
#include "exchange/roundtrip/workbook.h"
#include "exchange/roundtrip/writes.h"
