// Reading a QR code back with zbar, an independent decoder.
#pragma once

#include <zbar.h>

#include <string>
#include <vector>

namespace kr::testing {

// The texts zbar finds in a grid drawn 4 pixels a module with a quiet zone
// of 4 modules.
inline std::vector<std::string> zbar_decode(const std::vector<std::vector<bool>>& grid) {
  const int scale = 4, quiet = 4;
  const int side = (static_cast<int>(grid.size()) + 2 * quiet) * scale;
  std::vector<unsigned char> pixels(static_cast<size_t>(side * side), 255);
  for (size_t y = 0; y < grid.size(); ++y)
    for (size_t x = 0; x < grid[y].size(); ++x)
      if (grid[y][x])
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx)
            pixels[static_cast<size_t>((static_cast<int>(y) + quiet) * scale + dy) * static_cast<size_t>(side) +
                   static_cast<size_t>((static_cast<int>(x) + quiet) * scale + dx)] = 0;
  zbar::ImageScanner scanner;
  scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  // The bytes as encoded: without it zbar guesses a character set and may
  // read UTF-8 as Shift-JIS.
  scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
  zbar::Image image(static_cast<unsigned>(side), static_cast<unsigned>(side), "Y800", pixels.data(), pixels.size());
  scanner.scan(image);
  std::vector<std::string> found;
  for (auto sym = image.symbol_begin(); sym != image.symbol_end(); ++sym) found.push_back(sym->get_data());
  image.set_data(nullptr, 0);
  return found;
}

// The grid an SVG of the program draws: its unit squares "M{x},{y}h1v1h-1z"
// back on a grid of the view box's size, less `border` on every side.
inline std::vector<std::vector<bool>> grid_of_svg(const std::string& svg, int border) {
  const auto vb = svg.find("viewBox=\"0 0 ");
  const int n = std::stoi(svg.substr(vb + 13)) - 2 * border;
  std::vector<std::vector<bool>> grid(static_cast<size_t>(n), std::vector<bool>(static_cast<size_t>(n), false));
  const auto d = svg.find(" d=\"");
  size_t at = d + 4;
  while (svg[at] == 'M') {
    size_t comma = svg.find(',', at);
    size_t h = svg.find('h', comma);
    const int x = std::stoi(svg.substr(at + 1, comma - at - 1)) - border;
    const int y = std::stoi(svg.substr(comma + 1, h - comma - 1)) - border;
    grid.at(static_cast<size_t>(y)).at(static_cast<size_t>(x)) = true;
    at = svg.find('z', h) + 1;
  }
  return grid;
}

}  // namespace kr::testing
