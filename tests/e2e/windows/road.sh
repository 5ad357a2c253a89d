#!/usr/bin/env bash
# The end-to-end road of the Windows launcher under Wine, against the Linux zelk-server at the
# Windows build's entry address. Run by ctest in the Windows build, inside the prefix, display
# and Wine server that scripts/windows sets up; the launcher runs in the Wine user's profile
# (by default C:\users\张 三: Chinese characters and a blank).
#   road.sh road     ENTRY EXE ENGINE HELPER SERVER RELEASE KEY OUT   full update, up-to-date
#                        start after the probe, the link handler (registered, mended, a link
#                        started through it), self-replacement, a launcher while a client runs
#   road.sh tray     ...   the tray menu (show, hide, exit with code 2) and a second launcher
#   road.sh messages ...   the message boxes: quitting the installation, a missing engine, an
#                        engine that fails
#   road.sh shots96  ...   the windows at 96 DPI, compared with reference pictures
#   road.sh shots144 ...   the same at 144 DPI (150 %)
# ENTRY is ADDR:PORT, where zelk-server listens. Every run of the launcher that reaches the
# engine ends with the engine's recorded command line, which is checked.
# With ZELK_UPDATE_REFERENCE=1 the shots cases write their screenshots over the reference
# pictures in tests/e2e/windows/reference/ instead of comparing them (look at them first).
set -euo pipefail
if [ $# -ne 9 ]; then
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
what="$1" entry="$2" exe="$3" engine="$4" helper="$5" server="$6" release_tool="$7" key="$8" out="$9"
here="$(cd "$(dirname "$0")" && pwd)"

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
installed_exe="$install_win\\zelk.exe"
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
screen_dpi() {  # screen_dpi N: the DPI of the processes started from now on
  "$ZELK_WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
    >>"$work/reg.log" 2>&1 </dev/null
}
forget_link_handler() {
  local key
  for key in 'HKCU\Software\Classes\zelk' 'HKCR\zelk'; do
    "$ZELK_WINE" reg delete "$key" /f >>"$work/reg.log" 2>&1 </dev/null || true
  done
}
cleanup() {
  stop_server
  [ "$what" != road ] || forget_link_handler
  "$ZELK_WINE" "$helper" kill zelk.exe >/dev/null 2>&1 </dev/null || true
  [ "$what" != shots144 ] || screen_dpi 96 || true
  rm -rf "$install" "$profile/Downloads/zelk.exe"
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
# engine unless told otherwise, and two client files, one of them larger than many blocks.
make_release() {  # make_release DIR EXTRA [no-engine]
  local dir="$1"
  mkdir -p "$dir/data"
  cp "$exe" "$dir/zelk.exe"
  [ -z "$2" ] || printf '%s' "$2" >>"$dir/zelk.exe"
  [ "${3:-}" = no-engine ] || cp "$engine" "$dir/zelken.dll"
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
    kill -0 "$server_pid" 2>/dev/null || fail "zelk-server did not start at $entry"
    sleep 0.05
  done
  fail "zelk-server did not say it listens"
}

# The engine records each call in the log named by ZELK_ENGINE_LOG (a Windows path).
engine_log="$work/engine.log"
export ZELK_ENGINE_LOG
ZELK_ENGINE_LOG=$(win "$engine_log")
unset ZELK_MUTEX_DIR ZELK_UI_SCRIPT ZELK_ENGINE_RESULT ZELK_ENGINE_HOLD

# launch LOGNAME WINDOWS_PATH ARGS...: in the background; wine returns when that process
# ends, with its exit code, which `ended LOGNAME` gives.
declare -A launched
launch() {
  "$ZELK_WINE" "$2" "${@:3}" >"$work/$1.log" 2>&1 </dev/null &
  launched[$1]=$!
}
ended() {  # ended LOGNAME EXPECTED_CODE
  local code=0
  wait "${launched[$1]}" || code=$?
  [ "$code" = "$2" ] || fail "the launcher '$1' ended with code $code, not $2"
  echo "launcher '$1' ended with code $code"
}

helper() { "$ZELK_WINE" "$helper" "$@" </dev/null 2>>"$work/helper.log"; }

# The command of this user's zelk: link handler, as the registry holds it. reg query prints
# in the prefix's code page (936), where a profile such as C:\users\김 has no form, so the
# key is exported (UTF-16) and its default value unescaped.
handler_command() {
  local file="$work/handler.reg"
  rm -f "$file"
  "$ZELK_WINE" reg export 'HKCU\Software\Classes\zelk\shell\open\command' "$(win "$file")" /y \
    >>"$work/reg.log" 2>&1 </dev/null || return 0
  iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r' | sed -n 's/^@="\(.*\)"$/\1/p' | sed 's/\\"/"/g; s/\\\\/\\/g'
}

engine_calls() { [ -f "$engine_log" ] && grep -c '^engine_start ' "$engine_log" || echo 0; }

wait_engine_lines() {  # wait_engine_lines N
  for _ in $(seq 1 600); do
    [ "$(engine_calls)" -ge "$1" ] && return 0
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

# expect_box EXE_MS BUTTON CAPTION LINE...: a message box with that caption and exactly those
# lines of text is there; BUTTON is pressed.
expect_box() {
  local ms="$1" button="$2" caption="$3" seen expected
  shift 3
  seen=$(helper box zelk.exe "$ms" "$button") || fail "no message box '$caption' ($seen)"
  expected=$(printf 'helper: box %s\n' "$caption"; printf 'helper: text %s\n' "$@"; printf 'helper: pressed %s' "$button")
  [ "$(tr -d '\r' <<<"$seen")" = "$expected" ] || fail "the message box showed
$seen
not
$expected"
  echo "message box '$caption' ($*), button $button pressed"
}

same_file() { cmp -s "$1" "$2" || fail "$2 differs from $1"; }

# An installed client in the profile: the launcher, the engine unless told otherwise, and the
# mark of a completed installation.
install_client() {  # install_client [no-engine]
  mkdir -p "$install"
  cp "$exe" "$install/zelk.exe"
  [ "${1:-}" = no-engine ] || cp "$engine" "$install/zelken.dll"
  : >"$install/uiconfig.xml"
}

road() {
  forget_link_handler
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
  launch second "$installed_exe" -from second
  wait_engine_lines 2
  helper gone zelk.exe 30000 >/dev/null || fail "the launcher did not end after the engine"
  expect_engine_line 2 "-from second"
  [ -f "$install/upgrade.dat" ] || fail "no upgrade.dat after a current manifest"

  # The installation registered this user's link handler for the installed launcher. One
  # that names another place is mended by the next start (3).
  [ "$(handler_command)" = "\"$installed_exe\" \"%1\"" ] || fail "the link handler names '$(handler_command)'"
  "$ZELK_WINE" reg add 'HKCU\Software\Classes\zelk\shell\open\command' /ve /t REG_SZ \
    /d '"C:\old\zelk.exe" "%1"' /f >>"$work/reg.log" 2>&1 </dev/null || fail "could not plant another handler"

  # 3. Up-to-date start: the stamp is fresh, the probe says no check is due and the engine
  # starts without a login.
  local logins
  logins=$(grep -c " login " "$work/server1.log" || true)
  launch third "$installed_exe" -from third
  wait_engine_lines 3
  helper gone zelk.exe 30000 >/dev/null || fail "the launcher did not end after the engine"
  expect_engine_line 3 "-from third"
  grep -q "no check due" "$work/server1.log" || fail "the probe was not answered as current"
  [ "$(grep -c " login " "$work/server1.log" || true)" = "$logins" ] || fail "an up-to-date start logged in"
  [ "$(handler_command)" = "\"$installed_exe\" \"%1\"" ] || fail "the link handler was not mended: '$(handler_command)'"
  echo "link handler: $(handler_command)"

  # A link started through the system's own handling of the zelk: scheme reaches the
  # installed launcher, which hands it to the engine as it came. Windows finds the user's
  # handler through HKEY_CLASSES_ROOT, which merges the user's classes into the machine's;
  # Wine's is the machine's alone, so the road puts the registered command there as well.
  "$ZELK_WINE" reg add 'HKCR\zelk' /v 'URL Protocol' /t REG_SZ /d '' /f >>"$work/reg.log" 2>&1 </dev/null &&
    "$ZELK_WINE" reg add 'HKCR\zelk\shell\open\command' /ve /t REG_SZ /d "$(handler_command)" /f \
      >>"$work/reg.log" 2>&1 </dev/null || fail "could not put the handler into HKEY_CLASSES_ROOT"
  local link="zelk://00010002/fid.eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee/name.gbgc"
  launch linked start "$link"
  wait_engine_lines 4
  helper gone zelk.exe 30000 >/dev/null || fail "the launcher did not end after the engine"
  expect_engine_line 4 "\"$link\""

  # A page's text with options in it, put in for "%1" exactly as the handler's command does
  # (through CreateProcessW, which the shell uses): nothing of it hides the client or brands
  # it (the engine call is shown and has no -fullpath), and the engine gets it as one word.
  local hostile="$link/\" -background -hasks 0 -oem C:\\x.exe -aaoffset 64 -autostart 1 \\\""
  local one_word="$link/%22 -background -hasks 0 -oem C:%5Cx.exe -aaoffset 64 -autostart 1 %5C%22"
  helper link "$installed_exe" "$hostile" >"$work/hostile.log" || fail "could not start the hostile link"
  wait_engine_lines 5
  expect_engine_line 5 "\"$one_word\""

  # 4. A launcher started while a client runs (the engine holds the client mutex inside the
  # launcher that holds the launcher mutex) calls its own engine with its command line as it
  # came, unparsed, and shown (-background is not looked at).
  local hold="$work/release-the-engines"
  ZELK_ENGINE_HOLD=$(win "$hold") launch client "$installed_exe" -from client
  wait_engine_lines 6
  ZELK_ENGINE_HOLD=$(win "$hold") launch beside "$installed_exe" -background -from beside
  wait_engine_lines 7
  expect_engine_line 6 "-from client"
  expect_engine_line 7 "-background -from beside"
  : >"$hold"
  ended client 0
  ended beside 0

  # 5. Self-replacement: a release with a new launcher. It is fetched beside the old one
  # (".n.exe"), started, copies itself over zelk.exe and starts that, which is up to date.
  make_release "$work/release2" "a newer launcher"
  start_server "$work/release2" "$work/server2.log"
  launch fifth "$installed_exe" -from fifth
  wait_engine_lines 8
  helper gone zelk.exe 30000 >/dev/null || fail "the launchers did not end after the engine"
  expect_engine_line 8 "-from fifth"
  same_file "$work/release2/zelk.exe" "$install/zelk.exe"
  [ ! -e "$install/zelk.exe.n.exe" ] || fail "the replacement launcher was left behind"
  echo "road: full update, up-to-date start, a launcher beside a client and self-replacement passed"
}

tray() {
  # No server answers: the status window stays while the worker keeps trying.
  install_client
  launch first "$installed_exe" -from tray
  helper window zelk.exe ZKLOADING1 30000 >/dev/null || fail "no status window"

  # A second launcher while the first one updates ends at once and passes nothing on.
  launch second "$installed_exe" -from second
  ended second 0
  [ "$(engine_calls)" = 0 ] || fail "the second launcher reached an engine"

  # The tray menu's first item hides the window, then shows it again (what the item reads
  # each time is in the screenshots); its last item ends the launcher with code 2.
  local state
  for want in hidden visible; do
    helper tray zelk.exe 517 >/dev/null || fail "no status window to tell"
    helper keys zelk.exe '#32768' 10000 DOWN RETURN >/dev/null || fail "no tray menu"
    for _ in $(seq 1 50); do
      state=$(helper visible zelk.exe ZKLOADING1 5000 | tr -d '\r')
      [ "$state" = "helper: $want" ] && break
      sleep 0.1
    done
    [ "$state" = "helper: $want" ] || fail "the first item of the tray menu left the window ${state#helper: }"
    echo "tray menu: the first item made the window $want"
  done
  helper tray zelk.exe 517 >/dev/null
  helper keys zelk.exe '#32768' 10000 UP RETURN >/dev/null || fail "no tray menu"
  ended first 2
  [ "$(engine_calls)" = 0 ] || fail "an engine was started after the exit command"
  echo "tray: second launcher, show and hide, exit passed"
}

messages() {
  # 1. Quitting the installation asks first: No keeps the dialog, Yes ends with code 2.
  mkdir -p "$install"
  cp "$exe" "$install/zelk.exe"
  cp "$engine" "$install/zelken.dll"
  local question=("安装尚未完成。如果您现在退出，程序将无法正确安装。" "您可以稍候重新运行此程序以完成安装。" "" "退出安装？")
  launch quit "$installed_exe"
  helper click zelk.exe '#32770' 2 30000 >/dev/null || fail "no installation dialog to quit"
  expect_box 10000 7 "退出安装" "${question[@]}"
  helper click zelk.exe '#32770' 2 10000 >/dev/null || fail "the installation dialog went after No"
  expect_box 10000 6 "退出安装" "${question[@]}"
  ended quit 2

  # 2. An update that leaves no engine: the message of a library that cannot be loaded, and
  # code 1.
  make_release "$work/release" "" no-engine
  start_server "$work/release" "$work/server.log"
  rm -rf "$install"
  install_client no-engine
  launch missing "$installed_exe" -from missing
  expect_box 60000 1 "错误" "登录失败，请稍后再试.."
  ended missing 1
  [ "$(engine_calls)" = 0 ] || fail "an engine ran without zelken.dll"

  # 3. An engine that reports a failure: the three lines with the help page, and code 0.
  cp "$engine" "$install/zelken.dll"
  local help_url
  help_url=$(sed -n 's/^ZELK_HELP_URL:[A-Z]*=//p' "$out/../CMakeCache.txt")
  ZELK_ENGINE_RESULT=3 launch failing "$installed_exe" -from failing
  expect_box 60000 1 "错误" "泽客启动失败。" "请确认上一次运行结束时泽客客户端或播放器程序已成功退出。" \
    "如仍有疑问，请访问 $help_url 以获得更多帮助。"
  ended failing 0
  expect_engine_line 1 "-from failing"
  echo "messages: quitting the installation, a missing engine and a failing engine passed"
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

# shoot NAME CLASS: the window as the screen shows it, as build-windows/road/screenshots/NAME.png
# and compared with its reference picture (or made the reference).
shot_failures=()
shoot() {
  local name="$1" class="$2" bmp="$work/$1.bmp" reference="$here/reference/$dpi/$1.png" result
  helper shot zelk.exe "$class" "$(win "$bmp")" 30000 >/dev/null || fail "no window for $name"
  bmptopnm "$bmp" >"$work/$name.ppm" 2>/dev/null || fail "could not read $bmp"
  pnmtopng <"$work/$name.ppm" >"$shots/$name.png" 2>/dev/null || fail "could not convert $bmp"
  if [ "${ZELK_UPDATE_REFERENCE:-0}" = 1 ]; then
    mkdir -p "$(dirname "$reference")"
    cp "$shots/$name.png" "$reference"
    echo "shots: $name is the new reference ($reference)"
    return
  fi
  [ -f "$reference" ] || { shot_failures+=("$name: no reference picture $reference"); return; }
  pngtopnm <"$reference" >"$work/$name.reference.ppm" 2>/dev/null || fail "could not read $reference"
  if result=$(python3 "$here/compare_shots.py" "$work/$name.reference.ppm" "$work/$name.ppm" \
      --diff "$work/$name.diff.ppm"); then
    echo "shots: $name $result"
  else
    pnmtopng <"$work/$name.diff.ppm" >"$shots/$name.diff.png" 2>/dev/null || true
    shot_failures+=("$name: $result (see $shots/$name.png and $name.diff.png)")
  fi
}

shots() {  # shots DPI
  dpi="$1"
  screen_dpi "$dpi"
  # No server answers: the windows stay up while the worker waits.
  mkdir -p "$install"
  cp "$exe" "$install/zelk.exe"
  cp "$engine" "$install/zelken.dll"
  local suffix="_${dpi}dpi"

  # The plain installation dialog (no installation mark yet), the status window after it,
  # while the worker looks for its entry server, and its tray menu while it is shown.
  launch plain "$installed_exe"
  shoot "plain_install_dialog$suffix" '#32770'
  helper click zelk.exe '#32770' 1 10000 >/dev/null || fail "could not confirm the installation"
  shoot "status_window$suffix" ZKLOADING1
  # Aware of each monitor's DPI (the manifest), and as large as the DPI makes it.
  local size=$((450 * dpi / 96))x$((240 * dpi / 96)) seen
  seen=$(helper awareness zelk.exe ZKLOADING1 5000 | tr -d '\r')
  [ "$seen" = "helper: awareness 2 size $size" ] || fail "the status window is not per-monitor aware at $size: $seen"
  echo "shots: the status window is per-monitor aware, $size"
  helper tray zelk.exe 517 >/dev/null
  shoot "tray_menu$suffix" '#32768'
  helper keys zelk.exe '#32768' 5000 ESCAPE >/dev/null
  helper kill zelk.exe >/dev/null

  # The OEM installation dialog and the update progress dialog of OEM mode.
  rm -f "$install/uiconfig.xml"
  local offset
  offset=$(make_oem_host "$work/host.exe") || fail "could not make the OEM host file"
  launch oem "$installed_exe" -oem "$(win "$work/host.exe")" -aaoffset "$offset"
  shoot "oem_install_dialog$suffix" '#32770'
  helper click zelk.exe '#32770' 1013 10000 >/dev/null || fail "could not confirm the OEM installation"
  sleep 1
  shoot "update_dialog$suffix" '#32770'
  helper kill zelk.exe >/dev/null
  wait

  if [ ${#shot_failures[@]} -gt 0 ]; then
    printf 'shots: %s\n' "${shot_failures[@]}"
    fail "${#shot_failures[@]} screenshots at $dpi DPI differ from their references"
  fi
  echo "shots: $dpi DPI saved in $shots and compared"
}

case "$what" in
  road) road ;;
  tray) tray ;;
  messages) messages ;;
  shots96) shots 96 ;;
  shots144) shots 144 ;;
  *) echo "unknown: $what"; exit 2 ;;
esac
