#!/bin/bash
# ui_start.sh BUILD-WIN ZOV OUT-DIR
#
# The module's face under Wine: the start dialog, the installation flow, the
# log pane, the outcome messages, the replace and rename questions, the
# next-volume question of an installer made of volumes, encrypted installers
# with the password given, wrong, typed into the password question or
# cancelled, and the elevated restart, driven with keys and clicks. BUILD-WIN holds zovsfx.exe,
# ZOV is a native zov tool that makes the archives and installers.
#
# Every case prints ok/FAIL; screenshots of the dialogs go to OUT-DIR/*.png
# (start-default, start-comment, start-bare, browse, s1-error-box, close-mode, log-error,
# replace, rename, next-volume, ...), a failing case leaves one named after it. Needs a prefix in
# $ZOV_WINEPREFIX (made when missing); runs its own Xvfb.
set -uo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/../lib/module_ui.sh"
module_ui_start ui_start.sh "$@"

TITLE='^Korvex self-extracting archive$'
ui=$drive_c/ui
rm -rf "$ui"
mkdir -p "$ui"

# The visible windows of the prefix whose title matches.
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }

# Presses the start dialog's button 1 (Install / Close) with the mouse: its
# rectangle is 211,207,60,14 dialog units; at the harness's 96 dpi a dialog
# unit is 1.5 pixels both ways, and the client area starts 3 pixels right and
# 22 down of the window's corner (frame and caption as Wine draws them).
click_button1() { wh_click_rel $((3 + 241 * 3 / 2)) $((22 + 214 * 3 / 2)) "$1"; }

no_probe_left() { ! find "$1" -name '__tmp_zov_sfx_access_check_*' | grep -q .; }

# ---- fixtures -----------------------------------------------------------------
pay=$out/pay
mkdir -p "$pay/docs/deeper"
printf 'hello\n' >"$pay/a.txt"
printf 'second file\r\n' >"$pay/docs/b.txt"
head -c 70000 /dev/urandom >"$pay/docs/deeper/random.bin"
touch -d '2021-06-01 12:34:56' "$pay/a.txt"
(cd "$out" && "$zov" a "$out/pay.zov" pay >/dev/null) || { echo "FAIL: zov a"; exit 1; }
"$zov" sfx --module "$module" -o "$out/setup.exe" "$out/pay.zov" >/dev/null || { echo "FAIL: zov sfx"; exit 1; }
# The same installer with the stored bytes of a.txt damaged: its CRC fails.
cp "$out/setup.exe" "$out/corrupt.exe"
damage_stored_hello "$out/corrupt.exe"
# With a comment that holds no command: it is a script that does nothing, so
# the start dialog shows its default text.
printf 'Demo installer\r\nof a few files.\r\n\r\nPress Install   to begin.' >"$out/comment.txt"
(cd "$out" && "$zov" a -z "$out/comment.txt" "$out/commented.zov" pay >/dev/null) || { echo "FAIL: zov a -z"; exit 1; }
"$zov" sfx --module "$module" -o "$out/commented.exe" "$out/commented.zov" >/dev/null || { echo "FAIL: zov sfx"; exit 1; }
# A solid installer packed at -m5: real DLLs and filtered audio, a "__zov_" entry in the middle of
# the group whose bytes later files match against (decoded, never written),
# and a script comment long enough to be stored compressed.
solid=$out/solid
mkdir -p "$solid/pay/bin"
cp -r "$pay/." "$solid/pay/"
n=0
for f in /usr/lib/i386-linux-gnu/wine/i386-windows/*.dll; do
  [ -f "$f" ] || continue
  cp "$f" "$solid/pay/bin/"
  n=$((n + 1))
  [ $n -ge 6 ] && break
done
cp "$solid/pay/bin/$(ls "$solid/pay/bin" | head -1)" "$solid/__zov_setup.tmp"
# 16-bit stereo PCM, which zov a filters (so the module runs filters too).
python3 - "$solid/pay/tone.wav" <<'EOF'
import math, random, struct, sys, wave
random.seed(5)
w = wave.open(sys.argv[1], 'wb')
w.setnchannels(2); w.setsampwidth(2); w.setframerate(22050)
w.writeframes(b''.join(struct.pack('<hh', int(8000 * math.sin(i * 0.031) + random.randint(-200, 200)),
                                   int(7000 * math.sin(i * 0.027 + 1) + random.randint(-200, 200)))
                       for i in range(60000)))
w.close()
EOF
# Already compressed data, which zov a stores outside the solid stream; the
# entry after it (tone.wav) goes on with the stream past the stored one.
cat "$solid/pay/bin/"* | gzip -9 -n | head -c 100000 >"$solid/pay/data.gz"
{
  printf ';The comment below contains SFX script commands\r\n'
  for i in $(seq 1 60); do printf 'Text line %d of the installer script, repeated so that it packs well.\r\n' "$i"; done
} >"$out/solid-comment.txt"
(cd "$solid" && "$zov" a -m5 -s -z "$out/solid-comment.txt" "$out/solid.zov" __zov_setup.tmp pay >/dev/null) ||
  { echo "FAIL: zov a -s"; exit 1; }
"$zov" l "$out/solid.zov" | grep -q '^Solid archive' || { echo "FAIL: solid.zov is not solid"; exit 1; }
"$zov" l -v "$out/solid.zov" pay/data.gz | grep -q 'Method:     stored' &&
  "$zov" l -v "$out/solid.zov" pay/tone.wav | grep -q 'Solid:      yes' ||
  { echo "FAIL: solid.zov has no stored entry inside its solid stream"; exit 1; }
(cd "$solid" && "$zov" a -m5 -s --no-filters "$out/solid-plain.zov" __zov_setup.tmp pay >/dev/null) &&
  [ "$(stat -c %s "$out/solid.zov")" -lt "$(stat -c %s "$out/solid-plain.zov")" ] ||
  { echo "FAIL: solid.zov holds no filtered entry"; exit 1; }
"$zov" sfx --module "$module" -o "$out/solid.exe" "$out/solid.zov" >/dev/null || { echo "FAIL: zov sfx solid"; exit 1; }
[ "$(grep -c 'Text line' "$out/solid-comment.txt")" = 60 ] && ! grep -q 'Text line 60' "$out/solid.exe" ||
  { echo "FAIL: the comment is not stored compressed"; exit 1; }
# Encrypted installers: the files' data (-p), and the headers too (-hp).
(cd "$out" && "$zov" a -psecret "$out/enc.zov" pay >/dev/null && "$zov" a -hpsecret "$out/hdr.zov" pay >/dev/null) ||
  { echo "FAIL: zov a -p"; exit 1; }
for n in enc hdr; do
  "$zov" sfx --module "$module" -o "$out/$n.exe" "$out/$n.zov" >/dev/null || { echo "FAIL: zov sfx $n"; exit 1; }
done
# PPMd installers: a solid group continuing one model of order 8 (text with
# the escape byte in it, the payload, the solid group's DLLs), and non-solid
# entries of order 4 in 2 MiB.
ppmd=$out/ppmd
mkdir -p "$ppmd/pay/text"
cp -r "$solid/pay/." "$ppmd/pay/"
for i in $(seq 1 3000); do printf 'line %d: the installer copies file %d into the folder\002 and runs setup.\r\n' "$i" $((i % 37)); done >"$ppmd/pay/text/readme.txt"
cp /usr/share/common-licenses/GPL-3 "$ppmd/pay/text/license.txt" 2>/dev/null || cp "$ppmd/pay/text/readme.txt" "$ppmd/pay/text/license.txt"
(cd "$ppmd" && "$zov" a -mc:o8:m16 -s "$out/ppmd.zov" pay >/dev/null) || { echo "FAIL: zov a -mc -s"; exit 1; }
(cd "$ppmd" && "$zov" a -mc:o4:m2 "$out/ppmd-files.zov" pay >/dev/null) || { echo "FAIL: zov a -mc"; exit 1; }
"$zov" sfx --module "$module" -o "$out/ppmd.exe" "$out/ppmd.zov" >/dev/null || { echo "FAIL: zov sfx ppmd"; exit 1; }
"$zov" sfx --module "$module" -o "$out/ppmd-files.exe" "$out/ppmd-files.zov" >/dev/null || { echo "FAIL: zov sfx ppmd"; exit 1; }
# A file in the place of a folder: a destination below it can neither be
# made nor entered (path not found), which the dialog treats as denied.
printf 'not a folder\n' >"$drive_c/zov-blocker"

# A volume set: the installer is its first volume, the data of random.bin
# runs through three volumes (stored, 30 KiB each).
volset=$out/volset
mkdir -p "$volset"
(cd "$out" && "$zov" a -m0 -v 30k "$volset/vol.zov" pay >/dev/null) || { echo "FAIL: zov a -v"; exit 1; }
[ -e "$volset/vol.part3.zov" ] || { echo "FAIL: zov a -v made fewer than three volumes"; exit 1; }
"$zov" sfx --module "$module" -o "$volset/setup.part1.exe" "$volset/vol.part1.zov" >/dev/null ||
  { echo "FAIL: zov sfx on a volume set"; exit 1; }
# Windows form of a path under the Z: drive.
winpath() { local p=$1; echo "Z:${p//\//\\}"; }

same_tree() { diff -r "$pay" "$1/pay" >/dev/null; }

# ---- the installer, interactive: default text, Install, no probe left ------------
check_case install-default-text
rm -rf "$ui/dest-a"
wh_run "$out/setup.exe" '-dC:\ui\dest-a'
if check "no start dialog" wh_wait_window "$TITLE" 30; then
  wh_shot "$out/start-default.png" "$WH_WIN"
  wh_key Return  # Install is the default button
  wh_wait_exit 30
  if check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] &&
    check "tree differs" same_tree "$ui/dest-a" &&
    check "probe file left behind" no_probe_left "$ui/dest-a" &&
    check "time not kept" [ "$(stat -c %Y "$ui/dest-a/pay/a.txt")" = "$(stat -c %Y "$pay/a.txt")" ]; then
    check_ok
  fi
fi
cleanup_run

check_case comment-text
wh_run "$out/commented.exe"
if check "no start dialog" wh_wait_window "$TITLE" 30; then
  wh_shot "$out/start-comment.png" "$WH_WIN"
  wh_key Escape
  wh_wait_exit 20
  check "exit $WH_EXIT, want 255" [ "$WH_EXIT" = 255 ] && check_ok
fi
cleanup_run

# Browse opens the folder browser; cancelling it keeps the destination, which
# Install then uses.
check_case browse-cancelled
rm -rf "$ui/dest-b"
wh_run "$out/setup.exe" '-dC:\ui\dest-b'
if check "no start dialog" wh_wait_window "$TITLE" 30; then
  wh_key alt+w
  if check "no folder browser" wh_wait_window '^Browse for Folder$' 20; then
    wh_shot "$out/browse.png"
    wh_key Escape
    for t in $(seq 1 50); do [ -z "$(visible '^Browse for Folder$')" ] && break; sleep 0.1; done
    wh_key Return
    wh_wait_exit 30
    check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] && check "tree differs" same_tree "$ui/dest-b" && check_ok
  fi
fi
cleanup_run

# ---- the bare module: the comment read reports the missing archive -------------
check_case bare-cancel
wh_run "$module"
if check "no start dialog" wh_wait_window "$TITLE" 30; then
  wh_shot "$out/start-bare.png" "$WH_WIN"
  wh_key Escape
  wh_wait_exit 20
  check "exit $WH_EXIT, want 255" [ "$WH_EXIT" = 255 ] && check_ok
fi
cleanup_run

# -s1 on the bare module: the comment read has logged an error, so the run
# ends in Close mode: the error box comes first, with the dialog still hidden,
# then the dialog shows the log. Nothing was extracted: status 1.
check_case bare-s1
rm -rf "$ui/dest-s1"
wh_run "$module" -s1 '-dC:\ui\dest-s1'
if check "no error box" wh_wait_window '^Error$' 30; then
  wh_shot "$out/s1-error-box.png"
  if check "start dialog visible before the box was answered" [ -z "$(visible "$TITLE")" ]; then
    wh_key Return
    if check "no dialog in Close mode" wh_wait_window "$TITLE" 20; then
      wh_shot "$out/close-mode.png" "$WH_WIN"
      click_button1 "$WH_WIN"
      wh_wait_exit 20
      check "exit $WH_EXIT, want 1" [ "$WH_EXIT" = 1 ] &&
        check "destination not made" [ -d "$ui/dest-s1" ] &&
        check "probe file left behind" no_probe_left "$ui/dest-s1" && check_ok
    fi
  fi
fi
cleanup_run

# ---- silent modes ---------------------------------------------------------------------
check_case silent-1
rm -rf "$ui/dest-s1ok"
wh_run "$out/setup.exe" -s1 '-dC:\ui\dest-s1ok'
seen=
while [ ! -s "$WH_DIR/run.$WH_N.exit" ]; do
  [ -n "$(visible "$TITLE")" ] && seen=1
  sleep 0.1
done
wh_wait_exit 30
check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] &&
  check "the dialog became visible" [ -z "$seen" ] &&
  check "tree differs" same_tree "$ui/dest-s1ok" && check_ok
cleanup_run

# The packed solid installer, silently: a failed comment (CRC) or entry
# would end with an error status; the "__zov_" entry is not written.
check_case solid-packed-s1
rm -rf "$ui/dest-solid"
wh_run "$out/solid.exe" -s1 '-dC:\ui\dest-solid'
wh_wait_exit 60
check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] &&
  check "tree differs" diff -r "$solid/pay" "$ui/dest-solid/pay" &&
  check "__zov_ entry written" [ ! -e "$ui/dest-solid/__zov_setup.tmp" ] && check_ok
cleanup_run

# The PPMd installers, silently: every entry decodes through the model (its
# CRC checked), the solid ones through one model carried from file to file.
for name in ppmd ppmd-files; do
  check_case "$name-s1"
  rm -rf "$ui/dest-$name"
  wh_run "$out/$name.exe" -s1 "-dC:\\ui\\dest-$name"
  wh_wait_exit 60
  check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] &&
    check "tree differs" diff -r "$ppmd/pay" "$ui/dest-$name/pay" && check_ok
  cleanup_run
done

check_case silent-2
rm -rf "$ui/dest-s2"
wh_run "$out/setup.exe" -s2 '-dC:\ui\dest-s2'
wh_wait_window "$TITLE" 30 >/dev/null 2>&1
wh_wait_exit 30
check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] && check "tree differs" same_tree "$ui/dest-s2" && check_ok
cleanup_run

# ---- a damaged entry: red log line, message 132, Close mode, status 3 ---------
check_case corrupt-entry
rm -rf "$ui/dest-c"
wh_run "$out/corrupt.exe" -s2 '-dC:\ui\dest-c'
if check "no error box" wh_wait_window '^Error$' 30; then
  wh_shot "$out/corrupt-box.png"
  wh_key Return
  if check "no dialog in Close mode" wh_wait_window "$TITLE" 20; then
    wh_shot "$out/log-error.png" "$WH_WIN"
    wh_key Escape
    wh_wait_exit 20
    check "exit $WH_EXIT, want 3" [ "$WH_EXIT" = 3 ] &&
      check "damaged file kept" [ ! -e "$ui/dest-c/pay/a.txt" ] &&
      check "other file missing" cmp -s "$pay/docs/b.txt" "$ui/dest-c/pay/docs/b.txt" && check_ok
  fi
fi
cleanup_run

# ---- encrypted installers ---------------------------------------------------------------
# The password on the command line: nothing is asked.
for n in enc hdr; do
  check_case "encrypted-$n-p"
  rm -rf "$ui/dest-$n"
  wh_run "$out/$n.exe" -s2 "-dC:\\ui\\dest-$n" -psecret
  wh_wait_exit 60
  check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] && check "tree differs" same_tree "$ui/dest-$n" && check_ok
  cleanup_run
done

# A wrong password for encrypted headers: the archive's CRC line (red), Close
# mode, status 3, nothing extracted.
check_case encrypted-hdr-wrong-password
rm -rf "$ui/dest-hw"
wh_run "$out/hdr.exe" -s2 '-dC:\ui\dest-hw' -pwrong
if check "no error box" wh_wait_window '^Error$' 60; then
  wh_key Return
  if check "no dialog in Close mode" wh_wait_window "$TITLE" 20; then
    wh_shot "$out/wrong-password.png" "$WH_WIN"
    wh_key Escape
    wh_wait_exit 20
    check "exit $WH_EXIT, want 3" [ "$WH_EXIT" = 3 ] && check "a file was extracted" [ ! -e "$ui/dest-hw/pay/a.txt" ] &&
      check_ok
  fi
fi
cleanup_run

# The password question (GETPASSWORD1), answered: asked once, for the first
# encrypted file, and kept for the others.
check_case password-dialog-answered
rm -rf "$ui/dest-pa"
wh_run "$out/enc.exe" -s2 '-dC:\ui\dest-pa'
if check "no password question" wh_wait_window '^Enter password$' 60; then
  wh_shot "$out/password.png" "$WH_WIN"
  wh_type secret
  wh_key Return
  wh_wait_exit 60
  check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] && check "tree differs" same_tree "$ui/dest-pa" && check_ok
fi
cleanup_run

# Cancelled: for encrypted headers the process ends at once with 255.
check_case password-dialog-cancelled
rm -rf "$ui/dest-pc"
wh_run "$out/hdr.exe" -s2 '-dC:\ui\dest-pc'
if check "no password question" wh_wait_window '^Enter password$' 60; then
  wh_key Escape
  for t in $(seq 1 100); do [ -s "$WH_DIR/run.$WH_N.exit" ] && break; [ -n "$(visible "$TITLE")" ] && wh_key Escape; sleep 0.2; done
  wh_wait_exit 20
  check "exit $WH_EXIT, want 255" [ "$WH_EXIT" = 255 ] && check "a file was extracted" [ ! -e "$ui/dest-pc/pay/a.txt" ] &&
    check_ok
fi
cleanup_run

# ---- Cancel before Install ------------------------------------------------------------
check_case cancel-before-install
rm -rf "$ui/dest-x"
wh_run "$out/setup.exe" '-dC:\ui\dest-x'
if check "no start dialog" wh_wait_window "$TITLE" 30; then
  wh_key Escape
  wh_wait_exit 20
  check "exit $WH_EXIT, want 255" [ "$WH_EXIT" = 255 ] && check "something was made" [ ! -e "$ui/dest-x" ] && check_ok
fi
cleanup_run

# ---- the replace question -------------------------------------------------------------
# prepare DIR: the payload's two text files exist with other contents.
prepare() {
  rm -rf "$1"
  mkdir -p "$1/pay/docs"
  printf 'old a\n' >"$1/pay/a.txt"
  printf 'old b\n' >"$1/pay/docs/b.txt"
}
# replace_run NAME KEYS...: runs the installer silently (-s2) into dest-NAME
# and answers each replace question that comes with the next key.
replace_run() {
  local name=$1 key n=0
  shift
  prepare "$ui/dest-$name"
  wh_run "$out/setup.exe" -s2 "-dC:\\ui\\dest-$name"
  for key in "$@"; do
    n=$((n + 1))
    if ! wh_wait_window '^Confirm file replace$' 20; then
      check_fail "replace question $n not shown"
      return 1
    fi
    [ "$n" = 1 ] && [ "$name" = yes ] && wh_shot "$out/replace.png" "$WH_WIN"
    wh_key "$key"
    # The answered dialog must be gone before the next one is looked for.
    local t
    for t in $(seq 1 50); do [ "$(visible '^Confirm file replace$')" = "$WH_WIN" ] || break; sleep 0.1; done
  done
  wh_wait_exit 30
}
content() { cat "$1" 2>/dev/null; }

check_case replace-yes
if replace_run yes alt+y alt+y; then
  check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] && check "not replaced" same_tree "$ui/dest-yes" && check_ok
fi
cleanup_run

check_case replace-no
if replace_run no alt+n alt+n; then
  check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] &&
    check "a.txt replaced" [ "$(content "$ui/dest-no/pay/a.txt")" = "old a" ] &&
    check "b.txt replaced" [ "$(content "$ui/dest-no/pay/docs/b.txt")" = "old b" ] &&
    check "new file missing" cmp -s "$pay/docs/deeper/random.bin" "$ui/dest-no/pay/docs/deeper/random.bin" && check_ok
fi
cleanup_run

check_case replace-yes-to-all
if replace_run all alt+a; then
  check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] && check "not replaced" same_tree "$ui/dest-all" && check_ok
fi
cleanup_run

check_case replace-no-to-all
if replace_run none alt+l; then
  check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] &&
    check "a.txt replaced" [ "$(content "$ui/dest-none/pay/a.txt")" = "old a" ] &&
    check "b.txt replaced" [ "$(content "$ui/dest-none/pay/docs/b.txt")" = "old b" ] && check_ok
fi
cleanup_run

# Cancel stops the run through the fatal exit with 255: the dialog stays in
# Close mode with the log until the user closes it.
check_case replace-cancel
prepare "$ui/dest-cancel"
wh_run "$out/setup.exe" -s2 '-dC:\ui\dest-cancel'
if check "no replace question" wh_wait_window '^Confirm file replace$' 20; then
  wh_key alt+c
  sleep 1
  if check "no dialog in Close mode" wh_wait_window "$TITLE" 20; then
    wh_shot "$out/cancel-close-mode.png" "$WH_WIN"
    click_button1 "$WH_WIN"
    wh_wait_exit 20
    check "exit $WH_EXIT, want 255" [ "$WH_EXIT" = 255 ] &&
      check "a.txt replaced" [ "$(content "$ui/dest-cancel/pay/a.txt")" = "old a" ] &&
      check "b.txt replaced" [ "$(content "$ui/dest-cancel/pay/docs/b.txt")" = "old b" ] && check_ok
  fi
fi
cleanup_run

# Rename: the rename dialog shows the full path; the new name is typed over it
# (Tab moves to the new-name field and selects it). Cancel there brings the
# replace question back.
check_case replace-rename
prepare "$ui/dest-ren"
wh_run "$out/setup.exe" -s2 '-dC:\ui\dest-ren'
if check "no replace question" wh_wait_window '^Confirm file replace$' 20; then
  wh_key alt+r
  if check "no rename dialog" wh_wait_window '^Rename$' 20; then
    wh_key Escape  # Cancel: the replace question again
    if check "replace question not back" wh_wait_window '^Confirm file replace$' 20; then
      wh_key alt+r
      if check "no rename dialog" wh_wait_window '^Rename$' 20; then
        wh_shot "$out/rename.png" "$WH_WIN"
        # A full path longer than 79 characters comes through whole.
        long='C:\ui\dest-ren\pay\a-renamed-with-a-name-long-enough-to-pass-the-eighty-character-mark.txt'
        wh_key Tab
        wh_type "$long"
        wh_key Return
        # The other existing file: keep it.
        sleep 0.5
        wh_wait_window '^Confirm file replace$' 20 && wh_key alt+n
        wh_wait_exit 30
        renamed=$ui/dest-ren/pay/a-renamed-with-a-name-long-enough-to-pass-the-eighty-character-mark.txt
        check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] &&
          check "old a.txt changed" [ "$(content "$ui/dest-ren/pay/a.txt")" = "old a" ] &&
          check "old b.txt changed" [ "$(content "$ui/dest-ren/pay/docs/b.txt")" = "old b" ] &&
          check "renamed file missing" bash -c "cmp -s '$pay/a.txt' '$renamed' || cmp -s '$pay/docs/b.txt' '$renamed'" && check_ok
      fi
    fi
  fi
fi
cleanup_run

# ---- volumes ---------------------------------------------------------------------------
# vol_move: the second and third volumes go to VOL_AWAY (the rest of the set
# on "another disk"), so the module must ask for the second.
vol_away=$out/volaway
vol_move() { mkdir -p "$vol_away"; mv "$volset"/setup.part[23].zov "$vol_away/"; }
vol_back() { mv "$vol_away"/setup.part[23].zov "$volset/"; }

check_case volumes-three-s1
rm -rf "$ui/dest-vol"
wh_run "$volset/setup.part1.exe" -s1 '-dC:\ui\dest-vol'
wh_wait_exit 60
check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] && check "tree differs" same_tree "$ui/dest-vol" && check_ok
cleanup_run

# The path of the missing volume typed into the question (Tab moves to the
# path field and selects it).
check_case volumes-missing-typed
rm -rf "$ui/dest-volt"
vol_move
wh_run "$volset/setup.part1.exe" -s2 '-dC:\ui\dest-volt'
if check "no next-volume question" wh_wait_window '^Next volume is required$' 30; then
  wh_shot "$out/next-volume.png" "$WH_WIN"
  wh_key Tab
  wh_type "$(winpath "$vol_away/setup.part2.zov")"
  wh_key Return
  wh_wait_exit 60
  check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] && check "tree differs" same_tree "$ui/dest-volt" && check_ok
fi
vol_back
cleanup_run

# Browse: the file dialog titled "Next volume" takes the path; OK then
# confirms it.
check_case volumes-missing-browse
rm -rf "$ui/dest-volb"
vol_move
wh_run "$volset/setup.part1.exe" -s2 '-dC:\ui\dest-volb'
if check "no next-volume question" wh_wait_window '^Next volume is required$' 30; then
  wh_key alt+b
  if check "no file dialog" wh_wait_window '^Next volume$' 20; then
    wh_shot "$out/next-volume-browse.png"
    wh_type "$(winpath "$vol_away/setup.part2.zov")"
    wh_key Return
    for t in $(seq 1 50); do [ -z "$(visible '^Next volume$')" ] && break; sleep 0.1; done
    if check "question gone with the file dialog" wh_wait_window '^Next volume is required$' 20; then
      wh_key Return
      wh_wait_exit 60
      check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] && check "tree differs" same_tree "$ui/dest-volb" && check_ok
    fi
  fi
fi
vol_back
cleanup_run

# Cancel: "The required volume is absent" (119); the file whose data needed
# the volume fails its CRC and is not kept: status 3; the files before it
# are whole.
check_case volumes-missing-cancel
rm -rf "$ui/dest-volc"
vol_move
wh_run "$volset/setup.part1.exe" -s2 '-dC:\ui\dest-volc'
if check "no next-volume question" wh_wait_window '^Next volume is required$' 30; then
  wh_key Escape
  if check "no error box" wh_wait_window '^Error$' 30; then
    wh_key Return
    if check "no dialog in Close mode" wh_wait_window "$TITLE" 20; then
      wh_shot "$out/next-volume-cancelled.png" "$WH_WIN"
      wh_key Escape
      wh_wait_exit 20
      check "exit $WH_EXIT, want 3" [ "$WH_EXIT" = 3 ] &&
        check "the cut file was kept" [ ! -e "$ui/dest-volc/pay/docs/deeper/random.bin" ] &&
        check "a file before it is missing" cmp -s "$pay/docs/b.txt" "$ui/dest-volc/pay/docs/b.txt" && check_ok
    fi
  fi
fi
vol_back
cleanup_run

# ---- the elevated restart -------------------------------------------------------------
# A destination that cannot be made or entered counts as denied: the module
# starts itself again with "runas" (which Wine just runs) and waits. The
# elevated copy's command line carries the pipe token but never the password;
# it cannot use the folder either, says so, and ends with 1, which the first
# copy passes on.
check_case elevated-restart
pw='s3cret-Pass'
wh_run "$out/setup.exe" '-dC:\zov-blocker\sub' "-p$pw"
if check "no start dialog" wh_wait_window "$TITLE" 30; then
  wh_key Return
  if check "the elevated copy shows no error box" wh_wait_window '^Error$' 30; then
    wh_shot "$out/elevated-error-box.png"
    copies=$(ps -eo args | grep -F 'setup.exe' | grep -F -- '-el -s2' | grep -v grep)
    echo "$copies" >"$out/elevated-cmdline.txt"
    wh_key Return
    wh_wait_exit 30
    check "elevated copy not found" [ -n "$copies" ] &&
      check "password on the elevated command line" bash -c "! grep -qF -- '$pw' '$out/elevated-cmdline.txt'" &&
      check "no pipe token" grep -qE -- '-zpipe[0-9a-f]{32} -el -s2 "?-dC:\\zov-blocker\\sub' "$out/elevated-cmdline.txt" &&
      check "exit $WH_EXIT, want the elevated copy's 1" [ "$WH_EXIT" = 1 ] && check_ok
  fi
fi
cleanup_run

check_summary e2e.ui.start
