#include "pack/lz_match_finder.h"

#include <cassert>

namespace pack::lz {

MatchFinder::MatchFinder(uint32_t window, uint32_t rowWays, uint32_t treeDepth, bool longHash)
    : windowMask_(window - 1), ways_(rowWays), treeDepth_(treeDepth) {
  if (ways_ != 0) {
    rows_.assign((1u << kRowBits) * ways_, -1);
    if (longHash) long_.assign(1u << kLongBits, -1);
  } else {
    head_.assign(1u << kHashBits, -1);
    left_.assign(window, -1);
    right_.assign(window, -1);
  }
  last2_.assign(1u << 16, -1);
  last3_.assign(1u << kHash3Bits, -1);
}

void MatchFinder::Rebase(uint32_t shift) {
  assert(shift % (windowMask_ + 1) == 0);
  auto move = [shift](std::vector<int32_t>& v) {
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

void MatchStream::Begin(uint32_t start, uint32_t end, bool helper) {
  Finish();
  next_ = start;
  end_ = end;
  if (!helper || end - start < kChunkPositions) return;
  free_ = plat::NewSemaphore(kChunks);
  filled_ = plat::NewSemaphore(0);
  if (free_ != nullptr && filled_ != nullptr) {
    chunkCount_ = (end - start + kChunkPositions - 1) / kChunkPositions;
    taken_ = 0;
    chunk_ = nullptr;
    index_ = 0;
    thread_ = plat::StartThread(HelperMain, this);
  }
  if (thread_ == nullptr) Finish();
}

void MatchStream::HelperMain(void* self) { static_cast<MatchStream*>(self)->Fill(); }

void MatchStream::Fill() {
  for (uint32_t c = 0; c < chunkCount_; ++c) {
    plat::WaitSemaphore(free_);
    Chunk& chunk = chunks_[c % kChunks];
    chunk.matches.clear();
    chunk.ends.clear();
    chunk.near.clear();
    const uint32_t to = std::min(end_, next_ + kChunkPositions);
    for (; next_ < to; ++next_) {
      finder_.FindInsert(next_, &chunk.matches);
      chunk.ends.push_back(static_cast<uint32_t>(chunk.matches.size()));
      chunk.near.push_back(finder_.UpdateShortTables(next_));
    }
    plat::PostSemaphore(filled_);
  }
}

void MatchStream::NextChunk() {
  assert(taken_ < chunkCount_);
  if (chunk_ != nullptr) plat::PostSemaphore(free_);
  plat::WaitSemaphore(filled_);
  chunk_ = &chunks_[taken_++ % kChunks];
  index_ = 0;
}

void MatchStream::Finish() {
  if (thread_ != nullptr) {
    // Chunks the parse did not take are let through so that the helper ends.
    if (chunk_ != nullptr) plat::PostSemaphore(free_);
    for (; taken_ < chunkCount_; ++taken_) {
      plat::WaitSemaphore(filled_);
      plat::PostSemaphore(free_);
    }
    plat::JoinThread(thread_);
    thread_ = nullptr;
    chunk_ = nullptr;
  }
  if (free_ != nullptr) plat::FreeSemaphore(free_);
  if (filled_ != nullptr) plat::FreeSemaphore(filled_);
  free_ = filled_ = nullptr;
}

}  // namespace pack::lz
