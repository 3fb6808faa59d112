// The image loader and the upload check on any bytes: an admin's upload
// reaches both, so neither may crash, read past the data, hang or allocate
// without bound, whatever the file says about itself.
#include <string_view>

#include "pdfdoc/image.h"
#include "targets.h"

namespace kr::fuzz {

int image(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    pdfdoc::ImagePtr img = pdfdoc::load_image(bytes);
    // What the writer reads of a record must hold together.
    if (img->smask && (img->smask->width != img->width || img->smask->height != img->height)) __builtin_trap();
  } catch (const pdfdoc::ImageError&) {
  } catch (const pdfdoc::ImageDamaged&) {
  }
  try {
    pdfdoc::check_image(bytes);
  } catch (const pdfdoc::ImageError&) {
  } catch (const pdfdoc::ImageDamaged&) {
  }
  return 0;
}

}  // namespace kr::fuzz
