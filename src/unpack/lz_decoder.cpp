#include "unpack/lz_decoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) && defined(__SSE2__)
#define ZOV_LZ_SSE2 1
#include <emmintrin.h>
#endif

#include "util/memory.h"

namespace unpack {

using namespace codec;  // the format's alphabets and slot tables

namespace {

// ---- packed table payloads ------------------------------------------------------
// Each symbol decodes straight to what the loop needs next (see HuffmanTable).
//
// Main table, 23 bits:
//   bits 22..14  base: length base + 3 (271..298), short distance base + 1
//                (263..270), else 0
//   bits 13..9   extra bits read after the code for that base
//   bits  8..0   the symbol; literals are exactly 0..255
// Distance table, 26 bits:
//   bits 25..22  bits read directly (slots > 9: the slot's bits less 4)
//   bits 21..0   the slot's base; from kDistanceLowBase on (slots > 9) the
//                low 4 bits come from the low-distance table
// Repeat-length table, 11 bits: bits 10..8 extra bits, bits 7..0 length base.
// Each map gives 0 for symbol 0, as HuffmanTable requires.
//
// Where a code and its extra bits together fit the first-level index, the
// first-level entry takes them in one step (FoldExtraBits): its length
// covers both, its base already has the extra bits' value added, and its
// extra-bit count is 0. The loop reads every entry the same way. A distance
// entry's length also covers the direct bits that were not folded
// (AddDirectBits; the limit search's entries get them added as they are
// read), so its low 6 bits may exceed kFastLengthMask: only the distance
// step reads that table, and it tests an entry for the search as a whole.
constexpr uint32_t kMainBaseShift = 14;
constexpr uint32_t kMainExtraShift = 9;
constexpr uint32_t kMainSymbolMask = 0x1FF;
constexpr uint32_t kDistanceLowBase = 32;
constexpr uint32_t kDistanceDirectShift = 22;
constexpr uint32_t kDistanceBaseMask = (1u << kDistanceDirectShift) - 1;
constexpr uint32_t kRepeatExtraShift = 8;
constexpr uint32_t kRepeatBaseMask = 0xFF;

struct PayloadMaps {
  uint32_t main[kMainSymbols];
  uint32_t distance[kDistanceSymbols];
  uint32_t repeatLength[kRepeatLengthSymbols];
};
constexpr PayloadMaps MakePayloadMaps() {
  PayloadMaps m{};
  for (uint32_t s = 0; s < kMainSymbols; ++s) {
    uint32_t base = 0;
    uint32_t extra = 0;
    if (s >= kSymMatch) {
      base = kLengthBase[s - kSymMatch] + 3u;
      extra = kLengthBits[s - kSymMatch];
    } else if (s >= kSymShortDistance) {
      base = kShortDistanceBase[s - kSymShortDistance] + 1u;
      extra = kShortDistanceBits[s - kSymShortDistance];
    }
    m.main[s] = (base << kMainBaseShift) | (extra << kMainExtraShift) | s;
  }
  for (uint32_t d = 0; d < kDistanceSymbols; ++d) {
    const uint32_t bits = kDistanceSlots.bits[d];
    m.distance[d] = ((d <= kLastDirectSlot ? bits : bits - 4) << kDistanceDirectShift) | kDistanceSlots.base[d];
  }
  for (uint32_t r = 0; r < kRepeatLengthSymbols; ++r)
    m.repeatLength[r] = (uint32_t{kLengthBits[r]} << kRepeatExtraShift) | kLengthBase[r];
  return m;
}
constexpr PayloadMaps kPayloads = MakePayloadMaps();
static_assert(kPayloads.main[0] == 0 && kPayloads.distance[0] == 0 && kPayloads.repeatLength[0] == 0,
              "symbol 0 has payload 0");
static_assert(kPayloads.main[kMainSymbols - 1] >> kMainBaseShift == 224 + 3, "length bases fit 9 bits with their extra bits");
static_assert(kDistanceSlots.base[kDistanceSymbols - 1] <= kDistanceBaseMask, "distance bases fit 22 bits");
static_assert(kDistanceSlots.base[kLastDirectSlot + 1] == kDistanceLowBase &&
                  kDistanceSlots.base[kLastDirectSlot] + (1u << kDistanceSlots.bits[kLastDirectSlot]) == kDistanceLowBase,
              "the bases below kDistanceLowBase, with their direct bits, are the slots read whole");
static_assert(((kLengthBase[27] + 3u + 31u) << kMainBaseShift) <= kMaxPayload &&
                  ((kMaxDirectDistanceBits << kDistanceDirectShift) | kDistanceBaseMask) <= kMaxPayload,
              "payloads fit a table entry");

// Folds the extra bits that follow a code into the first-level entries
// where code and extra bits fit the index (see above). `extraOf` gives an
// entry payload's extra-bit count, `fold` the payload with the extra bits'
// value added and the count cleared.
template <typename Table, typename ExtraOf, typename FoldValue>
void FoldExtraBits(Table& table, ExtraOf extraOf, FoldValue fold) {
  constexpr uint32_t kFastBits = Table::kFirstLevelBits;
  FastEntry* const fast = table.fast;
  // One code's run of 2^(kFastBits - n) entries from `entry`.
  const auto foldRun = [&](uint32_t entry, uint32_t n, uint32_t payload) {
    const uint32_t extra = extraOf(payload);
    if (extra != 0 && n + extra <= kFastBits) {
      for (uint32_t k = 0; k < (1u << (kFastBits - n)); ++k)
        fast[entry + k] = (fold(payload, k >> (kFastBits - n - extra)) << kFastPayloadShift) | (n + extra);
    }
  };
#if defined(__x86_64__)
  // The runs as BuildTableParts laid them out, length by length from entry
  // 0, with their payloads in code order: no entry is read to find the next
  // run (natively, where table blocks are frequent enough to count).
  uint32_t entry = 0;
  for (uint32_t n = 1; n <= kFastBits; ++n) {
    const uint32_t limit = table.core.limit[n];
    const uint32_t end = (limit == 0xFFFF ? 0x10000 : limit) >> (16 - kFastBits);
    const uint32_t* value = table.values + table.core.firstIndex[n];
    for (; entry < end; entry += 1u << (kFastBits - n)) foldRun(entry, n, *value++);
  }
#else
  // The runs one after another from entry 0 up to the entries of the longer
  // codes (length 0).
  for (uint32_t i = 0; i < (1u << kFastBits);) {
    const uint32_t n = fast[i] & kFastLengthMask;
    if (n == 0) break;
    foldRun(i, n, fast[i] >> kFastPayloadShift);
    i += 1u << (kFastBits - n);
  }
#endif
}

// The distance table's first-level entries also count the direct bits that
// follow the code (none where FoldExtraBits took them): their low 6 bits are
// code and direct bits together, up to 9 + 14.
// (An entry of length 0 is 0 as a whole, so it stays 0 without a test.)
template <uint32_t kFastBits>
void AddDirectBits(FastEntry* fast) {
  for (uint32_t i = 0; i < (1u << kFastBits); ++i) fast[i] += fast[i] >> (kFastPayloadShift + kDistanceDirectShift);
}

// The length bonus of a long match by the leading zeros of its distance (at
// least 1): one from 0x2000 on, two from 0x40000 on.
constexpr struct DistanceBonus {
  uint8_t b[32];
} kDistanceBonus = [] {
  DistanceBonus t{};
  for (int zeros = 0; zeros < 32; ++zeros) t.b[zeros] = static_cast<uint8_t>((31 - zeros >= 13) + (31 - zeros >= 18));
  return t;
}();

// ---- the bit buffer of the main loop ------------------------------------------------
// `bits` holds `avail` valid bits at its top; the bits below them are zeros or
// the stream's own next bits, so OR-ing in the following bytes is exact.
// `next` is the first byte not yet counted in `avail`, so the stream position
// is (next - begin) * 8 - avail, and `nextWord` holds the 8 bytes at `next`,
// loaded ahead so that a refill waits for no load. Refill tops up to 56..63
// bits without a branch (whole bytes counted). Only the low 6 bits of
// `avail` count: ConsumeEntry leaves other bits above them. Every load reads
// at most 16 bytes past the byte of the position, which the reader's spare
// bytes cover.
//
// What the loop needs between refills (a Huffman lookup peeks 16 bits,
// consumes at most 15):
//   main symbol, then up to two more literals       3 x 15 (+1 peek)
//   main symbol (271..298) and its length bits,
//   distance code, direct distance bits and the
//   low-distance code                               11 + 15 + 14 + 15 (+1 peek)
//   or, after a longer main symbol and a refill,     5 + 15 + 14 + 15 (+1 peek)
//   main symbol, repeat-length code and its bits    15 + 15 (+1 peek) + 5
//   main symbol, short-distance bits                15 + 6
// (A first-level entry with folded extra bits takes at most its index width.)
constexpr uint32_t kRefilledBits = 56;
static_assert(3 * kMaxCodeLength + 1 <= kRefilledBits, "three literals per refill");
// The distance fields of a long match: code, direct bits, low-distance code
// (and its peek).
constexpr uint32_t kDistanceFieldBits = kMaxCodeLength + kMaxDirectDistanceBits + kMaxCodeLength + 1;
static_assert(kMaxLengthBits + kDistanceFieldBits <= kRefilledBits,
              "a long match's fields after the main symbol per refill");
static_assert(kRefilledBits - kDistanceFieldBits == 11, "a main code and length bits of up to 11 need no refill");
static_assert(2 * kMaxCodeLength + 1 + kMaxLengthBits <= kRefilledBits, "a repeat match per refill");
static_assert(BitReader::kMaxOverrun + 16 <= BitReader::kSpareBytes, "refill loads stay in the spare bytes");

ZOV_ALWAYS_INLINE uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof(w));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}

struct BitBuffer {
  BitBuffer(const uint8_t* buffer, uint32_t position) : begin(buffer) { Seek(position); }
  // Starts over at `position` as the constructor does.
  ZOV_ALWAYS_INLINE void Seek(uint32_t position) {
    const uint8_t* at = begin + (position >> 3);
    bits = LoadBigEndian64(at) << (position & 7);
    // Claims 56 - bitPos of the 64 - bitPos loaded bits, so that a refill
    // never shifts by 64.
    avail = kRefilledBits - (position & 7);
    next = at + kRefilledBits / 8;
    nextWord = LoadBigEndian64(next);
  }
  ZOV_ALWAYS_INLINE void Refill() {
    bits |= nextWord >> (avail & 63);
    next += (~avail & 63) >> 3;
    avail |= kRefilledBits;
    nextWord = LoadBigEndian64(next);
  }
  ZOV_ALWAYS_INLINE uint32_t Position() const { return static_cast<uint32_t>(next - begin) * 8 - (avail & 63); }
  ZOV_ALWAYS_INLINE int32_t NextOffset() const { return static_cast<int32_t>(next - begin); }
  ZOV_ALWAYS_INLINE void Consume(uint32_t n) {
    bits <<= n;
    avail -= n;
  }
  // Consumes a table entry's code: its low 6 bits are the length and the
  // rest is a multiple of 64, so the shift takes the entry as it is (x86-64
  // shifts by the low 6 bits of the count anyway) and subtracting it leaves
  // the low 6 bits of `avail` right: no masking on the way from the table
  // load to the next one. Elsewhere the 4-bit mask keeps a 32-bit target's
  // 64-bit shift short.
  ZOV_ALWAYS_INLINE void ConsumeEntry(uint32_t e) {
#if defined(__x86_64__)
    bits <<= (e & 63);
#else
    bits <<= (e & kFastLengthMask);
#endif
    avail -= e;
  }
  // ConsumeEntry for an entry whose low 6 bits hold up to 31.
  ZOV_ALWAYS_INLINE void ConsumeLong(uint32_t e) {
#if defined(__x86_64__)
    bits <<= (e & 63);
#else
    bits <<= (e & 31);
#endif
    avail -= e;
  }
  // The next n bits as a number, consumed (n = 0..31).
  ZOV_ALWAYS_INLINE uint32_t Take(uint32_t n) {
    const uint32_t v = static_cast<uint32_t>((bits >> (63 - n)) >> 1);
    Consume(n);
    return v;
  }

  const uint8_t* const begin;
  const uint8_t* next;
  uint64_t nextWord;
  uint64_t bits;
  uint32_t avail;
};

// The fast steps look the next main entry up ahead (see DecodeLzRun) where
// it pays: natively on x86-64 (measured); the module (i686, built for size)
// spends no code on it.
#if defined(__x86_64__)
constexpr bool kLookAhead = true;
#else
constexpr bool kLookAhead = false;
#endif

// Input the main loop wants unread before a symbol, and the table block's
// checks (before the header, before each code length). How far one item can
// move the reader past its check: an LZ step takes at most 15 + 5 + 15 + 14 +
// 15 bits; a table block header 2 + 20 * 8 bits after its check (plus up to 7
// bits of alignment), a code length at most 15 + 7 bits.
constexpr int32_t kInputMargin = 30;
constexpr int32_t kTableHeaderMargin = 25;
constexpr int32_t kTableLengthMargin = 5;
static_assert((2 * kMaxCodeLength + kMaxLengthBits + kMaxDirectDistanceBits + kMaxCodeLength + 7) / 8 <=
                  BitReader::kMaxOverrun,
              "an LZ step stays within the reader's spare bytes");
static_assert((7 + 2 + 20 * 8 + 7) / 8 <= BitReader::kMaxOverrun, "a table block header stays within the spare bytes");

#ifdef ZOV_LZ_SSE2
// A block whose main table has at least this many 8-bit literal codes is
// taken as (nearly) incompressible: its fast steps first try 16 literals at
// once (the byte path in DecodeLzRun).
constexpr uint32_t kByteLiteralsMin = 240;
#endif

// ---- match copies -------------------------------------------------------------------

ZOV_ALWAYS_INLINE void Copy16(uint8_t* out, const uint8_t* from) {
  uint64_t a;
  uint64_t b;
  std::memcpy(&a, from, 8);
  std::memcpy(&b, from + 8, 8);
  std::memcpy(out, &a, 8);
  std::memcpy(out + 8, &b, 8);
}
ZOV_ALWAYS_INLINE void Copy8(uint8_t* out, const uint8_t* from) {
  uint64_t chunk;
  std::memcpy(&chunk, from, 8);
  std::memcpy(out, &chunk, 8);
}
ZOV_ALWAYS_INLINE void Copy4(uint8_t* out, const uint8_t* from) {
  uint32_t chunk;
  std::memcpy(&chunk, from, 4);
  std::memcpy(out, &chunk, 4);
}

// 32 bytes 0xFF, then 32 bytes 0: the 8 bytes at kMaskBytes + 32 - n + 8j
// mask the first min(max(n - 8j, 0), 8) bytes of chunk j of an n-byte run
// (n <= 32), in memory order, without a branch.
constexpr struct MaskBytes {
  uint8_t b[64];
} kMaskBytes = [] {
  MaskBytes m{};
  for (int i = 0; i < 32; ++i) m.b[i] = 0xFF;
  return m;
}();

// The bytes of `from` under the 8 mask bytes at `mask` to `out`; the other
// bytes of the 8 at `out` are read and written back unchanged.
ZOV_ALWAYS_INLINE void MergeCopy8(uint8_t* out, const uint8_t* from, const uint8_t* mask) {
  uint64_t source;
  uint64_t target;
  uint64_t m;
  std::memcpy(&source, from, 8);
  std::memcpy(&target, out, 8);
  std::memcpy(&m, mask, 8);
  const uint64_t merged = (source & m) | (target & ~m);
  std::memcpy(out, &merged, 8);
}

#ifdef ZOV_LZ_SSE2
// MergeCopy8 for 16 bytes.
ZOV_ALWAYS_INLINE void MergeCopy16(uint8_t* out, const uint8_t* from, const uint8_t* mask) {
  const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask));
  const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  const __m128i target = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_and_si128(source, m), _mm_andnot_si128(m, target)));
}
#endif

// The chunk copies of CopyBehind in kChunk bytes (8, or 16 with SSE2), for
// a distance of at least kChunk.
template <uint32_t kChunk>
ZOV_ALWAYS_INLINE void MergeChunk(uint8_t* out, const uint8_t* from, const uint8_t* mask) {
#ifdef ZOV_LZ_SSE2
  if constexpr (kChunk == 16) {
    MergeCopy16(out, from, mask);
    return;
  }
#endif
  MergeCopy8(out, from, mask);
}
template <uint32_t kChunk>
ZOV_ALWAYS_INLINE void CopyInChunks(uint8_t* out, const uint8_t* from, uint32_t length) {
  static_assert(kChunk == 8 || kChunk == 16, "the first 32 bytes are whole chunks");
  const uint8_t* mask = kMaskBytes.b + 32 - (length < 32 ? length : 32);
  MergeChunk<kChunk>(out, from, mask);
  MergeChunk<kChunk>(out + kChunk, from + kChunk, mask + kChunk);
  if constexpr (kChunk == 8) {
    MergeChunk<kChunk>(out + 16, from + 16, mask + 16);
    MergeChunk<kChunk>(out + 24, from + 24, mask + 24);
  }
  if (length > 32) {
    uint32_t i = 32;
    while (i + kChunk <= length) {
      if constexpr (kChunk == 16) {
        Copy16(out + i, from + i);
      } else {
        Copy8(out + i, from + i);
      }
      i += kChunk;
    }
    MergeChunk<kChunk>(out + i, from + i, kMaskBytes.b + 32 - (length - i));
  }
}

// ---- the four recent distances, most recent first ------------------------------------
// A new distance goes to the front; symbols 259..262 move recent entry k to
// the front and the ones before it back by one, without a branch (k is not
// predictable).
#ifdef ZOV_LZ_SSE2
// In one register: a push shifts the lanes up by one; a take merges the
// lanes shifted up (below and at k) with the lanes kept (above k).
alignas(16) constexpr uint32_t kLanesAbove[4][4] = {
    {0, ~0u, ~0u, ~0u}, {0, 0, ~0u, ~0u}, {0, 0, 0, ~0u}, {0, 0, 0, 0}};
class RecentDistances {
 public:
  explicit RecentDistances(const uint32_t* from) : v_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from))) {}
  void Store(uint32_t* to) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v_); }
  ZOV_ALWAYS_INLINE void Push(uint32_t distance) {
    v_ = _mm_or_si128(_mm_slli_si128(v_, 4), _mm_cvtsi32_si128(static_cast<int>(distance)));
  }
  ZOV_ALWAYS_INLINE uint32_t Take(uint32_t k) {
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v_);
    const uint32_t distance = lanes[k];
    const __m128i above = _mm_load_si128(reinterpret_cast<const __m128i*>(kLanesAbove[k]));
    const __m128i moved = _mm_andnot_si128(above, _mm_slli_si128(v_, 4));
    v_ = _mm_or_si128(_mm_or_si128(moved, _mm_and_si128(above, v_)), _mm_cvtsi32_si128(static_cast<int>(distance)));
    return distance;
  }

 private:
  __m128i v_;
};
#else
class RecentDistances {
 public:
  explicit RecentDistances(const uint32_t* from) : r0_(from[0]), r1_(from[1]), r2_(from[2]), r3_(from[3]) {}
  void Store(uint32_t* to) const {
    to[0] = r0_;
    to[1] = r1_;
    to[2] = r2_;
    to[3] = r3_;
  }
  ZOV_ALWAYS_INLINE void Push(uint32_t distance) {
    r3_ = r2_;
    r2_ = r1_;
    r1_ = r0_;
    r0_ = distance;
  }
  ZOV_ALWAYS_INLINE uint32_t Take(uint32_t k) {
    const uint32_t recent[4] = {r0_, r1_, r2_, r3_};
    const uint32_t distance = recent[k];
    const uint32_t move1 = 0u - (k >= 1), move2 = 0u - (k >= 2), move3 = 0u - (k >= 3);
    r3_ = (r2_ & move3) | (r3_ & ~move3);
    r2_ = (r1_ & move2) | (r2_ & ~move2);
    r1_ = (r0_ & move1) | (r1_ & ~move1);
    r0_ = distance;
    return distance;
  }

 private:
  uint32_t r0_, r1_, r2_, r3_;
};
#endif

// Room CopyBehind may read and rewrite past a copy.
constexpr uint32_t kCopyOverrun = 32;

#ifdef ZOV_LZ_SSE2
// A copy from 1..7 bytes back repeats its first `distance` bytes: out[i] =
// from[i % distance]. Per distance: the first bytes' mask and the multiplier
// that repeats them over 8 bytes, the shifts that give the next 8 bytes
// (they start at phase 8 % distance), and the stride of the 16-byte stores:
// the largest multiple of the distance up to 16, so every store starts at
// phase 0.
struct PatternShape {
  uint64_t mask;
  uint64_t repeat;
  uint8_t down;  // 8 * (8 % distance)
  uint8_t up;    // 8 * (distance - 8 % distance)
  uint8_t stride;
};
constexpr struct PatternShapes {
  PatternShape d[8];
} kPatternShapes = [] {
  PatternShapes t{};
  for (uint32_t d = 1; d < 8; ++d) {
    t.d[d].mask = (uint64_t{1} << (8 * d)) - 1;
    for (uint32_t k = 0; k < 8; k += d) t.d[d].repeat |= uint64_t{1} << (8 * k);
    t.d[d].down = static_cast<uint8_t>(8 * (8 % d));
    t.d[d].up = static_cast<uint8_t>(8 * (d - 8 % d));
    t.d[d].stride = static_cast<uint8_t>(16 - 16 % d);
  }
  return t;
}();

// CopyBehind's copies from 1..7 back: one 16-byte pattern of the repeating
// bytes, stored at every stride; the last store is merged with what is
// there, so nothing past the copy changes.
ZOV_ALWAYS_INLINE void CopyPattern(uint8_t* out, const uint8_t* from, uint32_t length, uint32_t distance) {
  const PatternShape& shape = kPatternShapes.d[distance];
  uint64_t first;
  std::memcpy(&first, from, 8);
  const uint64_t low = (first & shape.mask) * shape.repeat;
  const uint64_t high = (low >> shape.down) | (low << shape.up);
  const __m128i pattern = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
  uint32_t i = 0;
  for (; i + 16 <= length; i += shape.stride) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), pattern);
  if (i < length) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kMaskBytes.b + 32 - (length - i)));
    const __m128i target = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_or_si128(_mm_and_si128(pattern, m), _mm_andnot_si128(m, target)));
  }
}
#endif

// Copies `length` bytes from `distance` (at least 1) back to out, where the
// source lies after the window start and at least kMaxLzCopy +
// kCopyOverrun bytes of window follow out; returns length. Byte-exact as
// CopyInWindow. With a distance of 8 or more every 8-byte chunk reads bytes
// that are already final; the first 32 bytes go as four chunks merged with
// what is there (bytes past the copy are written back unchanged), so copies
// up to 32 bytes take no length-dependent branch. Shorter distances repeat
// a pattern natively (CopyPattern), else go byte by byte.
ZOV_ALWAYS_INLINE uint32_t CopyBehind(uint8_t* out, uint32_t length, uint32_t distance) {
  const uint8_t* from = out - distance;
#ifdef ZOV_LZ_SSE2
  // The same in 16-byte chunks where the distance allows them.
  if (distance >= 16) {
    CopyInChunks<16>(out, from, length);
    return length;
  }
  if (distance < 8) {
    CopyPattern(out, from, length, distance);
    return length;
  }
#endif
  if (distance >= 8) {
    CopyInChunks<8>(out, from, length);
  } else if (distance == 1) {
    std::memset(out, from[0], length);
  } else {
    for (uint32_t i = 0; i < length; ++i) out[i] = from[i];
  }
  return length;
}

#ifdef ZOV_LZ_SSE2
// A fast step's copy whose source lies almost a window back, ahead of dp by
// at least a chunk, and ends (with the chunks' reads past it) before the
// window end: in 16-byte chunks as CopyBehind does (each chunk reads source
// bytes not yet overwritten). False, nothing done, for any other copy.
ZOV_ALWAYS_INLINE bool CopyAhead(uint8_t* window, uint32_t& dp, uint32_t length, uint32_t distance) {
  const uint32_t src = (dp - distance) & kWindowMask;
  if (src < dp + 16 || src + length + kCopyOverrun > kWindowSize) return false;
  CopyInChunks<16>(window + dp, window + src, length);
  dp += length;
  return true;
}
#else
constexpr bool CopyAhead(uint8_t*, uint32_t&, uint32_t, uint32_t) { return false; }
#endif

// Copies `length` bytes from `distance` back to dp, byte by byte in
// increasing order as the format defines it (so a distance below the length
// repeats the last `distance` bytes, and distance 0 leaves the bytes as they
// are); returns the new decoding position.
//
// Fast path when neither run crosses the window end and the two runs start at
// least one chunk apart: a chunk behind the destination then reads bytes that
// are already final, a chunk ahead of it (a source almost a window back)
// reads bytes not yet overwritten, and a last chunk may overlap the one
// before it (it writes the same values again). Nothing is written past the
// copy: the bytes ahead may still be read by a later match reaching back
// almost a whole window, or not be written out yet. Other copies go byte by
// byte. Not inlined: the fast steps copy with CopyBehind, this serves the
// exact steps and the copies that wrap.
__attribute__((noinline)) uint32_t CopyInWindow(uint8_t* window, uint32_t dp, uint32_t length, uint32_t distance) {
  uint32_t src = (dp - distance) & kWindowMask;
  if (dp + length <= kWindowSize && src + length <= kWindowSize) {
    uint8_t* out = window + dp;
    const uint8_t* from = window + src;
    // The signed gap: the distance, or (source ahead) the distance less the
    // window size. gap + c - 1 >= 2c - 1 (unsigned) says |gap| >= c.
    const uint32_t gap = dp - src;
    if (gap + 15 >= 31 && length > 16) {
      uint32_t i = 0;
      do {
        Copy16(out + i, from + i);
        i += 16;
      } while (i + 16 < length);
      Copy16(out + length - 16, from + length - 16);
    } else if (gap + 7 >= 15) {
      if (length >= 8) {
        uint32_t i = 0;
        while (i + 8 < length) {
          Copy8(out + i, from + i);
          i += 8;
        }
        Copy8(out + length - 8, from + length - 8);
      } else if (length >= 4) {
        Copy4(out, from);
        Copy4(out + length - 4, from + length - 4);
      } else {
        // 0 (symbol 258 before any match), 2 or 3 bytes; spelled out so that
        // the compiler does not turn it into a library call.
        if (length & 2) {
          out[0] = from[0];
          out[1] = from[1];
        }
        if (length & 1) out[length - 1] = from[length - 1];
      }
    } else if (gap == 1) {
      std::memset(out, from[0], length);
    } else if (gap != 0) {
      for (uint32_t i = 0; i < length; ++i) out[i] = from[i];
    }
    return (dp + length) & kWindowMask;
  }
  for (uint32_t i = 0; i < length; ++i) {
    window[dp] = window[src];
    dp = (dp + 1) & kWindowMask;
    src = (src + 1) & kWindowMask;
  }
  return dp;
}

}  // namespace

LzDecoder::LzDecoder(PackedSource& source, UnpackedSink& sink) : source_(source), sink_(sink) {
  InitState(false);
}

LzDecoder::~LzDecoder() { util::FreeBytes(windowBytes_); }

void LzDecoder::PrepareWindow() {
  if (windowBytes_ == nullptr) {
    windowBytes_ = static_cast<uint8_t*>(util::AllocateBytes(kWindowSize));
    if (windowBytes_ == nullptr) util::OutOfMemory();
    // Cleared: a match reaching before the first byte of a non-solid file
    // then reads zeros (or an earlier file's bytes), never heap garbage.
    util::FillBytes(windowBytes_, 0, kWindowSize);
  }
  InitState(false);
}

void LzDecoder::InitState(bool solid) {
  if (!solid) {
    haveTables_ = false;
    for (uint32_t& d : recentDistances_) d = 0;
    prevMatchLength_ = 0;
    prevMatchDistance_ = 0;
    std::memset(previousLengths_, 0, sizeof(previousLengths_));
    std::memset(&mainTable_, 0, sizeof(mainTable_));
    std::memset(&distanceTable_, 0, sizeof(distanceTable_));
    std::memset(&lowDistanceTable_, 0, sizeof(lowDistanceTable_));
    std::memset(&repeatLengthTable_, 0, sizeof(repeatLengthTable_));
    std::memset(&lengthCodeTable_, 0, sizeof(lengthCodeTable_));
#ifdef ZOV_LZ_SSE2
    byteLiteralCount_ = 0;
#endif
    decodePos_ = 0;
    flushedPos_ = 0;
    escapeSymbol_ = 2;
    blockMode_ = ModeLz;
    filters_.DropAll();
  }
  input_.ResetReader();
  bytesWritten_ = 0;
  vm_.StartFile();
  outputComplete_ = false;
  inputEnd_ = 0;
  inputLimit_ = 0;
}

bool LzDecoder::Refill() {
  const int32_t bytePos = input_.BytePos();
  const int32_t unread = inputEnd_ - bytePos;
  if (unread < 0) return false;
  uint8_t* buffer = input_.Buffer();
  if (bytePos > BitReader::kBufferSize / 2) {
    if (unread > 0) std::memmove(buffer, buffer + bytePos, static_cast<size_t>(unread));
    input_.SetBytePos(0);
    inputEnd_ = unread;
  }
  // Whole 16-byte blocks, so encrypted data is always decrypted in place.
  const int32_t request = (BitReader::kBufferSize - inputEnd_) & ~15;
  const int32_t got = source_.ReadPacked(buffer + inputEnd_, request);
  assert(got <= request);
  if (got > 0) inputEnd_ += got;
  inputLimit_ = inputEnd_ - kInputMargin;
  return got >= 0;
}

void LzDecoder::DecodeFile(uint32_t version, bool solid) {
  if (version != 29 && version != 36) return;
  assert(windowBytes_ != nullptr && "PrepareWindow first");
  if (windowBytes_ == nullptr) return;

  InitState(solid);
  if (!Refill()) return;
  if ((!solid || !haveTables_) && !ReadTableBlock()) return;

  for (;;) {
    if (input_.BytePos() > inputLimit_ && !Refill()) break;
    const uint32_t room = (flushedPos_ - decodePos_) & kWindowMask;
    if (room != 0 && room <= kFlushMargin) {
      FlushWindow();
      if (bytesWritten_ > outputSize_) return;  // the file is complete; no final flush
    }
    if (blockMode_ == ModePpmd) {
      const bool more = DecodePpmdRun();
      if (outputComplete_) return;  // the file is complete; no final flush
      if (!more) break;
      continue;
    }
    if (!DecodeLzRun()) break;
  }
  FlushWindow();
}

bool LzDecoder::DecodeLzRun() {
  uint8_t* const window = windowBytes_;
  uint32_t dp = decodePos_;
  const uint32_t flushedPos = flushedPos_;
  // Exact checks before every symbol after the first (the main loop checked
  // before that one), the same as the main loop's: go on while bytePos <=
  // inputLimit, i.e. pos < (inputLimit + 1) * 8, and while the room
  // (flushedPos - decodePos, 0 when nothing is unwritten) is not
  // 1..kFlushMargin.
  const uint32_t posLimit = inputLimit_ < 0 ? 0 : static_cast<uint32_t>(inputLimit_ + 1) * 8;

  // The state the loop touches lives in locals: window stores may alias any
  // member, locals they cannot.
  RecentDistances recent(recentDistances_);
  uint32_t prevLength = prevMatchLength_;
  uint32_t prevDistance = prevMatchDistance_;
  uint32_t savedLowBits = savedLowBits_;
  int32_t savedLowRepeats = savedLowRepeats_;
  BitBuffer in(input_.Buffer(), input_.Position());
  in.Refill();

  const auto saveState = [&] {
    recent.Store(recentDistances_);
    prevMatchLength_ = prevLength;
    prevMatchDistance_ = prevDistance;
    savedLowBits_ = savedLowBits;
    savedLowRepeats_ = savedLowRepeats;
    input_.SetPosition(in.Position());
    decodePos_ = dp;
  };

  // The distance after a match symbol (271..298): a slot from the distance
  // table and its direct bits; slots above kLastDirectSlot take their low 4
  // bits from the low-distance table, whose symbol 16 repeats the last low
  // bits for this and the next 15 such distances.
  const auto readMatchDistance = [&]() __attribute__((always_inline)) -> uint32_t {
    // The entry's length covers the code and the direct bits (see
    // AddDirectBits), so one shift consumes both; the direct bits are the
    // low ones of the bits it consumes.
    // (An entry is 0 exactly where the code is longer than the index.)
    uint32_t de = distanceTable_.fast[in.bits >> (64 - DistanceTable::kFirstLevelBits)];
    if (__builtin_expect(de == 0, 0)) {
      de = SearchEntry(distanceTable_.core, distanceTable_.values, static_cast<uint32_t>(in.bits >> 48) & 0xFFFE,
                       DistanceTable::kFirstLevelBits + 1);
      de += de >> (kFastPayloadShift + kDistanceDirectShift);
    }
    const uint32_t d = de >> kFastPayloadShift;
    uint32_t distance = (d & kDistanceBaseMask) + 1;
    const uint32_t direct =
        static_cast<uint32_t>((in.bits >> (63 - (de & 63))) >> 1) & ((1u << (d >> kDistanceDirectShift)) - 1);
    in.ConsumeLong(de);
    if (distance <= kDistanceLowBase) return distance + direct;
    distance += direct << 4;
    if (savedLowRepeats > 0) {
      --savedLowRepeats;
      return distance + savedLowBits;
    }
    const uint32_t le = lowDistanceTable_.DecodeEntry(in.bits);
    in.ConsumeEntry(le);
    const uint32_t low = le >> kFastPayloadShift;
    if (low == 16) {
      savedLowRepeats = 15;
      return distance + savedLowBits;
    }
    savedLowBits = low;
    return distance + low;
  };

  // The next main entry and a refill. With a code's worth of bits in hand the
  // look goes first, so that it does not wait for the refill (which only adds
  // bits below the ones it looks at).
  const auto lookAheadAndRefill = [&](uint32_t& ahead) __attribute__((always_inline)) {
    ahead = mainTable_.DecodeEntry(in.bits);
    const bool few = (in.avail & 63) <= kMaxCodeLength;
    in.Refill();
    if (__builtin_expect(few, 0)) ahead = mainTable_.DecodeEntry(in.bits);
  };

  // One step: one symbol with what follows it; a fast step also takes up to
  // two more literals. Returns kSymEndOfBlock or kSymFilter when such a
  // symbol was read (its code consumed, nothing else done), else 0. Starts
  // and ends with the reader refilled.
  //
  // A fast step runs without the checks and without masking dp: the caller
  // lets it run only where neither could act (see FastSteps), so dp stays
  // below the window end, and a source at or after the window start with a
  // distance of at least 1 cannot wrap either. With kLookAhead it takes its
  // main entry from `ahead` and leaves the next one there as soon as its own
  // bits are consumed, before the literal or match work, so that the next
  // symbol's kind is known early (an entry the caller does not use is
  // dropped, nothing consumed).
  const auto step = [&](auto fastTag, uint32_t& ahead) __attribute__((always_inline)) -> uint32_t {
    constexpr bool kFast = decltype(fastTag)::value;
    constexpr bool kAhead = kFast && kLookAhead;
    const auto putLiteral = [&](uint32_t b) __attribute__((always_inline)) {
      window[dp] = static_cast<uint8_t>(b);
      dp = kFast ? dp + 1 : (dp + 1) & kWindowMask;
    };
    uint32_t e = kAhead ? ahead : mainTable_.DecodeEntry(in.bits);
    const uint32_t payload = e >> kFastPayloadShift;
    in.ConsumeEntry(e);
    if (payload < 256) {
      putLiteral(payload);
      if (kFast) {
        // At least 26 bits are left for each of these looks, so an entry
        // that is not a literal is already the next one (the refill adds
        // bits below the 16 it looked at).
        e = mainTable_.DecodeEntry(in.bits);
        if ((e >> kFastPayloadShift) < 256) {
          in.ConsumeEntry(e);
          putLiteral(e >> kFastPayloadShift);
          e = mainTable_.DecodeEntry(in.bits);
          if ((e >> kFastPayloadShift) < 256) {
            in.ConsumeEntry(e);
            putLiteral(e >> kFastPayloadShift);
            if (kAhead) {
              lookAheadAndRefill(ahead);
              return 0;
            }
          }
        }
        if (kAhead) ahead = e;
      }
      in.Refill();
      return 0;
    }
    const uint32_t s = payload & kMainSymbolMask;
    uint32_t length;
    uint32_t distance;
    if (s >= kSymMatch) {
      const uint32_t lengthBits = (payload >> kMainExtraShift) & 31;
      // A short main code (the common case) leaves the distance fields
      // enough of the bits in hand; only a long one needs a refill first.
      if ((e & kFastLengthMask) + lengthBits > kRefilledBits - kDistanceFieldBits) in.Refill();
      length = payload >> kMainBaseShift;
      // Mostly folded into the entry: then nothing to read, and the distance
      // code's look does not wait for a shift by 0.
      if (__builtin_expect(lengthBits != 0, 0)) length += in.Take(lengthBits);
      distance = readMatchDistance();
      length += kDistanceBonus.b[__builtin_clz(distance)];
      recent.Push(distance);
    } else if (s >= kSymShortDistance) {
      distance = (payload >> kMainBaseShift) + in.Take((payload >> kMainExtraShift) & 31);
      length = 2;
      recent.Push(distance);
    } else if (s >= kSymOldDistance) {
      distance = recent.Take(s - kSymOldDistance);
      const uint32_t re = repeatLengthTable_.DecodeEntry(in.bits);
      in.ConsumeEntry(re);
      const uint32_t r = re >> kFastPayloadShift;
      length = (r & kRepeatBaseMask) + 2u + in.Take(r >> kRepeatExtraShift);
    } else if (s == kSymRepeatLast) {
      // Before any match the length is 0 and nothing is copied.
      length = prevLength;
      distance = prevDistance;
    } else {
      return s;
    }
    prevLength = length;
    prevDistance = distance;
    if (kAhead) lookAheadAndRefill(ahead);
    if (kFast && distance - 1 < dp) {
      dp += CopyBehind(window + dp, length, distance);
    } else if (!kFast || !CopyAhead(window, dp, length, distance)) {
      dp = CopyInWindow(window, dp, length, distance);
    }
    if (!kAhead) in.Refill();
    return 0;
  };

  // How many fast steps may run before the next exact check: each takes at
  // most 8 input bytes (64 bits), writes at most kMaxLzCopy bytes, and
  // starts its symbols at most kFastRoomLoss bytes of room below where it
  // started.
  const auto fastSteps = [&]() -> uint32_t {
    const int32_t inputLeft = inputLimit_ - in.NextOffset();
    if (inputLeft < 8) return 0;
    const uint32_t room = (flushedPos - dp) & kWindowMask;
    const uint32_t roomLeft = room == 0 ? kWindowSize : room;
    if (roomLeft < kFlushMargin + 3 + kMaxLzCopy) return 0;
    uint32_t n = static_cast<uint32_t>(inputLeft) / 8;
    n = std::min(n, (roomLeft - kFlushMargin - 3) / kMaxLzCopy);
    const uint32_t windowLeft = kWindowSize - dp;
    return windowLeft < kCopyOverrun ? 0 : std::min(n, (windowLeft - kCopyOverrun) / kMaxLzCopy);
  };

#ifdef ZOV_LZ_SSE2
  // The byte path of a table with (nearly) all literal codes 8 bits long:
  // the next 128 bits are 16 prefixes, each translated on its own. Stores
  // and consumes the literals up to the first prefix outside the 8-bit
  // literal range, 16 at a time, and stops there (the symbol is then left
  // to an ordinary step). Charges one of the `n` fast steps per 8 literals
  // or part of 8 (each at most 8 input bytes and 8 bytes written, within a
  // fast step's bounds) and takes no more than they allow.
  const __m128i byteLow = _mm_set1_epi8(static_cast<char>(byteLiteralLow_));
  const __m128i byteLast = _mm_set1_epi8(static_cast<char>(byteLiteralCount_ - 1));
  const __m128i byteSkip = _mm_set1_epi8(static_cast<char>(byteSkip_));
  const __m128i step0 = _mm_set1_epi8(static_cast<char>(byteStepAt_[0]));
  const __m128i step1 = _mm_set1_epi8(static_cast<char>(byteStepAt_[1]));
  const __m128i step2 = _mm_set1_epi8(static_cast<char>(byteStepAt_[2]));
  const __m128i step3 = _mm_set1_epi8(static_cast<char>(byteStepAt_[3]));
  const auto byteRun = [&](uint32_t& n) __attribute__((always_inline)) {
    const uint32_t start = in.Position();
    uint32_t pos = start;
    // The prefixes keep the bit offset within their bytes: each is the
    // rest of one byte and the start of the next.
    const uint32_t offset = pos & 7;
    const __m128i shiftUp = _mm_cvtsi32_si128(static_cast<int>(offset));
    const __m128i shiftDown = _mm_cvtsi32_si128(static_cast<int>(8 - offset));
    const __m128i highPart = _mm_set1_epi8(static_cast<char>(0xFF << offset));
    const __m128i lowPart = _mm_set1_epi8(static_cast<char>(0xFF >> (8 - offset)));
    for (;;) {
      const uint8_t* from = in.begin + (pos >> 3);
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 1));
      const __m128i prefixes = _mm_or_si128(_mm_and_si128(_mm_sll_epi16(here, shiftUp), highPart),
                                            _mm_and_si128(_mm_srl_epi16(after, shiftDown), lowPart));
      // The place in the range (any value past its end: not an 8-bit
      // literal); the literal is the place plus the missing ones below it.
      const __m128i place = _mm_sub_epi8(prefixes, byteLow);
      const uint32_t inRange =
          static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(place, byteLast), _mm_setzero_si128())));
      const __m128i biased = _mm_xor_si128(place, _mm_set1_epi8(static_cast<char>(0x80)));
      __m128i literals = _mm_add_epi8(place, byteSkip);
      literals = _mm_sub_epi8(literals, _mm_cmpgt_epi8(biased, step0));
      literals = _mm_sub_epi8(literals, _mm_cmpgt_epi8(biased, step1));
      literals = _mm_sub_epi8(literals, _mm_cmpgt_epi8(biased, step2));
      literals = _mm_sub_epi8(literals, _mm_cmpgt_epi8(biased, step3));
      if (inRange == 0xFFFF && n >= 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(window + dp), literals);
        dp += 16;
        pos += 128;
        n -= 2;
        if (n == 0) break;
        continue;
      }
      const uint32_t count = static_cast<uint32_t>(__builtin_ctz(~inRange | (n >= 2 ? 0x10000u : 0x100u)));
      // The bytes after the literals are written back as they were.
      MergeCopy16(window + dp, reinterpret_cast<const uint8_t*>(&literals), kMaskBytes.b + 32 - count);
      dp += count;
      pos += 8 * count;
      n -= (count + 7) / 8;
      break;
    }
    if (pos != start) {
      in.Seek(pos);
      in.Refill();
    }
  };
#endif

  uint32_t ahead = 0;
  uint32_t special = step(std::false_type{}, ahead);
  while (special == 0) {
    if (in.Position() >= posLimit || ((flushedPos - dp) & kWindowMask) - 1 < kFlushMargin) {
      saveState();
      return true;
    }
    uint32_t n = fastSteps();
    if (n == 0) {
      special = step(std::false_type{}, ahead);
      continue;
    }
#ifdef ZOV_LZ_SSE2
    if (byteLiteralCount_ != 0) {
      for (;;) {
        byteRun(n);
        if (n == 0) break;
        if (kLookAhead) ahead = mainTable_.DecodeEntry(in.bits);
        special = step(std::true_type{}, ahead);
        if (special != 0 || --n == 0) break;
      }
      dp &= kWindowMask;
      continue;
    }
#endif
    if (kLookAhead) ahead = mainTable_.DecodeEntry(in.bits);
    do {
      special = step(std::true_type{}, ahead);
    } while (special == 0 && --n != 0);
    dp &= kWindowMask;
  }
  // 256 and 257 may refill and rebuild tables: hand the state back and let
  // the main loop run its checks before the next symbol.
  saveState();
  return special == kSymEndOfBlock ? ReadBlockEnd() : ReadFilterRecord();
}

bool LzDecoder::ReadBlockEnd() {
  const uint32_t v = input_.Peek16();
  if (v & 0x8000) {
    input_.Skip(1);
    haveTables_ = false;
    return ReadTableBlock();
  }
  input_.Skip(2);
  // Bit 14 set: the next file of the solid group starts with a table block.
  haveTables_ = (v & 0x4000) == 0;
  return false;
}

bool LzDecoder::ReadTableBlock() {
  if (input_.BytePos() > inputEnd_ - kTableHeaderMargin && !Refill()) return false;
  input_.AlignToByte();
  const uint32_t v = input_.Peek16();
  blocksSeen |= (v & 0x8000) != 0 ? 2 : 1;
  if (v & 0x8000) {
    // The PPMd block header starts at this byte; its top bit is the flag.
    blockMode_ = ModePpmd;
    return StartPpmdBlock();
  }
  blockMode_ = ModeLz;
  savedLowBits_ = 0;
  savedLowRepeats_ = 0;
  // Bit 14 clear: the lengths are absolute, not deltas of the kept ones.
  if ((v & 0x4000) == 0) std::memset(previousLengths_, 0, sizeof(previousLengths_));
  input_.Skip(2);

  uint8_t lengthCodeLengths[kLengthCodeSymbols];
  for (uint32_t i = 0; i < kLengthCodeSymbols;) {
    const uint32_t length = input_.ReadBits(4);
    if (length != 15) {
      lengthCodeLengths[i++] = static_cast<uint8_t>(length);
      continue;
    }
    const uint32_t zeros = input_.ReadBits(4);
    if (zeros == 0) {
      lengthCodeLengths[i++] = 15;
    } else {
      for (uint32_t k = zeros + 2; k > 0 && i < kLengthCodeSymbols; --k) lengthCodeLengths[i++] = 0;
    }
  }
  lengthCodeTable_.Build(lengthCodeLengths, kLengthCodeSymbols);

  // The lengths, read through `reader`: Ready() (false ends the file),
  // Symbol() and Bits(n).
  uint8_t lengths[kTableLengths];
  const auto readLengths = [&](auto& reader) __attribute__((always_inline)) -> bool {
    for (uint32_t i = 0; i < kTableLengths;) {
      if (!reader.Ready()) return false;
      const uint32_t s = reader.Symbol();
      if (s < 16) {
        lengths[i] = static_cast<uint8_t>((s + previousLengths_[i]) & 15);
        ++i;
      } else if (s < 18) {
        uint32_t count = s == 16 ? 3 + reader.Bits(3) : 11 + reader.Bits(7);
        // A repeat before any length of this block has nothing to repeat; no
        // encoder writes one, so the block is damaged and the file ends here.
        if (i == 0) return false;
        for (; count > 0 && i < kTableLengths; --count, ++i) lengths[i] = lengths[i - 1];
      } else {
        uint32_t count = s == 18 ? 3 + reader.Bits(3) : 11 + reader.Bits(7);
        for (; count > 0 && i < kTableLengths; --count) lengths[i++] = 0;
      }
    }
    return true;
  };
  // Checks before every length, and refills.
  struct CheckedReader {
    LzDecoder& d;
    bool Ready() { return d.input_.BytePos() <= d.inputEnd_ - kTableLengthMargin || d.Refill(); }
    uint32_t Symbol() { return d.lengthCodeTable_.DecodeSymbol(d.input_); }
    uint32_t Bits(uint32_t n) { return d.input_.ReadBits(n); }
  };
#ifdef ZOV_LZ_SSE2
  // With the longest possible lengths in hand, from a register without the
  // checks.
  struct InHandReader {
    const LengthCodeTable& table;
    BitBuffer in;
    static bool Ready() { return true; }
    ZOV_ALWAYS_INLINE uint32_t Symbol() {
      in.Refill();
      const uint32_t e = table.DecodeEntry(in.bits);
      in.ConsumeEntry(e);
      return e >> kFastPayloadShift;
    }
    ZOV_ALWAYS_INLINE uint32_t Bits(uint32_t n) { return in.Take(n); }
  };
  constexpr int32_t kLongestLengths = (kTableLengths * (kMaxCodeLength + 7) + 7) / 8;
  if (inputEnd_ - input_.BytePos() >= kLongestLengths) {
    InHandReader reader{lengthCodeTable_, BitBuffer(input_.Buffer(), input_.Position())};
    const bool read = readLengths(reader);
    input_.SetPosition(reader.in.Position());
    if (!read) return false;
  } else
#endif
  {
    CheckedReader reader{*this};
    if (!readLengths(reader)) return false;
  }
  haveTables_ = true;
  if (input_.BytePos() > inputEnd_) return false;

  const uint8_t* p = lengths;
  mainTable_.Build(p, kMainSymbols, kPayloads.main);
  p += kMainSymbols;
  distanceTable_.Build(p, kDistanceSymbols, kPayloads.distance);
  p += kDistanceSymbols;
  lowDistanceTable_.Build(p, kLowDistanceSymbols);
  p += kLowDistanceSymbols;
  repeatLengthTable_.Build(p, kRepeatLengthSymbols, kPayloads.repeatLength);
  FoldExtraBits(
      mainTable_, [](uint32_t m) { return (m >> kMainExtraShift) & 31; },
      [](uint32_t m, uint32_t value) {
        return (((m >> kMainBaseShift) + value) << kMainBaseShift) | (m & kMainSymbolMask);
      });
  FoldExtraBits(
      distanceTable_, [](uint32_t d) { return (d >> kDistanceDirectShift) & 31; },
      [](uint32_t d, uint32_t value) {
        const uint32_t base = d & kDistanceBaseMask;
        return base + (base >= kDistanceLowBase ? value << 4 : value);
      });
  AddDirectBits<DistanceTable::kFirstLevelBits>(distanceTable_.fast);
#ifdef ZOV_LZ_SSE2
  NoteByteLiterals(lengths);
#endif
  std::memcpy(previousLengths_, lengths, sizeof(previousLengths_));
  return true;
}

#ifdef ZOV_LZ_SSE2
void LzDecoder::NoteByteLiterals(const uint8_t* lengths) {
  // Most tables have too few: they are told by their lengths alone.
  uint32_t eightBits = 0;
  for (uint32_t i = 0; i < 256; ++i) eightBits += (lengths[i] & 15) == 8;
  if (eightBits < kByteLiteralsMin) {
    byteLiteralCount_ = 0;
    return;
  }
  // A code's first-level entries repeat every 2^(kFirstLevelBits - 8)
  // entries per 8-bit prefix. Canonical codes give the 8-bit literals
  // consecutive prefixes in literal order; the byte path needs them so.
  constexpr uint32_t kStride = 1u << (MainTable::kFirstLevelBits - 8);
  bool isByteLiteral[256] = {};
  uint32_t low = 0;
  uint32_t count = 0;
  uint32_t last = 0;
  bool usable = true;
  for (uint32_t prefix = 0; prefix < 256; ++prefix) {
    const FastEntry e = mainTable_.fast[prefix * kStride];
    if ((e & kFastLengthMask) != 8 || (e >> kFastPayloadShift) >= 256) continue;
    const uint32_t literal = e >> kFastPayloadShift;
    if (count == 0) low = prefix;
    usable = usable && prefix == low + count && (count == 0 || literal > last);
    isByteLiteral[literal] = true;
    last = literal;
    ++count;
  }
  // The k-th missing literal m (from 0) moves the literals from place m - k
  // on up by one: at place 0 it adds to the skip, past the range it moves
  // none, else it is a step (the byte path has room for four).
  uint32_t missing = 0;
  uint32_t steps = 0;
  byteSkip_ = 0;
  std::memset(byteStepAt_, 0x7F, sizeof(byteStepAt_));
  for (uint32_t literal = 0; literal < 256 && usable; ++literal) {
    if (isByteLiteral[literal]) continue;
    const uint32_t place = literal - missing++;
    if (place == 0) {
      ++byteSkip_;
    } else if (place >= count) {
      break;
    } else if (steps < sizeof(byteStepAt_)) {
      byteStepAt_[steps++] = static_cast<uint8_t>((place - 1) ^ 0x80);
    } else {
      usable = false;
    }
  }
  byteLiteralLow_ = low;
  byteLiteralCount_ = usable && count >= kByteLiteralsMin ? count : 0;
}
#endif

void LzDecoder::FlushWindow() {
  if (filters_.HasPending()) {
    FlushWindowFiltered();
    return;
  }
  // Without filters every decoded byte is written as it is.
  WriteWindowRange(flushedPos_, decodePos_);
  flushedPos_ = decodePos_;
}

void LzDecoder::WriteWindowRange(uint32_t start, uint32_t end) {
  if (end < start) {
    WriteBytes(windowBytes_ + start, kWindowSize - start);
    WriteBytes(windowBytes_, end);
  } else {
    WriteBytes(windowBytes_ + start, end - start);
  }
}

void LzDecoder::WriteBytes(const uint8_t* bytes, uint32_t size) {
  if (bytesWritten_ >= outputSize_) return;
  const int64_t left = outputSize_ - bytesWritten_;
  const uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
  if (n > 0) sink_.WriteUnpacked(bytes, n);
  bytesWritten_ += size;  // the whole piece counts, also when clipped
}

void LzDecoder::CopyMatch(uint32_t length, uint32_t distance) {
  decodePos_ = CopyInWindow(windowBytes_, decodePos_, length, distance);
}

}  // namespace unpack
