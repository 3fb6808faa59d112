// A certificate the COA read tests make with the program's own PDF writer:
// a lab's name as its first words, a header block, two table rows with
// their cells set apart and a sign-off, in a size a scan of it can still
// be read at.
#pragma once

#include <string>
#include <vector>

#include "pdfdoc/document.h"

namespace kr::integration {

inline std::string coa_certificate_pdf() {
  pdfdoc::Document doc;
  doc.page();
  const pdfdoc::TextStyle style{.size = 14};
  double y = 80;
  auto line = [&](const std::vector<std::string>& cells) {
    const double columns[] = {72, 300, 450};
    for (size_t i = 0; i < cells.size(); ++i) doc.text(columns[i], y, cells[i], style);
    y += 30;
  };
  line({"Acme Testing Labs"});
  line({"Certificate of Analysis"});
  line({"Report ID: QA-240117"});
  line({"Lot Number: 2404-117B"});
  line({"Date Reported: 03/04/2025"});
  line({"Expiry: 01/15/27"});
  line({"Product Name: BPC-157 5mg"});
  line({"HPLC Purity", "99.31"});
  line({"Bacterial Endotoxins", "0.42 EU/mg", "Pass"});
  line({"Approved by: Jane Smith"});
  line({"Overall result: Pass"});
  return doc.bytes();
}

}  // namespace kr::integration
