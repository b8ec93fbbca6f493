// SHA-1 (FIPS 180) for the key derivation of encrypted archives.
//
// The digest is the standard one. What is not standard is the keepInput
// false mode, on which the key derivation of older archives depends: whole
// 64-byte blocks hashed straight from the caller's memory are overwritten
// there with the message schedule. Each of the block's 16 words ends up
// holding schedule word 64 + j (the last 16 of the 80), least significant
// byte first. A block is hashed straight from the caller's memory only when a
// single HashFeed call still holds at least 64 bytes after completing the
// context's buffer, so a call with at most 64 bytes never changes its input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

struct Sha1 {
  uint32_t state[5];
  uint32_t count[2];  // bits fed so far, low word first
  uint8_t buffer[64];  // bytes of an incomplete block
};

void HashBegin(Sha1& context);
// Adds `length` bytes. With keepInput false, whole 64-byte blocks of `data`
// may be rewritten (see above).
void HashFeed(Sha1& context, uint8_t* data, size_t length, bool keepInput);
// Pads, delivers the five state words (the digest is their big-endian
// serialisation) and wipes the context.
void HashFinish(Sha1& context, uint32_t digest[5], bool keepInput);

// Where the processor has the SHA extensions they hash every block that is
// not rewritten; this keeps to the portable code (for tests and benches).
void Sha1ForcePortable(bool on);

// The 20-byte standard digest of `length` bytes (the input is not changed).
void Sha1Digest(const void* data, size_t length, uint8_t digest[20]);

}  // namespace codec
