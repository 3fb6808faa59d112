// Small PDF files that unpack to far more than they hold, for the tests of
// the reading bounds: a stream of one short unit repeated, deflated as it is
// made, so that hundreds of megabytes never sit in the test's memory.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "raw_pdf.h"

namespace kr::coatest {

// `head`, then `unit` repeated until `total` bytes, then `tail`, deflated.
inline std::string deflated(const std::string& head, const std::string& unit, size_t total, const std::string& tail) {
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit");
  std::string out;
  std::vector<unsigned char> buf(1 << 16);
  auto feed = [&](const std::string& bytes, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
  };
  feed(head, Z_NO_FLUSH);
  std::string block;
  while (block.size() + unit.size() <= (1 << 16)) block += unit;
  for (size_t made = 0; made < total; made += block.size()) feed(block, Z_NO_FLUSH);
  feed(tail, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// A one-page PDF (Helvetica as /F1) whose page content is `content`,
// deflated already; with `form` (deflated too), the page may draw it as the
// form XObject /X0.
inline std::string one_page_pdf(const std::string& content, const std::string& form = "") {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >>" +
          std::string(form.empty() ? "" : " /XObject << /X0 6 0 R >>") + " >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Length " + std::to_string(content.size()) + " /Filter /FlateDecode >>\nstream\n" + content + "\nendstream"};
  if (!form.empty())
    objects.push_back("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Length " + std::to_string(form.size()) +
                      " /Filter /FlateDecode >>\nstream\n" + form + "\nendstream");
  return pdf_file(objects);
}

// A page of one text operator repeated until its content inflates to
// `total` bytes (400 MiB: a file of about 600 KB).
inline std::string inflating_pdf(size_t total) {
  return one_page_pdf(deflated("BT /F1 12 Tf 72 700 Td\n", "(A) Tj\n", total, "ET\n"));
}

}  // namespace kr::coatest
