#!/bin/bash
# cmdline.sh probe|module BUILD-WIN OUT-DIR
#
# The process entry under Wine, with exact command lines (launch.exe hands
# them to CreateProcessA byte for byte, so quotes, tabs and unbalanced quotes
# reach the program as written).
#
#   probe:  e2e/entry_probe.exe runs the module's own process start and prints
#           the parsed settings, then starts e2e/printenv.exe, which prints the
#           "sfxcmd" and "sfxname" it inherited. Every row checks all of it.
#   module: the real zovsfx.exe with every row's command line (and once plainly
#           through wine): it must not crash and must end with the status its
#           command line gives. Nothing is appended to it, so the start dialog
#           shows the "unknown format" line of the comment read; the rows press
#           Escape on each window it shows (the dialog: Cancel; the error box
#           of a silent run: OK). Interactive runs end with 255 (cancelled); a
#           silent run extracts nothing and ends in Close mode with 1.
#
# Output and logs go to OUT-DIR (row.<name>.{want,got,err}); a run that hangs
# leaves a screenshot there. Needs a prefix in $ZOV_WINEPREFIX (made when
# missing) and runs its own Xvfb.
set -uo pipefail

mode=${1:?usage: cmdline.sh probe|module BUILD-WIN OUT-DIR}
win=${2:?usage: cmdline.sh probe|module BUILD-WIN OUT-DIR}
out=${3:?usage: cmdline.sh probe|module BUILD-WIN OUT-DIR}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$repo/tests/wine/harness.sh"
. "$repo/tests/lib/check.sh"

RUN_TIMEOUT=60

win=$(realpath -m "$win")
launch=$win/e2e/launch.exe
case $mode in
  probe) target_rel='e2e\entry_probe.exe'; target=$win/e2e/entry_probe.exe ;;
  module) target_rel='zovsfx.exe'; target=$win/zovsfx.exe ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
for f in "$launch" "$target" "$win/e2e/printenv.exe"; do
  if [ ! -f "$f" ]; then
    echo "FAIL: $f is missing (build the cross build first)"
    exit 1
  fi
done

rm -rf "$out"
mkdir -p "$out"
WH_DIR=$(realpath -m "$out")
wh_env "${ZOV_WINEPREFIX:-$WH_DIR/prefix}"
wh_prefix_make || exit 1
wh_xstart || exit 1
trap wh_teardown EXIT

# A stale value in the parent's environment must be replaced, not kept.
export sfxcmd=stale-from-parent sfxname=stale-from-parent

# Windows path of the probe as GetModuleFileNameA reports it.
probe_path=$(cd "$win" && winepath -w "$win/e2e/entry_probe.exe" 2>/dev/null)

# launch LOCALE COMMAND-LINE NAME: runs launch.exe from BUILD-WIN; output in
# row.NAME.got, stderr in row.NAME.err; sets rc.
launch() {
  local locale=$1 line=$2 name=$3
  local -a envs=()
  [ -n "$locale" ] && envs=(LC_ALL="$locale")
  (cd "$win" && printf '%s' "$line" |
    env "${envs[@]}" timeout "$RUN_TIMEOUT" wine "$launch" "$target_rel" \
      >"$out/row.$name.got" 2>"$out/row.$name.err") &
  local pid=$!
  [ "$mode" = module ] && drive_module "$pid"
  wait "$pid"
  rc=$?
  if [ "$rc" = 124 ]; then
    wh_shot "$out/row.$name.timeout.png" 2>/dev/null
    wineserver -k 2>/dev/null  # what hangs would hang every later row too
  fi
}

# drive_module PID: presses Escape on the module's start dialog and error
# boxes until the process PID has ended (or the run's time is up).
drive_module() {
  local pid=$1 end
  end=$(($(date +%s) + RUN_TIMEOUT))
  while kill -0 "$pid" 2>/dev/null && [ "$(date +%s)" -lt "$end" ]; do
    if [ -n "$(xdotool search --onlyvisible --name '^(Korvex self-extracting archive|Error)$' 2>/dev/null | head -1)" ]; then
      sleep 0.3  # let it take the focus
      xdotool key Escape
      sleep 0.5
    fi
    sleep 0.2
  done
}

verdict() {  # verdict NAME OK-FLAG
  check_case "$1"
  if check "status $rc; want and got below" [ "$2" = 1 ]; then
    check_ok
  else
    [ -s "$out/row.$1.want" ] && diff -a "$out/row.$1.want" "$out/row.$1.got" | sed 's/^/     /' | cut -c1-300
    [ -s "$out/row.$1.err" ] && sed 's/^/     stderr: /' "$out/row.$1.err" | head -20
  fi
}

# row NAME LOCALE COMMAND-LINE [field=value...]
# Fields (default empty/0): dest params pw silent fromcmd el.
row() {
  local name=$1 locale=$2 line=$3
  shift 3
  local dest='' params='' pw='' silent=0 fromcmd=0 el=0 kv
  for kv in "$@"; do
    case $kv in
      dest=*) dest=${kv#dest=} ;;
      params=*) params=${kv#params=} ;;
      pw=*) pw=${kv#pw=} ;;
      silent=*) silent=${kv#silent=} ;;
      fromcmd=*) fromcmd=${kv#fromcmd=} ;;
      el=*) el=${kv#el=} ;;
      *) echo "bad field $kv in row $name"; exit 2 ;;
    esac
  done
  if [ "$mode" = probe ]; then
    printf '%s\n' \
      "destinationPath=[$dest]" "setupParameters=[$params]" "commandLinePassword=[$pw]" \
      "silentMode=$silent" "silentFromCommandLine=$fromcmd" "elevatedRun=$el" \
      "moduleFileName=[$probe_path]" "sfxcmd=[$line]" "sfxname=[$probe_path]" \
      "exit=0x00000000" >"$out/row.$name.want"
  else
    module_exit=255
    [ "$silent" != 0 ] && module_exit=1
    printf 'exit=0x%08x\n' "$module_exit" >"$out/row.$name.want"
  fi
  launch "$locale" "$line" "$name"
  local ok=0
  if cmp -s "$out/row.$name.want" "$out/row.$name.got"; then
    if [ "$mode" = probe ] && [ "$rc" = 0 ]; then ok=1; fi
    if [ "$mode" = module ] && [ "$rc" = "$module_exit" ]; then ok=1; fi
  fi
  verdict "$name" "$ok"
}

a2000=$(printf 'a%.0s' $(seq 2000))
b2000=$(printf 'b%.0s' $(seq 2000))
b1023=${b2000:0:1023}  # a switch and a whole value of 1023 characters
c300=$(printf 'c%.0s' $(seq 300))
c127=${c300:0:127}
# "表示" in code page 932: the first character's trail byte is 0x5C, a '\'.
sjis=$'\x95\x5c\x8e\xa6'

row plain '' 'setup.exe'
row quoted-dest-s2 '' 'setup.exe -d"C:\My Files" /S2' 'dest=C:\My Files' silent=2 fromcmd=1
row password-with-spaces '' 'setup.exe -p"my secret pw" -s' 'pw=my secret pw' silent=1 fromcmd=1
row el-exact '' 'setup.exe -El' el=1
row el-not-exact '' 'setup.exe -ELX -e'
row sp-value-then-empty '' 'setup.exe "-sp/q /norestart" -sp'
row sp-quoted-value '' 'setup.exe "-sp/q /norestart"' 'params=/q /norestart'
row ignored-tokens '' 'setup.exe -s3 -x plain /dX' dest=X
row later-overrides '' 'setup.exe -s2 -s -dA -dB' silent=1 fromcmd=1 dest=B
row program-name-not-a-switch '' '/s2 -s1' silent=1 fromcmd=1
row quoted-program-name '' '"C:\Some Dir\setup.exe" /s2' silent=2 fromcmd=1
row tabs '' $'setup.exe\t-s2\t\t-dA' silent=2 fromcmd=1 dest=A
row quotes-inside-token '' 'setup.exe -d"C:\x"y"z w"' 'dest=C:\xyz w'
row unbalanced-quote '' 'setup.exe -d"C:\a b /s2' 'dest=C:\a b /s2'
row empty-switches '' 'setup.exe - / -d -p "" -s2' silent=2 fromcmd=1
row token-2000 '' "setup.exe $a2000 /s1" silent=1 fromcmd=1
row dest-2000 '' "setup.exe -d$b2000" "dest=$b1023"
row password-300 '' "setup.exe -p$c300" "pw=$c127"
row cp932-dest ja_JP.UTF-8 "setup.exe -d\"C:\\$sjis x\" /s" "dest=C:\\$sjis x" silent=1 fromcmd=1

if [ "$mode" = module ]; then
  # Plainly through wine, as a user would start it: no launcher in between.
  (cd "$win" && timeout "$RUN_TIMEOUT" wine zovsfx.exe >"$out/row.wine-direct.got" 2>"$out/row.wine-direct.err") &
  pid=$!
  drive_module "$pid"
  wait "$pid"
  rc=$?
  [ "$rc" = 124 ] && wh_shot "$out/row.wine-direct.timeout.png" 2>/dev/null
  printf 'exit status %s\n' 255 >"$out/row.wine-direct.want"
  printf 'exit status %s\n' "$rc" >"$out/row.wine-direct.got"
  verdict wine-direct "$([ "$rc" = 255 ] && echo 1 || echo 0)"
fi

check_summary "e2e.cmdline.$mode"
