// kestrum-dev qr: the program's own QR codes.
//
//   qr svg TEXT [MODULE [BORDER]]   the SVG, byte for byte (no final newline)
//   qr grid TEXT                    the grid, one row a line, '#' dark, '.' light
//
// TEXT "-" reads the text from standard input, as it is. A text too long
// prints "too long for a QR code here" and exits 1.
#include "qr/qr.h"

#include <iostream>
#include <iterator>

#include "dev.h"
#include "fixtures.h"

namespace qr_verbs {

namespace {

std::string text_of(const std::string& arg) {
  if (arg != "-") return arg;
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

int run(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  const std::string text = text_of(a[1]);
  if (a[0] == "svg" && a.size() <= 4) {
    const int module = a.size() > 2 ? std::stoi(a[2]) : 6;
    const int border = a.size() > 3 ? std::stoi(a[3]) : 4;
    std::cout << kr::qr::svg(text, module, border);
    return 0;
  }
  if (a[0] == "grid" && a.size() == 2) {
    for (const auto& row : kr::qr::matrix(text)) {
      for (bool dark : row) std::cout << (dark ? '#' : '.');
      std::cout << "\n";
    }
    return 0;
  }
  return 2;
}

int qr_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("qr", "svg TEXT [MODULE [BORDER]]\ngrid TEXT", qr_cmd, "svg", "grid");

}  // namespace

}  // namespace qr_verbs
