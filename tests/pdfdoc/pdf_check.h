// An own reading of a written PDF's structure, independent of the writer:
// the header, every cross-reference entry against its object, startxref,
// the trailer, and each object's body; and the tools that read PDFs.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>

#include "support/testing.h"

namespace kr::pdftest {

struct Parsed {
  std::map<int, std::string> objects;  // number -> body (between "N 0 obj\n" and "\nendobj\n")
  std::string trailer;                 // the trailer dictionary
};

// Checks the byte layout and fails the test on any fault.
inline Parsed parse(const std::string& pdf) {
  Parsed p;
  EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  size_t sx = pdf.rfind("startxref\n");
  EXPECT_NE(sx, std::string::npos);
  if (sx == std::string::npos) return p;
  size_t xref = std::stoul(pdf.substr(sx + 10));
  EXPECT_EQ(pdf.substr(sx + 10 + std::to_string(xref).size()), "\n%%EOF\n");
  EXPECT_EQ(pdf.substr(xref, 7), "xref\n0 ");
  size_t at = xref + 7;
  size_t count = std::stoul(pdf.substr(at));
  at = pdf.find('\n', at) + 1;
  EXPECT_EQ(pdf.substr(at, 20), "0000000000 65535 f \n");
  at += 20;
  for (size_t k = 1; k < count; ++k, at += 20) {
    std::string entry = pdf.substr(at, 20);
    EXPECT_EQ(entry.substr(10), " 00000 n \n") << "entry " << k;
    size_t off = std::stoul(entry.substr(0, 10));
    std::string head = std::to_string(k) + " 0 obj\n";
    EXPECT_EQ(pdf.substr(off, head.size()), head) << "entry " << k << " points at the wrong place";
    size_t end = pdf.find("\nendobj\n", off);
    // A stream's data may hold any bytes: its object ends after "endstream".
    if (pdf.substr(off, end - off).find("\nstream\n") != std::string::npos)
      end = pdf.find("\nendstream\nendobj\n", off) + 10;
    p.objects[int(k)] = pdf.substr(off + head.size(), end - off - head.size());
  }
  EXPECT_EQ(pdf.substr(at, 8), "trailer\n");
  p.trailer = pdf.substr(at + 8, pdf.find('\n', at + 8) - at - 8);
  EXPECT_EQ(pdf.find("\nstartxref\n", at), pdf.find('\n', at + 8));
  return p;
}

// The data of a stream object's body, and its inflated form.
inline std::string stream_data(const std::string& body) {
  size_t s = body.find("\nstream\n");
  size_t e = body.rfind("\nendstream");
  if (s == std::string::npos || e == std::string::npos) return {};
  return body.substr(s + 8, e - s - 8);
}
inline std::string inflate(const std::string& z) {
  std::string out(1 << 20, '\0');
  uLongf n = out.size();
  int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.data()), z.size());
  EXPECT_EQ(rc, Z_OK);
  out.resize(rc == Z_OK ? n : 0);
  return out;
}

// Runs a command on `pdf` written to a temporary file.
inline testing::RunResult on_file(const std::string& pdf, const std::string& command_before_path,
                                  const std::string& after = "") {
  testing::TempDir dir;
  testing::write_file(dir / "doc.pdf", pdf);
  return testing::run(command_before_path + " '" + (dir / "doc.pdf").string() + "' " + after + " 2>&1");
}

}  // namespace kr::pdftest
