// The year-end package of one year.
//
// yearend::build on the synthetic business with its money records at 1,000
// and 20,000 orders, with receipt files written by the benchmark (half PDFs,
// half JPEGs: all stored in the zip), split into the snapshot (db::snapshot
// of the file), the sheets (a build whose receipts have no files: snapshot,
// sheets and a zip of the workbook alone, less the snapshot) and the zip
// (the build with the files, less the build without them). Beside the zip
// step, the floor: the same files copied into a zip with libzip, all stored.
// Then the peak resident memory of one build (a fresh child) with the
// small and the large set of receipts: it must not grow with them.
//
//   bench_yearend_package [reps=3] [--sizes 1000,20000] [--files 2000]
//                         [--mib 100,1024]
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "db/db.h"
#include "exchange/yearend/yearend.h"
#include "peak_memory.h"
#include "synthetic_business.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
using kr::bench::Spread;

// `files` receipt files of `mib` MiB in all under the receipts folder, each
// listed as a receipt of 2025 tied to nothing; half named .pdf, half .jpg.
std::vector<fs::path> write_receipts(kr::db::Connection& c, const fs::path& receipts, int files, int mib) {
  c.execute("DELETE FROM receipts");
  fs::remove_all(receipts / "bench");
  fs::create_directories(receipts / "bench");
  const size_t each = static_cast<size_t>(mib) * 1024 * 1024 / static_cast<size_t>(files);
  std::mt19937_64 gen(7);
  std::string bytes(each, '\0');
  for (size_t i = 0; i + 8 <= each; i += 8) {
    const uint64_t v = gen();
    std::memcpy(&bytes[i], &v, 8);
  }
  std::vector<fs::path> out;
  for (int i = 0; i < files; ++i) {
    const std::string name = "r" + std::to_string(i) + (i % 2 ? ".jpg" : ".pdf");
    const fs::path p = receipts / "bench" / name;
    bytes[0] = static_cast<char>(i);  // no two alike
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.push_back(p);
    c.execute("INSERT INTO receipts (receipt_date, filename, stored_name) VALUES (?, ?, ?)",
              {kr::Value("2025-" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) + "-15"),
               kr::Value(name), kr::Value("bench/" + name)});
  }
  c.commit();
  return out;
}

void libzip_copy(const std::vector<fs::path>& files, const fs::path& out) {
  int err = 0;
  zip_t* z = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& f : files) {
    zip_source_t* s = zip_source_file(z, f.c_str(), 0, -1);
    const zip_int64_t i = zip_file_add(z, ("Receipts/" + f.filename().string()).c_str(), s, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  }
  zip_close(z);
}

double build_ms(kr::db::Connection& c) {
  const auto t = kr::bench::Clock::now();
  kr::yearend::Package p = kr::yearend::build(c, "2025-01-01", "2025-12-31", "2025");
  return kr::bench::ms_since(t);
}

void line(const char* what, const Spread& s) {
  std::printf("  %-52s median %9.1f ms   p10 %9.1f   p90 %9.1f   max %9.1f\n", what, s.median, s.p10, s.p90, s.max);
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 3, files = 2000;
  std::vector<int> sizes{1000, 20000}, mibs{100, 1024};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sizes" && i + 1 < argc)
      sizes = kr::bench::numbers(argv[++i]);
    else if (a == "--files" && i + 1 < argc)
      files = std::stoi(argv[++i]);
    else if (a == "--mib" && i + 1 < argc)
      mibs = kr::bench::numbers(argv[++i]);
    else
      reps = std::stoi(a);
  }
  std::vector<double> sheets_median;
  for (int n : sizes) {
    kr::bench::SyntheticBusiness biz("yearend", n, kr::bench::Records::money);
    auto c = kr::db::connect(biz.db);
    const fs::path receipts = biz.dir / "Receipts";
    std::printf("yearend package, one year, %d orders, %d receipts of %d MiB\n", n, files, mibs.back());
    const auto snap = kr::bench::spread(kr::bench::repeat(reps, [&] { kr::db::snapshot(*c); }));
    // Receipts listed but with no files: every sheet, a zip of the workbook.
    write_receipts(*c, receipts, files, mibs.back());
    fs::remove_all(receipts / "bench");
    std::vector<double> bare;
    for (int r = 0; r < reps; ++r) bare.push_back(build_ms(*c));
    const auto files_on = write_receipts(*c, receipts, files, mibs.back());
    std::vector<double> whole, floor;
    for (int r = 0; r < reps; ++r) {
      whole.push_back(build_ms(*c));
      const auto t = kr::bench::Clock::now();
      libzip_copy(files_on, biz.dir / "floor.zip");
      floor.push_back(kr::bench::ms_since(t));
      fs::remove(biz.dir / "floor.zip");
    }
    const Spread b = kr::bench::spread(bare), w = kr::bench::spread(whole), f = kr::bench::spread(floor);
    line("db::snapshot", snap);
    line("build without receipt files (snapshot + sheets)", b);
    std::printf("  %-52s median %9.1f ms\n", "sheets (the above less the snapshot)", b.median - snap.median);
    line("build with the receipt files", w);
    std::printf("  %-52s median %9.1f ms\n", "zip step (with the files less without)", w.median - b.median);
    line("floor: libzip copy of the same files, stored", f);
    std::printf("  zip step / floor: %.2f\n", (w.median - b.median) / f.median);
    sheets_median.push_back(b.median - snap.median);
    for (int mib : mibs) {
      write_receipts(*c, receipts, files, mib);
      const double kib = kr::bench::peak_growth_kib([&] { build_ms(*c); });
      std::printf("  peak resident growth of one build, %5d MiB of receipts: %9.0f KiB\n", mib, kib);
    }
  }
  if (sheets_median.size() == 2)
    std::printf("sheets' time from %d to %d orders: x%.2f\n", sizes[0], sizes[1], sheets_median[1] / sheets_median[0]);
  return 0;
}
