// load_image: recognising the file, the JPEG marker walk and the PNG record.
#include "pdfdoc/image.h"

#include "pdfdoc/internal/flate.h"
#include "pdfdoc/internal/png.h"
#include "pdfdoc/text.h"

namespace kr::pdfdoc {

Image::Image(uint32_t width, uint32_t height, std::string entries, std::string data, std::shared_ptr<const Image> smask)
    : width(width), height(height), entries(std::move(entries)), data(std::move(data)), smask(std::move(smask)) {}

namespace {

using internal::PngChunks;

const char* const GREY_FLATE = "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode";

unsigned be16(const unsigned char* p) { return (unsigned(p[0]) << 8) | p[1]; }

void refuse_empty(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) throw ImageError("unreadable image");
}

// Only the first frame header is read: the reader decodes the rest.
ImagePtr jpeg(std::string_view data) {
  const auto* d = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  size_t i = 2;
  // At least ten bytes from i on: a frame header's fields up to its
  // component count.
  while (i + 9 < n) {
    if (d[i] != 0xFF) {
      ++i;
      continue;
    }
    unsigned m = d[i + 1];
    if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
      uint32_t height = be16(d + i + 5);
      uint32_t width = be16(d + i + 7);
      const char* space = d[i + 9] == 1   ? "/DeviceGray"
                          : d[i + 9] == 3 ? "/DeviceRGB"
                          : d[i + 9] == 4 ? "/DeviceCMYK"
                                          : nullptr;
      if (!space) break;
      refuse_empty(width, height);
      std::string entries = std::string("/ColorSpace ") + space + " /BitsPerComponent 8 /Filter /DCTDecode";
      // Four-component JPEGs are stored inverted by the programs that make
      // them, whatever their application segments say.
      if (d[i + 9] == 4) entries += " /Decode [1 0 1 0 1 0 1 0]";
      return std::make_shared<const Image>(width, height, std::move(entries), std::string(data));
    }
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      i += 2;
    } else {
      i += 2 + be16(d + i + 2);
    }
  }
  throw ImageError("unreadable JPEG");
}

std::string joined(const std::vector<std::string_view>& pieces) {
  size_t total = 0;
  for (auto p : pieces) total += p.size();
  std::string out;
  out.reserve(total);
  for (auto p : pieces) out.append(p);
  return out;
}

ImagePtr mask(const PngChunks& png, std::string alpha_deflated) {
  return std::make_shared<const Image>(png.width, png.height, GREY_FLATE, std::move(alpha_deflated));
}

// The transparent colour of a grey or RGB image (tRNS holds 16-bit samples),
// or an empty text when the chunk doesn't hold one an 8-bit image can match.
std::string colour_key(const PngChunks& png, unsigned channels) {
  if (png.trns.size() < 2 * channels) return {};
  std::string key;
  for (unsigned c = 0; c < channels; ++c) {
    unsigned v = be16(reinterpret_cast<const unsigned char*>(png.trns.data()) + 2 * c);
    if (v > 255) return {};
    key.push_back(char(v));
  }
  return key;
}

ImagePtr png(std::string_view data) {
  PngChunks png = internal::walk_png(data);
  unsigned channels = internal::png_channels(png.color_type);
  if (png.depth != 8 || png.interlace != 0 || channels == 0)
    throw ImageError("only 8-bit, non-interlaced PNG images can go in a PDF");
  refuse_empty(png.width, png.height);
  const uint8_t type = png.color_type;
  const std::string columns = std::to_string(png.width);

  if ((type == 0 || type == 2) && png.trns.empty()) {
    // The reader's PNG predictor undoes the row filters: the data goes in
    // compressed as it is.
    std::string entries = std::string("/ColorSpace ") + (type == 0 ? "/DeviceGray" : "/DeviceRGB") +
                          " /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors " +
                          std::to_string(channels) + " /BitsPerComponent 8 /Columns " + columns + " >>";
    return std::make_shared<const Image>(png.width, png.height, std::move(entries), joined(png.idat));
  }

  internal::Deflater colour, alpha;
  bool has_alpha = false;
  std::string entries;
  if (type == 3) {
    // One index byte per pixel; tRNS gives the alpha of the first indices.
    has_alpha = !png.trns.empty();
    std::string_view trns = png.trns;
    std::vector<uint8_t> arow;
    internal::decode_rows(png, 1, [&](const uint8_t* row, size_t len) {
      colour.add(row, len);
      if (!has_alpha) return;
      arow.resize(len);
      for (size_t i = 0; i < len; ++i) arow[i] = row[i] < trns.size() ? uint8_t(trns[row[i]]) : 255;
      alpha.add(arow.data(), len);
    });
    long hival = long(png.plte.size() / 3) - 1;
    entries = "/ColorSpace [/Indexed /DeviceRGB " + std::to_string(hival) + " " + pdf_str(png.plte) +
              "] /BitsPerComponent 8 /Filter /FlateDecode";
  } else if (type == 4 || type == 6) {
    // The last sample of each pixel is its alpha.
    has_alpha = true;
    const unsigned cc = channels - 1;
    std::vector<uint8_t> crow, arow;
    internal::decode_rows(png, channels, [&](const uint8_t* row, size_t len) {
      size_t px = len / channels;
      crow.resize(px * cc);
      arow.resize(px);
      for (size_t i = 0; i < px; ++i) {
        for (unsigned c = 0; c < cc; ++c) crow[i * cc + c] = row[i * channels + c];
        arow[i] = row[i * channels + cc];
      }
      colour.add(crow.data(), crow.size());
      alpha.add(arow.data(), arow.size());
    });
    entries = std::string("/ColorSpace ") + (type == 4 ? "/DeviceGray" : "/DeviceRGB") +
              " /BitsPerComponent 8 /Filter /FlateDecode";
  } else {
    // Grey or RGB with a transparent colour: pixels of exactly that colour
    // become transparent through a soft mask.
    const std::string key = colour_key(png, channels);
    has_alpha = !key.empty();
    std::vector<uint8_t> arow;
    internal::decode_rows(png, channels, [&](const uint8_t* row, size_t len) {
      colour.add(row, len);
      if (!has_alpha) return;
      size_t px = len / channels;
      arow.resize(px);
      for (size_t i = 0; i < px; ++i)
        arow[i] = std::string_view(reinterpret_cast<const char*>(row) + i * channels, channels) == key ? 0 : 255;
      alpha.add(arow.data(), px);
    });
    entries = std::string("/ColorSpace ") + (type == 0 ? "/DeviceGray" : "/DeviceRGB") +
              " /BitsPerComponent 8 /Filter /FlateDecode";
  }
  ImagePtr smask = has_alpha ? mask(png, alpha.finish()) : nullptr;
  return std::make_shared<const Image>(png.width, png.height, std::move(entries), colour.finish(), std::move(smask));
}

}  // namespace

ImagePtr load_image(std::string_view data) {
  static constexpr std::string_view PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);
  if (data.size() >= 2 && uint8_t(data[0]) == 0xFF && uint8_t(data[1]) == 0xD8) return jpeg(data);
  if (data.substr(0, 8) == PNG_SIGNATURE) return png(data);
  throw ImageError("only JPEG and PNG images can go in a PDF");
}

}  // namespace kr::pdfdoc
