#!/bin/bash
# damage.sh BUILD-WIN ZOV OUT-DIR
#
# Damaged installers through the real module under Wine, the same checks as
# the native damage sweep (tests/damage/sweep.py) on a small sample: an
# installer of a few files (stored and packed, solid, PPMd), cut inside a
# file's data, at a block boundary and inside a header, and hit by bit flips
# in headers and data. Each runs with -s2 into a fresh folder; error boxes and
# the start dialog in Close mode are answered with Return until the process
# ends. Checks: it ends within the bound, with the status the damage calls
# for, every file present equals its original, and nothing appears beside
# the destination.
set -uo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/../lib/module_ui.sh"
module_ui_start damage.sh "$@"

dmg=$drive_c/dmg
rm -rf "$dmg"
mkdir -p "$dmg"

pay=$out/pay
mkdir -p "$pay/docs"
python3 - "$pay" <<'EOF'
import random, sys
r = random.Random(3)
root = sys.argv[1]
words = ["alpha", "beta", "gamma", "install", "setup", "\r\n"]
open(root + "/readme.txt", "w").write(" ".join(r.choice(words) for _ in range(500)))
open(root + "/docs/notes.txt", "w").write(" ".join(r.choice(words) for _ in range(200)))
open(root + "/data.bin", "wb").write(r.randbytes(1500))
EOF

# The undamaged installers of three kinds.
for kind in "m3:-m3" "solid:-m5 -s" "ppmd:-mc:o4:m1"; do
  name=${kind%%:*}
  # shellcheck disable=SC2086
  (cd "$pay" && "$zov" a ${kind#*:} "$out/$name.zov" . >/dev/null) || { echo "FAIL: zov a $name"; exit 1; }
  "$zov" sfx --module "$module" -o "$out/$name.exe" "$out/$name.zov" >/dev/null || { echo "FAIL: zov sfx $name"; exit 1; }
done
module_size=$(stat -c %s "$module")

# damaged NAME SOURCE HOW...: OUT/NAME.exe, the installer SOURCE with HOW
# applied to its archive part: "cut N" (N bytes of the archive kept), "flip
# N BIT", "block K [N]" (cut where block K of the archive starts, or N bytes
# past that).
damaged() {
  python3 - "$out/$2.exe" "$out/$1.exe" "$module_size" "${@:3}" <<EOF
import sys
sys.path.insert(0, "$(dirname "${BASH_SOURCE[0]}")/../damage")
from sweep import block_starts
src, dst, base = sys.argv[1], sys.argv[2], int(sys.argv[3])
how = sys.argv[4:]
d = bytearray(open(src, "rb").read())
if how[0] == "cut":
    d = d[:base + int(how[1])]
elif how[0] == "flip":
    d[base + int(how[1])] ^= 1 << int(how[2])
elif how[0] == "block":
    pos = sorted(block_starts(bytes(d)))[int(how[1])]
    d = d[:pos + (int(how[2]) if len(how) > 2 else 0)]
open(dst, "wb").write(d)
EOF
}

# NAME STATUS SOURCE HOW: the status the damage calls for (the module's
# statuses: 3 corrupt data, 1 a warning such as an archive that ends early;
# a cut where a block starts reads as an archive without an end block, so the
# run ends there with 0).
cases=(
  "m3-cut-data 3 m3 cut 900"
  "m3-cut-block 0 m3 block 3"
  "m3-cut-header 1 m3 block 2 12"
  "m3-flip-header 1 m3 flip 40 2"
  "m3-flip-type 3 m3 flip 22 0"
  "m3-flip-data 3 m3 flip 700 5"
  "solid-flip-data 3 solid flip 600 3"
  "solid-cut-data 3 solid cut 1200"
  "ppmd-flip-data 3 ppmd flip 500 1"
  "ppmd-cut-data 3 ppmd cut 800"
)
for c in "${cases[@]}"; do
  # shellcheck disable=SC2086
  set -- $c
  damaged "$1" "${@:3}"
done

# whole_or_absent DEST STATUS: every file under DEST equals its original under
# pay/; with status 0, every original is there (unless CUT-BLOCK is given:
# the entries after the cut are then simply not in the archive).
whole_or_absent() {
  python3 - "$pay" "$1" "$2" "${3:-}" <<'EOF'
import os, sys
pay, dest, status, cut_block = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
def tree(root):
    out = {}
    for dp, dn, fn in os.walk(root):
        for f in fn:
            p = os.path.join(dp, f)
            out[os.path.relpath(p, root)] = open(p, "rb").read()
    return out
want, got = tree(pay), tree(dest) if os.path.isdir(dest) else {}
bad = [n for n, b in got.items() if want.get(n) != b]
missing = [n for n in want if n not in got]
if bad:
    sys.exit("files that are not their originals: %s" % bad)
if status == 0 and missing and not cut_block:
    sys.exit("status 0 with %s missing" % missing)
EOF
}

for c in "${cases[@]}"; do
  # shellcheck disable=SC2086
  set -- $c
  name=$1 want=$2
  check_case "$name"
  wh_run "$out/$name.exe" -s2 "-dC:\\dmg\\$name"
  # Answer whatever is shown until the process ends (error boxes, then the
  # start dialog in Close mode), within the bound.
  end=$(($(date +%s) + 90))
  while [ ! -s "$WH_DIR/run.$WH_N.exit" ] && [ "$(date +%s)" -lt "$end" ]; do
    sleep 2
    [ -s "$WH_DIR/run.$WH_N.exit" ] || wh_key Return 2>/dev/null
  done
  wh_wait_exit 5
  others=$(ls "$dmg" | grep -v -x -F -f <(printf '%s\n' "${cases[@]%% *}") | tr '\n' ' ')
  check "ran past the bound" [ "$WH_EXIT" != 124 ] &&
    check "exit $WH_EXIT, want $want" [ "$WH_EXIT" = "$want" ] &&
    check "files" whole_or_absent "$dmg/$name" "$WH_EXIT" "$([ "${name%-cut-block}" != "$name" ] && echo 1)" &&
    check "written beside the destination: $others" [ -z "$others" ] &&
    check_ok
  cleanup_run
done
check_summary e2e.damage
