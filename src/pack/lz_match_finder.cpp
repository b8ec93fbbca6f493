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

}  // namespace pack::lz
