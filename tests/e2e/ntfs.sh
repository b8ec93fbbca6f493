#!/bin/bash
# ntfs.sh BUILD-WIN ZOV OUT-DIR
#
# NTFS security and streams across zov.exe under Wine and the native zov.
# zov.exe a --acl --streams stores each entry's descriptor; zov.exe x applies
# them. Under Wine only two things can be seen: no error (status 0, nothing
# on stderr) and no stray file (nothing named "name:stream" on disk, as a
# volume without named streams would make). The native zov x skips the blocks
# with one note per archive and status 0; the native zov a refuses the options.
set -uo pipefail

win=$(realpath -m "${1:?usage: ntfs.sh BUILD-WIN ZOV OUT-DIR}")
zov=$(realpath -m "${2:?usage: ntfs.sh BUILD-WIN ZOV OUT-DIR}")
out=${3:?usage: ntfs.sh BUILD-WIN ZOV OUT-DIR}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$repo/tests/lib/check.sh"
wine_run=$repo/scripts/wine-run.sh

rm -rf "$out" && mkdir -p "$out/src/d" "$out/wine" "$out/native" && cd "$out" || exit 2
echo one > src/a
echo two > src/d/f.txt

no_colon_names() { [ -z "$(find "$1" -name '*:*')" ]; }
empty() { [ ! -s "$1" ]; }
notes() { grep -c 'Skipped NTFS security data and streams' "$1"; }

check_case "zov.exe a --acl --streams"
check "status 0" "$wine_run" "$win/zov.exe" a --acl --streams t.zov src >a.log 2>a.err &&
  check "nothing on stderr" empty a.err &&
  check "ACL blocks make the archive larger than its data" test "$(stat -c %s t.zov)" -gt 200 && check_ok

check_case "zov.exe x"
(cd wine && "$wine_run" "$win/zov.exe" x ../t.zov >../x.log 2>../x.err)
check "status 0" test $? = 0 &&
  check "nothing on stderr" empty x.err &&
  check "the files" diff -r src wine/src &&
  check "no name:stream file" no_colon_names wine && check_ok

check_case "native zov x"
(cd native && "$zov" x ../t.zov >../n.log 2>../n.err)
check "status 0" test $? = 0 &&
  check "one note for the archive" test "$(notes n.log)" = 1 &&
  check "the files" diff -r src native/src &&
  check "no name:stream file" no_colon_names native && check_ok

check_case "native zov a --acl / --streams"
for opt in --acl --streams; do
  "$zov" a "$opt" n.zov src >/dev/null 2>o.err
  check "$opt refused" test $? != 0 && check "$opt says Windows-only" grep -q "Windows-only" o.err
done
check "no archive made" test ! -e n.zov && check_ok

check_summary ntfs
