#!/bin/bash
# ui_l10n.sh BUILD-WIN ZOV OUT-DIR
#
# Translated installers under Wine ('zov sfx --lang'): a translated caption,
# Install button, error box title and Close button; a start dialog scaled to
# 120*110 percent; and the right-to-left layout. Screenshots go to
# OUT-DIR/l10n-*.png. Needs a prefix in $ZOV_WINEPREFIX (made when missing);
# runs its own Xvfb.
set -uo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/../lib/module_ui.sh"
module_ui_start ui_l10n.sh "$@"

TITLE='^Korvex self-extracting archive$'
TITLE_DE='^Korvex Selbstentpacker$'

# A translation file: one line per (kind, context, English text, value); the
# key is the CRC-32 of kind, context and text.
lang_file() {  # lang_file OUT [KIND CONTEXT TEXT VALUE]...
  python3 - "$@" <<'EOF'
import binascii, sys
out, rest = sys.argv[1], sys.argv[2:]
lines = ['***messages***', '; test translation']
for i in range(0, len(rest), 4):
    kind, context, text, value = rest[i:i + 4]
    key = binascii.crc32((kind + context + text).encode('latin-1')) & 0xFFFFFFFF
    lines.append('%08x="%s"' % (key, value))
open(out, 'wb').write(('\r\n'.join(lines) + '\r\n').encode('latin-1'))
EOF
}

# ---- fixtures -----------------------------------------------------------------
pay=$out/pay
mkdir -p "$pay"
printf 'hello\n' >"$pay/a.txt"
(cd "$out" && "$zov" a "$out/pay.zov" pay >/dev/null) || { echo "FAIL: zov a"; exit 1; }
lang_file "$out/de.txt" \
  '$' STARTDLG 'Korvex self-extracting archive' 'Korvex Selbstentpacker' \
  '$' STARTDLG 'Install' '&Installieren' \
  s '' 'Close' 'Schlie\"en' \
  s '' 'Error' 'Fehler'
lang_file "$out/scale.txt" '$' STARTDLG '' '120*110'
lang_file "$out/rtl.txt" '$' LTR LTR RTL '$' STARTDLG 'Install' 'Installieren'
"$zov" sfx --module "$module" -o "$out/plain.exe" "$out/pay.zov" >/dev/null || { echo "FAIL: zov sfx"; exit 1; }
for l in de scale rtl; do
  "$zov" sfx --module "$module" --lang "$out/$l.txt" -o "$out/$l.exe" "$out/pay.zov" >/dev/null ||
    { echo "FAIL: zov sfx --lang $l"; exit 1; }
done
# The same German installer with the stored bytes of a.txt damaged: an error
# box and the dialog in Close mode.
cp "$out/de.exe" "$out/de-corrupt.exe"
damage_stored_hello "$out/de-corrupt.exe"

# ---- translated texts -------------------------------------------------------------
check_case translated-start
wh_run "$out/de.exe" '-dC:\l10n\dest'
if check "no translated start dialog" wh_wait_window "$TITLE_DE" 30; then
  wh_shot "$out/l10n-start-de.png" "$WH_WIN"
  wh_key Escape
  wh_wait_exit 20
  check "exit $WH_EXIT, want 255" [ "$WH_EXIT" = 255 ] && check_ok
fi
cleanup_run

check_case translated-messages
wh_run "$out/de-corrupt.exe" -s2 '-dC:\l10n\dest-c'
if check "no translated error box" wh_wait_window '^Fehler$' 30; then
  wh_shot "$out/l10n-error-box-de.png"
  wh_key Return
  if check "no translated dialog in Close mode" wh_wait_window "$TITLE_DE" 20; then
    wh_shot "$out/l10n-close-de.png" "$WH_WIN"
    wh_key Escape
    wh_wait_exit 20
    check "exit $WH_EXIT, want 3" [ "$WH_EXIT" = 3 ] && check_ok
  fi
fi
cleanup_run

# ---- scaling: the same dialog 20 % wider and 10 % higher ------------------------------
size_of() {  # size_of EXE -> "WIDTH HEIGHT" of its start dialog
  wh_run "$1"
  wh_wait_window "$TITLE" 30 || return 1
  local WIDTH HEIGHT
  eval "$(wh_geom "$WH_WIN" | grep -E '^(WIDTH|HEIGHT)=')"
  wh_shot "$out/l10n-size-$(basename "$1" .exe).png" "$WH_WIN"
  wh_key Escape
  wh_wait_exit 20
  echo "$WIDTH $HEIGHT"
}
check_case scaled-dialog
plain=$(size_of "$out/plain.exe"); cleanup_run
scaled=$(size_of "$out/scale.exe"); cleanup_run
echo "start dialog: plain $plain, scaled $scaled"
# Client area scaled, frame kept: allow a few pixels for the frame and rounding.
near() { [ "$1" -ge $(($2 - 6)) ] && [ "$1" -le $(($2 + 6)) ]; }
if check "no sizes ($plain / $scaled)" [ -n "$plain" ] && [ -n "$scaled" ]; then
  set -- $plain $scaled
  check "width $3, want about 120 % of $1" near "$3" $(($1 * 120 / 100)) &&
    check "height $4, want about 110 % of $2" near "$4" $(($2 * 110 / 100)) && check_ok
fi

# ---- right-to-left layout ---------------------------------------------------------------
check_case rtl-layout
wh_run "$out/rtl.exe"
if check "no start dialog" wh_wait_window "$TITLE" 30; then
  wh_shot "$out/l10n-rtl.png" "$WH_WIN"
  wh_key Escape
  wh_wait_exit 20
  check "exit $WH_EXIT, want 255" [ "$WH_EXIT" = 255 ] && check_ok
fi
cleanup_run

check_summary e2e.ui.l10n
