// Name parts, safe relative names, file-system-safe characters and the other
// operations on names. Narrow walks go character by character with NextChar,
// so a trail byte equal to '\', '/', ':' or '.' is never taken for one; the
// wide forms work on UTF-16 units.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/types.h"

namespace util {

inline bool IsSeparator(int c) { return c == '\\' || c == '/'; }
constexpr char DriveMark = ':';

// The position after the last separator; with none, position 2 when the
// second character is ':' (narrow: and the first is a single byte), else the
// start.
const char* FindNamePart(const char* path);
const WChar* FindNamePart(const WChar* path);
inline char* FindNamePart(char* path) { return const_cast<char*>(FindNamePart(static_cast<const char*>(path))); }
inline WChar* FindNamePart(WChar* path) { return const_cast<WChar*>(FindNamePart(static_cast<const WChar*>(path))); }

// The position of the last character (lead-byte aware); the start for "".
const char* FindLastChar(const char* s);
// In the name part, the position of the last '.', or null.
const char* FindExtension(const char* name);
inline char* FindExtension(char* name) { return const_cast<char*>(FindExtension(static_cast<const char*>(name))); }
// True when the name has an extension equal to `extension` (no dot) under
// CompareNoCase.
bool ExtensionIs(const char* name, const char* extension);
// With a non-empty wide name: whether it holds '*' or '?'; otherwise whether
// the narrow name (may be null) holds one.
bool ContainsWildcards(const char* narrow, const WChar* wide);

// Copies the folder part (everything before the name part, trailing
// separator included), at most size - 1 bytes, and terminates (size > 0).
void CopyFolderPart(const char* path, char* buffer, size_t size);
// Appends '\' to a non-empty path that does not end in one, when the result
// fits `size` bytes; returns the length. The last character is found lead-byte
// aware: a trail byte equal to '\' ends no path.
size_t AddSeparator(char* path, size_t size);
// Cuts the path at its name part in place, the separator before it too,
// except that a root 'X:\' stays whole.
void StripNamePart(char* path);
// Copies source to destination (size bytes) turning every '/' into '\'. When
// size is not greater than the source's length, the destination becomes
// empty. With a null destination the source is changed in place. Returns
// the string written.
char* SlashesToBackslashes(char* source, char* destination, size_t size);
// 'A'..'Z' (after UpperOemChar) followed by ':'.
bool StartsWithDrive(const char* path);
// 'X:\' for a drive path, '\\server\share\' for a UNC path (the whole path
// when nothing follows the share name), else empty. `root` holds
// FileNameLimit bytes.
void ExtractRoot(const char* path, char* root);
// Reads the version after the last ';' of the name (and of the wide name,
// when given, whose digits count when the narrow ones gave 0); with `cut` the
// ';' becomes the terminator in both. 0 when there is none.
uint32_t TakeVersionSuffix(char* name, WChar* wide, bool cut);
// Every character in 32..127.
bool IsPlainAscii(const char* name);
bool IsPlainAscii(const WChar* name);
// Upper case of an OEM character; 'i' gives 'I' directly.
uint8_t UpperOemChar(uint8_t c);

// Where the safe relative form of an archived name begins: drive marks, UNC
// prefixes, leading separators and '.'/'..' runs are dropped, as is
// everything up to the last '\..\'. When `output` is given, the text (at most
// FileNameLimit - 1 characters) is copied into it, terminated. A name that
// comes back to where it starts or above ('.', '..', 'a\..') becomes empty;
// the wide form also drops a UNC prefix after a drive mark.
const char* MakeSafeRelative(const char* name, char* output);
const WChar* MakeSafeRelative(const WChar* name, WChar* output);

// False for an empty name, a ':' from the third byte on, a character below
// 32, a space directly before a separator, or any of ? * < > | ".
bool IsValidFileName(const char* name);
// Replaces with '_', in place: the characters above, each ':' from byte
// position 2 on, and each space directly before a separator.
void ReplaceBadChars(char* name);

}  // namespace util
