#!/usr/bin/env bash
# The end-to-end road of the Windows launcher under Wine, against the Linux zelk-server at the
# Windows build's entry address. Run by ctest in the Windows build, inside the prefix, display
# and Wine server that scripts/windows sets up; the launcher runs in the Wine user's profile
# (by default C:\users\张 三: Chinese characters and a blank).
#   road.sh road  ENTRY EXE ENGINE HELPER SERVER RELEASE KEY OUT   full update, up-to-date
#                                                         start after the probe, self-replacement
#   road.sh shots ENTRY EXE ENGINE HELPER SERVER RELEASE KEY OUT   screenshots of the windows
# ENTRY is ADDR:PORT, where zelk-server listens. Every run of the launcher ends with the
# engine's recorded command line, which is checked.
set -euo pipefail
if [ $# -ne 9 ]; then
  sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
what="$1" entry="$2" exe="$3" engine="$4" helper="$5" server="$6" release_tool="$7" key="$8" out="$9"

if [ -z "${ZELK_WINE:-}" ] || [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
  echo "skipped: run through scripts/windows test (no Wine prefix or display here)"
  exit 77
fi
for f in "$exe" "$engine" "$helper" "$server" "$release_tool" "$key"; do
  [ -e "$f" ] || { echo "missing: $f"; exit 1; }
done

work="$out/$what"
rm -rf "$work"
mkdir -p "$work"
shots="$out/screenshots"
mkdir -p "$shots"

# The Wine user's profile is the launcher's USERPROFILE; its zelk folder starts empty. It must
# lie inside the prefix (scripts/windows makes its user folders plain folders).
profile_win=$("$ZELK_WINE" "$helper" env USERPROFILE 2>/dev/null </dev/null | tr -d '\r\n')
case "$profile_win" in
  [Cc]:\\*) ;;
  *) echo "the Wine profile is not on drive C: ($profile_win)"; exit 1 ;;
esac
profile="$WINEPREFIX/drive_c/${profile_win:3}"
profile="${profile//\\//}"
[ -d "$profile" ] || { echo "no profile folder $profile ($profile_win)"; exit 1; }
for folder in Downloads Desktop; do
  if [ ! -d "$profile/$folder" ] || [ -L "$profile/$folder" ]; then
    echo "$profile/$folder is not a plain folder of the prefix"; exit 1
  fi
done
install="$profile/zelk"
install_win="$profile_win\\zelk"
rm -rf "$install" "$profile/Downloads/zelk.exe"
echo "profile: $profile_win"
win() { echo "Z:${1//\//\\}"; }   # a Linux path as Wine's drive Z: shows it

server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
cleanup() {
  stop_server
  "$ZELK_WINE" "$helper" kill zelk.exe >/dev/null 2>&1 </dev/null || true
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*"
  for f in "$work"/*.log; do
    [ -f "$f" ] && { echo "--- $f"; tail -n 15 "$f"; }
  done
  exit 1
}

# A release folder: the launcher (with `extra` bytes after it for a new version), the
# engine and two client files, one of them larger than many blocks.
make_release() {  # make_release DIR EXTRA
  local dir="$1"
  mkdir -p "$dir/data"
  cp "$exe" "$dir/zelk.exe"
  [ -z "$2" ] || printf '%s' "$2" >>"$dir/zelk.exe"
  cp "$engine" "$dir/zelken.dll"
  printf 'zelk road\r\n' >"$dir/data/readme.txt"
  head -c 300000 /dev/urandom >"$dir/data/pack.bin"
  "$release_tool" --quiet "$dir" >"$work/release-$(basename "$dir").log" 2>&1 \
    || fail "zelk-release refused $dir"
}

start_server() {  # start_server RELEASE_DIR LOG
  stop_server
  "$server" --release "$1" --key "$key" --listen "$entry" --log "$2" </dev/null >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    grep -q "listening" "$2" 2>/dev/null && return 0
    kill -0 "$server_pid" 2>/dev/null || fail "zelk-server did not start"
    sleep 0.05
  done
  fail "zelk-server did not say it listens"
}

# The engine records each call in the log named by ZELK_ENGINE_LOG (a Windows path).
engine_log="$work/engine.log"
export ZELK_ENGINE_LOG
ZELK_ENGINE_LOG=$(win "$engine_log")
unset ZELK_MUTEX_DIR ZELK_UI_SCRIPT ZELK_ENGINE_RESULT ZELK_ENGINE_HOLD

launch() {  # launch LOGNAME WINDOWS_PATH ARGS...: wine returns when that process ends
  "$ZELK_WINE" "$2" "${@:3}" >"$work/$1.log" 2>&1 </dev/null &
}

helper() { "$ZELK_WINE" "$helper" "$@" </dev/null 2>>"$work/helper.log"; }

wait_engine_lines() {  # wait_engine_lines N
  for _ in $(seq 1 600); do
    [ -f "$engine_log" ] && [ "$(grep -c '^engine_start ' "$engine_log")" -ge "$1" ] && return 0
    sleep 0.1
  done
  fail "the engine was not called (expected $1 calls)"
}

expect_engine_line() {  # expect_engine_line N TEXT: call N saw exactly this command line
  local line
  line=$(grep '^engine_start ' "$engine_log" | sed -n "${1}p")
  echo "engine call $1: ${line#*command_line=}"
  [ "${line#*command_line=}" = "$2" ] || fail "engine call $1 saw '${line#*command_line=}', not '$2'"
  case "$line" in *" show=1 "*) ;; *) fail "engine call $1 was not shown: $line" ;; esac
}

same_file() { cmp -s "$1" "$2" || fail "$2 differs from $1"; }

to_png() {  # to_png BMP PNG
  bmptopnm "$1" 2>/dev/null | pnmtopng >"$2" 2>/dev/null || fail "could not convert $1"
  rm -f "$1"
}

road() {
  make_release "$work/release1" ""
  start_server "$work/release1" "$work/server1.log"

  # 1. Full update: a launcher downloaded into the profile hands over to the install folder,
  # installs itself there, asks the installation questions, fetches every file and starts
  # the engine.
  mkdir -p "$profile/Downloads"
  cp "$exe" "$profile/Downloads/zelk.exe"
  launch first "$profile_win\\Downloads\\zelk.exe" -from road
  helper window zelk.exe '#32770' 30000 >/dev/null || fail "no installation dialog"
  helper click zelk.exe '#32770' 1 10000 >/dev/null || fail "could not confirm the installation"
  wait_engine_lines 1
  helper gone zelk.exe 30000 >/dev/null || fail "the launcher did not end after the engine"
  expect_engine_line 1 "-from road -shortcut 1 -autostart 1"
  for f in zelk.exe zelken.dll data/readme.txt data/pack.bin; do
    same_file "$work/release1/$f" "$install/$f"
  done
  [ -f "$install/resources.dat" ] || fail "no resources.dat after the update"
  [ -f "$install/uiconfig.xml" ] || fail "the installation was not completed"

  # 2. The next start has no upgrade stamp yet: it logs in, hears that its manifest is
  # current (a server list) and writes the stamp.
  launch second "$install_win\\zelk.exe" -from second
  wait_engine_lines 2
  helper gone zelk.exe 30000 >/dev/null || fail "the launcher did not end after the engine"
  expect_engine_line 2 "-from second"
  [ -f "$install/upgrade.dat" ] || fail "no upgrade.dat after a current manifest"

  # 3. Up-to-date start: the stamp is fresh, the probe says no check is due and the engine
  # starts without a login.
  local logins
  logins=$(grep -c " login " "$work/server1.log" || true)
  launch third "$install_win\\zelk.exe" -from third
  wait_engine_lines 3
  helper gone zelk.exe 30000 >/dev/null || fail "the launcher did not end after the engine"
  expect_engine_line 3 "-from third"
  grep -q "no check due" "$work/server1.log" || fail "the probe was not answered as current"
  [ "$(grep -c " login " "$work/server1.log" || true)" = "$logins" ] || fail "an up-to-date start logged in"

  # 4. Self-replacement: a release with a new launcher. It is fetched beside the old one
  # (".n.exe"), started, copies itself over zelk.exe and starts that, which is up to date.
  make_release "$work/release2" "a newer launcher"
  start_server "$work/release2" "$work/server2.log"
  launch fourth "$install_win\\zelk.exe" -from fourth
  wait_engine_lines 4
  helper gone zelk.exe 30000 >/dev/null || fail "the launchers did not end after the engine"
  expect_engine_line 4 "-from fourth"
  same_file "$work/release2/zelk.exe" "$install/zelk.exe"
  [ ! -e "$install/zelk.exe.n.exe" ] || fail "the replacement launcher was left behind"
  echo "road: full update, up-to-date start and self-replacement passed"
}

# An OEM host file: the launcher itself (so the host has its icon) with a package block
# after it: a 32-byte header (+16 name skip, +20 picture position), the name in the system
# code page (32 bytes) and a BMP picture.
make_oem_host() {  # make_oem_host PATH
  python3 - "$exe" "$1" <<'EOF'
import struct, sys
exe, out = sys.argv[1], sys.argv[2]
host = open(exe, 'rb').read()
offset = len(host)
w, h = 240, 60
row = (w * 3 + 3) // 4 * 4
pixels = bytearray()
for y in range(h):
    line = bytearray()
    for x in range(w):
        line += bytes((200 - y * 2, 120 + x // 4, 40 + (x * 200) // w))
    pixels += line + bytes(row - len(line))
bmp = b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54)
bmp += struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0) + pixels
header = bytearray(32)
name = '泽客影视'.encode('gbk').ljust(32, b'\0')
picture_pos = offset + 32 + 32
struct.pack_into('<II', header, 16, 0, picture_pos)
open(out, 'wb').write(host + header + name + bmp)
print(offset)
EOF
}

shots() {
  # No server answers: the windows stay up while the worker waits.
  mkdir -p "$install"
  cp "$exe" "$install/zelk.exe"
  cp "$engine" "$install/zelken.dll"

  # The plain installation dialog (no installation marker yet).
  launch plain "$install_win\\zelk.exe"
  helper shot zelk.exe '#32770' "$(win "$work/plain.bmp")" 30000 >/dev/null || fail "no plain installation dialog"
  helper click zelk.exe '#32770' 1 10000 >/dev/null || fail "could not confirm the installation"
  # The status window, after the dialog, while the worker looks for its entry server.
  helper shot zelk.exe - "$(win "$work/status.bmp")" 30000 >/dev/null || fail "no status window"
  helper kill zelk.exe >/dev/null
  wait

  # The OEM installation dialog and the update progress dialog of OEM mode.
  rm -f "$install/uiconfig.xml"
  local offset
  offset=$(make_oem_host "$work/host.exe") || fail "could not make the OEM host file"
  launch oem "$install_win\\zelk.exe" -oem "$(win "$work/host.exe")" -aaoffset "$offset"
  helper shot zelk.exe '#32770' "$(win "$work/oem.bmp")" 30000 >/dev/null || fail "no OEM installation dialog"
  helper click zelk.exe '#32770' 1013 10000 >/dev/null || fail "could not confirm the OEM installation"
  sleep 1
  helper shot zelk.exe '#32770' "$(win "$work/update.bmp")" 30000 >/dev/null || fail "no update dialog"
  helper kill zelk.exe >/dev/null
  wait

  to_png "$work/plain.bmp" "$shots/plain_install_dialog.png"
  to_png "$work/status.bmp" "$shots/status_window.png"
  to_png "$work/oem.bmp" "$shots/oem_install_dialog.png"
  to_png "$work/update.bmp" "$shots/update_dialog.png"
  echo "shots: saved in $shots"
}

case "$what" in
  road) road ;;
  shots) shots ;;
  *) echo "unknown: $what"; exit 2 ;;
esac
