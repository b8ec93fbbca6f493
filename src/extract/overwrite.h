// Output creation with the overwrite rules: a name taken only by another
// file's short (8.3) alias is freed first, then the user (or the script's and
// the earlier "all" answers) decides whether an existing file is replaced,
// skipped or the entry renamed; missing folders are made and a read-only
// attribute cleared when the first creation attempt fails.
#pragma once

#include <cstdint>

#include "app/file_handle.h"
#include "util/types.h"

namespace extract {

// The replace question with the process-wide policies applied: overwriteAll
// answers 'Y', skipAllExisting 'N', otherwise the front-end asks. Returns
// 'Y' (replace: the existing file's attributes are already cleared), 'N'
// (skip), 'R' (`name`, `size` bytes, now holds the new name), 'C' (stop:
// cancelState is set) or 0 when the question could not be asked.
// archivedDosTime has the date in its high 16 bits.
char AskReplace(char* name, uint32_t size, uint32_t archivedSize, uint32_t archivedDosTime);

// Makes `output` (when given) hold a new file under `name` (FileNameLimit
// bytes; a rename answer changes it) and `wideName` (FileNameLimit units or
// null; cleared by a rename). Without an output (folder mode) it removes the
// file that takes a folder's name instead. userSkipped: the user declined
// (result false). A Cancel answer ends the process with status 255.
[[nodiscard]] bool CreateOutput(app::FileHandle* output, char* name, util::WChar* wideName, uint32_t fileTime,
                                uint64_t unpSize, bool& userSkipped);

// An existing file may take the requested name only through its short alias
// (the entry 'LONGFI~1.TXT' next to 'longfilename.txt'): gives that file a
// new alias so the name becomes free. True when it changed something.
[[nodiscard]] bool FixShortNameClash(const char* name, const util::WChar* wideName);

}  // namespace extract
