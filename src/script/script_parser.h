// Reading the installer script in the archive comment: its lines, the
// parameters of a value, blocks of text, and the escapes of a question.
// Portable; the interpreter (script/script_runner.h) is built on it.
#pragma once

#include <cstddef>

namespace script {

// Every line and parameter buffer of the script, terminator included.
constexpr size_t kLineSize = 4096;
// A block of text gathered by ReadScriptBlock, terminator included.
constexpr size_t kBlockSize = 65536;
// Parameters a value is split into; missing ones are empty.
constexpr int kParamCount = 6;

// Reads one line of `text` into `name` (at most size - 1 characters). With a
// `value` buffer, the first '=' splits the line: `name` gets what comes
// before it, `value` what comes after it with %VARIABLE% references expanded
// (at most size - 1 characters). Without one, '=' is an ordinary character.
// CR ends a line and swallows the character after it; LF ends a line. A line
// longer than the buffer sets `overflow`; the rest of it is the next line.
// No blanks are trimmed. Returns the start of the next line, or null (and
// both flags clear) when `text` is null or empty.
const char* ReadScriptLine(const char* text, char* name, char* value, size_t size, bool* overflow, bool* hasEquals);

// Copies the next comma-separated parameter of `source` into `out`
// (kLineSize bytes). Double quotes group text with commas in it and are
// dropped; a doubled quote stands for one; a lone quote with none after it is
// kept. After a comma, blanks and tabs are skipped. Returns the start of the
// next parameter (the terminator after the last one), or null with an empty
// `out` when `source` is null or empty.
const char* NextParam(const char* source, char* out);

// Gathers the lines from `text` on into a new text (free it with
// util::FreeBytes): leading lines beginning with '{' are skipped, a line
// beginning with '}' ends the block, every whole line ends in CR LF with its
// trailing blanks removed. A block without '}' runs to the end of the
// script; one that would pass kBlockSize ends before the line that does.
// Null when no memory could be had (the block is then empty).
char* ReadScriptBlock(const char* text);

// In place: "\\" becomes '\', "\n" becomes a line feed.
void DecodeEscapes(char* text);

// The registry value name for a remembered folder: `path` with every ':',
// '\' and '/' replaced by '%'. `out` holds at least as many bytes as `path`.
void MakeValueName(const char* path, char* out);

}  // namespace script
