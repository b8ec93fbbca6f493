// File masks with '*' and '?'.
#pragma once

namespace util {

// Case-insensitive wildcard match of a whole text: '?' one character, '*'
// any run; '*.*' matches every name, '*.' names without an extension, and a
// trailing '.' or '.*' in the pattern matches a text that has ended.
bool WildcardMatch(const char* pattern, const char* text);

// Whether a mask selects an archived name (both relative): a mask naming a
// folder selects everything below it; a mask with wildcards in its name part
// also selects names in sub-folders of its folder; names whose name part
// begins with "__zov_" are never selected by a wildcard.
bool MatchMask(const char* mask, const char* name);

}  // namespace util
