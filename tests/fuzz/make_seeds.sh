#!/usr/bin/env bash
# Makes the seed archives of the whole-archive fuzz targets with our own tool:
#   tests/fuzz/make_seeds.sh build/zov
# writes tests/fuzz/corpus/archive/ (one archive of each kind: stored, each
# -m level, solid, filtered, PPMd, encrypted data and headers with the
# password "fuzz", a script comment, Unicode names, an installer) and
# tests/fuzz/corpus/volumes/ (a three-volume set joined, behind the two
# volume lengths that split it again). The payload is small so
# that each archive stays within the runner's -max_len (4096; the volume set
# needs more and its test raises it).
set -euo pipefail
zov=$(realpath "${1:?usage: make_seeds.sh ZOV}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir -p src/sub
# Text, an x86-like file (call instructions every few bytes) and an empty one.
python3 - <<'EOF'
import random
words = ["alpha", "beta", "gamma", "delta", "setup", "install", "\n"]
r = random.Random(1)
open("src/readme.txt", "w").write(" ".join(r.choice(words) for _ in range(160)))
b = bytearray()
while len(b) < 700:
    b += bytes([0xE8]) + r.randrange(0, 4096).to_bytes(4, "little") if r.random() < 0.2 else bytes([r.choice([0x55, 0x8B, 0xEC, 0x90])])
open("src/sub/tool.exe", "wb").write(bytes(b[:700]))
open("src/sub/Grüße.txt", "w").write("Grüße, welt\n")
open("src/empty.txt", "w").write("")
# A 24-bit picture of 24 x 16 pixels (filters start at 1 KiB): the colour filter's kind of data.
w, h = 24, 16
pixels = bytes((x * 16 + c * 40 + y * 8) & 255 for y in range(h) for x in range(w) for c in range(3))
head = b"BM" + (54 + len(pixels)).to_bytes(4, "little") + bytes(4) + (54).to_bytes(4, "little")
head += (40).to_bytes(4, "little") + w.to_bytes(4, "little") + h.to_bytes(4, "little")
head += (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + bytes(24)
open("src/pic.bmp", "wb").write(head + pixels)
EOF
printf ';The comment below contains SFX script commands\r\nPath=Demo\r\nTitle=Seed\r\nDelete=old*.txt\r\nShortcut=D, "sub\\tool.exe", "", "Tool", "Tool"\r\nSilent=1\r\n' >comment.txt
printf 'MZ' >module.bin
head -c 1000 /dev/zero >>module.bin

out=$here/corpus/archive
mkdir -p "$out"
make() {  # make NAME SWITCHES...
  local name=$1
  shift
  rm -f "$name.zov"
  (cd src && "$zov" a "$@" "../$name.zov" . >/dev/null)
  cp "$name.zov" "$out/$name"
}
make stored -m0
for level in 1 2 3 4 5; do make "m$level" "-m$level"; done
make solid -m3 -s
make unfiltered -m3 --no-filters
make ppmd -mc:o6:m1
make ppmd-solid -mc:o4:m1 -s
make crypt -m3 -pfuzz
make crypt-headers -m3 -hpfuzz
make comment -m3 -z../comment.txt
make packed-names -m3 --packed-names
"$zov" sfx --module module.bin -o setup.exe comment.zov >/dev/null 2>&1
cp setup.exe "$out/sfx"

# Three volumes of 4 KiB: a payload that does not pack.
mkdir -p big
python3 -c 'import random,sys; sys.stdout.buffer.write(random.Random(2).randbytes(9000))' >big/noise.bin
(cd big && "$zov" a -m0 -v4k ../set.zov . >/dev/null)
ls set.part*.zov >/dev/null
vout=$here/corpus/volumes
mkdir -p "$vout"
python3 - "$vout/three-volumes" set.part1.zov set.part2.zov set.part3.zov <<'EOF'
import sys
parts = [open(p, "rb").read() for p in sys.argv[2:]]
head = len(parts[0]).to_bytes(2, "little") + len(parts[1]).to_bytes(2, "little")
open(sys.argv[1], "wb").write(head + b"".join(parts))
EOF
ls -l "$out" "$vout"
