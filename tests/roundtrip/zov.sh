#!/usr/bin/env bash
# Round trips through the zov tool over real payloads: Windows DLLs from
# Wine's tree (their code filtered) and documentation text, with nested and empty folders, a
# Unicode name, a read-only file, an empty file and times with fractions.
#   zov a (with a comment), zov l, zov t, zov x -o DIR: identical tree, file
#   times to 100 ns, read-only bits; the overwrite policies; a damaged entry
#   (status 3, no file); a truncated archive (no partial file); encrypted
#   data and headers with right, wrong and missing passwords; an installer
#   glued with zov sfx extracts the same; volume sets (zov a -v, both namings)
#   followed by x, t and l, a missing volume and one of another set, and an
#   installer made of a set's first volume. Tables of cases for the tool's
#   switches: selections by name, mask, folder, -x and @LISTFILE (and which
#   entries a selection in a solid archive decodes), l -v and l --json,
#   installers built twice with SOURCE_DATE_EPOCH, updates of an archive
#   (-u, a failed update, a first volume whose headers say it is none), help,
#   version and man page.
# usage: zov.sh ZOV WORK_DIR
set -u
. "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../lib/check.sh"
ZOV=$(realpath "$1")
WORK=$(realpath -m "$2")
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK" || exit 1

status_is() {  # status_is EXPECTED COMMAND...
  local expected=$1
  shift
  "$@" >>log.txt 2>&1 </dev/null
  local got=$?
  [ "$got" = "$expected" ] || { echo "  status $got, expected $expected: $*" >&2; return 1; }
}

# ---- payload ------------------------------------------------------------------
mkdir -p src/bin src/doc/deep/deeper src/empty
n=0
for f in /usr/lib/i386-linux-gnu/wine/i386-windows/*.dll /usr/lib/wine/i386-windows/*.dll; do
  [ -f "$f" ] || continue
  cp "$f" src/bin/
  n=$((n + 1))
  [ $n -ge 25 ] && break
done
m=0
for f in /usr/share/doc/*/copyright; do
  [ -f "$f" ] || continue
  d=$(basename "$(dirname "$f")")
  cp "$f" "src/doc/$d.txt"
  m=$((m + 1))
  [ $m -ge 40 ] && break
done
cp /usr/share/doc/bash/copyright "src/doc/deep/deeper/d.txt" 2>/dev/null || echo deep >src/doc/deep/deeper/d.txt
printf 'Grüße, 世界\n' >"src/doc/Ünïcödé 名前.txt"
: >src/empty.txt
touch -d '2020-02-29 12:34:56.1234567' src/bin/*.dll
touch -d '1999-12-31 23:59:59.9999999' src/doc/deep/deeper/d.txt
chmod a-w src/doc/deep/deeper/d.txt
printf ';The comment holds the installer script\r\nTitle=Round trip\r\n' >comment.txt
echo "payload: $n DLLs, $m text files, $(du -sk src | cut -f1) KiB"

all_whole() {  # all_whole DIR [BASE]: every file under DIR equals its source under BASE (src)
  [ -d "$1" ] || return 0
  (cd "$1" && find . -type f -print0 | while IFS= read -r -d '' f; do
    cmp -s "$f" "$WORK/${2-src}/$f" || { echo "  differs: $f" >&2; exit 1; }
  done)
}

# ---- make, list, test, extract ------------------------------------------------------
check "zov a" status_is 0 "$ZOV" a -z comment.txt a.zov src
check "zov l lists every file" bash -c "'$ZOV' l a.zov >list.txt && grep -q 'Title=Round trip' list.txt && [ \$(grep -c 'src\\\\' list.txt) -ge $((n + m + 4)) ]"
check "zov t" status_is 0 "$ZOV" t a.zov
check "zov x -o" status_is 0 "$ZOV" x a.zov -o out/one
check "tree byte for byte" diff -r src out/one/src
check "file times and modes" bash -c "diff <(cd src && find . -type f -printf '%P %s %m %T@\n' | sed -E 's/(\.[0-9]{7})[0-9]*$/\1/' | sort) <(cd out/one/src && find . -type f -printf '%P %s %m %T@\n' | sed -E 's/(\.[0-9]{7})[0-9]*$/\1/' | sort)"
check "folders, the empty one too" bash -c "[ \"\$(cd src && find . -type d | sort)\" = \"\$(cd out/one/src && find . -type d | sort)\" ]"

# ---- existing files ------------------------------------------------------------------
chmod u+w out/one/src/doc/deep/deeper/d.txt
echo changed >out/one/src/doc/deep/deeper/d.txt
# (the folders, which exist, count as extracted: status 0)
check "-n keeps existing files" status_is 0 "$ZOV" x a.zov -o out/one -n
check "  the changed file is kept" grep -q changed out/one/src/doc/deep/deeper/d.txt
check "no terminal: existing files kept" status_is 0 "$ZOV" x a.zov -o out/one
check "  still kept" grep -q changed out/one/src/doc/deep/deeper/d.txt
check "-y replaces" status_is 0 "$ZOV" x a.zov -o out/one -y
check "  replaced" diff -r src out/one/src

# ---- the packed Unicode name form ----------------------------------------------------------
check "zov a --packed-names" status_is 0 "$ZOV" a --packed-names packed.zov src
check "  extracts the same" status_is 0 "$ZOV" x packed.zov -o out/packed
check "  identical" diff -r src out/packed/src

# ---- other methods (the archives above are packed at the default -m3) ---------------------
for level in 0 1 5; do
  check "zov a -m$level" status_is 0 "$ZOV" a -m$level m$level.zov src
  check "  zov t" status_is 0 "$ZOV" t m$level.zov
  check "  extracts the same" status_is 0 "$ZOV" x m$level.zov -o out/m$level
  check "  identical" diff -r src out/m$level/src
done
# Threads move work only: -m5, solid and not, gives the same bytes with one
# thread and with three (times clamped, so that only the packing could differ).
for switches in "-m5" "-s -m5"; do
  rm -f mt1.zov mt3.zov
  check "zov a $switches: -mt 1 and -mt 3 give the same archive" bash -c "export SOURCE_DATE_EPOCH=1600000000; '$ZOV' a $switches -mt 1 mt1.zov src >>log.txt 2>&1 && '$ZOV' a $switches -mt3 mt3.zov src >>log.txt 2>&1 && cmp mt1.zov mt3.zov"
done
for bad in "-mt 0" "-mt 65" "-mt x" "-mt"; do
  check "zov a $bad is refused: 7" bash -c "'$ZOV' a $bad badmt.zov src/empty.txt >>log.txt 2>&1; [ \$? = 7 ] && [ ! -e badmt.zov ]"
done
check "zov a -s (solid)" status_is 0 "$ZOV" a -s solid.zov src
check "  zov t" status_is 0 "$ZOV" t solid.zov
check "  extracts the same" status_is 0 "$ZOV" x solid.zov -o out/solid
check "  identical" diff -r src out/solid/src
check "  smaller than the non-solid archive" bash -c "[ \$(stat -c %s solid.zov) -lt \$(stat -c %s a.zov) ]"
# Filters are on by default (the DLLs' code is filtered above); without them
# the same tree comes back too, and the archive is larger.
check "zov a --no-filters" status_is 0 "$ZOV" a --no-filters nofilt.zov src
check "  extracts the same" status_is 0 "$ZOV" x nofilt.zov -o out/nofilt
check "  identical" diff -r src out/nofilt/src
check "  larger than with filters" bash -c "[ \$(stat -c %s a.zov) -lt \$(stat -c %s nofilt.zov) ]"
# A solid group with a "__zov_" entry in the middle that the next file
# matches against: decoded without output, "Skipping", the next file whole;
# and a script comment long enough to be stored compressed.
mkdir -p zovgrp
cp src/doc/deep/deeper/d.txt zovgrp/a.txt
cp src/doc/deep/deeper/d.txt zovgrp/__zov_setup.tmp
{ cat zovgrp/a.txt; echo tail; } >zovgrp/b.txt
{ printf ';The comment holds the installer script\r\n'; for i in $(seq 1 50); do printf 'Text=Line %d of a long script\r\n' "$i"; done; } >long.txt
check "zov a -s with a __zov_ entry" status_is 0 "$ZOV" a -s -z long.txt zovgrp.zov zovgrp/a.txt zovgrp/__zov_setup.tmp zovgrp/b.txt
check "  the comment is packed" bash -c "! grep -q 'Line 50 of' zovgrp.zov && '$ZOV' l zovgrp.zov | grep -q 'Text=Line 50 of a long script'"
check "  zov x" status_is 0 "$ZOV" x zovgrp.zov -o out/zovgrp
check "  skipped, the next file whole" bash -c "grep -q 'Skipping zovgrp.__zov_setup.tmp' log.txt && [ ! -e out/zovgrp/zovgrp/__zov_setup.tmp ] && cmp -s zovgrp/b.txt out/zovgrp/zovgrp/b.txt && cmp -s zovgrp/a.txt out/zovgrp/zovgrp/a.txt"
# Already compressed data between two text files, the last matching the
# first: stored outside the solid stream, and the file after it goes on with
# the stream (its matches reach back across the stored entry). Each row: the
# switches; the stored entry and the last one are checked in the listing too.
mkdir -p mixgrp
cp src/doc/deep/deeper/d.txt mixgrp/a.txt
cat src/doc/*.txt src/bin/* | gzip -9 -n | head -c 300000 >mixgrp/b.gz
{ cat mixgrp/a.txt; echo tail; } >mixgrp/c.txt
for switches in "-s" "-s -m5" "-s -m1" "-s -mc"; do
  rm -f mix.zov
  check "zov a $switches with compressed data in the group" status_is 0 "$ZOV" a $switches mix.zov mixgrp/a.txt mixgrp/b.gz mixgrp/c.txt
  check "  the compressed file stored, the next one solid" bash -c "'$ZOV' l -v mix.zov mixgrp/b.gz | grep -q 'Method:     stored' && '$ZOV' l -v mix.zov mixgrp/c.txt | grep -q 'Solid:      yes'"
  check "  extracts the same" status_is 0 "$ZOV" x mix.zov -o out/mix -y
  check "  identical" bash -c "cmp mixgrp/a.txt out/mix/mixgrp/a.txt && cmp mixgrp/b.gz out/mix/mixgrp/b.gz && cmp mixgrp/c.txt out/mix/mixgrp/c.txt"
  check "  the last file alone decodes the first and steps over the stored one" bash -c "'$ZOV' x mix.zov mixgrp/c.txt -o out/mixsel -y >mixsel.log 2>&1 && [ \"\$(sed -n 's/^Skipping //p' mixsel.log)\" = 'mixgrp\\a.txt' ] && cmp mixgrp/c.txt out/mixsel/mixgrp/c.txt"
  rm -rf out/mix out/mixsel
done
cp mix.zov mixed-solid.zov
check "-m0 stores: packed sizes equal sizes" bash -c "'$ZOV' l m0.zov | awk '/src\\\\/ && \$1 != \"<dir>\" && \$1 != \$2 {bad=1} END {exit bad}'"
check "-m5 is smaller than -m0" bash -c "[ \$(stat -c %s m5.zov) -lt \$(stat -c %s m0.zov) ]"

# ---- encryption ----------------------------------------------------------------------------
# Data (-p) and headers too (-hp), solid and not, a password of 40 characters
# (long enough for the derivation of version 29 to rewrite its input); the
# password comes with -p, a wrong one fails, none without a terminal is a
# user break.
long_pw=0123456789abcdefghijklmnopqrstuvwxyzABCD
check "zov a -p" status_is 0 "$ZOV" a -psecret enc.zov src
check "  data encrypted: no plain text inside" bash -c "! grep -q 'Copyright' enc.zov"
check "  zov t -p" status_is 0 "$ZOV" t enc.zov -p secret
check "  zov x -p" status_is 0 "$ZOV" x enc.zov -o out/enc -psecret
check "  identical" diff -r src out/enc/src
check "  zov l shows the names without a password" bash -c "'$ZOV' l enc.zov </dev/null | grep -q 'd.txt \*'"
check "  wrong password: 3" status_is 3 "$ZOV" x enc.zov -o out/encwrong -p wrong
check "  the CRC line says so" grep -q "CRC failed in the encrypted file .* (wrong password ?)" log.txt
check "  nothing damaged left" all_whole out/encwrong/src
check "  no terminal, no -p: 255" status_is 255 "$ZOV" t enc.zov
check "zov a -s -hp (long password)" status_is 0 "$ZOV" a -s -hp$long_pw hdr.zov src
check "  names hidden too" bash -c "! grep -q 'deeper' hdr.zov"
check "  zov l -p" bash -c "'$ZOV' l hdr.zov -p $long_pw | grep -q 'd.txt \*'"
check "  zov x -p" status_is 0 "$ZOV" x hdr.zov -o out/hdr -p $long_pw
check "  identical" diff -r src out/hdr/src
check "  wrong password: 3, naming the archive" status_is 3 "$ZOV" t hdr.zov -p wrong
check "  the CRC line names the archive" grep -q "CRC failed in the encrypted file .*hdr.zov (wrong password ?)" log.txt
check "  no terminal, no -p: 255" status_is 255 "$ZOV" l hdr.zov
check "  salts differ between archives" bash -c "'$ZOV' a -hpsecret h1.zov src/empty.txt >/dev/null && '$ZOV' a -hpsecret h2.zov src/empty.txt >/dev/null && ! cmp -s h1.zov h2.zov"

# ---- damage ------------------------------------------------------------------------------
cp a.zov bad.zov
size=$(stat -c %s a.zov)
# One byte in the middle of the archive (inside a DLL's data) flipped.
python3 - "$size" <<'PY'
import sys
with open("bad.zov", "r+b") as f:
    f.seek(int(sys.argv[1]) // 3)
    b = f.read(1)
    f.seek(-1, 1)
    f.write(bytes([b[0] ^ 0xFF]))
PY
check "damaged entry: status 3" status_is 3 "$ZOV" x bad.zov -o out/bad
check "  CRC line" grep -q "CRC failed in" log.txt
check "  no damaged file left" all_whole out/bad/src
check "  fewer files than the source" bash -c "[ \$(find out/bad -type f | wc -l) -lt \$(find src -type f | wc -l) ]"
check "damaged entry: zov t says 3" status_is 3 "$ZOV" t bad.zov

head -c $((size / 2)) a.zov >cut.zov
"$ZOV" x cut.zov -o out/cut >>log.txt 2>&1 </dev/null
cut_status=$?
check "truncated archive: not success" [ "$cut_status" != 0 ]
check "  every file left is whole" all_whole out/cut/src

check "missing archive: 6" status_is 6 "$ZOV" x missing.zov -o out/missing
check "not an archive: 1" status_is 1 "$ZOV" x comment.txt -o out/notarc
check "bad command line: 7" status_is 7 "$ZOV" x
# Archive and installer names of 1024 characters do not fit the name buffers.
longdir=$(printf '%0200d/' 0 0 0 0 0 | tr 0 d)
mkdir -p "$longdir"
check "an archive name too long: 7" status_is 7 "$ZOV" a "${longdir}too-long-a-name.zov" src/doc
# Names and comments from an archive reach the terminal without control
# characters (escape sequences would retitle it or recolour and move the text);
# the comment's CRLF lines stay.
no_controls() {  # no_controls FILE...: no C0 control but tab and line ends, no DEL, no UTF-8 C1
  ! LC_ALL=C grep -qP '[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]|\xc2[\x80-\x9f]' "$@"
}
mkdir -p esc
printf 'x' >"esc/$(printf 'a\033[31mred\033[0m.txt')"
printf 'line1\r\nbad \033]0;title\007 \302\233end\r\n' >esc-comment.txt
check "control characters from an archive are not shown" bash -c \
  "'$ZOV' a -z esc-comment.txt esc.zov esc >/dev/null && '$ZOV' l esc.zov >esc-l.txt && '$ZOV' l -v esc.zov >>esc-l.txt && '$ZOV' x esc.zov -o out/esc >esc-x.txt 2>&1"
check "  not in zov l, l -v or x" no_controls esc-l.txt esc-x.txt
check "  the name and comment shown with '?'" bash -c "grep -q 'a?\\[31mred?\\[0m.txt' esc-l.txt && grep -q 'a?\\[31mred?\\[0m.txt' esc-x.txt && grep -q \$'^line1\\r\$' esc-l.txt && grep -q '^bad ?]0;title? ?end' esc-l.txt"
check "help names the commands" bash -c "'$ZOV' --help | grep -q '^  x ' && '$ZOV' --help | grep -q '^  t ' && '$ZOV' --help | grep -q '^  l '"

# ---- volumes ------------------------------------------------------------------------------
# Split as written, new naming by default: vol.part1.zov, vol.part2.zov, ...
check "zov a -v 200k" status_is 0 "$ZOV" a -v 200k vol.zov src
check "  several volumes, none larger than 200k" bash -c "[ -e vol.part3.zov ] && [ -z \"\$(find . -maxdepth 1 -name 'vol.part*.zov' -size +200k)\" ]"
check "  zov t follows the set" status_is 0 "$ZOV" t vol.part1.zov
check "  zov l lists each file once" bash -c "[ \$('$ZOV' l vol.part1.zov | grep -c 'src\\\\') = \$('$ZOV' l a.zov | grep -c 'src\\\\') ]"
check "  extracts the same" status_is 0 "$ZOV" x vol.part1.zov -o out/vol
check "  identical" diff -r src out/vol/src
check "zov a -v --old-naming" status_is 0 "$ZOV" a -m0 -v 1m --old-naming old.zov src
check "  old.zov, old.z00, ..." bash -c "[ -e old.zov ] && [ -e old.z00 ]"
check "  extracts the same" status_is 0 "$ZOV" x old.zov -o out/old
check "  identical" diff -r src out/old/src
# A solid group with a comment, cut into volumes: the decoder goes on across
# each boundary.
check "zov a -s -z -v" status_is 0 "$ZOV" a -s -z comment.txt -v 150k solidvol.zov src
check "  the comment comes from the first volume" bash -c "'$ZOV' l solidvol.part1.zov | grep -q 'Title=Round trip'"
check "  extracts the same" status_is 0 "$ZOV" x solidvol.part1.zov -o out/solidvol
check "  identical" diff -r src out/solidvol/src
check "bad volume size: 7" status_is 7 "$ZOV" a -v 12q bad.zov src
# A missing middle volume: named, status 3 for the entry it cut, and the
# entries before it whole.
mv vol.part2.zov vol.away
: >log.txt
check "missing volume: status 3" status_is 3 "$ZOV" x vol.part1.zov -o out/volmiss
check "  names the file looked for" grep -q "Next volume not found: .*vol.part2.zov" log.txt
check "  every file left is whole" all_whole out/volmiss/src
# A volume of another set in its place is refused, not mixed in.
check "another set, in volumes" status_is 0 "$ZOV" a -v 20k other.zov src/doc
check "  put in place of the second volume" cp other.part2.zov vol.part2.zov
: >log.txt
check "volume of another set: status 3" status_is 3 "$ZOV" x vol.part1.zov -o out/volother
check "  reported" grep -q "The required volume is absent" log.txt
check "  every file left is whole" all_whole out/volother/src
mv vol.away vol.part2.zov

# ---- installer ----------------------------------------------------------------------------
# A stand-in module: bytes that hold no marker.
head -c 70000 /dev/zero | tr '\0' 'M' >module.bin
check "zov sfx" status_is 0 "$ZOV" sfx --module module.bin -o setup.exe a.zov
check "installer extracts the same" status_is 0 "$ZOV" x setup.exe -o out/sfx
check "  identical" diff -r src out/sfx/src
# The script is checked before it ships: a typo is named with its line, and
# --strict refuses to write the installer.
printf 'Title=x\r\nPath = C:\\x\r\nSetup=nothere.exe /s\r\n' >typo.txt
check "zov a -z with a faulty script" status_is 0 "$ZOV" a -z typo.txt typo.zov src/doc
: >log.txt
check "zov sfx warns but writes" status_is 0 "$ZOV" sfx --module module.bin -o typo.exe typo.zov
check "  names the line with blanks before '='" grep -q "script line 2: \"Path \" is not a command" log.txt
check "  names the missing Setup program" grep -q "script line 3: Setup program \"nothere.exe\"" log.txt
check "  the installer is written" test -s typo.exe
rm -f typo.exe
check "zov sfx --strict refuses: 2" status_is 2 "$ZOV" sfx --strict --module module.bin -o typo.exe typo.zov
check "  no installer left" test ! -e typo.exe
: >log.txt
check "zov sfx --strict on a clean script" status_is 0 "$ZOV" sfx --strict --module module.bin -o clean.part1.exe solidvol.part1.zov
check "zov sfx on a volume set" status_is 0 "$ZOV" sfx --module module.bin -o setup.part1.exe vol.part1.zov
check "  the following volumes are named after the installer" bash -c "cmp -s vol.part2.zov setup.part2.zov && cmp -s vol.part3.zov setup.part3.zov"
check "  extracts the same" status_is 0 "$ZOV" x setup.part1.exe -o out/sfxvol
check "  identical" diff -r src out/sfxvol/src
check "  an installer name without a number is refused" status_is 7 "$ZOV" sfx --module module.bin -o plain.exe vol.part1.zov
check "  an installer name too long is refused" status_is 7 "$ZOV" sfx --module module.bin -o "${longdir}too-long-a-name1.exe" vol.part1.zov
# Translated texts go between module and archive, marked when the file is not.
printf '0123abcd="Zu"' >lang.txt
check "zov sfx --lang" status_is 0 "$ZOV" sfx --module module.bin --lang lang.txt -o setup-lang.exe a.zov
check "  module, marked block with a line end and a 0 byte, archive" bash -c \
  "{ cat module.bin; printf '***messages***\r\n0123abcd=\"Zu\"\r\n\0'; cat a.zov; } | cmp -s - setup-lang.exe"
check "  extracts the same" status_is 0 "$ZOV" x setup-lang.exe -o out/sfxlang
check "  identical" diff -r src out/sfxlang/src
printf '***messages***\nx="y"\n' >lang-marked.txt
check "  a marked file is not marked twice" status_is 0 "$ZOV" sfx --module module.bin --lang lang-marked.txt -o setup-marked.exe a.zov
check "  one marker" bash -c "[ \$(grep -c 'messages' setup-marked.exe) = 1 ]"
head -c 65535 /dev/zero | tr '\0' ';' >lang-big.txt
check "  a block the module cannot read whole is refused" status_is 7 "$ZOV" sfx --module module.bin --lang lang-big.txt -o big.exe a.zov
printf 'a\0b' >lang-nul.txt
check "  a 0 byte in the texts is refused" status_is 7 "$ZOV" sfx --module module.bin --lang lang-nul.txt -o nul.exe a.zov

# ---- selection: names, masks, folders, -x and @LISTFILE -------------------------------------
# Each row: the files zov x must write (sorted, '|' between them; '-' for
# none), then the arguments after the archive. Run against the solid archive,
# so that every chosen entry is decoded through the entries before it.
printf 'src/empty.txt\r\n\r\nsrc\\doc\\deep\\deeper\\d.txt\n' >names.lst
printf '*.dll\nsrc/doc/*.txt\n' >except.lst
first_dll=$(cd src/bin && ls | sort | head -1)
set -f
while IFS=';' read -r want args; do
  read -ra argv <<<"$args"
  rm -rf out/sel
  "$ZOV" x solid.zov "${argv[@]}" -o out/sel >>log.txt 2>&1 </dev/null
  got=$( (cd out/sel 2>/dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort | paste -sd'|') )
  check "zov x $args: $want" bash -c "[ '${got:--}' = '$want' ]" && check "  whole" all_whole out/sel .
done <<EOF
src/doc/deep/deeper/d.txt;src/doc/deep
src/doc/deep/deeper/d.txt;src/doc/deep/*.txt
-;src/doc/deep/d.txt
src/empty.txt;*.TXT -x src/doc
src/doc/deep/deeper/d.txt|src/empty.txt;@names.lst
src/empty.txt;-x @except.lst
src/doc/Ünïcödé 名前.txt;src/doc/Ünïcödé*
src/doc/Ünïcödé 名前.txt;src/doc/*名前.txt
src/bin/$first_dll;src\\bin\\$first_dll -x src/doc
EOF
set +f
check "a selection that selects nothing: 1" status_is 1 "$ZOV" x solid.zov nothing.txt -o out/none
check "zov t with a selection" bash -c "'$ZOV' t solid.zov 'src/doc/*.txt' -x src/doc/deep </dev/null | grep -q 'All OK'"
check "zov l with a selection lists only it" bash -c "[ \"\$('$ZOV' l solid.zov src/doc/deep | grep -c 'src\\\\')\" = 3 ]"
check "zov a -x leaves files out" bash -c "'$ZOV' a -x '*.dll' -x src/doc/deep nodll.zov src >/dev/null && '$ZOV' l nodll.zov >nodll.txt && ! grep -q '\\.dll' nodll.txt && ! grep -q deeper nodll.txt && grep -q 'empty.txt' nodll.txt"
check "zov a @LISTFILE" bash -c "printf 'src/empty.txt\\nsrc/doc/deep\\n' >paths.lst && '$ZOV' a listed.zov @paths.lst >/dev/null && [ \$('$ZOV' l listed.zov | grep -c 'src\\\\') = 4 ]"

# ---- a selection in a solid archive decodes only what it must -------------------------------
# Two solid groups: g1 (four files) and, added to it later, g2 (two files),
# with a stored empty file between. Each row: the name chosen, then the
# entries that must be decoded without output ("Skipping"), '|' between.
mkdir -p grp/g1 grp/g2
for f in a b c d; do { cat src/doc/deep/deeper/d.txt; echo "$f"; } >grp/g1/$f.txt; done
: >grp/g1/e-empty.txt
for f in x y; do { cat src/doc/deep/deeper/d.txt; echo "$f"; } >grp/g2/$f.txt; done
check "two solid groups" bash -c "'$ZOV' a -s groups.zov grp/g1 >/dev/null && '$ZOV' a -s groups.zov grp/g2 >/dev/null"
while IFS=';' read -r chosen decoded; do
  : >sel.log
  "$ZOV" x groups.zov "$chosen" -o out/grp -y >sel.log 2>&1 </dev/null
  got=$(sed -n 's/^Skipping //p' sel.log | paste -sd'|')
  check "zov x $chosen decodes: ${decoded:-nothing else}" bash -c "[ '$got' = '$decoded' ] && [ \$(grep -c '^Extracting' sel.log) = 1 ]" &&
    check "  writes only it, whole" bash -c "[ \$(find out/grp -type f | wc -l) = 1 ] && cmp -s out/grp/$chosen $chosen"
  rm -rf out/grp
done <<'EOF'
grp/g1/a.txt;
grp/g1/c.txt;grp\g1\a.txt|grp\g1\b.txt
grp/g1/e-empty.txt;
grp/g2/y.txt;grp\g2\x.txt
EOF

# ---- listing for people and for scripts -------------------------------------------------------
# zov l -v: each row an archive, an entry and a line its view must hold.
while IFS=';' read -r arc entry line; do
  check "zov l -v $arc $entry: $line" bash -c "'$ZOV' l -v $arc '$entry' -p secret </dev/null | grep -qF -- '$line'"
done <<'EOF'
solid.zov;src/doc/deep/deeper/d.txt;Solid:      yes
solid.zov;src/doc/deep/deeper/d.txt;Modified:   1999-12-31 23:59:59.9999999
a.zov;src/doc/deep/deeper/d.txt;Attributes: 00000021 .R..A
a.zov;src/bin;Type:       folder
m0.zov;src/doc/deep/deeper/d.txt;Method:     stored
m5.zov;src/doc/deep/deeper/d.txt;Method:     m5, version 29
enc.zov;src/doc/deep/deeper/d.txt;Encrypted:  AES-128
a.zov;src/doc/deep/deeper/d.txt;Host OS:    Win32
a.zov;src/bin/*.dll;Filters:    x86
a.zov;src/doc/deep/deeper/d.txt;Data:       LZ blocks, CRC OK
m5.zov;src/doc/deep/deeper/d.txt;Data:       PPMd blocks, CRC OK
solid.zov;src/doc/deep/deeper/d.txt;Data:       LZ blocks, CRC OK
enc.zov;src/doc/deep/deeper/d.txt;Data:       LZ blocks, CRC OK
EOF
check "zov l -v without the password of encrypted data" bash -c "'$ZOV' l -v enc.zov src/doc/deep/deeper/d.txt </dev/null | grep -q 'Data:       not known: encrypted'"
check "zov l -v: no filters without them" bash -c "'$ZOV' l -v nofilt.zov >nofilt-v.txt && grep -q 'Filters:    none' nofilt-v.txt && ! grep -q 'Filters:    x86' nofilt-v.txt"
# zov l --json: valid JSON whatever the names and the comment hold.
mkdir -p odd
printf 'x' >"odd/quote\"d.txt"
printf 'y' >"odd/tab	and Ünï.txt"
printf 'Title="Odd" \\ names\r\nText\r\n{\r\n\001\r\n}\r\n' >oddcomment.txt
check "zov a with odd names" status_is 0 "$ZOV" a -z oddcomment.txt odd.zov odd
check "zov l --json is valid JSON and holds what zov l lists" python3 -c '
import json, subprocess, sys
zov = sys.argv[1]
for arc, names in (("odd.zov", {"odd", "odd\\quote\"d.txt", "odd\\tab\tand Ünï.txt"}), ("a.zov", None), ("vol.part1.zov", None)):
    doc = json.loads(subprocess.run([zov, "l", "--json", arc], capture_output=True, check=True).stdout.decode("utf-8"))
    listed = subprocess.run([zov, "l", arc], capture_output=True, check=True).stdout.decode("utf-8").splitlines()
    files = sum(1 for e in doc["entries"] if e["type"] == "file")
    assert doc["archive"]["files"] == files, arc
    assert listed[-1].startswith("%d files, %d folders" % (files, len(doc["entries"]) - files)), (arc, listed[-1])
    if names is not None:
        assert {e["name"] for e in doc["entries"]} == names, doc["entries"]
        assert doc["archive"]["comment"] == open("oddcomment.txt", encoding="utf-8", newline="").read(), doc["archive"]["comment"]
    if arc == "vol.part1.zov":
        assert doc["archive"]["volumes"] >= 3 and any(e["split"] for e in doc["entries"]), doc["archive"]
' "$ZOV"

# ---- reproducible archives and installers -------------------------------------------------------
# The same payload copied into two folders at different times, packed and
# glued there with SOURCE_DATE_EPOCH: the installers are the same bytes.
build_installer() {  # build_installer DIR
  mkdir -p "$1" && cp -a src "$1/" && touch "$1/src/doc/deep" &&
    (cd "$1" && SOURCE_DATE_EPOCH=1600000000 "$ZOV" a -s -z "$WORK/comment.txt" r.zov src >/dev/null &&
      "$ZOV" sfx --module "$WORK/module.bin" -o setup.exe r.zov >/dev/null)
}
check "installer built in one folder" build_installer repro/one
sleep 1
check "installer built in another, later" build_installer repro/two/deeper
check "  the same bytes" cmp repro/one/setup.exe repro/two/deeper/setup.exe
check "  times clamped to SOURCE_DATE_EPOCH" bash -c "'$ZOV' l -v repro/one/r.zov src/empty.txt | grep -q 'Accessed:   2020-09-13'"
check "  and earlier times kept" bash -c "'$ZOV' l -v repro/one/r.zov src/doc/deep/deeper/d.txt | grep -q 'Modified:   1999-12-31 23:59:59.9999999'"
check "SOURCE_DATE_EPOCH that is no number: 7" bash -c "SOURCE_DATE_EPOCH=soon '$ZOV' a bad-sde.zov src/empty.txt >>log.txt 2>&1; [ \$? = 7 ] && [ ! -e bad-sde.zov ]"

# ---- updating an archive ----------------------------------------------------------------------------
# Each row: what changes in upd/ (a shell command), the options of zov a,
# what it says it did, and the text of each file after extraction ('|'
# between a b c).
mkdir -p upd
echo a1 >upd/a.txt
echo b1 >upd/b.txt
touch -d '2010-01-01 10:00' upd/a.txt upd/b.txt
check "an archive to update" status_is 0 "$ZOV" a -m1 -z comment.txt upd.zov upd
while IFS=';' read -r change options said want; do
  eval "$change"
  "$ZOV" a $options upd.zov upd >upd.log 2>&1 </dev/null
  rm -rf out/upd
  "$ZOV" x upd.zov -o out/upd >>log.txt 2>&1 </dev/null
  got=$(for f in a b c; do cat out/upd/upd/$f.txt 2>/dev/null || echo -; done | paste -sd'|')
  check "update after '$change' $options: $said" grep -q "^$said; " upd.log &&
    check "  $want" bash -c "[ '$got' = '$want' ]"
done <<'EOF'
echo c1 >upd/c.txt;;2 entries kept, 1 replaced, 1 added;a1|b1|c1
echo a2 >upd/a.txt;;3 entries kept, 1 replaced, 0 added;a2|b1|c1
echo b0 >upd/b.txt && touch -d '2005-01-01' upd/b.txt;-u;4 entries kept, 0 replaced, 0 added;a2|b1|c1
echo b3 >upd/b.txt;-u;3 entries kept, 1 replaced, 0 added;a2|b3|c1
:;;4 entries kept, 0 replaced, 0 added;a2|b3|c1
EOF
check "  the comment is kept" bash -c "'$ZOV' l upd.zov | grep -q 'Title=Round trip'"
check "  one entry per name" bash -c "[ \$('$ZOV' l upd.zov | grep -c 'upd\\\\') = 3 ]"
cp upd.zov upd.before
echo a4 >upd/a.txt
mkdir upd.zov.zov-update  # the new file cannot be made beside the old
check "a failed update: 9" status_is 9 "$ZOV" a upd.zov upd
check "  leaves the old archive as it was" cmp upd.zov upd.before
rmdir upd.zov.zov-update
# A first volume made to look like a whole archive (its header's volume flags
# cleared, and in the second row its end's "next volume" flag too): no update
# from the bytes of the next volume, no entry part dropped.
rehead() {  # rehead FILE TYPE FLAGS: clears FLAGS in the last block of TYPE (hex), new header checksum
  python3 - "$@" <<'PY'
import sys
name, kind, clear = sys.argv[1], int(sys.argv[2], 16), int(sys.argv[3], 16)
d = bytearray(open(name, "rb").read())
size = lambda i: d[i + 5] | d[i + 6] << 8
# The main header follows the 7-byte marker; the end block ends the file.
at = 7 if kind == 0x73 else max(i for i in range(7, len(d) - 7) if d[i + 2] == kind and i + size(i) == len(d))
assert d[at + 2] == kind
flags = (d[at + 3] | d[at + 4] << 8) & ~clear
d[at + 3:at + 5] = bytes([flags & 0xFF, flags >> 8])
c = 0xFFFFFFFF
for b in d[at + 2:at + size(at)]:
    c ^= b
    for _ in range(8):
        c = (c >> 1) ^ (0xEDB88320 if c & 1 else 0)
c = ~c & 0xFFFF
d[at:at + 2] = bytes([c & 0xFF, c >> 8])
open(name, "wb").write(d)
PY
}
cat src/doc/*.txt | head -c 30000 >hid.txt
while IFS=';' read -r what end_flags; do
  rm -f hid.part*.zov
  "$ZOV" a -m0 -v 20k hid.zov hid.txt >>log.txt 2>&1 </dev/null
  # Room in the last volume for every offset of the first.
  head -c 30000 /dev/zero >>hid.part2.zov
  rehead hid.part1.zov 73 0101
  [ -z "$end_flags" ] || rehead hid.part1.zov 7B "$end_flags"
  cp hid.part1.zov hid.before
  check "a first volume $what: not updated, 2" status_is 2 "$ZOV" a hid.part1.zov upd
  check "  left as it was" cmp hid.part1.zov hid.before
done <<'EOF'
that says it is none;
that says it is none and ends the set;0001
EOF
echo changed >>grp/g1/b.txt
check "a changed entry of a solid group stays, with a warning: 1" status_is 1 "$ZOV" a -s groups.zov src/doc/deep/deeper/d.txt grp/g1/b.txt
check "  the archive still extracts whole" status_is 0 "$ZOV" t groups.zov

# ---- help, version, man page ----------------------------------------------------------------------
while IFS=';' read -r command; do
  check "zov $command --help: its usage, lines of at most 79 columns" bash -c \
    "'$ZOV' $command --help >help.txt && head -1 help.txt | grep -q '^usage: zov $command ' && [ \$(awk '{ if (length(\$0) > m) m = length(\$0) } END { print m }' help.txt) -le 79 ]"
  check "  its usage lines break only between whole [...] groups" bash -c \
    "awk 'NF == 0 { exit } { if (gsub(/\\[/, \"[\") != gsub(/\\]/, \"]\")) bad = 1 } END { exit bad }' help.txt"
  check "  one line in zov --help" bash -c "[ \$('$ZOV' --help | grep -c '^  $command  ') = 1 ]"
  check "  a section of the man page" bash -c "'$ZOV' --man | grep -q '^\\.SS \"zov $command\"'"
  check "  its usage after a bad command line" bash -c "'$ZOV' $command --no-such-option 2>&1 | grep -q '^usage: zov $command '"
done <<'EOF'
x
t
l
a
sfx
EOF
check "zov --help: lines of at most 79 columns" bash -c "[ \$('$ZOV' --help | awk '{ if (length(\$0) > m) m = length(\$0) } END { print m }') -le 79 ]"
check "zov --version names the formats read and written" bash -c "'$ZOV' --version >version.txt && grep -q '^zov [0-9]' version.txt && grep -q '^reads: .*29 and 36' version.txt && grep -q '^writes: .*version 29' version.txt"

check_summary roundtrip.zov
