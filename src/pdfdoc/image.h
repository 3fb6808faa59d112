// Images for PDF pages: the record the document writer embeds, and the
// loader that makes one from a JPEG or PNG file.
//
// A JPEG goes into the PDF whole and a grey or RGB PNG keeps its compressed
// data, since PDF readers decode both; only palette images, images with an
// alpha channel and images with a transparent colour are decoded here, their
// alpha becoming a separate soft-mask image.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kr::pdfdoc {

// An image ready to embed. Never changed once made and compared by identity
// only (hold it by ImagePtr): the writer stores each distinct record once
// per file however often it is drawn, and one record may be drawn in any
// number of documents, on any thread.
class Image {
 public:
  // Stores the values unchecked. `entries` are image-dictionary entries in
  // PDF syntax (colour space, bits per component, filter and parameters),
  // without leading or trailing blanks; `data` is the stream exactly as it is
  // to be stored; `smask` is the alpha channel as a greyscale image, or null.
  Image(uint32_t width, uint32_t height, std::string entries, std::string data,
        std::shared_ptr<const Image> smask = nullptr);
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  const uint32_t width;
  const uint32_t height;
  const std::string entries;
  const std::string data;
  const std::shared_ptr<const Image> smask;
};
using ImagePtr = std::shared_ptr<const Image>;

// An image that can't go in a PDF: not JPEG or PNG, an unreadable JPEG, a
// PNG other than 8-bit non-interlaced, or a width or height of 0. A document
// asked to show one is made without it.
class ImageError : public std::invalid_argument {
 public:
  explicit ImageError(const std::string& message) : std::invalid_argument(message) {}
};

// An image file whose data is damaged (or too large to decode here): never
// reported as ImageError.
class ImageDamaged : public kr::Error {
 public:
  explicit ImageDamaged(const std::string& message) : kr::Error(message) {}
};

// The most pixels an image may have where it must be decoded.
inline constexpr uint64_t MAX_PIXELS = 40'000'000;

// The record of a JPEG or 8-bit non-interlaced PNG file. Reads only what it
// needs: a JPEG's frame header, a PNG's chunks; decodes a PNG only when it
// has a palette, an alpha channel or a transparent colour. Throws ImageError
// or ImageDamaged; never reads past `data`.
ImagePtr load_image(std::string_view data);

// The check for an uploaded image: load_image, then the whole image decoded
// (a JPEG to its end, every PNG's data inflated and unfiltered, chunk
// checksums included), so damage shows now rather than in a reader later.
// Throws ImageError for what load_image refuses and ImageDamaged for damage.
void check_image(std::string_view data);

}  // namespace kr::pdfdoc
