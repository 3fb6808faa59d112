/*
 * Writes a zip archive to a sink that can seek. add() writes an entry's header with blanks for the
 * checksum and sizes, streams the data after it, then goes back to fill the blanks in; finish()
 * writes the central directory from the entries collected on the way. add_file() and add_bytes()
 * differ in where the bytes and details come from. Each entry's offset is the sink's position, so
 * that must be at the end again before the next one starts. Without finish() there is no
 * directory, and readers can't open the result.
 */
#include "exchange/archive/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "core/log.h"
#include "core/text.h"

namespace kr::archive {

namespace {

// In a zip field, all ones means that the real value stands in a Zip64 record. That is why values
// equal to these limits, and not just above them, are treated as too big.
constexpr uint32_t MAX32 = 0xFFFFFFFFu;
constexpr uint16_t MAX16 = 0xFFFFu;
constexpr size_t CHUNK = 64 * 1024;

// The put functions write the lowest byte first, as zip requires, whatever the machine's own
// order: 0x0403 becomes 03 04.
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Unix, with the features of format 6.3 (Zip64 among them).
constexpr uint16_t MADE_BY = (3 << 8) | 63;

// Streams deflate output from `feed` into the sink.
class Deflater {
 public:
  Deflater() {
    std::memset(&z_, 0, sizeof z_);
    // Negative window bits give raw deflate data without zlib's header and trailer, which is what
    // a zip entry holds.
    if (deflateInit2(&z_, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw ZipError("the compressor couldn't start");
  }
  ~Deflater() { deflateEnd(&z_); }
  // zlib's state points back to its own z_stream, so a copied one would not work.
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses `n` bytes (flushing everything when `last`), writing to sink.
  uint64_t push(ByteSink& sink, const char* data, size_t n, bool last) {
    uint64_t written = 0;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(n);
    int rc;
    // A full output buffer may mean that more is waiting, so the loop goes on until one comes back
    // with room. On the last push it also has to reach Z_STREAM_END, or the entry would lack its
    // ending.
    do {
      z_.next_out = reinterpret_cast<Bytef*>(out_);
      z_.avail_out = sizeof out_;
      rc = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) throw ZipError("the compressor failed");
      size_t have = sizeof out_ - z_.avail_out;
      if (have) sink.write(out_, have);
      written += have;
    } while (z_.avail_out == 0 || (last && rc != Z_STREAM_END));
    return written;
  }

 private:
  z_stream z_;
  char out_[CHUNK];
};

}  // namespace

// Starts where the descriptor stands, or at 0 if that can't be told. From then on pos_ alone says
// where the next byte goes, since pwrite doesn't move the descriptor. On Linux it must not be
// opened with O_APPEND, which makes pwrite ignore the offset.
FdSink::FdSink(int fd) : fd_(fd) {
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  pos_ = at < 0 ? 0 : static_cast<uint64_t>(at);
}

void FdSink::write(const char* data, size_t n) {
  // pwrite may take fewer bytes than asked or be interrupted by a signal, so it repeats until
  // nothing is left.
  while (n > 0) {
    ssize_t w = ::pwrite(fd_, data, n, static_cast<off_t>(pos_));
    if (w < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write");
    }
    data += w;
    n -= static_cast<size_t>(w);
    pos_ += static_cast<uint64_t>(w);
  }
}

void FdSink::seek(uint64_t offset) { pos_ = offset; }

void MemorySink::write(const char* data, size_t n) {
  // Writes after a seek back fill in what was written there before.
  const auto at = static_cast<size_t>(pos_);
  // Grows only when the write reaches past the end: with 10 bytes held, 3 written at 4 replace
  // bytes 4 to 6 and the length stays 10.
  if (at + n > bytes_.size()) bytes_.resize(at + n);
  bytes_.replace(at, n, data, n);
  pos_ += n;
}

void MemorySink::seek(uint64_t offset) {
  if (offset > bytes_.size()) throw std::out_of_range("seek past the end of the zip");
  pos_ = offset;
}

// Returns time, then date, in local time. Seconds are kept in steps of two: 13:45:31 packs as 13,
// 45 and 15, which is 28079. The year has seven bits counted from 1980, so times outside 1980 to
// 2107 are held to the nearest end.
std::pair<uint16_t, uint16_t> dos_time(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) return {0, static_cast<uint16_t>((0 << 9) | (1 << 5) | 1)};
  if (year > 2107)
    return {static_cast<uint16_t>((23 << 11) | (59 << 5) | 29), static_cast<uint16_t>((127 << 9) | (12 << 5) | 31)};
  // A leap second of 60 would give 30, past the highest valid step of 29.
  auto t = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (std::min(tm.tm_sec, 59) / 2));
  auto d = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return {t, d};
}

ZipWriter::ZipWriter(ByteSink& sink) : sink_(sink) {}

template <class Feed>
void ZipWriter::add(const std::string& name, std::time_t when, uint32_t mode, uint64_t size_hint, Method method,
                    Feed&& feed) {
  if (finished_) throw ZipError("the zip is already finished");
  if (name.size() > MAX16) throw ZipError("an entry name is too long: " + name);
  Entry e;
  e.name = name;
  if (!ascii(name)) {
    if (text::valid_utf8(name)) {
      // Bit 11 tells readers that the name is UTF-8; plain ASCII needs no flag.
      e.flags |= 1u << 11;
    } else {
      // Kept as its bytes: a reader shows it as best it can.
      static std::atomic<bool> said{false};
      if (!said.exchange(true)) log::warning("a file name in a zip is not UTF-8 and is stored as its bytes");
    }
  }
  auto [t, d] = dos_time(when);
  e.dos_time = t;
  e.dos_date = d;
  e.mode = mode;
  e.method = method == Method::Store ? 0 : 8;
  e.offset = sink_.tell();
  // Deflate can grow incompressible data a little; leave room for it.
  e.zip64_local = size_hint + size_hint / 20 + 1024 >= MAX32;

  // Whether to use Zip64 has to be settled now, because the header can't grow once data follows
  // it. A hint of 4,100,000,000 bytes plus a twentieth and 1024 is 4,305,001,024, over the limit,
  // so the wider fields are reserved although the file itself would fit.
  std::string head;
  put32(head, 0x04034b50);
  put16(head, e.zip64_local ? 45 : 20);
  put16(head, e.flags);
  put16(head, e.method);
  put16(head, e.dos_time);
  put16(head, e.dos_date);
  put32(head, 0);
  put32(head, e.zip64_local ? MAX32 : 0);
  put32(head, e.zip64_local ? MAX32 : 0);
  put16(head, static_cast<uint16_t>(name.size()));
  // The extra field's 20 bytes are its id and length, 2 each, and two sizes of 8.
  put16(head, e.zip64_local ? 20 : 0);
  head += name;
  const uint64_t extra_at = e.offset + head.size();
  if (e.zip64_local) {
    put16(head, 0x0001);
    put16(head, 16);
    put64(head, 0);
    put64(head, 0);
  }
  sink_.write(head.data(), head.size());

  Deflater z;
  uLong crc = crc32(0L, Z_NULL, 0);
  static thread_local char buf[CHUNK];
  // The empty read is handled before leaving the loop because it is what tells the compressor to
  // finish. An entry with no data passes through here once and still gets a valid deflate ending.
  while (true) {
    size_t n = feed(buf, sizeof buf);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(n));
    e.size += n;
    if (method == Method::Store) {
      if (n) sink_.write(buf, n);
      e.comp += n;
    } else {
      e.comp += z.push(sink_, buf, n, n == 0);
    }
    if (n == 0) break;
  }
  e.crc = static_cast<uint32_t>(crc);
  // size_hint was only an estimate. Without the reserved fields there is nowhere to put a larger
  // size.
  if (!e.zip64_local && (e.size >= MAX32 || e.comp >= MAX32))
    throw ZipError("a file grew past 4 GiB while it was being added: " + name);

  const uint64_t end = sink_.tell();
  std::string fix;
  put32(fix, e.crc);
  put32(fix, e.zip64_local ? MAX32 : static_cast<uint32_t>(e.comp));
  put32(fix, e.zip64_local ? MAX32 : static_cast<uint32_t>(e.size));
  // The checksum follows the signature (4 bytes) and five 2-byte fields, hence 14.
  sink_.seek(e.offset + 14);
  sink_.write(fix.data(), fix.size());
  if (e.zip64_local) {
    std::string sizes;
    // Here the unpacked size comes first, the reverse of the 32-bit fields above. The 4 skips the
    // extra field's id and length.
    put64(sizes, e.size);
    put64(sizes, e.comp);
    sink_.seek(extra_at + 4);
    sink_.write(sizes.data(), sizes.size());
  }
  // Without this the next header would overwrite this entry's data.
  sink_.seek(end);
  // Recorded last, so an entry that failed on the way is not in the directory, though its bytes
  // stay in the sink.
  entries_.push_back(std::move(e));
}

void ZipWriter::add_file(const std::string& name, const std::filesystem::path& path, Method method) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "can't open " + path.string());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor and not the path, so the details belong to the very file being read.
  // The size is just the hint; reading goes on until read() returns 0.
  if (::fstat(fd, &st) != 0) throw std::system_error(errno, std::generic_category(), "can't read " + path.string());
  add(name, st.st_mtime, static_cast<uint32_t>(st.st_mode), static_cast<uint64_t>(st.st_size), method,
      [&](char* buf, size_t cap) -> size_t {
        while (true) {
          ssize_t r = ::read(fd, buf, cap);
          if (r >= 0) return static_cast<size_t>(r);
          if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "can't read " + path.string());
        }
      });
}

void ZipWriter::add_bytes(const std::string& name, std::string_view data, std::time_t when, Method method) {
  size_t at = 0;
  add(name, when, S_IFREG | 0644, data.size(), method, [&](char* buf, size_t cap) -> size_t {
    // Once at reaches the size this gives 0, which add() takes as the end.
    size_t n = std::min(cap, data.size() - at);
    std::memcpy(buf, data.data() + at, n);
    at += n;
    return n;
  });
}

void ZipWriter::finish() {
  if (finished_) return;
  // Set before anything is written, so a finish() that throws is not tried again by a second call.
  finished_ = true;
  const uint64_t cd_start = sink_.tell();
  bool zip64_end = entries_.size() >= MAX16;
  std::string cd;
  for (const auto& e : entries_) {
    const bool big_size = e.size >= MAX32, big_comp = e.comp >= MAX32, big_off = e.offset >= MAX32;
    std::string extra;
    // Unlike the local header, the directory's extra field holds just the values that don't fit,
    // in this fixed order. If the offset alone is too big, the body is 8 bytes and the whole field
    // 12.
    if (big_size || big_comp || big_off) {
      std::string body;
      if (big_size) put64(body, e.size);
      if (big_comp) put64(body, e.comp);
      if (big_off) put64(body, e.offset);
      put16(extra, 0x0001);
      put16(extra, static_cast<uint16_t>(body.size()));
      extra += body;
    }
    // An entry whose local header used Zip64 asks for version 45 here too, even if its final sizes
    // turned out small.
    const bool z64 = e.zip64_local || !extra.empty();
    put32(cd, 0x02014b50);
    put16(cd, MADE_BY);
    put16(cd, z64 ? 45 : 20);
    put16(cd, e.flags);
    put16(cd, e.method);
    put16(cd, e.dos_time);
    put16(cd, e.dos_date);
    put32(cd, e.crc);
    put32(cd, big_comp ? MAX32 : static_cast<uint32_t>(e.comp));
    put32(cd, big_size ? MAX32 : static_cast<uint32_t>(e.size));
    put16(cd, static_cast<uint16_t>(e.name.size()));
    put16(cd, static_cast<uint16_t>(extra.size()));
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    // The upper half of this field carries the Unix mode, file type included.
    put32(cd, e.mode << 16);
    put32(cd, big_off ? MAX32 : static_cast<uint32_t>(e.offset));
    cd += e.name;
    cd += extra;
    // Written out in pieces, so the directory of a large archive is not held in memory whole.
    if (cd.size() >= CHUNK) {
      sink_.write(cd.data(), cd.size());
      cd.clear();
    }
  }
  if (!cd.empty()) sink_.write(cd.data(), cd.size());
  const uint64_t cd_end = sink_.tell();
  const uint64_t cd_size = cd_end - cd_start;
  if (cd_start >= MAX32 || cd_size >= MAX32) zip64_end = true;
  std::string tail;
  if (zip64_end) {
    put32(tail, 0x06064b50);
    // The record's length after this field: 2 + 2 + 4 + 4 and four 8-byte values make 44.
    put64(tail, 44);
    put16(tail, MADE_BY);
    put16(tail, 45);
    put32(tail, 0);
    put32(tail, 0);
    put64(tail, entries_.size());
    put64(tail, entries_.size());
    put64(tail, cd_size);
    put64(tail, cd_start);
    put32(tail, 0x07064b50);
    put32(tail, 0);
    // The Zip64 end record is the first thing in tail, so it starts where the directory ended.
    put64(tail, cd_end);
    put32(tail, 1);
  }
  // With 65,535 entries or more the field holds the all-ones marker, and zip64_end is set by the
  // same test, so the real count is in the record above.
  const uint16_t count = entries_.size() >= MAX16 ? MAX16 : static_cast<uint16_t>(entries_.size());
  put32(tail, 0x06054b50);
  put16(tail, 0);
  put16(tail, 0);
  put16(tail, count);
  put16(tail, count);
  put32(tail, cd_size >= MAX32 ? MAX32 : static_cast<uint32_t>(cd_size));
  put32(tail, cd_start >= MAX32 ? MAX32 : static_cast<uint32_t>(cd_start));
  put16(tail, 0);
  sink_.write(tail.data(), tail.size());
}

}  // namespace kr::archive
