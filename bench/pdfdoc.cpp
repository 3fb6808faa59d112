// The PDF writer, each beside a reference doing the same work:
// - load_image on a 5 MiB RGB PNG, which passes through unread, beside a
//   plain copy of its bytes (it should stay within 2x of the copy and make
//   no inflate call: the counter inflates/op);
// - decoding a 4000 x 4000 RGBA PNG into its colour and mask images, beside
//   libpng decoding the same file to RGBA; peak/pixels is the peak growth of
//   resident memory over the 64 MB pixel buffer (goal: under 3);
// - Document::bytes for 10 and for 200 pages of an invoice-like page,
//   beside the floor (each page's commands joined and compressed, nothing
//   else); pages/s should stay within 1.5x between the two sizes.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <random>

#include "pdfdoc/document.h"
#include "pdfdoc/image.h"
#include "pdfdoc/internal/flate.h"
#include "support/images.h"

namespace {

namespace pdf = kr::pdfdoc;

const std::string& rgb_5mib() {
  static const std::string file = [] {
    const uint32_t w = 1400, h = 1250;  // 5.25 MB of noise, which doesn't compress
    std::string px(size_t(w) * h * 3, '\0');
    std::mt19937 rng(7);
    for (char& c : px) c = char(rng());
    return kr::testing::make_png({.width = w, .height = h, .color_type = 2, .pixels = px});
  }();
  return file;
}

const std::string& rgba_4000() {
  static const std::string file = kr::testing::make_png(
      {.width = 4000, .height = 4000, .color_type = 6, .pixels = kr::testing::pattern(4000, 4000, 4)});
  return file;
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return 0;
}

void BM_PassthroughPng(benchmark::State& state) {
  const std::string& file = rgb_5mib();
  uint64_t inflates = pdf::internal::inflate_count();
  for (auto _ : state) benchmark::DoNotOptimize(pdf::load_image(file));
  state.counters["inflates/op"] = double(pdf::internal::inflate_count() - inflates) / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations() * file.size()));
}
BENCHMARK(BM_PassthroughPng)->Unit(benchmark::kMillisecond);

void BM_PassthroughPng_ReferenceCopy(benchmark::State& state) {
  const std::string& file = rgb_5mib();
  for (auto _ : state) {
    std::string copy(file);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * file.size()));
}
BENCHMARK(BM_PassthroughPng_ReferenceCopy)->Unit(benchmark::kMillisecond);

// Peak resident growth over the pixel buffer, measured from a clean mark
// (writing 5 to clear_refs resets the high-water mark).
template <typename Fn>
void with_peak(benchmark::State& state, Fn fn) {
  const double pixels_kib = 4000.0 * 4000 * 4 / 1024;
  double worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = status_kib("VmRSS:");
    state.ResumeTiming();
    fn();
    state.PauseTiming();
    worst = std::max(worst, (status_kib("VmHWM:") - before) / pixels_kib);
    state.ResumeTiming();
  }
  state.counters["peak/pixels"] = worst;
}

void BM_DecodeRgba4000(benchmark::State& state) {
  const std::string& file = rgba_4000();
  with_peak(state, [&] { benchmark::DoNotOptimize(pdf::load_image(file)); });
}
BENCHMARK(BM_DecodeRgba4000)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

void BM_DecodeRgba4000_ReferenceLibpng(benchmark::State& state) {
  const std::string& file = rgba_4000();
  with_peak(state, [&] {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&img, file.data(), file.size());
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    png_image_finish_read(&img, nullptr, px.data(), 0, nullptr);
    benchmark::DoNotOptimize(px.data());
  });
}
BENCHMARK(BM_DecodeRgba4000_ReferenceLibpng)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

// An invoice-like page: a header band, a logo, 30 lines of four columns.
void draw_page(pdf::Document& doc, const pdf::ImagePtr& logo) {
  doc.page();
  doc.rect(0, 0, 612, 90, pdf::Color("#eef2f7"));
  doc.image(logo, 48, 20, std::nullopt, 48);
  doc.text(564, 50, "INVOICE 2026-00123", {.size = 18, .bold = true, .align = pdf::Align::right});
  for (int i = 0; i < 30; ++i) {
    double y = 140 + 18 * i;
    doc.text(48, y, "BPC-157 10 mg vial \u2014 lot A" + std::to_string(1000 + i));
    doc.text(380, y, std::to_string(i + 1), {.align = pdf::Align::right});
    doc.text(460, y, "$48.00", {.align = pdf::Align::right});
    doc.text(564, y, "$" + std::to_string(48 * (i + 1)) + ".00", {.align = pdf::Align::right});
    doc.line(48, y + 5, 564, y + 5, 0.25, "#d1d5db");
  }
}

pdf::ImagePtr small_logo() {
  static const pdf::ImagePtr logo = pdf::load_image(
      kr::testing::make_png({.width = 96, .height = 96, .color_type = 6, .pixels = kr::testing::logo_pixels(96, 96)}));
  return logo;
}

void BM_DocumentBytes(benchmark::State& state) {
  pdf::Document doc;
  for (int p = 0; p < state.range(0); ++p) draw_page(doc, small_logo());
  for (auto _ : state) benchmark::DoNotOptimize(doc.bytes());
  state.counters["pages/s"] = benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DocumentBytes)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_DocumentBytes_FloorCompressOnly(benchmark::State& state) {
  pdf::Document doc;
  for (int p = 0; p < state.range(0); ++p) draw_page(doc, small_logo());
  for (auto _ : state) {
    size_t total = 0;
    for (const auto& page : doc.pages()) {
      std::string content;
      for (const auto& c : page) (content += c) += '\n';
      total += pdf::internal::deflate(content).size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["pages/s"] = benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DocumentBytes_FloorCompressOnly)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
