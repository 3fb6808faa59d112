// The "Column guide" tab: what every column of every tab means, the form its
// values take or the values allowed, and an example, so that a person or an
// AI assistant can fill the workbook from other records.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kr::roundtrip {

// One row of the guide, or one column's description: tab (empty in a
// description), column, what it is, format or allowed values, example.
struct GuideRow {
  std::string tab, column, what, format, example;
};

using Descriptions = std::map<std::string, std::vector<GuideRow>>;

// One row per column of every tab, tabs in workbook order and columns in the
// tab's order; a column without a description has its row with the three
// texts empty. Vocabulary lists are read as the guide is built.
std::vector<GuideRow> column_guide();
// The descriptions of the lists, prices, lines, money, QC, COA and tax tabs,
// with those of _own_guide.
Descriptions _more_guide();
// The descriptions of the sales people's own records and the recall notices.
Descriptions _own_guide();

}  // namespace kr::roundtrip
