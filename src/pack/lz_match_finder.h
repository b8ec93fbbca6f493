// MatchFinder: where the LZ encoder looks for earlier occurrences of the
// bytes at a position. Levels 1 to 4 keep rows of the latest positions per
// 4-byte hash (the parsers of 1 to 3 read a row and weigh its candidates;
// level 4's priced parse takes them with rising lengths); level 5 keeps
// binary trees of the window, which report their matches with rising
// lengths as a position is inserted. Both keep the latest position of
// each 2-byte value and 3-byte hash for the short matches the 4-byte hash
// does not gather.
//
// Positions are indexes into the caller's data (at most 1 GiB), -1 for none;
// the data and its size are set per file and may grow between files of a
// solid group (Rebase when the caller drops bytes from the front).
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pack/lz_symbols.h"
#include "platform/platform.h"

namespace pack::lz {

class MatchFinder {
 public:
  // `window`: a power of two up to 4 MiB, the reach. `rowWays` > 0: rows of
  // that many positions; 0: binary trees walked at most `treeDepth` nodes.
  // `longHash` (rows only): RowInsert also looks up and keeps the latest
  // position of each 8-byte hash. `treeParts` (1 or 2): the trees are kept
  // in that many sets by hash, each with slots of its own, so that a thread
  // per set can insert (a tree only ever reads the slots of its own nodes,
  // so its matches are the same however the trees are kept).
  MatchFinder(uint32_t window, uint32_t rowWays, uint32_t treeDepth, bool longHash = false, uint32_t treeParts = 1);

  // The data of the next file: positions below `start` are already inserted.
  void SetData(const uint8_t* data, uint32_t start, uint32_t size) {
    data_ = data;
    size_ = size;
    if (inserted_ < start) inserted_ = start;
  }
  // The caller dropped the first `shift` bytes of its data (a multiple of the
  // window, so every slot of the trees stays where it is).
  void Rebase(uint32_t shift);

  uint32_t WindowMask() const { return windowMask_; }
  uint32_t Ways() const { return ways_; }

  // Bytes equal at p and q (q < p), at most `limit`; p + limit is inside the
  // data. Compares 8 bytes at a time; the first differing byte is the lowest
  // set byte of the XOR on little-endian hosts.
  uint32_t MatchLength(uint32_t p, uint32_t q, uint32_t limit) const {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "MatchLength reads words little-endian");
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

  // ---- rows (levels 1 to 4)

  // The row of p's 4-byte hash, latest position first; p + 4 <= size.
  const int32_t* Row(uint32_t p) const { return rows_.data() + RowIndex(p); }
  // Records p in the short tables and its row, unless it is below the
  // positions inserted already (lazy matching inserts the next one early).
  void Insert(uint32_t p) {
    if (p < inserted_) return;
    inserted_ = p + 1;
    if (p + 1 < size_) last2_[Hash2(p)] = static_cast<int32_t>(p);
    if (p + 2 < size_) last3_[Hash3(p)] = static_cast<int32_t>(p);
    if (p + 3 >= size_) return;
    Push(rows_.data() + RowIndex(p), p);
  }
  // Positions below `p` are taken as inserted (the inside of a long match).
  void SkipTo(uint32_t p) {
    if (inserted_ < p) inserted_ = p;
  }
  // The latest position of p's 3-byte hash (p + 3 <= size) and of its
  // 2-byte value (p + 2 <= size), as Insert left them.
  int32_t Last3(uint32_t p) const { return last3_[Hash3(p)]; }
  int32_t Last2(uint32_t p) const { return last2_[Hash2(p)]; }

  // ---- trees (level 5)

  struct TreeMatch {
    uint32_t length;
    uint32_t distance;
  };
  // Inserts p into its binary tree (strings with the same 4-byte hash,
  // ordered by their bytes), and, when `found` is given, appends the
  // matches met on the way with rising lengths (at most kMaxMatch). The walk
  // is cut after the tree depth or when a node is out of reach. Only when
  // p's set of trees is `part` modulo `parts` (see Parts).
  void TreeInsert(uint32_t p, std::vector<TreeMatch>* found, uint32_t parts = 1, uint32_t part = 0);
  // The sets of trees (1 for rows).
  uint32_t Parts() const { return treeParts_; }
  // The priced parse over rows: appends the matches of p's row with rising
  // lengths (each longer than the one before, the nearest first for equal
  // lengths; at most kMaxMatch), then the latest even position of p's 8-byte
  // hash when it gives a longer one, and records p in its row (and, when
  // even, in the 8-byte hash: half the writes, twice the reach). The short tables are
  // left to UpdateShortTables.
  void RowInsert(uint32_t p, std::vector<TreeMatch>* found) {
    if (p + 4 > size_) return;
    // Memory the parse needs a position or two on, fetched while this one is
    // worked on: the row and the short-table slots two positions on, and the
    // bytes of the next position's candidates (its row was fetched before).
    if (p + 6 <= size_) {
      __builtin_prefetch(rows_.data() + RowIndex(p + 2));
      __builtin_prefetch(&last2_[Hash2(p + 2)]);
      __builtin_prefetch(&last3_[Hash3(p + 2)]);
    }
    if (found != nullptr && p + 5 <= size_) {
      const int32_t* next = rows_.data() + RowIndex(p + 1);
      for (uint32_t i = 0; i < ways_ && next[i] >= 0; ++i) __builtin_prefetch(data_ + next[i]);
    }
    int32_t* row = rows_.data() + RowIndex(p);
    if (found != nullptr) {
      const uint32_t maxLength = std::min(size_ - p, kMaxMatch);
      uint32_t best = 3;
      for (uint32_t i = 0; i < ways_; ++i) {
        const int32_t q = row[i];
        if (q < 0 || p - static_cast<uint32_t>(q) > windowMask_) break;
        if (data_[q + best] != data_[p + best]) continue;
        const uint32_t length = MatchLength(p, static_cast<uint32_t>(q), maxLength);
        if (length <= best) continue;
        best = length;
        found->push_back({length, p - static_cast<uint32_t>(q)});
        if (length == maxLength) break;
      }
      if (!long_.empty() && p + 8 <= size_ && best < maxLength) {
        const int32_t q = long_[Hash8(p)];
        if (q >= 0 && p - static_cast<uint32_t>(q) <= windowMask_ && data_[q + best] == data_[p + best]) {
          const uint32_t length = MatchLength(p, static_cast<uint32_t>(q), maxLength);
          if (length > best) found->push_back({length, p - static_cast<uint32_t>(q)});
        }
      }
    }
    if (!long_.empty() && p + 8 <= size_) {
      if (p + 10 <= size_) __builtin_prefetch(&long_[Hash8(p + 2)]);
      if ((p & 1) == 0) long_[Hash8(p)] = static_cast<int32_t>(p);
    }
    Push(row, p);
  }
  // TreeInsert or RowInsert, whichever this finder keeps; `parts` and
  // `part` as for TreeInsert (rows: parts 1).
  void FindInsert(uint32_t p, std::vector<TreeMatch>* found, uint32_t parts = 1, uint32_t part = 0) {
    if (ways_ != 0) RowInsert(p, found);
    else TreeInsert(p, found, parts, part);
  }

  // The short tables of the priced parse: looks p up, then records it.
  struct ShortMatches {
    int32_t last2 = -1;  // the latest earlier position with p's 2 bytes
    int32_t last3 = -1;  // ... with p's 3-byte hash
  };
  ShortMatches UpdateShortTables(uint32_t p) {
    ShortMatches m;
    if (p + 1 < size_) {
      int32_t& slot = last2_[Hash2(p)];
      m.last2 = slot;
      slot = static_cast<int32_t>(p);
    }
    if (p + 2 < size_) {
      int32_t& slot = last3_[Hash3(p)];
      m.last3 = slot;
      slot = static_cast<int32_t>(p);
    }
    return m;
  }

 private:
  // Rows and trees gather positions by a hash of 4 bytes: 3-byte prefixes
  // are so common that a list of them rarely reaches far back (3-byte
  // matches come from last3_ and the recent distances).
  static constexpr uint32_t kHashBits = 20;   // tree roots
  static constexpr uint32_t kHash3Bits = 16;  // the latest position of each 3-byte prefix
  static constexpr uint32_t kRowBits = 17;    // rows
  static constexpr uint32_t kLongBits = 20;   // the latest even position of each 8-byte hash (long matches far back)

  // p goes first in its row; the oldest position drops out.
  void Push(int32_t* row, uint32_t p) const {
    // One move: wide loads and stores rather than a step per position.
    std::memmove(row + 1, row, (ways_ - 1) * sizeof(int32_t));
    row[0] = static_cast<int32_t>(p);
  }
  size_t RowIndex(uint32_t p) const {
    uint32_t v;
    std::memcpy(&v, data_ + p, 4);
    return ((v * 2654435761u) >> (32 - kRowBits)) * ways_;
  }
  uint32_t Hash2(uint32_t p) const { return data_[p] | data_[p + 1] << 8; }
  uint32_t Hash8(uint32_t p) const {
    uint64_t v;
    std::memcpy(&v, data_ + p, 8);
    return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - kLongBits));
  }
  uint32_t Hash3(uint32_t p) const {
    const uint32_t v = data_[p] | data_[p + 1] << 8 | data_[p + 2] << 16;
    return (v * 2654435761u) >> (32 - kHash3Bits);
  }

  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t windowMask_;
  uint32_t ways_;
  uint32_t treeDepth_;
  uint32_t treeParts_;
  uint32_t inserted_ = 0;  // positions below are in the rows and short tables
  std::vector<int32_t> head_, last2_, last3_, rows_, left_, right_, long_;
};

// Inline: it runs at every position of level 5, inside the parser's loop.
inline void MatchFinder::TreeInsert(uint32_t p, std::vector<TreeMatch>* found, uint32_t parts, uint32_t part) {
  if (p + 4 > size_) return;
  const uint32_t maxLength = std::min(size_ - p, kMaxMatch);
  uint32_t v;
  std::memcpy(&v, data_ + p, 4);
  const uint32_t hash = (v * 2654435761u) >> (32 - kHashBits);
  const uint32_t set = hash & (treeParts_ - 1);
  if (set % parts != part) return;
  int32_t* const headSlot = &head_[hash];
  int32_t* const left = left_.data() + static_cast<size_t>(set) * (windowMask_ + 1);
  int32_t* const right = right_.data() + static_cast<size_t>(set) * (windowMask_ + 1);
  if (p + 7 <= size_) {
    // A pipeline over the next positions: the root three on is fetched, and
    // the first node of the one two on (its bytes and its children), so that
    // the walks do not start with memory waits.
    uint32_t next;
    std::memcpy(&next, data_ + p + 3, 4);
    __builtin_prefetch(&head_[(next * 2654435761u) >> (32 - kHashBits)]);
    std::memcpy(&next, data_ + p + 2, 4);
    const uint32_t nextHash = (next * 2654435761u) >> (32 - kHashBits);
    // (A root of another set of trees is another thread's to read.)
    const int32_t first = (nextHash & (treeParts_ - 1)) == set ? head_[nextHash] : -1;
    if (first >= 0) {
      __builtin_prefetch(data_ + first);
      __builtin_prefetch(&left[static_cast<uint32_t>(first) & windowMask_]);
      __builtin_prefetch(&right[static_cast<uint32_t>(first) & windowMask_]);
    }
  }
  int32_t cur = *headSlot;
  *headSlot = static_cast<int32_t>(p);
  int32_t* lessSlot = &left[p & windowMask_];     // gets the next node below p
  int32_t* greaterSlot = &right[p & windowMask_];  // and above p
  uint32_t lessLength = 0, greaterLength = 0, bestLength = 2;
  for (uint32_t depth = treeDepth_;; --depth) {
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
        *lessSlot = left[q & windowMask_];
        *greaterSlot = right[q & windowMask_];
        return;
      }
    }
    if (length < maxLength && data_[q + length] < data_[p + length]) {
      *lessSlot = cur;
      lessSlot = &right[q & windowMask_];
      cur = *lessSlot;
      lessLength = length;
    } else {
      *greaterSlot = cur;
      greaterSlot = &left[q & windowMask_];
      cur = *greaterSlot;
      greaterLength = length;
    }
  }
}

// MatchStream: the finder's results for each position of a file, asked for
// in order (the priced parse inserts every position once, in order, whatever
// path it takes, so the finder's work does not depend on the parse). With
// helper threads the finder runs ahead of the parse by up to a few chunks of
// positions, each helper inserting the positions of its sets of trees (rows:
// one helper); without, each Next calls the finder. The short tables stay
// with the parse. Every way gives the same results.
class MatchStream {
 public:
  using TreeMatch = MatchFinder::TreeMatch;
  struct Position {
    const TreeMatch* matches;  // FindInsert's, with rising lengths
    uint32_t count;
    MatchFinder::ShortMatches near;  // UpdateShortTables'
  };
  static constexpr uint32_t kMaxHelpers = 2;

  explicit MatchStream(MatchFinder& finder) : finder_(finder) {}
  ~MatchStream() { Finish(); }
  MatchStream(const MatchStream&) = delete;
  MatchStream& operator=(const MatchStream&) = delete;

  // Positions [start, end) of the finder's data follow, in order. `helpers`
  // (at most kMaxHelpers and the finder's Parts, or 1): threads for the
  // finder; none when no thread can be had or the stretch is short. Until
  // Finish only the stream touches the finder (the parse's MatchLength reads
  // the data only).
  void Begin(uint32_t start, uint32_t end, uint32_t helpers);
  // The next position's matches; valid until the next call.
  Position Next() {
    if (helperCount_ == 0) {
      found_.clear();
      finder_.FindInsert(next_, &found_);
      const MatchFinder::ShortMatches near = finder_.UpdateShortTables(next_++);
      return {found_.data(), static_cast<uint32_t>(found_.size()), near};
    }
    if (index_ == chunkSize_) NextChunk();
    Position r{nullptr, 0, finder_.UpdateShortTables(next_++)};
    for (uint32_t h = 0; h < helperCount_; ++h) {
      const Chunk& c = *helpers_[h].chunk;
      const uint32_t from = index_ == 0 ? 0 : c.ends[index_ - 1];
      if (c.ends[index_] != from) r = {c.matches.data() + from, c.ends[index_] - from, r.near};
    }
    ++index_;
    return r;
  }
  // The next position, its matches not wanted (rows then skip the search).
  // Returns what the short tables had.
  MatchFinder::ShortMatches Skip() {
    if (helperCount_ == 0) {
      finder_.FindInsert(next_, nullptr);
      return finder_.UpdateShortTables(next_++);
    }
    return Next().near;
  }
  // The next position left out of the finder: neither searched nor
  // recorded (rows only, without helpers).
  void Jump() {
    assert(helperCount_ == 0 && finder_.Parts() == 1);
    ++next_;
  }
  // After the stretch (or to leave it early): the helpers end.
  void Finish();

 private:
  // Positions a chunk holds, and chunks a helper may fill ahead.
  static constexpr uint32_t kChunkPositions = 1u << 15;
  static constexpr uint32_t kChunks = 4;
  struct Chunk {
    std::vector<TreeMatch> matches;
    std::vector<uint32_t> ends;  // where each position's matches end
  };
  struct Helper {
    MatchStream* stream;
    uint32_t part;
    plat::Thread* thread;
    plat::Semaphore* free;    // chunks it may fill
    plat::Semaphore* filled;  // chunks the parse may read
    Chunk chunks[kChunks];
    Chunk* chunk;  // the one the parse reads
  };
  static void HelperMain(void* helper);
  void Fill(Helper& h);  // every chunk of the stretch, in order
  void NextChunk();

  MatchFinder& finder_;
  std::vector<TreeMatch> found_;
  uint32_t start_ = 0, next_ = 0, end_ = 0;  // the stretch; the next position
  // With helpers:
  Helper helpers_[kMaxHelpers] = {};
  uint32_t helperCount_ = 0;
  uint32_t chunkCount_ = 0;  // chunks of the stretch
  uint32_t taken_ = 0;       // chunks the parse has taken
  uint32_t chunkSize_ = 0;   // positions of the chunks it reads
  uint32_t index_ = 0;       // the next position in them
};

}  // namespace pack::lz
