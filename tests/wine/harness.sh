#!/bin/bash
# harness.sh: run Windows programs headless under Wine 8 (Debian
# bookworm) in a sandboxed prefix, screenshot them, drive their buttons and
# keys, and collect their exit codes. Sourced by scripts/wine-run.sh,
# scripts/demo.sh and the end-to-end tests.
#
#   . tests/wine/harness.sh
#   wh_setup build/e2e/mytest     # logs here; prefix = $ZOV_WINEPREFIX or <dir>/prefix
#   wh_xstart                     # own Xvfb on a free display, exports DISPLAY
#   wh_run setup.exe -s2          # background; stdout/stderr -> $WH_DIR/run.N.{out,err}
#   wh_wait_window '^Title$' 20   # sets WH_WIN (X window id); 1 on timeout
#   wh_shot shot.png [win]        # whole screen, or one window
#   wh_click 577 466              # Windows screen coordinates (virtual desktop)
#   wh_key Return | wh_type 'C:\dest'
#   wh_wait_exit 30               # sets WH_EXIT (124 on timeout)
#   wh_teardown                   # stops only this prefix's wineserver and our Xvfb
#
# The sandbox: WINEPREFIX is the prefix, HOME is <prefix>/home (the Desktop
# and Documents folders of the prefix point into HOME, and FOF_ALLOWUNDO moves
# files into HOME's Trash), winemenubuilder is disabled, so nothing a test
# runs touches the real home folder or desktop menus.
#
# Concurrency: creating a prefix is serialised with flock on <prefix>.lock.
# Running programs in one prefix at the same time is fine for console
# programs; GUI runs that each start their own Xvfb must not share a prefix
# at the same time (the prefix's virtual desktop lives on the first display),
# so ctest gives every Wine test the resource lock "wineprefix".
#
# Two kinds of machine: most run 32-bit programs, and the prefix is a 32-bit
# one running the shipped i686 build. Some (under a hypervisor that executes
# no 32-bit user code) cannot start Wine's 32-bit half at all; there the
# prefix is a 64-bit one and the tests run the x86-64 build. wh_wine_arch
# tells which by running a 32-bit program, never by guessing from the CPU.
#
# Settings (environment):
#   ZOV_WINE_ARCH=win32|win64    the prefix's architecture; unset: wh_wine_arch
#                                decides. win64 forces the x86-64 path on a
#                                machine that could run either.
#   WH_VDESK=1024x768  virtual desktop size (empty: none, windows are bare X windows)
#   WH_WINVER=winxp|win7|win10   Windows version reported in this prefix
#   WH_LCALL=ja_JP.UTF-8         LC_ALL of wh_run's programs: ANSI/OEM code page
#                                (ja_JP 932/932, ru_RU 1251/866, default 1252/437)
#   WINEDLLOVERRIDES             default "winemenubuilder.exe=d;ieframe=d" (below)
#
# The browser control: Wine creates "Shell.Explorer" (ieframe.dll), but
# without its Gecko engine (not installed here; no download prompt appears,
# Wine only prints "Could not find Wine Gecko" on stderr) it never delivers a
# document, so every text view of the module waits its full 10 s before it
# shows the plain text, and a start dialog with a script Text takes 20 s to
# appear. The harness therefore disables ieframe.dll: creating the browser
# fails at once and the module takes the same plain-text fallback through its
# "no browser object" branch. tests/e2e/ui_html.sh runs the browser path once
# with ieframe enabled (WINEDLLOVERRIDES=winemenubuilder.exe=d).

wh_log() { echo "[wh] $*" >&2; }

WH_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# wh_wine_arch: prints win32 where this machine runs 32-bit programs and win64
# where it cannot (the dynamic loader of 32-bit Linux programs answers "Exec
# format error" there), or $ZOV_WINE_ARCH when that is set.
wh_wine_arch() {
  if [ -n "${ZOV_WINE_ARCH:-}" ]; then
    echo "$ZOV_WINE_ARCH"
  elif /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    echo win32
  else
    echo win64
  fi
}

# wh_env <prefix>: points Wine at the sandbox; creates nothing. In a 64-bit
# prefix `wine` is the 64-bit loader (tests/wine/win64/wine), for this shell
# and every program it starts.
wh_env() {
  export WINEPREFIX
  WINEPREFIX=$(realpath -m "$1")
  export HOME="$WINEPREFIX/home"
  export WINEARCH
  WINEARCH=$(wh_wine_arch)
  case $WINEARCH in
    win32) ;;
    win64)
      case ":$PATH:" in
        *":$WH_LIB_DIR/win64:"*) ;;
        *) export PATH="$WH_LIB_DIR/win64:$PATH" ;;
      esac
      ;;
    *) wh_log "ZOV_WINE_ARCH must be win32 or win64, not '$WINEARCH'"; return 1 ;;
  esac
  export WINEDEBUG="${WINEDEBUG:--all}"
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d;ieframe=d}"
}

# The registry of a new prefix: the virtual desktop, no crash dialog (winedbg
# prints the backtrace to stderr and the process ends, so a crash fails a test
# instead of hanging it), winemenubuilder off for good, the Windows version.
wh_prefix_reg() {
  echo 'REGEDIT4'
  echo
  if [ -n "${WH_VDESK-1024x768}" ]; then
    echo '[HKEY_CURRENT_USER\Software\Wine\Explorer]'
    echo '"Desktop"="Default"'
    echo
    echo '[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]'
    echo "\"Default\"=\"${WH_VDESK-1024x768}\""
    echo
  fi
  echo '[HKEY_CURRENT_USER\Software\Wine\WineDbg]'
  echo '"ShowCrashDialog"=dword:00000000'
  echo
  echo '[HKEY_CURRENT_USER\Software\Wine\DllOverrides]'
  echo '"winemenubuilder.exe"=""'
  echo
  if [ -n "${WH_WINVER:-}" ]; then
    echo '[HKEY_CURRENT_USER\Software\Wine]'
    echo "\"Version\"=\"$WH_WINVER\""
    echo
  fi
}

# wh_prefix_make [--fresh]: makes sure $WINEPREFIX is a ready prefix of $WINEARCH
# (wh_env first). --fresh throws an existing one away first. Safe to call from
# several processes at once.
wh_prefix_make() {
  local fresh=0
  [ "${1:-}" = --fresh ] && fresh=1
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ "$fresh" = 1 ] && [ -e "$WINEPREFIX" ]; then
      wineserver -k 2>/dev/null
      wineserver -w 2>/dev/null
      rm -rf "$WINEPREFIX"
    fi
    # A prefix of the other architecture cannot be used: make it anew.
    if [ -e "$WINEPREFIX" ] && [ "$(cat "$WINEPREFIX/.zov-ready" 2>/dev/null)" != "$WINEARCH" ]; then
      wineserver -k 2>/dev/null
      wineserver -w 2>/dev/null
      rm -rf "$WINEPREFIX"
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ] || [ ! -f "$WINEPREFIX/.zov-ready" ]; then
      local t0 t1
      t0=$(date +%s)
      mkdir -p "$HOME"
      # The prefix is made in a fixed locale (the code page of a run comes
      # from that run's LC_ALL) and without a display (no window pops up).
      if ! (unset DISPLAY
            env LC_ALL=en_US.UTF-8 wine wineboot -i >"$WINEPREFIX.boot.log" 2>&1 && wineserver -w); then
        wh_log "wineboot failed; see $WINEPREFIX.boot.log"
        exit 1
      fi
      # Marlett/Tahoma: without them Wine draws caption buttons as "0 1 r".
      if [ -d /usr/share/wine/fonts ]; then
        cp -n /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null
      fi
      local reg="$WINEPREFIX/drive_c/zov-harness.reg"
      wh_prefix_reg >"$reg"
      if ! (unset DISPLAY
            env LC_ALL=en_US.UTF-8 wine regedit /S 'C:\zov-harness.reg' >>"$WINEPREFIX.boot.log" 2>&1 &&
              wineserver -w); then
        wh_log "registry import failed; see $WINEPREFIX.boot.log"
        exit 1
      fi
      echo "$WINEARCH" >"$WINEPREFIX/.zov-ready"
      t1=$(date +%s)
      wh_log "$WINEARCH prefix $WINEPREFIX made in $((t1 - t0)) s"
    fi
  ) 9>"$WINEPREFIX.lock"
}

# wh_setup <dir>: log folder and sandbox for a scripted GUI session.
wh_setup() {
  WH_DIR=$(realpath -m "${1:-/tmp/wh.$$}")
  mkdir -p "$WH_DIR"
  wh_env "${ZOV_WINEPREFIX:-$WH_DIR/prefix}"
  WH_N=0
  wh_prefix_make
}

wh_xstart() {
  local geom=${WH_VDESK-1024x768}
  geom=${geom:-1024x768}
  local dfile="$WH_DIR/xvfb.display"
  : >"$dfile"
  Xvfb -displayfd 1 -screen 0 "${geom}x24" -nolisten tcp >"$dfile" 2>"$WH_DIR/xvfb.err" &
  WH_XVFB_PID=$!
  local i
  for i in $(seq 1 200); do
    [ -s "$dfile" ] && break
    sleep 0.05
  done
  if [ ! -s "$dfile" ]; then
    wh_log "Xvfb did not start; see $WH_DIR/xvfb.err"
    return 1
  fi
  export DISPLAY=":$(head -1 "$dfile" | tr -d '[:space:]')"
  wh_log "Xvfb pid $WH_XVFB_PID on $DISPLAY"
}

wh_run() {  # wh_run prog.exe args...   (Unix or Windows path)
  WH_N=$((WH_N + 1))
  local n=$WH_N
  rm -f "$WH_DIR/run.$n.exit"
  (
    if [ -n "${WH_LCALL:-}" ]; then set -- env LC_ALL="$WH_LCALL" wine "$@"; else set -- wine "$@"; fi
    "$@" >"$WH_DIR/run.$n.out" 2>"$WH_DIR/run.$n.err" </dev/null
    echo $? >"$WH_DIR/run.$n.exit"
  ) &
  WH_RUN_PID=$!
  wh_log "run #$n: $*"
}

wh_wait_window() {  # regex on the window title, timeout seconds
  local re=$1 to=${2:-20} end
  end=$(($(date +%s) + to))
  WH_WIN=
  while [ "$(date +%s)" -lt "$end" ]; do
    WH_WIN=$(xdotool search --onlyvisible --name "$re" 2>/dev/null | head -1)
    if [ -n "$WH_WIN" ]; then
      sleep 0.4  # let it paint
      return 0
    fi
    sleep 0.1
  done
  wh_log "window '$re' not found in ${to}s"
  return 1
}

wh_shot() { if [ -n "${2:-}" ]; then import -window "$2" "$1"; else import -window root "$1"; fi; }
wh_click() { xdotool mousemove "$1" "$2" click 1; }  # no --sync: it can stall ~15 s
wh_click_rel() { xdotool mousemove --window "${3:-${WH_WIN:-}}" "$1" "$2" click 1; }
wh_key() { xdotool key --delay 50 "$@"; }  # goes to the focused Wine window
wh_type() { xdotool type --delay 30 "$1"; }
wh_geom() { xdotool getwindowgeometry --shell "${1:-$WH_WIN}"; }

wh_wait_exit() {  # timeout seconds; sets WH_EXIT (124 on timeout)
  local to=${1:-30} end n=$WH_N
  end=$(($(date +%s) + to))
  while [ ! -s "$WH_DIR/run.$n.exit" ] && [ "$(date +%s)" -lt "$end" ]; do sleep 0.1; done
  if [ -s "$WH_DIR/run.$n.exit" ]; then WH_EXIT=$(cat "$WH_DIR/run.$n.exit"); else WH_EXIT=124; fi
  return 0
}

wh_teardown() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null
  if [ -n "${WH_XVFB_PID:-}" ]; then
    kill "$WH_XVFB_PID" 2>/dev/null && wait "$WH_XVFB_PID" 2>/dev/null
  fi
  WH_XVFB_PID=
  return 0
}
