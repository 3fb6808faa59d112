// The fuzz targets: each takes one input and must neither crash, hang nor
// use memory without bound, whatever the bytes. libFuzzer drives them
// (scripts/fuzz.sh); the regression test replays every file of their
// corpora in the ordinary test run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kr::fuzz {

using Target = int (*)(const uint8_t* data, size_t size);

struct Named {
  std::string_view name;
  Target run;
};

int template_source(const uint8_t* data, size_t size);
int template_filters(const uint8_t* data, size_t size);
int numbers(const uint8_t* data, size_t size);
int json_reader(const uint8_t* data, size_t size);
int session_cookie(const uint8_t* data, size_t size);
int form_readers(const uint8_t* data, size_t size);
int request_head(const uint8_t* data, size_t size);
int image(const uint8_t* data, size_t size);
int pdf_text(const uint8_t* data, size_t size);
// Stops the listener request_head keeps running from input to input.
void request_head_done();

inline constexpr Named TARGETS[] = {
    {"template_source", template_source},
    {"template_filters", template_filters},
    {"numbers", numbers},
    {"json_reader", json_reader},
    {"session_cookie", session_cookie},
    {"form_readers", form_readers},
    {"request_head", request_head},
    {"image", image},
    {"pdf_text", pdf_text},
};

}  // namespace kr::fuzz
