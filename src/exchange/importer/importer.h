// kr::importer: the earlier inventory workbook brought in once. Its layout
// and tables (layout.h), the cell readers (cells.h), the workbook held from
// one read (book.h) and the Importer with its run and tab loaders (run.h).
#pragma once

#include "exchange/importer/book.h"
#include "exchange/importer/cells.h"
#include "exchange/importer/findings.h"
#include "exchange/importer/layout.h"
#include "exchange/importer/run.h"
