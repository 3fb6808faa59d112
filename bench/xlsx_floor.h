// Workbooks put together part by part for the workbook benchmarks, and the
// floor under every workbook reader: a worksheet part unpacked by libzip and
// walked node by node by libxml2's reader, building nothing.
#pragma once

#include <libxml/xmlreader.h>
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

namespace kr::bench {

// An archive of these parts, in this order, as bytes.
inline std::string zip_of(const std::vector<std::pair<std::string, std::string>>& parts) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &err);
  for (const auto& [name, body] : parts)
    zip_file_add(za, name.c_str(), zip_source_buffer(za, body.data(), body.size(), 0), 0);
  zip_close(za);
  zip_stat_t st;
  zip_source_stat(out, &st);
  std::string bytes(st.size, '\0');
  zip_source_open(out);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&err);
  return bytes;
}

// The nodes of part `name` of the archive `bytes` (0 when it has none).
inline size_t unpack_and_walk(const std::string& bytes, const std::string& name) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  size_t nodes = 0;
  if (zip_file_t* f = za ? zip_fopen(za, name.c_str(), 0) : nullptr) {
    xmlTextReaderPtr r =
        xmlReaderForIO([](void* ctx, char* buf,
                          int len) { return static_cast<int>(zip_fread(static_cast<zip_file_t*>(ctx), buf, len)); },
                       nullptr, f, nullptr, nullptr, 0);
    while (xmlTextReaderRead(r) == 1) ++nodes;
    xmlFreeTextReader(r);
    zip_fclose(f);
  }
  if (za) zip_discard(za);
  zip_error_fini(&err);
  return nodes;
}

}  // namespace kr::bench
