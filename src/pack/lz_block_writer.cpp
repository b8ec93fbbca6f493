#include "pack/lz_block_writer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace pack::lz {

using codec::kDistanceSlots;
using codec::kLengthBits;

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

void CanonicalCodes(const uint8_t* lengths, uint32_t count, uint16_t* codes) {
  uint32_t code = 0;
  for (uint32_t length = 1; length <= kMaxCodeLength; ++length) {
    for (uint32_t s = 0; s < count; ++s)
      if (lengths[s] == length) codes[s] = static_cast<uint16_t>(code++);
    code <<= 1;
  }
}

void TableBlockLengths(const uint32_t* freq, uint8_t* lengths) {
  HuffmanLengths(freq, kMainSymbols, lengths);
  HuffmanLengths(freq + kDistanceAt, codec::kDistanceSymbols, lengths + kDistanceAt);
  HuffmanLengths(freq + kLowAt, codec::kLowDistanceSymbols, lengths + kLowAt);
  HuffmanLengths(freq + kRepeatAt, codec::kRepeatLengthSymbols, lengths + kRepeatAt);
}

namespace {

// A long match whose distance slot takes its low 4 bits from the low-distance table.
bool UsesLow(const Op& op) {
  return op.symbol >= codec::kSymMatch && op.distanceSlot > codec::kLastDirectSlot;
}

// Extra bits after table-code symbols 16..19 (repeat counts).
uint32_t ExtraBits(uint32_t s) { return s == 16 || s == 18 ? 3 : s == 17 || s == 19 ? 7 : 0; }

}  // namespace

void BlockWriter::Start(std::vector<uint8_t>& out, LzStats& stats, const std::vector<LzFilterMark>* marks) {
  bits_.Start(out);
  stats_ = &stats;
  marks_ = marks;
  blockOpen_ = false;
  chunkStart_ = 0;
  std::memset(blockFreq_, 0, sizeof(blockFreq_));
}

void BlockWriter::CloseChunk() {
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
      FlushBlock(chunkStart_, kTablesFollow);
      std::memset(blockFreq_, 0, sizeof(blockFreq_));
    }
  }
  for (uint32_t i = 0; i < kTableLengths; ++i) blockFreq_[i] += chunk[i];
  chunkStart_ = ops_.size();
}

// Symbol counts of ops_[from, to) in table order (the low-distance repeat
// symbol is not planned yet: every low part counts).
void BlockWriter::CountSymbols(size_t from, size_t to, uint32_t* freq) const {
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
uint64_t BlockWriter::CodedBits(const uint32_t* freq, bool withTable) const {
  uint8_t lengths[kTableLengths];
  TableBlockLengths(freq, lengths);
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

// Decides where the low-distance repeat symbol 16 goes: only where this and
// the next 15 long distances of the block share the saved low bits (a table
// block or the file's end after the block clears the remaining repeats).
void BlockWriter::PlanLowSymbols(size_t count) {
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

// Writes ops_[0, count) as one block with tables of its own.
void BlockWriter::FlushBlock(size_t count, BlockEnd end) {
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
  TableBlockLengths(freq, lengths);

  if (blockOpen_) {
    PutMain(codec::kSymEndOfBlock);
    bits_.Put(1, 1);  // a table block follows
  }
  blockOpen_ = true;
  WriteTableBlock(lengths);
  for (size_t i = 0; i < count; ++i) WriteOp(ops_[i]);
  ops_.erase(ops_.begin(), ops_.begin() + static_cast<std::ptrdiff_t>(count));
  if (end == kFileEnds) {
    PutMain(codec::kSymEndOfBlock);
    bits_.Put(2, 1);  // end of file; a following solid file starts with tables
    bits_.Align();
  } else if (end == kMoreFollows) {
    PutMain(codec::kSymEndOfBlock);
    bits_.Put(1, 1);  // a table block follows, at the next byte
    bits_.Align();
  }
}

void BlockWriter::WriteOp(const Op& op) {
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

// The table-length items for the lengths, absolute or as deltas.
void BlockWriter::TableItems(const uint8_t* lengths, bool delta, std::vector<Item>& items) const {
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

void BlockWriter::WriteTableBlock(const uint8_t* lengths) {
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

uint64_t BlockWriter::ItemBits(const std::vector<Item>& items, uint8_t* codeLengths) {
  uint32_t freq[20] = {};
  for (const Item& item : items) ++freq[item.symbol];
  HuffmanLengths(freq, 20, codeLengths);
  uint64_t total = 0;
  for (uint32_t s = 0; s < 20; ++s) total += static_cast<uint64_t>(freq[s]) * (codeLengths[s] + ExtraBits(s));
  return total;
}

}  // namespace pack::lz
