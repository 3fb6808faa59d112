// zlib streams (RFC 1950) at zlib's default level, and a bounded inflate
// that gives back exactly the bytes asked for, so no input can make it
// allocate more than its caller chose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kr::pdfdoc::internal {

// The whole of `data` compressed in one go.
std::string deflate(std::string_view data);

// Compression fed piece by piece: the same bytes as deflate() of the pieces
// joined, without holding them joined.
class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  void add(const uint8_t* p, size_t n);
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Inflates the concatenation of `pieces` (which must outlive it) on demand.
class Inflater {
 public:
  explicit Inflater(std::vector<std::string_view> pieces);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  // Fills out[0..n) with the next n inflated bytes. Throws ImageDamaged when
  // the data doesn't inflate or ends before n bytes.
  void read(uint8_t* out, size_t n);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// How many inflate streams this process has started (for the benchmark that
// shows a passthrough image is never inflated).
uint64_t inflate_count();

}  // namespace kr::pdfdoc::internal
