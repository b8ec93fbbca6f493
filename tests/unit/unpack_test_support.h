// Test support for the decoder: a bit writer (most significant bit first),
// canonical codes from code lengths, memory ends for the decoder, and a small
// test-only LZ encoder that writes table blocks and every kind of main symbol.
// Everything here is derived from the format rules on its own (the distance
// slots, the canonical order), not taken from the decoder, so a fixture built
// here checks the decoder rather than repeating it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include "unpack/lz_decoder.h"
#include "unpack/packed_io.h"

namespace unpack_test {

using Bytes = std::vector<uint8_t>;

// Incompressible data, the same for the same seed.
inline Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// ---- bits ------------------------------------------------------------------------

class BitWriter {
 public:
  // Appends the low n bits of value, most significant first (n = 0..32).
  void Put(uint32_t n, uint32_t value) {
    for (uint32_t i = n; i > 0; --i) PutBit((value >> (i - 1)) & 1);
  }
  void PutBit(uint32_t bit) {
    if (bitCount_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bitCount_ % 8));
    ++bitCount_;
  }
  // Zero bits up to the next byte boundary.
  void Align() {
    while (bitCount_ % 8 != 0) PutBit(0);
  }
  size_t BitCount() const { return bitCount_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  size_t bitCount_ = 0;
};

// Canonical codes: symbols ordered by length, then by value; each code is the
// previous one plus one, shifted left when the length grows. Length 0: no code.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  std::vector<uint32_t> codes(lengths.size(), 0);
  uint32_t code = 0;
  uint32_t previousLength = 0;
  for (uint32_t length = 1; length <= 15; ++length) {
    for (size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] != length) continue;
      code <<= (length - previousLength);
      previousLength = length;
      codes[s] = code++;
    }
  }
  return codes;
}

// Sum of 2^(15 - length) over the used symbols: 32768 for a complete code.
inline uint32_t KraftSum(const std::vector<uint8_t>& lengths) {
  uint32_t sum = 0;
  for (uint8_t l : lengths)
    if (l != 0) sum += 1u << (15 - l);
  return sum;
}

// Huffman code lengths for the frequencies, at most 15 bits; symbols with
// frequency 0 get no code, a lone symbol gets length 1.
inline std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t>& freq) {
  const size_t n = freq.size();
  std::vector<uint8_t> lengths(n, 0);
  struct Node {
    uint64_t weight;
    int left, right;
  };
  std::vector<Node> nodes;
  using Item = std::pair<uint64_t, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
  for (size_t s = 0; s < n; ++s) {
    if (freq[s] == 0) continue;
    nodes.push_back({freq[s], -1, static_cast<int>(s)});
    heap.push({freq[s], static_cast<int>(nodes.size() - 1)});
  }
  if (nodes.empty()) return lengths;
  if (nodes.size() == 1) {
    lengths[nodes[0].right] = 1;
    return lengths;
  }
  while (heap.size() > 1) {
    const Item a = heap.top();
    heap.pop();
    const Item b = heap.top();
    heap.pop();
    nodes.push_back({a.first + b.first, a.second, b.second});
    heap.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
  }
  // Depths by walking down from the root.
  std::vector<std::pair<int, uint32_t>> stack = {{heap.top().second, 0}};
  while (!stack.empty()) {
    auto [i, depth] = stack.back();
    stack.pop_back();
    if (nodes[i].left < 0) {
      lengths[nodes[i].right] = static_cast<uint8_t>(std::min<uint32_t>(depth, 15));
    } else {
      stack.push_back({nodes[i].left, depth + 1});
      stack.push_back({nodes[i].right, depth + 1});
    }
  }
  // Clamping at 15 may over-subscribe the code: lengthen the longest codes
  // below 15 until it fits again.
  while (KraftSum(lengths) > 32768) {
    size_t pick = n;
    for (size_t s = 0; s < n; ++s)
      if (lengths[s] != 0 && lengths[s] < 15 && (pick == n || lengths[s] > lengths[pick])) pick = s;
    ++lengths[pick];
  }
  return lengths;
}

// ---- the decoder's ends ------------------------------------------------------------

// Hands out `data` as the packed data stream does: as much as asked for
// until the data ends. For damaged-input tests it can also answer in pieces
// of at most `chunk` bytes (which the decoder's look-ahead margins do not
// expect: decoding goes wrong, but must stay inside its buffers) and fail with
// -1 from byte `failAt` on.
class MemorySource : public unpack::PackedSource {
 public:
  explicit MemorySource(Bytes data = {}, int32_t maxChunk = 1 << 30) : chunk(maxChunk), data_(std::move(data)) {}
  void Reset(Bytes data) {
    data_ = std::move(data);
    offset_ = 0;
    calls = 0;
    requests.clear();
  }
  int32_t ReadPacked(uint8_t* buffer, int32_t count) override {
    ++calls;
    requests.push_back(count);
    if (failAt >= 0 && offset_ >= static_cast<size_t>(failAt)) return -1;
    size_t n = std::min<size_t>({static_cast<size_t>(count), static_cast<size_t>(chunk), data_.size() - offset_});
    if (failAt >= 0) n = std::min(n, static_cast<size_t>(failAt) - offset_);
    if (n > 0) std::memcpy(buffer, data_.data() + offset_, n);
    offset_ += n;
    return static_cast<int32_t>(n);
  }
  size_t Offset() const { return offset_; }
  bool Exhausted() const { return offset_ == data_.size(); }

  int64_t failAt = -1;
  int calls = 0;
  std::vector<int32_t> requests;
  int32_t chunk;  // most bytes per call

 private:
  Bytes data_;
  size_t offset_ = 0;
};

class MemorySink : public unpack::UnpackedSink {
 public:
  void WriteUnpacked(const uint8_t* data, uint32_t count) override {
    out.insert(out.end(), data, data + count);
    writes.push_back(count);
  }
  void Clear() {
    out.clear();
    writes.clear();
  }
  Bytes out;
  std::vector<uint32_t> writes;
};

// ---- the format's numbers, derived on their own ----------------------------------------

struct Slot {
  uint32_t base, bits;
};
// Distance slots: 4 with 0 extra bits, 2 each with 1..15, 14 with 16, 12 with 18.
inline std::vector<Slot> DistanceSlots() {
  std::vector<Slot> slots;
  auto add = [&](int count, uint32_t bits) {
    for (int k = 0; k < count; ++k) {
      const uint32_t base = slots.empty() ? 0 : slots.back().base + (1u << slots.back().bits);
      slots.push_back({base, bits});
    }
  };
  add(4, 0);
  for (uint32_t b = 1; b <= 15; ++b) add(2, b);
  add(14, 16);
  add(12, 18);
  return slots;
}
// Length slots of symbols 271..298 (value - 3) and of the repeat-length table (value - 2).
inline std::vector<Slot> LengthSlots() {
  std::vector<Slot> slots;
  uint32_t base = 0;
  const uint32_t bitsPerGroup[7] = {0, 0, 1, 2, 3, 4, 5};  // first two groups of 4 have 0 bits
  for (int g = 0; g < 7; ++g) {
    for (int k = 0; k < 4; ++k) {
      slots.push_back({base, bitsPerGroup[g]});
      base += 1u << bitsPerGroup[g];
    }
  }
  return slots;
}
// The slot whose range holds `value`, or -1.
inline int FindSlot(const std::vector<Slot>& slots, uint32_t value) {
  for (size_t i = 0; i < slots.size(); ++i)
    if (value >= slots[i].base && value - slots[i].base < (1u << slots[i].bits)) return static_cast<int>(i);
  return -1;
}

constexpr uint32_t kTableLengths = 404;
using TableLengths = std::array<uint8_t, kTableLengths>;

// Lengths where every code of a table has the same length, so a symbol's
// code is its value: main 9 bits, distance 6, low distance 5, repeat length 5.
inline TableLengths UniformLengths() {
  TableLengths t{};
  std::fill(t.begin(), t.begin() + 299, 9);
  std::fill(t.begin() + 299, t.begin() + 359, 6);
  std::fill(t.begin() + 359, t.end(), 5);
  return t;
}

// ---- the test encoder ------------------------------------------------------------------

// Writes a packed LZ stream symbol by symbol with canonical codes from the
// lengths of the last table block. Knows nothing of the decoder's state; the
// TokenEncoder below keeps that.
class LzStreamWriter {
 public:
  struct TableOptions {
    bool delta = false;      // bit 14: lengths are deltas of the previous block's
    bool runs = true;        // use the repeat symbols 16..19 where they fit
    bool longLastRun = false;  // code a zero run reaching the end as 138 zeros (cut at 404)
    std::vector<uint8_t> lengthCodeLengths;  // empty: Huffman lengths of the symbols used
  };

  // A table block: aligned, 2 header bits, the length-code lengths (15 and
  // zero runs escaped), then the 404 lengths.
  void TableBlock(const TableLengths& lengths, const TableOptions& options) {
    TableOptions o = options;
    std::vector<std::pair<uint32_t, uint32_t>> items;  // symbol, extra bits value
    for (uint32_t i = 0; i < kTableLengths;) {
      uint32_t run = 1;
      while (i + run < kTableLengths && lengths[i + run] == lengths[i]) ++run;
      if (o.runs && o.longLastRun && lengths[i] == 0 && i + run == kTableLengths && run <= 138) {
        items.push_back({19u, 127u});
        i += run;
        continue;
      }
      if (o.runs && lengths[i] == 0 && run >= 3) {
        const uint32_t take = std::min<uint32_t>(run, 138);
        items.push_back(take <= 10 ? std::make_pair(18u, take - 3) : std::make_pair(19u, take - 11));
        i += take;
        continue;
      }
      if (o.runs && i > 0 && lengths[i] == lengths[i - 1] && run >= 3) {
        const uint32_t take = std::min<uint32_t>(run, 138);
        items.push_back(take <= 10 ? std::make_pair(16u, take - 3) : std::make_pair(17u, take - 11));
        i += take;
        continue;
      }
      const uint32_t base = o.delta ? previous_[i] : 0;
      items.push_back({(lengths[i] - base) & 15u, 0});
      ++i;
    }
    if (o.lengthCodeLengths.empty()) {
      std::vector<uint32_t> freq(20, 0);
      for (auto& item : items) ++freq[item.first];
      o.lengthCodeLengths = HuffmanLengths(freq);
    }
    const std::vector<uint32_t> lcCodes = CanonicalCodes(o.lengthCodeLengths);

    bits.Align();
    bits.Put(1, 0);  // LZ block
    bits.Put(1, o.delta ? 1 : 0);
    for (uint32_t i = 0; i < 20;) {
      const uint8_t l = o.lengthCodeLengths[i];
      uint32_t zeros = 0;
      while (i + zeros < 20 && o.lengthCodeLengths[i + zeros] == 0) ++zeros;
      if (zeros >= 3) {
        const uint32_t take = std::min<uint32_t>(zeros, 17);
        bits.Put(4, 15);
        bits.Put(4, take - 2);
        i += take;
      } else if (l == 15) {
        bits.Put(4, 15);
        bits.Put(4, 0);
        ++i;
      } else {
        bits.Put(4, l);
        ++i;
      }
    }
    for (auto& [s, extra] : items) {
      bits.Put(o.lengthCodeLengths[s], lcCodes[s]);
      if (s == 16 || s == 18) bits.Put(3, extra);
      if (s == 17 || s == 19) bits.Put(7, extra);
    }
    SetTables(lengths);
  }

  // The codes the decoder uses after a table block with these lengths (also
  // for a block written by hand).
  void SetTables(const TableLengths& lengths) {
    previous_ = lengths;
    auto part = [&](size_t from, size_t count) {
      return CanonicalCodes(std::vector<uint8_t>(lengths.begin() + from, lengths.begin() + from + count));
    };
    mainCodes_ = part(0, 299);
    distanceCodes_ = part(299, 60);
    lowCodes_ = part(359, 17);
    repeatCodes_ = part(376, 28);
  }

  void Main(uint32_t s) { bits.Put(previous_[s], mainCodes_[s]); }
  void Distance(uint32_t slot) { bits.Put(previous_[299 + slot], distanceCodes_[slot]); }
  void Low(uint32_t l) { bits.Put(previous_[359 + l], lowCodes_[l]); }
  void Repeat(uint32_t r) { bits.Put(previous_[376 + r], repeatCodes_[r]); }
  void Bits(uint32_t n, uint32_t v) { bits.Put(n, v); }

  // Symbol 256 ending the file: bits 00 when the next file of a solid group
  // goes on with these tables, 01 when it starts with a table block.
  void EndFile(bool nextKeepsTables) {
    Main(256);
    bits.Put(1, 0);
    bits.Put(1, nextKeepsTables ? 0 : 1);
  }
  // Symbol 256 followed at once by a new table block.
  void NewTables(const TableLengths& lengths, const TableOptions& options) {
    Main(256);
    bits.Put(1, 1);
    TableBlock(lengths, options);
  }
  // Starts the next file's packed data (a new byte stream).
  Bytes TakeBytes() {
    Bytes b = bits.bytes();
    bits = BitWriter();
    return b;
  }

  BitWriter bits;

 private:
  TableLengths previous_{};
  std::vector<uint32_t> mainCodes_, distanceCodes_, lowCodes_, repeatCodes_;
};

// A literal (length 0) or a match of `length` bytes at `distance`.
struct Token {
  uint32_t length = 0;
  uint32_t distance = 0;
  uint8_t literal = 0;
};

// Turns tokens into symbols the way an encoder would, keeping the decoder's
// recent distances and last match so that it can use every construct:
// 258 (repeat the last match), 259..262 (a recent distance), 263..270 (length
// 2 at a short distance), 271..298 with the low-distance table and its repeat
// symbol 16, and the length bonus at 0x2000 and 0x40000.
class TokenEncoder {
 public:
  static constexpr uint32_t kMaxLongLength = 258;  // coded length of 271..298
  static constexpr uint32_t kMaxRepeatLength = 257;

  // Whether a match can be coded (the matcher only offers these).
  bool CanCode(uint32_t length, uint32_t distance) const {
    if (distance == 0 || distance > 0x400000 || length < 2) return false;
    if (prevLength_ != 0 && length == prevLength_ && distance == prevDistance_) return true;
    for (uint32_t d : recent_)
      if (d == distance && length <= kMaxRepeatLength) return true;
    if (length == 2) return distance <= 256;
    const uint32_t coded = length - Bonus(distance);
    return coded >= 3 && coded <= kMaxLongLength;
  }
  static uint32_t Bonus(uint32_t distance) { return (distance >= 0x2000) + (distance >= 0x40000); }

  // One coded operation.
  struct Op {
    enum Kind { Literal, RepeatLast, Old, Short, Long } kind;
    uint32_t symbol = 0;
    uint32_t lengthSlot = 0, lengthExtra = 0;  // Old: repeat-length slot; Long: length slot
    uint32_t distanceSlot = 0, distanceExtra = 0;  // Long: slot and extra (high and low parts); Short: extra
  };

  Op Code(const Token& t) {
    Op op = CodeOne(t);
    ++kindCounts[op.kind];
    if (op.kind == Op::Long && Bonus(t.distance) != 0) ++bonusMatches;
    return op;
  }
  int kindCounts[5] = {};
  int bonusMatches = 0;

 private:
  Op CodeOne(const Token& t) {
    Op op{};
    if (t.length == 0) {
      op.kind = Op::Literal;
      op.symbol = t.literal;
      return op;
    }
    if (prevLength_ != 0 && t.length == prevLength_ && t.distance == prevDistance_) {
      op.kind = Op::RepeatLast;
      op.symbol = 258;
      return op;
    }
    for (uint32_t k = 0; k < 4; ++k) {
      if (recent_[k] != t.distance || t.length > kMaxRepeatLength) continue;
      for (uint32_t i = k; i > 0; --i) recent_[i] = recent_[i - 1];
      recent_[0] = t.distance;
      op.kind = Op::Old;
      op.symbol = 259 + k;
      op.lengthSlot = FindSlot(lengthSlots_, t.length - 2);
      op.lengthExtra = t.length - 2 - lengthSlots_[op.lengthSlot].base;
      Remember(t);
      return op;
    }
    Push(t.distance);
    Remember(t);
    if (t.length == 2) {
      const uint32_t shortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
      uint32_t j = 7;
      while (shortBase[j] > t.distance - 1) --j;
      op.kind = Op::Short;
      op.symbol = 263 + j;
      op.distanceExtra = t.distance - 1 - shortBase[j];
      return op;
    }
    const uint32_t coded = t.length - Bonus(t.distance);
    op.kind = Op::Long;
    op.lengthSlot = FindSlot(lengthSlots_, coded - 3);
    op.lengthExtra = coded - 3 - lengthSlots_[op.lengthSlot].base;
    op.symbol = 271 + op.lengthSlot;
    op.distanceSlot = FindSlot(distanceSlots_, t.distance - 1);
    op.distanceExtra = t.distance - 1 - distanceSlots_[op.distanceSlot].base;
    return op;
  }

 public:

  // Writes ops[from, to) with the current tables. Symbol 16 is used only when
  // this and the next 15 long distances share the saved low bits; the ones
  // after ops[to) are unknown, so they count only when `tableBlockAtEnd`
  // (a table block there cancels the remaining repeats).
  void Write(LzStreamWriter& w, const std::vector<Op>& ops, size_t from, size_t to, bool tableBlockAtEnd) {
    for (size_t i = from; i < to; ++i) {
      const Op& op = ops[i];
      w.Main(op.symbol);
      if (op.kind == Op::Old) {
        w.Repeat(op.lengthSlot);
        w.Bits(lengthSlots_[op.lengthSlot].bits, op.lengthExtra);
      } else if (op.kind == Op::Short) {
        const uint32_t shortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
        w.Bits(shortBits[op.symbol - 263], op.distanceExtra);
      } else if (op.kind == Op::Long) {
        w.Bits(lengthSlots_[op.lengthSlot].bits, op.lengthExtra);
        w.Distance(op.distanceSlot);
        const uint32_t b = distanceSlots_[op.distanceSlot].bits;
        if (op.distanceSlot <= 9) {
          w.Bits(b, op.distanceExtra);
          continue;
        }
        if (b > 4) w.Bits(b - 4, op.distanceExtra >> 4);
        const uint32_t low = op.distanceExtra & 15;
        if (savedLowRepeats_ > 0) {
          --savedLowRepeats_;  // the lookahead made sure low == savedLowBits_
          continue;
        }
        if (low == savedLowBits_ && SameLowAhead(ops, i, to, tableBlockAtEnd)) {
          w.Low(16);
          savedLowRepeats_ = 15;
          ++lowRepeatsUsed;
        } else {
          w.Low(low);
          savedLowBits_ = low;
        }
      }
    }
  }
  // What a table block does to the low-distance state.
  void TableBlockWritten() {
    savedLowBits_ = 0;
    savedLowRepeats_ = 0;
  }

  int lowRepeatsUsed = 0;

 private:
  bool SameLowAhead(const std::vector<Op>& ops, size_t i, size_t end, bool tableBlockAtEnd) const {
    int needed = 15;
    for (size_t k = i + 1; k < end && needed > 0; ++k) {
      if (ops[k].kind != Op::Long || ops[k].distanceSlot <= 9) continue;
      if ((ops[k].distanceExtra & 15) != savedLowBits_) return false;
      --needed;
    }
    return needed == 0 || tableBlockAtEnd;
  }
  void Push(uint32_t distance) {
    recent_[3] = recent_[2];
    recent_[2] = recent_[1];
    recent_[1] = recent_[0];
    recent_[0] = distance;
  }
  void Remember(const Token& t) {
    prevLength_ = t.length;
    prevDistance_ = t.distance;
  }

  std::vector<Slot> distanceSlots_ = DistanceSlots();
  std::vector<Slot> lengthSlots_ = LengthSlots();
  uint32_t recent_[4] = {};
  uint32_t prevLength_ = 0, prevDistance_ = 0;
  uint32_t savedLowBits_ = 0;
  int savedLowRepeats_ = 0;
};

// Greedy LZ77 over data[start, end) with history data[0, start): hash chains
// of 3-byte prefixes, recent distances tried first, only codeable matches.
inline std::vector<Token> Tokenize(const Bytes& data, size_t start, size_t end, TokenEncoder& coder,
                                   uint32_t chainDepth = 24) {
  // The coder's state moves with the tokens, so CanCode is asked of a copy
  // that follows along.
  constexpr uint32_t kHashBits = 16;
  std::vector<int64_t> head(1u << kHashBits, -1);
  std::vector<int64_t> chain(data.size(), -1);
  auto hash = [&](size_t p) {
    return ((data[p] << 16 | data[p + 1] << 8 | data[p + 2]) * 2654435761u) >> (32 - kHashBits);
  };
  auto insert = [&](size_t p) {
    if (p + 2 >= data.size()) return;
    const uint32_t h = hash(p);
    chain[p] = head[h];
    head[h] = static_cast<int64_t>(p);
  };
  const size_t historyFrom = start > 0x400000 ? start - 0x400000 : 0;
  for (size_t p = historyFrom; p < start; ++p) insert(p);

  auto matchLength = [&](size_t p, size_t q, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && p + n < end && data[p + n] == data[q + n]) ++n;
    return n;
  };

  TokenEncoder probe = coder;
  std::vector<Token> tokens;
  for (size_t p = start; p < end;) {
    uint32_t bestLength = 0, bestDistance = 0;
    if (p + 2 < end) {
      int64_t q = head[hash(p)];
      for (uint32_t depth = 0; q >= 0 && depth < chainDepth; ++depth, q = chain[q]) {
        const uint32_t distance = static_cast<uint32_t>(p - q);
        if (distance > 0x400000) break;
        uint32_t length = matchLength(p, static_cast<size_t>(q), 260);
        while (length > bestLength && !probe.CanCode(length, distance)) --length;
        if (length > bestLength) {
          bestLength = length;
          bestDistance = distance;
        }
      }
    }
    if (bestLength < 3 && p + 1 < end) {
      // A length-2 match at a short distance (263..270).
      for (uint32_t distance = 1; distance <= 256 && distance <= p; ++distance) {
        if (data[p] == data[p - distance] && data[p + 1] == data[p + 1 - distance]) {
          if (bestLength < 2) {
            bestLength = 2;
            bestDistance = distance;
          }
          break;
        }
      }
    }
    Token t;
    if (bestLength >= 2) {
      t.length = bestLength;
      t.distance = bestDistance;
    } else {
      t.literal = data[p];
    }
    (void)probe.Code(t);
    tokens.push_back(t);
    const size_t step = t.length == 0 ? 1 : t.length;
    for (size_t k = 0; k < step; ++k) insert(p + k);
    p += step;
  }
  return tokens;
}

// Table lengths from the ops of one block: Huffman lengths of what is used,
// every low-distance symbol coded (so the repeat symbol is always there).
// `everySymbol`: every symbol gets a code (tables the next file goes on with).
inline TableLengths LengthsFor(const std::vector<TokenEncoder::Op>& ops, size_t from, size_t to, bool everySymbol) {
  const uint32_t floor = everySymbol ? 1 : 0;
  std::vector<uint32_t> mainFreq(299, floor), distFreq(60, floor), lowFreq(17, 1), repFreq(28, floor);
  mainFreq[256] = 1;  // every block ends with 256
  for (size_t i = from; i < to; ++i) {
    const auto& op = ops[i];
    ++mainFreq[op.symbol];
    if (op.kind == TokenEncoder::Op::Old) ++repFreq[op.lengthSlot];
    if (op.kind == TokenEncoder::Op::Long) {
      ++distFreq[op.distanceSlot];
      if (op.distanceSlot > 9) ++lowFreq[op.distanceExtra & 15];
    }
  }
  TableLengths t{};
  auto put = [&](const std::vector<uint32_t>& f, size_t at) {
    const std::vector<uint8_t> l = HuffmanLengths(f);
    std::copy(l.begin(), l.end(), t.begin() + at);
  };
  put(mainFreq, 0);
  put(distFreq, 299);
  put(lowFreq, 359);
  put(repFreq, 376);
  return t;
}

struct EncodeOptions {
  size_t blockOps = 8192;  // a new table block after this many ops
  bool solid = true;       // files continue one window
};

// Packs files as one solid group (or each on its own): tables re-sent every
// blockOps ops, alternately as absolute and as delta-coded lengths; a file
// ends with 256 and tells whether the next one keeps the tables (every other
// file does).
inline std::vector<Bytes> EncodeFiles(const std::vector<Bytes>& files, const EncodeOptions& options = {},
                                      int* lowRepeatsUsed = nullptr) {
  std::vector<Bytes> packed;
  Bytes all;
  LzStreamWriter w;
  TokenEncoder coder;
  bool needTables = true;
  int blockCount = 0;
  for (size_t f = 0; f < files.size(); ++f) {
    if (!options.solid) {
      all.clear();
      w = LzStreamWriter();
      coder = TokenEncoder();
      needTables = true;
    }
    const size_t start = all.size();
    all.insert(all.end(), files[f].begin(), files[f].end());
    TokenEncoder planner = coder;
    const std::vector<Token> tokens = Tokenize(all, start, all.size(), planner);
    std::vector<TokenEncoder::Op> ops;
    for (const Token& t : tokens) ops.push_back(coder.Code(t));
    // Block boundaries within this file.
    for (size_t from = 0; from < ops.size() || (from == 0 && needTables);) {
      const size_t to = std::min(ops.size(), from + options.blockOps);
      const bool newBlock = needTables || from > 0;
      const bool nextKeeps = options.solid && f + 1 < files.size() && (f % 2 == 0);
      if (newBlock) {
        LzStreamWriter::TableOptions o;
        o.delta = (blockCount % 2) == 1;
        const TableLengths lengths = LengthsFor(ops, from, to, to == ops.size() && nextKeeps);
        if (needTables)
          w.TableBlock(lengths, o);
        else
          w.NewTables(lengths, o);
        coder.TableBlockWritten();
        ++blockCount;
        needTables = false;
      }
      // A table block follows at `to` when ops remain in this file, or at the
      // next file's start unless that file keeps the tables (nothing follows
      // the last file).
      coder.Write(w, ops, from, to, to < ops.size() || !nextKeeps);
      from = to;
      if (from >= ops.size()) break;
    }
    const bool lastFile = f + 1 == files.size();
    const bool nextKeeps = options.solid && !lastFile && (f % 2 == 0);
    w.EndFile(nextKeeps);
    needTables = !nextKeeps;
    packed.push_back(w.TakeBytes());
  }
  if (lowRepeatsUsed != nullptr) *lowRepeatsUsed = coder.lowRepeatsUsed;
  return packed;
}

// Decodes one non-solid file of `size` bytes from an LZ (or PPMd) stream.
inline Bytes DecodeOneFile(const Bytes& packed, size_t size) {
  MemorySource source(packed);
  MemorySink sink;
  unpack::LzDecoder decoder(source, sink);
  decoder.PrepareWindow();
  decoder.SetOutputSize(static_cast<int64_t>(size));
  decoder.DecodeFile(29, false);
  return sink.out;
}

// English-like text of `size` bytes from a small word list.
inline Bytes WordText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the ",    "installer ", "copies ", "files ", "into ",   "a ",
                                       "folder ", "and ",       "then ",   "runs ",  "setup. ", "Windows ",
                                       "data ",   "of ",        "every ",  "entry ", "\r\n",    "archive "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < size) {
    const char* w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(size);
  return b;
}

}  // namespace unpack_test
