#include "pack/lz_encoder.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "codec/bit_writer.h"
#include "codec/lz_tables.h"

namespace pack {

namespace {

using codec::kDistanceSlots;
using codec::kLengthBits;
using codec::kWindowSize;

constexpr uint32_t kMainSymbols = codec::kMainSymbols;
constexpr uint32_t kTableLengths = codec::kTableLengths;
constexpr uint32_t kDistanceAt = kMainSymbols;
constexpr uint32_t kLowAt = kDistanceAt + codec::kDistanceSymbols;
constexpr uint32_t kRepeatAt = kLowAt + codec::kLowDistanceSymbols;
constexpr uint32_t kMaxCodeLength = 15;
constexpr uint32_t kMaxRecentLength = 257;  // repeat-length slots end at 255 + 2
constexpr uint32_t kMaxMatch = 260;          // 258 + two length bonuses
// Blocks grow by chunks of this many symbols while one table set codes them
// more cheaply than a new table block would; a block never exceeds kMaxBlockOps.
constexpr uint32_t kChunkOps = 1u << 12;
constexpr uint32_t kMaxBlockOps = 1u << 17;

// Huffman code lengths of at most kMaxCodeLength bits; unused symbols get 0,
// a lone symbol gets 1. When the tree grows too deep the frequencies are
// halved (keeping every used symbol at 1 or more) and the tree is rebuilt.
void HuffmanLengths(const uint32_t* freq, uint32_t count, uint8_t* lengths) {
  assert(count <= 512);
  std::memset(lengths, 0, count);
  uint32_t weight[512];
  uint32_t used = 0;
  for (uint32_t s = 0; s < count; ++s) {
    weight[s] = freq[s];
    if (freq[s] != 0) ++used;
  }
  if (used == 0) return;
  if (used == 1) {
    for (uint32_t s = 0; s < count; ++s)
      if (weight[s] != 0) lengths[s] = 1;
    return;
  }
  const uint32_t leaves = used;
  uint64_t key[512];       // weight, then symbol: the order of the leaves
  uint64_t w[1024];
  uint32_t parent[1024];
  uint8_t depth[1024];
  for (;;) {
    uint32_t n = 0;
    for (uint32_t s = 0; s < count; ++s)
      if (weight[s] != 0) key[n++] = static_cast<uint64_t>(weight[s]) << 16 | s;
    std::sort(key, key + leaves);
    for (uint32_t i = 0; i < leaves; ++i) w[i] = key[i] >> 16;
    // Two queues: sorted leaves, and internal nodes made in rising order.
    uint32_t leaf = 0, inner = leaves;
    auto take = [&](uint32_t made) {
      if (leaf < leaves && (inner >= made || w[leaf] <= w[inner])) return leaf++;
      return inner++;
    };
    for (uint32_t k = leaves; k < 2 * leaves - 1; ++k) {
      const uint32_t a = take(k);
      const uint32_t b = take(k);
      w[k] = w[a] + w[b];
      parent[a] = parent[b] = k;
    }
    depth[2 * leaves - 2] = 0;
    uint32_t maxDepth = 0;
    for (uint32_t k = 2 * leaves - 2; k-- > 0;) {
      depth[k] = static_cast<uint8_t>(std::min<uint32_t>(depth[parent[k]] + 1u, 255u));
      if (k < leaves) maxDepth = std::max<uint32_t>(maxDepth, depth[k]);
    }
    if (maxDepth <= kMaxCodeLength) {
      for (uint32_t i = 0; i < leaves; ++i) lengths[key[i] & 0xFFFF] = depth[i];
      return;
    }
    for (uint32_t s = 0; s < count; ++s)
      if (weight[s] != 0) weight[s] = (weight[s] >> 1) | 1;
  }
}

// Canonical codes: by length, then by symbol value.
void CanonicalCodes(const uint8_t* lengths, uint32_t count, uint16_t* codes) {
  uint32_t code = 0;
  for (uint32_t length = 1; length <= kMaxCodeLength; ++length) {
    for (uint32_t s = 0; s < count; ++s)
      if (lengths[s] == length) codes[s] = static_cast<uint16_t>(code++);
    code <<= 1;
  }
}

uint32_t HighBit(uint32_t v) { return 31u - static_cast<uint32_t>(__builtin_clz(v)); }

// Slot of a distance minus one.
uint32_t DistanceSlot(uint32_t v) {
  if (v < 4) return v;
  if (v < 131072) {
    const uint32_t h = HighBit(v);
    return 2 * h + ((v >> (h - 1)) & 1);
  }
  if (v < 1048576) return 34 + (v - 131072) / 65536;
  return 48 + (v - 1048576) / 262144;
}

// Slot of a length minus its base (3 for long matches, 2 for recent ones).
uint32_t LengthSlot(uint32_t v) {
  if (v < 8) return v;
  const uint32_t h = HighBit(v);
  return 4 * h - 4 + ((v >> (h - 2)) & 3);
}

uint32_t Bonus(uint32_t distance) { return (distance >= 0x2000 ? 1u : 0u) + (distance >= 0x40000 ? 1u : 0u); }

// One coded main symbol with what follows it.
struct Op {
  uint16_t symbol;
  uint8_t lengthSlot;   // recent: repeat-length slot; long: length slot
  uint8_t distanceSlot;
  uint16_t lengthExtra;
  int8_t low;           // long with slot > 9: low-distance symbol, -1 none (saved bits used)
  uint32_t distanceExtra;  // long: all extra bits; short: the extra bits
};

struct Settings {
  uint32_t searchDepth; // row entries looked at (levels 1-3), tree nodes walked (4, 5)
  uint32_t niceLength;  // 1-3: stop searching at a match this long; 4, 5: see RelaxLengths
  uint32_t lazyBelow;   // look one byte on for matches shorter than this (0: greedy)
  uint32_t goodLength;  // a match this long cuts the next walk to a quarter
  uint32_t insertUpTo;  // matches longer than this insert only their ends
  bool skipLiterals;    // long literal runs are searched ever more sparsely
  uint32_t rowWays;     // levels 1-3: rows of this many latest positions per 4-byte hash
  bool optimal;         // levels 4, 5: binary trees and a priced parse
};

Settings SettingsFor(int level) {
  switch (level) {
    case 1: return {4, 16, 0, 8, 8, true, 4, false};
    case 2: return {6, 24, 0, 12, 16, true, 6, false};
    case 3: return {6, 32, 12, 12, 32, true, 6, false};
    // Tree levels: the depth of a tree walk and the length taken outright.
    case 4: return {8, 32, 0, 0, kMaxMatch, false, 0, true};
    default: return {32, 64, 0, 0, kMaxMatch, false, 0, true};
  }
}

// Rough bit costs to choose between candidates (a literal costs about 7).
constexpr int32_t kLiteralBits = 7;

}  // namespace

// The match finder, the parser and the block writer; its state (rows or trees,
// recent distances, the last tables) carries from one file of a solid group
// to the next.
class LzCompressor {
 public:
  // `window`: a power of two up to 4 MiB, the reach of the match finder.
  LzCompressor(int level, uint32_t window, bool probe = false) : settings_(SettingsFor(level)), level_(level), probe_(probe) {
    windowMask_ = window - 1;
    ways_ = settings_.rowWays;
    if (ways_ != 0) {
      rows_.assign((1u << kRowBits) * ways_, -1);
    } else if (settings_.optimal) {
      head_.assign(1u << kHashBits, -1);
      left_.assign(window, -1);
      right_.assign(window, -1);
      nodes_.resize(kOptSpan + kMaxMatch + 1);
      price_.resize(kOptSpan + kMaxMatch + 1);
      DefaultPrices();
    }
    assert(ways_ != 0 || settings_.optimal);
    last2_.assign(1u << 16, -1);
    last3_.assign(1u << kHash3Bits, -1);
  }

  // Packs data[start, end) as one file into a new byte stream appended to
  // `out`; data[0, start) is what the previous files of the group left in
  // the window (already in the match finder).
  void Encode(const uint8_t* data, uint32_t start, uint32_t end, std::vector<uint8_t>& out, LzStats& stats,
              const std::vector<LzFilterMark>* marks) {
    data_ = data;
    size_ = end;
    marks_ = marks;
    bits_.Start(out);
    stats_ = &stats;
    blockOpen_ = false;
    chunkStart_ = 0;
    std::memset(blockFreq_, 0, sizeof(blockFreq_));
    inserted_ = std::max(inserted_, start);
    if (settings_.optimal && !pricesSeeded_) SeedPrices(start);
    Run(start);
  }

  // The caller dropped the first `shift` bytes of its buffer (a multiple of
  // the window, so every slot of the trees stays where it is).
  void Rebase(uint32_t shift) {
    assert(shift % (windowMask_ + 1) == 0);
    auto move = [shift](std::vector<int32_t>& v) {
      for (int32_t& x : v) x = x >= static_cast<int32_t>(shift) ? x - static_cast<int32_t>(shift) : -1;
    };
    move(head_);
    move(rows_);
    move(left_);
    move(right_);
    move(last2_);
    move(last3_);
    inserted_ -= shift;
  }

 private:
  void Run(uint32_t p) {
    ops_.reserve(kMaxBlockOps + kChunkOps);
    const uint32_t fileStart = p;
    size_t nextMark = 0;
    const size_t markCount = marks_ != nullptr ? marks_->size() : 0;
    for (;;) {
      // Records due here go out first; matches stop at the next one.
      while (nextMark < markCount && fileStart + (*marks_)[nextMark].position <= p) FilterRecord(nextMark++);
      end_ = nextMark < markCount ? fileStart + static_cast<uint32_t>((*marks_)[nextMark].position) : size_;
      if (p >= size_) break;
      p = settings_.optimal ? ParseOptimal(p) : Parse(p);
    }
    assert(nextMark == markCount);
    FlushBlock(ops_.size(), true);
  }

  // Codes data[p, end_) and returns end_.
  uint32_t Parse(uint32_t p) {
    const uint32_t depth = settings_.searchDepth;
    uint32_t misses = 0;  // positions in a row without a match
    while (p < end_) {
      Match m = Best(p, depth);
      while (m.length != 0 && m.length < settings_.lazyBelow && p + 1 < end_) {
        // Lazy: a better match one byte on makes this byte a literal (and
        // the next match is weighed the same way).
        Insert(p);
        const Match next = Best(p + 1, m.length >= settings_.goodLength ? depth / 4 + 1 : depth);
        if (next.gain <= m.gain) break;
        Literal(p);
        p += 1;
        m = next;
      }
      if (m.length == 0) {
        Insert(p);
        Literal(p);
        p += 1;
        if (settings_.skipLiterals && ++misses > 64) {
          // Data that does not repeat: step over more and more bytes
          // unsearched, up to 32 at a time, until a match turns up.
          for (uint32_t k = std::min<uint32_t>((misses - 64) >> 4, 32); k > 0 && p < end_; --k) Literal(p++);
        }
        continue;
      }
      if (m.length >= 6) misses = 0;  // chance short matches do not end a random stretch
      EmitMatch(m);
      if (ways_ != 0 && p + m.length + 4 < size_) __builtin_prefetch(Row(p + m.length));
      if (m.length <= settings_.insertUpTo) {
        for (uint32_t k = 0; k < m.length; ++k) {
          if (ways_ != 0 && p + k + 12 < size_) __builtin_prefetch(Row(p + k + 8));
          Insert(p + k);
        }
      } else {
        // A long match: its inside rarely starts a better one.
        for (uint32_t k = 0; k < 4; ++k) Insert(p + k);
        inserted_ = std::max(inserted_, p + m.length - 4);
        for (uint32_t k = m.length - 4; k < m.length; ++k) Insert(p + k);
      }
      p += m.length;
    }
    assert(p == end_);  // no match runs past a filter record
    return p;
  }

 private:
  // ---- the priced parse of levels 4 and 5 ----

  // Positions parsed together; a match of niceLength or more ends the span early.
  static constexpr uint32_t kOptSpan = 2048;

  struct TreeMatch {
    uint32_t length;
    uint32_t distance;
  };

  // Inserts p into its binary tree (strings with the same 4-byte hash,
  // ordered by their bytes), and, when `found` is given, appends the
  // matches met on the way with rising lengths. The walk is cut after
  // settings_.searchDepth nodes or when a node is out of reach.
  void TreeInsert(uint32_t p, std::vector<TreeMatch>* found) {
    if (p + 4 > size_) return;
    const uint32_t maxLength = std::min(size_ - p, kMaxMatch);
    uint32_t v;
    std::memcpy(&v, data_ + p, 4);
    int32_t* const headSlot = &head_[(v * 2654435761u) >> (32 - kHashBits)];
    if (p + 5 <= size_) {
      uint32_t next;
      std::memcpy(&next, data_ + p + 1, 4);
      __builtin_prefetch(&head_[(next * 2654435761u) >> (32 - kHashBits)]);
    }
    int32_t cur = *headSlot;
    *headSlot = static_cast<int32_t>(p);
    int32_t* lessSlot = &left_[p & windowMask_];     // gets the next node below p
    int32_t* greaterSlot = &right_[p & windowMask_];  // and above p
    uint32_t lessLength = 0, greaterLength = 0, bestLength = 2;
    for (uint32_t depth = settings_.searchDepth;; --depth) {
      if (cur < 0 || depth == 0 || p - static_cast<uint32_t>(cur) > windowMask_) {
        *lessSlot = *greaterSlot = -1;
        return;
      }
      const uint32_t q = static_cast<uint32_t>(cur);
      uint32_t length = std::min(lessLength, greaterLength);
      length += MatchLength(p + length, q + length, maxLength - length);
      if (length > bestLength) {
        bestLength = length;
        if (found != nullptr) found->push_back({length, p - q});
        if (length == maxLength) {
          // The same string: p takes the node's place.
          *lessSlot = left_[q & windowMask_];
          *greaterSlot = right_[q & windowMask_];
          return;
        }
      }
      if (length < maxLength && data_[q + length] < data_[p + length]) {
        *lessSlot = cur;
        lessSlot = &right_[q & windowMask_];
        cur = *lessSlot;
        lessLength = length;
      } else {
        *greaterSlot = cur;
        greaterSlot = &left_[q & windowMask_];
        cur = *greaterSlot;
        greaterLength = length;
      }
    }
  }

  // What the decoder keeps between symbols that a match's price depends on.
  struct MatchState {
    uint32_t recent[4];
    uint32_t prevLength, prevDistance;
  };
  struct Node {  // the cheapest step to a position of the span (its price in price_)
    uint32_t from;    // span index of the step before
    uint32_t length;  // 0: a literal
    uint32_t distance;
    MatchState state;  // after this step (set when the node is visited)
  };

  static void Apply(MatchState& s, uint32_t length, uint32_t distance) {
    if (length == 0) return;
    if (length == s.prevLength && distance == s.prevDistance) return;  // 258
    uint32_t k = 0;
    while (k < 4 && !(s.recent[k] == distance && length <= kMaxRecentLength)) ++k;
    if (k == 4) k = 3;
    for (uint32_t i = k; i > 0; --i) s.recent[i] = s.recent[i - 1];
    s.recent[0] = distance;
    s.prevLength = length;
    s.prevDistance = distance;
  }

  // Bits of a match as EmitMatch would code it from state s (UINT32_MAX: not codable).
  uint32_t MatchPrice(const MatchState& s, uint32_t length, uint32_t distance) const {
    if (length == s.prevLength && distance == s.prevDistance) return mainPrice_[codec::kSymRepeatLast];
    if (length <= kMaxRecentLength) {
      for (uint32_t k = 0; k < 4; ++k) {
        if (s.recent[k] != distance) continue;
        const uint32_t slot = LengthSlot(length - 2);
        return mainPrice_[codec::kSymOldDistance + k] + repeatPrice_[slot] + kLengthBits[slot];
      }
    }
    if (length == 2) {
      if (distance > 256) return UINT32_MAX;
      uint32_t j = 7;
      while (codec::kShortDistanceBase[j] > distance - 1) --j;
      return mainPrice_[codec::kSymShortDistance + j] + codec::kShortDistanceBits[j];
    }
    const uint32_t bonus = Bonus(distance);
    if (length < 3 + bonus) return UINT32_MAX;
    const uint32_t slot = LengthSlot(length - bonus - 3);
    return mainPrice_[codec::kSymMatch + slot] + kLengthBits[slot] + DistancePrice(distance);
  }
  uint32_t DistancePrice(uint32_t distance) const {
    const uint32_t slot = DistanceSlot(distance - 1);
    const uint32_t bits = kDistanceSlots.bits[slot];
    if (slot <= codec::kLastDirectSlot) return distancePrice_[slot] + bits;
    const uint32_t low = (distance - 1 - kDistanceSlots.base[slot]) & 15;
    return distancePrice_[slot] + (bits > 4 ? bits - 4 : 0) + lowPrice_[low];
  }

  // Before any block statistics exist: literal prices from the byte counts
  // of the file's first 256 KiB, so that a small file is not parsed with
  // flat guesses alone.
  // Then (the pass before the real one) the statistics of a trial parse of
  // the first 64 KiB priced that way.
  void SeedPrices(uint32_t start) {
    uint32_t freq[256] = {};
    const uint32_t end = std::min(size_, start + (1u << 18));
    for (uint32_t i = start; i < end; ++i) ++freq[data_[i]];
    if (end == start) return;
    uint8_t lengths[256];
    HuffmanLengths(freq, 256, lengths);
    for (uint32_t i = 0; i < 256; ++i) mainPrice_[i] = lengths[i] != 0 ? lengths[i] : kMaxCodeLength + 1;
    pricesSeeded_ = true;
    if (probe_) return;
    const uint32_t n = std::min(size_ - start, 1u << 16);
    uint32_t window = 1024;
    while (window < n) window <<= 1;
    LzCompressor trial(level_, window, true);
    std::vector<uint8_t> discard;
    LzStats stats;
    trial.Encode(data_ + start, 0, n, discard, stats, nullptr);
    RefreshPrices(trial.lastFreq_);
  }

  void DefaultPrices() {
    for (uint32_t i = 0; i < 256; ++i) mainPrice_[i] = 8;
    for (uint32_t i = 256; i < kMainSymbols; ++i) mainPrice_[i] = 9;
    for (uint32_t i = 0; i < codec::kDistanceSymbols; ++i) distancePrice_[i] = 6;
    for (uint32_t i = 0; i < codec::kLowDistanceSymbols; ++i) lowPrice_[i] = 4;
    for (uint32_t i = 0; i < codec::kRepeatLengthSymbols; ++i) repeatPrice_[i] = 4;
    LengthPrices();
  }
  // Prices from the Huffman lengths these counts would get; a symbol not
  // seen yet costs a little more than the longest code.
  void RefreshPrices(const uint32_t* freq) {
    uint8_t lengths[kTableLengths];
    MakeLengths(freq, lengths);
    auto price = [&](uint32_t i) -> uint32_t { return lengths[i] != 0 ? lengths[i] : kMaxCodeLength + 1; };
    for (uint32_t i = 0; i < kMainSymbols; ++i) mainPrice_[i] = price(i);
    for (uint32_t i = 0; i < codec::kDistanceSymbols; ++i) distancePrice_[i] = price(kDistanceAt + i);
    for (uint32_t i = 0; i < codec::kLowDistanceSymbols; ++i) lowPrice_[i] = price(kLowAt + i);
    for (uint32_t i = 0; i < codec::kRepeatLengthSymbols; ++i) repeatPrice_[i] = price(kRepeatAt + i);
    LengthPrices();
  }
  // Length parts of match prices, by coded length.
  void LengthPrices() {
    for (uint32_t l = 2; l <= kMaxRecentLength; ++l) {
      const uint32_t slot = LengthSlot(l - 2);
      recentLengthPrice_[l] = repeatPrice_[slot] + kLengthBits[slot];
    }
    for (uint32_t l = 3; l <= 258; ++l) {
      const uint32_t slot = LengthSlot(l - 3);
      longLengthPrice_[l] = mainPrice_[codec::kSymMatch + slot] + kLengthBits[slot];
    }
  }
  // Relaxes the nodes i + l for l in [from, to] reached by distance d from
  // state s; `base` is the price at i.
  void RelaxLengths(uint32_t i, uint32_t base, const MatchState& s, uint32_t from, uint32_t to, uint32_t d) {
    int32_t k = -1;
    for (uint32_t j = 0; j < 4; ++j)
      if (s.recent[j] == d) {
        k = static_cast<int32_t>(j);
        break;
      }
    const uint32_t bonus = Bonus(d);
    // Past niceLength only the full length and the repeat of the last
    // match's length are worth a node: the rest would cost a loop over
    // every length at every position of long matches.
    const uint32_t dense = std::max(from, std::min(to, settings_.niceLength));
    uint32_t l = from;
    if (l == 2) {
      // Length 2: a recent distance, or a short match close by.
      const uint32_t price = MatchPrice(s, 2, d);
      if (price != UINT32_MAX) Relax(i + 2, base + price, i, 2, d);
      ++l;
    }
    if (k >= 0) {
      const uint32_t recentBase = base + mainPrice_[codec::kSymOldDistance + static_cast<uint32_t>(k)];
      const uint32_t top = std::min(dense, kMaxRecentLength);
      for (; l <= top; ++l) Relax(i + l, recentBase + recentLengthPrice_[l], i, l, d);
      if (to <= kMaxRecentLength && to > dense) Relax(i + to, recentBase + recentLengthPrice_[to], i, to, d);
    }
    const uint32_t longBase = base + DistancePrice(d);
    l = std::max(l, 3 + bonus);
    for (; l <= dense; ++l) Relax(i + l, longBase + longLengthPrice_[l - bonus], i, l, d);
    if (to > dense && (k < 0 || to > kMaxRecentLength) && to >= 3 + bonus)
      Relax(i + to, longBase + longLengthPrice_[to - bonus], i, to, d);
    // The repeat of the last match is cheaper than any of these.
    if (d == s.prevDistance && s.prevLength >= from && s.prevLength <= to)
      Relax(i + s.prevLength, base + mainPrice_[codec::kSymRepeatLast], i, s.prevLength, d);
  }

  // Codes data[p, end_) with the cheapest path through each span by the
  // current prices: literals, the recent distances, the repeat of the last
  // match and every length of the tree's matches.
  uint32_t ParseOptimal(uint32_t p) {
    std::vector<TreeMatch> found;
    found.reserve(64);
    while (p < end_) {
      // The span ends at the first position past kOptSpan that no step
      // crosses (every path runs through it), or at `limit`.
      const uint32_t limit = std::min(kOptSpan + kMaxMatch, end_ - p);
      std::fill(price_.begin() + 1, price_.begin() + limit + 1, UINT32_MAX);
      price_[0] = 0;
      nodes_[0].state = {{recent_[0], recent_[1], recent_[2], recent_[3]}, prevLength_, prevDistance_};
      uint32_t last = limit;  // where the path ends
      uint32_t reach = 0;     // the farthest node a step reaches so far
      for (uint32_t i = 0; i < last; ++i) {
        if (i >= kOptSpan && reach <= i) {
          last = i;
          break;
        }
        Node& node = nodes_[i];
        if (i > 0) {
          node.state = nodes_[node.from].state;
          Apply(node.state, node.length, node.distance);
        }
        const uint32_t at = p + i;
        const uint32_t room = limit - i;
        found.clear();
        TreeInsert(at, &found);
        UpdateShortTables(at);
        const uint32_t base = price_[i];
        Relax(i + 1, base + mainPrice_[data_[at]], i, 0, 0);
        if (room < 2) continue;
        const MatchState& s = node.state;
        uint32_t longest = 0, longestDistance = 0;
        // The recent distances, every length up to what they reach.
        for (uint32_t k = 0; k < 4; ++k) {
          const uint32_t d = s.recent[k];
          if (d == 0 || d > at) continue;
          const uint32_t length = MatchLength(at, at - d, std::min(room, kMaxRecentLength));
          if (length >= 2) RelaxLengths(i, base, s, 2, length, d);
          if (length > longest) longest = length, longestDistance = d;
        }
        // The short tables: a 3-byte match close by, a 2-byte one very close.
        if (at + 2 < size_) {
          const int32_t q = lookup3_;
          if (q >= 0 && at - static_cast<uint32_t>(q) < 0x2000) {
            const uint32_t d = at - static_cast<uint32_t>(q);
            const uint32_t length = MatchLength(at, static_cast<uint32_t>(q), std::min(room, 258u));
            if (length >= 3) RelaxLengths(i, base, s, 3, length, d);
            if (length > longest) longest = length, longestDistance = d;
          }
        }
        if (lookup2_ >= 0 && at - static_cast<uint32_t>(lookup2_) <= 256 &&
            data_[lookup2_] == data_[at] && data_[lookup2_ + 1] == data_[at + 1]) {
          const uint32_t d = at - static_cast<uint32_t>(lookup2_);
          const uint32_t price = MatchPrice(s, 2, d);
          if (price != UINT32_MAX) Relax(i + 2, base + price, i, 2, d);
          longest = std::max(longest, 2u);
        }
        // The tree's matches: each covers the lengths above the one before.
        uint32_t from = 3;
        for (const TreeMatch& m : found) {
          const uint32_t top = std::min({m.length, room, 258 + Bonus(m.distance)});
          const uint32_t low = std::max(from, 3 + Bonus(m.distance));
          if (low <= top) RelaxLengths(i, base, s, low, top, m.distance);
          from = std::max(from, top + 1);
          if (top > longest) longest = top, longestDistance = m.distance;
        }
        const bool cut = reach <= i;  // no step crosses i: every path runs through it
        reach = std::max({reach, i + 1, i + std::min(longest, room)});
        if (longest >= settings_.niceLength && cut) {
          // Taken outright: the span ends after it.
          last = i + longest;
          Node& end = nodes_[last];
          end.from = i;
          end.length = longest;
          end.distance = longestDistance;
          for (uint32_t k = 1; k < longest; ++k) {
            TreeInsert(at + k, nullptr);
            UpdateShortTables(at + k);
          }
          break;
        }
      }
      // Back from the end: the steps in reverse, then coded in order.
      steps_.clear();
      for (uint32_t k = last; k > 0; k = nodes_[k].from) steps_.push_back(k);
      for (size_t n = steps_.size(); n-- > 0;) {
        const Node& step = nodes_[steps_[n]];
        if (step.length == 0) {
          Literal(p + nodes_[steps_[n]].from);
        } else {
          EmitMatch({step.length, step.distance, 0});
        }
      }
      // Positions past the last visited node are already in the trees.
      p += last;
    }
    return p;
  }

  void Relax(uint32_t to, uint32_t price, uint32_t from, uint32_t length, uint32_t distance) {
    if (price >= price_[to]) return;
    price_[to] = price;
    Node& n = nodes_[to];
    n.from = from;
    n.length = length;
    n.distance = distance;
  }

  // The 2- and 3-byte tables of the priced parse: looks up p, then records it.
  void UpdateShortTables(uint32_t p) {
    lookup2_ = lookup3_ = -1;
    if (p + 1 < size_) {
      int32_t& slot = last2_[data_[p] | data_[p + 1] << 8];
      lookup2_ = slot;
      slot = static_cast<int32_t>(p);
    }
    if (p + 2 < size_) {
      int32_t& slot = last3_[Hash3(p)];
      lookup3_ = slot;
      slot = static_cast<int32_t>(p);
    }
  }

  // Rows and trees gather positions by a hash of 4 bytes: 3-byte prefixes
  // are so common that a list of them rarely reaches far back (3-byte
  // matches come from last3_ and the recent distances).
  static constexpr uint32_t kHashBits = 20;  // tree roots
  static constexpr uint32_t kHash3Bits = 16;  // the latest position of each 3-byte prefix
  static constexpr uint32_t kRowBits = 17;   // rows

  struct Match {
    uint32_t length = 0;
    uint32_t distance = 0;
    int32_t gain = 0;
  };

  uint32_t Hash3(uint32_t p) const {
    const uint32_t v = data_[p] | data_[p + 1] << 8 | data_[p + 2] << 16;
    return (v * 2654435761u) >> (32 - kHash3Bits);
  }
  int32_t* Row(uint32_t p) {
    uint32_t v;
    std::memcpy(&v, data_ + p, 4);
    return &rows_[((v * 2654435761u) >> (32 - kRowBits)) * ways_];
  }
  const int32_t* Row(uint32_t p) const { return const_cast<LzCompressor*>(this)->Row(p); }
  void Insert(uint32_t p) {
    if (p < inserted_) return;  // lazy matching inserts the next position early
    inserted_ = p + 1;
    if (p + 1 < size_) last2_[data_[p] | data_[p + 1] << 8] = static_cast<int32_t>(p);
    if (p + 2 < size_) last3_[Hash3(p)] = static_cast<int32_t>(p);
    if (p + 3 >= size_) return;
    int32_t* row = Row(p);
    for (uint32_t i = ways_ - 1; i > 0; --i) row[i] = row[i - 1];
    row[0] = static_cast<int32_t>(p);
  }
  // q < p, and p + limit is inside the data. Compares 8 bytes at a time; the
  // first differing byte is the lowest set byte of the XOR on little-endian hosts.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "MatchLength reads words little-endian");
  uint32_t MatchLength(uint32_t p, uint32_t q, uint32_t limit) const {
    uint32_t n = 0;
    while (n + 8 <= limit) {
      uint64_t a, b;
      std::memcpy(&a, data_ + p + n, 8);
      std::memcpy(&b, data_ + q + n, 8);
      if (a != b) return n + static_cast<uint32_t>(__builtin_ctzll(a ^ b)) / 8;
      n += 8;
    }
    while (n < limit && data_[p + n] == data_[q + n]) ++n;
    return n;
  }

  static int32_t ExtraCost(uint32_t distance) { return kDistanceSlots.bits[DistanceSlot(distance - 1)]; }

  // The most rewarding match at p for the decoder state as it stands.
  Match Best(uint32_t p, uint32_t searchDepth) const {
    Match best;
    const uint32_t room = end_ - p;
    if (room < 2) return best;
    const uint32_t limit = std::min(room, kMaxMatch);
    // The repeat of the last match and the recent distances.
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t d = recent_[k];
      if (d == 0 || d > p) continue;
      const uint32_t length = MatchLength(p, p - d, std::min(limit, kMaxRecentLength));
      if (length < 2) continue;
      int32_t cost = 8 + (length >= 10 ? 3 : 0) + static_cast<int32_t>(k);
      if (k == 0 && length == prevLength_ && d == prevDistance_) cost = 5;
      const int32_t gain = static_cast<int32_t>(length) * kLiteralBits - cost;
      if (gain > best.gain) best = {length, d, gain};
    }
    if (p + 3 < size_) {
      // All candidates of the row at once: their bytes load in parallel.
      const int32_t* row = Row(p);
      if (p + 4 < size_) __builtin_prefetch(Row(p + 1));  // Row reads 4 bytes
      for (uint32_t i = 0; i < ways_ && row[i] >= 0; ++i) __builtin_prefetch(data_ + row[i]);
      uint32_t ways = std::min(ways_, searchDepth);
      for (uint32_t i = 0; i < ways; ++i) {
        const int32_t q = row[i];
        if (q < 0) break;
        const uint32_t d = p - static_cast<uint32_t>(q);
        if (d > windowMask_ || best.length >= limit) break;
        if (data_[q + best.length] != data_[p + best.length]) continue;
        const uint32_t length = MatchLength(p, static_cast<uint32_t>(q), std::min(limit, 258 + Bonus(d)));
        if (length < 3 + Bonus(d)) continue;
        const int32_t gain = static_cast<int32_t>(length) * kLiteralBits - (12 + ExtraCost(d) + (length >= 11 ? 2 : 0));
        if (gain > best.gain) {
          best = {length, d, gain};
          if (length >= settings_.niceLength) break;
          if (length >= settings_.goodLength) ways = std::min(ways, i + 1 + ways_ / 4);
        }
      }
    }
    if (best.length < 4 && p + 2 < size_) {
      // A 3-byte match close by, which the 4-byte rows do not see.
      const int32_t q = last3_[Hash3(p)];
      if (q >= 0 && p - static_cast<uint32_t>(q) < 0x2000) {
        const uint32_t d = p - static_cast<uint32_t>(q);
        const uint32_t length = MatchLength(p, static_cast<uint32_t>(q), std::min(limit, 258u));
        if (length >= 3) {
          const int32_t gain = static_cast<int32_t>(length) * kLiteralBits - (12 + ExtraCost(d));
          if (gain > best.gain) best = {length, d, gain};
        }
      }
    }
    if (best.length < 3) {
      const int32_t q = last2_[data_[p] | data_[p + 1] << 8];
      if (q >= 0 && p - static_cast<uint32_t>(q) <= 256) {
        const uint32_t d = p - static_cast<uint32_t>(q);
        const int32_t gain = 2 * kLiteralBits - (9 + (d > 8 ? 4 : 2));
        if (gain > best.gain) best = {2, d, gain};
      }
    }
    return best;
  }

  void PushDistance(uint32_t d) {
    recent_[3] = recent_[2];
    recent_[2] = recent_[1];
    recent_[1] = recent_[0];
    recent_[0] = d;
  }

  // Symbol 257 and the record's bytes; the decoder's match state is untouched.
  void FilterRecord(size_t index) {
    Op op{};
    op.symbol = codec::kSymFilter;
    op.low = -1;
    op.distanceExtra = static_cast<uint32_t>(index);
    Add(op);
    ++stats_->filterRecords;
  }

  void Literal(uint32_t p) {
    Op op{};
    op.symbol = data_[p];
    op.low = -1;
    Add(op);
    ++stats_->literals;
  }

  // Codes a match as the decoder will read it, updating the same state.
  void EmitMatch(const Match& m) {
    Op op{};
    op.low = -1;
    const uint32_t length = m.length, d = m.distance;
    if (length == prevLength_ && d == prevDistance_) {
      op.symbol = codec::kSymRepeatLast;
      ++stats_->repeatLast;
    } else {
      uint32_t k = 0;
      while (k < 4 && !(recent_[k] == d && length <= kMaxRecentLength)) ++k;
      if (k < 4) {
        for (uint32_t i = k; i > 0; --i) recent_[i] = recent_[i - 1];
        recent_[0] = d;
        op.symbol = static_cast<uint16_t>(codec::kSymOldDistance + k);
        op.lengthSlot = static_cast<uint8_t>(LengthSlot(length - 2));
        op.lengthExtra = static_cast<uint16_t>(length - 2 - codec::kLengthBase[op.lengthSlot]);
        ++stats_->recent;
      } else if (length == 2) {
        // Only offered for distances up to 256.
        uint32_t j = 7;
        while (codec::kShortDistanceBase[j] > d - 1) --j;
        op.symbol = static_cast<uint16_t>(codec::kSymShortDistance + j);
        op.distanceExtra = d - 1 - codec::kShortDistanceBase[j];
        PushDistance(d);
        ++stats_->shortMatches;
      } else {
        const uint32_t coded = length - Bonus(d);
        op.lengthSlot = static_cast<uint8_t>(LengthSlot(coded - 3));
        op.lengthExtra = static_cast<uint16_t>(coded - 3 - codec::kLengthBase[op.lengthSlot]);
        op.symbol = static_cast<uint16_t>(codec::kSymMatch + op.lengthSlot);
        op.distanceSlot = static_cast<uint8_t>(DistanceSlot(d - 1));
        op.distanceExtra = d - 1 - kDistanceSlots.base[op.distanceSlot];
        PushDistance(d);
        ++stats_->longMatches;
        if (Bonus(d) != 0) ++stats_->bonusMatches;
      }
    }
    prevLength_ = length;
    prevDistance_ = d;
    Add(op);
  }

  void Add(const Op& op) {
    ops_.push_back(op);
    if (ops_.size() - chunkStart_ < kChunkOps) return;
    // A full chunk: it joins the block, or the block is written and the
    // chunk starts the next one, whichever the estimate says is shorter.
    uint32_t chunk[kTableLengths] = {};
    CountSymbols(chunkStart_, ops_.size(), chunk);
    if (chunkStart_ != 0) {
      uint32_t merged[kTableLengths];
      for (uint32_t i = 0; i < kTableLengths; ++i) merged[i] = blockFreq_[i] + chunk[i];
      const uint64_t together = CodedBits(merged, false);
      const uint64_t apart = CodedBits(blockFreq_, false) + CodedBits(chunk, true);
      if (apart < together || chunkStart_ >= kMaxBlockOps) {
        FlushBlock(chunkStart_, false);
        std::memset(blockFreq_, 0, sizeof(blockFreq_));
      }
    }
    for (uint32_t i = 0; i < kTableLengths; ++i) blockFreq_[i] += chunk[i];
    chunkStart_ = ops_.size();
    if (settings_.optimal) {
      RefreshPrices(blockFreq_);
      pricesSeeded_ = true;
    }
  }

  // Symbol counts of ops_[from, to) in table order (the low-distance repeat
  // symbol is not planned yet: every low part counts).
  void CountSymbols(size_t from, size_t to, uint32_t* freq) const {
    freq[codec::kSymEndOfBlock] += 1;
    for (size_t i = from; i < to; ++i) {
      const Op& op = ops_[i];
      ++freq[op.symbol];
      if (op.symbol >= codec::kSymMatch) {
        ++freq[kDistanceAt + op.distanceSlot];
        if (UsesLow(op)) ++freq[kLowAt + (op.distanceExtra & 15)];
      } else if (op.symbol >= codec::kSymOldDistance && op.symbol < codec::kSymShortDistance) {
        ++freq[kRepeatAt + op.lengthSlot];
      }
    }
  }
  // Bits of the Huffman codes for these counts, plus, with `withTable`, the
  // table block that would carry them.
  uint64_t CodedBits(const uint32_t* freq, bool withTable) const {
    uint8_t lengths[kTableLengths];
    MakeLengths(freq, lengths);
    uint64_t total = 0;
    for (uint32_t i = 0; i < kTableLengths; ++i) total += static_cast<uint64_t>(freq[i]) * lengths[i];
    if (withTable) {
      std::vector<Item> items;
      TableItems(lengths, false, items);
      uint8_t codeLengths[20];
      total += ItemBits(items, codeLengths) + 2 + 80;
    }
    return total;
  }
  static void MakeLengths(const uint32_t* freq, uint8_t* lengths) {
    HuffmanLengths(freq, kMainSymbols, lengths);
    HuffmanLengths(freq + kDistanceAt, codec::kDistanceSymbols, lengths + kDistanceAt);
    HuffmanLengths(freq + kLowAt, codec::kLowDistanceSymbols, lengths + kLowAt);
    HuffmanLengths(freq + kRepeatAt, codec::kRepeatLengthSymbols, lengths + kRepeatAt);
  }

  // Decides where the low-distance repeat symbol 16 goes: only where this and
  // the next 15 long distances of the block share the saved low bits (a table
  // block or the file's end after the block clears the remaining repeats).
  void PlanLowSymbols(size_t count) {
    // For each long distance with a low part: how many in a row from here
    // share it, and how many are left in the block.
    std::vector<uint32_t> runAhead(count, 0), left(count, 0);
    uint32_t run = 0, seen = 0;
    int32_t runLow = -1;
    for (size_t i = count; i-- > 0;) {
      const Op& op = ops_[i];
      if (!UsesLow(op)) continue;
      const int32_t low = static_cast<int32_t>(op.distanceExtra & 15);
      run = low == runLow ? run + 1 : 1;
      runLow = low;
      runAhead[i] = run;
      left[i] = ++seen;
    }
    uint32_t saved = 0;
    uint32_t repeats = 0;
    for (size_t i = 0; i < count; ++i) {
      Op& op = ops_[i];
      if (!UsesLow(op)) continue;
      const uint32_t low = op.distanceExtra & 15;
      if (repeats > 0) {
        --repeats;  // the plan made sure low == saved
        op.low = -1;
        continue;
      }
      // Sixteen in a row, or all the rest of the block (what follows it
      // clears the remaining repeats).
      if (low == saved && runAhead[i] >= 2 && (runAhead[i] >= 16 || runAhead[i] == left[i])) {
        op.low = 16;
        repeats = 15;
        ++stats_->lowRepeats;
      } else {
        op.low = static_cast<int8_t>(low);
        saved = low;
      }
    }
  }
  static bool UsesLow(const Op& op) {
    return op.symbol >= codec::kSymMatch && op.distanceSlot > codec::kLastDirectSlot;
  }

  // Writes ops_[0, count) as one block with tables of its own.
  void FlushBlock(size_t count, bool last) {
    PlanLowSymbols(count);
    uint32_t freq[kTableLengths] = {};
    freq[codec::kSymEndOfBlock] = 1;  // every block ends with 256
    for (size_t i = 0; i < count; ++i) {
      const Op& op = ops_[i];
      ++freq[op.symbol];
      if (op.symbol >= codec::kSymMatch) {
        ++freq[kDistanceAt + op.distanceSlot];
        if (op.low >= 0) ++freq[kLowAt + static_cast<uint32_t>(op.low)];
      } else if (op.symbol >= codec::kSymOldDistance && op.symbol < codec::kSymShortDistance) {
        ++freq[kRepeatAt + op.lengthSlot];
      }
    }
    std::memcpy(lastFreq_, freq, sizeof(freq));
    uint8_t lengths[kTableLengths];
    MakeLengths(freq, lengths);

    if (blockOpen_) {
      PutMain(codec::kSymEndOfBlock);
      bits_.Put(1, 1);  // a table block follows
    }
    blockOpen_ = true;
    WriteTableBlock(lengths);
    for (size_t i = 0; i < count; ++i) WriteOp(ops_[i]);
    ops_.erase(ops_.begin(), ops_.begin() + static_cast<std::ptrdiff_t>(count));
    if (last) {
      PutMain(codec::kSymEndOfBlock);
      bits_.Put(2, 1);  // end of file; a following solid file starts with tables
      bits_.Align();
    }
  }

  void PutMain(uint32_t s) { bits_.Put(lengths_[s], codes_[s]); }

  void WriteOp(const Op& op) {
    PutMain(op.symbol);
    if (op.symbol == codec::kSymFilter) {
      for (uint8_t b : (*marks_)[op.distanceExtra].record) bits_.Put(8, b);
      return;
    }
    if (op.symbol < codec::kSymRepeatLast + 1) return;
    if (op.symbol < codec::kSymShortDistance) {
      bits_.Put(lengths_[kRepeatAt + op.lengthSlot], codes_[kRepeatAt + op.lengthSlot]);
      bits_.Put(kLengthBits[op.lengthSlot], op.lengthExtra);
    } else if (op.symbol < codec::kSymMatch) {
      bits_.Put(codec::kShortDistanceBits[op.symbol - codec::kSymShortDistance], op.distanceExtra);
    } else {
      bits_.Put(kLengthBits[op.lengthSlot], op.lengthExtra);
      const uint32_t slot = op.distanceSlot;
      bits_.Put(lengths_[kDistanceAt + slot], codes_[kDistanceAt + slot]);
      const uint32_t b = kDistanceSlots.bits[slot];
      if (slot <= codec::kLastDirectSlot) {
        bits_.Put(b, op.distanceExtra);
        return;
      }
      if (b > 4) bits_.Put(b - 4, op.distanceExtra >> 4);
      if (op.low >= 0) {
        const uint32_t s = kLowAt + static_cast<uint32_t>(op.low);
        bits_.Put(lengths_[s], codes_[s]);
      }
    }
  }

  struct Item {
    uint8_t symbol;
    uint8_t extra;
  };
  // The table-length items for the lengths, absolute or as deltas.
  void TableItems(const uint8_t* lengths, bool delta, std::vector<Item>& items) const {
    items.clear();
    for (uint32_t i = 0; i < kTableLengths;) {
      uint32_t run = 1;
      while (i + run < kTableLengths && lengths[i + run] == lengths[i]) ++run;
      if (lengths[i] == 0 && run >= 3) {
        const uint32_t take = std::min<uint32_t>(run, 138);
        items.push_back(take <= 10 ? Item{18, static_cast<uint8_t>(take - 3)} : Item{19, static_cast<uint8_t>(take - 11)});
        i += take;
        continue;
      }
      if (i > 0 && lengths[i] == lengths[i - 1] && run >= 3) {
        const uint32_t take = std::min<uint32_t>(run, 138);
        items.push_back(take <= 10 ? Item{16, static_cast<uint8_t>(take - 3)} : Item{17, static_cast<uint8_t>(take - 11)});
        i += take;
        continue;
      }
      const uint32_t base = delta ? previousLengths_[i] : 0;
      items.push_back({static_cast<uint8_t>((lengths[i] - base) & 15u), 0});
      ++i;
    }
  }
  static uint32_t ExtraBits(uint32_t s) { return s == 16 || s == 18 ? 3 : s == 17 || s == 19 ? 7 : 0; }

  void WriteTableBlock(const uint8_t* lengths) {
    std::vector<Item> plain, delta;
    TableItems(lengths, false, plain);
    TableItems(lengths, true, delta);
    uint8_t plainCodeLengths[20], deltaCodeLengths[20];
    const uint64_t plainBits = ItemBits(plain, plainCodeLengths);
    const uint64_t deltaBits = haveTables_ ? ItemBits(delta, deltaCodeLengths) : UINT64_MAX;
    const bool useDelta = deltaBits < plainBits;
    const std::vector<Item>& items = useDelta ? delta : plain;
    const uint8_t* codeLengths = useDelta ? deltaCodeLengths : plainCodeLengths;
    uint16_t codes[20] = {};
    CanonicalCodes(codeLengths, 20, codes);

    bits_.Align();
    bits_.Put(1, 0);  // an LZ block
    bits_.Put(1, useDelta ? 1 : 0);
    for (uint32_t i = 0; i < 20;) {
      uint32_t zeros = 0;
      while (i + zeros < 20 && codeLengths[i + zeros] == 0) ++zeros;
      if (zeros >= 3) {
        const uint32_t take = std::min<uint32_t>(zeros, 17);
        bits_.Put(4, 15);
        bits_.Put(4, take - 2);
        i += take;
      } else {
        bits_.Put(4, codeLengths[i]);
        if (codeLengths[i] == 15) bits_.Put(4, 0);  // 15 is the escape: 15 then 0
        ++i;
      }
    }
    for (const Item& item : items) {
      bits_.Put(codeLengths[item.symbol], codes[item.symbol]);
      bits_.Put(ExtraBits(item.symbol), item.extra);
    }
    ++stats_->tableBlocks;
    if (useDelta) ++stats_->deltaTables;
    std::memcpy(previousLengths_, lengths, kTableLengths);
    std::memcpy(lengths_, lengths, kTableLengths);
    std::memset(codes_, 0, sizeof(codes_));
    CanonicalCodes(lengths, kMainSymbols, codes_);
    CanonicalCodes(lengths + kDistanceAt, codec::kDistanceSymbols, codes_ + kDistanceAt);
    CanonicalCodes(lengths + kLowAt, codec::kLowDistanceSymbols, codes_ + kLowAt);
    CanonicalCodes(lengths + kRepeatAt, codec::kRepeatLengthSymbols, codes_ + kRepeatAt);
    haveTables_ = true;
  }
  static uint64_t ItemBits(const std::vector<Item>& items, uint8_t* codeLengths) {
    uint32_t freq[20] = {};
    for (const Item& item : items) ++freq[item.symbol];
    HuffmanLengths(freq, 20, codeLengths);
    uint64_t total = 0;
    for (uint32_t s = 0; s < 20; ++s) total += static_cast<uint64_t>(freq[s]) * (codeLengths[s] + ExtraBits(s));
    return total;
  }

  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t end_ = 0;  // matches end here: the next filter record or size_
  const std::vector<LzFilterMark>* marks_ = nullptr;
  Settings settings_;
  codec::BitWriter bits_;
  LzStats* stats_ = nullptr;
  bool blockOpen_ = false;  // this file's stream has a table block

  std::vector<int32_t> head_, last2_, last3_, rows_, left_, right_;
  uint32_t ways_ = 0;
  std::vector<Node> nodes_;
  std::vector<uint32_t> price_;  // bits from the span start; UINT32_MAX: not reached
  std::vector<uint32_t> steps_;
  int32_t lookup2_ = -1, lookup3_ = -1;
  bool pricesSeeded_ = false;
  int level_;
  bool probe_;  // a trial parse that only gathers statistics
  uint32_t lastFreq_[kTableLengths] = {};  // symbol counts of the last block written
  uint32_t mainPrice_[kMainSymbols] = {};
  uint32_t distancePrice_[codec::kDistanceSymbols] = {};
  uint32_t lowPrice_[codec::kLowDistanceSymbols] = {};
  uint32_t repeatPrice_[codec::kRepeatLengthSymbols] = {};
  uint32_t recentLengthPrice_[kMaxRecentLength + 1] = {};
  uint32_t longLengthPrice_[259] = {};
  uint32_t windowMask_ = 0;
  uint32_t inserted_ = 0;

  uint32_t recent_[4] = {};
  uint32_t prevLength_ = 0, prevDistance_ = 0;

  std::vector<Op> ops_;
  size_t chunkStart_ = 0;                  // ops_ before this are the block so far
  uint32_t blockFreq_[kTableLengths] = {};  // their symbol counts
  bool haveTables_ = false;
  uint8_t previousLengths_[kTableLengths] = {};
  uint8_t lengths_[kTableLengths] = {};
  uint16_t codes_[kTableLengths] = {};
};

void LzCompress(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out, LzStats* stats,
                const std::vector<LzFilterMark>* marks) {
  assert(size <= (1u << 30));
  LzStats local;
  uint32_t window = 1024;
  while (window < size && window < kWindowSize) window <<= 1;
  LzCompressor c(std::clamp(level, kMinLzLevel, kMaxLzLevel), window);
  c.Encode(data, 0, static_cast<uint32_t>(size), out, stats != nullptr ? *stats : local, marks);
}

LzSolidEncoder::LzSolidEncoder(int level)
    : compressor_(new LzCompressor(std::clamp(level, kMinLzLevel, kMaxLzLevel), kWindowSize)) {}

LzSolidEncoder::~LzSolidEncoder() = default;

void LzSolidEncoder::Add(const uint8_t* data, size_t size, std::vector<uint8_t>& out, LzStats* stats,
                         const std::vector<LzFilterMark>* marks) {
  assert(size <= (1u << 30));
  // Keeps the buffer within a few windows: whole windows of the oldest bytes
  // go once it would pass four.
  if (buffer_.size() + size > 4 * kWindowSize && buffer_.size() > kWindowSize) {
    const uint32_t shift = static_cast<uint32_t>((buffer_.size() - kWindowSize) / kWindowSize * kWindowSize);
    buffer_.erase(buffer_.begin(), buffer_.begin() + shift);
    compressor_->Rebase(shift);
  }
  const uint32_t start = static_cast<uint32_t>(buffer_.size());
  buffer_.insert(buffer_.end(), data, data + size);
  LzStats local;
  compressor_->Encode(buffer_.data(), start, static_cast<uint32_t>(buffer_.size()), out,
                      stats != nullptr ? *stats : local, marks);
}

}  // namespace pack
