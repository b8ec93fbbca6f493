#!/bin/bash
# ui_html.sh BUILD-WIN ZOV OUT-DIR
#
# The text view under Wine: the browser site's interfaces, the browser path
# with a stand-in browser and the plain-text fallback in a test program
# (BUILD-WIN/e2e/ui_html_probe.exe); the start
# dialog's script Text and an HTML licence in the ANSI code page as the module
# shows them (read back from the dialog's control); and the browser path as
# built, once with Wine's browser control enabled: without the Gecko engine it
# delivers no document, and the licence must still appear as plain text once
# the view gives up (10 s). Screenshots go to OUT-DIR/html-*.png. Needs a
# prefix in $ZOV_WINEPREFIX (made when missing); runs its own Xvfb.
set -uo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/../lib/module_ui.sh"
module_ui_start ui_html.sh "$@"

probe=$win/e2e/ui_html_probe.exe
[ -f "$probe" ] || { echo "FAIL: $probe is missing (build the e2e programs)"; exit 1; }

# The text of control ID in the window titled TITLE, CR and LF as \r and \n.
control_text() { wine "$probe" read "$1" "$2" 2>/dev/null | tr -d '\r'; }

# installer NAME: an installer of pay/ whose comment is the standard input
# (line ends become CR LF; bytes pass unchanged, so the ANSI code page applies).
pay=$out/pay
mkdir -p "$pay"
printf 'hello\n' >"$pay/a.txt"
installer() {
  sed 's/$/\r/' >"$out/$1.txt"
  (cd "$out" && "$zov" a -z "$out/$1.txt" "$out/$1.zov" pay >/dev/null) || { echo "FAIL: zov a $1"; exit 1; }
  "$zov" sfx --module "$module" -o "$out/$1.exe" "$out/$1.zov" >/dev/null || { echo "FAIL: zov sfx $1"; exit 1; }
}

# A plain Text: single line breaks join, two make one break, a run of blanks
# shows as one.
installer plain <<'EOF'
Title=Html Demo
Text
{
Line one
Line two

Next   part
}
EOF
# An HTML licence with an accented letter (0xE9 in code page 1252):
# paragraphs, a line break, a style block and an entity.
printf 'License=Terms of use\n{\n<style>p{margin:0}</style><p>Caf\xe9 terms</p>Use<br>it &amp; keep\nit.\n}\n' |
  installer licensed

# ---- the site and the fallback in a test program ------------------------------------
check_case probe
check "probe failed; see $out/probe.txt" wine "$probe" >"$out/probe.txt" 2>&1 &&
  check "probe ran no test" grep -q '^\[  PASSED  \]' "$out/probe.txt" && check_ok

# ---- the module's text views ----------------------------------------------------------
check_case start-text
wh_run "$out/plain.exe" '-dC:\html\dest'
if check "no start dialog" wh_wait_window '^Html Demo$' 30; then
  wh_shot "$out/html-start.png" "$WH_WIN"
  text=$(control_text 'Html Demo' 103)
  check "pane reads '$text'" [ "$text" = 'Line one Line two\r\nNext part ' ] && check_ok
  wh_key Escape
  wh_wait_exit 20
fi
cleanup_run

# The browser path as built: Wine's browser control is created but loads no
# document, so the view gives up after its 10 s and the plain text shows.
check_case license-browser-path
t0=$(date +%s)
WINEDLLOVERRIDES=winemenubuilder.exe=d wh_run "$out/licensed.exe" '-dC:\html\dest-lic'
if check "no licence dialog" wh_wait_window '^Terms of use$' 40; then
  echo "  licence dialog after $(($(date +%s) - t0)) s with the browser enabled"
  wh_shot "$out/html-license.png" "$WH_WIN"
  text=$(control_text 'Terms of use' 101)
  check "licence reads '$text'" [ "$text" = $'Caf\xe9 terms\\r\\n\\r\\nUse\\r\\nit keep it. ' ] && check_ok
  wh_key Escape
  wh_wait_exit 20
fi
cleanup_run

check_summary ui_html.sh
