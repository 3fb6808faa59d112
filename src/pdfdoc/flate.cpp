/*
 * Runs zlib compression and decompression as streams that can be fed in parts. Deflater takes
 * input over any number of add() calls and hands over the whole result from one finish(), while
 * Inflater treats a list of pieces as one stream and gives out as many bytes as read() asks for.
 * Each keeps its z_stream in a State whose open flag tells the destructor whether zlib still has
 * memory to free. The atomic count of inflaters started is the only state shared between objects.
 */
#include "pdfdoc/internal/flate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <stdexcept>

#include "pdfdoc/image.h"

namespace kr::pdfdoc::internal {

namespace {
std::atomic<uint64_t> g_inflates{0};
}  // namespace

uint64_t inflate_count() { return g_inflates.load(); }

std::string deflate(std::string_view data) {
  Deflater d;
  d.add(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  return d.finish();
}

struct Deflater::State {
  z_stream z{};
  std::string out;
  bool open = false;

  // Runs deflate over the pending input, growing `out` as it fills.
  void pump(int flush) {
    while (true) {
      if (out.size() - z.total_out < 64 * 1024) out.resize(out.size() + std::max<size_t>(64 * 1024, out.size() / 2));
      size_t room = out.size() - z.total_out;
      // Set afresh on every pass, since resize may have moved the buffer; total_out marks where
      // the written bytes end.
      z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
      z.avail_out = static_cast<uInt>(std::min<size_t>(room, UINT_MAX));
      int rc = ::deflate(&z, flush);
      if (rc == Z_STREAM_END) return;
      if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("zlib compression failed");
      // zlib may still hold back output here, which later calls collect; with Z_FINISH the loop
      // runs on until Z_STREAM_END.
      if (flush == Z_NO_FLUSH && z.avail_in == 0) return;
    }
  }
};

Deflater::Deflater() : s_(std::make_unique<State>()) {
  if (deflateInit(&s_->z, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::bad_alloc();
  s_->open = true;
}

Deflater::~Deflater() {
  if (s_->open) deflateEnd(&s_->z);
}

void Deflater::add(const uint8_t* p, size_t n) {
  while (n > 0) {
    // avail_in is a uInt, so longer input goes in slices.
    uInt take = static_cast<uInt>(std::min<size_t>(n, UINT_MAX));
    s_->z.next_in = const_cast<Bytef*>(p);
    s_->z.avail_in = take;
    s_->pump(Z_NO_FLUSH);
    p += take;
    n -= take;
  }
}

// Call it once, after the last add(): it ends the zlib stream and moves the result out.
std::string Deflater::finish() {
  s_->z.next_in = nullptr;
  s_->z.avail_in = 0;
  s_->pump(Z_FINISH);
  s_->out.resize(s_->z.total_out);
  deflateEnd(&s_->z);
  s_->open = false;
  return std::move(s_->out);
}

struct Inflater::State {
  z_stream z{};
  std::vector<std::string_view> pieces;
  size_t next_piece = 0;
  bool open = false;
  bool ended = false;
};

// Only views are kept, so the bytes behind the pieces must outlive the inflater.
Inflater::Inflater(std::vector<std::string_view> pieces) : s_(std::make_unique<State>()) {
  s_->pieces = std::move(pieces);
  if (inflateInit(&s_->z) != Z_OK) throw std::bad_alloc();
  s_->open = true;
  ++g_inflates;
}

Inflater::~Inflater() {
  if (s_->open) inflateEnd(&s_->z);
}

// Fills exactly n bytes or throws. If 100 are wanted and the stream ends after 60, n drops to 40,
// ended is set and the next pass throws.
void Inflater::read(uint8_t* out, size_t n) {
  z_stream& z = s_->z;
  while (n > 0) {
    if (s_->ended) throw ImageDamaged("damaged PNG: the image data is shorter than its rows");
    if (z.avail_in == 0) {
      // Skip empty pieces; when none is left the stream was cut short.
      while (s_->next_piece < s_->pieces.size() && s_->pieces[s_->next_piece].empty()) ++s_->next_piece;
      if (s_->next_piece == s_->pieces.size()) throw ImageDamaged("damaged PNG: the image data is cut short");
      std::string_view p = s_->pieces[s_->next_piece++];
      // A chunk body is at most 2^32 - 1 bytes, which avail_in holds.
      z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(p.data()));
      z.avail_in = static_cast<uInt>(p.size());
    }
    uInt want = static_cast<uInt>(std::min<size_t>(n, UINT_MAX));
    z.next_out = out;
    z.avail_out = want;
    int rc = ::inflate(&z, Z_NO_FLUSH);
    size_t got = want - z.avail_out;
    out += got;
    n -= got;
    if (rc == Z_STREAM_END) {
      s_->ended = true;
    } else if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR) {
      throw ImageDamaged("damaged PNG: the image data doesn't inflate");
    } else if (rc == Z_MEM_ERROR) {
      throw std::bad_alloc();
    }
  }
}

}  // namespace kr::pdfdoc::internal
