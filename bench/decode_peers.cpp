// Decode throughput of our LZ decoder against zlib's inflate and libdeflate
// (bench-only peers) on one payload, in one process, so that the three see the
// same machine state. Each decoder writes into a buffer allocated once before
// the timing and computes the CRC-32 of what it wrote: ours through its sink
// with our CRC-32 (as the extractor does), the peers with their own crc32 over
// the output after each decode. Ours decodes the payload packed by our
// compressor at LEVEL (default 3, `zov a -m3`); both peers decode one raw
// deflate stream made by zlib at level 6 (gzip's default). Time is CPU time
// of the best of RUNS decodes (default 7) for each.
//
// Prints one line:
//   "<name> <bytes> <ours packed> <deflate packed> <ours MB/s> <zlib MB/s> <libdeflate MB/s>"
//
//   decode_peers [-l LEVEL] [-n RUNS] PAYLOAD
// Run through bench/decode_peers.sh, which builds it and prints the table.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_support.h"
#include "memory_source.h"
#include "codec/crc32.h"
#include "pack/lz_encoder.h"
#include "unpack/lz_decoder.h"

namespace {

using bench::Bytes;
using bench::MemorySource;

// Copies into the preallocated output and checksums the copy, as the
// extractor's stream checksums what it writes.
class BufferSink : public unpack::UnpackedSink {
 public:
  explicit BufferSink(Bytes& out) : out_(out) {}
  void WriteUnpacked(const uint8_t* data, uint32_t count) override {
    if (offset + count > out_.size()) return;  // more than the payload: the check below fails
    std::memcpy(out_.data() + offset, data, count);
    crc = codec::Crc32(crc, out_.data() + offset, count);
    offset += count;
  }
  uint32_t crc = 0xFFFFFFFF;
  size_t offset = 0;

 private:
  Bytes& out_;
};

// Raw deflate (no zlib or gzip wrapper: each decoder checksums on its own) at level 6.
Bytes Deflate(const Bytes& data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::exit(1);
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytes::value_type*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::exit(1);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

int Fail(const char* who) {
  std::fprintf(stderr, "%s: decoded bytes differ from the payload\n", who);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int level = 3;
  int runs = 7;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    if (std::strcmp(argv[i], "-l") == 0) level = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "-n") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    else break;
  }
  if (i + 1 != argc) {
    std::fprintf(stderr, "usage: %s [-l LEVEL] [-n RUNS] PAYLOAD\n", argv[0]);
    return 2;
  }
  const char* path = argv[i];
  const Bytes data = bench::ReadFile(path);
  if (data.empty() || data.size() > 0xFFFFFFFFu) {
    std::fprintf(stderr, "%s: empty, unreadable or over 4 GiB\n", path);
    return 2;
  }
  Bytes ours;
  pack::LzCompress(data.data(), data.size(), level, ours);
  const Bytes deflated = Deflate(data);
  const uint32_t expected = codec::Crc32(0xFFFFFFFF, data.data(), data.size()) ^ 0xFFFFFFFF;
  Bytes out(data.size());

  // Ours.
  MemorySource source;
  BufferSink sink(out);
  unpack::LzDecoder decoder(source, sink);
  decoder.PrepareWindow();
  double oursBest = 1e30;
  for (int run = 0; run < runs; ++run) {
    source.Reset(ours);
    sink.offset = 0;
    sink.crc = 0xFFFFFFFF;
    const double start = bench::CpuSeconds();
    decoder.SetOutputSize(static_cast<int64_t>(data.size()));
    decoder.DecodeFile(29, false);
    const double seconds = bench::CpuSeconds() - start;
    if ((sink.crc ^ 0xFFFFFFFF) != expected || sink.offset != data.size()) return Fail("ours");
    oursBest = std::min(oursBest, seconds);
  }

  // zlib: one stream object, reset before each decode.
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return 1;
  double zlibBest = 1e30;
  for (int run = 0; run < runs; ++run) {
    const double start = bench::CpuSeconds();
    inflateReset(&z);
    z.next_in = const_cast<Bytes::value_type*>(deflated.data());
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_FINISH);
    const uint32_t crc = static_cast<uint32_t>(crc32(0, out.data(), static_cast<uInt>(z.total_out)));
    const double seconds = bench::CpuSeconds() - start;
    if (r != Z_STREAM_END || z.total_out != data.size() || crc != expected) return Fail("zlib");
    zlibBest = std::min(zlibBest, seconds);
  }
  inflateEnd(&z);

  // libdeflate: one decompressor, its whole-buffer call.
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (d == nullptr) return 1;
  double ldBest = 1e30;
  for (int run = 0; run < runs; ++run) {
    size_t got = 0;
    const double start = bench::CpuSeconds();
    const libdeflate_result r =
        libdeflate_deflate_decompress(d, deflated.data(), deflated.size(), out.data(), out.size(), &got);
    const uint32_t crc = libdeflate_crc32(0, out.data(), got);
    const double seconds = bench::CpuSeconds() - start;
    if (r != LIBDEFLATE_SUCCESS || got != data.size() || crc != expected) return Fail("libdeflate");
    ldBest = std::min(ldBest, seconds);
  }
  libdeflate_free_decompressor(d);

  const char* name = std::strrchr(path, '/');
  name = name != nullptr ? name + 1 : path;
  const double mb = static_cast<double>(data.size()) / 1e6;
  std::printf("%s %zu %zu %zu %.1f %.1f %.1f\n", name, data.size(), ours.size(), deflated.size(), mb / oursBest,
              mb / zlibBest, mb / ldBest);
  return 0;
}
