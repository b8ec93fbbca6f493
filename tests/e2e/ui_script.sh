#!/bin/bash
# ui_script.sh BUILD-WIN ZOV OUT-DIR
#
# The installer script under Wine: Title, Text and Path in the start dialog;
# the licence dialog (accepted, declined, never shown in silent mode 1); the
# silent modes from the command line and from the script; the TempMode
# question and folder; Presetup and Setup programs (a marker program writes
# what it saw); Delete; Shortcut; SavePath in the registry; and a start dialog that cannot be created at all (no display),
# which must not end as a success. BUILD-WIN holds zovsfx.exe, ZOV is a native
# zov tool that makes the installers.
#
# Every case prints ok/FAIL; screenshots go to OUT-DIR/*.png (script-dialog,
# license, tempmode-question), a failing case leaves one named after it.
# Needs a prefix in $ZOV_WINEPREFIX (made when missing); runs its own Xvfb.
set -uo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/../lib/module_ui.sh"
module_ui_start ui_script.sh "$@"

sc=$drive_c/sc
rm -rf "$sc"
mkdir -p "$sc"

# Whether a window whose title matches was ever visible until the run ended.
seen_until_exit() {  # seen_until_exit REGEX TIMEOUT [WINDOWS_TO_IGNORE]
  # Windows listed in the third argument were there before the run started (a
  # previous run's window the X server has not yet removed) and do not count.
  local re=$1 to=${2:-40} ignore=" ${3:-} " end
  end=$(($(date +%s) + to))
  while [ ! -s "$WH_DIR/run.$WH_N.exit" ] && [ "$(date +%s)" -lt "$end" ]; do
    local seen=
    for w in $(xdotool search --onlyvisible --name "$re" 2>/dev/null); do
      case $ignore in *" $w "*) ;; *) seen=$w; break ;; esac
    done
    if [ -n "$seen" ]; then
      # Which window it was, for whoever reads a failure.
      echo "  seen: '$(xdotool getwindowname "$seen" 2>/dev/null)' (window $seen, pid $(xdotool getwindowpid "$seen" 2>/dev/null))"
      return 0
    fi
    # Tight: a dialog mapped for a moment at the end of a run is a dialog shown.
    sleep 0.01
  done
  return 1
}

# ---- fixtures -----------------------------------------------------------------
pay=$out/pay
mkdir -p "$pay/docs"
printf 'hello\n' >"$pay/a.txt"
printf 'second file\r\n' >"$pay/docs/b.txt"
same_tree() { diff -r "$pay" "$1/pay" >/dev/null; }

marker=$win/e2e/marker.exe
[ -f "$marker" ] || { echo "FAIL: $marker is missing (build the e2e programs)"; exit 1; }
cp "$marker" "$out/marker.exe"
marks=$sc/marks
mkdir -p "$marks" "$sc/tools"
cp "$marker" "$sc/tools/marker.exe"
# Beside the installer only: a Setup command must never find it there.
cp "$marker" "$out/beside.exe"

# installer NAME [ENTRIES...]: an installer of pay/ (or ENTRIES of OUT-DIR)
# whose comment is the standard input (line ends become CR LF).
installer() {
  local name=$1
  shift
  [ $# -gt 0 ] || set -- pay
  sed 's/$/\r/' >"$out/$name.txt"
  (cd "$out" && "$zov" a -z "$out/$name.txt" "$out/$name.zov" "$@" >/dev/null) || { echo "FAIL: zov a $name"; exit 1; }
  set -- "$name"
  "$zov" sfx --module "$module" -o "$out/$1.exe" "$out/$1.zov" >/dev/null || { echo "FAIL: zov sfx $1"; exit 1; }
}

installer titled <<'EOF'
;A script: the comment is no longer shown as text
Title=Script Demo
Path=C:\sc\dest-title
Text
{
Installs <b>two files</b>.
}
Overwrite
EOF
installer licensed <<'EOF'
Path=C:\sc\dest-lic
License=Terms of use
{
You agree to <b>everything</b>.
}
EOF
installer silent-script <<'EOF'
Silent=1
Path=C:\sc\dest-silent-script
License=Terms of use
{
Never shown in silent mode 1.
}
EOF
installer tempmode pay marker.exe <<'EOF'
TempMode=Install now?\nTwo lines.@Temp Setup
Setup=marker.exe C:\sc\marks\temp.txt
EOF
# Presetup before the extraction (by full path), Setup after it (from the
# destination), and a Setup program that exists only beside the installer.
installer programs pay marker.exe <<'EOF'
Silent=1
Path=C:\sc\dest-programs
Presetup=C:\sc\tools\marker.exe C:\sc\marks\pre.txt
Setup=beside.exe C:\sc\marks\beside.txt
Setup=marker.exe C:\sc\marks\setup.txt /x
EOF

installer deleting <<'EOF'
Silent=1
Path=C:\sc\dest-del
Delete=*.old
Delete=stale
Delete=..\outside.old
EOF
installer linking pay marker.exe <<'EOF'
Silent=1
Path=C:\sc\dest-lnk
Shortcut=D,marker.exe C:\sc\marks\lnk.txt,,Writes a mark,Zov Marker
Shortcut=P,marker.exe,Zov Group,,Zov Program
EOF
installer saving <<'EOF'
Silent=2
SavePath
Path=C:\sc\dest-save
EOF

# ---- Title, Text and Path ---------------------------------------------------------
check_case title-text-path
rm -rf "$sc/dest-title"
wh_run "$out/titled.exe"
if check "no dialog titled by the script" wh_wait_window '^Script Demo$' 30; then
  wh_shot "$out/script-dialog.png" "$WH_WIN"
  wh_key Return
  wh_wait_exit 30
  check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] &&
    check "tree not in the script's Path" same_tree "$sc/dest-title" && check_ok
fi
cleanup_run

# A destination on the command line wins over Path.
check_case command-line-destination-wins
rm -rf "$sc/dest-title" "$sc/dest-cmd"
wh_run "$out/titled.exe" -s2 '-dC:\sc\dest-cmd'
wh_wait_exit 40
check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] && check "tree not in -d" same_tree "$sc/dest-cmd" &&
  check "Path used over -d" [ ! -e "$sc/dest-title" ] && check_ok
cleanup_run

# ---- the licence -------------------------------------------------------------------
check_case license-declined
rm -rf "$sc/dest-lic"
wh_run "$out/licensed.exe"
if check "no licence dialog" wh_wait_window '^Terms of use$' 30; then
  wh_shot "$out/license.png" "$WH_WIN"
  wh_key Escape  # Decline
  wh_wait_exit 30
  check "exit $WH_EXIT, want 255" [ "$WH_EXIT" = 255 ] &&
    check "something installed after a decline" [ ! -e "$sc/dest-lic" ] && check_ok
fi
cleanup_run

# Silent mode 2 still asks for the licence, then installs by itself.
check_case license-accepted-s2
rm -rf "$sc/dest-lic"
wh_run "$out/licensed.exe" -s2
if check "no licence dialog" wh_wait_window '^Terms of use$' 30; then
  wh_key Return  # Accept
  wh_wait_exit 40
  check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] && check "tree differs" same_tree "$sc/dest-lic" && check_ok
fi
cleanup_run

# ---- silent mode 1: no dialog at all -------------------------------------------------
for variant in "-s:licensed:dest-lic" "-s1:licensed:dest-lic" "script:silent-script:dest-silent-script"; do
  IFS=: read -r how exe dest <<<"$variant"
  check_case "silent-1-$how"
  rm -rf "${sc:?}/$dest"
  dialogs="^(Terms of use|Korvex self-extracting archive)$"
  before=$(xdotool search --onlyvisible --name "$dialogs" 2>/dev/null | tr '\n' ' ')
  [ -n "$before" ] && echo "  visible before the run: $before"
  if [ "$how" = script ]; then wh_run "$out/$exe.exe"; else wh_run "$out/$exe.exe" "$how"; fi
  if seen_until_exit "$dialogs" 40 "$before"; then
    check_fail "a dialog was shown"
  else
    wh_wait_exit 10
    check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] && check "tree differs" same_tree "$sc/$dest" && check_ok
  fi
  cleanup_run
done

# ---- TempMode: the question, answered No ---------------------------------------------------
check_case tempmode-declined
temp_dirs() { find "$drive_c" -maxdepth 6 -type d -iname 'ZovSFX*' 2>/dev/null | sort; }
before=$(temp_dirs)
wh_run "$out/tempmode.exe"
if check "no TempMode question" wh_wait_window '^Temp Setup$' 30; then
  wh_shot "$out/tempmode-question.png" "$WH_WIN"
  wh_key n  # No
  # Declined: the start dialog ends before it was ever shown.
  if seen_until_exit '^Korvex self-extracting archive$' 30; then
    check_fail "the start dialog was shown after No"
  else
    wh_wait_exit 30
    check "exit $WH_EXIT, want 255" [ "$WH_EXIT" = 255 ] &&
      check "a temporary folder was left" [ "$(temp_dirs)" = "$before" ] && check_ok
  fi
fi
cleanup_run

# ---- TempMode: answered Yes, the setup program is waited for, the folder goes ------------------
check_case tempmode-accepted
rm -f "$marks/temp.txt"
before=$(temp_dirs)
wh_run "$out/tempmode.exe"
if check "no TempMode question" wh_wait_window '^Temp Setup$' 30; then
  wh_key y  # Yes: the installation starts by itself
  wh_wait_exit 60
  check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] &&
    check "setup program did not run after the extraction" grep -q '^pay=yes' "$marks/temp.txt" &&
    check "setup program not run in a ZovSFX folder" grep -qi '^cwd=.*\\temp\\ZovSFX[0-9]*.$' "$marks/temp.txt" &&
    check "the temporary folder was left" [ "$(temp_dirs)" = "$before" ] && check_ok
fi
cleanup_run

# ---- Presetup and Setup ----------------------------------------------------------------------
check_case setup-programs
rm -rf "$sc/dest-programs" "$marks"/{pre,setup,beside}.txt
wh_run "$out/programs.exe"
wh_wait_exit 60
# A Setup program is not waited for: give it a moment.
for _ in $(seq 1 50); do [ -s "$marks/setup.txt" ] && break; sleep 0.2; done
check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] && check "tree differs" same_tree "$sc/dest-programs" &&
  check "presetup did not run before the extraction" grep -q '^pay=no' "$marks/pre.txt" &&
  check "presetup not run in the destination" grep -qi '^cwd=C:\\sc\\dest-programs.$' "$marks/pre.txt" &&
  check "setup did not run after the extraction" grep -q '^pay=yes' "$marks/setup.txt" &&
  check "setup not started by its full path" grep -qi '^cmd=.*C:\\sc\\dest-programs\\marker.exe.* /x' "$marks/setup.txt" &&
  check "a program beside the installer was started" [ ! -e "$marks/beside.txt" ] && check_ok

# ---- Delete: matches in the destination go, nothing outside it ------------------------------
check_case delete
rm -rf "$sc/dest-del"
mkdir -p "$sc/dest-del/stale/deeper"
printf 'x' >"$sc/dest-del/a.old"
printf 'x' >"$sc/dest-del/stale/deeper/b"
printf 'x' >"$sc/dest-del/keep.txt"
printf 'x' >"$sc/outside.old"
wh_run "$out/deleting.exe"
wh_wait_exit 40
check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] && check "tree differs" same_tree "$sc/dest-del" &&
  check "a.old not deleted" [ ! -e "$sc/dest-del/a.old" ] &&
  check "folder stale not deleted" [ ! -e "$sc/dest-del/stale" ] &&
  check "keep.txt deleted" [ -e "$sc/dest-del/keep.txt" ] &&
  check "a file outside the destination deleted" [ -e "$sc/outside.old" ] && check_ok
cleanup_run

# ---- Shortcut: links on the desktop and in a program group ----------------------------------
check_case shortcuts
rm -rf "$sc/dest-lnk"
links() { find "$drive_c/users" "$HOME" -iname "$1" 2>/dev/null | head -1; }
for l in 'Zov Marker.lnk' 'Zov Program.lnk'; do
  f=$(links "$l")
  [ -n "$f" ] && rm -f "$f"
done
wh_run "$out/linking.exe"
wh_wait_exit 40
# The prefix's Desktop may be a link to $HOME: looked up through it.
desk=$(ls "$drive_c"/users/*/Desktop/'Zov Marker.lnk' 2>/dev/null | head -1)
prog=$(links 'Zov Program.lnk')
check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] && check "tree differs" same_tree "$sc/dest-lnk" &&
  check "no link on the desktop" [ -n "$desk" ] &&
  check "desktop link does not name the program" grep -aqi 'dest-lnk\\marker.exe' "$desk" &&
  check "desktop link lost its arguments" grep -aq 'l.n.k...t.x.t\|lnk\.txt' "$desk" &&
  check "no program group link" [ -n "$prog" ] &&
  check "program link not in its group" grep -qi '/Programs/Zov Group/Zov Program.lnk$' <<<"$prog" && check_ok
cleanup_run

# ---- SavePath: the destination is remembered, and offered the next time ------------------------
check_case save-path
rm -rf "$sc/dest-save" "$sc/dest-save2"
wine reg delete 'HKCU\Software\Korvex SFX' /f >/dev/null 2>&1
wh_run "$out/saving.exe"
wh_wait_exit 40
check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] && check "tree differs" same_tree "$sc/dest-save" &&
  check "no value C%%sc%dest-save" bash -c "wine reg query 'HKCU\\Software\\Korvex SFX' /v 'C%%sc%dest-save' 2>/dev/null | tr -d '\r' | grep -qiF 'C:\\sc\\dest-save'" &&
  check "wine reg add" wine reg add 'HKCU\Software\Korvex SFX' /v 'C%%sc%dest-save' /t REG_SZ /d 'C:\sc\dest-save2' /f >/dev/null 2>&1
cleanup_run
wh_run "$out/saving.exe"
wh_wait_exit 40
check "exit $WH_EXIT, want 0" [ "$WH_EXIT" = 0 ] && check "remembered folder not used" same_tree "$sc/dest-save2" && check_ok
cleanup_run

# ---- no display: the dialog cannot be created ---------------------------------------------
check_case no-display
rm -rf "$sc/dest-nodisplay"
(env -u DISPLAY wine "$out/titled.exe" -s1 '-dC:\sc\dest-nodisplay' >"$out/nodisplay.out" 2>"$out/nodisplay.err" </dev/null
  echo $? >"$out/nodisplay.exit")
code=$(cat "$out/nodisplay.exit")
check "exit $code, want the fatal status 2" [ "$code" = 2 ] &&
  check "no reason on stderr" grep -q 'The installer window could not be created' "$out/nodisplay.err" &&
  check "installed without a dialog" [ ! -e "$sc/dest-nodisplay" ] && check_ok

check_summary e2e.ui.script
