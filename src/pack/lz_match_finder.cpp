/*
 * Builds the match finder's tables, and for a stretch of positions runs its searches on up to two
 * helper threads ahead of the parse. Each helper fills chunks of 32768 positions in order,
 * recording every position's matches and where they end. The parse takes the same chunk index from
 * every helper, because a position's matches come only from the helper whose set of trees holds
 * its hash. Two semaphores per helper pace the work: free counts the slots it may fill, and filled
 * counts the slots ready to read.
 */
#include "pack/lz_match_finder.h"

#include <algorithm>
#include <cassert>

namespace pack::lz {

MatchFinder::MatchFinder(uint32_t window, uint32_t rowWays, uint32_t treeDepth, bool longHash, uint32_t treeParts)
    : windowMask_(window - 1), ways_(rowWays), treeDepth_(treeDepth), treeParts_(rowWays != 0 ? 1 : treeParts) {
  assert(treeParts_ == 1 || treeParts_ == 2);
  if (ways_ != 0) {
    // Each of the 2^17 row hashes gets ways_ slots, all -1 (empty).
    rows_.assign((1u << kRowBits) * ways_, -1);
    if (longHash) long_.assign(1u << kLongBits, -1);
  } else {
    head_.assign(1u << kHashBits, -1);
    // Children are slotted by position & windowMask_, with one window of slots per set of trees.
    left_.assign(static_cast<size_t>(window) * treeParts_, -1);
    right_.assign(static_cast<size_t>(window) * treeParts_, -1);
  }
  // last2_ is indexed by the two bytes themselves, so 65536 entries cover every value.
  last2_.assign(1u << 16, -1);
  last3_.assign(1u << kHash3Bits, -1);
}

void MatchFinder::Rebase(uint32_t shift) {
  // A multiple of the window keeps p & windowMask_ unchanged for each kept position, so the tree
  // slots need no moving.
  assert(shift % (windowMask_ + 1) == 0);
  auto move = [shift](std::vector<int32_t>& v) {
    // Positions inside the dropped bytes become -1, and a position equal to shift becomes 0.
    // Tables left empty (long_ without longHash, the trees under rows) pass through unchanged.
    for (int32_t& x : v) x = x >= static_cast<int32_t>(shift) ? x - static_cast<int32_t>(shift) : -1;
  };
  move(head_);
  move(rows_);
  move(left_);
  move(right_);
  move(long_);
  move(last2_);
  move(last3_);
  inserted_ -= shift;
}

void MatchStream::Begin(uint32_t start, uint32_t end, uint32_t helpers) {
  Finish();
  start_ = next_ = start;
  end_ = end;
  helpers = std::min({helpers, kMaxHelpers, finder_.Parts()});
  // A stretch under one chunk, such as 20000 positions, keeps helperCount_ at 0 (Finish cleared
  // it), so Next searches inline.
  if (helpers == 0 || end - start < kChunkPositions) return;
  // Rounded up: 100000 positions make 4 chunks, the last holding 1696.
  chunkCount_ = (end - start + kChunkPositions - 1) / kChunkPositions;
  taken_ = 0;
  chunkSize_ = index_ = 0;
  for (uint32_t k = 0; k < helpers; ++k) {
    Helper& h = helpers_[k];
    h.stream = this;
    h.part = k;
    h.chunk = nullptr;
    h.free = plat::NewSemaphore(0);
    h.filled = plat::NewSemaphore(0);
    h.thread = nullptr;
  }
  // The helpers wait for their first free chunk, given once all are running.
  helperCount_ = helpers;
  bool started = true;
  for (uint32_t k = 0; k < helpers && started; ++k) {
    Helper& h = helpers_[k];
    if (h.free != nullptr && h.filled != nullptr) h.thread = plat::StartThread(HelperMain, &h);
    started = h.thread != nullptr;
  }
  if (!started) {
    // Fewer threads than asked: those started stop at once, having touched
    // nothing, and the stretch goes without helpers.
    chunkCount_ = 0;
    // Because helperCount_ is already set, Finish frees every helper's semaphores. With zero
    // chunks, each started helper breaks on its first free signal.
    Finish();
    return;
  }
  // With kChunks free signals, a helper fills ahead until every slot it may use is full.
  for (uint32_t k = 0; k < helpers; ++k)
    for (uint32_t c = 0; c < kChunks; ++c) plat::PostSemaphore(helpers_[k].free);
}

void MatchStream::HelperMain(void* helper) {
  Helper* h = static_cast<Helper*>(helper);
  h->stream->Fill(*h);
}

void MatchStream::Fill(Helper& h) {
  std::vector<TreeMatch>* found = nullptr;
  uint32_t p = start_;
  for (uint32_t c = 0;; ++c) {
    plat::WaitSemaphore(h.free);
    // This check comes after the wait, so the chunkCount_ in force when the signal was posted
    // decides.
    if (c >= chunkCount_) break;
    Chunk& chunk = h.chunks[c % kChunks];
    chunk.matches.clear();
    chunk.ends.clear();
    found = &chunk.matches;
    const uint32_t to = std::min(end_, p + kChunkPositions);
    for (; p < to; ++p) {
      // Positions of another helper's sets still get an end entry (an empty range), so every
      // helper's ends line up index for index.
      finder_.FindInsert(p, found, helperCount_, h.part);
      chunk.ends.push_back(static_cast<uint32_t>(chunk.matches.size()));
    }
    plat::PostSemaphore(h.filled);
  }
}

void MatchStream::NextChunk() {
  assert(taken_ < chunkCount_);
  for (uint32_t k = 0; k < helperCount_; ++k) {
    Helper& h = helpers_[k];
    // The slot read so far is handed back before waiting, which is the only way the helper may
    // refill it.
    if (h.chunk != nullptr) plat::PostSemaphore(h.free);
    plat::WaitSemaphore(h.filled);
    h.chunk = &h.chunks[taken_ % kChunks];
  }
  ++taken_;
  // Every helper's chunk covers the same positions, so helper 0's count holds for all of them.
  chunkSize_ = static_cast<uint32_t>(helpers_[0].chunk->ends.size());
  index_ = 0;
}

void MatchStream::Finish() {
  for (uint32_t k = 0; k < helperCount_; ++k) {
    Helper& h = helpers_[k];
    if (h.thread != nullptr) {
      // Chunks the parse did not take are let through, and one more free
      // chunk past the last, so that the helper ends.
      if (h.chunk != nullptr) plat::PostSemaphore(h.free);
      // Each untaken chunk is waited for and released. The final post lets Fill reach c ==
      // chunkCount_ and return, so the join ends.
      for (uint32_t c = taken_; c < chunkCount_; ++c) {
        plat::WaitSemaphore(h.filled);
        plat::PostSemaphore(h.free);
      }
      plat::PostSemaphore(h.free);
      plat::JoinThread(h.thread);
    }
    if (h.free != nullptr) plat::FreeSemaphore(h.free);
    if (h.filled != nullptr) plat::FreeSemaphore(h.filled);
    h = Helper{};
  }
  helperCount_ = 0;
}

}  // namespace pack::lz
