#include "codec/sha1.h"

#include <cstring>

#include "codec/byte_order.h"
#include "codec/wipe.h"

namespace codec {

namespace {

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The compression function over one 64-byte block. The schedule is kept as a
// circular window of 16 words: word t (t >= 16) replaces word t - 16 in slot
// t mod 16. With writeBack the window is stored over the block, least
// significant byte first, after the last step: slot j then holds schedule
// word 64 + j. That is the rewriting the keepInput false mode has to show.
void Transform(uint32_t state[5], uint8_t* block, bool writeBack) {
  uint32_t w[16];
  for (int i = 0; i < 16; i++) w[i] = LoadBe32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  auto schedule = [&w](int t) {
    const uint32_t x = Rol(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    w[t & 15] = x;
    return x;
  };
  auto step = [&](uint32_t f, uint32_t k, uint32_t word) {
    const uint32_t temp = Rol(a, 5) + f + e + k + word;
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = temp;
  };
  for (int t = 0; t < 16; t++) step((b & c) | (~b & d), 0x5A827999, w[t]);
  for (int t = 16; t < 20; t++) step((b & c) | (~b & d), 0x5A827999, schedule(t));
  for (int t = 20; t < 40; t++) step(b ^ c ^ d, 0x6ED9EBA1, schedule(t));
  for (int t = 40; t < 60; t++) step((b & c) | (b & d) | (c & d), 0x8F1BBCDC, schedule(t));
  for (int t = 60; t < 80; t++) step(b ^ c ^ d, 0xCA62C1D6, schedule(t));
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  if (writeBack) {
    for (int i = 0; i < 16; i++) StoreLe32(block + 4 * i, w[i]);
  }
  WipeSecret(w, sizeof w);
}

}  // namespace

void HashBegin(Sha1& context) {
  context.state[0] = 0x67452301;
  context.state[1] = 0xEFCDAB89;
  context.state[2] = 0x98BADCFE;
  context.state[3] = 0x10325476;
  context.state[4] = 0xC3D2E1F0;
  context.count[0] = 0;
  context.count[1] = 0;
}

void HashFeed(Sha1& context, uint8_t* data, size_t length, bool keepInput) {
  size_t index = (context.count[0] >> 3) & 63;
  const uint32_t bits = static_cast<uint32_t>(length << 3);
  context.count[0] += bits;
  if (context.count[0] < bits) context.count[1]++;
  context.count[1] += static_cast<uint32_t>(length >> 29);
  size_t i = 0;
  if (index + length >= 64) {
    i = 64 - index;
    std::memcpy(context.buffer + index, data, i);
    // The context's own buffer: rewriting it changes nothing that is read
    // again, as the next bytes are copied over it first.
    Transform(context.state, context.buffer, !keepInput);
    for (; i + 63 < length; i += 64) Transform(context.state, data + i, !keepInput);
    index = 0;
  }
  if (length > i) std::memcpy(context.buffer + index, data + i, length - i);
}

void HashFinish(Sha1& context, uint32_t digest[5], bool keepInput) {
  uint8_t finalCount[8];
  for (int i = 0; i < 8; i++) {
    finalCount[i] = static_cast<uint8_t>(context.count[i < 4 ? 1 : 0] >> ((3 - (i & 3)) * 8));
  }
  uint8_t pad = 0x80;
  HashFeed(context, &pad, 1, keepInput);
  while ((context.count[0] & 0x1F8) != 0x1C0) {
    pad = 0;
    HashFeed(context, &pad, 1, keepInput);
  }
  HashFeed(context, finalCount, 8, keepInput);
  for (int i = 0; i < 5; i++) digest[i] = context.state[i];
  WipeSecret(&context, sizeof context);
  WipeSecret(finalCount, sizeof finalCount);
}

void Sha1Digest(const void* data, size_t length, uint8_t digest[20]) {
  Sha1 context;
  HashBegin(context);
  // keepInput true never writes to the input.
  HashFeed(context, const_cast<uint8_t*>(static_cast<const uint8_t*>(data)), length, true);
  uint32_t words[5];
  HashFinish(context, words, true);
  for (int i = 0; i < 5; i++) {
    for (int j = 0; j < 4; j++) digest[4 * i + j] = static_cast<uint8_t>(words[i] >> (24 - 8 * j));
  }
}

}  // namespace codec
