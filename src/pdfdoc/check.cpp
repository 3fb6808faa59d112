// check_image: an uploaded image decoded in full, once, so that damage is
// found when the file arrives. Documents never decode a JPEG or inflate a
// passthrough PNG; this is the only place that does.
#include <csetjmp>
#include <cstdlib>
#include <new>
#include <string>

// libjpeg's headers use FILE and size_t without including their headers.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "pdfdoc/image.h"
#include "pdfdoc/internal/png.h"

namespace kr::pdfdoc {

namespace {

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool damaged_warning = false;
  char message[JMSG_LENGTH_MAX] = {};
  JSAMPLE* row = nullptr;  // here rather than on the stack: longjmp keeps it
};

void on_error(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// Warnings are how libjpeg reports corrupt or truncated data (it fills in
// the rest and goes on); only the two about unusual but sound headers pass.
void on_message(j_common_ptr cinfo, int level) {
  auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
  if (level == -1 && cinfo->err->msg_code != JWRN_JFIF_MAJOR && cinfo->err->msg_code != JWRN_ADOBE_XFORM &&
      !e->damaged_warning) {
    e->damaged_warning = true;
    (*cinfo->err->format_message)(cinfo, e->message);
  }
}

void quiet(j_common_ptr) {}

enum class JpegResult { sound, damaged, too_large };

// Decodes every scanline; on damage `err.message` holds libjpeg's account of
// it. No C++ object with a destructor lives between setjmp and longjmp.
JpegResult decode_jpeg(std::string_view data, JpegErrors& err) {
  jpeg_decompress_struct cinfo;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  err.mgr.emit_message = on_message;
  err.mgr.output_message = quiet;
  if (setjmp(err.jump)) {
    std::free(err.row);
    err.row = nullptr;
    jpeg_destroy_decompress(&cinfo);
    return JpegResult::damaged;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (uint64_t(cinfo.image_width) * cinfo.image_height > MAX_PIXELS) {
    jpeg_destroy_decompress(&cinfo);
    return JpegResult::too_large;
  }
  jpeg_start_decompress(&cinfo);
  err.row = static_cast<JSAMPLE*>(std::malloc(size_t(cinfo.output_width) * cinfo.output_components));
  if (!err.row) {
    jpeg_destroy_decompress(&cinfo);
    throw std::bad_alloc();
  }
  while (cinfo.output_scanline < cinfo.output_height && !err.damaged_warning) jpeg_read_scanlines(&cinfo, &err.row, 1);
  if (!err.damaged_warning) jpeg_finish_decompress(&cinfo);
  std::free(err.row);
  err.row = nullptr;
  jpeg_destroy_decompress(&cinfo);
  return err.damaged_warning ? JpegResult::damaged : JpegResult::sound;
}

}  // namespace

void check_image(std::string_view data) {
  ImagePtr img = load_image(data);
  if (uint8_t(data[0]) == 0xFF) {
    JpegErrors err;
    JpegResult r = decode_jpeg(data, err);
    if (r == JpegResult::too_large) throw ImageDamaged("the image is too large (at most 40 million pixels)");
    if (r == JpegResult::damaged) throw ImageDamaged(std::string("damaged JPEG: ") + err.message);
    return;
  }
  internal::PngChunks png = internal::walk_png(data, true);
  if (!png.crc_ok) throw ImageDamaged("damaged PNG: a chunk's checksum doesn't match");
  internal::decode_rows(png, internal::png_channels(png.color_type), [](const uint8_t*, size_t) {});
}

}  // namespace kr::pdfdoc
