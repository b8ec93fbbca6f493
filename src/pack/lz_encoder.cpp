#include "pack/lz_encoder.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>

#include "codec/lz_tables.h"
#include "pack/lz_block_writer.h"
#include "pack/lz_match_finder.h"
#include "pack/lz_symbols.h"
#include "platform/platform.h"

namespace pack {

using namespace lz;  // the symbol record, the slots, the finder and the writer

namespace {

using codec::kDistanceSlots;
using codec::kLengthBits;
using codec::kWindowSize;

struct Settings {
  uint32_t searchDepth; // row entries looked at (levels 1-3), tree nodes walked (4, 5)
  uint32_t niceLength;  // 1-3: stop searching at a match this long; 4, 5: see RelaxLengths
  uint32_t lazyBelow;   // look one byte on for matches shorter than this (0: greedy)
  uint32_t goodLength;  // a match this long cuts the next walk to a quarter
  uint32_t insertUpTo;  // matches longer than this insert only their ends
  bool skipLiterals;    // long literal runs are searched ever more sparsely (level 4: left out of the rows too)
  uint32_t rowWays;     // rows of this many latest positions per 4-byte hash (0: binary trees)
  bool optimal;         // levels 4, 5: a priced parse
  bool takeLong;        // a priced parse takes a match of niceLength also where other steps cross its start
  uint32_t denseUpTo;   // a priced parse weighs every length of a match up to this (see RelaxLengths)
  bool longHash;        // rows: also the latest position of each 8-byte hash
  uint32_t extendBack;  // a priced parse tries the longest match this many bytes earlier too (0: no)
  uint32_t sparseFrom;  // rows: inside a match this long found before, one position in eight is searched (0: all)
};

Settings SettingsFor(int level) {
  switch (level) {
    case 1: return {4, 16, 0, 8, 8, true, 4, false, false, 0, false, 0, 0};
    case 2: return {6, 24, 0, 12, 16, true, 6, false, false, 0, false, 0, 0};
    case 3: return {6, 32, 12, 12, 32, true, 6, false, false, 0, false, 0, 0};
    // Level 4: the priced parse over rows of 16 (one cache line, fetched
    // ahead) and the latest even position of each 8-byte hash (far repeats the
    // rows have lost), every length up to 16, a match of niceLength taken
    // wherever it starts, the longest match tried up to 16 bytes before
    // where the rows gave it (they often give a repeat only some bytes in),
    // and inside a match of 12 or more only one position in eight searched:
    // about a third of level 5's time for under 2% more on code.
    case 4: return {0, 32, 0, 0, kMaxMatch, true, 16, true, true, 16, true, 16, 12};
    // Level 5: trees, the depth of a walk and the length taken outright.
    default: return {32, 64, 0, 0, kMaxMatch, false, 0, true, false, 64, false, 0, 0};
  }
}

// Rough bit costs to choose between candidates (a literal costs about 7).
constexpr int32_t kLiteralBits = 7;

}  // namespace

// The parsers: which literals and matches code a file, by the level's
// settings, from the match finder's candidates, with the decoder's state
// (recent distances, the last match) tracked as the decoder will; the symbols
// go to the block writer. Its state (rows or trees, recent distances, the
// last tables) carries from one file of a solid group to the next.
class LzCompressor {
 public:
  // `window`: a power of two up to 4 MiB, the reach of the match finder.
  // `threads` > 1: level 5's match finder runs in threads of its own (two
  // from three on, the trees kept in two sets).
  LzCompressor(int level, uint32_t window, uint32_t threads = 1, bool probe = false)
      : settings_(SettingsFor(level)),
        level_(level),
        probe_(probe),
        threads_(threads),
        finder_(window, settings_.rowWays, settings_.searchDepth, settings_.longHash, threads >= 3 ? 2 : 1),
        stream_(finder_) {
    assert(settings_.rowWays != 0 || settings_.optimal);
    if (settings_.optimal) {
      nodes_.resize(kOptSpan + kMaxMatch + 1);
      price_.resize(kOptSpan + kMaxMatch + 1);
      DefaultPrices();
    }
  }

  // Packs data[start, end) as one file into a new byte stream appended to
  // `out`; data[0, start) is what the previous files of the group left in
  // the window (already in the match finder).
  // `more`: the stream does not end the file; it ends with "a table block
  // follows", aligned, for the stream of the next stretch of the file.
  void Encode(const uint8_t* data, uint32_t start, uint32_t end, std::vector<uint8_t>& out, LzStats& stats,
              const std::vector<LzFilterMark>* marks, bool more = false) {
    more_ = more;
    data_ = data;
    size_ = end;
    marks_ = marks;
    stats_ = &stats;
    finder_.SetData(data, start, end);
    writer_.Start(out, stats, marks);
    // Trees only: rows skip their search inside matches taken outright, which
    // a helper running ahead cannot know, so a helper would add more work
    // than it takes off the parse.
    if (settings_.optimal) stream_.Begin(start, end, settings_.rowWays == 0 ? threads_ - 1 : 0);
    if (settings_.optimal && !pricesSeeded_) SeedPrices(start);
    Run(start);
    stream_.Finish();
  }

  // data[start, end) reached the decoder's window by other means (a PPMd
  // file of the group): it only becomes reachable for later matches.
  void Pass(const uint8_t* data, uint32_t start, uint32_t end) {
    finder_.SetData(data, start, end);
    for (uint32_t p = start; p < end; ++p) {
      if (settings_.optimal) {
        finder_.FindInsert(p, nullptr);
        (void)finder_.UpdateShortTables(p);
      } else {
        finder_.Insert(p);
      }
    }
  }

  // data[from, start) precedes a stretch [start, end) of the same file that
  // is packed on its own: it goes into the match finder only, so that the
  // stretch's matches may reach back into it.
  void Prime(const uint8_t* data, uint32_t from, uint32_t start, uint32_t end) {
    finder_.SetData(data, from, end);
    for (uint32_t p = from; p < start; ++p) {
      finder_.FindInsert(p, nullptr);
      (void)finder_.UpdateShortTables(p);
    }
  }

  // The caller dropped the first `shift` bytes of its buffer (a multiple of
  // the window).
  void Rebase(uint32_t shift) { finder_.Rebase(shift); }

 private:
  void Run(uint32_t p) {
    const uint32_t fileStart = p;
    misses_ = skipAhead_ = sparseEnd_ = 0;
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
    writer_.Finish(more_);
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
        finder_.Insert(p);
        const Match next = Best(p + 1, m.length >= settings_.goodLength ? depth / 4 + 1 : depth);
        if (next.gain <= m.gain) break;
        Literal(p);
        p += 1;
        m = next;
      }
      if (m.length == 0) {
        finder_.Insert(p);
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
      if (p + m.length + 4 < size_) __builtin_prefetch(finder_.Row(p + m.length));
      if (m.length <= settings_.insertUpTo) {
        for (uint32_t k = 0; k < m.length; ++k) {
          if (p + k + 12 < size_) __builtin_prefetch(finder_.Row(p + k + 8));
          finder_.Insert(p + k);
        }
      } else {
        // A long match: its inside rarely starts a better one.
        for (uint32_t k = 0; k < 4; ++k) finder_.Insert(p + k);
        finder_.SkipTo(p + m.length - 4);
        for (uint32_t k = m.length - 4; k < m.length; ++k) finder_.Insert(p + k);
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

  using TreeMatch = MatchFinder::TreeMatch;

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
    LzCompressor trial(level_, window, 1, true);
    std::vector<uint8_t> discard;
    LzStats stats;
    trial.Encode(data_ + start, 0, n, discard, stats, nullptr);
    RefreshPrices(trial.writer_.LastBlockCounts());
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
    TableBlockLengths(freq, lengths);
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
    // Past denseUpTo only the full length and the repeat of the last
    // match's length are worth a node: the rest would cost a loop over
    // every length at every position of long matches.
    const uint32_t dense = std::max(from, std::min(to, settings_.denseUpTo));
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
        if (skipAhead_ > 0) {
          // A stretch that does not repeat: this byte goes as a literal,
          // neither searched nor recorded.
          --skipAhead_;
          stream_.Jump();
          Relax(i + 1, price_[i] + mainPrice_[data_[at]], i, 0, 0);
          reach = std::max(reach, i + 1);
          continue;
        }
        // Inside a long match found before, only every eighth position is
        // searched, the rest only recorded: a match that starts between them
        // the rows give a few bytes on, and it is tried from its start (see
        // extendBack).
        const MatchStream::Position found = at < sparseEnd_ && (at & 7) != 0
                                                ? MatchStream::Position{nullptr, 0, stream_.Skip()}
                                                : stream_.Next();
        const MatchFinder::ShortMatches& near = found.near;
        const uint32_t base = price_[i];
        Relax(i + 1, base + mainPrice_[data_[at]], i, 0, 0);
        if (room < 2) continue;
        const MatchState& s = node.state;
        uint32_t longest = 0, longestDistance = 0;
        // The recent distances, every length up to what they reach.
        for (uint32_t k = 0; k < 4; ++k) {
          const uint32_t d = s.recent[k];
          if (d == 0 || d > at) continue;
          const uint32_t length = finder_.MatchLength(at, at - d, std::min(room, kMaxRecentLength));
          if (length >= 2) RelaxLengths(i, base, s, 2, length, d);
          if (length > longest) longest = length, longestDistance = d;
        }
        // The short tables: a 3-byte match close by, a 2-byte one very close.
        if (at + 2 < size_) {
          const int32_t q = near.last3;
          if (q >= 0 && at - static_cast<uint32_t>(q) < 0x2000) {
            const uint32_t d = at - static_cast<uint32_t>(q);
            const uint32_t length = finder_.MatchLength(at, static_cast<uint32_t>(q), std::min(room, 258u));
            if (length >= 3) RelaxLengths(i, base, s, 3, length, d);
            if (length > longest) longest = length, longestDistance = d;
          }
        }
        if (near.last2 >= 0 && at - static_cast<uint32_t>(near.last2) <= 256 &&
            data_[near.last2] == data_[at] && data_[near.last2 + 1] == data_[at + 1]) {
          const uint32_t d = at - static_cast<uint32_t>(near.last2);
          const uint32_t price = MatchPrice(s, 2, d);
          if (price != UINT32_MAX) Relax(i + 2, base + price, i, 2, d);
          longest = std::max(longest, 2u);
        }
        // The tree's matches: each covers the lengths above the one before.
        uint32_t from = 3;
        for (const TreeMatch* m = found.matches; m != found.matches + found.count; ++m) {
          const uint32_t top = std::min({m->length, room, 258 + Bonus(m->distance)});
          const uint32_t low = std::max(from, 3 + Bonus(m->distance));
          if (low <= top) RelaxLengths(i, base, s, low, top, m->distance);
          from = std::max(from, top + 1);
          if (top > longest) longest = top, longestDistance = m->distance;
        }
        if (settings_.skipLiterals) {
          // Past 64 positions in a row without so much as a 2-byte match,
          // ever more of the next ones (up to 32) go unsearched.
          if (longest >= 2) {
            misses_ = 0;
          } else if (++misses_ > 64) {
            skipAhead_ = std::min((misses_ - 64) >> 4, 32u);
          }
        }
        if (settings_.extendBack != 0 && found.count != 0) {
          // The longest match, started up to extendBack bytes earlier where
          // the bytes before it repeat too: weighed from that node.
          const uint32_t d = found.matches[found.count - 1].distance;
          const uint32_t most = 258 + Bonus(d);
          const uint32_t top = std::min({found.matches[found.count - 1].length, room, most});
          uint32_t j = 0;
          while (j < settings_.extendBack && j < i && at - j > d && top + j < most &&
                 data_[at - j - 1] == data_[at - j - 1 - d])
            ++j;
          if (j > 0 && top >= 3 + Bonus(d))
            RelaxLengths(i - j, price_[i - j], nodes_[i - j].state, top + j, top + j, d);
        }
        if (settings_.sparseFrom != 0 && longest >= settings_.sparseFrom) sparseEnd_ = std::max(sparseEnd_, at + longest);
        const bool cut = reach <= i;  // no step crosses i: every path runs through it
        reach = std::max({reach, i + 1, i + std::min(longest, room)});
        if (longest >= settings_.niceLength && (cut || settings_.takeLong)) {
          // Taken outright: the span ends after it.
          last = i + longest;
          Node& end = nodes_[last];
          end.from = i;
          end.length = longest;
          end.distance = longestDistance;
          for (uint32_t k = 1; k < longest; ++k) stream_.Skip();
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

  struct Match {
    uint32_t length = 0;
    uint32_t distance = 0;
    int32_t gain = 0;
  };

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
      const uint32_t length = finder_.MatchLength(p, p - d, std::min(limit, kMaxRecentLength));
      if (length < 2) continue;
      int32_t cost = 8 + (length >= 10 ? 3 : 0) + static_cast<int32_t>(k);
      if (k == 0 && length == prevLength_ && d == prevDistance_) cost = 5;
      const int32_t gain = static_cast<int32_t>(length) * kLiteralBits - cost;
      if (gain > best.gain) best = {length, d, gain};
    }
    if (p + 3 < size_) {
      // All candidates of the row at once: their bytes load in parallel.
      const int32_t* row = finder_.Row(p);
      if (p + 4 < size_) __builtin_prefetch(finder_.Row(p + 1));  // Row reads 4 bytes
      const uint32_t rowWays = finder_.Ways();
      for (uint32_t i = 0; i < rowWays && row[i] >= 0; ++i) __builtin_prefetch(data_ + row[i]);
      uint32_t ways = std::min(rowWays, searchDepth);
      for (uint32_t i = 0; i < ways; ++i) {
        const int32_t q = row[i];
        if (q < 0) break;
        const uint32_t d = p - static_cast<uint32_t>(q);
        if (d > finder_.WindowMask() || best.length >= limit) break;
        if (data_[q + best.length] != data_[p + best.length]) continue;
        const uint32_t length = finder_.MatchLength(p, static_cast<uint32_t>(q), std::min(limit, 258 + Bonus(d)));
        if (length < 3 + Bonus(d)) continue;
        const int32_t gain = static_cast<int32_t>(length) * kLiteralBits - (12 + ExtraCost(d) + (length >= 11 ? 2 : 0));
        if (gain > best.gain) {
          best = {length, d, gain};
          if (length >= settings_.niceLength) break;
          if (length >= settings_.goodLength) ways = std::min(ways, i + 1 + rowWays / 4);
        }
      }
    }
    if (best.length < 4 && p + 2 < size_) {
      // A 3-byte match close by, which the 4-byte rows do not see.
      const int32_t q = finder_.Last3(p);
      if (q >= 0 && p - static_cast<uint32_t>(q) < 0x2000) {
        const uint32_t d = p - static_cast<uint32_t>(q);
        const uint32_t length = finder_.MatchLength(p, static_cast<uint32_t>(q), std::min(limit, 258u));
        if (length >= 3) {
          const int32_t gain = static_cast<int32_t>(length) * kLiteralBits - (12 + ExtraCost(d));
          if (gain > best.gain) best = {length, d, gain};
        }
      }
    }
    if (best.length < 3) {
      const int32_t q = finder_.Last2(p);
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
    if (writer_.Add(op) && settings_.optimal) {
      RefreshPrices(writer_.BlockCounts());
      pricesSeeded_ = true;
    }
  }

  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t end_ = 0;  // matches end here: the next filter record or size_
  const std::vector<LzFilterMark>* marks_ = nullptr;
  Settings settings_;
  LzStats* stats_ = nullptr;
  int level_;
  bool probe_;  // a trial parse that only gathers statistics
  bool more_ = false;  // the stream is followed by another of the same file
  uint32_t threads_;
  MatchFinder finder_;
  MatchStream stream_;  // the finder's results for the priced parse
  BlockWriter writer_;

  // The priced parse.
  std::vector<Node> nodes_;
  std::vector<uint32_t> price_;  // bits from the span start; UINT32_MAX: not reached
  std::vector<uint32_t> steps_;
  uint32_t misses_ = 0;     // searched positions in a row without a match (skipLiterals)
  uint32_t skipAhead_ = 0;  // positions still to pass unsearched
  uint32_t sparseEnd_ = 0;  // where the last match of sparseFrom or more found ends
  bool pricesSeeded_ = false;
  uint32_t mainPrice_[kMainSymbols] = {};
  uint32_t distancePrice_[codec::kDistanceSymbols] = {};
  uint32_t lowPrice_[codec::kLowDistanceSymbols] = {};
  uint32_t repeatPrice_[codec::kRepeatLengthSymbols] = {};
  uint32_t recentLengthPrice_[kMaxRecentLength + 1] = {};
  uint32_t longLengthPrice_[259] = {};

  // The decoder's state after the symbols so far.
  uint32_t recent_[4] = {};
  uint32_t prevLength_ = 0, prevDistance_ = 0;
};

namespace {

size_t segmentSize = kLzSegmentSize;

// The match finder's reach for `size` bytes: the least power of two from
// 1 KiB that covers them, at most the decoder's window.
uint32_t FinderWindow(size_t size) {
  uint32_t window = 1024;
  while (window < size && window < kWindowSize) window <<= 1;
  return window;
}

// A large file at level 5 packs as segments: stretches at fixed input
// positions (set by the size alone), each a stream of its own with absolute
// tables that starts with the decoder's state unknown to it (no recent
// distance and no repeat of the last match until its own matches set them),
// its match finder primed with the window before it. The streams line up as
// bytes: each but the last ends with "a table block follows", aligned.
// Threads take the segments one by one; the bytes do not depend on which.
struct Segments {
  const uint8_t* data;
  int level;
  const std::vector<LzFilterMark>* marks;
  std::vector<uint32_t> bounds;  // segment i is [bounds[i], bounds[i + 1])
  std::vector<std::vector<uint8_t>> outs;
  std::vector<LzStats> stats;
  std::atomic<uint32_t> next{0};

  size_t Count() const { return bounds.size() - 1; }

  void Pack(uint32_t i) {
    const uint32_t start = bounds[i], end = bounds[i + 1];
    const bool last = i + 1 == Count();
    const uint32_t from = start - std::min<uint32_t>(start, kLzSegmentPrime);
    const uint32_t window = FinderWindow(end - from);
    // Records at the seam go with the segment after it (at the file's end
    // with the last one).
    std::vector<LzFilterMark> own;
    if (marks != nullptr) {
      for (const LzFilterMark& m : *marks)
        if (m.position >= start && (m.position < end || (last && m.position == end)))
          own.push_back({m.position - start, m.record});
    }
    LzCompressor c(level, window, 1);
    if (from < start) c.Prime(data, from, start, end);
    c.Encode(data, start, end, outs[i], stats[i], own.empty() ? nullptr : &own, !last);
  }
  static void Work(void* self) {
    Segments& s = *static_cast<Segments*>(self);
    for (uint32_t i; (i = s.next.fetch_add(1)) < s.Count();) s.Pack(i);
  }
};

void AddStats(LzStats& to, const LzStats& s) {
  to.literals += s.literals;
  to.repeatLast += s.repeatLast;
  to.recent += s.recent;
  to.shortMatches += s.shortMatches;
  to.longMatches += s.longMatches;
  to.bonusMatches += s.bonusMatches;
  to.lowRepeats += s.lowRepeats;
  to.tableBlocks += s.tableBlocks;
  to.deltaTables += s.deltaTables;
  to.filterRecords += s.filterRecords;
}

}  // namespace

void SetLzSegmentSize(size_t size) { segmentSize = size != 0 ? size : kLzSegmentSize; }

void LzCompress(const uint8_t* data, size_t size, int level, std::vector<uint8_t>& out, LzStats* stats,
                const std::vector<LzFilterMark>* marks, uint32_t threads) {
  assert(size <= (1u << 30));
  LzStats local;
  level = std::clamp(level, kMinLzLevel, kMaxLzLevel);
  const size_t count = (size + segmentSize - 1) / segmentSize;
  if (level == kMaxLzLevel && count >= 2) {
    // Equal segments, as many as the segment size asks.
    Segments s{data, level, marks, {}, std::vector<std::vector<uint8_t>>(count), std::vector<LzStats>(count)};
    for (size_t i = 0; i <= count; ++i) s.bounds.push_back(static_cast<uint32_t>(uint64_t{size} * i / count));
    std::vector<plat::Thread*> helpers;
    // Each thread holds a window's trees (about 40 MiB): a few do.
    constexpr uint32_t kMaxSegmentThreads = 8;
    for (uint32_t t = 1; t < std::min<size_t>({threads, count, kMaxSegmentThreads}); ++t) {
      plat::Thread* h = plat::StartThread(Segments::Work, &s);
      if (h == nullptr) break;
      helpers.push_back(h);
    }
    Segments::Work(&s);
    for (plat::Thread* h : helpers) plat::JoinThread(h);
    LzStats& total = stats != nullptr ? *stats : local;
    for (size_t i = 0; i < count; ++i) {
      out.insert(out.end(), s.outs[i].begin(), s.outs[i].end());
      AddStats(total, s.stats[i]);
    }
    return;
  }
  const uint32_t window = FinderWindow(size);
  LzCompressor c(level, window, threads);
  c.Encode(data, 0, static_cast<uint32_t>(size), out, stats != nullptr ? *stats : local, marks);
}

bool LooksIncompressible(const uint8_t* data, size_t size) {
  if (size == 0) return false;
  uint64_t count[256] = {};
  for (size_t i = 0; i < size; ++i) ++count[data[i]];
  double bits = 0;
  for (const uint64_t c : count) {
    if (c != 0) bits -= static_cast<double>(c) * std::log2(static_cast<double>(c) / static_cast<double>(size));
  }
  if (bits < 7.5 * static_cast<double>(size)) return false;
  std::vector<uint8_t> packed;
  LzCompress(data, size, 1, packed);
  return !PackingPays(packed.size(), size);
}

LzSolidEncoder::LzSolidEncoder(int level, uint32_t threads)
    : compressor_(new LzCompressor(std::clamp(level, kMinLzLevel, kMaxLzLevel), kWindowSize, threads)) {}

LzSolidEncoder::~LzSolidEncoder() = default;

uint32_t LzSolidEncoder::Append(const uint8_t* data, size_t size) {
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
  return start;
}

void LzSolidEncoder::Add(const uint8_t* data, size_t size, std::vector<uint8_t>& out, LzStats* stats,
                         const std::vector<LzFilterMark>* marks) {
  const uint32_t start = Append(data, size);
  LzStats local;
  compressor_->Encode(buffer_.data(), start, static_cast<uint32_t>(buffer_.size()), out,
                      stats != nullptr ? *stats : local, marks);
}

void LzSolidEncoder::Pass(const uint8_t* data, size_t size) {
  const uint32_t start = Append(data, size);
  compressor_->Pass(buffer_.data(), start, static_cast<uint32_t>(buffer_.size()));
}

}  // namespace pack
