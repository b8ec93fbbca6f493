# The start of a Wine test of the module's user interface (sourced; bash):
#
#   module_ui_start NAME BUILD-WIN ZOV OUT-DIR
#
# checks that BUILD-WIN/zovsfx.exe and the native ZOV tool exist, sets win,
# zov, out (absolute), module and drive_c, empties OUT-DIR, makes the Wine
# sandbox there (the prefix in $ZOV_WINEPREFIX, made when missing) and starts
# its own Xvfb, stopped again at exit. It also sources the harness and the
# check helpers, and defines
#   check_on_fail  every failure leaves OUT-DIR/fail.CASE.png
#   cleanup_run    ends whatever a failed case left running, so that the next
#                  case starts clean
#   damage_stored_hello FILE
#                  turns the last stored "hello\n" in FILE into "jello\n", so
#                  that the entry holding it fails its CRC

module_ui_start() {
  local name=$1 usage="usage: $1 BUILD-WIN ZOV OUT-DIR" lib
  win=${2:?$usage}
  zov=${3:?$usage}
  out=${4:?$usage}
  lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  . "$lib/../wine/harness.sh"
  . "$lib/check.sh"
  win=$(realpath -m "$win")
  zov=$(realpath -m "$zov")
  out=$(realpath -m "$out")
  module=$win/zovsfx.exe
  local f
  for f in "$module" "$zov"; do
    if [ ! -f "$f" ]; then
      echo "FAIL: $f is missing (build both builds first)"
      exit 1
    fi
  done
  rm -rf "$out"
  mkdir -p "$out"
  wh_setup "$out"
  wh_xstart || exit 1
  trap wh_teardown EXIT
  drive_c=$WINEPREFIX/drive_c
}

check_on_fail() { wh_shot "$out/fail.$CHECK_CASE.png" 2>/dev/null; }

cleanup_run() {
  if [ ! -s "$WH_DIR/run.$WH_N.exit" ]; then
    wineserver -k 2>/dev/null
    wh_wait_exit 10
  fi
}

damage_stored_hello() {
  python3 - "$1" <<'EOF'
import sys
p = sys.argv[1]
d = bytearray(open(p, 'rb').read())
i = d.rfind(b'hello\n')
d[i] = ord('j')
open(p, 'wb').write(d)
EOF
}
